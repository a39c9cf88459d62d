// Channelised and ATM lines, bank modems as capture objects, and the traffic
// generators' places: signal answers per object, the objects of line
// discovery per line profile (with the analyzer's walk over them), ATM
// connection state, the lines' alarms and counters, and the modems' RS-232,
// DCI and data watches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board/network.h"
#include "board/protocol.h"
#include "board_internal.h"
#include "lines.h"
#include "win32/clock.h"

namespace orb::board::detail::lines {
namespace {

using namespace orb::board::proto;
using Bytes = std::vector<UCHAR>;

Bytes Status(SHORT s) {
  auto v = static_cast<USHORT>(s);
  return {static_cast<UCHAR>(v >> 8), static_cast<UCHAR>(v)};
}

// The machine clock made virtual for a test: it moves only when the test moves it.
struct VirtualClock {
  VirtualClock() { orb::clk::UseVirtual(100000); }
  ~VirtualClock() { orb::clk::UseReal(); }
};

class Trunks : public ::testing::Test {
 public:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(net.SetLineUses(1, {"channelised", "atm"}, &error)) << error;  // kept until the card starts
    net.BoardUp(0, 0x9003, 0);  // four BRI ports
    net.BoardUp(1, 0x9013, 0);  // two E1 ports: channelised, ATM
    net.BoardUp(2, 0x9033, 0);  // two E1 ISDN ports and 60 modems
  }
  std::vector<Msg> Req(const SessionKey& k, USHORT code, const Bytes& address, const Bytes& data = {}) {
    UCHAR p[8] = {};
    if (!address.empty()) std::memcpy(p, address.data(), std::min<size_t>(8, address.size()));
    std::vector<Msg> out;
    handled = net.Request(k, code, p, data, names[k.slot], true, REF_GT4, out);
    return out;
  }
  // Card 2's two E1 lines carry frames in every timeslot at line rate, both
  // ways, watched by `w`; `start` is when the generators began.
  void WatchBothFullLinesAtLineRate(const SessionKey& w, std::uint64_t* start) {
    std::string error;
    ASSERT_TRUE(net.SetLineUses(2, {"channelised-full", "channelised-full"}, &error)) << error;
    for (UCHAR line : {1, 2})
      for (UCHAR direction : {0x13, 0x12})
        ASSERT_EQ(Req(w, SVR_SIGNAL_ON, {0x23, 4, 3, 4, 1, direction, line, 1}, {0, 3, 3}).at(0).code,
                  SVR_SIGNAL_STAT_ON);
    *start = orb::clk::Now();
    for (const char* place : {"group 1 1", "group 2 1"})
      ASSERT_TRUE(net.GenerateOn(2, place, "fr", net::kLineRate, &error)) << error;
  }
  // The value of a variable; empty when refused (then the status must be UNKNOWN_OBJECT).
  Bytes Get(ULONG slot, const Bytes& address) {
    auto out = Req({slot, 1, 5}, SVR_GET_VAR, address);
    EXPECT_EQ(out.size(), 1u);
    if (out.empty()) return {0xEE};
    if (out[0].code == (SVR_GET_VAR | ERR_BIT)) {
      EXPECT_EQ(out[0].data, Status(UNKNOWN_OBJECT));
      return {};
    }
    EXPECT_EQ(out[0].code, SVR_VAR_IS);
    return out[0].data;
  }
  static std::vector<Msg> Signals(const std::vector<Msg>& out, const Bytes& address) {
    std::vector<Msg> r;
    for (const Msg& m : out) {
      Bytes a(m.param, m.param + 8), want = address;
      want.resize(8);
      if (m.code == SVR_SIGNAL && a == want) r.push_back(m);
    }
    return r;
  }

