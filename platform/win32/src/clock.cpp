#include "win32/clock.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orb::clk {
namespace {

std::atomic<bool> g_virtual{false};
std::atomic<std::uint64_t> g_virtualNow{0};
std::atomic<std::int64_t> g_virtualWallBase{0};  // wall time when virtual time was 0

// The clock's run (bumped by each switch of clocks, high 32 bits) and the
// timed waiters that took their deadline in that run (low 32 bits), in one
// word: a wait left from an earlier run is not a waiter of this one, and its
// end takes nothing from this run's count.
std::atomic<std::uint64_t> g_timedWaiters{0};
constexpr std::uint64_t kRunUnit = std::uint64_t{1} << 32;

void NextRun() {
  std::uint64_t v = g_timedWaiters.load(std::memory_order_acquire);
  while (!g_timedWaiters.compare_exchange_weak(v, (v & ~(kRunUnit - 1)) + kRunUnit, std::memory_order_acq_rel)) {
  }
}

std::chrono::steady_clock::time_point Origin() {
  static const auto origin = std::chrono::steady_clock::now();
  return origin;
}

std::int64_t RealWallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::uint64_t Now() {
  if (g_virtual.load(std::memory_order_acquire)) return g_virtualNow.load(std::memory_order_acquire);
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - Origin())
                                        .count());
}

std::uint64_t DeadlineAfter(std::uint32_t timeoutMs) {
  if (timeoutMs == 0xFFFFFFFFu) return kForever;
  return Now() + timeoutMs;
}

void UseVirtual(std::uint64_t startMs) {
  g_virtualNow.store(startMs, std::memory_order_release);
  g_virtualWallBase.store(RealWallMs() - static_cast<std::int64_t>(startMs));
  g_virtual.store(true, std::memory_order_release);
  NextRun();
}

void UseReal() {
  g_virtual.store(false, std::memory_order_release);
  NextRun();
}

std::uint32_t Run() { return static_cast<std::uint32_t>(g_timedWaiters.load(std::memory_order_acquire) >> 32); }

bool IsVirtual() { return g_virtual.load(std::memory_order_acquire); }

void Advance(std::uint64_t ms) { g_virtualNow.fetch_add(ms, std::memory_order_acq_rel); }

std::int64_t WallMs() {
  if (IsVirtual()) return g_virtualWallBase.load() + static_cast<std::int64_t>(Now());
  return RealWallMs();
}

int TimedWaiters() { return static_cast<int>(g_timedWaiters.load(std::memory_order_acquire) & (kRunUnit - 1)); }

bool AwaitTimedWaiters(int n) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (TimedWaiters() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// The waits under way on the virtual clock: a list of their scopes (each
// lives in its waiter's frame), changed and read under the lock.
struct detail::Registry {
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static WaitScope*& First() {
    static WaitScope* first = nullptr;
    return first;
  }
  static std::uint64_t& Generation() {
    static std::uint64_t generation = 0;
    return generation;
  }
  static void Add(WaitScope* w) {
    std::lock_guard<std::mutex> lk(Lock());
    w->next_ = First();
    if (w->next_) w->next_->prev_ = w;
    First() = w;
    ++Generation();
  }
  static void Remove(WaitScope* w) {
    std::lock_guard<std::mutex> lk(Lock());
    if (w->prev_) {
      w->prev_->next_ = w->next_;
    } else {
      First() = w->next_;
    }
    if (w->next_) w->next_->prev_ = w->prev_;
    ++Generation();
  }
  static WaitsSeen Seen() {
    WaitsSeen seen;
    const std::uint32_t run = Run();
    std::lock_guard<std::mutex> lk(Lock());
    seen.generation = Generation();
    for (WaitScope* w = First(); w; w = w->next_) {
      if (w->run_ != run) continue;
      seen.waits.push_back(WaitSeen{w->thread_, w->deadline_, w->looks_.load(std::memory_order_acquire)});
    }
    return seen;
  }
};

namespace {
int ThisThread() {
  thread_local const int id = static_cast<int>(syscall(SYS_gettid));
  return id;
}
}  // namespace

WaitsSeen Waits() { return detail::Registry::Seen(); }

bool AdvanceToIfUnchanged(std::uint64_t to, std::uint64_t seen) {
  std::lock_guard<std::mutex> lk(detail::Registry::Lock());
  if (detail::Registry::Generation() != seen) return false;
  std::uint64_t now = g_virtualNow.load(std::memory_order_acquire);
  while (now < to && !g_virtualNow.compare_exchange_weak(now, to, std::memory_order_acq_rel)) {
  }
  return true;
}

detail::WaitScope::WaitScope(std::uint64_t deadline) : active_(IsVirtual()), deadline_(deadline) {
  if (!active_) return;
  if (deadline != kForever) {
    run_ = static_cast<std::uint32_t>(g_timedWaiters.fetch_add(1, std::memory_order_acq_rel) >> 32);
  } else {
    run_ = Run();
  }
  thread_ = ThisThread();
  Registry::Add(this);
}

detail::WaitScope::~WaitScope() {
  if (!active_) return;
  Registry::Remove(this);
  if (deadline_ == kForever) return;
  std::uint64_t v = g_timedWaiters.load(std::memory_order_acquire);
  while ((v >> 32) == run_ && !g_timedWaiters.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel)) {
  }
}

void SleepUntil(std::uint64_t deadline) {
  detail::WaitScope scope(deadline);
  for (;;) {
    std::uint64_t now = Now();
    if (now >= deadline) return;
    if (IsVirtual()) {
      scope.Looked();
      std::this_thread::sleep_for(std::chrono::microseconds(kVirtualPollMicros));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(deadline - now));
    }
  }
}

void SleepFor(std::uint64_t ms) {
  if (ms == kForever) {
    SleepUntil(kForever);
    return;
  }
  SleepUntil(Now() + ms);
}

}  // namespace orb::clk
