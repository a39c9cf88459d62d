#include "decode/display.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "decode/dispatch.h"
#include "decode_state.h"

namespace {

constexpr WORD kLastColumn = DR_MAX_WIDTH - 1;  // most characters on a line

DecodeState g_state;

DecodeState& S() { return g_state; }

// Keeps the column of the working line and the record's mirror in step.
[[gnu::always_inline]] inline WORD SetColumn(WORD column) {
  DecodeState& s = S();
  s.column = column;
  s.line[column] = '\0';
  if (s.current) s.current->column = column;
  return column;
}

// Most texts are a few characters: copied as two pieces of a power of two
// that overlap, never touching a byte outside either range.
[[gnu::always_inline]] inline void CopyShort(char* to, const char* from, size_t n) {
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(to, from, n);
      return;
    }
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

[[gnu::always_inline]] inline WORD Append(const char* text, size_t count) {
  DecodeState& s = S();
  size_t room = kLastColumn - s.column;
  if (count > room) count = room;
  CopyShort(s.line + s.column, text, count);
  return SetColumn(static_cast<WORD>(s.column + count));
}

WORD AppendBlanks(WORD count) {
  DecodeState& s = S();
  WORD room = static_cast<WORD>(kLastColumn - s.column);
  if (count > room) count = room;
  std::memset(s.line + s.column, ' ', count);
  return SetColumn(static_cast<WORD>(s.column + count));
}

// printf's formatting for what the decoders' formats use, at a fraction of
// its cost: the flags '-', '0', '+' and ' ', a width, a precision, the
// lengths hh, h, l, ll and z, and the conversions d, i, u, x, X, c, s and
// %%. Anything else goes to vsnprintf.
class Formatter {
 public:
  // Writes at most `room` - 1 characters and a terminator.
  Formatter(char* out, size_t room) : out_(out), last_(room - 1) {}

  // The decimal digits of `v`, written backwards from `end`; returns the
  // first.
  static char* DecimalDigits(unsigned v, char* end) { return Digits<10>(v, false, end); }

  // The count printf would give (the characters wanted), or -1 at a
  // conversion it does not write (the arguments are then spent).
  [[gnu::always_inline]] int Format(const char* f, va_list args) {
    for (;;) {
      // Text up to the next conversion, found first and then copied in one
      // block.
      const char* const run = f;
      f = strchrnul(f, '%');
      if (f != run) Put(run, static_cast<size_t>(f - run));
      if (*f == '\0') {
        out_[written_ < last_ ? written_ : last_] = '\0';
        return static_cast<int>(written_);
      }
      char c = *++f;
      // The plainest conversions, the most used, go straight to their text.
      switch (c) {
        case '%':
          Put('%');
          ++f;
          continue;
        case 'd': case 'i': {
          const int v = va_arg(args, int);
          Decimal(Magnitude(v), v < 0);
          ++f;
          continue;
        }
        case 'u':
          Decimal(va_arg(args, unsigned), false);
          ++f;
          continue;
        case 's': {
          const char* text = va_arg(args, const char*);
          if (!text) text = "(null)";
          Put(text, std::strlen(text));
          ++f;
          continue;
        }
        default:
          // A one-digit width, zero-padded or not, before d, u, x or X.
          if (c >= '0' && c <= '9') {
            const bool zero = c == '0';
            const char* const w = zero ? f + 1 : f;
            if (*w >= '1' && *w <= '9') {
              const char conversion = w[1];
              Spec spec;
              spec.width = *w - '0';
              spec.zero = zero;
              if (conversion == 'd' || conversion == 'i') {
                const int v = va_arg(args, int);
                Integer<10>(spec, Magnitude(v), false, v < 0 ? '-' : 0);
              } else if (conversion == 'u') {
                Integer<10>(spec, va_arg(args, unsigned), false, 0);
              } else if (conversion == 'x' || conversion == 'X') {
                Integer<16>(spec, va_arg(args, unsigned), conversion == 'X', 0);
              } else {
                break;
              }
              f = w + 2;
              continue;
            }
          }
          break;
      }
      Spec spec;
      for (;; c = *++f) {
        if (c == '-') spec.left = true;
        else if (c == '0') spec.zero = true;
        else if (c == '+') spec.plus = true;
        else if (c == ' ') spec.space = true;
        else break;
      }
      for (; c >= '0' && c <= '9'; c = *++f) spec.width = spec.width * 10 + (c - '0');
      if (c == '.') {
        spec.precision = 0;
        for (c = *++f; c >= '0' && c <= '9'; c = *++f) spec.precision = spec.precision * 10 + (c - '0');
      }
      char length = 0;  // 'H' hh, 'h', 'l', 'L' ll, 'z'
      if (*f == 'h' || *f == 'l') {
        const bool twice = f[1] == *f;
        length = twice ? static_cast<char>(*f == 'h' ? 'H' : 'L') : *f;
        f += twice ? 2 : 1;
      } else if (*f == 'z') {
        length = 'z';
        ++f;
      }
      switch (*f) {
        case 'd': case 'i': {
          long long v;
          switch (length) {
            case 'H': v = static_cast<signed char>(va_arg(args, int)); break;
            case 'h': v = static_cast<short>(va_arg(args, int)); break;
            case 'l': v = va_arg(args, long); break;
            case 'L': v = va_arg(args, long long); break;
            case 'z': v = va_arg(args, ssize_t); break;
            default: v = va_arg(args, int); break;
          }
          const unsigned long long magnitude =
              v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
          Integer<10>(spec, magnitude, false, v < 0 ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0);
          break;
        }
        case 'u': case 'x': case 'X': {
          unsigned long long v;
          switch (length) {
            case 'H': v = static_cast<unsigned char>(va_arg(args, unsigned)); break;
            case 'h': v = static_cast<unsigned short>(va_arg(args, unsigned)); break;
            case 'l': v = va_arg(args, unsigned long); break;
            case 'L': v = va_arg(args, unsigned long long); break;
            case 'z': v = va_arg(args, size_t); break;
            default: v = va_arg(args, unsigned); break;
          }
          if (*f == 'u')
            Integer<10>(spec, v, false, 0);
          else
            Integer<16>(spec, v, *f == 'X', 0);
          break;
        }
        case 'c': {
          if (length || spec.zero) return -1;
          const char c = static_cast<char>(va_arg(args, int));
          Text(spec, &c, 1);
          break;
        }
        case 's': {
          if (length || spec.zero) return -1;
          const char* text = va_arg(args, const char*);
          if (!text) text = spec.precision < 0 || spec.precision >= 6 ? "(null)" : "";
          const size_t n =
              spec.precision < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(spec.precision));
          Text(spec, text, n);
          break;
        }
        default:
          return -1;
      }
      ++f;
    }
  }