  Network net;
  std::map<ULONG, Names> names;
  bool handled = false;
};

// BEHAVIOUR.md, "Channelised and ATM lines" and "Modem banks".
TEST_F(Trunks, SignalAnswersOfModemChannelisedAndAtmObjects) {
  struct Case {
    const char* what;
    ULONG slot;
    USHORT code;
    Bytes address;
    UCHAR mode;
    SHORT refused;  // 0: accepted
    Bytes state;    // the SVR_SIGNAL that follows an accepted switch-on; empty: none
  } cases[] = {
      {"modem 1 data sent", 2, SVR_SIGNAL_ON, {0x22, 9, 6, 9, 1, 3, 1}, 3, 0, {}},
      {"modem 60 asynchronous data received", 2, SVR_SIGNAL_ON, {0x22, 9, 6, 10, 1, 2, 60}, 3, 0, {}},
      {"no modem 61", 2, SVR_SIGNAL_ON, {0x22, 9, 6, 9, 1, 3, 61}, 3, UNKNOWN_OBJECT, {}},
      {"modem data with mode 1", 2, SVR_SIGNAL_ON, {0x22, 9, 6, 9, 1, 2, 1}, 1, ACTIVATE_ERR, {}},
      {"RS-232 of modem 5", 2, SVR_SIGNAL_ON, {0x22, 9, 6, 11, 1, 2, 5}, 1, 0, {}},
      {"RS-232 has no sending side", 2, SVR_SIGNAL_ON, {0x22, 9, 6, 11, 1, 3, 5}, 1, UNKNOWN_OBJECT, {}},
      {"DCI to the modem", 2, SVR_SIGNAL_ON, {0x22, 9, 6, 12, 1, 3, 1}, 3, 0, {}},
      {"DCI from the modem", 2, SVR_SIGNAL_ON, {0x22, 9, 6, 12, 1, 2, 1}, 3, 0, {}},
      {"DCI twice", 2, SVR_SIGNAL_ON, {0x22, 9, 6, 12, 1, 2, 1}, 3, ACTIVATE_ERR, {}},
      {"no modems on a basic-rate card", 0, SVR_SIGNAL_ON, {0x22, 9, 6, 9, 1, 3, 1}, 3, UNKNOWN_OBJECT, {}},
      {"channel group 1 sent", 1, SVR_SIGNAL_ON, {0x23, 4, 3, 4, 1, 0x13, 1, 1}, 3, 0, {}},
      {"channel group 3 received", 1, SVR_SIGNAL_ON, {0x23, 4, 3, 4, 1, 0x12, 1, 3}, 3, 0, {}},
      {"an unused group", 1, SVR_SIGNAL_ON, {0x23, 4, 3, 4, 1, 0x13, 1, 4}, 3, UNKNOWN_OBJECT, {}},
      {"no group 5", 1, SVR_SIGNAL_ON, {0x23, 4, 3, 4, 1, 0x13, 1, 5}, 3, UNKNOWN_OBJECT, {}},
      {"no channelised port 2", 1, SVR_SIGNAL_ON, {0x23, 4, 3, 4, 1, 0x13, 2, 1}, 3, UNKNOWN_OBJECT, {}},
      {"no direction 0x14", 1, SVR_SIGNAL_ON, {0x23, 4, 3, 4, 1, 0x14, 1, 1}, 3, UNKNOWN_OBJECT, {}},
      {"channelised line alarms", 1, SVR_SIGNAL_ON, {0x23, 1, 1, 7}, 1, 0, {0x04}},
      {"ATM cells sent", 1, SVR_SIGNAL_ON, {0x24, 4, 2, 1}, 3, 0, {}},
      {"no ATM port 2", 1, SVR_SIGNAL_ON, {0x24, 4, 2, 2}, 3, UNKNOWN_OBJECT, {}},
      {"packets of connection 1 received", 1, SVR_SIGNAL_ON, {0x24, 5, 1, 1}, 3, 0, {}},
      {"packets of connection 128 sent", 1, SVR_SIGNAL_ON, {0x24, 5, 2, 0x81, 0x00}, 3, 0, {}},
      {"no connection 129", 1, SVR_SIGNAL_ON, {0x24, 5, 2, 0x81, 0x01}, 3, UNKNOWN_OBJECT, {}},
      {"no connection 0", 1, SVR_SIGNAL_ON, {0x24, 5, 2, 0}, 3, UNKNOWN_OBJECT, {}},
      {"state of connection 2", 1, SVR_SIGNAL_ON, {0x24, 5, 3, 2}, 2, 0, {}},
      {"state with mode 3", 1, SVR_SIGNAL_ON, {0x24, 5, 3, 3}, 3, ACTIVATE_ERR, {}},
      {"ATM line alarms", 1, SVR_SIGNAL_ON, {0x24, 1, 1, 7}, 1, 0, {0x04}},
      {"no ISDN port on the card", 1, SVR_SIGNAL_ON, {0x10, 1, 1, 7}, 1, UNKNOWN_OBJECT, {}},
      {"no ATM on an ISDN card", 2, SVR_SIGNAL_ON, {0x24, 4, 2, 1}, 3, UNKNOWN_OBJECT, {}},
      {"no channelised line on an ISDN card", 2, SVR_SIGNAL_ON, {0x23, 1, 1, 7}, 1, UNKNOWN_OBJECT, {}},
      {"group off", 1, SVR_SIGNAL_OFF, {0x23, 4, 3, 4, 1, 0x13, 1, 1}, 0, 0, {}},
      {"group off again", 1, SVR_SIGNAL_OFF, {0x23, 4, 3, 4, 1, 0x13, 1, 1}, 0, DEACTIVATE_ERR, {}},
      {"state off", 1, SVR_SIGNAL_OFF, {0x24, 5, 3, 2}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    auto out = Req({c.slot, 1, 5}, c.code, c.address, c.code == SVR_SIGNAL_ON ? Bytes{0, 3, c.mode} : Bytes{});
    ASSERT_EQ(out.size(), c.state.empty() ? 1u : 2u) << c.what;
    USHORT answer = c.refused ? static_cast<USHORT>(c.code | ERR_BIT)
                              : static_cast<USHORT>(c.code == SVR_SIGNAL_ON ? SVR_SIGNAL_STAT_ON : SVR_SIGNAL_STAT_OFF);
    EXPECT_EQ(out[0].code, answer) << c.what;
    EXPECT_EQ(out[0].data, c.refused ? Status(c.refused) : Bytes{}) << c.what;
    if (!c.state.empty()) {
      EXPECT_EQ(out[1].code, SVR_SIGNAL) << c.what;
      EXPECT_EQ(out[1].data, c.state) << c.what;
      Req({c.slot, 1, 5}, SVR_DATA_ACK, {});
    }
  }
}

// BEHAVIOUR.md, "Channelised and ATM lines" and "Line discovery's variables".
TEST_F(Trunks, DiscoveryObjectsPerLineProfile) {
  std::string error;
  ASSERT_TRUE(net.SetLineUses(3, {"atm", "channelised"}, &error));
  net.BoardUp(3, 0x9013, 2);  // the channelised line is T1
  struct Case {
    const char* what;
    ULONG slot;
    Bytes address;
    Bytes value;  // empty: refused
  } cases[] = {
      {"ATM port 1", 1, {0x24, 4, 3, 1}, {0, 4}},
      {"no ATM port 2", 1, {0x24, 4, 3, 2}, {}},
      {"channelised port 1", 1, {0x23, 4, 3, 2, 1, 2, 1}, {0, 4}},
      {"no channelised port 2", 1, {0x23, 4, 3, 2, 1, 2, 2}, {}},
      {"an E1 line", 1, {0x23, 4, 2, 2, 1, 3, 1}, {1}},
      {"a T1 line", 3, {0x23, 4, 2, 2, 1, 3, 1}, {2}},
      {"channelised lines", 1, {0x23, 4, 2, 1}, {0, 0, 0, 1}},
      {"channel groups", 1, {0x23, 4, 2, 3}, {0, 0, 0, 4}},
      {"group 1: timeslots 1-8", 1, {0x23, 4, 2, 4, 1, 2, 1, 1}, {0, 0, 0, 0xFF}},
      {"group 2: timeslots 9-15", 1, {0x23, 4, 2, 4, 1, 2, 1, 2}, {0, 0, 0x7F, 0}},
      {"group 3: timeslots 17-20", 1, {0x23, 4, 2, 4, 1, 2, 1, 3}, {0, 0x0F, 0, 0}},
      {"group 4: unused", 1, {0x23, 4, 2, 4, 1, 2, 1, 4}, {0, 0, 0, 0}},
      {"no group 5", 1, {0x23, 4, 2, 4, 1, 2, 1, 5}, {}},
      {"group 1 at 64 kbit/s", 1, {0x23, 4, 2, 4, 1, 3, 1, 1}, {2}},
      {"group 3 at 56 kbit/s", 1, {0x23, 4, 2, 4, 1, 3, 1, 3}, {1}},
      {"connection 1 up", 1, {0x24, 5, 3, 1}, {0, 1}},
      {"connection 4 down", 1, {0x24, 5, 3, 4}, {0, 0}},
      {"connection 1 on port 1", 1, {0x24, 5, 4, 1}, {1}},
      {"VPI of connection 1", 1, {0x24, 5, 5, 1}, {0, 0}},
      {"VCI of connection 3", 1, {0x24, 5, 6, 3}, {0, 0, 0, 34}},
      {"connection 128 not configured", 1, {0x24, 5, 4, 0x81, 0x00}, {0}},
      {"connection 128 down", 1, {0x24, 5, 3, 0x81, 0x00}, {0, 0}},
      {"no connection 129", 1, {0x24, 5, 3, 0x81, 0x01}, {}},
      {"no attribute 7", 1, {0x24, 5, 7, 1}, {}},
      {"ATM line 1 of a card whose ATM line comes first", 3, {0x24, 5, 4, 1}, {1}},
      {"no ATM on an ISDN card", 2, {0x24, 4, 3, 1}, {}},
      {"no channelised lines on an ISDN card", 2, {0x23, 4, 2, 1}, {}},
      {"DS1 line type of the channelised line", 1, {0x23, 3, 6, 1, 5, 1}, {0, 5}},
      {"DS1 line type of the T1 channelised line", 3, {0x23, 3, 6, 1, 5, 1}, {0, 2}},
      {"DS1 status of the ATM line", 1, {0x24, 3, 6, 1, 10, 1}, {0, 1}},
      {"DS1 line type through the ISDN class: the card's first line", 1, {0x10, 3, 6, 1, 5, 1}, {0, 5}},
      {"no third line through the ISDN class", 1, {0x10, 3, 6, 1, 5, 3}, {}},
      {"line tester probe: ATM module", 1, {36, 4, 3, 1}, {0, 4}},
      {"line tester probe: channelised module", 1, {35, 4, 3, 2, 1, 2, 1, 0}, {0, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.slot, c.address), c.value) << c.what;
  // The ISDN module's port map leaves the lines of the other modules out.
  auto map = Req({1, 1, 5}, SVR_PARAMETERS, {0x10}, {0x14, 2, 0, 0x40});
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map[0].data, (Bytes{0x21, 1, 0}));
}

// The analyzer's discovery of a card's T1/E1 lines, reduced to the classes:
// each line is offered to ATM, then to the channelised module, then to the
// port map, each class counting its own ports.
std::vector<std::string> DiscoverLines(Trunks& t, ULONG slot, size_t lines) {
  std::vector<std::string> found;
  bool atmAbsent = false, channelisedAbsent = false;
  UCHAR atm = 1, channelised = 1, isdn = 0;
  for (size_t i = 0; i < lines; ++i) {
    if (!atmAbsent) {
      Bytes v = t.Get(slot, {0x24, 4, 3, atm});
      if (v.empty()) atmAbsent = true;
      else if (v.size() == 2 && (v[0] || v[1])) {
        found.push_back("atm " + std::to_string(atm++));
        continue;
      }
    }
    if (!channelisedAbsent) {
      Bytes v = t.Get(slot, {0x23, 4, 3, 2, 1, 2, channelised});
      if (v.empty()) channelisedAbsent = true;
      else if (v.size() >= 2 && (v[0] << 8 | v[1]) > 3) {
        found.push_back("channelised " + std::to_string(channelised++));
        continue;
      }
    }
    found.push_back("isdn " + std::to_string(++isdn));
  }
  return found;
}

// BEHAVIOUR.md, "Channelised and ATM lines".
TEST_F(Trunks, TheAnalyzersWalkFindsEachLineProfile) {
  struct Case {
    std::vector<std::string> uses;
    std::vector<std::string> found;
  } cases[] = {
      {{"channelised", "atm"}, {"atm 1", "channelised 1"}},
      {{"atm", "isdn"}, {"atm 1", "isdn 1"}},
      {{"isdn", "channelised"}, {"channelised 1", "isdn 1"}},
      {{"channelised", "channelised"}, {"channelised 1", "channelised 2"}},
      {{"atm", "atm"}, {"atm 1", "atm 2"}},
      {{"isdn", "isdn"}, {"isdn 1", "isdn 2"}},
  };
  for (const Case& c : cases) {
    std::string error;
    ASSERT_TRUE(net.SetLineUses(1, c.uses, &error)) << error;  // applied at once on a running card
    EXPECT_EQ(DiscoverLines(*this, 1, 2), c.found) << c.uses[0] << " " << c.uses[1];
    auto ports = net.Ports();
    size_t isdn = std::count_if(ports.begin(), ports.end(), [](const net::PortInfo& p) { return p.card == 1; });
    EXPECT_EQ(isdn, static_cast<size_t>(std::count(c.uses.begin(), c.uses.end(), "isdn")));
  }
  // The profile survives the card's restart; a wrong one is refused and changes nothing.
  net.BoardUp(1, 0x9013, 0);
  EXPECT_EQ(DiscoverLines(*this, 1, 2), (std::vector<std::string>{"isdn 1", "isdn 2"}));
  std::string error;
  EXPECT_FALSE(net.SetLineUses(1, {"atm"}, &error));
  EXPECT_FALSE(net.SetLineUses(1, {"atm", "frame"}, &error));
  EXPECT_TRUE(net.SetLineUses(0, {}, &error)) << "a basic-rate card has no primary-rate port";
  EXPECT_EQ(DiscoverLines(*this, 1, 2), (std::vector<std::string>{"isdn 1", "isdn 2"}));
}

// BEHAVIOUR.md, "Channelised and ATM lines".
TEST_F(Trunks, AWatchWhoseLineChangesItsUseEndsWithASignalOff) {
  const SessionKey w{1, 1, 5};
  ASSERT_EQ(Req(w, SVR_SIGNAL_ON, {0x24, 4, 2, 1}, {0, 3, 3}).at(0).code, SVR_SIGNAL_STAT_ON);
  ASSERT_EQ(Req(w, SVR_SIGNAL_ON, {0x23, 4, 3, 4, 1, 0x13, 1, 1}, {0, 3, 3}).at(0).code, SVR_SIGNAL_STAT_ON);
  std::string error;
  ASSERT_TRUE(net.SetLineUses(1, {"channelised", "isdn"}, &error)) << error;
  std::vector<Msg> out;
  net.Tick(orb::clk::Now(), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].code, SVR_SIGNAL_STAT_OFF);
  EXPECT_EQ(Bytes(out[0].param, out[0].param + 8), (Bytes{0x24, 4, 2, 1, 0, 0, 0, 0}));
  ASSERT_EQ(net.Watches().size(), 1u) << "the channel group's watch stays";
  EXPECT_EQ(Req(w, SVR_SIGNAL_OFF, {0x24, 4, 2, 1}).at(0).code, SVR_SIGNAL_OFF | ERR_BIT);
}

// BEHAVIOUR.md, "Channelised and ATM lines".
TEST_F(Trunks, AtmConnectionStateGoesToItsWatches) {
  const SessionKey w{1, 1, 5};
  ASSERT_EQ(Req(w, SVR_SIGNAL_ON, {0x24, 5, 3, 4}, {0, 3, 2}).at(0).code, SVR_SIGNAL_STAT_ON);
  std::string error;
  struct Step {
    ULONG connection;
    bool up;
    bool ok;
    Bytes state;  // empty: nothing delivered
  } steps[] = {
      {4, true, true, {0, 1}},  {4, true, true, {}},  {4, false, true, {0, 0}},
      {1, false, true, {}},  // not watched
      {5, true, false, {}},  // not configured
      {129, true, false, {}}, {0, true, false, {}},
  };
  for (const Step& s : steps) {
    std::vector<Msg> out;
    EXPECT_EQ(net.SetConnection(1, s.connection, s.up, &error, out), s.ok) << s.connection;
    auto got = Signals(out, {0x24, 5, 3, 4});
    ASSERT_EQ(got.size(), s.state.empty() ? 0u : 1u) << s.connection;
    if (!s.state.empty()) {
      EXPECT_EQ(got[0].data, s.state);
    }
    Req(w, SVR_DATA_ACK, {});
  }
  EXPECT_EQ(Get(1, {0x24, 5, 3, 1}), (Bytes{0, 0})) << "connection 1 went down";
  std::vector<Msg> out;
  EXPECT_FALSE(net.SetConnection(2, 1, true, &error, out)) << "no ATM line";
  EXPECT_NE(error.find("no ATM line"), std::string::npos);
  auto lines = net.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "card 1 port 0: E1 channelised port 1, 3 channel groups");
  EXPECT_EQ(lines[1], "card 1 port 1: E1 ATM port 1, 4 connections, 2 up");
}

