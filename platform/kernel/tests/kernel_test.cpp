#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ntddk.h"
#include "testsupport/machine_root.h"
#include "testsupport/registry.h"
#include "win32/eventlog.h"
#include "win32/clock.h"
#include "testsupport/eventually.h"

namespace {

using orb::test::Eventually;

LARGE_INTEGER RelativeMs(LONGLONG ms) {
  LARGE_INTEGER t;
  t.QuadPart = -ms * 10000;
  return t;
}

class VirtualClock : public ::testing::Test {
 protected:
  void SetUp() override { orb::clk::UseVirtual(1000); }
  void TearDown() override { orb::clk::UseReal(); }
};

// A held spin lock is marked 2; a thread that tries to take it writes 1
// over the mark, which shows that it is spinning on the lock. The holder
// puts the plain "held" value back before it releases.
void MarkHeld(KSPIN_LOCK& lock) { std::atomic_ref<ULONG_PTR>(lock).store(2); }
bool SomeoneSpins(KSPIN_LOCK& lock) {
  return Eventually([&] { return std::atomic_ref<ULONG_PTR>(lock).load() == 1; });
}

TEST(KernelIrql, RaiseAndLowerArePerThread) {
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  EXPECT_EQ(old, PASSIVE_LEVEL);
  KIRQL seenElsewhere = 99;
  std::thread([&] { seenElsewhere = KeGetCurrentIrql(); }).join();
  EXPECT_EQ(seenElsewhere, PASSIVE_LEVEL);
  KIRQL old2;
  KeRaiseIrql(29, &old2);
  EXPECT_EQ(old2, DISPATCH_LEVEL);
  KeLowerIrql(old2);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KeLowerIrql(old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(KernelSpinLock, ExcludesAndRaisesToDispatch) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  std::atomic<bool> got{false};
  MarkHeld(lock);
  std::thread other([&] {
    KIRQL o;
    KeAcquireSpinLock(&lock, &o);
    got = true;
    KeReleaseSpinLock(&lock, o);
  });
  ASSERT_TRUE(SomeoneSpins(lock));
  EXPECT_FALSE(got.load());
  KeReleaseSpinLock(&lock, old);
  other.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(VirtualClock, EventTimedWaitEndsOnTheVirtualClock) {
  KEVENT ev;
  KeInitializeEvent(&ev, NotificationEvent, FALSE);
  std::atomic<NTSTATUS> result{-1};
  std::atomic<std::uint64_t> endedAt{0};
  // No other thread waits on the clock: the one counted below is the waiter.
  ASSERT_TRUE(Eventually([] { return orb::clk::TimedWaiters() == 0; }));
  const std::uint64_t start = orb::clk::Now();
  std::thread waiter([&] {
    LARGE_INTEGER t = RelativeMs(60000);
    NTSTATUS r = KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &t);
    endedAt = orb::clk::Now();
    result = r;
  });
  ASSERT_TRUE(Eventually([] { return orb::clk::TimedWaiters() >= 1; }));  // the waiter has taken its deadline
  orb::clk::Advance(59999);
  orb::clk::Advance(1);
  waiter.join();
  EXPECT_EQ(result.load(), STATUS_TIMEOUT);
  EXPECT_EQ(endedAt.load(), start + 60000) << "the wait ended before the clock passed its deadline";
}

TEST(KernelEvent, NotificationStaysSetSynchronizationWakesOne) {
  struct Case {
    EVENT_TYPE type;
    LONG stateAfterWait;
  } cases[] = {{NotificationEvent, 1}, {SynchronizationEvent, 0}};
  for (const auto& c : cases) {
    KEVENT ev;
    KeInitializeEvent(&ev, c.type, FALSE);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    KeSetEvent(&ev, 0, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&ev), c.stateAfterWait) << c.type;
  }
}

TEST(KernelEvent, WaitAnyReportsTheSignalledIndex) {
  KEVENT a, b;
  KeInitializeEvent(&a, SynchronizationEvent, FALSE);
  KeInitializeEvent(&b, SynchronizationEvent, FALSE);
  // The wait has a time-out on a held virtual clock, so that the setter
  // sees it under way; the time-out never passes.
  orb::clk::UseVirtual(1000);
  std::atomic<bool> sawWaiter{false};
  std::thread setter([&] {
    sawWaiter = Eventually([] { return orb::clk::TimedWaiters() >= 1; });
    KeSetEvent(&b, 0, FALSE);
  });
  PVOID objs[2] = {&a, &b};
  LARGE_INTEGER limit = RelativeMs(600000);
  EXPECT_EQ(KeWaitForMultipleObjects(2, objs, WaitAny, Executive, KernelMode, FALSE, &limit, nullptr),
            STATUS_WAIT_0 + 1);
  setter.join();
  orb::clk::UseReal();
  EXPECT_TRUE(sawWaiter.load());
  EXPECT_EQ(KeReadStateEvent(&b), 0);
}

// Waits without a time-out woken by KeSetEvent from another thread, a few
// thousand times over: no wake is lost. The waits run on threads of their
// own, watched with a bound.
TEST(KernelEvent, WaitsWithoutATimeOutLoseNoWake) {
  constexpr int kRounds = 3000;
  KEVENT ping, pong;
  KeInitializeEvent(&ping, SynchronizationEvent, FALSE);
  KeInitializeEvent(&pong, SynchronizationEvent, FALSE);
  std::atomic<int> pinged{0}, ponged{0}, done{0};
  std::thread a([&] {
    for (int i = 0; i < kRounds; ++i) {
      KeSetEvent(&ping, 0, FALSE);
      KeWaitForSingleObject(&pong, Executive, KernelMode, FALSE, nullptr);
      ++ponged;
    }
    ++done;
  });
  std::thread b([&] {
    for (int i = 0; i < kRounds; ++i) {
      KeWaitForSingleObject(&ping, Executive, KernelMode, FALSE, nullptr);
      ++pinged;
      KeSetEvent(&pong, 0, FALSE);
    }
    ++done;
  });
  const bool finished = Eventually([&] { return done.load() == 2; });
  while (done.load() < 2) {  // a lost wake: both are let go so that the test can end
    KeSetEvent(&ping, 0, FALSE);
    KeSetEvent(&pong, 0, FALSE);
    std::this_thread::yield();
  }
  a.join();
  b.join();
  EXPECT_TRUE(finished) << pinged.load() << " pings, " << ponged.load() << " pongs";
}

struct ThreadProbe {
  KIRQL irql = 99;
  KPRIORITY priority = 0;
  KEVENT go;
  bool terminate = false;
  bool afterTerminate = false;
};

void ProbeThread(PVOID context) {
  auto* p = static_cast<ThreadProbe*>(context);
  KeSetPriorityThread(KeGetCurrentThread(), 21);
  p->priority = KeQueryPriorityThread(KeGetCurrentThread());
  p->irql = KeGetCurrentIrql();
  KeWaitForSingleObject(&p->go, Executive, KernelMode, FALSE, nullptr);
  if (p->terminate) {
    PsTerminateSystemThread(STATUS_SUCCESS);
  }
}

TEST(KernelThread, ThreadObjectIsSignalledWhenTheThreadEnds) {
  for (bool terminate : {false, true}) {
    ThreadProbe probe;
    probe.terminate = terminate;
    KeInitializeEvent(&probe.go, NotificationEvent, FALSE);
    HANDLE h = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, ProbeThread, &probe),
              STATUS_SUCCESS);
    PVOID thread = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(h, 0, nullptr, KernelMode, &thread, nullptr), STATUS_SUCCESS);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    KeSetEvent(&probe.go, 0, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(probe.irql, PASSIVE_LEVEL);
    EXPECT_EQ(probe.priority, 21);
    ObDereferenceObject(thread);
    ZwClose(h);
  }
}

