#include "adapter_fixture.h"
#include "bytes/bytes.h"
#include "testsupport/dpc_gate.h"

namespace orb::adp::test {
namespace {

class Rings : public AdapterTest {};

TEST_F(Rings, DataTravelsBothWaysThroughScatterEntriesAndDma) {
  board::BoardConfig config;
  config.loopBack = true;
  ULONG slot = OpenWithSession(config);
  Bytes first = Pattern(100, 1), last = Pattern(4000, 9);
  // A chain of three descriptors, the middle one empty: two entries.
  Send(STD_DATA_REQ, 5, {}, {first, {}, last});
  Got conf, ind;
  ASSERT_TRUE(WaitFor(STD_DATA_CONF, &conf));
  EXPECT_EQ(conf.param[7], 1);
  ASSERT_TRUE(WaitFor(STD_DATA_IND, &ind));
  Bytes all = first;
  all.insert(all.end(), last.begin(), last.end());
  EXPECT_EQ(ind.data, all);
  EXPECT_EQ(ind.session, 5);
  EXPECT_EQ(ind.buffers, 3u);  // the board hands 4100 bytes back in 2048-byte pieces
  // A primitive without data is delivered without a transfer.
  Send(STD_DATA_REQ, 5, {}, {});
  ASSERT_TRUE(WaitFor(STD_DATA_IND, &ind, 2));
  EXPECT_TRUE(ind.data.empty());
  EXPECT_EQ(board::CountersOf(slot).badTransfers, 0u);
}

TEST_F(Rings, TheBoardAnswersSessionVariableAndNameServices) {
  ULONG slot = OpenWithSession();
  Got g;
  Send(MGR_OPEN_USER, 5, {}, {{0xFF, 0xFF, 0, static_cast<UCHAR>(slot)}});
  ASSERT_TRUE(WaitFor(MGR_USER_ERR, &g));
  EXPECT_EQ(g.param, (Bytes{0x7F, 0x01, 0, MGR_ERR_USER_OPENED, 0, 0, 0, 0}));

  Send(SVR_OPEN_USER, 5);
  ASSERT_TRUE(WaitFor(SVR_USER_OPENED));
  Send(SVR_GET_VAR, 5, {127, 2});
  ASSERT_TRUE(WaitFor(SVR_VAR_IS, &g));
  EXPECT_EQ(g.data, (Bytes{0x00, 0x01, 0x23, 0x45}));
  Send(SVR_GET_VAR, 5, {127, 1});
  ASSERT_TRUE(WaitFor(SVR_VAR_IS, &g, 2));
  EXPECT_EQ(g.data, (Bytes{0x00, 0x00, 0x90, 0x02}));
  Send(SVR_GET_VAR, 5, {127, 9});
  ASSERT_TRUE(WaitFor(SVR_GET_VAR | ERR_BIT, &g));
  EXPECT_EQ(g.param, (Bytes{127, 9, 0, 0, 0, 0, 0, 0}));

  Bytes profile(40, 0);
  std::memcpy(profile.data(), "PISDN_TEST_0001", 15);
  auto text = [](const char* s) { return Bytes(s, s + std::strlen(s) + 1); };
  Send(MGR_ADD_PROFILE, 5, {}, {profile});
  ASSERT_TRUE(WaitFor(MGR_PROFILE_ADDED));
  Send(MGR_ADD_PROFILE, 5, {}, {profile});
  ASSERT_TRUE(WaitFor(MGR_USER_ERR, &g, 2));
  EXPECT_EQ(g.param[3], MGR_ERR_DUPLICATE_NAME);
  Send(MGR_ADD_PROFILE_STACK, 5, {}, {text("SISDN_TEST_0001=PISDN_TEST_0001+PLAPB_NONE_0001")});
  ASSERT_TRUE(WaitFor(MGR_USER_ERR, &g, 3));
  EXPECT_EQ(g.param, (Bytes{0x7F, 0x0A, 0, MGR_ERR_UNKNOWN_NAME, 0, 0, 0, 0}));
  Send(MGR_ADD_PROFILE_STACK, 5, {}, {text("SISDN_TEST_0001=PISDN_TEST_0001")});
  ASSERT_TRUE(WaitFor(MGR_PROFILE_STACK_ADDED));
  Send(MGR_QUERY_NAME, 5, {}, {text("SISDN_TEST_0001")});
  ASSERT_TRUE(WaitFor(MGR_PROFILE_STACK_NAME, &g));
  EXPECT_EQ(g.data, text("SISDN_TEST_0001=PISDN_TEST_0001"));
  Send(MGR_QUERY_NAME, 5, {}, {text("PISDN_TEST_0001")});
  ASSERT_TRUE(WaitFor(MGR_PROFILE_NAME, &g));
  EXPECT_EQ(g.data, profile);
  Send(MGR_DELETE_NAME, 5, {}, {text("SISDN_TEST_0001")});
  ASSERT_TRUE(WaitFor(MGR_NAME_DELETED));
  Send(MGR_QUERY_NAME, 5, {}, {text("SISDN_TEST_0001")});
  ASSERT_TRUE(WaitFor(MGR_USER_ERR, &g, 4));
  EXPECT_EQ(g.param, (Bytes{0x7F, 0x0D, 0, MGR_ERR_UNKNOWN_NAME, 0, 0, 0, 0}));

  Send(MGR_CLOSE_USER, 5);
  ASSERT_TRUE(WaitFor(MGR_USER_CLOSED, &g));
  EXPECT_EQ(orb::mgr::SessionAdapter(0x40, 5), orb::mgr::kUnmapped);
}

TEST_F(Rings, AChainLongerThanTheSlotIsRefusedWhole) {
  ULONG slot = OpenWithSession();
  ULONG taken = board::CountersOf(slot).taken;
  std::vector<Bytes> chain(32, Bytes{1, 2, 3});
  Send(STD_DATA_REQ, 5, {}, chain);
  Got g;
  ASSERT_TRUE(WaitFor(MGR_USER_ERR, &g));
  EXPECT_EQ(g.param, (Bytes{0, 0, 0, MGR_ERR_BUFFER_LENGTH, 0, 0, 0, 0}));
  EXPECT_EQ(g.data.size(), 96u);  // the data comes back with the refusal
  EXPECT_TRUE(WasPrinted("<SYS> [MGRAdapterSend] Too Many Data Buffers"));
  // 31 entries still fit.
  chain.pop_back();
  Send(STD_DATA_REQ, 5, {}, chain);
  ASSERT_TRUE(WaitFor(STD_DATA_CONF));
  EXPECT_EQ(board::CountersOf(slot).taken, taken + 1);
}

TEST_F(Rings, TheBoardAddressOffsetIsReproducedInTheHostBuffer) {
  ULONG slot = OpenWithSession();
  UCHAR param[8] = {};
  Bytes data = Pattern(10, 3);
  board::Inject(slot, 0, STD_DATA_IND, 5, param, data);
  Got aligned, skewed;
  ASSERT_TRUE(WaitFor(STD_DATA_IND, &aligned));
  board::Faults f;
  f.outboundSkew = 2;  // the board places the data two bytes into a word
  board::SetFaults(slot, f);
  board::Inject(slot, 0, STD_DATA_IND, 5, param, data);
  ASSERT_TRUE(WaitFor(STD_DATA_IND, &skewed, 2));
  EXPECT_EQ(skewed.data, data);
  EXPECT_EQ(skewed.firstLowBits, (aligned.firstLowBits + 2) & 3);
}

TEST_F(Rings, BoardDataWithoutAHostBufferComesAsAMemoryRefusal) {
  ULONG slot = OpenWithSession();
  SettleInterrupts(slot);
  ULONG inUse = SettledBuffersInUse(slot);
  // Every buffer of 2048 bytes or more taken: the board's first 2048-byte piece finds none.
  std::vector<PVOID> held;
  for (PVOID data, h; (h = GetSysBuf(&data, 2048)) != nullptr;) held.push_back(h);
  ASSERT_FALSE(held.empty());
  UCHAR param[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  board::Inject(slot, 0, STD_DATA_IND, 5, param, Pattern(3000, 1));
  board::Inject(slot, 0, STD_DATA_IND, 5, param, {});
  Got refusal, next;
  ASSERT_TRUE(WaitFor(MGR_USER_ERR, &refusal));
  EXPECT_EQ(refusal.session, 5);
  // STD_DATA_IND refused; the slot's last two parameter bytes stay as they came.
  EXPECT_EQ(refusal.param, (Bytes{0x00, 0x04, 0, MGR_ERR_MEM_ALLOC, 0, 0, 7, 8}));
  EXPECT_TRUE(refusal.data.empty());
  // The ring goes on with the next slot.
  ASSERT_TRUE(WaitFor(STD_DATA_IND, &next));
  EXPECT_EQ(next.param, Bytes(param, param + 8));
  EXPECT_EQ(CountOf(STD_DATA_IND), 1u);
  for (PVOID h : held) FreeSysBuf(h);
  SettleInterrupts(slot);
  EXPECT_EQ(SettledBuffersInUse(slot), inUse);  // nothing of the refused chain is kept
  // With buffers back the same data arrives whole.
  board::Inject(slot, 0, STD_DATA_IND, 5, param, Pattern(3000, 1));
  ASSERT_TRUE(WaitFor(STD_DATA_IND, &next, 2));
  EXPECT_EQ(next.data, Pattern(3000, 1));
}

// Once a board-to-host slot is marked done the board may fill it again, so
// a primitive without a transfer reaches its module while its slot is still
// full: the module is chosen from the slot as the board wrote it.
TEST_F(Rings, ABoardPrimitiveIsDeliveredBeforeItsSlotIsGivenBack) {
  ULONG slot = OpenWithSession();
  SettleInterrupts(slot);
  const AdapterRecord* a = Record(slot);
  const ULONG before = a->B2HRead;
  struct Seen {
    USHORT code;
    UCHAR state;      // of the slot at the read index
    USHORT slotCode;  // the code the board wrote into it
  };
  std::mutex lock;
  std::vector<Seen> seen;
  g_onReceive = [&](const Prim* p) {
    const UCHAR* s = board::Ram(slot) + orb::bridge::kBoardToHostRing + a->B2HRead * orb::bridge::kSlotSize;
    std::lock_guard<std::mutex> lk(lock);
    seen.push_back({p->Code, s[orb::bridge::kSlotState],
                    bytes::GetBe16(s + orb::bridge::kSlotCode)});
  };
  UCHAR param[8] = {};
  board::Inject(slot, 0, STD_DATA_IND, 5, param, {});
  ASSERT_TRUE(WaitFor(STD_DATA_IND));
  // Without a host buffer for the data, the refusal too.
  std::vector<PVOID> held;
  for (PVOID data, h; (h = GetSysBuf(&data, 2048)) != nullptr;) held.push_back(h);
  board::Inject(slot, 0, STD_DATA_IND, 5, param, Pattern(3000, 1));
  ASSERT_TRUE(WaitFor(MGR_USER_ERR));
  for (PVOID h : held) FreeSysBuf(h);
  SettleInterrupts(slot);
  g_onReceive = nullptr;
  std::lock_guard<std::mutex> lk(lock);
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& s : seen) {
    SCOPED_TRACE(s.code);
    EXPECT_EQ(s.state, orb::bridge::kSlotFilled);
    EXPECT_EQ(s.slotCode, STD_DATA_IND);
  }
  // Both slots were given back afterwards.
  EXPECT_EQ(a->B2HRead, (before + 2) % orb::bridge::kRingSlots);
}

// Takes every system buffer: a board primitive then finds no record.
std::vector<PVOID> TakeEveryBuffer() {
  std::vector<PVOID> held;
  for (PVOID data, h; (h = GetSysBuf(&data, 1)) != nullptr;) held.push_back(h);
  return held;
}

// Has the board put a primitive in its ring; true once the adapter's
// interrupt was taken for it.
bool InjectAndTakeItsInterrupt(ULONG slot, USHORT session, const UCHAR* param) {
  PKINTERRUPT adapter = Record(slot)->Interrupt;
  const ULONG claimed = kernel::CountsOf(adapter).claimed;
  board::Inject(slot, 0, STD_DATA_IND, session, param, {});
  return Eventually([&] { return kernel::CountsOf(adapter).claimed > claimed; });
}

// Takes every system buffer and has the board put a primitive in its ring
// (session 5), which then waits in its slot; true once its interrupt was
// taken. The buffers are the caller's to give back.
bool APrimitiveWaitsForABuffer(ULONG slot, std::vector<PVOID>* held) {
  SettleInterrupts(slot);
  *held = TakeEveryBuffer();
  const UCHAR param[8] = {};
  if (!InjectAndTakeItsInterrupt(slot, 5, param)) return false;
  SettleInterrupts(slot);
  return true;
}

// A board primitive that finds no system buffer for its record waits in its
// slot: the walk stops there, the board's later slots wait behind it, and
// the walk is taken up once a buffer is freed, without a further interrupt.
TEST_F(Rings, ABoardPrimitiveFindingNoHostRecordWaitsInItsSlotUntilABufferIsFreed) {
  ULONG slot = OpenWithSession();
  SettleInterrupts(slot);
  const AdapterRecord* a = Record(slot);
  PKINTERRUPT adapter = a->Interrupt;
  ULONG inUse = SettledBuffersInUse(slot);
  const ULONG read = a->B2HRead;
  std::vector<PVOID> held = TakeEveryBuffer();
  UCHAR first[8] = {9, 9, 9, 9, 9, 9, 9, 9}, second[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(InjectAndTakeItsInterrupt(slot, 5, first));
  board::Inject(slot, 0, STD_DATA_IND, 5, second, {});
  SettleInterrupts(slot);
  EXPECT_EQ(CountOf(STD_DATA_IND), 0u);
  EXPECT_EQ(a->B2HRead, read);
  EXPECT_EQ(board::Ram(slot)[orb::bridge::kBoardToHostRing + read * orb::bridge::kSlotSize], orb::bridge::kSlotFilled);
  const ULONG claimed = kernel::CountsOf(adapter).claimed;
  // One buffer back is enough: the module gives each primitive back as it
  // takes it in.
  FreeSysBuf(held.back());
  held.pop_back();
  Got g;
  ASSERT_TRUE(WaitFor(STD_DATA_IND, &g));
  EXPECT_EQ(g.param, Bytes(first, first + 8));
  ASSERT_TRUE(WaitFor(STD_DATA_IND, &g, 2));
  EXPECT_EQ(g.param, Bytes(second, second + 8));
  EXPECT_EQ(kernel::CountsOf(adapter).claimed, claimed);
  for (PVOID h : held) FreeSysBuf(h);
  KeFlushQueuedDpcs();  // the walk taken up moves past the slots after delivering
  SettleInterrupts(slot);
  EXPECT_EQ(CountOf(STD_DATA_IND), 2u);
  EXPECT_EQ(a->B2HRead, (read + 2) % orb::bridge::kRingSlots);
  EXPECT_EQ(SettledBuffersInUse(slot), inUse);
}

// A close while a slot waits for a buffer: buffers freed afterwards wake
// nothing of the closed adapter.
TEST_F(Rings, AnAdapterClosedWhileABoardPrimitiveWaitsForABufferDeliversNothing) {
  ULONG slot = OpenWithSession();
  std::vector<PVOID> held;
  ASSERT_TRUE(APrimitiveWaitsForABuffer(slot, &held));
  Close(slot);
  for (PVOID h : held) FreeSysBuf(h);
  KeFlushQueuedDpcs();
  EXPECT_EQ(CountOf(STD_DATA_IND), 0u);
  EXPECT_EQ(MGRAdapterCheck(slot), 0xFFFFu);
}

// Two adapters whose board primitives both wait for a buffer: each buffer
// freed lets the adapters take it in turn, whatever their slots, so that
// neither takes it first more often than the other.
TEST_F(Rings, AdaptersWaitingForBuffersTakeTheFreedOnesInTurn) {
  const ULONG slots[2] = {AddBoard(), AddBoard()};
  StartAll();
  for (ULONG i = 0; i < 2; ++i) {
    ASSERT_EQ(Open(slots[i]), 0u);
    Send(MGR_OPEN_USER, static_cast<USHORT>(5 + i), {}, {{0xFF, 0xFF, 0, static_cast<UCHAR>(slots[i])}});
    ASSERT_TRUE(WaitFor(MGR_USER_OPENED, nullptr, i + 1));
  }
  for (ULONG slot : slots) SettleInterrupts(slot);
  std::vector<PVOID> held;
  std::vector<ULONG> firsts;  // the slot whose primitive came first, walk by walk
  constexpr int kWalks = 8;
  for (int walk = 0; walk < kWalks; ++walk) {
    SCOPED_TRACE("walk " + std::to_string(walk));
    for (PVOID h : TakeEveryBuffer()) held.push_back(h);
    for (ULONG i = 0; i < 2; ++i) {
      const ULONG slot = slots[i];
      const UCHAR param[8] = {static_cast<UCHAR>(slot), static_cast<UCHAR>(walk)};
      ASSERT_TRUE(InjectAndTakeItsInterrupt(slot, static_cast<USHORT>(5 + i), param));
      SettleInterrupts(slot);
    }
    ASSERT_EQ(CountOf(STD_DATA_IND), 2u * walk) << "a primitive went in without a buffer";
    // One buffer back: the first adapter of the walk takes it and the
    // module gives it back at once, for the other.
    FreeSysBuf(held.back());
    held.pop_back();
    Got first, second;
    ASSERT_TRUE(WaitFor(STD_DATA_IND, &first, 2 * walk + 1));
    ASSERT_TRUE(WaitFor(STD_DATA_IND, &second, 2 * walk + 2));
    EXPECT_EQ(first.param[1], walk);
    EXPECT_EQ(second.param[1], walk);
    EXPECT_NE(first.param[0], second.param[0]);
    firsts.push_back(first.param[0]);
    KeFlushQueuedDpcs();
    for (ULONG slot : slots) SettleInterrupts(slot);
  }
  for (PVOID h : held) FreeSysBuf(h);
  KeFlushQueuedDpcs();
  for (int walk = 1; walk < kWalks; ++walk)
    EXPECT_NE(firsts[walk], firsts[walk - 1]) << "the same adapter went first in walks " << walk - 1 << " and "
                                              << walk;
}

using orb::test::DpcGate;

// A walk queued by a freed buffer, not yet run when the close begins: the
// close waits for it before it takes the adapter down, and the walk, run
// once the adapter is closed, finds it closed and touches nothing of it:
// the waiting slot stays filled in the board's memory and the read index
// where it was.
TEST_F(Rings, ACloseWaitsForAWalkQueuedBeforeItBeganWhichFindsTheAdapterClosed) {
  ULONG slot = OpenWithSession();
  std::vector<PVOID> held;
  ASSERT_TRUE(APrimitiveWaitsForABuffer(slot, &held));
  const AdapterRecord* a = Record(slot);
  const ULONG read = a->B2HRead;
  const UCHAR* waiting = board::Ram(slot) + orb::bridge::kBoardToHostRing + read * orb::bridge::kSlotSize;
  ASSERT_EQ(waiting[orb::bridge::kSlotState], orb::bridge::kSlotFilled);
  DpcGate gate;
  gate.Close();
  FreeSysBuf(held.back());  // the walk is queued behind the gate
  held.pop_back();
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    MGRAdapterClose(slot);
    closed = true;
  });
  ASSERT_TRUE(Eventually([&] { return MGRAdapterCheck(slot) == 0xFFFFu; }));
  // The clock moves as far as a close needs; it does not end while the walk waits.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (!closed && std::chrono::steady_clock::now() < until) ClockStep();
  const bool closedBeforeTheWalk = closed;
  gate.Open();
  EXPECT_TRUE(PumpUntil([&] { return closed.load(); }));
  closer.join();
  EXPECT_FALSE(closedBeforeTheWalk);
  EXPECT_EQ(waiting[orb::bridge::kSlotState], orb::bridge::kSlotFilled);
  EXPECT_EQ(a->B2HRead, read);
  for (PVOID h : held) FreeSysBuf(h);
  KeFlushQueuedDpcs();
  EXPECT_EQ(CountOf(STD_DATA_IND), 0u);
}

// Another device's routine on the adapter's interrupt line.
BOOLEAN ForeignIsr(PKINTERRUPT, PVOID) { return TRUE; }

PKINTERRUPT ConnectForeign(ULONG slot, KINTERRUPT_MODE mode, BOOLEAN share, NTSTATUS* status) {
  board::Resources r = board::ResourcesOf(slot);
  PKINTERRUPT in = nullptr;
  *status = IoConnectInterrupt(&in, ForeignIsr, nullptr, nullptr, r.vector, r.irql, r.irql, mode, share, 1, FALSE);
  return NT_SUCCESS(*status) ? in : nullptr;
}

TEST_F(Rings, AnInterruptTheBoardDidNotRaiseIsLeftToTheOtherDevicesOnTheLine) {
  ULONG slot = OpenWithSession();
  PKINTERRUPT adapter = Record(slot)->Interrupt;
  ASSERT_NE(adapter, nullptr);
  SettleInterrupts(slot);
  NTSTATUS status;
  PKINTERRUPT foreign = ConnectForeign(slot, LevelSensitive, TRUE, &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  kernel::InterruptCounts before = kernel::CountsOf(adapter);
  // The other device raises the shared line: the board shows nothing pending.
  kernel::SignalInterrupt(board::ResourcesOf(slot).vector);
  ASSERT_TRUE(Eventually([&] {
    return kernel::CountsOf(foreign).claimed == 1 && kernel::CountsOf(adapter).unclaimed == before.unclaimed + 1;
  }));
  EXPECT_EQ(kernel::CountsOf(adapter).claimed, before.claimed);
  // The board's own interrupt is still taken as the adapter's.
  UCHAR param[8] = {};
  board::Inject(slot, 0, STD_DATA_IND, 5, param, Pattern(10, 1));
  ASSERT_TRUE(WaitFor(STD_DATA_IND));
  EXPECT_GT(kernel::CountsOf(adapter).claimed, before.claimed);
  IoDisconnectInterrupt(foreign);
}

TEST_F(Rings, TheInterruptIsConnectedOnTheTranslatedVectorOfTheDeviceWithTheRawOne) {
  ULONG slot = AddBoard();
  board::Resources r = board::ResourcesOf(slot);
  // Plug and play reports a raw vector that differs from the one the board raises.
  HW_ADAPTER_DEVICE d = *HWAdapterDevice(slot);
  d.RawVector = 0x77;
  HWSetAdapterDevice(slot, &d);
  StartAll();
  Settings s = SettingsOf(slot);
  s.vector = 0x77;
  ASSERT_EQ(Open(slot, s), 0u);
  ASSERT_NE(r.vector, 0x77u);
  Send(MGR_OPEN_USER, 5, {}, {{0xFF, 0xFF, 0, static_cast<UCHAR>(slot)}});
  EXPECT_TRUE(WaitFor(MGR_USER_OPENED));  // the answer came through the interrupt routine
}

TEST_F(Rings, TheInterruptLineIsSharedOnPciAndMicroChannelOnly) {
  ULONG slot = AddBoard();
  StartAll();
  const struct {
    UCHAR busType;
    bool shared;
  } cases[] = {{5, true}, {3, true}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.busType));
    Settings s = SettingsOf(slot);
    s.busType = c.busType;
    ASSERT_EQ(Open(slot, s), 0u);
    // A level-triggered routine that shares joins the line only when the
    // adapter connected its own as shared (level-triggered too).
    NTSTATUS status;
    PKINTERRUPT foreign = ConnectForeign(slot, LevelSensitive, TRUE, &status);
    EXPECT_EQ(NT_SUCCESS(status), c.shared) << std::hex << status;
    if (foreign) IoDisconnectInterrupt(foreign);
    Close(slot);
  }
}

}  // namespace
}  // namespace orb::adp::test
