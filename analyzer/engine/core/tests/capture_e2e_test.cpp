// The capture engine end to end: the kernel host runs the default machine in
// this process; a program of the machine (this binary started again) listens
// on card 0 port 0; orb-capture captures card 0's first D channel as LAP-D
// while the network peer brings the line up, calls the listener and clears
// the call. The frames orb-capture prints are the line's set-up and the
// call's Q.931 exchange in order; it saves them to a log file, and the log
// file replayed prints the same text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "network/peer.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/numbered_gt4api.h"
#include "testsupport/peer.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "gt4api/gt4api.h"
#include "analyzertest/e2e_listener.h"
#include "win32/handle.h"
#include "win32/sync.h"

extern char** environ;

namespace {

constexpr const char* kRole = "ORB_CAPTURE_E2E_ROLE";
constexpr const char* kListening = "CaptureEngineE2eListening";

const int g_role = [] {
  if (const char* role = std::getenv(kRole)) _exit(std::string(role) == "listener" ? orb::analyzer::e2e::Listener(kListening) : 99);
  return 0;
}();

// ---- orb-capture as a child process ----------------------------------------------------

// orb-capture with its arguments, its standard input a pipe this test holds
// and its output in a file.
struct CaptureProgram {
  pid_t pid = -1;
  int input = -1;
  std::string outPath;