TEST(KernelThread, InjectedCreationFailureIsReturned) {
  orb::kernel::FailNextThreadCreation(STATUS_INSUFFICIENT_RESOURCES);
  HANDLE h = nullptr;
  EXPECT_EQ(PsCreateSystemThread(&h, 0, nullptr, nullptr, nullptr, ProbeThread, nullptr),
            STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(h, nullptr);
}

TEST(KernelFastMutex, SerialisesHoldersAndRaisesToApc) {
  FAST_MUTEX m;
  ExInitializeFastMutex(&m);
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      ExAcquireFastMutex(&m);
      EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
      int v = counter;
      std::this_thread::yield();
      counter = v + 1;
      ExReleaseFastMutex(&m);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 4000);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  ExAcquireFastMutex(&m);
  EXPECT_FALSE(std::async(std::launch::async, [&] { return ExTryToAcquireFastMutex(&m); }).get());
  ExReleaseFastMutex(&m);
}

struct DpcProbe {
  std::atomic<int> runs{0};
  KIRQL irql = 99;
  PVOID arg1 = nullptr;
};

void ProbeDpc(PKDPC, PVOID context, PVOID a1, PVOID) {
  auto* p = static_cast<DpcProbe*>(context);
  p->irql = KeGetCurrentIrql();
  p->arg1 = a1;
  ++p->runs;
}

TEST(KernelDpc, RunsAtDispatchLevelOncePerInsertion) {
  DpcProbe probe;
  KDPC dpc;
  KeInitializeDpc(&dpc, ProbeDpc, &probe);
  int token = 0;
  EXPECT_TRUE(KeInsertQueueDpc(&dpc, &token, nullptr));
  KeFlushQueuedDpcs();
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(probe.irql, DISPATCH_LEVEL);
  EXPECT_EQ(probe.arg1, &token);
}