 private:
  struct Spec {
    bool left = false, zero = false, plus = false, space = false;
    int width = 0;
    int precision = -1;
  };

  [[gnu::always_inline]] void Put(char c) {
    if (written_ < last_) out_[written_] = c;
    ++written_;
  }
  [[gnu::always_inline]] void Put(const char* text, size_t n) {
    if (written_ < last_) {
      const size_t count = n < last_ - written_ ? n : last_ - written_;
      CopyShort(out_ + written_, text, count);
    }
    written_ += n;
  }
  // True when `n` more characters fit before the last column: they are
  // then written without a check for each.
  [[gnu::always_inline]] bool Fits(size_t n) const { return written_ <= last_ && n <= last_ - written_; }
  [[gnu::always_inline]] static char* Fill(char* to, char c, int count) {
    for (int i = 0; i < count; ++i) to[i] = c;
    return to + (count > 0 ? count : 0);
  }
  [[gnu::always_inline]] void Pad(char c, int count) {
    for (; count > 0; --count) Put(c);
  }
  [[gnu::always_inline]] void Text(const Spec& spec, const char* text, size_t n) {
    const int pad = spec.width - static_cast<int>(n);
    if (!spec.left) Pad(' ', pad);
    Put(text, n);
    if (spec.left) Pad(' ', pad);
  }
  [[gnu::always_inline]] static unsigned Magnitude(int v) {
    return v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
  }
  // The digits of a 32-bit value, written backwards from `end`; returns the
  // first.
  template <unsigned base>
  [[gnu::always_inline]] static char* Digits(unsigned v, bool upper, char* end) {
    char* first = end;
    if constexpr (base == 10) {
      for (; v >= 100; v /= 100) {
        first -= 2;
        std::memcpy(first, kDigitPairs + 2 * (v % 100), 2);
      }
      if (v >= 10) {
        first -= 2;
        std::memcpy(first, kDigitPairs + 2 * v, 2);
      } else {
        *--first = static_cast<char>('0' + v);
      }
    } else {
      const char* digitsOf = upper ? "0123456789ABCDEF" : "0123456789abcdef";
      do {
        *--first = digitsOf[v % base];
        v /= base;
      } while (v != 0);
    }
    return first;
  }
  // A 32-bit magnitude in decimal, a minus sign before it when `negative`.
  [[gnu::always_inline]] void Decimal(unsigned v, bool negative) {
    char digits[12];
    char* const end = digits + sizeof digits;
    char* first = Digits<10>(v, false, end);
    if (negative) *--first = '-';
    Put(first, static_cast<size_t>(end - first));
  }
  template <unsigned base>
  [[gnu::always_inline]] void Integer(const Spec& spec, unsigned long long v, bool upper, char sign) {
    const char* digitsOf = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24];
    char* end = digits + sizeof digits;
    char* first = end;
    if (v != 0 || spec.precision != 0) {
      // Most values fit in 32 bits, where dividing is cheaper.
      for (; v > 0xFFFFFFFFull; v /= base) *--first = digitsOf[v % base];
      first = Digits<base>(static_cast<unsigned>(v), upper, first);
    }
    const int n = static_cast<int>(end - first);
    const int zeros = spec.precision > n ? spec.precision - n : 0;
    const int body = (sign ? 1 : 0) + zeros + n;
    const int pad = spec.width > body ? spec.width - body : 0;
    const bool zeroPad = spec.zero && !spec.left && spec.precision < 0;
    if (Fits(static_cast<size_t>(body + pad))) {
      char* to = out_ + written_;
      if (!spec.left && !zeroPad) to = Fill(to, ' ', pad);
      if (sign) *to++ = sign;
      to = Fill(to, '0', zeros + (zeroPad ? pad : 0));
      CopyShort(to, first, static_cast<size_t>(n));
      if (spec.left) Fill(to + n, ' ', pad);
      written_ += static_cast<size_t>(body + pad);
      return;
    }
    if (!spec.left && !zeroPad) Pad(' ', pad);
    if (sign) Put(sign);
    Pad('0', zeros + (zeroPad ? pad : 0));
    for (const char* d = first; d != end; ++d) Put(*d);
    if (spec.left) Pad(' ', pad);
  }

  static constexpr char kDigitPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";

  char* out_;
  size_t last_;
  size_t written_ = 0;
};

