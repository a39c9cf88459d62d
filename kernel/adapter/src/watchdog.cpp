// The watchdog task "TERROR ": resets adapters whose ring stopped and, every
// 60 s, those whose firmware lost its ready signature or left the heartbeat
// request unanswered.
#include <atomic>

#include "adapter_internal.h"
#include "runtime/prims.h"

namespace orb::adp::detail {
namespace {

PrimQueue g_queue;
Timer g_timer;
TaskSlot* g_task = nullptr;
std::atomic<ULONG> g_rounds{0};

void Round() {
  bool ready[kAdapters] = {};
  for (ULONG i = 0; i < kAdapters; ++i) {
    AdapterRecord* a = Record(i);
    SerialLock serial(a);
    if (!a->Open) continue;
    if (BoardWord(a, kReadySignature) != kReady) {
      MGRAdapterReset(i);
      continue;
    }
    // It showed "RDY!": asked for its heartbeat below, also when it is reset
    // now, so that a board that hangs again is found at the next round.
    ready[i] = true;
    if (In32(a, kRegDoorbellToBoard) & kBellHeartbeat) {
      Print("<SYS> [MGRErrorTask] Watchdog Timer Expired");
      PutBoardWord(a, kReadySignature, kWatchdogExpired);
      MGRAdapterReset(i);
    }
  }
  for (ULONG i = 0; i < kAdapters; ++i) {
    if (!ready[i]) continue;
    AdapterRecord* a = Record(i);
    // The adapter may have been closed since: only a mapped window is touched.
    SerialLock serial(a);
    if (a->Open && a->Registers) Out32(a, kRegDoorbellToBoard, kBellHeartbeat);
  }
}

void TaskBody() {
  for (;;) {
    Prim* p = WaitPrim(&g_queue);
    if (!p) continue;
    if (p->Code == kResetRequest) {
      MGRAdapterReset(p->Session & 0xFF);
      ReleasePrim(p);
    } else if (p->Code == kWatchdogTimer) {
      Round();
      SetTimer(&g_timer, kWatchdogPeriodMs);
      ++g_rounds;
    } else {
      rtm::ReleasePrimAndData(p);
    }
  }
}

const TaskRecord kTask = {{'T', 'E', 'R', 'R', 'O', 'R', ' ', 0}, 1, TaskBody, 0};

}  // namespace

void StartWatchdog() {
  g_task = InitTask(&kTask);
  InitPrimQueue(&g_queue, g_task);
  // A task that cannot start leaves the watchdog idle, as when no task slot is
  // left: the adapters run unwatched, which is no reason to fail the start.
  if (g_task) static_cast<void>(Run(g_task));
  InitTimer(&g_timer, &g_queue);
  g_timer.Code = kWatchdogTimer;
  SetTimer(&g_timer, kWatchdogPeriodMs);
}

void StopWatchdog() { ClearTimer(&g_timer); }

}  // namespace orb::adp::detail

namespace orb::adp {
PrimQueue* WatchdogQueue() { return &detail::g_queue; }
ULONG WatchdogRounds() { return detail::g_rounds.load(); }
}  // namespace orb::adp
