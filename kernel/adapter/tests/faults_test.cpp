#include "adapter_fixture.h"

namespace orb::adp::test {
namespace {

using Lines = std::vector<std::string>;

class BoardFaults : public AdapterTest {
 protected:
  static std::vector<std::string> PrintedSince(size_t from) {
    std::vector<std::string> all = Printed();
    return std::vector<std::string>(all.begin() + static_cast<long>(from < all.size() ? from : all.size()), all.end());
  }
  // Written by the board's thread and the adapter's code, each atomically.
  static UCHAR B2HState(ULONG slot, ULONG index) {
    return __atomic_load_n(&board::Ram(slot)[0xA380 + 512 * (index % 64)], __ATOMIC_SEQ_CST);
  }
};

TEST_F(BoardFaults, ARingFullForOneSecondOverflowsAtAnyLevelAndTheAdapterIsReset) {
  enum Level { kPassive, kDispatch, kGlobalLock };
  const struct {
    const char* name;
    Level level;
  } cases[] = {{"passive", kPassive}, {"dispatch level", kDispatch}, {"under the global lock", kGlobalLock}};
  ULONG slot = AddBoard();
  StartAll();
  ASSERT_EQ(Open(slot), 0u);
  size_t round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    board::SetFaults(slot, {});
    Send(MGR_OPEN_USER, 5, {}, {{0xFF, 0xFF, 0, static_cast<UCHAR>(slot)}});
    ASSERT_TRUE(WaitFor(MGR_USER_OPENED, nullptr, round));
    board::Faults stalled;
    stalled.ringStalled = true;
    board::SetFaults(slot, stalled);
    board::Quiesce(slot);
    ULONG boots = board::CountersOf(slot).boots;
    ULONG inUse = SettledBuffersInUse(slot);
    size_t printed = Printed().size();

    for (int i = 0; i < 64; ++i) Send(STD_DATA_REQ, 5, {}, {Pattern(100, static_cast<UCHAR>(i))});
    ASSERT_FALSE(HasFailure());
    for (ULONG i = 0; i < 64; ++i) ASSERT_EQ(board::Ram(slot)[0x2380 + 512 * i], 1) << i;
    std::uint64_t start = orb::clk::Now();
    std::atomic<bool> returned{false};
    std::uint64_t returnedAt = 0;
    std::thread sender([&] {
      KIRQL old = PASSIVE_LEVEL;
      if (c.level == kDispatch) KeRaiseIrql(DISPATCH_LEVEL, &old);
      if (c.level == kGlobalLock) Lock();
      Send(STD_DATA_REQ, 5, {}, {Pattern(100, 0xEE)});
      if (c.level == kGlobalLock) UnLock();
      if (c.level == kDispatch) KeLowerIrql(old);
      returnedAt = orb::clk::Now();
      returned = true;
    });
    orb::clk::AwaitTimedWaiters(1);  // the 65th waits for a free slot
    orb::clk::Advance(999);
    EXPECT_FALSE(returned);
    orb::clk::Advance(1);
    sender.join();
    EXPECT_EQ(returnedAt, start + 1000);

    // The watchdog task resets the adapter on the posted request.
    ASSERT_TRUE(PumpUntil([&] { return CountOf(MGR_ADAPTER_ACTIVE) == 1 + round; }));
    EXPECT_EQ(PrintedSince(printed),
              (Lines{"<SYS> [MGRAdapterSend] Adapter Queue Overflow", "Reset Adapter 0 Diag = 0x80000104"}));
    EXPECT_EQ(board::CountersOf(slot).boots, boots + 1);
    EXPECT_EQ(MGRAdapterCheck(slot), 0u);
    EXPECT_EQ(CountOf(MGR_USER_CLOSED), round);
    // The lost primitive and the 64 chains the ring held are all given back.
    EXPECT_TRUE(Eventually([&] { return BuffersInUse() == inUse; })) << BuffersInUse() << " " << inUse;
  }
}

TEST_F(BoardFaults, AnAdapterClosedWhileASendWaitsForASlotDropsThePrimitive) {
  ULONG slot = OpenWithSession();
  board::Faults stalled;
  stalled.ringStalled = true;
  board::SetFaults(slot, stalled);
  ULONG inUse = SettledBuffersInUse(slot);
  for (int i = 0; i < 64; ++i) Send(STD_DATA_REQ, 5, {}, {Pattern(100, static_cast<UCHAR>(i))});
  ASSERT_FALSE(HasFailure());
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    Send(STD_DATA_REQ, 5, {}, {Pattern(100, 0xEE)});
    returned = true;
  });
  orb::clk::AwaitTimedWaiters(1);  // the 65th waits for a free slot
  Close(slot);
  ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
  sender.join();
  EXPECT_TRUE(Printed().empty());
  EXPECT_EQ(MGRAdapterCheck(slot), 0xFFFFu);
  EXPECT_TRUE(Eventually([&] { return BuffersInUse() == inUse; })) << BuffersInUse() << " " << inUse;
}

