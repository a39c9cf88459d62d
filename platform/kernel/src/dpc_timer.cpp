// Deferred procedure calls (one thread at dispatch level) and kernel timers
// (one thread that watches the machine's clock).
#include <condition_variable>
#include <thread>

#include "internal.h"
#include "win32/clock.h"

namespace {

using namespace orb::kernel::detail;

// ---- deferred procedure calls ----------------------------------------------

struct DpcEngine {
  std::mutex m;
  std::condition_variable work;
  std::condition_variable idle;
  KDPC* head = nullptr;
  KDPC* tail = nullptr;
  bool running = false;

  DpcEngine() { std::thread([this] { Loop(); }).detach(); }

  void Loop() {
    SetCurrentIrql(DISPATCH_LEVEL);
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
      work.wait(lk, [this] { return head != nullptr; });
      KDPC* dpc = head;
      head = dpc->Next;
      if (!head) tail = nullptr;
      dpc->Next = nullptr;
      dpc->Inserted = 0;
      PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
      PVOID context = dpc->DeferredContext;
      PVOID a1 = dpc->SystemArgument1;
      PVOID a2 = dpc->SystemArgument2;
      running = true;
      lk.unlock();
      routine(dpc, context, a1, a2);
      SetCurrentIrql(DISPATCH_LEVEL);
      lk.lock();
      running = false;
      if (!head) idle.notify_all();
    }
  }
};

DpcEngine& Dpcs() {
  static DpcEngine* engine = new DpcEngine;  // lives for the whole process
  return *engine;
}

// ---- timers ---------------------------------------------------------------------

struct TimerEngine {
  std::mutex m;
  std::condition_variable changed;
  KTIMER* first = nullptr;
  bool dirty = false;

  TimerEngine() { std::thread([this] { Loop(); }).detach(); }

  void Insert(KTIMER* t) {
    t->Prev = nullptr;
    t->Next = first;
    if (first) first->Prev = t;
    first = t;
    t->Inserted = 1;
  }

  void Remove(KTIMER* t) {
    if (t->Prev) {
      t->Prev->Next = t->Next;
    } else {
      first = t->Next;
    }
    if (t->Next) t->Next->Prev = t->Prev;
    t->Next = t->Prev = nullptr;
    t->Inserted = 0;
  }

  std::uint64_t Earliest() const {
    std::uint64_t due = orb::clk::kForever;
    for (KTIMER* t = first; t; t = t->Next) {
      if (t->DueTime < due) due = t->DueTime;
    }
    return due;
  }

  // Expires every timer due now (m held).
  void ExpireDue() {
    std::uint64_t now = orb::clk::Now();
    for (KTIMER* t = first; t;) {
      KTIMER* next = t->Next;
      if (t->DueTime <= now) {
        Remove(t);
        if (t->Period > 0) {
          t->DueTime = now + static_cast<std::uint64_t>(t->Period);
          Insert(t);
        }
        {
          std::lock_guard<std::mutex> dl(DispatcherLock());
          SignalLocked(&t->Header);
        }
        if (t->Dpc) KeInsertQueueDpc(t->Dpc, nullptr, nullptr);
      }
      t = next;
    }
  }

  void Loop() {
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
      std::uint64_t due = Earliest();
      if (due == orb::clk::kForever) {
        changed.wait(lk, [this] { return dirty; });
      } else {
        orb::clk::WaitUntil(changed, lk, due, [&] { return dirty || orb::clk::Now() >= due; });
      }
      dirty = false;
      ExpireDue();
    }
  }
};

TimerEngine& Timers() {
  static TimerEngine* engine = new TimerEngine;  // lives for the whole process
  return *engine;
}

}  // namespace

