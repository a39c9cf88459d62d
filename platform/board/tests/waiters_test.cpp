// The network peer's waiters for events of the line world: a waiter sleeps
// through changes of the world until the event it waits for comes.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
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
// A thread that has ended reads as asleep, with no waits (-1).
ThreadState StateOf(pid_t tid) {
  ThreadState s;
  const std::string dir = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat(dir + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return {true, -1};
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
// waiter for one event is not woken by each of a hundred changes that
// bring none (ticks with nothing due), nor by each of a hundred that bring
// others (a cable of another port plugged), and sees each of those.
TEST_F(EventWaiters, AWaiterIsWokenOnlyByTheEventItWaitsFor) {
  struct Case {
    const char* what;
    std::function<bool(std::string*)> change;
    size_t events;  // each change brings
  } cases[] = {
      {"changes that bring no event", [](std::string*) { return net::Tick(), true; }, 0},
      {"changes that bring other events", [](std::string* e) { return net::SetCable(0, 1, true, e); }, 1},
  };
  std::string error;
  ASSERT_TRUE(net::SetCable(0, 0, false, &error)) << error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<pid_t> waiter{0};
    std::atomic<bool> found{false};
    size_t seen = 0;
    std::thread t([&] {
      net::EventReader reader;
      net::TakeEvents(&reader);
      waiter = static_cast<pid_t>(::syscall(SYS_gettid));
      found = net::WaitForEvent(
          [&](const net::Event& e) {
            ++seen;
            return e.text == "card 0 port 3: cable pulled";
          },
          60000, nullptr, &reader);
    });
    while (waiter == 0) std::this_thread::yield();
    const long before = WaitsOnceAsleep(waiter);
    constexpr int kChanges = 100;
    bool changed = true;
    for (int i = 0; i < kChanges && changed; ++i) {
      changed = c.change(&error);
      WaitsOnceAsleep(waiter);  // a waiter woken has had its turn
    }
    const long woken = WaitsOnceAsleep(waiter) - before;
    const bool pulled = net::SetCable(0, 3, false, &error);
    t.join();
    ASSERT_TRUE(changed && pulled) << error;
    EXPECT_TRUE(found);
    EXPECT_EQ(seen, kChanges * c.events + 1);
    EXPECT_GE(before, 0) << "the waiter had ended before the changes";
    EXPECT_LT(woken, kChanges / 10);
    ASSERT_TRUE(net::SetCable(0, 3, true, &error)) << error;
  }
}

}  // namespace
}  // namespace orb::board::detail::lines
