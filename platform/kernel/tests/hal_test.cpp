// The HAL's bus: devices plugged into slots, found by slot, port and memory
// address; what no device decodes reads as all ones and is counted.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/hal.h"

namespace {

using orb::kernel::BusDecode;

// A device whose registers are a plain array of bytes.
class FakeDevice : public orb::kernel::BusDevice {
 public:
  explicit FakeDevice(ULONG windowBytes) : window(windowBytes, 0) {
    for (ULONG i = 0; i < sizeof config; ++i) config[i] = static_cast<UCHAR>(i);
  }
  ULONG ReadConfig(PVOID buffer, ULONG length) override {
    ULONG n = length < sizeof config ? length : sizeof config;
    std::memcpy(buffer, config, n);
    return n;
  }
  ULONG WriteConfig(const void* buffer, ULONG length) override {
    ULONG n = length < sizeof config ? length : sizeof config;
    std::memcpy(config, buffer, n);
    return n;
  }
  ULONG ReadPort32(ULONG offset) override {
    ULONG v;
    std::memcpy(&v, &ports[offset], 4);
    return v;
  }
  UCHAR ReadPort8(ULONG offset) override { return ports[offset]; }
  void WritePort32(ULONG offset, ULONG value) override { std::memcpy(&ports[offset], &value, 4); }
  void WritePort8(ULONG offset, UCHAR value) override { ports[offset] = value; }
  PUCHAR Window() override { return window.data(); }

  UCHAR config[64];
  UCHAR ports[64] = {};
  std::vector<UCHAR> window;
};

template <class T>
T* Port(ULONG port) {
  return reinterpret_cast<T*>(static_cast<ULONG_PTR>(port));
}

PHYSICAL_ADDRESS Physical(ULONGLONG a) {
  PHYSICAL_ADDRESS p;
  p.QuadPart = static_cast<LONGLONG>(a);
  return p;
}

class Bus : public ::testing::Test {
 protected:
  void TearDown() override {
    for (ULONG s = 0; s < orb::kernel::kBusSlots; ++s) orb::kernel::UnplugBusDevice(0, s);
  }
  FakeDevice a{0x1000}, b{0x1000};
  BusDecode da{0x2000, 64, 0xD0000000u, 0x1000};
  BusDecode db{0x2040, 64, 0xD0001000u, 0x1000};
};

TEST_F(Bus, PlugRefusesTakenSlotsOverlapsAndRangesOutOfReach) {
  ASSERT_TRUE(orb::kernel::PlugBusDevice(0, 3, &a, da));
  struct Case {
    const char* what;
    ULONG bus, slot;
    BusDecode decode;
  } refused[] = {
      {"slot taken", 0, 3, db},
      {"another bus", 1, 4, db},
      {"slot beyond the bus", 0, orb::kernel::kBusSlots, db},
      {"ports overlap", 0, 4, {0x203C, 8, 0xD0001000u, 0x1000}},
      {"memory overlaps", 0, 4, {0x2040, 64, 0xD0000FFFu, 0x1000}},
      {"ports beyond 64 KB", 0, 4, {0xFFF0, 0x20, 0xD0001000u, 0x1000}},
      {"memory beyond 4 GB", 0, 4, {0x2040, 64, 0xFFFFF000u, 0x2000}},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(orb::kernel::PlugBusDevice(c.bus, c.slot, &b, c.decode)) << c.what;
  }
  EXPECT_TRUE(orb::kernel::PlugBusDevice(0, 4, &b, db));
}

TEST_F(Bus, ConfigurationSpaceOfAPluggedAndOfAnEmptySlot) {
  ASSERT_TRUE(orb::kernel::PlugBusDevice(0, 3, &a, da));
  UCHAR buffer[80];
  std::memset(buffer, 0xAA, sizeof buffer);
  EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, 3, buffer, sizeof buffer), 64u);
  EXPECT_EQ(buffer[0x3F], 0x3F);
  EXPECT_EQ(buffer[0x40], 0xAA);
  UCHAR set[4] = {9, 8, 7, 6};
  EXPECT_EQ(HalSetBusData(PCIConfiguration, 0, 3, set, 4), 4u);
  EXPECT_EQ(a.config[2], 7);

  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, 5, buffer, sizeof buffer), 2u);
  EXPECT_EQ(buffer[0], 0xFF);
  EXPECT_EQ(buffer[1], 0xFF);
  EXPECT_EQ(buffer[2], 0);
  EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, 5, buffer, 1), 0u);
  EXPECT_EQ(HalSetBusData(PCIConfiguration, 0, 5, set, 4), 0u);
  EXPECT_EQ(HalGetBusData(Cmos, 0, 3, buffer, 4), 0u);
  EXPECT_EQ(HalGetBusData(PCIConfiguration, 1, 3, buffer, 4), 0u);
}

