// Golden cases: a frame in hex on a channel with a protocol code, and the
// lines the decoder must produce (the header line included, with an empty
// header text).
#pragma once

#include <string>
#include <vector>

#include "decode_fixture.h"

struct GoldenCase {
  const char* name;
  BYTE code;
  const char* hex;
  std::vector<std::string> lines;
};

// Checks every case, and decodes every prefix of every frame from a buffer of
// exactly that size (so that the sanitizers see any read past the end).
void CheckGolden(const std::vector<GoldenCase>& cases);
void CheckEveryPrefix(BYTE code, const std::vector<BYTE>& frame);

// A dump row of the bytes at a start column, as the dumps write it.
std::string Row(int start, const std::string& hex, const std::string& chars);
