// TEMPORARY: raw-data stand-ins for the LAP-D and PPP decoders until they
// land.
#include "decode/decoders.h"

WORD DecodeLapD(const BYTE* frame, WORD length) { return DecodeRawData(frame, length); }
WORD DecodePpp(const BYTE* frame, WORD length) { return DecodeRawData(frame, length); }
