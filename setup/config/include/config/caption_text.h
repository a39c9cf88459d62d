// The adapter setup's caption, written once: CFG_TEXT(id, text). CFGString's
// table and the setup's string tables (orbset.rc, and networks.rc on its
// own) are made from it; the includer defines CFG_TEXT.
CFG_TEXT(14000, "WAN Adapters Setup")
