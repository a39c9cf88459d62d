// The line analyzer's engine on a fully loaded card: card 1 of the default
// machine (two E1 lines) made channelised, each line one channel group of
// all 31 timeslots, each carrying Frame Relay at its line rate both ways
// (the network peer's generators: 11,534 frames a second a line, 23,068 the
// card). The engine, started in this program on card 1 with its default
// settings, captures every channel of both lines, stores each frame in its
// trace list, decodes it and hands it to the window as a display record.
//
// Each round runs the generators for a while, stops them and takes what the
// engine still shows; it gives
//   captured/offered  the display records over the frames the board's
//                     watches saw (the board counts them: "captures"), and
//   CPU per frame     this process's and the kernel host's CPU time over the
//                     frames offered, and over the frames captured (what a
//                     frame costs, whether or not the rest were lost).
// Each round's line also says where what was not captured went: lost on
// the board (its window and queue full) or reported lost by the engine, by
// the pool or queue that had no room.
// The figures printed are the medians of the rounds (with their range), for
// the program pinned to one core, to two cores and unpinned, one after the
// other (bench_rounds.h).
//
//   build/ci/bench/analyzer/e1_capture_bench [ROUNDS [SECONDS]]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "capture/engine.h"
#include "enginetypes/engine_error.h"
#include "decode/display.h"
#include "engine/ui_requests.h"
#include "model/config_store.h"
#include "bench_machine.h"
#include "bench_proc.h"
#include "bench_rounds.h"

