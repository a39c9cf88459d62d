// Decoding a frame straight into text, outside the analyzer's engine: for
// tools, tests and benchmarks.
#pragma once

#include <string>
#include <vector>

#include "decode/dispatch.h"

struct DecodeTextOptions {
  LPCSTR header = "";     // text of the header line before the decoder's own
  WORD flags = 0;         // record flags (DR_FLAG_*)
  BYTE characterSet = 0;  // 1 EBCDIC
  bool hasChannel = true;
};

// Decodes one frame as a channel with the protocol code would and returns
// the record's lines.
std::vector<std::string> DecodeFrameToText(BYTE protocolCode, const BYTE* frame, WORD length,
                                           const DecodeTextOptions& options = {});

// Parses hex digits (blanks, colons and dashes between bytes allowed).
// Returns false on anything else or an odd digit count.
bool ParseHexBytes(const std::string& text, std::vector<BYTE>& out);
