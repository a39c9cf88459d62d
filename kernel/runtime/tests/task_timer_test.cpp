#include <atomic>
#include <vector>

#include "runtime_fixture.h"

namespace orb::rtm::test {
namespace {

// ---- the lock ------------------------------------------------------------------

class LockTest : public RuntimeTest {};

TEST_F(LockTest, NestedLockOnlyCountsAndTheLastUnlockRestoresTheLevel) {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  EXPECT_EQ(Lock(), 1u);
  EXPECT_EQ(KeGetCurrentIrql(), kLockLevel);
  EXPECT_EQ(Lock(), 2u);
  EXPECT_EQ(Lock(), 3u);
  EXPECT_EQ(UnLock(), 2u);
  EXPECT_EQ(UnLock(), 1u);
  EXPECT_EQ(KeGetCurrentIrql(), kLockLevel);
  EXPECT_EQ(UnLock(), 0u);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KeLowerIrql(old);
  // The flag is free again: another thread takes the lock at once.
  std::thread([] {
    EXPECT_EQ(Lock(), 1u);
    UnLock();
  }).join();
}

struct IsrState {
  std::atomic<int> entered{0};
  std::atomic<int> locked{0};
  KIRQL levelInLock = 0;
};

BOOLEAN LockingIsr(PKINTERRUPT, PVOID context) {
  auto* s = static_cast<IsrState*>(context);
  ++s->entered;
  Lock();
  s->levelInLock = KeGetCurrentIrql();
  ++s->locked;
  UnLock();
  return TRUE;
}

TEST_F(LockTest, HoldingTheLockKeepsTheInterruptRoutineOut) {
  IsrState state;
  PKINTERRUPT in = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&in, LockingIsr, &state, nullptr, 201, 12, 12, LevelSensitive, FALSE, 1, FALSE),
            STATUS_SUCCESS);
  ULONG contention = LockContention();
  Lock();
  orb::kernel::SignalInterrupt(201);
  ASSERT_TRUE(Eventually([&] { return state.entered.load() == 1; }));
  ASSERT_TRUE(Eventually([&] { return LockContention() > contention; }));
  EXPECT_EQ(state.locked.load(), 0);
  UnLock();
  ASSERT_TRUE(Eventually([&] { return state.locked.load() == 1; }));
  EXPECT_EQ(state.levelInLock, kLockLevel);
  IoDisconnectInterrupt(in);
}

TEST_F(LockTest, RegionAdmitsOneAtATime) {
  Entrer_Region();
  const ULONG contention = RegionContention();
  std::atomic<bool> inside{false};
  std::atomic<bool> left{false};
  std::atomic<bool> enteredAfterLeave{false};
  std::thread other([&] {
    Entrer_Region();
    enteredAfterLeave = left.load();
    inside = true;
    Sortir_Region();
  });
  ASSERT_TRUE(Eventually([&] { return RegionContention() > contention; }));  // the other waits to enter
  EXPECT_FALSE(inside.load());
  left = true;
  Sortir_Region();
  other.join();
  EXPECT_TRUE(inside.load());
  EXPECT_TRUE(enteredAfterLeave.load()) << "entered while the region was taken";
}

// ---- tasks ---------------------------------------------------------------------

// One test task: takes primitives off its queue and records their codes.
struct Worker {
  PrimQueue queue;
  TaskSlot* slot = nullptr;
  std::vector<USHORT> codes;
  std::atomic<int> count{0};
  std::atomic<KPRIORITY> priority{0};
  KEVENT gate;  // held closed to keep primitives queued
};
Worker* g_worker = nullptr;

// The worker sleeps in WaitPrim: its queue's state, which the runtime
// changes under the global lock, says so.
bool Asleep(Worker& w) {
  Lock();
  const bool asleep = w.queue.State == 2;
  UnLock();
  return asleep;
}

