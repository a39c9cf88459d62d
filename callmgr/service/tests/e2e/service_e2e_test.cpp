// CVNTRUNK run as the machine's service: started and stopped through the
// service manager of the kernel host run in this process.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

#include <string>
#include <vector>

#include "host/host.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/program.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "win32/win32.h"
#include "win32/service.h"
#include "testsupport/board_helpers.h"
#include "peer_calls.h"
#include "testsupport/trunk_service.h"
#include "testsupport/numbered_gt4api.h"

namespace {

constexpr const char* kPipe = "\\\\.\\pipe\\CVNTRUNKDMP";

struct TrunkService : trunktest::InstalledTrunkService {
  // The CVNTRUNK process the service manager of this process started.
  static pid_t ServiceProcess() {
    DIR* proc = opendir("/proc");
    pid_t found = 0;
    while (dirent* e = proc ? readdir(proc) : nullptr) {
      const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
      if (pid <= 0 || Target(pid, -1) != ORB_CVNTRUNK_PROGRAM) continue;
      const std::string line = orb::test::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
      const size_t close = line.rfind(')');
      if (close != std::string::npos && std::atol(line.c_str() + close + 4) == getpid()) found = pid;
    }
    if (proc) closedir(proc);
    return found;
  }
  // Where a descriptor of a process leads (-1: its program).
  static std::string Target(pid_t pid, int fd) {
    const std::string link = "/proc/" + std::to_string(pid) + (fd < 0 ? "/exe" : "/fd/" + std::to_string(fd));
    char target[4096];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
  }
  // Stops the service through the service manager; the event log's texts
  // as the service stopped: it writes what it reported before it says so.
  void Stop(std::vector<std::string>& texts) {
    SERVICE_STATUS s{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &s)) << GetLastError();
    ASSERT_EQ(WaitFor(SERVICE_STOPPED), SERVICE_STOPPED);
    texts = Texts();
    auto stopped = [&] {
      for (const auto& t : texts) {
        if (t.find("Service normally stopped") != std::string::npos) return true;
      }
      return false;
    };
    ASSERT_TRUE(stopped()) << "not in the event log when the service stopped: \"Service normally stopped\"; its texts:\n"
        << [&] {
             std::string all;
             for (const auto& t : texts) all += t + "\n";
             return all;
           }();
  }
  static std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& e : orb::eventlog::ReadAll()) {
      if (e.source == "cvntrunk") texts.push_back(e.text);
    }
    return texts;
  }
};

TEST_F(TrunkService, StartsServesItsPipeAndStops) {
  orb::host::Options o;
  o.defaultMachine = true;
  ASSERT_TRUE(orb::host::Start(o));
  Install();
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  ASSERT_EQ(WaitFor(SERVICE_RUNNING), SERVICE_RUNNING);

  trunktest::PipeClient pipe;
  ASSERT_TRUE(orb::test::Eventually([&] { return pipe.Open(kPipe); })) << "the status pipe never opened";
  EXPECT_EQ(pipe.Ask({0x01, 0x01}, 6), (std::vector<BYTE>{5, 0x11, 0x78, 0, 0, 0}));
  pipe.Close();
  // As a service it has given up its console: its standard streams lead nowhere.
  const pid_t program = ServiceProcess();
  ASSERT_GT(program, 0) << "no CVNTRUNK process of this test's service manager";
  for (int fd = 0; fd < 3; ++fd) EXPECT_EQ(Target(program, fd), "/dev/null") << "descriptor " << fd;

  std::vector<std::string> texts;
  ASSERT_NO_FATAL_FAILURE(Stop(texts));
  auto has = [&](const std::string& what) {
    for (const auto& t : texts) {
      if (t.find(what) != std::string::npos && t.find("Normal execution.") != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("Service started"));
  EXPECT_TRUE(has("Service normally stopped"));
}

TEST_F(TrunkService, AHostApiThatCannotBeUsedIsReported) {
  orb::host::Options o;
  o.serveDevices = false;  // the service manager without the kernel's devices
  ASSERT_TRUE(orb::host::Start(o));
  Install();
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  ASSERT_EQ(WaitFor(SERVICE_STOPPED), SERVICE_STOPPED);
  std::vector<std::string> texts;
  ASSERT_TRUE(orb::test::Eventually([&] {
    texts = Texts();
    return !texts.empty();
  })) << "never seen: a report in the event log";
  EXPECT_NE(texts[0].find("Error during initialization phase."), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("[vServiceMain] : host API not available"), std::string::npos) << texts[0];
}

}  // namespace

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// CVNTRUNK run on the console ("-m") beside the kernel host of this process.
struct ConsoleTrunk : TrunkService {
  // The default machine runs; the service's parameters key exists, open.
  HKEY StartMachine() {
    orb::host::Options o;
    o.defaultMachine = true;
    EXPECT_TRUE(orb::host::Start(o));
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\CvnTrunk\\Parameters", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  // Starts the program and waits until it reports that the service started.
  void Run() {
    char program[] = ORB_CVNTRUNK_PROGRAM;
    char console[] = "-m";
    char* argv[] = {program, console, nullptr};
    ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(orb::test::Eventually([&] {
      for (const auto& t : Texts()) {
        if (t.find("Service started") != std::string::npos) return true;
      }
      return false;
    })) << "never seen: \"Service started\" in the event log";
  }
  // Waits for the program's end (killed after 60 s); its wait status.
  bool Ended() {
    if (orb::test::Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; })) return true;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
  }
  pid_t pid = 0;
  int status = 0;
};

