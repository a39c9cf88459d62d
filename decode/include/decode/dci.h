// Device Control Interface records of the digital modems.
#pragma once

#include "win32/types.h"

// Writes the meaning of a configuration record's information field (n bytes)
// and returns the bytes it accounted for (0 for codes it does not know).
WORD DecodeDciInformation(WORD functionCode, const BYTE* field, WORD n);
// Dumps n bytes as an array of elements: element code low four bits 2 gives
// 2-byte elements, 3 gives 4-byte elements, any other 1-byte elements; a
// negative code reads them big-endian. Returns n.
WORD DumpDciArray(const BYTE* bytes, WORD n, signed char elementCode);
// "text (n bytes)" on a line of its own, then a dump of the bytes. Returns n.
WORD ShowInvalidField(LPCSTR text, const BYTE* bytes, WORD n);
