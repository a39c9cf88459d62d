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
// SVR_SIGNAL, beside the primitive loop-back. Each comparison printed last
// is the median of rounds of both kinds taken in turns (bench_rounds.h).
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
#include "bench_rounds.h"

namespace {

using orb::bench::Bytes;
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
  bool Clear(const std::string& id) { return Say("clear " + id + " 16") && Await(MGR_STACK_UNLINKED); }

  // The operations the benchmarks time, each false when it failed.
  bool CallAndClear() {
    std::string id = Call();
    return !id.empty() && Clear(id);
  }
  bool LoopPrimitive() { return Send(STD_DATA_REQ, kLoop) && Await(STD_DATA_IND); }
  // A frame there and back, on the call or looped back by the board.
  bool FrameBack(bool call, const Bytes& frame) {
    return Send(STD_DATA_REQ, call ? kCall : kLoop, frame) && Await(STD_DATA_IND) && length == frame.size();
  }
  // A server user watches B1 received on port 1 (the call's channel).
  bool Watch() {
    if (watching) return true;
    GT4_PRIM_DESC on{};
    on.Code = SVR_SIGNAL_ON;
    on.Session = kWatch;
    const BYTE object[8] = {0x10, 2, 1, 1, 1, 0, 0, 0};
    std::memcpy(on.Param, object, 8);
    BYTE mode[3] = {0, 3, 3};
    on.Length = 3;
    on.Data = mode;
    watching = OpenServerUser(kWatch) && GT4SendPrim(client, &on, sizeof on) && Await(SVR_SIGNAL_STAT_ON);
    return watching;
  }
  // A frame sent on the call, echoed, and captured by the watch, which
  // acknowledges it. `lost` tells the board's loss report.
  bool Captured(const Bytes& frame, bool* lost) {
    if (!Send(STD_DATA_REQ, kCall, frame)) return false;
    bool captured = false, echoed = false;
    for (int i = 0; i < 16 && !(captured && echoed); ++i) {
      if (!Get()) return false;
      if (last.Code == SVR_DATA_LOST) return *lost = true, false;
      captured |= last.Code == SVR_SIGNAL;
      echoed |= last.Code == STD_DATA_IND;
      if (last.Code == SVR_SIGNAL && !Send(SVR_DATA_ACK, kWatch)) return false;
    }
    return captured && echoed;
  }
};

Machine& TheMachine() { return orb::bench::TheMachine<Machine>(); }

// The comparisons, each from rounds of both kinds taken in turns, once, at
// the end of the benchmark that sets the scene for it (the capture's watch,
// once on, stays on: the others are taken before it).
constexpr int kRounds = 9;
orb::bench::Ratios g_calls, g_bytes, g_captured;
template <class A>
void TakeOnce(orb::bench::Ratios* r, int n, A&& a, Machine& m) {
  if (r->Ok()) return;
  *r = orb::bench::RateRatios(kRounds, n, a, 200, [&] { return m.LoopPrimitive(); });
}

void BM_CallSetUpAndClear(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ok) return state.SkipWithError("the kernel host, the board or the peer did not come up");
  for (auto _ : state)
    if (!m.CallAndClear()) return state.SkipWithError("a call did not connect or clear");
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  TakeOnce(&g_calls, 20, [&] { return m.CallAndClear(); }, m);
}
BENCHMARK(BM_CallSetUpAndClear)->UseRealTime();

void BM_LoopBackPrimitive(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ok) return state.SkipWithError("the kernel host or the board did not come up");
  for (auto _ : state)
    if (!m.LoopPrimitive()) return state.SkipWithError("nothing came back");
}
BENCHMARK(BM_LoopBackPrimitive)->UseRealTime();

Bytes Frame() {
  Bytes frame(kFrame);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<BYTE>(i);
  return frame;
}

// Bytes per second of 4000-byte frames, there and back: on a call through
// the network's echo (arg 1) or looped back by the board (arg 0).
void BM_Frames(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ok) return state.SkipWithError("the kernel host or the board did not come up");
  bool call = state.range(0) == 1;
  std::string id = call ? m.Call() : "";
  if (call && id.empty()) return state.SkipWithError("no call");
  const Bytes frame = Frame();
  for (auto _ : state)
    if (!m.FrameBack(call, frame)) return state.SkipWithError("a frame did not come back whole");
  state.counters["bytes_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrame,
                                                      benchmark::Counter::kIsRate);
  if (call && !g_bytes.Ok())
    g_bytes = orb::bench::RateRatios(
        kRounds, 100, [&] { return m.FrameBack(true, frame); }, 100, [&] { return m.FrameBack(false, frame); });
  if (call && !m.Clear(id)) state.SkipWithError("the call did not clear");
}
BENCHMARK(BM_Frames)->Arg(0)->Arg(1)->UseRealTime();

// Captured frames per second: each 64-byte frame the network echoes on a call
// reaches a watching server user as SVR_SIGNAL, which it acknowledges.
void BM_CapturedFrames(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ok) return state.SkipWithError("the kernel host or the board did not come up");
  std::string id = m.Call();
  if (id.empty()) return state.SkipWithError("no call");
  if (!m.Watch()) return state.SkipWithError("the watch was not switched on");
  const Bytes frame(64, 0x7E);
  bool lost = false;
  for (auto _ : state)
    if (!m.Captured(frame, &lost))
      return state.SkipWithError(lost ? "the board lost captured data" : "the frame was not captured");
  state.counters["captured_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  TakeOnce(&g_captured, 100, [&] { return m.Captured(frame, &lost); }, m);
  if (!m.Clear(id)) state.SkipWithError("the call did not clear");
}
BENCHMARK(BM_CapturedFrames)->UseRealTime();

void PrintRatios() {
  if (!orb::bench::MachineSlot<Machine>()) return;
  orb::bench::PrintRatio("calls set up and cleared per second over primitives looped back by the board", g_calls);
  orb::bench::PrintRatio("bytes each way on one call over bytes looped back by the board", g_bytes);
  orb::bench::PrintRatio("captured frames delivered and acknowledged over primitives looped back by the board",
                         g_captured);
}

}  // namespace

constexpr orb::bench::Usage kUsage{nullptr,
                                   "Calls set up and cleared per second and bytes per second on one call through\n"
                                   "the kernel host, and captured frames per second, each beside the board's\n"
                                   "loop-back on the same path; it prints the ratios.\n",
                                   true};

int main(int argc, char** argv) {
  return orb::bench::Main<Machine>(argc, argv, kUsage, kPeer, RunHost, PrintRatios);
}
