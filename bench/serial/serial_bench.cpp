// Bytes through a COM port on a connected modem call: a program of the
// machine opens COM3 (Cvnserial on the K511's first digital modem), dials
// the network peer, and once CONNECT came writes 4000-byte blocks that the
// network echoes, reading each back whole (bytes per second each way), at
// 115200 baud (the driver paces writes to the line rate) and at 8,000,000
// baud (no pacing: the driver's, the device server's and the board's path).
// Beside it, in the same run and through the same network echo, the raw data
// path of a host-API client: a listener on card 0 called by the network,
// 4000-byte frames sent with GT4SendPrim and received back with GT4GetPrim.
// The kernel host is this program started again. The ratios printed last
// are medians of rounds of both kinds taken in turns (bench_rounds.h).
//
// Unpaced, the COM port is bound by the driver's transmit queue: a write is
// cut into 2048-byte pieces, the first sent at once and each further one on
// the driver's 10 ms tick (about 200 KB/s); a host-API client sends a frame
// whole. Three runs on the developer's loaded machine: 13.1-13.2 kB/s at
// 115200 baud, 213-216 kB/s at 8,000,000 baud, 15-47 MB/s for the host-API
// client (ratios about 0.0003-0.0009 and 0.005-0.014). An 8N1 line at
// 115200 baud carries 11,520 B/s (ten bits a byte): the paced figure is
// above the line rate, not at it.
//
//   build/dev/bench/serial/serial_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_machine.h"
#include "bench_rounds.h"
#include "win32/comm.h"
#include "win32/error.h"
#include "win32/file.h"

namespace {

using orb::bench::Bytes;
constexpr const char* kPeer = "ORB_SERIAL_BENCH_PEER";
constexpr const char* kReady = "SerialBenchReady";
constexpr WORD kCall = 1;
constexpr size_t kBlock = 4000;

// The kernel host with the default machine, its drivers placed.
bool StartWithDefaultMachine() {
  orb::host::Options options;
  options.defaultMachine = true;
  return orb::host::Start(options);
}

int RunHost() { return orb::bench::RunHost(kReady, StartWithDefaultMachine); }


struct Machine : orb::bench::HostedMachine {
  HANDLE port = INVALID_HANDLE_VALUE;
  std::string error;

  bool Fail(const std::string& what) {
    error = what;
    return false;
  }

  // COM3 at 115200 8N1 with RTS/CTS, connected to the network's echo.
  bool Dial() {
    for (int i = 0; i < 600 && port == INVALID_HANDLE_VALUE; ++i) {  // the child devices come after the board
      port = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (port == INVALID_HANDLE_VALUE) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (port == INVALID_HANDLE_VALUE) return Fail("COM3 did not open");
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb) ||
        !BuildCommDCBA("baud=115200 parity=n data=8 stop=1 octs=on rts=hs dtr=on", &dcb) || !SetCommState(port, &dcb))
      return Fail("COM3 did not take its setting");
    COMMTIMEOUTS t{20, 0, 200, 0, 0};
    if (!SetCommTimeouts(port, &t)) return Fail("COM3 did not take its time-outs");
    DWORD n = 0;
    if (!WriteFile(port, "ATE0D5551234\r", 13, &n, nullptr)) return Fail("the dial was not written");
    std::string said;
    char buf[256];
    for (int i = 0; i < 300 && said.find("CONNECT 64000\r\n") == std::string::npos; ++i) {
      if (!ReadFile(port, buf, sizeof buf, &n, nullptr)) return Fail("COM3 did not read");
      said.append(buf, n);
    }
    if (said.find("CONNECT 64000\r\n") == std::string::npos) return Fail("no CONNECT: " + said);
    // From now on a read waits until its buffer is full, 10 s at most.
    COMMTIMEOUTS whole{0, 0, 10000, 0, 0};
    return SetCommTimeouts(port, &whole) || Fail("COM3 did not take its time-outs");
  }

  // A listener on card 0 port 0 answering "200", called by the network.
  bool ClientCall() {
    if (!OpenClient()) return Fail("no host-API client");
    if (!OpenUser(kCall)) return Fail("the client's user did not open");
    if (!OpenListenerStack(kCall, "BENCH")) return Fail("the client's stack did not open");
    if (!Listen(kCall) || !Say("call 0 0 200 from 1")) return Fail("the client's call was not placed");
    if (!AwaitConnected()) return Fail("the client's call did not connect");
    return true;
  }