// BEHAVIOUR.md, "DS1 lines" and "Channelised and ATM lines".
TEST_F(Trunks, AlarmsAndCountersOfTheLinesByTheirPlaceOnTheCard) {
  const SessionKey w{1, 1, 5};
  Req(w, SVR_SIGNAL_ON, {0x24, 1, 1, 7}, {0, 3, 1});
  Req(w, SVR_DATA_ACK, {});
  std::string error;
  std::vector<Msg> out;
  ASSERT_TRUE(net.SetAlarm(1, 1, 0x40, true, &error, out)) << error;  // the ATM line is the card's port 1
  auto got = Signals(out, {0x24, 1, 1, 7});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, Bytes{0x44});
  EXPECT_EQ(Get(1, {0x24, 3, 6, 1, 10, 1}), (Bytes{0, 8}));
  EXPECT_EQ(Get(1, {0x23, 3, 6, 1, 10, 1}), (Bytes{0, 1})) << "the channelised line has no alarm";
  ASSERT_TRUE(net.InjectErrors(1, 0, 5, &error)) << error;
  EXPECT_EQ(Get(1, {0x23, 3, 7, 1, 7, 1}), (Bytes{0, 5}));
  EXPECT_EQ(Get(1, {0x24, 3, 7, 1, 7, 1}), (Bytes{0, 0}));
  EXPECT_FALSE(net.InjectErrors(1, 2, 5, &error));
  // A loop written on the channelised line's module.
  auto set = Req(w, SVR_SET_VAR, {0x23, 3, 6, 1, 9, 1}, {0, 3});
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].code, SVR_VAR_SET);
  EXPECT_EQ(Get(1, {0x23, 3, 6, 1, 9, 1}), (Bytes{0, 3}));
}

