// Call sessions against scripted board answers: what the service sends for
// each indication (outgoing calls, the modem's clearing, refusals on call
// sessions, card resets, the supervision tick and adapter events).
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cvntrunk/callsetup.h"
#include "cvntrunk/frame.h"
#include "cvntrunk/mvipswitch.h"
#include "cvntrunk/network.h"
#include "cvntrunk/records.h"
#include "cvntrunk/resource.h"
#include "cvntrunk/settings.h"
#include "cvntrunk/supervision.h"
#include "cvntrunk/trace.h"
#include "cvntrunklog/messages.h"
#include "gt4api/extension.h"
#include "runtime/primcodes.h"
#include "testsupport/machine_root.h"
#include "win32/clock.h"
#include "win32/win32.h"

namespace {

using namespace cvntrunk;
using Bytes = std::vector<BYTE>;

struct Sent {
  WORD ref, code;
  Bytes data;
  int group;  // the exchange that carried it: one per lone send, one per group
  BYTE flags;
  Bytes address;
};

std::vector<std::string>* g_lines = nullptr;

struct TrunkCalls : ::testing::Test {
  std::vector<Sent> sent;
  std::vector<std::string> lines;
  int groups = 0;
  // What the board refuses (nothing unless a test says).
  std::function<bool(const GT4_PRIM_DESC&)> refuse;
  std::vector<WORD> refused;  // the codes refused, in order

  // The board takes a primitive sent alone or in a group: false when refused.
  bool Take(const GT4_PRIM_DESC& d) {
    if (refuse && refuse(d)) {
      refused.push_back(d.Code);
      return false;
    }
    sent.push_back({d.Session, d.Code, d.Data ? Bytes(d.Data, d.Data + d.Length) : Bytes{}, groups, d.Flags,
                    Bytes(d.Param, d.Param + sizeof d.Param)});
    return true;
  }

  void SetUp() override {
    g_lines = &lines;
    Trace() = TraceSettings{};
    Trace().on = true;
    Trace().logLevel = 0;
    orb::win32::SetDebugOutputSink([](const std::string& t) { g_lines->push_back(t.substr(19)); });
    orb::clk::UseVirtual(1'700'000'000'000ull);
    ASSERT_TRUE(bInitRecords());
    Settings() = ServiceSettings{};
    MvipIoctl() = nullptr;
    PrimSink() = [this](const GT4_PRIM_DESC& d) {
      ++groups;
      return Take(d) ? TRUE : FALSE;
    };
    PrimGroupSink() = [this](GT4_PRIM_DESC* d, DWORD count) {
      ++groups;
      DWORD n = 0;
      while (n < count && Take(d[n])) ++n;
      return n;
    };
    // The default machine: network cards on adapters 0 and 1, and adapter 2
    // with modems (network entry 2, resource entry 0); all on the bus, ready.
    Records& t = Tables();
    for (BYTE i = 0; i < 3; ++i) {
      NetCardEntry& n = t.net[i];
      n.state = CARD_READY;
      n.adapter = i;
      n.shared = 1;
      n.resourceIndex = i == 2 ? 0 : kNone;
      n.changeTime = NowSeconds();
      std::strcpy(n.listeningStack, kDefaultListeningStack);
    }
    ResCardEntry& r = t.res[0];
    r.state = CARD_READY;
    r.adapter = 2;
    r.shared = 1;
    r.networkIndex = 2;
    r.changeTime = NowSeconds();
    t.netCount = 3;
    t.resCount = 1;
  }
  void TearDown() override {
    SendsThenGetSink() = nullptr;
    BeforeWaiting();  // what the test left held goes to its own sinks
    PrimSink() = nullptr;
    PrimGroupSink() = nullptr;
    refuse = nullptr;
    refused.clear();
    orb::clk::UseReal();
    orb::win32::SetDebugOutputSink(nullptr);
    Trace() = TraceSettings{};
  }

  // An indication for a reference: data and parameter words (big-endian).
  static ReceiveSlot Slot(WORD ref, WORD code, Bytes& data, const std::vector<WORD>& words = {}) {
    ReceiveSlot slot;
    slot.desc.Session = ref;
    slot.desc.Code = code;
    for (size_t i = 0; i < words.size() && i < 4; ++i) {
      slot.desc.Param[2 * i] = static_cast<BYTE>(words[i] >> 8);
      slot.desc.Param[2 * i + 1] = static_cast<BYTE>(words[i]);
    }
    slot.desc.Length = static_cast<WORD>(data.size());
    slot.desc.Data = data.empty() ? nullptr : data.data();
    return slot;
  }
  void Indicate(WORD ref, WORD code, Bytes data = {}, std::vector<WORD> words = {}) {
    ReceiveSlot slot = Slot(ref, code, data, words);
    if (ref >= kFirstResourceRef && ref < kFirstNetworkRef) {
      gbHandleResEvent(&slot);
    } else {
      gbHandleNetEvent(&slot);
    }
  }
  // The board confirms the close of a connected call (42 s long) that modem
  // card 0 took with it: the record is free, and the call ended in the event
  // log once, as the card's reset ends it.
  void ExpectEndedWithModemCard0(CallRecord& r) {
    Indicate(r.index, MGR_USER_CLOSED);
    EXPECT_TRUE(IsFree(r));
    const std::string index = std::to_string(r.index);
    EXPECT_EQ(Count("END Call " + index + " - "), 1);
    EXPECT_TRUE(Traced("END Call " + index + " - Duration 42 (modem card 0 reset)"));
  }
  // An adapter event about the adapter, as the library hands it on.
  static BOOL AdapterEvent(WORD code, BYTE adapter) {
    Bytes data{0, 0, 0, adapter};
    ReceiveSlot slot = Slot(kAdapterEventRef, code, data);
    return bHandlePnpEvent(&slot);
  }
  // The same through the main loop's delivery, to the handlers it installs.
  static void Deliver(WORD ref, WORD code, Bytes data = {}, const std::vector<WORD>& words = {}) {
    Handlers().network = [](ReceiveSlot* s) { gbHandleNetEvent(s); };
    Handlers().resource = [](ReceiveSlot* s) { gbHandleResEvent(s); };
    ReceiveSlot slot = Slot(ref, code, data, words);
    DeliverReceived(&slot);
    Handlers().network = nullptr;
    Handlers().resource = nullptr;
  }
  // The main loop's receive when the library holds nothing for the service
  // (it goes to the driver): what is held goes with it. No client here: the
  // receive itself fails once the sends went to the test's sinks, unless
  // the test plays the library (SendsThenGetSink).
  BOOL ReceiveAtTheDriver() {
    GT4_PRIM_DESC desc{};
    return ReceiveWithPosted(&desc, nullptr);
  }
  std::vector<WORD> Codes() const {
    std::vector<WORD> codes;
    for (const Sent& s : sent) codes.push_back(s.code);
    return codes;
  }
  // How the primitives sent went together: the number of each exchange's, in order.
  std::vector<int> Groups() const {
    std::vector<int> sizes;
    for (size_t i = 0; i < sent.size(); ++i) {
      if (i == 0 || sent[i].group != sent[i - 1].group) sizes.push_back(0);
      ++sizes.back();
    }
    return sizes;
  }
  // How many trace lines hold the text.
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }
  bool Traced(const std::string& text) const {
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  static bool IsFree(const CallRecord& r) { return r.state == IDLE && r.next != nullptr; }
  // A record taken from the free list and made active in a state (a
  // connected call with its BEGIN in the event log).
  CallRecord& Active(BYTE network, BYTE direction, BYTE state, WORD status) {
    CallRecord* r = Tables().freeList->gpGetQueue();
    r->networkIndex = network;
    r->direction = direction;
    r->state = state;
    r->status = status;
    r->logged = state == CONNECTED;
    r->changeTime = NowSeconds();
    Tables().active->Append(r);
    return *r;
  }
  // A call given to a modem of card 0 under the id, counted on that card.
  static void ModemCall(CallRecord& r, BYTE callId) {
    r.resourceIndex = 0;
    r.modemCallId = callId;
    Tables().res[0].callIdMap[callId - 0x80] = 1;
    ++Tables().res[0].calls;
  }
  // A call in on the network card, given to a modem of card 0 (id 0x84)
  // and connected by the modem's answer.
  CallRecord& ConnectedModemCall(BYTE network) {
    CallRecord& r = Active(network, 'I', LINE_CONNECTING_END, 0x07C3);
    ModemCall(r, 0x84);
    Indicate(r.index, 0x1001, {0x01, 2, 1, 2});
    return r;
  }
  // A modem's request for an outgoing call to the number.
  void ConnInd(const std::string& number, BYTE callId) {
    Bytes items = {0x0D, 1, CHAN_3KHZ, 0x0E, static_cast<BYTE>(number.size())};
    items.insert(items.end(), number.begin(), number.end());
    items.insert(items.end(), {0x10, 1, callId});
    Indicate(kFirstResourceRef, 0x2200, items);
  }
  // A call offered on a listening session: MGR_SUBMIT_IDENT in three
  // fragments (the caller's session 0x2A of the ISDN module in the first, a
  // SETUP for "200" in the third).
  const Bytes kIdent[3] = {{0x00, 0x10, 0x00, 0x2A},
                           {0x05, 0x06},
                           {0x08, 0x01, 0x81, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA3, 0x70, 0x04, 0x81, '2', '0', '0'}};
  void SubmitIdent(CallRecord& r) {
    ReceiveSlot slots[3];
    for (int i = 0; i < 3; ++i) {
      slots[i].desc.Session = static_cast<WORD>(r.index);
      slots[i].desc.Code = 0x7F09;
      slots[i].desc.Length = static_cast<WORD>(kIdent[i].size());
      slots[i].desc.Data = const_cast<BYTE*>(kIdent[i].data());
      slots[i].desc.Flags = i < 2 ? 1 : 0;
      slots[i].next = i < 2 ? i + 1 : -1;
    }
    gbHandleNetEvent(&slots[0]);
  }
  // A second modem card on the bus (adapter 3, no network card of its own), ready.
  void SecondModemCard() {
    ResCardEntry& other = Tables().res[1];
    other.state = CARD_READY;
    other.adapter = 3;
    other.shared = 1;
    other.networkIndex = kNone;
    other.changeTime = NowSeconds();
    Tables().resCount = 2;
  }
  CallRecord* Outgoing() {
    for (CallRecord& r : Tables().calls) {
      if (r.direction == 'O' && r.state != IDLE) return &r;
    }
    return nullptr;
  }
};


// A modem's call on its own board, end to end: the per-call profile and
// stack are added, opened and linked; the channel is handed to the modem
// with DM_CC_CONN_ACK; the network clears and the session is taken down one
// answer at a time, its names deleted, the record freed.
TEST_F(TrunkCalls, AnOutgoingCallIsPlacedConnectedAndCleared) {
  ConnInd("0-123 456", 0x05);
  CallRecord* found = Outgoing();
  ASSERT_NE(found, nullptr);
  CallRecord& r = *found;
  const WORD ref = r.index;
  EXPECT_EQ(r.networkIndex, 2) << "the network card of the modem's own board first";
  EXPECT_STREQ(r.remoteNumber, "0123456") << "digits only";
  EXPECT_EQ(r.modemCallId, 0x05);
  EXPECT_EQ(r.channelType, CHAN_3KHZ);
  EXPECT_EQ(Tables().res[0].calls, 1);
  ASSERT_EQ(Codes(), (std::vector<WORD>{0x7F01}));
  EXPECT_EQ(sent[0].ref, ref);

  char stack[16], profile[16], definition[40];
  OutgoingStackName(r.index, stack);
  OutgoingProfileName(r.index, profile);
  OutgoingStackDefinition(r.index, definition);
  BYTE record[kProfileRoom];
  const size_t n = BuildOutgoingProfile(r.index, 0x00, "0123456", CHAN_3KHZ, Settings().outgoing, record);
  struct Step {
    WORD indication, request;
    Bytes data;
  } steps[] = {
      {MGR_USER_OPENED, 0x7F09, Bytes(record, record + n)},
      {MGR_PROFILE_ADDED, 0x7F0A, Bytes(definition, definition + std::strlen(definition) + 1)},
      {MGR_PROFILE_STACK_ADDED, 0x7F03, Bytes(stack, stack + std::strlen(stack) + 1)},
      {MGR_STACK_OPENED, 0x7F05, {0, 2}},
  };
  for (const Step& s : steps) {
    sent.clear();
    Indicate(ref, s.indication);
    ASSERT_EQ(sent.size(), 1u) << std::hex << s.indication;
    EXPECT_EQ(sent[0].code, s.request);
    EXPECT_EQ(sent[0].data, s.data) << std::hex << s.request;
  }
  EXPECT_EQ(r.status, 0x01FF);
  Indicate(ref, MGR_STACK_LINKED);
  Indicate(ref, MGR_STACK_ACTIVE);
  EXPECT_EQ(r.state, LINE_CONNECTING_END);
  Indicate(ref, MGR_STACK_TRAFFIC_ON);
  sent.clear();
  Indicate(ref, 0x1001, {0x01, 2, 1, 2});  // port 1, channel 2
  ASSERT_EQ(r.state, CONNECTED);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, DM_CC_CONN_ACK);
  EXPECT_EQ(sent[0].ref, kFirstResourceRef);
  const BYTE value = static_cast<BYTE>(r.resourceSlot * 2 + (r.resourceStream == 6 ? 1 : 0));
  EXPECT_EQ(sent[0].data, (Bytes{0x10, 1, 0x05, 0x11, 1, 0, 0x12, 1, value}));
  EXPECT_TRUE(Traced("BEGIN Call " + std::to_string(r.index) + " - Sense O - Local  - Remote 0123456"));

