// Helpers shared by the decoder tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/testing/decode_text.h"

// Bytes from hex text; fails the test on bad text.
std::vector<BYTE> Hex(const std::string& text);

// Decodes a frame given in hex on a channel with the protocol code.
std::vector<std::string> Decode(BYTE code, const std::string& hex, const DecodeTextOptions& options = {});

// The lines joined with newlines, for readable failure messages.
std::string Joined(const std::vector<std::string>& lines);

// A record made current with an empty working line, freed at the end.
class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::vector<std::string> Lines() const;

  DisplayRecord* record_ = nullptr;
};
