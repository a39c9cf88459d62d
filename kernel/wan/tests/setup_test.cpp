// The miniport's entry, instance initialisation from the device values, its
// links, halt, and the information requests answered at once or handed to
// the line task.
#include "support.h"
#include "win32/clock.h"

namespace {

using namespace wantest;

class WanSetup : public WanFixture {};

TEST_F(WanSetup, TheServiceNameChoosesTheModule) {
  struct Case {
    const char* service;
    UCHAR module;
  } cases[] = {{"CVNBEARER", REF_OWAN}, {"CVNMODEM", REF_OWAN2}, {"SomethingElse", REF_OWAN2}};
  for (auto& c : cases) {
    StartDriver(c.service);
    EXPECT_EQ(orb::wan::ModuleId(), c.module) << c.service;
    NDIS_WAN_MINIPORT_CHARACTERISTICS chars{};
    ASSERT_TRUE(orb::ndis::Characteristics(&driver_, &chars));
    EXPECT_EQ(chars.MajorNdisVersion, 4);
    EXPECT_EQ(chars.Flags, static_cast<UINT>(NDIS_WAN_MINIPORT_FLAG));
    TearDown();
    started_ = false;
  }
}

TEST_F(WanSetup, DigitalModemInstanceGetsItsLinksAndAnswersTheGeneralObjects) {
  StartDriver("CVNMODEM");
  auto* m = Init(Modem(30));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(orb::ndis::AttributeFlags(m), 0x57u);
  USHORT first, count;
  orb::wan::InstanceLinks(0, &first, &count);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(count, 30);
  EXPECT_EQ(orb::wan::LinkState(29), 0);
  EXPECT_EQ(orb::wan::LinkState(30), -1);
  // The board got the instance's user session and the filter stack's lookup.
  auto opens = board_.Of(MGR_OPEN_USER, 240);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].data, (Bytes{0xFF, 0xFF, 0x00, 0x01}));
  auto queries = board_.Of(MGR_QUERY_NAME, 240);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].Name(), "SDM___CNDI_0000");

  NDIS_WAN_INFO info{};
  EXPECT_EQ(Query(m, OID_WAN_GET_INFO, info), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(info.Endpoints, 30u);
  EXPECT_EQ(info.MaxFrameSize, 1500u);
  EXPECT_EQ(info.FramingBits, 0x80000F00u);

  // A second instance takes the next slot and its own range.
  auto* m2 = Init(Modem(4, 0));
  ASSERT_NE(m2, nullptr);
  orb::wan::InstanceLinks(1, &first, &count);
  EXPECT_EQ(first, 60);
  EXPECT_EQ(count, 4);
  UCHAR address[6];
  EXPECT_EQ(Query(m2, OID_WAN_CURRENT_ADDRESS, address), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Bytes(address, address + 6), (Bytes{0x00, 0x12, 0x34, 0x56, 0x01, 0x00}));
}