// BEHAVIOUR.md, "DS1 lines" and "Channelised and ATM lines".
// Through the ISDN module's class the DS1 variables are the card's lines by
// their place, whichever module runs each line: a reader that found the
// ISDN module before the lines changed (the line tools) keeps reading and
// writing its line.
TEST_F(Trunks, DS1VariablesThroughTheIsdnClassStayOnTheirLineAcrossALineChange) {
  std::string error;
  std::vector<Msg> out;
  const SessionKey w{2, 1, 5};
  ASSERT_TRUE(net.SetAlarm(2, 1, 0x40, true, &error, out)) << error;  // AIS on the card's second line
  ASSERT_EQ(Req(w, SVR_SET_VAR, {0x10, 3, 6, 1, 9, 1}, {0, 3}).at(0).code, SVR_VAR_SET);  // the first line looped
  const struct {
    std::vector<std::string> uses;
    Bytes first, second;  // each line's address through its own module
  } kProfiles[] = {
      {{"channelised-full", "channelised-full"}, {0x23, 3, 6, 1, 9, 1}, {0x23, 3, 6, 1, 9, 2}},
      {{"atm", "isdn"}, {0x24, 3, 6, 1, 9, 1}, {0x10, 3, 6, 1, 9, 2}},
      {{"isdn", "channelised"}, {0x10, 3, 6, 1, 9, 1}, {0x23, 3, 6, 1, 9, 1}},
      {{"isdn", "isdn"}, {0x10, 3, 6, 1, 9, 1}, {0x10, 3, 6, 1, 9, 2}},
  };
  UCHAR clock = 1;
  for (const auto& p : kProfiles) {
    SCOPED_TRACE(p.uses[0] + " " + p.uses[1]);
    ASSERT_TRUE(net.SetLineUses(2, p.uses, &error)) << error;
    EXPECT_EQ(Get(2, {0x10, 3, 6, 1, 10, 1}), (Bytes{0, 128})) << "the first line still looped";
    EXPECT_EQ(Get(2, {0x10, 3, 6, 1, 10, 2}), (Bytes{0, 8})) << "the second line still gets AIS";
    EXPECT_EQ(Get(2, {0x10, 3, 6, 1, 10, 3}), Bytes{}) << "no third line";
    EXPECT_EQ(Get(2, p.first), (Bytes{0, 3})) << "the loop on the first line's own module";
    EXPECT_EQ(Get(2, p.second), (Bytes{0, 1})) << "the second line's own module: no loop";
    // Written through the ISDN class, read through the line's own module.
    clock = clock == 1 ? 2 : 1;
    ASSERT_EQ(Req(w, SVR_SET_VAR, {0x10, 3, 6, 1, 12, 2}, {0, clock}).at(0).code, SVR_VAR_SET);
    Bytes own = p.second;
    own[4] = 12;
    EXPECT_EQ(Get(2, own), (Bytes{0, clock}));
  }
}

// BEHAVIOUR.md, "Ports and the port map" and "DS1 lines".
// A restart of the card keeps what the network side set on each line on
// that same line, whichever module the line belongs to.
TEST_F(Trunks, ARestartKeepsEachLinesConditionsOnThatLine) {
  std::string error;
  std::vector<Msg> out;
  ASSERT_TRUE(net.SetLineUses(3, {"channelised", "isdn"}, &error)) << error;
  net.BoardUp(3, 0x9013, 0);
  ASSERT_TRUE(net.SetAlarm(3, 0, 0x40, true, &error, out)) << error;  // AIS on the channelised line
  ASSERT_TRUE(net.SetCable(3, 0, false, &error, out)) << error;      // ISDN port 0: the card's port 1
  ASSERT_TRUE(net.SetLoop(3, 1, true, &error)) << error;
  net.BoardDown(3, false, out);
  net.BoardUp(3, 0x9013, 0);
  EXPECT_EQ(Get(3, {0x23, 3, 6, 1, 10, 1}), (Bytes{0, 8})) << "the channelised line still gets AIS";
  auto ports = net.Ports();
  const net::PortInfo* isdn = nullptr;
  for (const net::PortInfo& p : ports)
    if (p.card == 3 && p.port == 0) isdn = &p;
  ASSERT_NE(isdn, nullptr);
  EXPECT_FALSE(isdn->cabled) << "the ISDN port's cable is still out";
  EXPECT_TRUE(isdn->looped) << "the network still loops the ISDN port back";
}

// BEHAVIOUR.md, "DS1 lines".
// A pulled cable raises the alarms of the ISDN port it is pulled from, not
// those of the line at the port's number among the card's lines.
TEST_F(Trunks, APulledCableAlarmsItsOwnIsdnPort) {
  std::string error;
  std::vector<Msg> out;
  ASSERT_TRUE(net.SetLineUses(3, {"channelised", "isdn"}, &error)) << error;
  net.BoardUp(3, 0x9013, 0);
  const SessionKey w{3, 1, 5};
  const Bytes isdn = {0x10, 1, 1, 7}, channelised = {0x23, 1, 1, 7};
  for (const Bytes& a : {isdn, channelised}) {
    Req(w, SVR_SIGNAL_ON, a, {0, 3, 1});
    Req(w, SVR_DATA_ACK, {});
  }
  ASSERT_TRUE(net.SetCable(3, 0, false, &error, out)) << error;
  auto got = Signals(out, isdn);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, Bytes{0x80 | 0x20 | 0x04 | 0x02}) << "LOS, LFA and LMFA on the E1 line with CRC4";
  EXPECT_TRUE(Signals(out, channelised).empty());
}

