// Calls answered and cleared per second by the call manager: the kernel host
// runs the default machine in this process, its service manager starts
// CVNTRUNK, and the network peer calls card 0 back to back; each call is
// joined to a modem of card 2 over the MVIP bus, connected and cleared by the
// peer.
//
// Beside it, the same calls answered by a bare listener (as network_bench's
// BM_CallSetUpAndClear): a program on the host-API library that keeps a
// stack of card 0 listening, on a machine of its own. That machine lives in
// a worker process made at the start (its kernel host is this program
// started again); rounds of calls of each kind are taken in turns and the
// median of their ratios is printed as the call manager's calls per second
// over the bare listener's, with the CPU each call of the call manager's
// costs its machine's kernel host (this process) and the service, and how
// often their threads blocked per call (a count the load does not sway). The
// program runs itself pinned to one core, to two cores and unpinned, each
// run printing its figures.
//
//   build/ci/bench/callmgr/callmgr_bench
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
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
#include "bench_blocks.h"
#include "bench_machine.h"
#include "bench_proc.h"
#include "bench_rounds.h"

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
    // The rounds run on the machine as installed: its boards' child devices
    // installed, not beside their installation.
    if (!orb::bench::AwaitChildInstallations()) {
      failure = "the boards' child devices were not installed";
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

constexpr const char* kPeer = "ORB_CALLMGR_BENCH_PEER";
constexpr const char* kReady = "CallmgrBenchReady";
constexpr WORD kListener = 1;

// The bare listener's machine: a user of card 0 with a listening stack,
// whose calls the board answers by itself.
struct Bare : orb::bench::HostedMachine {
  bool ok = false;
  Bare() {
    ok = StartHost(kPeer, kReady) && Connect() && OpenUser(kListener) && OpenListenerStack(kListener, "BENCH") &&
         Say("rule answer");
  }
  // One call listened for, answered and cleared.
  bool Call() {
    const std::string id = Listen(kListener) ? CallIn("call 0 0 200 from 1") : "";
    return !id.empty() && Say("clear " + id + " 16") && Await(MGR_STACK_UNLINKED);
  }
};

// The worker process that holds the bare listener's machine: it answers
// one byte (1 when its machine came up), then reads counts of calls and
// answers each with 1 once that many calls were made, 0 when one failed.
struct Worker {
  pid_t pid = -1;
  int to = -1, from = -1;
  bool ok = false;

  Worker() {
    int down[2], up[2];
    if (::pipe(down) != 0) return;
    if (::pipe(up) != 0) {
      ::close(down[0]);
      ::close(down[1]);
      return;
    }
    pid = ::fork();
    if (pid == 0) {
      ::close(down[1]);
      ::close(up[0]);
      _exit(Serve(down[0], up[1]));
    }
    ::close(down[0]);
    ::close(up[1]);
    to = down[1];
    from = up[0];
    char up1 = 0;
    ok = pid > 0 && ::read(from, &up1, 1) == 1 && up1 == 1;
  }
  ~Worker() {
    if (to >= 0) ::close(to);  // the worker ends at the end of its input
    if (from >= 0) ::close(from);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  static int Serve(int in, int out) {
    char done;
    {
      Bare bare;
      done = bare.ok && bare.Call() ? 1 : 0;  // the first call finds the stack linked
      if (::write(out, &done, 1) != 1 || !done) return 1;
      int calls = 0;
      while (::read(in, &calls, sizeof calls) == static_cast<ssize_t>(sizeof calls)) {
        done = 1;
        for (int i = 0; i < calls && done; ++i) done = bare.Call() ? 1 : 0;
        if (::write(out, &done, 1) != 1) break;
      }
    }
    return 0;
  }
  bool Calls(int calls) {
    char done = 0;
    return ::write(to, &calls, sizeof calls) == static_cast<ssize_t>(sizeof calls) && ::read(from, &done, 1) == 1 &&
           done == 1;
  }
};

// The process of this one's children whose command is `name`, or -1.
pid_t ChildNamed(const char* name) {
  DIR* d = ::opendir("/proc");
  if (!d) return -1;
  pid_t found = -1;
  while (dirent* e = ::readdir(d)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string pid, comm, state;
    pid_t parent = 0;
    if (stat >> pid >> comm >> state >> parent && parent == ::getpid() && comm == "(" + std::string(name) + ")") {
      found = static_cast<pid_t>(std::stol(pid));
      break;
    }
  }
  ::closedir(d);
  return found;
}

using orb::bench::CpuSecondsOf;

// Rounds of calls by the bare listener and by the call manager taken in
// turns (bench_rounds.h): each round's ratio is the bare listener's time
// over the call manager's, the call manager's calls per second as a
// fraction of the bare listener's.
void AlternateRounds(Worker& bare) {
  constexpr int kRounds = 15, kPerRound = 40;
  Machine m;
  if (!m.failure.empty() || !m.Call().empty()) {
    std::printf("the call manager's machine did not come up: %s\n", m.failure.c_str());
    return;
  }
  double bareSeconds = 0, serviceSeconds = 0, slowest = 0;
  // CPU spent in the call manager's rounds: by this process (the kernel
  // host, the network peer and the calls' driver) and by the service's.
  const pid_t service = ChildNamed("CVNTRUNK");
  double hostCpu = 0, serviceCpu = 0;
  // Blocks of their threads (bench_blocks.h): the hand-offs the calls' exchanges cost, whatever the load.
  double hostBlocks = 0, serviceBlocks = 0, hostPreempted = 0, servicePreempted = 0;
  int slow = 0;  // calls of the call manager that took over 100 ms
  // Each side times its calls alone. The call manager's counts of CPU and
  // switches are read before its clock starts and after it stops: reading
  // the status of every thread of both processes takes a millisecond or
  // more, none of it the calls'.
  orb::bench::Ratios r = orb::bench::TakeTurnsMeasured(
      kRounds,
      [&] {
        const auto t0 = orb::bench::Clock::now();
        if (!bare.Calls(kPerRound)) return -1.0;
        const double seconds = orb::bench::Seconds(t0);
        bareSeconds += seconds;
        return seconds;
      },
      [&] {
        const orb::bench::Switches host0Switches = orb::bench::SwitchesOf(::getpid()),
                                   service0Switches = service > 0 ? orb::bench::SwitchesOf(service) : orb::bench::Switches{};
        const double host0 = orb::bench::OwnCpuSeconds(), service0 = service > 0 ? CpuSecondsOf(service) : 0;
        const auto t0 = orb::bench::Clock::now();
        for (int i = 0; i < kPerRound; ++i) {
          const auto c0 = orb::bench::Clock::now();
          if (!m.Call().empty()) return -1.0;
          const double s = orb::bench::Seconds(c0);
          slowest = std::max(slowest, s);
          if (s > 0.1) ++slow;
        }
        const double seconds = orb::bench::Seconds(t0);
        serviceSeconds += seconds;
        hostCpu += orb::bench::OwnCpuSeconds() - host0;
        if (service > 0) serviceCpu += CpuSecondsOf(service) - service0;
        const orb::bench::Switches hostSwitches = orb::bench::SwitchesOf(::getpid());
        hostBlocks += hostSwitches.blocks - host0Switches.blocks;
        hostPreempted += hostSwitches.preempted - host0Switches.preempted;
        if (service > 0) {
          const orb::bench::Switches serviceSwitches = orb::bench::SwitchesOf(service);
          serviceBlocks += serviceSwitches.blocks - service0Switches.blocks;
          servicePreempted += serviceSwitches.preempted - service0Switches.preempted;
        }
        return seconds;
      });
  if (!r.Ok()) {
    std::printf("a round of calls failed\n");
    return;
  }
  const double calls = kRounds * kPerRound;
  const std::string pinning = orb::bench::PinningName();
  std::printf("%s%s%d rounds of %d calls each taken in turns: the call manager answers and clears %.0f calls/s, "
              "a bare listener %.0f/s; the call manager's rate is %.3f of the bare listener's (median; %.3f-%.3f)\n",
              pinning.c_str(), pinning.empty() ? "" : ": ", kRounds, kPerRound, calls / serviceSeconds,
              calls / bareSeconds, r.Median(), r.Low(), r.High());
  std::printf("%s%sthe call manager's slowest call took %.0f ms; %d of its %.0f calls took over 100 ms\n",
              pinning.c_str(), pinning.empty() ? "" : ": ", slowest * 1000, slow, calls);
  char serviceText[32] = "not measured", serviceBlocksText[32] = "not measured",
       servicePreemptedText[32] = "not measured";
  if (service > 0) {
    std::snprintf(serviceText, sizeof serviceText, "%.2f ms", serviceCpu * 1000 / calls);
    std::snprintf(serviceBlocksText, sizeof serviceBlocksText, "%.1f", serviceBlocks / calls);
    std::snprintf(servicePreemptedText, sizeof servicePreemptedText, "%.1f", servicePreempted / calls);
  }
  std::printf("%s%sCPU per call of the call manager's: %.2f ms in the kernel host's process (with the network peer), "
              "%s in the service's\n",
              pinning.c_str(), pinning.empty() ? "" : ": ", hostCpu * 1000 / calls, serviceText);
  std::printf("%s%sblocking waits per call of the call manager's: %.1f in the kernel host's process (with the network "
              "peer), %s in the service's\n",
              pinning.c_str(), pinning.empty() ? "" : ": ", hostBlocks / calls, serviceBlocksText);
  // On a shared core the same hand-off is a block of one side or the other's
  // thread taken off the core, as the scheduler orders them: the two add up.
  std::printf("%s%sthreads taken off their core per call of the call manager's (involuntary switches): %.1f in the "
              "kernel host's process, %s in the service's\n",
              pinning.c_str(), pinning.empty() ? "" : ": ", hostPreempted / calls, servicePreemptedText);
}

int RunHost() { return orb::bench::RunHost(kReady); }

}  // namespace

constexpr orb::bench::Usage kUsage{nullptr,
                                   "Calls answered and cleared per second by the call manager run as the\n"
                                   "machine's service, beside a bare listener whose board answers by itself, each\n"
                                   "on a machine of its own; also the CPU and the blocks of each call. Goal: half\n"
                                   "the bare listener's rate or more.\n",
                                   true};

int main(int argc, char** argv) {
  // Started again as the bare listener's kernel host.
  if (const char* part = std::getenv(kPeer)) return std::string(part) == "host" ? RunHost() : 99;
  if (int end = orb::bench::TakeCommandLine(argc, argv, kUsage); end >= 0) return end;
  // Run again pinned to one core, two cores and unpinned.
  if (int status = 0; orb::bench::RunPinnings(argv, &status)) return status;
  // The worker is made before this process starts any thread.
  Worker bare;
  if (!bare.ok) {
    std::printf("the bare listener's machine did not come up\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  AlternateRounds(bare);
  benchmark::Shutdown();
  return 0;
}