  // The network clears: the modem first, then the session answer by answer.
  sent.clear();
  Indicate(ref, MGR_STACK_UNLINKED, {}, {0, 0, 16, 0});
  EXPECT_EQ(r.state, MODEM_DISCONNECTING);
  EXPECT_EQ(Codes(), (std::vector<WORD>{DM_CC_DISC_REQ}));
  Indicate(kFirstResourceRef, DM_CC_DISC_CNF, {0x10, 1, 0x05, 0x11, 1, 0});
  EXPECT_EQ(r.state, LINE_DISCONNECTING);
  Indicate(ref, MGR_STACK_CLOSED);
  Indicate(ref, MGR_NAME_DELETED);
  Indicate(ref, MGR_NAME_DELETED);
  ASSERT_EQ(Codes(), (std::vector<WORD>{DM_CC_DISC_REQ, 0x7F02, 0x7F0B, 0x7F0B, 0x7F00}));
  EXPECT_EQ(sent[2].data, Bytes(stack, stack + std::strlen(stack) + 1));
  EXPECT_EQ(sent[3].data, Bytes(profile, profile + std::strlen(profile) + 1));
  Indicate(ref, MGR_USER_CLOSED);
  EXPECT_TRUE(IsFree(r));
  EXPECT_EQ(Tables().res[0].calls, 0);
  EXPECT_EQ(Tables().net[2].calls, 0);
}

TEST_F(TrunkCalls, AModemsRequestThatFindsNoLineIsRefused) {
  struct Case {
    const char* name;
    std::string number;
    bool linesReady;
    std::string remote;  // the number kept, when placed
  } cases[] = {
      {"24 digits are cut to 20", "123456789012345678901234", true, "12345678901234567890"},
      {"no ready network card", "555", false, ""},
  };
  for (const Case& c : cases) {
    SetUp();
    for (NetCardEntry& n : Tables().net) if (!c.linesReady) n.state = CARD_FAILING;
    ConnInd(c.number, 0x07);
    CallRecord* r = Outgoing();
    if (c.linesReady) {
      ASSERT_NE(r, nullptr) << c.name;
      EXPECT_STREQ(r->remoteNumber, c.remote.c_str()) << c.name;
      EXPECT_TRUE(Traced("called number too long (24) => truncation")) << c.name;
    } else {
      EXPECT_EQ(r, nullptr) << c.name;
      ASSERT_EQ(Codes(), (std::vector<WORD>{DM_CC_CONN_ACK})) << c.name;
      EXPECT_EQ(sent[0].data, (Bytes{0x10, 1, 0x07, 0x11, 1, 1})) << c.name << ": cause 1, no timeslot";
      EXPECT_EQ(Tables().freeList->Count(), kCalls) << c.name;
      EXPECT_EQ(Tables().res[0].calls, 0) << c.name;
    }
    TearDown();
    sent.clear();
    lines.clear();
  }
}

// An outgoing call the network refuses moves to a ready network card it has
// not tried; with none left its modem hears cause 1.
TEST_F(TrunkCalls, ARefusedOutgoingCallTriesTheNextCard) {
  ConnInd("555", 0x05);
  CallRecord& first = *Outgoing();
  ASSERT_EQ(first.networkIndex, 2);
  sent.clear();
  Indicate(first.index, MGR_STACK_UNLINKED, {}, {0, 0, 17, 0});
  EXPECT_EQ(first.state, LINE_DISCONNECTING);
  EXPECT_EQ(first.modemCallId, kNone) << "the modem belongs to the new call";
  CallRecord* second = nullptr;
  for (CallRecord& r : Tables().calls) {
    if (&r != &first && r.direction == 'O' && r.state == LINE_CONNECTING_BEGIN) second = &r;
  }
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->networkIndex, 0) << "the first untried ready card in index order";
  EXPECT_EQ(second->modemCallId, 0x05);
  EXPECT_STREQ(second->remoteNumber, "555");
  EXPECT_EQ(second->tried[2], 1);
  EXPECT_EQ(Tables().res[0].calls, 1);
  for (WORD c : Codes()) EXPECT_NE(c, DM_CC_CONN_ACK) << "the modem is not told while another card tries";

  // Cards 0 and 1 refuse too: the modem gets cause 1.
  Indicate(second->index, MGR_USER_ERR, {}, {0x7F09, 1, 0});  // MGR_ADD_PROFILE refused
  CallRecord* third = nullptr;
  for (CallRecord& r : Tables().calls) {
    if (r.direction == 'O' && r.state == LINE_CONNECTING_BEGIN) third = &r;
  }
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->networkIndex, 1);
  sent.clear();
  Indicate(third->index, MGR_STACK_UNLINKED, {}, {0, 0, 17, 0});
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().code, DM_CC_CONN_ACK);
  EXPECT_EQ(sent.back().data, (Bytes{0x10, 1, 0x05, 0x11, 1, 1}));
  EXPECT_EQ(Tables().res[0].calls, 0);
}

