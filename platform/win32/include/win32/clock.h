// The one clock behind every wait, time-out and timer of the emulated machine.
//
// Real by default. Tests switch the process to virtual time, in which time
// moves only when Advance() is called, so that long time-outs cost nothing.
// Every blocking wait with a time-out goes through WaitUntil() or SleepUntil(),
// which see the virtual time move.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orb::clk {

constexpr std::uint64_t kForever = ~std::uint64_t{0};

// Milliseconds since the clock started (monotonic).
std::uint64_t Now();

// Deadline for a time-out in milliseconds (INFINITE, 0xFFFFFFFF, means forever).
std::uint64_t DeadlineAfter(std::uint32_t timeoutMs);

void UseVirtual(std::uint64_t startMs = 0);
void UseReal();
bool IsVirtual();

// Moves virtual time forward (no effect on the real clock).
void Advance(std::uint64_t ms);

// Wall-clock time of day (seconds since 1970 and milliseconds); virtual time
// moves it too, from the moment UseVirtual() was called.
std::int64_t WallMs();

// Which run of the clock this is: each switch between the real and the
// virtual clock starts another (deadlines taken in one mean nothing in the
// next).
std::uint32_t Run();

// Number of threads now blocked in WaitUntil or SleepUntil with a finite
// deadline taken on the virtual clock in this run. A test waits until its waiter is blocked
// before it advances time, instead of sleeping for real and hoping.
int TimedWaiters();
// Spins (in real time) until at least n timed waiters are blocked; false
// when they are not within a minute, so that a waiter that never blocks
// fails a test instead of hanging it.
bool AwaitTimedWaiters(int n);

namespace detail {
struct TimedWaitScope {
  explicit TimedWaitScope(bool active);
  ~TimedWaitScope();
  bool active;
  std::uint32_t run = 0;
};
}  // namespace detail

// How long a blocked waiter sleeps in real time before it looks at the
// virtual clock again.
constexpr int kVirtualPollMicros = 500;

// Waits on cv (with lk held) until pred() holds or the deadline passes.
// Returns pred() at the end, as std::condition_variable::wait_until does.
template <class Cv, class Lock, class Pred>
bool WaitUntil(Cv& cv, Lock& lk, std::uint64_t deadline, Pred pred) {
  detail::TimedWaitScope scope(deadline != kForever && IsVirtual());
  while (!pred()) {
    if (deadline == kForever) {
      if (IsVirtual()) {
        cv.wait_for(lk, std::chrono::microseconds(kVirtualPollMicros));
      } else {
        cv.wait(lk);
      }
      continue;
    }
    std::uint64_t now = Now();
    if (now >= deadline) return pred();
    if (IsVirtual()) {
      cv.wait_for(lk, std::chrono::microseconds(kVirtualPollMicros));
    } else {
      cv.wait_for(lk, std::chrono::milliseconds(deadline - now));
    }
  }
  return true;
}

// Sleeps until the deadline on this clock.
void SleepUntil(std::uint64_t deadline);
void SleepFor(std::uint64_t ms);

}  // namespace orb::clk
