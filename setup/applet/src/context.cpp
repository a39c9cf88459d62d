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

using orb::win32::Fail;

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
  return orb::registry::QueryDwordOr(key.get(), "SetupFlags", 0);
}

BOOL CFGCheckInstall() {
  auto& s = State();
  orbset::Installation found;
  // The Net class: the adapters' setup class.
  std::snprintf(found.netClass, sizeof found.netClass, "%s", CFG_NET_CLASS);
  // The library's own file and its version record.
  char own[MAX_PATH] = {};
  const HINSTANCE self = orb::rc::InstanceOf(reinterpret_cast<const void*>(&CFGCheckInstall));
  GetModuleFileNameA(reinterpret_cast<HMODULE>(self), own, sizeof own);
  VERReadFileInfo(own, &found.ownVersion);
  // The core driver's software registration.
  std::snprintf(found.registration.maker, sizeof found.registration.maker, "Corvane");
  std::snprintf(found.registration.product, sizeof found.registration.product, "OrbCORE");
  DWORD error = 0;
  if (!SWRReadRegistration(&found.registration, &error)) {
    // Not installed: what the last check found of the installation stays.
    std::lock_guard<std::mutex> g(s.installLock);
    s.installation.ok = FALSE;
    std::memcpy(s.installation.netClass, found.netClass, sizeof found.netClass);
    s.installation.ownVersion = found.ownVersion;
    return Fail(ERROR_DEV_NOT_EXIST);
  }
  std::snprintf(found.installDirectory, sizeof found.installDirectory, "%s", found.registration.pathName);
  if (s.windowsMajor != 0 && s.windowsMajor < 5) {
    std::snprintf(found.driversDirectory, sizeof found.driversDirectory, "%s", found.installDirectory);
  } else {
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, sizeof system);
    std::snprintf(found.driversDirectory, sizeof found.driversDirectory, "%s", Join(system, "Drivers").c_str());
  }
  VERReadFileInfo(Join(found.driversDirectory, "OrbCORE.SYS").c_str(), &found.coreVersion);
  found.ok = TRUE;
  std::lock_guard<std::mutex> g(s.installLock);
  s.installation = found;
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
  const orbset::Installation found = orbset::Found();
  if (found.registration.setupFiles != 0) {
    for (const char* file : {"OrbCORE.SYS", "OrbGT4.SYS"}) {
      const std::string path = Join(found.driversDirectory, file);
      if (!Exists(path)) {
        DLGMessageBox(owner, IDS_ORBSET_TITLE, IDS_ORBSET_FILE_MISSING, MB_OK | MB_ICONSTOP, path.c_str());
        CFGCloseSetup();
        return Fail(ERROR_FILE_NOT_FOUND);
      }
    }
    s.serialDriver = Exists(Join(found.driversDirectory, "CVNSERIAL.SYS"));
    s.trunkProgram = Exists(Join(found.installDirectory, "CVNTRUNK.EXE"));
    s.capiDriver = Exists(Join(found.driversDirectory, "CAPI20.SYS"));
  }
  CFGLoadStore(CFGStore(CFG_WORKING), found.installDirectory);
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

orbset::Installation orbset::Found() {
  auto& s = State();
  std::lock_guard<std::mutex> g(s.installLock);
  return s.installation;
}

BOOL CFGWorkingLoaded() { return State().workingLoaded; }
DWORD CFGSetupFlagsWord() { return State().setupFlags; }
// Each thread is handed its own copy: a check on another thread does not
// change the text under its holder (it stays until the same thread asks
// again).
const char* CFGInstallDirectory() {
  thread_local char copy[sizeof orbset::Installation::installDirectory];
  std::memcpy(copy, orbset::Found().installDirectory, sizeof copy);
  return copy;
}
const char* CFGDriversDirectory() {
  thread_local char copy[sizeof orbset::Installation::driversDirectory];
  std::memcpy(copy, orbset::Found().driversDirectory, sizeof copy);
  return copy;
}
BOOL CFGSerialDriverPresent() { return State().serialDriver; }

void CFGDetach() {
  {
    const auto held = orbset::HoldInterfaceStore();
    for (DWORD which : {CFG_WORKING, CFG_REFERENCE, CFG_INTERFACE}) CFGFreeStore(CFGStore(which));
  }
  State().workingLoaded = FALSE;
  CFGCloseSetup();
}
