// The line world of the boards: ports per card type and the port map as its
// readers take it apart, stacks, offered and placed calls, clearing, the data
// path's window and the network peer, driven primitive by primitive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/protocol.h"
#include "lines.h"
#include "win32/clock.h"

namespace orb::board::detail::lines {
namespace {

using namespace orb::board::proto;
using Bytes = std::vector<UCHAR>;

Bytes Text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// A profile record: name, module, direction, then the items.
Bytes Record(const std::string& name, USHORT module, UCHAR direction, const Bytes& items) {
  Bytes r(36, 0);
  std::memcpy(r.data(), name.data(), name.size());
  r[22] = static_cast<UCHAR>(module >> 8);
  r[23] = static_cast<UCHAR>(module);
  r[25] = direction;
  r.insert(r.end(), items.begin(), items.end());
  return r;
}
Bytes Item(UCHAR tag, const Bytes& value) {
  Bytes b = {tag, static_cast<UCHAR>(value.size())};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}
Bytes Called(const std::string& digits) {
  Bytes e(digits.size() + 3);
  e[0] = 0x70;
  e[1] = static_cast<UCHAR>(digits.size() + 1);
  e[2] = 0x80;
  for (size_t i = 0; i < digits.size(); ++i) e[3 + i] = static_cast<UCHAR>(digits[i]);
  return e;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
USHORT Word(const Msg& m, int i) { return static_cast<USHORT>(m.param[2 * i] << 8 | m.param[2 * i + 1]); }

class Lines : public ::testing::Test {
 protected:
  void SetUp() override {
    net.BoardUp(0, 0x9003, 0);  // four BRI S/T ports
    net.BoardUp(1, 0x9013, 2);  // two PRI ports, the second T1
  }

  void Profile(ULONG slot, const std::string& name, const Bytes& record) {
    names[slot][name] = NamedObject{false, record};
  }
  void Stack(ULONG slot, const std::string& name, const std::string& definition) {
    names[slot][name] = NamedObject{true, Text(name + "=" + definition)};
  }
  std::vector<Msg> Req(const SessionKey& k, USHORT code, const Bytes& data = {}, const Bytes& param = {},
                       bool serverOpen = true, USHORT hostModule = REF_GT4) {
    UCHAR p[8] = {};
    if (!param.empty()) std::memcpy(p, param.data(), param.size() < 8 ? param.size() : 8);
    std::vector<Msg> out;
    handled = net.Request(k, code, p, data, names[k.slot], serverOpen, hostModule, out);
    return out;
  }
  static std::vector<USHORT> Codes(const std::vector<Msg>& out, const SessionKey& k) {
    std::vector<USHORT> c;
    for (const Msg& m : out)
      if (m.slot == k.slot && m.index == k.index && m.session == k.session) c.push_back(m.code);
    return c;
  }
  static const Msg* Find(const std::vector<Msg>& out, const SessionKey& k, USHORT code) {
    for (const Msg& m : out)
      if (m.slot == k.slot && m.session == k.session && m.code == code) return &m;
    return nullptr;
  }
  // Opens and links a stack; the answers must be the plain ones.
  std::vector<Msg> OpenAndLink(const SessionKey& k, const std::string& stack, USHORT direction) {
    auto opened = Req(k, MGR_OPEN_STACK, Text(stack));
    EXPECT_EQ(Codes(opened, k), std::vector<USHORT>{MGR_STACK_OPENED}) << stack;
    return Req(k, MGR_LINK_STACK, {static_cast<UCHAR>(direction >> 8), static_cast<UCHAR>(direction)});
  }
  // A listener on card 0 for number 201 (card 0's port 1) that asks for
  // identification (ident 0) or is answered by the board (ident 1), and a
  // caller of 201.
  void Numbers(UCHAR ident, const Bytes& more = {}) {
    Profile(0, "PLISTEN", Record("PLISTEN", MOD_ISDN, 1,
                                 Item(0x41, {0xFF, 0xFF}) + Item(0x21, Called("201")) + Item(0x61, {ident}) + more));
    Stack(0, "SLISTEN", "PLISTEN");
    Profile(0, "PCALL", Record("PCALL", MOD_ISDN, 2, Item(0x01, Called("201")) + Item(0x61, {0}) + more));
    Stack(0, "SCALL", "PCALL");
  }
  // Listener L and caller C connected through identification and acceptance.
  void Connected(const Bytes& more = {}) {
    Numbers(1, more);
    OpenAndLink(L, "SLISTEN", 1);
    auto out = OpenAndLink(C, "SCALL", 2);
    ASSERT_EQ(Codes(out, L), (std::vector<USHORT>{MGR_STACK_ACTIVE, MGR_STACK_TRAFFIC_ON, ISDN_PARAMETERS}));
  }

  Network net;
  std::map<ULONG, Names> names;
  bool handled = false;
  const SessionKey L{0, 0, 1}, C{0, 0, 2}, X{0, 1, 7};
};

// ---- ports and the port map ----------------------------------------------------------------------
// BEHAVIOUR.md, "Ports and the port map".

TEST(NetworkTexts, BytesAreShownAsTwoUpperCaseHexDigitsApart) {
  const struct {
    Bytes bytes;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{0x0A}, "0A"},
      {{0x04, 0x03, 0x80, 0x90, 0xA3}, "04 03 80 90 A3"},
      {{0xFF, 0x00}, "FF 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(orb::board::net::HexText(c.bytes), c.text);
}

TEST(PortsOfCards, EachCardTypeHasItsIsdnPorts) {
  struct Case {
    ULONG type, t1;
    size_t ports;
    UCHAR kind, line;
    ULONG channels;
  } cases[] = {
      {0x9003, 0, 4, 0x20, 0x00, 2},  {0x9007, 0, 4, 0x80, 0x00, 2}, {0x900E, 0, 1, 0x80, 0x00, 2},
      {0x9013, 0, 2, 0x30, 0x10, 30}, {0x9011, 1, 1, 0x30, 0x51, 23}, {0x9033, 0, 2, 0x30, 0x10, 30},
      {0x9008, 0, 0, 0, 0, 0},        {0x1234, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto ports = PortsOfCardType(c.type, c.t1);
    ASSERT_EQ(ports.size(), c.ports) << std::hex << c.type;
    for (const PortPlan& p : ports) {
      EXPECT_EQ(p.kind, c.kind) << std::hex << c.type;
      EXPECT_EQ(p.line, c.line) << std::hex << c.type;
      EXPECT_EQ(p.channels, c.channels) << std::hex << c.type;
    }
  }
}

// Whether something falls due before a time, as the ticker's wake-up asks
// it, is what the next due time says, whichever links are up.
TEST_F(Lines, DueBeforeSaysWhatTheNextDueTimeSays) {
  auto agree = [&](const char* state) {
    const std::uint64_t due = net.NextDue();
    for (std::uint64_t when : {std::uint64_t{0}, std::uint64_t{1}, due - 1, due, due + 1, orb::clk::kForever}) {
      EXPECT_EQ(net.DueBefore(when), due < when) << state << ": due " << due << ", before " << when;
    }
  };
  agree("every link up");
  std::string error;
  std::vector<Msg> out;
  ASSERT_TRUE(net.SetCable(0, 0, false, &error, out)) << error;
  agree("one link down");
  for (const auto& [card, ports] : {std::pair<ULONG, ULONG>{0, 4}, {1, 2}})
    for (ULONG port = 0; port < ports; ++port) net.SetCable(card, port, false, &error, out);
  EXPECT_EQ(net.NextDue(), orb::clk::kForever) << "no link up";
  agree("no link up");
}

TEST_F(Lines, ThePortMapReadsRightForEachOfItsReaders) {
  std::string error;
  std::vector<Msg> ignored;
  ASSERT_TRUE(net.SetCable(1, 0, false, &error, ignored));
  auto out = Req({1, 0, 124}, SVR_PARAMETERS, {0x14, 0x02, 0x00, 0x40}, {0x10});
  ASSERT_TRUE(handled);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].code, SVR_PARAMETERS);
  EXPECT_EQ(out[0].param[0], 0x10);
  const Bytes& d = out[0].data;
  EXPECT_EQ(d, (Bytes{0x21, 1, 2, 0x22, 6, 0, 1, 0x30, 0x10, 0, 0, 0x22, 6, 1, 2, 0x30, 0x51, 0, 0}));

  // The call manager: the first 0x22 item's byte at offset 5 is its signalling, 0xFF would be failing.
  size_t at = 0;
  while (at < d.size() && d[at] != 0x22) at += d[at + 1] + 2;
  ASSERT_LT(at + 5, d.size());
  EXPECT_NE(d[at + 5], 0xFF);
  // The WAN driver: per 0x22 item the line number and the line type (low nibble): 30 or 23 links.
  std::vector<int> links;
  for (at = 0; at + 1 < d.size(); at += d[at + 1] + 2)
    if (d[at] == 0x22) links.push_back((d[at + 5] & 0x0F) == 0 || (d[at + 5] & 0x0F) == 4 ? 30 : 23);
  EXPECT_EQ(links, (std::vector<int>{30, 23}));
  // Line discovery: header '!' with the count, port records '"' with no 0x23/0x24 records after them.
  EXPECT_EQ(d[2] & 7, 2);
  EXPECT_EQ(d[3 + 2 + 4] & 3, 0);
  EXPECT_EQ(d[3 + 2 + 5] & 7, 0);
  EXPECT_EQ((d[3 + 2 + 2] & 0x70) >> 4, 3);  // primary rate
  // The line tester: state bits 0-1 (1 inactive: pulled, 2 active), T1 bit 6 on the second port.
  EXPECT_EQ(d[3 + 2 + 1] & 3, 1);
  EXPECT_EQ(d[11 + 2 + 1] & 3, 2);
  EXPECT_TRUE(d[11 + 2 + 3] & 0x40);

  auto bri = Req({0, 0, 124}, SVR_PARAMETERS, {0x14, 0x02, 0x00, 0x46}, {0x10});
  ASSERT_EQ(bri.size(), 1u);
  EXPECT_EQ(bri[0].data.size(), 3u + 4 * 8);
  EXPECT_EQ(bri[0].data[3 + 4], 0x20);  // BRI S/T
}

TEST_F(Lines, PortMapQueriesThatDoNotFitAreRefusedAndStoresStayStores) {
  struct Case {
    UCHAR object;
    bool serverOpen;
    USHORT code;
    SHORT result;
  } cases[] = {{0x22, true, SVR_PARAMETERS | ERR_BIT, UNKNOWN_OBJECT},
               {0x10, false, SVR_PARAMETERS | ERR_BIT, SESSION_ERR}};
  for (const Case& c : cases) {
    auto out = Req({0, 0, 3}, SVR_PARAMETERS, {0x14, 0x02, 0x00, 0x40}, {c.object}, c.serverOpen);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].code, c.code);
    EXPECT_EQ(static_cast<SHORT>(out[0].data[0] << 8 | out[0].data[1]), c.result);
  }
  // Parameters to store (anything else) are not the port map's.
  for (const Bytes& data : {Bytes{0x14, 0x02, 0x00}, Bytes{0x14, 0x02, 0, 0x40, 0x01, 0x01, 0x05}, Bytes{0x30, 0x01, 1}}) {
    auto out = Req({0, 0, 3}, SVR_PARAMETERS, data, {0x10});
    EXPECT_FALSE(handled);
    EXPECT_TRUE(out.empty());
  }
}

// ---- stacks and calls between sessions of the machine ---------------------------------------------
// BEHAVIOUR.md, "Calls".

TEST_F(Lines, AnOfferedCallIsIdentifiedAcceptedAndConnectsBothEnds) {
  Numbers(0);
  auto linked = OpenAndLink(L, "SLISTEN", 1);
  EXPECT_EQ(Codes(linked, L), std::vector<USHORT>{MGR_STACK_LINKED});
  auto out = OpenAndLink(C, "SCALL", 2);
  EXPECT_EQ(Codes(out, C), std::vector<USHORT>{MGR_STACK_LINKED});
  const Msg* offer = Find(out, L, MGR_SUBMIT_IDENT);
  ASSERT_NE(offer, nullptr);
  ASSERT_EQ(offer->pieces.size(), 3u);
  ASSERT_EQ(offer->pieces[0], 4u);
  ASSERT_EQ(offer->pieces[1], 128u);
  const Bytes& d = offer->data;
  ASSERT_EQ(d.size(), 4 + 128 + offer->pieces[2]);
  EXPECT_EQ(d[0] << 8 | d[1], 0x0010);
  UCHAR ref = d[3];
  // The SETUP as the call manager walks it.
  Bytes setup(d.begin() + 132, d.end());
  ASSERT_GE(setup.size(), 4u);
  EXPECT_EQ(setup[0], 0x08);
  EXPECT_EQ(setup[3 + setup[1] - 1], 0x05);
  std::map<UCHAR, Bytes> ie;
  for (size_t at = setup[1] + 3; at + 1 < setup.size(); at += 2 + setup[at + 1])
    ie[setup[at]] = Bytes(setup.begin() + at + 2, setup.begin() + at + 2 + setup[at + 1]);
  EXPECT_EQ(ie[0x04], (Bytes{0x88, 0x90}));
  EXPECT_EQ(std::string(ie[0x70].begin() + 1, ie[0x70].end()), "201");
  EXPECT_EQ(std::string(ie[0x6C].begin() + 1, ie[0x6C].end()), "200");

  // The alert names the call by its reference; a wrong one is refused.
  auto wrong = Req(X, ISDN_ALERT, {}, {0x10, static_cast<UCHAR>(ref + 1)});
  ASSERT_EQ(wrong.size(), 1u);
  EXPECT_EQ(wrong[0].code, ISDN_ALERT | ERR_BIT);
  EXPECT_TRUE(Req(X, ISDN_ALERT, {}, {0x10, ref}).empty());
  EXPECT_EQ(net.Calls().at(0).state, "alerting");

  // A token that is not the offer's changes nothing.
  Bytes bad(d.begin(), d.begin() + 132);
  bad[20] ^= 1;
  auto refused = Req(L, MGR_IDENT_ACCEPT, bad);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].code, MGR_USER_ERR);
  EXPECT_EQ(Word(refused[0], 1), MGR_ERR_INVALID_PARAMETER);

  auto accepted = Req(L, MGR_IDENT_ACCEPT, Bytes(d.begin(), d.begin() + 132));
  std::vector<USHORT> connected = {MGR_STACK_ACTIVE, MGR_STACK_TRAFFIC_ON, ISDN_PARAMETERS};
  EXPECT_EQ(Codes(accepted, L), connected);
  EXPECT_EQ(Codes(accepted, C), connected);
  EXPECT_EQ(Find(accepted, L, ISDN_PARAMETERS)->data, (Bytes{0x01, 0x02, 1, 1}));  // port 1, the number's
  EXPECT_EQ(Find(accepted, C, ISDN_PARAMETERS)->data, (Bytes{0x01, 0x02, 0, 1}));
  ASSERT_EQ(net.Calls().size(), 1u);
  EXPECT_EQ(net.Calls()[0].state, "connected");
  EXPECT_EQ(net.Ports()[0].busy, 1u);
  EXPECT_EQ(net.Ports()[1].busy, 1u);
}

