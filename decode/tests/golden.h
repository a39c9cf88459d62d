// Golden tables for the decoders: a frame in hex on a channel with a protocol
// code, and the lines it must give (the header line included, with an empty
// header text).
#pragma once

#include <string>
#include <vector>

#include "decode_fixture.h"

struct GoldenFrame {
  const char* name;
  BYTE code;  // protocol code of the channel
  std::string hex;
  std::vector<std::string> lines;
  WORD flags = 0;  // record flags (DR_FLAG_*)
};

// Checks every case of a table.
void ExpectGolden(const std::vector<GoldenFrame>& cases);

// Decodes every prefix of every case's frame from a buffer of exactly that
// size (so that a read past it is caught by the address sanitizer) after a
// header text, and checks that the first line begins with the header and
// title and that every line fits.
void ExpectPrefixesStayInside(const std::vector<GoldenFrame>& cases, const std::string& title,
                              const std::string& header = "");

// Both: the lines of every case, and every prefix after the header "Hdr "
// (the decoder always ends the header line, whatever the frame).
void CheckGolden(const std::vector<GoldenFrame>& cases);

// One row of a dump that continues a line holding lead: the bytes in hex, the
// blanks up to the separator and the characters shown.
std::string DumpRow(const std::string& lead, const std::string& hex, const std::string& chars, char separator = '@');
// The same row starting at a column, for hex written with any blanks.
std::string Row(int start, const std::string& hex, const std::string& chars);

// Blanks.
std::string B(size_t n);
