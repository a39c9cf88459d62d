// The headers of the firmware's module list (the main window's and the
// firmware installation's), each written once: CFG_TEXT(id, text), one a
// line. CFGString's table and the string table of the firmware windows
// (agenda.rc) are both made from this list; the includer defines CFG_TEXT.
CFG_TEXT(14033, "Protocol")
CFG_TEXT(14034, "Version")
CFG_TEXT(14035, "Hardware")
