// The README's walkthroughs on the running machine, run as a user runs them:
// "Calls on the running machine" and "Adding and removing boards". The
// kernel host as its own process, `orb-kernel-host --default-machine
// --call-manager`, on a fresh root, the machine exactly as it installs it
// (nothing in the store, a stack or the registry is changed here); each
// command line the README shows there read from the README itself and run
// the way it says, from the repository through scripts/run-program (by
// their short names for orb-network, orb-terminal, orb-wanlink and
// orb-capture, by its own for orb-machine), at a person's pace: a pause
// before each line as a person typing it takes, longer than the driver
// gives an offered call. Their output is checked against what the README
// says, and in the end every command line of the section has been run.
// Besides: the call manager answers a speech and a 3.1 kHz call
// from the network, each shown on its status pipe (the modem monitor's
// source); ATD5551234 on COM3 reaches the network and 10 KB typed at the
// terminal arrive there and come back; a WAN link listening on its line
// answers the network's data call and carries PPP frames.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/program.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "testsupport/board_helpers.h"

namespace {

using orb::test::Program;

// The words of a command line.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream in(line);
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// The call id of "call N placed" or of a line of `calls` ("call N: ...").
std::string IdOf(const std::string& said) {
  std::smatch m;
  return std::regex_search(said, m, std::regex("call (\\d+)[ :]")) ? m[1].str() : "";
}

// The records a capture printed: each ends with a blank line.
std::vector<std::string> Records(const std::string& text) {
  std::vector<std::string> records;
  for (size_t at = 0, end; (end = text.find("\n\n", at)) != std::string::npos; at = end + 2)
    records.push_back(text.substr(at, end - at + 1));
  return records;
}

// The Q.931 messages among the records, "Rcv" for what came from the network.
std::vector<std::string> Q931(const std::vector<std::string>& records) {
  static const std::regex message("Q931 cref:\\d+ f:\\d (.+)");
  std::vector<std::string> got;
  for (const std::string& r : records) {
    std::smatch m;
    if (std::regex_search(r, m, message)) got.push_back(r.substr(0, 3) + " " + m[1].str());
  }
  return got;
}

// The command lines of a README section: its indented lines, without the
// comments that follow them (a comment alone on a line is none).
std::vector<std::string> SectionCommands(const std::string& heading) {
  std::ifstream in(std::string(ORB_SOURCE_ROOT) + "/README.md");
  std::vector<std::string> commands;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#", 0) == 0) {
      inside = line == heading;
      continue;
    }
    if (!inside || line.rfind("    ", 0) != 0) continue;
    std::string command = line.substr(0, line.find("  #"));
    command.erase(0, command.find_first_not_of(' '));
    command.erase(command.find_last_not_of(' ') + 1);
    if (!command.empty() && command[0] != '#') commands.push_back(command);
  }
  return commands;
}

// The kernel host's steps as the README shows it printing them at its start:
// the indented lines after "It prints each step:", in order ("..." stands
// for lines the README leaves out).
std::vector<std::string> PrintedSteps() {
  std::ifstream in(std::string(ORB_SOURCE_ROOT) + "/README.md");
  std::vector<std::string> steps;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("It prints each step:") != std::string::npos) {
      inside = true;
      continue;
    }
    if (!inside || line.empty()) continue;
    if (line.rfind("    ", 0) != 0) break;
    if (line != "    ...") steps.push_back(line.substr(4));
  }
  return steps;
}

// A person's pause before the next line: reading the last answer and typing
// the line takes longer than the 2 s the driver gives an offered call.
constexpr std::chrono::milliseconds kPace(2500);

class ReadmeLines : public ::testing::Test {
 protected:
  // scripts/run-program runs the programs of this build.
  void SetUp() override { setenv("ORB_BUILD_DIR", ORB_BUILD_ROOT, 1); }
  void TearDown() override {
    unsetenv("ORB_BUILD_DIR");
    pipe.Close();
    if (host.Stop() != 0) ADD_FAILURE() << "the kernel host did not stop cleanly:\n" << host.Out() << host.Err();
  }

