// How a benchmark's run names its pinning in the lines it prints: an
// unpinned run the cores it may use (its affinity, as `taskset` or the
// pinning runs leave it), not every core of the machine.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <string>

#include "bench_rounds.h"

namespace {

TEST(BenchPinning, AnUnpinnedRunNamesTheCoresItMayUse) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  setenv(orb::bench::kPinningVariable, "all", 1);
  const struct {
    int cores;
    const char* named;
  } kCases[] = {{1, "unpinned (1 core, load average "}, {2, "unpinned (2 cores, load average "}};
  for (const auto& c : kCases) {
    if (CPU_COUNT(&allowed) < c.cores) continue;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int core = 0, taken = 0; core < CPU_SETSIZE && taken < c.cores; ++core)
      if (CPU_ISSET(core, &allowed)) CPU_SET(core, &some), ++taken;
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    const std::string name = orb::bench::PinningName();
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(name.rfind(c.named, 0), 0u) << name;
  }
  unsetenv(orb::bench::kPinningVariable);
}

}  // namespace
