// The machine of scripts/run-machine, run as the script runs it (headless,
// with the programs of this build): the kernel host writes the default
// machine, installs the call manager and starts it as the service CvnTrunk,
// which answers the network peer's call with a modem of card 2.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "applet/orbset_res.h"
#include "host/host.h"
#include "network/peer.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/program.h"
#include "testsupport/setup_window.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "ui/commctrl.h"
#include "ui/driver.h"
#include "ui/user.h"
#include "win32/registry.h"
#include "win32/service.h"
#include "win32/win32.h"
#include "testsupport/board_helpers.h"
#include "peer_calls.h"

namespace {

using orb::test::Eventually;
namespace drv = orb::ui::driver;

class RunMachine : public ::testing::Test {
 protected:
  void TearDown() override {
    peer.reset();
    if (pid <= 0) return;
    if (!Ended()) kill(pid, SIGTERM);
    if (!Eventually([&] { return Ended(); })) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the machine did not stop within 60 s of SIGTERM";
      return;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Output();
    EXPECT_TRUE(Said("kernel host: stopped")) << Output();
  }
  // Whether the script's process (the kernel host it became) has ended.
  bool Ended() {
    if (!ended) ended = waitpid(pid, &status, WNOHANG) == pid;
    return ended;
  }
  // Runs the script without a display on the machine root of the test; its
  // output goes to a file.
  void RunScript() {
    output = scratch.path() + "/run-machine.out";
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      dup2(fd, 2);
      unsetenv("DISPLAY");
      setenv("ORB_BUILD_DIR", ORB_BUILD_ROOT, 1);
      execl("/bin/bash", "bash", ORB_RUN_MACHINE, "--no-build", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  std::string Output() const {
    std::ifstream in(output);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Said(const std::string& text) const { return Output().find(text) != std::string::npos; }
  // The status of a service of the machine (all zero, with a failure, when
  // it cannot be read).
  static SERVICE_STATUS Status(const char* name) {
    SERVICE_STATUS state{};
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = scm ? OpenServiceA(scm, name, SERVICE_QUERY_STATUS) : nullptr;
    if (!service || !QueryServiceStatus(service, &state)) ADD_FAILURE() << name << ": error " << GetLastError();
    if (service) CloseServiceHandle(service);
    if (scm) CloseServiceHandle(scm);
    return state;
  }
  // Runs the script and waits (bounded) until the machine runs.
  void RunMachineUp() {
    ASSERT_NO_FATAL_FAILURE(RunScript());
    ASSERT_TRUE(Eventually([&] { return Said("kernel host: running") || Ended(); }, std::chrono::seconds(180)))
        << "the machine did not come up:\n" << Output();
    ASSERT_TRUE(Said("kernel host: running")) << Output();
  }
  // Whether every child device of the default machine (a bearer device on
  // cards 0 and 1, the modem device and eight COM ports on card 2) has
  // ended its installation (started, or not installed), as the host's
  // output tells. A card may name its children only later ("no child
  // devices yet"), so the count is the machine's own.
  bool ChildInstallationsEnded() const {
    constexpr size_t kChildren = 11;
    std::istringstream lines(Output());
    size_t ended = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("kernel host: adapter ", 0) != 0) continue;
      if (line.find(" started with ") != std::string::npos || line.find(" not installed ") != std::string::npos) ++ended;
    }
    return ended == kChildren;
  }
  // The CVNTRUNK processes the machine's service manager started (children
  // of the kernel host the script became).
  std::vector<pid_t> ServicePrograms() const {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (dirent* e = proc ? readdir(proc) : nullptr) {
      const pid_t p = static_cast<pid_t>(std::atol(e->d_name));
      char exe[4096];
      const ssize_t n = p > 0 ? readlink(("/proc/" + std::to_string(p) + "/exe").c_str(), exe, sizeof exe - 1) : -1;
      if (n <= 0 || std::string(exe, static_cast<size_t>(n)) != ORB_CVNTRUNK_PROGRAM) continue;
      const std::string line = orb::test::ReadProcFile("/proc/" + std::to_string(p) + "/stat");
      const size_t close = line.rfind(')');
      if (close != std::string::npos && std::atol(line.c_str() + close + 4) == pid) found.push_back(p);
    }
    if (proc) closedir(proc);
    return found;
  }
  std::string Answer() const {
    std::string all;
    for (const auto& l : answer) all += l + "\n";
    return all;
  }

  orb::test::TempMachineRoot root;
  orb::test::TempDir scratch;
  std::string output;
  pid_t pid = -1;
  bool ended = false;
  int status = 0;
  std::unique_ptr<orb::network::Peer> peer;
  std::vector<std::string> answer;
};

TEST_F(RunMachine, TheCallManagerRunsAndAnswersTheNetworksCall) {
  ASSERT_NO_FATAL_FAILURE(RunMachineUp());
  EXPECT_TRUE(Said("run-machine: the call manager CVNTRUNK is started as the service CvnTrunk")) << Output();
  EXPECT_TRUE(Said("kernel host: call manager: service CvnTrunk installed, program C:\\Program Files\\Corvane\\CVNTRUNK.EXE"))
      << Output();
  ASSERT_TRUE(Said("kernel host: call manager: CvnTrunk started (digital modems on card 2)")) << Output();

  // Installed as the product installs it, and running.
  const SERVICE_STATUS state = Status("CVNTRUNK");
  EXPECT_EQ(state.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(state.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\CvnTrunk", 0, KEY_READ, &key), 0);
  char text[300] = {};
  DWORD type = 0, size = sizeof text, start = 0;
  EXPECT_EQ(RegQueryValueExA(key, "ImagePath", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), 0);
  EXPECT_STREQ(text, "\"C:\\Program Files\\Corvane\\CVNTRUNK.EXE\"");
  size = sizeof start;
  EXPECT_EQ(RegQueryValueExA(key, "Start", nullptr, &type, reinterpret_cast<BYTE*>(&start), &size), 0);
  EXPECT_EQ(start, static_cast<DWORD>(SERVICE_DEMAND_START));
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\CvnTrunk\\Parameters", 0,
                          KEY_READ, &key),
            0);
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExA(key, "FilteringStack", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), 0);
  EXPECT_STREQ(text, "SISDN_TRNK_0000");
  RegCloseKey(key);
  EXPECT_NE(GetFileAttributesA("C:\\Program Files\\Corvane\\CVNTRUNK.EXE"), INVALID_FILE_ATTRIBUTES);

