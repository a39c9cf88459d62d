// Writing and replaying a capture of 100,000 frames, in megabytes per second,
// beside copying the same bytes to a file; and trace records formatted and
// decoded per second. Then rounds of a copy and a replay taken in turns give
// the replay's speed as a share of the copy's (the median), run pinned to one
// core, to two and unpinned: a replay as the analyzer opens a capture (every
// frame decoded by its channel's protocol and handed to the frame display);
// a replay of a capture whose channels decode nothing (reading, converting
// and storing alone); and a process's first replay of that capture (each in
// a process of its own).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_rounds.h"
#include "decode/display.h"
#include "enginetypes/engine_codes.h"
#include "enginetypes/engine_link.h"
#include "engine/trace_list.h"
#include "analyzertest/engine_fixture.h"
#include "logfile/log_file.h"
#include "model/config_store.h"
#include "testsupport/machine_root.h"
#include "ui/user.h"
#include "views/frame_display.h"
#include "win32/machine_paths.h"
#include "win32/memory.h"
#include "bench_usage.h"

namespace {

using namespace orb::analyzer;
using namespace orb::logfile;

constexpr int kFrames = 100000;
constexpr WORD kFrameBytes = 120;
const char* kPath = "C:\\bench.olf";
const char* kCopyPath = "C:\\copy.bin";
constexpr BYTE kDecodeD = 1, kDecodeB = 4;  // LAP-D and PPP

// The analyzer's window: the records formatted for it go to its frame
// display when it has one (as the window shows an opened file: appended
// without following, the display cleared with the trace list), else they
// are freed.
class Window : public EngineHooks {
 public:
  BOOL PostEvent(WORD code, DWORD, ULONG_PTR b, DWORD, DWORD) override {
    if (code == EVT_DISPLAY_RECORD) {
      ++shown;
      auto* record = reinterpret_cast<DisplayRecord*>(b);
      if (display)
        display->Append(record, false);
      else
        FreeDisplayRecord(record);
    } else if (code == EVT_TRACE_CLEARED && display) {
      display->Clear();
    }
    return 1;
  }
  BOOL PostRequest(WORD, DWORD, ULONG_PTR) override { return 1; }
  void NeutraliseDisplayEvents() override {}
  long shown = 0;
  FrameDisplay* display = nullptr;
};

// The analyzer's frame display in a window of its own, with the analyzer's
// default buffer (the last 300 records kept).
struct Display {
  HWND parent = nullptr;
  std::unique_ptr<FrameDisplay> display;

  Display() {
    parent = CreateWindowExA(0, "STATIC", "parent", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                             nullptr);
    display = std::make_unique<FrameDisplay>(parent, 101, nullptr);
    if (!display->Create(parent)) {
      display.reset();
      return;
    }
    MoveWindow(display->Handle(), 0, 0, 600, 400, TRUE);
    display->SetActive(true);
    display->SetLimit(kLimitDropOldest, 300);
  }
  ~Display() {
    display.reset();
    if (parent) DestroyWindow(parent);
  }
};

// One machine root, board and capture for the whole run.
struct Capture {
  orb::test::TempMachineRoot root;
  Window window;
  TraceList list;
  BoardConfig* board = nullptr;
  std::size_t fileBytes = 0;

