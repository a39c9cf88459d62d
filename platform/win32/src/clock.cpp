#include "win32/clock.h"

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

detail::TimedWaitScope::TimedWaitScope(bool a) : active(a) {
  if (active) run = static_cast<std::uint32_t>(g_timedWaiters.fetch_add(1, std::memory_order_acq_rel) >> 32);
}
detail::TimedWaitScope::~TimedWaitScope() {
  if (!active) return;
  std::uint64_t v = g_timedWaiters.load(std::memory_order_acquire);
  while ((v >> 32) == run && !g_timedWaiters.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel)) {
  }
}

void SleepUntil(std::uint64_t deadline) {
  detail::TimedWaitScope scope(deadline != kForever && IsVirtual());
  for (;;) {
    std::uint64_t now = Now();
    if (now >= deadline) return;
    if (IsVirtual()) {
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