// A listening ISDN profile without item 0x61, as the RAS setup writes them:
// the offer goes to the host (the WAN driver screens it by calling number),
// the board does not answer it on its own.
TEST_F(Lines, AListenerWhoseProfileHasNoItem61IsAskedToIdentifyTheCall) {
  Bytes filter = {0x04, 0x02, 0x88, 0x90};
  Bytes called = Called("201");
  filter.insert(filter.end(), called.begin(), called.end());
  Profile(0, "PLISTEN", Record("PLISTEN", MOD_ISDN, 1,
                               Item(0x41, {0xFF, 0xFF}) + Item(0x44, {1}) + Item(0x45, {6}) + Item(0x46, {6}) +
                                   Item(0x47, {3}) + Item(0x21, filter)));
  Stack(0, "SLISTEN", "PLISTEN");
  Profile(0, "PCALL", Record("PCALL", MOD_ISDN, 2, Item(0x01, Called("201")) + Item(0x61, {0})));
  Stack(0, "SCALL", "PCALL");
  OpenAndLink(L, "SLISTEN", 1);
  auto out = OpenAndLink(C, "SCALL", 2);
  EXPECT_NE(Find(out, L, MGR_SUBMIT_IDENT), nullptr);
  EXPECT_EQ(Find(out, L, MGR_STACK_ACTIVE), nullptr);
  ASSERT_EQ(net.Calls().size(), 1u);
  EXPECT_NE(net.Calls()[0].state, "connected");
}

// The chains of a stack's definition are alternatives: a listener takes the
// calls that any of them takes, and the alternative that took the call
// answers it (here the board answers digital calls itself and leaves speech
// calls to the host).
TEST_F(Lines, AListenerTakesTheCallsOfEachAlternativeOfItsStack) {
  Profile(0, "PDATA", Record("PDATA", MOD_ISDN, 1,
                             Item(0x41, {0xFF, 0xFF}) + Item(0x21, {0x04, 0x02, 0x88, 0x90}) + Item(0x61, {1})));
  Profile(0, "PSPEECH", Record("PSPEECH", MOD_ISDN, 1,
                               Item(0x41, {0xFF, 0xFF}) + Item(0x21, {0x04, 0x03, 0x80, 0x90, 0xA3}) + Item(0x61, {0})));
  Stack(0, "SLISTEN", "PDATA|PSPEECH");
  struct Case {
    Bytes bearer;
    USHORT first;  // 0: nobody takes the call
  } cases[] = {
      {{0x04, 0x02, 0x88, 0x90}, MGR_STACK_ACTIVE},
      {{0x04, 0x03, 0x80, 0x90, 0xA3}, MGR_SUBMIT_IDENT},
      {{}, MGR_SUBMIT_IDENT},  // the network's call without a bearer of its own: speech
      {{0x04, 0x02, 0x90, 0x90}, 0},
  };
  for (const Case& c : cases) {
    OpenAndLink(L, "SLISTEN", 1);
    std::string error;
    std::vector<Msg> out;
    ULONG id = net.PlaceCall(0, 0, "5551234", "200", c.bearer, &error, out);
    if (c.first == 0) {
      EXPECT_EQ(id, 0u);
      EXPECT_NE(error.find("no session listens"), std::string::npos) << error;
    } else {
      ASSERT_NE(id, 0u) << error;
      ASSERT_FALSE(Codes(out, L).empty());
      EXPECT_EQ(Codes(out, L).front(), c.first);
    }
    Req(L, MGR_CLOSE_STACK);
    EXPECT_TRUE(net.Calls().empty());
  }
}

// The RAS setup's listening profiles carry an empty called-number element
// (70 01 80): it names no number, so its listener takes calls to any number.
TEST_F(Lines, AnEmptyCalledNumberElementTakesCallsToAnyNumber) {
  Profile(0, "PANY", Record("PANY", MOD_ISDN, 1,
                            Item(0x41, {0, 0xFF}) + Item(0x21, {0x04, 0x02, 0x88, 0x90, 0x70, 0x01, 0x80}) +
                                Item(0x61, {1})));
  Stack(0, "SANY", "PANY");
  for (const char* number : {"200", "5551234"}) {
    OpenAndLink(L, "SANY", 1);
    std::string error;
    std::vector<Msg> out;
    ASSERT_NE(net.PlaceCall(0, 0, "1", number, {0x04, 0x02, 0x88, 0x90}, &error, out), 0u) << number << ": " << error;
    EXPECT_NE(Find(out, L, MGR_STACK_ACTIVE), nullptr) << number;
    Req(L, MGR_CLOSE_STACK);
  }
}

