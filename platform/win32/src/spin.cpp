#include "win32/spin.h"

#include <sched.h>
#include <time.h>

#include <cstdlib>

namespace orb::spin {

namespace {
std::uint64_t ReadMax() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) < 2) return 0;
  if (const char* v = std::getenv("ORB_SPIN_MAX_US")) {
    char* end = nullptr;
    unsigned long us = std::strtoul(v, &end, 10);
    if (end != v && *end == '\0' && us <= 1000000) return static_cast<std::uint64_t>(us) * 1000;
  }
  return 50 * 1000;
}
}  // namespace

std::uint64_t MaxNanoseconds() {
  static const std::uint64_t max = ReadMax();
  return max;
}

std::uint64_t NowNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace orb::spin