// BEHAVIOUR.md, "Traffic generators".
TEST_F(Trunks, GeneratorPlaces) {
  net.BoardUp(4, 0x9008, 0);
  struct Case {
    ULONG card;
    const char* place;
    const char* protocol;
    ULONG rate;
    bool ok;
  } cases[] = {
      {4, "sr 0", "x25", 10, true},           {4, "sr 0", "sdlc", 10, true},       {4, "sr 0", "qllc", 10, true},
      {4, "sr 1", "x25", 10, false},          {4, "sr 0", "atm", 10, false},       {4, "sr 0", "lapd", 10, false},
      {1, "group 1 1", "fr", 10, true},       {1, "group 1 4", "fr", 10, false},   {1, "group 2 1", "fr", 10, false},
      {1, "atm 1", "atm", 1000, true},        {1, "atm 1", "x25", 10, false},      {1, "atm 2", "atm", 10, false},
      {1, "atm 1", "atm", 1001, false},       {1, "group 1", "fr", 10, false},     {1, "sr 0 1", "fr", 10, false},
      {2, "atm 1", "atm", 10, false},         {9, "sr 0", "fr", 10, false},        {1, "atm 1", "", 0, true},
      {1, "group 1 1", "x25", net::kLineRate, true}, {4, "sr 0", "fr", net::kLineRate, false},
      {1, "atm 1", "atm", net::kLineRate, false},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(net.GenerateOn(c.card, c.place, c.protocol, c.rate, &error), c.ok) << c.place << " " << c.protocol << ": " << error;
  }
}

// BEHAVIOUR.md, "Channelised and ATM lines" and "Traffic generators".
// A fully loaded E1: both lines of a card channelised as one group of every
// timeslot, each carrying Frame Relay at its line rate both ways, on the
// network peer's ticks (one of them late).
TEST_F(Trunks, AFullyLoadedE1AtLineRate) {
  VirtualClock clock;
  std::string error;
  EXPECT_FALSE(net.SetLineUses(2, {"channelised-full", "fast"}, &error));
  ASSERT_TRUE(net.SetLineUses(2, {"channelised-full", "channelised-full"}, &error)) << error;
  EXPECT_EQ(Get(2, {0x23, 4, 2, 4, 1, 2, 2, 1}), (Bytes{0x7F, 0xFF, 0xFF, 0xFF})) << "timeslots 1-31";
  EXPECT_EQ(Get(2, {0x23, 4, 2, 4, 1, 3, 2, 1}), Bytes{2}) << "at 64 kbit/s";
  EXPECT_EQ(Get(2, {0x23, 4, 2, 4, 1, 2, 1, 2}), (Bytes{0, 0, 0, 0})) << "the other groups unused";
  EXPECT_FALSE(net.GenerateOn(2, "group 1 2", "fr", net::kLineRate, &error)) << "no timeslots";
  net.SetCaptureWindow(0xFFFFFFFF);
  const SessionKey w{2, 1, 5};
  const std::vector<Bytes> objects = {{0x23, 4, 3, 4, 1, 0x13, 1, 1}, {0x23, 4, 3, 4, 1, 0x12, 1, 1},
                                      {0x23, 4, 3, 4, 1, 0x13, 2, 1}, {0x23, 4, 3, 4, 1, 0x12, 2, 1}};
  for (const Bytes& o : objects) ASSERT_EQ(Req(w, SVR_SIGNAL_ON, o, {0, 3, 3}).at(0).code, SVR_SIGNAL_STAT_ON);
  for (const char* place : {"group 1 1", "group 2 1"})
    ASSERT_TRUE(net.GenerateOn(2, place, "fr", net::kLineRate, &error)) << error;
  // 31 timeslots of 64 kbit/s carry 248,000 bytes a second each way; a data
  // frame is 42 bytes and a flag: 11,534 frames a second both ways, half
  // each way.
  const std::uint64_t start = orb::clk::Now();
  std::map<Bytes, ULONG> data;
  std::vector<Msg> out;
  for (std::uint64_t t = 0; t <= 2000; t += t == 1000 ? 700 : 100) {
    out.clear();
    net.Tick(start + t, out);
    for (const Msg& m : out) {
      if (m.code != SVR_SIGNAL) continue;
      ASSERT_GE(m.data.size(), 4u);
      if (Bytes(m.data.begin(), m.data.begin() + 4) != Bytes{0x04, 0x01, 0x03, 0xCC}) continue;  // DLCI 16, IP
      EXPECT_EQ(m.data.size(), 42u);
      ++data[Bytes(m.param, m.param + 8)];
    }
  }
  ASSERT_EQ(data.size(), objects.size());
  for (const Bytes& o : objects) EXPECT_EQ(data[o], 11534u) << "two seconds, one way, on line " << int(o[6]);
}

// BEHAVIOUR.md, "Traffic generators".
// Lines at their line rate hand the board their frames as the lines carry
// them, a step of 25 ms at a time, not a tenth of a second at once (which
// the analyzer, holding a sixteenth of a second, could not take while
// held up): no step makes more than both lines carry in 25 ms, and the
// steps of a second make the second's frames.
TEST_F(Trunks, LinesAtTheirLineRateGiveTheirFramesTwentyFiveMillisecondsAtATime) {
  VirtualClock clock;
  const SessionKey w{2, 1, 5};
  net.SetCaptureWindow(0xFFFFFFFF);
  std::uint64_t start = 0;
  ASSERT_NO_FATAL_FAILURE(WatchBothFullLinesAtLineRate(w, &start));
  ULONG total = 0, most = 0;
  for (std::uint64_t at = start; at <= start + 1000;) {
    std::vector<Msg> out;
    net.Tick(at, out);
    ULONG data = 0;
    for (const Msg& m : out) data += m.code == SVR_SIGNAL && m.data.size() == 42;
    total += data;
    most = std::max(most, data);
    const std::uint64_t next = net.NextDue();
    ASSERT_GT(next, at);
    ASSERT_LE(next - at, 25u) << "the next step, at " << at - start << " ms";
    at = next;
  }
  EXPECT_LE(most, 578u) << "25 ms of both lines: 288.35 data frames each";
  EXPECT_EQ(total, 23068u) << "a second of both lines, both ways";
}

