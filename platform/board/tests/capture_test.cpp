// Capture on the line world: signal switching answers per object, the D
// channel's Q.931 exchange of a call, the acknowledgement window with its
// loss report, parts of long frames, and dropped watches.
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
using Addr = std::vector<UCHAR>;

Bytes Profile(const std::string& name, const Bytes& items) {
  Bytes r(36 + items.size(), 0);
  std::memcpy(r.data(), name.data(), name.size());
  r[23] = 0x10;
  std::copy(items.begin(), items.end(), r.begin() + 36);
  return r;
}

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    net.BoardUp(0, 0x9003, 0);  // four BRI S/T ports
    net.BoardUp(1, 0x9013, 0);  // two E1 ports
    // A listener on any port of card 0 that the board answers itself.
    names["PL"] = NamedObject{false, Profile("PL", {0x41, 1, 0xFF, 0x61, 1, 1})};
    names["SL"] = NamedObject{true, Text("SL=PL")};
  }
  static Bytes Text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
  }
  std::vector<Msg> Req(const SessionKey& k, USHORT code, const Addr& address = {}, const Bytes& data = {},
                       bool serverOpen = true) {
    UCHAR p[8] = {};
    if (!address.empty()) std::memcpy(p, address.data(), std::min<size_t>(8, address.size()));
    std::vector<Msg> out;
    handled = net.Request(k, code, p, data, names, serverOpen, REF_GT4, out);
    return out;
  }
  static std::vector<Msg> Of(const std::vector<Msg>& out, const SessionKey& k, USHORT code) {
    std::vector<Msg> r;
    for (const Msg& m : out)
      if (m.slot == k.slot && m.index == k.index && m.session == k.session && m.code == code) r.push_back(m);
    return r;
  }
  void Listen() {
    ASSERT_EQ(Of(Req(L, MGR_OPEN_STACK, {}, {'S', 'L', 0}), L, MGR_STACK_OPENED).size(), 1u);
    ASSERT_EQ(Of(Req(L, MGR_LINK_STACK, {}, {0, 1}), L, MGR_STACK_LINKED).size(), 1u);
  }
  void On(const Addr& a) { ASSERT_EQ(Of(Req(W, SVR_SIGNAL_ON, a, {0, 3, 3}), W, SVR_SIGNAL_STAT_ON).size(), 1u); }

  Network net;
  Names names;
  bool handled = false;
  const SessionKey L{0, 0, 1}, W{0, 1, 5};
  const Addr kDSent = {0x10, 1, 1, 2}, kDReceived = {0x10, 1, 1, 1};
};

