#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "manager/manager.h"
#include "runtime/primcodes.h"
#include "runtime/prims.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"

namespace {

using Bytes = std::vector<UCHAR>;

// What one side saw of a primitive.
struct Seen {
  ULONG adapter;  // adapter code: the ring's adapter; module: 0
  UCHAR index;    // adapter code: the board index
  USHORT code;
  USHORT session;
  Bytes param;
  Bytes data;

  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  os << "{adapter " << s.adapter << " index " << int(s.index) << " code " << std::hex << s.code << " session "
     << s.session << " param";
  for (UCHAR b : s.param) os << ' ' << int(b);
  os << " data";
  for (UCHAR b : s.data) os << ' ' << int(b);
  return os << std::dec << '}';
}

Bytes DataOf(const Prim* p) {
  Bytes out;
  for (const Buffer* b = p->Data; b; b = b->Next) out.insert(out.end(), b->DataPtr, b->DataPtr + b->Length);
  return out;
}

Seen Record(ULONG adapter, UCHAR index, Prim* p) {
  Seen s{adapter, index, p->Code, p->Session, Bytes(p->Param, p->Param + 8), DataOf(p)};
  orb::rtm::ReleasePrimAndData(p);
  return s;
}

// The adapter code, scripted: which adapters are open and which modules each
// board lists; every primitive placed in a ring is recorded and freed.
class ScriptedBoard : public orb::mgr::BoardSide {
 public:
  bool IsOpen(ULONG adapter) override { return open.count(adapter) > 0; }
  LONG ModuleIndex(ULONG adapter, UCHAR id) override {
    auto it = modules.find(adapter);
    if (it == modules.end()) return -1;
    for (size_t i = 0; i < it->second.size(); ++i) {
      if (it->second[i] == id) return static_cast<LONG>(i);
    }
    return -1;
  }
  void PlaceInRing(ULONG adapter, UCHAR index, Prim* p) override { ring.push_back(Record(adapter, index, p)); }
  void ResetAdapter(ULONG adapter) override { resets.push_back(adapter); }
  void ReenumerateChildren(ULONG adapter) override { enumerated.push_back(adapter); }
  bool IsPresent(ULONG adapter) override { return present.count(adapter) != 0; }

  std::set<ULONG> open;
  std::set<ULONG> present;  // adapters with a board, running or not
  std::map<ULONG, std::vector<UCHAR>> modules;
  std::vector<Seen> ring;
  std::vector<ULONG> resets;
  std::vector<ULONG> enumerated;
};

// A module: records what it receives.
template <int N>
struct TestModule {
  static inline std::vector<Seen> received;
  static void Receive(Prim* p) { received.push_back(Record(0, 0, p)); }
  ModuleInterface iface{nullptr, Receive};
  ModuleRecord record{"TEST   ", {}, &iface};
  void Send(Prim* p) { iface.Send(p); }
};


Seen Active(USHORT code, ULONG adapter) {
  return {0, 0, code, 0xFFFF, Bytes(8, 0), Bytes{0, 2, 0, static_cast<UCHAR>(adapter)}};
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::rtm::Startup(nullptr);
    ClaimSysBuf(256, sizeof(Buffer));
    ClaimSysBuf(128, sizeof(Prim));
    orb::mgr::Initialise(&board_);
    // Adapters 0 and 1 run; both list the host-API module at index 2 and the
    // COM-port module at index 0; adapter 1 also serves the adapter-addressed one.
    board_.open = {0, 1};
    board_.present = {0, 1, 3};
    board_.modules[0] = {REF_SRD, 0x11, REF_GT4};
    board_.modules[1] = {REF_SRD, REF_ADAPTER_ADDRESSED, REF_GT4};
    TestModule<0>::received.clear();
    TestModule<1>::received.clear();
  }
  void TearDown() override {
    // Whatever a test registered goes; the others answer 16.
    for (ULONG module : {REF_GT4, REF_SRD, REF_ADAPTER_ADDRESSED}) static_cast<void>(MGRDeregisterModule(module));
    orb::mgr::Terminate();
    // Every path through the manager gave the global lock back exactly once.
    EXPECT_EQ(Lock(), 1u) << "the global lock was left held or given back twice";
    UnLock();
    orb::rtm::SysBufStats stats[orb::rtm::kClassCount];
    orb::rtm::ReadSysBufStats(stats);
    EXPECT_EQ(stats[0].InUse, 0u) << "primitives or buffers left over";
    orb::rtm::Shutdown();
  }

