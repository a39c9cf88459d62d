// Golden tables for the decoders: a frame in hex and the lines it must give.
#pragma once

#include <string>
#include <vector>

#include "decode_fixture.h"

struct GoldenFrame {
  const char* name;
  BYTE code;  // protocol code of the channel
  std::string hex;
  std::vector<std::string> lines;
  WORD flags = 0;
};

// One row of a dump that continues a line holding lead: the bytes in hex, the
// blanks up to the separator and the characters shown.
std::string DumpRow(const std::string& lead, const std::string& hex, const std::string& chars, char separator = '@');

// Blanks.
std::string B(size_t n);

// Checks every case of a table.
void ExpectGolden(const std::vector<GoldenFrame>& cases);

// Decodes every prefix of every case's frame from a buffer of exactly that
// size (so that a read past it is caught by the address sanitizer) and
// checks that each begins with title (when given) and gives lines that fit.
void ExpectPrefixesStayInside(const std::vector<GoldenFrame>& cases, const std::string& title);
