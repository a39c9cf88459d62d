// Round trips of one primitive from a user process through GT4SendPrim to a
// simulated board and back through GT4GetPrim (SVR_GET_VAR of the serial
// number, answered by SVR_VAR_IS), beside a plain echo of the same number of
// bytes over a Unix socket between two processes, in the same run. The
// kernel host and the echo server are this program started again.
//
// And a stream: short STD_DATA_IND primitives that the board queues by
// itself on a session of one client (as captured frames reach the line
// analyzer), received one by one through GT4GetPrim. The kernel host injects
// them on the board in batches that the client asks for over a socket of its
// own, two batches ahead of what the client has read.
//
// The program runs itself pinned to one core, to two cores and unpinned,
// each run printing its figures.
//
//   build/ci/bench/gt4api/gt4api_bench
#include <benchmark/benchmark.h>

#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "runtime/primcodes.h"
#include "host/host.h"
#include "manager/manager.h"
#include "testsupport/machine_root.h"
#include "testsupport/peer.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "gt4api/gt4api.h"
#include "win32/error.h"
#include "win32/handle.h"
#include "win32/machine.h"
#include "win32/sync.h"
#include "bench_blocks.h"
#include "bench_host.h"
#include "bench_proc.h"
#include "bench_rounds.h"
#include "bench_usage.h"

