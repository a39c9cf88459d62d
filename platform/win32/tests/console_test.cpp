#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "testsupport/eventually.h"
#include "win32/win32.h"

namespace {

std::atomic<int> g_firstSeen{-1};
std::atomic<int> g_secondSeen{-1};
std::atomic<int> g_calls{0};
std::atomic<bool> g_secondTakes{true};

BOOL First(DWORD type) {
  g_firstSeen = static_cast<int>(type);
  ++g_calls;
  return TRUE;
}
BOOL Second(DWORD type) {
  g_secondSeen = static_cast<int>(type);
  ++g_calls;
  return g_secondTakes ? TRUE : FALSE;
}

TEST(ConsoleControl, EventsReachTheHandlersLastRegisteredFirst) {
  ASSERT_TRUE(SetConsoleCtrlHandler(First, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(Second, TRUE));
  // Each control type the service's console mode handles, from its signal.
  for (DWORD type : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_SHUTDOWN_EVENT}) {
    g_firstSeen = -1;
    g_secondSeen = -1;
    g_secondTakes = true;
    ASSERT_TRUE(GenerateConsoleCtrlEvent(type, 0));
    EXPECT_TRUE(orb::test::Eventually([&] { return g_secondSeen == static_cast<int>(type); })) << type;
    EXPECT_EQ(g_firstSeen, -1) << "the last handler took it: " << type;
  }
  // A handler that declines passes the event on.
  g_secondTakes = false;
  g_firstSeen = -1;
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_SHUTDOWN_EVENT, 0));
  EXPECT_TRUE(orb::test::Eventually([] { return g_firstSeen == static_cast<int>(CTRL_SHUTDOWN_EVENT); }));

  // Removed handlers are not called; Ctrl-C can be ignored as a whole.
  ASSERT_TRUE(SetConsoleCtrlHandler(Second, FALSE));
  EXPECT_FALSE(SetConsoleCtrlHandler(Second, FALSE));
  ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
  g_calls = 0;
  g_firstSeen = -1;
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0));
  EXPECT_TRUE(orb::test::Eventually([] { return g_firstSeen == static_cast<int>(CTRL_BREAK_EVENT); }));
  EXPECT_EQ(g_calls, 1) << "Ctrl-C ignored, events are taken in order";
  ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));
  EXPECT_FALSE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 7));
  EXPECT_FALSE(GenerateConsoleCtrlEvent(3, 0));
}

std::vector<std::string>* g_debugLines = nullptr;

// The child's exit status, waited for with the common bound (killed after it).
int Ended(pid_t child) {
  int status = 0;
  if (!orb::test::Eventually([&] { return waitpid(child, &status, WNOHANG) == child; })) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the child did not end within the bound";
  }
  return status;
}

bool OnDevNull(int fd) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev && S_ISCHR(a.st_mode);
}

// Run in a child: the standard handles are the process's own.
TEST(StandardHandles, ClosingOneLeavesItsDescriptorOnDevNull) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0 || dup2(pipeFds[1], 1) < 0) _exit(1);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!out || GetStdHandle(STD_OUTPUT_HANDLE) != out || GetStdHandle(5) != nullptr) _exit(2);
    if (OnDevNull(1) || !CloseHandle(out) || !OnDevNull(1)) _exit(3);
    if (GetStdHandle(STD_OUTPUT_HANDLE) == nullptr) _exit(4);
    _exit(0);
  }
  const int status = Ended(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 set-up, 2 handle, 3 descriptor, 4 reopened";
}

// After FreeConsole a Ctrl-C no longer ends the process.
TEST(StandardHandles, FreeConsoleLeavesTheConsolesEvents) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGINT, SIG_DFL);
    if (!FreeConsole()) _exit(1);
    raise(SIGINT);
    _exit(0);
  }
  const int status = Ended(child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DebugOutput, GoesToTheInstalledSink) {
  std::vector<std::string> lines;
  g_debugLines = &lines;
  orb::win32::SetDebugOutputSink([](const std::string& t) { g_debugLines->push_back(t); });
  OutputDebugStringA("TRNK 10:00:00(001):[vServiceMain] begin\n");
  OutputDebugStringA(nullptr);
  orb::win32::SetDebugOutputSink(nullptr);
  OutputDebugStringA("not kept\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "TRNK 10:00:00(001):[vServiceMain] begin\n");
}

// The speaker: a tone lasts its duration on the machine's clock and is
// recorded; a frequency the speaker cannot sound is refused.
TEST(Speaker, BeepSoundsForItsDurationAndIsRecorded) {
  orb::clk::UseVirtual(5000);
  const size_t before = orb::win32::BeepsSounded().size();
  std::atomic<bool> done{false};
  std::thread beeper([&] {
    EXPECT_TRUE(Beep(440, 62));
    done = true;
  });
  ASSERT_TRUE(orb::clk::AwaitTimedWaiters(1)) << "the tone takes its time";
  EXPECT_FALSE(done.load());
  orb::clk::Advance(62);
  beeper.join();
  orb::clk::UseReal();

  struct Refused {
    DWORD frequency;
  } refused[] = {{0}, {36}, {32768}};
  for (const Refused& r : refused) {
    SetLastError(0);
    EXPECT_FALSE(Beep(r.frequency, 10)) << r.frequency;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << r.frequency;
  }
  const std::vector<orb::win32::BeepTone> tones = orb::win32::BeepsSounded();
  ASSERT_EQ(tones.size(), before + 1) << "only the tone sounded";
  EXPECT_EQ(tones.back().frequency, 440u);
  EXPECT_EQ(tones.back().duration, 62u);
}

}  // namespace
