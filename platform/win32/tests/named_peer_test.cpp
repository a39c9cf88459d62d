// Named objects shared between real processes. The peer is this test program
// started again with ORB_WIN32_PEER naming its part; it plays the part before
// the tests' main runs.
#include <gtest/gtest.h>

#include "testsupport/peer.h"
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "win32/win32.h"

extern char** environ;

namespace {

constexpr const char* kPeerVariable = "ORB_WIN32_PEER";

// The peer's parts; the exit code tells the test what happened.
int RunPeer(const std::string& part) {
  if (part == "wait-and-answer") {
    // Waits for the test's "Go" event, then counts the "Answer" semaphore up.
    HANDLE go = OpenEvent(SYNCHRONIZE, FALSE, "Go");
    HANDLE answer = OpenSemaphore(SEMAPHORE_MODIFY_STATE, FALSE, "Answer");
    if (!go || !answer) return 10;
    if (WaitForSingleObject(go, 60000) != WAIT_OBJECT_0) return 11;
    return ReleaseSemaphore(answer, 1, nullptr) ? 0 : 12;
  }
  if (part == "own-and-hang") {
    // Owns the "Held" mutex and a private "PeerOnly" event, says so, and
    // waits to be killed.
    HANDLE m = CreateMutex(nullptr, TRUE, "Held");
    HANDLE mine = CreateEvent(nullptr, TRUE, FALSE, "PeerOnly");
    HANDLE ready = OpenEvent(EVENT_MODIFY_STATE, FALSE, "Ready");
    if (!m || !mine || !ready) return 20;
    SetEvent(ready);
    for (;;) pause();
  }
  return 99;
}

const int g_peer = [] {
  if (const char* part = std::getenv(kPeerVariable)) _exit(RunPeer(part));
  return 0;
}();

pid_t StartPeer(const std::string& part) { return orb::test::StartSelfAsPeer(kPeerVariable, part); }

int ExitCodeOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct TwoProcesses : ::testing::Test {
  orb::test::TempMachineRoot root;
};

TEST_F(TwoProcesses, EventAndSemaphoreReachTheOtherProcess) {
  HANDLE go = CreateEvent(nullptr, FALSE, FALSE, "Go");
  HANDLE answer = CreateSemaphore(nullptr, 0, 1, "Answer");
  pid_t peer = StartPeer("wait-and-answer");
  ASSERT_GT(peer, 0);
  EXPECT_EQ(WaitForSingleObject(answer, 200), WAIT_TIMEOUT) << "the peer answered before it was told to";
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(answer, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(peer), 0);
  CloseHandle(go);
  CloseHandle(answer);
}

TEST_F(TwoProcesses, MutexOfAKilledProcessIsAbandonedAndItsObjectsGo) {
  HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, "Ready");
  pid_t peer = StartPeer("own-and-hang");
  ASSERT_GT(peer, 0);
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);

  HANDLE held = OpenMutex(SYNCHRONIZE, FALSE, "Held");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(WaitForSingleObject(held, 0), WAIT_TIMEOUT) << "owned by the peer";
  HANDLE peerOnly = OpenEvent(SYNCHRONIZE, FALSE, "PeerOnly");
  ASSERT_NE(peerOnly, nullptr);
  CloseHandle(peerOnly);

  // A waiter blocked on the mutex is released by the owner's death. Its
  // time-out is on a held virtual clock, which counts it as waiting and never
  // lets the time-out pass.
  DWORD result = 0;
  BOOL released = FALSE;
  {
    struct HeldClock {
      HeldClock() { orb::clk::UseVirtual(1000); }
      ~HeldClock() { orb::clk::UseReal(); }
    } clock;
    std::thread waiter([&] {
      result = WaitForSingleObject(held, 600000);
      released = ReleaseMutex(held);
    });
    const bool blocked = orb::test::Eventually([] { return orb::clk::TimedWaiters() >= 1; });
    EXPECT_TRUE(blocked) << "the waiter never blocked";
    const int killed = kill(peer, SIGKILL);  // not reaped yet: the peer stays a zombie for now
    EXPECT_EQ(killed, 0);
    if (killed != 0) orb::clk::Advance(600000);  // ends the wait rather than hang
    waiter.join();
  }
  EXPECT_EQ(result, WAIT_ABANDONED);
  EXPECT_TRUE(released);
  EXPECT_EQ(ExitCodeOf(peer), 128 + SIGKILL);

  SetLastError(0);
  EXPECT_EQ(OpenEvent(SYNCHRONIZE, FALSE, "PeerOnly"), nullptr) << "its last holder died";
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0) << "abandoned only once";
  ReleaseMutex(held);
  CloseHandle(held);
  CloseHandle(ready);
}

}  // namespace
