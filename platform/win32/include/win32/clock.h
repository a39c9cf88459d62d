// The one clock behind every wait, time-out and timer of the emulated machine.
//
// Real by default. Tests switch the process to virtual time, in which time
// moves only when Advance() is called, so that long time-outs cost nothing.
// Every blocking wait with a time-out goes through WaitUntil() or SleepUntil(),
// which see the virtual time move.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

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

// The waits under way on the virtual clock, as a test that paces the clock
// sees them (testsupport/paced_clock.h): each blocked thread with its deadline
// and the number of times it looked at what it waits for and went back to
// sleep.
struct WaitSeen {
  int thread = 0;  // the system's thread id
  std::uint64_t deadline = kForever;
  std::uint64_t looks = 0;
};
struct WaitsSeen {
  std::uint64_t generation = 0;  // moved by every wait that begins or ends
  std::vector<WaitSeen> waits;   // of this run of the clock
};
WaitsSeen Waits();
// Moves virtual time on to `to` when no wait began or ended since the
// generation `seen` was read; false (time unmoved) otherwise.
bool AdvanceToIfUnchanged(std::uint64_t to, std::uint64_t seen);

namespace detail {
struct Registry;
// A wait under way, known to the clock while it runs on virtual time (on the
// real clock it records nothing).
class WaitScope {
 public:
  explicit WaitScope(std::uint64_t deadline);
  ~WaitScope();
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;
  // The waiter found nothing to end its wait and sleeps again.
  void Looked() {
    if (active_) looks_.fetch_add(1, std::memory_order_release);
  }

 private:
  friend struct Registry;
  bool active_;
  std::uint32_t run_ = 0;
  int thread_ = 0;
  std::uint64_t deadline_;
  std::atomic<std::uint64_t> looks_{0};
  WaitScope* prev_ = nullptr;
  WaitScope* next_ = nullptr;
};
}  // namespace detail

// How long a blocked waiter sleeps in real time before it looks at the
// virtual clock again.
constexpr int kVirtualPollMicros = 500;

// Waits on cv (with lk held) until pred() holds or the deadline passes.
// Returns pred() at the end, as std::condition_variable::wait_until does.
template <class Cv, class Lock, class Pred>
bool WaitUntil(Cv& cv, Lock& lk, std::uint64_t deadline, Pred pred) {
  detail::WaitScope scope(deadline);
  while (!pred()) {
    if (deadline == kForever) {
      if (IsVirtual()) {
        scope.Looked();
        cv.wait_for(lk, std::chrono::microseconds(kVirtualPollMicros));
      } else {
        cv.wait(lk);
      }
      continue;
    }
    std::uint64_t now = Now();
    if (now >= deadline) return pred();
    if (IsVirtual()) {
      scope.Looked();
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
