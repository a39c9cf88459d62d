// Interrupt objects: each connected routine has its own thread, which runs the
// routine at the interrupt's synchronisation level with its spin lock held
// whenever the device signals the vector. Each object counts the runs whose
// routine took the interrupt as its device's and those it left to others.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>
#include <vector>

#include "internal.h"

struct KINTERRUPT {
  PKSERVICE_ROUTINE ServiceRoutine;
  PVOID ServiceContext;
  KSPIN_LOCK OwnLock;
  PKSPIN_LOCK ActualLock;
  ULONG Vector;
  KIRQL Irql;
  KIRQL SynchronizeIrql;
  bool shared;
  // The device's signals since the last run. A signal takes m only while
  // the thread sleeps (asleep), so that it never meets the thread at m.
  std::atomic<ULONG> pending{0};
  std::atomic<bool> running{false};
  std::atomic<bool> asleep{false};
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  std::atomic<ULONG> claimed{0};
  std::atomic<ULONG> unclaimed{0};
  std::thread thread;
};

namespace {

std::mutex g_vectorsLock;
std::map<ULONG, std::vector<KINTERRUPT*>>& Vectors() {
  static auto* vectors = new std::map<ULONG, std::vector<KINTERRUPT*>>;
  return *vectors;
}

void Service(KINTERRUPT* in) {
  KIRQL old;
  KeRaiseIrql(in->SynchronizeIrql, &old);
  KeAcquireSpinLockAtDpcLevel(in->ActualLock);
  BOOLEAN mine = in->ServiceRoutine(in, in->ServiceContext);
  KeReleaseSpinLockFromDpcLevel(in->ActualLock);
  KeLowerIrql(old);
  ++(mine ? in->claimed : in->unclaimed);
  // Leaving the interrupt's level, the processor runs the deferred calls the
  // routine queued before it goes back to what it was doing.
  orb::kernel::detail::RunQueuedDpcs();
}

void InterruptThread(KINTERRUPT* in) {
  orb::kernel::detail::DrainDpcsOnThisThread();
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(in->m);
      in->asleep = true;
      in->cv.wait(lk, [in] { return in->pending.load() > 0 || in->stop; });
      in->asleep = false;
      if (in->stop) return;
      // Marked running before the signals are taken: CountsOf never sees
      // the object idle with a signal not yet served.
      in->running = true;
    }
    while (in->pending.exchange(0) > 0) Service(in);
    in->running = false;
  }
}

}  // namespace

NTSTATUS IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine,
                            PVOID ServiceContext, PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql,
                            KIRQL SynchronizeIrql, KINTERRUPT_MODE, BOOLEAN ShareVector, KAFFINITY,
                            BOOLEAN) {
  if (!InterruptObject || !ServiceRoutine || SynchronizeIrql < Irql || Irql <= DISPATCH_LEVEL) {
    return STATUS_INVALID_PARAMETER;
  }
  std::lock_guard<std::mutex> lk(g_vectorsLock);
  auto& list = Vectors()[Vector];
  // A line is shared only when every routine on it agrees to share.
  bool alone = std::all_of(list.begin(), list.end(), [](const KINTERRUPT* other) { return !other->shared; });
  if (!list.empty() && (!ShareVector || alone)) return STATUS_INVALID_PARAMETER;
  auto* in = new KINTERRUPT;
  in->ServiceRoutine = ServiceRoutine;
  in->ServiceContext = ServiceContext;
  in->OwnLock = 0;
  in->ActualLock = SpinLock ? SpinLock : &in->OwnLock;
  in->Vector = Vector;
  in->Irql = Irql;
  in->SynchronizeIrql = SynchronizeIrql;
  in->shared = ShareVector != FALSE;
  in->thread = std::thread(InterruptThread, in);
  list.push_back(in);
  *InterruptObject = in;
  return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(PKINTERRUPT InterruptObject) {
  {
    std::lock_guard<std::mutex> lk(g_vectorsLock);
    auto& list = Vectors()[InterruptObject->Vector];
    std::erase(list, InterruptObject);
  }
  {
    std::lock_guard<std::mutex> lk(InterruptObject->m);
    InterruptObject->stop = true;
    InterruptObject->cv.notify_one();
  }
  InterruptObject->thread.join();
  delete InterruptObject;
}

BOOLEAN KeSynchronizeExecution(PKINTERRUPT Interrupt, PKSYNCHRONIZE_ROUTINE SynchronizeRoutine,
                               PVOID SynchronizeContext) {
  KIRQL old;
  KeRaiseIrql(Interrupt->SynchronizeIrql, &old);
  KeAcquireSpinLockAtDpcLevel(Interrupt->ActualLock);
  BOOLEAN result = SynchronizeRoutine(SynchronizeContext);
  KeReleaseSpinLockFromDpcLevel(Interrupt->ActualLock);
  KeLowerIrql(old);
  return result;
}

namespace orb::kernel {

void SignalInterrupt(ULONG Vector) {
  std::lock_guard<std::mutex> lk(g_vectorsLock);
  auto it = Vectors().find(Vector);
  if (it == Vectors().end()) return;
  for (KINTERRUPT* in : it->second) {
    ++in->pending;
    if (!in->asleep.load()) continue;  // awake: it looks at pending before it sleeps
    // Taking the lock orders the signal after the thread's look at pending;
    // the notification comes after it is free, so that the woken thread does
    // not wait for it. The vectors' lock keeps the object connected.
    { std::lock_guard<std::mutex> il(in->m); }
    in->cv.notify_one();
  }
}

InterruptCounts CountsOf(PKINTERRUPT Interrupt) {
  InterruptCounts c;
  if (Interrupt) {
    std::lock_guard<std::mutex> lk(Interrupt->m);
    c.claimed = Interrupt->claimed.load();
    c.unclaimed = Interrupt->unclaimed.load();
    c.idle = Interrupt->pending.load() == 0 && !Interrupt->running.load();
  }
  return c;
}

}  // namespace orb::kernel
