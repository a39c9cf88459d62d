// The pool and the waiting queue of call records: the list forms of the
// call manager's utility set beside the free list and the active queue.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cvntrunk/records.h"
#include "cvntrunk/trace.h"
#include "testsupport/eventually.h"
#include "win32/clock.h"
#include "win32/win32.h"

namespace {

using cvntrunk::CallPool;
using cvntrunk::CallQueue;
using cvntrunk::CallRecord;
using cvntrunk::SyncCallQueue;

std::vector<std::string>* g_lines = nullptr;

struct TracedLists : ::testing::Test {
  std::vector<std::string> lines;
  void SetUp() override {
    g_lines = &lines;
    orb::win32::SetDebugOutputSink([](const std::string& t) { g_lines->push_back(t); });
    cvntrunk::Trace() = cvntrunk::TraceSettings{};
    cvntrunk::Trace().on = true;
  }
  void TearDown() override {
    orb::win32::SetDebugOutputSink(nullptr);
    cvntrunk::Trace() = cvntrunk::TraceSettings{};
  }
};

TEST_F(TracedLists, APoolGivesBackTheLastRecordPutAndNoneWhenEmpty) {
  CallPool pool;
  EXPECT_EQ(pool.gpGetPool(), nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[gpGetPool] : no item is available in this pool\n"), std::string::npos) << lines[0];

  CallRecord a, b;
  pool.Put(&a);
  pool.Put(&b);
  CallRecord* first = pool.gpGetPool();
  EXPECT_EQ(first, &b);
  EXPECT_EQ(first->next, nullptr) << "its link is cleared";
  pool.Put(first);
  EXPECT_EQ(pool.gpGetPool(), &b) << "put then take returns the same record";
  EXPECT_EQ(pool.gpGetPool(), &a);
  EXPECT_EQ(pool.gpGetPool(), nullptr);
  EXPECT_EQ(lines.size(), 2u) << "one line per take from the empty pool";
}

// Threads taking and putting back at once: every record stays in the pool
// exactly once, and no two threads hold the same record.
TEST(CallPoolThreads, RecordsAreNeitherLostNorShared) {
  constexpr int kRecords = 16, kThreads = 6, kRounds = 3000;
  CallPool pool;
  CallRecord records[kRecords];
  for (CallRecord& r : records) pool.Put(&r);
  std::atomic<int> held[kRecords] = {};
  std::atomic<int> shared{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        CallRecord* r = pool.gpGetPool();
        if (r == nullptr) continue;
        const long at = r - records;
        if (held[at].fetch_add(1) != 0) ++shared;
        std::this_thread::yield();
        held[at].fetch_sub(1);
        pool.Put(r);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shared.load(), 0);
  std::set<CallRecord*> back;
  while (CallRecord* r = pool.gpGetPool()) EXPECT_TRUE(back.insert(r).second) << "a record twice in the pool";
  EXPECT_EQ(back.size(), static_cast<size_t>(kRecords));
}

// Threads linking their own records in and out of one queue at once (at
// its end, at its front, taken out from the middle): the links stay whole,
// each record in it once, those left in it the ones last linked in.
TEST(CallQueueThreads, LinksStayWholeUnderAppendsPushesAndRemovals) {
  constexpr int kThreads = 4, kOwn = 8, kRounds = 20000;
  CallQueue queue;
  std::vector<CallRecord> records(kThreads * kOwn);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // All start together, so that their changes overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // Whether each of its records is linked: its links are the queue's, changed under the queue's lock.
      CallRecord* own = &records[static_cast<size_t>(t * kOwn)];
      bool in[kOwn] = {};
      for (int i = 0; i < kRounds; ++i) {
        const int k = i % kOwn;
        if (in[k]) queue.Remove(own + k);
        if (i % 3 == 0) {
          queue.PushFront(own + k);
        } else {
          queue.Append(own + k);
        }
        in[k] = true;
        if (i % 5 == 0) {
          queue.Remove(own + (i + 3) % kOwn);  // linked or not: a record in no list is left alone
          in[(i + 3) % kOwn] = false;
        }
      }
    });
  for (std::thread& t : threads) t.join();
  std::set<CallRecord*> linked;
  CallRecord* before = nullptr;
  queue.ForEach([&](CallRecord* r) {
    EXPECT_TRUE(linked.insert(r).second) << "a record twice in the queue";
    if (before) {
      EXPECT_EQ(r->prev, before) << "a back link broken";
    }
    before = r;
  });
  size_t expected = 0;
  for (CallRecord& r : records) expected += r.next != nullptr;
  EXPECT_EQ(linked.size(), expected);
  for (CallRecord& r : records) EXPECT_EQ(linked.count(&r), r.next != nullptr ? 1u : 0u);
  while (CallRecord* r = queue.gpGetQueue()) EXPECT_EQ(linked.erase(r), 1u);
  EXPECT_TRUE(linked.empty());
}

