// A module for the system-routine tests: a version record with all six
// texts, a "DllGetVersion" export and a control panel with two applets that
// records the messages it receives.
#include <cstdio>
#include <cstring>

#include "setuplib/sys.h"
#include "win32/version.h"

ORB_VERSION_RECORD(
    "FileVersionNumbers=4.16.3.9\n"
    "FileVersion=4.16\n"
    "ProductVersion=4.16 OEM\n"
    "ProductName=OrbCORE test applet\n"
    "LegalCopyright=Copyright (C) Corvane 2001\n"
    "FileDescription=A description that is much longer than the hundred characters a version record keeps of each text, so it is cut\n"
    "OriginalFileName=APPLET.CPL\n");

namespace {
char g_log[1024];
void Log(const char* text) {
  std::strncat(g_log, text, sizeof g_log - std::strlen(g_log) - 1);
}
}  // namespace

extern "C" LONG DllGetVersion(DLLVERSIONINFO* info) {
  if (info == nullptr || info->cbSize != sizeof *info) return static_cast<LONG>(0x80070057);  // E_INVALIDARG
  info->dwMajorVersion = 4;
  info->dwMinorVersion = 16;
  info->dwBuildNumber = 3;
  return 0;
}

// Applet 0 answers CPL_INQUIRE; applet 1 only CPL_NEWINQUIRE. Each message
// is logged as "<message>:<param1>:<param2 as data>" with ';'.
extern "C" LONG CPlApplet(HWND, UINT message, LPARAM p1, LPARAM p2) {
  char line[64];
  switch (message) {
    case CPL_INQUIRE:
      std::snprintf(line, sizeof line, "%u:%ld;", message, static_cast<long>(p1));
      Log(line);
      if (p1 != 0) return 1;
      reinterpret_cast<CPLINFO*>(p2)->lData = 100;
      return 0;
    case CPL_NEWINQUIRE: {
      auto* info = reinterpret_cast<NEWCPLINFOW*>(p2);
      std::snprintf(line, sizeof line, "%u:%ld:%u;", message, static_cast<long>(p1), info->dwSize);
      Log(line);
      info->lData = 200 + p1;
      return 0;
    }
    case CPL_SELECT:
    case CPL_DBLCLK:
    case CPL_STOP:
      std::snprintf(line, sizeof line, "%u:%ld:%ld;", message, static_cast<long>(p1), static_cast<long>(p2));
      Log(line);
      return message == CPL_DBLCLK ? 7 : 0;
    case CPL_GETCOUNT:
      Log("2;");
      return 2;
    default:
      std::snprintf(line, sizeof line, "%u;", message);
      Log(line);
      return message == CPL_INIT ? 1 : 0;
  }
}

// The log so far, emptied by the call.
extern "C" void TakeAppletLog(char* out, unsigned size) {
  std::snprintf(out, size, "%s", g_log);
  g_log[0] = '\0';
}