TEST_F(BoardFaults, AStalledTransferHoldsBackTheNextSlotUntilItCompletes) {
  ULONG slot = OpenWithSession();
  board::Faults stalled;
  stalled.dmaStalled = true;
  board::SetFaults(slot, stalled);
  SettleInterrupts(slot);
  ULONG first = Record(slot)->B2HRead;
  const UCHAR param[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes a = Pattern(10, 1), b = Pattern(3000, 2);
  board::Inject(slot, 0, STD_DATA_IND, 5, param, a);
  board::Inject(slot, 0, STD_DATA_IND, 5, param, b);
  board::Quiesce(slot);
  ASSERT_TRUE(Eventually([&] { return B2HState(slot, first) == 2; }));  // transfer under way
  EXPECT_EQ(B2HState(slot, first + 1), 1);                               // not looked at yet
  EXPECT_EQ(CountOf(STD_DATA_IND), 0u);

  board::SetFaults(slot, {});
  Got ga, gb;
  ASSERT_TRUE(WaitFor(STD_DATA_IND, &ga, 1));
  ASSERT_TRUE(WaitFor(STD_DATA_IND, &gb, 2));
  EXPECT_EQ(ga.data, a);
  EXPECT_EQ(gb.data, b);
  EXPECT_EQ(gb.param, Bytes(param, param + 8));

  // A transfer still stalled when the adapter closes is given back.
  board::SetFaults(slot, stalled);
  ULONG inUse = SettledBuffersInUse(slot);
  SettleInterrupts(slot);
  ULONG third = Record(slot)->B2HRead;
  board::Inject(slot, 0, STD_DATA_IND, 5, param, b);
  ASSERT_TRUE(Eventually([&] { return B2HState(slot, third) == 2; }));
  Close(slot);
  EXPECT_EQ(CountOf(STD_DATA_IND), 2u);
  EXPECT_TRUE(Eventually([&] { return BuffersInUse() == inUse; })) << BuffersInUse() << " " << inUse;
}

TEST_F(BoardFaults, LateAnswersArriveWhenTheirTimeComes) {
  ULONG slot = OpenWithSession();
  board::Faults late;
  late.answerDelayMs = 5000;
  board::SetFaults(slot, late);
  Send(SVR_OPEN_USER, 5);
  Send(SVR_GET_VAR, 5, {127, 1});
  board::Quiesce(slot);
  orb::clk::AwaitTimedWaiters(1);  // the board holds its answers until they are due
  orb::clk::Advance(4999);
  EXPECT_EQ(CountOf(SVR_USER_OPENED), 0u);
  orb::clk::Advance(1);
  Got g;
  ASSERT_TRUE(WaitFor(SVR_VAR_IS, &g));
  EXPECT_EQ(g.data, (Bytes{0x00, 0x00, 0x90, 0x02}));
  EXPECT_EQ(CountOf(SVR_USER_OPENED), 1u);
  EXPECT_TRUE(Printed().empty());
}

TEST_F(BoardFaults, RequestsNeverAnsweredStillFreeTheirSlots) {
  ULONG slot = OpenWithSession();
  board::Faults mute;
  mute.neverAnswer = true;
  board::SetFaults(slot, mute);
  ULONG taken = board::CountersOf(slot).taken;
  ULONG inUse = SettledBuffersInUse(slot);
  // More than the ring holds: the board takes every one.
  for (int i = 0; i < 100; ++i) Send(SVR_PARAMETERS, 5, {static_cast<UCHAR>(i)}, {Pattern(200, static_cast<UCHAR>(i))});
  ASSERT_TRUE(Eventually([&] { return board::CountersOf(slot).taken == taken + 100; }));
  board::SetFaults(slot, {});
  Send(SVR_OPEN_USER, 5);
  ASSERT_TRUE(WaitFor(SVR_USER_OPENED));
  EXPECT_EQ(CountOf(MGR_USER_ERR), 0u);
  EXPECT_TRUE(Printed().empty());
  // The data the slots held is released as the board gives them back.
  EXPECT_TRUE(Eventually([&] { return BuffersInUse() == inUse; })) << BuffersInUse() << " " << inUse;
}

TEST_F(BoardFaults, AChosenRequestAndNameAreRefused) {
  ULONG slot = OpenWithSession();
  board::Faults refuse;
  refuse.refuseCode = SVR_OPEN_USER;
  refuse.refuseError = MGR_ERR_INVALID_PARAMETER;
  refuse.refuseName = "PISDN_TEST_0001";
  board::SetFaults(slot, refuse);
  auto profile = [](const char* name) {
    Bytes b(40, 0);
    std::memcpy(b.data(), name, std::strlen(name));
    return b;
  };
  auto text = [](const char* s) { return Bytes(s, s + std::strlen(s) + 1); };
  Got g;
  Send(SVR_OPEN_USER, 5);
  ASSERT_TRUE(WaitFor(MGR_USER_ERR, &g, 1));
  EXPECT_EQ(g.param, (Bytes{0x7E, 0x01, 0, MGR_ERR_INVALID_PARAMETER, 0, 0, 0, 0}));
  Send(MGR_ADD_PROFILE, 5, {}, {profile("PISDN_TEST_0001")});
  ASSERT_TRUE(WaitFor(MGR_USER_ERR, &g, 2));
  EXPECT_EQ(g.param, (Bytes{0x7F, 0x09, 0, MGR_ERR_UNKNOWN_NAME, 0, 0, 0, 0}));
  // Other names and requests are served.
  Send(MGR_ADD_PROFILE, 5, {}, {profile("PISDN_TEST_0002")});
  ASSERT_TRUE(WaitFor(MGR_PROFILE_ADDED));
  Send(MGR_ADD_PROFILE_STACK, 5, {}, {text("SISDN_TEST_0001=PISDN_TEST_0002+PISDN_TEST_0001")});
  ASSERT_TRUE(WaitFor(MGR_USER_ERR, &g, 3));
  EXPECT_EQ(g.param, (Bytes{0x7F, 0x0A, 0, MGR_ERR_UNKNOWN_NAME, 0, 0, 0, 0}));
  Send(MGR_QUERY_NAME, 5, {}, {text("PISDN_TEST_0002")});
  ASSERT_TRUE(WaitFor(MGR_PROFILE_NAME, &g));
  EXPECT_EQ(g.data, profile("PISDN_TEST_0002"));
  EXPECT_EQ(CountOf(MGR_USER_ERR), 3u);
}

}  // namespace
}  // namespace orb::adp::test
