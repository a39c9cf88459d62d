// The decoder dispatcher and the data dumps.
#pragma once

#include "decode/display.h"
#include "decode/frame_reader.h"

// Decoder selectors of a channel (its protocol code).
#define PC_NOT_CAPTURED 0
#define PC_LAPD 1         // LAP-D header and Q.931
#define PC_Q931 2         // Q.931 alone, one line per frame
#define PC_LAPB 3         // modulo 8
#define PC_PPP 4
#define PC_ASYNC 5        // never decoded
// SDLC with modulo-8 numbers, as the capture menu offers it: "SDLC", "SDLC
// (secondary)" and "SDLC (primary)". Only the secondary's code shows the
// information field of an I frame.
#define PC_SDLC 6
#define PC_SDLC_SECONDARY 7
#define PC_SDLC_PRIMARY 8
#define PC_LAPB_EXT 9     // modulo 128
// SDLC with modulo-128 numbers, the same three (all show the information
// field).
#define PC_SDLC_EXT 10
#define PC_SDLC_EXT_SECONDARY 11
#define PC_SDLC_EXT_PRIMARY 12
#define PC_FRAME_RELAY 13
#define PC_QLLC 14
#define PC_ATM_CELL 16
#define PC_ATM_PACKET 17

// Copy of a frame's ATM connection entry, carried by frame records of ATM
// packet objects.
struct AtmSnapshot {
  DWORD state;
  BYTE port;
  WORD vpi;
  DWORD vci;
};

// What the dispatcher needs of the frame record and its channel. The frame
// formatter fills it from the trace record and the channel record.
struct DecodeInput {
  const BYTE* data = nullptr;  // the frame record's data
  WORD storedLength = 0;       // bytes of data
  BYTE protocolCode = 0;       // the channel's protocol code
  BYTE characterSet = 0;       // the channel's character set: 1 EBCDIC, else ASCII
  AtmSnapshot atm{};           // the frame record's ATM connection copy
};

// Dump character tables: entry b is the character shown for byte b, entry
// 256 the separator between the hex and character parts of a dump row.
extern const BYTE AsciiDisplayTable[257];
extern const BYTE EbcdicDisplayTable[257];

// Decodes the first length bytes of the frame into the record's lines (never
// more than the stored bytes).
void DecodeFrame(DisplayRecord* record, const DecodeInput& frame, WORD length);

// Protocol code and dump table in use for the frame being decoded.
BYTE GetProtocolCode();
void SetProtocolCode(BYTE code);
const BYTE* GetDumpTable();
void SetDumpTable(const BYTE* table);

// Hex and character dumps in rows of 16; each returns the bytes dumped.
WORD DumpRawData(const BYTE* bytes, WORD length);
WORD DumpFrameData(DisplayRecord* record, const BYTE* bytes, WORD length);
WORD DumpIndented(DisplayRecord* record, const BYTE* bytes, WORD length, BYTE level);

// The same dumps over a checked range of a frame: count bytes from offset,
// cut at the frame's end (a negative count dumps nothing).
inline WORD DumpRawData(const FrameReader& frame, size_t offset, long count) {
  return DumpRawData(frame.Data(offset), frame.Clamp(offset, count));
}
inline WORD DumpFrameData(DisplayRecord* record, const FrameReader& frame, size_t offset, long count) {
  return DumpFrameData(record, frame.Data(offset), frame.Clamp(offset, count));
}
inline WORD DumpIndented(DisplayRecord* record, const FrameReader& frame, size_t offset, long count, BYTE level) {
  return DumpIndented(record, frame.Data(offset), frame.Clamp(offset, count), level);
}

// "- RAW DATA" for channels whose protocol is not decoded.
WORD DecodeRawData(const BYTE* frame, WORD length);
