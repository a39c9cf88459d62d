// The kernel drivers' own byte-string and character routines. Strings are
// NUL-terminated; characters compare as signed bytes.
#pragma once

#include "win32/types.h"

namespace orb::kstr {

void* MemCpy(void* Destination, const void* Source, ULONG Count);
void* MemSet(void* Destination, LONG Value, ULONG Count);
// 0 when equal, 1 when the first differing byte of A is greater, -1 when smaller.
LONG MemCmp(const void* A, const void* B, ULONG Count);

char* StrCpy(char* Destination, const char* Source);
// At most N characters, stopping after a copied NUL; after N characters
// without one a NUL is written (the destination needs N + 1 bytes).
char* StrNCpy(char* Destination, const char* Source, ULONG N);
LONG StrCmp(const char* A, const char* B);
LONG StrNCmp(const char* A, const char* B, ULONG N);
ULONG StrLen(const char* S);
char* StrChr(const char* S, LONG C);
char* StrCat(char* Destination, const char* Source);
// N limits the whole result: at most N - StrLen(Destination) characters are
// appended, then a NUL (which may be the (N + 1)-th byte). A destination
// already N characters long or longer is left as it is.
char* StrNCat(char* Destination, const char* Source, ULONG N);
char* StrStr(const char* S, const char* Pattern);

bool IsDigit(LONG C);
bool IsAscii(LONG C);
bool IsXDigit(LONG C);
bool IsAlpha(LONG C);
bool IsAlnum(LONG C);
bool IsLower(LONG C);
bool IsUpper(LONG C);
LONG ToLower(LONG C);
LONG ToUpper(LONG C);

// Decimal text of the value, "-" first when negative, NUL-terminated.
char* IToA(LONG Value, char* Buffer);
// The value of the leading decimal digits (no sign, no blanks).
LONG AToI(const char* S);
char* StrRev(char* S);

}  // namespace orb::kstr
