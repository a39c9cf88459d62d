// The message shown when a worker's thread cannot be made, written once:
// PRG_TEXT(id, text). The progress texts (progress_texts.h) hold it in its
// place and the Call Setup's string table (dialplan.rc) takes it from here;
// the includer defines PRG_TEXT.
PRG_TEXT(15014, "Error while creating configuration thread!")
