// WAN links end to end: the kernel host runs the default machine in this
// process, the WAN miniport's instances under the host's WAN protocol; the
// test is the program of orb-wanlink (its library over \\.\WanLink) and the
// network peer is the far end. An incoming call on card 0 through CVNBEARER
// (on the filter stack the installation made)
// and an outgoing call through a digital modem of card 2 (CVNMODEM) each come
// up with their speed, carry 1,000 PPP frames each way whole and in order,
// and go down when the network clears.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "host/host.h"
#include "network/peer.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/program.h"
#include "wanlink/wanlink.h"

namespace {

using orb::test::Eventually;
using orb::wanlink::Frame;
namespace wire = orb::wanlink::wire;

constexpr size_t kFrames = 1000;

// PPP frame i of a direction: address, control, protocol (IP), then an
// information field of 1-64 bytes that tells frames apart.
Frame PppFrame(size_t i, int seed) {
  Frame f = {0xFF, 0x03, 0x00, 0x21};
  size_t n = 1 + (i * 7 + seed) % 64;
  for (size_t k = 0; k < n; ++k) f.push_back(static_cast<std::uint8_t>(i * 131 + k * 17 + seed));
  f.push_back(static_cast<std::uint8_t>(i));
  f.push_back(static_cast<std::uint8_t>(i >> 8));
  return f;
}

std::string HexRun(const std::vector<Frame>& frames) {
  std::string s;
  for (const Frame& f : frames)
    for (std::uint8_t b : f) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", b);
      s += hex;
    }
  return s;
}

class WanLinkEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    if (peer) {
      std::vector<std::string> answer;
      peer->Command("echo on", &answer);  // the network's echo outlives the machine
    }
    link.reset();
    peer.reset();
    orb::host::Stop();
  }

  // The default machine, the peer, and the WAN lines of cards 0 and 2.
  void StartMachine() {
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    ASSERT_TRUE(orb::host::Start());
    std::string error;
    peer = orb::network::Peer::Connect(&error);
    ASSERT_TRUE(peer) << error;
    std::uint32_t code = 0;
    link = orb::wanlink::Client::Open(&code);
    ASSERT_TRUE(link) << code;
    ASSERT_TRUE(Eventually([&] {
      lines.clear();
      if (!link->Lines(&lines)) return false;
      int bearer = 0, modem = 0;
      for (const auto& l : lines) {
        bearer += l.service == "CVNBEARER" && l.card == 0;
        modem += l.service == "CVNMODEM" && l.card == 2;
      }
      return bearer == 8 && modem == 8;
    })) << lines.size() << " lines";
    std::vector<std::string> answer;
    ASSERT_TRUE(peer->Command("echo off", &answer));
  }
  // The network's ISDN data call to card 0's first port, placed once the
  // port takes it and waited for until it is connected: its id.
  void CallCardZeroUntilConnected(std::string* id) {
    std::vector<std::string> answer;
    ASSERT_TRUE(Eventually([&] { return peer->Command("call 0 0 200 from 5551234 bearer 04 02 88 90", &answer); }))
        << (answer.empty() ? std::string() : answer.at(0));
    *id = answer[0].substr(5, answer[0].find(' ', 5) - 5);
    ASSERT_TRUE(peer->Command("wait call " + *id + ": connected within 60000", &answer)) << answer.back() << Events();
  }
  const orb::wanlink::LineInfo* FirstLine(const char* service, std::uint32_t card) {
    for (const auto& l : lines)
      if (l.service == service && l.card == card) return &l;
    return nullptr;
  }
  // The line's state, once it is `state`.
  bool StateIs(std::uint32_t line, std::uint32_t state, wire::Status* st) {
    return Eventually([&] { return link->Status(line, st) && st->state == state; });
  }
  // What the network saw, for a failure's message.
  std::string Events() {
    std::vector<std::string> answer;
    std::string all;
    if (peer && peer->Command("events", &answer))
      for (const std::string& a : answer) all += a + "\n";
    return all;
  }
  // The call of the network's list that contains `text`: its id.
  std::string CallWith(const std::string& text) {
    std::vector<std::string> answer;
    std::string id;
    Eventually([&] {
      if (!peer->Command("calls", &answer)) return false;
      for (const std::string& a : answer)
        if (a.find(text) != std::string::npos && a.rfind("call ", 0) == 0) id = a.substr(5, a.find(':') - 5);
      return !id.empty();
    });
    return id;
  }

  // 1,000 frames each way on a connected line and call `id`.
  void Exchange(std::uint32_t line, const std::string& id) {
    std::vector<Frame> out, in;
    for (size_t i = 0; i < kFrames; ++i) out.push_back(PppFrame(i, 1)), in.push_back(PppFrame(i, 2));
    // The network's frames, each its own data indication on the link.
    std::vector<std::string> answer;
    for (const Frame& f : in) ASSERT_TRUE(peer->Command("sendhex " + id + " " + orb::wanlink::Hex(f), &answer)) << answer.at(0);
    // The program's frames, as fast as the link takes them.
    size_t sent = 0;
    std::vector<Frame> got;
    ASSERT_TRUE(Eventually([&] {
      std::uint32_t taken = 0;
      if (sent < out.size() && !link->Send(line, out, sent, &taken)) return false;
      sent += taken;
      if (!link->Receive(line, &got)) return false;
      return sent == out.size() && got.size() >= in.size();
    })) << sent << " sent, " << got.size() << " received, error " << link->Error();
    EXPECT_EQ(got.size(), in.size());
    EXPECT_TRUE(got == in) << "the network's frames arrive whole and in order";
    const std::string want = HexRun(out);
    std::string heard;
    ASSERT_TRUE(Eventually([&] {
      if (!peer->Command("received " + id, &answer) || answer.size() != 1) return false;
      size_t colon = answer[0].find(": ", answer[0].find("bytes"));
      if (colon != std::string::npos)
        for (char ch : answer[0].substr(colon + 2))
          if (ch != ' ') heard += ch;
      return heard.size() >= want.size();
    })) << heard.size() / 2 << " of " << want.size() / 2 << " bytes";
    EXPECT_TRUE(heard == want) << "the program's frames reach the network whole and in order";
    wire::Status st{};
    ASSERT_TRUE(link->Status(line, &st));
    EXPECT_EQ(st.lost, 0u);
  }

  orb::test::TempMachineRoot root;
  std::unique_ptr<orb::network::Peer> peer;
  std::unique_ptr<orb::wanlink::Client> link;
  std::vector<orb::wanlink::LineInfo> lines;
};

TEST_F(WanLinkEndToEnd, TheNetworkCallsAnIsdnLinkThatIsAnsweredCarriesFramesAndIsCleared) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  const orb::wanlink::LineInfo* l = FirstLine("CVNBEARER", 0);
  ASSERT_NE(l, nullptr);
  const std::uint32_t line = l->line;
  ASSERT_NE(l->stack, "-");

  // The line listens on the filter stack the machine's installation made
  // for port 0 (the RAS co-installer's: data calls, any called number).
  ASSERT_TRUE(link->Listen(line)) << link->Error();
  wire::Status st{};
  ASSERT_TRUE(link->Status(line, &st));
  EXPECT_EQ(st.state, wire::kIdle);
  // The board has the line listening once the network's call finds it.
  std::vector<std::string> answer;
  ASSERT_TRUE(Eventually([&] { return peer->Command("call 0 0 200 from 5551234 bearer 04 02 88 90", &answer); }))
      << answer.at(0);
  const std::string id = answer[0].substr(5, answer[0].find(' ', 5) - 5);
  ASSERT_TRUE(StateIs(line, wire::kOffering, &st)) << wire::StateName(st.state);
  ASSERT_TRUE(link->Answer(line)) << link->Error();
  ASSERT_TRUE(StateIs(line, wire::kConnected, &st)) << wire::StateName(st.state);
  EXPECT_EQ(st.speed, 64000u) << "line up with the B channel's speed";
  EXPECT_EQ(st.lineUps, 1u);
  ASSERT_TRUE(peer->Command("wait call " + id + ": connected within 60000", &answer)) << answer.back();

  ASSERT_NO_FATAL_FAILURE(Exchange(line, id));

  ASSERT_TRUE(peer->Command("clear " + id + " 16", &answer)) << answer.at(0);
  ASSERT_TRUE(StateIs(line, wire::kDisconnected, &st)) << wire::StateName(st.state);
  ASSERT_TRUE(Eventually([&] { return link->Status(line, &st) && st.lineDowns == 1; }));
  // Dropped, the line listens again: a 56 kbit/s call, the stack's other
  // alternative, is offered.
  ASSERT_TRUE(link->Drop(line)) << link->Error();
  ASSERT_TRUE(StateIs(line, wire::kIdle, &st));
  ASSERT_TRUE(Eventually([&] { return peer->Command("call 0 0 200 from 5551234 bearer 04 04 88 90 21 8F", &answer); }))
      << answer.at(0);
  ASSERT_TRUE(StateIs(line, wire::kOffering, &st)) << wire::StateName(st.state);
}