namespace {

constexpr const char* kPeer = "ORB_GT4API_BENCH_PEER";
constexpr size_t kEchoBytes = 28 + 4;  // a descriptor and a 32-bit value

std::string EchoPath() { return orb::machine::Root() + "/echo.sock"; }
std::string StreamPath() { return orb::machine::Root() + "/stream.sock"; }

constexpr size_t kFrameBytes = 32;   // a short captured frame
constexpr DWORD kStreamBatch = 64;   // primitives injected per request

int Listen(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int Connect(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  for (int i = 0; i < 5000; ++i) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(fd);
  return -1;
}

bool ReadAll(int fd, void* p, size_t n) {
  auto* b = static_cast<char*>(p);
  while (n) {
    ssize_t r = ::recv(fd, b, n, 0);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The host's end of the stream: 'S' notes the sessions of the host-API
// driver open on adapter 0, 'F' finds the one opened since (the client's),
// 'I' injects a batch of STD_DATA_IND on it. Each command is answered with
// one byte, 1 for done.
void ServeStream() {
  int listener = Listen(StreamPath());
  if (listener < 0) return;
  int c = ::accept(listener, nullptr, nullptr);
  std::set<USHORT> before;
  USHORT session = 0;
  UCHAR index = orb::mgr::BoardIndex(REF_GT4, 0);
  const UCHAR param[8] = {};
  std::vector<UCHAR> frame(kFrameBytes);
  for (size_t i = 0; i < kFrameBytes; ++i) frame[i] = static_cast<UCHAR>(i * 13 + 7);
  auto open = [] {
    std::set<USHORT> s;
    for (USHORT n = 0; n < 512; ++n)
      if (orb::mgr::SessionAdapter(REF_GT4, n) == 0) s.insert(n);
    return s;
  };
  for (;;) {
    char command;
    if (!ReadAll(c, &command, 1)) break;
    char done = 1;
    if (command == 'S') {
      before = open();
    } else if (command == 'F') {
      std::set<USHORT> now = open();
      std::vector<USHORT> added;
      for (USHORT n : now)
        if (!before.count(n)) added.push_back(n);
      done = added.size() == 1 && index != orb::mgr::kNoIndex;
      if (done) session = added[0];
    } else if (command == 'I') {
      for (DWORD i = 0; i < kStreamBatch; ++i) orb::board::Inject(0, index, 0x0004, session, param, frame);
    } else {
      done = 0;
    }
    if (::send(c, &done, 1, MSG_NOSIGNAL) != 1) break;
  }
  ::close(c);
  ::close(listener);
}

// The default machine, serving the stream's batches.
bool StartStreamingMachine() {
  if (!orb::bench::StartDefaultMachine()) return false;
  std::thread(ServeStream).detach();
  return true;
}

int RunHost() { return orb::bench::RunHost("Gt4BenchReady", StartStreamingMachine); }

int RunEcho() {
  int fd = Listen(EchoPath());
  if (fd < 0) return 20;
  int c = ::accept(fd, nullptr, nullptr);
  char buf[kEchoBytes];
  for (;;) {
    if (!ReadAll(c, buf, kEchoBytes)) return 0;
    if (::send(c, buf, kEchoBytes, MSG_NOSIGNAL) != static_cast<ssize_t>(kEchoBytes)) return 0;
  }
}

double g_gt4Rate = 0, g_echoRate = 0, g_streamRate = 0;

using orb::bench::Blocks;

// Blocks per round trip of the client and its server (the kernel host or
// the echo server), over the timed loop.
struct BlockCount {
  pid_t server;
  double client0, server0;
  explicit BlockCount(pid_t s) : server(s), client0(Blocks(::getpid())), server0(Blocks(s)) {}
  void Report(benchmark::State& state, double* client, double* host) const {
    double n = state.iterations() ? static_cast<double>(state.iterations()) : 1;
    *client = (Blocks(::getpid()) - client0) / n;
    *host = (Blocks(server) - server0) / n;
    state.counters["client_blocks"] = *client;
    state.counters["server_blocks"] = *host;
  }
};
double g_gt4Blocks[2] = {}, g_echoBlocks[2] = {};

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
    d.Code = MGR_OPEN_USER;
    d.Length = 4;
    d.Data = open;
    BYTE room[64];
    if (!GT4SendPrim(client, &d, sizeof d) || !Get(room, sizeof room) || last.Code != MGR_USER_OPENED) return;
    d = GT4_PRIM_DESC{};
    d.Code = SVR_OPEN_USER;
    ok = GT4SendPrim(client, &d, sizeof d) && Get(room, sizeof room) && last.Code == SVR_USER_OPENED;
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

constexpr BYTE kSerial[8] = {127, 2, 0, 0, 0, 0, 0, 0};

// SVR_GET_VAR of the serial number, answered by SVR_VAR_IS.
bool Gt4RoundTrip(Machine& m) {
  BYTE room[64];
  GT4_PRIM_DESC d{};
  d.Code = SVR_GET_VAR;
  std::memcpy(d.Param, kSerial, 8);
  return GT4SendPrim(m.client, &d, sizeof d) && m.Get(room, sizeof room) && m.last.Code == SVR_VAR_IS;
}

void BM_Gt4PrimitiveRoundTrip(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ok) {
    state.SkipWithError("the kernel host or the board did not come up");
    return;
  }
  BlockCount blocks(m.host);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!Gt4RoundTrip(m)) {
      state.SkipWithError("round trip failed");
      return;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g_gt4Rate = state.iterations() / seconds;
  blocks.Report(state, &g_gt4Blocks[0], &g_gt4Blocks[1]);
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Gt4PrimitiveRoundTrip)->UseRealTime();

// The echo server, started once for the run, and the connection to it.
struct Echo {
  pid_t pid = -1;
  int fd = -1;
  Echo() {
    TheMachine();  // the same machine root
    pid = orb::test::StartSelfAsPeer(kPeer, "echo");
    if (pid > 0) fd = Connect(EchoPath());
  }
  ~Echo() {
    if (fd >= 0) ::close(fd);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  bool RoundTrip() {
    char buf[kEchoBytes] = {};
    return ::send(fd, buf, kEchoBytes, MSG_NOSIGNAL) == static_cast<ssize_t>(kEchoBytes) &&
           ReadAll(fd, buf, kEchoBytes);
  }
};
Echo* g_echo = nullptr;
Echo& TheEcho() {
  if (!g_echo) g_echo = new Echo();
  return *g_echo;
}

void BM_UnixSocketEchoRoundTrip(benchmark::State& state) {
  Echo& echo = TheEcho();
  if (echo.fd < 0) {
    state.SkipWithError("no echo server");
    return;
  }
  BlockCount blocks(echo.pid);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!echo.RoundTrip()) {
      state.SkipWithError("the echo server went away");
      return;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g_echoRate = state.iterations() / seconds;
  blocks.Report(state, &g_echoBlocks[0], &g_echoBlocks[1]);
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UnixSocketEchoRoundTrip)->UseRealTime();

// The processor the process's main thread last ran on (/proc/PID/stat's
// 39th field); -1 when it cannot be read.
int LastCpu(pid_t pid) {
  const std::string field = orb::bench::StatField(pid, 39);
  return field.empty() ? -1 : std::atoi(field.c_str());
}

// Rounds of GT4API round trips and echoes taken in turns (bench_rounds.h).
// After each echo round, untimed, where the echo server and this client
// last ran: unpinned, an echo whose two ends share a processor runs at the
// one-core speed, and the rounds where that happened are told apart.
void AlternateRounds() {
  constexpr int kRounds = 15, kPerRound = 400;
  Machine& m = TheMachine();
  Echo& echo = TheEcho();
  std::vector<double> gt4, echoes;
  std::vector<bool> shared;
  orb::bench::Ratios r = orb::bench::TakeTurnsMeasured(
      kRounds,
      [&] {
        const double t = orb::bench::SecondsOf([&] {
          for (int i = 0; i < kPerRound; ++i)
            if (!Gt4RoundTrip(m)) return false;
          return true;
        });
        gt4.push_back(t);
        return t;
      },
      [&] {
        const double t = orb::bench::SecondsOf([&] {
          for (int i = 0; i < kPerRound; ++i)
            if (!echo.RoundTrip()) return false;
          return true;
        });
        echoes.push_back(t);
        const int server = LastCpu(echo.pid);
        shared.push_back(server >= 0 && server == sched_getcpu());
        return t;
      });
  if (!r.Ok()) return;
  std::printf("%s%s%d rounds of %d round trips each taken in turns: a GT4API round trip takes %.2f times an echo "
              "(median; %.2f-%.2f)\n",
              orb::bench::PinningName().c_str(), orb::bench::PinningName().empty() ? "" : ": ", kRounds, kPerRound,
              r.Median(), r.Low(), r.High());
  // The same rounds split by where the echo ran; every round is in one part.
  orb::bench::Ratios same, apart;
  for (size_t i = 0; i < shared.size(); ++i)
    (shared[i] ? same : apart).sorted.push_back(echoes[i] > 0 ? gt4[i] / echoes[i] : 0);
  std::sort(same.sorted.begin(), same.sorted.end());
  std::sort(apart.sorted.begin(), apart.sorted.end());
  auto part = [](const orb::bench::Ratios& p) {
    char text[48] = "-";
    if (p.Ok()) std::snprintf(text, sizeof text, "median %.2f", p.Median());
    return std::string(text);
  };
  std::printf("  the echo server ended on the client's processor in %zu of %zu rounds (%s), on another in %zu (%s)\n",
              same.sorted.size(), shared.size(), part(same).c_str(), apart.sorted.size(), part(apart).c_str());
}

// One command to the host's stream server; true when it answered done.
bool Command(int fd, char command) {
  char done = 0;
  return ::send(fd, &command, 1, MSG_NOSIGNAL) == 1 && ReadAll(fd, &done, 1) && done == 1;
}

// The stream's client, set up once for the whole run: a client of its own
// with one user on card 0, told apart by the host as the session opened
// between 'S' and 'F'.
struct Stream {
  int control = -1;
  GT4_HANDLE client = nullptr;
  BYTE room[64];
  GT4_PRIM_DESC d{};
  DWORD asked = 0, read = 0;  // primitives asked of the host, and read
  bool ok = false;

  Stream() {
    control = Connect(StreamPath());
    if (control < 0 || !Command(control, 'S')) return;
    client = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
    if (!client) return;
    BYTE open[4] = {0xFF, 0xFF, 0, 0};
    d.Code = MGR_OPEN_USER;
    d.Length = 4;
    d.Data = open;
    ok = GT4SendPrim(client, &d, sizeof d) && Get() && d.Code == MGR_USER_OPENED && Command(control, 'F');
  }
  ~Stream() {
    // What is still on its way is dropped with the client.
    if (client) GT4CloseClient(client);
    if (control >= 0) ::close(control);
  }
  bool Get() {
    d = GT4_PRIM_DESC{};
    d.Session = GT4_NO_SESSION;
    d.Length = sizeof room;
    d.Data = room;
    return GT4GetPrim(client, &d, sizeof d, nullptr) != FALSE;
  }
  // Keeps two batches asked for ahead of what was read.
  bool TopUp() {
    while (asked - read < 2 * kStreamBatch) {
      if (!Command(control, 'I')) return false;
      asked += kStreamBatch;
    }
    return true;
  }
};

Stream* g_stream = nullptr;

void BM_Gt4ReceiveStream(benchmark::State& state) {
  if (!TheMachine().ok) {
    state.SkipWithError("the kernel host or the board did not come up");
    return;
  }
  if (!g_stream) g_stream = new Stream();
  Stream& s = *g_stream;
  if (!s.ok || !s.TopUp()) {
    state.SkipWithError("no stream from the host");
    return;
  }
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!s.Get() || s.d.Code != STD_DATA_IND || s.d.Length != kFrameBytes) {  // STD_DATA_IND
      state.SkipWithError("a streamed primitive did not come");
      return;
    }
    ++s.read;
    if (s.read % kStreamBatch == 0 && !s.TopUp()) {
      state.SkipWithError("the host stopped streaming");
      return;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g_streamRate = state.iterations() / seconds;
  state.counters["prims_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Gt4ReceiveStream)->UseRealTime();

}  // namespace

constexpr orb::bench::Usage kUsage{nullptr,
                                   "Round trips of one primitive through the host-API library to a simulated\n"
                                   "board and back, beside a Unix-socket echo between two processes, and a stream\n"
                                   "of primitives the board queues by itself. Goal: a round trip within 1.5\n"
                                   "times an echo.\n",
                                   true};

int main(int argc, char** argv) {
  // Started again as the kernel host or the echo server.
  if (const char* part = std::getenv(kPeer)) return std::string(part) == "host" ? RunHost() : RunEcho();
  if (int end = orb::bench::TakeCommandLine(argc, argv, kUsage); end >= 0) return end;
  // Run again pinned to one core, two cores and unpinned.
  if (int status = 0; orb::bench::RunPinnings(argv, &status)) return status;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_gt4Rate > 0 && g_echoRate > 0) {
    // The ratio is the rounds' (AlternateRounds): these rates were taken
    // one after the other, under whatever load came then.
    std::printf("primitive round trips through GT4API: %.0f/s; Unix-socket echo: %.0f/s\n", g_gt4Rate, g_echoRate);
    std::printf("blocking waits per round trip: GT4API %.1f (client %.1f, kernel host %.1f); "
                "echo %.1f (client %.1f, server %.1f)\n",
                g_gt4Blocks[0] + g_gt4Blocks[1], g_gt4Blocks[0], g_gt4Blocks[1], g_echoBlocks[0] + g_echoBlocks[1],
                g_echoBlocks[0], g_echoBlocks[1]);
    AlternateRounds();
  }
  if (g_streamRate > 0) {
    std::printf("primitives queued by the board, received through GT4GetPrim on one client: %.0f/s\n",
                g_streamRate);
  }
  benchmark::Shutdown();
  delete g_stream;
  delete g_echo;
  delete g_machine;
  return 0;
}
