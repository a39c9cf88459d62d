// The line analyzer's engine end to end, board to trace list: the kernel host
// (this program started again) runs the default machine; a listener of card
// 0 answers a call from the network peer, whose echo sends back every frame
// the listener sends on the call. The board captures each frame twice on the
// call's B channel (sent and echoed).
//
// BM_BoardSignals: a server user of this program watches both directions of
// the B channel and acknowledges each SVR_SIGNAL: the board's own signal
// rate on this path. BM_EngineCapture: the capture engine, started in this
// program on card 0, switches capture of the same channel on; each frame it
// receives is stored, appended to the trace list, decoded (a Q.931 SETUP on
// LAP-D) and handed to the window as a display record. Each iteration is one
// frame sent and both of its records seen. The ratio of the two rates, what
// the engine costs against the board's bare signals, is printed last: the
// median of rounds of both kinds taken in turns (bench_rounds.h), the program
// run pinned to one core, to two and unpinned.
//
//   build/ci/bench/analyzer/capture_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decode/display.h"
#include "capture/engine.h"
#include "engine/ui_requests.h"
#include "model/config_store.h"
#include "bench_machine.h"

namespace {

using orb::bench::Bytes;
using orb::bench::Clock;
using orb::bench::Seconds;
using orb::analyzer::EngineItem;
constexpr const char* kPeer = "ORB_CAPTURE_BENCH_PEER";
constexpr const char* kReady = "CaptureBenchReady";
constexpr WORD kCall = 1, kWatch = 2;
// A SETUP on SAPI 0: what the decoder gets to chew on.
const Bytes kFrame = {0x00, 0x01, 0x00, 0x00, 0x08, 0x01, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA2};

int RunHost() { return orb::bench::RunHost(kReady); }

double g_board = 0, g_engine = 0;

struct Machine : orb::bench::HostedMachine {
  std::string call;  // the connected call's id
  bool ok = false;

  Machine() {
    if (!StartHost(kPeer, kReady) || !Connect()) return;
    // Port 0 answers 200 by itself; the network echoes what it receives.
    if (!OpenUser(kCall) || !OpenListenerStack(kCall, "CAPBENCH") || !Say("rule answer") || !Say("echo on") ||
        !Listen(kCall))
      return;
    call = CallIn("call 0 0 200 from 1");
    ok = !call.empty();
  }
  ~Machine() {
    if (ok) Say("clear " + call + " 16");
  }
  // One frame on the call; true once its echo came back.
  bool SendFrame() {
    if (!Send(STD_DATA_REQ, kCall, kFrame)) return false;
    for (int i = 0; i < 16; ++i) {
      if (!Get()) return false;
      if (last.Code == STD_DATA_IND) return last.Session == kCall;
    }
    return false;
  }
};

Machine& TheMachine() { return orb::bench::TheMachine<Machine>(); }

// The B1 channel of card 0 port 0 (port 1, channel 1), one direction (1
// received, 2 sent).
void B1Object(BYTE direction, BYTE out[8]) {
  const BYTE object[8] = {0x10, 2, 1, 1, direction, 0, 0, 0};
  std::memcpy(out, object, 8);
}

// The server user's watch of both directions of B1, switched on or off.
bool Watch(Machine& m, bool on) {
  static bool userOpen = false, watching = false;
  if (on == watching) return true;
  if (!userOpen && !m.OpenServerUser(kWatch)) return false;
  userOpen = true;
  BYTE object[8];
  for (BYTE direction : {2, 1}) {
    B1Object(direction, object);
    if (on ? !(m.Send(SVR_SIGNAL_ON, kWatch, {0, 3, 3}, object) && m.Await(SVR_SIGNAL_STAT_ON))
           : !(m.Send(SVR_SIGNAL_OFF, kWatch, {}, object) && m.Await(SVR_SIGNAL_STAT_OFF)))
      return false;
  }
  watching = on;
  return true;
}

// One frame sent on the call, captured both ways and signalled to the bare
// watch, each signal acknowledged; false when it was not (`why` says).
bool BoardFrame(Machine& m, const char** why) {
  if (!m.Send(STD_DATA_REQ, kCall, kFrame)) return *why = "a frame was not sent", false;
  int signals = 0;
  bool echoed = false;
  for (int i = 0; i < 16 && !(signals == 2 && echoed); ++i) {
    if (!m.Get()) return *why = "nothing came", false;
    if (m.last.Code == SVR_DATA_LOST) return *why = "the board lost captured data", false;
    if (m.last.Code == SVR_SIGNAL) {
      ++signals;
      if (!m.Send(SVR_DATA_ACK, kWatch)) return *why = "no acknowledgement", false;
    }
    echoed |= m.last.Code == STD_DATA_IND;
  }
  if (signals != 2 || !echoed) return *why = "the frame was not captured both ways", false;
  return true;
}

void BM_BoardSignals(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ok) return state.SkipWithError("the kernel host, the board or the call did not come up");
  if (!Watch(m, true)) return state.SkipWithError("the watch was not switched on");
  const char* why = "";
  auto start = Clock::now();
  for (auto _ : state)
    if (!BoardFrame(m, &why)) return state.SkipWithError(why);
  g_board = static_cast<double>(state.iterations()) / Seconds(start);
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BoardSignals)->UseRealTime();