TEST_F(WanSetup, ImmediateAnswersTable) {
  StartDriver("CVNBEARER");
  board_.lines = {3, 3, 3, 3};
  auto* m = Init(Isdn(0x9003, 4));
  ASSERT_NE(m, nullptr);
  struct Case {
    NDIS_OID oid;
    Bytes answer;
  };
  auto u32 = [](ULONG v) { return Bytes{UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)}; };
  Bytes vendor = Text("K510/K511 Family NdisWan Driver");
  const Case cases[] = {
      {OID_GEN_HARDWARE_STATUS, u32(0)},       {OID_GEN_MEDIA_SUPPORTED, u32(3)},
      {OID_GEN_MEDIA_IN_USE, u32(3)},          {OID_GEN_MAXIMUM_LOOKAHEAD, u32(1500)},
      {OID_GEN_MAXIMUM_FRAME_SIZE, u32(1500)}, {OID_GEN_LINK_SPEED, u32(640)},
      {OID_GEN_TRANSMIT_BUFFER_SPACE, u32(1500)}, {OID_GEN_RECEIVE_BLOCK_SIZE, u32(1500)},
      {OID_GEN_VENDOR_ID, u32(0xFFFFFF00)},    {OID_GEN_VENDOR_DESCRIPTION, vendor},
      {OID_GEN_CURRENT_LOOKAHEAD, u32(1500)},  {OID_GEN_DRIVER_VERSION, Bytes{0x00, 0x04}},
      {OID_GEN_MAXIMUM_TOTAL_SIZE, u32(1500)}, {OID_GEN_MAC_OPTIONS, u32(14)},
      {OID_GEN_XMIT_OK, u32(0)},               {OID_GEN_RCV_NO_BUFFER, u32(0)},
      {OID_GEN_TRANSMIT_QUEUE_LENGTH, u32(2)}, {OID_WAN_PERMANENT_ADDRESS, Bytes{0, 0x12, 0x34, 0x56, 0, 0}},
      {OID_WAN_QUALITY_OF_SERVICE, u32(1)},    {OID_WAN_MEDIUM_SUBTYPE, u32(2)},
      {OID_WAN_HEADER_FORMAT, u32(0)},         {OID_WAN_LINE_COUNT, u32(8)},
      {OID_PNP_CAPABILITIES, Bytes(12, 0)},    {OID_PNP_QUERY_POWER, u32(1)},
  };
  for (auto& c : cases) {
    UCHAR buffer[64];
    std::memset(buffer, 0xAA, sizeof buffer);
    ULONG written = 0, needed = 0;
    EXPECT_EQ(orb::ndis::Query(m, c.oid, buffer, sizeof buffer, &written, &needed), NDIS_STATUS_SUCCESS)
        << std::hex << c.oid;
    EXPECT_EQ(written, c.answer.size()) << std::hex << c.oid;
    EXPECT_EQ(Bytes(buffer, buffer + c.answer.size()), c.answer) << std::hex << c.oid;
    // One byte short: nothing written, the size needed.
    std::memset(buffer, 0xAA, sizeof buffer);
    written = needed = 0;
    EXPECT_EQ(orb::ndis::Query(m, c.oid, buffer, static_cast<ULONG>(c.answer.size() - 1), &written, &needed),
              NDIS_STATUS_INVALID_LENGTH)
        << std::hex << c.oid;
    EXPECT_EQ(needed, c.answer.size());
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(buffer[0], 0xAA);
  }
  ULONG w, n, v = 0;
  EXPECT_EQ(orb::ndis::Query(m, 0x00010112, &v, 4, &w, &n), NDIS_STATUS_INVALID_OID);
  EXPECT_EQ(orb::ndis::Set(m, 0x00010101, &v, 4, &w, &n), NDIS_STATUS_INVALID_OID);
}

TEST_F(WanSetup, RequestsForTheTaskCheckTheirSizeFirst) {
  StartDriver("CVNBEARER");
  board_.lines = {3};
  auto* m = Init(Isdn(0x9010, 1));
  ASSERT_NE(m, nullptr);
  struct Case {
    bool set;
    NDIS_OID oid;
    ULONG size;
  } cases[] = {
      {false, OID_WAN_GET_LINK_INFO, 44},        {false, OID_TAPI_CONFIG_DIALOG, 24},
      {false, OID_TAPI_GET_ADDRESS_ID, 24},      {false, OID_TAPI_GET_EXTENSION_ID, 24},
      {false, OID_TAPI_DEV_SPECIFIC, 20},        {false, OID_TAPI_NEGOTIATE_EXT_VERSION, 20},
      {false, OID_TAPI_GET_ADDRESS_CAPS, 192},   {false, OID_TAPI_GET_ADDRESS_STATUS, 76},
      {false, OID_TAPI_GET_CALL_ADDRESS_ID, 12}, {false, OID_TAPI_GET_CALL_INFO, 304},
      {false, OID_TAPI_GET_CALL_STATUS, 44},     {false, OID_TAPI_GET_DEV_CAPS, 248},
      {false, OID_TAPI_GET_DEV_CONFIG, 40},      {false, OID_TAPI_GET_ID, 52},
      {false, OID_TAPI_GET_LINE_DEV_STATUS, 84}, {false, OID_TAPI_MAKE_CALL, 140},
      {false, OID_TAPI_OPEN, 16},                {false, OID_TAPI_PROVIDER_INITIALIZE, 16},
      {true, OID_WAN_SET_LINK_INFO, 44},         {true, OID_TAPI_ACCEPT, 12},
      {true, OID_TAPI_ANSWER, 12},               {true, OID_TAPI_DIAL, 12},
      {true, OID_TAPI_DROP, 12},                 {true, OID_TAPI_SELECT_EXT_VERSION, 12},
      {true, OID_TAPI_SEND_USER_USER_INFO, 12},  {true, OID_TAPI_SET_APP_SPECIFIC, 12},
      {true, OID_TAPI_SET_DEFAULT_MEDIA_DETECTION, 12}, {true, OID_TAPI_SET_MEDIA_MODE, 12},
      {true, OID_TAPI_CLOSE, 8},                 {true, OID_TAPI_CLOSE_CALL, 8},
      {true, OID_TAPI_SECURE_CALL, 8},           {true, OID_TAPI_CONDITIONAL_MEDIA_DETECTION, 124},
      {true, OID_TAPI_PROVIDER_SHUTDOWN, 4},     {true, OID_TAPI_SET_CALL_PARAMS, 40},
      {true, OID_TAPI_SET_DEV_CONFIG, 24},       {true, OID_TAPI_SET_STATUS_MESSAGES, 16},
  };
  for (auto& c : cases) {
    std::vector<UCHAR> buffer(512, 0);
    ULONG done = 7, needed = 0;
    NDIS_STATUS st = c.set ? orb::ndis::Set(m, c.oid, buffer.data(), c.size - 1, &done, &needed)
                           : orb::ndis::Query(m, c.oid, buffer.data(), c.size - 1, &done, &needed);
    EXPECT_EQ(st, NDIS_STATUS_INVALID_LENGTH) << std::hex << c.oid;
    EXPECT_EQ(needed, c.size) << std::hex << c.oid;
    // Big enough: pended, answered by the task.
    int before = upper_.Completions();
    st = c.set ? orb::ndis::Set(m, c.oid, buffer.data(), c.size, &done, &needed)
               : orb::ndis::Query(m, c.oid, buffer.data(), c.size, &done, &needed);
    EXPECT_EQ(st, NDIS_STATUS_PENDING) << std::hex << c.oid;
    EXPECT_EQ(done, c.size);
    EXPECT_EQ(needed, c.size);
    EXPECT_NE(upper_.WaitRequest(before), NDIS_STATUS_INVALID_OID) << std::hex << c.oid;
  }
}

