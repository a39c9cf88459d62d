// Interrupt objects: each connected routine has its own thread, which runs the
// routine at the interrupt's synchronisation level with its spin lock held
// whenever the device signals the vector. A device that raises its line while
// a processor of the host works for it (TakeInterrupt) has the interrupt taken
// on that processor when its level is below the interrupt's, as hardware does.
// Each object counts the runs whose routine took the interrupt as its
// device's and those it left to others. Work a routine leaves for passive
// level (RunAfterInterrupt) runs on the thread that took the interrupt once
// it is back at passive level.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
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
  // Claimed by the thread that serves the signals now (the object's own or
  // one that took the interrupt itself): never two at once.
  std::atomic<bool> running{false};
  std::atomic<bool> asleep{false};
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  int takers = 0;  // under m: threads taking the interrupt themselves (kept connected)
  bool leaving = false;  // under m: a disconnect waits for the takers
  std::atomic<ULONG> claimed{0};
  std::atomic<ULONG> unclaimed{0};
  std::atomic<ULONG> taken{0};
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

// Work left for passive level (RunAfterInterrupt) by the routines and
// deferred calls this thread runs for the interrupt it takes now; null on a
// thread that takes none.
struct AfterWork {
  void (*routine)(PVOID);
  PVOID context;
};
thread_local std::vector<AfterWork>* t_after = nullptr;

// A thread's lists for the takes under way on it, one a level (work that
// takes an interrupt itself is one level more), kept with their room from
// take to take; a deque, so that a level added leaves the others in place.
template <class T>
class LevelLists {
 public:
  std::vector<T>& Enter() {
    if (lists_.size() == depth_) lists_.emplace_back();
    return lists_[depth_++];
  }
  void Leave() { lists_[--depth_].clear(); }

 private:
  std::deque<std::vector<T>> lists_;
  size_t depth_ = 0;
};
thread_local LevelLists<AfterWork> t_afterLists;
thread_local LevelLists<KINTERRUPT*> t_takenLists;
// The threads running such work now, and the wait for none (WaitForInterruptWork).
std::mutex g_afterLock;
std::condition_variable g_afterDone;
int g_afterRunning = 0;  // under g_afterLock

// Serves the claimed object through `serve`, then runs at passive level the
// work its routines left; a routine's own interrupt taken meanwhile keeps its
// work apart.
template <class F>
void ServeThenRunAfter(F serve) {
  std::vector<AfterWork>& after = t_afterLists.Enter();
  std::vector<AfterWork>* outer = t_after;
  t_after = &after;
  serve();
  t_after = nullptr;
  if (!after.empty()) {
    // Back at passive level: the deferred calls the work queues are the DPC
    // thread's, as any thread's.
    const bool drains = orb::kernel::detail::DrainDpcsHere(false);
    {
      std::lock_guard<std::mutex> lk(g_afterLock);
      ++g_afterRunning;
    }
    for (size_t i = 0; i < after.size(); ++i) after[i].routine(after[i].context);
    {
      std::lock_guard<std::mutex> lk(g_afterLock);
      if (--g_afterRunning == 0) g_afterDone.notify_all();
    }
    orb::kernel::detail::DrainDpcsHere(drains);
  }
  t_afterLists.Leave();
  t_after = outer;
}

bool Claim(KINTERRUPT* in) {
  bool idle = false;
  return in->running.compare_exchange_strong(idle, true);
}

// Serves the signals (the object claimed); the claim is given up once none
// is left. A signal that comes as it is given up finds the claim still
// held and relies on this look: taken again here unless another thread has
// claimed the object meanwhile.
void ServeClaimed(KINTERRUPT* in) {
  do {
    while (in->pending.exchange(0) > 0) Service(in);
    in->running = false;
  } while (in->pending.load() > 0 && Claim(in));
}

void InterruptThread(KINTERRUPT* in) {
  orb::kernel::detail::DrainDpcsOnThisThread();
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(in->m);
      in->asleep = true;
      // Claimed before the signals are taken: CountsOf never sees the
      // object idle with a signal not yet served. While another thread
      // serves them, that thread looks again before it lets go.
      in->cv.wait(lk, [in] { return in->stop || (in->pending.load() > 0 && Claim(in)); });
      in->asleep = false;
      if (in->stop) return;
    }
    ServeThenRunAfter([in] { ServeClaimed(in); });
  }
}

