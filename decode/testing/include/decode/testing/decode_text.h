// Decoding a frame straight into text, outside the analyzer's engine: for
// tools, tests and benchmarks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "decode/dispatch.h"

struct DecodeTextOptions {
  LPCSTR header = "";     // text of the header line before the decoder's own
  WORD flags = 0;         // record flags (DR_FLAG_*)
  BYTE characterSet = 0;  // 1 EBCDIC
  bool hasChannel = true;
};

// Decodes one frame as a channel with the protocol code would and returns
// the finished record (no lines when its table could not be made); the
// caller frees it with FreeDisplayRecord.
DisplayRecord* DecodeFrameToRecord(BYTE protocolCode, const BYTE* frame, WORD length,
                                   const DecodeTextOptions& options = {});

// The lines of a frame decoded as DecodeFrameToRecord decodes it, read in
// place from the decode state's scratch table: no record is made, and the
// lines stay valid until the next decode. For readers that copy them out at
// once.
struct DecodedLines {
  const LineEntry* lines;
  WORD count;
};
DecodedLines DecodeFrameInPlace(BYTE protocolCode, const BYTE* frame, WORD length,
                                const DecodeTextOptions& options = {});

// The same, returning the record's lines.
std::vector<std::string> DecodeFrameToText(BYTE protocolCode, const BYTE* frame, WORD length,
                                           const DecodeTextOptions& options = {});

// Parses hex digits (blanks, colons and dashes between bytes allowed).
// Returns false on anything else or an odd digit count.
bool ParseHexBytes(std::string_view text, std::vector<BYTE>& out);
// The same into `out`, which has room for text.size() / 2 bytes; `*count`
// gets the count. A character `stopAt` (none when negative) where a byte
// could begin ends the bytes, as the end of the text does.
bool ParseHexBytes(std::string_view text, BYTE* out, size_t* count, int stopAt = -1);