  // The machine as the README starts it, up once the call manager runs and
  // every child device's installation has ended (eight COM ports, the modem
  // device and a bearer device on cards 0 and 1).
  void StartMachine() {
    ASSERT_TRUE(host.Start({ORB_KERNEL_HOST, "--default-machine", "--call-manager"}));
    ASSERT_TRUE(orb::test::Eventually(
        [&] {
          const std::string out = host.Out();
          size_t ended = 0;
          for (size_t at = 0; (at = out.find(" started with ", at)) != std::string::npos; ++at) ++ended;
          return out.find("kernel host: call manager: CvnTrunk started (digital modems on card 2)") !=
                     std::string::npos &&
                 ended == 11;
        },
        std::chrono::seconds(180)))
        << host.Out() << host.Err();
    EXPECT_EQ(host.Out().find("not installed"), std::string::npos) << host.Out();
  }

  // Runs a program of the machine to its end; its output (standard output,
  // then error) and its exit status.
  int Run(const std::string& program, const std::string& line, std::string* out) {
    std::vector<std::string> args = Words(line);
    args.insert(args.begin(), program);
    return orb::test::RunProgram(args, out);
  }

  // ---- the README's lines as a person types them
  // The shell command the README's line stands for: run from the
  // repository, its programs through scripts/run-program, its call ids the
  // ids the network gave the calls the README numbers.
  std::string AsTyped(const std::string& line) {
    static const std::map<std::string, std::string> kPrograms = {
        {"orb-network", "network"}, {"orb-terminal", "terminal"}, {"orb-wanlink", "wanlink"}, {"orb-capture", "capture"}};
    std::vector<std::string> words = Words(line);
    for (size_t i = 1; i + 1 < words.size(); ++i)
      if ((words[i] == "clear" || words[i] == "received" || words[i] == "sendhex") && ids.count(words[i + 1]))
        words[i + 1] = ids[words[i + 1]];
    std::string command;
    for (const std::string& w : words) command += (command.empty() ? "" : " ") + w;
    // The programs are not on the shell's PATH: scripts/run-program runs
    // them, the four of the calls by their short names, any other by its own.
    auto program = kPrograms.find(words[0]);
    if (program != kPrograms.end())
      command = "scripts/run-program " + program->second + command.substr(words[0].size());
    else if (words[0].rfind("scripts/", 0) != 0)
      command = "scripts/run-program " + command;
    return "cd '" + std::string(ORB_SOURCE_ROOT) + "' && exec " + command;
  }
  // The README's line, typed after a person's pause: it must be one of the
  // section's lines as the README shows it.
  std::vector<std::string> Typed(const std::string& line) {
    EXPECT_NE(std::find(readme.begin(), readme.end(), line), readme.end()) << "the README shows no line " << line;
    typed.insert(line);
    std::this_thread::sleep_for(kPace);
    return {"/bin/bash", "-c", AsTyped(line)};
  }
  // Typed and run to its end; its output (what it wrote on standard output).
  std::string Type(const std::string& line, int status = 0) {
    std::string out;
    EXPECT_EQ(orb::test::RunProgram(Typed(line), &out), status) << line << ": " << out;
    return out;
  }
  // Typed, then typed again until its output contains `text` (the machine
  // gets there on its own); its last output.
  std::string TypeUntil(const std::string& line, const std::string& text) {
    std::string out;
    std::vector<std::string> command = Typed(line);
    EXPECT_TRUE(Polled([&] { return orb::test::RunProgram(command, &out) == 0 && out.find(text) != std::string::npos; }))
        << line << ": " << out;
    return out;
  }
  // A command line that must succeed: its output.
  std::string Network(const std::string& line) { return Succeeds(ORB_NETWORK, line); }
  std::string WanLink(const std::string& line) { return Succeeds(ORB_WANLINK, line); }
  std::string Succeeds(const std::string& program, const std::string& line) {
    std::string out;
    EXPECT_EQ(Run(program, line, &out), 0) << line << ": " << out;
    return out;
  }
  // Asks until `done` holds (the machine gets there on its own: listeners
  // linking, data on its way), each time a program: not in a tight loop.
  static bool Polled(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  // Runs the command line until its output contains `text`; its last output.
  std::string Until(const std::string& program, const std::string& line, const std::string& text) {
    std::string out;
    EXPECT_TRUE(Polled([&] { return Run(program, line, &out) == 0 && out.find(text) != std::string::npos; }))
        << line << ": " << out;
    return out;
  }
  // The network's call placed until it is connected (the call manager may
  // not listen yet: the call is refused or rejected, and placed again); its id.
  std::string CallUntilConnected(const std::vector<std::string>& command) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      std::string placed;
      EXPECT_TRUE(Polled([&] {
        return orb::test::RunProgram(command, &placed) == 0 && placed.find(" placed") != std::string::npos;
      })) << placed;
      const std::string id = IdOf(placed);
      if (id.empty()) return "";
      std::string out;
      if (Run(ORB_NETWORK, "wait call " + id + ": connected within 3000", &out) == 0) return id;
      // Not taken in time: the network gives that call up before it places
      // the next, so that it cannot connect later beside it (a call that
      // has ended already is refused, which is as good).
      Run(ORB_NETWORK, "clear " + id + " 16", &out);
    }
    ADD_FAILURE() << command.back() << " never connected:\n" << Network("events");
    return "";
  }
  // The calls the call manager's status pipe shows connected: per call, its
  // network card and its remote number.
  std::vector<std::pair<int, std::string>> ConnectedOnThePipe() {
    std::vector<std::pair<int, std::string>> calls;
    for (BYTE i = 0; i < 120; ++i) {
      std::vector<BYTE> r = pipe.Ask({0x02, 0x02, i}, 60);
      if (r[1] == 0x12 && r[3] == 4) calls.emplace_back(r[9], std::string(reinterpret_cast<const char*>(&r[33])));
    }
    return calls;
  }

  orb::test::TempMachineRoot root;
  orb::test::TempDir scratch;
  Program host;
  trunktest::PipeClient pipe;
  std::vector<std::string> readme = SectionCommands("### Calls on the running machine");
  std::set<std::string> typed;
  std::map<std::string, std::string> ids;  // the README's call ids -> the network's
};