namespace {

using orb::analyzer::EngineItem;
using orb::bench::Clock;
constexpr const char* kPeer = "ORB_E1_CAPTURE_BENCH_PEER";
constexpr const char* kReady = "E1CaptureBenchReady";
constexpr WORD kCard = 1;
constexpr DWORD kFrameRelay = 13;

// The host says it is ready once the machine is installed, so that no
// round captures while the installation still writes the machine's registry.
int RunHost() { return orb::bench::RunHost(kReady); }

// CPU seconds (user and system) of this process and of the kernel host.
double CpuSeconds(pid_t host) {
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  double s = static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
             static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
  return s + orb::bench::CpuSecondsOf(host);
}

struct Machine : orb::bench::HostedMachine {
  bool ok = false;
  Machine() {
    std::string answer;
    ok = StartHost(kPeer, kReady) && Connect() && Say("lines 1 channelised-full channelised-full", &answer);
    if (!ok) std::fprintf(stderr, "the machine did not come up: %s\n", answer.c_str());
  }
  // What the board's watches of card 1 captured and lost, summed over its
  // server users, and (when asked) what they still hold: signals not yet
  // acknowledged and frames waiting for the window.
  bool Counts(unsigned long long* captured, unsigned long long* lost, unsigned long long* held = nullptr) {
    std::vector<std::string> lines;
    if (!peer->Command("captures", &lines)) return false;
    struct UserCounts {
      unsigned long long captured, lost, held;
    };
    std::map<std::string, UserCounts> users;
    for (const std::string& l : lines) {
      if (l.rfind("card 1 session ", 0) != 0) continue;
      auto open = l.rfind(" ("), semi = l.rfind("; ");
      unsigned long long c = 0, n = 0, unacknowledged = 0, waiting = 0;
      if (open == std::string::npos || semi == std::string::npos ||
          std::sscanf(l.c_str() + open, " (%llu unacknowledged, %llu waiting", &unacknowledged, &waiting) != 2 ||
          std::sscanf(l.c_str() + semi, "; %llu captured, %llu lost", &c, &n) != 2)
        return false;
      users[l.substr(0, l.find(':'))] = {c, n, unacknowledged + waiting};
    }
    *captured = *lost = 0;
    if (held) *held = 0;
    for (auto& [user, counts] : users) {
      *captured += counts.captured, *lost += counts.lost;
      if (held) *held += counts.held;
    }
    return true;
  }
};

// Engine events taken until `done` says so, or false after `ms` without it;
// display records are counted and freed, errors counted.
struct Events {
  unsigned long long records = 0, errors = 0;
  // Of the errors, by what lost the frames: the board's loss reports, the
  // frames the pool had no room for, requests the engine's queue refused;
  // and what the overflow reports of the request queue and of the event
  // queue (display records the window did not take in time) counted.
  unsigned long long boardReports = 0, poolFrames = 0, notQueued = 0, requestsLost = 0, eventsLost = 0;
  template <typename Done>
  bool Until(Done done, DWORD ms = 10000) {
    using namespace orb::analyzer;
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    EngineItem e{};
    for (;;) {
      while (TakeEngineEvent(&e)) {
        if (e.code == EVT_DISPLAY_RECORD) {
          FreeDisplayRecord(reinterpret_cast<DisplayRecord*>(e.b));
          ++records;
        }
        if (e.code == EVT_ERROR) {
          ++errors;
          switch (EngineErrorNumber(e.a)) {
            case kErrBoardDataLost: ++boardReports; break;
            case kErrFramesLost: poolFrames += EngineErrorDetail(e.a); break;
            case kErrRequestNotQueued: ++notQueued; break;
            default: break;
          }
        }
        if (e.code == EVT_QUEUE_OVERFLOW)
          (EngineErrorNumber(e.a) == kErrEventQueueOverflow ? eventsLost : requestsLost) += e.b;
        if (done(e)) return true;
      }
      if (Clock::now() > until) return false;
      WaitMultiQueue(GetEngine()->Events(), 20);
    }
  }
  // Takes events until none came for `quietMs`.
  void Drain(DWORD quietMs) {
    for (;;) {
      unsigned long long before = records + errors;
      Until([](const EngineItem&) { return false; }, quietMs);
      if (records + errors == before) return;
    }
  }
};

// The engine started on card 1 with the capture of every channel of its
// lines switched on as Frame Relay.
bool StartCapture(Events& ev) {
  using namespace orb::analyzer;
  if (!StartEngine(nullptr, nullptr, kCard)) return false;
  EngineItem found{};
  if (!ev.Until([&](const EngineItem& e) {
        found = e;
        return e.code == EVT_CONFIG_SELECTED || e.code == EVT_ERROR;
      }) ||
      found.code != EVT_CONFIG_SELECTED)
    return false;
  DWORD channels = 0;
  {
    BoardConfigRef config = AcquireSelectedBoardConfig();
    if (!config || config->lineCount == 0) return false;
    for (WORD line = 1; line <= config->lineCount; ++line) {
      const orb::analyzer::LineRecord* l = &Lines(config.get())[line - 1];
      if (l->channelCount == 0) continue;
      RequestProtocol(((config->boardNumber + 1u) & 0xFF) | DWORD{line} << 8, kFrameRelay);
      channels += l->channelCount;
    }
  }
  for (DWORD i = 0; i < channels; ++i) {
    EngineItem answer{};
    if (!ev.Until([&](const EngineItem& e) { return e.code == EVT_PROTOCOL_SET && (answer = e, true); }) ||
        answer.a != 0)
      return false;
  }
  return channels > 0;
}

struct Round {
  double capturedPerOffered = 0, cpuPerFrameUs = 0, cpuPerCapturedUs = 0, offeredPerSecond = 0;
  unsigned long long offered = 0, captured = 0, boardLost = 0, errors = 0;
  unsigned long long boardReports = 0, poolFrames = 0, notQueued = 0, requestsLost = 0, eventsLost = 0;
};

bool RunRound(Machine& m, Events& ev, double seconds, Round* r) {
  unsigned long long c0 = 0, l0 = 0, c1 = 0, l1 = 0;
  ev.Drain(200);
  if (!m.Counts(&c0, &l0)) return false;
  const Events before = ev;
  const double cpu0 = CpuSeconds(m.host);
  const auto t0 = Clock::now();
  for (const char* line : {"1", "2"})
    if (!m.Say(std::string("generate 1 group ") + line + " 1 fr line")) return false;
  ev.Until([](const EngineItem&) { return false; }, static_cast<DWORD>(seconds * 1000));
  for (const char* line : {"1", "2"})
    if (!m.Say(std::string("generate 1 group ") + line + " 1 stop")) return false;
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  // What the board still holds (a loaded machine may hold the engine up for
  // longer than a quiet spell) belongs to this round: it is taken first.
  for (auto until = Clock::now() + std::chrono::seconds(30);;) {
    unsigned long long c = 0, l = 0, held = 0;
    if (!m.Counts(&c, &l, &held)) return false;
    if (held == 0) break;
    if (Clock::now() > until) return false;
    ev.Until([](const EngineItem&) { return false; }, 50);
  }
  ev.Drain(500);
  const double cpu = CpuSeconds(m.host) - cpu0;
  if (!m.Counts(&c1, &l1)) return false;
  r->offered = c1 - c0;
  r->boardLost = l1 - l0;
  r->captured = ev.records - before.records;
  r->errors = ev.errors - before.errors;
  r->boardReports = ev.boardReports - before.boardReports;
  r->poolFrames = ev.poolFrames - before.poolFrames;
  r->notQueued = ev.notQueued - before.notQueued;
  r->requestsLost = ev.requestsLost - before.requestsLost;
  r->eventsLost = ev.eventsLost - before.eventsLost;
  if (r->offered == 0) return false;
  r->capturedPerOffered = static_cast<double>(r->captured) / static_cast<double>(r->offered);
  r->cpuPerFrameUs = cpu * 1e6 / static_cast<double>(r->offered);
  r->cpuPerCapturedUs = r->captured ? cpu * 1e6 / static_cast<double>(r->captured) : 0;
  r->offeredPerSecond = static_cast<double>(r->offered) / elapsed;
  return true;
}

orb::bench::Ratios Sorted(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v};
}

