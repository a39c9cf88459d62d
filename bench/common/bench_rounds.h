#pragma once
// Comparing two things under the same conditions, and under each of the
// ways a machine runs them.
//
// On a machine shared with other work the load (and where the scheduler puts
// the threads) changes between one benchmark and the next: short rounds of
// both kinds taken in turns, each pair giving a ratio, compare the two under
// the same conditions. The median of those ratios is the figure printed.
//
// The figures also depend on how many processors the processes may use:
// RunPinnings starts the program again pinned to one core, to two cores and
// unpinned, one after the other, each run printing its own figures.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace orb::bench {

// The ratios of rounds taken in turns, sorted; their median and spread.
struct Ratios {
  std::vector<double> sorted;
  bool Ok() const { return !sorted.empty(); }
  double Median() const { return sorted[sorted.size() / 2]; }
  double Low() const { return sorted.front(); }
  double High() const { return sorted.back(); }
};

// The seconds work() took on the steady clock; negative when it failed.
template <class Work>
double SecondsOf(Work&& work) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  if (!work()) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// `rounds` rounds, each running a() then b(), which give the seconds they
// took by their own measure (work timed in another process, its start left
// out), negative when they failed (no ratios then). A round's ratio is a's
// time over b's.
template <class A, class B>
Ratios TakeTurnsMeasured(int rounds, A&& a, B&& b) {
  Ratios r;
  for (int i = 0; i < rounds; ++i) {
    const double ta = a();
    if (ta < 0) return {};
    const double tb = b();
    if (tb < 0) return {};
    r.sorted.push_back(tb > 0 ? ta / tb : 0);
  }
  std::sort(r.sorted.begin(), r.sorted.end());
  return r;
}

// `rounds` rounds, each timing a() then b(); each returns false when it
// failed (no ratios then). A round's ratio is a's time over b's. `a` and `b`
// may do different amounts of work in a round (a 10x file against a 1x
// one): the ratio is of the times, the caller scales it. `prepareA` and
// `prepareB` run untimed before each a() and b() (switching from one kind
// of work to the other); false when they failed.
template <class PA, class A, class PB, class B>
Ratios TakeTurns(int rounds, PA&& prepareA, A&& a, PB&& prepareB, B&& b) {
  auto timed = [](auto& prepare, auto& work) {
    return [&prepare, &work] { return prepare() ? SecondsOf(work) : -1.0; };
  };
  return TakeTurnsMeasured(rounds, timed(prepareA, a), timed(prepareB, b));
}

inline bool NothingToPrepare() { return true; }

template <class A, class B>
Ratios TakeTurns(int rounds, A&& a, B&& b) {
  return TakeTurns(rounds, NothingToPrepare, a, NothingToPrepare, b);
}

// CPU seconds (user and system) of RUSAGE_SELF or RUSAGE_CHILDREN.
inline double UsageCpuSeconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// CPU seconds of this process's children that have ended and been waited
// for, their own waited-for children included.
inline double ChildrenCpuSeconds() { return UsageCpuSeconds(RUSAGE_CHILDREN); }

// CPU seconds of this process, every thread counted.
inline double OwnCpuSeconds() { return UsageCpuSeconds(RUSAGE_SELF); }

// Ratios on the margin, by the clock on the wall and by the CPU time of the
// child processes (for work done by programs run as children: on a loaded
// machine, the time they wait for a processor is not counted).
struct MarginRatios {
  Ratios wall, cpu;
};

// The same with the difference of two measures as each side: (a10 - a1)
// over (b10 - b1) per round, where each pair runs the same work at two
// sizes, so that what each pays once (a start-up) cancels out.
template <class A10, class A1, class B10, class B1>
MarginRatios TakeTurnsOnMargin(int rounds, A10&& a10, A1&& a1, B10&& b10, B1&& b1) {
  using Clock = std::chrono::steady_clock;
  struct Times {
    double wall, cpu;
  };
  auto time = [](auto& f, Times* t) {
    const double cpu0 = ChildrenCpuSeconds();
    const auto t0 = Clock::now();
    bool ok = f();
    t->wall = std::chrono::duration<double>(Clock::now() - t0).count();
    t->cpu = ChildrenCpuSeconds() - cpu0;
    return ok;
  };
  auto ratio = [](double a10, double a1, double b10, double b1) {
    const double margin = b10 - b1;
    return margin > 0 ? (a10 - a1) / margin : 0;
  };
  MarginRatios r;
  for (int i = 0; i < rounds; ++i) {
    Times ta10, ta1, tb10, tb1;
    if (!time(a10, &ta10) || !time(a1, &ta1) || !time(b10, &tb10) || !time(b1, &tb1)) return {};
    r.wall.sorted.push_back(ratio(ta10.wall, ta1.wall, tb10.wall, tb1.wall));
    r.cpu.sorted.push_back(ratio(ta10.cpu, ta1.cpu, tb10.cpu, tb1.cpu));
  }
  std::sort(r.wall.sorted.begin(), r.wall.sorted.end());
  std::sort(r.cpu.sorted.begin(), r.cpu.sorted.end());
  return r;
}