  Capture() {
    orb::machine::EnsureLayout();
    SetEngineHooks(&window);
    board = orb::analyzer::test::BuildBoard({{0x81, 1, 3}});
    SetLiveBoardConfig(MakeBoardConfigRef(board));
    SelectBoardConfig(1);
    BuildLocalHostInfo();
    SelectHostInfo(1);
    InitTraceList(&list);
    SetTraceListMode(&list, kModeCircular, 0);
    // PPP on the B channels (LCP configure requests), LAP-D on the D channel.
    static const BYTE ppp[] = {0xFF, 0x03, 0xC0, 0x21, 0x01, 0x01, 0x00, 0x0E, 0x01, 0x04,
                               0x05, 0xDC, 0x05, 0x06, 0x12, 0x34, 0x56, 0x78};
    static const BYTE lapd[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x02, 0x00, 0x01, 0x05, 0x04,
                                0x03, 0x80, 0x90, 0xA3, 0x18, 0x01, 0x89};
    for (int i = 0; i < kFrames; ++i) {
      TraceRecord* r = AllocTraceRecord(kTraceFrame, kFrameBytes);
      bool d = i % 3 == 0;
      r->frame.object = d ? ObjectAddress{{0x10, 1, 1, 2}} : ObjectAddress{{0x10, 2, 1, 1, 1}};
      r->frame.frameLength = kFrameBytes;
      r->frame.time = TraceTime{10, 0, static_cast<WORD>(i / 1000 % 60), static_cast<WORD>(i % 1000)};
      BYTE* data = TraceData(r);
      for (WORD k = 0; k < kFrameBytes; ++k) data[k] = static_cast<BYTE>(k * 7 + i);
      if (d) {
        std::copy(std::begin(lapd), std::end(lapd), data);
      } else {
        std::copy(std::begin(ppp), std::end(ppp), data);
      }
      AppendTraceRecord(&list, r);
    }
  }
  ~Capture() {
    FreeTraceRecords(&list);
    ResetBoardConfigStore();
    ResetHostInfo();
    SetEngineHooks(nullptr);
  }
  void Protocols(BYTE d, BYTE b) {
    Lines(board)[0].channels[0].protocol = d;
    Lines(board)[0].channels[1].protocol = b;
    Lines(board)[0].channels[2].protocol = b;
  }
  // Saved with LAP-D on the D channel and PPP on the B channels, as the
  // analyzer saves a capture it decodes; or with no protocol anywhere.
  bool SaveDecoded() {
    Protocols(kDecodeD, kDecodeB);
    return SaveLogFile(kPath, list.head);
  }
  bool SaveUndecoded() {
    Protocols(0, 0);
    return SaveLogFile(kPath, list.head);
  }
};

std::size_t FileSize(const char* windowsPath) {
  int fd = ::open(orb::machine::MapPath(windowsPath).host.c_str(), O_RDONLY);
  off_t size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return size > 0 ? static_cast<std::size_t>(size) : 0;
}

Capture& TheCapture() {
  static Capture c;
  return c;
}

void BM_WriteLog(benchmark::State& state) {
  Capture& c = TheCapture();
  for (auto _ : state) {
    if (!SaveLogFile(kPath, c.list.head)) state.SkipWithError("save failed");
  }
  c.fileBytes = FileSize(kPath);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.fileBytes));
  state.counters["frames"] = kFrames;
}