void WorkerBody() {
  Worker* w = g_worker;
  w->priority = KeQueryPriorityThread(KeGetCurrentThread());
  for (;;) {
    Prim* p = WaitPrim(&w->queue);
    KeWaitForSingleObject(&w->gate, Executive, KernelMode, FALSE, nullptr);
    w->codes.push_back(p->Code);
    if (p->Code < 0x8000) ReleasePrim(p);  // timers are recognised by their code
    ++w->count;
  }
}

class TaskTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    ClaimSysBuf(32, sizeof(Prim));
    g_worker = &worker_;
    KeInitializeEvent(&worker_.gate, NotificationEvent, TRUE);
  }

  void StartWorker(ULONG priority = 5) {
    TaskRecord rec{"TESTTSK", priority, WorkerBody, 0};
    worker_.slot = InitTask(&rec);
    ASSERT_NE(worker_.slot, nullptr);
    InitPrimQueue(&worker_.queue, worker_.slot);
    EXPECT_EQ(TaskState(worker_.slot), 1);
    ASSERT_EQ(::Run(worker_.slot), STATUS_SUCCESS);
    EXPECT_EQ(TaskState(worker_.slot), 2);
  }

  void Send(USHORT code) {
    Prim* p = AllocPrim();
    p->Code = code;
    SendPrim(&worker_.queue, p);
  }

  Worker worker_;
};

TEST_F(TaskTest, TaskRunsAtItsPriorityAndTakesWhatIsSent) {
  StartWorker(9);
  EXPECT_TRUE(Eventually([&] { return worker_.priority.load() == 25; }));
  EXPECT_TRUE(Eventually([&] { return Asleep(worker_); }));  // asleep in WaitPrim
  Send(1);
  Send(2);
  EXPECT_TRUE(Eventually([&] { return worker_.count.load() == 2; }));
  EXPECT_EQ(worker_.codes, (std::vector<USHORT>{1, 2}));
}

TEST_F(TaskTest, WaitPrimReturnsAQueuedPrimitiveWithoutSleeping) {
  TaskRecord rec{"TESTTSK", 1, WorkerBody, 0};
  TaskSlot* slot = InitTask(&rec);
  PrimQueue q;
  InitPrimQueue(&q, slot);
  Prim* p = AllocPrim();
  SendPrim(&q, p);  // owner not asleep: no wake-up
  EXPECT_EQ(q.State, 0);
  EXPECT_EQ(KeReadStateEvent(&slot->Wake), 0);
  EXPECT_EQ(WaitPrim(&q), p);
  EXPECT_EQ(p->Next, nullptr);
  ReleasePrim(p);
  slot->State = 0;  // never ran
}

TEST_F(TaskTest, StopTakesEffectOnceTheQueueIsEmpty) {
  StartWorker();
  EXPECT_TRUE(Eventually([&] { return Asleep(worker_); }));
  KeClearEvent(&worker_.gate);
  for (USHORT c = 1; c <= 4; ++c) Send(c);
  // The gate opens once the stop has been asked for, with four primitives
  // still queued.
  std::atomic<bool> stopAsked{false};
  std::thread releaser([&] {
    stopAsked = Eventually([&] { return TaskState(worker_.slot) == 1; });
    KeSetEvent(&worker_.gate, 0, FALSE);
  });
  StopTasks(&owner_);
  releaser.join();
  EXPECT_TRUE(stopAsked.load());
  EXPECT_EQ(worker_.count.load(), 4);
  EXPECT_EQ(TaskState(worker_.slot), 0);
}

void ReturningBody() {}

TEST_F(TaskTest, ABodyThatReturnsIsLoggedAndDoesNotHoldUpTheStop) {
  int fatals = Fatals();
  TaskRecord rec{"RETURNS", 1, ReturningBody, 0};
  TaskSlot* slot = InitTask(&rec);
  ASSERT_EQ(::Run(slot), STATUS_SUCCESS);
  EXPECT_TRUE(Eventually([&] { return Fatals() == fatals + 1; }));
  StopTasks(&owner_);  // must come back
  EXPECT_EQ(TaskState(slot), 0);
}