// `args` and `again` are the same arguments, each begun by the caller:
// `again` serves vsnprintf when the formatter gives up. (Two va_start
// cost less than one va_copy, whose wide copy waits on va_start's stores.)
WORD AppendFormat(const char* format, va_list args, va_list again) {
  DecodeState& s = S();
  size_t room = DR_MAX_WIDTH - s.column;  // counts the terminator
  int wanted = Formatter(s.line + s.column, room).Format(format, args);
  if (wanted < 0) wanted = std::vsnprintf(s.line + s.column, room, format, again);
  if (wanted < 0) {
    s.line[s.column] = '\0';
    return 0;
  }
  size_t written = static_cast<size_t>(wanted) < room ? static_cast<size_t>(wanted) : room - 1;
  SetColumn(static_cast<WORD>(s.column + written));
  return static_cast<WORD>(written);
}

// The decimal digits of `value` padded to `width` (kMostDecimalWidth at
// most), written backwards from `end`; returns the first.
char* PaddedDecimal(DWORD value, unsigned width, char pad, char* end) {
  char* first = Formatter::DecimalDigits(value, end);
  const char* const padded = end - (width < kMostDecimalWidth ? width : kMostDecimalWidth);
  while (first > padded) *--first = pad;
  return first;
}

[[gnu::always_inline]] inline bool LineIsBlank() {
  const DecodeState& s = S();
  // Eight characters at a time: most lines start with a few blanks of
  // indent, then text.
  constexpr std::uint64_t kBlanks = 0x2020202020202020ull;
  WORD i = 0;
  for (; i + 8 <= s.column; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.line + i, sizeof word);
    if (word != kBlanks) return false;
  }
  for (; i < s.column; ++i)
    if (s.line[i] != ' ') return false;
  return true;
}

// Keeps the working line in the record's table: its text stays where it was
// composed, and the working line moves past its terminator. Returns the
// stored length. Only a record that passed TableFull comes here, so the
// table is the scratch one with fewer than DR_MAX_LINES lines, and the
// scratch text has room for the working line after this one.
[[gnu::always_inline]] inline WORD StoreLine(DisplayRecord* record) {
  DecodeState& s = S();
  const size_t size = static_cast<size_t>(s.column) + 1;
  s.line[s.column] = '\0';
  LineEntry& entry = record->lines[record->lineCount];
  entry.mark = 0;
  entry.length = s.column;
  entry.text = s.line;
  ++record->lineCount;
  s.line += size;
  s.line[0] = '\0';
  return entry.length;
}

