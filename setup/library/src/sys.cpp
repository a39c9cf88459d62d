#include "setuplib/sys.h"

#include "win32/device.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"
#include "win32/sysinfo.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace {

using orb::win32::Fail;

std::atomic<orb::setup::KernelRestartHook> g_restartHook{nullptr};

}  // namespace

namespace orb::setup {
void SetKernelRestartHook(KernelRestartHook hook) { g_restartHook = hook; }
}  // namespace orb::setup

BOOL SYSRestartWindows() {
  // Without a running kernel host, what the machine's start does first: the
  // delayed renames and deletions. A running host does them itself while it
  // restarts, between stopping its drivers and starting them again.
  if (!orb::win32::KernelHostRunning()) {
    orb::machine::RunPendingFileOperations();
    return TRUE;
  }
  const orb::setup::KernelRestartHook hook = g_restartHook.load();
  if (hook != nullptr) return hook();
  return orb::win32::RequestKernelHostRestart() ? TRUE : Fail(ERROR_NOT_SUPPORTED);
}

DWORD SYSGetDllVersion(const char* library) {
  if (library == nullptr) return 0;
  HMODULE module = LoadLibraryA(library);
  if (module == nullptr) return 0;
  DWORD version = 0;
  if (auto proc = reinterpret_cast<DLLGETVERSIONPROC>(GetProcAddress(module, "DllGetVersion"))) {
    DLLVERSIONINFO info{};
    info.cbSize = sizeof info;
    if (proc(&info) >= 0) version = (info.dwMajorVersion & 0xFFFF) << 16 | (info.dwMinorVersion & 0xFFFF);
  }
  FreeLibrary(module);
  return version;
}

BOOL SYSCanWriteSoftware() {
  const LONG rc = orb::registry::ScopedKey().Open(HKEY_LOCAL_MACHINE, "Software", KEY_ALL_ACCESS);
  return rc == ERROR_ACCESS_DENIED ? FALSE : TRUE;
}

BOOL SYSGetServerName(char* buffer, std::size_t size, BOOL fetch) {
  if (buffer == nullptr || size < 3) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (fetch) {
    DWORD n = static_cast<DWORD>(size - 2);  // room for the two backslashes
    if (!GetComputerNameA(buffer, &n)) return FALSE;
  }
  std::size_t have = 0;
  while (have < 2 && buffer[have] == '\\') ++have;
  const std::size_t add = 2 - have, len = std::strlen(buffer);
  if (len + add + 1 > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memmove(buffer + add, buffer, len + 1);
  for (std::size_t i = 0; i < add; ++i) buffer[i] = '\\';
  return TRUE;
}

BOOL SYSRunApplet(HWND owner, const char* library, DWORD applet) {
  if (library == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  HMODULE module = LoadLibraryA(library);
  if (module == nullptr) return FALSE;
  auto proc = reinterpret_cast<APPLET_PROC>(GetProcAddress(module, "CPlApplet"));
  if (proc == nullptr) {
    const DWORD e = GetLastError();
    FreeLibrary(module);
    return Fail(e ? e : ERROR_PROC_NOT_FOUND);
  }
  DWORD error = 0;
  if (proc(owner, CPL_INIT, 0, 0) == 0) {
    error = ERROR_DLL_INIT_FAILED;
  } else {
    const LONG count = proc(owner, CPL_GETCOUNT, 0, 0);
    if (count <= 0) {
      error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    } else if (applet >= static_cast<DWORD>(count)) {
      error = ERROR_INVALID_PARAMETER;
    } else {
      std::vector<LONG_PTR> data(static_cast<std::size_t>(count), 0);
      for (LONG i = 0; i < count; ++i) {
        CPLINFO info{};
        if (proc(owner, CPL_INQUIRE, i, reinterpret_cast<LPARAM>(&info)) == 0) {
          data[i] = info.lData;
        } else {
          NEWCPLINFOW wide{};
          wide.dwSize = sizeof wide;
          proc(owner, CPL_NEWINQUIRE, i, reinterpret_cast<LPARAM>(&wide));
          data[i] = wide.lData;
        }
      }
      proc(owner, CPL_SELECT, static_cast<LPARAM>(applet), data[applet]);
      const LONG answer = proc(owner, CPL_DBLCLK, static_cast<LPARAM>(applet), data[applet]);
      for (LONG i = 0; i < count; ++i) proc(owner, CPL_STOP, i, data[i]);
      proc(owner, CPL_EXIT, 0, 0);
      FreeLibrary(module);
      SetLastError(static_cast<DWORD>(answer));
      return TRUE;
    }
    // The library was initialised: it is told to end before it goes.
    proc(owner, CPL_EXIT, 0, 0);
  }
  FreeLibrary(module);
  return Fail(error);
}
