// Making and freeing primitives, as every driver shares it.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <vector>

#include "runtime/prims.h"
#include "runtime_fixture.h"
#include "testsupport/dpc_gate.h"

namespace orb::rtm::test {
namespace {

class PrimHelperTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    ClaimSysBuf(16, 64);
    ClaimSysBuf(4, 528);
  }
};

TEST_F(PrimHelperTest, NewPrimStartsCleanEvenFromAUsedBlock) {
  // Every block the pool holds was used and left dirty.
  std::vector<Prim*> held;
  while (Prim* used = AllocPrim()) {
    used->Code = 0xDEAD;
    used->Data = reinterpret_cast<Buffer*>(used);
    std::memset(used->Param, 0xA5, sizeof used->Param);
    held.push_back(used);
  }
  ASSERT_FALSE(held.empty());
  for (Prim* used : held) ReleasePrim(used);

  Prim* p = NewPrim(0x1234, 0xFFFF);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Code, 0x1234);
  EXPECT_EQ(p->Session, 0xFFFF);
  EXPECT_EQ(p->Data, nullptr);
  EXPECT_EQ(std::vector<UCHAR>(p->Param, p->Param + 8), std::vector<UCHAR>(8, 0));
  ReleasePrim(p);
}

TEST_F(PrimHelperTest, NewPrimGivesNullWhenNoBlockIsLeft) {
  std::vector<Prim*> held;
  while (Prim* p = AllocPrim()) held.push_back(p);
  EXPECT_EQ(NewPrim(1, 2), nullptr);
  for (Prim* p : held) ReleasePrim(p);
}

void CountRun(PKDPC, PVOID context, PVOID, PVOID) { ++*static_cast<std::atomic<int>*>(context); }

TEST_F(PrimHelperTest, NoPrimitiveLeftQueuesTheCallOnceTheNextBufferIsFreed) {
  std::atomic<int> runs{0}, forgottenRuns{0};
  KDPC dpc, forgotten;
  KeInitializeDpc(&dpc, CountRun, &runs);
  KeInitializeDpc(&forgotten, CountRun, &forgottenRuns);
  std::vector<Prim*> held;
  while (Prim* p = AllocPrim()) held.push_back(p);
  ASSERT_GE(held.size(), 2u);
  // Asked for twice while none is left: one call.
  EXPECT_EQ(NewPrimOrNotify(1, 2, &dpc), nullptr);
  EXPECT_EQ(NewPrimOrNotify(1, 2, &dpc), nullptr);
  EXPECT_EQ(NewPrimOrNotify(1, 2, &forgotten), nullptr);
  ForgetNotify(&forgotten);
  KeFlushQueuedDpcs();
  EXPECT_EQ(runs, 0);
  ReleasePrim(held.back());
  held.pop_back();
  KeFlushQueuedDpcs();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(forgottenRuns, 0);
  // Heard once: the next buffer freed calls nothing.
  ReleasePrim(held.back());
  held.pop_back();
  KeFlushQueuedDpcs();
  EXPECT_EQ(runs, 1);
  // A buffer to be had: the primitive, clean, and no call asked for.
  Prim* p = NewPrimOrNotify(3, 4, &dpc);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Code, 3);
  EXPECT_EQ(p->Session, 4);
  EXPECT_EQ(p->Data, nullptr);
  ReleasePrim(p);
  for (Prim* h : held) ReleasePrim(h);
  KeFlushQueuedDpcs();
  EXPECT_EQ(runs, 1);
}

TEST_F(PrimHelperTest, BuffersClaimedAfterNoneWasLeftQueueTheWaitingCall) {
  std::atomic<int> runs{0};
  KDPC dpc;
  KeInitializeDpc(&dpc, CountRun, &runs);
  std::vector<Prim*> held;
  while (Prim* p = AllocPrim()) held.push_back(p);
  EXPECT_EQ(NewPrimOrNotify(1, 2, &dpc), nullptr);
  ASSERT_EQ(ClaimSysBuf(1, sizeof(Prim)), 1u);
  KeFlushQueuedDpcs();
  EXPECT_EQ(runs, 1);
  Prim* p = NewPrim(1, 2);
  ASSERT_NE(p, nullptr);
  held.push_back(p);
  for (Prim* h : held) ReleasePrim(h);
  KeFlushQueuedDpcs();
  EXPECT_EQ(runs, 1);
}

