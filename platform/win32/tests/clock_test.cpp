#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "testsupport/eventually.h"
#include "win32/win32.h"

namespace {

struct VirtualClock : ::testing::Test {
  void SetUp() override { orb::clk::UseVirtual(1000); }
  void TearDown() override { orb::clk::UseReal(); }
};

TEST_F(VirtualClock, MovesOnlyWhenAdvanced) {
  EXPECT_EQ(orb::clk::Now(), 1000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(orb::clk::Now(), 1000u);
  orb::clk::Advance(60000);
  EXPECT_EQ(orb::clk::Now(), 61000u);
}

TEST_F(VirtualClock, TimedWaitEndsWhenTimeIsAdvancedPastItsDeadline) {
  std::mutex m;
  std::condition_variable cv;
  std::atomic<int> result{-1};
  const std::uint64_t deadline = orb::clk::DeadlineAfter(60000);
  std::thread waiter([&] {
    std::unique_lock lk(m);
    bool got = orb::clk::WaitUntil(cv, lk, deadline, [] { return false; });
    result = got ? 1 : 0;
  });
  orb::clk::AwaitTimedWaiters(1);
  orb::clk::Advance(59999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), -1) << "woke before its deadline";
  orb::clk::Advance(1);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
}

TEST_F(VirtualClock, SignalledWaitReturnsTrueWithoutTimeMoving) {
  std::mutex m;
  std::condition_variable cv;
  bool flag = false;
  std::thread setter([&] {
    std::lock_guard lk(m);
    flag = true;
    cv.notify_all();
  });
  std::unique_lock lk(m);
  EXPECT_TRUE(orb::clk::WaitUntil(cv, lk, orb::clk::kForever, [&] { return flag; }));
  lk.unlock();
  setter.join();
  EXPECT_EQ(orb::clk::Now(), 1000u);
}

// A wait whose deadline was taken on an earlier run of the clock (a test
// before this one, which switched the clock back) is not a waiter of this
// run: a test that waits for its own waiter to block must not take it for
// that one, nor wait for it to go away; and its end takes nothing from this
// run's count.
TEST_F(VirtualClock, AWaitLeftFromAnEarlierRunOfTheClockIsNotCounted) {
  struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread thread;
    void Start() {
      thread = std::thread([this] {
        std::unique_lock lk(m);
        orb::clk::WaitUntil(cv, lk, orb::clk::DeadlineAfter(60000), [this] { return done; });
      });
    }
    void End() {
      {
        std::lock_guard lk(m);
        done = true;
        cv.notify_all();
      }
      thread.join();
    }
  } earlier, current;
  earlier.Start();
  ASSERT_TRUE(orb::clk::AwaitTimedWaiters(1));
  orb::clk::UseReal();
  orb::clk::UseVirtual(1000);
  const int afterSwitch = orb::clk::TimedWaiters();
  current.Start();
  const bool currentCounted = orb::clk::AwaitTimedWaiters(afterSwitch + 1);
  earlier.End();
  const int afterEarlierEnded = orb::clk::TimedWaiters();
  current.End();
  EXPECT_EQ(afterSwitch, 0) << "the earlier run's waiter is counted";
  EXPECT_TRUE(currentCounted);
  EXPECT_EQ(afterEarlierEnded, 1) << "the earlier run's waiter took from this run's count";
  EXPECT_EQ(orb::clk::TimedWaiters(), 0);
}

// The clock knows each wait under way on it: its thread, its deadline and
// how often it looked and slept again; a wait that begins or ends moves the
// generation, which holds back a move of time decided on an older one.
TEST_F(VirtualClock, EachWaitIsSeenWithItsThreadDeadlineAndLooks) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::atomic<int> objectWaiter{0}, forEverWaiter{0}, sleeper{0};
  auto id = [] { return static_cast<int>(syscall(SYS_gettid)); };
  std::thread a([&] {
    objectWaiter = id();
    EXPECT_EQ(WaitForSingleObject(event, 60000), WAIT_OBJECT_0);
  });
  std::thread b([&] {
    forEverWaiter = id();
    std::unique_lock lk(m);
    EXPECT_TRUE(orb::clk::WaitUntil(cv, lk, orb::clk::kForever, [&] { return done; }));
  });
  std::thread c([&] {
    sleeper = id();
    orb::clk::SleepFor(30000);
  });
  ASSERT_TRUE(orb::test::Eventually([] { return orb::clk::Waits().waits.size() == 3; }));
  const orb::clk::WaitsSeen seen = orb::clk::Waits();
  std::map<int, std::uint64_t> deadlines;
  for (const orb::clk::WaitSeen& w : seen.waits) deadlines[w.thread] = w.deadline;
  EXPECT_EQ(deadlines, (std::map<int, std::uint64_t>{
                           {objectWaiter, 61000}, {forEverWaiter, orb::clk::kForever}, {sleeper, 31000}}));
  EXPECT_TRUE(orb::test::Eventually([&] {
    const orb::clk::WaitsSeen later = orb::clk::Waits();
    if (later.generation != seen.generation || later.waits.size() != 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
      if (later.waits[i].looks <= seen.waits[i].looks) return false;
    }
    return true;
  })) << "each waiter looks again, and none began or ended";

  ASSERT_TRUE(orb::clk::AdvanceToIfUnchanged(20000, seen.generation));
  EXPECT_EQ(orb::clk::Now(), 20000u);
  EXPECT_TRUE(orb::clk::AdvanceToIfUnchanged(10000, seen.generation)) << "never back";
  EXPECT_EQ(orb::clk::Now(), 20000u);
  SetEvent(event);
  a.join();
  EXPECT_NE(orb::clk::Waits().generation, seen.generation);
  EXPECT_FALSE(orb::clk::AdvanceToIfUnchanged(31000, seen.generation)) << "a wait ended since";
  EXPECT_EQ(orb::clk::Now(), 20000u);
  {
    std::lock_guard lk(m);
    done = true;
  }
  cv.notify_all();
  b.join();
  orb::clk::Advance(11000);
  c.join();
  EXPECT_TRUE(orb::clk::Waits().waits.empty());
  CloseHandle(event);
}

TEST(LastError, IsPerThread) {
  SetLastError(87);
  std::thread t([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(5);
  });
  t.join();
  EXPECT_EQ(GetLastError(), 87u);
}

}  // namespace
