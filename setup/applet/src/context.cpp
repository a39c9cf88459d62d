// The library's setup context: the instance lock of the applet, the setup
// flags, the installation check and the loading of the working store with
// its reference copy.
#include <cstdio>
#include <cstring>
#include <string>

#include "agenda/store.h"
#include "applet/orbset.h"
#include "orbset_internal.h"
#include "setuplib/dlg.h"
#include "setuplib/fil.h"
#include "setuplib/inst.h"
#include "setuplib/swr.h"
#include "ui/resources.h"
#include "ui/user.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"
#include "win32/sysinfo.h"

namespace orbset {

// Zero when the library is loaded, with the Windows major version found then.
LibraryState& State() {
  static LibraryState state;
  static const bool versionFound = [] {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExA(&version)) state.windowsMajor = version.dwMajorVersion;
    return true;
  }();
  static_cast<void>(versionFound);
  return state;
}

}  // namespace orbset

using orbset::State;

namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::string Join(const char* directory, const char* file) {
  std::string path = directory;
  if (!path.empty() && path.back() != '\\') path += '\\';
  return path + file;
}

bool Exists(const std::string& path) { return FILExists(path.c_str()) != FALSE; }

// Frees the three stores' lists when the library goes.
struct Detach {
  ~Detach() { CFGDetach(); }
} g_detach;

}  // namespace

DWORD CFGReadSetupFlags() {
  orb::registry::ScopedKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane", 0, KEY_READ, key.Receive()) != 0) return 0;
  DWORD type = 0, value = 0, size = sizeof value;
  const LONG rc = RegQueryValueExA(key.get(), "SetupFlags", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  return rc == 0 && type == REG_DWORD && size == sizeof value ? value : 0;
}

BOOL CFGCheckInstall() {
  auto& s = State();
  s.installOk = FALSE;
  // The Net class: the adapters' setup class.
  std::snprintf(s.netClass, sizeof s.netClass, "%s", CFG_NET_CLASS);
  // The library's own file and its version record.
  char own[MAX_PATH] = {};
  const HINSTANCE self = orb::rc::InstanceOf(reinterpret_cast<const void*>(&CFGCheckInstall));
  GetModuleFileNameA(reinterpret_cast<HMODULE>(self), own, sizeof own);
  VERSION_INFO_REC version{};
  VERReadFileInfo(own, &version);
  {
    std::lock_guard<std::mutex> g(s.versionLock);
    s.ownVersion = version;
  }
  // The core driver's software registration (read whole before it replaces
  // the one another thread may be reading).
  SWR_RECORD registration{};
  std::snprintf(registration.maker, sizeof registration.maker, "Corvane");
  std::snprintf(registration.product, sizeof registration.product, "OrbCORE");
  DWORD error = 0;
  if (!SWRReadRegistration(&registration, &error)) return Fail(ERROR_DEV_NOT_EXIST);
  s.registration = registration;
  std::snprintf(s.installDirectory, sizeof s.installDirectory, "%s", s.registration.pathName);
  if (s.windowsMajor != 0 && s.windowsMajor < 5) {
    std::snprintf(s.driversDirectory, sizeof s.driversDirectory, "%s", s.installDirectory);
  } else {
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, sizeof system);
    std::snprintf(s.driversDirectory, sizeof s.driversDirectory, "%s", Join(system, "Drivers").c_str());
  }
  version = VERSION_INFO_REC{};
  VERReadFileInfo(Join(s.driversDirectory, "OrbCORE.SYS").c_str(), &version);
  {
    std::lock_guard<std::mutex> g(s.versionLock);
    s.coreVersion = version;
  }
  s.installOk = TRUE;
  return TRUE;
}