TEST_F(WanLinkEndToEnd, AModemLinkCallsTheNetworkCarriesFramesAndIsCleared) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  const orb::wanlink::LineInfo* l = FirstLine("CVNMODEM", 2);
  ASSERT_NE(l, nullptr);
  const std::uint32_t line = l->line;
  ASSERT_TRUE(link->Call(line, "5551234")) << link->Error();
  wire::Status st{};
  ASSERT_TRUE(StateIs(line, wire::kConnected, &st)) << wire::StateName(st.state) << "\n" << Events();
  EXPECT_GT(st.speed, 0u) << "line up with the modem's speed";
  EXPECT_LE(st.speed, 64000u);
  const std::string id = CallWith("-> 5551234");
  ASSERT_FALSE(id.empty());

  ASSERT_NO_FATAL_FAILURE(Exchange(line, id));

  std::vector<std::string> answer;
  ASSERT_TRUE(peer->Command("clear " + id + " 16", &answer)) << answer.at(0);
  ASSERT_TRUE(StateIs(line, wire::kDisconnected, &st)) << wire::StateName(st.state);
  // The modem's speed may come with a second line up on the same link; one
  // line down ends it.
  ASSERT_TRUE(Eventually([&] { return link->Status(line, &st) && st.lineDowns == 1; }))
      << st.lineUps << " line ups, " << st.lineDowns << " line downs";
}

// The program as a user runs it: its output and exit status.
std::string RunProgram(const std::string& arguments, int* status) {
  std::string out;
  *status = orb::test::RunProgram(orb::test::CommandLine(ORB_WANLINK_PROGRAM, arguments), &out,
                                  orb::test::kErrorsWithOutput);
  return out;
}

TEST_F(WanLinkEndToEnd, TheProgramListsOpensAndShowsLines) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  const std::uint32_t line = FirstLine("CVNBEARER", 0)->line;
  const std::string n = std::to_string(line);
  int status = -1;
  std::string out = RunProgram("lines", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("line " + n + ": card 0 CVNBEARER link 0 closed 0 bit/s stack SISDN_CNDI_"), std::string::npos)
      << out;
  EXPECT_NE(out.find(": card 2 CVNMODEM link 7 closed 0 bit/s stack SDM___CNDI_"), std::string::npos) << out;
  out = RunProgram("listen " + n, &status);
  EXPECT_EQ(status, 0) << out;
  out = RunProgram("status " + n, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "line " + n + ": idle, 0 bit/s, 0 line ups, 0 line downs, 0 frames waiting, 0 unsent, 0 lost\n");
  // A frame on a line without a call, a line that does not exist, words it does not know.
  out = RunProgram("send " + n + " FF 03 00 21 45", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("orb-wanlink: send on line " + n + " failed: no call is up on the line (it listens for one)\n"),
            std::string::npos)
      << out;
  out = RunProgram("status 9999", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_EQ(out, "orb-wanlink: status of line 9999 failed: the machine has no line 9999 (`orb-wanlink lines` lists "
                 "them)\n");
  out = RunProgram("send " + n + " F", &status);
  EXPECT_EQ(status, 2) << out;
  out = RunProgram("dial " + n, &status);
  EXPECT_EQ(status, 2) << out;
  out = RunProgram("call " + n + " --answer", &status);  // --answer is listen's alone
  EXPECT_EQ(status, 2) << out;
}