  Prim* Make(USHORT code, USHORT session, Bytes data = {}, Bytes param = Bytes(8, 0)) {
    Prim* p = AllocPrim();
    p->Code = code;
    p->Session = session;
    std::memcpy(p->Param, param.data(), 8);
    p->Data = nullptr;
    if (!data.empty()) {
      p->Data = CreateBuffer(static_cast<ULONG>(data.size()));
      std::memcpy(p->Data->DataPtr, data.data(), data.size());
    }
    return p;
  }

  orb::test::TempMachineRoot root_;
  ScriptedBoard board_;
  TestModule<0> gt4_;
  TestModule<1> srd_;
};

TEST_F(ManagerTest, RegistrationIsRefusedForUnknownOrTakenIds) {
  EXPECT_EQ(MGRRegisterModule(REF_GT4, &gt4_.record), 0u);
  auto before = board_.ring.size();
  TestModule<1> second;
  EXPECT_EQ(MGRRegisterModule(REF_GT4, &second.record), MGR_ERR_INVALID_MODULE);
  EXPECT_EQ(second.iface.Send, nullptr);
  EXPECT_EQ(board_.ring.size(), before);
  for (ULONG id : {0x30u, 0x3Fu, 0x4Au, 0x7Fu, 0x80u, 0x140u}) {
    EXPECT_EQ(MGRRegisterModule(id, &second.record), MGR_ERR_INVALID_MODULE) << id;
  }
  EXPECT_EQ(MGRDeregisterModule(REF_SRD), MGR_ERR_INVALID_MODULE);
  EXPECT_EQ(PNPRegisterModule(0), 0u);
}

TEST_F(ManagerTest, RegisteringLearnsEveryOpenAdapterAndItsConfigurationAtOnce) {
  ASSERT_EQ(MGRRegisterModule(REF_GT4, &gt4_.record), 0u);
  // The host-API module configures adapter 1 (tag 0, two bytes, value 1).
  gt4_.Send(Make(MGR_ADAPTER_CONFIGURED, 0xFFFF, {0x05, 0x01, 0xEE, 0x00, 0x02, 0x00, 0x01}));
  EXPECT_EQ(board_.enumerated, (std::vector<ULONG>{1}));
  gt4_.received.clear();
  board_.ring.clear();

  ASSERT_EQ(MGRRegisterModule(REF_SRD, &srd_.record), 0u);
  ASSERT_NE(srd_.iface.Send, nullptr);
  std::vector<Seen> expected = {
      Active(MGR_ADAPTER_ACTIVE, 0),
      Active(MGR_ADAPTER_ACTIVE, 1),
      {0, 0, MGR_ADAPTER_CONFIGURED, 0xFFFF, Bytes(8, 0), Bytes{0x05, 0x01, 0xEE, 0x00, 0x02, 0x00, 0x01}},
  };
  EXPECT_EQ(srd_.received, expected);
  // Each board was told, with the module's index in its list.
  std::vector<Seen> told = {{0, 0, 0x4001, 0, Bytes(8, 0), {}}, {1, 0, 0x4001, 0, Bytes(8, 0), {}}};
  EXPECT_EQ(board_.ring, told);
  EXPECT_EQ(orb::mgr::BoardIndex(REF_SRD, 1), 0);
  EXPECT_EQ(orb::mgr::BoardIndex(REF_GT4, 1), 2);
  EXPECT_EQ(orb::mgr::BoardIndex(REF_GT4, 5), orb::mgr::kNoIndex);
}