// The modem clears a connected incoming call: the END line with its cause,
// DM_CC_DISC_ACK, its call id freed and the session taken down step by step.
TEST_F(TrunkCalls, TheModemClearsAConnectedCall) {
  CallRecord& r = Active(2, 'I', CONNECTED, 0x0603);
  r.resourceIndex = 0;
  r.modemCallId = 0x80;
  Tables().res[0].callIdMap[0] = 1;
  Tables().res[0].calls = 1;
  orb::clk::Advance(7000);
  Indicate(kFirstResourceRef, DM_CC_DISC_IND, {0x10, 1, 0x80, 0x11, 1, 3});
  EXPECT_TRUE(Traced("END Call " + std::to_string(r.index) + " - Duration 7 (MODEM cause 0x3)"));
  ASSERT_EQ(Codes(), (std::vector<WORD>{DM_CC_DISC_ACK, 0x7F04}));
  EXPECT_EQ(sent[0].data, (Bytes{0x10, 1, 0x80}));
  EXPECT_EQ(r.state, LINE_DISCONNECTING);
  EXPECT_EQ(r.modemCallId, kNone);
  EXPECT_EQ(Tables().res[0].callIdMap[0], 0);
  EXPECT_EQ(Tables().res[0].calls, 0);

  // A DISC_IND for an id nobody holds is traced and dropped.
  sent.clear();
  Indicate(kFirstResourceRef, DM_CC_DISC_IND, {0x10, 1, 0x99, 0x11, 1, 0});
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(Traced("no call for DISC_IND on card 0 - call id 153"));
}

// The B channel cannot be given to the modem (no channel identification, or
// the bus join refused): the modem is told and the call session's teardown
// starts at once, one answer at a time, instead of waiting for the
// supervision.
TEST_F(TrunkCalls, AChannelThatCannotBeJoinedResetsTheCall) {
  MvipIoctl() = [](DWORD, DWORD, SWDEVIOCTL_PARMS*) -> DWORD { return 201; };
  struct Case {
    const char* name;
    BYTE direction;
    Bytes parameters;
    std::vector<WORD> codes;  // to the modem, then the session's first teardown step
    Bytes modemData;
  } cases[] = {
      {"incoming, join refused", 'I', {0x01, 2, 1, 2}, {DM_CC_DISC_REQ, 0x7F04}, {0x10, 1, 0x83, 0x11, 1, 1}},
      {"incoming, no channel identification", 'I', {0x02, 1, 0}, {DM_CC_DISC_REQ, 0x7F04}, {0x10, 1, 0x83, 0x11, 1, 1}},
      {"outgoing, join refused", 'O', {0x01, 2, 1, 2}, {DM_CC_CONN_ACK, 0x7F04}, {0x10, 1, 0x83, 0x11, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    // A call on card 0's line with a modem of card 2: the join crosses the bus.
    CallRecord& r = Active(0, c.direction, LINE_CONNECTING_END, c.direction == 'O' ? 0x07FF : 0x07C3);
    r.resourceIndex = 0;
    r.modemCallId = 0x83;
    Tables().res[0].callIdMap[3] = 1;
    Indicate(r.index, 0x1001, c.parameters);
    ASSERT_EQ(Codes(), c.codes);
    EXPECT_EQ(sent[0].data, c.modemData);
    EXPECT_EQ(sent[1].ref, r.index);
    EXPECT_EQ(r.state, LINE_DISCONNECTING);
    EXPECT_TRUE(Traced("[bNetRecvIsdnParm] : reset call due to a failure"));
    // The board's answers take the session down step by step.
    sent.clear();
    Indicate(r.index, MGR_STACK_UNLINKED, {}, {0, 0, 0, 0});
    EXPECT_EQ(Codes(), std::vector<WORD>{0x7F02});
    Indicate(r.index, MGR_STACK_CLOSED);
    if (c.direction == 'O') {
      Indicate(r.index, MGR_NAME_DELETED);
      Indicate(r.index, MGR_NAME_DELETED);
    }
    EXPECT_EQ(sent.back().code, 0x7F00);
    Indicate(r.index, MGR_USER_CLOSED);
    EXPECT_TRUE(IsFree(r));
  }
}

// A modem takes an offered call: the accept's two fragments and the new
// listening session's MGR_OPEN_USER reach the board in one exchange, in that
// order. A refusal stops the group where it stands and does what it does to
// a request sent alone: an accept not sent clears the modem and no listener
// is opened; a listener not opened leaves the call accepted.
TEST_F(TrunkCalls, TheAcceptGoesWithTheNewListenersOpen) {
  struct Case {
    const char* name;
    int refusedAt;  // the request of the three refused, -1 none
    std::vector<WORD> board;
    std::vector<int> groups;
    BYTE state;
    int listening;
    bool listenerOpened;
  } cases[] = {
      {"all sent", -1, {0x7F07, 0x7F07, 0x7F01}, {3}, LINE_CONNECTING_END, 8, true},
      {"first fragment refused", 0, {DM_CC_DISC_REQ}, {1}, LINE_CONNECTING_BEGIN, 8, false},
      {"second fragment refused", 1, {0x7F07, DM_CC_DISC_REQ}, {1, 1}, LINE_CONNECTING_BEGIN, 8, false},
      {"the listener's open refused", 2, {0x7F07, 0x7F07}, {2}, LINE_CONNECTING_END, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    CallRecord& r = Active(2, 'I', INCOMING_CALL_SUBMITTING, 0x1383);
    r.resourceIndex = 0;
    r.modemCallId = 0x80;
    r.tried[0] = 1;
    Tables().res[0].callIdMap[0] = 1;
    Tables().net[2].listening = 8;
    const Bytes first = {0x00, 0x10, 0x00, 0x2A}, second = {0x05, 0x06, 0x07};
    std::memcpy(r.first, first.data(), first.size());
    r.firstLength = static_cast<BYTE>(first.size());
    std::memcpy(r.second, second.data(), second.size());
    r.secondLength = static_cast<BYTE>(second.size());
    const int free = Tables().freeList->Count();
    int seen = 0;
    refuse = [&](const GT4_PRIM_DESC&) { return seen++ == c.refusedAt; };

    Indicate(kFirstResourceRef, 0x2203, {0x10, 1, 0x80, 0x11, 1, 0});
    EXPECT_EQ(Codes(), c.board);
    EXPECT_EQ(Groups(), c.groups);
    EXPECT_EQ(refused.size(), c.refusedAt < 0 ? 0u : 1u) << "nothing after a refusal is tried";
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(Tables().net[2].listening, c.listening);
    EXPECT_EQ(Tables().freeList->Count(), c.listenerOpened ? free - 1 : free) << "a listener not opened is given back";
    if (c.refusedAt < 0) {
      EXPECT_EQ(sent[0].data, first);
      EXPECT_EQ(sent[0].flags, 1);
      EXPECT_EQ(sent[1].data, second);
      EXPECT_EQ(sent[1].flags, 0);
      EXPECT_EQ(sent[2].data, (Bytes{0xFF, 0xFF, 0, 2}));
      const CallRecord& listener = Tables().calls[sent[2].ref];
      EXPECT_EQ(listener.state, LINE_CONNECTING_BEGIN);
      EXPECT_EQ(listener.direction, 'I');
      EXPECT_EQ(listener.status, ST_OPEN_USR);
      EXPECT_EQ(Tables().res[0].calls, 1);
    }
    if (c.state == LINE_CONNECTING_BEGIN) {
      EXPECT_EQ(sent.back().data, (Bytes{0x10, 1, 0x80, 0x11, 1, 1})) << "the modem cleared with cause 1";
    }
    if (c.refusedAt == 2) {
      EXPECT_TRUE(Traced("[bResRecvConnCnf] : failed to start an incoming session on network card 2"));
    }
    TearDown();
    sent.clear();
    lines.clear();
  }
}

// A call offered to a modem: DM_CC_CONN_REQ and the alert to the caller go
// to the board in one exchange. An offer one modem card refuses stops its
// group before the alert, and the next card's offer carries it; with every
// card refusing (or no other ready), the call is rejected with its two
// fragments together. An offer made while the main loop handles a received
// primitive (and holds the requests nobody waits for) goes at once all the
// same, to the same traces.
TEST_F(TrunkCalls, AnOfferGoesWithItsAlert) {
  struct Case {
    const char* name;
    bool (*refuse)(const GT4_PRIM_DESC&);
    std::vector<WORD> board;
    std::vector<WORD> refs;
    BYTE state, resource;
    bool otherCard = true;  // a second modem card is ready
  } cases[] = {
      {"offered to the board's own modems", [](const GT4_PRIM_DESC&) { return false; }, {0x2202, 0x7E30},
       {kFirstResourceRef, kFirstNetworkRef + 2}, INCOMING_CALL_SUBMITTING, 0},
      {"the own modems refuse: the next card",
       [](const GT4_PRIM_DESC& d) { return d.Code == 0x2202 && d.Session == kFirstResourceRef; }, {0x2202, 0x7E30},
       {kFirstResourceRef + 1, kFirstNetworkRef + 2}, INCOMING_CALL_SUBMITTING, 1},
      {"every card refuses: rejected", [](const GT4_PRIM_DESC& d) { return d.Code == 0x2202; }, {0x7F08, 0x7F08},
       {0, 0}, LINE_CONNECTING_BEGIN, kNone},
      {"the own modems refuse, no other card ready: rejected",
       [](const GT4_PRIM_DESC& d) { return d.Code == 0x2202 && d.Session == kFirstResourceRef; }, {0x7F08, 0x7F08},
       {0, 0}, LINE_CONNECTING_BEGIN, kNone, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> atOnce;
    for (bool held : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (held ? ", while requests are held" : ", alone"));
      SetUp();
      if (c.otherCard) SecondModemCard();
      CallRecord& r = Active(2, 'I', LINE_CONNECTING_BEGIN, 0x0383);
      refuse = c.refuse;
      HoldPosted() = held;
      SubmitIdent(r);
      if (held) {
        EXPECT_EQ(lines, atOnce);
      } else {
        atOnce = lines;
      }
      ASSERT_EQ(Codes(), c.board);
      EXPECT_EQ(Groups(), (std::vector<int>{2}));
      for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].ref, c.refs[i] ? c.refs[i] : r.index) << i;
      }
      EXPECT_EQ(r.state, c.state);
      EXPECT_EQ(r.resourceIndex, c.resource);
      if (c.board[1] == 0x7E30) {
        EXPECT_EQ(sent[1].address, (Bytes{0x10, 0x2A, 0, 0, 0, 0, 0, 0})) << "the caller's session of the ISDN module";
        EXPECT_TRUE(Traced("[bNetRecvSubmitId]: LayerRef module 0x10 - session 02a (BigEndian)"));
      } else {
        EXPECT_EQ(sent[0].data, kIdent[0]);
        EXPECT_EQ(sent[1].data, kIdent[1]);
      }
      EXPECT_EQ(Tables().res[0].callIdMap[0], c.resource == 0 ? 1 : 0) << "an id taken for an offer not sent is free";
      TearDown();
      sent.clear();
      lines.clear();
    }
  }
}