// "-m": the service main runs on the console; Ctrl-C (SIGINT) stops it in order.
TEST_F(ConsoleTrunk, ConsoleModeStopsOnControlC) {
  RegCloseKey(StartMachine());
  ASSERT_NO_FATAL_FAILURE(Run());
  trunktest::PipeClient pipe;
  ASSERT_TRUE(orb::test::Eventually([&] { return pipe.Open(kPipe); })) << "the status pipe never opened";
  pipe.Close();
  ASSERT_EQ(kill(pid, SIGINT), 0);
  ASSERT_TRUE(Ended()) << "CVNTRUNK -m did not end within 60 s of its Ctrl-C";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by its own stop sequence, not by the signal";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto texts = Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.back().find("Service normally stopped"), std::string::npos) << texts.back();
}

// A receive that cannot even be posted (the kernel's devices are gone) ends
// the loop: the service stops by itself, abnormally, and its trace tells
// that the loop was told not to go on.
TEST_F(ConsoleTrunk, AReceiveThatCannotBePostedEndsTheService) {
  HKEY key = StartMachine();
  const DWORD on = 1;
  RegSetValueExA(key, "DebugTrace", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
  const char file[] = "C:\\trunk.dbg";
  RegSetValueExA(key, "DebugFileName", 0, REG_SZ, reinterpret_cast<const BYTE*>(file), sizeof file);
  RegCloseKey(key);
  ASSERT_NO_FATAL_FAILURE(Run());
  orb::host::Stop();
  ASSERT_TRUE(Ended()) << "CVNTRUNK -m still ran 60 s after the kernel's devices went";
  // The event log went with the machine: the trace file tells the end.
  std::string trace;
  HANDLE f = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE) << "no trace file";
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n) trace.append(buf, n);
  CloseHandle(f);
  EXPECT_NE(trace.find("=> FATAL"), std::string::npos) << trace;
  EXPECT_NE(trace.find("[vServiceMain] End of Service (MainActive 1 - Continue 0)"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Service abnormally stopped"), std::string::npos) << trace;
}

}  // namespace

namespace {

// The service started by the service manager answers a call arriving on
// card 0 with a modem of card 2 joined over the MVIP bus; its pipe shows the
// call CONNECTED with its bus pair and, once the caller clears, no more.
TEST_F(TrunkService, AnIncomingCallShowsOnThePipe) {
  orb::host::Options o;
  o.defaultMachine = true;
  ASSERT_TRUE(orb::host::Start(o));
  for (DWORD a = 0; a < 3; ++a) ASSERT_TRUE(trunktest::AddListeningStack(a)) << a;
  Install();
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  ASSERT_EQ(WaitFor(SERVICE_RUNNING), SERVICE_RUNNING);
  trunktest::PipeClient pipe;
  ASSERT_TRUE(orb::test::Eventually([&] { return pipe.Open(kPipe); })) << "the status pipe never opened";
  auto ask = [&](const std::vector<BYTE>& request, DWORD size) { return pipe.Ask(request, size); };
  GT4_HANDLE caller = trunktest::CardOneCallsUntilConnected(pipe);
  ASSERT_NE(caller, nullptr);
  std::vector<BYTE> status;
  for (int i = 0; i < 120 && status.empty(); ++i) {
    std::vector<BYTE> s = ask({0x02, 0x02, static_cast<BYTE>(i)}, 60);
    if (s[3] == 4) status = s;
  }
  ASSERT_EQ(status.size(), 60u);
  EXPECT_EQ(status[4], 2) << "the modem card's adapter";
  EXPECT_EQ(status[5], 6) << "resource stream";
  EXPECT_EQ(status[7], 0) << "MVIP stream";
  EXPECT_EQ(status[8], 0) << "MVIP slot";
  EXPECT_EQ(status[9], 0) << "the network card's adapter";
  EXPECT_EQ(status[12], 'I');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&status[13])), "200");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&status[33])), "210");

  ASSERT_TRUE(trunktest::Send(caller, 1, 0x7F04, {}));
  EXPECT_TRUE(orb::test::Eventually([&] { return ask({0x01, 0x01}, 6)[3] == 0; }, std::chrono::seconds(30)))
      << "the summary never showed the call cleared";
  pipe.Close();
  GT4CloseClient(caller);
  std::vector<std::string> texts;
  ASSERT_NO_FATAL_FAILURE(Stop(texts));
  auto has = [&](const std::string& what) {
    for (const auto& t : texts) {
      if (t.find(what) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("BEGIN Call"));
  EXPECT_TRUE(has("END Call"));
}

}  // namespace