  // The network calls card 0 with 3.1 kHz audio, which the listening stack takes.
  std::string error;
  peer = orb::network::Peer::Connect(&error);
  ASSERT_TRUE(peer) << error;
  const std::string id = trunktest::PeerCallsUntilConnected(*peer, "call 0 0 555 from 5551234 bearer 04 02 90 90");
  ASSERT_FALSE(id.empty()) << Output();
  trunktest::PipeClient pipe;
  ASSERT_TRUE(Eventually([&] { return pipe.Open("\\\\.\\pipe\\CVNTRUNKDMP"); })) << "the status pipe never opened";
  std::vector<BYTE> call;
  ASSERT_TRUE(Eventually([&] {
    for (BYTE i = 0; i < 120; ++i) {
      std::vector<BYTE> one = pipe.Ask({0x02, 0x02, i}, 60);
      if (one[1] == 0x12 && one[3] == 4) return (call = one), true;
    }
    return false;
  })) << "the pipe never showed the call CONNECTED";
  EXPECT_EQ(call[9], 0) << "card 0's line";
  EXPECT_EQ(call[4], 2) << "a modem of card 2";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&call[33])), "5551234");
  ASSERT_TRUE(peer->Command("clear " + id + " 16", &answer)) << Answer();
  EXPECT_TRUE(Eventually([&] { return pipe.Ask({0x01, 0x01}, 6)[3] == 0; }))
      << "the cleared call still shows on the pipe";
}