// What the service holds goes with its receive, in one exchange: here a
// modem's clearing and a call's close. A request refused as it goes is
// traced, whether the refusal answers at once or completes the overlapped
// receive, and the receive is posted again with the requests not tried.
TEST_F(TrunkCalls, HeldRequestsGoWithTheReceiveAndARefusalIsTraced) {
  enum Refusal { kNone, kAtOnce, kLater };
  struct Case {
    const char* name;
    Refusal refusal;
  } cases[] = {{"all sent", kNone}, {"the clearing refused at once", kAtOnce}, {"the clearing refused later", kLater}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::vector<std::vector<WORD>> withReceive;  // what each receive carried
    DWORD* results = nullptr;
    SendsThenGetSink() = [&](GT4_PRIM_DESC* d, DWORD n, DWORD* statuses, GT4_PRIM_DESC* desc, LPOVERLAPPED) -> BOOL {
      withReceive.emplace_back();
      for (DWORD k = 0; k < n; ++k) withReceive.back().push_back(d[k].Code);
      if (c.refusal != kNone && withReceive.size() == 1) {
        results = statuses;
        if (c.refusal == kLater) {
          SetLastError(ERROR_IO_PENDING);
          return FALSE;
        }
        statuses[0] = GT4_ERR_BAD_MGR_REF;
        SetLastError(GT4_ERR_SENDS_REFUSED);
        return FALSE;
      }
      ++groups;
      for (DWORD k = 0; k < n; ++k) {
        EXPECT_TRUE(Take(d[k]));
        statuses[k] = GT4_OK;
      }
      desc->Code = MGR_STACK_OPENED;
      return TRUE;
    };
    HoldPosted() = true;
    PostPrim("clearing", kFirstResourceRef, DM_CC_DISC_REQ);
    PostPrim("close", 5, MGR_CLOSE_USER);
    ASSERT_TRUE(sent.empty()) << "held";
    GT4_PRIM_DESC desc{};
    BOOL got = ReceiveWithPosted(&desc, nullptr);
    if (c.refusal == kLater) {
      ASSERT_FALSE(got);
      ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
      EXPECT_FALSE(Traced("GT4SendPrim failed")) << "nothing known before the completion";
      results[0] = GT4_ERR_BAD_MGR_REF;  // as the library fills them on completion
      SetLastError(GT4_ERR_SENDS_REFUSED);
      EXPECT_FALSE(ReceiveWithPostedDone(false)) << "no primitive: the receive is posted again";
      got = ReceiveWithPosted(&desc, nullptr);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(desc.Code, MGR_STACK_OPENED);
    EXPECT_FALSE(HoldPosted());
    ASSERT_FALSE(withReceive.empty());
    EXPECT_EQ(withReceive[0], (std::vector<WORD>{DM_CC_DISC_REQ, MGR_CLOSE_USER}));
    if (c.refusal == kNone) {
      EXPECT_EQ(withReceive.size(), 1u);
      EXPECT_EQ(Codes(), (std::vector<WORD>{DM_CC_DISC_REQ, MGR_CLOSE_USER}));
      EXPECT_FALSE(Traced("GT4SendPrim failed"));
    } else {
      EXPECT_EQ(withReceive, (std::vector<std::vector<WORD>>{{DM_CC_DISC_REQ, MGR_CLOSE_USER}, {MGR_CLOSE_USER}}));
      EXPECT_EQ(Codes(), (std::vector<WORD>{MGR_CLOSE_USER}));
      EXPECT_EQ(Count("[clearing] : GT4SendPrim failed"), 1);
    }
    TearDown();
    sent.clear();
    lines.clear();
  }
}

// Requests that went with a receive left waiting, which the service's stop
// cancels: the library says they were sent (the driver waits only once all
// went), so the stop sends none of them again.
TEST_F(TrunkCalls, RequestsThatWentWithAReceiveCancelledAtTheStopGoOnce) {
  DWORD* results = nullptr;
  DWORD count = 0;
  SendsThenGetSink() = [&](GT4_PRIM_DESC* d, DWORD n, DWORD* statuses, GT4_PRIM_DESC*, LPOVERLAPPED) -> BOOL {
    ++groups;
    for (DWORD k = 0; k < n; ++k) EXPECT_TRUE(Take(d[k]));
    results = statuses;
    count = n;
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  };
  HoldPosted() = true;
  PostPrim("held", 5, MGR_CLOSE_USER);
  PostPrim("held", 6, MGR_CLOSE_USER);
  GT4_PRIM_DESC desc{};
  ASSERT_FALSE(ReceiveWithPosted(&desc, nullptr));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  ASSERT_EQ(count, 2u);
  // The stop: the receive cancelled, the results filled as the library
  // fills them then.
  std::fill(results, results + count, GT4_OK);
  SetLastError(ERROR_OPERATION_ABORTED);
  ReceiveWithPostedDone(false);
  HoldPosted() = false;
  SendPosted();
  EXPECT_EQ(Codes(), (std::vector<WORD>{MGR_CLOSE_USER, MGR_CLOSE_USER})) << "each once";
  EXPECT_FALSE(Traced("GT4SendPrim failed"));
}

// While received primitives are handled, a request nobody waits for (the
// modem's clearing of a call the network cleared) is held; the next call's
// offer with its alert goes at once and takes it in front: they reach the
// board in one exchange. A refusal of the held clearing stops nothing after
// it. A held clearing reaches its modem before any request of the MVIP
// library, and when the service sends what it holds.
std::size_t g_sentAtMvip = 0;
std::vector<Sent>* g_sent = nullptr;

TEST_F(TrunkCalls, AClearingHeldGoesWithTheNextRequest) {
  auto connected = [&](BYTE callId) -> CallRecord& {
    CallRecord& r = Active(2, 'I', CONNECTED, 0x0603);
    r.resourceIndex = 0;
    r.modemCallId = callId;
    Tables().res[0].callIdMap[callId - 0x80] = 1;
    return r;
  };
  for (bool refuseClearing : {false, true}) {
    SCOPED_TRACE(refuseClearing ? "the clearing refused" : "both sent");
    SetUp();
    if (refuseClearing) refuse = [](const GT4_PRIM_DESC& d) { return d.Code == DM_CC_DISC_REQ; };
    CallRecord& call = connected(0x85);
    CallRecord& listener = Active(2, 'I', LINE_CONNECTING_BEGIN, 0x0383);
    HoldPosted() = true;
    Indicate(call.index, MGR_STACK_UNLINKED, {}, {0, 0, 16, 0});
    EXPECT_EQ(call.state, MODEM_DISCONNECTING);
    EXPECT_TRUE(sent.empty()) << "held";
    SubmitIdent(listener);
    EXPECT_EQ(Codes(), refuseClearing ? (std::vector<WORD>{0x2202, 0x7E30})
                                      : (std::vector<WORD>{DM_CC_DISC_REQ, 0x2202, 0x7E30}));
    EXPECT_EQ(Groups(), refuseClearing ? (std::vector<int>{2}) : (std::vector<int>{3}));
    EXPECT_EQ(listener.state, INCOMING_CALL_SUBMITTING);
    const std::size_t before = sent.size();
    BeforeWaiting();
    EXPECT_EQ(sent.size(), before) << "nothing more held";
    if (refuseClearing) {
      EXPECT_EQ(refused, (std::vector<WORD>{DM_CC_DISC_REQ}));
      EXPECT_TRUE(Traced("[gvResResetCall] : GT4SendPrim failed"));
    } else {
      EXPECT_EQ(sent[0].data, (Bytes{0x10, 1, 0x85, 0x11, 1, 0}));
    }
    TearDown();
    sent.clear();
    lines.clear();
  }

  // Before the MVIP library's requests: a call joined over the bus while a
  // clearing is held finds it sent.
  SetUp();
  g_sent = &sent;
  g_sentAtMvip = 99;
  MvipIoctl() = [](DWORD, DWORD, SWDEVIOCTL_PARMS*) -> DWORD {
    g_sentAtMvip = g_sent->size();
    return 201;
  };
  CallRecord& cleared = connected(0x85);
  CallRecord& joined = Active(0, 'I', LINE_CONNECTING_END, 0x07C3);
  joined.resourceIndex = 0;
  joined.modemCallId = 0x86;
  HoldPosted() = true;
  Indicate(cleared.index, MGR_STACK_UNLINKED, {}, {0, 0, 16, 0});
  Indicate(joined.index, 0x1001, {0x01, 2, 1, 2});
  EXPECT_EQ(g_sentAtMvip, 1u);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].code, DM_CC_DISC_REQ);
  EXPECT_EQ(sent[0].data, (Bytes{0x10, 1, 0x85, 0x11, 1, 0}));

  // Sent on their own when the service is about to wait (the reset of the
  // call whose join failed is held too).
  SendPosted();
  sent.clear();
  CallRecord& other = connected(0x87);
  Indicate(other.index, MGR_STACK_UNLINKED, {}, {0, 0, 16, 0});
  EXPECT_TRUE(sent.empty());
  HoldPosted() = false;
  SendPosted();
  EXPECT_EQ(Codes(), (std::vector<WORD>{DM_CC_DISC_REQ}));
  EXPECT_EQ(sent[0].data, (Bytes{0x10, 1, 0x87, 0x11, 1, 0}));
  SendPosted();
  EXPECT_EQ(sent.size(), 1u) << "sent once";
}

