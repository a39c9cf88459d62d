// Dispatcher objects, waits, system threads and fast mutexes.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <vector>

#include "internal.h"
#include "perthread.h"
#include "win32/clock.h"

struct KTHREAD {
  DISPATCHER_HEADER Header;  // signalled when the thread has ended
  std::atomic<int> References{1};
  KPRIORITY Priority = 8;
  PKSTART_ROUTINE StartRoutine = nullptr;
  PVOID StartContext = nullptr;
  bool System = false;
};

namespace orb::kernel::detail {
namespace {

// One waiting thread; its entries sit in the wait lists of the objects it
// waits on. Waiters are never freed: a thread's goes back to a pool when the
// thread ends, so that a signaller may notify one it found in a wait list
// after giving up the dispatcher lock (the next owner of a reused waiter
// takes that as a spurious wake and waits on).
// A wait without a time-out sleeps on the waiter's word instead of its
// condition variable: woken, it takes the dispatcher lock as any thread
// does, so that giving the lock up afterwards costs no wake of another.
// (A condition variable's waiter takes the lock back marked contended.)
struct Waiter {
  std::condition_variable cv;
  // A wait on the word: 0 while it waits, 1 once woken, 2 while asleep on
  // the word (only then does a waker need a system call). The waiter goes
  // to sleep at once: looking at the word for a while first kept the
  // threads that were to set it from their processor when processors were
  // few or busy, and gained nothing when they were not.
  std::atomic<std::uint32_t> word{0};
  bool onWord = false;                 // under the dispatcher lock: how it waits now
  Waiter* nextFree = nullptr;
  void Wake(bool word) {
    if (!word) {
      cv.notify_one();
      return;
    }
    if (this->word.exchange(1, std::memory_order_acq_rel) == 2)
      ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&this->word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
                0);
  }
  // Waits until the word is set (the dispatcher lock not held).
  void SleepOnWord() {
    std::uint32_t waiting = 0;
    if (word.compare_exchange_strong(waiting, 2, std::memory_order_acq_rel)) {
      while (word.load(std::memory_order_acquire) == 2) {
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
      }
    }
  }
};

struct WaitEntry {
  WaitEntry* next;
  WaitEntry* prev;
  Waiter* waiter;
};

std::mutex& WaiterPoolLock() {
  static std::mutex* m = new std::mutex;  // lives for the whole process
  return *m;
}
Waiter* g_freeWaiters = nullptr;

struct ThreadWaiter {
  Waiter* w = nullptr;
  Waiter& Get() {
    if (!w) {
      std::lock_guard<std::mutex> lk(WaiterPoolLock());
      if (g_freeWaiters) {
        w = g_freeWaiters;
        g_freeWaiters = w->nextFree;
      } else {
        w = new Waiter;
      }
    }
    return *w;
  }
  ~ThreadWaiter() {
    if (!w) return;
    std::lock_guard<std::mutex> lk(WaiterPoolLock());
    w->nextFree = g_freeWaiters;
    g_freeWaiters = w;
  }
};

// Kept under a thread-specific key (perthread.h): a first wait may come with
// a caller's lock taken, and a thread_local with a destructor would take the
// loader lock then.
PerThread<ThreadWaiter>& ThreadWaiters() {
  static PerThread<ThreadWaiter> values;
  return values;
}

void Link(DISPATCHER_HEADER* h, WaitEntry* e) {
  auto* first = static_cast<WaitEntry*>(h->WaitListHead);
  e->prev = nullptr;
  e->next = first;
  if (first) first->prev = e;
  h->WaitListHead = e;
}

void Unlink(DISPATCHER_HEADER* h, WaitEntry* e) {
  if (e->prev) {
    e->prev->next = e->next;
  } else {
    h->WaitListHead = e->next;
  }
  if (e->next) e->next->prev = e->prev;
}

bool IsSynchronization(const DISPATCHER_HEADER* h) {
  return h->Type == kEventSynchronization || h->Type == kTimerSynchronization;
}

void Consume(DISPATCHER_HEADER* h) {
  if (IsSynchronization(h)) h->SignalState = 0;
}

// Milliseconds on the clock at which a kernel time-out ends.
std::uint64_t DeadlineOf(PLARGE_INTEGER timeout) {
  if (!timeout) return orb::clk::kForever;
  LONGLONG t = timeout->QuadPart;
  if (t < 0) {
    ULONGLONG ms = (static_cast<ULONGLONG>(-t) + 9999) / 10000;
    return orb::clk::Now() + ms;
  }
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  if (t <= now.QuadPart) return orb::clk::Now();
  return orb::clk::Now() + static_cast<ULONGLONG>(t - now.QuadPart + 9999) / 10000;
}

}  // namespace