// Whether no line may be kept in the record: lines are kept only in the
// scratch table of a record being decoded (a finished record, or one whose
// table was made by hand, takes no more), and only while the scratch text
// has room for the working line and one more after it (each takes at most
// DR_MAX_WIDTH with its terminator). The current record's lines never fill
// the text before its table; an unfinished record whose scratch the next
// record took can.
[[gnu::always_inline]] inline bool TableFull(const DisplayRecord* record) {
  const DecodeState& s = S();
  return !record || record->lines != s.scratch || record->lineCount >= record->maxLines ||
         record->lineCount >= DR_MAX_LINES || s.line > s.scratchText + sizeof s.scratchText - 2 * DR_MAX_WIDTH;
}

[[gnu::always_inline]] inline void RestartLine(WORD indent) {
  DecodeState& s = S();
  if (indent > kLastColumn) indent = kLastColumn;
  if (indent <= 8) {
    // The usual indents: one store of eight blanks, cut by the terminator
    // that the column puts after the indent.
    const std::uint64_t blanks = 0x2020202020202020ull;
    std::memcpy(s.line, &blanks, sizeof blanks);
  } else {
    std::memset(s.line, ' ', indent);
  }
  SetColumn(indent);
}

}  // namespace

DecodeState& TheDecodeState() { return g_state; }

WORD SetWorkingColumn(WORD column) { return SetColumn(column); }

void BeginDisplayRecord(DisplayRecord* record) {
  DecodeState& s = S();
  record->lines = s.scratch;
  record->lineCount = 0;
  record->flags &= static_cast<WORD>(~DR_FLAG_PACKED);
  record->maxLines = DR_MAX_LINES;
  record->maxWidth = DR_MAX_WIDTH;
  s.line = s.scratchText;
  s.current = record;
  SetColumn(0);
}

BOOL FinishDisplayRecord(DisplayRecord* record) {
  DecodeState& s = S();
  const WORD count = record->lineCount;
  LineEntry* table = nullptr;
  if (count > 0) {
    // One block: the table, then each text with its terminator.
    size_t textSize = 0;
    for (WORD i = 0; i < count; ++i) textSize += static_cast<size_t>(record->lines[i].length) + 1;
    const size_t size = count * sizeof(LineEntry) + textSize;
    void* block = s.allocate ? s.allocate(size) : ::operator new[](size, std::nothrow);
    if (!block) {
      record->lines = nullptr;
      record->lineCount = 0;
      if (s.current == record) s.current = nullptr;
      return FALSE;
    }
    table = static_cast<LineEntry*>(block);
    char* text = reinterpret_cast<char*>(table + count);
    for (WORD i = 0; i < count; ++i) {
      const LineEntry& line = record->lines[i];
      std::memcpy(text, line.text, static_cast<size_t>(line.length) + 1);
      table[i] = LineEntry{line.mark, line.length, text};
      text += line.length + 1;
    }
    record->flags |= DR_FLAG_PACKED;
  }
  record->lines = table;
  record->maxLines = count;  // a finished record is full
  record->flags |= DR_FLAG_COMPLETE;
  if (s.current == record) s.current = nullptr;
  return TRUE;
}

void FreeDisplayRecord(DisplayRecord* record) {
  if (!record) return;
  DecodeState& s = S();
  if (s.current == record) s.current = nullptr;
  if (record->lines && record->lines != s.scratch) {
    if (record->flags & DR_FLAG_PACKED) {
      ::operator delete[](record->lines);
    } else {
      for (WORD i = 0; i < record->lineCount; ++i) delete[] record->lines[i].text;
      delete[] record->lines;
    }
  }
  delete record;
}

void SetCurrentRecord(DisplayRecord* record) { S().current = record; }
DisplayRecord* GetCurrentRecord() { return S().current; }
WORD GetColumn() { return S().column; }
LPCSTR GetWorkingLine() { return S().line; }

// ---------------------------------------------------------------------------
// Cursor family

WORD PutChar(char c) { return Append(&c, 1); }

WORD PutBlanks(WORD count) { return AppendBlanks(count); }

WORD PutText(LPCSTR text, size_t count) { return Append(text, count); }

WORD PutFormat(LPCSTR format, ...) {
  va_list args, again;
  va_start(args, format);
  va_start(again, format);
  AppendFormat(format, args, again);
  va_end(again);
  va_end(args);
  return S().column;
}

WORD PutHexByte(BYTE value) {
  static const char kDigits[] = "0123456789ABCDEF";
  char text[2] = {kDigits[value >> 4], kDigits[value & 0x0F]};
  return Append(text, 2);
}

