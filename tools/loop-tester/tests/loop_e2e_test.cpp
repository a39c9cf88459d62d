// The loop test end to end: the kernel host runs the default machine in this
// process, and the tester calls card 0's first BRI port from that same port
// through the host-API library and ORBGT4.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "board/board.h"
#include "host/host.h"
#include "network/peer.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/paced_clock.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "echobench/echobench.h"
#include "win32/clock.h"

namespace {

struct Seen {
  std::mutex m;
  std::vector<std::string> list, result;
  std::atomic<int> retries{0};
  std::atomic<bool> retryDue{false};
  std::atomic<bool> idleButton{false};
};

Seen* Of(EchoBenchContext* c) { return static_cast<Seen*>(c->window); }

const EchoBenchUi kUi = {
    [](EchoBenchContext* c, int showAsResult, const char* text) {
      std::lock_guard g(Of(c)->m);
      if (showAsResult != 2) Of(c)->list.push_back(text);
      if (showAsResult) Of(c)->result.push_back(text);
    },
    [](EchoBenchContext* c, int textId, BOOL enabled) { Of(c)->idleButton = textId == IDS_TEST && enabled; },
    nullptr,
    nullptr,
    nullptr,
    [](EchoBenchContext*) { return 0; },
    [](EchoBenchContext*, char* out, int room) { std::snprintf(out, static_cast<size_t>(room), "200"); },
    [](EchoBenchContext* c) {
      ++Of(c)->retries;
      Of(c)->retryDue = true;
    },
};

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    ASSERT_TRUE(orb::host::Start());
    EchoBenchInit(&c, &kUi);
    c.window = &seen;
    c.framesToSend = 3;
    // The adapters come up once the host-API driver has configured them.
    ASSERT_TRUE(orb::test::Eventually([&] {
      RefreshAdapters(&c, 0);
      return AdapterPresent(&c, 0);
    }));
  }
  void TearDown() override {
    EchoBenchFree(&c);
    orb::host::Stop();
  }
  // What the window's timer (every 40 ms of the machine's clock) and its
  // retry message do, until `done` holds after a tick; false when it does
  // not within a minute of real time.
  template <class Done>
  bool TickUntil(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      if (seen.retryDue.exchange(false)) {
        c.retryMode = 2;
        EchoBenchEngine(&c, nullptr, ENGINE_START);
      }
      EchoBenchEngine(&c, nullptr, ENGINE_TICK);
      if (done()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      orb::clk::SleepFor(kTimerMs);
    }
  }
  // Until the test is over.
  bool RunUntilIdle() {
    return TickUntil([&] { return c.state[0] == CH_IDLE && c.state[1] == CH_IDLE && seen.idleButton.load(); });
  }
  std::vector<std::string> List() {
    std::lock_guard g(seen.m);
    return seen.list;
  }

  static constexpr std::uint64_t kTimerMs = 40;
  orb::test::TempMachineRoot root;
  // The machine and the tester run in this process alone: the pauses
  // between frames pass on the paced virtual clock.
  orb::test::PacedClock pacedClock;
  Seen seen;
  EchoBenchContext c;
};

TEST_F(LoopTest, PassesOnCardZerosBriPort) {
  EXPECT_EQ(4, c.portCount[0]);
  EXPECT_EQ(0x20, c.portInfo[0][0].kind);
  EXPECT_FALSE(AdapterPresent(&c, 5));
  c.currentAdapter = 0;
  ASSERT_EQ(0, EchoBenchTestCommand(&c));
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(3, c.framesSent);
  EXPECT_EQ(3, c.framesReceived);
  auto list = List();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ("Call \"200\" on port 0\n", list.front());
  EXPECT_EQ("Test passed\n", list.back());
  EXPECT_EQ(0, seen.retries.load());

  // An absent adapter is refused before anything is sent.
  c.currentAdapter = 5;
  EXPECT_EQ(-MGR_ERR_INVALID_ADAPTER, EchoBenchTestCommand(&c));
  EXPECT_EQ("ISDN Adapter not found !!!\n", List().back());
}

TEST_F(LoopTest, RetriesOnceAfterTeiLoss) {
  c.framesToSend = 20;  // long enough for the loss to strike mid-test
  c.currentAdapter = 0;
  ASSERT_EQ(0, EchoBenchTestCommand(&c));
  auto peer = orb::network::Peer::InProcess();
  ASSERT_NE(nullptr, peer);
  ASSERT_TRUE(TickUntil([&] { return c.framesReceived >= 1; }));
  // The network takes the port's TEI away: the board clears the call with
  // cause 129 on both ends, then gets a TEI again.
  std::vector<std::string> answer;
  ASSERT_TRUE(peer->Command("tei 0 0 remove", &answer)) << (answer.empty() ? "" : answer[0]);
  EXPECT_EQ("card 0 port 0: TEI removed", answer.at(0));
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(1, seen.retries.load());
  auto list = List();
  int calls = 0;
  for (const std::string& line : list) calls += line.rfind("Call \"200\"", 0) == 0 ? 1 : 0;
  EXPECT_EQ(1, calls);  // the retry runs without a second "Call" line
  EXPECT_EQ("Test passed\n", list.back());
  EXPECT_EQ(20, c.framesSent);
}

}  // namespace