#include "network/peer.h"

namespace {

// The status of the first busy call in the state, through the pipe; empty when none.
std::vector<BYTE> CallInState(trunktest::PipeClient& pipe, BYTE state) {
  for (BYTE i = 0; i < 120; ++i) {
    std::vector<BYTE> s = pipe.Ask({0x02, 0x02, i}, 60);
    if (s[1] == 0x12 && s[3] == state) return s;
  }
  return {};
}

// The host-API library the service loads: the one it was linked with, or
// one with the numbered calls alone, on which the service and its MVIP
// library do without the library's own calls.
enum class HostApiLibrary { kLinked, kNumberedCallsOnly };

struct TrunkServiceOn : TrunkService, ::testing::WithParamInterface<HostApiLibrary> {};

// The network peer of orb-network's library calls card 0's first port; the
// service started by the service manager answers it with a modem of card 2
// joined over the MVIP bus (the peer's path check passes both ways), and
// frees it when the peer clears. Then a modem of card 2 dials out: the call
// leaves on card 2's own line, is connected, and the modem's hang-up clears it.
// The same on a host-API library with the numbered calls alone.
TEST_P(TrunkServiceOn, TheNetworkPeersCallsInAndAModemsCallOut) {
  orb::host::Options o;
  o.defaultMachine = true;
  ASSERT_TRUE(orb::host::Start(o));
  // Listeners for data calls only: the modem's 3.1 kHz call leaves for the network.
  for (DWORD a = 0; a < 3; ++a) ASSERT_TRUE(trunktest::AddListeningStack(a, {0x04, 0x02, 0x88, 0x90})) << a;
  Install();
  std::optional<orb::test::NumberedCallsOnly> numbered;
  if (GetParam() == HostApiLibrary::kNumberedCallsOnly) numbered.emplace();
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  ASSERT_EQ(WaitFor(SERVICE_RUNNING), SERVICE_RUNNING);
  numbered.reset();  // the service has started: what this process starts next is as before
  const pid_t trunk = ServiceProcess();
  ASSERT_GT(trunk, 0);
  EXPECT_EQ(orb::test::NumberedCallsOnly::LoadedIn(trunk), GetParam() == HostApiLibrary::kNumberedCallsOnly)
      << orb::test::NumberedCallsOnly::HostApiLibraryOf(trunk);
  trunktest::PipeClient pipe;
  ASSERT_TRUE(orb::test::Eventually([&] { return pipe.Open(kPipe); })) << "the status pipe never opened";
  std::string error;
  std::unique_ptr<orb::network::Peer> peer = orb::network::Peer::Connect(&error);
  ASSERT_TRUE(peer) << error;
  std::vector<std::string> answer;
  auto said = [&] {
    std::string all;
    for (const auto& l : answer) all += l + "\n";
    return all;
  };

  const std::string id = trunktest::PeerCallsUntilConnected(*peer, "call 0 0 555 from 5551234 bearer 04 02 88 90");
  ASSERT_FALSE(id.empty());
  std::vector<BYTE> status;
  ASSERT_TRUE(orb::test::Eventually([&] { return !(status = CallInState(pipe, 4)).empty(); }))
      << "the pipe never showed the call CONNECTED";
  EXPECT_EQ(status[12], 'I');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&status[13])), "555");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&status[33])), "5551234");
  ASSERT_EQ(status[9], 0) << "card 0's line";
  ASSERT_EQ(status[4], 2) << "card 2's modem";
  ASSERT_TRUE(peer->Command("calls", &answer));
  const std::string calls = said();
  const size_t at = calls.find("channel ");
  ASSERT_NE(at, std::string::npos) << calls;
  const std::string channel = calls.substr(at + 8, calls.find_first_not_of("0123456789", at + 8) - at - 8);
  ASSERT_TRUE(peer->Command("path 0 0 " + channel + " 2 " + std::to_string(status[6]), &answer)) << said();
  EXPECT_EQ(answer.at(0).rfind("joined: ", 0), 0u) << said();
  EXPECT_NE(orb::test::NumberedCallsOnly::LibraryOf(trunk, "libcvntdm.so"), "") << "joined by the MVIP library";

  ASSERT_TRUE(peer->Command("clear " + id + " 16", &answer)) << said();
  EXPECT_TRUE(orb::test::Eventually([&] { return pipe.Ask({0x01, 0x01}, 6)[3] == 0; }))
      << "the cleared call still shows on the pipe";

  // A modem of card 2 dials a number of the network, which answers.
  ASSERT_TRUE(peer->Command("rule answer", &answer)) << said();
  ASSERT_TRUE(peer->Command("modem dial 2 5557777", &answer)) << said();
  ASSERT_TRUE(orb::test::Eventually([&] { return !(status = CallInState(pipe, 4)).empty(); }))
      << "the modem's call never showed CONNECTED";
  EXPECT_EQ(status[12], 'O');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&status[33])), "5557777");
  EXPECT_EQ(status[9], 2) << "the modem's own board's line";
  // The dialling modem connects (the first one may still be clearing the
  // earlier call: its call id is read from the bank). The bank may still
  // show it dialling when the call manager already shows the call connected.
  std::string modemId;
  ASSERT_TRUE(orb::test::Eventually([&] {
    if (!peer->Command("modems", &answer)) return false;
    for (const auto& l : answer) {
      const size_t at = l.find("connected, call id 0x");
      if (at != std::string::npos && l.find("number 5557777") != std::string::npos) modemId = l.substr(at + 19, 4);
    }
    return !modemId.empty();
  })) << "no connected modem dialled 5557777: " << said();
  ASSERT_TRUE(peer->Command("calls", &answer));
  EXPECT_NE(said().find("connected"), std::string::npos) << said();
  EXPECT_NE(said().find("5557777"), std::string::npos) << said();

  ASSERT_TRUE(peer->Command("modem hangup 2 " + std::to_string(std::stoi(modemId, nullptr, 16)) + " 16", &answer))
      << said();
  EXPECT_TRUE(orb::test::Eventually([&] { return pipe.Ask({0x01, 0x01}, 6)[4] == 0; }))
      << "the modem's cleared call still shows on the pipe";
  EXPECT_TRUE(orb::test::Eventually([&] { return peer->Command("calls", &answer) && said() == "no calls\n"; }))
      << "the network still holds a call: " << said();

  pipe.Close();
  peer.reset();
  std::vector<std::string> texts;
  ASSERT_NO_FATAL_FAILURE(Stop(texts));
  int begins = 0, ends = 0;
  for (const auto& t : texts) {
    begins += t.find("BEGIN Call") != std::string::npos;
    ends += t.find("END Call") != std::string::npos;
  }
  std::string all;
  for (const auto& t : texts) all += t + "\n";
  EXPECT_EQ(begins, 2) << all;
  EXPECT_EQ(ends, 2) << all;
}

