// Calls answered and cleared per second by the call manager: the kernel host
// runs the default machine in this process, its service manager starts
// CVNTRUNK, and the network peer calls card 0 back to back; each call is
// joined to a modem of card 2 over the MVIP bus, connected and cleared by the
// peer. (network_bench's BM_CallSetUpAndClear measures the same calls
// answered by a bare program on the host-API library.)
//
//   build/dev/bench/callmgr/callmgr_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "network/peer.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "testsupport/board_helpers.h"
#include "win32/service.h"
#include "win32/scoped_key.h"
#include "win32/win32.h"

namespace {

struct Machine {
  orb::test::TempMachineRoot root;
  SC_HANDLE scm = nullptr, service = nullptr;
  std::unique_ptr<orb::network::Peer> peer;
  std::string failure;

  Machine() {
    orb::win32::RegisterModuleFile("CVNTRUNK.EXE", ORB_CVNTRUNK_PROGRAM);
    setenv(orb::win32::kModulePathVariable, ORB_CVNTDM_DIR, 1);
    orb::host::Options o;
    o.defaultMachine = true;
    if (!orb::host::Start(o)) {
      failure = "the kernel host did not start";
      return;
    }
    for (DWORD a = 0; a < 3; ++a) {
      if (!trunktest::AddListeningStack(a)) failure = "no listening stack on card " + std::to_string(a);
    }
    orb::registry::ScopedKey key;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\CvnTrunk\\Parameters", 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr);
    key.Reset();
    scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    service = scm ? CreateServiceA(scm, "CvnTrunk", "Call manager", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\WINNT\\system32\\CVNTRUNK.EXE",
                                   nullptr, nullptr, nullptr, nullptr, nullptr)
                  : nullptr;
    if (!service || !StartServiceA(service, 0, nullptr)) {
      failure = "the service did not start";
      return;
    }
    SERVICE_STATUS s{};
    if (!orb::test::Eventually([&] { return QueryServiceStatus(service, &s) && s.dwCurrentState == SERVICE_RUNNING; }))
      failure = "the service is not running";
    peer = orb::network::Peer::InProcess();
  }
  ~Machine() {
    SERVICE_STATUS s{};
    if (service) {
      ControlService(service, SERVICE_CONTROL_STOP, &s);
      orb::test::Eventually([&] { return !QueryServiceStatus(service, &s) || s.dwCurrentState == SERVICE_STOPPED; });
      CloseServiceHandle(service);
    }
    if (scm) CloseServiceHandle(scm);
    peer.reset();
    orb::host::Stop();
  }
  // One call from the network answered by the service, then cleared; "" or what went wrong.
  std::string Call() {
    std::vector<std::string> answer;
    // A listener is taken by each call and replaced by the service: until
    // then the next call may find none and is refused at once.
    if (!orb::test::Eventually([&] { return peer->Command("call 0 0 555 from 5551234", &answer); }))
      return "no listener: " + (answer.empty() ? std::string() : answer[0]);
    const std::string id = answer.at(0).substr(5, answer[0].find(' ', 5) - 5);
    if (!peer->Command("wait call " + id + ": connected within 10000", &answer)) return "not connected";
    if (!peer->Command("clear " + id + " 16", &answer)) return "not cleared";
    return "";
  }
};

void BM_CallAnsweredAndClearedByTheService(benchmark::State& state) {
  Machine m;
  if (!m.failure.empty()) return state.SkipWithError(m.failure.c_str());
  std::string error = m.Call();  // the first call finds the listeners linked
  if (!error.empty()) return state.SkipWithError(error.c_str());
  for (auto _ : state) {
    error = m.Call();
    if (!error.empty()) return state.SkipWithError(error.c_str());
  }
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CallAnsweredAndClearedByTheService)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
