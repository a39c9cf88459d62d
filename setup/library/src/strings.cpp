#include "setuplib/strings.h"

#include "bytes/text_case.h"
#include "win32/error.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using orb::bytes::Lower;
using orb::bytes::Upper;
bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAlnum(char c) { return IsAlpha(c) || STRIsDigit(c); }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
bool EqualNoCase(const char* a, const char* b) {
  while (*a && *b && Lower(*a) == Lower(*b)) ++a, ++b;
  return *a == *b;
}
using orb::win32::Fail;
// Copies `len` bytes and a NUL when they fit.
bool CopyOut(char* out, std::size_t outSize, const char* from, std::size_t len) {
  if (out == nullptr || len >= outSize) return false;
  std::memcpy(out, from, len);
  out[len] = '\0';
  return true;
}

}  // namespace

char* STRTrimRight(char* text) {
  if (text == nullptr) return text;
  std::size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
  return text;
}

char* STRTrimLeft(char* text) {
  if (text == nullptr) return text;
  std::size_t skip = 0;
  while (text[skip] == ' ') ++skip;
  if (skip) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
  return text;
}

BOOL STREndWithCrLf(char* text) {
  if (text == nullptr || text[0] == '\0') return FALSE;
  std::size_t n = std::strlen(text);
  if (text[n - 1] == '\r') {
    std::strcpy(text + n, "\n");
  } else if (text[n - 1] == '\n') {
    if (n >= 2 && text[n - 2] == '\r') return FALSE;
    std::strcpy(text + n - 1, "\r\n");
  } else {
    std::strcpy(text + n, "\r\n");
  }
  return TRUE;
}

BOOL STRIsDigit(char c) { return c >= '0' && c <= '9'; }
BOOL STRIsHexDigit(char c) { return HexValue(c) >= 0; }

const char* STRFindNoCase(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr || text[0] == '\0') return nullptr;
  const std::size_t m = std::strlen(pattern);
  for (const char* p = text; *p; ++p) {
    std::size_t i = 0;
    while (i < m && p[i] && Lower(p[i]) == Lower(pattern[i])) ++i;
    if (i == m) return p;
  }
  return m == 0 ? text : nullptr;
}

