#include "logfile/host_info.h"

#include <cstring>
#include <mutex>
#include <new>

#include "enginetypes/engine_codes.h"
#include "enginetypes/engine_error.h"
#include "enginetypes/engine_link.h"
#include "win32/sysinfo.h"

namespace orb::logfile {

using namespace orb::analyzer;

namespace {

struct Store {
  std::mutex lock;  // guards the references, not the records
  HostInfoRef local;
  HostInfoRef loaded;
  HostInfoRef inUse;
};

Store& TheStore() {
  static Store s;
  return s;
}

// The machine's name and system version, as the system reports them; the
// results of the two routines are not checked (the record keeps what they
// left in it).
void QuerySystem(HostInfo* h) {
  DWORD size = sizeof h->computerName;
  GetComputerNameA(h->computerName, &size);
  h->computerName[sizeof h->computerName - 1] = '\0';
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  GetVersionExA(&v);
  h->majorVersion = v.dwMajorVersion;
  h->minorVersion = v.dwMinorVersion;
  h->buildNumber = v.dwBuildNumber;
  h->platformId = v.dwPlatformId;
}

}  // namespace

HostInfoRef NewHostInfo() {
  auto* h = new (std::nothrow) HostInfo{};
  if (!h) {
    SetEngineError(kErrNoMemory);
    return nullptr;
  }
  h->size = kHostInfoSize;
  return HostInfoRef(h);
}

BOOL BuildLocalHostInfo() {
  SetEngineError(0);
  Store& s = TheStore();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.inUse == s.local) s.inUse.reset();
    s.local.reset();
  }
  HostInfoRef h = NewHostInfo();
  if (!h) return 0;
  h->versionValid = 1;
  QuerySystem(h.get());
  std::lock_guard<std::mutex> g(s.lock);
  s.local = std::move(h);
  return 1;
}

void SetLoadedHostInfo(HostInfoRef record) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> g(s.lock);
  s.loaded = std::move(record);
}

HostInfo* GetHostInfo() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> g(s.lock);
  return s.inUse.get();
}

HostInfoRef AcquireHostInfo() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> g(s.lock);
  return s.inUse;
}

void SelectHostInfo(DWORD mode) {
  SetEngineError(0);
  Store& s = TheStore();
  HostInfo* inUse;
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (mode & 1) {
      s.loaded.reset();
      s.inUse = s.local;
    } else {
      s.inUse = s.loaded;
    }
    inUse = s.inUse.get();
  }
  PostEngineEvent(EVT_HOST_INFO_SELECTED, mode, reinterpret_cast<ULONG_PTR>(inUse));
}

void ResetHostInfo() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> g(s.lock);
  s.local.reset();
  s.loaded.reset();
  s.inUse.reset();
}

}  // namespace orb::logfile