TEST_F(Bus, PortsReachTheDeviceThatDecodesThemAtTheirOffset) {
  ASSERT_TRUE(orb::kernel::PlugBusDevice(0, 3, &a, da));
  ASSERT_TRUE(orb::kernel::PlugBusDevice(0, 4, &b, db));
  WRITE_PORT_ULONG(Port<ULONG>(0x2044), 0x11223344);
  EXPECT_EQ(b.ReadPort32(4), 0x11223344u);
  EXPECT_EQ(a.ReadPort32(4), 0u);
  EXPECT_EQ(READ_PORT_ULONG(Port<ULONG>(0x2044)), 0x11223344u);
  EXPECT_EQ(READ_PORT_UCHAR(Port<UCHAR>(0x2045)), 0x33);
  // A 16-bit read takes the half of its aligned word; a write goes as two bytes.
  EXPECT_EQ(READ_PORT_USHORT(Port<USHORT>(0x2046)), 0x1122);
  WRITE_PORT_USHORT(Port<USHORT>(0x2008), 0xBEEF);
  EXPECT_EQ(a.ports[8], 0xEF);
  EXPECT_EQ(a.ports[9], 0xBE);
  UCHAR bytes[3] = {1, 2, 3};
  WRITE_PORT_BUFFER_UCHAR(Port<UCHAR>(0x2010), bytes, 3);
  EXPECT_EQ(a.ports[0x10], 3);  // one port, written three times
  UCHAR back[2] = {};
  READ_PORT_BUFFER_UCHAR(Port<UCHAR>(0x2010), back, 2);
  EXPECT_EQ(back[0], 3);
  EXPECT_EQ(back[1], 3);
}

TEST_F(Bus, WindowsMapInsideADevicesMemoryOnly) {
  ASSERT_TRUE(orb::kernel::PlugBusDevice(0, 3, &a, da));
  EXPECT_EQ(MmMapIoSpace(Physical(0xD0000000u), 0x1000, MmNonCached), a.window.data());
  EXPECT_EQ(MmMapIoSpace(Physical(0xD0000100u), 0x10, MmNonCached), a.window.data() + 0x100);
  EXPECT_EQ(MmMapIoSpace(Physical(0xD0000100u), 0x1000, MmNonCached), nullptr);
  EXPECT_EQ(MmMapIoSpace(Physical(0xCFFFFFFFu), 2, MmNonCached), nullptr);
}

TEST_F(Bus, AnUnpluggedDeviceIsGoneAndItsAccessesAreStray) {
  ASSERT_TRUE(orb::kernel::PlugBusDevice(0, 3, &a, da));
  ULONG stray = orb::kernel::StrayPortAccesses();
  WRITE_PORT_ULONG(Port<ULONG>(0x2000), 5);
  EXPECT_EQ(orb::kernel::StrayPortAccesses(), stray);
  orb::kernel::UnplugBusDevice(0, 3);
  EXPECT_EQ(READ_PORT_ULONG(Port<ULONG>(0x2000)), 0xFFFFFFFFu);
  EXPECT_EQ(READ_PORT_USHORT(Port<USHORT>(0x2000)), 0xFFFF);
  EXPECT_EQ(READ_PORT_UCHAR(Port<UCHAR>(0x2000)), 0xFF);
  WRITE_PORT_ULONG(Port<ULONG>(0x2000), 6);
  EXPECT_EQ(a.ReadPort32(0), 5u);
  EXPECT_EQ(orb::kernel::StrayPortAccesses(), stray + 4);
  EXPECT_EQ(MmMapIoSpace(Physical(0xD0000000u), 4, MmNonCached), nullptr);
  UCHAR id[2] = {};
  EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, 3, id, 2), 2u);
  EXPECT_EQ(id[0], 0xFF);
  // The slot and its ranges are free again.
  EXPECT_TRUE(orb::kernel::PlugBusDevice(0, 3, &b, da));
}

}  // namespace