std::mutex& DispatcherLock() {
  static std::mutex* m = new std::mutex;  // lives for the whole process
  return *m;
}

void SignalLocked(DISPATCHER_HEADER* header) {
  header->SignalState = 1;
  for (auto* e = static_cast<WaitEntry*>(header->WaitListHead); e; e = e->next) {
    e->waiter->Wake(e->waiter->onWord);
  }
}

}  // namespace orb::kernel::detail

using namespace orb::kernel::detail;

// ---- events -------------------------------------------------------------------

void KeInitializeEvent(PKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
  Event->Header.Type = Type == SynchronizationEvent ? kEventSynchronization : kEventNotification;
  Event->Header.SignalState = State ? 1 : 0;
  Event->Header.WaitListHead = nullptr;
}

LONG KeSetEvent(PKEVENT Event, KPRIORITY, BOOLEAN) {
  // The waiters are notified after the lock is given up, so that a woken one
  // does not at once wait for the lock; with more than a few, under it.
  // How each waits is noted under the lock: once it is given up, a waiter
  // may have gone on to another wait (woken then, it looks and waits on).
  constexpr size_t kFew = 8;
  Waiter* woken[kFew];
  bool onWord[kFew];
  size_t n = 0;
  std::unique_lock<std::mutex> lk(DispatcherLock());
  LONG previous = Event->Header.SignalState;
  for (auto* e = static_cast<WaitEntry*>(Event->Header.WaitListHead); e; e = e->next) {
    if (n == kFew) {
      SignalLocked(&Event->Header);
      return previous;
    }
    onWord[n] = e->waiter->onWord;
    woken[n++] = e->waiter;
  }
  Event->Header.SignalState = 1;
  lk.unlock();
  for (size_t i = 0; i < n; ++i) woken[i]->Wake(onWord[i]);
  return previous;
}

LONG KeResetEvent(PKEVENT Event) {
  std::lock_guard<std::mutex> lk(DispatcherLock());
  LONG previous = Event->Header.SignalState;
  Event->Header.SignalState = 0;
  return previous;
}

void KeClearEvent(PKEVENT Event) { KeResetEvent(Event); }

LONG KeReadStateEvent(PKEVENT Event) {
  std::lock_guard<std::mutex> lk(DispatcherLock());
  return Event->Header.SignalState;
}