TEST_F(ReadmeLines, TheWalkthroughOfCallsOnTheRunningMachine) {
  ASSERT_GE(readme.size(), 20u) << "the README's section was not found";
  // The help needs no machine.
  std::string help;
  EXPECT_EQ(orb::test::RunProgram({"/bin/bash", "-c", AsTyped("orb-network help")}, &help), 0) << help;
  EXPECT_NE(help.find("loop CARD PORT on | off"), std::string::npos) << help;
  EXPECT_NE(help.find("speech (bearer 04 03 80 90 A3) unless a bearer is given"), std::string::npos) << help;

  ASSERT_NO_FATAL_FAILURE(StartMachine());
  // The host printed the steps the README shows, in the README's order.
  const std::vector<std::string> steps = PrintedSteps();
  ASSERT_GE(steps.size(), 8u) << "the README's printed steps were not found";
  const std::string started = host.Out();
  size_t at = 0;
  for (std::string step : steps) {
    if (const size_t r = step.find("<root>"); r != std::string::npos) step.replace(r, 6, root.path());
    const size_t found = started.find(step + "\n", at);
    EXPECT_NE(found, std::string::npos) << "not printed after the README's steps before it: " << step << "\n"
                                        << started;
    if (found != std::string::npos) at = found + step.size();
  }
  const std::string ports = Type("orb-network ports");
  for (const char* line : {"card 0 port 0: BRI S/T, number 200, 2 B channels (0 busy), cable plugged\n",
                           "card 1 port 0: PRI E1, number 210, 30 B channels (0 busy), cable plugged\n",
                           "card 2 port 1: PRI E1, number 221, 30 B channels (0 busy), cable plugged\n"})
    EXPECT_NE(ports.find(line), std::string::npos) << ports;

  // A speech call (the default bearer) and a 3.1 kHz call, each answered by
  // the call manager with a modem of card 2 and shown on its pipe. A call
  // the call manager did not take yet is placed again (and numbered anew).
  const std::string speech = CallUntilConnected(Typed("scripts/run-program network call 1 0 210"));
  const std::string audio = CallUntilConnected(Typed("orb-network call 0 0 200 bearer 04 02 90 90"));
  ASSERT_FALSE(speech.empty());
  ASSERT_FALSE(audio.empty());
  ids["1"] = speech;
  const std::string calls = Type("orb-network calls");
  EXPECT_NE(calls.find("call " + speech + ": connected, (no number) -> 210, card 1 port 0 channel "), std::string::npos)
      << calls;
  EXPECT_NE(calls.find("call " + audio + ": connected, (no number) -> 200, card 0 port 0 channel "), std::string::npos)
      << calls;
  EXPECT_NE(Type("orb-network modems").find("card 2: 60 modems, 2 in use\n"), std::string::npos);
  ASSERT_TRUE(orb::test::Eventually([&] { return pipe.Open("\\\\.\\pipe\\CVNTRUNKDMP"); }));
  std::vector<std::pair<int, std::string>> shown;
  EXPECT_TRUE(orb::test::Eventually([&] { return (shown = ConnectedOnThePipe()).size() == 2; }))
      << shown.size() << " calls connected on the pipe";
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::pair<int, std::string>>{{0, ""}, {1, ""}})) << "cards 0 and 1, no calling number";
  EXPECT_EQ(Type("orb-network clear 1 16"), "call " + speech + " cleared with cause 16\n");
  EXPECT_EQ(Network("clear " + audio + " 16"), "call " + audio + " cleared with cause 16\n");
  EXPECT_TRUE(orb::test::Eventually([&] { return pipe.Ask({0x01, 0x01}, 6)[3] == 0; })) << "the pipe still shows calls";

  // The terminal on COM3 dials the network peer; 10 KB typed reach the
  // network, whose echo brings them back.
  Program terminal;
  ASSERT_TRUE(terminal.Start(Typed("orb-terminal COM3")));
  ASSERT_TRUE(orb::test::Eventually([&] { return terminal.Err().find("DSR on") != std::string::npos; }))
      << terminal.Err();
  std::this_thread::sleep_for(kPace);
  ASSERT_TRUE(terminal.Write("ATD5551234\r"));
  const std::string connect = "ATD5551234\r\r\nCONNECT 64000\r\n";
  ASSERT_TRUE(orb::test::Eventually([&] { return terminal.Out().size() >= connect.size(); })) << terminal.Out();
  ASSERT_EQ(terminal.Out(), connect);
  const std::string dialled = Type("orb-network calls");
  EXPECT_NE(dialled.find(": connected, 220 -> 5551234, card 2 port 0 channel 1, to the network;"), std::string::npos)
      << dialled;
  const std::string id = IdOf(dialled);
  ids["3"] = id;
  std::string typedText;
  for (int n = 0; typedText.size() < 10 * 1024; ++n)
    typedText += "line " + std::to_string(n) + " typed at the terminal on COM3\r\n";
  typedText.resize(10 * 1024);
  ASSERT_TRUE(terminal.Write(typedText));
  std::string reached;
  const std::vector<std::string> received = Typed("orb-network received 3");
  EXPECT_TRUE(Polled([&] {
    std::string out;
    if (orb::test::RunProgram(received, &out) != 0) return false;
    reached.clear();
    size_t colon = out.find(": ", out.find("bytes"));
    if (colon != std::string::npos) {
      std::istringstream hex(out.substr(colon + 2));
      for (std::string b; hex >> b;) reached += static_cast<char>(std::stoul(b, nullptr, 16));
    }
    return reached.size() >= typedText.size();
  })) << reached.size() << " bytes reached the network";
  EXPECT_TRUE(reached == typedText) << "the network received other bytes than were typed";
  EXPECT_TRUE(orb::test::Eventually([&] { return terminal.Out().size() >= connect.size() + typedText.size(); }))
      << terminal.Out().size() - connect.size() << " bytes came back";
  EXPECT_TRUE(terminal.Out().substr(connect.size()) == typedText) << "other bytes came back than were typed";
  terminal.CloseInput();
  EXPECT_EQ(terminal.Wait(), 0) << terminal.Err();
  EXPECT_EQ(terminal.Out().substr(connect.size() + typedText.size()), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(Network("calls"), "no calls\n");

  // A WAN link listens on its line, answering at once, and takes the
  // network's data call typed a person's pause later.
  const std::string lines = Type("orb-wanlink lines");
  EXPECT_NE(lines.find("line 0: card 0 CVNBEARER link 0 closed 0 bit/s stack SISDN_CNDI_0000\n"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("line 68: card 2 CVNMODEM link 0 closed 0 bit/s stack SDM___CNDI_0200\n"), std::string::npos)
      << lines;
  EXPECT_EQ(Type("orb-wanlink listen 0 --answer"), "");
  const std::string data = IdOf(TypeUntil("orb-network call 0 0 200 from 5551234 bearer 04 02 88 90", " placed"));
  ASSERT_FALSE(data.empty());
  ids["4"] = data;
  TypeUntil("orb-wanlink status 0", "line 0: connected, 64000 bit/s, 1 line ups, ");
  EXPECT_EQ(Type("orb-wanlink send 0 FF 03 C0 21 01 01 00 04"), "");
  TypeUntil("orb-network received 4", "call " + data + ": 8 bytes: FF 03 C0 21 01 01 00 04\n");
  EXPECT_EQ(Type("orb-network sendhex 4 FF 03 C0 21 02 01 00 04"), "call " + data + ": 8 bytes sent\n");
  std::string frames;
  const std::vector<std::string> receive = Typed("orb-wanlink receive 0");
  EXPECT_TRUE(Polled([&] {
    std::string out;
    if (orb::test::RunProgram(receive, &out) != 0) return false;
    frames += out;
    return frames.size() >= 2 * 24;
  })) << frames;
  EXPECT_EQ(frames, "FF 03 C0 21 01 01 00 04\nFF 03 C0 21 02 01 00 04\n");
  EXPECT_EQ(Type("orb-network clear 4 16"), "call " + data + " cleared with cause 16\n");
  Until(ORB_WANLINK, "status 0", "line 0: disconnected, ");
  EXPECT_EQ(Type("orb-wanlink drop 0"), "");
  Until(ORB_WANLINK, "status 0", "line 0: idle, ");
  // A modem link calls out: the network peer answers.
  EXPECT_EQ(Type("orb-wanlink call 68 5551234"), "");
  Until(ORB_WANLINK, "status 68", "line 68: connected, 33600 bit/s, ");
  const std::string out =
      Until(ORB_NETWORK, "calls", ": connected, 220 -> 5551234, card 2 port 0 channel 1, to the network;");
  EXPECT_EQ(Network("clear " + IdOf(out) + " 16"), "call " + IdOf(out) + " cleared with cause 16\n");
  Until(ORB_WANLINK, "status 68", "line 68: disconnected, ");

  // The analyzer's engine captures port 0's D channel while the network's
  // speech call to 200 is answered and cleared, and replays what it saved.
  const std::string list = Type("orb-capture --card 0 --list");
  EXPECT_EQ(list.rfind("card 0: board type 9003, 4 lines\nline 1: HDLC, type 81, port 1, 3 channels\n"
                       "  channel 1.1: D channel 1, 16 kbit/s, protocol 0\n",
                       0),
            0u)
      << list;
  Program capture;
  ASSERT_TRUE(capture.Start(Typed("orb-capture --card 0 --capture 1.1=lapd --save 'C:\\call.olf'")));
  ASSERT_TRUE(
      orb::test::Eventually([&] { return capture.Out().find("channel 1.1: protocol 1\n\n") != std::string::npos; }))
      << capture.Out() << capture.Err();
  const std::string captured = CallUntilConnected(orb::test::CommandLine(ORB_NETWORK, "call 0 0 200"));
  ASSERT_FALSE(captured.empty());
  EXPECT_EQ(Network("clear " + captured + " 16"), "call " + captured + " cleared with cause 16\n");
  ASSERT_TRUE(orb::test::Eventually([&] { return capture.Out().find("RELEASE CPLTE") != std::string::npos; }))
      << capture.Out();
  std::this_thread::sleep_for(kPace);
  ASSERT_TRUE(capture.Write("\n"));
  ASSERT_EQ(capture.Wait(), 0) << capture.Err();
  const std::string live = capture.Out();
  const std::vector<std::string> records = Records(live.substr(live.find("channel 1.1: protocol 1\n\n") + 25));
  const std::vector<std::string> messages = Q931(records);
  ASSERT_GE(messages.size(), 8u) << live;
  EXPECT_EQ(std::vector<std::string>(messages.end() - 8, messages.end()),
            (std::vector<std::string>{"Rcv SETUP", "Snd CALL PROC", "Snd ALERTING", "Snd CNX", "Rcv CNX ACK",
                                      "Rcv DCNX", "Snd RELEASE", "Rcv RELEASE CPLTE"}))
      << live;
  EXPECT_EQ(Records(Type("orb-capture --replay 'C:\\call.olf'")), records);

  // The network loops card 1's port 0 back, as for the line tester.
  EXPECT_EQ(Network("loop 1 0 on"), "card 1 port 0: looped back by the network\n");
  EXPECT_NE(Network("ports").find("card 1 port 0: PRI E1, number 210, 30 B channels (0 busy), cable plugged, "
                                  "looped back by the network\n"),
            std::string::npos);

  // The same commands from a file.
  const std::string script = scratch.path() + "/calls.txt";
  std::ofstream(script) << "# the far end's rule, then the calls\nrule busy\ncalls\n";
  EXPECT_EQ(Network("run " + script), "> rule busy\n  calls from the machine: busy\n> calls\n  no calls\n");

  // Every command line of the section was run as the README shows it.
  for (const std::string& line : readme) EXPECT_EQ(typed.count(line), 1u) << "not run: " << line;
}

// The README's "Adding and removing boards on the running machine": a
// K511 plugged into slot 3 is installed with its child devices, then
// unplugged; the slot is empty again.
TEST_F(ReadmeLines, TheWalkthroughOfAddingAndRemovingBoards) {
  readme = SectionCommands("### Adding and removing boards on the running machine");
  ASSERT_EQ(readme.size(), 2u) << "the README's section was not found";
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  const std::string plugged = Type("orb-machine plug 3 0x9033");
  EXPECT_NE(plugged.find("orb-machine: board 0x9033 plugged in PCI slot 3: PCI\\VEN_11F4&DEV_9033&"), std::string::npos)
      << plugged;
  EXPECT_NE(plugged.find(" installed\n"), std::string::npos) << plugged;
  EXPECT_NE(host.Out().find("kernel host: adapter 3: CVN_BASE\\CVNSERIAL COM18 started with Cvnserial"),
            std::string::npos)
      << "installed with its child devices:\n" << host.Out();
  const std::string unplugged = Type("orb-machine unplug 3");
  EXPECT_NE(unplugged.find(" removed\norb-machine: PCI slot 3 is empty\n"), std::string::npos) << unplugged;
  for (const std::string& line : readme) EXPECT_EQ(typed.count(line), 1u) << "not run: " << line;
}

}  // namespace
