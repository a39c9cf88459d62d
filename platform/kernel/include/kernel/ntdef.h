// Basic kernel types and status codes of the emulated machine's kernel.
#pragma once

#include "win32/types.h"

using NTSTATUS = LONG;
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using KPRIORITY = LONG;
using KAFFINITY = ULONG_PTR;
using ACCESS_MASK = ULONG;
using KPROCESSOR_MODE = CHAR;
using PCSTR = const char*;
using PSTR = char*;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using PLARGE_INTEGER = LARGE_INTEGER*;
using PHYSICAL_ADDRESS = LARGE_INTEGER;
using PPHYSICAL_ADDRESS = PHYSICAL_ADDRESS*;

#define NT_SUCCESS(s) (static_cast<NTSTATUS>(s) >= 0)

#define STATUS_SUCCESS static_cast<NTSTATUS>(0x00000000)
#define STATUS_WAIT_0 static_cast<NTSTATUS>(0x00000000)
#define STATUS_TIMEOUT static_cast<NTSTATUS>(0x00000102)
#define STATUS_PENDING static_cast<NTSTATUS>(0x00000103)
#define STATUS_UNSUCCESSFUL static_cast<NTSTATUS>(0xC0000001)
#define STATUS_NOT_IMPLEMENTED static_cast<NTSTATUS>(0xC0000002)
#define STATUS_INVALID_HANDLE static_cast<NTSTATUS>(0xC0000008)
#define STATUS_INVALID_PARAMETER static_cast<NTSTATUS>(0xC000000D)
#define STATUS_NO_MEMORY static_cast<NTSTATUS>(0xC0000017)
#define STATUS_INSUFFICIENT_RESOURCES static_cast<NTSTATUS>(0xC000009A)
#define STATUS_DEVICE_NOT_READY static_cast<NTSTATUS>(0xC00000A3)

// Processor modes and wait reasons (kept for the call signatures).
#define KernelMode static_cast<KPROCESSOR_MODE>(0)
#define UserMode static_cast<KPROCESSOR_MODE>(1)
enum KWAIT_REASON { Executive = 0, UserRequest = 6 };

// Counted strings.
struct UNICODE_STRING {
  USHORT Length;         // bytes, without a terminating NUL
  USHORT MaximumLength;  // bytes
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;

struct ANSI_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PCHAR Buffer;
};
using PANSI_STRING = ANSI_STRING*;

void RtlInitUnicodeString(PUNICODE_STRING Destination, PCWSTR Source);
void RtlInitAnsiString(PANSI_STRING Destination, PCSTR Source);
// Converts through the system code page (Latin-1 here: one byte, one unit).
// With AllocateDestination the buffer comes from the pool and is given back
// with RtlFreeUnicodeString.
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING Destination, const ANSI_STRING* Source,
                                      BOOLEAN AllocateDestination);
void RtlFreeUnicodeString(PUNICODE_STRING String);