// The main loop's rule: requests nobody waits for are held while the service
// handles what it received, and sent before (with) any receive the library
// cannot answer itself (it goes to the driver: it may wait, or bring the
// driver's next batch), the last primitive at hand's too. A batch that ends
// partway through a primitive or on a dropped one delivers nothing at its
// end: what is held goes all the same, before the driver's next batch is
// handled.
TEST_F(TrunkCalls, WhatIsHeldIsSentBeforeAReceiveGoesToTheDriver) {
  Handlers().network = [](ReceiveSlot* s) { gbHandleNetEvent(s); };
  std::vector<DWORD> withReceive;  // how many sends each receive carried
  SendsThenGetSink() = [&](GT4_PRIM_DESC* d, DWORD n, DWORD* statuses, GT4_PRIM_DESC* desc, LPOVERLAPPED) -> BOOL {
    withReceive.push_back(n);
    if (n) ++groups;
    for (DWORD k = 0; k < n; ++k) {
      EXPECT_TRUE(Take(d[k]));
      statuses[k] = GT4_OK;
    }
    desc->Code = MGR_STACK_OPENED;
    return TRUE;
  };
  CallRecord& call = Active(2, 'I', CONNECTED, 0x0603);
  call.resourceIndex = 0;
  call.modemCallId = 0x85;
  ReceiveSlot unlinked;
  unlinked.desc.Session = static_cast<WORD>(call.index);
  unlinked.desc.Code = MGR_STACK_UNLINKED;
  DeliverReceived(&unlinked);
  EXPECT_TRUE(sent.empty()) << "held";
  EXPECT_TRUE(ReceiveAtTheDriver());  // the next primitive, the driver's to give
  EXPECT_EQ(Codes(), (std::vector<WORD>{DM_CC_DISC_REQ}));
  EXPECT_EQ(withReceive, (std::vector<DWORD>{1})) << "with the receive";
  EXPECT_FALSE(HoldPosted());
  EXPECT_TRUE(ReceiveAtTheDriver());
  EXPECT_EQ(sent.size(), 1u) << "sent once";

  call.state = CONNECTED;
  DeliverReceived(&unlinked);
  EXPECT_EQ(sent.size(), 1u) << "nothing more at hand: held for the receive all the same";
  EXPECT_TRUE(ReceiveAtTheDriver());
  EXPECT_EQ(Codes(), (std::vector<WORD>{DM_CC_DISC_REQ, DM_CC_DISC_REQ}));
  EXPECT_EQ(withReceive, (std::vector<DWORD>{1, 0, 1}));
  Handlers().network = nullptr;
}

// A set-up request the board refuses (a call's MGR_LINK_STACK, incoming or
// outgoing, an accepted call's DM_CC_TIMESLOT) ends its call at once, while
// the primitive whose handling made it is handled, as the main loop handles
// it (which holds requests nobody waits for) and alone: a call whose time
// slot is refused never connects, and the event log holds no BEGIN for it.
TEST_F(TrunkCalls, ARefusedSetUpRequestEndsItsCallAtOnce) {
  struct Case {
    const char* name;
    BYTE direction;
    WORD code, refused;  // the indication, the request the board refuses
    BYTE state;
    WORD status;
    Bytes data;
    std::vector<WORD> board;  // what reaches the board for the call
    Bytes modem;              // what its modem is told, if anything
    const char* failure;
  } cases[] = {
      {"a listener's link", 'I', MGR_STACK_OPENED, MGR_LINK_STACK, LINE_CONNECTING_BEGIN, 0x0043, {}, {0x7F02}, {},
       "[bNetRecvStkOpened] : bNetSendLinkStk failed => reset call"},
      {"an outgoing call's link", 'O', MGR_STACK_OPENED, MGR_LINK_STACK, LINE_CONNECTING_BEGIN, 0x007F, {},
       {0x7F02, DM_CC_CONN_ACK}, {0x10, 1, 0x83, 0x11, 1, 1},
       "[bNetRecvStkOpened] : bNetSendLinkStk failed => reset call"},
      {"an accepted call's time slot", 'I', 0x1001, DM_CC_TIMESLOT, LINE_CONNECTING_END, 0x07C3, {0x01, 2, 1, 2},
       {DM_CC_DISC_REQ, 0x7F04}, {0x10, 1, 0x83, 0x11, 1, 1},
       "[bNetRecvIsdnParm] : can't send CC_TIMESLOT -> reset call"},
  };
  for (const Case& c : cases) {
    for (bool delivered : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (delivered ? ", delivered by the main loop" : ", alone"));
      SetUp();
      refuse = [&](const GT4_PRIM_DESC& d) { return d.Code == c.refused; };
      CallRecord& r = Active(2, c.direction, c.state, c.status);
      const bool modem = !c.modem.empty();
      r.resourceIndex = modem ? 0 : kNone;
      r.modemCallId = modem ? 0x83 : kNone;
      if (delivered) {
        Deliver(r.index, c.code, c.data);
      } else {
        Indicate(r.index, c.code, c.data);
      }
      EXPECT_EQ(refused, (std::vector<WORD>{c.refused})) << "sent at once";
      EXPECT_EQ(r.state, LINE_DISCONNECTING) << "ended at once";
      EXPECT_TRUE(Traced(c.failure));
      EXPECT_TRUE(Traced(c.refused == MGR_LINK_STACK ? "[bNetSendLinkStk] : GT4SendPrim failed"
                                                      : "[gbResSendTimeSlot] : GT4SendPrim failed"));
      const std::string index = std::to_string(r.index);
      EXPECT_EQ(Count("BEGIN Call " + index + " - "), 0) << "never connected";
      EXPECT_EQ(Count("END Call " + index + " - "), 0);
      ReceiveAtTheDriver();  // what was held goes
      std::vector<WORD> call;
      for (const Sent& s : sent) {
        if (s.ref == kFirstResourceRef) {
          EXPECT_EQ(s.data, c.modem);
        } else {
          EXPECT_EQ(s.ref, r.index);
        }
        call.push_back(s.code);
      }
      EXPECT_EQ(call, c.board);
      TearDown();
      sent.clear();
      lines.clear();
    }
  }
}

// A modem's clearing that crosses the service's own (its DM_CC_DISC_IND
// after the service sent DM_CC_DISC_REQ) is acknowledged and the session
// taken down; the event log ends the call only if it began, and only once:
// after the network's unlink wrote its END, and for a call the board refused
// before it connected, which has none.
TEST_F(TrunkCalls, AModemsClearingThatCrossesTheServicesEndsEachCallOnce) {
  struct Case {
    const char* name;
    bool connect;  // the call connects first
    WORD code;     // what moves it to its modem's clearing
    std::vector<WORD> words;
    std::vector<WORD> board;  // what reaches the boards after the indication
    int ends;                 // the END lines (and BEGIN lines) the call gets
  } cases[] = {
      {"the network unlinked a connected call", true, MGR_STACK_UNLINKED, {0, 0, 16, 0},
       {DM_CC_DISC_REQ, DM_CC_DISC_ACK, MGR_CLOSE_STACK}, 1},
      {"the board refused an accepted call", false, MGR_USER_ERR, {MGR_LINK_STACK, 1, 0},
       {DM_CC_DISC_REQ, DM_CC_DISC_ACK, MGR_UNLINK_STACK}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    CallRecord& r = Active(2, 'I', LINE_CONNECTING_END, 0x07C3);
    ModemCall(r, 0x84);
    if (c.connect) {
      Indicate(r.index, 0x1001, {0x01, 2, 1, 2});
      ASSERT_EQ(r.state, CONNECTED);
    }
    sent.clear();
    Indicate(r.index, c.code, {}, c.words);
    ASSERT_EQ(r.state, MODEM_DISCONNECTING);
    Indicate(kFirstResourceRef, DM_CC_DISC_IND, {0x10, 1, 0x84, 0x11, 1, 0});
    EXPECT_EQ(Codes(), c.board);
    EXPECT_EQ(r.state, LINE_DISCONNECTING);
    EXPECT_EQ(r.modemCallId, kNone);
    const std::string index = std::to_string(r.index);
    EXPECT_EQ(Count("BEGIN Call " + index + " - "), c.ends);
    EXPECT_EQ(Count("END Call " + index + " - "), c.ends) << "every END has its BEGIN, and no call ends twice";
    TearDown();
    sent.clear();
    lines.clear();
  }
}

// A call its cards take away (its network card reset, the service stopping
// its cards, its adapter gone, its own session closed by the board) ends in
// the event log when it goes, once, with its time connected and what ended
// it; the board's later answers add nothing. A call accepted but never
// connected has no BEGIN and gets no END.
TEST_F(TrunkCalls, ACallItsCardsTakeAwayEndsInTheEventLog) {
  struct Case {
    const char* name;
    std::function<void(CallRecord&)> takeAway;
    std::string cause;  // what the END line says ended it
  } cases[] = {
      {"its network card went inactive under another call",
       [&](CallRecord&) {
         const CallRecord& listener = Active(2, 'I', LINE_CONNECTING_BEGIN, 0x0383);
         Indicate(listener.index, MGR_USER_CLOSED, {}, {0, 0, MGR_DISC_ADAPTER_INACT, 0});
       },
       "(network card 2 reset)"},
      {"the service stopped its cards", [](CallRecord&) { gbEndDlgOnNet(); }, "(network card 2 reset)"},
      {"its adapter went inactive",
       [&](CallRecord&) { AdapterEvent(MGR_ADAPTER_INACT, 2); },
       "(adapter 2 inactive)"},
      {"the board closed its session",
       [&](CallRecord& r) { Indicate(r.index, MGR_USER_CLOSED, {}, {0, 0, MGR_DISC_SESSION_CLOSED, 3}); },
       "(ISDN cause MGR_DISC_SESSION_CLOSED - more 0x3)"},
      {"the board closed its session, its card inactive",
       [&](CallRecord& r) { Indicate(r.index, MGR_USER_CLOSED, {}, {0, 0, MGR_DISC_ADAPTER_INACT, 0}); },
       "(ISDN cause MGR_DISC_ADAPTER_INACT - more 0x0)"},
  };
  for (const Case& c : cases) {
    for (bool connect : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (connect ? ", connected" : ", never connected"));
      SetUp();
      CallRecord& r = Active(2, 'I', LINE_CONNECTING_END, 0x07C3);
      ModemCall(r, 0x84);
      if (connect) {
        Indicate(r.index, 0x1001, {0x01, 2, 1, 2});
        ASSERT_EQ(r.state, CONNECTED);
      }
      orb::clk::Advance(42000);
      c.takeAway(r);
      if (!IsFree(r)) Indicate(r.index, MGR_USER_CLOSED);  // the board confirms the close
      EXPECT_TRUE(IsFree(r));
      const std::string index = std::to_string(r.index);
      EXPECT_EQ(Count("BEGIN Call " + index + " - "), connect ? 1 : 0);
      EXPECT_EQ(Count("END Call " + index + " - "), connect ? 1 : 0);
      if (connect) {
        EXPECT_TRUE(Traced("END Call " + index + " - Duration 42 " + c.cause));
      }
      TearDown();
      sent.clear();
      lines.clear();
    }
  }
}