void KeInitializeDpc(PKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
  Dpc->Type = 0x13;
  Dpc->Importance = 1;
  Dpc->Inserted = 0;
  Dpc->Next = nullptr;
  Dpc->DeferredRoutine = DeferredRoutine;
  Dpc->DeferredContext = DeferredContext;
  Dpc->SystemArgument1 = nullptr;
  Dpc->SystemArgument2 = nullptr;
}

BOOLEAN KeInsertQueueDpc(PKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
  DpcEngine& e = Dpcs();
  std::lock_guard<std::mutex> lk(e.m);
  if (Dpc->Inserted) return FALSE;
  Dpc->Inserted = 1;
  Dpc->SystemArgument1 = SystemArgument1;
  Dpc->SystemArgument2 = SystemArgument2;
  Dpc->Next = nullptr;
  if (e.tail) {
    e.tail->Next = Dpc;
  } else {
    e.head = Dpc;
  }
  e.tail = Dpc;
  e.work.notify_one();
  return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PKDPC Dpc) {
  DpcEngine& e = Dpcs();
  std::lock_guard<std::mutex> lk(e.m);
  if (!Dpc->Inserted) return FALSE;
  KDPC* prev = nullptr;
  for (KDPC* d = e.head; d; prev = d, d = d->Next) {
    if (d != Dpc) continue;
    if (prev) {
      prev->Next = d->Next;
    } else {
      e.head = d->Next;
    }
    if (e.tail == d) e.tail = prev;
    break;
  }
  Dpc->Next = nullptr;
  Dpc->Inserted = 0;
  return TRUE;
}

void KeFlushQueuedDpcs() {
  DpcEngine& e = Dpcs();
  std::unique_lock<std::mutex> lk(e.m);
  e.idle.wait(lk, [&] { return e.head == nullptr && !e.running; });
}

void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) {
  Timer->Header.Type = Type == SynchronizationTimer ? kTimerSynchronization : kTimerNotification;
  Timer->Header.SignalState = 0;
  Timer->Header.WaitListHead = nullptr;
  Timer->DueTime = 0;
  Timer->Period = 0;
  Timer->Dpc = nullptr;
  Timer->Inserted = 0;
  Timer->Next = Timer->Prev = nullptr;
}

void KeInitializeTimer(PKTIMER Timer) { KeInitializeTimerEx(Timer, NotificationTimer); }

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
  std::uint64_t now = orb::clk::Now();
  std::uint64_t due;
  if (DueTime.QuadPart < 0) {
    due = now + (static_cast<ULONGLONG>(-DueTime.QuadPart) + 9999) / 10000;
  } else {
    LARGE_INTEGER sys;
    KeQuerySystemTime(&sys);
    due = DueTime.QuadPart <= sys.QuadPart
              ? now
              : now + static_cast<ULONGLONG>(DueTime.QuadPart - sys.QuadPart + 9999) / 10000;
  }
  TimerEngine& e = Timers();
  std::lock_guard<std::mutex> lk(e.m);
  BOOLEAN was = Timer->Inserted;
  if (was) e.Remove(Timer);
  {
    std::lock_guard<std::mutex> dl(DispatcherLock());
    Timer->Header.SignalState = 0;
  }
  Timer->DueTime = due;
  Timer->Period = Period;
  Timer->Dpc = Dpc;
  e.Insert(Timer);
  e.dirty = true;
  e.changed.notify_one();
  return was;
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
  return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

BOOLEAN KeCancelTimer(PKTIMER Timer) {
  TimerEngine& e = Timers();
  std::lock_guard<std::mutex> lk(e.m);
  BOOLEAN was = Timer->Inserted;
  if (was) e.Remove(Timer);
  return was;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
  std::lock_guard<std::mutex> dl(DispatcherLock());
  return Timer->Header.SignalState > 0;
}

namespace orb::kernel {

void RunDueTimers() {
  {
    TimerEngine& e = Timers();
    std::lock_guard<std::mutex> lk(e.m);
    e.ExpireDue();
  }
  KeFlushQueuedDpcs();
}

}  // namespace orb::kernel
