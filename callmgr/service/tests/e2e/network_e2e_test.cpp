// The network cards' dialogs against the default machine's boards (kernel
// host in this process): each card gets ready and opens its listening sessions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/host.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "cvntrunk/cards.h"
#include "cvntrunk/mvipswitch.h"
#include "cvntrunk/network.h"
#include "cvntrunk/resource.h"
#include "cvntrunk/settings.h"
#include "cvntrunk/trace.h"
#include "win32/device.h"
#include "win32/win32.h"
#include "testsupport/board_helpers.h"

namespace {

using namespace cvntrunk;
using trunktest::AddListeningStack;
using trunktest::Query;
using trunktest::Send;

std::vector<std::string>* g_lines = nullptr;

struct NetworkDialog : ::testing::Test {
  orb::test::TempMachineRoot root;
  std::vector<std::string> lines;

  void SetUp() override {
    g_lines = &lines;
    Trace() = TraceSettings{};
    Trace().on = true;
    Trace().logLevel = 0;
    orb::win32::SetDebugOutputSink([](const std::string& t) { g_lines->push_back(t.substr(19)); });
    orb::host::Options o;
    o.defaultMachine = true;
    ASSERT_TRUE(orb::host::Start(o));
    ASSERT_TRUE(bInitRecords());
    Settings() = ServiceSettings{};
    ASSERT_TRUE(bGetCardCfg());
    ServiceClient() = GT4OpenClient(kClientMode, 0, 0);
    ASSERT_NE(ServiceClient(), nullptr);
    setenv(orb::win32::kModulePathVariable, ORB_CVNTDM_DIR, 1);
    ASSERT_TRUE(bInitMVIPDll());
  }
  void TearDown() override {
    vFreeMVIPDll();
    if (ServiceClient()) GT4CloseClient(ServiceClient());
    ServiceClient() = nullptr;
    orb::host::Stop();
    orb::win32::SetDebugOutputSink(nullptr);
    Trace() = TraceSettings{};
  }
  ReceiveSlot slots[kReceiveSlots];
  BYTE gather[kGatherSize] = {};
  int handled = 0;
  // Receives one whole primitive on the service's client, its fragments
  // gathered as the service's main loop does, and hands it to its side.
  trunktest::Got Pump() {
    int b = 0;
    DWORD n = 0;
    for (;;) {
      ReceiveSlot& slot = slots[b];
      slot = ReceiveSlot{};
      slot.desc.Length = static_cast<WORD>(kGatherSize - n);
      slot.desc.Data = gather + n;
      const trunktest::Got got = trunktest::Receive(ServiceClient(), slot.desc);
      if (got != trunktest::Got::Prim) return got;
      if ((slot.desc.Flags & 0x03) && b + 1 < kReceiveSlots) {
        slot.next = b + 1;
        n += slot.desc.Length;
        ++b;
        continue;
      }
      break;
    }
    ++handled;
    const WORD ref = slots[0].desc.Session;
    if (ref >= kFirstResourceRef && ref < kFirstNetworkRef) {
      gbHandleResEvent(&slots[0]);
    } else if (ref != 0xFFFF) {
      gbHandleNetEvent(&slots[0]);
    }
    return trunktest::Got::Prim;
  }
  // Hands the service's primitives on until the state is reached; a state
  // not reached within the limit fails, naming it.
  template <class Pred>
  ::testing::AssertionResult PumpUntil(Pred reached, const char* what,
                                       std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    const int before = handled;
    while (!reached()) {
      if (std::chrono::steady_clock::now() > until) {
        return ::testing::AssertionFailure() << what << ": not within " << limit.count() << " s ("
                                             << handled - before << " primitives handled)";
      }
      if (Pump() == trunktest::Got::Error) {
        return ::testing::AssertionFailure() << what << ": the service's receive failed";
      }
    }
    return ::testing::AssertionSuccess();
  }
  static int Linked(int card) {
    int n = 0;
    for (const CallRecord& r : Tables().calls) {
      if (r.networkIndex == card && r.direction == 'I' && (r.status & ST_STK_LINKED)) ++n;
    }
    return n;
  }
};

TEST_F(NetworkDialog, CardsGetReadyAndListen) {
  ASSERT_EQ(Tables().netCount, 3);
  for (DWORD a = 0; a < 3; ++a) ASSERT_TRUE(AddListeningStack(a));
  ASSERT_TRUE(gbInitDlgOnNet());
  auto done = [] {
    for (int i = 0; i < 3; ++i) {
      if (Tables().net[i].state != CARD_READY || Linked(i) != 8) return false;
    }
    return true;
  };
  EXPECT_TRUE(PumpUntil(done, "every card ready with 8 linked listeners"));
  for (int i = 0; i < 3; ++i) {
    const NetCardEntry& c = Tables().net[i];
    EXPECT_EQ(c.state, CARD_READY) << i;
    EXPECT_EQ(c.listening, 8) << i;
    EXPECT_EQ(Linked(i), 8) << i;
    EXPECT_STREQ(c.listeningStack, kDefaultListeningStack);

  }
  // The line description of the port map: basic rate 0x00, primary rate 0x10.
  EXPECT_EQ(Tables().net[0].signalling, 0x00);
  EXPECT_EQ(Tables().net[1].signalling, 0x10);
  EXPECT_EQ(Tables().active->Count(), 24);
  if (HasFailure()) {
    for (const auto& l : lines) std::fprintf(stderr, "%s", l.c_str());
  }
}

// Custom incoming bearer capabilities: each card adds the profiles and its
// custom stack over its own configured listening stack, then listens on it.
TEST_F(NetworkDialog, CustomBearerCapabilitiesPerCard) {
  BearerValue data64;
  data64.length = 3;
  data64.bytes[0] = 0x04;
  data64.bytes[1] = 0x02;
  data64.bytes[2] = 0x88;
  BearerValue audio;
  audio.length = 3;
  audio.bytes[0] = 0x04;
  audio.bytes[1] = 0x02;
  audio.bytes[2] = 0x90;
  Settings().incoming.byType[CHAN_DATA_64K] = data64;
  Settings().incoming.byType[CHAN_3KHZ] = audio;
  for (DWORD a = 0; a < 3; ++a) ASSERT_TRUE(AddListeningStack(a));
  ASSERT_TRUE(gbInitDlgOnNet());
  auto done = [] {
    for (int i = 0; i < 3; ++i) {
      if (Tables().net[i].state != CARD_READY || Linked(i) != 8) return false;
    }
    return true;
  };
  EXPECT_TRUE(PumpUntil(done, "every card ready with 8 linked listeners on its custom stack"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Tables().net[i].state, CARD_READY) << i;
    EXPECT_EQ(Linked(i), 8) << i;
    EXPECT_STREQ(Tables().net[i].listeningStack, "SISDN_TRNK_CUST") << i;
    EXPECT_EQ(Query(static_cast<DWORD>(i), "SISDN_TRNK_CUST"),
              "SISDN_TRNK_CUST=SISDN_TRNK_0000|PISDN_TRNK_ID64|PISDN_TRNK_I3K_")
        << "card " << i << " builds on its own configured stack";
  }
}

TEST_F(NetworkDialog, TheModemCardGetsReady) {
  ASSERT_EQ(Tables().resCount, 1);
  ASSERT_TRUE(gbInitDlgOnRes());
  EXPECT_TRUE(PumpUntil([] { return Tables().res[0].state == CARD_READY; }, "the modem card ready"));
  const ResCardEntry& c = Tables().res[0];
  EXPECT_EQ(c.state, CARD_READY);
  EXPECT_EQ(c.status, 0x07FF) << "user, profile, stack opened and linked, traffic on";
  EXPECT_EQ(Query(2, "SDM___TRNK_0000"), "SDM___TRNK_0000=PDM___TRNK_O000");
  gbEndDlgOnRes();
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(Query(2, "SDM___TRNK_0000"), "") << "the reset deleted the stack";
}

// An incoming call on card 0 (a session of card 1 calls out; the boards take
// it to the first listener) is offered to a modem of card 2, accepted, and
// joined over the MVIP bus: the call is CONNECTED with its bus pair.
TEST_F(NetworkDialog, AnIncomingCallIsConnectedToAModem) {
  for (DWORD a = 0; a < 3; ++a) ASSERT_TRUE(AddListeningStack(a));
  ASSERT_TRUE(bInitMVIPClock());
  ASSERT_TRUE(gbInitDlgOnNet());
  ASSERT_TRUE(gbInitDlgOnRes());
  auto ready = [] {
    for (int i = 0; i < 3; ++i) {
      if (Tables().net[i].state != CARD_READY || Linked(i) != 8) return false;
    }
    return Tables().res[0].state == CARD_READY;
  };
  ASSERT_TRUE(PumpUntil(ready, "the network cards listening and the modem card ready"));

  // The caller: a session on card 1 with an outgoing profile to "200", card 0 port 0.
  GT4_HANDLE caller = trunktest::PlaceCall(1, 0);
  ASSERT_NE(caller, nullptr);

  auto connected = []() -> CallRecord* {
    for (CallRecord& r : Tables().calls) {
      if (r.state == CONNECTED) return &r;
    }
    return nullptr;
  };
  EXPECT_TRUE(PumpUntil([&] { return connected() != nullptr; }, "the call CONNECTED"));
  CallRecord* r = connected();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->direction, 'I');
  EXPECT_EQ(r->networkIndex, 0);
  EXPECT_EQ(r->resourceIndex, 0);
  EXPECT_EQ(r->mvipStream, 0);
  EXPECT_EQ(r->mvipSlot, 0);
  EXPECT_EQ(r->resourceStream, 6);
  EXPECT_STREQ(r->localNumber, "200");
  EXPECT_STREQ(r->remoteNumber, "210") << "the calling port's own number: card 1, port 0";
  EXPECT_EQ(r->modemCallId, 0x80);
  EXPECT_EQ(Tables().net[0].listening, 8) << "a new listening session took the accepted one's place";