// BEHAVIOUR.md, "Capture tap".
TEST_F(Capture, SignalOnAndOffAnswerPerObject) {
  struct Case {
    const char* what;
    ULONG slot;
    USHORT code;
    Addr address;
    Bytes data;
    bool server;
    USHORT answer;
    SHORT status;  // of a refusal
  } cases[] = {
      {"D channel sent", 0, SVR_SIGNAL_ON, {0x10, 1, 1, 2}, {0, 3, 3}, true, SVR_SIGNAL_STAT_ON, 0},
      {"twice", 0, SVR_SIGNAL_ON, {0x10, 1, 1, 2}, {0, 3, 3}, true, SVR_SIGNAL_ON | ERR_BIT, ACTIVATE_ERR},
      {"D channel received, port 4", 0, SVR_SIGNAL_ON, {0x10, 1, 4, 1}, {0, 3, 3}, true, SVR_SIGNAL_STAT_ON, 0},
      {"no port 5", 0, SVR_SIGNAL_ON, {0x10, 1, 5, 1}, {0, 3, 3}, true, SVR_SIGNAL_ON | ERR_BIT, UNKNOWN_OBJECT},
      {"port 0", 0, SVR_SIGNAL_ON, {0x10, 1, 0, 1}, {0, 3, 3}, true, SVR_SIGNAL_ON | ERR_BIT, UNKNOWN_OBJECT},
      {"alarms with mode 3", 1, SVR_SIGNAL_ON, {0x10, 1, 1, 7}, {0, 3, 3}, true, SVR_SIGNAL_ON | ERR_BIT, ACTIVATE_ERR},
      {"no alarms on basic rate", 0, SVR_SIGNAL_ON, {0x10, 1, 1, 7}, {0, 3, 1}, true, SVR_SIGNAL_ON | ERR_BIT,
       UNKNOWN_OBJECT},
      {"B2 sent", 0, SVR_SIGNAL_ON, {0x10, 2, 1, 2, 2}, {0, 3, 3}, true, SVR_SIGNAL_STAT_ON, 0},
      {"no B3 on basic rate", 0, SVR_SIGNAL_ON, {0x10, 2, 1, 3, 2}, {0, 3, 3}, true, SVR_SIGNAL_ON | ERR_BIT, UNKNOWN_OBJECT},
      {"E1 timeslot 17", 1, SVR_SIGNAL_ON, {0x10, 2, 2, 17, 1}, {0, 3, 3}, true, SVR_SIGNAL_STAT_ON, 0},
      {"E1 timeslot 16 is no B channel", 1, SVR_SIGNAL_ON, {0x10, 2, 2, 16, 1}, {0, 3, 3}, true,
       SVR_SIGNAL_ON | ERR_BIT, UNKNOWN_OBJECT},
      {"stray address byte", 0, SVR_SIGNAL_ON, {0x10, 1, 1, 2, 0, 0, 0, 9}, {0, 3, 3}, true,
       SVR_SIGNAL_ON | ERR_BIT, UNKNOWN_OBJECT},
      {"another class", 0, SVR_SIGNAL_ON, {0x22, 9, 6, 9, 1, 3, 1}, {0, 3, 3}, true, SVR_SIGNAL_ON | ERR_BIT,
       UNKNOWN_OBJECT},
      {"short data", 0, SVR_SIGNAL_ON, {0x10, 1, 2, 2}, {0, 3}, true, SVR_SIGNAL_ON | ERR_BIT, SYNTAX_ERR},
      {"no server user", 0, SVR_SIGNAL_ON, {0x10, 1, 2, 2}, {0, 3, 3}, false, SVR_SIGNAL_ON | ERR_BIT, SESSION_ERR},
      {"off", 0, SVR_SIGNAL_OFF, {0x10, 1, 1, 2}, {}, true, SVR_SIGNAL_STAT_OFF, 0},
      {"off again", 0, SVR_SIGNAL_OFF, {0x10, 1, 1, 2}, {}, true, SVR_SIGNAL_OFF | ERR_BIT, DEACTIVATE_ERR},
      {"off never on", 0, SVR_SIGNAL_OFF, {0x10, 1, 3, 1}, {}, true, SVR_SIGNAL_OFF | ERR_BIT, DEACTIVATE_ERR},
      {"on after off", 0, SVR_SIGNAL_ON, {0x10, 1, 1, 2}, {0, 3, 3}, true, SVR_SIGNAL_STAT_ON, 0},
  };
  for (const Case& c : cases) {
    SessionKey k{c.slot, 1, 5};
    auto out = Req(k, c.code, c.address, c.data, c.server);
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_EQ(out[0].code, c.answer) << c.what;
    Addr echoed(out[0].param, out[0].param + 8), sent = c.address;
    sent.resize(8);
    EXPECT_EQ(echoed, sent) << c.what;
    auto status = static_cast<USHORT>(c.status);
    Bytes want;
    if (c.status) want = {static_cast<UCHAR>(status >> 8), static_cast<UCHAR>(status)};
    EXPECT_EQ(out[0].data, want) << c.what;
  }
  // The watches are the user's: they end with its server user.
  EXPECT_FALSE(net.Watches().empty());
  Req({0, 1, 5}, SVR_CLOSE_USER);
  EXPECT_FALSE(handled);  // the firmware answers the closing
  Req({1, 1, 5}, SVR_CLOSE_USER);
  EXPECT_TRUE(net.Watches().empty());
}

// The D channel frames a watcher got, as {from the network, frame}.
struct DFrame {
  bool fromNetwork;
  Bytes frame;
};

