#include "testsupport/paced_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "win32/clock.h"

namespace {

using namespace std::chrono_literals;

// A wait for time alone lasts its whole length on the clock, and the pacer
// skips the time in which nothing else happens.
TEST(PacedClock, AWaitForTimeAloneIsSkippedToItsDeadline) {
  orb::test::PacedClock paced;
  const std::uint64_t start = orb::clk::Now();
  std::uint64_t ended = 0;
  std::thread waiter([&] {
    orb::clk::SleepFor(20000);
    ended = orb::clk::Now();
  });
  waiter.join();
  EXPECT_GE(ended - start, 20000u);
  EXPECT_GT(paced.Skipped(), 0u);
}

// While another thread works, or sleeps for a real time, the clock only
// follows the real clock: a wait on it ends no sooner than in real time.
TEST(PacedClock, NothingIsSkippedWhileAThreadRunsOrSleepsInRealTime) {
  struct Case {
    const char* what;
    void (*busy)(const std::atomic<bool>& stop);
  } cases[] = {
      {"runs", [](const std::atomic<bool>& stop) {
         while (!stop) {
         }
       }},
      {"sleeps in real time", [](const std::atomic<bool>& stop) {
         while (!stop) std::this_thread::sleep_for(50ms);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    orb::test::PacedClock paced;
    const std::uint64_t start = orb::clk::Now();
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> waited{0};
    std::thread busy([&] { c.busy(stop); });
    std::thread waiter([&] {
      orb::clk::SleepFor(300);
      waited = orb::clk::Now() - start;
    });
    waiter.join();
    const std::uint64_t skipped = paced.Skipped();
    stop = true;
    busy.join();
    EXPECT_GE(waited.load(), 300u);
    EXPECT_EQ(skipped, 0u) << "time skipped while another thread was busy";
  }
}

// A change its waiter has not looked at yet: a thread that reads what it
// waits for and is held up before it sleeps again (a loaded machine) has
// not seen it, and the work its wait's end leads to may answer another
// wait. That other wait's time-out must not be skipped to meanwhile.
TEST(PacedClock, AChangeItsWaiterHasNotSeenYetIsNotSkippedOver) {
  orb::test::PacedClock paced;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> asked{false};
    std::atomic<int> staleLooks{0};
    bool answered = false;
    // Waits for the question, read at the start of a look that then takes
    // 50 ms (the thread held up), and answers it.
    std::thread answerer([&] {
      std::mutex own;
      std::condition_variable never;
      std::unique_lock lk(own);
      const bool got = orb::clk::WaitUntil(never, lk, orb::clk::DeadlineAfter(600000), [&] {
        const bool seen = asked;
        if (!seen) {
          ++staleLooks;
          std::this_thread::sleep_for(50ms);
        }
        return seen;
      });
      ASSERT_TRUE(got);
      std::lock_guard g(m);
      answered = true;
      cv.notify_all();
    });
    bool got = false;
    std::thread asker([&] {
      std::unique_lock lk(m);
      got = orb::clk::WaitUntil(cv, lk, orb::clk::DeadlineAfter(10000), [&] { return answered; });
    });
    // Asked while the answerer's look is under way, without waking it.
    const int looks = staleLooks;
    while (staleLooks == looks) std::this_thread::yield();
    asked = true;
    asker.join();
    answerer.join();
    EXPECT_TRUE(got) << "the question's time-out was skipped to before its answer";
  }
}

}  // namespace