TEST_F(VirtualClock, TimerFiresItsDpcOnlyWhenDue) {
  DpcProbe probe;
  KDPC dpc;
  KeInitializeDpc(&dpc, ProbeDpc, &probe);
  KTIMER timer;
  KeInitializeTimer(&timer);
  EXPECT_FALSE(KeSetTimer(&timer, RelativeMs(20), &dpc));
  orb::clk::Advance(19);
  orb::kernel::RunDueTimers();
  EXPECT_EQ(probe.runs.load(), 0);
  EXPECT_FALSE(KeReadStateTimer(&timer));
  orb::clk::Advance(1);
  orb::kernel::RunDueTimers();
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_TRUE(KeReadStateTimer(&timer));
  // Re-armed and cancelled: nothing more fires.
  EXPECT_FALSE(KeSetTimer(&timer, RelativeMs(20), &dpc));
  EXPECT_TRUE(KeCancelTimer(&timer));
  orb::clk::Advance(100);
  orb::kernel::RunDueTimers();
  EXPECT_EQ(probe.runs.load(), 1);
}

// The timer thread waits for the earliest timer only while it is set: a
// cancelled timer leaves no timed waiter behind on the virtual clock, which
// a test waiting for its own waiter would take for it.
TEST_F(VirtualClock, ACancelledTimerLeavesNoTimedWaiter) {
  ASSERT_TRUE(Eventually([] { return orb::clk::TimedWaiters() == 0; }));
  KTIMER timer;
  KeInitializeTimer(&timer);
  KeSetTimer(&timer, RelativeMs(500), nullptr);
  ASSERT_TRUE(Eventually([] { return orb::clk::TimedWaiters() == 1; })) << "the timer thread waits for it";
  EXPECT_TRUE(KeCancelTimer(&timer));
  EXPECT_TRUE(Eventually([] { return orb::clk::TimedWaiters() == 0; }));
}

TEST_F(VirtualClock, TimerThreadExpiresWithoutHelp) {
  KTIMER timer;
  KeInitializeTimerEx(&timer, SynchronizationTimer);
  KeSetTimer(&timer, RelativeMs(500), nullptr);
  orb::clk::Advance(500);
  EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_FALSE(KeReadStateTimer(&timer));
}

struct IsrProbe {
  std::atomic<int> runs{0};
  KIRQL irql = 0;
  std::thread::id thread;
};

BOOLEAN ProbeIsr(PKINTERRUPT, PVOID context) {
  auto* p = static_cast<IsrProbe*>(context);
  p->irql = KeGetCurrentIrql();
  p->thread = std::this_thread::get_id();
  ++p->runs;
  return TRUE;
}

struct SyncProbe {
  IsrProbe* probe;
  KSPIN_LOCK* lock;
  ULONG vector;
};

// Runs under the interrupt's lock: signals the interrupt and, once its
// thread spins on the lock, checks that the routine has not run.
BOOLEAN CountUnderInterruptLock(PVOID context) {
  auto* s = static_cast<SyncProbe*>(context);
  int before = s->probe->runs.load();
  MarkHeld(*s->lock);
  orb::kernel::SignalInterrupt(s->vector);
  const bool spinning = SomeoneSpins(*s->lock);
  const bool held = s->probe->runs.load() == before;
  std::atomic_ref<ULONG_PTR>(*s->lock).store(1);
  return spinning && held;
}

TEST(KernelInterrupt, RoutineRunsOnItsOwnThreadAtDeviceLevel) {
  IsrProbe probe;
  PKINTERRUPT in = nullptr;
  KSPIN_LOCK isrLock;
  KeInitializeSpinLock(&isrLock);
  ASSERT_EQ(IoConnectInterrupt(&in, ProbeIsr, &probe, &isrLock, 77, 9, 9, LevelSensitive, FALSE, 1, FALSE),
            STATUS_SUCCESS);
  orb::kernel::SignalInterrupt(77);
  ASSERT_TRUE(Eventually([&] { return probe.runs.load() == 1; }));
  EXPECT_EQ(probe.irql, 9);
  EXPECT_NE(probe.thread, std::this_thread::get_id());
  // The interrupt's lock holds the routine off while a synchronised routine runs.
  SyncProbe sync{&probe, &isrLock, 77};
  EXPECT_TRUE(KeSynchronizeExecution(in, CountUnderInterruptLock, &sync));
  EXPECT_TRUE(Eventually([&] { return probe.runs.load() == 2; }));
  IoDisconnectInterrupt(in);
  // The line is free again: a routine that will not share connects to it,
  // and a signal reaches that one alone.
  IsrProbe after;
  ASSERT_EQ(IoConnectInterrupt(&in, ProbeIsr, &after, nullptr, 77, 9, 9, LevelSensitive, FALSE, 1, FALSE),
            STATUS_SUCCESS);
  orb::kernel::SignalInterrupt(77);
  EXPECT_TRUE(Eventually([&] { return after.runs.load() == 1 && orb::kernel::CountsOf(in).idle; }));
  IoDisconnectInterrupt(in);
  EXPECT_EQ(probe.runs.load(), 2);
}