// Takes the interrupt on the calling thread (the object claimed, kept
// connected by takers): its routine at the interrupt's level, then the
// deferred calls it queued, then the work they left for passive level, on
// this thread, before it goes back to its work.
void TakeHere(KINTERRUPT* in) {
  ++in->taken;
  ServeThenRunAfter([in] {
    const bool drained = orb::kernel::detail::DrainDpcsHere(true);
    ServeClaimed(in);
    orb::kernel::detail::DrainDpcsHere(drained);
  });
  bool leaving;
  {
    std::lock_guard<std::mutex> lk(in->m);
    --in->takers;
    leaving = in->leaving;
  }
  if (leaving) in->cv.notify_all();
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
    // A thread that is taking the interrupt itself finishes first.
    std::unique_lock<std::mutex> lk(InterruptObject->m);
    InterruptObject->leaving = true;
    InterruptObject->cv.wait(lk, [InterruptObject] { return InterruptObject->takers == 0; });
    InterruptObject->stop = true;
    InterruptObject->cv.notify_all();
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

namespace {

// Signals every object on the vector; with here, the objects that this
// thread may serve itself are claimed and returned instead of woken.
void Signal(ULONG Vector, bool here, std::vector<KINTERRUPT*>* taken) {
  std::lock_guard<std::mutex> lk(g_vectorsLock);
  auto it = Vectors().find(Vector);
  if (it == Vectors().end()) return;
  for (KINTERRUPT* in : it->second) {
    ++in->pending;
    if (here && KeGetCurrentIrql() < in->Irql && Claim(in)) {
      // The vectors' lock keeps it connected until it is counted a taker.
      std::lock_guard<std::mutex> il(in->m);
      ++in->takers;
      taken->push_back(in);
      continue;
    }
    // Served now (by its thread or a thread that took it): the server looks
    // at pending again before it lets go. Awake: it looks before it sleeps.
    if (in->running.load() || !in->asleep.load()) continue;
    // Taking the lock orders the signal after the thread's look at pending;
    // the notification comes after it is free, so that the woken thread does
    // not wait for it. The vectors' lock keeps the object connected.
    { std::lock_guard<std::mutex> il(in->m); }
    in->cv.notify_one();
  }
}

}  // namespace

void SignalInterrupt(ULONG Vector) { Signal(Vector, false, nullptr); }

void TakeInterrupt(ULONG Vector) {
  // Only a thread at passive level takes it: one that holds a spin lock, a
  // fast mutex or the interrupt of another device leaves it to the
  // interrupt's thread, whose routine may need what this one holds.
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) return SignalInterrupt(Vector);
  std::vector<KINTERRUPT*>& taken = t_takenLists.Enter();
  Signal(Vector, true, &taken);
  for (KINTERRUPT* in : taken) TakeHere(in);
  t_takenLists.Leave();
}

bool RunAfterInterrupt(void (*Routine)(PVOID), PVOID Context) {
  if (t_after == nullptr) return false;
  t_after->push_back(AfterWork{Routine, Context});
  return true;
}

void WaitForInterruptWork() {
  std::unique_lock<std::mutex> lk(g_afterLock);
  g_afterDone.wait(lk, [] { return g_afterRunning == 0; });
}

InterruptCounts CountsOf(PKINTERRUPT Interrupt) {
  InterruptCounts c;
  if (Interrupt) {
    std::lock_guard<std::mutex> lk(Interrupt->m);
    c.claimed = Interrupt->claimed.load();
    c.unclaimed = Interrupt->unclaimed.load();
    c.taken = Interrupt->taken.load();
    c.idle = Interrupt->pending.load() == 0 && !Interrupt->running.load();
  }
  return c;
}

InterruptCounts CountsOfVector(ULONG Vector) {
  InterruptCounts sum;
  std::lock_guard<std::mutex> lk(g_vectorsLock);
  auto it = Vectors().find(Vector);
  if (it == Vectors().end()) return sum;
  for (KINTERRUPT* in : it->second) {
    const InterruptCounts c = CountsOf(in);
    sum.claimed += c.claimed;
    sum.unclaimed += c.unclaimed;
    sum.taken += c.taken;
    sum.idle = sum.idle && c.idle;
  }
  return sum;
}

}  // namespace orb::kernel
