#include <cstring>
#include <vector>

#include "runtime_fixture.h"

namespace orb::rtm::test {
namespace {

class SysBufTest : public RuntimeTest {};

TEST_F(SysBufTest, RequestsGoToTheFirstClassThatFits) {
  for (ULONG c = 0; c < kClassCount; ++c) ClaimSysBuf(2, kClassSizes[c]);
  struct Case {
    ULONG size;
    ULONG cls;
  } cases[] = {{0, 0}, {28, 0}, {32, 0}, {64, 0}, {65, 1}, {256, 1}, {257, 2},
               {528, 2}, {1040, 3}, {2064, 4}, {2065, 5}, {4016, 5}};
  for (const auto& c : cases) {
    PVOID data = nullptr;
    PVOID h = GetSysBuf(&data, c.size);
    ASSERT_NE(h, nullptr) << c.size;
    EXPECT_EQ(static_cast<SysBuf*>(h)->Class, c.cls) << c.size;
    EXPECT_EQ(data, static_cast<PUCHAR>(h) + sizeof(SysBuf));
    EXPECT_EQ(std::memcmp(&static_cast<SysBuf*>(h)->Mark, "USED", 4), 0);
    FreeSysBuf(h);
    EXPECT_EQ(std::memcmp(&static_cast<SysBuf*>(h)->Mark, "FREE", 4), 0);
  }
  int fatals = Fatals();
  PVOID data = nullptr;
  EXPECT_EQ(GetSysBuf(&data, 4017), nullptr);
  EXPECT_EQ(Fatals(), fatals + 1);
  EXPECT_EQ(MaxSysBufSize(), 4016u);
}

TEST_F(SysBufTest, EmptyClassFallsBackOnALargerOneAndTheBlockGoesHome) {
  ClaimSysBuf(1, 528);
  PVOID data;
  PVOID h = GetSysBuf(&data, 200);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(static_cast<SysBuf*>(h)->Class, 2u);
  EXPECT_EQ(Stats(2).InUse, 1u);
  FreeSysBuf(h);
  EXPECT_EQ(Stats(2).Free, 1u);
  EXPECT_EQ(Stats(1).Free, 0u);
  // Nothing free anywhere large enough: counted as a failure of the last class.
  ClaimSysBuf(1, 64);
  EXPECT_EQ(GetSysBuf(&data, 600), nullptr);
  EXPECT_EQ(Stats(5).Failures, 1u);
}

TEST_F(SysBufTest, DoubleReturnAndOverrunAreRefused) {
  ClaimSysBuf(2, 256);
  PVOID data;
  PVOID h = GetSysBuf(&data, 256);
  FreeSysBuf(h);
  SysBufStats before = Stats(1);
  int fatals = Fatals();
  FreeSysBuf(h);
  EXPECT_EQ(Fatals(), fatals + 1);
  SysBufStats after = Stats(1);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);

  PVOID h2 = GetSysBuf(&data, 256);
  static_cast<PUCHAR>(data)[256] = 0;  // one byte past the data
  FreeSysBuf(h2);
  EXPECT_EQ(Fatals(), fatals + 2);
  EXPECT_EQ(Stats(1).InUse, 1u);  // not reused
  EXPECT_EQ(Stats(1).Free, 1u);

  alignas(8) unsigned char foreign[128] = {};
  FreeSysBuf(foreign);  // not a system buffer at all
  EXPECT_EQ(Fatals(), fatals + 3);
}

TEST_F(SysBufTest, ClaimAndDisclaimKeepTheCounters) {
  ClaimSysBuf(3, 1040);
  SysBufStats start = Stats(3);
  EXPECT_EQ(ClaimSysBuf(10, 1040), 10u);
  EXPECT_EQ(Stats(3).Total, start.Total + 10);
  EXPECT_EQ(DisclaimSysBuf(10, 1040), 10u);
  SysBufStats end = Stats(3);
  EXPECT_EQ(end.Total, start.Total);
  EXPECT_EQ(end.Free, start.Free);
  EXPECT_EQ(end.PeakTotal, 13u);
  EXPECT_EQ(end.DataSize, 1040u);

  // All in use: nothing to give back, no failure.
  std::vector<PVOID> held;
  PVOID data;
  for (int i = 0; i < 3; ++i) held.push_back(GetSysBuf(&data, 1040));
  int fatals = Fatals();
  EXPECT_EQ(DisclaimSysBuf(3, 1040), 0u);
  EXPECT_EQ(Fatals(), fatals);
  EXPECT_EQ(Stats(3).Total, 3u);
  EXPECT_EQ(Stats(3).PeakInUse, 3u);
  // More than the class holds: refused.
  EXPECT_EQ(DisclaimSysBuf(4, 1040), 0u);
  EXPECT_EQ(Fatals(), fatals + 1);
  for (PVOID h : held) FreeSysBuf(h);
}

TEST_F(SysBufTest, ClaimBeyondThePoolCountsTheShortfall) {
  SIZE_T block = sizeof(SysBuf) + 2064 + sizeof(ULONG);
  block = (block + 63) / 64 * 64;
  orb::kernel::SetPoolLimit(orb::kernel::PoolBytesInUse() + 3 * block);
  EXPECT_EQ(ClaimSysBuf(5, 2064), 3u);
  orb::kernel::SetPoolLimit(0);
  EXPECT_EQ(Stats(4).Total, 3u);
  EXPECT_EQ(Stats(4).Failures, 2u);
  int fatals = Fatals();
  EXPECT_EQ(ClaimSysBuf(1, 5000), 0u);
  EXPECT_EQ(Fatals(), fatals + 1);
}

TEST_F(SysBufTest, StartupClaimsAndShutdownGivesFreeBlocksBack) {
  SIZE_T before = orb::kernel::PoolBytesInUse();
  ClaimStartupBuffers();
  EXPECT_EQ(Stats(0).Total, 8u + 1024u + 128u);
  EXPECT_EQ(Stats(1).Total, 8u);
  for (ULONG c = 2; c < kClassCount; ++c) EXPECT_EQ(Stats(c).Total, 4u);
  PVOID data;
  PVOID kept = GetSysBuf(&data, 100);
  Shutdown();
  EXPECT_EQ(Stats(0).Total, 0u);
  EXPECT_EQ(Stats(1).Total, 1u);  // the block in use stays
  FreeSysBuf(kept);
  Shutdown();
  EXPECT_EQ(orb::kernel::PoolBytesInUse(), before);
}

}  // namespace
}  // namespace orb::rtm::test
