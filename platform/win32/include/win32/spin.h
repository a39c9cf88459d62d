// Looking again for a short while before going to sleep.
//
// A thread that sleeps to wait for an answer due within microseconds pays
// for the sleep twice: the wake-up of a processor that went idle, and the
// other thread's wake-up call. Where answers usually come that fast, the
// waiter looks again for a while first. Each place that waits keeps its own
// budget: an answer caught by looking, or one that came soon after the
// look gave up, raises it (up to a bound); a long wait halves it, so a place
// whose waits are long soon looks for no more than a microsecond before it
// sleeps. A process allowed a single
// processor never looks again (the answer could not come meanwhile).
#pragma once

#include <algorithm>
#include <cstdint>

namespace orb::spin {

// The most a place looks again before sleeping, in nanoseconds:
// ORB_SPIN_MAX_US in the environment (0: never), else 50 us; 0 when the
// process may run on one processor only.
std::uint64_t MaxNanoseconds();

// Tells the processor this thread is looking in a loop.
inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

std::uint64_t NowNanoseconds();

// One place that waits, with its budget; used by one thread at a time.
class Site {
 public:
  // Looks at ready() until it is true or the budget is spent; true when it
  // became true. After a false answer the caller sleeps until ready and then
  // calls Slept().
  template <class Ready>
  bool Look(Ready&& ready) {
    if (ready()) return true;
    const std::uint64_t max = MaxNanoseconds();
    if (max == 0) return false;
    const std::uint64_t budget = budget_ < kFloor ? kFloor : budget_;
    start_ = NowNanoseconds();
    for (unsigned i = 1;; ++i) {
      Relax();
      if (ready()) {
        const std::uint64_t spent = NowNanoseconds() - start_;
        start_ = 0;
        if (2 * spent + kFloor > budget_) budget_ = std::min(max, 2 * spent + kFloor);
        return true;
      }
      if ((i & 7) == 0 && NowNanoseconds() - start_ >= budget) return false;
    }
  }
  // The wait after a false Look ended asleep: an answer that came within the
  // bound is looked for that long next time. A wait up to four times the
  // bound counts as short too: waking a thread on an idle processor alone
  // may take longer than the bound, so the answer likely came well before
  // the thread woke. A longer wait halves the budget.
  void Slept() {
    if (start_ == 0) return;
    const std::uint64_t waited = NowNanoseconds() - start_, max = MaxNanoseconds();
    start_ = 0;
    if (waited < max) {
      budget_ = std::min(max, 2 * waited + kFloor);
    } else if (waited < 4 * max) {
      budget_ = max;
    } else {
      budget_ /= 2;
    }
  }
  std::uint64_t Budget() const { return budget_; }

 private:
  static constexpr std::uint64_t kFloor = 1000;  // a place always looks for 1 us
  std::uint64_t budget_ = kFloor;
  std::uint64_t start_ = 0;  // of the look that ended without the answer
};

}  // namespace orb::spin