BOOLEAN NotMineIsr(PKINTERRUPT, PVOID context) {
  ++static_cast<IsrProbe*>(context)->runs;
  return FALSE;
}

TEST(KernelInterrupt, SharedLineRunsEveryRoutineAndCountsWhichClaimedIt) {
  IsrProbe mine, other;
  PKINTERRUPT a = nullptr, b = nullptr, refused = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&a, ProbeIsr, &mine, nullptr, 78, 9, 9, LevelSensitive, TRUE, 1, FALSE),
            STATUS_SUCCESS);
  ASSERT_EQ(IoConnectInterrupt(&b, NotMineIsr, &other, nullptr, 78, 9, 9, LevelSensitive, TRUE, 1, FALSE),
            STATUS_SUCCESS);
  // A routine that will not share is kept off a line in use.
  EXPECT_EQ(IoConnectInterrupt(&refused, ProbeIsr, &mine, nullptr, 78, 9, 9, Latched, FALSE, 1, FALSE),
            STATUS_INVALID_PARAMETER);
  orb::kernel::SignalInterrupt(78);
  ASSERT_TRUE(Eventually([&] {
    return orb::kernel::CountsOf(a).claimed == 1 && orb::kernel::CountsOf(b).unclaimed == 1;
  }));
  EXPECT_TRUE(Eventually([&] { return orb::kernel::CountsOf(a).idle && orb::kernel::CountsOf(b).idle; }));
  EXPECT_EQ(orb::kernel::CountsOf(a).unclaimed, 0u);
  EXPECT_EQ(orb::kernel::CountsOf(b).claimed, 0u);
  EXPECT_EQ(mine.runs.load(), 1);
  EXPECT_EQ(other.runs.load(), 1);
  IoDisconnectInterrupt(a);
  IoDisconnectInterrupt(b);
  // A routine connected without sharing keeps the line to itself.
  ASSERT_EQ(IoConnectInterrupt(&a, ProbeIsr, &mine, nullptr, 78, 9, 9, Latched, FALSE, 1, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(IoConnectInterrupt(&b, NotMineIsr, &other, nullptr, 78, 9, 9, LevelSensitive, TRUE, 1, FALSE),
            STATUS_INVALID_PARAMETER);
  IoDisconnectInterrupt(a);
}

// Deferred calls queued by an interrupt routine and by another thread: the
// routine's run on the interrupt's thread once the routine has returned (its
// lock released) unless the DPC thread is in a call, and no two calls ever
// run at once, whoever runs them.
struct DeferredProbe {
  KSPIN_LOCK isrLock = 0;
  KDPC fromIsr, fromThread;
  std::atomic<std::thread::id> isrThread;
  std::atomic<int> isrRuns{0}, onIsrThread{0}, dpcRuns{0}, inside{0}, overlaps{0}, lockHeld{0}, wrongLevel{0};
};

void OneAtATime(DeferredProbe* p) {
  if (p->inside.fetch_add(1) != 0) ++p->overlaps;
  if (KeGetCurrentIrql() != DISPATCH_LEVEL) ++p->wrongLevel;
  for (int i = 0; i < 200; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
  p->inside.fetch_sub(1);
  ++p->dpcRuns;
}

void IsrDeferred(PKDPC, PVOID context, PVOID, PVOID) {
  auto* p = static_cast<DeferredProbe*>(context);
  if (std::this_thread::get_id() == p->isrThread.load()) {
    ++p->onIsrThread;
    if (std::atomic_ref<KSPIN_LOCK>(p->isrLock).load() != 0) ++p->lockHeld;
  }
  OneAtATime(p);
}

void ThreadDeferred(PKDPC, PVOID context, PVOID, PVOID) { OneAtATime(static_cast<DeferredProbe*>(context)); }

BOOLEAN QueueingIsr(PKINTERRUPT, PVOID context) {
  auto* p = static_cast<DeferredProbe*>(context);
  p->isrThread = std::this_thread::get_id();
  ++p->isrRuns;
  KeInsertQueueDpc(&p->fromIsr, nullptr, nullptr);
  return TRUE;
}

TEST(KernelInterrupt, DeferredCallsOfTheRoutineRunAfterItOnItsThreadOneCallAtATime) {
  DeferredProbe probe;
  KeInitializeDpc(&probe.fromIsr, IsrDeferred, &probe);
  KeInitializeDpc(&probe.fromThread, ThreadDeferred, &probe);
  PKINTERRUPT in = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&in, QueueingIsr, &probe, &probe.isrLock, 79, 9, 9, LevelSensitive, FALSE, 1, FALSE),
            STATUS_SUCCESS);
  // The DPC thread has nothing to do: the interrupt's thread runs the call.
  orb::kernel::SignalInterrupt(79);
  ASSERT_TRUE(Eventually([&] { return probe.isrRuns.load() == 1 && orb::kernel::CountsOf(in).idle; }));
  KeFlushQueuedDpcs();
  EXPECT_EQ(probe.dpcRuns.load(), 1);
  EXPECT_EQ(probe.onIsrThread.load(), 1);
  // Calls from both sides at once.
  for (int i = 0; i < 300; ++i) {
    orb::kernel::SignalInterrupt(79);
    KeInsertQueueDpc(&probe.fromThread, nullptr, nullptr);
    if (i % 16 == 0) std::this_thread::yield();
  }
  ASSERT_TRUE(Eventually([&] { return orb::kernel::CountsOf(in).idle; }));
  KeFlushQueuedDpcs();
  IoDisconnectInterrupt(in);
  EXPECT_GT(probe.dpcRuns.load(), 2);
  EXPECT_EQ(probe.overlaps.load(), 0);
  EXPECT_EQ(probe.lockHeld.load(), 0);
  EXPECT_EQ(probe.wrongLevel.load(), 0);
}