// BEHAVIOUR.md, "ISDN D channel".
TEST_F(Capture, ANetworkCallShowsItsQ931ExchangeOnTheDChannel) {
  Listen();
  On(kDSent);
  On(kDReceived);
  std::string error;
  std::vector<Msg> out;
  ULONG id = net.PlaceCall(0, 0, "5551234", "200", {0x04, 0x02, 0x88, 0x90}, &error, out);
  ASSERT_NE(id, 0u) << error;
  ASSERT_TRUE(net.ClearCall(id, 16, &error, out)) << error;
  std::vector<DFrame> frames;
  for (const Msg& m : Of(out, W, SVR_SIGNAL)) {
    Addr a(m.param, m.param + 4);
    ASSERT_TRUE(a == kDSent || a == kDReceived);
    frames.push_back({a == kDReceived, m.data});
  }
  // {from the network, call reference flag, message type}; I frames on SAPI 0, TEI 64.
  struct Expect {
    bool fromNetwork;
    UCHAR flag, type;
  } expect[] = {{true, 0, 0x05},  {false, 0x80, 0x02}, {false, 0x80, 0x01}, {false, 0x80, 0x07},
                {true, 0, 0x0F},  {true, 0, 0x45},     {false, 0x80, 0x4D}, {true, 0, 0x5A}};
  ASSERT_EQ(frames.size(), std::size(expect));
  UCHAR ref = frames[0].frame[6];
  for (size_t i = 0; i < frames.size(); ++i) {
    const Bytes& f = frames[i].frame;
    ASSERT_GE(f.size(), 8u) << i;
    EXPECT_EQ(frames[i].fromNetwork, expect[i].fromNetwork) << i;
    EXPECT_EQ(f[0], expect[i].fromNetwork ? 0x02 : 0x00) << i;  // SAPI 0, C/R of a command
    EXPECT_EQ(f[1], 64 << 1 | 1) << i;
    EXPECT_EQ(f[2] & 1, 0) << i;  // an I frame
    EXPECT_EQ(f[4], 0x08) << i;
    EXPECT_EQ(f[5], 1) << i;
    EXPECT_EQ(f[6], expect[i].flag | (ref & 0x7F)) << i;
    EXPECT_EQ(f[7], expect[i].type) << i;
  }
  // Send counts run on per side; each I frame acknowledges what the other side sent.
  EXPECT_EQ(frames[0].frame[2], 0 << 1);
  EXPECT_EQ(frames[1].frame[2], 0 << 1);
  EXPECT_EQ(frames[1].frame[3], 1 << 1);
  EXPECT_EQ(frames[4].frame[2], 1 << 1);
  EXPECT_EQ(frames[4].frame[3], 3 << 1);
  // SETUP: bearer, channel B1 exclusive, calling and called numbers.
  Bytes setup(frames[0].frame.begin() + 8, frames[0].frame.end());
  EXPECT_EQ(setup, (Bytes{0x04, 2, 0x88, 0x90, 0x18, 1, 0x89, 0x6C, 8, 0xC1, '5', '5', '5', '1', '2', '3', '4', 0x70,
                          4, 0xC1, '2', '0', '0'}));
  // DISCONNECT from the network: cause 16, public network serving the remote user.
  EXPECT_EQ(Bytes(frames[5].frame.begin() + 8, frames[5].frame.end()), (Bytes{0x08, 2, 0x84, 0x90}));
}

// BEHAVIOUR.md, "ISDN D channel".
TEST_F(Capture, APlacedCallAndItsClearingByTheHost) {
  names["PC"] = NamedObject{false, Profile("PC", {0x01, 6, 0x70, 4, 0x80, '7', '7', '7'})};
  names["SC"] = NamedObject{true, Text("SC=PC")};
  On(kDSent);
  On(kDReceived);
  ASSERT_EQ(Of(Req(L, MGR_OPEN_STACK, {}, {'S', 'C', 0}), L, MGR_STACK_OPENED).size(), 1u);
  auto out = Req(L, MGR_LINK_STACK, {}, {0, 2});
  auto more = Req(L, MGR_UNLINK_STACK);
  out.insert(out.end(), more.begin(), more.end());
  std::vector<std::pair<bool, UCHAR>> seen;
  for (const Msg& m : Of(out, W, SVR_SIGNAL)) seen.push_back({m.param[3] == 1, m.data.at(7)});
  std::vector<std::pair<bool, UCHAR>> want = {{false, 0x05}, {true, 0x02}, {true, 0x01}, {true, 0x07},
                                              {false, 0x0F}, {false, 0x45}, {true, 0x4D}, {false, 0x5A}};
  EXPECT_EQ(seen, want);
}

// BEHAVIOUR.md, "Capture tap".
TEST_F(Capture, TheWindowHoldsTheQueueWaitsAndWhatOverflowsItIsReportedInItsPlace) {
  Listen();
  std::string error;
  std::vector<Msg> out;
  ULONG id = net.PlaceCall(0, 0, "1", "200", {}, &error, out);
  ASSERT_NE(id, 0u) << error;
  net.SetCaptureWindow(2);
  const Addr b1 = {0x10, 2, 1, 1, 1};
  On(b1);
  out.clear();
  // Two frames fill the window, 64 wait on the board, four are lost.
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(net.SendData(id, Bytes(10, static_cast<UCHAR>(i)), &error, out)) << error;
  auto sent = Of(out, W, SVR_SIGNAL);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(Of(out, W, SVR_DATA_LOST).empty()) << "reported only in its place";
  std::vector<Msg> later;
  for (int i = 0; i < 64; ++i) {
    auto acked = Req(W, SVR_DATA_ACK);
    later.insert(later.end(), acked.begin(), acked.end());
  }
  ASSERT_EQ(later.size(), 65u);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(later[i].code, SVR_SIGNAL) << i;
    EXPECT_EQ(later[i].data, Bytes(10, static_cast<UCHAR>(i + 2))) << "in order";
  }
  EXPECT_EQ(later[64].code, SVR_DATA_LOST);
  EXPECT_EQ(later[64].data, (Bytes{0, 0, 0, 4, 0, 0, 0, 40}));
  ASSERT_EQ(net.Watches().size(), 1u);
  EXPECT_NE(net.Watches()[0].find("(2 unacknowledged, 0 waiting; 70 captured, 4 lost)"), std::string::npos)
      << net.Watches()[0];
  EXPECT_TRUE(Req(W, SVR_DATA_ACK).empty());
  EXPECT_TRUE(Req(W, SVR_DATA_ACK).empty());
  EXPECT_TRUE(Req(W, SVR_DATA_ACK).empty());  // nothing outstanding: nothing changes
  // A frame longer than the receiver's room comes in parts; the window is open again.
  out.clear();
  ASSERT_TRUE(net.SendData(id, Bytes(5000, 0x41), &error, out));
  auto signals = Of(out, W, SVR_SIGNAL);
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].data.size(), 5000u);
  EXPECT_EQ(signals[0].pieces, (std::vector<ULONG>{4608, 392}));
}