// ---- waits --------------------------------------------------------------------

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON,
                                  KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Timeout, PVOID) {
  if (Count == 0) return STATUS_INVALID_PARAMETER;
  std::uint64_t deadline = DeadlineOf(Timeout);
  auto header = [&](ULONG i) { return static_cast<DISPATCHER_HEADER*>(Object[i]); };
  int satisfied = -1;
  auto check = [&]() {
    if (WaitType == WaitAny) {
      for (ULONG i = 0; i < Count; ++i) {
        if (header(i)->SignalState > 0) {
          satisfied = static_cast<int>(i);
          return true;
        }
      }
      return false;
    }
    for (ULONG i = 0; i < Count; ++i) {
      if (header(i)->SignalState <= 0) return false;
    }
    satisfied = 0;
    return true;
  };

  // The thread's waiter is made on its first wait, before the dispatcher
  // lock is taken (it may come from the pool, under the pool's lock).
  Waiter& self = ThreadWaiters().Get().Get();
  std::unique_lock<std::mutex> lk(DispatcherLock());
  bool done = check();
  if (!done && deadline != orb::clk::Now()) {
    // Waits on a few objects need no allocation.
    WaitEntry few[4];
    std::vector<WaitEntry> many(Count > 4 ? Count : 0);
    WaitEntry* entries = Count > 4 ? many.data() : few;
    for (ULONG i = 0; i < Count; ++i) {
      entries[i].waiter = &self;
      Link(header(i), &entries[i]);
    }
    if (deadline == orb::clk::kForever) {
      self.onWord = true;
      while (!done) {
        self.word.store(0, std::memory_order_relaxed);
        lk.unlock();
        self.SleepOnWord();
        lk.lock();
        done = check();
      }
      self.onWord = false;
    } else {
      done = orb::clk::WaitUntil(self.cv, lk, deadline, check);
    }
    for (ULONG i = 0; i < Count; ++i) Unlink(header(i), &entries[i]);
  }
  if (!done) return STATUS_TIMEOUT;
  if (WaitType == WaitAny) {
    Consume(header(static_cast<ULONG>(satisfied)));
    return STATUS_WAIT_0 + satisfied;
  }
  for (ULONG i = 0; i < Count; ++i) Consume(header(i));
  return STATUS_SUCCESS;
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout) {
  PVOID objects[1] = {Object};
  return KeWaitForMultipleObjects(1, objects, WaitAny, WaitReason, WaitMode, Alertable, Timeout,
                                  nullptr);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval) {
  orb::clk::SleepUntil(DeadlineOf(Interval));
  return STATUS_SUCCESS;
}

void KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
  // 100 ns units between 1601-01-01 and 1970-01-01.
  constexpr LONGLONG kEpochDelta = 116444736000000000LL;
  CurrentTime->QuadPart = kEpochDelta + orb::clk::WallMs() * 10000;
}

// ---- threads ------------------------------------------------------------------

namespace {

void InitThreadHeader(KTHREAD* t) {
  t->Header.Type = kThreadObject;
  t->Header.SignalState = 0;
  t->Header.WaitListHead = nullptr;
}

// The object of a thread the kernel did not make, made when the thread first
// asks for it (possibly holding a lock) and given up when the thread ends.
struct ForeignThread {
  KTHREAD* thread;
  ForeignThread() : thread(new KTHREAD) { InitThreadHeader(thread); }
  ~ForeignThread() { ObDereferenceObject(thread); }
  ForeignThread(const ForeignThread&) = delete;
  ForeignThread& operator=(const ForeignThread&) = delete;
};

PerThread<ForeignThread>& ForeignThreads() {
  static PerThread<ForeignThread> values;
  return values;
}

// In the process's own thread block, as the IRQL (irql.cpp).
[[gnu::tls_model("initial-exec")]] thread_local KTHREAD* t_current = nullptr;
std::atomic<NTSTATUS> g_failNextCreation{STATUS_SUCCESS};

// Signals the thread object and drops the thread's own reference, however the
// thread ends (return from its routine or PsTerminateSystemThread).
struct ThreadExit {
  KTHREAD* thread;
  ~ThreadExit() {
    {
      std::lock_guard<std::mutex> lk(DispatcherLock());
      SignalLocked(&thread->Header);
    }
    ObDereferenceObject(thread);
  }
};

void* SystemThreadMain(void* context) {
  auto* thread = static_cast<KTHREAD*>(context);
  t_current = thread;
  ThreadExit exit{thread};
  thread->StartRoutine(thread->StartContext);
  return nullptr;
}

}  // namespace

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG, PVOID, HANDLE, PVOID,
                              PKSTART_ROUTINE StartRoutine, PVOID StartContext) {
  NTSTATUS fail = g_failNextCreation.exchange(STATUS_SUCCESS);
  if (fail != STATUS_SUCCESS) return fail;
  auto* thread = new KTHREAD;
  InitThreadHeader(thread);
  thread->System = true;
  thread->StartRoutine = StartRoutine;
  thread->StartContext = StartContext;
  thread->References.store(2);  // the running thread and the handle
  pthread_t tid;
  if (pthread_create(&tid, nullptr, SystemThreadMain, thread) != 0) {
    delete thread;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  pthread_detach(tid);
  *ThreadHandle = thread;
  return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS) {
  // Unwinds the thread's stack (running its destructors) and ends it.
  pthread_exit(nullptr);
}

PKTHREAD KeGetCurrentThread() {
  if (t_current) return t_current;
  return ForeignThreads().Get().thread;
}

PETHREAD PsGetCurrentThread() { return KeGetCurrentThread(); }

KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) {
  std::lock_guard<std::mutex> lk(DispatcherLock());
  KPRIORITY old = Thread->Priority;
  Thread->Priority = Priority;
  return old;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD Thread) {
  std::lock_guard<std::mutex> lk(DispatcherLock());
  return Thread->Priority;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK, PVOID, KPROCESSOR_MODE, PVOID* Object,
                                   PVOID) {
  if (!Handle) return STATUS_INVALID_HANDLE;
  auto* thread = static_cast<KTHREAD*>(Handle);
  thread->References.fetch_add(1);
  *Object = thread;
  return STATUS_SUCCESS;
}

