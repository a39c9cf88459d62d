// Primitives per second from the host to a board and back through the two
// rings: STD_DATA_REQ with 0, 64, 512 and 4000 data bytes sent by a module,
// taken by the board's firmware, looped back as STD_DATA_IND (its data copied
// into the host by the DMA channel) and delivered to the module, with up to 32
// requests under way. Beside it, in the same run, a memcpy of the same bytes
// there and back. The ratios printed last, memcpy over rings and each size
// over empty primitives, are medians of rounds of both kinds taken in turns
// (bench_rounds.h); the program runs pinned to one core, to two and
// unpinned.
//
// Runs on the real clock, on a machine root of its own.
//
//   build/dev/bench/board/ring_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "testsupport/board_device.h"
#include "adapter/hw.h"
#include "board/board.h"
#include "board/image.h"
#include "manager/manager.h"
#include "runtime/primcodes.h"
#include "runtime/runtime.h"
#include "testsupport/machine_root.h"
#include "win32/clock.h"
#include "bench_rounds.h"
#include "bench_usage.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr ULONG kWindow = 32;    // requests under way at most
constexpr ULONG kPerRun = 2000;  // round trips timed per iteration
constexpr USHORT kSession = 5;

std::mutex g_lock;
std::condition_variable g_cv;
ULONG g_looped = 0;  // STD_DATA_IND received
ULONG g_opened = 0;  // MGR_USER_OPENED received
ULONG g_bytes = 0;   // data bytes received back

void Receive(Prim* p) {
  ULONG bytes = 0;
  for (Buffer* b = p->Data; b; b = b->Next) bytes += b->Length;
  USHORT code = p->Code;
  if (p->Data) ReleaseBufferChain(p->Data);
  ReleasePrim(p);
  std::lock_guard<std::mutex> lk(g_lock);
  if (code == STD_DATA_IND) {
    ++g_looped;
    g_bytes += bytes;
  } else if (code == MGR_USER_OPENED) {
    ++g_opened;
  }
  g_cv.notify_all();
}

ModuleInterface g_interface{nullptr, Receive};
ModuleRecord g_module{{'G', 'T', '4', ' ', ' ', ' ', ' ', 0}, {}, &g_interface};

bool SendRequest(USHORT code, const UCHAR* data, ULONG length) {
  Prim* p = AllocPrim();
  if (!p) return false;
  p->Code = code;
  p->Session = kSession;
  std::memset(p->Param, 0, 8);
  p->Data = nullptr;
  if (length) {
    p->Data = CreateBuffer(length);
    if (!p->Data) {
      ReleasePrim(p);
      return false;
    }
    std::memcpy(p->Data->DataPtr, data, length);
    p->Data->Length = length;
  }
  g_interface.Send(p);
  return true;
}

// One board with loop-back, opened as adapter 0, and a session on it.
class Machine {
 public:
  Machine() {
    orb::rtm::Startup(nullptr);
    orb::rtm::ClaimStartupBuffers();
    // What a module driver claims for a window of 4000-byte data both ways.
    ClaimSysBuf(3 * kWindow, orb::rtm::kClassSizes[5]);
    ClaimSysBuf(3 * kWindow, orb::rtm::kClassSizes[2]);
    ClaimSysBuf(3 * kWindow, orb::rtm::kClassSizes[1]);
    orb::rtm::SetCurrentOwner(&owner_);
    orb::board::BoardConfig config;
    config.loopBack = true;
    ULONG slot = orb::board::Plug(config);
    orb::board::Resources r = orb::board::ResourcesOf(slot);
    HWSetBoardDevice(slot);
    if (!orb::board::WriteImage(orb::board::DefaultImagePath(slot), {})) return;
    orb::adp::Startup();
    if (MGRRegisterModule(0x40, &g_module) != 0) return;
    orb::adp::Settings s;
    s.vector = static_cast<UCHAR>(r.vector);
    s.ioPort = static_cast<USHORT>(r.ioPort);
    s.memoryBase = r.memoryBase;
    s.memoryLength = r.memoryLength;
    s.imagePath = "\\SystemRoot\\System32\\drivers\\CVNCARD0.BIN";
    if (MGRAdapterOpen(orb::adp::BuildConfiguration(s), slot) != 0) return;
    const UCHAR open[4] = {0xFF, 0xFF, 0, static_cast<UCHAR>(slot)};
    if (!SendRequest(MGR_OPEN_USER, open, sizeof open)) return;
    std::unique_lock<std::mutex> lk(g_lock);
    ready_ = g_cv.wait_for(lk, std::chrono::seconds(10), [] { return g_opened == 1; });
  }
  ~Machine() {
    orb::adp::Shutdown();
    orb::rtm::StopTasks(&owner_);
    KeFlushQueuedDpcs();
    orb::board::UnplugAll();
    for (ULONG i = 0; i < HW_ADAPTER_DEVICES; ++i) HWSetAdapterDevice(i, nullptr);
    orb::rtm::Shutdown();
  }
  bool ready() const { return ready_; }

 private:
  orb::test::TempMachineRoot root_;
  int owner_ = 0;
  bool ready_ = false;
};

Machine* g_machine = nullptr;

Machine& TheMachine() {
  if (!g_machine) g_machine = new Machine;
  return *g_machine;
}

