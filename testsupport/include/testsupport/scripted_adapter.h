// For tests of module drivers loaded beside ORBCORE: adapter operations that
// put a scripted board behind the manager (adapters 0 and 1 open, no
// hardware), and a driver entry called with its service key.
#pragma once

#include <string>

#include "kernel/iomgr.h"
#include "manager/manager.h"
#include "nt/orbcore.h"

namespace orb::nt::test {

// The board the adapter operations hand to the manager when ORBCORE starts.
inline orb::mgr::BoardSide*& ScriptedAdapterBoard() {
  static orb::mgr::BoardSide* board = nullptr;
  return board;
}

inline AdapterOps ScriptedAdapterOps() {
  AdapterOps o{};
  o.Startup = [] {
    orb::mgr::Initialise(ScriptedAdapterBoard());
    orb::mgr::AdapterOpened(0);
    orb::mgr::AdapterOpened(1);
  };
  o.Shutdown = [] { orb::mgr::Terminate(); };
  o.Open = [](Buffer* b, ULONG) -> ULONG {
    ReleaseBuffer(b);
    return 0xFFFF;
  };
  o.Close = [](ULONG) -> ULONG { return 0; };
  o.Check = [](ULONG a) -> ULONG { return a < 2 ? 0 : 0xFFFF; };
  o.Dump = [](ULONG, ULONG, PVOID, ULONG) -> ULONG { return 0xFFFF; };
  o.In = [](ULONG, ULONG, PULONG) -> ULONG { return 0xFFFF; };
  o.Out = [](ULONG, ULONG, ULONG) -> ULONG { return 0xFFFF; };
  o.ShutdownSessions = [](ULONG) {};
  o.SetDevice = [](ULONG, const AdapterResources*) {};
  o.SetReenumerate = [](void (*)(ULONG)) {};
  o.HasConfiguration = [](ULONG) { return false; };
  o.GetBusData = [](ULONG, ULONG, PVOID, ULONG) -> ULONG { return 0; };
  o.SetBusData = [](ULONG, ULONG, PVOID, ULONG) -> ULONG { return 0; };
  return o;
}

// Calls a driver's entry with its service key's registry path.
inline NTSTATUS LoadDriver(PDRIVER_OBJECT driver, const std::string& service,
                           NTSTATUS (*entry)(PDRIVER_OBJECT, PUNICODE_STRING)) {
  std::string reg = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + service;
  const std::u16string w = orb::kernel::Wide(reg);
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, w.data());
  return entry(driver, &path);
}

}  // namespace orb::nt::test
