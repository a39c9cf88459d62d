// The networks editors' texts that their code formats as well as the setup's
// string table holds, each written once: NET_TEXT(id, text), one a line.
// NETText's table and the resource script's string table (networks.rc) are
// both made from this list; the includer defines NET_TEXT.
NET_TEXT(14042, "X.25 Network")
NET_TEXT(14043, "Do you confirm the deletion of: %s ?")
NET_TEXT(14047, "Any")
NET_TEXT(14076, "Frame Relay Network")
NET_TEXT(15027, "You must give an X.25 network name.")
NET_TEXT(15028, "You must give a Frame Relay network name.")
NET_TEXT(15032, "These caracters are not valid :\n %s")
NET_TEXT(15033, "This name already exist.")
