// TAPI lines and calls against a scripted board: listening, offered calls,
// answer, outgoing calls through their profile, drop and close, line up and
// down, and the data path with its window and counted acknowledgements.
#include <atomic>
#include <cstddef>
#include <tuple>

#include "support.h"

namespace {

using namespace wantest;

constexpr ULONG kLineStates = LINEDEVSTATE_RINGING | LINEDEVSTATE_CONNECTED | LINEDEVSTATE_DISCONNECTED |
                              LINEDEVSTATE_OPEN | LINEDEVSTATE_CLOSE;
constexpr ULONG kAddressStates = LINEADDRESSSTATE_INUSEZERO | LINEADDRESSSTATE_INUSEONE | LINEADDRESSSTATE_NUMCALLS;

// A Q.931 SETUP in three fragments, as the board offers a call.
std::vector<Bytes> Offer(const Bytes& elements) {
  Bytes setup = {0x08, 0x01, 0x05, 0x05};
  setup.insert(setup.end(), elements.begin(), elements.end());
  return {Bytes(10, 0x11), Bytes{0x22, 0x22, 0x22}, setup};
}
Bytes Calling(const std::string& digits) {
  Bytes e(digits.size() + 3);
  e[0] = 0x6C;
  e[1] = static_cast<UCHAR>(digits.size() + 1);
  e[2] = 0x81;
  std::copy(digits.begin(), digits.end(), e.begin() + 3);
  return e;
}
Bytes Joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct MakeCallRequest {
  NDIS_TAPI_MAKE_CALL r{};
  char dest[40] = {};
};
struct GetIdRequest {
  NDIS_TAPI_GET_ID r{};
  ULONG value = 0;
  char cls[12] = {};
};

class WanCalls : public WanFixture {
 protected:
  orb::ndis::Miniport* Up(const char* service, const Device& d, std::vector<ULONG> lines = {}) {
    StartDriver(service);
    board_.lines = lines;
    auto* m = Init(d);
    EXPECT_NE(m, nullptr);
    NDIS_TAPI_PROVIDER_INITIALIZE init{1, 0, 0, 0};
    EXPECT_EQ(Query(m, OID_TAPI_PROVIDER_INITIALIZE, init), NDIS_STATUS_SUCCESS);
    return m;
  }
  ULONG Open(orb::ndis::Miniport* m, ULONG device, ULONG media = LINEMEDIAMODE_DIGITALDATA) {
    NDIS_TAPI_OPEN open{1, device, 0x7000 + device, 0};
    EXPECT_EQ(Query(m, OID_TAPI_OPEN, open), NDIS_STATUS_SUCCESS);
    NDIS_TAPI_SET_STATUS_MESSAGES msgs{1, open.hdLine, kLineStates, kAddressStates};
    EXPECT_EQ(Set(m, OID_TAPI_SET_STATUS_MESSAGES, msgs), NDIS_STATUS_SUCCESS);
    NDIS_TAPI_SET_DEFAULT_MEDIA_DETECTION detect{1, open.hdLine, media};
    EXPECT_EQ(Set(m, OID_TAPI_SET_DEFAULT_MEDIA_DETECTION, detect), NDIS_STATUS_SUCCESS);
    return open.hdLine;
  }
  NDIS_STATUS Call(orb::ndis::Miniport* m, ULONG line, const char* number, ULONG* call, ULONG rate = 64000) {
    MakeCallRequest mc;
    mc.r.hdLine = line;
    mc.r.htCall = 0xC0DE;
    mc.r.DestAddressOffset = offsetof(MakeCallRequest, dest);
    mc.r.DestAddressSize = static_cast<ULONG>(std::strlen(number) + 1);
    std::strcpy(mc.dest, number);
    mc.r.LineCallParams.TotalSize = sizeof(LINE_CALL_PARAMS);
    mc.r.LineCallParams.AddressMode = LINEADDRESSMODE_DIALABLEADDR;
    mc.r.LineCallParams.MaxRate = rate;
    NDIS_STATUS st = Query(m, OID_TAPI_MAKE_CALL, mc);
    *call = mc.r.hdCall;
    return st;
  }
  NDIS_STATUS SetCall(orb::ndis::Miniport* m, NDIS_OID oid, ULONG call) {
    NDIS_TAPI_DROP r{1, call, 0, {0}};
    return Set(m, oid, r);
  }
  ULONG GetId(orb::ndis::Miniport* m, ULONG call, const char* cls, NDIS_STATUS* st) {
    GetIdRequest g;
    g.r.hdCall = call;
    g.r.Select = LINECALLSELECT_CALL;
    g.r.DeviceClassOffset = offsetof(GetIdRequest, cls);
    g.r.DeviceClassSize = static_cast<ULONG>(std::strlen(cls) + 1);
    std::strcpy(g.cls, cls);
    g.r.DeviceID.TotalSize = sizeof(VAR_STRING) + 4;
    *st = Query(m, OID_TAPI_GET_ID, g);
    return g.value;
  }
  void FromBoard(USHORT code, USHORT session, std::vector<Bytes> parts = {}, Bytes param = Bytes(8, 0)) {
    board_.Send(0, board_.module_, code, session, parts, param);
  }
  bool StateIs(ULONG link, LONG state) { return Eventually([&] { return orb::wan::LinkState(link) == state; }); }
  // Moves the runtime clock on, tick by tick.
  static void Pass(ULONG ms) {
    for (ULONG t = 0; t < ms; t += orb::rtm::kTickMs) TickTimer();
  }
  // Gives the task time to handle everything queued so far: a request answered
  // by the task comes after it.
  void Settle(orb::ndis::Miniport* m) {
    NDIS_TAPI_NEGOTIATE_EXT_VERSION v{1, 0, 0x10000, 0x10000, 0};
    Query(m, OID_TAPI_NEGOTIATE_EXT_VERSION, v);
  }
  // The board closes the user of a listening line (the ring cleared first):
  // the line opens its user again and, once opened, links its listening
  // stack again.
  bool ListensAgainAfterTheBoardsClose(USHORT session) {
    board_.Clear();
    FromBoard(MGR_USER_CLOSED, session);
    if (!board_.WaitFor(MGR_OPEN_USER, session)) return false;
    FromBoard(MGR_USER_OPENED, session);
    return board_.WaitFor(MGR_LINK_STACK, session);
  }
  std::vector<USHORT> Codes(USHORT session) {
    std::vector<USHORT> out;
    for (auto& p : board_.Ring())
      if (p.session == session) out.push_back(p.code);
    return out;
  }
};

TEST_F(WanCalls, OutgoingIsdnCallRunsThroughItsOwnProfile) {
  auto* m = Up("CVNBEARER", Isdn(0x9003, 4), {3, 3, 3, 3});
  ULONG line = Open(m, 2);
  EXPECT_EQ(line, 3u) << "the line handle names link 2";
  auto stacks = board_.Of(MGR_OPEN_STACK, 2);
  ASSERT_EQ(stacks.size(), 1u);
  EXPECT_EQ(stacks[0].Name(), "SISDN_CNDI_0001") << "links 2 and 3 listen on the second line's stack";
  EXPECT_EQ(board_.Of(MGR_LINK_STACK, 2)[0].data, (Bytes{0, 1}));
  board_.Clear();

  ULONG call = 0;
  ASSERT_EQ(Call(m, line, "5551234*12*P3", &call, 56000), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(call, line);
  EXPECT_EQ(Codes(2), (std::vector<USHORT>{MGR_CLOSE_STACK, MGR_DELETE_NAME, MGR_ADD_PROFILE, MGR_OPEN_STACK,
                                           MGR_LINK_STACK}));
  EXPECT_EQ(board_.Of(MGR_DELETE_NAME, 2)[0].Name(), "OWANISDN_3");
  Bytes profile = board_.Of(MGR_ADD_PROFILE, 2)[0].data;
  ASSERT_GE(profile.size(), 36u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(profile.data())), "OWANISDN_3");
  EXPECT_EQ(Bytes(profile.begin() + 16, profile.begin() + 36),
            (Bytes{0, 0, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  Bytes items(profile.begin() + 36, profile.end());
  Bytes expected = {0x01, 26,  0x6D, 3,   0x80, 'P',  '3',  0x70, 8,    0x80, '5', '5', '5', '1', '2',
                    '3',  '4', 0x71, 3,   0x80, '1',  '2',  0x04, 4,    0x88, 0x90, 0x21, 0x8F, 0x41, 2,
                    0xFF, 0xFF, 0x44, 1,  1,    0x47, 1,    4,    0x45, 1,    8,    0x46, 1,    8};
  EXPECT_EQ(items, expected);
  EXPECT_EQ(board_.Of(MGR_OPEN_STACK, 2)[0].Name(), "OWANISDN_3");
  EXPECT_EQ(board_.Of(MGR_LINK_STACK, 2)[0].data, (Bytes{0, 2}));
  EXPECT_EQ(orb::wan::LinkState(2), 4);

  FromBoard(MGR_STACK_TRAFFIC_ON, 2);
  ASSERT_TRUE(StateIs(2, 7));
  ASSERT_TRUE(Eventually([&] { return upper_.Copy(upper_.lineUps).size() == 1; }));
  auto up = upper_.Copy(upper_.lineUps)[0];
  EXPECT_EQ(up.LinkSpeed, 640u);
  EXPECT_EQ(up.NdisLinkHandle, 3u);
  EXPECT_EQ(up.ConnectionWrapperID, 0xC0DEu);
  ASSERT_TRUE(Eventually([&] { return upper_.CallStates().size() >= 2; }));
  EXPECT_EQ(upper_.CallStates(), (std::vector<ULONG>{LINECALLSTATE_PROCEEDING, LINECALLSTATE_CONNECTED}));

  // Frames both ways.
  UCHAR frame[] = {0xFF, 0x03, 0xC0, 0x21, 0x01};
  NDIS_WAN_PACKET packet{};
  packet.CurrentBuffer = frame;
  packet.CurrentLength = sizeof frame;
  EXPECT_EQ(orb::ndis::Send(m, 3, &packet), NDIS_STATUS_SUCCESS);
  auto reqs = board_.Of(STD_DATA_REQ, 2);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].data, Bytes(frame, frame + sizeof frame));
  FromBoard(STD_DATA_IND, 2, {Bytes{0xFF, 0x03}, Bytes{0x80, 0x21, 0x09}});
  ASSERT_TRUE(Eventually([&] { return upper_.Copy(upper_.frames).size() == 1; }));
  EXPECT_EQ(upper_.Copy(upper_.frames)[0], (Bytes{0xFF, 0x03, 0x80, 0x21, 0x09}));

  // The link's information travels with its 32-bit handle.
  NDIS_WAN_GET_LINK_INFO info{};
  info.NdisLinkHandle = 3;
  EXPECT_EQ(Query(m, OID_WAN_GET_LINK_INFO, info), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(info.MaxSendFrameSize, 1500u);
  info.NdisLinkHandle = 200;
  EXPECT_EQ(Query(m, OID_WAN_GET_LINK_INFO, info), NDIS_STATUS_INVALID_DATA);

  board_.Clear();
  EXPECT_EQ(SetCall(m, OID_TAPI_DROP, call), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Codes(2), (std::vector<USHORT>{MGR_CLOSE_STACK, MGR_DELETE_NAME, MGR_OPEN_STACK, MGR_LINK_STACK}));
  EXPECT_EQ(orb::wan::LinkState(2), 1);
  ASSERT_TRUE(Eventually([&] { return upper_.Copy(upper_.lineDowns).size() == 1; }));
  EXPECT_EQ(upper_.Copy(upper_.lineDowns)[0], up.NdisLinkContext);
  EXPECT_TRUE(upper_.HasEvent(LINE_CALLSTATE, LINECALLSTATE_IDLE));

  NDIS_TAPI_CLOSE close{1, line};
  EXPECT_EQ(Set(m, OID_TAPI_CLOSE, close), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(orb::wan::LinkState(2), 0);
  EXPECT_TRUE(upper_.HasEvent(LINE_LINEDEVSTATE, LINEDEVSTATE_CLOSE));
}

// The board answers a session's requests in order. A line opened and at
// once given an outgoing call gets the refusals of its listening stack (a
// filter stack missing from the store) after the call has started: they are
// the listening stack's, and the call goes on; the call's own refusal still
// ends it.
TEST_F(WanCalls, LateRefusalOfTheListeningStackLeavesAnOutgoingCall) {
  auto* m = Up("CVNMODEM", Modem(2, 0));
  board_.Forget("SDM___CNDI_0000");
  board_.holdAnswers = true;
  ULONG line = Open(m, 0);
  ULONG call = 0;
  ASSERT_EQ(Call(m, line, "5551234", &call), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(orb::wan::LinkState(0), 4);
  board_.holdAnswers = false;
  board_.ReleaseAnswers();
  Settle(m);
  EXPECT_EQ(orb::wan::LinkState(0), 4) << "the listening stack's refusals";
  EXPECT_FALSE(upper_.HasEvent(LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED));
  Bytes refused(8, 0);
  orb::bytes::PutBe16(refused.data(), MGR_OPEN_STACK);
  FromBoard(MGR_USER_ERR, 0, {}, refused);
  ASSERT_TRUE(StateIs(0, 2)) << "the call's own stack refused";
  // The task indicates the call's end just after it set the line's state.
  EXPECT_TRUE(Eventually([&] { return upper_.HasEvent(LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED); }));
}

// A line that listened before (opened again by TAPI, or listening again
// after the board closed its user) still tells the refusals of a call's own
// stack from its listening stack's answers: the refused call ends.
TEST_F(WanCalls, ARefusedCallEndsOnALineThatListenedBefore) {
  auto* m = Up("CVNMODEM", Modem(2, 0));
  ULONG line0 = Open(m, 0);
  NDIS_TAPI_CLOSE close{1, line0};
  ASSERT_EQ(Set(m, OID_TAPI_CLOSE, close), NDIS_STATUS_SUCCESS);
  line0 = Open(m, 0);
  ULONG line1 = Open(m, 1);
  FromBoard(MGR_USER_CLOSED, 1);
  ASSERT_TRUE(board_.WaitFor(MGR_OPEN_USER, 1, 2));
  FromBoard(MGR_USER_OPENED, 1);
  ASSERT_TRUE(board_.WaitFor(MGR_LINK_STACK, 1, 2)) << "listening again";
  Settle(m);

  struct Case {
    ULONG link, line;
    USHORT refused;  // the call's open, or its link once the open was answered
  } cases[] = {{0, line0, MGR_OPEN_STACK}, {1, line1, MGR_LINK_STACK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    ULONG call = 0;
    ASSERT_EQ(Call(m, c.line, "5551234", &call), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(orb::wan::LinkState(c.link), 4);
    const USHORT session = static_cast<USHORT>(c.link);
    if (c.refused == MGR_LINK_STACK) FromBoard(MGR_STACK_OPENED, session);
    Bytes refused(8, 0);
    orb::bytes::PutBe16(refused.data(), c.refused);
    FromBoard(MGR_USER_ERR, session, {}, refused);
    EXPECT_TRUE(StateIs(c.link, 2)) << "the refused call ends";
  }
}

// The same after a power down that came while the listening stack's answers
// were on their way: dropped then, they still answer that stack.
TEST_F(WanCalls, ARefusedCallEndsOnALineThatListenedBeforeAPowerDown) {
  auto* m = Up("CVNMODEM", Modem(2, 0));
  board_.holdAnswers = true;
  board_.holdCloses = true;
  Open(m, 0);
  ULONG power = 4;
  ASSERT_EQ(Set(m, OID_PNP_SET_POWER, power), NDIS_STATUS_SUCCESS);
  board_.holdAnswers = false;
  board_.holdCloses = false;
  board_.ReleaseAnswers();  // in the order the board gives them
  board_.ReleaseCloses();
  Settle(m);
  power = 1;
  ASSERT_EQ(Set(m, OID_PNP_SET_POWER, power), NDIS_STATUS_SUCCESS);
  ULONG line = Open(m, 0);
  ASSERT_TRUE(board_.WaitFor(MGR_LINK_STACK, 0, 2));
  ULONG call = 0;
  ASSERT_EQ(Call(m, line, "5551234", &call), NDIS_STATUS_SUCCESS);
  Bytes refused(8, 0);
  orb::bytes::PutBe16(refused.data(), MGR_OPEN_STACK);
  FromBoard(MGR_USER_ERR, 0, {}, refused);
  EXPECT_TRUE(StateIs(0, 2)) << "the refused call ends";
}

// After a power down and up, a line opened again listens as before: when the
// board later closes its user, the line opens it again and listens.
TEST_F(WanCalls, AfterPowerDownAndUpALineListensAgainWhenTheBoardClosesItsUser) {
  auto* m = Up("CVNMODEM", Modem(2, 0));
  Open(m, 0);
  ULONG state = 4;
  ASSERT_EQ(Set(m, OID_PNP_SET_POWER, state), NDIS_STATUS_SUCCESS);
  Settle(m);  // the board's confirmation of the close came while powered down
  state = 1;
  ASSERT_EQ(Set(m, OID_PNP_SET_POWER, state), NDIS_STATUS_SUCCESS);
  Open(m, 0);
  ASSERT_TRUE(ListensAgainAfterTheBoardsClose(0));
  EXPECT_EQ(board_.Of(MGR_LINK_STACK, 0)[0].data, (Bytes{0, 1}));
  EXPECT_TRUE(StateIs(0, 1));
}

// A power down while the task places a call on a listening line (here as the
// call's profile reaches the board, from a thread of its own): the line is
// the task's, so the power down closes it before or after the call, never
// in the middle of the call's requests. After the call, a line whose call is
// being set up stays as it is.
TEST_F(WanCalls, PowerDownWhileACallIsPlacedLeavesTheCallsRequestsWhole) {
  auto* m = Up("CVNMODEM", Modem(2, 0));
  ULONG line = Open(m, 0);
  board_.Clear();
  std::thread power;
  std::atomic<bool> poweredDown{false};
  board_.SetArriving([&](const Placed& s) {
    if (s.code != MGR_ADD_PROFILE || power.joinable()) return;
    power = std::thread([&] {
      ULONG d3 = 4;
      EXPECT_EQ(Set(m, OID_PNP_SET_POWER, d3), NDIS_STATUS_SUCCESS);
      poweredDown = true;
    });
    // The task is let go once the power down returned, or after a moment
    // when it waits.
    for (int i = 0; i < 100 && !poweredDown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ULONG call = 0;
  EXPECT_EQ(Call(m, line, "0123456", &call), NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(power.joinable());
  power.join();
  board_.SetArriving(nullptr);
  EXPECT_EQ(Codes(0),
            (std::vector<USHORT>{MGR_CLOSE_STACK, MGR_DELETE_NAME, MGR_ADD_PROFILE, MGR_OPEN_STACK, MGR_LINK_STACK}));
  EXPECT_EQ(orb::wan::LinkState(0), 4);
  EXPECT_EQ(upper_.CallStates().back(), static_cast<ULONG>(LINECALLSTATE_PROCEEDING));
}

// A line whose user the board closed opens it again to listen; TAPI closes
// the line before that is done: whether the user's open is answered after the
// close or was refused and is due again then, the closed line neither listens
// nor opens its user again (a user the board opened for it is closed), and
// TAPI opens the line again as any closed line, which then listens and opens
// its user again when the board closes it.
TEST_F(WanCalls, ALineClosedWhileListeningAgainStaysClosedAndOpensAgain) {
  auto* m = Up("CVNMODEM", Modem(2, 0));
  Bytes refusedOpen(8, 0);
  orb::bytes::PutBe16(refusedOpen.data(), MGR_OPEN_USER);
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the user's open refused, due again" : "the user's open answered after the close");
    ULONG line = Open(m, 1);
    board_.Clear();
    FromBoard(MGR_USER_CLOSED, 1);
    ASSERT_TRUE(board_.WaitFor(MGR_OPEN_USER, 1));
    if (refused) FromBoard(MGR_USER_ERR, 1, {}, refusedOpen);
    Settle(m);
    board_.Clear();
    NDIS_TAPI_CLOSE close{1, line};
    ASSERT_EQ(Set(m, OID_TAPI_CLOSE, close), NDIS_STATUS_SUCCESS);
    if (!refused) FromBoard(MGR_USER_OPENED, 1);
    Pass(5000);
    Settle(m);
    EXPECT_EQ(orb::wan::LinkState(1), 0);
    EXPECT_TRUE(board_.Of(MGR_OPEN_USER, 1).empty());
    EXPECT_TRUE(board_.Of(MGR_OPEN_STACK, 1).empty());
    EXPECT_TRUE(board_.Of(MGR_LINK_STACK, 1).empty());
    EXPECT_EQ(board_.Of(MGR_CLOSE_USER, 1).size(), refused ? 0u : 1u) << "the user opened for the closed line";
    Settle(m);
    board_.Clear();
    NDIS_TAPI_OPEN open{1, 1, 0x7001, 0};
    ASSERT_EQ(Query(m, OID_TAPI_OPEN, open), NDIS_STATUS_SUCCESS);
    FromBoard(MGR_USER_OPENED, 1);
    ASSERT_TRUE(board_.WaitFor(MGR_LINK_STACK, 1));
    Settle(m);
    EXPECT_TRUE(ListensAgainAfterTheBoardsClose(1));
    NDIS_TAPI_CLOSE last{1, open.hdLine};
    ASSERT_EQ(Set(m, OID_TAPI_CLOSE, last), NDIS_STATUS_SUCCESS);
    Settle(m);
  }
}

// TAPI closes a listening line and opens it again at once, before the board
// confirmed the close: the line is open, and its user's open and listening
// stack follow the confirmation (the board forgets the session with it). A
// later close of its user by the board is the board's own, after which the
// line listens again, and a call can be placed on it.
TEST_F(WanCalls, ALineOpenedAgainBeforeItsCloseIsConfirmedListensAfterTheConfirmation) {
  auto* m = Up("CVNMODEM", Modem(2, 0));
  ULONG line = Open(m, 0);
  board_.holdCloses = true;
  NDIS_TAPI_CLOSE close{1, line};
  ASSERT_EQ(Set(m, OID_TAPI_CLOSE, close), NDIS_STATUS_SUCCESS);
  board_.Clear();
  line = Open(m, 0);
  board_.holdCloses = false;
  Settle(m);
  const bool heldBack = board_.LateClosesAnswered() == 0;
  board_.ReleaseCloses();
  Settle(m);
  ASSERT_EQ(orb::wan::LinkState(0), 1);
  EXPECT_TRUE(heldBack) << "the open's requests went out before the close was confirmed";
  ASSERT_TRUE(board_.WaitFor(MGR_LINK_STACK, 0));
  EXPECT_EQ(Codes(0), (std::vector<USHORT>{MGR_OPEN_USER, MGR_OPEN_STACK, MGR_LINK_STACK}));
  FromBoard(MGR_USER_OPENED, 0);
  Settle(m);
  ASSERT_TRUE(ListensAgainAfterTheBoardsClose(0));
  ASSERT_TRUE(StateIs(0, 1));
  ULONG call = 0;
  EXPECT_EQ(Call(m, line, "0123456", &call), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(orb::wan::LinkState(0), 4);
}

// TAPI closes and opens a listening line twice while the board is late with
// its confirmations: both rounds inside one confirmation's delay, or the
// first confirmed between them (the second close then waits in turn). Each
// close the board was sent is confirmed once, and the line listens after
// the last confirmation, with one user's open and one listening stack.
TEST_F(WanCalls, TwoCloseAndReopenRoundsBeforeTheConfirmationsLeaveTheLineListening) {
  auto* m = Up("CVNMODEM", Modem(2, 0));
  for (USHORT link : {0, 1}) {
    const bool confirmedBetween = link == 1;
    SCOPED_TRACE(confirmedBetween ? "the first close confirmed between the rounds" : "both rounds in one delay");
    ULONG line = Open(m, link);
    board_.Clear();
    board_.holdCloses = true;
    for (int round = 0; round < 2; ++round) {
      NDIS_TAPI_CLOSE close{1, line};
      ASSERT_EQ(Set(m, OID_TAPI_CLOSE, close), NDIS_STATUS_SUCCESS);
      line = Open(m, link);
      Settle(m);
      if (confirmedBetween && round == 0) {
        board_.ReleaseCloses();
        ASSERT_TRUE(board_.WaitFor(MGR_LINK_STACK, link));
        FromBoard(MGR_USER_OPENED, link);
        Settle(m);
      }
    }
    EXPECT_EQ(board_.Of(MGR_CLOSE_USER, link).size(), confirmedBetween ? 2u : 1u);
    board_.Clear();
    board_.holdCloses = false;
    board_.ReleaseCloses();
    Settle(m);
    ASSERT_TRUE(StateIs(link, 1));
    ASSERT_TRUE(board_.WaitFor(MGR_LINK_STACK, link));
    EXPECT_EQ(Codes(link), (std::vector<USHORT>{MGR_OPEN_USER, MGR_OPEN_STACK, MGR_LINK_STACK}));
    FromBoard(MGR_USER_OPENED, link);
    Settle(m);
    EXPECT_TRUE(ListensAgainAfterTheBoardsClose(link));
    ULONG call = 0;
    EXPECT_EQ(Call(m, line, "0123456", &call), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(orb::wan::LinkState(link), 4);
  }
}

// TAPI closes a listening line and opens it again while the board is late
// with the close's confirmation; the power goes down before it comes (the
// open is still waiting for it) and up again, and TAPI opens the line again.
// The confirmation comes on the board's thread at any point of that, with
// the timers running on another: no close goes out while one is
// outstanding, no other request before the close is answered, the line
// listens in the end, and the board's own later close of the user is taken
// as such. (A confirmation that wins the race with the power down lets the
// open go out, and the power down then closes the line in turn.)
TEST_F(WanCalls, APowerDownThatCatchesAReopenWaitingForItsCloseSendsNoSecondClose) {
  auto* m = Up("CVNMODEM", Modem(4, 0));
  enum When { kWithThePowerDown, kWhilePoweredDown, kAfterThePowerUp, kAfterTheReopen };
  const std::vector<USHORT> oneClose = {MGR_CLOSE_STACK, MGR_CLOSE_USER, MGR_OPEN_USER, MGR_OPEN_STACK,
                                        MGR_LINK_STACK};
  std::vector<USHORT> closedInTurn = oneClose;
  closedInTurn.insert(closedInTurn.end(), {MGR_CLOSE_USER, MGR_OPEN_USER, MGR_OPEN_STACK, MGR_LINK_STACK});
  for (When when : {kWithThePowerDown, kWhilePoweredDown, kAfterThePowerUp, kAfterTheReopen}) {
    const auto link = static_cast<USHORT>(when);
    SCOPED_TRACE(testing::Message() << "the confirmation comes at step " << when);
    ULONG line = Open(m, link);
    board_.Clear();
    std::atomic<bool> early{false}, secondClose{false};
    board_.SetArriving([&](const Placed& s) {
      if (s.session != link || board_.HeldCloses(link) == 0) return;
      (s.code == MGR_CLOSE_USER ? secondClose : early) = true;
    });
    board_.holdCloses = true;
    NDIS_TAPI_CLOSE close{1, line};
    ASSERT_EQ(Set(m, OID_TAPI_CLOSE, close), NDIS_STATUS_SUCCESS);
    Open(m, link);
    // The board confirms on its own thread while the timer ticks on another.
    auto confirm = [&] {
      std::thread board([&] { board_.ReleaseCloses(); });
      std::thread timer([] { Pass(6000); });
      board.join();
      timer.join();
    };
    ULONG power = 4;
    if (when == kWithThePowerDown) {
      std::thread board([&] { board_.ReleaseCloses(); });
      EXPECT_EQ(Set(m, OID_PNP_SET_POWER, power), NDIS_STATUS_SUCCESS);
      board.join();
    } else {
      ASSERT_EQ(Set(m, OID_PNP_SET_POWER, power), NDIS_STATUS_SUCCESS);
    }
    Settle(m);
    if (when == kWhilePoweredDown) confirm();
    Settle(m);
    power = 1;
    ASSERT_EQ(Set(m, OID_PNP_SET_POWER, power), NDIS_STATUS_SUCCESS);
    if (when == kAfterThePowerUp) confirm();
    Settle(m);
    line = Open(m, link);
    if (when == kAfterTheReopen) confirm();
    board_.holdCloses = false;
    board_.ReleaseCloses();
    Pass(6000);
    Settle(m);
    board_.SetArriving(nullptr);
    EXPECT_FALSE(secondClose) << "a close went out while one was outstanding";
    EXPECT_FALSE(early) << "the line's requests went out before its close was confirmed";
    const std::vector<USHORT> codes = Codes(link);
    EXPECT_TRUE(codes == oneClose || (when == kWithThePowerDown && codes == closedInTurn))
        << testing::PrintToString(codes);
    EXPECT_EQ(orb::wan::LinkState(link), 1);
    FromBoard(MGR_USER_OPENED, link);
    Settle(m);
    ASSERT_TRUE(ListensAgainAfterTheBoardsClose(link));
    ASSERT_TRUE(StateIs(link, 1));
    // Nothing is left waiting for a confirmation: closed and opened again
    // with the board answering at once, the line listens.
    close.hdLine = line;
    ASSERT_EQ(Set(m, OID_TAPI_CLOSE, close), NDIS_STATUS_SUCCESS);
    Settle(m);
    board_.Clear();
    Open(m, link);
    EXPECT_TRUE(board_.WaitFor(MGR_LINK_STACK, link));
    EXPECT_EQ(Codes(link), (std::vector<USHORT>{MGR_OPEN_USER, MGR_OPEN_STACK, MGR_LINK_STACK}));
  }
}

// The board stops answering while a line is closed, by TAPI or by a power
// down, and the close is lost: TAPI opens the line again, and its open waits
// for the close's answer. Each time the close has gone unanswered for the
// driver's time-out the line asks again; once the board answers again, so
// does the close, and the line listens.
TEST_F(WanCalls, AnOpenWaitingForALostCloseListensOnceTheBoardAnswersAgain) {
  auto* m = Up("CVNMODEM", Modem(2, 0));
  for (USHORT link : {0, 1}) {
    const bool powerDown = link == 1;
    SCOPED_TRACE(powerDown ? "closed by the power down" : "closed by TAPI");
    ULONG line = Open(m, link);
    Settle(m);
    board_.silent = true;
    if (powerDown) {
      ULONG power = 4;
      ASSERT_EQ(Set(m, OID_PNP_SET_POWER, power), NDIS_STATUS_SUCCESS);
      Settle(m);
      power = 1;
      ASSERT_EQ(Set(m, OID_PNP_SET_POWER, power), NDIS_STATUS_SUCCESS);
    } else {
      NDIS_TAPI_CLOSE close{1, line};
      ASSERT_EQ(Set(m, OID_TAPI_CLOSE, close), NDIS_STATUS_SUCCESS);
    }
    ASSERT_EQ(board_.Of(MGR_CLOSE_USER, link).size(), 1u);
    Open(m, link);
    board_.Clear();
    Pass(orb::wan::kCloseAnswerMs - 100);
    Settle(m);
    EXPECT_TRUE(Codes(link).empty()) << "asked again before the time-out";
    Pass(200);
    Settle(m);
    EXPECT_EQ(Codes(link), std::vector<USHORT>{MGR_CLOSE_USER}) << "the unanswered close is not asked again";
    board_.silent = false;
    board_.Clear();
    Pass(orb::wan::kCloseAnswerMs);
    ASSERT_TRUE(board_.WaitFor(MGR_LINK_STACK, link)) << "the line does not listen";
    EXPECT_EQ(Codes(link), (std::vector<USHORT>{MGR_CLOSE_USER, MGR_OPEN_USER, MGR_OPEN_STACK, MGR_LINK_STACK}));
    FromBoard(MGR_USER_OPENED, link);
    Settle(m);
    ASSERT_TRUE(StateIs(link, 1));
    EXPECT_TRUE(ListensAgainAfterTheBoardsClose(link));
  }
}

// The adapter restarts while TAPI opens a line: the line's open waits for
// its close, which the board lost and which the adapter's drop now answers,
// or TAPI opens the line while the adapter is down. Either way the line's
// user is refused while the adapter is down; the line asks again every 5 s
// as a line whose user the board closed, and listens once the adapter is
// back.
TEST_F(WanCalls, ALineOpenedWhileItsAdapterRestartsListensOnceTheAdapterIsBack) {
  auto* m = Up("CVNMODEM", Modem(2, 0));
  for (USHORT link : {0, 1}) {
    const bool waitedForItsClose = link == 0;
    SCOPED_TRACE(waitedForItsClose ? "the open waited for its close" : "opened while the adapter is down");
    if (waitedForItsClose) {
      ULONG line = Open(m, link);
      Settle(m);
      board_.silent = true;  // the close is lost
      NDIS_TAPI_CLOSE close{1, line};
      ASSERT_EQ(Set(m, OID_TAPI_CLOSE, close), NDIS_STATUS_SUCCESS);
      Open(m, link);
    }
    orb::mgr::DropAdapter(0);
    board_.Restarted();
    board_.silent = false;
    if (!waitedForItsClose) Open(m, link);
    // The user's open went out and was refused before the adapter is back.
    Settle(m);
    Settle(m);
    orb::mgr::AdapterOpened(0);
    board_.Clear();  // the module's registration with the board
    Pass(5000);
    ASSERT_TRUE(board_.WaitFor(MGR_OPEN_USER, link)) << "the refused open is not asked again";
    // The board takes its time to open the user: the line waits for it.
    Pass(1000);
    Settle(m);
    EXPECT_EQ(Codes(link), std::vector<USHORT>{MGR_OPEN_USER}) << "a stack opened before the user";
    FromBoard(MGR_USER_OPENED, link);
    ASSERT_TRUE(board_.WaitFor(MGR_LINK_STACK, link)) << "the line does not listen";
    Settle(m);
    EXPECT_EQ(Codes(link), (std::vector<USHORT>{MGR_OPEN_USER, MGR_OPEN_STACK, MGR_LINK_STACK}));
    EXPECT_EQ(orb::wan::LinkState(link), 1);
    Pass(5000);
    Settle(m);
    EXPECT_EQ(board_.Of(MGR_OPEN_USER, link).size(), 1u) << "asked again once opened";
    EXPECT_TRUE(ListensAgainAfterTheBoardsClose(link));
  }
}

TEST_F(WanCalls, RequestsCheckHandlesAndStates) {
  auto* m = Up("CVNBEARER", Isdn(0x9003, 4), {3, 3, 3, 3});
  NDIS_TAPI_OPEN open{1, 8, 1, 0};
  EXPECT_EQ(Query(m, OID_TAPI_OPEN, open), NDIS_STATUS_TAPI_NODEVICE);
  ULONG line = Open(m, 0);
  open.DeviceID = 0;
  EXPECT_EQ(Query(m, OID_TAPI_OPEN, open), NDIS_STATUS_TAPI_REINIT);
  ULONG call;
  EXPECT_EQ(Call(m, 99, "1", &call), NDIS_STATUS_TAPI_INVALLINEHANDLE);
  EXPECT_EQ(Call(m, line, "", &call), NDIS_STATUS_TAPI_INVALADDRESS);
  EXPECT_EQ(SetCall(m, OID_TAPI_ANSWER, line), NDIS_STATUS_TAPI_INVALCALLSTATE);
  EXPECT_EQ(SetCall(m, OID_TAPI_ANSWER, 77), NDIS_STATUS_TAPI_INVALCALLHANDLE);
  EXPECT_EQ(SetCall(m, OID_TAPI_DIAL, line), NDIS_STATUS_TAPI_OPERATIONUNAVAIL);
  NDIS_TAPI_SET_STATUS_MESSAGES bad{1, line, 0x00000001, 0};
  EXPECT_EQ(Set(m, OID_TAPI_SET_STATUS_MESSAGES, bad), NDIS_STATUS_TAPI_INVALLINESTATE);
  bad = {1, line, 0, 0x02};
  EXPECT_EQ(Set(m, OID_TAPI_SET_STATUS_MESSAGES, bad), NDIS_STATUS_TAPI_INVALADDRESSSTATE);
  NDIS_TAPI_NEGOTIATE_EXT_VERSION v{1, 0, 0x20000, 0x30000, 0};
  EXPECT_EQ(Query(m, OID_TAPI_NEGOTIATE_EXT_VERSION, v), NDIS_STATUS_TAPI_INCOMPATIBLEEXTVERSION);

  NDIS_TAPI_GET_DEV_CAPS caps{};
  caps.DeviceID = 1;
  caps.LineDevCaps.TotalSize = sizeof(LINE_DEV_CAPS);  // no room for the texts
  EXPECT_EQ(Query(m, OID_TAPI_GET_DEV_CAPS, caps), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(caps.LineDevCaps.PermanentLineID, 2u);
  EXPECT_EQ(caps.LineDevCaps.NeededSize, 236u + 15 + 27);
  EXPECT_EQ(caps.LineDevCaps.LineNameSize, 0u);
  EXPECT_EQ(caps.LineDevCaps.MaxRate, 64000u);
  EXPECT_EQ(caps.LineDevCaps.LineStates, 0x01040ECEu);
  struct {
    NDIS_TAPI_GET_DEV_CAPS r{};
    char room[64];
  } big;
  big.r.DeviceID = 1;
  big.r.LineDevCaps.TotalSize = sizeof(LINE_DEV_CAPS) + 64;
  EXPECT_EQ(Query(m, OID_TAPI_GET_DEV_CAPS, big), NDIS_STATUS_SUCCESS);
  const char* caps0 = reinterpret_cast<const char*>(&big.r.LineDevCaps);
  EXPECT_STREQ(caps0 + big.r.LineDevCaps.LineNameOffset, "K510/K511 ISDN Channel 002");
  EXPECT_STREQ(caps0 + big.r.LineDevCaps.ProviderInfoOffset, "ISDN");

  NDIS_TAPI_GET_CALL_STATUS status{};
  status.hdCall = line;
  status.CallStatus.TotalSize = sizeof(LINE_CALL_STATUS);
  EXPECT_EQ(Query(m, OID_TAPI_GET_CALL_STATUS, status), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(status.CallStatus.CallState, LINECALLSTATE_IDLE);
  EXPECT_EQ(status.CallStatus.CallFeatures, 0u);
}

TEST_F(WanCalls, IncomingCallIsScreenedOfferedAnsweredAndCarriesFrames) {
  Device d = Isdn(0x9010, 1);
  d.multi["CallingFilterList"] = Bytes{'5', '5', '5', '1', '2', '3', '4', 0, 0};
  auto* m = Up("CVNBEARER", d, {3});
  ULONG line = Open(m, 0);
  board_.Clear();

  // A number that only appears inside another element does not pass.
  Bytes display = {0x28, 10, 0x6C, 8, 0x81, '5', '5', '5', '1', '2', '3', '4'};
  Bytes elements = display;
  Bytes other = Calling("9999999");
  elements.insert(elements.end(), other.begin(), other.end());
  auto hidden = Offer(elements);
  FromBoard(MGR_SUBMIT_IDENT, 0, hidden);
  ASSERT_TRUE(board_.WaitFor(MGR_IDENT_REJECT, 0));
  EXPECT_EQ(board_.Of(MGR_IDENT_REJECT, 0)[0].data, Joined(hidden));
  EXPECT_EQ(orb::wan::LinkState(0), 1);
  EXPECT_FALSE(orb::wan::HasOffer(0));
  board_.Clear();

  auto offer = Offer(Calling("5551234"));
  FromBoard(MGR_SUBMIT_IDENT, 0, offer);
  ASSERT_TRUE(StateIs(0, 5));
  ASSERT_TRUE(Eventually([&] { return upper_.HasEvent(LINE_CALLSTATE, LINECALLSTATE_OFFERING); }));
  EXPECT_TRUE(upper_.HasEvent(LINE_NEWCALL, 1));
  EXPECT_TRUE(upper_.HasEvent(LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING));
  // A second offer meanwhile goes back at once with its own data.
  auto second = Offer(Calling("5550000"));
  FromBoard(MGR_SUBMIT_IDENT, 0, second);
  ASSERT_TRUE(board_.WaitFor(MGR_IDENT_REJECT, 0));
  EXPECT_EQ(board_.Of(MGR_IDENT_REJECT, 0)[0].data, Joined(second));

  ASSERT_EQ(SetCall(m, OID_TAPI_ANSWER, 1), NDIS_STATUS_SUCCESS);
  auto accepts = board_.Of(MGR_IDENT_ACCEPT, 0);
  ASSERT_EQ(accepts.size(), 1u);
  EXPECT_EQ(accepts[0].data, Joined(offer));
  // Accepted: a slow activation does not withdraw it.
  Pass(2100);
  Settle(m);
  EXPECT_EQ(orb::wan::LinkState(0), 5);
  EXPECT_EQ(board_.Of(MGR_IDENT_REJECT, 0).size(), 1u);
  FromBoard(MGR_STACK_ACTIVE, 0);
  ASSERT_TRUE(StateIs(0, 6));
  FromBoard(MGR_STACK_TRAFFIC_ON, 0);
  ASSERT_TRUE(StateIs(0, 7));
  ASSERT_TRUE(Eventually([&] { return upper_.Copy(upper_.lineUps).size() == 1; }));

  // Before TAPI asked for the call's device id, frames are not passed up.
  FromBoard(STD_DATA_IND, 0, {Bytes{1, 2, 3}});
  Settle(m);
  EXPECT_TRUE(upper_.Copy(upper_.frames).empty());
  NDIS_STATUS st;
  ULONG context = GetId(m, 1, "NDIS", &st);
  EXPECT_EQ(st, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(context, upper_.Copy(upper_.lineUps)[0].NdisLinkContext);
  EXPECT_EQ(GetId(m, 1, "tapi/line", &st), 0u) << "device id 0";
  GetId(m, 1, "comm", &st);
  EXPECT_EQ(st, NDIS_STATUS_TAPI_INVALDEVICECLASS);
  FromBoard(STD_DATA_IND, 0, {Bytes{4, 5, 6}});
  ASSERT_TRUE(Eventually([&] { return upper_.Copy(upper_.frames).size() == 1; }));
  EXPECT_EQ(upper_.Copy(upper_.frames)[0], (Bytes{4, 5, 6}));

  // The network clears: the call drops and waits for TAPI.
  FromBoard(MGR_STACK_TRAFFIC_OFF, 0);
  ASSERT_TRUE(StateIs(0, 2));
  ASSERT_TRUE(Eventually([&] { return upper_.HasEvent(LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED); }));
  EXPECT_EQ(upper_.Copy(upper_.lineDowns).size(), 1u);
  board_.Clear();
  EXPECT_EQ(SetCall(m, OID_TAPI_DROP, 1), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Codes(0), (std::vector<USHORT>{MGR_OPEN_STACK, MGR_LINK_STACK}));
  EXPECT_EQ(orb::wan::LinkState(0), 1);
  (void)line;
}

// Calls offered one after the other on a line opened once, each answered,
// connected, asked for its device id, carrying a frame, ended by the network
// and dropped. A modem's rate (0: none reported) comes after the traffic.
class WanCallsInARow : public WanCalls {
 protected:
  void OneCall(orb::ndis::Miniport* m, UCHAR n, ULONG rate) {
    const size_t ups = upper_.Copy(upper_.lineUps).size(), frames = upper_.Copy(upper_.frames).size();
    FromBoard(MGR_SUBMIT_IDENT, 0, Offer(Calling("5551234")));
    ASSERT_TRUE(StateIs(0, 5));
    ASSERT_EQ(SetCall(m, OID_TAPI_ANSWER, 1), NDIS_STATUS_SUCCESS);
    FromBoard(MGR_STACK_ACTIVE, 0);
    ASSERT_TRUE(StateIs(0, 6));
    FromBoard(MGR_STACK_TRAFFIC_ON, 0);
    ASSERT_TRUE(StateIs(0, 7));
    ASSERT_TRUE(Eventually([&] { return upper_.Copy(upper_.lineUps).size() == ups + 1; }))
        << "call " << int(n) << ": its line comes up with its traffic";
    if (rate != 0) {
      Bytes speed = {0x10, 53, 4, 0, 0, 0, 0};
      speed[3] = static_cast<UCHAR>(rate >> 24);
      speed[4] = static_cast<UCHAR>(rate >> 16);
      speed[5] = static_cast<UCHAR>(rate >> 8);
      speed[6] = static_cast<UCHAR>(rate);
      FromBoard(DM_PARAMETERS, 0, {speed});
      ASSERT_TRUE(Eventually([&] { return upper_.Copy(upper_.lineUps).size() == ups + 2; }));
    }
    NDIS_STATUS st;
    EXPECT_EQ(GetId(m, 1, "NDIS", &st), upper_.Copy(upper_.lineUps).back().NdisLinkContext) << "call " << int(n);
    EXPECT_EQ(st, NDIS_STATUS_SUCCESS);
    FromBoard(STD_DATA_IND, 0, {Bytes{n, n}});
    ASSERT_TRUE(Eventually([&] { return upper_.Copy(upper_.frames).size() == frames + 1; }))
        << "call " << int(n) << ": its frame is passed up";
    EXPECT_EQ(upper_.Copy(upper_.frames).back(), (Bytes{n, n}));
    FromBoard(MGR_STACK_TRAFFIC_OFF, 0);
    ASSERT_TRUE(StateIs(0, 2));
    ASSERT_EQ(SetCall(m, OID_TAPI_DROP, 1), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(StateIs(0, 1));
    ASSERT_TRUE(Eventually([&] { return upper_.Copy(upper_.lineDowns).size() == n; }));
  }
};

// Each call is a call of its own: its line comes up when its traffic starts,
// whatever TAPI asked of an earlier call of the line, and its frames are
// passed up once TAPI asked for its device id.
TEST_F(WanCallsInARow, EachCallOfALineOpenedOnceComesUpAndCarriesFrames) {
  auto* m = Up("CVNBEARER", Isdn(0x9010, 1), {3});
  Open(m, 0);
  for (UCHAR n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_NO_FATAL_FAILURE(OneCall(m, n, 0));
  }
  for (const NDIS_MAC_LINE_UP& up : upper_.Copy(upper_.lineUps)) EXPECT_EQ(up.LinkSpeed, 640u);
}

// A modem's line comes up at the instance's speed until the modem reports
// the call's own rate: a later call's line up does not carry an earlier
// call's rate.
TEST_F(WanCallsInARow, EachModemCallComesUpAtTheInstancesSpeedThenAtItsOwnRate) {
  auto* m = Up("CVNMODEM", Modem(2, 0));
  Open(m, 0);
  ASSERT_NO_FATAL_FAILURE(OneCall(m, 1, 64000));
  ASSERT_NO_FATAL_FAILURE(OneCall(m, 2, 33600));
  std::vector<ULONG> speeds;
  for (const NDIS_MAC_LINE_UP& up : upper_.Copy(upper_.lineUps)) speeds.push_back(up.LinkSpeed);
  EXPECT_EQ(speeds, (std::vector<ULONG>{560, 640, 560, 336}));
}

TEST_F(WanCalls, UnansweredOfferTimesOutAndCancelledOfferIsWithdrawn) {
  auto* m = Up("CVNMODEM", Modem(2, 0));
  Open(m, 0);
  Open(m, 1);
  auto offer = Offer(Calling("1"));
  FromBoard(MGR_SUBMIT_IDENT, 0, offer);
  ASSERT_TRUE(StateIs(0, 5));
  Pass(1980);
  Settle(m);
  EXPECT_EQ(orb::wan::LinkState(0), 5);
  Pass(40);
  ASSERT_TRUE(StateIs(0, 2));
  auto rejects = board_.Of(MGR_IDENT_REJECT, 0);
  ASSERT_EQ(rejects.size(), 1u);
  EXPECT_EQ(rejects[0].data, Joined(offer));

  // The caller gives up on link 1's offer: it is no longer offered.
  FromBoard(MGR_SUBMIT_IDENT, 1, Offer(Calling("2")));
  ASSERT_TRUE(StateIs(1, 5));
  FromBoard(MGR_IDENT_CANCELED, 1);
  ASSERT_TRUE(StateIs(1, 2));
  EXPECT_FALSE(orb::wan::HasOffer(1));
  EXPECT_TRUE(board_.Of(MGR_IDENT_REJECT, 1).empty()) << "a cancelled offer is not rejected";
  EXPECT_EQ(SetCall(m, OID_TAPI_ANSWER, 2), NDIS_STATUS_TAPI_INVALCALLSTATE);
}

TEST_F(WanCalls, OfferWithoutDigitalDataMediaIsRejected) {
  auto* m = Up("CVNMODEM", Modem(1, 0));
  Open(m, 0, 0x10);
  FromBoard(MGR_SUBMIT_IDENT, 0, Offer(Calling("1")));
  ASSERT_TRUE(board_.WaitFor(MGR_IDENT_REJECT, 0));
  EXPECT_EQ(orb::wan::LinkState(0), 1);
}

// Calls offered on a listening line and dropped by TAPI, one after the
// other, while NDIS keeps querying the link speed from a thread of its own:
// the line task now and then finds NDIS inside the miniport, and the events
// it makes then wait in the miniport's queue. TAPI hears each call's events
// in the order the task made them (the new call before its state), as with
// nobody else inside the miniport.
TEST_F(WanCalls, AnOffersEventsKeepTheirOrderWhileNdisQueriesTheMiniport) {
  auto* m = Up("CVNMODEM", Modem(2, 0));
  Open(m, 0);
  constexpr int kCalls = 3000;
  // TAPI's drops: each stays TAPI's until it is completed.
  std::vector<NDIS_TAPI_DROP> drops(kCalls + 1, NDIS_TAPI_DROP{1, 1, 0, {0}});
  int made = 0;
  auto oneCall = [&] {
    FromBoard(MGR_SUBMIT_IDENT, 0, Offer(Calling("1")));
    ULONG read = 0, needed = 0;
    EXPECT_EQ(orb::ndis::Set(m, OID_TAPI_DROP, &drops[made++], sizeof(NDIS_TAPI_DROP), &read, &needed),
              NDIS_STATUS_PENDING);
  };
  auto settled = [&](int completions) {
    return Eventually([&] { return upper_.Completions() >= completions; });
  };
  using Seen = std::tuple<ULONG, ULONG, ULONG>;  // message, first and second parameter
  auto seenFrom = [&](size_t from) {
    std::vector<Seen> out;
    auto events = upper_.Copy(upper_.events);
    for (size_t i = from; i < events.size(); ++i) out.emplace_back(events[i].Msg, events[i].Param1, events[i].Param2);
    return out;
  };
  Settle(m);
  size_t start = upper_.Copy(upper_.events).size();
  int completions = upper_.Completions();
  oneCall();
  ASSERT_TRUE(settled(++completions));
  const std::vector<Seen> each = seenFrom(start);
  ASSERT_EQ(std::get<0>(each.front()), static_cast<ULONG>(LINE_NEWCALL));
  ASSERT_EQ(orb::wan::LinkState(0), 1);

  std::atomic<bool> stop{false};
  std::thread ndis([&] {
    while (!stop) {
      ULONG speed = 0, written = 0, needed = 0;
      EXPECT_EQ(orb::ndis::Query(m, OID_GEN_LINK_SPEED, &speed, 4, &written, &needed), NDIS_STATUS_SUCCESS);
    }
  });
  start = upper_.Copy(upper_.events).size();
  for (int call = 0; call < kCalls; ++call) {
    // A few drops at most wait for the task at a time.
    ASSERT_TRUE(settled(completions + call - 4));
    oneCall();
  }
  ASSERT_TRUE(settled(completions + kCalls));
  stop = true;
  ndis.join();
  const std::vector<Seen> seen = seenFrom(start);
  ASSERT_EQ(seen.size(), each.size() * kCalls);
  for (int call = 0; call < kCalls; ++call) {
    const std::vector<Seen> got(seen.begin() + call * each.size(), seen.begin() + (call + 1) * each.size());
    ASSERT_EQ(got, each) << "call " << call;
  }
}

class WanData : public WanCalls {
 protected:
  void SetUp() override {
    m_ = Up("CVNMODEM", Modem(2, 0));
    line_ = Open(m_, 0);
    ULONG call;
    ASSERT_EQ(Call(m_, line_, "0123456", &call), NDIS_STATUS_SUCCESS);
    FromBoard(MGR_STACK_TRAFFIC_ON, 0);
    ASSERT_TRUE(StateIs(0, 7));
    board_.Clear();
    for (auto& f : frames_) f = {0x7E, 0x01};
    for (size_t i = 0; i < 10; ++i) {
      packets_[i].CurrentBuffer = frames_[i].data();
      packets_[i].CurrentLength = 2;
      frames_[i][1] = static_cast<UCHAR>(i);
    }
  }
  Bytes Seven(UCHAR n) {
    Bytes p(8, 0);
    p[7] = n;
    return p;
  }
  orb::ndis::Miniport* m_ = nullptr;
  ULONG line_ = 0;
  Bytes frames_[10];
  NDIS_WAN_PACKET packets_[10]{};
};

TEST_F(WanData, TheWindowHoldsTheNinthPacketUntilAConfirmation) {
  for (int i = 0; i < 8; ++i) EXPECT_EQ(orb::ndis::Send(m_, 1, &packets_[i]), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(orb::ndis::Send(m_, 1, &packets_[8]), NDIS_STATUS_PENDING);
  EXPECT_EQ(board_.Of(STD_DATA_REQ, 0).size(), 8u);
  FromBoard(STD_DATA_CONF, 0, {}, Seven(1));
  ASSERT_TRUE(board_.WaitFor(STD_DATA_REQ, 0, 9));
  EXPECT_EQ(board_.Of(STD_DATA_REQ, 0)[8].data, frames_[8]);
  ASSERT_TRUE(Eventually([&] { return upper_.Copy(upper_.sent).size() == 1; }));
  EXPECT_EQ(upper_.Copy(upper_.sent)[0], &packets_[8]);
  USHORT unconfirmed, toAck;
  orb::wan::LinkCounts(0, &unconfirmed, &toAck);
  EXPECT_EQ(unconfirmed, 8);
  EXPECT_EQ(toAck, 0) << "a confirmation is no frame to acknowledge";
}

TEST_F(WanData, ReceivedFramesAreAcknowledgedByCount) {
  for (int i = 0; i < 3; ++i) FromBoard(STD_DATA_IND, 0, {Bytes{UCHAR(i)}});
  ASSERT_TRUE(Eventually([&] { return upper_.Copy(upper_.frames).size() == 3; }));
  EXPECT_TRUE(board_.Of(STD_DATA_ACK, 0).empty());
  // A send carries the count and clears it.
  EXPECT_EQ(orb::ndis::Send(m_, 1, &packets_[0]), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(board_.Of(STD_DATA_REQ, 0)[0].param[7], 3);
  for (int i = 0; i < 4; ++i) FromBoard(STD_DATA_IND, 0, {Bytes{UCHAR(i)}});
  ASSERT_TRUE(board_.WaitFor(STD_DATA_ACK, 0));
  auto acks = board_.Of(STD_DATA_ACK, 0);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].param[7], 4);
  // Confirmations count nothing.
  FromBoard(STD_DATA_CONF, 0, {}, Seven(1));
  FromBoard(STD_DATA_CONF, 0, {}, Seven(0));
  Settle(m_);
  USHORT unconfirmed, toAck;
  orb::wan::LinkCounts(0, &unconfirmed, &toAck);
  EXPECT_EQ(toAck, 0);
  EXPECT_EQ(unconfirmed, 0);
}

TEST_F(WanData, ModemSpeedIsReportedWithANewLineUp) {
  FromBoard(DM_PARAMETERS, 0, {Bytes{0x10, 53, 4, 0x00, 0x00, 0x70, 0x80}});
  ASSERT_TRUE(Eventually([&] { return upper_.Copy(upper_.lineUps).size() == 2; }));
  auto ups = upper_.Copy(upper_.lineUps);
  EXPECT_EQ(ups[0].LinkSpeed, 560u);
  EXPECT_EQ(ups[1].LinkSpeed, 288u);
  EXPECT_EQ(ups[1].NdisLinkContext, ups[0].NdisLinkContext) << "the same link";
}

TEST_F(WanData, PowerDownAndHaltLeaveNoProfileBehind) {
  NDIS_TAPI_OPEN open{1, 1, 1, 0};
  ASSERT_EQ(Query(m_, OID_TAPI_OPEN, open), NDIS_STATUS_SUCCESS);
  board_.Clear();
  ULONG d3 = 4;
  ASSERT_EQ(Set(m_, OID_PNP_SET_POWER, d3), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(orb::wan::LinkState(0), 0);
  EXPECT_EQ(orb::wan::LinkState(1), 0);
  auto deleted = board_.Of(MGR_DELETE_NAME, 0);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].Name(), "OWANDM_1");
  EXPECT_EQ(board_.Of(MGR_CLOSE_USER, 1).size(), 1u);
  ASSERT_TRUE(Eventually([&] { return upper_.Copy(upper_.lineDowns).size() == 1; }));
}

TEST_F(WanData, BoardClosingAListeningLineIsReopened) {
  NDIS_TAPI_OPEN open{1, 1, 1, 0};
  ASSERT_EQ(Query(m_, OID_TAPI_OPEN, open), NDIS_STATUS_SUCCESS);
  board_.Clear();
  FromBoard(MGR_USER_CLOSED, 1);
  ASSERT_TRUE(board_.WaitFor(MGR_OPEN_USER, 1));
  EXPECT_EQ(orb::wan::LinkState(1), 0);
  // Refused: tried again five seconds later.
  Bytes refused(8, 0);
  refused[0] = 0x7F;
  refused[1] = 0x01;
  FromBoard(MGR_USER_ERR, 1, {}, refused);
  Settle(m_);
  Pass(5000);
  ASSERT_TRUE(board_.WaitFor(MGR_OPEN_USER, 1, 2));
  FromBoard(MGR_USER_OPENED, 1);
  ASSERT_TRUE(StateIs(1, 1));
  ASSERT_TRUE(board_.WaitFor(MGR_OPEN_STACK, 1));
  ASSERT_TRUE(board_.WaitFor(MGR_LINK_STACK, 1)) << "linked once the board opened it";
  EXPECT_EQ(board_.Of(MGR_LINK_STACK, 1)[0].data, (Bytes{0, 1}));
}

// A link that was refused its listening stack while opening again tries the
// open once more a second later, and links the stack once it is opened.
TEST_F(WanData, RefusedListeningStackIsOpenedAgainASecondLater) {
  NDIS_TAPI_OPEN open{1, 1, 1, 0};
  ASSERT_EQ(Query(m_, OID_TAPI_OPEN, open), NDIS_STATUS_SUCCESS);
  board_.Clear();  // the open's own requests: the user's new open is awaited below
  FromBoard(MGR_USER_CLOSED, 1);
  ASSERT_TRUE(board_.WaitFor(MGR_OPEN_USER, 1));
  board_.Clear();
  board_.Forget("SDM___CNDI_0000");  // refused while the store lacks it
  FromBoard(MGR_USER_OPENED, 1);
  ASSERT_TRUE(board_.WaitFor(MGR_OPEN_STACK, 1));
  // The refusal is handled before the clock moves: the second try is timed from it.
  ASSERT_TRUE(board_.WaitForAnswers());
  Settle(m_);
  board_.Store("SDM___CNDI_0000");
  Pass(900);
  Settle(m_);
  EXPECT_EQ(board_.Of(MGR_OPEN_STACK, 1).size(), 1u) << "not before the second is up";
  Pass(200);
  ASSERT_TRUE(board_.WaitFor(MGR_OPEN_STACK, 1, 2));
  EXPECT_EQ(board_.Of(MGR_OPEN_STACK, 1)[1].Name(), "SDM___CNDI_0000");
  ASSERT_TRUE(board_.WaitFor(MGR_LINK_STACK, 1)) << "linked once opened";
  EXPECT_EQ(board_.Of(MGR_LINK_STACK, 1)[0].data, (Bytes{0, 1}));
  Pass(1100);
  Settle(m_);
  EXPECT_EQ(board_.Of(MGR_OPEN_STACK, 1).size(), 2u) << "opened: no more tries";
  EXPECT_EQ(board_.Of(MGR_LINK_STACK, 1).size(), 1u);
  EXPECT_EQ(orb::wan::LinkState(1), 1);
}

// A modem link's asynchronous control character maps go to the board with
// the link information; an ISDN link keeps them without telling the board.
TEST_F(WanData, LinkInformationCarriesTheModemsCharacterMaps) {
  NDIS_WAN_SET_LINK_INFO info{};
  info.NdisLinkHandle = 1;
  info.MaxSendFrameSize = 1500;
  info.SendACCM = 0x000A0000;
  info.RecvACCM = 0xFFFFFFFF;
  ASSERT_EQ(Set(m_, OID_WAN_SET_LINK_INFO, info), NDIS_STATUS_SUCCESS);
  auto send = board_.Of(DM_SET_SEND_ACCM, 0), recv = board_.Of(DM_SET_RECV_ACCM, 0);
  ASSERT_EQ(send.size(), 1u);
  ASSERT_EQ(recv.size(), 1u);
  EXPECT_EQ(send[0].data, (Bytes{0x28, 4, 0x00, 0x0A, 0x00, 0x00}));
  EXPECT_EQ(recv[0].data, (Bytes{0x29, 4, 0xFF, 0xFF, 0xFF, 0xFF}));
  NDIS_WAN_GET_LINK_INFO back{};
  back.NdisLinkHandle = 1;
  ASSERT_EQ(Query(m_, OID_WAN_GET_LINK_INFO, back), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(back.SendACCM, 0x000A0000u);
  EXPECT_EQ(back.RecvACCM, 0xFFFFFFFFu);
  info.NdisLinkHandle = 99;
  EXPECT_EQ(Set(m_, OID_WAN_SET_LINK_INFO, info), NDIS_STATUS_INVALID_DATA);
  EXPECT_EQ(board_.Of(DM_SET_SEND_ACCM, 0).size(), 1u);
}

TEST_F(WanCalls, IsdnLinkInformationSendsNoCharacterMaps) {
  auto* m = Up("CVNBEARER", Isdn(0x9010, 1), {3});
  board_.Clear();
  NDIS_WAN_SET_LINK_INFO info{};
  info.NdisLinkHandle = 1;
  info.SendACCM = 0x000A0000;
  ASSERT_EQ(Set(m, OID_WAN_SET_LINK_INFO, info), NDIS_STATUS_SUCCESS);
  Settle(m);
  EXPECT_TRUE(board_.Of(DM_SET_SEND_ACCM).empty());
  EXPECT_TRUE(board_.Of(DM_SET_RECV_ACCM).empty());
  NDIS_WAN_GET_LINK_INFO back{};
  back.NdisLinkHandle = 1;
  ASSERT_EQ(Query(m, OID_WAN_GET_LINK_INFO, back), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(back.SendACCM, 0x000A0000u);
}

// The device configuration: four bytes of the driver's own, given to a
// caller with room for them; its NDIS or line class only; set is accepted
// and changes nothing.
TEST_F(WanCalls, DeviceConfigurationOfTheNdisAndLineClasses) {
  auto* m = Up("CVNMODEM", Modem(2, 0));
  struct GetConfig {
    NDIS_TAPI_GET_DEV_CONFIG r{};
    UCHAR config[4] = {};
    char cls[16] = {};
  };
  struct Case {
    ULONG device;
    const char* cls;
    ULONG room;  // the caller's TotalSize
    NDIS_STATUS status;
    ULONG used, needed, stringSize;
  };
  const Case cases[] = {
      {0, "tapi/line", sizeof(VAR_STRING) + 4, NDIS_STATUS_SUCCESS, 28, 28, 4},
      {1, "NDIS", sizeof(VAR_STRING) + 4, NDIS_STATUS_SUCCESS, 28, 28, 4},
      {0, "ndis", sizeof(VAR_STRING), NDIS_STATUS_SUCCESS, 24, 28, 0},
      {0, "comm", sizeof(VAR_STRING) + 4, NDIS_STATUS_TAPI_INVALDEVICECLASS, 0, 0, 0},
      {2, "ndis", sizeof(VAR_STRING) + 4, NDIS_STATUS_TAPI_NODEVICE, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " device " + std::to_string(c.device) + " room " + std::to_string(c.room));
    GetConfig g;
    g.r.DeviceID = c.device;
    g.r.DeviceClassOffset = offsetof(GetConfig, cls);
    g.r.DeviceClassSize = static_cast<ULONG>(std::strlen(c.cls) + 1);
    std::strcpy(g.cls, c.cls);
    g.r.DeviceConfig.TotalSize = c.room;
    ASSERT_EQ(Query(m, OID_TAPI_GET_DEV_CONFIG, g), c.status);
    if (c.status != NDIS_STATUS_SUCCESS) continue;
    EXPECT_EQ(g.r.DeviceConfig.UsedSize, c.used);
    EXPECT_EQ(g.r.DeviceConfig.NeededSize, c.needed);
    EXPECT_EQ(g.r.DeviceConfig.StringSize, c.stringSize);
    EXPECT_EQ(g.r.DeviceConfig.StringFormat, static_cast<ULONG>(STRINGFORMAT_BINARY));
    if (c.stringSize) {
      EXPECT_EQ(g.r.DeviceConfig.StringOffset, sizeof(VAR_STRING));
      EXPECT_EQ(Bytes(g.config, g.config + 4), (Bytes{0xEF, 0xBE, 0xAD, 0xDE}));
    } else {
      EXPECT_EQ(Bytes(g.config, g.config + 4), Bytes(4, 0)) << "nothing written past the caller's room";
    }
  }
  struct SetConfig {
    NDIS_TAPI_SET_DEV_CONFIG r{};
    UCHAR more[3] = {};
    char cls[16] = {};
  };
  const std::tuple<ULONG, const char*, NDIS_STATUS> sets[] = {
      {0, "tapi/line", NDIS_STATUS_SUCCESS},
      {1, "NDIS", NDIS_STATUS_SUCCESS},
      {0, "comm/datamodem", NDIS_STATUS_TAPI_INVALDEVICECLASS},
      {5, "ndis", NDIS_STATUS_TAPI_NODEVICE},
  };
  for (const auto& [device, cls, status] : sets) {
    SCOPED_TRACE(cls);
    SetConfig sc;
    sc.r.DeviceID = device;
    sc.r.DeviceClassOffset = offsetof(SetConfig, cls);
    sc.r.DeviceClassSize = static_cast<ULONG>(std::strlen(cls) + 1);
    std::strcpy(sc.cls, cls);
    sc.r.DeviceConfigSize = 4;
    EXPECT_EQ(Set(m, OID_TAPI_SET_DEV_CONFIG, sc), status);
  }
}

// A connected call that carries nothing the program sends for the idle
// time-out is dropped; each send starts the time again. Without a time-out
// a call is never dropped for idleness.
class WanIdle : public WanCalls {
 protected:
  // A modem call with the time-out, connected, a frame sent after 1.5 s, and
  // 2.1 s passed since.
  void IdleAfterASend(const char* idle) {
    Device d = Modem(2, 0);
    d.text["IdleTimeout"] = idle;
    m_ = Up("CVNMODEM", d);
    ULONG line = Open(m_, 0), call = 0;
    ASSERT_EQ(Call(m_, line, "0123456", &call), NDIS_STATUS_SUCCESS);
    FromBoard(MGR_STACK_TRAFFIC_ON, 0);
    ASSERT_TRUE(StateIs(0, 7));
    board_.Clear();
    UCHAR frame[2] = {0xFF, 0x03};
    NDIS_WAN_PACKET packet{};
    packet.CurrentBuffer = frame;
    packet.CurrentLength = 2;
    Pass(1500);
    Settle(m_);
    EXPECT_EQ(orb::ndis::Send(m_, 1, &packet), NDIS_STATUS_SUCCESS);
    Pass(1500);
    Settle(m_);
    EXPECT_EQ(orb::wan::LinkState(0), 7) << "the send started the time again";
    Pass(600);
    Settle(m_);
  }
  orb::ndis::Miniport* m_ = nullptr;
};

TEST_F(WanIdle, AnIdleCallIsDroppedAfterTheTimeOut) {
  ASSERT_NO_FATAL_FAILURE(IdleAfterASend("2"));
  ASSERT_TRUE(StateIs(0, 2));
  EXPECT_TRUE(upper_.HasEvent(LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED));
  EXPECT_EQ(upper_.Copy(upper_.lineDowns).size(), 1u);
  EXPECT_FALSE(board_.Of(MGR_CLOSE_STACK, 0).empty()) << "the call's stack is withdrawn";
}

TEST_F(WanIdle, WithoutATimeOutACallIsNeverDroppedForIdleness) {
  ASSERT_NO_FATAL_FAILURE(IdleAfterASend("0"));
  Pass(60000);
  Settle(m_);
  EXPECT_EQ(orb::wan::LinkState(0), 7);
  EXPECT_TRUE(upper_.Copy(upper_.lineDowns).empty());
  EXPECT_TRUE(board_.Of(MGR_CLOSE_STACK, 0).empty());
}

}  // namespace

namespace {

using namespace wantest;

class WanRecords : public WanData {};

TEST_F(WanRecords, HaltDeletesTheCallsProfileAndClosesTheSessions) {
  Halt(m_);
  auto deleted = board_.Of(MGR_DELETE_NAME, 0);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].Name(), "OWANDM_1");
  EXPECT_EQ(board_.Of(MGR_CLOSE_USER, 240).size(), 1u);
  EXPECT_EQ(board_.Of(MGR_CLOSE_USER, 0).size(), 1u);
  EXPECT_EQ(orb::wan::InstanceCount(), 0u);
}

TEST_F(WanRecords, AddressCapsCallInfoAndStatusRecords) {
  struct {
    NDIS_TAPI_GET_ADDRESS_CAPS r{};
    char room[32];
  } caps;
  caps.r.DeviceID = 1;
  caps.r.AddressCaps.TotalSize = sizeof(LINE_ADDRESS_CAPS) + 32;
  ASSERT_EQ(Query(m_, OID_TAPI_GET_ADDRESS_CAPS, caps), NDIS_STATUS_SUCCESS);
  const LINE_ADDRESS_CAPS& c = caps.r.AddressCaps;
  EXPECT_STREQ(reinterpret_cast<const char*>(&c) + c.AddressOffset, "5 2 0");
  EXPECT_EQ(c.CallStates, 0x4317u);
  EXPECT_EQ(c.AddrCapFlags, 0x00100020u);
  EXPECT_EQ(c.CallFeatures, 0x85u);
  caps.r.AddressID = 1;
  EXPECT_EQ(Query(m_, OID_TAPI_GET_ADDRESS_CAPS, caps), NDIS_STATUS_TAPI_INVALADDRESSID);

  NDIS_TAPI_GET_CALL_INFO info{};
  info.hdCall = line_;
  info.CallInfo.TotalSize = sizeof(LINE_CALL_INFO);
  ASSERT_EQ(Query(m_, OID_TAPI_GET_CALL_INFO, info), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(info.CallInfo.Rate, 56000u);
  EXPECT_EQ(info.CallInfo.Origin, 1u) << "an outgoing call";
  EXPECT_EQ(info.CallInfo.Trunk, 0xFFFFFFFFu);
  EXPECT_EQ(info.CallInfo.CallerID.Flags, 0x40u);

  NDIS_TAPI_GET_CALL_STATUS status{};
  status.hdCall = line_;
  status.CallStatus.TotalSize = sizeof(LINE_CALL_STATUS);
  ASSERT_EQ(Query(m_, OID_TAPI_GET_CALL_STATUS, status), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(status.CallStatus.CallState, LINECALLSTATE_CONNECTED);
  EXPECT_EQ(status.CallStatus.CallFeatures, 0x85u);

  NDIS_TAPI_GET_ADDRESS_STATUS address{};
  address.hdLine = line_;
  address.AddressStatus.TotalSize = sizeof(LINE_ADDRESS_STATUS);
  ASSERT_EQ(Query(m_, OID_TAPI_GET_ADDRESS_STATUS, address), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(address.AddressStatus.NumInUse, 1u);
  EXPECT_EQ(address.AddressStatus.NumActiveCalls, 1u);
  EXPECT_EQ(address.AddressStatus.AddressFeatures, 0u);

  NDIS_TAPI_SET_CALL_PARAMS params{1, line_, 0, 0, 64000, 0, {}};
  EXPECT_EQ(Set(m_, OID_TAPI_SET_CALL_PARAMS, params), NDIS_STATUS_TAPI_INVALRATE) << "above the modem's speed";
  params.MaxRate = 56000;
  params.BearerMode = 0x01;
  EXPECT_EQ(Set(m_, OID_TAPI_SET_CALL_PARAMS, params), NDIS_STATUS_TAPI_INVALBEARERMODE);
  params.BearerMode = LINEBEARERMODE_DATA;
  EXPECT_EQ(Set(m_, OID_TAPI_SET_CALL_PARAMS, params), NDIS_STATUS_SUCCESS);
}

}  // namespace