// A device that raises its line while a thread works for it (TakeInterrupt):
// at passive level the thread takes the interrupt itself, the routine at the
// device's level and then the deferred call it queued at dispatch level, both
// before the call returns; above passive level the interrupt's own thread
// takes it.
struct TakenProbe {
  KDPC dpc;
  std::atomic<int> isrRuns{0}, dpcRuns{0}, step{0};
  std::atomic<std::thread::id> isrThread, dpcThread;
  std::atomic<int> isrIrql{0}, dpcIrql{0}, isrStep{0}, dpcStep{0};
};

BOOLEAN TakenIsr(PKINTERRUPT, PVOID context) {
  auto* p = static_cast<TakenProbe*>(context);
  p->isrThread = std::this_thread::get_id();
  p->isrIrql = KeGetCurrentIrql();
  p->isrStep = ++p->step;
  ++p->isrRuns;
  KeInsertQueueDpc(&p->dpc, nullptr, nullptr);
  return TRUE;
}

void TakenDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* p = static_cast<TakenProbe*>(context);
  p->dpcThread = std::this_thread::get_id();
  p->dpcIrql = KeGetCurrentIrql();
  p->dpcStep = ++p->step;
  ++p->dpcRuns;
}

TEST(KernelInterrupt, AThreadAtPassiveLevelTakesTheInterruptItRaisesRoutineFirstThenItsDeferredCall) {
  TakenProbe p;
  KeInitializeDpc(&p.dpc, TakenDpc, &p);
  PKINTERRUPT in = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&in, TakenIsr, &p, nullptr, 80, 9, 9, LevelSensitive, FALSE, 1, FALSE),
            STATUS_SUCCESS);
  orb::kernel::TakeInterrupt(80);
  EXPECT_EQ(p.isrRuns.load(), 1);
  EXPECT_EQ(p.dpcRuns.load(), 1);
  EXPECT_EQ(p.isrThread.load(), std::this_thread::get_id());
  EXPECT_EQ(p.dpcThread.load(), std::this_thread::get_id());
  EXPECT_EQ(p.isrIrql.load(), 9);
  EXPECT_EQ(p.dpcIrql.load(), DISPATCH_LEVEL);
  EXPECT_LT(p.isrStep.load(), p.dpcStep.load());
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  orb::kernel::InterruptCounts counts = orb::kernel::CountsOf(in);
  EXPECT_TRUE(counts.idle);
  EXPECT_EQ(counts.claimed, 1u);
  EXPECT_EQ(counts.taken, 1u);
  // A thread holding a spin lock is at dispatch level: the interrupt's
  // thread takes it, at the device's level all the same.
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  orb::kernel::TakeInterrupt(80);
  const bool served = Eventually([&] { return p.dpcRuns.load() == 2; });
  KeReleaseSpinLock(&lock, old);
  ASSERT_TRUE(served);
  EXPECT_NE(p.isrThread.load(), std::this_thread::get_id());
  EXPECT_EQ(p.isrIrql.load(), 9);
  EXPECT_LT(p.isrStep.load(), p.dpcStep.load());
  counts = orb::kernel::CountsOfVector(80);
  EXPECT_EQ(counts.claimed, 2u);
  EXPECT_EQ(counts.taken, 1u);
  IoDisconnectInterrupt(in);
}

// Work that an interrupt's routine and its deferred call leave for passive
// level (RunAfterInterrupt) runs on the thread that took the interrupt, after
// both, in the order given, at passive level: before TakeInterrupt returns,
// or on the interrupt's own thread before it sleeps. A deferred call queued
// by that work still runs. A thread that takes no interrupt is given none.
struct AfterStep {
  std::string what;
  std::thread::id thread;
  KIRQL irql;
};

struct AfterProbe {
  KDPC dpc, queuedByWork, plainDpc;
  std::mutex m;
  std::vector<AfterStep> steps;
  std::atomic<int> plainTaken{-1};
  void Note(const char* what) {
    std::lock_guard lock(m);
    steps.push_back({what, std::this_thread::get_id(), KeGetCurrentIrql()});
  }
  std::vector<AfterStep> Steps() {
    std::lock_guard lock(m);
    return steps;
  }
};