// A kernel host that dies (no orderly stop) fails every request its
// processes have pending: the service's receive and its other waits end, and
// the call manager ends by itself instead of waiting for a machine that is gone.
TEST_F(RunMachine, TheCallManagerEndsWhenItsMachineDies) {
  ASSERT_NO_FATAL_FAILURE(RunMachineUp());
  ASSERT_TRUE(Said("kernel host: call manager: CvnTrunk started")) << Output();
  const std::vector<pid_t> programs = ServicePrograms();
  ASSERT_EQ(programs.size(), 1u) << "one CVNTRUNK of this machine";
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(Eventually([&] { return Ended(); }));
  EXPECT_TRUE(Eventually([&] { return kill(programs[0], 0) != 0; }))
      << "CVNTRUNK (process " << programs[0] << ") still runs 60 s after its machine died";
  if (kill(programs[0], 0) == 0) kill(programs[0], SIGKILL);
  pid = -1;  // nothing left to stop
}

// A machine without a card with digital modems (the default machine less
// its card 2): the host says so and installs nothing of the call manager.
TEST_F(RunMachine, WithoutAModemCardTheCallManagerIsNeitherInstalledNorStarted) {
  ASSERT_TRUE(orb::host::WriteDefaultMachine());
  ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters\\Card2"), 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters", 0,
                          KEY_ALL_ACCESS, &key),
            0);
  const DWORD cards = 2;
  RegSetValueExA(key, "NbCards", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&cards), sizeof cards);
  RegCloseKey(key);
  ASSERT_NO_FATAL_FAILURE(RunMachineUp());
  EXPECT_TRUE(Said("kernel host: call manager: not started: no card with digital modems")) << Output();
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr) << GetLastError();
  EXPECT_EQ(OpenServiceA(scm, "CvnTrunk", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  CloseServiceHandle(scm);
  EXPECT_EQ(GetFileAttributesA("C:\\Program Files\\Corvane\\CVNTRUNK.EXE"), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(ServicePrograms().empty());
}

// The machine restarted in place (SIGHUP, the setup's "restart Windows"):
// the service manager ends the call manager with the machine and the host
// starts it again on the restarted machine, without installing anything anew.
TEST_F(RunMachine, AfterARestartTheCallManagerRunsAgain) {
  ASSERT_NO_FATAL_FAILURE(RunMachineUp());
  ASSERT_TRUE(Said("kernel host: call manager: CvnTrunk started")) << Output();
  const std::vector<pid_t> before = ServicePrograms();
  ASSERT_EQ(before.size(), 1u);
  // The restart comes once the child devices have been installed and
  // started: one still installing would be cut short by it, which is not
  // what this test is about.
  ASSERT_TRUE(Eventually([&] { return ChildInstallationsEnded(); })) << Output();
  ASSERT_EQ(Output().find("not installed"), std::string::npos) << Output();
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  ASSERT_TRUE(Eventually([&] { return Said("kernel host: running again") || Ended(); }, std::chrono::seconds(180)))
      << Output();
  const std::string out = Output();
  const size_t restart = out.find("kernel host: restarting the machine");
  ASSERT_NE(restart, std::string::npos) << out;
  const std::string after = out.substr(restart);
  EXPECT_NE(after.find("kernel host: call manager: CvnTrunk started (digital modems on card 2)"), std::string::npos)
      << out;
  EXPECT_EQ(after.find("installed"), std::string::npos) << "nothing installed anew:\n" << out;
  // The first run has ended (its machine ended it), the second runs.
  std::vector<pid_t> now;
  EXPECT_TRUE(Eventually([&] { return (now = ServicePrograms()).size() == 1 && now[0] != before[0]; }))
      << now.size() << " CVNTRUNK processes of this machine";
  EXPECT_EQ(Status("CvnTrunk").dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

// The setup's Load of card 1 (its firmware loaded again, as the setup's
// "WAN Setup" window does it through the machine's control panel) cuts the
// card's sessions: the call manager takes the card back once it is
// configured again, its listeners and the MVIP library's session of the
// board with it, and a call to card 1's line is answered within 10 s of the
// Load's end, and shows on the status pipe that the modem monitor reads.
TEST_F(RunMachine, AfterTheSetupsLoadOfACardItsCallsAreAnsweredAgain) {
  ASSERT_NO_FATAL_FAILURE(RunMachineUp());
  ASSERT_TRUE(Said("kernel host: call manager: CvnTrunk started")) << Output();
  ASSERT_TRUE(Eventually([&] { return ChildInstallationsEnded(); })) << Output();
  std::string error;
  peer = orb::network::Peer::Connect(&error);
  ASSERT_TRUE(peer) << error;
  const std::string call = "call 1 0 210 from 5550001 bearer 04 02 90 90";
  std::string id = trunktest::PeerCallsUntilConnected(*peer, call);
  ASSERT_FALSE(id.empty()) << "card 1 answered before the Load";
  ASSERT_TRUE(peer->Command("clear " + id + " 16", &answer)) << Answer();

  // The setup's window on the test's own window system (no display).
  orb::test::SetupWindow setup(ORB_ORBSET_MODULE, ORB_DIALPLAN_MODULE);
  HWND window = setup.Window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(drv::SelectListItem(drv::FindById(window, IDC_MAIN_ADAPTER), "[1] K510-2P-PRI"));
  drv::Settle(window);
  drv::Click(drv::FindById(window, IDC_MAIN_LOAD));
  HWND ask = drv::WaitForDialog(window, 10000);
  ASSERT_TRUE(ask);
  drv::AnswerMessageBox(ask, "OK");
  HWND progress = drv::WaitForWindowHolding({-1, "", "Firmware loading"}, {-1, PROGRESS_CLASS, ""}, 10000);
  ASSERT_TRUE(progress);
  // The message over the progress window ends the Load.
  HWND gateway = drv::WaitForOwnedWindow(progress, 60000);
  ASSERT_TRUE(gateway);
  ASSERT_TRUE(drv::FindByText(gateway, "The protocols configuration loading is completed; the gateway is active."))
      << drv::MessageBoxText(gateway);
  const auto loaded = std::chrono::steady_clock::now();
  drv::Click(drv::FindById(gateway, IDOK));
  EXPECT_TRUE(drv::WaitGone(progress));
  ASSERT_TRUE(setup.Close());

  // Called again until answered, for at most 10 s from the Load's end.
  id.clear();
  while (id.empty() && std::chrono::steady_clock::now() - loaded < std::chrono::seconds(10)) {
    if (!peer->Command(call, &answer)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    const std::string placed = answer.at(0).substr(5, answer[0].find(' ', 5) - 5);
    if (peer->Command("wait call " + placed + ": connected within 3000", &answer)) id = placed;
  }
  ASSERT_FALSE(id.empty()) << "card 1's call was not answered within 10 s of the Load: " << Answer();
  // The modem monitor's source shows the connection on card 1's line.
  trunktest::PipeClient pipe;
  ASSERT_TRUE(Eventually([&] { return pipe.Open("\\\\.\\pipe\\CVNTRUNKDMP"); })) << "the status pipe never opened";
  std::vector<BYTE> shown;
  EXPECT_TRUE(Eventually([&] {
    for (BYTE i = 0; i < 120; ++i) {
      std::vector<BYTE> one = pipe.Ask({0x02, 0x02, i}, 60);
      if (one[1] == 0x12 && one[3] == 4 && one[9] == 1) return (shown = one), true;
    }
    return false;
  })) << "the pipe never showed card 1's call CONNECTED";
  EXPECT_TRUE(peer->Command("clear " + id + " 16", &answer)) << Answer();
}

}  // namespace
