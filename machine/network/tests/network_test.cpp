// The network peer's commands: what a person types, what comes back, and
// that a command with bad arguments says why and changes nothing. Over the
// socket the same words go both ways.
#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>
#include <thread>

#include "board/board.h"
#include "board/network.h"
#include "lines.h"
#include "network/peer.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/program.h"
#include "win32/clock.h"

namespace orb::network {
namespace {

namespace net = orb::board::net;

class PeerCommands : public ::testing::Test {
 protected:
  void TearDown() override {
    net::SetAnswerRule({});
    net::SetEcho(true);
    net::SetCaptureWindow(8);
    net::TakeEvents();
    orb::board::UnplugAll();
  }
  bool Say(Peer& p, const std::string& line) { return p.Command(line, &answer); }
  orb::test::TempMachineRoot root;
  std::vector<std::string> answer;
};

TEST_F(PeerCommands, BadArgumentsAreRefusedWithTheirReasonAndChangeNothing) {
  auto peer = Peer::InProcess();
  net::SetAnswerRule({net::AnswerRule::kBusy, 0});
  struct Case {
    const char* line;
    const char* says;
  } cases[] = {
      {"", "no command"},
      {"dance", "unknown command"},
      {"rule", "usage: rule"},
      {"rule reject", "usage: rule"},
      {"rule reject 0", "usage: rule"},
      {"rule reject 256", "usage: rule"},
      {"rule maybe", "usage: rule"},
      {"rule rings 0", "usage: rule"},
      {"rule rings 21", "usage: rule"},
      {"call 0 0", "usage: call"},
      {"call x 0 200", "usage: call"},
      {"call 8 0 200", "usage: call"},
      {"call 0 0 200 bearer 0", "bearer: hexadecimal"},
      {"call 0 0 200 bearer zz", "bearer: hexadecimal"},
      {"call 0 0 200 to 5", "usage: call"},
      {"call 0 0 200", "no such ISDN port"},
      {"tei 0 0", "usage: tei"},
      {"tei 0 0 drop", "usage: tei"},
      {"tei 0 0 remove", "no such ISDN port"},
      {"clear 1", "usage: clear"},
      {"clear 1 0", "usage: clear"},
      {"clear 99 16", "no call 99"},
      {"answer", "usage: answer"},
      {"answer 99", "no call 99"},
      {"send 99", "usage: send"},
      {"send 99 hello", "no call 99"},
      {"sendhex 99 4", "sendhex: hexadecimal"},
      {"cable 0 0 yank", "usage: cable"},
      {"cable 0 0 pull", "no such ISDN port"},
      {"echo maybe", "usage: echo"},
      {"clock 0 sick", "usage: clock"},
      {"clock 0 bad", "no card 0"},
      {"path 0 0 1 2", "usage: path"},
      {"path 0 0 32 2 0", "usage: path"},
      {"modem dial 2", "usage: modem"},
      {"modem hangup 2 x 16", "usage: modem"},
      {"modem dial 2 555", "has no modems"},
      {"fault 0 nomodem maybe", "usage: fault"},
      {"fault 0 nomodem on", "no card 0"},
      {"fault 0 late 5", "no card 0"},
      {"wait", "usage: wait"},
      {"wait x within 700000", "within MS"},
      {"window 0", "usage: window"},
      {"window 1025", "usage: window"},
      {"drop watches", "usage: drop"},
      {"drop watches 0", "no card 0"},
      {"alarm 0 0 red on", "usage: alarm"},
      {"alarm 0 0 los maybe", "usage: alarm"},
      {"alarm 0 0 los on", "no such port"},
      {"errors 0 0", "usage: errors"},
      {"errors 0 0 70000", "usage: errors"},
      {"errors 0 0 5", "no such port"},
      {"loop 0 0", "usage: loop"},
      {"loop 0 x on", "usage: loop"},
      {"loop 0 0 sideways", "usage: loop"},
      {"loop 0 0 on", "no such port"},
      {"generate 0 0 fr", "usage: generate"},
      {"generate 0 0 fr 0", "usage: generate"},
      {"generate 0 0 fr 1001", "usage: generate"},
      {"generate 0 0 fr 10", "no card 0"},
      {"generate 0 group 1", "usage: generate"},
      {"generate 0 group 1 1 fr 10", "no card 0"},
      {"generate 0 group 1 1 fr line", "no card 0"},
      {"generate 0 group 1 1 fr lines", "usage: generate"},
      {"generate 0 atm 1 atm 2000", "usage: generate"},
      {"generate 0 atm", "usage: generate"},
      {"lines x", "usage: lines"},
      {"lines 0 frame", "isdn, channelised, channelised-full or atm"},
      {"atm 0 1 sideways", "usage: atm"},
      {"atm 0 129 up", "usage: atm"},
      {"atm 0 1 up", "no card 0"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Say(*peer, c.line)) << c.line;
    ASSERT_FALSE(answer.empty()) << c.line;
    EXPECT_NE(answer.back().find(c.says), std::string::npos) << c.line << " -> " << answer.back();
  }
  EXPECT_EQ(net::GetAnswerRule().kind, net::AnswerRule::kBusy);
  EXPECT_TRUE(net::Calls().empty());
}

TEST_F(PeerCommands, TheRuleEchoAndWaitSayWhatTheyDid) {
  auto peer = Peer::InProcess();
  ASSERT_TRUE(Say(*peer, "rule reject 34"));
  EXPECT_EQ(answer, std::vector<std::string>{"calls from the machine: reject with cause 34"});
  EXPECT_EQ(net::GetAnswerRule().kind, net::AnswerRule::kReject);
  EXPECT_EQ(net::GetAnswerRule().cause, 34);
  ASSERT_TRUE(Say(*peer, "rule rings 3"));
  EXPECT_EQ(answer, std::vector<std::string>{"calls from the machine: rings 3, then answer"});
  EXPECT_EQ(net::GetAnswerRule().rings, 3u);
  ASSERT_TRUE(Say(*peer, "echo off"));
  ASSERT_TRUE(Say(*peer, "calls"));
  EXPECT_EQ(answer, std::vector<std::string>{"no calls"});
  // Nothing happens: the wait ends and says so.
  EXPECT_FALSE(Say(*peer, "wait connected within 1"));
  EXPECT_NE(answer.back().find("nothing with \"connected\" within 1 ms"), std::string::npos);
  ASSERT_TRUE(Say(*peer, "path 0 0 1 2 0"));
  EXPECT_EQ(answer, std::vector<std::string>{"not joined: no such B channel or modem slot"});
  ASSERT_TRUE(Say(*peer, "modems"));
  EXPECT_EQ(answer, std::vector<std::string>{"no modem cards"});
  ASSERT_TRUE(Say(*peer, "captures"));
  EXPECT_EQ(answer, std::vector<std::string>{"nothing is captured"});
  ASSERT_TRUE(Say(*peer, "lines"));
  EXPECT_EQ(answer, std::vector<std::string>{"no channelised or ATM lines"});
  ASSERT_TRUE(Say(*peer, "lines 6 channelised atm"));  // kept for when card 6 starts
  EXPECT_EQ(answer, std::vector<std::string>{"card 6: channelised atm"});
  ASSERT_TRUE(Say(*peer, "lines 6"));
  ASSERT_TRUE(Say(*peer, "window 16"));
  EXPECT_EQ(answer, std::vector<std::string>{"capture window 16 unacknowledged signals"});
  ASSERT_TRUE(Say(*peer, "help"));
  EXPECT_GT(answer.size(), 10u);
}

// Two waiters at once, each on its own connection, each waiting for the same
// eight events in turn: each sees every one of them.
TEST_F(PeerCommands, EachWaiterSeesEveryEvent) {
  namespace lines = orb::board::detail::lines;
  {
    std::lock_guard<std::mutex> lk(lines::WorldLock());
    lines::World().BoardUp(0, 0x9003, 0);  // four ports whose cables are pulled and plugged
  }
  orb::clk::UseVirtual(1000);
  struct Step {
    std::string command, event;
  };
  std::vector<Step> steps;
  for (const std::string port : {"0", "1", "2", "3"})
    for (const std::string what : {"pull", "plug"})
      steps.push_back(
          {"cable 0 " + port + " " + what, "card 0 port " + port + ": cable " + what + (what == "pull" ? "ed" : "ged")});
  int found[2] = {0, 0};
  std::atomic<int> running{2};
  std::vector<std::thread> waiters;
  for (int w = 0; w < 2; ++w) {
    waiters.emplace_back([&, w] {
      auto peer = Peer::InProcess();
      std::vector<std::string> said;
      for (const Step& step : steps)
        if (peer->Command("wait " + step.event + " within 60000", &said)) ++found[w];
      --running;
    });
  }
  auto producer = Peer::InProcess();
  for (const Step& step : steps) {
    ASSERT_TRUE(orb::clk::AwaitTimedWaiters(2)) << "both waiters wait";
    ASSERT_TRUE(Say(*producer, step.command)) << answer.at(0);
  }
  // A waiter that missed an event waits in vain: its time runs out.
  while (running > 0) {
    if (orb::clk::TimedWaiters() > 0) orb::clk::Advance(60001);
    std::this_thread::yield();
  }
  for (std::thread& t : waiters) t.join();
  orb::clk::UseReal();
  EXPECT_EQ(found[0], 8);
  EXPECT_EQ(found[1], 8);
  // Each waiter took what it saw; a later one starts after it.
  EXPECT_FALSE(Say(*Peer::InProcess(), "wait cable within 0"));
  std::vector<lines::Msg> out;
  std::lock_guard<std::mutex> lk(lines::WorldLock());
  lines::World().BoardDown(0, true, out);
}

// A wait answers with each event it looked at, in order, up to the one it
// waited for, each with its time on the machine's clock; one that runs out
// says so after the events it looked at.
TEST_F(PeerCommands, AWaitAnswersWithTheEventsItLookedAt) {
  namespace lines = orb::board::detail::lines;
  {
    std::lock_guard<std::mutex> lk(lines::WorldLock());
    lines::World().BoardUp(0, 0x9003, 0);
  }
  orb::clk::UseVirtual(1000);
  auto peer = Peer::InProcess();
  ASSERT_TRUE(Say(*peer, "events"));
  ASSERT_TRUE(Say(*peer, "cable 0 1 pull"));
  orb::clk::Advance(250);
  ASSERT_TRUE(Say(*peer, "cable 0 1 plug"));
  ASSERT_TRUE(Say(*peer, "cable 0 2 pull"));
  EXPECT_TRUE(Say(*peer, "wait port 1: cable plugged"));
  EXPECT_EQ(answer, (std::vector<std::string>{"     1.000 s  card 0 port 1: cable pulled",
                                              "     1.250 s  card 0 port 1: cable plugged"}));
  EXPECT_FALSE(Say(*peer, "wait plugged within 0"));
  EXPECT_EQ(answer, (std::vector<std::string>{"     1.250 s  card 0 port 2: cable pulled",
                                              "nothing with \"plugged\" within 0 ms"}));
  // The milliseconds keep their zeros; seconds wider than six digits push
  // the text along. Words are split at any white space.
  orb::clk::Advance(2755);
  ASSERT_TRUE(Say(*peer, "\tcable 0  2\tplug "));
  orb::clk::Advance(1234567005 - 4005);
  ASSERT_TRUE(Say(*peer, "cable 0 3 pull"));
  EXPECT_TRUE(Say(*peer, "wait port 3: cable pulled"));
  EXPECT_EQ(answer, (std::vector<std::string>{"     4.005 s  card 0 port 2: cable plugged",
                                              "1234567.005 s  card 0 port 3: cable pulled"}));
  orb::clk::UseReal();
  std::vector<lines::Msg> out;
  std::lock_guard<std::mutex> lk(lines::WorldLock());
  lines::World().BoardDown(0, true, out);
}

// The network service's ticker rests while nothing is due: a link that
// comes up has its keep-alive due, which the ticker waits for; once the
// card is gone and that time has passed, it waits for no time at all.
TEST_F(PeerCommands, TheTickerSleepsUntilSomethingIsDue) {
  namespace lines = orb::board::detail::lines;
  orb::clk::UseVirtual(1000);
  ASSERT_TRUE(StartServer());
  {
    std::lock_guard<std::mutex> lk(lines::WorldLock());
    lines::World().BoardUp(0, 0x9003, 0);
  }
  ASSERT_TRUE(Say(*Peer::InProcess(), "cable 0 0 plug"));
  EXPECT_TRUE(orb::clk::AwaitTimedWaiters(1)) << "it waits for the keep-alive";
  {
    std::vector<lines::Msg> out;
    std::lock_guard<std::mutex> lk(lines::WorldLock());
    lines::World().BoardDown(0, true, out);
  }
  orb::clk::Advance(10000);
  EXPECT_TRUE(orb::test::Eventually([] { return orb::clk::TimedWaiters() == 0; })) << "at rest it still wakes";
  StopServer();
  orb::clk::UseReal();
}

// The program's help needs no machine: on a root where no kernel host runs,
// `help` and `--help` list every command, one line each with what it does,
// and each listed command is one the peer knows.
TEST_F(PeerCommands, TheProgramsHelpNeedsNoRunningMachine) {
  for (const char* asked : {"help", "--help"}) {
    SCOPED_TRACE(asked);
    std::string out;
    ASSERT_EQ(orb::test::RunProgram({ORB_NETWORK_PROGRAM, asked}, &out, orb::test::kErrorsWithOutput), 0) << out;
    EXPECT_EQ(out.find("no kernel host"), std::string::npos) << out;
    // A command's line: its words, then (after two blanks, or on the lines
    // below it) what it does.
    std::vector<std::string> commands, said;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
      size_t text = l.find_first_not_of(' ');
      if (text == 2) {
        commands.push_back(l.substr(2, l.find(' ', 2) - 2));
        size_t gap = l.find("  ", 2);
        said.push_back(gap == std::string::npos ? "" : l.substr(l.find_first_not_of(' ', gap)));
      } else if (text != std::string::npos && text > 2 && !said.empty()) {
        said.back() += l.substr(text);
      }
    }
    for (size_t i = 0; i < commands.size(); ++i) EXPECT_GT(said[i].size(), 8u) << commands[i] << ": " << said[i];
    for (const char* expected : {"ports", "calls", "call", "rule", "clear", "cable", "loop", "echo", "path", "wait"})
      EXPECT_NE(std::find(commands.begin(), commands.end(), expected), commands.end()) << expected << "\n" << out;
    auto peer = Peer::InProcess();
    for (const std::string& c : commands) {
      Say(*peer, c);
      for (const std::string& a : answer) EXPECT_EQ(a.find("unknown command"), std::string::npos) << c;
    }
  }
}

TEST_F(PeerCommands, TheBoardsOwnFaultSwitchesAreSetByWord) {
  auto peer = Peer::InProcess();
  ULONG slot = orb::board::Plug({});
  ASSERT_EQ(slot, 0u);
  ASSERT_TRUE(Say(*peer, "fault 0 refuse 7F05 17"));
  EXPECT_EQ(answer, std::vector<std::string>{"card 0: refuse 7F05 17"});
  EXPECT_EQ(orb::board::GetFaults(0).refuseCode, 0x7F05);
  EXPECT_EQ(orb::board::GetFaults(0).refuseError, 17);
  ASSERT_TRUE(Say(*peer, "fault 0 late 250"));
  ASSERT_TRUE(Say(*peer, "fault 0 silent on"));
  EXPECT_EQ(orb::board::GetFaults(0).answerDelayMs, 250u);
  EXPECT_TRUE(orb::board::GetFaults(0).neverAnswer);
  for (const char* bad : {"fault 0 refuse 7F05", "fault 0 refuse 7FZ5 1", "fault 0 refuse 17F05 1", "fault 0 late x",
                          "fault 0 silent maybe", "fault 1 late 5"})
    EXPECT_FALSE(Say(*peer, bad)) << bad;
  ASSERT_TRUE(Say(*peer, "fault 0 refuse off"));
  EXPECT_EQ(orb::board::GetFaults(0).refuseCode, 0xFFFF);
  EXPECT_EQ(orb::board::GetFaults(0).answerDelayMs, 250u) << "the others stay";
}

TEST_F(PeerCommands, TheSocketCarriesTheSameWords) {
  ASSERT_TRUE(StartServer());
  std::string error;
  auto peer = Peer::Connect(&error);
  ASSERT_TRUE(peer) << error;
  ASSERT_TRUE(Say(*peer, "rule noanswer"));
  EXPECT_EQ(answer, std::vector<std::string>{"calls from the machine: noanswer"});
  EXPECT_EQ(net::GetAnswerRule().kind, net::AnswerRule::kNoAnswer);
  EXPECT_FALSE(Say(*peer, "clear 5 16"));
  EXPECT_EQ(answer, std::vector<std::string>{"no call 5"});
  EXPECT_FALSE(Say(*peer, "two\nlines"));
  ASSERT_TRUE(Say(*peer, "ports"));
  EXPECT_EQ(answer, std::vector<std::string>{"no ISDN ports"});
  StopServer();
  EXPECT_FALSE(Say(*peer, "ports"));
  EXPECT_EQ(answer, std::vector<std::string>{"the kernel host went away"});
  EXPECT_FALSE(Peer::Connect(&error));
  EXPECT_NE(error.find("no kernel host serves the network"), std::string::npos);
}

}  // namespace
}  // namespace orb::network
