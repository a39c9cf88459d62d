// The adapter probe end to end: the kernel host runs in this process with
// the default machine's three boards and the host-API driver; the client
// reaches them through the host-API library.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/board.h"
#include "host/host.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "gt4api/gt4api.h"
#include "gt4client/cards.h"
#include "win32/device.h"
#include "win32/error.h"
#include "win32/handle.h"
#include "win32/sync.h"

namespace {

constexpr WORD MGR_ADAPTER_INACT = 0x7F20, MGR_ADAPTER_CONFIGURED = 0x7F22;

class ProbeMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    ASSERT_TRUE(orb::host::Start());
    events = GT4OpenClient(GT4_MODE_WAIT | GT4_MODE_ADAPTER_EVENTS, 0, 0);
    ASSERT_NE(events, nullptr);
    for (WORD a = 0; a < 3; ++a) ASSERT_TRUE(WaitForAdapterEvent(a, MGR_ADAPTER_CONFIGURED)) << a;
  }
  void TearDown() override {
    CloseHostApi();
    if (events) GT4CloseClient(events);
    orb::host::Stop();
  }
  // Adapter events of a client opened for them (the adapter number is the
  // first item's value).
  bool WaitForAdapterEvent(WORD adapter, WORD code) {
    std::vector<BYTE> room(256);
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool found = false;
    for (int i = 0; i < 50 && !found; ++i) {
      GT4_PRIM_DESC d{};
      d.Session = GT4_NO_SESSION;
      d.Length = static_cast<WORD>(room.size());
      d.Data = room.data();
      OVERLAPPED ov{};
      ov.hEvent = ev;
      if (!GT4GetPrim(events, &d, sizeof d, &ov)) {
        DWORD got = 0;
        if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(events->Device, &ov, &got, TRUE)) break;
      }
      found = d.Code == code && d.Length >= 4 && room[0] == 0 && room[1] >= 2 && room[2] == 0 && room[3] == adapter;
    }
    CloseHandle(ev);
    return found;
  }
  ULONG SlotOf(ULONG card) {
    for (const auto& b : orb::host::Boards())
      if (b.card == card) return b.slot;
    return ~0u;
  }

  orb::test::TempMachineRoot root;
  GT4_HANDLE events = nullptr;
};

TEST_F(ProbeMachine, PresentAbsentInactiveAndSilentAdapters) {
  EXPECT_EQ(8, EnumAdapters(nullptr));
  CardEntry* t = CardTable();
  const int types[3] = {0x9003, 0x9013, 0x9033};
  const char* names[3] = {"K510-4P-BRI-ST", "K510-2P-PRI", "K511-2P-PRI"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(types[i], t[i].Type) << i;
    EXPECT_STREQ(names[i], t[i].Name) << i;
    EXPECT_EQ(DWORD{PROBE_ANSWERED}, t[i].ProbeStatus) << i;
    EXPECT_NE(0u, t[i].Serial) << i;
  }
  EXPECT_EQ(0x00012340u, t[0].Serial);
  for (int i = 3; i < 8; ++i) {
    EXPECT_EQ(DWORD{PROBE_USER_REFUSED}, t[i].ProbeStatus) << i;
    // The manager refuses an index without a board as absent (an invalid
    // adapter); a stopped board below is inactive.
    EXPECT_EQ(MGR_ERR_INVALID_ADAPTER, t[i].Cause) << i;
    EXPECT_FALSE(t[i].Selectable()) << i;
    EXPECT_EQ(-1, t[i].Type) << i;
  }

  // Adapter 1 stopped through the manager's control device: inactive.
  HANDLE control = CreateFileA("\\\\.\\MGRDRV", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(control, INVALID_HANDLE_VALUE);
  BYTE card1[2] = {1, 0};
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(control, 0x80002000, card1, 2, nullptr, 0, &got, nullptr));
  ASSERT_TRUE(WaitForAdapterEvent(1, MGR_ADAPTER_INACT));
  CloseHandle(control);
  EXPECT_EQ(8, EnumAdapters(nullptr));
  EXPECT_EQ(DWORD{PROBE_USER_REFUSED}, t[1].ProbeStatus);
  EXPECT_EQ(MGR_ERR_ADAPTER_INACT, t[1].Cause);
  EXPECT_FALSE(t[1].Selectable());
  EXPECT_EQ(DWORD{PROBE_ANSWERED}, t[2].ProbeStatus);

  // Adapter 2 takes requests and answers none: the probe ends there.
  orb::board::Faults silent;
  silent.neverAnswer = true;
  orb::board::SetFaults(SlotOf(2), silent);
  EXPECT_EQ(2, EnumAdapters(nullptr));
  EXPECT_EQ(DWORD{PROBE_NOT_PROBED}, t[2].ProbeStatus);
  EXPECT_FALSE(t[2].Selectable());
  EXPECT_EQ(DWORD{PROBE_ANSWERED}, t[0].ProbeStatus);
}

}  // namespace
