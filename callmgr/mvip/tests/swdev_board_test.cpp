// SWDEVIOCTL as the call manager binds it (LoadLibrary, GetProcAddress),
// against the kernel host run in this process with the default machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/paced_clock.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "cvntdm/swdev.h"
#include "gt4api/gt4api.h"
#include "win32/device.h"
#include "win32/module.h"
#include "win32/win32.h"

extern char** environ;

namespace {

class SwdevBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    ASSERT_TRUE(orb::host::Start());
    setenv(orb::win32::kModulePathVariable, ORB_CVNTDM_DIR, 1);  // built beside CVNTRUNK
    library = LoadLibraryA("cvntdm.dll");
    ASSERT_NE(library, nullptr);
    swdev = reinterpret_cast<PFN_SWDEVIOCTL>(GetProcAddress(library, "SWDEVIOCTL"));
    ASSERT_NE(swdev, nullptr);
    close = reinterpret_cast<PFN_SWDEVCLOSE>(GetProcAddress(library, "SWDEVCLOSE"));
    ASSERT_NE(close, nullptr);
  }
  void TearDown() override {
    // As the library's users leave it: closed, then unloaded.
    if (close) {
      EXPECT_EQ(close(), 0u);
    }
    if (library) FreeLibrary(library);
    orb::host::Stop();
  }
  // Restarts board 1 as the setup's Load does it: its sessions shut down,
  // the adapter closed and opened through the control device.
  static void RestartBoardOne() {
    HANDLE control = CreateFileA("\\\\.\\MGRDRV", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(control, INVALID_HANDLE_VALUE);
    for (DWORD code : {0x80002008u, 0x80002000u, 0x80002004u}) {  // shut down, close, open
      BYTE adapter[2] = {1, 0};
      DWORD got = 0;
      EXPECT_TRUE(DeviceIoControl(control, code, adapter, sizeof adapter, nullptr, 0, &got, nullptr)) << std::hex << code;
    }
    CloseHandle(control);
  }
  orb::test::TempMachineRoot root;
  // The machine runs in this process alone: its waits (the library's pauses
  // between attempts among them) run on the virtual clock, paced.
  orb::test::PacedClock pacedClock;
  HMODULE library = nullptr;
  PFN_SWDEVIOCTL swdev = nullptr;
  PFN_SWDEVCLOSE close = nullptr;
};