// BEHAVIOUR.md, "Capture tap".
// What waits on the board for the window is sized from the card's lines: a
// second of both E1 lines both ways (1,024,000 bytes), what they carry
// while the analyzer is held up on a loaded host, holds a tick of 800 ms of
// both lines at their line rate (18,454 data frames of 42 bytes, three times
// what a quarter second held) while the window is full, in order. Two such
// ticks without an acknowledgement between them overflow it, and the loss is
// reported after what waited.
TEST_F(Trunks, WhatWaitsForTheWindowHoldsASecondOfTheCardsLines) {
  VirtualClock clock;
  const SessionKey w{2, 1, 5};
  std::uint64_t start = 0;
  ASSERT_NO_FATAL_FAILURE(WatchBothFullLinesAtLineRate(w, &start));
  // What a tick makes and what went out before it (`out`): the generators'
  // data frames that go out, the window's 200 at once and the rest one per
  // acknowledgement when `acknowledge`, and the frames reported lost.
  auto tick = [&](std::uint64_t at, bool acknowledge, std::vector<Msg> out, ULONG* data, ULONG* lostFrames) {
    net.Tick(at, out);
    *data = *lostFrames = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      const Msg& m = out[i];
      if (m.code == SVR_SIGNAL) {
        if (m.data.size() == 42) ++*data;
        if (!acknowledge) continue;
        auto more = Req(w, SVR_DATA_ACK, {});
        out.insert(out.end(), more.begin(), more.end());
      } else if (m.code == SVR_DATA_LOST) {
        *lostFrames += static_cast<ULONG>(m.data[0] << 24 | m.data[1] << 16 | m.data[2] << 8 | m.data[3]);
      }
    }
  };
  ULONG data = 0, lost = 0;
  tick(start + 800, true, {}, &data, &lost);
  EXPECT_EQ(data, 18454u);
  EXPECT_EQ(lost, 0u) << "800 ms of both lines fits in what a second holds";
  ULONG held = 0;
  tick(start + 1600, false, {}, &held, &lost);
  EXPECT_EQ(held, 200u) << "the window went out, the rest waits";
  EXPECT_EQ(lost, 0u);
  std::vector<Msg> acks;
  for (ULONG i = 0; i < held; ++i) {
    auto more = Req(w, SVR_DATA_ACK, {});
    acks.insert(acks.end(), more.begin(), more.end());
  }
  tick(start + 2400, true, std::move(acks), &data, &lost);
  EXPECT_GT(lost, 0u) << "1.6 s of both lines is more than a second holds";
  EXPECT_EQ(held + data + lost, 36908u) << "1.6 s of both lines: every frame either went out or was reported lost";
  EXPECT_LE((data - 200) * 42, 1024000u) << "what waited fits in a second of the lines";
}

// BEHAVIOUR.md, "Capture tap".
// The window of a card whose lines carry more than 128 KB in a quarter of a
// second is a hundred-and-sixtieth of a second of them, each frame taking
// 32 bytes at least: 200 signals unacknowledged on two E1 lines (1,024,000
// bytes a second both ways); each acknowledgement lets one more go.
TEST_F(Trunks, TheWindowOfAFastCardIsSizedFromItsLines) {
  VirtualClock clock;
  const SessionKey w{2, 1, 5};
  std::uint64_t start = 0;
  ASSERT_NO_FATAL_FAILURE(WatchBothFullLinesAtLineRate(w, &start));
  std::vector<Msg> out;
  net.Tick(start + 100, out);  // 1,153 frames
  size_t signals = 0;
  for (const Msg& m : out) signals += m.code == SVR_SIGNAL;
  EXPECT_EQ(signals, 200u);
  auto acked = Req(w, SVR_DATA_ACK, {});
  ASSERT_EQ(acked.size(), 1u);
  EXPECT_EQ(acked[0].code, SVR_SIGNAL);
}

// BEHAVIOUR.md, "Capture tap".
// The window follows the card's lines as they are when it starts: the card
// started again with two T1 lines (772,000 bytes a second both ways) lets
// 150 signals go unacknowledged, started again with two E1 lines 200.
TEST_F(Trunks, TheWindowFollowsTheLinesTheCardRestartsWith) {
  VirtualClock clock;
  const SessionKey w{2, 1, 5};
  struct Case {
    ULONG t1Ports;
    size_t window;
  };
  for (const Case c : {Case{3, 150}, Case{0, 200}}) {
    SCOPED_TRACE(c.t1Ports ? "T1" : "E1");
    std::string error;
    std::vector<Msg> down;
    net.BoardDown(2, false, down);
    net.BoardUp(2, 0x9013, c.t1Ports);
    ASSERT_TRUE(net.SetLineUses(2, {"channelised-full", "channelised-full"}, &error)) << error;
    ASSERT_EQ(Req(w, SVR_SIGNAL_ON, {0x23, 4, 3, 4, 1, 0x13, 1, 1}, {0, 3, 3}).at(0).code, SVR_SIGNAL_STAT_ON);
    ASSERT_TRUE(net.GenerateOn(2, "group 1 1", "fr", net::kLineRate, &error)) << error;
    std::vector<Msg> out;
    net.Tick(orb::clk::Now() + 1000, out);
    size_t signals = 0;
    for (const Msg& m : out) signals += m.code == SVR_SIGNAL;
    EXPECT_EQ(signals, c.window);
  }
}

