// Card discovery from the host API's configuration of the default machine.
#include <gtest/gtest.h>

#include "host/host.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include <vector>

#include "cvntrunk/cards.h"
#include "cvntrunk/mvipswitch.h"
#include "cvntrunk/network.h"
#include "cvntrunk/supervision.h"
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

// MGR_ADAPTER_CONFIGURED enters the card the host API describes and starts
// its dialogs; an adapter without a board, or beyond 7, adds nothing.
TEST(CardDiscovery, AnAdapterConfiguredLater) {
  orb::test::TempMachineRoot root;
  Trace() = TraceSettings{};
  orb::host::Options o;
  o.defaultMachine = true;
  ASSERT_TRUE(orb::host::Start(o));
  ASSERT_TRUE(bInitRecords());
  MvipIoctl() = nullptr;
  std::vector<std::pair<WORD, WORD>> sent;  // reference, code
  PrimSink() = [&](const GT4_PRIM_DESC& d) {
    sent.push_back({d.Session, d.Code});
    return TRUE;
  };
  auto configured = [](BYTE adapter) {
    BYTE data[4] = {0, 0, 0, adapter};
    ReceiveSlot slot;
    slot.desc.Session = kAdapterEventRef;
    slot.desc.Code = 0x7F22;
    slot.desc.Data = data;
    slot.desc.Length = 4;
    return bHandlePnpEvent(&slot);
  };
  for (BYTE none : {5, 9}) {
    ASSERT_TRUE(configured(none));
    EXPECT_EQ(Tables().netCount, 0) << int(none);
  }
  ASSERT_TRUE(configured(2));
  const Records& t = Tables();
  EXPECT_EQ(t.netCount, 1);
  EXPECT_EQ(t.resCount, 1);
  EXPECT_EQ(t.net[0].adapter, 2);
  EXPECT_EQ(t.res[0].adapter, 2);
  EXPECT_EQ(sent, (std::vector<std::pair<WORD, WORD>>{{kFirstResourceRef, 0x7F01}, {kFirstNetworkRef, 0x7F01}}))
      << "both dialogs start with MGR_OPEN_USER";
  sent.clear();
  ASSERT_TRUE(configured(2));
  EXPECT_EQ(t.netCount, 1) << "a known adapter adds nothing";
  EXPECT_TRUE(sent.empty()) << "its dialogs are under way already";
  PrimSink() = nullptr;
  orb::host::Stop();
}

}  // namespace
