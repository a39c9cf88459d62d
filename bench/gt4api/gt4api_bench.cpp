// Round trips of one primitive from a user process through GT4SendPrim to a
// simulated board and back through GT4GetPrim (SVR_GET_VAR of the serial
// number, answered by SVR_VAR_IS), beside a plain echo of the same number of
// bytes over a Unix socket between two processes, in the same run. The
// kernel host and the echo server are this program started again.
//
//   build/dev/bench/gt4api/gt4api_bench
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "testsupport/machine_root.h"
#include "testsupport/peer.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "gt4api/gt4api.h"
#include "win32/error.h"
#include "win32/handle.h"
#include "win32/machine.h"
#include "win32/sync.h"

namespace {

constexpr const char* kPeer = "ORB_GT4API_BENCH_PEER";
constexpr size_t kEchoBytes = 28 + 4;  // a descriptor and a 32-bit value

std::string EchoPath() { return orb::machine::Root() + "/echo.sock"; }

int RunHost() {
  if (!orb::host::WriteDefaultMachine() || !orb::host::Start()) return 10;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Gt4BenchReady");
  if (!ready) return 11;
  SetEvent(ready);
  for (;;) pause();
}

int RunEcho() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string path = EchoPath();
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) return 20;
  int c = ::accept(fd, nullptr, nullptr);
  char buf[kEchoBytes];
  for (;;) {
    size_t got = 0;
    while (got < kEchoBytes) {
      ssize_t r = ::recv(c, buf + got, kEchoBytes - got, 0);
      if (r <= 0) return 0;
      got += static_cast<size_t>(r);
    }
    if (::send(c, buf, kEchoBytes, MSG_NOSIGNAL) != static_cast<ssize_t>(kEchoBytes)) return 0;
  }
}

double g_gt4Rate = 0, g_echoRate = 0;

// The machine for the whole run: a kernel host process with its boards, and
// one client with a user open on card 0.
struct Machine {
  orb::test::TempMachineRoot root;
  pid_t host = -1;
  GT4_HANDLE client = nullptr;
  bool ok = false;

  Machine() {
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Gt4BenchReady");
    host = orb::test::StartSelfAsPeer(kPeer, "host");
    if (host <= 0 || WaitForSingleObject(ready, 60000) != WAIT_OBJECT_0) return;
    CloseHandle(ready);
    client = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
    if (!client) return;
    BYTE open[4] = {0xFF, 0xFF, 0, 0};
    GT4_PRIM_DESC d{};
    d.Code = 0x7F01;  // MGR_OPEN_USER
    d.Length = 4;
    d.Data = open;
    BYTE room[64];
    if (!GT4SendPrim(client, &d, sizeof d) || !Get(room, sizeof room) || last.Code != 0x7F01) return;
    d = GT4_PRIM_DESC{};
    d.Code = 0x7E01;  // SVR_OPEN_USER
    ok = GT4SendPrim(client, &d, sizeof d) && Get(room, sizeof room) && last.Code == 0x7E01;
  }
  ~Machine() {
    if (client) GT4CloseClient(client);
    if (host > 0) {
      kill(host, SIGKILL);
      waitpid(host, nullptr, 0);
    }
  }
  bool Get(BYTE* room, WORD size) {
    last = GT4_PRIM_DESC{};
    last.Session = GT4_NO_SESSION;
    last.Length = size;
    last.Data = room;
    return GT4GetPrim(client, &last, sizeof last, nullptr) != FALSE;
  }
  GT4_PRIM_DESC last{};
};

Machine* g_machine = nullptr;
Machine& TheMachine() {
  if (!g_machine) g_machine = new Machine();
  return *g_machine;
}

void BM_Gt4PrimitiveRoundTrip(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ok) {
    state.SkipWithError("the kernel host or the board did not come up");
    return;
  }
  const BYTE serial[8] = {127, 2, 0, 0, 0, 0, 0, 0};
  BYTE room[64];
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    GT4_PRIM_DESC d{};
    d.Code = 0x7E10;  // SVR_GET_VAR
    std::memcpy(d.Param, serial, 8);
    if (!GT4SendPrim(m.client, &d, sizeof d) || !m.Get(room, sizeof room) || m.last.Code != 0x7E11) {
      state.SkipWithError("round trip failed");
      return;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g_gt4Rate = state.iterations() / seconds;
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Gt4PrimitiveRoundTrip)->UseRealTime();

void BM_UnixSocketEchoRoundTrip(benchmark::State& state) {
  TheMachine();  // the same machine root
  pid_t echo = orb::test::StartSelfAsPeer(kPeer, "echo");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string path = EchoPath();
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  bool connected = false;
  for (int i = 0; i < 5000 && !connected; ++i) {
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!connected) {
    state.SkipWithError("no echo server");
  } else {
    char buf[kEchoBytes] = {};
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
      if (::send(fd, buf, kEchoBytes, MSG_NOSIGNAL) != static_cast<ssize_t>(kEchoBytes)) break;
      size_t got = 0;
      while (got < kEchoBytes) {
        ssize_t r = ::recv(fd, buf + got, kEchoBytes - got, 0);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_echoRate = state.iterations() / seconds;
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
  }
  ::close(fd);
  kill(echo, SIGKILL);
  waitpid(echo, nullptr, 0);
}
BENCHMARK(BM_UnixSocketEchoRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Started again as the kernel host or the echo server.
  if (const char* part = std::getenv(kPeer)) return std::string(part) == "host" ? RunHost() : RunEcho();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_gt4Rate > 0 && g_echoRate > 0) {
    std::printf("primitive round trips through GT4API: %.0f/s; Unix-socket echo: %.0f/s; "
                "the echo is %.1f times as fast\n",
                g_gt4Rate, g_echoRate, g_echoRate / g_gt4Rate);
  }
  benchmark::Shutdown();
  delete g_machine;
  return 0;
}