// A call the machine places goes where a telephone network sends it: to a
// port of this machine only when the called number is that port's own,
// otherwise to the network peer, whatever the machine's listeners take.
TEST_F(Lines, AMachinesCallGoesToThePortItsNumberNamesElseToTheNetwork) {
  // A listener of card 0 on every port and for every number, as the call manager's.
  Profile(0, "PANY", Record("PANY", MOD_ISDN, 1, Item(0x41, {0xFF, 0xFF}) + Item(0x61, {1})));
  Stack(0, "SANY", "PANY");
  const SessionKey caller{1, 0, 3};
  struct Case {
    const char* number;
    ULONG port;     // the listener's port when it takes the call
    UCHAR cleared;  // the caller's cause when nobody takes it
    bool network;
  } cases[] = {
      {"201", 1, 0, false},   // card 0 port 1
      {"203", 3, 0, false},   // card 0 port 3
      {"210", 0, 18, false},  // card 1 port 0: nobody listens there
      {"5551234", 0, 0, true},
      {"204", 0, 0, true},    // card 0 has no port 4
      {"20", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    OpenAndLink(L, "SANY", 1);
    Profile(1, "PCALL", Record("PCALL", MOD_ISDN, 2, Item(0x01, Called(c.number))));
    Stack(1, "SCALL", "PCALL");
    auto out = OpenAndLink(caller, "SCALL", 2);
    if (c.cleared) {
      ASSERT_NE(Find(out, caller, MGR_STACK_UNLINKED), nullptr);
      EXPECT_EQ(Word(*Find(out, caller, MGR_STACK_UNLINKED), 3), c.cleared);
      EXPECT_TRUE(Codes(out, L).empty());
      EXPECT_TRUE(net.Calls().empty());
    } else if (c.network) {
      EXPECT_TRUE(Codes(out, L).empty());
      ASSERT_EQ(net.Calls().size(), 1u);
      EXPECT_TRUE(net.Calls()[0].toNetwork);
      EXPECT_EQ(net.Calls()[0].called, c.number);
    } else {
      ASSERT_NE(Find(out, L, ISDN_PARAMETERS), nullptr);
      EXPECT_EQ(Find(out, L, ISDN_PARAMETERS)->data, (Bytes{0x01, 0x02, static_cast<UCHAR>(c.port), 1}));
      ASSERT_EQ(net.Calls().size(), 1u);
      EXPECT_FALSE(net.Calls()[0].toNetwork);
      EXPECT_EQ(net.Calls()[0].calling, "210");
    }
    Req(caller, MGR_CLOSE_STACK);
    Req(L, MGR_CLOSE_STACK);
    EXPECT_TRUE(net.Calls().empty());
  }
}

TEST_F(Lines, ARejectedOfferClearsTheCallerAndTheListenerListensAgain) {
  Numbers(0);
  OpenAndLink(L, "SLISTEN", 1);
  auto out = OpenAndLink(C, "SCALL", 2);
  const Msg* offer = Find(out, L, MGR_SUBMIT_IDENT);
  ASSERT_NE(offer, nullptr);
  auto rejected = Req(L, MGR_IDENT_REJECT, offer->data);  // the COM-port driver echoes all three parts
  EXPECT_TRUE(Codes(rejected, L).empty());
  const Msg* unlinked = Find(rejected, C, MGR_STACK_UNLINKED);
  ASSERT_NE(unlinked, nullptr);
  EXPECT_EQ(Word(*unlinked, 0), 0x0010);
  EXPECT_EQ(Word(*unlinked, 2), 6);
  EXPECT_EQ(Word(*unlinked, 3), 21);
  EXPECT_TRUE(net.Calls().empty());
  EXPECT_EQ(net.Ports()[0].busy, 0u);
  // Linked again, the caller reaches the same listener.
  auto again = Req(C, MGR_LINK_STACK, {0, 2});
  EXPECT_NE(Find(again, L, MGR_SUBMIT_IDENT), nullptr);
}

TEST_F(Lines, AnAbandonedOfferIsWithdrawn) {
  Numbers(0);
  OpenAndLink(L, "SLISTEN", 1);
  OpenAndLink(C, "SCALL", 2);
  auto out = Req(C, MGR_UNLINK_STACK);
  EXPECT_EQ(Codes(out, L), std::vector<USHORT>{MGR_IDENT_CANCELED});
  const Msg* own = Find(out, C, MGR_STACK_UNLINKED);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(Word(*own, 2), 6);  // its own unlink: a normal clearing
  EXPECT_EQ(Word(*own, 3), 16);
  auto again = Req(C, MGR_LINK_STACK, {0, 2});
  EXPECT_NE(Find(again, L, MGR_SUBMIT_IDENT), nullptr);
}

TEST_F(Lines, RequestsThatDoNotFitTheirServiceAreRefusedAndChangeNothing) {
  Numbers(0);
  Profile(0, "PNONUMBER", Record("PNONUMBER", MOD_ISDN, 2, Item(0x61, {1})));
  Stack(0, "SNONUMBER", "PNONUMBER");
  Profile(0, "PBADPORT", Record("PBADPORT", MOD_ISDN, 1, Item(0x41, {7, 0xFF})));
  struct Step {
    const char* what;
    SessionKey k;
    USHORT code;
    Bytes data;
    USHORT error;  // 0xFFFF: answered, not refused
  } steps[] = {
      {"link without a stack", C, MGR_LINK_STACK, {0, 2}, MGR_ERR_STACK_CLOSED},
      {"unlink without a stack", C, MGR_UNLINK_STACK, {}, MGR_ERR_STACK_CLOSED},
      {"close without a stack", C, MGR_CLOSE_STACK, {}, MGR_ERR_STACK_CLOSED},
      {"accept without an offer", C, MGR_IDENT_ACCEPT, Bytes(132, 0), MGR_ERR_IDENT_PHASE},
      {"open an unknown name", C, MGR_OPEN_STACK, Text("SNOTHERE"), MGR_ERR_UNKNOWN_NAME},
      {"open without a name", C, MGR_OPEN_STACK, {}, MGR_ERR_INVALID_NAME},
      {"open a name without its end", C, MGR_OPEN_STACK, Bytes(20, 'S'), MGR_ERR_INVALID_NAME},
      {"open", C, MGR_OPEN_STACK, Text("SNONUMBER"), 0xFFFF},
      {"open twice", C, MGR_OPEN_STACK, Text("SCALL"), MGR_ERR_STACK_OPENED},
      {"unlink an unlinked stack", C, MGR_UNLINK_STACK, {}, MGR_ERR_STACK_UNLINKED},
      {"link with one byte", C, MGR_LINK_STACK, {0}, MGR_ERR_BUFFER_LENGTH},
      {"link in direction 3", C, MGR_LINK_STACK, {0, 3}, MGR_ERR_INVALID_PARAMETER},
      {"call without a number", C, MGR_LINK_STACK, {0, 2}, MGR_ERR_INVALID_PARAMETER},
      {"listen", C, MGR_LINK_STACK, {0, 1}, 0xFFFF},
      {"link twice", C, MGR_LINK_STACK, {0, 1}, MGR_ERR_STACK_LINKED},
      {"open a bare profile", X, MGR_OPEN_STACK, Text("PBADPORT"), 0xFFFF},
      {"listen on a port the card lacks", X, MGR_LINK_STACK, {0, 1}, MGR_ERR_INVALID_PARAMETER},
  };
  for (const Step& s : steps) {
    auto before = net.Calls().size();
    auto out = Req(s.k, s.code, s.data);
    ASSERT_TRUE(handled) << s.what;
    ASSERT_EQ(out.size(), 1u) << s.what;
    if (s.error == 0xFFFF) {
      EXPECT_NE(out[0].code, MGR_USER_ERR) << s.what;
    } else {
      EXPECT_EQ(out[0].code, MGR_USER_ERR) << s.what;
      EXPECT_EQ(Word(out[0], 0), s.code) << s.what;
      EXPECT_EQ(Word(out[0], 1), s.error) << s.what;
    }
    EXPECT_EQ(net.Calls().size(), before) << s.what;
  }
  // The listener that was refused listens nowhere: a call from the network finds only C.
  std::string error;
  std::vector<Msg> out;
  EXPECT_NE(net.PlaceCall(0, 0, "1", "999", {}, &error, out), 0u) << error;
  EXPECT_NE(Find(out, C, MGR_STACK_ACTIVE), nullptr);
  EXPECT_EQ(Find(out, X, MGR_STACK_ACTIVE), nullptr);
}

// ---- calls to and from the network -------------------------------------------------------------------
// BEHAVIOUR.md, "Calls".

TEST_F(Lines, ACallToTheNetworkGoesAsTheAnswerRuleSays) {
  Profile(0, "POUT", Record("POUT", MOD_ISDN, 2, Item(0x01, Called("0800123")) + Item(0x41, {3, 0xFF})));
  Stack(0, "SOUT", "POUT");
  struct Case {
    net::AnswerRule::Kind kind;
    UCHAR cause;
    std::vector<USHORT> codes;
    UCHAR cleared;  // 0: not cleared
    const char* state;
  } cases[] = {
      {net::AnswerRule::kAnswer, 0, {MGR_STACK_LINKED, MGR_STACK_ACTIVE, MGR_STACK_TRAFFIC_ON, ISDN_PARAMETERS}, 0,
       "connected"},
      {net::AnswerRule::kBusy, 0, {MGR_STACK_LINKED, MGR_STACK_UNLINKED}, 17, nullptr},
      {net::AnswerRule::kReject, 31, {MGR_STACK_LINKED, MGR_STACK_UNLINKED}, 31, nullptr},
      {net::AnswerRule::kNoAnswer, 0, {MGR_STACK_LINKED}, 0, "offered"},
  };
  for (const Case& c : cases) {
    net.rule = {c.kind, c.cause};
    auto out = OpenAndLink(C, "SOUT", 2);
    EXPECT_EQ(Codes(out, C), c.codes);
    if (c.cleared) {
      EXPECT_EQ(Word(*Find(out, C, MGR_STACK_UNLINKED), 3), c.cleared);
      EXPECT_TRUE(net.Calls().empty());
    } else {
      ASSERT_EQ(net.Calls().size(), 1u);
      EXPECT_EQ(net.Calls()[0].state, c.state);
      EXPECT_TRUE(net.Calls()[0].toNetwork);
      EXPECT_EQ(net.Calls()[0].called, "0800123");
      EXPECT_EQ(net.Calls()[0].calling, "203");
      EXPECT_EQ(net.Calls()[0].port, 3u);
    }
    if (c.kind == net::AnswerRule::kAnswer) {
      EXPECT_EQ(Find(out, C, ISDN_PARAMETERS)->data, (Bytes{0x01, 0x02, 3, 1}));
    }
    Req(C, MGR_CLOSE_STACK);
    EXPECT_TRUE(net.Calls().empty());
  }
}

TEST_F(Lines, ClearingFromEitherSideReachesTheOtherWithItsCause) {
  Profile(0, "POUT", Record("POUT", MOD_ISDN, 2, Item(0x01, Called("0800123"))));
  Stack(0, "SOUT", "POUT");
  OpenAndLink(C, "SOUT", 2);
  ULONG id = net.Calls().at(0).id;
  std::string error;
  std::vector<Msg> out;
  ASSERT_TRUE(net.ClearCall(id, 16, &error, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].code, MGR_STACK_UNLINKED);
  EXPECT_EQ(Word(out[0], 2), 6);
  EXPECT_EQ(Word(out[0], 3), 16);
  EXPECT_FALSE(net.ClearCall(id, 16, &error, out));  // gone

  auto linked = Req(C, MGR_LINK_STACK, {0, 2});  // unlinked after the call: it links again
  ASSERT_EQ(net.Calls().size(), 1u);
  auto unlinked = Req(C, MGR_UNLINK_STACK);
  EXPECT_EQ(Codes(unlinked, C), std::vector<USHORT>{MGR_STACK_UNLINKED});
  // Its own unlink is a normal clearing: reason class 6, cause 16 (the loop
  // tester shows no text for it).
  const Msg& own = unlinked.at(0);
  EXPECT_EQ((std::vector<USHORT>{Word(own, 0), Word(own, 2), Word(own, 3)}), (std::vector<USHORT>{MOD_ISDN, 6, 16}));
  EXPECT_TRUE(net.Calls().empty());
  EXPECT_NE(net.events.back().text.find("cleared by card 0 session 2 with cause 16 (normal call clearing)"),
            std::string::npos)
      << net.events.back().text;
}

TEST_F(Lines, TheNetworkCallsAListenerOfACardPort) {
  Profile(0, "PIN", Record("PIN", MOD_ISDN, 1, Item(0x41, {1, 0xFF}) + Item(0x61, {1})));
  Stack(0, "SIN", "PIN");
  OpenAndLink(L, "SIN", 1);
  struct Bad {
    ULONG card, port;
    std::string calling, called;
    Bytes bearer;
    const char* says;
  } bad[] = {
      {0, 9, "1", "2", {}, "no such ISDN port"},
      {5, 0, "1", "2", {}, "no such ISDN port"},
      {0, 1, "1", "", {}, "numbers are"},
      {0, 1, "1x", "2", {}, "numbers are"},
      {0, 1, "1", "2", {0x04, 0x05, 0x88}, "bearer capability"},
      {0, 0, "1", "2", {}, "no session listens"},
  };
  for (const Bad& b : bad) {
    std::string error;
    std::vector<Msg> out;
    EXPECT_EQ(net.PlaceCall(b.card, b.port, b.calling, b.called, b.bearer, &error, out), 0u);
    EXPECT_NE(error.find(b.says), std::string::npos) << error;
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(net.Calls().empty());
  }
  std::string error;
  std::vector<Msg> out;
  ULONG id = net.PlaceCall(0, 1, "5551234", "201", {0x04, 0x02, 0x88, 0x90}, &error, out);
  ASSERT_NE(id, 0u) << error;
  EXPECT_EQ(Codes(out, L), (std::vector<USHORT>{MGR_STACK_ACTIVE, MGR_STACK_TRAFFIC_ON, ISDN_PARAMETERS}));
  EXPECT_EQ(Find(out, L, ISDN_PARAMETERS)->data, (Bytes{0x01, 0x02, 1, 1}));
  out.clear();
  ASSERT_TRUE(net.SendData(id, {'h', 'i'}, &error, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].code, STD_DATA_IND);
  EXPECT_EQ(out[0].data, (Bytes{'h', 'i'}));

  // Pulling the cable clears the call with the board's own cause and leaves the port inactive.
  out.clear();
  ASSERT_TRUE(net.SetCable(0, 1, false, &error, out));
  ASSERT_NE(Find(out, L, MGR_STACK_UNLINKED), nullptr);
  EXPECT_EQ(Word(*Find(out, L, MGR_STACK_UNLINKED), 3), 132);
  EXPECT_FALSE(net.Ports()[1].cabled);
  EXPECT_EQ(net.PlaceCall(0, 1, "1", "201", {}, &error, out), 0u);
  EXPECT_NE(error.find("cable is pulled"), std::string::npos);
}

TEST_F(Lines, ALostTeiClearsThePortsCallsWithCause129) {
  Connected();  // L and C on port 0
  std::string error;
  std::vector<Msg> out;
  EXPECT_FALSE(net.RemoveTei(1, 0, &error, out));
  EXPECT_NE(error.find("fixed"), std::string::npos);
  EXPECT_FALSE(net.RemoveTei(0, 9, &error, out));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(net.RemoveTei(0, 0, &error, out)) << error;
  for (const SessionKey& k : {L, C}) {
    const Msg* u = Find(out, k, MGR_STACK_UNLINKED);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ((std::vector<USHORT>{Word(*u, 0), Word(*u, 2), Word(*u, 3)}), (std::vector<USHORT>{MOD_ISDN, 6, 0x81}));
  }
  EXPECT_TRUE(net.Calls().empty());
  EXPECT_EQ(net.Ports()[0].busy, 0u);
  // The link is up again: a new call on the port goes through.
  Req(L, MGR_LINK_STACK, {0, 1});
  out = Req(C, MGR_LINK_STACK, {0, 2});
  EXPECT_NE(Find(out, L, ISDN_PARAMETERS), nullptr);
}

TEST_F(Lines, TheLinesConditionsAndFaultSwitchesOutliveACardRestart) {
  std::string error;
  std::vector<Msg> out;
  ASSERT_TRUE(net.SetCable(0, 1, false, &error, out));
  ASSERT_TRUE(net.SetFault(0, "nochannel", true, &error));
  ASSERT_TRUE(net.SetAlarm(1, 0, 0x40, true, &error, out));
  net.BoardDown(0, false, out);
  net.BoardUp(0, 0x9003, 0);
  net.BoardDown(1, false, out);
  net.BoardUp(1, 0x9013, 2);
  auto ports = net.Ports();
  EXPECT_TRUE(ports[0].cabled);
  EXPECT_FALSE(ports[1].cabled) << "the cable is still out";
  EXPECT_EQ(net.PlaceCall(0, 0, "1", "200", {}, &error, out), 0u);
  EXPECT_NE(error.find("cause 34"), std::string::npos) << "the fault switch is still on: " << error;
  auto status = Req({1, 1, 5}, SVR_GET_VAR, {}, {0x10, 3, 6, 1, 10, 1});  // line status of card 1 port 0
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].data, (Bytes{0, 8})) << "the far end still sends AIS";
  // Another card type in the slot starts afresh.
  net.BoardUp(0, 0x9002, 0);
  EXPECT_TRUE(net.Ports()[1].cabled);
  EXPECT_TRUE(net.SetFault(0, "nochannel", false, &error));
}