// BEHAVIOUR.md, "Traffic generators".
// AAL5 frames: padding to whole cells, the trailer's length and CRC-32; the
// cells' headers with their HEC.
TEST(Aal5, FramesAndCells) {
  Bytes payload(40, 0x11);
  Bytes f = Aal5Frame(payload);
  ASSERT_EQ(f.size(), 48u);
  EXPECT_EQ(f[42], 0);
  EXPECT_EQ(f[43], 40);
  // The CRC of a whole frame, trailer included, leaves the constant residue.
  ULONG crc = 0xFFFFFFFF;
  for (UCHAR c : f) {
    crc ^= static_cast<ULONG>(c) << 24;
    for (int i = 0; i < 8; ++i) crc = crc & 0x80000000 ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  EXPECT_EQ(crc, 0xC704DD7Bu);
  EXPECT_EQ(Aal5Frame(Bytes(41, 0)).size(), 96u);
  auto cells = AtmCells(1, 32, Aal5Frame(Bytes(41, 0)));
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(Bytes(cells[0].begin(), cells[0].begin() + 4), (Bytes{0x00, 0x10, 0x02, 0x00}));
  EXPECT_EQ(cells[1][3], 0x02) << "the last cell's payload type";
  // A header with an all-zero first four octets has the HEC 0x55 (ITU-T I.432 coset).
  EXPECT_EQ(AtmCells(0, 0, Bytes(96, 0))[0][4], 0x55);
  for (const Bytes& c : cells) EXPECT_EQ(c.size(), 53u);
}

// The stack "SDM" of a modem card: its call-control session.
Names ModemControlNames() {
  Bytes pdm(36, 0);
  std::memcpy(pdm.data(), "PDM", 3);
  pdm[23] = 0x22;
  pdm[25] = 2;
  pdm.insert(pdm.end(), {0x07, 1, 0});
  return {{"PDM", NamedObject{false, pdm}}, {"SDM", NamedObject{true, Bytes{'S', 'D', 'M', '=', 'P', 'D', 'M', 0}}}};
}

// BEHAVIOUR.md, "Modem banks".
// The bank modems: RS-232 and DCI watches follow a call of a modem; data
// watches see what the modem carries.
TEST_F(Trunks, ModemWatchesFollowTheirCalls) {
  names[2] = ModemControlNames();
  const SessionKey k{2, 0, 122}, w{2, 1, 5};
  Req(k, MGR_OPEN_STACK, {}, Bytes{'S', 'D', 'M', 0});
  Req(k, MGR_LINK_STACK, {}, {0, 2});
  for (const Bytes& a : {Bytes{0x22, 9, 6, 11, 1, 2, 1}, Bytes{0x22, 9, 6, 12, 1, 2, 1}, Bytes{0x22, 9, 6, 9, 1, 3, 1}})
    ASSERT_EQ(Req(w, SVR_SIGNAL_ON, a, {0, 3, static_cast<UCHAR>(a[3] == 11 ? 1 : 3)}).at(0).code, SVR_SIGNAL_STAT_ON);
  std::vector<Msg> out;
  net.Tick(orb::clk::Now(), out);
  EXPECT_TRUE(Signals(out, {0x22, 9, 6, 11, 1, 2, 1}).empty()) << "no change yet";
  Req(k, DM_CC_CONN_REQ, {}, {0x10, 1, 0x80, 0x0D, 1, 0});
  Req(k, DM_CC_TIMESLOT, {}, {0x10, 1, 0x80, 0x12, 1, 7});
  out.clear();
  net.Tick(orb::clk::Now(), out);
  auto rs232 = Signals(out, {0x22, 9, 6, 11, 1, 2, 1});
  auto dci = Signals(out, {0x22, 9, 6, 12, 1, 2, 1});
  ASSERT_EQ(rs232.size(), 1u);
  EXPECT_EQ(rs232[0].data, Bytes{0x0B}) << "DCD with the call";
  ASSERT_EQ(dci.size(), 1u);
  EXPECT_EQ(dci[0].data, (Bytes{1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xFA, 0, 0}));  // data transfer: 64000
  EXPECT_EQ(Get(2, {0x22, 9, 6, 11, 1, 2, 1}), Bytes{0x0B});
  out.clear();
  net.ModemData(2, 0, false, true, {0x7E, 0xFF, 0x03}, out);
  net.ModemData(2, 0, false, false, {0x7E}, out);  // the receiving side is not watched
  net.ModemData(2, 0, true, true, {0x41}, out);     // nor the asynchronous data
  auto data = Signals(out, {0x22, 9, 6, 9, 1, 3, 1});
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].data, (Bytes{0x7E, 0xFF, 0x03}));
  for (int i = 0; i < 3; ++i) Req(w, SVR_DATA_ACK, {});
  Req(k, DM_CC_DISC_REQ, {}, {0x10, 1, 0x80, 0x11, 1, 0});
  out.clear();
  net.Tick(orb::clk::Now(), out);
  rs232 = Signals(out, {0x22, 9, 6, 11, 1, 2, 1});
  dci = Signals(out, {0x22, 9, 6, 12, 1, 2, 1});
  ASSERT_EQ(rs232.size(), 1u);
  EXPECT_EQ(rs232[0].data, Bytes{0x03});
  ASSERT_EQ(dci.size(), 1u);
  EXPECT_EQ(dci[0].data[3], 1) << "call summary";
}

// BEHAVIOUR.md, "Modem banks".
// Each way a modem's call comes up or goes down is heard by its RS-232
// watch on the tick that follows, once, with the DCI record that goes with
// it.
TEST_F(Trunks, EveryWayAModemsCallChangesIsHeard) {
  names[2] = ModemControlNames();
  // A data session that takes the modem's call (without identification).
  Bytes pdata(36, 0);
  std::memcpy(pdata.data(), "PDATA", 5);
  pdata[23] = 0x22;
  pdata[25] = 1;
  pdata.insert(pdata.end(), {0x27, 1, 1, 0x15, 1, 8, 0x61, 1, 1});
  names[2]["PDATA"] = NamedObject{false, pdata};
  names[2]["SDATA"] = NamedObject{true, Bytes{'S', 'D', 'A', 'T', 'A', '=', 'P', 'D', 'A', 'T', 'A', 0}};
  const SessionKey k{2, 0, 122}, w{2, 1, 5}, d{2, 1, 7};
  Req(k, MGR_OPEN_STACK, {}, Bytes{'S', 'D', 'M', 0});
  Req(k, MGR_LINK_STACK, {}, {0, 2});
  const Bytes rs232 = {0x22, 9, 6, 11, 1, 2, 1}, dci = {0x22, 9, 6, 12, 1, 2, 1};
  ASSERT_EQ(Req(w, SVR_SIGNAL_ON, rs232, {0, 3, 1}).at(0).code, SVR_SIGNAL_STAT_ON);
  ASSERT_EQ(Req(w, SVR_SIGNAL_ON, dci, {0, 3, 3}).at(0).code, SVR_SIGNAL_STAT_ON);
  std::vector<Msg> first;
  net.Tick(orb::clk::Now(), first);  // the first look takes the modems as they are
  std::string error;
  struct Step {
    const char* what;
    std::function<void(std::vector<Msg>&)> change;
    Bytes heard;  // the RS-232 byte the watch hears; empty: nothing
  } steps[] = {
      {"an offered call is connected",
       [&](std::vector<Msg>&) {
         Req(k, DM_CC_CONN_REQ, {}, {0x10, 1, 0x80, 0x0D, 1, 0});
         Req(k, DM_CC_TIMESLOT, {}, {0x10, 1, 0x80, 0x12, 1, 7});
       },
       {0x0B}},
      {"the network hangs it up", [&](std::vector<Msg>& out) { ASSERT_TRUE(net.ModemHangUp(2, 0x80, 16, &error, out)); },
       {0x03}},
      {"the call manager acknowledges", [&](std::vector<Msg>&) { Req(k, DM_CC_DISC_ACK, {}, {0x10, 1, 0x80}); }, {}},
      {"the modem dials", [&](std::vector<Msg>& out) { ASSERT_TRUE(net.ModemDial(2, "555", &error, out)) << error; },
       {}},
      {"its call is answered", [&](std::vector<Msg>&) { Req(k, DM_CC_CONN_ACK, {}, {0x10, 1, 1, 0x11, 1, 0, 0x12, 1, 9}); },
       {0x0B}},
      {"the call manager clears it", [&](std::vector<Msg>&) { Req(k, DM_CC_DISC_REQ, {}, {0x10, 1, 1, 0x11, 1, 0}); },
       {0x03}},
      {"a call is connected and given to a listening data session",
       [&](std::vector<Msg>&) {
         Req(d, MGR_OPEN_STACK, {}, Bytes{'S', 'D', 'A', 'T', 'A', 0});
         ASSERT_EQ(Req(d, MGR_LINK_STACK, {}, {0, 1}).at(0).code, MGR_STACK_LINKED);
         Req(k, DM_CC_CONN_REQ, {}, {0x10, 1, 0x81, 0x0D, 1, 0});
         const auto up = Req(k, DM_CC_TIMESLOT, {}, {0x10, 1, 0x81, 0x12, 1, 7});
         ASSERT_TRUE(std::any_of(up.begin(), up.end(), [&](const Msg& m) {
           return m.session == d.session && m.code == MGR_STACK_ACTIVE;
         }));
       },
       {0x0B}},
      {"the data session lets its modem go",
       [&](std::vector<Msg>&) {
         const auto down = Req(d, MGR_UNLINK_STACK, {});
         ASSERT_TRUE(std::any_of(down.begin(), down.end(), [&](const Msg& m) {
           return m.session == k.session && m.code == DM_CC_DISC_IND;
         }));
       },
       {0x03}},
      {"the call manager acknowledges that", [&](std::vector<Msg>&) { Req(k, DM_CC_DISC_ACK, {}, {0x10, 1, 0x81}); },
       {}},
  };
  for (const Step& step : steps) {
    std::vector<Msg> out;
    step.change(out);
    out.clear();
    net.Tick(orb::clk::Now(), out);
    const auto got = Signals(out, rs232);
    ASSERT_EQ(got.size(), step.heard.size()) << step.what;
    const auto status = Signals(out, dci);
    ASSERT_EQ(status.size(), step.heard.size()) << step.what;
    if (!got.empty()) {
      EXPECT_EQ(got[0].data, step.heard) << step.what;
      // Data transfer information (type 0) at 64000 bit/s when the call
      // connects, the call summary (type 1) with no rate when it ends.
      const bool connects = step.heard[0] == 0x0B;
      EXPECT_EQ(status[0].data, (Bytes{1, 0, 1, UCHAR(connects ? 0 : 1), 0, 0, 0, 0, 0, 0, UCHAR(connects ? 0x00 : 0),
                                       UCHAR(connects ? 0xFA : 0), 0, 0}))
          << step.what;
    }
    for (size_t i = 0; i < got.size() + status.size(); ++i) Req(w, SVR_DATA_ACK, {});
  }
}

