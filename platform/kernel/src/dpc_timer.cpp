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
      // One call at a time, whichever thread runs it (interrupt threads run
      // the calls their routines queued, see RunQueuedDpcs).
      work.wait(lk, [this] { return head != nullptr && !running; });
      RunFirst(lk, DISPATCH_LEVEL);
      if (!head) idle.notify_all();
    }
  }

  // Runs the first queued call (m held, head not null, none running); the
  // thread is back at `level` afterwards.
  void RunFirst(std::unique_lock<std::mutex>& lk, KIRQL level) {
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
    SetCurrentIrql(DISPATCH_LEVEL);
    routine(dpc, context, a1, a2);
    SetCurrentIrql(level);
    lk.lock();
    running = false;
  }
};

// Set on interrupt threads: the calls they queue are theirs to run once the
// routine has returned, as a processor runs them when it leaves the
// interrupt's level; the DPC thread is not woken for them.
[[gnu::tls_model("initial-exec")]] thread_local bool t_drainsDpcs = false;  // as the IRQL (irql.cpp)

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
  // Under m: the due time the thread sleeps until (kForever: until a timer
  // is set). Only a timer due earlier wakes it, or the cancel of the one it
  // sleeps for.
  std::uint64_t sleepsUntil = orb::clk::kForever;

  // A timer inserted, due at `due` (m held).
  void Wake(std::uint64_t due) {
    if (due >= sleepsUntil) return;
    dirty = true;
    changed.notify_one();
  }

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
        // The DPC is read before the signal: a waiter woken by it may end
        // the timer's life (a one-shot timer in its frame) at once.
        PKDPC dpc = t->Dpc;
        {
          std::lock_guard<std::mutex> dl(DispatcherLock());
          SignalLocked(&t->Header);
        }
        if (dpc) KeInsertQueueDpc(dpc, nullptr, nullptr);
      }
      t = next;
    }
  }

  void Loop() {
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
      std::uint64_t due = Earliest();
      sleepsUntil = due;
      if (due == orb::clk::kForever) {
        changed.wait(lk, [this] { return dirty; });
      } else {
        // A switch of clocks (tests) makes the due time one of the other
        // clock's: it is looked up again.
        const std::uint32_t run = orb::clk::Run();
        orb::clk::WaitUntil(changed, lk, due,
                            [&] { return dirty || orb::clk::Now() >= due || orb::clk::Run() != run; });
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
  if (!t_drainsDpcs) e.work.notify_one();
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

namespace orb::kernel::detail {

void DrainDpcsOnThisThread() { t_drainsDpcs = true; }

bool DrainDpcsHere(bool on) {
  const bool was = t_drainsDpcs;
  t_drainsDpcs = on;
  return was;
}

void RunQueuedDpcs() {
  DpcEngine& e = Dpcs();
  std::unique_lock<std::mutex> lk(e.m);
  if (e.running) {
    // The DPC thread is in a call: it takes the queue on afterwards.
    if (e.head) e.work.notify_one();
    return;
  }
  if (!e.head) return;
  const KIRQL level = KeGetCurrentIrql();
  while (e.head && !e.running) e.RunFirst(lk, level);
  if (!e.head) {
    e.idle.notify_all();
  } else {
    e.work.notify_one();
  }
}

}  // namespace orb::kernel::detail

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
  e.Wake(due);
  return was;
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
  return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

BOOLEAN KeCancelTimer(PKTIMER Timer) {
  TimerEngine& e = Timers();
  std::lock_guard<std::mutex> lk(e.m);
  BOOLEAN was = Timer->Inserted;
  if (was) {
    e.Remove(Timer);
    // The thread no longer sleeps until the time of a timer that is gone
    // (nor counts as a timed waiter on the virtual clock meanwhile).
    if (Timer->DueTime == e.sleepsUntil) {
      e.dirty = true;
      e.changed.notify_one();
    }
  }
  return was;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
  std::lock_guard<std::mutex> dl(DispatcherLock());
  return Timer->Header.SignalState > 0;
}

namespace orb::kernel {

std::uint64_t NextTimerDue() {
  TimerEngine& e = Timers();
  std::lock_guard<std::mutex> lk(e.m);
  return e.Earliest();
}

void RunDueTimers() {
  {
    TimerEngine& e = Timers();
    std::lock_guard<std::mutex> lk(e.m);
    e.ExpireDue();
  }
  KeFlushQueuedDpcs();
}

}  // namespace orb::kernel
