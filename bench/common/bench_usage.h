#pragma once
// A benchmark program's command line, taken before it starts anything (a
// run pinned, a machine, a child): --help (or -h) prints its usage on
// standard output and ends it with 0; an argument it does not take prints
// the usage on standard error and ends it with 2.
//
//   constexpr orb::bench::Usage kUsage{nullptr, "What it compares ...\n", true};
//   int main(int argc, char** argv) {
//     if (int end = orb::bench::TakeCommandLine(argc, argv, kUsage); end >= 0) return end;
//     ...
//   }
//
// A program that takes Google Benchmark's options (arguments == nullptr)
// takes those alone (--benchmark_..., --v=N), and its usage lists them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_rounds.h"

namespace orb::bench {

// What a benchmark's usage says.
struct Usage {
  // Its own arguments after its name ("[ROUNDS [SECONDS]]"), or nullptr for
  // Google Benchmark's options.
  const char* arguments;
  // What it measures, beside what, and its goal: lines, each ending in '\n'.
  const char* what;
  // It runs itself pinned to one core, to two cores and unpinned
  // (RunPinnings).
  bool pinnings;
  // Checks the program's own arguments (arguments != nullptr): argv[1..].
  bool (*argumentsOk)(int argc, char** argv) = nullptr;
};

inline const char* ProgramName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

inline void PrintUsage(std::FILE* to, const char* name, const Usage& usage) {
  std::fprintf(to, "usage: %s %s\n", name, usage.arguments ? usage.arguments : "[Google Benchmark's options]");
  std::fputs(usage.what, to);
  if (usage.pinnings) {
    std::fprintf(to,
                 "It runs itself three times, one after the other: pinned to the first core it may use, to the\n"
                 "first two, and unpinned. One of them alone:\n"
                 "  pinned to one core:   %s=1 taskset -c 0 %s\n"
                 "  pinned to two cores:  %s=2 taskset -c 0,1 %s\n"
                 "  unpinned:             %s=all %s\n",
                 kPinningVariable, name, kPinningVariable, name, kPinningVariable, name);
  }
  if (!usage.arguments && to == stdout) {
    std::fputs("Google Benchmark's options:\n", to);
    std::fflush(to);
    benchmark::PrintDefaultHelp();
  } else if (!usage.arguments) {
    std::fprintf(to, "%s --help lists Google Benchmark's options.\n", name);
  }
}

// Google Benchmark's own options.
inline bool IsBenchmarkOption(const char* a) {
  return std::strncmp(a, "--benchmark_", 12) == 0 || std::strncmp(a, "--v=", 4) == 0;
}

// -1 when the program goes on; otherwise the status it ends with, its usage
// printed.
inline int TakeCommandLine(int argc, char** argv, const Usage& usage) {
  const char* name = ProgramName(argv[0]);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage(stdout, name, usage);
      std::fflush(stdout);
      return 0;
    }
  }
  bool ok = true;
  if (usage.arguments) {
    ok = !usage.argumentsOk || usage.argumentsOk(argc, argv);
  } else {
    for (int i = 1; i < argc && ok; ++i) {
      ok = IsBenchmarkOption(argv[i]);
      if (!ok) std::fprintf(stderr, "%s: unknown argument '%s'\n", name, argv[i]);
    }
  }
  if (ok) return -1;
  PrintUsage(stderr, name, usage);
  return 2;
}

// A whole positive number, as a round count.
inline bool IsCount(const char* text) {
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  return *text && !*end && n > 0 && n < 1000000;
}

// A positive number of seconds.
inline bool IsSeconds(const char* text) {
  char* end = nullptr;
  const double s = std::strtod(text, &end);
  return *text && !*end && s > 0 && s < 86400;
}

// The main of a program of Google Benchmark's benchmarks alone, run as it is
// started (not pinned by itself): its command line taken, then its
// benchmarks.
inline int BenchmarkMain(int argc, char** argv, const Usage& usage) {
  if (int end = TakeCommandLine(argc, argv, usage); end >= 0) return end;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace orb::bench