  Machine() {
    if (!StartHost(kPeer, kReady)) {
      error = "the kernel host did not come up";
      return;
    }
    if (!ConnectPeer(&error)) return;
    if (!Say("rule answer") || !Say("echo on")) {
      error = "the network peer refused its rule";
      return;
    }
    if (Dial()) ClientCall();
  }
  ~Machine() {
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
  }
  bool ok() const { return error.empty(); }
};

Machine& TheMachine() { return orb::bench::TheMachine<Machine>(); }

Bytes Block(int seed) {
  Bytes b(kBlock);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<BYTE>(i * 31 + seed + i / 251);
  return b;
}

// A block written to COM3 and read back whole from the network's echo.
bool ComBlock(Machine& m, int seed) {
  Bytes block = Block(seed), back(kBlock);
  DWORD n = 0;
  return WriteFile(m.port, block.data(), kBlock, &n, nullptr) && n == kBlock &&
         ReadFile(m.port, back.data(), kBlock, &n, nullptr) && n == kBlock && back == block;
}
// The same block on the host-API client's call, sent and received back as
// primitives.
bool ClientBlock(Machine& m, int seed) {
  return m.Send(STD_DATA_REQ, kCall, Block(seed)) && m.Await(STD_DATA_IND) && m.length == kBlock;
}

// The comparisons: per baud rate, rounds of COM-port blocks and client
// blocks taken in turns (bench_rounds.h), once, after the client's benchmark.
std::map<long, orb::bench::Ratios> g_ratios;
constexpr long kBauds[] = {115200, 8000000};

bool SetBaud(Machine& m, long baud) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(m.port, &dcb)) return false;
  dcb.BaudRate = static_cast<DWORD>(baud);
  return SetCommState(m.port, &dcb) != FALSE;
}

// 4000-byte blocks written to COM3 and read back whole from the network's
// echo, at the baud rate given.
void BM_ComPort(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ok()) return state.SkipWithError(m.error.c_str());
  if (!SetBaud(m, state.range(0))) return state.SkipWithError("COM3 refused the baud rate");
  int seed = 0;
  for (auto _ : state)
    if (!ComBlock(m, ++seed)) return state.SkipWithError("a block was not written or did not come back whole");
  state.counters["bytes_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ComPort)->Arg(kBauds[0])->Arg(kBauds[1])->UseRealTime();

void BM_HostApiClient(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ok()) return state.SkipWithError(m.error.c_str());
  int seed = 0;
  for (auto _ : state)
    if (!ClientBlock(m, ++seed)) return state.SkipWithError("a frame did not come back whole");
  state.counters["bytes_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock, benchmark::Counter::kIsRate);
  if (!g_ratios.empty()) return;
  for (long baud : kBauds) {
    if (!SetBaud(m, baud)) continue;
    // A paced block takes about 0.35 s at 115200 baud: one a round there.
    const int blocks = baud < 1000000 ? 1 : 20;
    g_ratios[baud] = orb::bench::RateRatios(
        5, blocks, [&] { return ComBlock(m, ++seed); }, 20, [&] { return ClientBlock(m, ++seed); });
  }
}
BENCHMARK(BM_HostApiClient)->UseRealTime();

void PrintRatios() {
  if (!orb::bench::MachineSlot<Machine>()) return;
  for (long baud : kBauds) {
    const std::string what = "bytes each way through COM3 on a modem call at " + std::to_string(baud) +
                             " baud over a host-API client's call";
    orb::bench::PrintRatio(what.c_str(), g_ratios[baud]);
  }
}

}  // namespace

constexpr orb::bench::Usage kUsage{nullptr,
                                   "Bytes per second through a COM port on a connected modem call (at 115200 and\n"
                                   "at 8,000,000 baud), beside a host-API client's data path on a call through\n"
                                   "the same network echo; it prints the ratios.\n",
                                   true};

int main(int argc, char** argv) {
  return orb::bench::Main<Machine>(argc, argv, kUsage, kPeer, RunHost, PrintRatios);
}