// Takes engine events until `done` says so; display records are counted and
// freed. False after 10 s without the event.
template <typename Done>
bool Events(Done done, DWORD* records) {
  using namespace orb::analyzer;
  auto until = Clock::now() + std::chrono::seconds(10);
  EngineItem e{};
  for (;;) {
    while (TakeEngineEvent(&e)) {
      if (e.code == EVT_DISPLAY_RECORD) {
        FreeDisplayRecord(reinterpret_cast<DisplayRecord*>(e.b));
        ++*records;
      }
      if (done(e)) return true;
    }
    if (Clock::now() > until) return false;
    WaitMultiQueue(GetEngine()->Events(), 100);
  }
}

// The engine's capture of the B1 channel switched on (LAP-D) or off; false
// when the engine did not confirm it.
bool EngineCaptureOn(bool on, DWORD* records) {
  using namespace orb::analyzer;
  EngineItem answer{};
  return RequestProtocol(MakeObjectId(0, 0, 1), on ? 1 : 0) &&
         Events([&](const EngineItem& e) { return e.code == EVT_PROTOCOL_SET && (answer = e, true); }, records) &&
         answer.a == 0;
}

// One frame sent on the call and both of its records shown by the engine.
bool EngineFrame(Machine& m, DWORD* records) {
  using namespace orb::analyzer;
  DWORD goal = *records + 2;
  return m.SendFrame() &&
         Events([&](const EngineItem& e) { return e.code == EVT_ERROR || *records >= goal; }, records) &&
         *records >= goal;
}

// The comparison: rounds of frames captured by the engine and frames
// signalled to the bare watch taken in turns (bench_rounds.h), the capture
// switched from one to the other between them, untimed.
orb::bench::Ratios g_ratios;

void TakeRounds(Machine& m, DWORD* records) {
  constexpr int kRounds = 7, kFrames = 200;
  const char* why = "";
  g_ratios = orb::bench::RateRatios(
      kRounds, kFrames, [&] { return Watch(m, false) && EngineCaptureOn(true, records); },
      [&] { return EngineFrame(m, records); }, kFrames,
      [&] { return EngineCaptureOn(false, records) && Watch(m, true); }, [&] { return BoardFrame(m, &why); });
}

void BM_EngineCapture(benchmark::State& state) {
  using namespace orb::analyzer;
  Machine& m = TheMachine();
  if (!m.ok) return state.SkipWithError("the kernel host, the board or the call did not come up");
  // The engine watches the channel the bare user watched: that one lets it go.
  if (!Watch(m, false)) return state.SkipWithError("the bare watch stayed on");
  if (!StartEngine(nullptr, nullptr, 0)) return state.SkipWithError("the engine did not start");
  DWORD records = 0;
  bool on = Events([](const EngineItem& e) { return e.code == EVT_CONFIG_SELECTED || e.code == EVT_ERROR; },
                   &records) &&
            GetSelectedBoardConfig() && EngineCaptureOn(true, &records);
  if (!on) {
    state.SkipWithError("the engine did not switch the capture on");
  } else {
    records = 0;
    auto start = Clock::now();
    for (auto _ : state)
      if (!EngineFrame(m, &records)) return state.SkipWithError("the engine did not show both records of a frame");
    g_engine = static_cast<double>(state.iterations()) / Seconds(start);
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["records"] = records;
    if (!g_ratios.Ok()) TakeRounds(m, &records);
  }
  StopEngine();
  Events([](const EngineItem& e) { return e.code == EVT_ENGINE_STOPPED || e.code == EVT_ENGINE_ENDED; }, &records);
  WaitEngineEnd();
}
BENCHMARK(BM_EngineCapture)->UseRealTime();

void PrintRatio() {
  if (!orb::bench::MachineSlot<Machine>()) return;
  if (g_board > 0 && g_engine > 0)
    std::printf("frames captured both ways, decoded and stored by the engine: %.0f/s; signalled and acknowledged "
                "by a bare server user: %.0f/s\n",
                g_engine, g_board);
  orb::bench::PrintRatio("frames captured both ways, decoded and stored by the engine per second over frames "
                         "signalled and acknowledged by a bare server user of the board",
                         g_ratios);
}

}  // namespace

constexpr orb::bench::Usage kUsage{nullptr,
                                   "The line analyzer's engine capturing, decoding and storing the frames of a\n"
                                   "call's B channel, beside the board's bare signals of the same frames to a\n"
                                   "server user; it prints the engine's rate over the board's.\n",
                                   true};

int main(int argc, char** argv) {
  return orb::bench::Main<Machine>(argc, argv, kUsage, kPeer, RunHost, PrintRatio);
}
