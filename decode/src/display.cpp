#include "decode/display.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "decode/dispatch.h"
#include "decode_state.h"

namespace {

constexpr WORD kLastColumn = DR_MAX_WIDTH - 1;  // most characters on a line
constexpr DWORD kErrorNoMemory = 2;

char* AllocateText(size_t size) { return new (std::nothrow) char[size]; }

DecodeState g_state;

DecodeState& S() { return g_state; }

// Keeps the column of the working line and the record's mirror in step.
WORD SetColumn(WORD column) {
  DecodeState& s = S();
  s.column = column;
  s.line[column] = '\0';
  if (s.current) s.current->column = column;
  return column;
}

WORD Append(const char* text, size_t count) {
  DecodeState& s = S();
  size_t room = kLastColumn - s.column;
  if (count > room) count = room;
  std::memcpy(s.line + s.column, text, count);
  return SetColumn(static_cast<WORD>(s.column + count));
}

WORD AppendBlanks(WORD count) {
  DecodeState& s = S();
  WORD room = static_cast<WORD>(kLastColumn - s.column);
  if (count > room) count = room;
  std::memset(s.line + s.column, ' ', count);
  return SetColumn(static_cast<WORD>(s.column + count));
}

WORD AppendFormat(const char* format, va_list args) {
  DecodeState& s = S();
  size_t room = DR_MAX_WIDTH - s.column;  // vsnprintf counts the terminator
  int wanted = std::vsnprintf(s.line + s.column, room, format, args);
  if (wanted < 0) {
    s.line[s.column] = '\0';
    return 0;
  }
  size_t written = static_cast<size_t>(wanted) < room ? static_cast<size_t>(wanted) : room - 1;
  SetColumn(static_cast<WORD>(s.column + written));
  return static_cast<WORD>(written);
}

bool LineIsBlank() {
  const DecodeState& s = S();
  for (WORD i = 0; i < s.column; ++i)
    if (s.line[i] != ' ') return false;
  return true;
}

// Stores a copy of the working line in the record's table. Returns the
// stored length, or -1 when the copy cannot be made (the error is reported
// and the line stays).
int StoreLine(DisplayRecord* record) {
  DecodeState& s = S();
  size_t size = static_cast<size_t>(s.column) + 1;
  char* copy = s.allocate ? s.allocate(size) : AllocateText(size);
  if (!copy) {
    if (s.onError) s.onError(kErrorNoMemory, static_cast<DWORD>(size));
    return -1;
  }
  std::memcpy(copy, s.line, s.column);
  copy[s.column] = '\0';
  LineEntry& entry = record->lines[record->lineCount];
  entry.mark = 0;
  entry.length = s.column;
  entry.text = copy;
  ++record->lineCount;
  return s.column;
}

bool TableFull(const DisplayRecord* record) {
  return !record || !record->lines || record->lineCount >= record->maxLines;
}

void RestartLine(WORD indent) {
  DecodeState& s = S();
  if (indent > kLastColumn) indent = kLastColumn;
  std::memset(s.line, ' ', indent);
  SetColumn(indent);
}

}  // namespace

DecodeState& TheDecodeState() { return g_state; }

void SetDecodeErrorHandler(DecodeErrorHandler handler) { S().onError = handler; }

void BeginDisplayRecord(DisplayRecord* record) {
  DecodeState& s = S();
  record->lines = s.scratch;
  record->lineCount = 0;
  record->maxLines = DR_MAX_LINES;
  record->maxWidth = DR_MAX_WIDTH;
  s.current = record;
  SetColumn(0);
}

BOOL FinishDisplayRecord(DisplayRecord* record) {
  LineEntry* table = nullptr;
  if (record->lineCount > 0) {
    table = new (std::nothrow) LineEntry[record->lineCount];
    if (!table) {
      for (WORD i = 0; i < record->lineCount; ++i) {
        delete[] record->lines[i].text;
        record->lines[i].text = nullptr;
      }
      record->lines = nullptr;
      record->lineCount = 0;
      if (S().current == record) S().current = nullptr;
      return FALSE;
    }
    for (WORD i = 0; i < record->lineCount; ++i) {
      table[i] = record->lines[i];
      record->lines[i].text = nullptr;
    }
  }
  record->lines = table;
  record->flags |= DR_FLAG_COMPLETE;
  if (S().current == record) S().current = nullptr;
  return TRUE;
}

void FreeDisplayRecord(DisplayRecord* record) {
  if (!record) return;
  if (S().current == record) S().current = nullptr;
  if (record->lines) {
    for (WORD i = 0; i < record->lineCount; ++i) delete[] record->lines[i].text;
    if (record->lines != S().scratch) delete[] record->lines;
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

WORD PutString(LPCSTR text) { return text ? Append(text, std::strlen(text)) : S().column; }

WORD PutFormat(LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormat(format, args);
  va_end(args);
  return S().column;
}

WORD PutHexByte(BYTE value) {
  static const char kDigits[] = "0123456789ABCDEF";
  char text[2] = {kDigits[value >> 4], kDigits[value & 0x0F]};
  return Append(text, 2);
}

WORD PutDecimal(WORD value) {
  static const WORD kWide[] = {10000, 1000, 100, 10};
  static const WORD kNarrow[] = {100, 10};
  const WORD* divisors = value > 255 ? kWide : kNarrow;
  size_t count = value > 255 ? 4 : 2;
  char text[6];
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    WORD digit = static_cast<WORD>(value / divisors[i]);
    value = static_cast<WORD>(value % divisors[i]);
    if (digit != 0 || n != 0) text[n++] = static_cast<char>('0' + digit);
  }
  text[n++] = static_cast<char>('0' + value);
  return Append(text, n);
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
  if (TableFull(s.current)) return;
  if (StoreLine(s.current) < 0) return;
  RestartLine(indent);
}

// ---------------------------------------------------------------------------
// Record family

WORD PutRecordFormat(DisplayRecord* record, LPCSTR format, ...) {
  if (TableFull(record)) return 0;
  va_list args;
  va_start(args, format);
  WORD written = AppendFormat(format, args);
  va_end(args);
  record->column = S().column;
  return written;
}

WORD CommitLine(DisplayRecord* record) {
  DecodeState& s = S();
  if (TableFull(record) || s.column == 0) return 0;
  int length = StoreLine(record);
  if (length < 0) return 0;
  SetColumn(0);
  record->column = 0;
  return static_cast<WORD>(length);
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
  return PutRecordFormat(record, "Length outside of frame. Analysis stopped");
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