TEST_F(Lines, CallsEndWithTheirSessionsAndBoards) {
  Connected();
  std::vector<Msg> out;
  net.SessionGone(C, out);
  ASSERT_NE(Find(out, L, MGR_STACK_UNLINKED), nullptr);
  EXPECT_EQ(Word(*Find(out, L, MGR_STACK_UNLINKED), 3), 16);

  // A call from card 1 to card 0 ends with cause 41 when card 0 is reset.
  Profile(1, "PCALL", Record("PCALL", MOD_ISDN, 2, Item(0x01, Called("201"))));
  Stack(1, "SCALL", "PCALL");
  Req(L, MGR_LINK_STACK, {0, 1});
  SessionKey far{1, 0, 9};
  auto linked = OpenAndLink(far, "SCALL", 2);
  ASSERT_NE(Find(linked, far, MGR_STACK_ACTIVE), nullptr);
  EXPECT_EQ(Find(linked, far, ISDN_PARAMETERS)->data, (Bytes{0x01, 0x02, 0, 1}));  // card 1's E1 port 0, timeslot 1
  out.clear();
  net.BoardDown(0, false, out);
  ASSERT_NE(Find(out, far, MGR_STACK_UNLINKED), nullptr);
  EXPECT_EQ(Word(*Find(out, far, MGR_STACK_UNLINKED), 3), 41);
  EXPECT_TRUE(net.Calls().empty());
}

// ---- the data path ---------------------------------------------------------------------------------
// BEHAVIOUR.md, "Calls" (Data).

TEST_F(Lines, IndicationsStopAtTheWindowAndResumeOnAcknowledgement) {
  Connected(Item(0x46, {3}));
  for (UCHAR i = 0; i < 5; ++i) {
    auto out = Req(C, STD_DATA_REQ, {i, i, i});
    EXPECT_EQ(Codes(out, L), i < 3 ? std::vector<USHORT>{STD_DATA_IND} : std::vector<USHORT>{}) << int(i);
    EXPECT_EQ(Codes(out, C), i < 3 ? std::vector<USHORT>{STD_DATA_CONF} : std::vector<USHORT>{}) << int(i);
  }
  auto acked = Req(L, STD_DATA_ACK, {}, {0, 0, 0, 0, 0, 0, 0, 2});
  ASSERT_EQ(Codes(acked, L), (std::vector<USHORT>{STD_DATA_IND, STD_DATA_IND}));
  EXPECT_EQ(Codes(acked, C), (std::vector<USHORT>{STD_DATA_CONF, STD_DATA_CONF}));
  EXPECT_EQ(acked[0].data, (Bytes{3, 3, 3}));
  EXPECT_EQ(acked[2].data, (Bytes{4, 4, 4}));
  // A data request's byte 7 gives room back too, never more than is out.
  auto more = Req(C, STD_DATA_REQ, {9});
  EXPECT_TRUE(Codes(more, L).empty());
  auto piggy = Req(L, STD_DATA_REQ, {7}, {0, 0, 0, 0, 0, 0, 0, 200});
  EXPECT_EQ(Codes(piggy, L), (std::vector<USHORT>{STD_DATA_CONF, STD_DATA_IND}));
  EXPECT_EQ(Codes(piggy, C), (std::vector<USHORT>{STD_DATA_IND, STD_DATA_CONF}));
  for (int i = 0; i < 3; ++i) Req(C, STD_DATA_REQ, {1});
  auto held = Req(C, STD_DATA_REQ, {2});
  EXPECT_TRUE(Codes(held, L).empty());  // the window of 3 is full again
}

TEST_F(Lines, WithoutCountedAcknowledgementsNothingIsHeldAndLongFramesArriveWhole) {
  Connected(Item(0x44, {0}));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Codes(Req(C, STD_DATA_REQ, {1}), L), std::vector<USHORT>{STD_DATA_IND});
  Bytes big(10000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<UCHAR>(i * 7);
  auto out = Req(C, STD_DATA_REQ, big);
  ASSERT_EQ(Codes(out, L), (std::vector<USHORT>{STD_DATA_IND, STD_DATA_IND}));
  EXPECT_EQ(Codes(out, C), std::vector<USHORT>{STD_DATA_CONF});
  Bytes joined = out[0].data + out[1].data;
  EXPECT_EQ(joined, big);
}

TEST_F(Lines, TheNetworkEchoesWhatItReceives) {
  Profile(0, "POUT", Record("POUT", MOD_ISDN, 2, Item(0x01, Called("0800123"))));
  Stack(0, "SOUT", "POUT");
  OpenAndLink(C, "SOUT", 2);
  ULONG id = net.Calls().at(0).id;
  auto out = Req(C, STD_DATA_REQ, {'a', 'b', 'c'});
  EXPECT_EQ(Codes(out, C), (std::vector<USHORT>{STD_DATA_CONF, STD_DATA_IND}));
  EXPECT_EQ(out[1].data, (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(net.TakeReceived(id), (Bytes{'a', 'b', 'c'}));
  net.echo = false;
  out = Req(C, STD_DATA_REQ, {'d'});
  EXPECT_EQ(Codes(out, C), std::vector<USHORT>{STD_DATA_CONF});
  EXPECT_EQ(net.TakeReceived(id), Bytes{'d'});
  EXPECT_EQ(net.Calls().at(0).bytesToNetwork, 4u);
  // Data outside a connected call is not the line world's.
  Req({0, 0, 40}, STD_DATA_REQ, {1});
  EXPECT_FALSE(handled);
}

}  // namespace
}  // namespace orb::board::detail::lines

// ---- the MVIP bus ----------------------------------------------------------------------------------
// BEHAVIOUR.md, "MVIP bus".

namespace orb::board::detail::lines {
namespace {

Bytes Words(std::initializer_list<ULONG> words) {
  Bytes b;
  for (ULONG w : words)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<UCHAR>(w >> (24 - 8 * i)));
  return b;
}
ULONG WordOf(const Bytes& b, size_t i) {
  return static_cast<ULONG>(b[4 * i]) << 24 | b[4 * i + 1] << 16 | b[4 * i + 2] << 8 | b[4 * i + 3];
}

class Mvip : public Lines {
 protected:
  void SetUp() override {
    Lines::SetUp();
    net.BoardUp(2, 0x9033, 0);  // the modem card
  }
  // The reply's result word, and the reply in `reply`.
  ULONG Ask(ULONG card, const Bytes& request) {
    auto out = Req({card, 0, static_cast<USHORT>(card)}, MVIP_REQUEST, request);
    EXPECT_EQ(out.size(), 1u);
    if (out.size() != 1) return 0xFFFF;
    EXPECT_EQ(out[0].code, MVIP_REQUEST);
    reply = out[0].data;
    return reply.size() >= 8 ? WordOf(reply, 1) : 0xFFFF;
  }
  ULONG Set(ULONG card, ULONG bus, ULONG stream, ULONG slot, ULONG mode, ULONG sbus, ULONG sstream, ULONG sslot) {
    return Ask(card, Words({259, 0, 36, bus, stream, slot, mode, sbus, sstream, sslot, 0}));
  }
  // The call manager's join of card 0's B channel (port 1, channel 2: local
  // stream 0, slot 5) and card 2's modem on resource slot 3, through bus
  // streams 0/1 slot 9.
  void Join() {
    EXPECT_EQ(Set(0, 0, 1, 9, 2, 1, 0, 5), 0u);
    EXPECT_EQ(Set(0, 1, 1, 5, 2, 0, 0, 9), 0u);
    EXPECT_EQ(Set(2, 0, 0, 9, 2, 1, 6, 3), 0u);
    EXPECT_EQ(Set(2, 1, 7, 3, 2, 0, 1, 9), 0u);
  }
  Bytes reply;
};

TEST_F(Mvip, TheCallManagersJoinIsSeenBothWaysAndEachMissingStepIsNamed) {
  std::string why;
  EXPECT_FALSE(net.PathJoined(0, 1, 2, 2, 3, &why));
  Join();
  EXPECT_TRUE(net.PathJoined(0, 1, 2, 2, 3, &why)) << why;
  EXPECT_NE(why.find("stream 1 slot 9 and stream 0 slot 9"), std::string::npos) << why;
  EXPECT_FALSE(net.PathJoined(0, 1, 1, 2, 3, &why)) << "another channel";
  EXPECT_FALSE(net.PathJoined(2, 0, 1, 2, 1, &why)) << "same board, no modem on the channel: " << why;

  struct Undo {
    ULONG card, bus, stream, slot;
    const char* missing;
  } undo[] = {{2, 1, 7, 3, "modem's receive"}, {0, 0, 1, 9, "B channel is not on the bus"},
              {0, 1, 1, 5, "line takes nothing"}, {2, 0, 0, 9, "modem's send"}};
  for (const Undo& u : undo) {
    Join();
    EXPECT_EQ(Set(u.card, u.bus, u.stream, u.slot, 0, 0, 0, 0), 0u);
    EXPECT_FALSE(net.PathJoined(0, 1, 2, 2, 3, &why));
    EXPECT_NE(why.find(u.missing), std::string::npos) << why;
  }
  Join();
  EXPECT_EQ(Set(1, 0, 0, 9, 2, 1, 0, 1), 0u);  // card 1 drives the same bus slot
  EXPECT_FALSE(net.PathJoined(0, 1, 2, 2, 3, &why));
  EXPECT_NE(why.find("another board"), std::string::npos) << why;
  EXPECT_EQ(Ask(2, Words({257, 0})), 0u);  // reset: nothing joined
  EXPECT_FALSE(net.PathJoined(0, 1, 2, 2, 3, &why));
}

TEST_F(Mvip, OutputsAreReadBackAndBadCommandsChangeNothing) {
  Join();
  ASSERT_EQ(Ask(0, Words({260, 0, 36, 1, 1, 5, 0, 0, 0, 0, 0})), 0u);
  EXPECT_EQ(reply, Words({260, 0, 36, 1, 1, 5, 2, 0, 0, 9, 0}));
  ASSERT_EQ(Ask(0, Words({260, 0, 36, 1, 3, 3, 0, 0, 0, 0, 0})), 0u);
  EXPECT_EQ(WordOf(reply, 6), 0u) << "an output never set is disabled";
  struct Bad {
    Bytes request;
    ULONG result;
  } bad[] = {
      {Words({259, 0, 32, 0, 1, 9, 0, 0, 0, 0, 0}), 2},     // size below 36
      {Words({259, 0, 68, 0, 1, 9, 0, 0, 0, 0, 0}), 2},     // size beyond the data
      {Words({259, 0, 36, 2, 1, 9, 0, 0, 0, 0, 0}), 3},     // bus 2
      {Words({259, 0, 36, 0, 1, 32, 0, 0, 0, 0, 0}), 3},    // slot 32
      {Words({259, 0, 36, 0, 1, 9, 1, 0, 0, 0, 0}), 3},     // mode 1
      {Words({259, 0, 36, 0, 1, 9, 2, 1, 40, 0, 0}), 3},    // source stream 40
      {Words({273, 0, 16, 0, 7, 0}), 3},                    // clock mode 7
      {Words({999, 0}), 1},
      {Bytes{0, 0, 1}, 2},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(Ask(0, b.request), b.result) << WordOf(b.request.size() >= 4 ? b.request : Words({0}), 0);
    std::string why;
    EXPECT_TRUE(net.PathJoined(0, 1, 2, 2, 3, &why)) << why;
  }
}

TEST_F(Mvip, TheClockStatusFollowsTheMasterAndTheFaultSwitch) {
  struct Step {
    ULONG card;
    ULONG mode;       // 0: no clock command
    bool badMaster;   // card 2's clock switched bad first
    ULONG status;     // of command 514 on `card` afterwards
  } steps[] = {
      {1, 0, false, 0},  // own clock
      {1, 3, false, 2},  // takes the bus clock, nobody drives it
      {2, 4, false, 0},  // card 2 drives it
      {1, 0, false, 0},
      {2, 0, true, 1},   // the master's clock goes bad
      {1, 0, true, 2},
  };
  for (const Step& s : steps) {
    std::string error;
    ASSERT_TRUE(net.SetClockFault(2, s.badMaster, &error));
    if (s.mode) {
      ASSERT_EQ(Ask(s.card, Words({273, 0, 16, 0, s.mode, 0})), 0u);
    }
    ASSERT_EQ(Ask(s.card, Words({514, 0, 0})), 0u);
    EXPECT_EQ(WordOf(reply, 2), s.status) << "card " << s.card << " mode " << s.mode;
  }
}

TEST_F(Mvip, OtherStacksRunAtOnceWithoutACall) {
  Profile(0, "PMVIP_TEST_O001", Record("PMVIP_TEST_O001", 0x001F, 2, {}));
  Stack(0, "SMVIP_TEST_OUTS", "PMVIP_TEST_O001");
  auto out = OpenAndLink(C, "SMVIP_TEST_OUTS", 2);
  EXPECT_EQ(Codes(out, C), (std::vector<USHORT>{MGR_STACK_LINKED, MGR_STACK_ACTIVE, MGR_STACK_TRAFFIC_ON}));
  EXPECT_TRUE(net.Calls().empty());
  EXPECT_EQ(Codes(Req(C, MGR_UNLINK_STACK), C), std::vector<USHORT>{MGR_STACK_UNLINKED});
}

}  // namespace
}  // namespace orb::board::detail::lines