// ROUNDS a whole number, SECONDS a number of seconds.
bool ArgumentsOk(int argc, char** argv) {
  if (argc > 3) {
    std::fprintf(stderr, "%s: too many arguments\n", orb::bench::ProgramName(argv[0]));
    return false;
  }
  if (argc > 1 && !orb::bench::IsCount(argv[1])) {
    std::fprintf(stderr, "%s: ROUNDS is a whole number above 0, not '%s'\n", orb::bench::ProgramName(argv[0]), argv[1]);
    return false;
  }
  if (argc > 2 && !orb::bench::IsSeconds(argv[2])) {
    std::fprintf(stderr, "%s: SECONDS is a number above 0, not '%s'\n", orb::bench::ProgramName(argv[0]), argv[2]);
    return false;
  }
  return true;
}

constexpr orb::bench::Usage kUsage{
    "[ROUNDS [SECONDS]]",
    "The line analyzer's engine on a fully loaded card (card 1's two E1 lines, Frame Relay at the line\n"
    "rate both ways, about 23,000 frames a second): ROUNDS rounds (default 5) of SECONDS each (default\n"
    "2), each giving the frames captured over the frames offered and the CPU per frame.\n"
    "Goal: every frame captured (captured/offered 1.000).\n",
    true, ArgumentsOk};

}  // namespace

int main(int argc, char** argv) {
  if (const char* part = std::getenv(kPeer)) return std::string(part) == "host" ? RunHost() : 99;
  if (int end = orb::bench::TakeCommandLine(argc, argv, kUsage); end >= 0) return end;
  if (int status = 0; orb::bench::RunPinnings(argv, &status)) return status;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  int status = 0;
  {
    Machine m;
    Events ev;
    if (!m.ok || !StartCapture(ev)) {
      std::printf("the engine did not capture card 1's lines\n");
      status = 1;
    } else {
      std::vector<double> ratio, cpu, cpuCaptured, rate;
      for (int i = 0; i < rounds; ++i) {
        Round r;
        if (!RunRound(m, ev, seconds, &r)) {
          std::printf("round %d failed\n", i + 1);
          status = 1;
          break;
        }
        std::printf("round %d: offered %llu (%.0f/s), captured %llu, lost on the board %llu, engine errors %llu (the "
                    "board's loss reports %llu, frames lost to a full pool %llu, requests not queued %llu, lost to a "
                    "full request queue %llu, display records lost to a full event queue %llu)\n",
                    i + 1, r.offered, r.offeredPerSecond, r.captured, r.boardLost, r.errors, r.boardReports,
                    r.poolFrames, r.notQueued, r.requestsLost, r.eventsLost);
        ratio.push_back(r.capturedPerOffered);
        cpu.push_back(r.cpuPerFrameUs);
        cpuCaptured.push_back(r.cpuPerCapturedUs);
        rate.push_back(r.offeredPerSecond);
      }
      if (status == 0) {
        auto q = Sorted(ratio), c = Sorted(cpu), k = Sorted(cpuCaptured), o = Sorted(rate);
        std::printf("fully loaded E1 card (both lines, both ways, %.0f frames/s offered): captured/offered %.3f "
                    "(%.3f-%.3f); CPU of the engine and the kernel host per frame offered %.1f us (%.1f-%.1f), per "
                    "frame captured %.1f us (%.1f-%.1f)\n",
                    o.Median(), q.Median(), q.Low(), q.High(), c.Median(), c.Low(), c.High(), k.Median(), k.Low(),
                    k.High());
      }
    }
    if (orb::analyzer::GetEngine()) {
      orb::analyzer::StopEngine();
      ev.Until([](const EngineItem& e) {
        return e.code == orb::analyzer::EVT_ENGINE_STOPPED || e.code == orb::analyzer::EVT_ENGINE_ENDED;
      });
      orb::analyzer::WaitEngineEnd();
    }
  }
  std::fflush(stdout);
  return status;
}
