// One entry reported to the Application log, by a source registered once,
// against how many entries the log holds already (the argument): a write
// should not cost more as the log fills up to its maximum size.
//
//   build/ci/bench/eventlog/eventlog_bench
#include <benchmark/benchmark.h>

#include <vector>

#include "testsupport/machine_root.h"
#include "win32/clock.h"
#include "win32/eventlog.h"
#include "win32/win32.h"
#include "bench_usage.h"

namespace {

bool Report(HANDLE source, DWORD id) {
  const char* strings[] = {"END Call 3 - Duration 0 (ISDN cause NORMAL_CLEARING - more 0x0)"};
  return ReportEventA(source, EVENTLOG_SUCCESS, 0, id, nullptr, 1, 0, strings, nullptr) != FALSE;
}

void BM_ReportEvent(benchmark::State& state) {
  orb::test::TempMachineRoot root;
  HANDLE source = RegisterEventSourceA(nullptr, "Tester");
  if (!source) return state.SkipWithError("no event source");
  const DWORD held = static_cast<DWORD>(state.range(0));
  for (DWORD id = 0; id < held; ++id)
    if (!Report(source, id)) return state.SkipWithError("the log did not fill");
  DWORD id = held;
  for (auto _ : state) {
    if (!Report(source, ++id)) return state.SkipWithError("a report failed");
  }
  DeregisterEventSource(source);
}
// An entry here takes about 140 bytes: 3,000 of them are near the default
// maximum size of 512 KB.
BENCHMARK(BM_ReportEvent)->Arg(0)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);

// The same entry reported in groups (the argument: entries a group) through
// ReportEventsA, one transaction a group, each entry at its own time; the
// log holds `held` entries first. "per_entry" is the wall time an entry costs.
void ReportInGroups(benchmark::State& state, DWORD held) {
  orb::test::TempMachineRoot root;
  HANDLE source = RegisterEventSourceA(nullptr, "Tester");
  if (!source) return state.SkipWithError("no event source");
  for (DWORD id = 0; id < held; ++id)
    if (!Report(source, id)) return state.SkipWithError("the log did not fill");
  const char* strings[] = {"END Call 3 - Duration 0 (ISDN cause NORMAL_CLEARING - more 0x0)"};
  std::vector<EVENTLOG_REPORT> group(static_cast<std::size_t>(state.range(0)));
  DWORD id = held;
  for (auto _ : state) {
    for (EVENTLOG_REPORT& r : group) r = {orb::clk::WallMs(), EVENTLOG_SUCCESS, 0, ++id, 1, 0, strings, nullptr, 0};
    if (!ReportEventsA(source, group.data(), static_cast<DWORD>(group.size())))
      return state.SkipWithError("a group failed");
  }
  state.counters["per_entry"] = benchmark::Counter(static_cast<double>(group.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
  DeregisterEventSource(source);
}

void BM_ReportEvents(benchmark::State& state) { ReportInGroups(state, 1000); }
BENCHMARK(BM_ReportEvents)->Arg(1)->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same in a full log (an entry here takes 128 bytes: 4,200 of them are
// more than its 512 KB): each group overwrites the log's oldest entries.
void BM_ReportEventsToAFullLog(benchmark::State& state) { ReportInGroups(state, 4200); }
BENCHMARK(BM_ReportEventsToAFullLog)->Arg(1)->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A source registered and let go, as a program that registers it for each
// report does on top of the report.
void BM_RegisterEventSource(benchmark::State& state) {
  orb::test::TempMachineRoot root;
  if (orb::eventlog::RegisterSource("Tester", "System", "Tester.dll") != ERROR_SUCCESS)
    return state.SkipWithError("the source was not registered");
  for (auto _ : state) {
    HANDLE source = RegisterEventSourceA(nullptr, "Tester");
    if (!source) return state.SkipWithError("no event source");
    DeregisterEventSource(source);
  }
}
BENCHMARK(BM_RegisterEventSource)->Unit(benchmark::kMicrosecond);

}  // namespace

constexpr orb::bench::Usage kUsage{nullptr,
                                   "One event reported to a log that already holds none, 1,000 or 3,000 entries,\n"
                                   "the same entry reported in groups, and a source registered and let go.\n",
                                   false};

int main(int argc, char** argv) { return orb::bench::BenchmarkMain(argc, argv, kUsage); }