// Copying the file's bytes to another file: the disk's own speed. The
// number of bytes copied, 0 when the copy failed.
std::size_t CopyFile(const std::string& from, const std::string& to) {
  static std::vector<char> buf(64 * 1024);
  int in = ::open(from.c_str(), O_RDONLY);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::size_t bytes = 0;
  bool ok = in >= 0 && out >= 0;
  for (ssize_t n; ok && (n = ::read(in, buf.data(), buf.size())) > 0; bytes += static_cast<std::size_t>(n)) {
    ok = ::write(out, buf.data(), static_cast<std::size_t>(n)) == n;
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return ok ? bytes : 0;
}

void BM_PlainCopy(benchmark::State& state) {
  Capture& c = TheCapture();
  SaveLogFile(kPath, c.list.head);
  std::string from = orb::machine::MapPath(kPath).host;
  std::string to = orb::machine::MapPath(kCopyPath).host;
  std::size_t bytes = 0;
  for (auto _ : state) {
    if ((bytes = CopyFile(from, to)) == 0) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// A replay of a capture whose channels decode nothing: reading, converting
// and storing only.
void BM_ReplayLog(benchmark::State& state) {
  Capture& c = TheCapture();
  c.SaveUndecoded();
  std::size_t bytes = FileSize(kPath);
  TraceList back;
  InitTraceList(&back);
  SetTraceListMode(&back, kModeCircular, 0);
  TraceListSink sink(&back);
  for (auto _ : state) {
    if (!ReplayLogFile(kPath, &sink) || back.count != static_cast<DWORD>(kFrames)) state.SkipWithError("replay failed");
    state.PauseTiming();
    FreeTraceRecords(&back);
    SelectBoardConfig(1);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// A replay as the analyzer opens a capture: each frame stored, decoded by
// its channel's protocol and handed to the frame display, the display
// cleared with the trace list as the next file is opened.
void BM_ReplayLogAsTheAnalyzer(benchmark::State& state) {
  Capture& c = TheCapture();
  c.SaveDecoded();
  std::size_t bytes = FileSize(kPath);
  Display shown;
  if (!shown.display) return state.SkipWithError("the frame display could not be made");
  c.window.display = shown.display.get();
  TraceList back;
  InitTraceList(&back);
  SetTraceListMode(&back, kModeCircular, 0);
  TraceListSink sink(&back);
  const long before = c.window.shown;
  for (auto _ : state) {
    if (!ReplayLogFile(kPath, &sink) || back.count != static_cast<DWORD>(kFrames)) state.SkipWithError("replay failed");
    SelectBoardConfig(1);
  }
  FreeTraceRecords(&back);
  c.window.display = nullptr;
  if (c.window.shown - before != static_cast<long>(state.iterations()) * kFrames)
    state.SkipWithError("records not shown");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}

// Trace records formatted and decoded, the window freeing each record.
void BM_FormatAndDecode(benchmark::State& state) {
  Capture& c = TheCapture();
  c.Protocols(kDecodeD, kDecodeB);
  SelectBoardConfig(1);
  long before = c.window.shown;
  for (auto _ : state) {
    for (TraceRecord* r = c.list.head; r; r = r->next) FormatFrame(r, kOriginRedisplay);
  }
  if (c.window.shown - before != static_cast<long>(state.iterations()) * kFrames) state.SkipWithError("records not shown");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}

BENCHMARK(BM_WriteLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayLogAsTheAnalyzer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatAndDecode)->Unit(benchmark::kMillisecond);

// What a fresh process's first replay cost: its time, the page faults it
// took and the most memory the process held (its resident high-water mark,
// which a new program starts afresh).
struct FirstReplay {
  double seconds = 0;
  long faults = 0;
  long maxKilobytes = 0;
};

const char* kFreshProcessOption = "--fresh-process";
const char* kReplay = "replay";
const char* kFill = "fill";
const char* kSmallPages = "small-pages";

// The process's resident high-water mark in kilobytes; 0 when unknown. (The
// rusage figure carries the parent's across the program's start.)
long ResidentHighWaterKilobytes() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kilobytes = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kilobytes) == 1) break;
  }
  std::fclose(f);
  return kilobytes;
}

// Times work() (false when it failed) and writes its FirstReplay on standard
// output; `done` runs after the memory is measured. The process's status.
template <class Work, class Done>
int TimeInThisProcess(Work&& work, Done&& done) {
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = work();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ::getrusage(RUSAGE_SELF, &after);
  const long kilobytes = ResidentHighWaterKilobytes();
  done();
  if (!ok) return 1;
  std::printf("%.9f %ld %ld\n", seconds, after.ru_minflt - before.ru_minflt, kilobytes);
  return 0;
}

// In a process started for it (the machine root named by the environment):
// `what` kReplay replays the file `arg` once; kFill only writes `arg` blocks
// of record memory (what a replay's records take, without reading or
// converting anything), the floor of a first replay. `pages` kSmallPages
// refuses large pages to the process, as a system that has none free to give.
int FreshProcess(const char* what, const char* arg, const char* pages) {
  if (std::strcmp(pages, kSmallPages) == 0 && ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) return 1;
  if (std::strcmp(what, kFill) == 0) {
    std::vector<void*> blocks(std::strtoul(arg, nullptr, 10));
    return TimeInThisProcess(
        [&] {
          for (void*& b : blocks) {
            if (!(b = orb::mem::AllocLargeBlock(kTraceRecordBlockBytes))) return false;
            std::memset(b, 0, kTraceRecordBlockBytes);
          }
          return true;
        },
        [&] {
          for (void* b : blocks) std::free(b);
        });
  }
  Window window;
  SetEngineHooks(&window);
  TraceList back;
  InitTraceList(&back);
  SetTraceListMode(&back, kModeCircular, 0);
  TraceListSink sink(&back);
  return TimeInThisProcess([&] { return ReplayLogFile(arg, &sink) && back.count == static_cast<DWORD>(kFrames); },
                           [&] {
                             FreeTraceRecords(&back);
                             SetEngineHooks(nullptr);
                           });
}

// Starts this program again to do `what` once; false when it could not be
// started or the work failed.
bool RunFreshProcess(const char* what, const char* arg, const char* pages, FirstReplay* out) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  std::fflush(stdout);
  pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (child == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    char* args[] = {const_cast<char*>("logfile_bench"), const_cast<char*>(kFreshProcessOption),
                    const_cast<char*>(what), const_cast<char*>(arg), const_cast<char*>(pages), nullptr};
    ::execv("/proc/self/exe", args);
    _exit(127);
  }
  ::close(fds[1]);
  char text[128] = {};
  std::size_t got = 0;
  for (ssize_t n; got + 1 < sizeof text && (n = ::read(fds[0], text + got, sizeof text - 1 - got)) > 0;) {
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  return std::sscanf(text, "%lf %ld %ld", &out->seconds, &out->faults, &out->maxKilobytes) == 3 && out->seconds > 0;
}

// Rounds of a copy (timed here) and a fresh process's work (timed by that
// process, its start not counted) taken in turns: the work's speed as a
// share of the copy's, and the medians of its faults and memory.
struct FirstRounds {
  orb::bench::Ratios ratios;
  long faults = 0;
  long maxKilobytes = 0;
};

template <class Copy>
FirstRounds TakeFreshProcesses(int rounds, const char* what, const char* arg, const char* pages, Copy& copy) {
  FirstRounds out;
  std::vector<long> faults, kilobytes;
  out.ratios = orb::bench::TakeTurnsMeasured(
      rounds, [&] { return orb::bench::SecondsOf(copy); },
      [&] {
        FirstReplay f;
        if (!RunFreshProcess(what, arg, pages, &f)) return -1.0;
        faults.push_back(f.faults);
        kilobytes.push_back(f.maxKilobytes);
        return f.seconds;
      });
  if (!out.ratios.Ok()) return {};
  std::sort(faults.begin(), faults.end());
  std::sort(kilobytes.begin(), kilobytes.end());
  out.faults = faults[faults.size() / 2];
  out.maxKilobytes = kilobytes[kilobytes.size() / 2];
  return out;
}

// Rounds of a copy and a replay of the same file taken in turns
// (bench_rounds.h): replays in this process, each first clearing the records
// of the one before, as the analyzer's does; first as the analyzer opens a
// capture (every frame decoded and handed to the frame display), then of
// the capture saved with no protocol on its channels (nothing decoded).
// Then a fresh process's first replay of that one, each in a process of its
// own, with large pages as the system gives them and with none, beside a
// fresh process that only writes as much record memory.
void AlternateRounds() {
  constexpr int kRounds = 15;
  constexpr int kFirstRounds = 9;
  Capture& c = TheCapture();
  const std::string from = orb::machine::MapPath(kPath).host;
  const std::string to = orb::machine::MapPath(kCopyPath).host;
  TraceList back;
  InitTraceList(&back);
  SetTraceListMode(&back, kModeCircular, 0);
  TraceListSink sink(&back);
  auto copy = [&] { return CopyFile(from, to) > 0; };
  auto replay = [&] {
    bool ok = ReplayLogFile(kPath, &sink) && back.count == static_cast<DWORD>(kFrames);
    SelectBoardConfig(1);
    return ok;
  };
  // The records' memory is kept from one replay to the next: the blocks
  // asked of the system are those of the first, which is not counted.
  orb::bench::Ratios shownRatios;
  std::size_t decodedBytes = 0;
  {
    Display shown;
    if (!shown.display || !c.SaveDecoded()) {
      std::printf("the frame display could not be made, or the capture saved\n");
      return;
    }
    decodedBytes = FileSize(kPath);
    c.window.display = shown.display.get();
    const long before = c.window.shown;
    if (replay()) shownRatios = orb::bench::TakeTurns(kRounds, copy, replay);
    if (c.window.shown - before != static_cast<long>(shownRatios.sorted.size() + 1) * kFrames) shownRatios = {};
    c.window.display = nullptr;
  }
  FreeTraceRecords(&back);
  if (!shownRatios.Ok()) {
    std::printf("the copy or the replay as the analyzer opens a capture failed\n");
    return;
  }
  if (!c.SaveUndecoded() || !replay()) {
    std::printf("the replay failed\n");
    return;
  }
  const orb::bench::Ratios r = orb::bench::TakeTurns(kRounds, copy, replay);
  FreeTraceRecords(&back);
  const std::string blocks = std::to_string(GetTraceRecordMemory().blocksFromSystem);
  struct Kind {
    const char* pages;
    const char* name;
    FirstRounds replay, fill;
  } kinds[] = {{"large-pages", "large pages as the system gives them", {}, {}}, {kSmallPages, "no large pages", {}, {}}};
  for (Kind& k : kinds) {
    k.replay = TakeFreshProcesses(kFirstRounds, kReplay, kPath, k.pages, copy);
    k.fill = TakeFreshProcesses(kFirstRounds, kFill, blocks.c_str(), k.pages, copy);
    if (!k.replay.ratios.Ok() || !k.fill.ratios.Ok()) {
      std::printf("the copy, the replay or the fill failed\n");
      return;
    }
  }
  if (!r.Ok()) {
    std::printf("the copy or the replay failed\n");
    return;
  }
  const std::string pinning = orb::bench::PinningName();
  const char* sep = pinning.empty() ? "" : ": ";
  std::printf("%s%s%d rounds of a copy and a replay as the analyzer opens a %.1f MB capture (each of its %d frames "
              "decoded and handed to the frame display) taken in turns: the replay runs at %.2f of a file copy's "
              "speed (median; %.2f-%.2f)\n",
              pinning.c_str(), sep, kRounds, decodedBytes / 1e6, kFrames, shownRatios.Median(), shownRatios.Low(),
              shownRatios.High());
  std::printf("%s%s%d rounds of a copy and a replay of the %.1f MB capture saved with no protocol on its channels "
              "(nothing decoded: read, converted and stored) taken in turns: the replay runs at %.2f of a file "
              "copy's speed (median; %.2f-%.2f)\n",
              pinning.c_str(), sep, kRounds, FileSize(kPath) / 1e6, r.Median(), r.Low(), r.High());
  for (const Kind& k : kinds) {
    std::printf("%s%s%d rounds of a copy and a fresh process's first replay of it taken in turns, %s: the first "
                "replay runs at %.2f of a file copy's speed (median; %.2f-%.2f); %ld page faults, the process "
                "holding %.1f MB at most (medians); only writing the records' %s blocks of %zu MB in a fresh "
                "process runs at %.2f (%.2f-%.2f)\n",
                pinning.c_str(), sep, kFirstRounds, k.name, k.replay.ratios.Median(), k.replay.ratios.Low(),
                k.replay.ratios.High(), k.replay.faults, k.replay.maxKilobytes / 1024.0, blocks.c_str(),
                kTraceRecordBlockBytes >> 20, k.fill.ratios.Median(), k.fill.ratios.Low(), k.fill.ratios.High());
  }
}

}  // namespace

constexpr orb::bench::Usage kUsage{nullptr,
                                   "Writing and replaying a capture of 100,000 frames beside copying the same\n"
                                   "file: as the analyzer opens it (every frame decoded and handed to the frame\n"
                                   "display), and saved with nothing to decode; trace records formatted and\n"
                                   "decoded per second; a process's first replay in a process of its own. Goal:\n"
                                   "a replay as the analyzer opens a capture at half a copy's speed or more.\n",
                                   true};

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], kFreshProcessOption) == 0) return FreshProcess(argv[2], argv[3], argv[4]);
  if (int end = orb::bench::TakeCommandLine(argc, argv, kUsage); end >= 0) return end;
  if (int status = 0; orb::bench::RunPinnings(argv, &status)) return status;
  benchmark::Initialize(&argc, argv);
  // First, while no replay has given memory back to keep.
  AlternateRounds();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
