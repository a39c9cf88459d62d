#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/multi_queue.h"

namespace orb::analyzer {
namespace {

EngineItem Item(WORD code, DWORD a = 0) { return EngineItem{code, a, 0, 0, 0}; }

DWORD DropFrames(EngineItem* item, void* context) {
  if (item->code != REQ_FRAME) return 0;
  if (context) ++*static_cast<int*>(context);
  return 1;
}

struct RequestQueue {
  MultiQueue q;
  RequestQueue() {
    DWORD caps[2] = {32, 128};
    EXPECT_TRUE(CreateMultiQueue(&q, 2, caps));
  }
  ~RequestQueue() { DestroyMultiQueue(&q); }
};

TEST(MultiQueue, FullQueueWithoutMatchesDoublesAndKeepsOrder) {
  RequestQueue r;
  int dropped = 0;
  SetCompaction(&r.q, DropFrames, &dropped);
  for (DWORD i = 0; i < 32; ++i) ASSERT_EQ(PutItem(&r.q, 0, Item(REQ_SET_PROTOCOL, i)), 1u);
  EXPECT_TRUE(IsQueueFull(&r.q, 0));
  EXPECT_EQ(PutItem(&r.q, 0, Item(REQ_SET_PROTOCOL, 32)), 1u);
  EXPECT_EQ(GetQueueCapacity(&r.q, 0), 64u);
  EXPECT_EQ(dropped, 0);
  EngineItem it{};
  for (DWORD i = 0; i < 33; ++i) {
    ASSERT_TRUE(TakeItem(&r.q, &it));
    EXPECT_EQ(it.a, i);
  }
  EXPECT_FALSE(TakeItem(&r.q, &it));
}

TEST(MultiQueue, CompactionDropsFramesFromAWrappedRingAndReportsTheLoss) {
  RequestQueue r;
  int dropped = 0;
  SetCompaction(&r.q, DropFrames, &dropped);
  EngineItem it{};
  // Wrap the ring first: 100 in, 100 out.
  for (DWORD i = 0; i < 100; ++i) PutItem(&r.q, 1, Item(REQ_ECHO));
  for (DWORD i = 0; i < 100; ++i) TakeItem(&r.q, &it);
  std::vector<DWORD> keptOrder;
  for (DWORD i = 0; i < 128; ++i) {
    WORD code = (i % 3 == 0) ? REQ_SERVER_OPENED : REQ_FRAME;
    if (code != REQ_FRAME) keptOrder.push_back(i);
    ASSERT_EQ(PutItem(&r.q, 1, Item(code, i)), 1u);
  }
  EXPECT_EQ(PutItem(&r.q, 1, Item(REQ_MANAGER_CLOSED, 999)), 2u);
  keptOrder.push_back(999);
  EXPECT_EQ(dropped, 85);
  EXPECT_EQ(GetLostCount(&r.q), 85u);
  EXPECT_EQ(GetQueueCapacity(&r.q, 1), 128u);
  EXPECT_EQ(GetQueueLength(&r.q, 1), keptOrder.size());
  for (DWORD want : keptOrder) {
    ASSERT_TRUE(TakeItem(&r.q, &it));
    EXPECT_EQ(it.a, want);
  }
  EXPECT_FALSE(TakeItem(&r.q, &it));
}

TEST(MultiQueue, HigherQueueIsTakenFirstAndWalkVisitsNewestFirstAcrossTheWrap) {
  MultiQueue q;
  DWORD caps[2] = {4, 4};
  ASSERT_TRUE(CreateMultiQueue(&q, 2, caps));
  EngineItem it{};
  for (DWORD i = 0; i < 3; ++i) PutItem(&q, 1, Item(1, i));
  ASSERT_TRUE(TakeItem(&q, &it));
  EXPECT_EQ(it.a, 0u);
  PutItem(&q, 0, Item(0, 100));
  ASSERT_TRUE(TakeItem(&q, &it));
  EXPECT_EQ(it.a, 100u);
  // Queue 1 now holds 1, 2; add 3, 4 so that the ring wraps.
  PutItem(&q, 1, Item(1, 3));
  PutItem(&q, 1, Item(1, 4));
  std::vector<DWORD> seen;
  auto collect = [](EngineItem* item, void* ctx) -> DWORD {
    static_cast<std::vector<DWORD>*>(ctx)->push_back(item->a);
    return 1;
  };
  EXPECT_EQ(WalkNewestFirst(&q, 1, collect, &seen), 1u);
  EXPECT_EQ(seen, (std::vector<DWORD>{4, 3, 2, 1}));
  // A walk may neutralise items in place and stop early.
  auto voidFirst = [](EngineItem* item, void*) -> DWORD {
    item->code = EVT_VOID;
    return 0;
  };
  EXPECT_EQ(WalkNewestFirst(&q, 1, voidFirst, nullptr), 0u);
  EXPECT_EQ(WalkNewestFirst(&q, 5, voidFirst, nullptr), 0u);
  for (DWORD want : {1u, 2u, 3u}) {
    ASSERT_TRUE(TakeItem(&q, &it));
    EXPECT_EQ(it.a, want);
  }
  ASSERT_TRUE(TakeItem(&q, &it));
  EXPECT_EQ(it.code, EVT_VOID);
  EXPECT_EQ(PutItem(&q, 2, Item(1)), 0u);
  DestroyMultiQueue(&q);
}

// A reference model of the queues: plain deques with the same capacity,
// compaction and growth rules.
struct Model {
  std::deque<EngineItem> q[2];
  DWORD cap[2] = {4, 8};
  DWORD Put(BYTE i, const EngineItem& item) {
    DWORD result = 1;
    if (q[i].size() == cap[i]) {
      std::deque<EngineItem> kept;
      for (const EngineItem& x : q[i])
        if (x.code != REQ_FRAME) kept.push_back(x);
      if (kept.size() != q[i].size()) result = 2;
      q[i] = kept;
    }
    if (q[i].size() == cap[i]) cap[i] *= 2;
    q[i].push_back(item);
    return result;
  }
  bool Take(EngineItem* out) {
    for (auto& d : q) {
      if (!d.empty()) {
        *out = d.front();
        d.pop_front();
        return true;
      }
    }
    return false;
  }
};

// Two producer threads and the consumer (this thread) drive the queue while
// a reference model follows every operation: each put's result, each taken
// item and the capacities must agree with it.
TEST(MultiQueue, TwoThreadsAgainstAReferenceModel) {
  MultiQueue q;
  DWORD caps[2] = {4, 8};
  ASSERT_TRUE(CreateMultiQueue(&q, 2, caps));
  SetCompaction(&q, DropFrames, nullptr);
  Model model;
  std::mutex modelLock;  // makes each queue operation and its model step one step
  constexpr DWORD kPerThread = 20000;
  std::atomic<int> mismatches{0};
  auto producer = [&](BYTE queue, unsigned seed) {
    std::mt19937 rng(seed);
    for (DWORD i = 0; i < kPerThread; ++i) {
      WORD code = queue == 0 ? REQ_SET_PROTOCOL : (rng() % 2 ? REQ_FRAME : REQ_SERVER_OPENED);
      EngineItem item{code, i, queue, 0, 0};
      std::lock_guard<std::mutex> g(modelLock);
      DWORD got = PutItem(&q, queue, item);
      if (got != model.Put(queue, item)) ++mismatches;
      if (got == 2 && GetLostCount(&q) == 0) ++mismatches;
      if (rng() % 64 == 0) std::this_thread::yield();
    }
  };
  std::atomic<int> finished{0};
  auto run = [&](BYTE queue, unsigned seed) {
    producer(queue, seed);
    ++finished;
  };
  std::thread t0(run, 0, 1);
  std::thread t1(run, 1, 2);
  for (;;) {
    bool last = finished == 2;  // read before draining: nothing comes after
    WaitMultiQueue(&q, 5);
    for (;;) {
      std::lock_guard<std::mutex> g(modelLock);
      EngineItem it{}, want{};
      BOOL got = TakeItem(&q, &it);
      bool expected = model.Take(&want);
      ASSERT_EQ(got != 0, expected);
      if (!got) break;
      ASSERT_EQ(it.code, want.code);
      ASSERT_EQ(it.a, want.a);
      ASSERT_EQ(it.b, want.b);
    }
    if (last) break;
  }
  t0.join();
  t1.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(GetQueueCapacity(&q, 0), model.cap[0]);
  EXPECT_EQ(GetQueueCapacity(&q, 1), model.cap[1]);
  DestroyMultiQueue(&q);
}

}  // namespace
}  // namespace orb::analyzer
