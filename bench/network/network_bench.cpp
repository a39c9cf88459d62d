// Calls through the kernel host: a program of the machine listens on card 0
// through the host-API library, the network peer calls it over the kernel
// host's socket and clears the call again (calls set up and cleared per
// second); then, on one connected call, 4000-byte frames go to the network
// and come back by its echo (bytes per second each way). Beside each, in the
// same run, the board's loop-back on the same path: a primitive, and a
// 4000-byte frame, sent on a session without a call and looped back by the
// board (what the ring benchmark measures below the host-API library). The
// kernel host is this program started again. Last, captured frames per
// second: a server user watches the call's B channel and acknowledges each
// SVR_SIGNAL, beside the primitive loop-back.
//
//   build/dev/bench/network/network_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "bench_machine.h"

namespace {

using orb::bench::Bytes;
using orb::bench::Clock;
using orb::bench::Seconds;
constexpr const char* kPeer = "ORB_NETWORK_BENCH_PEER";
constexpr const char* kReady = "NetworkBenchReady";
constexpr WORD kCall = 1, kLoop = 2, kWatch = 3;
constexpr size_t kFrame = 4000;

// The default machine, card 0's boards looping back what is sent on a
// session without a call.
bool StartLoopingMachine() {
  if (!orb::bench::StartDefaultMachine()) return false;
  for (const auto& b : orb::host::Boards())
    if (b.card == 0) orb::board::SetLoopBack(b.slot, true);
  return true;
}

int RunHost() { return orb::bench::RunHost(kReady, StartLoopingMachine); }

double g_calls = 0, g_primLoop = 0, g_callBytes = 0, g_loopBytes = 0, g_captured = 0;

struct Machine : orb::bench::HostedMachine {
  bool ok = false;
  bool watching = false;  // the capture benchmark's watch is on

  Machine() {
    if (!StartHost(kPeer, kReady) || !Connect()) return;
    for (WORD s : {kCall, kLoop})
      if (!OpenUser(s)) return;
    // Port 0 answers 200 by itself; no acknowledgements are awaited.
    ok = OpenListenerStack(kCall, "BENCH") && Say("rule answer") && Say("echo on");
  }
  // One call from the network to the listener, connected; its id.
  std::string Call() { return Listen(kCall) ? CallIn("call 0 0 200 from 1") : ""; }
};

Machine& TheMachine() { return orb::bench::TheMachine<Machine>(); }

void BM_CallSetUpAndClear(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ok) return state.SkipWithError("the kernel host, the board or the peer did not come up");
  auto start = Clock::now();
  for (auto _ : state) {
    std::string id = m.Call();
    if (id.empty() || !m.Say("clear " + id + " 16") || !m.Await(0x7F04))
      return state.SkipWithError("a call did not connect or clear");
  }
  g_calls = static_cast<double>(state.iterations()) / Seconds(start);
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CallSetUpAndClear)->UseRealTime();

void BM_LoopBackPrimitive(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ok) return state.SkipWithError("the kernel host or the board did not come up");
  auto start = Clock::now();
  for (auto _ : state) {
    if (!m.Send(0x0000, kLoop) || !m.Await(0x0004)) return state.SkipWithError("nothing came back");
  }
  g_primLoop = static_cast<double>(state.iterations()) / Seconds(start);
}
BENCHMARK(BM_LoopBackPrimitive)->UseRealTime();

// Bytes per second of 4000-byte frames, there and back: on a call through
// the network's echo (arg 1) or looped back by the board (arg 0).
void BM_Frames(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ok) return state.SkipWithError("the kernel host or the board did not come up");
  bool call = state.range(0) == 1;
  std::string id = call ? m.Call() : "";
  if (call && id.empty()) return state.SkipWithError("no call");
  Bytes frame(kFrame);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<BYTE>(i);
  auto start = Clock::now();
  for (auto _ : state) {
    if (!m.Send(0x0000, call ? kCall : kLoop, frame) || !m.Await(0x0004) || m.length != kFrame)
      return state.SkipWithError("a frame did not come back whole");
  }
  double rate = static_cast<double>(state.iterations()) * kFrame / Seconds(start);
  (call ? g_callBytes : g_loopBytes) = rate;
  state.counters["bytes_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrame,
                                                      benchmark::Counter::kIsRate);
  if (call && (!m.Say("clear " + id + " 16") || !m.Await(0x7F04))) state.SkipWithError("the call did not clear");
}
BENCHMARK(BM_Frames)->Arg(0)->Arg(1)->UseRealTime();

// Captured frames per second: each 64-byte frame the network echoes on a call
// reaches a watching server user as SVR_SIGNAL, which it acknowledges.
void BM_CapturedFrames(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ok) return state.SkipWithError("the kernel host or the board did not come up");
  std::string id = m.Call();
  if (id.empty()) return state.SkipWithError("no call");
  GT4_PRIM_DESC on{};
  on.Code = 0x7E14;  // SVR_SIGNAL_ON of B1 received on port 1
  on.Session = kWatch;
  const BYTE object[8] = {0x10, 2, 1, 1, 1, 0, 0, 0};
  std::memcpy(on.Param, object, 8);
  BYTE mode[3] = {0, 3, 3};
  on.Length = 3;
  on.Data = mode;
  if (!m.watching && (!m.OpenServerUser(kWatch) || !GT4SendPrim(m.client, &on, sizeof on) || !m.Await(0x7E15)))
    return state.SkipWithError("the watch was not switched on");
  m.watching = true;
  Bytes frame(64, 0x7E);
  auto start = Clock::now();
  for (auto _ : state) {
    if (!m.Send(0x0000, kCall, frame)) return state.SkipWithError("a frame was not sent");
    bool captured = false, echoed = false;
    for (int i = 0; i < 16 && !(captured && echoed); ++i) {
      if (!m.Get()) return state.SkipWithError("nothing came");
      if (m.last.Code == 0x7E19) return state.SkipWithError("the board lost captured data");
      captured |= m.last.Code == 0x7E18;
      echoed |= m.last.Code == 0x0004;
      if (m.last.Code == 0x7E18 && !m.Send(0x7E05, kWatch)) return state.SkipWithError("no acknowledgement");
    }
    if (!captured || !echoed) return state.SkipWithError("the frame was not captured");
  }
  g_captured = static_cast<double>(state.iterations()) / Seconds(start);
  state.counters["captured_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (!m.Say("clear " + id + " 16") || !m.Await(0x7F04)) state.SkipWithError("the call did not clear");
}
BENCHMARK(BM_CapturedFrames)->UseRealTime();

void PrintRatios() {
  if (g_calls > 0 && g_primLoop > 0)
    std::printf("calls set up and cleared: %.0f/s; primitives looped back by the board: %.0f/s; ratio %.3f\n", g_calls,
                g_primLoop, g_calls / g_primLoop);
  if (g_callBytes > 0 && g_loopBytes > 0)
    std::printf("bytes each way on one call: %.0f/s; looped back by the board: %.0f/s; ratio %.3f\n", g_callBytes,
                g_loopBytes, g_callBytes / g_loopBytes);
  if (g_captured > 0 && g_primLoop > 0)
    std::printf("captured frames delivered and acknowledged: %.0f/s; primitives looped back by the board: %.0f/s; "
                "ratio %.3f\n",
                g_captured, g_primLoop, g_captured / g_primLoop);
}

}  // namespace

int main(int argc, char** argv) { return orb::bench::Main<Machine>(argc, argv, kPeer, RunHost, PrintRatios); }