// Every object in the supported list is answered, and every object answered
// is in the list.
TEST_F(WanSetup, SupportedListMatchesTheHandlers) {
  StartDriver("CVNBEARER");
  board_.lines = {3};
  auto* m = Init(Isdn(0x9010, 1));
  ASSERT_NE(m, nullptr);
  std::vector<ULONG> listed(128);
  ULONG w = 0, n = 0;
  ASSERT_EQ(orb::ndis::Query(m, OID_GEN_SUPPORTED_LIST, listed.data(), 512, &w, &n), NDIS_STATUS_SUCCESS);
  listed.resize(w / 4);
  const ULONG* own;
  ASSERT_EQ(orb::wan::SupportedOids(&own), listed.size());
  std::vector<ULONG> candidates;
  for (ULONG base : {0x00010100u, 0x00020100u, 0x00020200u, 0x04010100u, 0x07030100u, 0xFD010100u})
    for (ULONG i = 0; i <= 0x24; ++i) candidates.push_back(base + i);
  for (ULONG oid : candidates) {
    std::vector<UCHAR> buffer(1024, 0);
    ULONG power = 1;
    std::memcpy(buffer.data(), &power, 4);
    bool answered = Raw(m, false, oid, buffer) != NDIS_STATUS_INVALID_OID ||
                    Raw(m, true, oid, buffer) != NDIS_STATUS_INVALID_OID;
    bool inList = std::find(listed.begin(), listed.end(), oid) != listed.end();
    EXPECT_EQ(answered, inList) << std::hex << oid;
  }
}

TEST_F(WanSetup, IsdnInstanceWaitsForItsLinesAndNeedsEveryFilterStack) {
  StartDriver("CVNBEARER");
  board_.lines = {3, 3, 3, 3};
  NDIS_STATUS st;
  EXPECT_EQ(Init(Isdn(0x9002, 3), &st), nullptr);
  EXPECT_EQ(st, NDIS_STATUS_FAILURE);
  board_.Clear();
  auto* m = Init(Isdn(0x9002, 4));
  ASSERT_NE(m, nullptr);
  // The links exist when the initialisation returns.
  USHORT first, count;
  orb::wan::InstanceLinks(0, &first, &count);
  EXPECT_EQ(count, 8);
  auto params = board_.Of(SVR_PARAMETERS, 240);
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].param[0], 0x10);
  EXPECT_EQ(params[0].data, (Bytes{0x14, 2, 0x00, 0x46}));
  EXPECT_EQ(board_.Of(MGR_QUERY_NAME, 240).size(), 4u);
  NDIS_TAPI_PROVIDER_INITIALIZE init{1, 100, 0, 0};
  EXPECT_EQ(Query(m, OID_TAPI_PROVIDER_INITIALIZE, init), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(init.NumLineDevs, 8u);
}

TEST_F(WanSetup, PrimaryRateLinesGiveThirtyOrTwentyThreeLinks) {
  StartDriver("CVNBEARER");
  board_.lines = {4, 1};
  ASSERT_NE(Init(Isdn(0x9012, 2)), nullptr);
  USHORT first, count;
  orb::wan::InstanceLinks(0, &first, &count);
  EXPECT_EQ(count, 53);
}

