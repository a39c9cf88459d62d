// Millisecond timers in one delta list, driven by the 20 ms tick.
//
// The tick is counted on the machine's clock: the kernel timer behind it is
// set only while a timer is armed, for the tick that expires the first one,
// and the ticks that passed meanwhile are counted whenever the list or the
// clock is looked at. A machine whose timers are all idle is not woken 50
// times a second for nothing.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "rt_internal.h"
#include "win32/clock.h"

using namespace orb::rtm;
using namespace orb::rtm::detail;

namespace {

QueueHead g_timers;
ULONG g_clock = 0;
KTIMER g_tickTimer;
KDPC g_tickDpc;
// Under the lock: whether the tick runs (between StartTick and StopTick),
// when on the clock the last tick counted fell, and when the kernel timer is
// due (kForever when it is not set).
bool g_ticking = false;
std::uint64_t g_tickedAt = 0;
std::uint64_t g_armedFor = orb::clk::kForever;

bool InTimerList(Timer* t) { return L(t) != L(&g_timers); }

void ClearLocked(Timer* t) {
  if (!t->Next) return;
  if (t->Delta > 0 && InTimerList(t->Next)) t->Next->Delta += t->Delta;
  Unlink(t);
}

// `ticks` ticks: the clock moves and the timers they bring due expire (the
// lock held).
void TicksLocked(ULONG ticks) {
  const LONGLONG ms = static_cast<LONGLONG>(ticks) * kTickMs;
  g_clock += static_cast<ULONG>(ms);
  if (!IsEmpty(&g_timers)) {
    auto* first = static_cast<Timer*>(g_timers.First);
    first->Delta = static_cast<LONG>(std::max<LONGLONG>(LONG_MIN, first->Delta - ms));
  }
  while (!IsEmpty(&g_timers)) {
    auto* t = static_cast<Timer*>(g_timers.First);
    if (t->Delta > 0) break;
    Unlink(t);
    // Lateness carries over into the next timer.
    if (!IsEmpty(&g_timers)) static_cast<Timer*>(g_timers.First)->Delta += t->Delta;
    AppendAndWake(t->Target, t);
  }
}

// The ticks that fell on the clock since the last one counted (lock held).
void CatchUpLocked() {
  if (!g_ticking) return;
  const std::uint64_t now = orb::clk::Now();
  if (now < g_tickedAt + kTickMs) return;
  const std::uint64_t ticks = (now - g_tickedAt) / kTickMs;
  g_tickedAt += ticks * kTickMs;
  TicksLocked(static_cast<ULONG>(std::min<std::uint64_t>(ticks, ULONG_MAX / kTickMs)));
}

// The kernel timer set for the tick that expires the first timer, or
// cancelled when none is armed (lock held).
void ArmLocked() {
  if (!g_ticking) return;
  if (IsEmpty(&g_timers)) {
    if (g_armedFor != orb::clk::kForever) KeCancelTimer(&g_tickTimer);
    g_armedFor = orb::clk::kForever;
    return;
  }
  const LONG delta = static_cast<Timer*>(g_timers.First)->Delta;
  const std::uint64_t ticks = delta <= 0 ? 1 : (static_cast<std::uint64_t>(delta) + kTickMs - 1) / kTickMs;
  const std::uint64_t due = g_tickedAt + ticks * kTickMs;
  if (due == g_armedFor) return;
  const std::uint64_t now = orb::clk::Now();
  LARGE_INTEGER relative;
  relative.QuadPart = -static_cast<LONGLONG>(due > now ? due - now : 0) * 10000;
  KeSetTimer(&g_tickTimer, relative, &g_tickDpc);
  g_armedFor = due;
}

void TickDpc(PKDPC, PVOID, PVOID, PVOID) {
  Lock();
  g_armedFor = orb::clk::kForever;  // it has fired
  CatchUpLocked();
  ArmLocked();
  UnLock();
}

}  // namespace

extern "C" {

void InitTimer(Timer* T, PrimQueue* Target) {
  T->Next = nullptr;
  T->Prev = nullptr;
  T->Target = Target;
  T->Delta = 0;
}

void SetTimer(Timer* T, ULONG Milliseconds) {
  Lock();
  CatchUpLocked();
  ClearLocked(T);
  LONG remaining = Milliseconds > static_cast<ULONG>(0x7FFFFFFF) ? 0x7FFFFFFF : static_cast<LONG>(Milliseconds);
  Timer* walk = static_cast<Timer*>(g_timers.First);
  while (InTimerList(walk) && walk->Delta < remaining) {
    remaining -= walk->Delta;
    walk = walk->Next;
  }
  T->Delta = remaining;
  InsertBefore(walk, T);
  if (InTimerList(walk)) walk->Delta -= remaining;
  ArmLocked();
  UnLock();
}

void ClearTimer(Timer* T) {
  Lock();
  ClearLocked(T);
  UnLock();
}

ULONG BootTime() {
  Lock();
  CatchUpLocked();
  const ULONG now = g_clock;
  UnLock();
  return now;
}

void TickTimer() {
  Lock();
  TicksLocked(1);
  ArmLocked();
  UnLock();
}

}  // extern "C"

namespace orb::rtm {

void StartTick() {
  KeInitializeTimer(&g_tickTimer);
  KeInitializeDpc(&g_tickDpc, TickDpc, nullptr);
  Lock();
  g_ticking = true;
  g_tickedAt = orb::clk::Now();
  g_armedFor = orb::clk::kForever;
  ArmLocked();
  UnLock();
}

void StopTick() {
  Lock();
  CatchUpLocked();
  g_ticking = false;
  UnLock();
  // A deferred call under way sets nothing once the tick has stopped:
  // cancel, let a queued call finish, cancel again.
  KeCancelTimer(&g_tickTimer);
  KeRemoveQueueDpc(&g_tickDpc);
  KeFlushQueuedDpcs();
  KeCancelTimer(&g_tickTimer);
  Lock();
  g_armedFor = orb::clk::kForever;
  UnLock();
}

void SetBootTime(ULONG Milliseconds) {
  Lock();
  g_clock = Milliseconds;
  UnLock();
}

namespace detail {
void ResetTimers() {
  InitLinks(&g_timers);
  g_clock = 0;
  g_ticking = false;
  g_tickedAt = 0;
  g_armedFor = orb::clk::kForever;
}
}  // namespace detail

}  // namespace orb::rtm