// BEHAVIOUR.md, "Capture tap".
// A burst beyond the window waits on the board and follows the
// acknowledgements, in order: a whole call's eight D-channel frames while one
// keep-alive frame is still unacknowledged.
TEST_F(Capture, ABurstBeyondTheWindowWaitsForTheAcknowledgements) {
  Listen();
  On(kDSent);
  On(kDReceived);
  std::vector<Msg> out;
  net.Tick(orb::clk::Now() + 10000, out);  // the keep-alive: RR both ways
  ASSERT_EQ(Of(out, W, SVR_SIGNAL).size(), 2u);
  Req(W, SVR_DATA_ACK);  // one of them acknowledged, one on its way
  std::string error;
  out.clear();
  ULONG id = net.PlaceCall(0, 0, "5551234", "200", {}, &error, out);
  ASSERT_NE(id, 0u) << error;
  ASSERT_TRUE(net.ClearCall(id, 16, &error, out)) << error;
  std::vector<UCHAR> types;
  for (const Msg& m : Of(out, W, SVR_SIGNAL)) types.push_back(m.data.at(7));
  EXPECT_EQ(types, (std::vector<UCHAR>{0x05, 0x02, 0x01, 0x07, 0x0F, 0x45, 0x4D})) << "the window is full";
  EXPECT_TRUE(Of(out, W, SVR_DATA_LOST).empty());
  // Each acknowledgement lets the next waiting frame go.
  auto acked = Req(W, SVR_DATA_ACK);
  ASSERT_EQ(acked.size(), 1u);
  EXPECT_EQ(acked[0].code, SVR_SIGNAL);
  EXPECT_EQ(acked[0].data.at(7), 0x5A) << "RELEASE COMPLETE";
  EXPECT_EQ(Bytes(acked[0].param, acked[0].param + 4), kDReceived);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(Req(W, SVR_DATA_ACK).empty());
}

// BEHAVIOUR.md, "ISDN D channel" and "Capture tap".
TEST_F(Capture, KeepAlivesCablePlugsAndDroppedWatches) {
  On(kDSent);
  On(kDReceived);
  std::vector<Msg> out;
  net.Tick(orb::clk::Now() + 10000, out);
  auto signals = Of(out, W, SVR_SIGNAL);
  ASSERT_EQ(signals.size(), 2u);
  EXPECT_EQ(signals[0].data, (Bytes{0x02, 0x81, 0x01, 0x01}));  // RR command, poll, from the network
  EXPECT_EQ(signals[1].data, (Bytes{0x02, 0x81, 0x01, 0x01}));  // RR response, final, from the terminal
  std::string error;
  out.clear();
  ASSERT_TRUE(net.SetCable(0, 0, false, &error, out));
  ASSERT_TRUE(net.SetCable(0, 0, true, &error, out));
  std::vector<Bytes> frames;
  for (const Msg& m : Of(out, W, SVR_SIGNAL)) frames.push_back(m.data);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], (Bytes{0xFC, 0xFF, 0x03, 0x0F, 0x40, 0x01, 0x01, 0xFF}));  // identity request
  EXPECT_EQ(frames[1], (Bytes{0xFE, 0xFF, 0x03, 0x0F, 0x40, 0x01, 0x02, 0x81}));  // TEI 64 assigned
  EXPECT_EQ(frames[2], (Bytes{0x00, 0x81, 0x7F}));                                // SABME
  EXPECT_EQ(frames[3], (Bytes{0x00, 0x81, 0x73}));                                // UA
  out.clear();
  ASSERT_TRUE(net.DropWatches(0, &error, out));
  auto offs = Of(out, W, SVR_SIGNAL_STAT_OFF);
  ASSERT_EQ(offs.size(), 2u);
  EXPECT_TRUE(net.Watches().empty());
  EXPECT_FALSE(net.DropWatches(7, &error, out));
}