TEST_F(TaskTest, SixtyFifthTaskIsRefusedAndFailedRunKeepsTheSlot) {
  TaskRecord rec{"TESTTSK", 1, WorkerBody, 0};
  std::vector<TaskSlot*> slots;
  for (ULONG i = 0; i < kTaskSlots; ++i) {
    slots.push_back(InitTask(&rec));
    ASSERT_NE(slots.back(), nullptr);
  }
  int fatals = Fatals();
  EXPECT_EQ(InitTask(&rec), nullptr);
  EXPECT_EQ(Fatals(), fatals + 1);
  orb::kernel::FailNextThreadCreation(STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(::Run(slots[0]), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(slots[0]->State, 1);
  for (TaskSlot* s : slots) s->State = 0;
}

TEST_F(TaskTest, WakeupFromDeviceLevelGoesThroughADeferredCall) {
  StartWorker();
  EXPECT_TRUE(Eventually([&] { return Asleep(worker_); }));
  Prim* p = AllocPrim();
  p->Code = 7;
  KIRQL old;
  KeRaiseIrql(12, &old);
  SendPrim(&worker_.queue, p);
  KeLowerIrql(old);
  EXPECT_TRUE(Eventually([&] { return worker_.count.load() == 1; }));
}

// ---- timers ---------------------------------------------------------------------

class TimerTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    InitPrimQueue(&queue_, nullptr);
    for (USHORT i = 0; i < 4; ++i) {
      InitTimer(&timers_[i], &queue_);
      timers_[i].Code = static_cast<USHORT>(0x8000 + i);
    }
  }

  // Runs ticks and records, per tick, the codes of the timers that expired.
  std::vector<std::vector<USHORT>> Ticks(int n) {
    std::vector<std::vector<USHORT>> out;
    for (int i = 0; i < n; ++i) {
      TickTimer();
      std::vector<USHORT> expired;
      while (auto* p = static_cast<Prim*>(GetQueue(&queue_))) expired.push_back(p->Code);
      out.push_back(expired);
    }
    return out;
  }

  PrimQueue queue_;
  Timer timers_[4];
  Worker worker_;
};

using V = std::vector<USHORT>;

