// A modem call through a COM port end to end: the kernel host runs the
// default machine in this process (Cvnserial on the K511's COM ports, the
// network peer's world); orb-terminal, started as a program of the machine
// with pipes on its standard handles, opens COM3 at 115200 8N1 with RTS/CTS
// handshake. It dials 5551234, the network answers, CONNECT comes and DCD
// goes on; 100 KB go from the program to the network while another 100 KB
// come from the network to the program, each intact; the end of the
// program's input drops DTR, the call is cleared and NO CARRIER comes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "network/peer.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/program.h"

namespace {

using orb::test::Program;

constexpr size_t kBytes = 100 * 1024;
constexpr size_t kNetworkFrame = 1024;

char Pattern(size_t i, int seed) { return static_cast<char>(i * 31 + seed + i / 251); }
std::string PatternOf(size_t n, int seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = Pattern(i, seed);
  return s;
}

std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : bytes) {
    if (!s.empty()) s += ' ';
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// The bytes of a "received" answer: "call N: M bytes: 41 42 ...".
bool Unhex(const std::string& answer, std::string* into) {
  size_t colon = answer.find(": ", answer.find("bytes"));
  if (colon == std::string::npos) return answer.find(": 0 bytes") != std::string::npos;
  std::istringstream words(answer.substr(colon + 2));
  for (std::string w; words >> w;) into->push_back(static_cast<char>(std::stoul(w, nullptr, 16)));
  return true;
}

class TerminalEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    peer.reset();
    orb::host::Stop();
  }
  bool Say(const std::string& line, std::vector<std::string>* answer = nullptr) {
    std::vector<std::string> a;
    bool done = peer->Command(line, &a);
    if (answer) *answer = a;
    return done;
  }
  orb::test::TempMachineRoot root;
  std::unique_ptr<orb::network::Peer> peer;
};

TEST_F(TerminalEndToEnd, AModemCallThroughCom3CarriesDataBothWaysAndHangsUpOnDtr) {
  orb::host::Options options;
  options.defaultMachine = true;
  ASSERT_TRUE(orb::host::Start(options));
  ASSERT_TRUE(orb::test::Eventually([] {
    for (const orb::host::ChildDriverInfo& c : orb::host::ChildDrivers())
      if (c.portName == "COM3" && c.running) return true;
    return false;
  }));
  peer = orb::network::Peer::InProcess();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(Say("rule answer"));
  ASSERT_TRUE(Say("echo off"));

  Program terminal;
  ASSERT_TRUE(terminal.Start({ORB_TERMINAL, "COM3"}));
  // The port takes the setting, and the modem's CTS and DSR come on.
  ASSERT_TRUE(orb::test::Eventually([&] {
    std::string e = terminal.Err();
    return e.find("CTS on") != std::string::npos && e.find("DSR on") != std::string::npos;
  })) << terminal.Err();
  EXPECT_NE(terminal.Err().find("COM3: open at 115200 8N1, RTS/CTS;"), std::string::npos) << terminal.Err();
  EXPECT_EQ(terminal.Err().find("DCD on"), std::string::npos);

  ASSERT_TRUE(terminal.Write("ATD5551234\r"));
  const std::string connect = "ATD5551234\r\r\nCONNECT 64000\r\n";  // the modem echoes what is typed
  ASSERT_TRUE(orb::test::Eventually([&] { return terminal.Out().size() >= connect.size(); })) << terminal.Out();
  ASSERT_EQ(terminal.Out().substr(0, connect.size()), connect);
  ASSERT_TRUE(orb::test::Eventually([&] { return terminal.Err().find("COM3: DCD on") != std::string::npos; }))
      << terminal.Err();
  std::vector<std::string> answer;
  ASSERT_TRUE(Say("calls", &answer));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_NE(answer[0].find("-> 5551234, card 2"), std::string::npos) << answer[0];
  EXPECT_NE(answer[0].find("to the network"), std::string::npos) << answer[0];
  const std::string id = answer[0].substr(5, answer[0].find(':') - 5);

  // 100 KB each way at once: the program's input to the network, the
  // network's frames to the program's output.
  const std::string up = PatternOf(kBytes, 1), down = PatternOf(kBytes, 2);
  bool written = false;
  std::thread typist([&] { written = terminal.Write(up); });
  for (size_t at = 0; at < kBytes; at += kNetworkFrame)
    ASSERT_TRUE(Say("sendhex " + id + " " + Hex(down.substr(at, kNetworkFrame)), &answer)) << answer.at(0);
  std::string reached;
  bool parsed = true;
  EXPECT_TRUE(orb::test::Eventually([&] {
    if (!Say("received " + id, &answer) || answer.empty() || !Unhex(answer[0], &reached)) parsed = false;
    return !parsed || reached.size() >= kBytes;
  }, std::chrono::seconds(120)));
  typist.join();
  EXPECT_TRUE(written);
  EXPECT_TRUE(parsed) << answer.at(0).substr(0, 80);
  EXPECT_EQ(reached.size(), kBytes);
  EXPECT_TRUE(reached == up) << "the network received other bytes than the program sent";
  EXPECT_TRUE(orb::test::Eventually([&] { return terminal.Out().size() >= connect.size() + kBytes; },
                                    std::chrono::seconds(120)));
  std::string out = terminal.Out();
  if (out.size() < connect.size() + kBytes) {  // say where the bytes stopped or went astray
    std::string got = out.substr(connect.size());
    size_t same = 0;
    while (same < got.size() && got[same] == down[same]) ++same;
    ASSERT_TRUE(Say("calls", &answer));
    FAIL() << got.size() << " bytes came, the first " << same << " as sent; " << answer.at(0) << "\n"
           << terminal.Err();
  }
  EXPECT_TRUE(out.substr(connect.size(), kBytes) == down) << "the program received other bytes than the network sent";
  ASSERT_TRUE(Say("calls", &answer));
  EXPECT_NE(answer.at(0).find(std::to_string(kBytes) + " bytes to the network, " + std::to_string(kBytes) + " from it"),
            std::string::npos)
      << answer.at(0);

  // The end of input drops DTR: the modem hangs up.
  terminal.CloseInput();
  EXPECT_EQ(terminal.Wait(), 0) << terminal.Err();
  out = terminal.Out();
  EXPECT_EQ(out.substr(connect.size() + kBytes), "\r\nNO CARRIER\r\n");
  std::string err = terminal.Err();
  EXPECT_NE(err.find("COM3: end of input: DTR dropped"), std::string::npos) << err;
  EXPECT_NE(err.find("COM3: DCD off"), std::string::npos) << err;
  EXPECT_GT(err.find("COM3: DCD off"), err.find("COM3: DCD on"));
  EXPECT_NE(err.find("COM3: closed"), std::string::npos) << err;
  ASSERT_TRUE(Say("calls", &answer));
  EXPECT_EQ(answer, std::vector<std::string>{"no calls"});
}

