#include "decode/testing/decode_text.h"

#include <array>

namespace {

// Stands for a channel record: the dispatcher only asks whether there is one.
alignas(8) BYTE g_textChannel[64];

// The value of each hex digit; -1 for a separator between bytes, -2 for
// anything else.
constexpr std::array<signed char, 256> MakeHexTable() {
  std::array<signed char, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = -2;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<signed char>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = table[c - 'a' + 'A'] = static_cast<signed char>(c - 'a' + 10);
  for (char c : {' ', '\t', ':', '-', '\r'}) table[static_cast<unsigned char>(c)] = -1;
  return table;
}
constexpr std::array<signed char, 256> kHexDigit = MakeHexTable();

// The same for the usual form, two digits and a separator: the first digit's
// value shifted into the high half, the second's, and 0 for a separator;
// anything else gives kNotUsual. ORed together, they make the byte or show
// kNotUsual.
constexpr unsigned kNotUsual = 0x100;
constexpr std::array<unsigned short, 256> MakeUsualTable(int part) {
  std::array<unsigned short, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const int value = kHexDigit[static_cast<size_t>(c)];
    if (part == 2)
      table[static_cast<size_t>(c)] = static_cast<unsigned short>(value == -1 ? 0 : kNotUsual);
    else
      table[static_cast<size_t>(c)] =
          static_cast<unsigned short>(value < 0 ? kNotUsual : part == 0 ? value << 4 : value);
  }
  return table;
}
constexpr std::array<unsigned short, 256> kUsualHigh = MakeUsualTable(0), kUsualLow = MakeUsualTable(1),
                                          kUsualSeparator = MakeUsualTable(2);

// Begins the record, writes the header and decodes the frame into it.
void Decode(DisplayRecord* record, BYTE protocolCode, const BYTE* frame, WORD length,
            const DecodeTextOptions& options) {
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
}

}  // namespace

DisplayRecord* DecodeFrameToRecord(BYTE protocolCode, const BYTE* frame, WORD length,
                                   const DecodeTextOptions& options) {
  auto* record = new DisplayRecord{};
  Decode(record, protocolCode, frame, length, options);
  FinishDisplayRecord(record);
  return record;
}

DecodedLines DecodeFrameInPlace(BYTE protocolCode, const BYTE* frame, WORD length,
                                const DecodeTextOptions& options) {
  // The decode state holds one record at a time; this one is never
  // finished, its lines stay in the scratch table.
  static DisplayRecord record;
  record = DisplayRecord{};
  Decode(&record, protocolCode, frame, length, options);
  SetCurrentRecord(nullptr);
  return {record.lines, record.lineCount};
}

std::vector<std::string> DecodeFrameToText(BYTE protocolCode, const BYTE* frame, WORD length,
                                           const DecodeTextOptions& options) {
  DisplayRecord* record = DecodeFrameToRecord(protocolCode, frame, length, options);
  std::vector<std::string> lines;
  lines.reserve(record->lineCount);
  for (WORD i = 0; i < record->lineCount; ++i) lines.emplace_back(record->lines[i].text, record->lines[i].length);
  FreeDisplayRecord(record);
  return lines;
}

bool ParseHexBytes(std::string_view text, BYTE* out, size_t* count, int stopAt) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  BYTE* o = out;
  while (p < end) {
    // The usual form first: two digits and a separator, three characters
    // at a time (two bytes together while there are six).
    while (end - p >= 6) {
      const unsigned first = kUsualHigh[p[0]] | kUsualLow[p[1]] | kUsualSeparator[p[2]];
      const unsigned second = kUsualHigh[p[3]] | kUsualLow[p[4]] | kUsualSeparator[p[5]];
      if ((first | second) & kNotUsual) break;
      o[0] = static_cast<BYTE>(first);
      o[1] = static_cast<BYTE>(second);
      o += 2;
      p += 6;
    }
    while (end - p >= 3) {
      const unsigned byte = kUsualHigh[p[0]] | kUsualLow[p[1]] | kUsualSeparator[p[2]];
      if (byte & kNotUsual) break;
      *o++ = static_cast<BYTE>(byte);
      p += 3;
    }
    if (p == end) break;
    const int high = kHexDigit[*p];
    if (high < 0) {
      if (high == -1) {  // a separator
        ++p;
        continue;
      }
      if (*p == stopAt) break;
      return false;
    }
    // A byte is two digits together: a lone digit, a separator or anything
    // else after the first is refused.
    const int low = p + 1 < end ? kHexDigit[p[1]] : -2;
    if (low < 0) return false;
    *o++ = static_cast<BYTE>(high << 4 | low);
    p += 2;
    if (p < end && kHexDigit[*p] == -1) ++p;  // the usual one separator
  }
  *count = static_cast<size_t>(o - out);
  return true;
}

bool ParseHexBytes(std::string_view text, std::vector<BYTE>& out) {
  out.resize(text.size() / 2);  // room for the most bytes the text can hold
  size_t count = 0;
  if (!ParseHexBytes(text, out.data(), &count)) {
    out.clear();
    return false;
  }
  out.resize(count);
  return true;
}
