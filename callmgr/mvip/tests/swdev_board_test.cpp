// SWDEVIOCTL as the call manager binds it (LoadLibrary, GetProcAddress),
// against the kernel host run in this process with the default machine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "host/host.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "cvntdm/swdev.h"
#include "win32/win32.h"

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
  }
  void TearDown() override { orb::host::Stop(); }
  orb::test::TempMachineRoot root;
  HMODULE library = nullptr;
  PFN_SWDEVIOCTL swdev = nullptr;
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

}  // namespace
