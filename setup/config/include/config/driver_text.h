// The message that the host-API driver is missing or does not work, written
// once: CFG_TEXT(id, text). CFGString's table and the network editors'
// string table (networks.rc) are made from it; the includer defines CFG_TEXT.
CFG_TEXT(15039, "Error: 0x%0X\rUnable to update data, the driver ORBGT4 is missing or is not working properly.")
