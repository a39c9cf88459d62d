#include "runtime/kstring.h"

namespace orb::kstr {

namespace {
LONG Sign(signed char a, signed char b) { return a == b ? 0 : (a > b ? 1 : -1); }
}  // namespace

void* MemCpy(void* Destination, const void* Source, ULONG Count) {
  auto* d = static_cast<unsigned char*>(Destination);
  auto* s = static_cast<const unsigned char*>(Source);
  for (ULONG i = 0; i < Count; ++i) d[i] = s[i];
  return Destination;
}

void* MemSet(void* Destination, LONG Value, ULONG Count) {
  auto* d = static_cast<unsigned char*>(Destination);
  auto byte = static_cast<unsigned char>(Value);
  ULONG i = 0;
  for (; i + 4 <= Count; i += 4) d[i] = d[i + 1] = d[i + 2] = d[i + 3] = byte;
  for (; i < Count; ++i) d[i] = byte;
  return Destination;
}

LONG MemCmp(const void* A, const void* B, ULONG Count) {
  auto* a = static_cast<const signed char*>(A);
  auto* b = static_cast<const signed char*>(B);
  for (ULONG i = 0; i < Count; ++i) {
    if (a[i] != b[i]) return Sign(a[i], b[i]);
  }
  return 0;
}

char* StrCpy(char* Destination, const char* Source) {
  char* d = Destination;
  while ((*d++ = *Source++) != 0) {
  }
  return Destination;
}

char* StrNCpy(char* Destination, const char* Source, ULONG N) {
  for (ULONG i = 0; i < N; ++i) {
    Destination[i] = Source[i];
    if (Source[i] == 0) return Destination;
  }
  Destination[N] = 0;
  return Destination;
}

LONG StrNCmp(const char* A, const char* B, ULONG N) {
  for (ULONG i = 0; i < N; ++i) {
    auto a = static_cast<signed char>(A[i]);
    auto b = static_cast<signed char>(B[i]);
    if (a == b) {
      if (a == 0) return 0;
      continue;
    }
    if (a == 0) return -1;  // the shorter string is smaller
    if (b == 0) return 1;
    return Sign(a, b);
  }
  return 0;
}

LONG StrCmp(const char* A, const char* B) { return StrNCmp(A, B, 0xFFFFFFFFu); }

ULONG StrLen(const char* S) {
  ULONG n = 0;
  while (S[n]) ++n;
  return n;
}

char* StrChr(const char* S, LONG C) {
  auto c = static_cast<char>(C);
  for (;; ++S) {
    if (*S == c) return const_cast<char*>(S);
    if (*S == 0) return nullptr;
  }
}

char* StrCat(char* Destination, const char* Source) {
  StrCpy(Destination + StrLen(Destination), Source);
  return Destination;
}

char* StrNCat(char* Destination, const char* Source, ULONG N) {
  ULONG length = StrLen(Destination);
  if (length >= N) return Destination;
  ULONG room = N - length;
  char* d = Destination + length;
  ULONG i = 0;
  for (; i < room && Source[i]; ++i) d[i] = Source[i];
  d[i] = 0;
  return Destination;
}

char* StrStr(const char* S, const char* Pattern) {
  ULONG n = StrLen(Pattern);
  for (; *S; ++S) {
    if (StrNCmp(S, Pattern, n) == 0) return const_cast<char*>(S);
  }
  return n == 0 ? const_cast<char*>(S) : nullptr;
}

bool IsDigit(LONG C) { return C >= '0' && C <= '9'; }
bool IsAscii(LONG C) { return C >= 0 && C <= 127; }
bool IsXDigit(LONG C) { return IsDigit(C) || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F'); }
bool IsLower(LONG C) { return C >= 'a' && C <= 'z'; }
bool IsUpper(LONG C) { return C >= 'A' && C <= 'Z'; }
bool IsAlpha(LONG C) { return IsLower(C) || IsUpper(C); }
bool IsAlnum(LONG C) { return IsAlpha(C) || IsDigit(C); }
LONG ToLower(LONG C) { return IsUpper(C) ? C + 32 : C; }
LONG ToUpper(LONG C) { return IsLower(C) ? C - 32 : C; }

char* IToA(LONG Value, char* Buffer) {
  char* p = Buffer;
  ULONG magnitude = Value < 0 ? 0u - static_cast<ULONG>(Value) : static_cast<ULONG>(Value);
  if (Value < 0) *p++ = '-';
  char* digits = p;
  do {
    *p++ = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  *p = 0;
  StrRev(digits);
  return Buffer;
}

LONG AToI(const char* S) {
  ULONG value = 0;
  for (; IsDigit(*S); ++S) value = value * 10 + static_cast<ULONG>(*S - '0');
  return static_cast<LONG>(value);
}

char* StrRev(char* S) {
  ULONG n = StrLen(S);
  for (ULONG i = 0; i < n / 2; ++i) {
    char t = S[i];
    S[i] = S[n - 1 - i];
    S[n - 1 - i] = t;
  }
  return S;
}

}  // namespace orb::kstr