TEST_F(TimerTest, TimersExpireOnTheirTickTickByTick) {
  struct Case {
    const char* name;
    std::vector<ULONG> ms;  // armed in this order
    std::vector<V> expected;
  } cases[] = {
      {"zero expires on the next tick", {0}, {{0x8000}}},
      {"20 ms on the first tick", {20}, {{0x8000}, {}}},
      {"21 ms on the second tick", {21}, {{}, {0x8000}}},
      {"same time: the later first", {100, 100}, {{}, {}, {}, {}, {0x8001, 0x8000}}},
      {"lateness carries over", {10, 40}, {{0x8000}, {0x8001}, {}}},
      {"order by time", {60, 20, 40}, {{0x8001}, {0x8002}, {0x8000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.ms.size(); ++i) SetTimer(&timers_[i], c.ms[i]);
    EXPECT_EQ(Ticks(static_cast<int>(c.expected.size())), c.expected);
  }
}

TEST_F(TimerTest, ReArmingKeepsTheOthersOnTime) {
  SetTimer(&timers_[0], 40);
  SetTimer(&timers_[1], 60);
  SetTimer(&timers_[2], 100);
  Ticks(1);             // t = 20
  SetTimer(&timers_[1], 60);  // now due at t = 80
  EXPECT_EQ(Ticks(4), (std::vector<V>{{0x8000}, {}, {0x8001}, {0x8002}}));
}

TEST_F(TimerTest, ClearingDisarmsOrTakesBackAnExpiredTimer) {
  SetTimer(&timers_[0], 40);
  SetTimer(&timers_[1], 60);
  ClearTimer(&timers_[0]);
  EXPECT_EQ(timers_[0].Next, nullptr);
  EXPECT_EQ(Ticks(3), (std::vector<V>{{}, {}, {0x8001}}));

  Prim* prim = nullptr;
  ClaimSysBuf(2, sizeof(Prim));
  prim = AllocPrim();
  prim->Code = 0x1234;
  SetTimer(&timers_[2], 20);
  TickTimer();                   // expired into the queue...
  SendPrim(&queue_, prim);       // ...with a primitive behind it
  ClearTimer(&timers_[2]);       // taken back before the task saw it
  EXPECT_EQ(GetQueue(&queue_), prim);
  EXPECT_EQ(GetQueue(&queue_), nullptr);
  ReleasePrim(prim);
}

TEST_F(TimerTest, ClockAdvancesByTheTickAndWrapsWithoutHarm) {
  EXPECT_EQ(BootTime(), 0u);
  Ticks(3);
  EXPECT_EQ(BootTime(), 60u);
  SetBootTime(0xFFFFFFE0u);
  ULONG mark = BootTime();
  SetTimer(&timers_[0], 60);
  EXPECT_EQ(Ticks(3), (std::vector<V>{{}, {}, {0x8000}}));
  EXPECT_EQ(BootTime(), 0x1Cu);
  EXPECT_EQ(TicksSince(mark), 60u);
}

TEST_F(TimerTest, ExpiryWakesTheSleepingTask) {
  ClaimSysBuf(8, sizeof(Prim));
  KeInitializeEvent(&worker_.gate, NotificationEvent, TRUE);
  g_worker = &worker_;
  TaskRecord rec{"TIMERTK", 1, WorkerBody, 0};
  worker_.slot = InitTask(&rec);
  InitPrimQueue(&worker_.queue, worker_.slot);
  Timer t;
  InitTimer(&t, &worker_.queue);
  t.Code = 0x8001;
  ASSERT_EQ(::Run(worker_.slot), STATUS_SUCCESS);
  ASSERT_TRUE(Eventually([&] { return Asleep(worker_); }));
  SetTimer(&t, 40);
  TickTimer();
  EXPECT_EQ(worker_.count.load(), 0);
  TickTimer();
  EXPECT_TRUE(Eventually([&] { return worker_.count.load() == 1; }));
  EXPECT_EQ(worker_.codes, (std::vector<USHORT>{0x8001}));
}

TEST_F(TimerTest, TheTwentyMillisecondTickRunsOnTheKernelTimer) {
  StartTick();
  SetTimer(&timers_[0], 100);
  for (int i = 0; i < 4; ++i) {
    orb::clk::Advance(20);
    orb::kernel::RunDueTimers();
  }
  EXPECT_EQ(BootTime(), 80u);
  EXPECT_EQ(GetQueue(&queue_), nullptr);
  orb::clk::Advance(20);
  orb::kernel::RunDueTimers();
  EXPECT_EQ(BootTime(), 100u);
  EXPECT_EQ(GetQueue(&queue_), &timers_[0]);
  StopTick();
  orb::clk::Advance(100);
  orb::kernel::RunDueTimers();
  EXPECT_EQ(BootTime(), 100u);
}

// The kernel timer behind the tick is set only while a runtime timer is
// armed, for the tick that expires the first one; the clock counts the ticks
// meanwhile all the same.
TEST_F(TimerTest, TheTickSleepsWhileNoTimerIsArmed) {
  StartTick();
  EXPECT_EQ(orb::kernel::NextTimerDue(), orb::clk::kForever) << "nothing armed, yet the tick is set";
  orb::clk::Advance(60);
  orb::kernel::RunDueTimers();
  EXPECT_EQ(BootTime(), 60u);
  SetTimer(&timers_[0], 100);  // on the fifth tick from here
  SetTimer(&timers_[1], 150);  // on the eighth
  EXPECT_EQ(orb::kernel::NextTimerDue(), 160u);
  orb::clk::Advance(90);  // t = 150
  orb::kernel::RunDueTimers();
  EXPECT_EQ(GetQueue(&queue_), nullptr);
  orb::clk::Advance(10);  // t = 160
  orb::kernel::RunDueTimers();
  EXPECT_EQ(GetQueue(&queue_), &timers_[0]);
  EXPECT_EQ(BootTime(), 160u);
  EXPECT_EQ(orb::kernel::NextTimerDue(), 220u);
  ClearTimer(&timers_[1]);
  orb::clk::Advance(60);
  orb::kernel::RunDueTimers();
  EXPECT_EQ(GetQueue(&queue_), nullptr);
  EXPECT_EQ(orb::kernel::NextTimerDue(), orb::clk::kForever) << "the last timer cleared, yet the tick is set";
  EXPECT_EQ(BootTime(), 220u);
  StopTick();
}

// ---- diagnostics -------------------------------------------------------------------

class DiagTest : public RuntimeTest {};

TEST_F(DiagTest, PrintWritesTheTextUnderTheRuntimesMessage) {
  Print("[Test] hello");
  FatalError();
  PrintStatus("[OpenFile] ZwCreateFile Error ", 0xC0000034u);
  LogAdapterEvent(0x68000006u, 3);
  LogAdapterEvent(0x68000006u, 9);
  LogEvent(0x68000003u);
  std::vector<orb::kernel::LoggedEvent> mine;
  for (auto& e : orb::kernel::ReadEventLog()) {
    if (e.source == "OrbCore") mine.push_back(e);
  }
  ASSERT_EQ(mine.size(), 6u);
  EXPECT_EQ(mine[0].eventId, 0xA8000001u);
  EXPECT_EQ(mine[0].strings, (std::vector<std::string>{"OrbCore", "[Test] hello"})) << "the driver is %1";
  EXPECT_EQ(mine[1].strings, (std::vector<std::string>{"OrbCore", "Fatal Error !"}));
  EXPECT_EQ(mine[2].strings, (std::vector<std::string>{"OrbCore", "[OpenFile] ZwCreateFile Error C0000034"}));
  EXPECT_EQ(mine[3].strings, (std::vector<std::string>{"OrbCore", "3"}));
  EXPECT_EQ(mine[4].strings, (std::vector<std::string>{"OrbCore", "XX"}));
  EXPECT_EQ(mine[5].eventId, 0x68000003u);
  EXPECT_EQ(mine[5].strings, (std::vector<std::string>{"OrbCore"}));
}

TEST_F(DiagTest, TracesGoToTheDebugger) {
  Trace("[T] value ");
  TraceHexa(0x1AB);
  Trace(" ");
  TraceValue(-70000);
  Trace(" ");
  TraceValue(1234);
  Trace("\n");
  bool seen = false;
  for (auto& e : orb::kernel::ReadEventLog()) {
    if (e.source == orb::kernel::kDebuggerSource && e.strings.size() == 1) {
      seen = seen || e.strings[0] == "[T] value AB -4464 1234";
    }
  }
  EXPECT_TRUE(seen);
}

TEST_F(DiagTest, LongTextIsCutToFitTheEntry) {
  std::string text(300, 'x');
  Print(text.c_str());
  bool seen = false;
  for (auto& e : orb::kernel::ReadEventLog()) {
    if (e.eventId == kPrintMessage && e.strings.size() == 2 && e.strings[1].size() > 50) {
      seen = true;
      EXPECT_EQ(e.strings[1], text.substr(0, e.strings[1].size()));
      EXPECT_EQ(sizeof(IO_ERROR_LOG_PACKET) + 2 * (e.strings[1].size() + 1), size_t{ERROR_LOG_MAXIMUM_SIZE});
    }
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace orb::rtm::test