void IsrWork(PVOID context) { static_cast<AfterProbe*>(context)->Note("isr work"); }

void DpcWork(PVOID context) {
  auto* p = static_cast<AfterProbe*>(context);
  p->Note("dpc work");
  KeInsertQueueDpc(&p->queuedByWork, nullptr, nullptr);
}

BOOLEAN AfterIsr(PKINTERRUPT, PVOID context) {
  auto* p = static_cast<AfterProbe*>(context);
  p->Note("isr");
  EXPECT_TRUE(orb::kernel::RunAfterInterrupt(IsrWork, p));
  KeInsertQueueDpc(&p->dpc, nullptr, nullptr);
  return TRUE;
}

void AfterDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* p = static_cast<AfterProbe*>(context);
  p->Note("dpc");
  EXPECT_TRUE(orb::kernel::RunAfterInterrupt(DpcWork, p));
}

void QueuedByWorkDpc(PKDPC, PVOID context, PVOID, PVOID) { static_cast<AfterProbe*>(context)->Note("queued by work"); }

void PlainDpc(PKDPC, PVOID context, PVOID, PVOID) {
  static_cast<AfterProbe*>(context)->plainTaken = orb::kernel::RunAfterInterrupt(IsrWork, context) ? 1 : 0;
}

TEST(KernelInterrupt, WorkLeftForPassiveLevelRunsOnTheThreadThatTookTheInterruptAfterItsDeferredCall) {
  for (const bool taken : {true, false}) {
    SCOPED_TRACE(taken ? "taken by the raising thread" : "left to the interrupt's thread");
    AfterProbe p;
    KeInitializeDpc(&p.dpc, AfterDpc, &p);
    KeInitializeDpc(&p.queuedByWork, QueuedByWorkDpc, &p);
    PKINTERRUPT in = nullptr;
    ASSERT_EQ(IoConnectInterrupt(&in, AfterIsr, &p, nullptr, 82, 9, 9, LevelSensitive, FALSE, 1, FALSE),
              STATUS_SUCCESS);
    if (taken) {
      orb::kernel::TakeInterrupt(82);
      EXPECT_GE(p.Steps().size(), 4u) << "the work had not run when the call returned";
    } else {
      orb::kernel::SignalInterrupt(82);
    }
    EXPECT_TRUE(Eventually([&] { return p.Steps().size() == 5; }));
    IoDisconnectInterrupt(in);
    const std::vector<AfterStep> steps = p.Steps();
    ASSERT_EQ(steps.size(), 5u);
    const std::thread::id by = steps[0].thread;
    EXPECT_EQ(by == std::this_thread::get_id(), taken);
    const struct {
      const char* what;
      KIRQL irql;
    } want[] = {{"isr", 9}, {"dpc", DISPATCH_LEVEL}, {"isr work", PASSIVE_LEVEL}, {"dpc work", PASSIVE_LEVEL}};
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(want[i].what);
      EXPECT_EQ(steps[i].what, want[i].what);
      EXPECT_EQ(steps[i].irql, want[i].irql);
      EXPECT_EQ(steps[i].thread, by);
    }
    EXPECT_EQ(steps[4].what, "queued by work");
    EXPECT_EQ(steps[4].irql, DISPATCH_LEVEL);
  }
  // Outside an interrupt: on this thread, and in a deferred call of the DPC thread.
  AfterProbe p;
  EXPECT_FALSE(orb::kernel::RunAfterInterrupt(IsrWork, &p));
  KeInitializeDpc(&p.plainDpc, PlainDpc, &p);
  KeInsertQueueDpc(&p.plainDpc, nullptr, nullptr);
  KeFlushQueuedDpcs();
  EXPECT_EQ(p.plainTaken.load(), 0);
  EXPECT_TRUE(p.Steps().empty());
}

// Work left by one interrupt that takes another interrupt itself: the inner
// interrupt's work runs before the inner take returns, and the outer work
// still due runs after it, each once, take after take on the same thread.
struct NestedTakes {
  std::vector<std::string> steps;  // this thread's only
  int round = 0;
};

void NestedNote(PVOID context, const char* what) {
  auto* n = static_cast<NestedTakes*>(context);
  n->steps.push_back(std::string(what) + " " + std::to_string(n->round));
}
void InnerWork(PVOID context) { NestedNote(context, "inner work"); }
void OuterLastWork(PVOID context) { NestedNote(context, "outer last"); }
void OuterFirstWork(PVOID context) {
  NestedNote(context, "outer first");
  orb::kernel::TakeInterrupt(85);
  NestedNote(context, "inner taken");
}
BOOLEAN OuterIsr(PKINTERRUPT, PVOID context) {
  orb::kernel::RunAfterInterrupt(OuterFirstWork, context);
  orb::kernel::RunAfterInterrupt(OuterLastWork, context);
  return TRUE;
}
BOOLEAN InnerIsr(PKINTERRUPT, PVOID context) {
  orb::kernel::RunAfterInterrupt(InnerWork, context);
  return TRUE;
}