BOOL STRGetField(const char* line, DWORD n, char* out, std::size_t outSize, char sep, BOOL dropQuotes,
                 const char** fieldStart) {
  if (out && outSize) out[0] = '\0';
  if (line == nullptr || out == nullptr || outSize == 0) return Fail(ERROR_INVALID_PARAMETER);
  const char* p = line;
  bool quoted = false;
  for (DWORD passed = 0; passed < n; ++p) {
    if (*p == '\0') return FALSE;
    if (*p == '"') quoted = !quoted;
    else if (*p == sep && !quoted) ++passed;
  }
  while (*p == ' ') ++p;
  if (fieldStart) *fieldStart = p;
  std::size_t len = 0;
  quoted = false;
  for (; *p && (quoted || *p != sep); ++p) {
    if (*p == '"') {
      quoted = !quoted;
      if (dropQuotes) continue;
    }
    if (len + 1 >= outSize) {
      out[0] = '\0';
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    out[len++] = *p;
  }
  while (len > 0 && (out[len - 1] == ' ' || (dropQuotes && out[len - 1] == '"'))) --len;
  out[len] = '\0';
  return TRUE;
}

char STRIndexToDigit(DWORD index) {
  if (index <= 8) return static_cast<char>('1' + index);
  if (index <= 34) return static_cast<char>('A' + index - 9);
  return '\0';
}

int STRDigitToIndex(char c) {
  if (c >= '1' && c <= '9') return c - '1';
  c = Upper(c);
  if (c >= 'A' && c <= 'Z') return c - 'A' + 9;
  return -1;
}

const char* STRPairListValue(DWORD pair, const char* const* pairs) {
  if (pairs == nullptr) return nullptr;
  for (DWORD i = 0; i <= pair; ++i)
    if (pairs[2 * i] == nullptr || pairs[2 * i][0] == '\0') return nullptr;
  const char* second = pairs[2 * pair + 1];
  if (second == nullptr || second[0] == '\0' || second[1] == '*') return nullptr;
  return second + 1;
}

namespace {

template <typename Valid>
BOOL CheckChars(char* text, BOOL strip, DWORD* pos, Valid valid) {
  if (pos) *pos = 0;
  if (text == nullptr) return TRUE;
  bool offended = false;
  DWORD good = 0;
  char* w = text;
  for (char* r = text; *r; ++r) {
    if (valid(*r)) {
      if (!offended) ++good;
      *w++ = *r;
      continue;
    }
    offended = true;
    if (!strip) {
      w = nullptr;
      break;
    }
  }
  if (w) *w = '\0';
  if (pos) *pos = good;
  return offended ? FALSE : TRUE;
}

}  // namespace

BOOL STRCheckDigits(char* text, BOOL hex, char extra, BOOL strip, DWORD* pos) {
  return CheckChars(text, strip, pos, [&](char c) {
    return (hex ? STRIsHexDigit(c) : STRIsDigit(c)) || (extra != '\0' && c == extra);
  });
}

BOOL STRCheckIdent(char* text, BOOL digits, BOOL punctuation, BOOL strip, DWORD* pos) {
  return CheckChars(text, strip, pos, [&](char c) {
    if (IsAlpha(c) || c == '_') return true;
    if (digits && STRIsDigit(c)) return true;
    return punctuation && c >= 0x20 && c <= 0x41 && c != '"';
  });
}

BOOL STRCheckFileName(char* text, BOOL strip, DWORD* pos) {
  return CheckChars(text, strip, pos, [](char c) {
    return IsAlnum(c) || (c != '\0' && std::strchr("!@#$%^&'().-_{}~\\", c) != nullptr);
  });
}

BOOL STRCheckPathChars(char* text, BOOL strip, DWORD* pos) {
  return CheckChars(text, strip, pos, [](char c) { return std::strchr("\\*/:?\"<>|", c) == nullptr; });
}

void STRKeepHexDigits(char* text, DWORD maximum) {
  if (text == nullptr) return;
  for (char* p = text; *p; ++p) *p = Upper(*p);
  DWORD passed = 0;
  char* r = text;
  char* w = text;
  while (*r && passed + 1 < maximum) {
    if (STRIsHexDigit(*r)) {
      *w++ = *r;
      ++passed;
    }
    ++r;
  }
  std::memmove(w, r, std::strlen(r) + 1);
}

DWORD STRHexToBytes(BYTE* out, DWORD count, const char* text) {
  if (out == nullptr || text == nullptr) return 0;
  DWORD read = 0;
  for (DWORD i = 0; i < count && text[read]; ++i) {
    int hi = HexValue(text[read++]);
    int lo = 0;
    if (text[read]) lo = HexValue(text[read++]);
    out[i] = static_cast<BYTE>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
  }
  return read;
}

DWORD STRBytesToHex(char* out, std::size_t outSize, const BYTE* bytes, DWORD count) {
  if (out == nullptr || outSize == 0) return 0;
  out[0] = '\0';
  if (bytes == nullptr || 2u * count + 1 > outSize) return 0;
  static const char kDigits[] = "0123456789ABCDEF";
  for (DWORD i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  out[2 * count] = '\0';
  return 2 * count;
}

BOOL STRGroupPairs(char* text, std::size_t size) {
  if (text == nullptr) return FALSE;
  std::size_t n = std::strlen(text);
  std::size_t dashes = n > 0 ? (n - 1) / 2 : 0;
  if (n + dashes + 1 > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::string grouped;
  for (std::size_t i = 0; i < n; ++i) {
    grouped += text[i];
    if (i % 2 == 1 && i + 1 < n) grouped += '-';
  }
  std::memcpy(text, grouped.c_str(), grouped.size() + 1);
  return TRUE;
}

BYTE STRHexToByte(char* text) {
  if (text == nullptr || std::strlen(text) < 3) return 0;
  int value = 0;
  for (int i = 2; i < 4 && text[i]; ++i) {
    text[i] = Upper(text[i]);
    int d = HexValue(text[i]);
    if (d < 0) break;
    value = value * 16 + d;
  }
  return static_cast<BYTE>(value);
}

BOOL STRBytesToText(char* out, std::size_t outSize, const BYTE* list) {
  if (out == nullptr || outSize == 0) return Fail(ERROR_INVALID_PARAMETER);
  out[0] = '\0';
  if (list == nullptr) return TRUE;
  std::string text;
  bool inText = false;
  for (DWORD i = 1; i <= list[0]; ++i) {
    const char c = static_cast<char>(list[i]);
    if (IsAlnum(c)) {
      if (!inText) text += '"';
      inText = true;
      text += c;
      continue;
    }
    if (inText) text += "\",";
    inText = false;
    char item[8];
    std::snprintf(item, sizeof item, "0x%02X,", list[i]);
    text += item;
  }
  if (inText) text += '"';
  if (!text.empty() && text.back() == ',') text.pop_back();
  if (!CopyOut(out, outSize, text.c_str(), text.size())) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return TRUE;
}

DWORD STRParseByteList(BYTE* list, const char* text, DWORD maximum) {
  if (list == nullptr) return ERROR_INVALID_PARAMETER;
  list[0] = 0;
  if (text == nullptr) return 0;
  enum { Between, AfterQuote, InQuotes, Decimal, Hex } state = Between;
  DWORD count = 0;
  unsigned value = 0;     // saturates, so a long number cannot wrap into range
  std::size_t numLen = 0; // characters of the current number
  const char* numStart = nullptr;
  // The count byte holds at most 255: a longer list would lose its length.
  const DWORD limit = maximum < 255 ? maximum : 255;
  auto store = [&](unsigned byte) -> DWORD {
    if (count >= limit) return ERROR_BAD_LENGTH;
    list[++count] = static_cast<BYTE>(byte);
    list[0] = static_cast<BYTE>(count);
    return 0;
  };
  auto endNumber = [&]() -> DWORD {
    if (state == Decimal) {
      if (value > 255) return ERROR_INVALID_DATA;
      return store(value);
    }
    if (numLen > 4) return ERROR_INVALID_DATA;
    // "0x" and at most two digits; the caller's text is not touched.
    char hex[5] = {};
    std::memcpy(hex, numStart, numLen);
    return store(STRHexToByte(hex));
  };
  for (const char* p = text;; ++p) {
    const char c = *p;
    const bool sep = c == ' ' || c == '\t' || c == ',' || c == '\0';
    switch (state) {
      case Between:
        if (c == '\0') return 0;
        if (sep) break;
        if (c == '"') {
          state = InQuotes;
        } else if (STRIsDigit(c)) {
          state = Decimal;
          value = static_cast<unsigned>(c - '0');
          numLen = 1;
          numStart = p;
        } else {
          return ERROR_INVALID_DATA;
        }
        break;
      case AfterQuote:
        if (c == '\0') return 0;
        if (!sep) return ERROR_INVALID_DATA;
        state = Between;
        break;
      case InQuotes:
        if (c == '\0') return ERROR_INVALID_DATA;
        if (c == '"') {
          state = AfterQuote;
        } else if (DWORD e = store(static_cast<BYTE>(c))) {
          return e;
        }
        break;
      case Decimal:
      case Hex:
        if (state == Decimal && STRIsDigit(c)) {
          value = value * 10 + static_cast<unsigned>(c - '0');
          if (value > 0xFFFF) value = 0xFFFF;
          ++numLen;
        } else if (state == Decimal && (c == 'x' || c == 'X') && value == 0) {
          state = Hex;
          ++numLen;
        } else if (state == Hex && STRIsHexDigit(c)) {
          ++numLen;
        } else if (sep) {
          if (DWORD e = endNumber()) return e;
          if (c == '\0') return 0;
          state = Between;
        } else {
          return ERROR_INVALID_DATA;
        }
        break;
    }
  }
}

BOOL STRParseDottedAddress(DWORD* out, const char* text, BOOL allowZero) {
  if (out == nullptr || text == nullptr) return FALSE;
  DWORD address = 0;
  for (DWORD i = 0; i < 4; ++i) {
    char field[16];
    if (!STRGetField(text, i, field, sizeof field, '.', TRUE, nullptr) || field[0] == '\0') return FALSE;
    unsigned value = 0;
    for (const char* p = field; *p; ++p) {
      if (!STRIsDigit(*p)) return FALSE;
      value = value * 10 + static_cast<unsigned>(*p - '0');
      if (value > 255) return FALSE;
    }
    if (!allowZero && value == 0 && (i == 0 || i == 3)) return FALSE;
    address |= value << (8 * i);
  }
  *out = address;
  return TRUE;
}

void STRFormatDottedAddress(char* out, DWORD address, BOOL allowZero) {
  if (out == nullptr) return;
  if (address == 0 && !allowZero) {
    out[0] = '\0';
    return;
  }
  std::snprintf(out, 16, "%d.%d.%d.%d", address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF,
                address >> 24);
}

namespace {

// Splits `format` at `sep` into up to three fields, each named by its last
// letter; the lower-cased format is copied out when asked.
int FormatFields(char sep, const char* format, char* formatOut, char letters[3]) {
  int fields = 0;
  char last = 0;
  for (const char* p = format;; ++p) {
    if (*p == sep || *p == '\0') {
      if (fields < 3) letters[fields++] = last;
      last = 0;
      if (*p == '\0') break;
    } else if (*p != ' ') {
      last = *p;
    }
  }
  if (formatOut) {
    std::size_t i = 0;
    for (; format[i]; ++i) formatOut[i] = Lower(format[i]);
    formatOut[i] = '\0';
  }
  return fields;
}

// Reads the runs of digits of a trimmed text made only of digits and `sep`.
// -1 for a run that is missing; false for another character or a run too long.
bool ReadRuns(const char* text, char sep, long runs[3]) {
  runs[0] = runs[1] = runs[2] = -1;
  int n = -1;
  bool inRun = false;
  for (const char* p = text; *p; ++p) {
    if (STRIsDigit(*p)) {
      if (!inRun) {
        if (++n >= 3) return false;
        runs[n] = 0;
        inRun = true;
      }
      runs[n] = runs[n] * 10 + (*p - '0');
      if (runs[n] > 0xFFFF) return false;
    } else if (*p == sep) {
      inRun = false;
    } else {
      return false;
    }
  }
  return true;
}

std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  s.erase(0, s.find_first_not_of(' '));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

BOOL STRParseDateEx(const char* text, char sep, const char* format, char* formatOut, SYSTEMTIME* st) {
  if (st == nullptr || format == nullptr) return FALSE;
  char letters[3] = {};
  FormatFields(sep, format, formatOut, letters);
  const std::string t = Trimmed(text);
  if (t.empty()) {
    st->wYear = st->wMonth = st->wDayOfWeek = st->wDay = 0;
    return TRUE;
  }
  long runs[3];
  if (!ReadRuns(t.c_str(), sep, runs)) return FALSE;
  long year = -1, month = -1, day = -1;
  for (int i = 0; i < 3; ++i) {
    if (letters[i] == 'y') year = runs[i];
    if (letters[i] == 'M') month = runs[i];
    if (letters[i] == 'd') day = runs[i];
  }
  if (year < 0 || month < 0 || day < 0) return FALSE;
  if (year <= 99)
    year += year <= 70 ? 2000 : 1900;
  else if (year < 1900 || year > 2100)
    return FALSE;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return FALSE;
  const long length = kDays[month - 1] + (month == 2 && year % 4 == 0 ? 1 : 0);
  if (day < 1 || day > length) return FALSE;
  st->wYear = static_cast<WORD>(year);
  st->wMonth = static_cast<WORD>(month);
  st->wDayOfWeek = 0;
  st->wDay = static_cast<WORD>(day);
  return TRUE;
}

BOOL STRParseDate(const char* text, char* formatOut, SYSTEMTIME* st) {
  return STRParseDateEx(text, '/', "M/d/yyyy", formatOut, st);
}

BOOL STRParseTimeEx(const char* text, char sep, const char* format, char* formatOut, SYSTEMTIME* st,
                    BOOL duration) {
  if (st == nullptr || format == nullptr) return FALSE;
  char letters[3] = {};
  FormatFields(sep, format, formatOut, letters);
  const std::string t = Trimmed(text);
  if (t.empty()) {
    st->wHour = st->wMinute = st->wSecond = st->wMilliseconds = 0;
    return TRUE;
  }
  long runs[3];
  if (!ReadRuns(t.c_str(), sep, runs)) return FALSE;
  long h = -1, m = -1, s = -1;
  for (int i = 0; i < 3; ++i) {
    if (letters[i] == 'H' || letters[i] == 'h') h = runs[i];
    if (letters[i] == 'm') m = runs[i];
    if (letters[i] == 's') s = runs[i];
  }
  if (!duration) {
    if (h < 0 || m < 0 || h > 23 || m > 59 || s > 59) return FALSE;
    if (s < 0) s = 0;
  } else {
    if (h >= 0 && m < 0 && s < 0) {
      s = h;
      h = m = 0;
    } else if (h >= 0 && m >= 0) {
      if (s < 0) s = 0;
    } else {
      return FALSE;
    }
    m += s / 60;
    s %= 60;
    h += m / 60;
    m %= 60;
    if (h > 0xFFFF) return FALSE;
  }
  st->wHour = static_cast<WORD>(h);
  st->wMinute = static_cast<WORD>(m);
  st->wSecond = static_cast<WORD>(s);
  st->wMilliseconds = 1;
  return TRUE;
}

BOOL STRParseTime(const char* text, char* formatOut, SYSTEMTIME* st, BOOL duration) {
  return STRParseTimeEx(text, ':', "HH:mm:ss", formatOut, st, duration);
}

namespace {

// Offsets of the entries of a double-NUL list of total length `len`.
template <typename Visit>
void ForEachEntry(const char* list, DWORD len, Visit visit) {
  DWORD pos = 0;
  int index = 0;
  while (pos + 1 < len && list[pos] != '\0') {
    const DWORD n = static_cast<DWORD>(strnlen(list + pos, len - pos));
    if (visit(index++, pos, n)) return;
    pos += n + 1;
  }
}

void RemoveEntry(char* list, DWORD* len, DWORD pos, DWORD n) {
  std::memmove(list + pos, list + pos + n + 1, *len - pos - n - 1);
  *len -= n + 1;
  if (*len == 1) list[0] = '\0';
}

}  // namespace

BOOL STRMultiAdd(char* list, std::size_t capacity, const char* text, DWORD* len, BOOL unique) {
  if (list == nullptr || text == nullptr || len == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  bool found = false;
  if (unique) {
    ForEachEntry(list, *len, [&](int, DWORD pos, DWORD) {
      found = EqualNoCase(list + pos, text);
      return found;
    });
    if (found) return FALSE;
  }
  const DWORD body = *len <= 1 ? 0 : *len - 1;
  const DWORD n = static_cast<DWORD>(std::strlen(text));
  if (body + n + 2 > capacity) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(list + body, text, n + 1);
  list[body + n + 1] = '\0';
  *len = body + n + 2;
  return TRUE;
}

BOOL STRMultiRemove(char* list, const char* text, DWORD* len) {
  if (list == nullptr || text == nullptr || len == nullptr) return FALSE;
  BOOL done = FALSE;
  ForEachEntry(list, *len, [&](int, DWORD pos, DWORD n) {
    if (!EqualNoCase(list + pos, text)) return false;
    RemoveEntry(list, len, pos, n);
    done = TRUE;
    return true;
  });
  return done;
}

BOOL STRMultiGet(char* list, int* index, char* text, std::size_t textSize, DWORD* len) {
  if (list == nullptr || index == nullptr || text == nullptr || len == nullptr) return FALSE;
  const std::string fragment = text;
  BOOL done = FALSE;
  ForEachEntry(list, *len, [&](int i, DWORD pos, DWORD n) {
    const bool match = *index >= 0 ? i == *index : STRFindNoCase(list + pos, fragment.c_str()) != nullptr;
    if (!match) return false;
    if (!CopyOut(text, textSize, list + pos, n)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return true;
    }
    *index = i;
    RemoveEntry(list, len, pos, n);
    done = TRUE;
    return true;
  });
  return done;
}

BOOL STRGetArg(const char* cmdline, DWORD n, char* out, std::size_t outSize) {
  if (out == nullptr || outSize == 0) return FALSE;
  out[0] = '\0';
  if (cmdline == nullptr) return FALSE;
  const char* p = cmdline;
  for (DWORD i = 0;; ++i) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') return FALSE;
    const char* start = p;
    bool quoted = false;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '"') quoted = !quoted;
      ++p;
    }
    if (i == n) {
      if (!CopyOut(out, outSize, start, static_cast<std::size_t>(p - start))) return Fail(ERROR_INSUFFICIENT_BUFFER);
      return TRUE;
    }
  }
}

BOOL STRQuoteIfBlank(char* text, std::size_t size) {
  if (text == nullptr || text[0] == '"' || std::strchr(text, ' ') == nullptr) return TRUE;
  const std::size_t n = std::strlen(text);
  if (n + 3 > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memmove(text + 1, text, n);
  text[0] = '"';
  text[n + 1] = '"';
  text[n + 2] = '\0';
  return TRUE;
}

void STRRemoveQuotes(char* text) {
  if (text == nullptr) return;
  char* w = text;
  for (char* r = text; *r; ++r)
    if (*r != '"') *w++ = *r;
  *w = '\0';
}
