// The NDIS wrapper for WAN miniports: registration, configuration reads from
// the device key, requests and indications between the miniport and its
// protocol, and the miniport's context with its callback queue.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ndis.h"
#include "kernel/ndistapi.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "win32/registry.h"

namespace {

// A miniport whose handlers record what they were given.
struct Fake {
  NDIS_HANDLE wrapper = nullptr;
  NDIS_HANDLE handle = nullptr;
  UINT medium = 99;
  ULONG lastOid = 0;
  int halts = 0;
  std::function<void()> inside;    // run first by the initialise and halt handlers
  std::function<void()> querying;  // run first by the query handler
  std::vector<std::string> read;  // what the configuration gave, as text
};
Fake* g_fake = nullptr;
int g_driverObject;  // its address is the driver object

std::string Text(const NDIS_STRING& s) {
  std::string out;
  for (USHORT i = 0; i < s.Length / 2; ++i) out.push_back(s.Buffer[i] ? static_cast<char>(s.Buffer[i]) : '|');
  return out;
}

void Read(NDIS_HANDLE config, const char16_t* name, NDIS_PARAMETER_TYPE type) {
  NDIS_STRING key;
  RtlInitUnicodeString(&key, name);
  NDIS_STATUS st;
  PNDIS_CONFIGURATION_PARAMETER p;
  NdisReadConfiguration(&st, &p, config, &key, type);
  if (st != NDIS_STATUS_SUCCESS) {
    g_fake->read.push_back("missing");
  } else if (type == NdisParameterString || type == NdisParameterMultiString) {
    g_fake->read.push_back(Text(p->ParameterData.StringData));
  } else {
    g_fake->read.push_back(std::to_string(p->ParameterData.IntegerData));
  }
}

NDIS_STATUS Init(PNDIS_STATUS, UINT* selected, PNDIS_MEDIUM media, UINT count, NDIS_HANDLE handle, NDIS_HANDLE wcc) {
  if (g_fake->inside) g_fake->inside();
  g_fake->handle = handle;
  for (UINT i = 0; i < count; ++i)
    if (media[i] == NdisMediumWan) *selected = g_fake->medium = i;
  if (g_fake->medium == 99) return NDIS_STATUS_UNSUPPORTED_MEDIA;
  NDIS_STATUS st;
  NDIS_HANDLE config;
  NdisOpenConfiguration(&st, &config, wcc);
  if (st != NDIS_STATUS_SUCCESS) return st;
  Read(config, u"Decimal", NdisParameterInteger);
  Read(config, u"Hex", NdisParameterHexInteger);
  Read(config, u"Dword", NdisParameterHexInteger);
  Read(config, u"Name", NdisParameterString);
  Read(config, u"List", NdisParameterMultiString);
  Read(config, u"Absent", NdisParameterInteger);
  Read(config, u"Name", NdisParameterInteger);  // not a number
  NdisCloseConfiguration(config);
  NdisMSetAttributesEx(handle, g_fake, 0, 0x57, NdisInterfaceInternal);
  return NDIS_STATUS_SUCCESS;
}
NDIS_STATUS Query(NDIS_HANDLE ctx, NDIS_OID oid, PVOID buf, ULONG len, PULONG written, PULONG needed) {
  if (g_fake->querying) g_fake->querying();
  static_cast<Fake*>(ctx)->lastOid = oid;
  if (oid == OID_TAPI_OPEN) return NDIS_STATUS_PENDING;
  *written = 4;
  *needed = 4;
  *static_cast<ULONG*>(buf) = 1500;
  return NDIS_STATUS_SUCCESS;
}
NDIS_STATUS SetInfo(NDIS_HANDLE ctx, NDIS_OID oid, PVOID, ULONG, PULONG, PULONG) {
  static_cast<Fake*>(ctx)->lastOid = oid;
  return NDIS_STATUS_INVALID_OID;
}
NDIS_STATUS WanSend(NDIS_HANDLE ctx, ULONG link, PNDIS_WAN_PACKET p) {
  return link == 7 ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}
void Halt(NDIS_HANDLE ctx) {
  if (g_fake->inside) g_fake->inside();
  static_cast<Fake*>(ctx)->halts++;
}
BOOLEAN Hang(NDIS_HANDLE) { return FALSE; }

NDIS_WAN_MINIPORT_CHARACTERISTICS Chars() {
  NDIS_WAN_MINIPORT_CHARACTERISTICS c{};
  c.MajorNdisVersion = 4;
  c.Flags = NDIS_WAN_MINIPORT_FLAG;
  c.CheckForHangHandler = Hang;
  c.HaltHandler = Halt;
  c.InitializeHandler = Init;
  c.QueryInformationHandler = Query;
  c.SetInformationHandler = SetInfo;
  c.WanSendHandler = WanSend;
  return c;
}

// The protocol side, recording what it is told.
struct Upper : orb::ndis::WanProtocol {
  std::atomic<int> queries{0};
  NDIS_STATUS queryStatus = 0;
  std::vector<NDIS_STATUS> statuses;
  std::vector<std::vector<UCHAR>> frames;
  void QueryComplete(NDIS_STATUS s) override {
    queryStatus = s;
    queries++;
  }
  void SetComplete(NDIS_STATUS) override {}
  void Status(NDIS_STATUS s, PVOID buffer, UINT size) override {
    statuses.push_back(s);
    if (s == NDIS_STATUS_WAN_LINE_UP && size == sizeof(NDIS_MAC_LINE_UP))
      static_cast<NDIS_MAC_LINE_UP*>(buffer)->NdisLinkContext = 0x55;
  }
  NDIS_STATUS Receive(ULONG, const UCHAR* d, ULONG n) override {
    frames.emplace_back(d, d + n);
    return NDIS_STATUS_SUCCESS;
  }
  void SendComplete(PNDIS_WAN_PACKET, NDIS_STATUS) override {}
};

class NdisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "System\\Test\\Device Parameters", &key_), 0);
    DWORD dw = 0x1234;
    RegSetValueExA(key_, "Decimal", 0, REG_SZ, reinterpret_cast<const BYTE*>("42"), 3);
    RegSetValueExA(key_, "Hex", 0, REG_SZ, reinterpret_cast<const BYTE*>("9003"), 5);
    RegSetValueExA(key_, "Dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dw), 4);
    RegSetValueExA(key_, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>("SISDN_CNDI_0000"), 16);
    RegSetValueExA(key_, "List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>("123\0" "4567\0"), 10);
    NdisMInitializeWrapper(&fake_.wrapper, &g_driverObject, nullptr, nullptr);
    auto c = Chars();
    ASSERT_EQ(NdisMRegisterMiniport(fake_.wrapper, &c, sizeof c), NDIS_STATUS_SUCCESS);
  }
  void TearDown() override {
    NdisTerminateWrapper(fake_.wrapper, nullptr);
    EXPECT_FALSE(orb::ndis::IsRegistered(&g_driverObject));
    RegCloseKey(key_);
    g_fake = nullptr;
  }
  orb::test::TempMachineRoot root_;
  HKEY key_ = nullptr;
  Fake fake_;
  Upper upper_;
};