TEST(KernelInterrupt, WorkThatTakesAnInterruptRunsThatInterruptsWorkBeforeTheRestOfItsOwn) {
  NestedTakes n;
  PKINTERRUPT outer = nullptr, inner = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&outer, OuterIsr, &n, nullptr, 84, 9, 9, LevelSensitive, FALSE, 1, FALSE),
            STATUS_SUCCESS);
  ASSERT_EQ(IoConnectInterrupt(&inner, InnerIsr, &n, nullptr, 85, 9, 9, LevelSensitive, FALSE, 1, FALSE),
            STATUS_SUCCESS);
  std::vector<std::string> want;
  for (n.round = 0; n.round < 3; ++n.round) {
    orb::kernel::TakeInterrupt(84);
    for (const char* step : {"outer first", "inner work", "inner taken", "outer last"})
      want.push_back(std::string(step) + " " + std::to_string(n.round));
  }
  IoDisconnectInterrupt(inner);
  IoDisconnectInterrupt(outer);
  EXPECT_EQ(n.steps, want);
}

// A driver that stops waits with WaitForInterruptWork until no thread runs
// work an interrupt left any more: the wait ends only once that work has
// returned.
struct HeldWork {
  std::promise<void> entered;
  std::shared_future<void> release;
  std::atomic<bool> returned{false};
};

void HoldingWork(PVOID context) {
  auto* w = static_cast<HeldWork*>(context);
  w->entered.set_value();
  w->release.wait();
  w->returned = true;
}

BOOLEAN LeavesHeldWork(PKINTERRUPT, PVOID context) {
  orb::kernel::RunAfterInterrupt(HoldingWork, context);
  return TRUE;
}

TEST(KernelInterrupt, AWaitForInterruptWorkEndsOnceTheWorkHasReturned) {
  orb::kernel::WaitForInterruptWork();  // none runs: at once
  HeldWork w;
  std::promise<void> let;
  w.release = let.get_future().share();
  PKINTERRUPT in = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&in, LeavesHeldWork, &w, nullptr, 83, 9, 9, LevelSensitive, FALSE, 1, FALSE),
            STATUS_SUCCESS);
  orb::kernel::SignalInterrupt(83);
  w.entered.get_future().wait();
  auto waited = std::async(std::launch::async, [&] {
    orb::kernel::WaitForInterruptWork();
    return w.returned.load();
  });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  let.set_value();
  EXPECT_TRUE(waited.get());
  IoDisconnectInterrupt(in);
}

// Signals from threads that take the interrupt themselves and from a device
// that leaves it to the interrupt's thread, all at once: no signal is left
// unserved (the object ends idle, and a run follows the last signal).
struct RaceProbe {
  std::atomic<int> signals{0}, lastSeen{0};
};

BOOLEAN RaceIsr(PKINTERRUPT, PVOID context) {
  auto* p = static_cast<RaceProbe*>(context);
  p->lastSeen = p->signals.load();
  return TRUE;
}

TEST(KernelInterrupt, TakersAndTheInterruptThreadLoseNoSignal) {
  RaceProbe p;
  PKINTERRUPT in = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&in, RaceIsr, &p, nullptr, 81, 9, 9, LevelSensitive, FALSE, 1, FALSE),
            STATUS_SUCCESS);
  std::vector<std::thread> takers;
  for (int t = 0; t < 3; ++t) {
    takers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        ++p.signals;
        orb::kernel::TakeInterrupt(81);
      }
    });
  }
  for (int i = 0; i < 300; ++i) {
    ++p.signals;
    orb::kernel::SignalInterrupt(81);
  }
  for (auto& t : takers) t.join();
  EXPECT_TRUE(Eventually([&] { return orb::kernel::CountsOf(in).idle && p.lastSeen.load() == 1200; }));
  IoDisconnectInterrupt(in);
}

TEST(KernelPool, BlocksHave32BitPhysicalAddressesBothWays) {
  auto* a = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, 100, 0x74736554u));
  auto* b = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, 4000, 0x74736554u));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(b) % 64, 0u);
  PHYSICAL_ADDRESS pa = MmGetPhysicalAddress(a + 7);
  EXPECT_EQ(pa.u.HighPart, 0);
  EXPECT_NE(pa.u.LowPart, 0u);
  EXPECT_EQ(orb::kernel::PhysicalToVirtual(pa.u.LowPart), a + 7);
  int local = 0;
  EXPECT_EQ(MmGetPhysicalAddress(&local).QuadPart, 0);
  ExFreePool(a);
  ExFreePool(b);
}

TEST(KernelPool, LimitMakesAllocationsFailAndFreeingRestores) {
  SIZE_T base = orb::kernel::PoolBytesInUse();
  orb::kernel::SetPoolLimit(base + 256);
  PVOID a = ExAllocatePool(NonPagedPool, 200);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(ExAllocatePool(NonPagedPool, 100), nullptr);
  ExFreePool(a);
  PVOID b = ExAllocatePool(NonPagedPool, 256);
  EXPECT_NE(b, nullptr);
  ExFreePool(b);
  orb::kernel::SetPoolLimit(0);
  EXPECT_EQ(orb::kernel::PoolBytesInUse(), base);
}