// An offer nobody answers is withdrawn by the driver 2 s after it came: the
// program then says so in words, for the answer that came too late and for
// a frame sent on the line, and the line listens again once dropped.
TEST_F(WanLinkEndToEnd, AnOfferLeftUnansweredIsWithdrawnAndTheProgramSaysSo) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  const std::uint32_t line = FirstLine("CVNBEARER", 0)->line;
  const std::string n = std::to_string(line);
  int status = -1;
  std::string out = RunProgram("listen " + n, &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> answer;
  ASSERT_TRUE(Eventually([&] { return peer->Command("call 0 0 200 from 5551234 bearer 04 02 88 90", &answer); }))
      << answer.at(0);
  wire::Status st{};
  ASSERT_TRUE(StateIs(line, wire::kOffering, &st)) << wire::StateName(st.state);
  ASSERT_TRUE(StateIs(line, wire::kDisconnected, &st)) << wire::StateName(st.state);
  const std::regex withdrawn("the offer was withdrawn after 2\\.[0-9] s without an answer; line " + n +
                             " is disconnected until `orb-wanlink drop " + n + "`\n");
  for (const char* command : {"answer ", "send "}) {
    SCOPED_TRACE(command);
    out = RunProgram(command + n + (command[0] == 's' ? " FF 03 C0 21 01 01 00 04" : ""), &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(std::regex_search(out, withdrawn)) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << "no bare error numbers: " << out;
  }
  out = RunProgram("drop " + n, &status);
  EXPECT_EQ(status, 0) << out;
  ASSERT_TRUE(StateIs(line, wire::kIdle, &st)) << wire::StateName(st.state);
}

// As a TAPI program such as Remote Access does, the line answers each offer
// at once when it listens with --answer (the person placing the call takes
// as long as they like afterwards); `answer` on a line with no offer waits
// for the next one and answers it at once.
TEST_F(WanLinkEndToEnd, ALineThatAnswersTakesEachOfferAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  const std::uint32_t line = FirstLine("CVNBEARER", 0)->line;
  const std::string n = std::to_string(line);
  int status = -1;
  std::string out = RunProgram("listen " + n + " --answer", &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> answer;
  wire::Status st{};
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    std::string id;
    ASSERT_NO_FATAL_FAILURE(CallCardZeroUntilConnected(&id));
    ASSERT_TRUE(StateIs(line, wire::kConnected, &st)) << wire::StateName(st.state);
    if (call == 1) {
      EXPECT_TRUE(Eventually([&] { return link->Status(line, &st) && st.lineUps == 1; })) << st.lineUps;
      EXPECT_EQ(st.speed, 64000u);
    }
    ASSERT_TRUE(peer->Command("clear " + id + " 16", &answer)) << answer.at(0);
    ASSERT_TRUE(StateIs(line, wire::kDisconnected, &st)) << wire::StateName(st.state);
    out = RunProgram("drop " + n, &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_TRUE(StateIs(line, wire::kIdle, &st)) << wire::StateName(st.state);
  }

  // Listening without --answer leaves the offers to the program: `answer`
  // waits for the next one.
  out = RunProgram("listen " + n, &status);
  ASSERT_EQ(status, 0) << out;
  orb::test::Program given;  // Ctrl-C ends the wait
  ASSERT_TRUE(given.Start({ORB_WANLINK_PROGRAM, "answer", n}));
  ASSERT_TRUE(Eventually([&] { return given.Err().find("waits for a call") != std::string::npos || given.Ended(); }))
      << given.Err();
  given.Signal(SIGINT);
  EXPECT_EQ(given.Wait(), 1);
  EXPECT_NE(given.Err().find("orb-wanlink: line " + n + ": no longer waiting for a call\n"), std::string::npos)
      << given.Err();
  orb::test::Program waiting;
  ASSERT_TRUE(waiting.Start({ORB_WANLINK_PROGRAM, "answer", n}));
  ASSERT_TRUE(Eventually([&] { return waiting.Err().find("waits for a call") != std::string::npos || waiting.Ended(); }))
      << waiting.Err();
  EXPECT_FALSE(waiting.Ended()) << waiting.Out() << waiting.Err();
  ASSERT_TRUE(Eventually([&] { return peer->Command("call 0 0 200 from 5551234 bearer 04 02 88 90", &answer); }))
      << answer.at(0);
  const std::string id = answer[0].substr(5, answer[0].find(' ', 5) - 5);
  EXPECT_EQ(waiting.Wait(), 0) << waiting.Out() << waiting.Err();
  EXPECT_EQ(waiting.Out(), "line " + n + ": call answered\n");
  ASSERT_TRUE(peer->Command("wait call " + id + ": connected within 60000", &answer)) << answer.back() << Events();
  ASSERT_TRUE(StateIs(line, wire::kConnected, &st)) << wire::StateName(st.state);
}

// A line opened once takes one call after the other, as Remote Access's lines
// do: each call's line comes up (its status shows its own line up and speed,
// not those of the call before), and it carries a frame each way, sent and
// received with the program as a user does.
TEST_F(WanLinkEndToEnd, EachCallOfALineOpenedOnceComesUpAndCarriesFrames) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  const std::uint32_t line = FirstLine("CVNBEARER", 0)->line;
  const std::string n = std::to_string(line);
  int status = -1;
  std::string out = RunProgram("listen " + n + " --answer", &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> answer;
  wire::Status st{};
  for (std::uint32_t call = 1; call <= 3; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    std::string id;
    ASSERT_NO_FATAL_FAILURE(CallCardZeroUntilConnected(&id));
    EXPECT_TRUE(Eventually([&] { return link->Status(line, &st) && st.state == wire::kConnected && st.lineUps == call; }))
        << wire::StateName(st.state) << ", " << st.lineUps << " line ups";
    EXPECT_EQ(st.speed, 64000u);

    const std::string mine = "FF 03 C0 21 01 0" + std::to_string(call) + " 00 04";
    out = RunProgram("send " + n + " " + mine, &status);
    EXPECT_EQ(status, 0) << out;
    std::string heard;
    EXPECT_TRUE(Eventually([&] {
      if (!peer->Command("received " + id, &answer) || answer.size() != 1) return false;
      if (!answer[0].ends_with(": 0 bytes")) heard += answer[0] + "\n";
      return heard.find(mine) != std::string::npos;
    })) << heard;
    const std::string theirs = "FF 03 C0 21 02 0" + std::to_string(call) + " 00 04";
    ASSERT_TRUE(peer->Command("sendhex " + id + " " + theirs, &answer)) << answer.at(0);
    std::string received;
    EXPECT_TRUE(Eventually([&] {
      received += RunProgram("receive " + n, &status);
      return received.find(theirs) != std::string::npos;
    })) << received;

    ASSERT_TRUE(peer->Command("clear " + id + " 16", &answer)) << answer.at(0);
    ASSERT_TRUE(StateIs(line, wire::kDisconnected, &st)) << wire::StateName(st.state);
    out = RunProgram("drop " + n, &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_TRUE(StateIs(line, wire::kIdle, &st)) << wire::StateName(st.state);
  }
}

}  // namespace
