// The Call Setup's texts that its code shows as well as its string table
// holds, each written once: CS_TEXT(id, text), one a line. CSString's table
// and the resource script's string table (dialplan.rc) are both made from
// this list; the includer defines CS_TEXT.
CS_TEXT(14000, "Call Setup")
CS_TEXT(14016, "Restarting the call manager")