// BEHAVIOUR.md, "DS1 lines".
TEST_F(Capture, LineAlarmsFollowTheCableAndTheInjectedAlarms) {
  net.BoardUp(5, 0x9011, 1);  // one T1 port
  const SessionKey e1{1, 1, 5}, t1{5, 1, 5};
  auto first = Req(t1, SVR_SIGNAL_ON, {0x10, 1, 1, 7}, {0, 3, 1});
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].code, SVR_SIGNAL_STAT_ON);
  EXPECT_EQ(first[1].code, SVR_SIGNAL);
  EXPECT_EQ(first[1].data, Bytes{0x01});  // T1, no alarm
  first = Req(e1, SVR_SIGNAL_ON, {0x10, 1, 1, 7}, {0, 3, 1});
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].data, Bytes{0x04});  // E1 with CRC4, no alarm
  std::string error;
  struct Step {
    const char* what;
    UCHAR bits;  // 0: the cable
    bool on;
    Bytes state;  // empty: nothing changes
  } steps[] = {
      {"RAI", 0x10, true, {0x14}},          {"AIS", 0x40, true, {0x54}},  {"AIS again", 0x40, true, {}},
      {"cable pulled", 0, false, {0xF6}},   {"cable plugged", 0, true, {0x54}},
      {"RAI cleared", 0x10, false, {0x44}}, {"AIS cleared", 0x40, false, {0x04}},
  };
  for (const Step& st : steps) {
    std::vector<Msg> out;
    ASSERT_TRUE(st.bits ? net.SetAlarm(1, 0, st.bits, st.on, &error, out) : net.SetCable(1, 0, st.on, &error, out))
        << st.what << ": " << error;
    std::vector<Bytes> states;
    for (const Msg& m : Of(out, e1, SVR_SIGNAL))
      if (m.param[3] == 7) states.push_back(m.data);
    EXPECT_EQ(states, st.state.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{st.state}) << st.what;
    Req(e1, SVR_DATA_ACK);
  }
  std::vector<Msg> out;
  EXPECT_FALSE(net.SetAlarm(0, 0, 0x80, true, &error, out));  // basic rate
  EXPECT_FALSE(net.SetAlarm(1, 0, 0, true, &error, out));
  EXPECT_FALSE(net.SetAlarm(1, 0, 0x01, true, &error, out));  // the interface bit is no alarm
  EXPECT_FALSE(net.SetAlarm(1, 7, 0x80, true, &error, out));
  EXPECT_TRUE(out.empty());
}