TEST_F(WanSetup, InstanceLimitsAndBadValuesFail) {
  StartDriver("CVNMODEM");
  NDIS_STATUS st;
  // More modems than an instance's link range would overrun the next instance.
  EXPECT_EQ(Init(Modem(61), &st), nullptr);
  EXPECT_EQ(st, NDIS_STATUS_FAILURE);
  Device bad = Modem(2);
  bad.text["VAVCardId"] = "8";
  EXPECT_EQ(Init(bad), nullptr);
  bad = Modem(2);
  bad.text["CardType"] = "9099";
  EXPECT_EQ(Init(bad), nullptr);
  for (int i = 0; i < 4; ++i) ASSERT_NE(Init(Modem(60, i % 2)), nullptr);
  EXPECT_EQ(Init(Modem(1), &st), nullptr);
  EXPECT_EQ(st, NDIS_STATUS_FAILURE);
  EXPECT_EQ(orb::wan::InstanceCount(), 4u);
}

TEST_F(WanSetup, CallingFilterFillsBuffersOfFiftyTwo) {
  StartDriver("CVNBEARER");
  board_.lines = {3};
  Device d = Isdn(0x9010, 1);
  Bytes list;
  for (int i = 0; i < 60; ++i) {
    Bytes n = Text("5550" + std::to_string(100 + i));
    list.insert(list.end(), n.begin(), n.end());
  }
  list.push_back(0);
  d.multi["CallingFilterList"] = list;
  ASSERT_NE(Init(d), nullptr);
  ULONG buffers = 0;
  EXPECT_EQ(orb::wan::FilterNumbers(0, &buffers), 60u);
  EXPECT_EQ(buffers, 2u);
}

TEST_F(WanSetup, HaltGivesBackWhatWasClaimed) {
  StartDriver("CVNBEARER");
  orb::rtm::SysBufStats before[orb::rtm::kClassCount], after[orb::rtm::kClassCount];
  orb::rtm::ReadSysBufStats(before);
  board_.lines = {1, 4};
  auto* m = Init(Isdn(0x9013, 2));
  ASSERT_NE(m, nullptr);
  Halt(m);
  orb::rtm::ReadSysBufStats(after);
  for (ULONG c = 1; c < orb::rtm::kClassCount; ++c) EXPECT_EQ(after[c].Total, before[c].Total) << "class " << c;
}

// A property change restarts an instance: halt, then at once an
// initialisation that takes the same slot and so the same user session. The
// board confirms the halt's close late; the new instance must still open its
// session and get its port parameters.
TEST_F(WanSetup, AnInstanceRestartedAtOnceGetsItsLinksWhenTheBoardConfirmsTheCloseLate) {
  StartDriver("CVNBEARER");
  board_.lines = {3, 3, 3, 3};
  auto* first = Init(Isdn(0x9002, 4));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(Init(Isdn(0x9002, 4)), nullptr);  // keeps the module registered
  board_.holdCloses = true;
  std::atomic<bool> restarted = false;
  orb::ndis::Miniport* again = nullptr;
  NDIS_STATUS status = 0;
  std::thread restart([&] {
    Halt(first);
    again = Init(Isdn(0x9002, 4), &status);
    restarted = true;
  });
  // The close answer comes once the halt waits for it, or with the board's
  // next primitive.
  EXPECT_TRUE(Eventually([&] {
    return board_.LateClosesAnswered() > 0 ||
           (orb::wan::CloseUnconfirmed(0) && !board_.Of(MGR_CLOSE_USER, 240).empty());
  }));
  board_.holdCloses = false;
  board_.ReleaseCloses();
  ASSERT_TRUE(Eventually([&] { return restarted.load(); }));
  restart.join();
  ASSERT_NE(again, nullptr) << std::hex << status;
  EXPECT_EQ(board_.Of(MGR_OPEN_USER, 240).size(), 2u);
  USHORT at, count;
  orb::wan::InstanceLinks(0, &at, &count);
  EXPECT_EQ(at, 0);
  EXPECT_EQ(count, 8);
}

