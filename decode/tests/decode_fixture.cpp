#include "decode_fixture.h"

std::vector<BYTE> Hex(const std::string& text) {
  std::vector<BYTE> bytes;
  EXPECT_TRUE(ParseHexBytes(text, bytes)) << text;
  return bytes;
}

std::vector<std::string> Decode(BYTE code, const std::string& hex, const DecodeTextOptions& options) {
  std::vector<BYTE> bytes = Hex(hex);
  return DecodeFrameToText(code, bytes.data(), static_cast<WORD>(bytes.size()), options);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += "[" + line + "]\n";
  return all;
}

void RecordTest::SetUp() {
  record_ = new DisplayRecord{};
  record_->storedLength = 0xFFFF;
  BeginDisplayRecord(record_);
}

void RecordTest::TearDown() { FreeDisplayRecord(record_); }

std::vector<std::string> RecordTest::Lines() const {
  std::vector<std::string> lines;
  for (WORD i = 0; i < record_->lineCount; ++i) lines.emplace_back(record_->lines[i].text, record_->lines[i].length);
  return lines;
}