// ---- the modem of a COM-port session ---------------------------------------------------------------
// BEHAVIOUR.md, "COM-port modem".

namespace orb::board::detail::lines {
namespace {

class ComModem : public Lines {
 protected:
  void SetUp() override {
    Lines::SetUp();
    orb::clk::UseVirtual(100000);
    net.BoardUp(2, 0x9033, 0);
    Profile(2, "PDM", Record("PDM", 0x0022, 2, Item(0x27, {1}) + Item(0x15, {8})));
    Stack(2, "SDM", "PDM");
    ASSERT_EQ(Codes(Req(M, MGR_OPEN_STACK, Text("SDM"), {}, true, REF_SRD), M), std::vector<USHORT>{MGR_STACK_OPENED});
    auto linked = Req(M, MGR_LINK_STACK, {0, 2}, {}, true, REF_SRD);
    // Running, the modem asks for the DTE's signals.
    ASSERT_EQ(Codes(linked, M),
              (std::vector<USHORT>{MGR_STACK_LINKED, MGR_STACK_ACTIVE, MGR_STACK_TRAFFIC_ON, DM_RS232_DTE_ASK}));
    Type("ATE0\r");
  }
  void TearDown() override { orb::clk::UseReal(); }
  // What the modem says back to typed text (its data indications, acknowledged).
  std::string Type(const std::string& text) {
    auto out = Req(M, STD_DATA_REQ, Bytes(text.begin(), text.end()), {0, 0, 0, 0, 0, 0, 0, 8}, true, REF_SRD);
    return Said(out);
  }
  std::string Said(const std::vector<Msg>& out) {
    std::string said;
    for (const Msg& m : out) {
      if (m.slot == M.slot && m.session == M.session && m.code == STD_DATA_IND) said.append(m.data.begin(), m.data.end());
      if (m.slot == M.slot && m.session == M.session && m.code == DM_RS232_DCE_IND) signals = m.data.at(2);
    }
    return said;
  }
  const SessionKey M{2, 3, 5};
  int signals = -1;
};

TEST_F(ComModem, CommandsAnswerAsAModemDoes) {
  struct Case {
    const char* typed;
    const char* said;
  } cases[] = {
      {"AT\r", "\r\nOK\r\n"},           {"at\r", "\r\nOK\r\n"},          {"A", ""},
      {"T\r", "\r\nOK\r\n"},            {"ATX\r", "\r\nERROR\r\n"},      {"HELLO\r", "\r\nERROR\r\n"},
      {"ATS0=2\r", "\r\nOK\r\n"},       {"ATS0?\r", "\r\n2\r\n\r\nOK\r\n"}, {"ATZ\r", "\r\nOK\r\n"},
      {"ATE0 S0?\r", "ATE0 S0?\r\r\n0\r\n\r\nOK\r\n"},  // ATZ put the echo back on
      {"ATO\r", "\r\nERROR\r\n"},  {"ATA\r", "\r\nERROR\r\n"},
      {"ATD\r", "\r\nERROR\r\n"},       {"ATDX5\r", "\r\nERROR\r\n"},    {"ATE2\r", "\r\nERROR\r\n"},
      {"ATS0=999\r", "\r\nERROR\r\n"},  {"ATH\r", "\r\nOK\r\n"},         {"\r", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Type(c.typed), c.said) << c.typed;
  EXPECT_EQ(Type("ATE1\r"), "\r\nOK\r\n");
  EXPECT_EQ(Type("AT\r"), "AT\r\r\nOK\r\n") << "echo on";
  // Unacknowledged, the answers stop at the window of 8 (the last two are still
  // out) and come on acknowledgement.
  size_t went = 0;
  for (int i = 0; i < 5; ++i)
    for (const Msg& m : Req(M, STD_DATA_REQ, Bytes{'A', 'T', '\r'}, {}, true, REF_SRD)) went += m.code == STD_DATA_IND;
  EXPECT_EQ(went, 6u);
  std::string rest = Said(Req(M, STD_DATA_ACK, {}, {0, 0, 0, 0, 0, 0, 0, 8}, true, REF_SRD));
  EXPECT_EQ(rest, "AT\r\r\nOK\r\nAT\r\r\nOK\r\n");
  auto out = Req(M, DM_RS232_DCE_REQ, {0x14, 0x01, 0x0F}, {}, true, REF_SRD);
  Said(out);
  EXPECT_EQ(signals, 0x03) << "CTS and DSR while open";
}

TEST_F(ComModem, ADialledCallEndsAsTheNetworkAnswers) {
  struct Case {
    net::AnswerRule rule;
    const char* said;
  } cases[] = {{{net::AnswerRule::kBusy, 0}, "\r\nBUSY\r\n"},
               {{net::AnswerRule::kReject, 21}, "\r\nNO CARRIER\r\n"},
               {{net::AnswerRule::kReject, 18}, "\r\nNO ANSWER\r\n"},
               {{net::AnswerRule::kAnswer, 0}, "\r\nCONNECT 64000\r\n"}};
  for (const Case& c : cases) {
    net.rule = c.rule;
    EXPECT_EQ(Type("ATDT 0800,123\r"), c.said);
  }
  ASSERT_EQ(net.Calls().size(), 1u);
  EXPECT_EQ(net.Calls()[0].called, "0800123");
  EXPECT_EQ(signals, 0x0B) << "DCD on";
  ULONG id = net.Calls()[0].id;
  // Online, bytes go to the call; "+++" after the guard time returns to commands.
  EXPECT_EQ(Type("ATH\r"), "ATH\r") << "online: the network echoes it";
  EXPECT_EQ(net.TakeReceived(id), Bytes({'A', 'T', 'H', '\r'}));
  EXPECT_EQ(Type("+++"), "+++") << "no guard time before it";
  orb::clk::Advance(1000);
  EXPECT_EQ(Type("+++"), "\r\nOK\r\n");
  EXPECT_EQ(net.Calls().size(), 1u) << "the call stays";
  EXPECT_EQ(Type("ATO\r"), "\r\nCONNECT 64000\r\n");
  orb::clk::Advance(1000);
  EXPECT_EQ(Type("+++"), "\r\nOK\r\n");
  EXPECT_EQ(Type("ATH\r"), "\r\nOK\r\n");
  EXPECT_TRUE(net.Calls().empty());
  EXPECT_EQ(signals, 0x03) << "DCD off";
}

TEST_F(ComModem, ADialledCallWaitsForCarrierAsLongAsS7Says) {
  net.rule = {net::AnswerRule::kNoAnswer, 0};
  EXPECT_EQ(Type("ATS7?\r"), "\r\n50\r\n\r\nOK\r\n");
  EXPECT_EQ(Type("ATS7=10\r"), "\r\nOK\r\n");
  EXPECT_EQ(Type("ATD0800\r"), "") << "ringing";
  std::vector<Msg> out;
  orb::clk::Advance(9999);
  net.Tick(orb::clk::Now(), out);
  EXPECT_EQ(Said(out), "");
  ASSERT_EQ(net.Calls().size(), 1u);
  orb::clk::Advance(1);
  net.Tick(orb::clk::Now(), out);
  EXPECT_EQ(Said(out), "\r\nNO CARRIER\r\n");
  EXPECT_TRUE(net.Calls().empty());
  bool cause102 = false;
  for (const net::Event& e : net.events) cause102 |= e.text.find("cause 102") != std::string::npos;
  EXPECT_TRUE(cause102);
  // A call answered in time leaves no timer behind; ATZ puts S7 back to 50.
  net.rule = {net::AnswerRule::kAnswerAfterRings, 0, 1};
  EXPECT_EQ(Type("ATD0800\r"), "");
  out.clear();
  orb::clk::Advance(net::kRingMs);
  net.Tick(orb::clk::Now(), out);
  EXPECT_EQ(Said(out), "\r\nCONNECT 64000\r\n");
  orb::clk::Advance(20000);
  net.Tick(orb::clk::Now(), out);
  EXPECT_EQ(net.Calls().size(), 1u);
  orb::clk::Advance(1000);
  EXPECT_EQ(Type("+++"), "\r\nOK\r\n");
  EXPECT_EQ(Type("ATH Z S7?\r"), "\r\n50\r\n\r\nOK\r\n");
}

// The line world tells when its next timed event falls due, and a tick
// then carries it out: the links' keep-alive 10 s after their last frame,
// the wait for carrier, each ring; what is over is no longer due.
TEST_F(ComModem, TheNextTickIsDueWhenTheFirstTimedEventIs) {
  std::vector<Msg> out;
  net.Tick(orb::clk::Now(), out);
  const std::uint64_t keepAlive = net.NextDue();
  EXPECT_EQ(keepAlive, orb::clk::Now() + 10000) << "the links' keep-alive";
  orb::clk::Advance(keepAlive - orb::clk::Now());
  net.Tick(orb::clk::Now(), out);
  EXPECT_EQ(net.NextDue(), keepAlive + 10000) << "the next keep-alive";

  net.rule = {net::AnswerRule::kNoAnswer, 0};
  EXPECT_EQ(Type("ATS7=3\r"), "\r\nOK\r\n");
  EXPECT_EQ(Type("ATD0800\r"), "") << "ringing";
  EXPECT_EQ(net.NextDue(), orb::clk::Now() + 3000) << "the wait for carrier";
  orb::clk::Advance(3000);
  out.clear();
  net.Tick(orb::clk::Now(), out);
  EXPECT_EQ(Said(out), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(net.NextDue(), keepAlive + 10000) << "nothing but the keep-alive";

  std::string error;
  ULONG id = net.PlaceCall(2, 0, "5551234", "220", {}, &error, out);
  ASSERT_NE(id, 0u) << error;
  EXPECT_EQ(net.NextDue(), orb::clk::Now() + net::kRingMs) << "the next ring";
  ASSERT_TRUE(net.ClearCall(id, 16, &error, out));
  orb::clk::Advance(net::kRingMs);
  out.clear();
  net.Tick(orb::clk::Now(), out);
  EXPECT_EQ(Said(out), "") << "no ring after the call";
  EXPECT_EQ(net.NextDue(), keepAlive + 10000) << "nothing but the keep-alive";
}

TEST_F(ComModem, AnIncomingCallRingsEveryFiveSecondsUntilTheS0thRing) {
  struct Case {
    ULONG s0;
    int ticks;             // rings after the first, 5 s apart
    const char* answered;  // what the last ring brought
  } cases[] = {{3, 2, "\r\nRING\r\n\r\nCONNECT 64000\r\n"}, {0, 3, "\r\nRING\r\n"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Type("ATS0=" + std::to_string(c.s0) + "\r"), "\r\nOK\r\n");
    std::string error;
    std::vector<Msg> out;
    ULONG id = net.PlaceCall(2, 0, "5551234", "220", {}, &error, out);
    ASSERT_NE(id, 0u) << error;
    EXPECT_EQ(Said(out), "\r\nRING\r\n");
    for (int i = 0; i < c.ticks; ++i) {
      out.clear();
      orb::clk::Advance(net::kRingMs - 1);
      net.Tick(orb::clk::Now(), out);
      EXPECT_EQ(Said(out), "") << "s0 " << c.s0 << " ring " << i;
      orb::clk::Advance(1);
      net.Tick(orb::clk::Now(), out);
      EXPECT_EQ(Said(out), i + 1 == c.ticks ? c.answered : "\r\nRING\r\n") << "s0 " << c.s0 << " ring " << i;
    }
    if (c.s0 == 0) {
      EXPECT_EQ(Type("ATA\r"), "\r\nCONNECT 64000\r\n");
    }
    EXPECT_EQ(net.Calls().at(0).state, "connected");
    ASSERT_TRUE(net.ClearCall(id, 16, &error, out));
    orb::clk::Advance(net::kRingMs);
    out.clear();
    net.Tick(orb::clk::Now(), out);
    EXPECT_EQ(Said(out), "") << "no ring after the call";
  }
}

TEST_F(ComModem, ACallFromTheNetworkRingsAndIsAnsweredOrHungUpByDtr) {
  std::string error;
  std::vector<Msg> out;
  ULONG id = net.PlaceCall(2, 0, "5551234", "220", {}, &error, out);
  ASSERT_NE(id, 0u) << error;
  EXPECT_EQ(Said(out), "\r\nRING\r\n");
  EXPECT_EQ(signals, 0x07) << "RI";
  EXPECT_EQ(Type("ATA\r"), "\r\nCONNECT 64000\r\n");
  EXPECT_EQ(signals, 0x0B);
  out.clear();
  ASSERT_TRUE(net.SendData(id, {'h', 'i'}, &error, out));
  EXPECT_EQ(Said(out), "hi");
  out.clear();
  ASSERT_TRUE(net.ClearCall(id, 16, &error, out));
  EXPECT_EQ(Said(out), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(signals, 0x03);

  // Answered at once with S0 above 0; dropping DTR clears the call.
  EXPECT_EQ(Type("ATS0=1\r"), "\r\nOK\r\n");
  out.clear();
  id = net.PlaceCall(2, 0, "5551234", "220", {}, &error, out);
  EXPECT_EQ(Said(out), "\r\nRING\r\n\r\nCONNECT 64000\r\n");
  EXPECT_EQ(Said(Req(M, DM_RS232_DTE_SIG, {0x13, 0x01, 0x02}, {}, true, REF_SRD)), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(signals, 0x03) << "DCD off";
  EXPECT_TRUE(net.Calls().empty());
  // With DTR off the modem takes no call.
  EXPECT_EQ(net.PlaceCall(2, 0, "5551234", "220", {}, &error, out), 0u);
}

TEST_F(ComModem, AModemStackOfAnotherModuleIsNoModem) {
  SessionKey other{2, 0, 9};
  Req(other, MGR_OPEN_STACK, Text("SDM"));
  Req(other, MGR_LINK_STACK, {0, 2});
  auto out = Req(other, STD_DATA_REQ, Bytes{'A', 'T', '\r'});
  EXPECT_FALSE(handled);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace orb::board::detail::lines

// ---- the modem banks' call control and the channel faults ---------------------------------------
// BEHAVIOUR.md, "Modem banks".

namespace orb::board::detail::lines {
namespace {

class ModemBank : public Lines {
 protected:
  void SetUp() override {
    Lines::SetUp();
    net.BoardUp(2, 0x9033, 0);
    Profile(2, "PDM__TRNK_O000", Record("PDM__TRNK_O000", 0x0022, 2, Item(0x07, {0})));
    Stack(2, "SDM__TRNK_0000", "PDM__TRNK_O000");
    auto linked = OpenAndLink(K, "SDM__TRNK_0000", 2);
    ASSERT_EQ(Codes(linked, K), (std::vector<USHORT>{MGR_STACK_LINKED, MGR_STACK_ACTIVE, MGR_STACK_TRAFFIC_ON}));
  }
  // The one answer to a call-control request (empty: none).
  Bytes Answer(USHORT code, const Bytes& items, USHORT* answered = nullptr) {
    auto out = Req(K, code, items);
    EXPECT_TRUE(handled);
    EXPECT_LE(out.size(), 1u);
    if (answered) *answered = out.empty() ? 0 : out[0].code;
    return out.empty() ? Bytes{} : out[0].data;
  }
  const SessionKey K{2, 0, 122};
};

TEST_F(ModemBank, OffersTimeslotsAndClearingFollowTheCallManagersSequence) {
  EXPECT_EQ(net.Modems().at(0), "card 2: 60 modems, 0 in use");
  Bytes offer = {0x10, 1, 0x80, 0x0D, 1, 0, 0x0E, 3, '2', '2', '0'};
  struct Step {
    const char* what;
    USHORT code;
    Bytes items;
    USHORT answer;  // 0: none
    Bytes answered;
  } steps[] = {
      {"offer", DM_CC_CONN_REQ, offer, DM_CC_CONN_CNF, {0x10, 1, 0x80, 0x11, 1, 0}},
      {"the same id again", DM_CC_CONN_REQ, offer, DM_CC_CONN_CNF, {0x10, 1, 0x80, 0x11, 1, 1}},
      {"no id", DM_CC_CONN_REQ, {0x0D, 1, 0}, DM_CC_CONN_CNF, {0x10, 1, 0xFF, 0x11, 1, 1}},
      {"timeslot of an unknown id", DM_CC_TIMESLOT, {0x10, 1, 0x81, 0x12, 1, 7}, 0, {}},
      {"timeslot", DM_CC_TIMESLOT, {0x10, 1, 0x80, 0x12, 1, 7}, 0, {}},
      {"clear", DM_CC_DISC_REQ, {0x10, 1, 0x80, 0x11, 1, 0}, DM_CC_DISC_CNF, {0x10, 1, 0x80, 0x11, 1, 0}},
      {"clear again", DM_CC_DISC_REQ, {0x10, 1, 0x80, 0x11, 1, 0}, DM_CC_DISC_CNF, {0x10, 1, 0x80, 0x11, 1, 1}},
  };
  for (const Step& s : steps) {
    USHORT code = 0;
    EXPECT_EQ(Answer(s.code, s.items, &code), s.answered) << s.what;
    EXPECT_EQ(code, s.answer) << s.what;
    if (std::string(s.what) == "timeslot") {
      ASSERT_EQ(net.Modems().size(), 2u);
      EXPECT_EQ(net.Modems()[1], "  modem 0: connected, call id 0x80, resource slot 3, number 220");
    }
  }
  EXPECT_EQ(net.Modems().size(), 1u) << "all free again";
  // A full bank, or the fault switch, refuses with cause 34.
  for (UCHAR id = 0x80; id < 0x80 + 60; ++id) Answer(DM_CC_CONN_REQ, {0x10, 1, id});
  EXPECT_EQ(Answer(DM_CC_CONN_REQ, {0x10, 1, 0xF0}), (Bytes{0x10, 1, 0xF0, 0x11, 1, 34}));
  Answer(DM_CC_DISC_REQ, {0x10, 1, 0x80, 0x11, 1, 0});
  std::string error;
  ASSERT_TRUE(net.SetFault(2, "nomodem", true, &error));
  EXPECT_EQ(Answer(DM_CC_CONN_REQ, {0x10, 1, 0xF0}), (Bytes{0x10, 1, 0xF0, 0x11, 1, 34}));
  ASSERT_TRUE(net.SetFault(2, "nomodem", false, &error));
  EXPECT_EQ(Answer(DM_CC_CONN_REQ, {0x10, 1, 0xF0}), (Bytes{0x10, 1, 0xF0, 0x11, 1, 0}));
  EXPECT_FALSE(net.SetFault(2, "gremlins", true, &error));
}

// A B channel and a modem of one board need no bus: they are joined once the
// call manager hands the modem the channel's own timeslot (resource stream
// local + 4: 4 for port 0's, 6 for port 1's; the timeslot value is slot x 2,
// plus 1 on stream 6), and no longer once the modem is cleared.
TEST_F(ModemBank, OnOneBoardAChannelAndAModemAreJoinedByTheModemsTimeslot) {
  std::string why;
  EXPECT_FALSE(net.PathJoined(2, 0, 5, 2, 5, &why)) << why;
  Answer(DM_CC_CONN_REQ, {0x10, 1, 0x80, 0x0D, 1, 0});
  EXPECT_FALSE(net.PathJoined(2, 0, 5, 2, 5, &why)) << "offered, not connected: " << why;
  Answer(DM_CC_TIMESLOT, {0x10, 1, 0x80, 0x12, 1, 10});
  EXPECT_TRUE(net.PathJoined(2, 0, 5, 2, 5, &why)) << why;
  EXPECT_NE(why.find("inside card 2"), std::string::npos) << why;
  struct Other {
    ULONG port, channel, slot;
  } others[] = {{1, 5, 5}, {0, 6, 6}, {0, 5, 6}};
  for (const Other& o : others)
    EXPECT_FALSE(net.PathJoined(2, o.port, o.channel, 2, o.slot, &why)) << o.port << " " << o.channel << ": " << why;
  Answer(DM_CC_CONN_REQ, {0x10, 1, 0x81, 0x0D, 1, 0});
  Answer(DM_CC_TIMESLOT, {0x10, 1, 0x81, 0x12, 1, 11});
  EXPECT_TRUE(net.PathJoined(2, 1, 5, 2, 5, &why)) << why;
  Answer(DM_CC_DISC_REQ, {0x10, 1, 0x80, 0x11, 1, 0});
  EXPECT_FALSE(net.PathJoined(2, 0, 5, 2, 5, &why)) << "cleared: " << why;
}

TEST_F(ModemBank, AModemDialsAndHangsUp) {
  std::string error;
  std::vector<Msg> out;
  ASSERT_TRUE(net.ModemDial(2, "5551234", &error, out)) << error;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].code, DM_CC_CONN_IND);
  EXPECT_EQ(out[0].data, (Bytes{0x0D, 1, 0, 0x0E, 7, '5', '5', '5', '1', '2', '3', '4', 0x10, 1, 1}));
  EXPECT_EQ(Answer(DM_CC_CONN_ACK, {0x10, 1, 1, 0x11, 1, 0, 0x12, 1, 9}), Bytes{});
  EXPECT_EQ(net.Modems()[1], "  modem 0: connected, call id 0x01, resource slot 4, number 5551234");
  out.clear();
  ASSERT_TRUE(net.ModemHangUp(2, 1, 16, &error, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].code, DM_CC_DISC_IND);
  EXPECT_EQ(out[0].data, (Bytes{0x10, 1, 1, 0x11, 1, 16}));
  Answer(DM_CC_DISC_ACK, {0x10, 1, 1});
  EXPECT_EQ(net.Modems().size(), 1u);
  // A refused call frees the modem.
  ASSERT_TRUE(net.ModemDial(2, "5551234", &error, out));
  Answer(DM_CC_CONN_ACK, {0x10, 1, 1, 0x11, 1, 1});
  EXPECT_EQ(net.Modems().size(), 1u);
  EXPECT_FALSE(net.ModemDial(0, "1", &error, out));
  EXPECT_NE(error.find("has no modems"), std::string::npos);
  EXPECT_FALSE(net.ModemDial(2, "12a", &error, out));
  EXPECT_FALSE(net.ModemHangUp(2, 0x33, 16, &error, out));
}

TEST_F(ModemBank, WithoutAFreeBChannelCallsFailWithCause34) {
  Profile(0, "PIN", Record("PIN", MOD_ISDN, 1, Item(0x61, {1})));
  Stack(0, "SIN", "PIN");
  OpenAndLink(L, "SIN", 1);
  Profile(0, "POUT", Record("POUT", MOD_ISDN, 2, Item(0x01, Called("0800123"))));
  Stack(0, "SOUT", "POUT");
  std::string error;
  ASSERT_TRUE(net.SetFault(0, "nochannel", true, &error));
  std::vector<Msg> out;
  EXPECT_EQ(net.PlaceCall(0, 0, "1", "200", {}, &error, out), 0u);
  EXPECT_NE(error.find("cause 34"), std::string::npos);
  auto linked = OpenAndLink(C, "SOUT", 2);
  ASSERT_NE(Find(linked, C, MGR_STACK_UNLINKED), nullptr);
  EXPECT_EQ(Word(*Find(linked, C, MGR_STACK_UNLINKED), 3), 34);
  ASSERT_TRUE(net.SetFault(0, "nochannel", false, &error));
  EXPECT_NE(net.PlaceCall(0, 0, "1", "200", {}, &error, out), 0u) << error;
}

}  // namespace
}  // namespace orb::board::detail::lines

// ---- the data sessions of the bank modems -------------------------------------------------------
// BEHAVIOUR.md, "Data sessions of the modem cards".

namespace orb::board::detail::lines {
namespace {

// The call manager's part played by hand: card 0 takes the network's call on
// port 1 (B1), the call-control session K offers it to a modem of card 2,
// the MVIP bus joins B1 to resource slot 3, and DM_CC_TIMESLOT connects the
// modem; the modem gives the call to the data session D of card 2.
class BankData : public Mvip {
 protected:
  void SetUp() override {
    Mvip::SetUp();
    net.echo = false;
    Profile(2, "PCC", Record("PCC", 0x0022, 2, Item(0x07, {0})));
    Stack(2, "SCC", "PCC");
    OpenAndLink(K, "SCC", 2);
    Profile(0, "PIN", Record("PIN", MOD_ISDN, 1, Item(0x41, {1}) + Item(0x61, {1})));
    Stack(0, "SIN", "PIN");
    OpenAndLink(L, "SIN", 1);
  }
  // D listens with a profile asking for identification (or not).
  void Listen(bool ident) {
    Profile(2, "PDATA", Record("PDATA", 0x0022, 1, Item(0x27, {1}) + Item(0x15, {8}) + Item(0x61, {UCHAR(ident ? 0 : 1)})));
    Stack(2, "SDATA", "PDATA");
    EXPECT_EQ(Codes(OpenAndLink(D, "SDATA", 1), D), std::vector<USHORT>{MGR_STACK_LINKED});
  }
  // The network's call to card 0 port 1, joined to the modem; what the modem's timeslot brought.
  std::vector<Msg> Call(UCHAR channelType = 0) {
    std::string error;
    std::vector<Msg> out;
    id = net.PlaceCall(0, 1, "5551234", "555", {}, &error, out);
    EXPECT_NE(id, 0u) << error;
    const Msg* b = Find(out, L, ISDN_PARAMETERS);
    EXPECT_TRUE(b && b->data == (Bytes{0x01, 0x02, 1, 1})) << "B1 of port 1";
    EXPECT_EQ(Set(0, 0, 1, 9, 2, 1, 0, 4), 0u);
    EXPECT_EQ(Set(0, 1, 1, 4, 2, 0, 0, 9), 0u);
    EXPECT_EQ(Set(2, 0, 0, 9, 2, 1, 6, 3), 0u);
    EXPECT_EQ(Set(2, 1, 7, 3, 2, 0, 1, 9), 0u);
    auto cnf = Req(K, DM_CC_CONN_REQ, {0x10, 1, 0x80, 0x0D, 1, channelType, 0x0E, 3, '5', '5', '5', 0x23, 7, '5', '5', '5', '1', '2', '3', '4'});
    EXPECT_EQ(cnf.at(0).data, (Bytes{0x10, 1, 0x80, 0x11, 1, 0}));
    return Req(K, DM_CC_TIMESLOT, {0x10, 1, 0x80, 0x12, 1, 7});
  }
  Bytes Ind(const std::vector<Msg>& out, const SessionKey& k) {
    Bytes got;
    for (const Msg& m : out)
      if (m.slot == k.slot && m.session == k.session && m.code == STD_DATA_IND) got.insert(got.end(), m.data.begin(), m.data.end());
    return got;
  }
  std::vector<Msg> Net(const Bytes& data) {
    std::vector<Msg> out;
    std::string error;
    EXPECT_TRUE(net.SendData(id, data, &error, out)) << error;
    return out;
  }
  const SessionKey K{2, 0, 122}, D{2, 1, 7};
  ULONG id = 0;
};

TEST_F(BankData, AnOfferedModemCallIsIdentifiedAndCarriesDataBothWays) {
  Listen(true);
  auto out = Call();
  const Msg* offer = Find(out, D, MGR_SUBMIT_IDENT);
  ASSERT_NE(offer, nullptr);
  ASSERT_EQ(offer->pieces, (std::vector<ULONG>{4, 128, static_cast<ULONG>(offer->data.size() - 132)}));
  EXPECT_EQ(Bytes(offer->data.begin(), offer->data.begin() + 4), (Bytes{0x00, 0x22, 0x00, 0x01}));
  Bytes setup(offer->data.begin() + 132, offer->data.end());
  EXPECT_EQ(setup, (Bytes{0x08, 0x01, 0x01, 0x05, 0x04, 0x03, 0x90, 0x90, 0xA3, 0x6C, 8, 0x80, '5', '5', '5', '1', '2',
                          '3', '4', 0x70, 4, 0x80, '5', '5', '5'}));
  Bytes token(offer->data.begin(), offer->data.begin() + 132);
  Bytes bad = token;
  bad[40] ^= 1;
  EXPECT_EQ(Codes(Req(D, MGR_IDENT_ACCEPT, bad), D), std::vector<USHORT>{MGR_USER_ERR});
  auto up = Req(D, MGR_IDENT_ACCEPT, token);
  EXPECT_EQ(Codes(up, D), (std::vector<USHORT>{MGR_STACK_ACTIVE, MGR_STACK_TRAFFIC_ON, DM_PARAMETERS}));
  EXPECT_EQ(net.Modems().at(1),
            "  modem 0: connected, call id 0x80, resource slot 3, number 555, data with session 7");
  EXPECT_EQ(Find(up, D, DM_PARAMETERS)->data, (Bytes{0x35, 4, 0, 0, 0x83, 0x40})) << "33600 bit/s";

  // The network's bytes go to the modem's session, not to card 0's ISDN session.
  out = Net({'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(Ind(out, D), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_TRUE(Codes(out, L).empty());
  out = Req(D, STD_DATA_REQ, {'w', 'o', 'r', 'l', 'd'}, {0, 0, 0, 0, 0, 0, 0, 1});
  EXPECT_EQ(Codes(out, D), std::vector<USHORT>{STD_DATA_CONF});
  EXPECT_EQ(net.TakeReceived(id), (Bytes{'w', 'o', 'r', 'l', 'd'}));

  // The call manager clears the modem: the session is unlinked with the modem's module and cause.
  out = Req(K, DM_CC_DISC_REQ, {0x10, 1, 0x80, 0x11, 1, 0});
  const Msg* unlinked = Find(out, D, MGR_STACK_UNLINKED);
  ASSERT_NE(unlinked, nullptr);
  EXPECT_EQ((std::vector<USHORT>{Word(*unlinked, 0), Word(*unlinked, 2), Word(*unlinked, 3)}),
            (std::vector<USHORT>{0x0022, 6, 16}));
  EXPECT_EQ(Ind(Net({'x'}), L), Bytes{'x'}) << "the line's data is card 0's again";
}

// A capture watch on the modem's synchronous data sees what the modem sends
// to the line and what it takes from it.
TEST_F(BankData, AWatchOnTheModemSeesItsDataBothWays) {
  Listen(false);
  Call(2);
  const SessionKey w{2, 1, 5};
  const Bytes sent = {0x22, 9, 6, 9, 1, 3, 1}, received = {0x22, 9, 6, 9, 1, 2, 1};
  for (const Bytes& a : {sent, received})
    ASSERT_EQ(Codes(Req(w, SVR_SIGNAL_ON, {0, 3, 3}, a), w), std::vector<USHORT>{SVR_SIGNAL_STAT_ON});
  auto signals = [](const std::vector<Msg>& out, const Bytes& address) {
    Bytes got;
    for (const Msg& m : out) {
      Bytes a(m.param, m.param + 7);
      if (m.code == SVR_SIGNAL && a == address) got.insert(got.end(), m.data.begin(), m.data.end());
    }
    return got;
  };
  auto out = Req(D, STD_DATA_REQ, {'u', 'p'}, {0, 0, 0, 0, 0, 0, 0, 1});
  EXPECT_EQ(signals(out, sent), (Bytes{'u', 'p'}));
  out = Net({'d', 'o', 'w', 'n'});
  EXPECT_EQ(signals(out, received), (Bytes{'d', 'o', 'w', 'n'}));
}

struct LetGo {
  const char* what;
  bool ident;
  USHORT code;    // the data session's request
  UCHAR cause;    // of the modem's DM_CC_DISC_IND
  bool listens;   // the session listens afterwards
};
class BankDataLetGo : public BankData, public ::testing::WithParamInterface<LetGo> {};

TEST_P(BankDataLetGo, TheSessionAndTheModemLetEachOtherGo) {
  const LetGo& c = GetParam();
  Listen(c.ident);
  auto out = Call(2);
  if (!c.ident) {
    EXPECT_EQ(Find(out, D, DM_PARAMETERS)->data, (Bytes{0x35, 4, 0, 0, 0xFA, 0x00})) << "64000 bit/s";
  }
  Bytes token;
  if (const Msg* offer = Find(out, D, MGR_SUBMIT_IDENT)) token.assign(offer->data.begin(), offer->data.begin() + 132);
  out = Req(D, c.code, token);
  const Msg* disc = Find(out, K, DM_CC_DISC_IND);
  ASSERT_NE(disc, nullptr) << c.what;
  EXPECT_EQ(disc->data, (Bytes{0x10, 1, 0x80, 0x11, 1, c.cause})) << c.what;
  if (c.code == MGR_UNLINK_STACK) {
    const Msg* own = Find(out, D, MGR_STACK_UNLINKED);
    ASSERT_NE(own, nullptr);
  }
  EXPECT_EQ(Ind(Net({'x'}), L), Bytes{'x'}) << c.what;
  Req(K, DM_CC_DISC_ACK, {0x10, 1, 0x80});
  EXPECT_EQ(net.Modems().size(), 1u) << c.what << ": the modem is free";
  if (c.listens) {
    std::string error;
    ASSERT_TRUE(net.ClearCall(id, 16, &error, out)) << error;
    Req(L, MGR_LINK_STACK, {0, 1});
    out = Call();
    EXPECT_NE(Find(out, D, MGR_SUBMIT_IDENT), nullptr) << c.what;
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, BankDataLetGo,
                         ::testing::Values(LetGo{"rejects the offer", true, MGR_IDENT_REJECT, 21, true},
                                           LetGo{"unlinks", false, MGR_UNLINK_STACK, 16, false},
                                           LetGo{"closes its stack", false, MGR_CLOSE_STACK, 16, false}));

TEST_F(BankData, AModemNobodyTakesOrWithoutALineCarriesNothing) {
  auto out = Call();
  EXPECT_TRUE(Codes(out, D).empty());
  EXPECT_EQ(Ind(Net({'x'}), L), Bytes{'x'}) << "no data session: the ISDN session keeps the data";
  // A data session whose modem's line is not joined has its data confirmed and dropped.
  Req(K, DM_CC_DISC_REQ, {0x10, 1, 0x80, 0x11, 1, 0});
  Listen(false);
  Req(K, DM_CC_CONN_REQ, {0x10, 1, 0x81});
  out = Req(K, DM_CC_TIMESLOT, {0x10, 1, 0x81, 0x12, 1, 11});
  ASSERT_NE(Find(out, D, DM_PARAMETERS), nullptr);
  out = Req(D, STD_DATA_REQ, {'y'});
  EXPECT_EQ(Codes(out, D), std::vector<USHORT>{STD_DATA_CONF});
  EXPECT_TRUE(net.TakeReceived(id).empty());
}

TEST_F(BankData, WithAnAccmTheModemFramesAsynchronousPpp) {
  Listen(false);
  Call();
  Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // Without an ACCM the bytes pass unchanged.
  Req(D, STD_DATA_REQ, digits);
  EXPECT_EQ(net.TakeReceived(id), digits);
  // Malformed maps change nothing.
  Req(D, DM_SET_SEND_ACCM, {0x29, 4, 0, 0, 0, 0});
  Req(D, DM_SET_SEND_ACCM, {0x28, 2, 0, 0});
  Req(D, STD_DATA_REQ, digits);
  EXPECT_EQ(net.TakeReceived(id), digits);
  // Send map 0: only flag and escape are escaped; the FCS of "123456789" is 0x906E.
  EXPECT_TRUE(Req(D, DM_SET_SEND_ACCM, {0x28, 4, 0, 0, 0, 0}).empty());
  EXPECT_TRUE(handled);
  Req(D, STD_DATA_REQ, digits);
  EXPECT_EQ(net.TakeReceived(id), (Bytes{0x7E, '1', '2', '3', '4', '5', '6', '7', '8', '9', 0x6E, 0x90, 0x7E}));
  Req(D, STD_DATA_REQ, {0x01, 0x7E, 0x7D, 0x11});
  Bytes line = net.TakeReceived(id);
  ASSERT_GE(line.size(), 9u);
  EXPECT_EQ(Bytes(line.begin(), line.begin() + 7), (Bytes{0x7E, 0x01, 0x7D, 0x5E, 0x7D, 0x5D, 0x11}));
  Req(D, DM_SET_SEND_ACCM, {0x28, 4, 0x00, 0x02, 0x00, 0x02});  // 0x01 and 0x11
  Req(D, STD_DATA_REQ, {0x01, 0x11, 0x02});
  line = net.TakeReceived(id);
  EXPECT_EQ(Bytes(line.begin(), line.begin() + 6), (Bytes{0x7E, 0x7D, 0x21, 0x7D, 0x31, 0x02}));

  // Received: split anywhere, control characters of the receive map (all at
  // first) dropped, a bad FCS drops the frame; bytes before the first flag are noise.
  auto frame = Bytes{'n', 'o', 'i', 's', 'e', 0x7E, '1', '2', '3', '4', 0x11};
  EXPECT_TRUE(Ind(Net(frame), D).empty());
  EXPECT_EQ(Ind(Net({'5', '6', '7', '8', '9', 0x6E, 0x90, 0x7E}), D), digits);
  EXPECT_TRUE(Ind(Net({'1', '2', '3', '4', '5', '6', '7', '8', '9', 0x6E, 0x91, 0x7E}), D).empty());
  Req(D, DM_SET_RECV_ACCM, {0x29, 4, 0, 0, 0, 0});
  EXPECT_TRUE(Ind(Net({'1', '2', '3', '4', 0x11, '5', '6', '7', '8', '9', 0x6E, 0x90, 0x7E}), D).empty())
      << "with map 0 the XON is data and the FCS fails";
  EXPECT_EQ(Ind(Net({'1', '2', '3', '4', '5', '6', '7', '8', '9', 0x7D, 0x4E, 0x90, 0x7E}), D), digits)
      << "an escaped FCS byte";
  // The echo comes back through the framing whole.
  net.echo = true;
  EXPECT_EQ(Ind(Req(D, STD_DATA_REQ, {0x7E, 0x00, 0x7D}), D), (Bytes{0x7E, 0x00, 0x7D}));
}

TEST_F(BankData, ADataSessionDialsThroughTheCallManagersModem) {
  Profile(2, "PDIAL", Record("PDIAL", 0x0022, 2, Item(0x27, {1}) + Item(0x15, {8}) + Item(0x0E, {'0', '8', '0', '0'})));
  Stack(2, "SDIAL", "PDIAL");
  auto out = OpenAndLink(D, "SDIAL", 2);
  EXPECT_EQ(Codes(out, D), std::vector<USHORT>{MGR_STACK_LINKED});
  const Msg* ask = Find(out, K, DM_CC_CONN_IND);
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->data, (Bytes{0x0D, 1, 0, 0x0E, 4, '0', '8', '0', '0', 0x10, 1, 1}));
  out = Req(K, DM_CC_CONN_ACK, {0x10, 1, 1, 0x11, 1, 0, 0x12, 1, 7});
  EXPECT_EQ(Codes(out, D), (std::vector<USHORT>{MGR_STACK_ACTIVE, MGR_STACK_TRAFFIC_ON, DM_PARAMETERS}));
  EXPECT_EQ(Find(out, D, DM_PARAMETERS)->data, (Bytes{0x35, 4, 0, 0, 0x83, 0x40}));
  out = Req(D, MGR_UNLINK_STACK);
  ASSERT_NE(Find(out, K, DM_CC_DISC_IND), nullptr);
  EXPECT_EQ(Find(out, K, DM_CC_DISC_IND)->data, (Bytes{0x10, 1, 1, 0x11, 1, 16}));
  Req(K, DM_CC_DISC_ACK, {0x10, 1, 1});

  // Refused by the call manager, or no modem free: unlinked with the cause.
  struct Case {
    const char* what;
    bool noModem;
    UCHAR cause;
  } cases[] = {{"refused", false, 1}, {"no free modem", true, 34}};
  for (const Case& c : cases) {
    std::string error;
    ASSERT_TRUE(net.SetFault(2, "nomodem", c.noModem, &error));
    out = Req(D, MGR_LINK_STACK, {0, 2});
    if (!c.noModem) out = Req(K, DM_CC_CONN_ACK, {0x10, 1, 1, 0x11, 1, 1});
    const Msg* unlinked = Find(out, D, MGR_STACK_UNLINKED);
    ASSERT_NE(unlinked, nullptr) << c.what;
    EXPECT_EQ((std::vector<USHORT>{Word(*unlinked, 0), Word(*unlinked, 2), Word(*unlinked, 3)}),
              (std::vector<USHORT>{0x0022, 6, c.cause}))
        << c.what;
    EXPECT_EQ(net.Modems().size(), 1u) << c.what;
  }
  // A profile without a number to dial cannot call.
  Profile(2, "PNONE", Record("PNONE", 0x0022, 2, Item(0x27, {1})));
  Stack(2, "SNONE", "PNONE");
  out = OpenAndLink({2, 1, 8}, "SNONE", 2);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Word(out[0], 1), MGR_ERR_INVALID_PARAMETER);
}

TEST_F(Lines, WithoutCallControlAModemCardCallsAndAnswersOnItsOwnLines) {
  net.BoardUp(2, 0x9033, 0);
  const SessionKey D{2, 1, 7};
  Profile(2, "PDIAL", Record("PDIAL", 0x0022, 2, Item(0x0E, {'0', '8', '0', '0'})));
  Stack(2, "SDIAL", "PDIAL");
  auto out = OpenAndLink(D, "SDIAL", 2);
  EXPECT_EQ(Codes(out, D), (std::vector<USHORT>{MGR_STACK_LINKED, MGR_STACK_ACTIVE, MGR_STACK_TRAFFIC_ON, DM_PARAMETERS}));
  EXPECT_EQ(Find(out, D, DM_PARAMETERS)->data, (Bytes{0x35, 4, 0, 0, 0x83, 0x40})) << "3.1 kHz audio";
  ASSERT_EQ(net.Calls().size(), 1u);
  EXPECT_EQ(net.Calls()[0].called, "0800");
  EXPECT_EQ(net.Calls()[0].card, 2u);
  std::string error;
  out.clear();
  ASSERT_TRUE(net.ClearCall(net.Calls()[0].id, 17, &error, out));
  const Msg* unlinked = Find(out, D, MGR_STACK_UNLINKED);
  ASSERT_NE(unlinked, nullptr);
  EXPECT_EQ((std::vector<USHORT>{Word(*unlinked, 0), Word(*unlinked, 2), Word(*unlinked, 3)}),
            (std::vector<USHORT>{0x0022, 6, 17}));
  // Unanswered, its modem gives up after 50 s.
  orb::clk::UseVirtual(1000);
  net.rule = {net::AnswerRule::kNoAnswer, 0};
  EXPECT_EQ(Codes(Req(D, MGR_LINK_STACK, {0, 2}), D), std::vector<USHORT>{MGR_STACK_LINKED});
  out.clear();
  orb::clk::Advance(kWaitCarrierS * 1000);
  net.Tick(orb::clk::Now(), out);
  orb::clk::UseReal();
  unlinked = Find(out, D, MGR_STACK_UNLINKED);
  ASSERT_NE(unlinked, nullptr);
  EXPECT_EQ(Word(*unlinked, 3), 102);

  // Listening, it is offered the network's call to the card's port.
  Profile(2, "PIN", Record("PIN", 0x0022, 1, Item(0x61, {0})));
  Stack(2, "SIN", "PIN");
  OpenAndLink({2, 1, 8}, "SIN", 1);
  out.clear();
  ASSERT_NE(net.PlaceCall(2, 1, "5551234", "221", {0x04, 0x02, 0x88, 0x90}, &error, out), 0u) << error;
  const Msg* offer = Find(out, {2, 1, 8}, MGR_SUBMIT_IDENT);
  ASSERT_NE(offer, nullptr);
  EXPECT_EQ(Bytes(offer->data.begin(), offer->data.begin() + 2), (Bytes{0x00, 0x22}));
  auto up = Req({2, 1, 8}, MGR_IDENT_ACCEPT, Bytes(offer->data.begin(), offer->data.begin() + 132));
  EXPECT_EQ(Find(up, {2, 1, 8}, DM_PARAMETERS)->data, (Bytes{0x35, 4, 0, 0, 0xFA, 0x00})) << "64 kbit/s data";
}

TEST_F(Lines, TheNetworkAnswersAfterItsRings) {
  orb::clk::UseVirtual(5000);
  Profile(0, "POUT", Record("POUT", MOD_ISDN, 2, Item(0x01, Called("0800123"))));
  Stack(0, "SOUT", "POUT");
  net.rule = {net::AnswerRule::kAnswerAfterRings, 0, 3};
  auto out = OpenAndLink(C, "SOUT", 2);
  EXPECT_EQ(Codes(out, C), std::vector<USHORT>{MGR_STACK_LINKED});
  out.clear();
  orb::clk::Advance(3 * net::kRingMs - 1);
  net.Tick(orb::clk::Now(), out);
  EXPECT_TRUE(out.empty()) << "still ringing";
  orb::clk::Advance(1);
  net.Tick(orb::clk::Now(), out);
  EXPECT_EQ(Codes(out, C), (std::vector<USHORT>{MGR_STACK_ACTIVE, MGR_STACK_TRAFFIC_ON, ISDN_PARAMETERS}));
  // A call cleared while it rings is not answered later.
  Req(C, MGR_UNLINK_STACK);
  Req(C, MGR_LINK_STACK, {0, 2});
  Req(C, MGR_UNLINK_STACK);
  out.clear();
  orb::clk::Advance(3 * net::kRingMs);
  net.Tick(orb::clk::Now(), out);
  EXPECT_TRUE(out.empty());
  orb::clk::UseReal();
}

}  // namespace
}  // namespace orb::board::detail::lines
