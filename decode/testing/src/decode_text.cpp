#include "decode/testing/decode_text.h"

#include <cctype>

namespace {

// Stands for a channel record: the dispatcher only asks whether there is one.
alignas(8) BYTE g_textChannel[64];

}  // namespace

std::vector<std::string> DecodeFrameToText(BYTE protocolCode, const BYTE* frame, WORD length,
                                           const DecodeTextOptions& options) {
  auto* record = new DisplayRecord{};
  record->flags = options.flags;
  record->storedLength = length;
  record->channel = options.hasChannel ? reinterpret_cast<ChannelRecord*>(g_textChannel) : nullptr;
  BeginDisplayRecord(record);
  PutString(options.header);

  DecodeInput input;
  input.data = frame;
  input.storedLength = length;
  input.protocolCode = protocolCode;
  input.characterSet = options.characterSet;
  DecodeFrame(record, input, length);

  std::vector<std::string> lines;
  if (FinishDisplayRecord(record)) {
    lines.reserve(record->lineCount);
    for (WORD i = 0; i < record->lineCount; ++i)
      lines.emplace_back(record->lines[i].text, record->lines[i].length);
  }
  FreeDisplayRecord(record);
  return lines;
}

bool ParseHexBytes(const std::string& text, std::vector<BYTE>& out) {
  out.clear();
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ':' || c == '-' || c == '\r') {
      if (high >= 0) return false;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<BYTE>(high << 4 | v));
      high = -1;
    }
  }
  return high < 0;
}
