// Card discovery from the host API's configuration of the default machine.
#include <gtest/gtest.h>

#include "host/host.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "cvntrunk/cards.h"
#include "cvntrunk/records.h"
#include "cvntrunk/trace.h"

namespace {

using namespace cvntrunk;

TEST(CardDiscovery, TheDefaultMachinesBoards) {
  orb::test::TempMachineRoot root;
  Trace() = TraceSettings{};
  orb::host::Options o;
  o.defaultMachine = true;
  ASSERT_TRUE(orb::host::Start(o));
  ASSERT_TRUE(bInitRecords());
  ASSERT_TRUE(bGetCardCfg());
  const Records& t = Tables();
  // Cards 0 and 1 (network only, on the MVIP bus), card 2 with modems.
  ASSERT_EQ(t.netCount, 3);
  ASSERT_EQ(t.resCount, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.net[i].adapter, i);
    EXPECT_EQ(t.net[i].state, CARD_SETTING_UP);
    EXPECT_EQ(t.net[i].shared, 1);
  }
  EXPECT_EQ(t.net[0].resourceIndex, kNone);
  EXPECT_EQ(t.net[2].resourceIndex, 0);
  EXPECT_EQ(t.res[0].adapter, 2);
  EXPECT_EQ(t.res[0].networkIndex, 2);
  // A second discovery adds nothing.
  EXPECT_FALSE(bAddCardCfg(2, 0x9033, 1));
  EXPECT_EQ(t.netCount, 3);
  orb::host::Stop();
}

TEST(CardDiscovery, EntriesByTypeAndSharing) {
  Trace() = TraceSettings{};
  ASSERT_TRUE(bInitRecords());
  const Records& t = Tables();
  EXPECT_FALSE(bAddCardCfg(0, 0x9003, 0)) << "a network-only card off the bus is not entered";
  EXPECT_EQ(t.netCount, 0);
  EXPECT_FALSE(bAddCardCfg(0, 0x9003, 1));
  EXPECT_EQ(t.netCount, 1);
  EXPECT_TRUE(bAddCardCfg(5, 0x9023, 0)) << "adapters up to 7, modem cards shared or not";
  EXPECT_EQ(t.resCount, 1);
  EXPECT_EQ(t.res[0].adapter, 5);
  EXPECT_EQ(t.res[0].shared, 0);
  EXPECT_EQ(t.net[1].resourceIndex, 0);
  EXPECT_FALSE(bAddCardCfg(6, 0x1234, 1)) << "unknown type";
  EXPECT_EQ(t.netCount, 2);
}

}  // namespace