TEST_F(SwdevBoard, SwitchAndClockCommandsReachTheBoards) {
  // Refusals that never reach the host API.
  std::vector<DWORD> block = {32, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(swdev(8, MVIP95_CMD_SET_OUTPUT, block.data()), SWDEV_ERR_FAILURE);
  EXPECT_EQ(swdev(0, MVIP95_CMD_SET_OUTPUT, block.data()), SWDEV_ERR_BLOCK);
  EXPECT_EQ(swdev(0, 999, block.data()), SWDEV_ERR_COMMAND);

  // Card 2 connects MVIP stream 1 slot 5 to its local stream 6 slot 5, and reads it back.
  std::vector<DWORD> set = {36, 0, 1, 5, 2, 1, 6, 5, 0};
  ASSERT_EQ(swdev(2, MVIP95_CMD_SET_OUTPUT, set.data()), 0u);
  std::vector<DWORD> query = {36, 0, 1, 5, 0, 0, 0, 0, 0};
  ASSERT_EQ(swdev(2, MVIP95_CMD_QUERY_OUTPUT, query.data()), 0u);
  EXPECT_EQ(query, set);

  // Boards 4-7 are accepted too (the default machine has no such board: no session).
  std::vector<DWORD> clock = {0};
  EXPECT_EQ(swdev(5, MVIP_CMD_CLOCK_STATUS, clock.data()), SWDEV_ERR_BUSY);

  // The clock: card 0 drives the bus, card 2 takes it; the status reads 0.
  std::vector<DWORD> drive = {16, 0, 4, 0};
  ASSERT_EQ(swdev(0, MVIP95_CMD_CONFIG_BOARD_CLOCK, drive.data()), 0u);
  std::vector<DWORD> take = {16, 0, 3, 0};
  ASSERT_EQ(swdev(2, MVIP95_CMD_CONFIG_BOARD_CLOCK, take.data()), 0u);
  clock = {0xEE};
  ASSERT_EQ(swdev(2, MVIP_CMD_CLOCK_STATUS, clock.data()), 0u);
  EXPECT_EQ(clock[0], 0u);

  // The board's own refusal comes back unchanged: a bus other than 0 and 1.
  std::vector<DWORD> bad = {36, 3, 1, 5, 2, 1, 6, 5, 0};
  std::vector<DWORD> kept = bad;
  EXPECT_EQ(swdev(2, MVIP95_CMD_SET_OUTPUT, bad.data()), 3u);
  EXPECT_EQ(bad, kept);
}

// Commands carried together: each gets what it would get alone, in order
// (a later command reads what an earlier one set), whatever ends the others.
TEST_F(SwdevBoard, CommandsCarriedTogetherGetWhatEachGetsAlone) {
  auto swdevs = reinterpret_cast<PFN_SWDEVIOCTLS>(GetProcAddress(library, "SWDEVIOCTLS"));
  ASSERT_NE(swdevs, nullptr);
  std::vector<DWORD> set = {36, 0, 1, 6, 2, 1, 6, 6, 0};
  std::vector<DWORD> query = {36, 0, 1, 6, 0, 0, 0, 0, 0};
  std::vector<DWORD> bad = {36, 3, 1, 5, 2, 1, 6, 5, 0};
  std::vector<DWORD> badKept = bad;
  std::vector<DWORD> shortBlock = {32, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<DWORD> unknown = {4};
  std::vector<DWORD> drive = {16, 0, 4, 0};
  std::vector<DWORD> clock = {0xEE};
  std::vector<DWORD> noBoard = {0};
  std::vector<DWORD> tooFar = {0};
  struct Case {
    SWDEV_COMMAND command;
    DWORD result;
    const char* what;
  } cases[] = {
      {{2, MVIP95_CMD_SET_OUTPUT, set.data(), 0xEE}, 0, "set on card 2"},
      {{2, MVIP95_CMD_SET_OUTPUT, bad.data(), 0xEE}, 3, "the board's own refusal"},
      {{0, MVIP95_CMD_SET_OUTPUT, shortBlock.data(), 0xEE}, SWDEV_ERR_BLOCK, "a block too short"},
      {{2, MVIP95_CMD_QUERY_OUTPUT, query.data(), 0xEE}, 0, "read back after the refusal"},
      {{0, 999, unknown.data(), 0xEE}, SWDEV_ERR_COMMAND, "no such command"},
      {{5, MVIP_CMD_CLOCK_STATUS, noBoard.data(), 0xEE}, SWDEV_ERR_BUSY, "no board 5 on the machine"},
      {{8, MVIP_CMD_CLOCK_STATUS, tooFar.data(), 0xEE}, SWDEV_ERR_FAILURE, "board index 8"},
      {{0, MVIP95_CMD_CONFIG_BOARD_CLOCK, drive.data(), 0xEE}, 0, "card 0 drives the clock"},
      {{0, MVIP_CMD_CLOCK_STATUS, clock.data(), 0xEE}, 0, "card 0's clock status"},
  };
  std::vector<SWDEV_COMMAND> commands;
  for (const Case& c : cases) commands.push_back(c.command);
  EXPECT_EQ(swdevs(commands.data(), static_cast<DWORD>(commands.size())), 3u) << "the first nonzero result";
  for (size_t i = 0; i < commands.size(); ++i) EXPECT_EQ(commands[i].Result, cases[i].result) << cases[i].what;
  EXPECT_EQ(query, set);
  EXPECT_EQ(bad, badKept);
  EXPECT_EQ(clock[0], 0u);
  EXPECT_EQ(swdevs(commands.data(), 0), 0u);
}

// Threads calling at once, alone and in batches: the library's one client
// carries one call's exchanges at a time, so each reads back what it set
// (a reply taken by the wrong call reads another's slot, or none).
TEST_F(SwdevBoard, CallsFromSeveralThreadsEachGetTheirOwnReplies) {
  auto swdevs = reinterpret_cast<PFN_SWDEVIOCTLS>(GetProcAddress(library, "SWDEVIOCTLS"));
  ASSERT_NE(swdevs, nullptr);
  constexpr DWORD kRounds = 40;
  auto alone = [&](DWORD firstSlot) {
    for (DWORD i = 0; i < kRounds; ++i) {
      const DWORD slot = firstSlot + i % 4;
      std::vector<DWORD> set = {36, 0, 1, slot, 2, 1, 6, slot, 0};
      std::vector<DWORD> query = {36, 0, 1, slot, 0, 0, 0, 0, 0};
      if (swdev(2, MVIP95_CMD_SET_OUTPUT, set.data()) != 0 || swdev(2, MVIP95_CMD_QUERY_OUTPUT, query.data()) != 0)
        return std::string("slot ") + std::to_string(slot) + ": refused";
      if (query != set) return std::string("slot ") + std::to_string(slot) + ": another call's reply";
    }
    return std::string();
  };
  auto together = [&](DWORD firstSlot) {
    for (DWORD i = 0; i < kRounds; ++i) {
      const DWORD slot = firstSlot + i % 4;
      std::vector<DWORD> set = {36, 0, 1, slot, 2, 1, 6, slot, 0};
      std::vector<DWORD> query = {36, 0, 1, slot, 0, 0, 0, 0, 0};
      SWDEV_COMMAND commands[] = {{2, MVIP95_CMD_SET_OUTPUT, set.data(), 0xEE},
                                  {2, MVIP95_CMD_QUERY_OUTPUT, query.data(), 0xEE}};
      if (swdevs(commands, 2) != 0) return std::string("batch at slot ") + std::to_string(slot) + ": refused";
      if (query != set) return std::string("batch at slot ") + std::to_string(slot) + ": another call's reply";
    }
    return std::string();
  };
  auto a = std::async(std::launch::async, alone, 8);
  auto b = std::async(std::launch::async, alone, 12);
  auto c = std::async(std::launch::async, together, 16);
  EXPECT_EQ(a.get(), "");
  EXPECT_EQ(b.get(), "");
  EXPECT_EQ(c.get(), "");
}

// A board restarted under its sessions, again and again while batches go:
// its two commands in the middle of others find the session gone (the first
// request refused, or its close read while the replies are awaited); they are carried again on one new session,
// and the commands after them are still carried. The library and the host
// then agree the board is open: later calls on it are answered.
TEST_F(SwdevBoard, CommandsInTheMiddleWhoseBoardWasRestartedAreCarriedOnOneNewSession) {
  auto swdevs = reinterpret_cast<PFN_SWDEVIOCTLS>(GetProcAddress(library, "SWDEVIOCTLS"));
  ASSERT_NE(swdevs, nullptr);
  std::vector<DWORD> clock = {0};
  ASSERT_EQ(swdev(0, MVIP_CMD_CLOCK_STATUS, clock.data()), 0u);
  ASSERT_EQ(swdev(1, MVIP_CMD_CLOCK_STATUS, clock.data()), 0u);
  std::vector<DWORD> first = {36, 0, 1, 7, 2, 1, 6, 7, 0};
  std::vector<DWORD> last = {36, 0, 1, 7, 0, 0, 0, 0, 0};
  std::vector<DWORD> clockA = {0xEE};
  std::vector<DWORD> clockB = {0xEE};
  auto round = [&](int n) {
    last = {36, 0, 1, 7, 0, 0, 0, 0, 0};
    SWDEV_COMMAND commands[] = {
        {2, MVIP95_CMD_SET_OUTPUT, first.data(), 0xEE},
        {1, MVIP_CMD_CLOCK_STATUS, clockA.data(), 0xEE},
        {1, MVIP_CMD_CLOCK_STATUS, clockB.data(), 0xEE},
        {2, MVIP95_CMD_QUERY_OUTPUT, last.data(), 0xEE},
    };
    swdevs(commands, 4);
    EXPECT_EQ(commands[0].Result, 0u) << "round " << n;
    EXPECT_EQ(commands[3].Result, 0u) << "round " << n;
    EXPECT_EQ(last, first) << "round " << n;
    return commands[1].Result == 0 && commands[2].Result == 0;
  };
  // Restarted while batches go: its close is read while a batch awaits its
  // replies, or a request of the batch is refused.
  int rounds = 0;
  for (int restart = 0; restart < 40; ++restart) {
    auto restarting = std::async(std::launch::async, RestartBoardOne);
    while (restarting.wait_for(std::chrono::seconds(0)) != std::future_status::ready) round(++rounds);
    restarting.get();
    ASSERT_TRUE(orb::test::Eventually([&] { return round(++rounds); }))
        << "board 1 answers again once it is up, restart " << restart;
    ASSERT_TRUE(round(++rounds)) << "the round after board 1 answered, restart " << restart;
  }
  clock = {0xEE};
  EXPECT_EQ(swdev(1, MVIP_CMD_CLOCK_STATUS, clock.data()), 0u) << "a later call on board 1";
}

// Closing ends the library's board sessions and its client on the host; a
// later call opens them again.
TEST_F(SwdevBoard, CloseEndsTheSessionsAndALaterCallOpensThemAgain) {
  // The machine's installations open host-API clients of their own: the
  // counts are read once they have ended.
  ASSERT_TRUE(orb::test::Eventually(orb::host::ChildInstallationsEnded));
  GT4_HANDLE watcher = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  ASSERT_NE(watcher, nullptr);
  auto status = [&] {
    GT4_STATUS_REC s{};
    EXPECT_TRUE(GT4GetStatus(watcher, &s, sizeof s));
    return s;
  };
  const GT4_STATUS_REC before = status();
  ASSERT_EQ(before.ActiveClients, 1) << "the installations' clients are closed";
  ASSERT_EQ(before.SessionsInUse, 0) << "the installations' sessions are closed";
  auto counts = [&](int clients, int sessions) {
    const GT4_STATUS_REC s = status();
    return s.ActiveClients == before.ActiveClients + clients && s.SessionsInUse == before.SessionsInUse + sessions;
  };
  std::vector<DWORD> clock = {0};
  ASSERT_EQ(swdev(2, MVIP_CMD_CLOCK_STATUS, clock.data()), 0u);
  EXPECT_TRUE(counts(1, 1)) << "the library's client and card 2's session";
  EXPECT_EQ(close(), 0u);
  EXPECT_TRUE(counts(0, 0)) << "the client and the session are closed";
  EXPECT_EQ(close(), 0u) << "nothing left to close";
  ASSERT_EQ(swdev(2, MVIP_CMD_CLOCK_STATUS, clock.data()), 0u);
  EXPECT_TRUE(counts(1, 1)) << "opened again";
  GT4CloseClient(watcher);
}

// A board restarted as the setup's Load does it (sessions shut down, the
// adapter closed and opened through the control device) ends the library's
// session with it; the next call for the board opens a new one, also when
// the old session's close was read during another board's call.
TEST_F(SwdevBoard, ABoardRestartedUnderItsSessionIsOpenedAgain) {
  std::vector<DWORD> clock = {0};
  ASSERT_EQ(swdev(0, MVIP_CMD_CLOCK_STATUS, clock.data()), 0u);
  ASSERT_EQ(swdev(1, MVIP_CMD_CLOCK_STATUS, clock.data()), 0u);
  ASSERT_NO_FATAL_FAILURE(RestartBoardOne());
  EXPECT_EQ(swdev(0, MVIP_CMD_CLOCK_STATUS, clock.data()), 0u) << "board 0 kept its session";
  // Board 1 answers again once it is up.
  DWORD result = 0xFFFFFFFF;
  EXPECT_TRUE(orb::test::Eventually([&] { return (result = swdev(1, MVIP_CMD_CLOCK_STATUS, clock.data())) == 0; }))
      << "board 1 still fails with " << result;
}

// The machine's kernel host in a process of its own, as scripts/run-machine
// starts it, so that the test can stop it: a call to the host then waits
// until the host goes on.
class SwdevHostProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string saidPath = root.path() + "/host.out";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, saidPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    char program[] = ORB_KERNEL_HOST;
    char option[] = "--default-machine";
    char* argv[] = {program, option, nullptr};
    const int spawned = posix_spawn(&host, program, &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    ASSERT_EQ(spawned, 0);
    auto said = [&] {
      std::ifstream in(saidPath);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(orb::test::Eventually([&] { return said().find("kernel host: running") != std::string::npos; }))
        << said();
    setenv(orb::win32::kModulePathVariable, ORB_CVNTDM_DIR, 1);
    library = LoadLibraryA("cvntdm.dll");
    ASSERT_NE(library, nullptr);
    swdev = reinterpret_cast<PFN_SWDEVIOCTL>(GetProcAddress(library, "SWDEVIOCTL"));
    ASSERT_NE(swdev, nullptr);
  }
  void TearDown() override {
    if (host <= 0) return;
    kill(host, SIGCONT);
    kill(host, SIGTERM);
    int status = 0;
    if (!orb::test::Eventually([&] { return waitpid(host, &status, WNOHANG) == host; })) {
      kill(host, SIGKILL);
      waitpid(host, &status, 0);
    }
  }
  orb::test::TempMachineRoot root;
  pid_t host = 0;
  HMODULE library = nullptr;
  PFN_SWDEVIOCTL swdev = nullptr;
};

// The library's unload runs under the loader lock, which a thread of the
// host's process may need while it holds what a host call needs (the
// machine's installer loading a driver): the unload must not wait for the
// host. Here the host is stopped while the library is unloaded.
TEST_F(SwdevHostProcess, UnloadingTheLibraryDoesNotWaitForTheHost) {
  std::vector<DWORD> clock = {0};
  ASSERT_EQ(swdev(2, MVIP_CMD_CLOCK_STATUS, clock.data()), 0u) << "card 2's session is open";
  ASSERT_EQ(kill(host, SIGSTOP), 0);
  auto unloaded = std::async(std::launch::async, [this] { return FreeLibrary(library); });
  const bool inTime = unloaded.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  kill(host, SIGCONT);
  EXPECT_TRUE(inTime) << "the unload waited for the stopped host";
  EXPECT_TRUE(unloaded.get());
  EXPECT_EQ(GetModuleHandleA("cvntdm.dll"), nullptr) << "the library is still loaded";
}

}  // namespace