// However many distinct calls wait for a buffer when none is left, the next
// buffer freed queues each of them once, in the order they asked; none is
// refused.
TEST_F(PrimHelperTest, EveryCallWaitingForABufferIsQueuedInTheOrderItAsked) {
  struct Waiter {
    KDPC dpc;
    int number;
    std::vector<int>* order;
  };
  static std::mutex ran;
  std::vector<int> order;
  const auto run = [](PKDPC, PVOID context, PVOID, PVOID) {
    auto* w = static_cast<Waiter*>(context);
    std::lock_guard<std::mutex> hold(ran);
    w->order->push_back(w->number);
  };
  constexpr int kWaiters = 12;
  std::vector<Waiter> waiters(kWaiters);
  std::vector<int> expected;
  for (int i = 0; i < kWaiters; ++i) {
    waiters[i].number = i;
    waiters[i].order = &order;
    KeInitializeDpc(&waiters[i].dpc, run, &waiters[i]);
    expected.push_back(i);
  }
  std::vector<Prim*> held;
  while (Prim* p = AllocPrim()) held.push_back(p);
  ASSERT_GE(held.size(), 2u);
  const int fatals = Fatals();
  for (Waiter& w : waiters) EXPECT_EQ(NewPrimOrNotify(1, 2, &w.dpc), nullptr);
  EXPECT_EQ(NewPrimOrNotify(1, 2, &waiters[0].dpc), nullptr) << "asked again: still once";
  EXPECT_EQ(Fatals(), fatals);
  ReleasePrim(held.back());
  held.pop_back();
  KeFlushQueuedDpcs();
  {
    std::lock_guard<std::mutex> hold(ran);
    EXPECT_EQ(order, expected);
  }
  // Heard once: the next buffer freed queues none of them.
  ReleasePrim(held.back());
  held.pop_back();
  KeFlushQueuedDpcs();
  for (Prim* h : held) ReleasePrim(h);
  std::lock_guard<std::mutex> hold(ran);
  EXPECT_EQ(order, expected);
}

using orb::test::DpcGate;

// A call already queued by a freed buffer but not yet run is not run once
// forgotten: its object may go.
TEST_F(PrimHelperTest, AForgottenCallQueuedByAFreedBufferDoesNotRun) {
  std::atomic<int> runs{0};
  KDPC dpc;
  KeInitializeDpc(&dpc, CountRun, &runs);
  std::vector<Prim*> held;
  while (Prim* p = AllocPrim()) held.push_back(p);
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(NewPrimOrNotify(1, 2, &dpc), nullptr);
  DpcGate gate;
  gate.Close();
  ReleasePrim(held.back());  // queued behind the gate
  held.pop_back();
  std::thread forget([&] { ForgetNotify(&dpc); });
  // Still in the queue? While the gate holds the DPC thread, putting the call
  // in and taking it out again runs nothing.
  const auto queued = [&] {
    if (!KeInsertQueueDpc(&dpc, nullptr, nullptr)) return true;
    KeRemoveQueueDpc(&dpc);
    return false;
  };
  EXPECT_TRUE(Eventually([&] { return !queued(); }, std::chrono::seconds(5)));
  gate.Open();
  forget.join();
  KeFlushQueuedDpcs();
  EXPECT_EQ(runs, 0);
  for (Prim* h : held) ReleasePrim(h);
  KeFlushQueuedDpcs();
  EXPECT_EQ(runs, 0);
}

TEST_F(PrimHelperTest, ReleasePrimAndDataFreesTheWholeChain) {
  const auto inUse = [] { return Stats(0).InUse + Stats(1).InUse + Stats(2).InUse; };
  const ULONG before = inUse();
  Prim* bare = NewPrim(1, 1);
  ASSERT_NE(bare, nullptr);
  ReleasePrimAndData(bare);
  EXPECT_EQ(inUse(), before);

  Prim* p = NewPrim(2, 2);
  ASSERT_NE(p, nullptr);
  p->Data = CreateBuffer(100);
  ASSERT_NE(p->Data, nullptr);
  p->Data->Next = CreateBuffer(300);
  ASSERT_NE(p->Data->Next, nullptr);
  EXPECT_GT(inUse(), before + 3);
  ReleasePrimAndData(p);
  EXPECT_EQ(inUse(), before);
}

TEST_F(PrimHelperTest, OpenUserCarriesTheManagerLevelAndTheAdapter) {
  struct Case {
    ULONG adapter;
    std::vector<UCHAR> data;
  } cases[] = {{0, {0xFF, 0xFF, 0, 0}}, {3, {0xFF, 0xFF, 0, 3}}, {0x0102, {0xFF, 0xFF, 1, 2}}};
  for (const Case& c : cases) {
    Prim* p = NewOpenUser(0x0040, c.adapter);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Code, MGR_OPEN_USER);
    EXPECT_EQ(p->Session, 0x0040);
    EXPECT_EQ(std::vector<UCHAR>(p->Param, p->Param + 8), std::vector<UCHAR>(8, 0));
    ASSERT_NE(p->Data, nullptr);
    EXPECT_EQ(p->Data->Next, nullptr);
    EXPECT_EQ(std::vector<UCHAR>(p->Data->DataPtr, p->Data->DataPtr + p->Data->Length), c.data) << c.adapter;
    ReleasePrimAndData(p);
  }
}

TEST_F(PrimHelperTest, APrimitiveWithDataKeepsNothingWhenNoBufferCanBeHad) {
  const auto inUse = [] { return Stats(0).InUse + Stats(1).InUse + Stats(2).InUse; };
  const ULONG before = inUse();
  // More data than any block of the pools holds: the primitive is had, its
  // buffer is not.
  const std::vector<UCHAR> data(1 << 20, 0x5A);
  EXPECT_EQ(NewPrimWithData(STD_DATA_REQ, 1, data.data(), static_cast<ULONG>(data.size())), nullptr);
  EXPECT_EQ(inUse(), before);

  Prim* bare = NewPrimWithData(STD_DATA_REQ, 1, nullptr, 0);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->Data, nullptr);
  ReleasePrimAndData(bare);
}

}  // namespace
}  // namespace orb::rtm::test
