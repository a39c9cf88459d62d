#include "logfile/host_info.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>

#include "engine/engine_codes.h"
#include "engine/engine_error.h"
#include "engine/engine_link.h"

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

// The machine's name and system version. The emulated machine is a
// Windows 2000 system: version 5.0, build 2195, platform 2 (NT).
void QuerySystem(HostInfo* h) {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  std::strncpy(h->computerName, name, sizeof h->computerName - 1);
  h->computerName[sizeof h->computerName - 1] = '\0';
  for (char* c = h->computerName; *c; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
  h->majorVersion = 5;
  h->minorVersion = 0;
  h->buildNumber = 2195;
  h->platformId = 2;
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