INSTANTIATE_TEST_SUITE_P(Libraries, TrunkServiceOn,
                         ::testing::Values(HostApiLibrary::kLinked, HostApiLibrary::kNumberedCallsOnly),
                         [](const ::testing::TestParamInfo<HostApiLibrary>& info) {
                           return info.param == HostApiLibrary::kLinked ? "Linked" : "NumberedCallsOnly";
                         });

}  // namespace

namespace {

// The data of a call answered by the service with a modem of card 2 joined
// over the MVIP bus: what the caller sends arrives at the modem's side (a
// data session of card 2 listening for the modems' calls, as the WAN
// driver's modem links do), and what that side sends arrives at the caller.
struct ModemData : TrunkService {
  GT4_HANDLE modemSide = nullptr;
  std::unique_ptr<orb::network::Peer> peer;
  std::vector<std::string> answer;

  void TearDown() override {
    if (peer) peer->Command("echo on", &answer);  // the network's echo outlives the machine
    peer.reset();
    if (modemSide) GT4CloseClient(modemSide);
    TrunkService::TearDown();
  }
  std::string Said() const {
    std::string all;
    for (const auto& l : answer) all += l + "\n";
    return all;
  }
  // The machine with every card listening for the service, the modems' data
  // side on card 2, and the service running.
  void Start() {
    orb::host::Options o;
    o.defaultMachine = true;
    ASSERT_TRUE(orb::host::Start(o));
    for (DWORD a = 0; a < 3; ++a) ASSERT_TRUE(trunktest::AddListeningStack(a)) << a;
    modemSide = trunktest::ListenForModemCalls(2);
    ASSERT_NE(modemSide, nullptr);
    std::string error;
    peer = orb::network::Peer::Connect(&error);
    ASSERT_TRUE(peer) << error;
    ASSERT_TRUE(peer->Command("echo off", &answer)) << Said();
    Install();
    ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
    ASSERT_EQ(WaitFor(SERVICE_RUNNING), SERVICE_RUNNING);
  }
  // The modem's side is given the call once its modem is joined: connected
  // with the modem's rate.
  void ModemSideConnected() {
    std::string rate;
    ASSERT_TRUE(trunktest::AwaitAny(modemSide, {0x2240}, nullptr, &rate)) << "the modem's side never connected";
    ASSERT_EQ(rate.size(), 6u);
    EXPECT_EQ(rate[0], 0x35);
  }
  void ModemSideReceives(const std::string& what) {
    std::string got;
    ASSERT_TRUE(trunktest::ReceiveData(modemSide, &got));
    EXPECT_EQ(got, what) << "the caller's bytes at the modem's side";
  }
  void ModemSideSends(const std::string& what) {
    ASSERT_TRUE(trunktest::Send(modemSide, 1, 0x0000, std::vector<BYTE>(what.begin(), what.end())));
  }
};

// The bytes in hexadecimal, two digits each, with the separator after each.
std::string Hex(const std::string& bytes, const char* separator = "") {
  std::string out;
  for (unsigned char c : bytes) {
    char two[4];
    std::snprintf(two, sizeof two, "%02X", c);
    out += std::string(two) + separator;
  }
  return out;
}

TEST_F(ModemData, TheNetworkPeersBytesReachTheModemAndBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string id = trunktest::PeerCallsUntilConnected(*peer, "call 0 0 555 from 5551234");
  ASSERT_FALSE(id.empty());
  ASSERT_NO_FATAL_FAILURE(ModemSideConnected());

  const std::string ping("\x01ping\x7E\x7D\x00\xFF", 9);
  ASSERT_TRUE(peer->Command("sendhex " + id + " " + Hex(ping, " "), &answer)) << Said();
  ASSERT_NO_FATAL_FAILURE(ModemSideReceives(ping));

  const std::string pong("pong from the modem\r\n", 21);
  ASSERT_NO_FATAL_FAILURE(ModemSideSends(pong));
  std::string heard;
  ASSERT_TRUE(orb::test::Eventually([&] {
    if (!peer->Command("received " + id, &answer) || answer.size() != 1) return false;
    const size_t colon = answer[0].find(": ", answer[0].find("bytes"));
    if (colon != std::string::npos) {
      for (char ch : answer[0].substr(colon + 2)) {
        if (ch != ' ') heard += ch;
      }
    }
    return heard.size() >= 2 * pong.size();
  })) << "the network heard " << heard;
  EXPECT_EQ(heard, Hex(pong)) << "the modem's bytes at the network";

  ASSERT_TRUE(peer->Command("clear " + id + " 16", &answer)) << Said();
}

TEST_F(ModemData, ACallFromCardOneCarriesBytesToTheModemAndBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  trunktest::PipeClient pipe;
  ASSERT_TRUE(orb::test::Eventually([&] { return pipe.Open(kPipe); })) << "the status pipe never opened";
  GT4_HANDLE caller = trunktest::CardOneCallsUntilConnected(pipe);
  ASSERT_NE(caller, nullptr);
  ASSERT_NO_FATAL_FAILURE(ModemSideConnected());

  const std::string hello = "hello over the MVIP bus";
  ASSERT_TRUE(trunktest::Send(caller, 1, 0x0000, std::vector<BYTE>(hello.begin(), hello.end())));
  ASSERT_NO_FATAL_FAILURE(ModemSideReceives(hello));
  const std::string reply = "and back";
  ASSERT_NO_FATAL_FAILURE(ModemSideSends(reply));
  std::string got;
  ASSERT_TRUE(trunktest::ReceiveData(caller, &got));
  EXPECT_EQ(got, reply) << "the modem's bytes at the caller";

  ASSERT_TRUE(trunktest::Send(caller, 1, 0x7F04, {}));
  EXPECT_TRUE(orb::test::Eventually([&] { return pipe.Ask({0x01, 0x01}, 6)[3] == 0; }))
      << "the summary never showed the call cleared";
  GT4CloseClient(caller);
}

}  // namespace
