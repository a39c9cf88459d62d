// Entry points of the protocol decoders that the dispatcher calls. Each
// returns the number of frame bytes it accounted for.
#pragma once

#include "decode/dispatch.h"

// Cursor family decoders.
WORD DecodeLapD(const BYTE* frame, WORD length);
WORD DecodePpp(const BYTE* frame, WORD length);
WORD DecodeAtmCell(const BYTE* frame, WORD length);
WORD DecodeAtmPacket(const BYTE* frame, WORD length, const AtmSnapshot& connection);
WORD DecodeDci(const BYTE* frame, WORD length);
WORD DecodeRs232Signals(const BYTE* frame, WORD length);

// Record family decoders.
WORD DecodeLapb(DisplayRecord* record, const BYTE* frame, WORD length);  // modulo from the protocol code
WORD DecodeSdlc(DisplayRecord* record, const BYTE* frame, WORD length);  // modulo from the protocol code
WORD DecodeFrameRelay(DisplayRecord* record, const BYTE* frame, WORD length);
WORD DecodeQllc(DisplayRecord* record, const BYTE* frame, WORD length);
WORD DecodeDs1Alarms(DisplayRecord* record, const BYTE* frame, WORD length);