// The board's cause goes into a call's END line whether or not the trace is
// on: with the trace off the line reaches only the event log (and the
// console with "-m"), and the cause's name is looked up for it all the same.
TEST_F(TrunkCalls, TheBoardsCauseEndsTheCallWithTheTraceOff) {
  struct Case {
    const char* name;
    WORD code;
    std::vector<WORD> words;
    std::string cause;
  } cases[] = {
      {"the board closed its session", MGR_USER_CLOSED, {0, 0, MGR_DISC_SESSION_CLOSED, 3},
       "(ISDN cause MGR_DISC_SESSION_CLOSED - more 0x3)"},
      {"the board unlinked its stack", MGR_STACK_UNLINKED, {0, 0, MGR_DISC_ADAPTER_INACT, 0},
       "(ISDN cause MGR_DISC_ADAPTER_INACT - more 0x0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    CallRecord& r = ConnectedModemCall(2);
    ASSERT_EQ(r.state, CONNECTED);
    orb::clk::Advance(7000);
    Trace().on = false;
    Trace().console = true;
    Trace().logLevel = 1;
    testing::internal::CaptureStdout();
    Indicate(r.index, c.code, {}, c.words);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("END Call " + std::to_string(r.index) + " - Duration 7 " + c.cause), std::string::npos)
        << printed;
    TearDown();
    sent.clear();
    lines.clear();
  }
}

// The texts the event log holds, without their time stamps.
std::vector<std::string> EventLogTexts() {
  std::vector<std::string> texts;
  for (const auto& e : orb::eventlog::ReadAll()) texts.push_back(e.strings.empty() ? "" : e.strings[0].substr(19));
  return texts;
}

// A call's BEGIN and END are in the event log before the service takes its
// next step: the BEGIN once the call has connected, the END before its
// modem is told to clear it. A service killed right after a call's end
// leaves both there.
std::vector<std::string>* g_logAtClearing = nullptr;

