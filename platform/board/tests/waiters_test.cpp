// The network peer's waiters for events of the line world: a waiter sleeps
// through changes of the world that bring no event, and wakes for one that
// does.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/network.h"
#include "lines.h"
#include "testsupport/machine_root.h"

namespace orb::board::detail::lines {
namespace {

namespace net = orb::board::net;

// A thread of this process, read from /proc: whether it sleeps, and the
// times it has given up its processor by waiting.
struct ThreadState {
  bool sleeping = false;
  long waits = -1;
};
ThreadState StateOf(pid_t tid) {
  ThreadState s;
  const std::string dir = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat(dir + "/stat");
  std::string line;
  if (std::getline(stat, line) && line.rfind(')') != std::string::npos)
    s.sleeping = line.substr(line.rfind(')') + 2, 1) == "S";
  std::ifstream status(dir + "/status");
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.waits = std::stol(line.substr(line.find(':') + 1));
  return s;
}

// Until the thread sleeps again; its waits then.
long WaitsOnceAsleep(pid_t tid) {
  for (;;) {
    ThreadState s = StateOf(tid);
    if (s.sleeping) return s.waits;
    std::this_thread::yield();
  }
}

class EventWaiters : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> lk(WorldLock());
    World().BoardUp(0, 0x9003, 0);  // four ports whose cables are pulled and plugged
  }
  void TearDown() override {
    net::TakeEvents();
    std::vector<Msg> out;
    std::lock_guard<std::mutex> lk(WorldLock());
    World().BoardDown(0, true, out);
  }
  orb::test::TempMachineRoot root;
};

// The world already holds events (as it does once anything happened); a
// waiter for another one is not woken by each of a hundred changes that
// bring none (ticks with nothing due).
TEST_F(EventWaiters, AWaiterSleepsThroughChangesThatBringNoEvent) {
  std::string error;
  ASSERT_TRUE(net::SetCable(0, 0, false, &error)) << error;
  std::atomic<pid_t> waiter{0};
  std::atomic<bool> found{false};
  std::thread t([&] {
    waiter = static_cast<pid_t>(::syscall(SYS_gettid));
    net::EventReader reader;
    net::TakeEvents(&reader);
    found = net::WaitForEvent([](const net::Event& e) { return e.text == "card 0 port 3: cable pulled"; }, 60000,
                              nullptr, &reader);
  });
  while (waiter == 0) std::this_thread::yield();
  // Asleep in its wait once the events before it are taken.
  const long before = WaitsOnceAsleep(waiter);
  constexpr int kChanges = 100;
  for (int i = 0; i < kChanges; ++i) {
    net::Tick();
    WaitsOnceAsleep(waiter);  // a waiter woken has had its turn
  }
  const long during = WaitsOnceAsleep(waiter) - before;
  ASSERT_TRUE(net::SetCable(0, 3, false, &error)) << error;
  t.join();
  EXPECT_TRUE(found);
  EXPECT_LT(during, kChanges / 10) << "woken by changes that brought no event";
}

}  // namespace
}  // namespace orb::board::detail::lines