  // The caller clears: the modem is cleared, the session taken down answer
  // by answer, the switching undone and the record freed.
  const int index = r->index;
  ASSERT_TRUE(Send(caller, 1, 0x7F04, {}));
  EXPECT_TRUE(PumpUntil([&] { return Tables().calls[index].state == IDLE; }, "the call record freed"));
  const CallRecord& freed = Tables().calls[index];
  EXPECT_EQ(freed.state, IDLE);
  EXPECT_EQ(freed.next != nullptr || freed.prev != nullptr, true) << "back in the free list";
  EXPECT_EQ(Tables().mvipSlotMap[0][0], 0);
  EXPECT_EQ(Tables().res[0].slotMap[0], 0);
  EXPECT_EQ(Tables().res[0].callIdMap[0], 0);
  EXPECT_EQ(Tables().res[0].calls, 0);
  EXPECT_EQ(Tables().active->Count(), 24) << "the listeners only";
  auto traced = [&](const std::string& start) {
    for (const auto& l : lines) {
      if (l.rfind(start, 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(traced("BEGIN Call " + std::to_string(index) + " - Sense I - Local 200 - Remote 210"));
  EXPECT_TRUE(traced("END Call " + std::to_string(index) + " - Duration"));
  GT4CloseClient(caller);
}

}  // namespace
