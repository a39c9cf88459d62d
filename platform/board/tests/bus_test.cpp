// A plugged board is a function on the kernel's bus: drivers find its
// configuration space, registers and memory through the HAL alone.
#include <gtest/gtest.h>

#include <cstring>

#include "board/board.h"
#include "kernel/hal.h"
#include "testsupport/machine_root.h"

namespace orb::board {
namespace {

class BoardOnTheBus : public ::testing::Test {
 protected:
  void TearDown() override { UnplugAll(); }
  orb::test::TempMachineRoot root;
};

TEST_F(BoardOnTheBus, ThePluggedBoardAnswersThroughTheHal) {
  BoardConfig config;
  config.deviceId = 0x9013;
  ULONG slot = Plug(config);
  ASSERT_LT(slot, kSlots);
  Resources r = ResourcesOf(slot);

  UCHAR pci[64] = {};
  ASSERT_EQ(HalGetBusData(PCIConfiguration, 0, slot, pci, sizeof pci), sizeof pci);
  EXPECT_EQ(pci[0] | pci[1] << 8, static_cast<int>(orb::bridge::kVendorId));
  EXPECT_EQ(pci[2] | pci[3] << 8, 0x9013);
  ULONG bar0, bar1;
  std::memcpy(&bar0, &pci[0x10], 4);
  std::memcpy(&bar1, &pci[0x14], 4);
  EXPECT_EQ(bar0, r.ioPort | 1);
  EXPECT_EQ(bar1, r.memoryBase);
  // The identification and base addresses stay; the latency timer may change.
  UCHAR changed[64];
  std::memcpy(changed, pci, sizeof changed);
  changed[2] = 0x55;
  changed[0x10] = 0x55;
  changed[13] = 0x40;
  EXPECT_EQ(HalSetBusData(PCIConfiguration, 0, slot, changed, sizeof changed), sizeof changed);
  ASSERT_EQ(HalGetBusData(PCIConfiguration, 0, slot, pci, sizeof pci), sizeof pci);
  EXPECT_EQ(pci[2], 0x13);
  EXPECT_EQ(pci[0x10], static_cast<UCHAR>(r.ioPort | 1));
  EXPECT_EQ(pci[13], 0x40);

  auto* mailbox = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(r.ioPort + orb::bridge::kRegMailbox));
  WRITE_PORT_ULONG(mailbox, 0x12345678);
  EXPECT_EQ(READ_PORT_ULONG(mailbox), 0x12345678u);

  PHYSICAL_ADDRESS at;
  at.QuadPart = r.memoryBase + 0x100;
  auto* window = static_cast<PUCHAR>(MmMapIoSpace(at, 16, MmNonCached));
  ASSERT_NE(window, nullptr);
  window[0] = 0x5A;
  EXPECT_EQ(Ram(slot)[0x100], 0x5A);
  at.QuadPart = r.memoryBase + r.memoryLength - 8;
  EXPECT_EQ(MmMapIoSpace(at, 16, MmNonCached), nullptr) << "past the board's RAM";
}

TEST_F(BoardOnTheBus, UnpluggedBoardsLeaveTheBus) {
  ULONG slot = Plug(BoardConfig{});
  ASSERT_LT(slot, kSlots);
  Resources r = ResourcesOf(slot);
  UnplugAll();
  UCHAR id[2] = {};
  EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, slot, id, 2), 2u);
  EXPECT_EQ(id[0], 0xFF);
  ULONG stray = orb::kernel::StrayPortAccesses();
  EXPECT_EQ(READ_PORT_ULONG(reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(r.ioPort))), 0xFFFFFFFFu);
  EXPECT_EQ(orb::kernel::StrayPortAccesses(), stray + 1);
  // The slot is free for the next board.
  EXPECT_EQ(Plug(BoardConfig{}), slot);
}

}  // namespace
}  // namespace orb::board
