// Text formatting with the wsprintf conversions, in one place for the whole
// system, and message texts (FormatMessage).
//
// Conversions: %[-][#][0][width][.precision][h|l|I64]type with the types
//   c C  one character (C or lc: a wide character)
//   s S  a string (S or ls: a wide string; hs: a narrow one); null prints "(null)"
//   d i  a signed integer; u an unsigned one; x X in hexadecimal ('#' adds 0x / 0X)
//   p    a pointer (pointer-sized, upper-case hexadecimal)
//   %%   a percent sign
// 'l' means 32 bits, as on Windows (DWORD, LONG); I64 means 64 bits. The
// precision is the least number of digits of an integer and the most
// characters of a string. There are no floating-point conversions; an unknown
// type prints as the character itself. wsprintf stores at most 1023
// characters and the NUL, like Windows.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "win32/types.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_ENGLISH_US 0x01
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))

namespace orb::win32 {

// The most characters wsprintf stores (its buffer is at most 1024 bytes).
inline constexpr std::size_t kWsprintfMaxChars = 1023;

// The largest width or precision of a conversion: a greater one is held to
// it (a message insertion refuses it and stays as written).
inline constexpr std::size_t kMaxFieldWidth = 4096;

// Formats into `out` (at most size - 1 characters and the NUL); returns the
// number of characters stored.
int FormatTo(char* out, std::size_t size, const char* format, ...);
int FormatToV(char* out, std::size_t size, const char* format, va_list args);

// Formats into a string of any length.
std::string Format(const char* format, ...);
std::string FormatV(const char* format, va_list args);

// Message text insertion, as FormatMessage does it with an array of strings:
// %1..%99 take strings[0..98] (an optional !fmt! after the number is a
// wsprintf conversion applied to the string: !s!, !-20s!, !.5s!...);
// %n is a hard line break (CR LF), %r a CR, %t a tab, %0 ends the text, and
// %%, %., %!, "% " stand for the character. An insertion beyond the strings
// is left as it stands, and so is one whose conversion would not insert
// exactly that one string (several conversions, '*', an unknown type, a width
// or precision beyond kMaxFieldWidth): message texts come from stored tables.
// FormatMessage treats the conversions of its arguments the same way.
std::string InsertStrings(std::string_view text, const std::vector<std::string>& strings);

// The standard English text of a system error code (ending with CR LF, as
// Windows keeps them), or null when the code has none.
const char* SystemErrorText(DWORD code);

}  // namespace orb::win32

extern "C" {

int wsprintfA(LPSTR out, LPCSTR format, ...);
int wvsprintfA(LPSTR out, LPCSTR format, va_list args);

// FORMAT_MESSAGE_FROM_SYSTEM (the standard texts of the Win32 error codes) and
// FORMAT_MESSAGE_FROM_STRING; FORMAT_MESSAGE_FROM_HMODULE is not served
// (ERROR_RESOURCE_TYPE_NOT_FOUND). Insertions take their arguments from
// `args`: a va_list*, or with FORMAT_MESSAGE_ARGUMENT_ARRAY a DWORD_PTR
// array (each argument pointer-sized, strings by default, !d!, !u!, !x!...
// for numbers). A width of FORMAT_MESSAGE_MAX_WIDTH_MASK turns the text's own
// line breaks into blanks. With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is a
// char** receiving a LocalAlloc'ed text (free it with LocalFree). Returns the
// number of characters stored without the NUL, 0 on failure (ERROR_MR_MID_NOT_FOUND
// for an unknown code, ERROR_INSUFFICIENT_BUFFER when `size` is too small).
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, va_list* args);

}  // extern "C"

#define wsprintf wsprintfA
#define wvsprintf wvsprintfA
#define FormatMessage FormatMessageA
