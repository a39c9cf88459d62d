// Millisecond timers in one delta list, driven by the 20 ms tick.
#include <climits>

#include "rt_internal.h"

using namespace orb::rtm;
using namespace orb::rtm::detail;

namespace {

QueueHead g_timers;
ULONG g_clock = 0;
KTIMER g_tickTimer;
KDPC g_tickDpc;

bool InTimerList(Timer* t) { return L(t) != L(&g_timers); }

void ClearLocked(Timer* t) {
  if (!t->Next) return;
  if (t->Delta > 0 && InTimerList(t->Next)) t->Next->Delta += t->Delta;
  Unlink(t);
}

void ArmTick() {
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(kTickMs) * 10000;
  KeSetTimer(&g_tickTimer, due, &g_tickDpc);
}

void TickDpc(PKDPC, PVOID, PVOID, PVOID) {
  ArmTick();
  TickTimer();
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
  UnLock();
}

void ClearTimer(Timer* T) {
  Lock();
  ClearLocked(T);
  UnLock();
}

ULONG BootTime() { return g_clock; }

void TickTimer() {
  Lock();
  g_clock += kTickMs;
  if (!IsEmpty(&g_timers)) static_cast<Timer*>(g_timers.First)->Delta -= static_cast<LONG>(kTickMs);
  while (!IsEmpty(&g_timers)) {
    auto* t = static_cast<Timer*>(g_timers.First);
    if (t->Delta > 0) break;
    Unlink(t);
    // Lateness carries over into the next timer.
    if (!IsEmpty(&g_timers)) static_cast<Timer*>(g_timers.First)->Delta += t->Delta;
    AppendAndWake(t->Target, t);
  }
  UnLock();
}

}  // extern "C"

namespace orb::rtm {

void StartTick() {
  KeInitializeTimer(&g_tickTimer);
  KeInitializeDpc(&g_tickDpc, TickDpc, nullptr);
  ArmTick();
}

void StopTick() {
  // The deferred call re-arms the timer: cancel, let a queued call finish, cancel again.
  KeCancelTimer(&g_tickTimer);
  KeRemoveQueueDpc(&g_tickDpc);
  KeFlushQueuedDpcs();
  KeCancelTimer(&g_tickTimer);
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
}
}  // namespace detail

}  // namespace orb::rtm