TEST(KernelErrorLog, EntryReachesTheEventLogWithItsStrings) {
  orb::test::TempMachineRoot root;
  static WCHAR name[] = u"\\Driver\\TestDrv";
  DRIVER_OBJECT driver{};
  driver.Type = IO_TYPE_DRIVER;
  RtlInitUnicodeString(&driver.DriverName, name);
  const char16_t text[] = u"two\0strings";
  UCHAR size = static_cast<UCHAR>(sizeof(IO_ERROR_LOG_PACKET) + sizeof text);
  auto* p = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(&driver, size));
  ASSERT_NE(p, nullptr);
  p->ErrorCode = static_cast<NTSTATUS>(0xE8000008);
  p->NumberOfStrings = 2;
  p->StringOffset = sizeof(IO_ERROR_LOG_PACKET);
  std::memcpy(reinterpret_cast<unsigned char*>(p) + p->StringOffset, text, sizeof text);
  IoWriteErrorLogEntry(p);
  // An entry for a named device names the device as %1.
  PDEVICE_OBJECT device = nullptr;
  UNICODE_STRING deviceName;
  RtlInitUnicodeString(&deviceName, u"\\Device\\TestDev0");
  ASSERT_EQ(IoCreateDevice(&driver, 0, &deviceName, 0x8000, 0, FALSE, &device), STATUS_SUCCESS);
  auto* q = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(device, sizeof(IO_ERROR_LOG_PACKET)));
  ASSERT_NE(q, nullptr);
  q->ErrorCode = static_cast<NTSTATUS>(0x68000009);
  IoWriteErrorLogEntry(q);
  IoDeleteDevice(device);
  EXPECT_EQ(IoAllocateErrorLogEntry(&driver, ERROR_LOG_MAXIMUM_SIZE + 1), nullptr);
  EXPECT_EQ(IoAllocateErrorLogEntry(&driver, 40), nullptr);

  DbgPrint("half ");
  DbgPrint("a line %d\nrest", 7);
  auto log = orb::kernel::ReadEventLog();
  bool sawEntry = false, sawLine = false, sawDevice = false;
  for (const auto& e : log) {
    if (e.source == "TestDrv" && e.eventId == 0xE8000008u) {
      sawEntry = true;
      EXPECT_EQ(e.type, 1);
      EXPECT_EQ(e.strings, (std::vector<std::string>{"TestDrv", "two", "strings"})) << "the driver is %1";
    }
    if (e.source == "TestDrv" && e.eventId == 0x68000009u) {
      sawDevice = true;
      EXPECT_EQ(e.strings, (std::vector<std::string>{"\\Device\\TestDev0"}));
    }
    if (e.source == orb::kernel::kDebuggerSource && e.strings.size() == 1 && e.strings[0] == "half a line 7") {
      sawLine = true;
    }
    EXPECT_NE(e.strings.empty() ? "" : e.strings[0], "rest");
  }
  EXPECT_TRUE(sawEntry);
  EXPECT_TRUE(sawDevice);
  EXPECT_TRUE(sawLine);
}

// Entries the event log refuses (a full log set never to overwrite) are
// said on the host's output once, not once per entry lost; once it is
// written again, a later refusal is said again.
TEST(KernelErrorLog, AFailedWriteIsSaidOnceOnTheOutput) {
  orb::test::TempMachineRoot root;
  const std::string key = std::string(orb::eventlog::kEventLogKey) + "\\Application";
  ASSERT_TRUE(orb::test::SetMachineDword(key, "MaxSize", 1024));
  ASSERT_TRUE(orb::test::SetMachineDword(key, "Retention", orb::eventlog::kNeverOverwrite));
  auto said = [](const std::string& out) {
    std::size_t n = 0;
    for (std::size_t at = out.find("the event log cannot be written"); at != std::string::npos;
         at = out.find("the event log cannot be written", at + 1))
      ++n;
    return n;
  };
  testing::internal::CaptureStdout();
  for (int i = 0; i < 40; ++i) DbgPrint("line %d of a trace that fills the log\n", i);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(1u, said(out)) << out;
  EXPECT_NE(std::string::npos, out.find("error 1502")) << out;

  ASSERT_TRUE(orb::test::SetMachineDword(key, "Retention", 0));
  testing::internal::CaptureStdout();
  DbgPrint("written again\n");
  ASSERT_TRUE(orb::test::SetMachineDword(key, "Retention", orb::eventlog::kNeverOverwrite));
  ASSERT_TRUE(orb::test::SetMachineDword(key, "MaxSize", 0));
  DbgPrint("refused again\n");
  DbgPrint("and refused\n");
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(1u, said(out)) << out;
}

}  // namespace