BOOL CFGOpenSetup(HWND owner, BOOL /*parse*/, BOOL lock) {
  auto& s = State();
  orbset::WireEditors();
  if (lock) {
    if (s.instance != nullptr) {
      // This process already runs the applet: its window comes forward.
      INSTActivateOther(s.instance, FALSE, TRUE, 0);
      return Fail(ERROR_ALREADY_EXISTS);
    }
    INST_HANDLE h = INSTOpen("ORBSET");
    if (h != nullptr) {
      DWORD holder = 0, window = 0;
      if (INSTQueryHolder(h, &holder, &window) && holder != 0 && holder != GetCurrentProcessId()) {
        INSTActivateOther(h, FALSE, TRUE, 0);
        INSTClose(h);
        return Fail(ERROR_ALREADY_EXISTS);
      }
      if (!INSTClaim(h, static_cast<DWORD>(reinterpret_cast<UINT_PTR>(owner)))) {
        INSTClose(h);
        return Fail(ERROR_ALREADY_EXISTS);
      }
      s.instance = h;
    }
  }
  CFGFreeStore(CFGStore(CFG_WORKING));
  CFGFreeStore(CFGStore(CFG_REFERENCE));
  std::memset(CFGStore(CFG_WORKING), 0, sizeof(CFG_STORE));
  std::memset(CFGStore(CFG_REFERENCE), 0, sizeof(CFG_STORE));
  s.setupFlags |= CFGReadSetupFlags();
  CFGSetSetupFlags(s.setupFlags);
  if (!CFGCheckInstall()) {
    const DWORD error = GetLastError();
    DLGMessageBox(owner, IDS_ORBSET_TITLE, IDS_ORBSET_NOT_INSTALLED, MB_OK | MB_ICONSTOP);
    CFGCloseSetup();
    return Fail(error);
  }
  if (s.registration.setupFiles != 0) {
    for (const char* file : {"OrbCORE.SYS", "OrbGT4.SYS"}) {
      const std::string path = Join(s.driversDirectory, file);
      if (!Exists(path)) {
        DLGMessageBox(owner, IDS_ORBSET_TITLE, IDS_ORBSET_FILE_MISSING, MB_OK | MB_ICONSTOP, path.c_str());
        CFGCloseSetup();
        return Fail(ERROR_FILE_NOT_FOUND);
      }
    }
    s.serialDriver = Exists(Join(s.driversDirectory, "CVNSERIAL.SYS"));
    s.trunkProgram = Exists(Join(s.installDirectory, "CVNTRUNK.EXE"));
    s.capiDriver = Exists(Join(s.driversDirectory, "CAPI20.SYS"));
  }
  CFGLoadStore(CFGStore(CFG_WORKING), s.installDirectory);
  s.workingLoaded = TRUE;
  if (!CFGCopyStore(CFGStore(CFG_REFERENCE), CFGStore(CFG_WORKING))) {
    CFGCloseSetup();
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return TRUE;
}

void CFGCloseSetup() {
  auto& s = State();
  if (s.instance == nullptr) return;
  INSTRelease(s.instance);
  INSTClose(s.instance);
  s.instance = nullptr;
}

VERSION_INFO_REC orbset::OwnVersion() {
  std::lock_guard<std::mutex> g(State().versionLock);
  return State().ownVersion;
}
VERSION_INFO_REC orbset::CoreVersion() {
  std::lock_guard<std::mutex> g(State().versionLock);
  return State().coreVersion;
}

BOOL CFGWorkingLoaded() { return State().workingLoaded; }
DWORD CFGSetupFlagsWord() { return State().setupFlags; }
const char* CFGInstallDirectory() { return State().installDirectory; }
const char* CFGDriversDirectory() { return State().driversDirectory; }
BOOL CFGSerialDriverPresent() { return State().serialDriver; }

void CFGDetach() {
  for (DWORD which : {CFG_WORKING, CFG_REFERENCE, CFG_INTERFACE}) CFGFreeStore(CFGStore(which));
  State().workingLoaded = FALSE;
  CFGCloseSetup();
}