// The waits run on the machine's clock: on virtual time a take on an empty
// queue keeps waiting, a second at a time, for as long as the clock runs,
// and returns the record appended.
TEST(SyncCallQueueWaits, ATakeWaitsSecondBySecondUntilARecordIsAppended) {
  orb::clk::UseVirtual(1000);
  SyncCallQueue queue;
  ASSERT_TRUE(queue.Valid());
  std::atomic<CallRecord*> got{nullptr};
  std::atomic<bool> done{false};
  std::thread taker([&] {
    got = queue.gpGetSyncQueue();
    done = true;
  });
  for (int second = 0; second < 5; ++second) {
    ASSERT_TRUE(orb::clk::AwaitTimedWaiters(1)) << "the take waits with a time-out on the machine's clock";
    orb::clk::Advance(1000);
  }
  ASSERT_TRUE(orb::clk::AwaitTimedWaiters(1));
  EXPECT_FALSE(orb::test::Eventually([&] { return done.load(); }, std::chrono::seconds(1)))
      << "no record, no return";
  CallRecord r;
  queue.Append(&r);
  taker.join();
  EXPECT_EQ(got.load(), &r);
  EXPECT_EQ(r.next, nullptr);
  EXPECT_EQ(r.prev, nullptr);
  orb::clk::UseReal();
}

// One taker and two appending threads on virtual time that does not move:
// the one-second step never runs out, so every record must reach the taker
// through the event alone.
TEST(SyncCallQueueWaits, NoAppendIsMissedByAWaitingTaker) {
  orb::clk::UseVirtual(1000);
  constexpr int kPerThread = 400;
  SyncCallQueue queue;
  std::vector<CallRecord> records(2 * kPerThread);
  std::vector<CallRecord*> taken;
  std::thread taker([&] {
    for (size_t i = 0; i < records.size(); ++i) taken.push_back(queue.gpGetSyncQueue());
  });
  std::vector<std::thread> appenders;
  for (int t = 0; t < 2; ++t)
    appenders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        queue.Append(&records[static_cast<size_t>(t * kPerThread + i)]);
        if (i % 7 == 0) std::this_thread::yield();
      }
    });
  for (std::thread& t : appenders) t.join();
  taker.join();
  std::set<CallRecord*> distinct(taken.begin(), taken.end());
  EXPECT_EQ(distinct.size(), records.size());
  EXPECT_EQ(distinct.count(nullptr), 0u);
  orb::clk::UseReal();
}

// Several takers and appenders on the real clock: each record is taken
// once, by one taker, and every taker gets its share.
TEST(SyncCallQueueWaits, SeveralTakersShareTheRecordsOnce) {
  constexpr int kTakers = 3, kEach = 200;
  SyncCallQueue queue;
  std::vector<CallRecord> records(kTakers * kEach);
  std::vector<std::vector<CallRecord*>> taken(kTakers);
  std::vector<std::thread> threads;
  for (int t = 0; t < kTakers; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) taken[static_cast<size_t>(t)].push_back(queue.gpGetSyncQueue());
    });
  std::thread appender([&] {
    for (CallRecord& r : records) queue.Append(&r);
  });
  appender.join();
  for (std::thread& t : threads) t.join();
  std::set<CallRecord*> distinct;
  for (const auto& list : taken)
    for (CallRecord* r : list) EXPECT_TRUE(distinct.insert(r).second) << "a record taken twice";
  EXPECT_EQ(distinct.size(), records.size());
}

}  // namespace
