// A registered message broadcast from one process reaches the windows of
// another process of the same machine.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "testsupport/machine_root.h"
#include "ui/windows.h"
#include "win32/machine.h"

extern char** environ;

namespace {

const char* kChildVar = "ORB_UI_BROADCAST_CHILD";

LRESULT CALLBACK ChildProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  static UINT wanted = RegisterWindowMessageA("ORB_TEST_BROADCAST");
  if (m == wanted) {
    PostQuitMessage(static_cast<int>(wp));
    return 0;
  }
  return DefWindowProcA(h, m, wp, lp);
}

// Runs only as the child of the test below.
TEST(Broadcast, ChildWaitsForTheMessage) {
  if (!std::getenv(kChildVar)) GTEST_SKIP() << "runs as a child process only";
  WNDCLASSA wc{};
  wc.lpfnWndProc = ChildProc;
  wc.lpszClassName = "BroadcastChild";
  RegisterClassA(&wc);
  // Another registration first, so that the two processes number the message differently.
  RegisterWindowMessageA("SOMETHING_ELSE");
  HWND h = CreateWindowExA(0, "BroadcastChild", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(h);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0)) DispatchMessageA(&m);
  std::_Exit(static_cast<int>(m.wParam));
}

TEST(Broadcast, RegisteredMessageReachesAnotherProcess) {
  orb::test::TempMachineRoot root;
  std::string self = "/proc/self/exe";
  char exe[4096];
  ssize_t n = readlink(self.c_str(), exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::string filter = "--gtest_filter=Broadcast.ChildWaitsForTheMessage";
  char* argv[] = {exe, filter.data(), nullptr};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(std::string(kChildVar) + "=1");
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()), 0);
  // The child's socket appears once its window exists.
  std::string sock = orb::machine::Root() + "/ui/" + std::to_string(pid) + ".sock";
  for (int i = 0; i < 5000 && access(sock.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(access(sock.c_str(), F_OK), 0);
  // This process needs no window to broadcast.
  UINT msg = RegisterWindowMessageA("ORB_TEST_BROADCAST");
  ASSERT_TRUE(PostMessageA(HWND_BROADCAST, msg, 42, 0));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

}  // namespace