TEST_F(TrunkCalls, ACallsReportsAreInTheEventLogBeforeItsNextStep) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(cvntrunklog::RegisterMessages());
  ASSERT_EQ(orb::eventlog::RegisterSource("cvntrunk", "Application", "CVNTRUNKLOG.DLL"), ERROR_SUCCESS);
  Trace().logLevel = 1;
  auto begin = [](int index) { return "BEGIN Call " + std::to_string(index) + " - Sense I - Local  - Remote "; };
  auto end = [](int index) {
    return "END Call " + std::to_string(index) + " - Duration 3 (ISDN cause MGR_DISC_SESSION_CLOSED - more 0x0)";
  };
  std::vector<std::string> atClearing;
  g_logAtClearing = &atClearing;
  PrimSink() = [this](const GT4_PRIM_DESC& d) {
    if (d.Code == DM_CC_DISC_REQ && g_logAtClearing) *g_logAtClearing = EventLogTexts();
    ++groups;
    return Take(d) ? TRUE : FALSE;
  };
  CallRecord& r = ConnectedModemCall(2);
  ASSERT_EQ(r.state, CONNECTED);
  EXPECT_EQ(EventLogTexts(), (std::vector<std::string>{begin(r.index)})) << "connected";
  orb::clk::Advance(3000);
  Indicate(r.index, MGR_STACK_UNLINKED, {}, {0, 0, MGR_DISC_SESSION_CLOSED, 0});
  ASSERT_EQ(Codes().back(), DM_CC_DISC_REQ);
  EXPECT_EQ(atClearing, (std::vector<std::string>{begin(r.index), end(r.index)}))
      << "the modem told to clear the call before its END was in the event log";
  g_logAtClearing = nullptr;

  // Killed right after the next call's end, the service leaves its BEGIN and END.
  int next = -1;
  Tables().freeList->ForEach([&](CallRecord* free) {
    if (next < 0) next = free->index;
  });
  EXPECT_EXIT(
      {
        CallRecord& call = ConnectedModemCall(2);
        orb::clk::Advance(3000);
        Indicate(call.index, MGR_STACK_UNLINKED, {}, {0, 0, MGR_DISC_SESSION_CLOSED, 0});
        std::raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ(EventLogTexts(), (std::vector<std::string>{begin(r.index), end(r.index), begin(next), end(next)}));
}

// A modem card whose modems are gone (its session closed by the board as
// its adapter went inactive, or its stack unlinked, the service taking the
// card down as it fails) takes its calls with it, as the network card's
// reset takes its own: a connected call ends in the event log once, with
// what ended it, its modem is left (no clearing asked of the card that is
// gone) and its network side cleared; the board's close frees it.
TEST_F(TrunkCalls, AModemCardsResetEndsTheCallsOnIt) {
  struct Case {
    const char* name;
    WORD code;
    std::vector<WORD> words;
  } cases[] = {
      {"its session closed by the board, its adapter inactive", MGR_USER_CLOSED, {0, 0, MGR_DISC_ADAPTER_INACT, 0}},
      {"its stack unlinked", MGR_STACK_UNLINKED, {0, 0, 16, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    CallRecord& r = ConnectedModemCall(2);
    ASSERT_EQ(r.state, CONNECTED);
    orb::clk::Advance(42000);
    sent.clear();
    Indicate(kFirstResourceRef, c.code, {}, c.words);
    EXPECT_EQ(r.state, LINE_DISCONNECTING);
    EXPECT_EQ(r.resourceIndex, kNone);
    EXPECT_EQ(Tables().res[0].calls, 0);
    for (const Sent& s : sent) EXPECT_NE(s.code, DM_CC_DISC_REQ) << "a clearing asked of the modem card";
    ExpectEndedWithModemCard0(r);
    TearDown();
    sent.clear();
    lines.clear();
  }
}

// An adapter that goes away takes its modem card with it, and with the card
// the calls that other adapters' network cards joined to its modems over
// the bus: such a call ends once, as the card's reset ends it (its network
// side cleared, no clearing asked of the card that is gone), whether the
// board closed the card's session before the adapter's event or not. The
// call's own network card stays.
TEST_F(TrunkCalls, AnAdapterGoneEndsTheOtherNetworkCardsCallsOnItsModems) {
  struct Case {
    const char* name;
    bool sessionClosedFirst;
  } cases[] = {
      {"the adapter's event alone", false},
      {"the card's session closed by the board first", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    MvipIoctl() = [](DWORD, DWORD, SWDEVIOCTL_PARMS*) -> DWORD { return 0; };  // the bus joins
    CallRecord& r = ConnectedModemCall(0);  // network card 0 of adapter 0, modem card 0 of adapter 2
    ASSERT_EQ(r.state, CONNECTED);
    ASSERT_NE(r.mvipStream, kNone) << "joined over the bus";
    orb::clk::Advance(42000);
    sent.clear();
    if (c.sessionClosedFirst) Indicate(kFirstResourceRef, MGR_USER_CLOSED, {}, {0, 0, MGR_DISC_ADAPTER_INACT, 0});
    ASSERT_TRUE(AdapterEvent(MGR_ADAPTER_INACT, 2));
    EXPECT_EQ(Tables().res[0].state, CARD_FREE);
    EXPECT_EQ(r.state, LINE_DISCONNECTING) << "a call left connected to a modem that is gone";
    EXPECT_EQ(r.resourceIndex, kNone);
    EXPECT_EQ(r.modemCallId, kNone);
    EXPECT_EQ(r.mvipStream, kNone) << "the bus join left in place";
    bool cleared = false;
    for (const Sent& s : sent) {
      EXPECT_NE(s.code, DM_CC_DISC_REQ) << "a clearing asked of the modem card";
      cleared = cleared || (s.ref == r.index && s.code == MGR_UNLINK_STACK);
    }
    EXPECT_TRUE(cleared) << "the call's network side not cleared";
    ExpectEndedWithModemCard0(r);
    EXPECT_EQ(Tables().net[0].state, CARD_READY);
    TearDown();
    sent.clear();
    lines.clear();
  }
}

// Which held requests reach their boards before a request of the MVIP
// library (its own client): a modem's and a card's own go first, with all
// held before them; a call session's (a close, a link) wait for the
// service's next request. Either way the boards get the service's requests
// in the order it made them.
std::vector<std::size_t> g_mvipAt;  // what was sent at each MVIP request
DWORD MvipRecords(DWORD, DWORD, SWDEVIOCTL_PARMS*) {
  g_mvipAt.push_back(g_sent->size());
  return 0;
}

TEST_F(TrunkCalls, HeldRequestsThatGoBeforeTheMvipLibrarys) {
  struct Post {
    WORD ref, code;
  };
  constexpr Post kClose{5, MGR_CLOSE_USER}, kLink{6, MGR_LINK_STACK}, kClearing{kFirstResourceRef, DM_CC_DISC_REQ},
      kCardClose{kFirstNetworkRef + 1, MGR_CLOSE_USER};
  struct Case {
    const char* name;
    std::vector<Post> held;
    std::size_t before;  // how many of them go before the MVIP request
  } cases[] = {
      {"a call's close waits", {kClose}, 0},
      {"a call's link waits", {kLink}, 0},
      {"a modem's clearing goes", {kClearing}, 1},
      {"a card's close goes", {kCardClose}, 1},
      {"a close made before a clearing goes with it", {kClose, kClearing}, 2},
      {"a close made after a clearing waits", {kClearing, kClose, kLink}, 1},
  };
  g_sent = &sent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    g_mvipAt.clear();
    MvipIoctl() = MvipRecords;
    HoldPosted() = true;
    for (const Post& p : c.held) PostPrim("held", p.ref, p.code);
    ASSERT_TRUE(gbSetMVIPClock(2, 3));
    EXPECT_EQ(g_mvipAt, std::vector<std::size_t>{c.before});
    BeforeWaiting();
    ASSERT_EQ(sent.size(), c.held.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].code, c.held[i].code) << i;
      EXPECT_EQ(sent[i].ref, c.held[i].ref) << i;
    }
    TearDown();
    sent.clear();
  }
}

// A call's set-up request goes at once, with what is held in front of it:
// the close of the call before (held over the MVIP library's requests) goes
// with the accepted call's DM_CC_TIMESLOT after its bus join; the next
// listener's MGR_OPEN_STACK alone; that listener's MGR_LINK_STACK behind the
// modem's clearing of the call the network cleared; the acknowledgement of
// the modem's own clearing, which crossed the service's, ahead of the undo
// of the cleared call's join; the cleared call's teardown after.
TEST_F(TrunkCalls, ASetUpRequestGoesAtOnceWithWhatIsHeld) {
  g_sent = &sent;
  g_mvipAt.clear();
  MvipIoctl() = MvipRecords;
  MvipIoctls() = nullptr;  // each output alone
  CallRecord& before = Active(0, 'I', LINE_DISCONNECTING, 0x00C3);
  CallRecord& joined = Active(0, 'I', LINE_CONNECTING_END, 0x07C3);  // card 0's line, a modem of card 2
  joined.resourceIndex = 0;
  joined.modemCallId = 0x86;
  CallRecord& next = Active(2, 'I', LINE_CONNECTING_BEGIN, ST_OPEN_USR);
  Deliver(before.index, MGR_STACK_CLOSED);
  Deliver(joined.index, 0x1001, {0x01, 2, 1, 2});
  EXPECT_EQ(joined.state, CONNECTED);
  EXPECT_EQ(g_mvipAt, (std::vector<std::size_t>(5, 0))) << "the join's query and outputs, nothing sent before";
  Deliver(next.index, MGR_USER_OPENED);
  ASSERT_EQ(Codes(), (std::vector<WORD>{MGR_CLOSE_USER, DM_CC_TIMESLOT, MGR_OPEN_STACK}));
  EXPECT_EQ(sent[0].ref, before.index);
  EXPECT_EQ(sent[1].ref, kFirstResourceRef);
  EXPECT_EQ(sent[1].data, (Bytes{0x10, 1, 0x86, 0x12, 1, 1}));
  EXPECT_EQ(Groups(), (std::vector<int>{2, 1}));

  // The network clears the joined call (the service's clearing of its modem
  // held); the modem clears it too, crossing the service's clearing.
  Deliver(joined.index, MGR_STACK_UNLINKED, {});
  Deliver(next.index, MGR_STACK_OPENED);
  Deliver(kFirstResourceRef, DM_CC_DISC_IND, {0x10, 1, 0x86, 0x11, 1, 0});
  ASSERT_EQ(g_mvipAt.size(), 7u) << "the modem board's two outputs disabled";
  EXPECT_EQ(g_mvipAt[5], 6u) << "the acknowledgement and what was held went first";
  ReceiveAtTheDriver();
  EXPECT_EQ(Codes(), (std::vector<WORD>{MGR_CLOSE_USER, DM_CC_TIMESLOT, MGR_OPEN_STACK, DM_CC_DISC_REQ,
                                         MGR_LINK_STACK, DM_CC_DISC_ACK, MGR_CLOSE_STACK}));
  EXPECT_EQ(sent[4].ref, next.index);
  EXPECT_EQ(sent[5].data, (Bytes{0x10, 1, 0x86}));
  EXPECT_EQ(sent[6].ref, joined.index);
  EXPECT_EQ(Groups(), (std::vector<int>{2, 1, 2, 1, 1}));
}

// A test that ends with requests held (one that failed before its last
// step) leaves nothing for the next test's first send.
TEST_F(TrunkCalls, NothingHeldOutlivesATest) {
  CallRecord& call = Active(2, 'I', CONNECTED, 0x0603);
  call.resourceIndex = 0;
  call.modemCallId = 0x85;
  HoldPosted() = true;
  Indicate(call.index, MGR_STACK_UNLINKED, {}, {0, 0, 16, 0});
  ASSERT_TRUE(sent.empty()) << "held";
  TearDown();
  SetUp();
  sent.clear();
  ASSERT_TRUE(SendPrim("next", 1, MGR_CLOSE_USER));
  EXPECT_EQ(Codes(), (std::vector<WORD>{MGR_CLOSE_USER}));
}

// An offer a modem refuses moves to the next resource card with a call id
// of that card; the refusing card's id is free again. A second call offered
// to the card that got the first gets an id of its own, so each acceptance
// reaches its own call; refused there too, the first call holds no id at all,
// nor does an offer that could not be sent.
TEST_F(TrunkCalls, AnOfferMovedToAnotherModemCardTakesACallIdThere) {
  constexpr WORD kConnReq = 0x2202, kConnCnf = 0x2203;
  SecondModemCard();
  CallRecord& first = Active(0, 'I', INCOMING_CALL_SUBMITTING, 0x0203);
  first.resourceIndex = 0;
  first.tried[0] = 1;
  ASSERT_TRUE(gbResSendConnReq(first));
  ASSERT_EQ(first.modemCallId, 0x80);
  sent.clear();

  Indicate(kFirstResourceRef, kConnCnf, {0x10, 1, 0x80, 0x11, 1, 17});
  ASSERT_EQ(first.resourceIndex, 1);
  EXPECT_EQ(Tables().res[0].callIdMap[0], 0) << "freed on the card that refused";
  EXPECT_EQ(Tables().res[1].callIdMap[0], 1) << "taken on the card that got it";
  ASSERT_EQ(Codes(), (std::vector<WORD>{kConnReq}));
  EXPECT_EQ(sent[0].ref, kFirstResourceRef + 1);
  EXPECT_EQ(Bytes(sent[0].data.begin(), sent[0].data.begin() + 3), (Bytes{0x10, 1, first.modemCallId}));

  CallRecord& second = Active(1, 'I', INCOMING_CALL_SUBMITTING, 0x0203);
  second.resourceIndex = 1;
  second.tried[1] = 1;
  ASSERT_TRUE(gbResSendConnReq(second));
  ASSERT_NE(second.modemCallId, first.modemCallId);
  Indicate(kFirstResourceRef + 1, kConnCnf, {0x10, 1, second.modemCallId, 0x11, 1, 0});
  EXPECT_EQ(second.state, LINE_CONNECTING_END);
  EXPECT_EQ(first.state, INCOMING_CALL_SUBMITTING) << "the acceptance is the second call's";

  const BYTE id = first.modemCallId;
  Indicate(kFirstResourceRef + 1, kConnCnf, {0x10, 1, id, 0x11, 1, 17});
  EXPECT_EQ(first.state, LINE_CONNECTING_BEGIN);
  EXPECT_EQ(first.modemCallId, kNone);
  EXPECT_EQ(Tables().res[1].callIdMap[id - 0x80], 0);
  EXPECT_EQ(Tables().res[1].callIdMap[second.modemCallId - 0x80], 1);

  // An offer that cannot be sent leaves no id taken.
  PrimSink() = [](const GT4_PRIM_DESC&) { return FALSE; };
  first.resourceIndex = 0;
  EXPECT_FALSE(gbResSendConnReq(first));
  EXPECT_EQ(first.modemCallId, kNone);
  EXPECT_EQ(Tables().res[0].callIdMap[0], 0);
}

// MGR_USER_ERR on call sessions, by state and refused request. A listener
// whose user the board refuses to open, or closed under it, says its card
// may be failing: the card is marked failing and every call on it reset,
// the connected one too (the supervision retries the card); any other
// refusal of a listener replaces it alone.
TEST_F(TrunkCalls, RefusalsOnCallSessions) {
  struct Case {
    const char* name;
    BYTE direction, state;
    WORD status, refused, cause;
    std::vector<WORD> codes;  // what is sent: for the refused session, or the connected call's teardown
    bool freed;
    BYTE stateAfter;
    bool cardFails;
  } cases[] = {
      {"a listener's open refused: the card may be failing", 'I', LINE_CONNECTING_BEGIN, 0x0001, 0x7F01, 3,
       {0x7F04, 0x7F00}, true, IDLE, true},
      {"a listener's user closed under it: the card may be failing", 'I', LINE_CONNECTING_BEGIN, 0x00C3, 0x7F05, 2,
       {0x7F04, 0x7F00}, true, IDLE, true},
      {"a listener's stack refused: closed, another listens", 'I', LINE_CONNECTING_BEGIN, 0x0043, 0x7F03, 1,
       {0x7F00, 0x7F01}, false, LINE_DISCONNECTING, false},
      {"an accepted call refused: the modem is cleared", 'I', LINE_CONNECTING_END, 0x0603, 0x7F05, 1, {DM_CC_DISC_REQ},
       false, MODEM_DISCONNECTING, false},
      {"a refused close frees the record", 'I', LINE_DISCONNECTING, 0x0003, 0x7F00, 1, {}, true, IDLE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // A connected call on the same card, and one on another card.
    CallRecord& connected = Active(0, 'I', CONNECTED, 0x0603);
    CallRecord& elsewhere = Active(1, 'I', CONNECTED, 0x0603);
    CallRecord& r = Active(0, c.direction, c.state, c.status);
    r.resourceIndex = c.state == LINE_CONNECTING_END ? 0 : kNone;
    r.modemCallId = c.state == LINE_CONNECTING_END ? 0x81 : kNone;
    Tables().net[0].listening = 3;
    const int free = Tables().freeList->Count();
    Indicate(r.index, MGR_USER_ERR, {}, {c.refused, c.cause, 0});
    EXPECT_EQ(Codes(), c.codes);
    EXPECT_EQ(IsFree(r), c.freed);
    EXPECT_EQ(r.state, c.stateAfter);
    EXPECT_EQ(elsewhere.state, CONNECTED) << "another card's call";
    const std::string card0 = "[bNetRecvUsrErr] : network card 0 may be failing...";
    if (c.cardFails) {
      EXPECT_EQ(Tables().net[0].state, CARD_FAILING);
      EXPECT_EQ(Tables().net[0].listening, 0);
      EXPECT_TRUE(Traced(card0));
      for (const Sent& x : sent) EXPECT_EQ(x.ref, connected.index);
      EXPECT_EQ(connected.state, LINE_DISCONNECTING);
      EXPECT_EQ(Count("END Call " + std::to_string(connected.index) + " - Duration 0 (network card 0 reset)"), 1);
      EXPECT_EQ(Tables().freeList->Count(), free + 1) << "the refused record freed once";
    } else {
      EXPECT_EQ(Tables().net[0].state, CARD_READY);
      EXPECT_FALSE(Traced(card0));
      EXPECT_EQ(connected.state, CONNECTED);
    }
    TearDown();
    sent.clear();
    lines.clear();
  }
}

// A card reset sends every call's teardown at once but keeps each record
// whose session was open until the board confirms the close, so that a late
// answer cannot reach the next call given that reference; the supervision
// leaves such a record alone.
TEST_F(TrunkCalls, ACardResetReusesRecordsOnlyOnceTheCloseIsConfirmed) {
  CallRecord& connected = Active(0, 'I', CONNECTED, 0x0603);
  connected.resourceIndex = 0;
  connected.modemCallId = 0x80;
  CallRecord& listener = Active(0, 'I', LINE_CONNECTING_BEGIN, 0x0383);
  CallRecord& opening = Active(0, 'I', LINE_CONNECTING_BEGIN, 0x0000);
  CallRecord& other = Active(1, 'I', LINE_CONNECTING_BEGIN, 0x0383);
  Tables().net[0].listening = 2;
  // A session's requests go together; the modem's clearing goes before its
  // call's bus switching is undone, alone.
  refuse = [](const GT4_PRIM_DESC& d) { return d.Code == 0x7F02; };
  ASSERT_TRUE(gbNetResetCard(0));
  EXPECT_EQ(Codes(), (std::vector<WORD>{DM_CC_DISC_REQ, 0x7F04, 0x7F00, 0x7F04, 0x7F00}));
  EXPECT_EQ(Groups(), (std::vector<int>{1, 2, 1, 1})) << "a refusal in the middle stops none of the rest";
  EXPECT_EQ(refused, (std::vector<WORD>{0x7F02}));
  EXPECT_EQ(Tables().net[0].listening, 0);
  EXPECT_TRUE(IsFree(opening)) << "no session was open: nothing can answer";
  for (CallRecord* r : {&connected, &listener}) {
    EXPECT_EQ(r->state, LINE_DISCONNECTING);
    EXPECT_FALSE(IsFree(*r)) << r->index;
  }
  EXPECT_EQ(other.state, LINE_CONNECTING_BEGIN) << "another card's call";
  orb::clk::Advance(120000);
  vMonitorCnct();
  EXPECT_FALSE(IsFree(connected)) << "the supervision waits for the close too";
  Indicate(connected.index, MGR_USER_CLOSED);
  Indicate(listener.index, MGR_USER_CLOSED);
  EXPECT_TRUE(IsFree(connected));
  EXPECT_TRUE(IsFree(listener));
}

// The supervision tick: a call stuck offered is reset (its modem cleared), a
// connected call never is, a card short of listeners gets one per tick, a
// network card stuck setting up is aborted and restarted 5 s later.
TEST_F(TrunkCalls, TheSupervisionTick) {
  Settings().maxListen = 4;
  CallRecord& offered = Active(1, 'I', INCOMING_CALL_SUBMITTING, 0x1383);
  offered.resourceIndex = 0;
  offered.modemCallId = 0x82;
  CallRecord& connected = Active(1, 'I', CONNECTED, 0x0603);
  for (int i = 0; i < 3; ++i) Active(0, 'I', LINE_CONNECTING_BEGIN, 0x0383);
  for (int i = 0; i < 4; ++i) Active(1, 'I', LINE_CONNECTING_BEGIN, 0x0383);
  for (int i = 0; i < 4; ++i) Active(2, 'I', LINE_CONNECTING_BEGIN, 0x0383);
  Tables().net[2].state = CARD_SETTING_UP;
  Tables().net[2].status = 0x0001;

  orb::clk::Advance(30000);
  vMonitorCnct();
  EXPECT_EQ(offered.state, INCOMING_CALL_SUBMITTING) << "30 s is not more than MonCnctTimer";
  EXPECT_EQ(Codes(), (std::vector<WORD>{0x7F01, 0x7F00})) << "one listener for card 0; card 2's dialog aborted";
  EXPECT_EQ(sent[0].ref < kCalls, true);
  EXPECT_EQ(Tables().net[2].state, CARD_FAILING);

  sent.clear();
  orb::clk::Advance(1000);
  vMonitorCnct();
  EXPECT_EQ(offered.state, LINE_DISCONNECTING);
  EXPECT_TRUE(Traced("call " + std::to_string(offered.index) + " is in INCOMING_CALL_SUBMITTING status since 31"));
  EXPECT_EQ(connected.state, CONNECTED);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].code, DM_CC_DISC_REQ);
  EXPECT_EQ(sent[0].data, (Bytes{0x10, 1, 0x82, 0x11, 1, 1}));
  EXPECT_EQ(Tables().net[0].listening, 4) << "three listening and the one opened last tick";

  sent.clear();
  orb::clk::Advance(5000);
  vMonitorCnct();
  EXPECT_EQ(Tables().net[2].state, CARD_SETTING_UP) << "more than 5 s failing: restarted";
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().code, 0x7F01);
  EXPECT_EQ(sent.back().ref, kFirstNetworkRef + 2);
}

// An adapter reported inactive takes its entries and its calls with it.
TEST_F(TrunkCalls, AnAdapterThatGoesInactive) {
  CallRecord& call = Active(2, 'I', CONNECTED, 0x0603);
  call.resourceIndex = 0;
  call.modemCallId = 0x80;
  Tables().res[0].callIdMap[0] = 1;
  ASSERT_TRUE(AdapterEvent(0x7F21, 2));
  EXPECT_TRUE(Traced("[bHandlePnpEvent] : message ignored"));
  EXPECT_EQ(Tables().netCount, 3);
  ASSERT_TRUE(AdapterEvent(0x7F20, 2));
  EXPECT_EQ(Tables().netCount, 2);
  EXPECT_EQ(Tables().resCount, 0);
  EXPECT_EQ(Tables().net[2].state, CARD_FREE);
  EXPECT_EQ(Tables().net[2].adapter, kNone);
  EXPECT_EQ(Tables().res[0].state, CARD_FREE);
  EXPECT_EQ(Tables().res[0].callIdMap[0], 0);
  EXPECT_TRUE(IsFree(call)) << "nothing of the adapter will answer";
  EXPECT_EQ(Tables().net[0].state, CARD_READY);
}

}  // namespace