// BEHAVIOUR.md, "Capture tap".
TEST_F(Capture, FaultSwitches) {
  net.BoardUp(5, 0x9011, 1);
  const SessionKey k{5, 1, 5};
  const Addr alarms = {0x10, 1, 1, 7};
  std::string error;
  std::vector<Msg> out;
  // A refused signal.
  ASSERT_TRUE(net.SetFault(5, "refusesignal", true, &error));
  auto refused = Req(k, SVR_SIGNAL_ON, alarms, {0, 3, 1});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].code, SVR_SIGNAL_ON | ERR_BIT);
  EXPECT_EQ(refused[0].data, (Bytes{0xFF, 0xED}));
  ASSERT_TRUE(net.SetFault(5, "refusesignal", false, &error));
  struct Case {
    const char* fault;
    USHORT code;  // 0: nothing at all
    Bytes data;
  } cases[] = {
      {"silence", 0, {}},
      {"losedata", SVR_DATA_LOST, {0, 0, 0, 1, 0, 0, 0, 1}},
      {"emptysignal", SVR_SIGNAL, {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(net.SetFault(5, c.fault, true, &error)) << error;
    auto on = Req(k, SVR_SIGNAL_ON, alarms, {0, 3, 1});  // the state follows the answer
    ASSERT_FALSE(on.empty()) << c.fault;
    EXPECT_EQ(on[0].code, SVR_SIGNAL_STAT_ON) << c.fault;
    ASSERT_EQ(on.size(), c.code ? 2u : 1u) << c.fault;
    if (c.code) {
      EXPECT_EQ(on[1].code, c.code) << c.fault;
      EXPECT_EQ(on[1].data, c.data) << c.fault;
    }
    ASSERT_TRUE(net.SetFault(5, c.fault, false, &error));
    Req(k, SVR_SIGNAL_OFF, alarms);
    Req(k, SVR_DATA_ACK);
  }
  EXPECT_FALSE(net.SetFault(5, "gremlins", true, &error));
}

// BEHAVIOUR.md, "DS1 lines".
// The DS1 variables of a primary-rate port, on the virtual clock.
class Ds1Variables : public Capture {
 protected:
  void SetUp() override {
    orb::clk::UseVirtual(100000);
    Capture::SetUp();
    net.BoardUp(5, 0x9011, 1);  // one T1 port; slot 1 has two E1 ports
  }
  void TearDown() override { orb::clk::UseReal(); }
  // The value of {16, 3, group, 1, variable, port}; -1 when refused.
  long Get(ULONG slot, UCHAR group, UCHAR variable, UCHAR port = 1) {
    auto out = Req({slot, 1, 5}, SVR_GET_VAR, {0x10, 3, group, 1, variable, port});
    if (out.size() != 1 || out[0].code != SVR_VAR_IS || out[0].data.size() != 2) return -1;
    return out[0].data[0] << 8 | out[0].data[1];
  }
  USHORT Set(ULONG slot, UCHAR variable, const Bytes& value, UCHAR port = 1) {
    auto out = Req({slot, 1, 5}, SVR_SET_VAR, {0x10, 3, 6, 1, variable, port}, value);
    return out.size() == 1 ? out[0].code : 0;
  }
};

TEST_F(Ds1Variables, ConfigurationAlarmsAndCounters) {
  struct Case {
    ULONG slot;
    UCHAR group, variable;
    long value;
  } start[] = {
      {5, 6, 5, 2},  {1, 6, 5, 5},  {5, 6, 6, 2}, {1, 6, 6, 3},  {5, 6, 13, 2}, {1, 6, 13, 8}, {1, 6, 9, 1},
      {1, 6, 10, 1}, {1, 6, 11, 4}, {1, 6, 12, 1}, {1, 6, 100, 1}, {1, 6, 3, 0}, {1, 6, 4, 0}, {1, 7, 7, 0},
      {1, 6, 8, -1}, {1, 8, 1, -1}, {0, 6, 5, -1},  // no such variable; no DS1 on basic rate
  };
  for (const Case& c : start)
    EXPECT_EQ(Get(c.slot, c.group, c.variable), c.value) << c.slot << " " << int{c.group} << "." << int{c.variable};
  EXPECT_EQ(Get(1, 6, 5, 3), -1) << "no port 3";
  // The line status after each alarm.
  std::string error;
  std::vector<Msg> out;
  struct Alarm {
    UCHAR bits;
    long status;
  } alarms[] = {{0x10, 2}, {0x40, 2 | 8}, {0x20, 2 | 8 | 32}, {0x80, 2 | 8 | 32 | 64}, {0x02, 2 | 8 | 32 | 64 | 4096}};
  for (const Alarm& a : alarms) {
    ASSERT_TRUE(net.SetAlarm(1, 0, a.bits, true, &error, out));
    EXPECT_EQ(Get(1, 6, 10), a.status) << int{a.bits};
  }
  for (const Alarm& a : alarms) ASSERT_TRUE(net.SetAlarm(1, 0, a.bits, false, &error, out));
  ASSERT_TRUE(net.SetCable(1, 0, false, &error, out));
  EXPECT_EQ(Get(1, 6, 10), 32 | 64 | 4096);
  ASSERT_TRUE(net.SetCable(1, 0, true, &error, out));
  EXPECT_EQ(Get(1, 6, 10), 1);
  // Error bursts count in the current interval; the interval's end moves them to the total.
  ASSERT_TRUE(net.InjectErrors(1, 0, 10, &error));
  ASSERT_TRUE(net.InjectErrors(1, 0, 400, &error));
  EXPECT_FALSE(net.InjectErrors(0, 0, 10, &error));
  EXPECT_FALSE(net.InjectErrors(1, 0, 0, &error));
  EXPECT_EQ(Get(1, 7, 7), 410);
  EXPECT_EQ(Get(1, 7, 11), 410);
  EXPECT_EQ(Get(1, 7, 2), 2);
  EXPECT_EQ(Get(1, 7, 3), 1);
  EXPECT_EQ(Get(1, 7, 7, 2), 0) << "the other port";
  orb::clk::Advance(899000);
  EXPECT_EQ(Get(1, 6, 3), 899);
  orb::clk::Advance(2000);
  EXPECT_EQ(Get(1, 6, 3), 1);
  EXPECT_EQ(Get(1, 6, 4), 1);
  EXPECT_EQ(Get(1, 7, 7), 0);
  EXPECT_EQ(Get(1, 9, 7), 410);
  EXPECT_EQ(Get(1, 9, 2), 2);
}

TEST_F(Ds1Variables, WritesAndTheQrssLoop) {
  struct Case {
    UCHAR variable;
    Bytes value;
    USHORT answer;
  } writes[] = {
      {9, {0, 3}, SVR_VAR_SET},   {12, {0, 2}, SVR_VAR_SET},          {100, {0, 2}, SVR_VAR_SET},
      {9, {0, 5}, SVR_SET_VAR | ERR_BIT}, {12, {0, 0}, SVR_SET_VAR | ERR_BIT}, {7, {0, 5, 0}, SVR_SET_VAR | ERR_BIT},
      {5, {0, 2}, SVR_SET_VAR | ERR_BIT}, {10, {0, 1}, SVR_SET_VAR | ERR_BIT},
  };
  for (const Case& c : writes) EXPECT_EQ(Set(1, c.variable, c.value), c.answer) << int{c.variable};
  EXPECT_EQ(Get(1, 6, 9), 3);
  EXPECT_EQ(Get(1, 6, 12), 2);
  EXPECT_EQ(Get(1, 6, 100), 2);
  EXPECT_EQ(Get(1, 6, 10), 128) << "looped";
  EXPECT_EQ(Get(1, 6, 101), 0);
  // A QRSS send on the looped line receives its own test code, counted each second.
  ASSERT_EQ(Set(1, 7, {0, 5}), SVR_VAR_SET);
  EXPECT_EQ(Get(1, 6, 10), 128 | 2048);
  orb::clk::Advance(3000);
  EXPECT_EQ(Get(1, 6, 101), 3);
  EXPECT_EQ(Get(1, 7, 100), 3) << "the same counter in the current interval's group";
  EXPECT_EQ(Get(1, 9, 100), -1) << "not in the total";
  ASSERT_EQ(Set(1, 9, {0, 1}), SVR_VAR_SET);
  EXPECT_EQ(Get(1, 6, 10), 1) << "unlooped: no test code";
  orb::clk::Advance(5000);
  EXPECT_EQ(Get(1, 6, 101), 3) << "the count stays";
  EXPECT_EQ(Set(0, 9, {0, 3}), SVR_SET_VAR | ERR_BIT) << "basic rate";
  EXPECT_EQ(Req({1, 1, 5}, SVR_SET_VAR, {0x10, 3, 6, 1, 9, 1}, {0, 3}, false).at(0).data, (Bytes{0xFF, 0xE2}));
}

// The network peer loops a line back at its far end: a QRSS send receives
// its own test code, counted each second, while the port itself is not
// looped (no loopback state in its line status).
TEST_F(Ds1Variables, TheFarEndsLoopBackReturnsTheTestPattern) {
  ASSERT_EQ(Set(1, 7, {0, 5}), SVR_VAR_SET);
  orb::clk::Advance(2000);
  EXPECT_EQ(Get(1, 6, 101), 0) << "sent, nothing comes back";
  std::string error;
  ASSERT_TRUE(net.SetLoop(1, 0, true, &error)) << error;
  EXPECT_EQ(Get(1, 6, 10), 2048);
  EXPECT_EQ(Get(1, 6, 9), 1) << "the port's own loopback stays off";
  orb::clk::Advance(3000);
  EXPECT_EQ(Get(1, 7, 100), 3);
  EXPECT_EQ(Get(1, 6, 101, 2), 0) << "the other port is not looped";
  for (const net::PortInfo& p : net.Ports()) EXPECT_EQ(p.looped, p.card == 1 && p.port == 0) << p.card << " " << p.port;
  ASSERT_TRUE(net.SetLoop(1, 0, false, &error)) << error;
  orb::clk::Advance(5000);
  EXPECT_EQ(Get(1, 6, 101), 3) << "the count stays";
  EXPECT_EQ(Get(1, 6, 10), 1);
  struct Bad {
    ULONG card, port;
    const char* says;
  } bad[] = {{0, 0, "basic-rate"}, {1, 2, "no such port"}, {7, 0, "no such port"}};
  for (const Bad& b : bad) {
    EXPECT_FALSE(net.SetLoop(b.card, b.port, true, &error));
    EXPECT_NE(error.find(b.says), std::string::npos) << error;
  }
}

// BEHAVIOUR.md, "Traffic generators".
TEST_F(Capture, TheFrameRelayGeneratorOfASynchronousPort) {
  net.BoardUp(3, 0x9008, 0);
  const SessionKey k{3, 1, 5};
  for (UCHAR direction : {1, 3})
    ASSERT_EQ(Of(Req(k, SVR_SIGNAL_ON, {0x19, 2, direction, 1}, {0, 3, 3}), k, SVR_SIGNAL_STAT_ON).size(), 1u);
  EXPECT_EQ(Req(k, SVR_SIGNAL_ON, {0x19, 2, 2, 1}, {0, 3, 3}).at(0).code, SVR_SIGNAL_ON | ERR_BIT);
  EXPECT_EQ(Req(k, SVR_SIGNAL_ON, {0x19, 2, 1, 2}, {0, 3, 3}).at(0).code, SVR_SIGNAL_ON | ERR_BIT);
  std::string error;
  EXPECT_FALSE(net.Generate(0, 0, "fr", 10, &error)) << "no synchronous port";
  EXPECT_FALSE(net.Generate(3, 1, "fr", 10, &error));
  EXPECT_FALSE(net.Generate(3, 0, "lapd", 10, &error));
  EXPECT_FALSE(net.Generate(3, 0, "fr", 1001, &error));
  ASSERT_TRUE(net.Generate(3, 0, "fr", 10, &error)) << error;
  std::vector<Msg> out;
  std::uint64_t now = orb::clk::Now();
  net.Tick(now, out);
  auto first = Of(out, k, SVR_SIGNAL);
  ASSERT_EQ(first.size(), 2u);  // the first poll at once
  EXPECT_EQ(first[0].param[2], 3);
  EXPECT_EQ(Bytes(first[0].data.begin(), first[0].data.end() - 2),
            (Bytes{0x00, 0x01, 0x03, 0x08, 0x00, 0x75, 0x51, 0x01, 0x01, 0x53, 0x02, 0x01, 0x00}));
  EXPECT_EQ(first[1].param[2], 1);
  EXPECT_EQ(first[1].data[5], 0x7D);
  out.clear();
  for (int i = 0; i < 10; ++i) Req(k, SVR_DATA_ACK);
  net.Tick(now + 500, out);
  EXPECT_EQ(Of(out, k, SVR_SIGNAL).size(), 5u) << "ten frames a second";
  ASSERT_TRUE(net.Generate(3, 0, "", 0, &error));
  out.clear();
  net.Tick(now + 60000, out);
  EXPECT_TRUE(Of(out, k, SVR_SIGNAL).empty()) << "stopped";
}

// BEHAVIOUR.md, "Line discovery's variables".
TEST_F(Capture, DiscoveryVariablesPerCardProfile) {
  net.BoardUp(2, 0x9033, 0);  // two E1 ports and 60 modems
  net.BoardUp(3, 0x9008, 0);  // one synchronous port
  net.BoardUp(4, 0x9023, 0);  // four BRI ports and 8 modems
  struct Case {
    const char* what;
    ULONG slot;
    Addr address;
    Bytes value;  // empty: refused with UNKNOWN_OBJECT
  } cases[] = {
      {"modems of 0x9033", 2, {0x22, 9, 6, 4}, {0, 60}},
      {"modems of 0x9023", 4, {0x22, 9, 6, 4}, {0, 8}},
      {"no modems on 0x9003", 0, {0x22, 9, 6, 4}, {}},
      {"DCI of modem 1", 2, {0x22, 9, 6, 12, 1, 2, 1}, {0}},
      {"RS-232 of modem 60", 2, {0x22, 9, 6, 11, 1, 2, 60}, {0x03}},
      {"no modem 61", 2, {0x22, 9, 6, 11, 1, 2, 61}, {}},
      {"no modem 0", 2, {0x22, 9, 6, 12, 1, 2, 0}, {}},
      {"no DCI on 0x9013", 1, {0x22, 9, 6, 12, 1, 2, 1}, {}},
      {"SR port 1 of 0x9008", 3, {0x19, 2, 14, 1}, {0, 1}},
      {"no SR port 2", 3, {0x19, 2, 14, 2}, {}},
      {"no SR port on 0x9003", 0, {0x19, 2, 14, 1}, {}},
      {"primary rate ports are no channelised lines", 1, {0x23, 4, 3, 2, 1, 2, 1}, {}},
      {"nor ATM ports", 1, {0x24, 4, 3, 1}, {}},
  };
  for (const Case& c : cases) {
    auto out = Req({c.slot, 1, 5}, SVR_GET_VAR, c.address);
    ASSERT_EQ(out.size(), 1u) << c.what;
    Addr echoed(out[0].param, out[0].param + 8), sent = c.address;
    sent.resize(8);
    EXPECT_EQ(echoed, sent) << c.what;
    if (c.value.empty()) {
      EXPECT_EQ(out[0].code, SVR_GET_VAR | ERR_BIT) << c.what;
      EXPECT_EQ(out[0].data, (Bytes{0xFF, 0xF0})) << c.what;
    } else {
      EXPECT_EQ(out[0].code, SVR_VAR_IS) << c.what;
      EXPECT_EQ(out[0].data, c.value) << c.what;
    }
  }
  // The adapter's own variables stay the firmware's; without a server user it refuses them all.
  Req({2, 1, 5}, SVR_GET_VAR, {0x7F, 1});
  EXPECT_FALSE(handled);
  Req({2, 1, 5}, SVR_GET_VAR, {0x22, 9, 6, 4}, {}, false);
  EXPECT_FALSE(handled);
}

}  // namespace
}  // namespace orb::board::detail::lines
