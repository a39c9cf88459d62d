// System routines of the setup libraries: the machine's restart, library
// versions, whether the software key may be written, the server name, and
// running one applet of a control-panel library.
#pragma once

#include "win32/types.h"

#include <cstddef>

struct HWND__;
using HWND = HWND__*;

// Restarts the emulated machine, never the host computer: the file
// operations left for the next start are carried out, and when the machine's
// kernel host runs it is asked to restart (through the hook below when one is
// installed, else by a request to its process), and it carries them out
// between stopping and starting its drivers. TRUE when
// the restart was carried out or asked for; FALSE with ERROR_NOT_SUPPORTED
// when a kernel host runs that can be asked neither through the hook nor as
// the process it names in its pid file (win32/device.h).
BOOL SYSRestartWindows();

namespace orb::setup {
// Asks the running kernel host to restart; TRUE when it took the request.
// Installed by the part that can reach the kernel host (none by default).
using KernelRestartHook = BOOL (*)();
void SetKernelRestartHook(KernelRestartHook hook);
}  // namespace orb::setup

// Record of a library's "DllGetVersion" export (20 bytes).
struct DLLVERSIONINFO {
  DWORD cbSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformID;
};
static_assert(sizeof(DLLVERSIONINFO) == 20, "DLLVERSIONINFO is 20 bytes");
using DLLGETVERSIONPROC = LONG (*)(DLLVERSIONINFO* info);  // >= 0 on success

// The "DllGetVersion" version of a library: major << 16 | minor; 0 when the
// library, the export or the call fails.
DWORD SYSGetDllVersion(const char* library);
// FALSE only when HKEY_LOCAL_MACHINE\Software cannot be opened with all
// access because access is denied.
BOOL SYSCanWriteSoftware();
// With `fetch` the computer name is fetched into the buffer first; then the
// text gets backslashes in front until it starts with two. FALSE with
// ERROR_INSUFFICIENT_BUFFER when they do not fit.
BOOL SYSGetServerName(char* buffer, std::size_t size, BOOL fetch);

// Control-panel messages of a library's "CPlApplet" entry.
#define CPL_INIT 1u
#define CPL_GETCOUNT 2u
#define CPL_INQUIRE 3u
#define CPL_SELECT 4u
#define CPL_DBLCLK 5u
#define CPL_STOP 6u
#define CPL_EXIT 7u
#define CPL_NEWINQUIRE 8u

// Record of CPL_INQUIRE.
struct CPLINFO {
  int idIcon;
  int idName;
  int idInfo;
  LONG_PTR lData;
};
// Record of CPL_NEWINQUIRE, asked for when CPL_INQUIRE fails (its size
// field first).
struct NEWCPLINFOW {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHelpContext;
  LONG_PTR lData;
  void* hIcon;
  WCHAR szName[32];
  WCHAR szInfo[64];
  WCHAR szHelpFile[128];
};
using APPLET_PROC = LONG (*)(HWND owner, UINT message, LPARAM param1, LPARAM param2);

// Opens applet `applet` of a control-panel library. TRUE after the message
// sequence, with the applet's answer to CPL_DBLCLK as the last error.
BOOL SYSRunApplet(HWND owner, const char* library, DWORD applet);