TEST_F(ManagerTest, RequestsAreRoutedOrRefusedByteForByte) {
  ASSERT_EQ(MGRRegisterModule(REF_GT4, &gt4_.record), 0u);
  gt4_.received.clear();
  board_.ring.clear();
  const Bytes tail = {0, 0, 0, 0, 0, 0, 0xAA, 0xBB};  // bytes 6-7 travel unchanged
  struct Case {
    const char* name;
    USHORT code;
    USHORT session;
    Bytes data;
    bool placed;   // in adapter `adapter`'s ring with board index 2
    ULONG adapter;
    Bytes answer;  // parameters of the MGR_USER_ERR, empty for none
  } cases[] = {
      {"adapter level, not configuration", MGR_OPEN_USER, 0xFFFF, {}, false, 0, {0x7F, 0x01, 0, 0, 0, 0, 0xAA, 0xBB}},
      {"configuration without data", MGR_ADAPTER_CONFIGURED, 0xFFFF, {}, false, 0, {0x7F, 0x22, 0, 11, 0, 0, 0xAA, 0xBB}},
      {"session beyond the map", STD_DATA_REQ, 1024, {}, false, 0, {0x00, 0x00, 0, 1, 0, 0, 0xAA, 0xBB}},
      {"data on a session never opened", STD_DATA_REQ, 5, {1, 2}, false, 0, {}},
      {"close of a session never opened", MGR_CLOSE_USER, 5, {}, false, 0, {0x7F, 0x00, 0, 2, 0, 0, 0xAA, 0xBB}},
      {"open with two data bytes: adapter 0", MGR_OPEN_USER, 5, {0xFF, 0xFF}, true, 0, {}},
      {"open again", MGR_OPEN_USER, 5, {0xFF, 0xFF, 0, 1}, false, 0, {0x7F, 0x01, 0, 3, 0, 0, 0xAA, 0xBB}},
      {"data on the open session", STD_DATA_REQ, 5, {9}, true, 0, {}},
      {"open on adapter 1", MGR_OPEN_USER, 1023, {0xFF, 0xFF, 0, 1}, true, 1, {}},
      {"open on adapter 8", MGR_OPEN_USER, 6, {0xFF, 0xFF, 0, 8}, false, 0, {0x7F, 0x01, 0, 21, 0, 0, 0xAA, 0xBB}},
      {"open on adapter 0x103", MGR_OPEN_USER, 6, {0xFF, 0xFF, 1, 3}, false, 0, {0x7F, 0x01, 0, 21, 0, 0, 0xAA, 0xBB}},
      {"open on a closed adapter", MGR_OPEN_USER, 6, {0xFF, 0xFF, 0, 3}, false, 0, {0x7F, 0x01, 0, 22, 0, 0, 0xAA, 0xBB}},
      {"open on an adapter without a board", MGR_OPEN_USER, 6, {0xFF, 0xFF, 0, 4}, false, 0,
       {0x7F, 0x01, 0, 21, 0, 0, 0xAA, 0xBB}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gt4_.received.clear();
    board_.ring.clear();
    Bytes param = tail;
    param[0] = 0x55;  // overwritten in an answer
    gt4_.Send(Make(c.code, c.session, c.data, param));
    if (c.placed) {
      ASSERT_EQ(board_.ring.size(), 1u);
      EXPECT_EQ(board_.ring[0], (Seen{c.adapter, 2, c.code, c.session, param, c.data}));
    } else {
      EXPECT_TRUE(board_.ring.empty());
    }
    if (c.answer.empty()) {
      EXPECT_TRUE(gt4_.received.empty());
    } else {
      ASSERT_EQ(gt4_.received.size(), 1u);
      EXPECT_EQ(gt4_.received[0], (Seen{0, 0, MGR_USER_ERR, c.session, c.answer, c.data}));
    }
  }
  EXPECT_EQ(orb::mgr::SessionAdapter(REF_GT4, 5), 0);
  EXPECT_EQ(orb::mgr::SessionAdapter(REF_GT4, 1023), 1);
  EXPECT_EQ(orb::mgr::SessionAdapter(REF_GT4, 6), orb::mgr::kUnmapped);
}

TEST_F(ManagerTest, AdapterAddressedModuleNamesTheAdapterInTheSession) {
  TestModule<2> addressed;
  TestModule<2>::received.clear();
  ASSERT_EQ(MGRRegisterModule(REF_ADAPTER_ADDRESSED, &addressed.record), 0u);
  EXPECT_EQ(addressed.received, (std::vector<Seen>{Active(MGR_ADAPTER_ACTIVE, 1)}));
  addressed.received.clear();
  board_.ring.clear();
  struct Case {
    USHORT session;
    bool placed;
  } cases[] = {{0x0301, true}, {0x0000, false}, {0x0008, false}, {0x00FF, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    addressed.received.clear();
    board_.ring.clear();
    Bytes param = {1, 2, 3, 4, 5, 6, 7, 8};
    addressed.Send(Make(0x1234, c.session, {}, param));
    if (c.placed) {
      EXPECT_EQ(board_.ring, (std::vector<Seen>{{1, 1, 0x1234, c.session, param, {}}}));
      EXPECT_TRUE(addressed.received.empty());
    } else {
      EXPECT_TRUE(board_.ring.empty());
      EXPECT_EQ(addressed.received, (std::vector<Seen>{{0, 0, 0x3FFF, c.session, {1, 2, 3, 4, 0x12, 0x34, 0x10, 0x09}, {}}}));
    }
  }
  // From the board: the session's low byte becomes the adapter.
  addressed.received.clear();
  orb::mgr::DeliverFromBoard(1, REF_ADAPTER_ADDRESSED, Make(0x4321, 0x0700));
  ASSERT_EQ(addressed.received.size(), 1u);
  EXPECT_EQ(addressed.received[0].session, 0x0701);
}

TEST_F(ManagerTest, BoardPrimitivesReachOnlyOpenSessionsOfThatAdapter) {
  ASSERT_EQ(MGRRegisterModule(REF_GT4, &gt4_.record), 0u);
  gt4_.Send(Make(MGR_OPEN_USER, 7, {0xFF, 0xFF, 0, 1}));
  gt4_.received.clear();
  struct Case {
    const char* name;
    ULONG adapter;
    UCHAR module;
    USHORT code;
    USHORT session;
    bool delivered;
    UCHAR mappedAfter;
  } cases[] = {
      {"unknown module", 1, 0x30, STD_DATA_IND, 7, false, 1},
      {"module without receiver", 1, REF_SRD, STD_DATA_IND, 7, false, 1},
      {"session beyond the map", 1, REF_GT4, STD_DATA_IND, 1024, false, 1},
      {"session not open", 1, REF_GT4, STD_DATA_IND, 8, false, 1},
      {"session of another adapter", 0, REF_GT4, MGR_USER_CLOSED, 7, false, 1},
      {"data on the open session", 1, REF_GT4, STD_DATA_IND, 7, true, 1},
      {"closed by the board", 1, REF_GT4, MGR_USER_CLOSED, 7, true, 0xFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gt4_.received.clear();
    orb::mgr::DeliverFromBoard(c.adapter, c.module, Make(c.code, c.session, {1}));
    EXPECT_EQ(gt4_.received.size(), c.delivered ? 1u : 0u);
    EXPECT_EQ(orb::mgr::SessionAdapter(REF_GT4, 7), c.mappedAfter);
  }
  // A refused open frees the session for a new one.
  gt4_.Send(Make(MGR_OPEN_USER, 9, {0xFF, 0xFF, 0, 1}));
  EXPECT_EQ(orb::mgr::SessionAdapter(REF_GT4, 9), 1);
  orb::mgr::DeliverFromBoard(1, REF_GT4, Make(MGR_USER_ERR, 9, {}, {0x7F, 0x01, 0, 14, 0, 0, 0, 0}));
  EXPECT_EQ(orb::mgr::SessionAdapter(REF_GT4, 9), orb::mgr::kUnmapped);
  board_.ring.clear();
  gt4_.Send(Make(MGR_OPEN_USER, 9, {0xFF, 0xFF, 0, 1}));
  EXPECT_EQ(board_.ring.size(), 1u);
  // A session the module gave up: what the board sends for it late is
  // dropped, and the number opens again.
  gt4_.Send(Make(MGR_OPEN_USER, 11, {0xFF, 0xFF, 0, 1}));
  orb::mgr::ForgetSession(REF_GT4, 11);
  EXPECT_EQ(orb::mgr::SessionAdapter(REF_GT4, 11), orb::mgr::kUnmapped);
  gt4_.received.clear();
  orb::mgr::DeliverFromBoard(1, REF_GT4, Make(MGR_USER_OPENED, 11, {}));
  EXPECT_TRUE(gt4_.received.empty());
  board_.ring.clear();
  gt4_.Send(Make(MGR_OPEN_USER, 11, {0xFF, 0xFF, 0, 1}));
  EXPECT_EQ(board_.ring.size(), 1u);
  EXPECT_TRUE(gt4_.received.empty()) << "the open was refused";
}

// The board refuses a module's close of a session: as "user closed" the
// session is closed on the board (its own close's answer was lost, or it
// never had the user), so it is closed here too and can be opened again;
// refused for another reason it stays open. A refusal that answers a close
// sent before the session was opened again (a module that sent its close
// twice) is not the new session's: that stays open and hears its answers.
TEST_F(ManagerTest, ACloseTheBoardRefusesAsUserClosedEndsTheSession) {
  ASSERT_EQ(MGRRegisterModule(REF_GT4, &gt4_.record), 0u);
  const Bytes userClosed = {0x7F, 0x00, 0, MGR_ERR_USER_CLOSED, 0, 0, 0, 0};
  const Bytes otherReason = {0x7F, 0x00, 0, MGR_ERR_INVALID_SESSION, 0, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes refusal;
    bool closedTwice;  // both closes placed, the first confirmed and the session opened again
    bool unmapped;
  } cases[] = {
      {"refused as user closed", userClosed, false, true},
      {"refused for another reason", otherReason, false, false},
      {"the refusal of a close sent before the open", userClosed, true, false},
  };
  USHORT session = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++session;
    gt4_.Send(Make(MGR_OPEN_USER, session, {0xFF, 0xFF, 0, 1}));
    gt4_.Send(Make(MGR_CLOSE_USER, session));
    if (c.closedTwice) {
      gt4_.Send(Make(MGR_CLOSE_USER, session));
      orb::mgr::DeliverFromBoard(1, REF_GT4, Make(MGR_USER_CLOSED, session));
      gt4_.Send(Make(MGR_OPEN_USER, session, {0xFF, 0xFF, 0, 1}));
    }
    ASSERT_EQ(orb::mgr::SessionAdapter(REF_GT4, session), 1);
    gt4_.received.clear();
    orb::mgr::DeliverFromBoard(1, REF_GT4, Make(MGR_USER_ERR, session, {}, c.refusal));
    EXPECT_EQ(gt4_.received, (std::vector<Seen>{{0, 0, MGR_USER_ERR, session, c.refusal, {}}}));
    EXPECT_EQ(orb::mgr::SessionAdapter(REF_GT4, session), c.unmapped ? orb::mgr::kUnmapped : UCHAR{1});
    gt4_.received.clear();
    board_.ring.clear();
    // A new open is placed where the session was closed, refused where it is open.
    gt4_.Send(Make(MGR_OPEN_USER, session, {0xFF, 0xFF, 0, 1}));
    EXPECT_EQ(board_.ring.size(), c.unmapped ? 1u : 0u);
    EXPECT_EQ(gt4_.received.size(), c.unmapped ? 0u : 1u) << "refused as opened already";
    // The open's answer reaches the module.
    gt4_.received.clear();
    orb::mgr::DeliverFromBoard(1, REF_GT4, Make(MGR_USER_OPENED, session));
    EXPECT_EQ(gt4_.received.size(), 1u);
  }
}

TEST_F(ManagerTest, ClosingAnAdapterClosesItsSessionsAndReopeningServesThemAgain) {
  ASSERT_EQ(MGRRegisterModule(REF_GT4, &gt4_.record), 0u);
  for (USHORT s : {3, 4}) gt4_.Send(Make(MGR_OPEN_USER, s, {0xFF, 0xFF, 0, 1}));
  gt4_.Send(Make(MGR_OPEN_USER, 5, {0xFF, 0xFF, 0, 0}));
  gt4_.Send(Make(MGR_ADAPTER_CONFIGURED, 0xFFFF, {0x00, 0x01, 0x01}));
  EXPECT_TRUE(orb::mgr::HasConfiguration(1));
  gt4_.received.clear();
  board_.ring.clear();

  board_.open.erase(1);
  orb::mgr::DropAdapter(1);
  Bytes reason = {0, 0, 0xFF, 0xFF, 0, 7, 0, 0};
  std::vector<Seen> expected = {
      {0, 0, MGR_USER_CLOSED, 3, reason, {}},
      {0, 0, MGR_USER_CLOSED, 4, reason, {}},
      Active(MGR_ADAPTER_INACT, 1),
  };
  EXPECT_EQ(gt4_.received, expected);
  EXPECT_TRUE(board_.ring.empty());  // the board is gone: nothing sent to it
  EXPECT_EQ(orb::mgr::SessionAdapter(REF_GT4, 3), orb::mgr::kUnmapped);
  EXPECT_EQ(orb::mgr::SessionAdapter(REF_GT4, 5), 0);
  EXPECT_EQ(orb::mgr::BoardIndex(REF_GT4, 1), orb::mgr::kNoIndex);
  EXPECT_FALSE(orb::mgr::HasConfiguration(1));

  gt4_.received.clear();
  board_.open.insert(1);
  orb::mgr::AdapterOpened(1);
  EXPECT_EQ(gt4_.received, (std::vector<Seen>{Active(MGR_ADAPTER_ACTIVE, 1)}));
  EXPECT_EQ(board_.ring, (std::vector<Seen>{{1, 2, 0x4001, 0, Bytes(8, 0), {}}}));
  board_.ring.clear();
  gt4_.Send(Make(MGR_OPEN_USER, 3, {0xFF, 0xFF, 0, 1}));
  EXPECT_EQ(board_.ring.size(), 1u);
}

TEST_F(ManagerTest, ShuttingSessionsDownDeregistersFromTheRunningBoardFirst) {
  ASSERT_EQ(MGRRegisterModule(REF_GT4, &gt4_.record), 0u);
  ASSERT_EQ(MGRRegisterModule(REF_SRD, &srd_.record), 0u);
  gt4_.Send(Make(MGR_OPEN_USER, 3, {0xFF, 0xFF, 0, 0}));
  gt4_.received.clear();
  srd_.received.clear();
  board_.ring.clear();
  orb::mgr::ShutdownAdapterSessions(0);
  std::vector<Seen> told = {{0, 2, 0x4002, 0, Bytes(8, 0), {}}, {0, 0, 0x4002, 0, Bytes(8, 0), {}}};
  EXPECT_EQ(board_.ring, told);
  EXPECT_EQ(gt4_.received.size(), 2u);  // one session closed, then inactive
  EXPECT_EQ(srd_.received, (std::vector<Seen>{Active(MGR_ADAPTER_INACT, 0)}));
}

TEST_F(ManagerTest, ConfigurationNamesItsAdapterByTheLastTagZeroItem) {
  ASSERT_EQ(MGRRegisterModule(REF_GT4, &gt4_.record), 0u);
  ASSERT_EQ(MGRRegisterModule(REF_SRD, &srd_.record), 0u);
  struct Case {
    const char* name;
    Bytes data;
    int adapter;  // -1: refused
  } cases[] = {
      {"two-byte value 3", {0x00, 0x02, 0x00, 0x03}, 3},
      {"no tag 0", {0x07, 0x01, 0x05}, 0},
      {"last tag 0 wins", {0x00, 0x01, 0x02, 0x00, 0x04, 0, 0, 0, 1}, 1},
      {"three-byte item skipped", {0x00, 0x01, 0x01, 0x00, 0x03, 0, 0, 5}, 1},
      {"truncated item ignored", {0x00, 0x01, 0x01, 0x00, 0x02, 0x00}, 1},
      {"value 9", {0x00, 0x01, 0x09}, -1},
      {"value 0x103", {0x00, 0x02, 0x01, 0x03}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gt4_.received.clear();
    srd_.received.clear();
    board_.enumerated.clear();
    gt4_.Send(Make(MGR_ADAPTER_CONFIGURED, 0xFFFF, c.data));
    if (c.adapter < 0) {
      EXPECT_EQ(gt4_.received, (std::vector<Seen>{{0, 0, MGR_USER_ERR, 0xFFFF, {0x7F, 0x22, 0, 21, 0, 0, 0, 0}, c.data}}));
      EXPECT_TRUE(board_.enumerated.empty());
      continue;
    }
    EXPECT_TRUE(orb::mgr::HasConfiguration(static_cast<ULONG>(c.adapter)));
    EXPECT_EQ(board_.enumerated, (std::vector<ULONG>{static_cast<ULONG>(c.adapter)}));
    // Forwarded to the modules the adapter's board serves, the sender included.
    Seen fwd{0, 0, MGR_ADAPTER_CONFIGURED, 0xFFFF, Bytes(8, 0), c.data};
    bool served = c.adapter <= 1;
    EXPECT_EQ(gt4_.received, served ? std::vector<Seen>{fwd} : std::vector<Seen>{});
    EXPECT_EQ(srd_.received, served ? std::vector<Seen>{fwd} : std::vector<Seen>{});
  }
  // Kept data is released when the adapter goes.
  orb::mgr::DropAdapter(3);
  EXPECT_FALSE(orb::mgr::HasConfiguration(3));
}

TEST_F(ManagerTest, DeregisteringTellsTheBoardsAndForgetsTheSessions) {
  ASSERT_EQ(MGRRegisterModule(REF_GT4, &gt4_.record), 0u);
  gt4_.Send(Make(MGR_OPEN_USER, 3, {0xFF, 0xFF, 0, 1}));
  gt4_.received.clear();
  board_.ring.clear();
  EXPECT_EQ(MGRDeregisterModule(REF_GT4), 0u);
  std::vector<Seen> told = {{0, 2, 0x4002, 0, Bytes(8, 0), {}}, {1, 2, 0x4002, 0, Bytes(8, 0), {}}};
  EXPECT_EQ(board_.ring, told);
  EXPECT_TRUE(gt4_.received.empty());  // not told about its sessions
  EXPECT_EQ(orb::mgr::SessionAdapter(REF_GT4, 3), orb::mgr::kUnmapped);
  // A board primitive for it now is freed.
  orb::mgr::DeliverFromBoard(1, REF_GT4, Make(STD_DATA_IND, 3, {1}));
  EXPECT_TRUE(gt4_.received.empty());
}

TEST_F(ManagerTest, NoPrimitiveForTheBoardRegistrationResetsTheAdapter) {
  std::vector<Prim*> held;
  while (Prim* p = AllocPrim()) held.push_back(p);
  ASSERT_EQ(MGRRegisterModule(REF_GT4, &gt4_.record), 0u);
  EXPECT_EQ(board_.resets, (std::vector<ULONG>{0, 1}));
  EXPECT_EQ(orb::mgr::BoardIndex(REF_GT4, 0), orb::mgr::kNoIndex);
  EXPECT_TRUE(gt4_.received.empty());
  int logged = 0;
  for (const auto& e : orb::kernel::ReadEventLog()) {
    if (e.strings.size() == 2 && e.strings[1] == "<SYS> [MGRAdapterRegisterClient] Primitive Allocation Error") ++logged;
  }
  EXPECT_EQ(logged, 2);
  for (Prim* p : held) ReleasePrim(p);
}

}  // namespace

namespace {

// A module as the system's drivers are built: its receive routine only queues
// the primitive to its task, which does the work.
PrimQueue g_moduleQueue;
std::atomic<int> g_taskSaw{0};
std::atomic<USHORT> g_taskCode{0};
std::atomic<KIRQL> g_receiveLevel{0};

void QueueingReceive(Prim* p) {
  g_receiveLevel = KeGetCurrentIrql();
  SendPrim(&g_moduleQueue, p);
}

void ModuleTask() {
  for (;;) {
    Prim* p = WaitPrim(&g_moduleQueue);
    g_taskCode = p->Code;
    orb::rtm::ReleasePrimAndData(p);
    ++g_taskSaw;
  }
}

BOOLEAN BoardIsr(PKINTERRUPT, PVOID) {
  // What the adapter's interrupt routine does with a primitive from the ring.
  Prim* p = AllocPrim();
  p->Code = STD_DATA_IND;
  p->Session = 7;
  p->Data = nullptr;
  std::memset(p->Param, 0, sizeof p->Param);
  orb::mgr::DeliverFromBoard(1, REF_GT4, p);
  return TRUE;
}

TEST_F(ManagerTest, BoardPrimitiveFromTheInterruptRoutineReachesTheModulesTask) {
  int owner = 0;
  orb::rtm::SetCurrentOwner(&owner);
  TaskRecord rec{"GT4TASK", 5, ModuleTask, 0};
  TaskSlot* task = InitTask(&rec);
  ASSERT_NE(task, nullptr);
  InitPrimQueue(&g_moduleQueue, task);
  ASSERT_EQ(::Run(task), STATUS_SUCCESS);

  ModuleInterface iface{nullptr, QueueingReceive};
  ModuleRecord record{"GT4    ", {}, &iface};
  ASSERT_EQ(MGRRegisterModule(REF_GT4, &record), 0u);  // two MGR_ADAPTER_ACTIVE reach the task
  iface.Send(Make(MGR_OPEN_USER, 7, {0xFF, 0xFF, 0, 1}));
  orb::test::Eventually([] { return g_taskSaw.load() >= 2; });
  ASSERT_EQ(g_taskSaw.load(), 2);

  PKINTERRUPT in = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&in, BoardIsr, nullptr, nullptr, 311, 9, 9, LevelSensitive, FALSE, 1, FALSE),
            STATUS_SUCCESS);
  orb::kernel::SignalInterrupt(311);
  orb::test::Eventually([] { return g_taskSaw.load() >= 3; });
  EXPECT_EQ(g_taskSaw.load(), 3);
  EXPECT_EQ(g_taskCode.load(), STD_DATA_IND);
  EXPECT_EQ(g_receiveLevel.load(), 9);  // the receive routine ran at device level
  IoDisconnectInterrupt(in);
  orb::rtm::StopTasks(&owner);
}

}  // namespace