void ObDereferenceObject(PVOID Object) {
  auto* thread = static_cast<KTHREAD*>(Object);
  if (thread->References.fetch_sub(1) == 1) delete thread;
}

NTSTATUS ZwClose(HANDLE Handle) {
  if (!Handle) return STATUS_INVALID_HANDLE;
  ObDereferenceObject(Handle);
  return STATUS_SUCCESS;
}

namespace orb::kernel {
void FailNextThreadCreation(NTSTATUS Status) { g_failNextCreation.store(Status); }
}  // namespace orb::kernel

// ---- fast mutexes --------------------------------------------------------------

void ExInitializeFastMutex(PFAST_MUTEX FastMutex) {
  FastMutex->Count = 1;
  FastMutex->Owner = nullptr;
  FastMutex->Contention = 0;
  FastMutex->OldIrql = 0;
  KeInitializeEvent(&FastMutex->Event, SynchronizationEvent, FALSE);
}

void ExAcquireFastMutex(PFAST_MUTEX FastMutex) {
  KIRQL old;
  KeRaiseIrql(APC_LEVEL, &old);
  if (std::atomic_ref<LONG>(FastMutex->Count).fetch_sub(1) != 1) {
    std::atomic_ref<ULONG>(FastMutex->Contention).fetch_add(1);
    KeWaitForSingleObject(&FastMutex->Event, Executive, KernelMode, FALSE, nullptr);
  }
  FastMutex->Owner = KeGetCurrentThread();
  FastMutex->OldIrql = old;
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex) {
  KIRQL old;
  KeRaiseIrql(APC_LEVEL, &old);
  LONG expected = 1;
  if (!std::atomic_ref<LONG>(FastMutex->Count).compare_exchange_strong(expected, 0)) {
    KeLowerIrql(old);
    return FALSE;
  }
  FastMutex->Owner = KeGetCurrentThread();
  FastMutex->OldIrql = old;
  return TRUE;
}

void ExReleaseFastMutex(PFAST_MUTEX FastMutex) {
  KIRQL old = static_cast<KIRQL>(FastMutex->OldIrql);
  FastMutex->Owner = nullptr;
  if (std::atomic_ref<LONG>(FastMutex->Count).fetch_add(1) != 0) {
    KeSetEvent(&FastMutex->Event, 0, FALSE);
  }
  KeLowerIrql(old);
}
