// The configuration interface on the default machine with its kernel host
// running in this process: the services answer, the boards run and tell
// their serial numbers, and every record equals the host-API library's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/image.h"
#include "host/host.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "applet/orbset.h"
#include "cfgc_fixture.h"

namespace {

using namespace orbset_test;

class RunningMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    const DWORD types[3] = {0x9003, 0x9013, 0x9033};
    const std::vector<UCHAR> lines[3] = {{3, 3, 3, 3}, {4, 4}, {4, 4, 5}};
    for (ULONG n = 0; n < 3; ++n) {
      orb::board::ImageDescription d;
      d.cardType = types[n];
      d.serial = 0x00012340 + n;
      d.lines = lines[n];
      d.idents = {"ORBOS KERNEL VERSION 4.2 ON K510 FOR PPC (C) Corvane",
                  "ISDN Q931 VERSION 2.1 ON K510 FOR ORBOS WITH NONE (C) Corvane"};
      ASSERT_TRUE(orb::board::WriteImage(orb::board::DefaultImagePath(n), d));
    }
    ASSERT_TRUE(orb::host::Start());
  }
  void TearDown() override {
    CFGDetach();
    orb::host::Stop();
  }
  orb::test::TempMachineRoot root;
};

TEST_F(RunningMachine, RecordsEqualTheHostApiLibrarys) {
  int known = 0;
  ExpectSameAsHostApi(true, &known);
  EXPECT_EQ(known, 3) << "the default machine's three boards";
  CFGC_CONFIG config{};
  ASSERT_TRUE(CFGCGetConfig(&config, sizeof config));
  EXPECT_EQ(config.Header.CoreRunning, 1u);
  for (DWORD card = 0; card < 3; ++card) {
    EXPECT_EQ(config.Cards[card].Running, 1u) << card;
    CFGC_CARD_HRES hres{};
    ASSERT_TRUE(CFGCGetCardHRes(&hres, sizeof hres, card));
    EXPECT_EQ(hres.SerialNumber, 0x00012340u + card) << "read from the running board";
  }
}

TEST_F(RunningMachine, ProtocolsOfARunningBoardPointIntoTheCallersRecord) {
  ASSERT_TRUE(CFGCRefreshConfig());
  DWORD count = 0;
  ASSERT_TRUE(CFGCGetProtocol(nullptr, 0, 0, &count));
  ASSERT_EQ(count, 2u);
  std::vector<CFGC_PROTOCOL> records(2);
  for (DWORD i = 0; i < count; ++i) {
    DWORD at = i;
    ASSERT_TRUE(CFGCGetProtocol(&records[i], sizeof(CFGC_PROTOCOL), 0, &at));
  }
  const CFGC_PROTOCOL* isdn = nullptr;
  for (const CFGC_PROTOCOL& p : records)
    if (p.Field[0] != nullptr && std::string(p.Field[0]).rfind("ISDN Q931", 0) == 0) isdn = &p;
  ASSERT_NE(isdn, nullptr) << "the image's ISDN module";
  EXPECT_EQ(isdn->State, 3u) << "the board runs";
  EXPECT_EQ(isdn->Field[0], isdn->Text) << "the name starts the caller's own text";
  for (int f = 1; f < CFGC_PROTOCOL_FIELDS; ++f) {
    ASSERT_NE(isdn->Field[f], nullptr) << f;
    EXPECT_GT(isdn->Field[f], isdn->Text) << f;
    EXPECT_LT(isdn->Field[f], isdn->Text + CFGC_PROTOCOL_TEXT) << f;
  }
  EXPECT_STREQ(isdn->Field[1], "2.1");
  // The copy in the store is untouched by the caller's record.
  CFGC_PROTOCOL again{};
  DWORD at = static_cast<DWORD>(isdn - records.data());
  ASSERT_TRUE(CFGCGetProtocol(&again, sizeof again, 0, &at));
  EXPECT_NE(again.Field[0], isdn->Field[0]);
  EXPECT_STREQ(again.Field[0], isdn->Field[0]);
}

}  // namespace
