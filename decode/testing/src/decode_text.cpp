#include "decode/testing/decode_text.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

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

// The usual form, two digits and a separator, read a word at a time: the
// byte of two digits read together as one 16-bit word (in the machine's
// order) with kUsual set, 0 for any other pair; kUsual and every bit of a
// byte for a separator, 0 for anything else. ANDed together, a pair's entry
// and its separator's give the byte with kUsual only when both are usual.
constexpr unsigned kUsual = 0x100;
constexpr std::array<unsigned short, 65536> MakePairTable() {
  std::array<unsigned short, 65536> table{};
  constexpr std::string_view kDigits = "0123456789abcdefABCDEF";
  for (char first : kDigits) {
    for (char second : kDigits) {
      const unsigned a = static_cast<unsigned char>(first), b = static_cast<unsigned char>(second);
      const unsigned word = std::endian::native == std::endian::little ? a | b << 8 : a << 8 | b;
      table[word] = static_cast<unsigned short>(kUsual | kHexDigit[a] << 4 | kHexDigit[b]);
    }
  }
  return table;
}
constexpr std::array<unsigned short, 65536> kUsualPair = MakePairTable();
constexpr std::array<unsigned short, 256> MakeSeparatorTable() {
  std::array<unsigned short, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[static_cast<size_t>(c)] = static_cast<unsigned short>(kHexDigit[static_cast<size_t>(c)] == -1 ? 0x1FF : 0);
  return table;
}
constexpr std::array<unsigned short, 256> kUsualEnd = MakeSeparatorTable();

// The byte of the three characters at `p` with kUsual set when they are
// two digits and a separator; without kUsual otherwise.
[[gnu::always_inline]] inline unsigned UsualByte(const unsigned char* p) {
  std::uint16_t word;
  std::memcpy(&word, p, sizeof word);
  return kUsualPair[word] & kUsualEnd[p[2]];
}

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
    // at a time (four bytes together while there are twelve).
    while (end - p >= 12) {
      const unsigned b0 = UsualByte(p), b1 = UsualByte(p + 3), b2 = UsualByte(p + 6), b3 = UsualByte(p + 9);
      if (!(b0 & b1 & b2 & b3 & kUsual)) break;
      o[0] = static_cast<BYTE>(b0);
      o[1] = static_cast<BYTE>(b1);
      o[2] = static_cast<BYTE>(b2);
      o[3] = static_cast<BYTE>(b3);
      o += 4;
      p += 12;
    }
    while (end - p >= 3) {
      const unsigned byte = UsualByte(p);
      if (!(byte & kUsual)) break;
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
