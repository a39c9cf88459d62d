// A registered message broadcast from one process reaches the windows of
// another process of the same machine. The peer is this test program started
// again with ORB_UI_BROADCAST_PEER set; it plays its part before the tests'
// main runs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testsupport/machine_root.h"
#include "testsupport/peer.h"
#include "ui/windows.h"
#include "win32/sync.h"

namespace {

constexpr const char* kPeerVariable = "ORB_UI_BROADCAST_PEER";

LRESULT CALLBACK PeerProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  static UINT wanted = RegisterWindowMessageA("ORB_TEST_BROADCAST");
  if (m == wanted) {
    PostQuitMessage(static_cast<int>(wp));
    return 0;
  }
  return DefWindowProcA(h, m, wp, lp);
}

// The peer makes a window, says it is ready through the test's "Ready" event
// and exits with the wParam of the broadcast it receives.
int RunPeer() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PeerProc;
  wc.lpszClassName = "BroadcastPeer";
  RegisterClassA(&wc);
  // Another registration first, so that the two processes number the message differently.
  RegisterWindowMessageA("SOMETHING_ELSE");
  HWND h = CreateWindowExA(0, "BroadcastPeer", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Ready");
  if (!h || !ready) return 100;
  SetEvent(ready);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0)) DispatchMessageA(&m);
  return static_cast<int>(m.wParam);
}

const int g_peer = [] {
  if (std::getenv(kPeerVariable)) _exit(RunPeer());
  return 0;
}();

TEST(Broadcast, RegisteredMessageReachesAnotherProcess) {
  orb::test::TempMachineRoot root;
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Ready");
  ASSERT_TRUE(ready);
  pid_t pid = orb::test::StartSelfAsPeer(kPeerVariable, "wait");
  ASSERT_GT(pid, 0);
  // Posted only once the peer's window exists and listens.
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  // This process needs no window to broadcast.
  UINT msg = RegisterWindowMessageA("ORB_TEST_BROADCAST");
  ASSERT_TRUE(PostMessageA(HWND_BROADCAST, msg, 42, 0));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
  CloseHandle(ready);
}

}  // namespace
