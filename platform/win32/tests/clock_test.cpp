#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
