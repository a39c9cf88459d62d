// The instance registry within one process and between real processes (this
// test program started again with ORB_INST_PEER naming the part).
#include "setuplib/inst.h"

#include <gtest/gtest.h>

#include "testsupport/peer.h"
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/machine_root.h"
#include "win32/win32.h"

extern char** environ;

namespace {

constexpr const char* kPeerVariable = "ORB_INST_PEER";

int RunPeer(const std::string& part) {
  INST_HANDLE h = INSTOpen("ORBSET");
  HANDLE ready = OpenEvent(EVENT_MODIFY_STATE, FALSE, "Ready");
  if (!h || !ready) return 20;
  if (part == "poll") {
    // Asks who holds the name over and over, as a program waiting for the
    // setup does, opening and closing the registry each time.
    SetEvent(ready);
    INSTClose(h);
    for (;;) {
      INST_HANDLE p = INSTOpen("ORBSET");
      if (p == nullptr) return 23;
      INSTQueryHolder(p, nullptr, nullptr);
      INSTClose(p);
    }
  }
  if (INSTActivateOther(h, TRUE, TRUE, part == "hold-with-window" ? 0x1234 : 0) != FALSE) return 21;
  if (part == "hold-the-lock") {
    // Dies inside the registry's lock.
    if (WaitForSingleObject(h->mutex, INFINITE) != WAIT_OBJECT_0) return 22;
  }
  SetEvent(ready);
  for (;;) pause();
}

const int g_peer = [] {
  if (const char* part = std::getenv(kPeerVariable)) _exit(RunPeer(part));
  return 0;
}();

pid_t StartPeer(const std::string& part) { return orb::test::StartSelfAsPeer(kPeerVariable, part); }

void Kill(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

// The holder last brought to the front: its process and window.
DWORD g_activatedProcess = 0, g_activated = 0;

struct InstanceRegistry : ::testing::Test {
  void SetUp() override {
    g_activatedProcess = g_activated = 0;
    INSTSetActivator([](DWORD process, DWORD w) {
      g_activatedProcess = process;
      g_activated = w;
    });
  }
  void TearDown() override { INSTSetActivator(nullptr); }
  orb::test::TempMachineRoot root;
};

TEST_F(InstanceRegistry, RefusesBadNamesAndHandles) {
  SetLastError(0);
  EXPECT_EQ(INSTOpen(""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_EQ(INSTOpen(nullptr), nullptr);
  INST_HANDLE_REC fake{};
  for (INST_HANDLE bad : {static_cast<INST_HANDLE>(nullptr), &fake}) {
    SetLastError(0);
    EXPECT_FALSE(INSTIsValid(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(INSTClaim(bad, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(INSTActivateOther(bad, TRUE, TRUE, 0));
    EXPECT_FALSE(INSTClose(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST_F(InstanceRegistry, SlotsWithinOneProcess) {
  INST_HANDLE a = INSTOpen("X.25 ");
  ASSERT_NE(a, nullptr);
  DWORD slot = 99;
  EXPECT_FALSE(INSTFindSlot(a, &slot, INST_FIND_ANY));
  EXPECT_EQ(slot, INST_SLOTS);
  EXPECT_FALSE(INSTActivateOther(a, TRUE, TRUE, 0));
  EXPECT_EQ(a->table->used, 1u);
  EXPECT_EQ(a->table->slots[0].processId, GetCurrentProcessId());
  EXPECT_EQ(a->table->slots[0].threadId, GetCurrentThreadId());
  // The process's own slot counts as held.
  EXPECT_TRUE(INSTActivateOther(a, TRUE, TRUE, 0));
  EXPECT_EQ(a->table->used, 1u);
  // Neither switch: only the answer.
  EXPECT_TRUE(INSTActivateOther(a, FALSE, FALSE, 0));
  // A registered window is brought to the front and nothing is claimed.
  EXPECT_TRUE(INSTClaim(a, 0x77));
  EXPECT_EQ(a->table->used, 1u);
  DWORD pid = 0, window = 0;
  EXPECT_TRUE(INSTQueryHolder(a, &pid, &window));
  EXPECT_EQ(pid, GetCurrentProcessId());
  EXPECT_EQ(window, 0x77u);
  EXPECT_TRUE(INSTActivateOther(a, TRUE, TRUE, 0));
  EXPECT_EQ(g_activated, 0x77u);
  EXPECT_EQ(g_activatedProcess, GetCurrentProcessId());
  // A second handle of the process shares the slot; closing either releases it.
  INST_HANDLE b = INSTOpen("X.25 ");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(INSTFindSlot(b, &slot, INST_FIND_OWN));
  EXPECT_EQ(slot, 0u);
  EXPECT_TRUE(INSTClose(b));
  EXPECT_EQ(a->table->used, 0u);
  EXPECT_FALSE(INSTRelease(a));
  EXPECT_FALSE(INSTQueryHolder(a, nullptr, nullptr));
  // Other names have their own tables.
  INST_HANDLE c = INSTOpen("FR ");
  EXPECT_FALSE(INSTActivateOther(c, TRUE, TRUE, 0));
  EXPECT_FALSE(INSTFindSlot(a, &slot, INST_FIND_ANY));
  EXPECT_TRUE(INSTClose(c));
  EXPECT_TRUE(INSTClose(a));
  // The last close destroys the table: the next opener starts from zero.
  INST_HANDLE d = INSTOpen("FR ");
  EXPECT_EQ(d->table->used, 0u);
  EXPECT_TRUE(INSTClose(d));
}

// Eight slots held by another live process (the parent stands in for eight
// holders): claiming fails, yet the holder's window is still brought forward.
TEST_F(InstanceRegistry, AFullTableRefusesAClaimButStillActivatesTheHolder) {
  INST_HANDLE h = INSTOpen("DIALPLAN");
  ASSERT_NE(h, nullptr);
  const DWORD other = static_cast<DWORD>(getppid());
  ASSERT_NE(other, 0u);
  ASSERT_NE(other, GetCurrentProcessId());
  for (DWORD i = 0; i < INST_SLOTS; ++i) h->table->slots[i] = INST_SLOT{other, 1, i == 0 ? 0x55u : 0u, {}};
  h->table->used = INST_SLOTS;

  EXPECT_FALSE(INSTClaim(h, 0x99));
  DWORD slot = 0;
  EXPECT_FALSE(INSTFindSlot(h, &slot, INST_FIND_OWN_OR_FREE));
  EXPECT_EQ(slot, INST_SLOTS);
  // Claim without activate: the claim fails, so the holder is shown.
  EXPECT_TRUE(INSTActivateOther(h, TRUE, FALSE, 0x99));
  EXPECT_EQ(g_activated, 0x55u);
  EXPECT_EQ(g_activatedProcess, other);
  // The first holder without a window: held, its process's front window
  // shown, nothing claimed.
  g_activatedProcess = g_activated = 0x77;
  h->table->slots[0].window = 0;
  EXPECT_TRUE(INSTActivateOther(h, TRUE, TRUE, 0x99));
  EXPECT_EQ(g_activatedProcess, other);
  EXPECT_EQ(g_activated, 0u);
  EXPECT_EQ(h->table->used, INST_SLOTS);
  EXPECT_FALSE(INSTFindSlot(h, &slot, INST_FIND_OWN));
  // Closing releases only the closing process's slot: the others' stay.
  INST_HANDLE second = INSTOpen("DIALPLAN");
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(INSTClose(h));
  EXPECT_EQ(second->table->used, INST_SLOTS);
  EXPECT_EQ(second->table->slots[7].processId, other);
  EXPECT_TRUE(INSTClose(second));
}

struct Peer : InstanceRegistry {
  pid_t Start(const std::string& part) {
    ready = CreateEvent(nullptr, TRUE, FALSE, "Ready");
    pid_t pid = StartPeer(part);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
    return pid;
  }
  void TearDown() override {
    if (ready) CloseHandle(ready);
    InstanceRegistry::TearDown();
  }
  HANDLE ready = nullptr;
};

TEST_F(Peer, AnotherProcessHoldsTheName) {
  pid_t peer = Start("hold");
  INST_HANDLE h = INSTOpen("ORBSET");
  ASSERT_NE(h, nullptr);
  DWORD pid = 0;
  EXPECT_TRUE(INSTQueryHolder(h, &pid, nullptr));
  EXPECT_EQ(pid, DWORD(peer));
  // Held without a window: the holder's front window is brought forward;
  // this process gets a slot too and must close.
  EXPECT_TRUE(INSTActivateOther(h, TRUE, TRUE, 0));
  EXPECT_EQ(g_activatedProcess, DWORD(peer));
  EXPECT_EQ(g_activated, 0u);
  EXPECT_EQ(h->table->used, 2u);
  EXPECT_TRUE(INSTClose(h));
  h = INSTOpen("ORBSET");
  EXPECT_EQ(h->table->used, 1u);
  // Killed, the peer leaves the name free.
  Kill(peer);
  EXPECT_FALSE(INSTActivateOther(h, TRUE, TRUE, 0));
  EXPECT_EQ(h->table->used, 1u);
  EXPECT_TRUE(INSTQueryHolder(h, &pid, nullptr));
  EXPECT_EQ(pid, GetCurrentProcessId());
  EXPECT_TRUE(INSTClose(h));
}

// A process that opens the registry while another creates it keeps what it
// claimed: the table's creator does not wipe it after the fact.
TEST_F(Peer, AClaimMadeWhileAnotherProcessCreatesTheTableStays) {
  pid_t peer = Start("poll");
  int lost = 0;
  for (int i = 0; i < 3000 && lost == 0; ++i) {
    INST_HANDLE h = INSTOpen("ORBSET");
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(INSTActivateOther(h, TRUE, FALSE, 0));
    usleep(200);  // the peer's opens under way meanwhile have ended
    if (!INSTFindSlot(h, nullptr, INST_FIND_OWN)) ++lost;
    EXPECT_TRUE(INSTClose(h));
  }
  Kill(peer);
  EXPECT_EQ(lost, 0) << "a claim was wiped by the peer's open";
}

TEST_F(Peer, HolderWindowIsBroughtToTheFront) {
  pid_t peer = Start("hold-with-window");
  INST_HANDLE h = INSTOpen("ORBSET");
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(INSTActivateOther(h, TRUE, TRUE, 0));
  EXPECT_EQ(g_activated, 0x1234u);
  EXPECT_EQ(g_activatedProcess, DWORD(peer));
  EXPECT_EQ(h->table->used, 1u);
  EXPECT_FALSE(INSTFindSlot(h, nullptr, INST_FIND_OWN));
  Kill(peer);
  EXPECT_TRUE(INSTClose(h));
}

TEST_F(Peer, AProcessKilledInsideTheLockDoesNotBlockTheOthers) {
  pid_t peer = Start("hold-the-lock");
  INST_HANDLE h = INSTOpen("ORBSET");
  ASSERT_NE(h, nullptr);
  Kill(peer);
  EXPECT_FALSE(INSTActivateOther(h, TRUE, TRUE, 0));
  EXPECT_EQ(h->table->used, 1u);
  EXPECT_EQ(h->table->slots[0].processId, GetCurrentProcessId());
  EXPECT_TRUE(INSTClose(h));
}

}  // namespace