// Typed at a terminal, a line goes to the modem ended by a carriage return,
// and the modem answers it; the terminal's end (its hang-up) ends the program.
TEST_F(TerminalEndToEnd, ALineTypedAtATerminalIsACommand) {
  orb::host::Options options;
  options.defaultMachine = true;
  ASSERT_TRUE(orb::host::Start(options));
  ASSERT_TRUE(orb::test::Eventually([] {
    for (const orb::host::ChildDriverInfo& c : orb::host::ChildDrivers())
      if (c.portName == "COM5" && c.running) return true;
    return false;
  }));
  Program terminal;
  ASSERT_TRUE(terminal.Start({ORB_TERMINAL, "COM5"}, {.terminal = true}));
  ASSERT_TRUE(orb::test::Eventually([&] { return terminal.Err().find("COM5: open at") != std::string::npos; }))
      << terminal.Err();
  ASSERT_TRUE(terminal.Write("ATI\n"));
  const std::string said = "ATI\r\r\norbhost digital modem\r\n\r\nOK\r\n";
  EXPECT_TRUE(orb::test::Eventually([&] { return terminal.Out().size() >= said.size(); })) << terminal.Out();
  terminal.CloseInput();
  EXPECT_EQ(terminal.Wait(), 0) << terminal.Err();
  EXPECT_EQ(terminal.Out(), said);
}

// A port the machine has not, and a mode the mode command does not know,
// are refused with what went wrong.
TEST_F(TerminalEndToEnd, AMissingPortOrAWrongModeIsRefused) {
  orb::host::Options options;
  options.defaultMachine = true;
  ASSERT_TRUE(orb::host::Start(options));
  ASSERT_TRUE(orb::test::Eventually([] {
    for (const orb::host::ChildDriverInfo& c : orb::host::ChildDrivers())
      if (c.portName == "COM4" && c.running) return true;
    return false;
  }));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* said;
  } cases[] = {
      {{ORB_TERMINAL, "COM11"}, 1, "orb-terminal: COM11: cannot open the port: "},
      {{ORB_TERMINAL, "COM4", "9600,q,8,1"}, 2, "orb-terminal: COM4: the mode \"9600,q,8,1\" is not understood"},
      {{ORB_TERMINAL}, 2, "usage: orb-terminal COMn [MODE...]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
    Program p;
    ASSERT_TRUE(p.Start(c.args));
    p.CloseInput();
    EXPECT_EQ(p.Wait(), c.status);
    EXPECT_NE(p.Err().find(c.said), std::string::npos) << p.Err();
    EXPECT_EQ(p.Out(), "");
  }
  // The refused mode left the port free: a program with a good one opens it
  // and drops DTR at the end, also when DTR was under handshake.
  struct Good {
    std::vector<std::string> args;
    const char* setting;
  } good[] = {
      {{ORB_TERMINAL, "COM4", "baud=9600", "parity=e", "data=7", "stop=2", "octs=off", "rts=on"},
       "COM4: open at 9600 7E2, no flow control;"},
      {{ORB_TERMINAL, "COM4", "19200,o,8,2,p"}, "COM4: open at 19200 8O2, RTS/CTS;"},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.setting);
    Program p;
    ASSERT_TRUE(p.Start(g.args));
    p.CloseInput();
    EXPECT_EQ(p.Wait(), 0) << p.Err();
    EXPECT_NE(p.Err().find(g.setting), std::string::npos) << p.Err();
    EXPECT_NE(p.Err().find("COM4: end of input: DTR dropped"), std::string::npos) << p.Err();
  }
}

}  // namespace