  bool Start(const std::vector<std::string>& args, const std::string& out) {
    outPath = out;
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all = {ORB_CAPTURE_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid, ORB_CAPTURE_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    input = fds[1];
    if (rc != 0) pid = -1;
    return rc == 0;
  }

  std::string Output() const {
    std::ifstream in(outPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Presses Enter: the capture ends.
  bool Enter() { return write(input, "\n", 1) == 1; }

  // The exit status, -1 when the program does not end within the common bound.
  int Wait() {
    int status = 0;
    if (!orb::test::Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; })) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  ~CaptureProgram() {
    if (input >= 0) close(input);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

int WaitPeer(pid_t pid) {
  int status = 0;
  if (!orb::test::Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The records of orb-capture's output: blocks of lines ended by a blank line.
std::vector<std::string> Records(const std::string& text) {
  std::vector<std::string> blocks;
  size_t at = 0;
  for (size_t end; (end = text.find("\n\n", at)) != std::string::npos; at = end + 2)
    blocks.push_back(text.substr(at, end - at + 1));
  return blocks;
}

class CaptureEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    if (listener > 0 && waitpid(listener, nullptr, WNOHANG) == 0) {
      kill(listener, SIGKILL);
      waitpid(listener, nullptr, 0);
    }
    if (listening) CloseHandle(listening);
    peer.reset();
    orb::host::Stop();
  }
  // The network peer, connected once every port of the machine is up.
  void ConnectPeer() {
    std::string error;
    peer = orb::network::Peer::Connect(&error);
    ASSERT_TRUE(peer) << error;
    std::vector<std::string> answer;
    ASSERT_TRUE(orb::test::Eventually([&] { return peer->Command("ports", &answer) && answer.size() == 8; }));
  }
  orb::test::TempMachineRoot root;
  orb::test::TempDir dir;
  std::unique_ptr<orb::network::Peer> peer;
  HANDLE listening = nullptr;
  pid_t listener = -1;
};

// The host-API library orb-capture loads: the one it was linked with, or one
// with the numbered calls alone, on which the capture does without the
// library's own calls.
enum class HostApiLibrary { kLinked, kNumberedCallsOnly };

struct CaptureOn : CaptureEndToEnd, ::testing::WithParamInterface<HostApiLibrary> {};

TEST_P(CaptureOn, ACallsQ931ExchangeIsCapturedDecodedSavedAndReplayed) {
  ASSERT_TRUE(orb::host::WriteDefaultMachine());
  ASSERT_TRUE(orb::host::Start());
  ASSERT_NO_FATAL_FAILURE(ConnectPeer());
  std::vector<std::string> answer;

  listening = CreateEventA(nullptr, TRUE, FALSE, kListening);
  listener = orb::test::StartSelfAsPeer(kRole, "listener");
  ASSERT_GT(listener, 0);
  ASSERT_EQ(WaitForSingleObject(listening, 60000), WAIT_OBJECT_0);

  // Card 0's lines: line 1 is port 0, its channel 1 the D channel.
  CaptureProgram live;
  {
    std::optional<orb::test::NumberedCallsOnly> numbered;
    if (GetParam() == HostApiLibrary::kNumberedCallsOnly) numbered.emplace();
    ASSERT_TRUE(live.Start({"--card", "0", "--list", "--capture", "1.1=1", "--save", "C:\\capture.olf"},
                           dir.path() + "/live.txt"));
  }
  ASSERT_TRUE(orb::test::Eventually([&] { return live.Output().find("channel 1.1: protocol 1\n") != std::string::npos; }))
      << live.Output();
  EXPECT_EQ(orb::test::NumberedCallsOnly::LoadedIn(live.pid), GetParam() == HostApiLibrary::kNumberedCallsOnly)
      << orb::test::NumberedCallsOnly::HostApiLibraryOf(live.pid);
  EXPECT_NE(live.Output().find("line 1: HDLC, type 81, port 1, 3 channels\n  channel 1.1: D channel 1, 16 kbit/s"),
            std::string::npos)
      << live.Output();

  // The network runs a call's frames in a burst; the board's window holds them.
  ASSERT_TRUE(peer->Command("window 16", &answer)) << answer.at(0);
  ASSERT_TRUE(peer->Command("cable 0 0 pull", &answer)) << answer.at(0);
  ASSERT_TRUE(peer->Command("cable 0 0 plug", &answer)) << answer.at(0);
  ASSERT_TRUE(orb::test::Eventually([&] { return live.Output().find("pf:1 UA\n") != std::string::npos; }))
      << live.Output();
  ASSERT_TRUE(peer->Command("call 0 0 200 from 5551234", &answer)) << answer.at(0);
  std::string id = answer[0].substr(5, answer[0].find(' ', 5) - 5);
  ASSERT_TRUE(peer->Command("wait call " + id + ": connected within 60000", &answer)) << answer.back();
  ASSERT_TRUE(peer->Command("clear " + id + " 16", &answer)) << answer.at(0);
  EXPECT_EQ(WaitPeer(listener), 0);
  listener = -1;
  ASSERT_TRUE(orb::test::Eventually([&] { return live.Output().find("RELEASE CPLTE") != std::string::npos; }))
      << live.Output();
  ASSERT_TRUE(live.Enter());
  ASSERT_EQ(live.Wait(), 0) << live.Output();

  // Every record after the capture's switch is a D-channel frame of port 0,
  // decoded as LAP-D; the first four bring the link up.
  std::string liveText = live.Output();
  EXPECT_EQ(liveText.find("Error: "), std::string::npos) << liveText;
  std::vector<std::string> records = Records(liveText.substr(liveText.find("channel 1.1: protocol 1\n\n") + 25));
  ASSERT_GE(records.size(), 12u) << liveText;
  for (const std::string& r : records) {
    EXPECT_TRUE(std::regex_search(r, std::regex("^(Snd|Rcv) D Channel port #0 - .* - LAP-D\n"))) << r;
    for (const char* bad : {"Unknown", "Warning", "Invalid"}) EXPECT_EQ(r.find(bad), std::string::npos) << r;
  }
  EXPECT_NE(records[0].find("Id request"), std::string::npos) << records[0];
  EXPECT_NE(records[1].find("Id assigned"), std::string::npos) << records[1];
  EXPECT_NE(records[2].find("SABME"), std::string::npos) << records[2];
  EXPECT_NE(records[3].find("UA"), std::string::npos) << records[3];

  // The call's messages in order, "Rcv" for what came from the network.
  std::vector<std::string> got;
  static const std::regex q931("Q931 cref:\\d+ f:\\d (.+)");
  for (const std::string& r : records) {
    std::smatch m;
    if (std::regex_search(r, m, q931)) got.push_back(r.substr(0, 3) + " " + m[1].str());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"Rcv SETUP", "Snd CALL PROC", "Snd ALERTING", "Snd CNX", "Rcv CNX ACK",
                                           "Rcv DCNX", "Snd RELEASE", "Rcv RELEASE CPLTE"}))
      << liveText;

  // The saved capture replayed prints the same records.
  CaptureProgram replay;
  ASSERT_TRUE(replay.Start({"--replay", "C:\\capture.olf"}, dir.path() + "/replay.txt"));
  ASSERT_EQ(replay.Wait(), 0) << replay.Output();
  EXPECT_EQ(Records(replay.Output()), records);
}

INSTANTIATE_TEST_SUITE_P(Libraries, CaptureOn,
                         ::testing::Values(HostApiLibrary::kLinked, HostApiLibrary::kNumberedCallsOnly),
                         [](const ::testing::TestParamInfo<HostApiLibrary>& info) {
                           return info.param == HostApiLibrary::kLinked ? "Linked" : "NumberedCallsOnly";
                         });


// The count of a text's occurrences.
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The kernel host restarts under a running capture: the capture says that it
// lost the adapter (in the analyzer's words), opens its session again once
// the host is back, sets its channel's protocol as before and goes on
// capturing the line.
TEST_F(CaptureEndToEnd, ACaptureGoesOnWhenTheKernelHostRestarts) {
  ASSERT_TRUE(orb::host::WriteDefaultMachine());
  ASSERT_TRUE(orb::host::Start());
  ASSERT_NO_FATAL_FAILURE(ConnectPeer());
  std::vector<std::string> answer;

  CaptureProgram live;
  ASSERT_TRUE(live.Start({"--card", "0", "--capture", "1.1=lapd"}, dir.path() + "/live.txt"));
  ASSERT_TRUE(orb::test::Eventually([&] { return live.Output().find("channel 1.1: protocol 1\n") != std::string::npos; }))
      << live.Output();
  ASSERT_TRUE(peer->Command("cable 0 0 pull", &answer)) << answer.at(0);
  ASSERT_TRUE(peer->Command("cable 0 0 plug", &answer)) << answer.at(0);
  ASSERT_TRUE(orb::test::Eventually([&] { return live.Output().find("pf:1 UA\n") != std::string::npos; }))
      << live.Output();

  // The machine restarts in place: the same process stops and starts again.
  peer.reset();
  orb::host::Stop();
  ASSERT_TRUE(orb::host::Start());
  ASSERT_NO_FATAL_FAILURE(ConnectPeer());
  ASSERT_TRUE(orb::test::Eventually([&] {
    return live.Output().find("\nError: Failed to dialog with the adapter. ") != std::string::npos;
  })) << live.Output();

  // Once the capture is back on, the line's next set-up is captured: the
  // cable is pulled and plugged again until it is.
  const size_t before = Occurrences(live.Output(), "pf:1 UA\n");
  bool again = false;
  for (int round = 0; round < 20 && !again; ++round) {
    ASSERT_TRUE(peer->Command("cable 0 0 pull", &answer)) << answer.at(0);
    ASSERT_TRUE(peer->Command("cable 0 0 plug", &answer)) << answer.at(0);
    for (int i = 0; i < 30 && !again; ++i) {
      again = Occurrences(live.Output(), "pf:1 UA\n") > before;
      if (!again) usleep(100 * 1000);
    }
  }
  EXPECT_TRUE(again) << live.Output();
  ASSERT_TRUE(live.Enter());
  EXPECT_EQ(live.Wait(), 0) << live.Output();
}

}  // namespace
