// The machine's name and the system version it reports (Windows 2000).
#pragma once

#include "win32/types.h"

#define MAX_COMPUTERNAME_LENGTH 15
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 1

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
using OSVERSIONINFO = OSVERSIONINFOA;

struct OSVERSIONINFOEXA : OSVERSIONINFOA {
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOA) == 148 && sizeof(OSVERSIONINFOEXA) == 156);
using OSVERSIONINFOEX = OSVERSIONINFOEXA;

namespace orb::win32 {
// The machine's name comes from ORB_COMPUTER_NAME, else the host's name; it
// is given in capitals and cut to 15 characters as NetBIOS names are.
inline constexpr const char* kComputerNameVariable = "ORB_COMPUTER_NAME";
// The user's language id (hexadecimal, e.g. "040C"); US English without it.
inline constexpr const char* kUserLanguageVariable = "ORB_USER_LANGID";
}  // namespace orb::win32

extern "C" {

// `size` holds the buffer's size in characters; on success it receives the
// name's length, when too small ERROR_BUFFER_OVERFLOW and the size needed.
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);
// Version 5.0, build 2195, VER_PLATFORM_WIN32_NT; the size field must be that
// of OSVERSIONINFOA or OSVERSIONINFOEXA.
BOOL GetVersionExA(LPOSVERSIONINFOA info);
// Major version in the low byte, minor in the next, build in the high word.
DWORD GetVersion();
// The user's default language (primary language in the low 10 bits).
WORD GetUserDefaultLangID();

}  // extern "C"

#define GetComputerName GetComputerNameA
#define GetVersionEx GetVersionExA
