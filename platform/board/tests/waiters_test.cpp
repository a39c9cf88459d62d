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
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "win32/clock.h"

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

// Until the thread sleeps again, within Eventually's limit; its waits then
// in `waits`. False when it did not sleep within the limit.
bool WaitsOnceAsleep(pid_t tid, long* waits) {
  ThreadState s;
  const bool asleep = orb::test::Eventually([&] { return (s = StateOf(tid)).sleeping; });
  *waits = s.waits;
  return asleep;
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
    long before = -1, after = -1, waits = -1;
    bool asleep = WaitsOnceAsleep(waiter, &before);
    constexpr int kChanges = 100;
    bool changed = true;
    for (int i = 0; i < kChanges && changed && asleep; ++i) {
      changed = c.change(&error);
      asleep = WaitsOnceAsleep(waiter, &waits);  // a waiter woken has had its turn
    }
    asleep = asleep && WaitsOnceAsleep(waiter, &after);
    const long woken = after - before;
    const bool pulled = net::SetCable(0, 3, false, &error);
    t.join();
    ASSERT_TRUE(asleep) << "the waiter did not sleep again";
    ASSERT_TRUE(changed && pulled) << error;
    EXPECT_TRUE(found);
    EXPECT_EQ(seen, kChanges * c.events + 1);
    EXPECT_GE(before, 0) << "the waiter had ended before the changes";
    EXPECT_LT(woken, kChanges / 10);
    ASSERT_TRUE(net::SetCable(0, 3, true, &error)) << error;
  }
}

// A waiter whose time runs out leaves before its event comes: the change
// that then brings the event runs without it, and a waiter after it, from
// the same place, is woken by that event. (The second waiter's thread is
// started first, so that it does not wait on the stack the first one left.)
TEST_F(EventWaiters, AWaiterWhoseTimeRanOutIsGoneFromTheWaiters) {
  struct VirtualTime {
    VirtualTime() { orb::clk::UseVirtual(1000); }
    ~VirtualTime() { orb::clk::UseReal(); }
  } virtualTime;
  const auto pulled = [](const net::Event& e) { return e.text == "card 0 port 3: cable pulled"; };
  net::EventReader reader;
  net::TakeEvents(&reader);
  std::atomic<bool> first{true}, second{false}, go{false};
  net::Event found;
  std::thread late([&] {
    while (!go) std::this_thread::yield();
    second = net::WaitForEvent(pulled, 60000, &found, &reader);
  });
  std::thread early([&] { first = net::WaitForEvent(pulled, 5000, nullptr, &reader); });
  const bool earlyBlocked = orb::clk::AwaitTimedWaiters(1);
  orb::clk::Advance(5000);
  early.join();
  go = true;
  const bool lateBlocked = orb::clk::AwaitTimedWaiters(1);
  std::string error;
  const bool changed = net::SetCable(0, 3, false, &error);
  const bool woken = changed && orb::test::Eventually([&] { return second.load(); });
  if (!woken) orb::clk::Advance(60000);  // its time runs out instead
  late.join();
  ASSERT_TRUE(earlyBlocked && lateBlocked) << "a waiter did not wait";
  ASSERT_TRUE(changed) << error;
  EXPECT_FALSE(first) << "the first waiter found an event that had not come";
  EXPECT_TRUE(second) << "the second waiter was not woken by its event";
  EXPECT_EQ(found.text, "card 0 port 3: cable pulled");
  ASSERT_TRUE(net::SetCable(0, 3, true, &error)) << error;
}

}  // namespace
}  // namespace orb::board::detail::lines