// The last figures of each size, printed after the run.
struct Figures {
  double prims = 0, ringRate = 0, copyRate = 0;
};
std::vector<std::pair<ULONG, Figures>> g_figures;

// Seconds for n round trips of `size` data bytes with the window full.
double LoopBack(ULONG n, const std::vector<UCHAR>& data, bool* ok) {
  ULONG base;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    base = g_looped;
  }
  auto start = Clock::now();
  for (ULONG sent = 0; sent < n; ++sent) {
    std::unique_lock<std::mutex> lk(g_lock);
    if (!g_cv.wait_for(lk, std::chrono::seconds(10), [&] { return sent - (g_looped - base) < kWindow; })) {
      *ok = false;
      return 0;
    }
    lk.unlock();
    if (!SendRequest(STD_DATA_REQ, data.data(), static_cast<ULONG>(data.size()))) {
      *ok = false;
      return 0;
    }
  }
  std::unique_lock<std::mutex> lk(g_lock);
  *ok = g_cv.wait_for(lk, std::chrono::seconds(10), [&] { return g_looped - base == n; });
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds for n copies of the data there and back.
double Memcpy(ULONG n, const std::vector<UCHAR>& data) {
  std::vector<UCHAR> board(data.size() + 1), back(data.size() + 1);
  auto start = Clock::now();
  for (ULONG i = 0; i < n; ++i) {
    std::memcpy(board.data(), data.data(), data.size());
    benchmark::ClobberMemory();
    std::memcpy(back.data(), board.data(), data.size());
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(back.data());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_RingLoopBack(benchmark::State& state) {
  if (!TheMachine().ready()) {
    state.SkipWithError("the board did not come up");
    return;
  }
  const ULONG size = static_cast<ULONG>(state.range(0));
  std::vector<UCHAR> data(size);
  for (ULONG i = 0; i < size; ++i) data[i] = static_cast<UCHAR>(i * 7 + 1);
  double ringSeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    bool ok = true;
    double ring = LoopBack(kPerRun, data, &ok);
    if (!ok) {
      state.SkipWithError("a looped-back primitive did not come back");
      return;
    }
    state.SetIterationTime(ring);
    ringSeconds += ring;
    copySeconds += Memcpy(kPerRun, data);
  }
  double trips = static_cast<double>(state.iterations()) * kPerRun;
  state.SetItemsProcessed(static_cast<int64_t>(trips));
  state.SetBytesProcessed(static_cast<int64_t>(trips * size));
  Figures f{trips / ringSeconds, trips * size / ringSeconds, trips * size / copySeconds};
  state.counters["prims_per_s"] = f.prims;
  if (size) state.counters["memcpy_bytes_per_s"] = f.copyRate;
  if (g_figures.empty() || g_figures.back().first != size) g_figures.emplace_back(size, f);
  g_figures.back().second = f;
}
BENCHMARK(BM_RingLoopBack)->Arg(0)->Arg(64)->Arg(512)->Arg(4000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The comparisons, in rounds taken in turns: for each data size, memcpy's
// rate over the rings' and the rings' rate over their rate for empty
// primitives.
void RatiosInTurns() {
  constexpr int kRounds = 7;
  const std::vector<UCHAR> empty;
  auto rings = [](const std::vector<UCHAR>& data) {
    return [&data] {
      bool ok = true;
      LoopBack(kPerRun, data, &ok);
      return ok;
    };
  };
  for (ULONG size : {64u, 512u, 4000u}) {
    std::vector<UCHAR> data(size, 0x5A);
    const std::string bytes = std::to_string(size) + "-byte";
    orb::bench::PrintRatio((bytes + " copies there and back by memcpy per second over primitives looped back through "
                                    "the rings")
                               .c_str(),
                           orb::bench::TakeTurns(kRounds, rings(data), [&] {
                             Memcpy(kPerRun, data);
                             return true;
                           }));
    orb::bench::PrintRatio((bytes + " primitives per second through the rings over empty ones").c_str(),
                           orb::bench::TakeTurns(kRounds, rings(empty), rings(data)));
  }
}

}  // namespace

constexpr orb::bench::Usage kUsage{nullptr,
                                   "Primitives per second from the host to a simulated board and back through its\n"
                                   "two rings (0, 64, 512 and 4000 data bytes), beside a memcpy of the same bytes\n"
                                   "there and back; it prints the ratios.\n",
                                   true};

int main(int argc, char** argv) {
  if (int end = orb::bench::TakeCommandLine(argc, argv, kUsage); end >= 0) return end;
  if (int status = 0; orb::bench::RunPinnings(argv, &status)) return status;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nthrough the rings and back, beside memcpy of the same bytes there and back:\n");
  for (const auto& [size, f] : g_figures) {
    if (size) {
      std::printf("%5u bytes: %9.0f primitives/s, rings %8.1f MB/s, memcpy %9.1f MB/s\n", static_cast<unsigned>(size),
                  f.prims, f.ringRate / 1e6, f.copyRate / 1e6);
    } else {
      std::printf("%5u bytes: %9.0f primitives/s (no data to copy)\n", static_cast<unsigned>(size), f.prims);
    }
  }
  if (TheMachine().ready()) RatiosInTurns();
  delete g_machine;
  return 0;
}