TEST_F(NdisTest, RegistrationWantsVersion4WithTheWanFlag) {
  int other;
  NDIS_HANDLE w;
  NdisMInitializeWrapper(&w, &other, nullptr, nullptr);
  auto c = Chars();
  c.Flags = 0;
  EXPECT_EQ(NdisMRegisterMiniport(w, &c, sizeof c), NDIS_STATUS_FAILURE);
  c = Chars();
  c.MajorNdisVersion = 3;
  EXPECT_EQ(NdisMRegisterMiniport(w, &c, sizeof c), NDIS_STATUS_FAILURE);
  EXPECT_FALSE(orb::ndis::IsRegistered(&other));
  NdisTerminateWrapper(w, nullptr);
  EXPECT_TRUE(orb::ndis::IsRegistered(&g_driverObject));
}

// Unloading the driver: refused while an instance runs; with none left the
// driver's unload handler runs and the registration ends (also for a driver
// that registered no handler).
TEST_F(NdisTest, AnUnloadWaitsForTheLastHaltThenRunsTheDriversUnloadHandler) {
  static int unloads;
  unloads = 0;
  NdisMRegisterUnloadHandler(fake_.wrapper, [](PDRIVER_OBJECT d) {
    unloads += d == reinterpret_cast<PDRIVER_OBJECT>(&g_driverObject);
  });
  NDIS_STATUS st;
  auto* m = orb::ndis::Initialize(&g_driverObject, key_, &upper_, &st);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(orb::ndis::Unload(&g_driverObject));
  EXPECT_EQ(unloads, 0);
  EXPECT_TRUE(orb::ndis::IsRegistered(&g_driverObject));
  orb::ndis::Halt(m);
  EXPECT_TRUE(orb::ndis::Unload(&g_driverObject));
  EXPECT_EQ(unloads, 1);
  EXPECT_FALSE(orb::ndis::IsRegistered(&g_driverObject));
  EXPECT_TRUE(orb::ndis::Unload(&g_driverObject)) << "nothing left to end";
  EXPECT_EQ(unloads, 1);

  int other;
  NDIS_HANDLE w;
  NdisMInitializeWrapper(&w, &other, nullptr, nullptr);
  auto c = Chars();
  ASSERT_EQ(NdisMRegisterMiniport(w, &c, sizeof c), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(orb::ndis::Unload(&other));
  EXPECT_FALSE(orb::ndis::IsRegistered(&other));
}

// An instance is the driver's from the moment its initialisation enters the
// driver until its halt has left it: an unload on another thread meanwhile
// is refused, and the driver's unload handler does not run under it; nor
// does an instance begin while that handler runs.
TEST_F(NdisTest, AnUnloadAndTheDriversInstancesExcludeEachOther) {
  static std::atomic<int> unloads;
  static std::function<void()> unloadInside;
  unloads = 0;
  unloadInside = nullptr;
  NdisMRegisterUnloadHandler(fake_.wrapper, [](PDRIVER_OBJECT) {
    if (unloadInside) unloadInside();
    ++unloads;
  });
  // Keeps the thread that runs a handler inside it until let go.
  struct Gate {
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::function<void()> Hold() {
      return [this] {
        entered.set_value();
        released.wait();
      };
    }
  };
  orb::ndis::Miniport* m = nullptr;
  // Runs `step` on a thread of its own, tries to unload while the step is
  // inside the driver's handler, then lets it return.
  auto unloadWhileInside = [&](const char* name, const std::function<void()>& step) {
    SCOPED_TRACE(name);
    Gate gate;
    fake_.inside = gate.Hold();
    std::thread driver(step);
    gate.entered.get_future().wait();
    EXPECT_FALSE(orb::ndis::Unload(&g_driverObject));
    EXPECT_EQ(unloads.load(), 0);
    EXPECT_TRUE(orb::ndis::IsRegistered(&g_driverObject));
    gate.release.set_value();
    driver.join();
    fake_.inside = nullptr;
  };
  unloadWhileInside("initialise", [&] {
    NDIS_STATUS st;
    m = orb::ndis::Initialize(&g_driverObject, key_, &upper_, &st);
  });
  ASSERT_NE(m, nullptr);
  unloadWhileInside("halt", [&] { orb::ndis::Halt(m); });
  EXPECT_EQ(fake_.halts, 1);

  Gate gate;
  unloadInside = gate.Hold();
  std::thread unloading([] { EXPECT_TRUE(orb::ndis::Unload(&g_driverObject)) << "the halt has returned"; });
  gate.entered.get_future().wait();
  fake_.handle = nullptr;
  NDIS_STATUS st = NDIS_STATUS_SUCCESS;
  EXPECT_EQ(orb::ndis::Initialize(&g_driverObject, key_, &upper_, &st), nullptr) << "the driver is being unloaded";
  EXPECT_EQ(st, NDIS_STATUS_FAILURE);
  EXPECT_EQ(fake_.handle, nullptr) << "the driver was not entered";
  gate.release.set_value();
  unloading.join();
  unloadInside = nullptr;
  EXPECT_EQ(unloads.load(), 1);
  EXPECT_FALSE(orb::ndis::IsRegistered(&g_driverObject));
}

TEST_F(NdisTest, InitialiseSelectsTheWanMediumAndReadsTheDeviceKey) {
  NDIS_STATUS st;
  auto* m = orb::ndis::Initialize(&g_driverObject, key_, &upper_, &st);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(fake_.medium, 1u);
  EXPECT_EQ(orb::ndis::AttributeFlags(m), 0x57u);
  EXPECT_EQ(fake_.read, (std::vector<std::string>{"42", std::to_string(0x9003), std::to_string(0x1234),
                                                  "SISDN_CNDI_0000", "123|4567|", "missing", "missing"}));
  orb::ndis::Halt(m);
  EXPECT_EQ(fake_.halts, 1);

  NDIS_MEDIUM only[] = {NdisMedium802_3};
  fake_.medium = 99;
  EXPECT_EQ(orb::ndis::Initialize(&g_driverObject, key_, &upper_, &st, only, 1), nullptr);
  EXPECT_EQ(st, NDIS_STATUS_UNSUPPORTED_MEDIA);
}

TEST_F(NdisTest, RequestsAndIndicationsPassBetweenMiniportAndProtocol) {
  NDIS_STATUS st;
  auto* m = orb::ndis::Initialize(&g_driverObject, key_, &upper_, &st);
  ASSERT_NE(m, nullptr);
  ULONG v = 0, written = 0, needed = 0;
  EXPECT_EQ(orb::ndis::Query(m, OID_GEN_MAXIMUM_FRAME_SIZE, &v, 4, &written, &needed), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(v, 1500u);
  EXPECT_EQ(orb::ndis::Set(m, OID_GEN_CURRENT_LOOKAHEAD, &v, 4, &written, &needed), NDIS_STATUS_INVALID_OID);
  EXPECT_EQ(fake_.lastOid, OID_GEN_CURRENT_LOOKAHEAD);
  EXPECT_EQ(orb::ndis::Query(m, OID_TAPI_OPEN, &v, 4, &written, &needed), NDIS_STATUS_PENDING);
  NdisMQueryInformationComplete(fake_.handle, NDIS_STATUS_TAPI_REINIT);
  EXPECT_EQ(upper_.queryStatus, NDIS_STATUS_TAPI_REINIT);
  NDIS_WAN_PACKET packet{};
  EXPECT_EQ(orb::ndis::Send(m, 7, &packet), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(orb::ndis::Send(m, 8, &packet), NDIS_STATUS_FAILURE);

  NDIS_MAC_LINE_UP up{640, 1, 2, 0, 0, 1, 0};
  NdisMIndicateStatus(fake_.handle, NDIS_STATUS_WAN_LINE_UP, &up, sizeof up);
  EXPECT_EQ(up.NdisLinkContext, 0x55u) << "the protocol's link context comes back in the record";
  UCHAR frame[] = {0xFF, 0x03, 0xC0, 0x21};
  NdisMWanIndicateReceive(&st, fake_.handle, 0x55, frame, sizeof frame);
  EXPECT_EQ(st, NDIS_STATUS_SUCCESS);
  ASSERT_EQ(upper_.frames.size(), 1u);
  EXPECT_EQ(upper_.frames[0], std::vector<UCHAR>(frame, frame + 4));
  orb::ndis::Halt(m);
}

struct Counter {
  std::atomic<int> runs{0};
  std::atomic<bool> inside{false};
  static void Run(NDIS_HANDLE ctx, PVOID c) {
    auto* self = static_cast<Counter*>(c);
    self->inside = true;
    self->runs++;
  }
};

TEST_F(NdisTest, WorkThatFindsTheContextTakenRunsWhenTheHolderLeaves) {
  NDIS_STATUS st;
  auto* m = orb::ndis::Initialize(&g_driverObject, key_, &upper_, &st);
  ASSERT_NE(m, nullptr);
  Counter c;
  NDIS_HANDLE sw;
  ASSERT_TRUE(NdisIMSwitchToMiniport(fake_.handle, &sw));
  // Another thread finds the context taken and queues its work.
  std::thread other([&] {
    NDIS_HANDLE sw2;
    EXPECT_FALSE(NdisIMSwitchToMiniport(fake_.handle, &sw2));
    NdisIMQueueMiniportCallback(fake_.handle, &Counter::Run, &c);
  });
  other.join();
  EXPECT_EQ(c.runs, 0);
  EXPECT_EQ(orb::ndis::PendingCallbacks(m), 1u);
  NdisIMRevertBack(fake_.handle, sw);
  EXPECT_EQ(c.runs, 1);
  EXPECT_EQ(orb::ndis::PendingCallbacks(m), 0u);
  // With the context free the work runs at once.
  NdisIMQueueMiniportCallback(fake_.handle, &Counter::Run, &c);
  EXPECT_EQ(c.runs, 2);
  orb::ndis::Halt(m);
}

// The miniport's work runs in the order the miniport made it. Its first
// piece finds NDIS inside the miniport (a query, held there) and is queued;
// the next is made by a switch just as NDIS leaves, before NDIS ran what was
// queued (the test makes it there, from the miniport's own thread): the
// queued piece runs first.
TEST_F(NdisTest, WorkQueuedWhileNdisWasInsideRunsBeforeALaterSwitch) {
  NDIS_STATUS st;
  auto* m = orb::ndis::Initialize(&g_driverObject, key_, &upper_, &st);
  ASSERT_NE(m, nullptr);
  static std::mutex lock;
  static std::vector<int> order;
  static NDIS_HANDLE handle;
  static std::atomic<bool> armed;
  order.clear();
  handle = fake_.handle;
  armed = false;
  static const W_MINIPORT_CALLBACK kRecord = [](NDIS_HANDLE, PVOID piece) {
    std::lock_guard g(lock);
    order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(piece)));
  };
  // As a miniport runs its work: at once when it gets the context, else queued.
  static const auto kRun = [](int piece) {
    NDIS_HANDLE sw;
    if (NdisIMSwitchToMiniport(handle, &sw)) {
      kRecord(handle, reinterpret_cast<PVOID>(static_cast<intptr_t>(piece)));
      NdisIMRevertBack(handle, sw);
    } else {
      NdisIMQueueMiniportCallback(handle, kRecord, reinterpret_cast<PVOID>(static_cast<intptr_t>(piece)));
    }
  };
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  fake_.querying = [&] {
    entered.set_value();
    released.wait();
  };
  std::thread ndis([&] {
    ULONG v = 0, written = 0, needed = 0;
    EXPECT_EQ(orb::ndis::Query(m, OID_GEN_MAXIMUM_FRAME_SIZE, &v, 4, &written, &needed), NDIS_STATUS_SUCCESS);
  });
  entered.get_future().wait();
  kRun(1);
  EXPECT_EQ(orb::ndis::PendingCallbacks(m), 1u) << "NDIS is inside: the first piece waits";
  orb::ndis::detail::SetLeftHook([] {
    if (!armed.exchange(false)) return;
    std::thread miniport([] { kRun(2); });
    miniport.join();
  });
  armed = true;
  release.set_value();
  ndis.join();
  orb::ndis::detail::SetLeftHook(nullptr);
  fake_.querying = nullptr;
  EXPECT_FALSE(armed) << "NDIS did not leave";
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(orb::ndis::PendingCallbacks(m), 0u);
  orb::ndis::Halt(m);
}

}  // namespace
