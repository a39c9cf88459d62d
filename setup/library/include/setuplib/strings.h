// Texts of the setup libraries: trimming, fields, character classes,
// hexadecimal and byte-list forms, dotted addresses, dates and times, and
// double-NUL lists. Texts are ANSI and NUL-terminated; routines that change a
// text do it in place. Where a routine writes into a caller buffer it takes the
// buffer's size and never writes past it.
#pragma once

#include "win32/types.h"

#include <cstddef>

char* STRTrimRight(char* text);
char* STRTrimLeft(char* text);
// Makes the text end with CR LF (room for two more bytes); TRUE when changed.
BOOL STREndWithCrLf(char* text);
BOOL STRIsDigit(char c);
BOOL STRIsHexDigit(char c);
// First case-insensitive occurrence; an empty pattern matches at the start.
const char* STRFindNoCase(const char* text, const char* pattern);
// Field n (0-based) of a line split at `sep` outside double quotes.
BOOL STRGetField(const char* line, DWORD n, char* out, std::size_t outSize, char sep, BOOL dropQuotes,
                 const char** fieldStart);
char STRIndexToDigit(DWORD index);
int STRDigitToIndex(char c);
// `pairs` holds texts two by two, ended by an empty first text.
const char* STRPairListValue(DWORD pair, const char* const* pairs);

// Character-class checks: without strip the first offending character ends
// the check; with strip every offending one is removed. *pos = valid
// characters before the first offending one. TRUE when nothing offended.
BOOL STRCheckDigits(char* text, BOOL hex, char extra, BOOL strip, DWORD* pos);
BOOL STRCheckIdent(char* text, BOOL digits, BOOL punctuation, BOOL strip, DWORD* pos);
BOOL STRCheckFileName(char* text, BOOL strip, DWORD* pos);
BOOL STRCheckPathChars(char* text, BOOL strip, DWORD* pos);

void STRKeepHexDigits(char* text, DWORD maximum);
DWORD STRHexToBytes(BYTE* out, DWORD count, const char* text);
DWORD STRBytesToHex(char* out, std::size_t outSize, const BYTE* bytes, DWORD count);
// Inserts "-" after every second character; FALSE when the buffer is too small.
BOOL STRGroupPairs(char* text, std::size_t size);
BYTE STRHexToByte(char* text);
// Byte list = count byte then the bytes. FALSE with 122 when `out` is too small.
BOOL STRBytesToText(char* out, std::size_t outSize, const BYTE* list);
// 0, ERROR_INVALID_DATA or ERROR_BAD_LENGTH (more than `maximum` bytes, or more
// than the count byte's 255); the text is left as it was.
DWORD STRParseByteList(BYTE* list, const char* text, DWORD maximum);

BOOL STRParseDottedAddress(DWORD* out, const char* text, BOOL allowZero);
void STRFormatDottedAddress(char* out, DWORD address, BOOL allowZero);  // out: 16 bytes

// Dates and times in the user's format: date separator and short-date format,
// time separator and time format. The machine's user formats are "/" with
// "M/d/yyyy" and ":" with "HH:mm:ss"; the Ex forms take them explicitly.
BOOL STRParseDate(const char* text, char* formatOut, SYSTEMTIME* st);
BOOL STRParseDateEx(const char* text, char sep, const char* format, char* formatOut, SYSTEMTIME* st);
BOOL STRParseTime(const char* text, char* formatOut, SYSTEMTIME* st, BOOL duration);
BOOL STRParseTimeEx(const char* text, char sep, const char* format, char* formatOut, SYSTEMTIME* st,
                    BOOL duration);

// Double-NUL lists; *len counts every entry with its NUL plus the final NUL.
BOOL STRMultiAdd(char* list, std::size_t capacity, const char* text, DWORD* len, BOOL unique);
BOOL STRMultiRemove(char* list, const char* text, DWORD* len);
BOOL STRMultiGet(char* list, int* index, char* text, std::size_t textSize, DWORD* len);

// Argument n of a command line (blanks or tabs outside double quotes separate).
BOOL STRGetArg(const char* cmdline, DWORD n, char* out, std::size_t outSize);

// Paths (quotes).
// FALSE with 122 when the quotes do not fit in `size`.
BOOL STRQuoteIfBlank(char* text, std::size_t size);
void STRRemoveQuotes(char* text);