WORD PutPaddedDecimal(DWORD value, unsigned width, char pad) {
  char text[kMostDecimalWidth];
  const char* first = PaddedDecimal(value, width, pad, text + sizeof text);
  return Append(first, static_cast<size_t>(text + sizeof text - first));
}

void PutBits(BYTE value, BYTE mask) {
  if (mask == 0) return;
  BYTE bit = 0x80;
  while (!(mask & bit)) bit >>= 1;
  char text[8];
  size_t n = 0;
  while (bit && (mask & bit)) {
    text[n++] = (value & bit) ? '1' : '0';
    bit >>= 1;
  }
  Append(text, n);
}

WORD PutReserved(BYTE value) { return PutFormat("%02Xh (Reserved)", value); }

WORD PutUnknown(BYTE value) { return PutFormat("%02Xh (Unknown)", value); }

void EndLine(WORD indent) {
  DecodeState& s = S();
  if (s.column == 0 || LineIsBlank()) {
    RestartLine(indent);
    return;
  }
  EndFilledLine(indent);
}

void EndFilledLine(WORD indent) {
  DecodeState& s = S();
  if (TableFull(s.current)) return;
  StoreLine(s.current);
  RestartLine(indent);
}

// ---------------------------------------------------------------------------
// Record family

WORD PutRecordFormat(DisplayRecord* record, LPCSTR format, ...) {
  if (TableFull(record)) return 0;
  va_list args, again;
  va_start(args, format);
  va_start(again, format);
  WORD written = AppendFormat(format, args, again);
  va_end(again);
  va_end(args);
  record->column = S().column;
  return written;
}

WORD PutRecordText(DisplayRecord* record, LPCSTR text, size_t count) {
  if (TableFull(record)) return 0;
  const WORD before = S().column;
  record->column = Append(text, count);
  return static_cast<WORD>(record->column - before);
}

WORD PutRecordDecimal(DisplayRecord* record, DWORD value, unsigned width, char pad) {
  char text[kMostDecimalWidth];
  const char* first = PaddedDecimal(value, width, pad, text + sizeof text);
  return PutRecordText(record, first, static_cast<size_t>(text + sizeof text - first));
}

WORD CommitLine(DisplayRecord* record) {
  DecodeState& s = S();
  if (TableFull(record) || s.column == 0) return 0;
  const WORD length = StoreLine(record);
  SetColumn(0);
  record->column = 0;
  return length;
}

void IndentRecordLine(DisplayRecord* record, WORD count) {
  AppendBlanks(count);
  record->column = S().column;
}

WORD DumpBinary(DisplayRecord* record, const BYTE* bytes, WORD count) {
  for (WORD i = 0; i < count; ++i) {
    if (count > 2) {
      CommitLine(record);
      IndentRecordLine(record, 8);
    }
    BYTE b = bytes[i];
    PutRecordFormat(record, "%1d%1d%1d%1d%1d%1d%1d%1d", (b >> 7) & 1, (b >> 6) & 1, (b >> 5) & 1, (b >> 4) & 1,
                    (b >> 3) & 1, (b >> 2) & 1, (b >> 1) & 1, b & 1);
    if (i & 1) {
      CommitLine(record);
      IndentRecordLine(record, 8);
    }
  }
  return count;
}

WORD PutLengthError(DisplayRecord* record) {
  return PutRecordString(record, "Length outside of frame. Analysis stopped");
}

LPCSTR LookupName(DWORD code, PairTable table, LPCSTR fallback) {
  const PairEntry* entry = FindPair(code, table);
  if (entry->name) return entry->name;
  DecodeState& s = S();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(s.lookup, sizeof s.lookup, fallback ? fallback : "??? %xh", static_cast<unsigned>(code));
#pragma GCC diagnostic pop
  return s.lookup;
}

LPCSTR LookupName(DWORD code, PairTable table) {
  const PairEntry* entry = FindPair(code, table);
  return entry->name ? entry->name : LookupName(code, table, reinterpret_cast<LPCSTR>(entry->code));
}

LPCSTR FindName(DWORD code, PairTable table) { return FindPair(code, table)->name; }

WORD PutName(DWORD code, PairTable table) { return PutString(LookupName(code, table)); }

void PutCodeName(DisplayRecord* record, PairTable table, DWORD code) {
  if (LPCSTR name = FindName(code, table))
    PutRecordFormat(record, "%s [%02Xh]", name, static_cast<unsigned>(code));
  else
    PutRecordFormat(record, "Unknown Code: [%02Xh]", static_cast<unsigned>(code));
}
