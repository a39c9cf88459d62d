// Display records and the text operations with which the decoders write.
//
// Every shown frame becomes a DisplayRecord whose lines are composed one at a
// time on the working line of the decode state. Two families of operations
// write on that line: the cursor family works on the current record, the
// record family takes the record as its first argument. Both share one
// working line and one column.
#pragma once

#include <cstdint>

#include "pairs/pairs.h"
#include "win32/types.h"

struct ChannelRecord;  // the analyzer's channel record (opaque here)
struct LineRecord;     // the analyzer's line record (opaque here)

// Record flags.
#define DR_FLAG_SENT 0x01        // frame sent by the watched side
#define DR_FLAG_COMPLETE 0x02    // the line table is final
#define DR_FLAG_DS1 0x08         // DS1 line status record
#define DR_FLAG_DS1_UP 0x10      // DS1 layer 1 up
#define DR_FLAG_RS232 0x20       // RS-232 signal record
#define DR_FLAG_ASYNC 0x40       // asynchronous channel data
#define DR_FLAG_DCI 0x80         // digital modem Device Control Interface record
#define DR_FLAG_PACKED 0x100     // the line texts share the line table's block

#define DR_MAX_LINES 512
#define DR_MAX_WIDTH 1024  // characters of a line including the terminator

// One entry of a record's line table.
struct LineEntry {
  WORD mark;    // 0 when built; bit 0 is the frame display's selection mark
  WORD length;  // characters without the terminator
  char* text;   // NUL-terminated copy owned by the record
};
using LineArray = LineEntry*;

struct DisplayRecord {
  WORD flags;
  DWORD sequence;
  LineArray lines;
  WORD lineCount;
  WORD storedLength;  // frame bytes actually stored; dumps never show more
  ChannelRecord* channel;
  LineRecord* line;
  BYTE marks;
  DisplayRecord* previous;
  DisplayRecord* next;
  WORD maxLines;
  WORD maxWidth;
  WORD column;
};

// Code-to-name tables of the decoders are the tree's (number, text) tables
// (pairs/pairs.h): entries searched in order; the last entry has a null name
// and its code holds the fallback format (one numeric argument) or 0.
inline PairEntry PairTableEnd(LPCSTR fallback) {
  return PairEntry{reinterpret_cast<std::intptr_t>(fallback), nullptr};
}

// ---------------------------------------------------------------------------
// Record life (used by the frame formatter).

// Prepares a record whose flags, sequence, channel and line are set: points
// it at the scratch line table with 512 lines of 1024 characters, empties the
// working line and makes it the current record.
void BeginDisplayRecord(DisplayRecord* record);
// Moves the lines in use into a table of exactly that many entries, their
// texts in the same block after it (DR_FLAG_PACKED), and sets
// DR_FLAG_COMPLETE; the record is then full (maxLines is its line count) and
// takes no more lines. Returns FALSE when the block cannot be made; the record
// is then left without lines (the record itself stays with the caller).
BOOL FinishDisplayRecord(DisplayRecord* record);
// Frees the line texts and the table (one block when DR_FLAG_PACKED, else
// each text made with new[] and the table made with new[]), then the record
// (made with new). The lines of a record not finished are the scratch
// table's and are not freed.
void FreeDisplayRecord(DisplayRecord* record);
// Makes a record the current one without touching the working line.
void SetCurrentRecord(DisplayRecord* record);
DisplayRecord* GetCurrentRecord();
// Column of the working line.
WORD GetColumn();
// The working line as composed so far (NUL-terminated at the column).
LPCSTR GetWorkingLine();

// ---------------------------------------------------------------------------
// Cursor family: appends at the column of the working line; returns the new
// column.

WORD PutChar(char c);
WORD PutBlanks(WORD count);
WORD PutText(LPCSTR text, size_t count);  // the first `count` characters
// A NUL-terminated text (nothing for null). Inline, so that a literal's
// length is counted where it is compiled.
inline WORD PutString(LPCSTR text) { return text ? PutText(text, __builtin_strlen(text)) : GetColumn(); }
WORD PutFormat(LPCSTR format, ...) __attribute__((format(printf, 1, 2)));
WORD PutHexByte(BYTE value);
// The value as "%*u" writes it with a blank `pad`, as "%0*u" with '0'
// (`width` up to kMostDecimalWidth).
constexpr unsigned kMostDecimalWidth = 16;
WORD PutPaddedDecimal(DWORD value, unsigned width, char pad);
inline WORD PutDecimal(WORD value) { return PutPaddedDecimal(value, 0, ' '); }
void PutBits(BYTE value, BYTE mask);
WORD PutReserved(BYTE value);
WORD PutUnknown(BYTE value);
void EndLine(WORD indent);
// The name of a code, or the table's fallback text.
WORD PutName(DWORD code, PairTable table);

// ---------------------------------------------------------------------------
// Record family.

WORD PutRecordFormat(DisplayRecord* record, LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
// Text and decimals written as PutRecordFormat writes them (nothing once the
// table is full, cut at the line's end; the characters written returned),
// without a format to read: for a decoder's busiest lines.
WORD PutRecordText(DisplayRecord* record, LPCSTR text, size_t count);
inline WORD PutRecordString(DisplayRecord* record, LPCSTR text) {
  return PutRecordText(record, text, __builtin_strlen(text));
}
// As PutPaddedDecimal.
WORD PutRecordDecimal(DisplayRecord* record, DWORD value, unsigned width, char pad);
WORD CommitLine(DisplayRecord* record);
void IndentRecordLine(DisplayRecord* record, WORD count);
WORD DumpBinary(DisplayRecord* record, const BYTE* bytes, WORD count);
WORD PutLengthError(DisplayRecord* record);

// Name of a code, or the table's fallback text (valid until the next lookup
// that misses).
LPCSTR LookupName(DWORD code, PairTable table);
// The same with a fallback format of the caller's instead of the table's.
LPCSTR LookupName(DWORD code, PairTable table, LPCSTR fallback);
// Name of a code, or null when the table has none.
LPCSTR FindName(DWORD code, PairTable table);
// "%s [%02Xh]" (name, code) for a code the table names, "Unknown Code:
// [%02Xh]" otherwise.
void PutCodeName(DisplayRecord* record, PairTable table, DWORD code);