// The ratio of two rates taken in turns: each round runs `nb` operations of
// b() then `na` of a() (each false when it failed), and gives a's rate over
// b's. `prepareA` and `prepareB` run untimed before each side's operations.
template <class PA, class A, class PB, class B>
Ratios RateRatios(int rounds, int na, PA&& prepareA, A&& a, int nb, PB&& prepareB, B&& b) {
  auto times = [](int n, auto& op) {
    return [n, &op] {
      for (int i = 0; i < n; ++i)
        if (!op()) return false;
      return true;
    };
  };
  Ratios r = TakeTurns(rounds, prepareB, times(nb, b), prepareA, times(na, a));
  for (double& x : r.sorted) x *= static_cast<double>(na) / nb;
  return r;
}

template <class A, class B>
Ratios RateRatios(int rounds, int na, A&& a, int nb, B&& b) {
  return RateRatios(rounds, na, NothingToPrepare, a, nb, NothingToPrepare, b);
}

// One line for a ratio of rounds: what it compares, its median, the rounds
// and their spread; or that it could not be taken.
inline void PrintRatio(const char* what, const Ratios& r) {
  if (!r.Ok()) {
    std::printf("%s: no ratio (not taken, or a round failed)\n", what);
    return;
  }
  std::printf("%s: ratio %.3g (median of %zu rounds taken in turns; %.3g-%.3g)\n", what, r.Median(), r.sorted.size(),
              r.Low(), r.High());
}

// The variable that tells a run started by RunPinnings how it is pinned.
inline constexpr const char* kPinningVariable = "ORB_BENCH_PINNING";

// How this run is pinned, for its printed lines: "pinned to one core",
// "pinned to two cores", "unpinned" (with the cores it may use, which
// `taskset` may have narrowed, and the machine's load then), or "" for a
// run started by hand.
inline std::string PinningName() {
  const char* p = std::getenv(kPinningVariable);
  if (!p) return "";
  if (std::strcmp(p, "1") == 0) return "pinned to one core";
  if (std::strcmp(p, "2") == 0) return "pinned to two cores";
  std::ifstream loadavg("/proc/loadavg");
  double load = 0;
  loadavg >> load;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const long cores =
      sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : ::sysconf(_SC_NPROCESSORS_ONLN);
  char text[96];
  std::snprintf(text, sizeof text, "unpinned (%ld %s, load average %.1f)", cores, cores == 1 ? "core" : "cores", load);
  return text;
}

// Unless this run was started by it: runs the program again (its arguments
// kept) pinned to the first core it may use, to the first two, and
// unpinned, one after the other, and returns true (the caller then ends with
// `*status`, non-zero when a run failed). False in a run it started, which
// does the work: it first prints how it is pinned.
inline bool RunPinnings(char** argv, int* status) {
  if (std::getenv(kPinningVariable)) {
    std::printf("--- %s ---\n", PinningName().c_str());
    return false;
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cores.push_back(c);
  *status = 0;
  for (const char* pinning : {"1", "2", "all"}) {
    const size_t n = std::strcmp(pinning, "all") == 0 ? cores.size() : std::strtoul(pinning, nullptr, 10);
    if (n > cores.size()) continue;
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child < 0) {
      *status = 1;
      return true;
    }
    if (child == 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (size_t i = 0; i < n; ++i) CPU_SET(cores[i], &set);
      if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(127);
      ::setenv(kPinningVariable, pinning, 1);
      ::execv("/proc/self/exe", argv);
      _exit(127);
    }
    int s = 0;
    if (::waitpid(child, &s, 0) != child || !WIFEXITED(s) || WEXITSTATUS(s) != 0) *status = 1;
  }
  return true;
}

}  // namespace orb::bench