// One primitive of a modem's watches as the tests below read it: a modem's
// call control, or its RS-232 or DCI record.
template <class Primitive>
std::string Heard(const Primitive& m) {
  if (m.code != SVR_SIGNAL) return "session " + std::to_string(m.session) + " code " + std::to_string(m.code);
  if (m.param[3] == 11) return "RS-232 " + std::to_string(m.data.at(0));
  return "DCI type " + std::to_string(m.data.at(3));
}

// BEHAVIOUR.md, "Modem banks".
// While the network peer's changes hold output, the watches of a modem
// whose calls change meanwhile lose nothing: each change's records join the
// held output, after it and in order, and go out with it on the tick.
TEST_F(Trunks, ModemRecordsWaitBehindHeldOutputAndAreNotMerged) {
  names[2] = ModemControlNames();
  const SessionKey k{2, 0, 122}, w{2, 1, 5};
  // A request as a board routes it: the modem watches follow its output.
  auto routed = [&](const SessionKey& key, USHORT code, const Bytes& address, const Bytes& data) {
    std::vector<Msg> out = Req(key, code, address, data);
    net.WatchModems(out);
    return out;
  };
  routed(k, MGR_OPEN_STACK, {}, Bytes{'S', 'D', 'M', 0});
  routed(k, MGR_LINK_STACK, {}, {0, 2});
  const Bytes rs232 = {0x22, 9, 6, 11, 1, 2, 1}, dci = {0x22, 9, 6, 12, 1, 2, 1};
  ASSERT_EQ(routed(w, SVR_SIGNAL_ON, rs232, {0, 3, 1}).at(0).code, SVR_SIGNAL_STAT_ON);
  ASSERT_EQ(routed(w, SVR_SIGNAL_ON, dci, {0, 3, 3}).at(0).code, SVR_SIGNAL_STAT_ON);
  ASSERT_EQ(routed(k, DM_CC_CONN_REQ, {}, {0x10, 1, 0x80, 0x0D, 1, 0}).at(0).code, DM_CC_CONN_CNF);

  // Output a network peer's change holds for the tick.
  const Msg held{2, 0, DM_CC_DISC_IND, 99, {}, {0x10, 1, 0x42}, {}};
  net.Held().push_back(held);
  auto connected = routed(k, DM_CC_TIMESLOT, {}, {0x10, 1, 0x80, 0x12, 1, 7});
  EXPECT_TRUE(Signals(connected, rs232).empty()) << "not ahead of the held output";
  auto cleared = routed(k, DM_CC_DISC_REQ, {}, {0x10, 1, 0x80, 0x11, 1, 0});
  ASSERT_EQ(cleared.at(0).code, DM_CC_DISC_CNF);
  EXPECT_TRUE(Signals(cleared, rs232).empty()) << "not ahead of the held output";

  std::vector<Msg> out;
  net.Tick(orb::clk::Now(), out);
  std::vector<std::string> heard;
  for (const Msg& m : out) heard.push_back(Heard(m));
  EXPECT_EQ(heard, (std::vector<std::string>{"session 99 code " + std::to_string(DM_CC_DISC_IND), "RS-232 11",
                                             "DCI type 0", "RS-232 3", "DCI type 1"}));
  EXPECT_TRUE(net.Held().empty());
}

// BEHAVIOUR.md, "Modem banks".
// On a board, the modem watches hear a call's change on the thread of the
// request that made it, right after that request's own answers and ahead
// of any later request's; the line world's ticker runs beside, and is not
// what brings them (it would hand them to the board only once the board's
// lock is free).
TEST(ModemWatchesOnABoard, HearEachChangeRightAfterTheRequestThatMadeIt) {
  net::Ticker ticker;
  SimBoard b(2, BoardConfig{0x9033});  // two E1 ISDN ports and 60 modems
  std::vector<std::string> heard;
  {
    std::lock_guard<std::mutex> lk(b.m);  // the board's lock, as its firmware holds it
    BoardUp(b);
    b.names = ModemControlNames();
    b.modules[0] = b.modules[1] = REF_GT4;
    auto req = [&](UCHAR index, USHORT session, USHORT code, const Bytes& address, const Bytes& data) {
      UCHAR p[8] = {};
      std::copy_n(address.begin(), std::min<size_t>(8, address.size()), p);
      ASSERT_TRUE(Request(b, index, code, session, p, data, true)) << code;
    };
    req(0, 122, MGR_OPEN_STACK, {}, {'S', 'D', 'M', 0});
    req(0, 122, MGR_LINK_STACK, {}, {0, 2});
    req(1, 5, SVR_SIGNAL_ON, {0x22, 9, 6, 11, 1, 2, 1}, {0, 3, 1});
    req(1, 5, SVR_SIGNAL_ON, {0x22, 9, 6, 12, 1, 2, 1}, {0, 3, 3});
    b.out.clear();
    req(0, 122, DM_CC_CONN_REQ, {}, {0x10, 1, 0x80, 0x0D, 1, 0});
    req(0, 122, DM_CC_TIMESLOT, {}, {0x10, 1, 0x80, 0x12, 1, 7});
    req(0, 122, DM_CC_DISC_REQ, {}, {0x10, 1, 0x80, 0x11, 1, 0});
    req(0, 122, DM_CC_CONN_REQ, {}, {0x10, 1, 0x81, 0x0D, 1, 0});
    for (const Outbound& o : b.out) heard.push_back(Heard(o));
  }
  const std::string confirm = "session 122 code " + std::to_string(DM_CC_CONN_CNF);
  EXPECT_EQ(heard, (std::vector<std::string>{confirm, "RS-232 11", "DCI type 0",
                                             "session 122 code " + std::to_string(DM_CC_DISC_CNF), "RS-232 3",
                                             "DCI type 1", confirm}));
  net::TakeEvents();
}

}  // namespace
}  // namespace orb::board::detail::lines