// A close the board does not confirm within the halt's bound: the slot stays
// barred, the next instance takes another one, and the late confirmation
// frees the slot again.
TEST_F(WanSetup, ASlotWhoseCloseIsUnconfirmedIsNotGivenToTheNextInstance) {
  StartDriver("CVNBEARER");
  board_.lines = {3, 3, 3, 3};
  auto* first = Init(Isdn(0x9002, 4));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(Init(Isdn(0x9002, 4)), nullptr);
  board_.holdCloses = true;
  Halt(first);  // gives up waiting after its bound
  EXPECT_TRUE(orb::wan::CloseUnconfirmed(0));
  board_.holdCloses = false;
  // The board confirms the close before it takes the next instance's first primitive.
  ASSERT_NE(Init(Isdn(0x9002, 4)), nullptr);
  USHORT at, count;
  orb::wan::InstanceLinks(2, &at, &count);
  EXPECT_EQ(at, 120);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(board_.Of(MGR_OPEN_USER, 240).size(), 1u);
  EXPECT_TRUE(Eventually([] { return !orb::wan::CloseUnconfirmed(0); }));
}

// The board loses the close of a halted instance's session (it stops
// answering for a while): the slot stays barred, and the close is sent again
// each time it has gone unanswered for the driver's time-out, so the slot is
// given out again once the board answers again. The adapter's restart, which
// ends the session, frees the slot as well.
TEST_F(WanSetup, ASlotWhoseCloseIsLostIsGivenOutAgainOnceTheCloseIsAnswered) {
  StartDriver("CVNBEARER");
  board_.lines = {3, 3, 3, 3};
  auto* stays = Init(Isdn(0x9002, 4));  // slot 0 keeps the module registered
  ASSERT_NE(stays, nullptr);
  // What the task was given so far is done once it answered this.
  auto settle = [&] {
    NDIS_TAPI_NEGOTIATE_EXT_VERSION v{1, 0, 0x10000, 0x10000, 0};
    Query(stays, OID_TAPI_NEGOTIATE_EXT_VERSION, v);
  };
  auto pass = [](ULONG ms) {
    for (ULONG t = 0; t < ms; t += orb::rtm::kTickMs) TickTimer();
  };
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "the adapter restarts" : "the board answers again");
    auto* m = Init(Isdn(0x9002, 4));
    ASSERT_NE(m, nullptr);
    board_.silent = true;
    // The halt gives up waiting for the close after its bound (on a clock
    // moved by the test).
    orb::clk::UseVirtual();
    std::thread halt([&] { Halt(m); });
    EXPECT_TRUE(orb::clk::AwaitTimedWaiters(1));
    orb::clk::Advance(5000);
    halt.join();
    orb::clk::UseReal();
    ASSERT_TRUE(orb::wan::CloseUnconfirmed(1));
    board_.Clear();
    if (restart) {
      orb::mgr::DropAdapter(0);
      board_.Restarted();
      board_.silent = false;
      orb::mgr::AdapterOpened(0);
    } else {
      pass(orb::wan::kCloseAnswerMs - 100);
      settle();
      EXPECT_TRUE(board_.Of(MGR_CLOSE_USER, 241).empty()) << "asked again before the time-out";
      pass(200);
      ASSERT_TRUE(board_.WaitFor(MGR_CLOSE_USER, 241)) << "the lost close is not asked again";
      settle();
      EXPECT_TRUE(orb::wan::CloseUnconfirmed(1));
      board_.silent = false;
      pass(orb::wan::kCloseAnswerMs);
      ASSERT_TRUE(board_.WaitFor(MGR_CLOSE_USER, 241, 2));
    }
    ASSERT_TRUE(Eventually([] { return !orb::wan::CloseUnconfirmed(1); }));
    settle();
    board_.Clear();
    pass(orb::wan::kCloseAnswerMs);
    settle();
    EXPECT_TRUE(board_.Of(MGR_CLOSE_USER, 241).empty()) << "asked again once answered";
    auto* again = Init(Isdn(0x9002, 4));
    ASSERT_NE(again, nullptr);
    USHORT at, count;
    orb::wan::InstanceLinks(1, &at, &count);
    EXPECT_EQ(at, 60);
    EXPECT_EQ(count, 8);
    Halt(again);
  }
}

TEST_F(WanSetup, PowerDownIsAnswered) {
  StartDriver("CVNMODEM");
  auto* m = Init(Modem(2));
  ASSERT_NE(m, nullptr);
  ULONG d3 = 4;
  EXPECT_EQ(Set(m, OID_PNP_SET_POWER, d3), NDIS_STATUS_SUCCESS);
  ULONG state = 0;
  EXPECT_EQ(Query(m, OID_PNP_QUERY_POWER, state), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(state, 4u);
  ULONG d0 = 1;
  EXPECT_EQ(Set(m, OID_PNP_SET_POWER, d0), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(orb::wan::PowerState(), 1u);
}

}  // namespace
