// The network cards' dialogs against the default machine's boards (kernel
// host in this process): each card gets ready and opens its listening sessions.
#include <gtest/gtest.h>
#include <stdlib.h>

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

namespace {

using namespace cvntrunk;

std::vector<std::string>* g_lines = nullptr;

struct NetworkDialog : ::testing::Test {
  orb::test::TempMachineRoot root;
  std::vector<std::string> lines;
  BYTE data[kGatherSize] = {};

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
  // Receives one whole primitive, its fragments gathered as the service's
  // main loop does, and hands it to its side.
  bool PumpWhole() {
    int b = 0;
    DWORD n = 0;
    for (;;) {
      ReceiveSlot& slot = slots[b];
      slot = ReceiveSlot{};
      slot.desc.Session = 0xFFFF;
      slot.desc.Length = static_cast<WORD>(kGatherSize - n);
      slot.desc.Data = gather + n;
      OVERLAPPED ov{};
      ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      bool got = GT4GetPrim(ServiceClient(), &slot.desc, 28, &ov) != FALSE;
      if (!got && GetLastError() == ERROR_IO_PENDING) {
        DWORD k = 0;
        if (WaitForSingleObject(ov.hEvent, 5000) != WAIT_OBJECT_0) CancelIo(ServiceClient()->Device);
        got = GetOverlappedResult(ServiceClient()->Device, &ov, &k, TRUE) && k == 28;
      }
      CloseHandle(ov.hEvent);
      if (!got) return false;
      if ((slot.desc.Flags & 0x03) && b + 1 < kReceiveSlots) {
        slot.next = b + 1;
        n += slot.desc.Length;
        ++b;
        continue;
      }
      break;
    }
    const WORD ref = slots[0].desc.Session;
    if (ref >= kFirstResourceRef && ref < kFirstNetworkRef) {
      gbHandleResEvent(&slots[0]);
    } else if (ref != 0xFFFF) {
      gbHandleNetEvent(&slots[0]);
    }
    return true;
  }
  // Receives one primitive (single fragment) and hands it to the network side.
  bool Pump() {
    ReceiveSlot slot;
    slot.desc.Session = 0xFFFF;
    slot.desc.Length = kGatherSize;
    slot.desc.Data = data;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool got = GT4GetPrim(ServiceClient(), &slot.desc, 28, &ov) != FALSE;
    if (!got && GetLastError() == ERROR_IO_PENDING) {
      if (WaitForSingleObject(ov.hEvent, 5000) == WAIT_OBJECT_0) {
        DWORD n = 0;
        got = GetOverlappedResult(ServiceClient()->Device, &ov, &n, TRUE) && n == 28;
      } else {
        CancelIo(ServiceClient()->Device);
        DWORD n = 0;
        GetOverlappedResult(ServiceClient()->Device, &ov, &n, TRUE);
      }
    }
    CloseHandle(ov.hEvent);
    if (got && slot.desc.Session >= kFirstResourceRef && slot.desc.Session < kFirstNetworkRef) {
      gbHandleResEvent(&slot);
    } else if (got && slot.desc.Session != 0xFFFF) {
      gbHandleNetEvent(&slot);
    }
    return got;
  }
  // Receives on a client until a primitive of the code arrives (5 s each).
  static bool Await(GT4_HANDLE c, WORD code) {
    for (int i = 0; i < 50; ++i) {
      BYTE buffer[512];
      GT4_PRIM_DESC d{};
      d.Session = 0xFFFF;
      d.Length = sizeof buffer;
      d.Data = buffer;
      OVERLAPPED ov{};
      ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      bool got = GT4GetPrim(c, &d, 28, &ov) != FALSE;
      if (!got && GetLastError() == ERROR_IO_PENDING) {
        DWORD n = 0;
        if (WaitForSingleObject(ov.hEvent, 5000) != WAIT_OBJECT_0) CancelIo(c->Device);
        got = GetOverlappedResult(c->Device, &ov, &n, TRUE) && n == 28;
      }
      CloseHandle(ov.hEvent);
      if (!got) return false;
      if (d.Code == code) return true;
    }
    return false;
  }
  static bool Send(GT4_HANDLE c, WORD ref, WORD code, const std::vector<BYTE>& data) {
    GT4_PRIM_DESC d{};
    d.Code = code;
    d.Session = ref;
    d.Length = static_cast<WORD>(data.size());
    d.Data = data.empty() ? nullptr : const_cast<BYTE*>(data.data());
    return GT4SendPrim(c, &d, sizeof d) != FALSE;
  }
  static std::vector<BYTE> Text(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end() + 1); }
  // The listening stack the setup leaves on each card: a profile taking any
  // port's offered calls to the host, and the stack "SISDN_TRNK_0000" of it.
  static void AddListeningStack(DWORD adapter) {
    GT4_HANDLE c = GT4OpenClient(0x0200000F, 0, 0);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(Send(c, 1, 0x7F01, {0xFF, 0xFF, 0, static_cast<BYTE>(adapter)}));
    ASSERT_TRUE(Await(c, 0x7F01));
    std::vector<BYTE> record(36, 0);
    const std::string name = "PISDN_TRNK_L000";
    std::copy(name.begin(), name.end(), record.begin());
    record[23] = 0x10;
    record[25] = 1;
    for (BYTE b : {0x61, 0x01, 0x00, 0x41, 0x02, 0xFF, 0xFF}) record.push_back(b);
    ASSERT_TRUE(Send(c, 1, 0x7F09, record));
    ASSERT_TRUE(Await(c, 0x7F0A));
    ASSERT_TRUE(Send(c, 1, 0x7F0A, Text("SISDN_TRNK_0000=PISDN_TRNK_L000")));
    ASSERT_TRUE(Await(c, 0x7F0B));
    Send(c, 1, 0x7F00, {});
    GT4CloseClient(c);
  }
  // The record of a name on a card, as the board answers MGR_QUERY_NAME.
  static std::string Query(DWORD adapter, const std::string& name) {
    GT4_HANDLE c = GT4OpenClient(0x0200000F, 0, 0);
    if (!c) return "";
    std::string answer;
    if (Send(c, 1, 0x7F01, {0xFF, 0xFF, 0, static_cast<BYTE>(adapter)}) && Await(c, 0x7F01) &&
        Send(c, 1, 0x7F0D, Text(name))) {
      for (int i = 0; i < 10 && answer.empty(); ++i) {
        BYTE buffer[512] = {};
        GT4_PRIM_DESC d{};
        d.Session = 0xFFFF;
        d.Length = sizeof buffer - 1;
        d.Data = buffer;
        OVERLAPPED ov{};
        ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        bool got = GT4GetPrim(c, &d, 28, &ov) != FALSE;
        if (!got && GetLastError() == ERROR_IO_PENDING) {
          DWORD n = 0;
          if (WaitForSingleObject(ov.hEvent, 5000) != WAIT_OBJECT_0) CancelIo(c->Device);
          got = GetOverlappedResult(c->Device, &ov, &n, TRUE) && n == 28;
        }
        CloseHandle(ov.hEvent);
        if (!got) break;
        if (d.Code == 0x7F0F) answer = reinterpret_cast<const char*>(buffer);
      }
    }
    Send(c, 1, 0x7F00, {});
    GT4CloseClient(c);
    return answer;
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
  for (DWORD a = 0; a < 3; ++a) AddListeningStack(a);
  ASSERT_TRUE(gbInitDlgOnNet());
  auto done = [] {
    for (int i = 0; i < 3; ++i) {
      if (Tables().net[i].state != CARD_READY || Linked(i) != 8) return false;
    }
    return true;
  };
  for (int i = 0; i < 500 && !done(); ++i) {
    if (!Pump()) break;
  }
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
  for (DWORD a = 0; a < 3; ++a) AddListeningStack(a);
  ASSERT_TRUE(gbInitDlgOnNet());
  auto done = [] {
    for (int i = 0; i < 3; ++i) {
      if (Tables().net[i].state != CARD_READY || Linked(i) != 8) return false;
    }
    return true;
  };
  for (int i = 0; i < 800 && !done(); ++i) {
    if (!Pump()) break;
  }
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
  for (int i = 0; i < 50 && Tables().res[0].state != CARD_READY; ++i) {
    if (!Pump()) break;
  }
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
  for (DWORD a = 0; a < 3; ++a) AddListeningStack(a);
  ASSERT_TRUE(bInitMVIPClock());
  ASSERT_TRUE(gbInitDlgOnNet());
  ASSERT_TRUE(gbInitDlgOnRes());
  auto ready = [] {
    for (int i = 0; i < 3; ++i) {
      if (Tables().net[i].state != CARD_READY || Linked(i) != 8) return false;
    }
    return Tables().res[0].state == CARD_READY;
  };
  for (int i = 0; i < 500 && !ready(); ++i) {
    if (!PumpWhole()) break;
  }
  ASSERT_TRUE(ready());

  // The caller: a session on card 1 with an outgoing profile to "555".
  GT4_HANDLE caller = GT4OpenClient(0x0200000F, 0, 0);
  ASSERT_NE(caller, nullptr);
  ASSERT_TRUE(Send(caller, 1, 0x7F01, {0xFF, 0xFF, 0, 1}));
  ASSERT_TRUE(Await(caller, 0x7F01));
  std::vector<BYTE> record(36, 0);
  const std::string name = "PCALL";
  std::copy(name.begin(), name.end(), record.begin());
  record[23] = 0x10;
  record[25] = 2;
  for (BYTE b : {0x01, 0x06, 0x70, 0x04, 0x80, 0x35, 0x35, 0x35, 0x61, 0x01, 0x00}) record.push_back(b);  // called "555"
  ASSERT_TRUE(Send(caller, 1, 0x7F09, record));
  ASSERT_TRUE(Await(caller, 0x7F0A));
  ASSERT_TRUE(Send(caller, 1, 0x7F0A, Text("SCALL=PCALL")));
  ASSERT_TRUE(Await(caller, 0x7F0B));
  ASSERT_TRUE(Send(caller, 1, 0x7F03, Text("SCALL")));
  ASSERT_TRUE(Await(caller, 0x7F03));
  ASSERT_TRUE(Send(caller, 1, 0x7F05, {0, 2}));

  auto connected = []() -> CallRecord* {
    for (CallRecord& r : Tables().calls) {
      if (r.state == CONNECTED) return &r;
    }
    return nullptr;
  };
  for (int i = 0; i < 100 && !connected(); ++i) {
    if (!PumpWhole()) break;
  }
  CallRecord* r = connected();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->direction, 'I');
  EXPECT_EQ(r->networkIndex, 0);
  EXPECT_EQ(r->resourceIndex, 0);
  EXPECT_EQ(r->mvipStream, 0);
  EXPECT_EQ(r->mvipSlot, 0);
  EXPECT_EQ(r->resourceStream, 6);
  EXPECT_STREQ(r->localNumber, "555");
  EXPECT_STREQ(r->remoteNumber, "210") << "the calling port's own number: card 1, port 0";
  EXPECT_EQ(r->modemCallId, 0x80);
  EXPECT_EQ(Tables().net[0].listening, 8) << "a new listening session took the accepted one's place";

  // The caller clears: the modem is cleared, the session taken down answer
  // by answer, the switching undone and the record freed.
  const int index = r->index;
  ASSERT_TRUE(Send(caller, 1, 0x7F04, {}));
  for (int i = 0; i < 100 && Tables().calls[index].state != IDLE; ++i) {
    if (!PumpWhole()) break;
  }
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
  EXPECT_TRUE(traced("BEGIN Call " + std::to_string(index) + " - Sense I - Local 555 - Remote 210"));
  EXPECT_TRUE(traced("END Call " + std::to_string(index) + " - Duration"));
  GT4CloseClient(caller);
}

}  // namespace
