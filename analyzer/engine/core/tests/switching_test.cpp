#include "capture/switching.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decode/atm_table.h"
#include "decode/display.h"
#include "engine/atm_snapshots.h"
#include "capture/discovery.h"
#include "capture/engine_core.h"
#include "enginetypes/engine_error.h"
#include "engine/frame_pool.h"
#include "capture/receive.h"
#include "analyzertest/engine_fixture.h"
#include "model/config_store.h"
#include "scripted_host_api.h"
#include "testsupport/eventually.h"

namespace orb::analyzer {
namespace {

using test::Bytes;
using test::ScriptedHostApi;
using test::SentPrim;
using orb::test::Eventually;

// The error of the newest error record kept for an event code; 0 when none.
DWORD TraceRecordOf(TraceList* list, WORD code) {
  DWORD error = 0;
  for (TraceRecord* r = list->head; r; r = r->next) {
    if (r->kind == kTraceEvent && r->event.code == code) error = r->event.a;
  }
  return error;
}

struct Ev {
  WORD code;
  DWORD a;
  ULONG_PTR b;
  DWORD c;
  bool operator==(const Ev&) const = default;
};

// The engine core on the test's thread, the receive thread's users open on a
// scripted board, and the sample board live and selected. The test plays the
// receive thread's part of the answers by calling OnSignalAnswer.
class SwitchingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetReceiveHandlers(ReceiveHandlers{});
    board_.SetAnswerer(&ScriptedHostApi::UsersAnswer);
    ASSERT_TRUE(core_.Create());
    previous_ = SetEngineHooks(&core_);
    core_.BindEngineThread();
    config_ = test::InstallSampleBoard();
    ASSERT_TRUE(StartReceiveThread(kStartOpenManager | kStartOpenServer));
    ASSERT_TRUE(Eventually([] { return (GetReceiveFlags() & kRecvServerOpen) != 0; }));
    ASSERT_TRUE(Eventually([&] { return board_.CountSent(SVR_GET_VAR) == 1; }));
    core_.DispatchQueued();
    Events();
    sent0_ = board_.Sent().size();
  }
  void TearDown() override {
    EXPECT_TRUE(EndReceiveThread());
    SetEngineHooks(previous_);
    ResetBoardConfigStore();
  }

  // The primitives sent since the last call, as {code, address}.
  std::vector<std::pair<WORD, Bytes>> Sent() {
    std::vector<SentPrim> all = board_.Sent();
    std::vector<std::pair<WORD, Bytes>> out;
    for (std::size_t i = sent0_; i < all.size(); ++i) out.push_back({all[i].code, all[i].param});
    sent0_ = all.size();
    return out;
  }
  std::vector<Ev> Events() {
    std::vector<Ev> out;
    EngineItem e;
    while (core_.TakeEvent(&e)) {
      if (e.code == EVT_DISPLAY_RECORD) {
        FreeDisplayRecord(reinterpret_cast<DisplayRecord*>(e.b));
        e.b = 0;
      }
      out.push_back({e.code, e.a, e.b, e.c});
    }
    return out;
  }
  // The board answers a request for this address.
  void Answer(WORD code, const Bytes& address, Bytes data = {}) {
    ObjectAddress a{};
    std::copy(address.begin(), address.end(), a.bytes);
    OnSignalAnswer(code, a, data.data(), static_cast<WORD>(data.size()));
    core_.DispatchQueued();
  }
  void Request(WORD code, DWORD a, DWORD id) {
    core_.Dispatch(code, a, id);
    core_.DispatchQueued();
  }

  static Bytes A(std::initializer_list<BYTE> b) {
    Bytes v(8, 0);
    std::copy(b.begin(), b.end(), v.begin());
    return v;
  }

  ScriptedHostApi board_;
  EngineCore core_;
  EngineHooks* previous_ = nullptr;
  BoardConfig* config_ = nullptr;
  std::size_t sent0_ = 0;
};

// The board's answers walk the pair chains: each accepted half asks for the
// next object, a refused half undoes the first one, and the last answer
// tells the window.
TEST_F(SwitchingTest, PairChainsWithTheirUndo) {
  const DWORD hdlcB1 = MakeObjectId(0, 0, 1);
  const DWORD modem2 = MakeObjectId(0, 3, 1);
  ChannelRecord* b1 = &Lines(config_)[0].channels[1];
  ChannelRecord* m2 = &Lines(config_)[3].channels[1];

  // A modem's data watch: four objects, on in turn.
  Request(REQ_SET_PROTOCOL, 4, modem2);
  ObjectAddress a{};
  ASSERT_TRUE(BuildChannelAddress(config_, &a, m2, kObjDataSent));
  Bytes t1(a.bytes, a.bytes + 8);
  ASSERT_TRUE(BuildChannelAddress(config_, &a, m2, kObjDataReceived));
  Bytes t2(a.bytes, a.bytes + 8);
  ASSERT_TRUE(BuildChannelAddress(config_, &a, m2, kObjAsyncSent));
  Bytes t3(a.bytes, a.bytes + 8);
  ASSERT_TRUE(BuildChannelAddress(config_, &a, m2, kObjAsyncReceived));
  Bytes t4(a.bytes, a.bytes + 8);
  EXPECT_EQ(Sent(), (std::vector<std::pair<WORD, Bytes>>{{SVR_SIGNAL_ON, t1}}));
  EXPECT_EQ(+m2->pending, 0x10000u | 4);
  Answer(SVR_SIGNAL_STAT_ON, t1);
  EXPECT_EQ(Sent(), (std::vector<std::pair<WORD, Bytes>>{{SVR_SIGNAL_ON, t2}}));
  Answer(SVR_SIGNAL_STAT_ON, t2);
  EXPECT_EQ(Sent(), (std::vector<std::pair<WORD, Bytes>>{{SVR_SIGNAL_ON, t3}}));
  Answer(SVR_SIGNAL_STAT_ON, t3);
  EXPECT_EQ(Sent(), (std::vector<std::pair<WORD, Bytes>>{{SVR_SIGNAL_ON, t4}}));
  EXPECT_TRUE(Events().empty());
  Answer(SVR_SIGNAL_STAT_ON, t4);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Events(), (std::vector<Ev>{{EVT_PROTOCOL_SET, 0, modem2, 4}}));
  EXPECT_EQ(m2->protocol, 4);
  EXPECT_EQ(+m2->pending, 0u);
  EXPECT_EQ(+m2->signalStates, 0xF0000000u);

  // An HDLC B channel whose receive half is refused: the send half is
  // switched off again, and its off answer finds nothing pending.
  Request(REQ_SET_PROTOCOL, 4, hdlcB1);
  ASSERT_TRUE(BuildChannelAddress(config_, &a, b1, kObjDataSent));
  Bytes s1(a.bytes, a.bytes + 8);
  ASSERT_TRUE(BuildChannelAddress(config_, &a, b1, kObjDataReceived));
  Bytes s2(a.bytes, a.bytes + 8);
  EXPECT_EQ(Sent(), (std::vector<std::pair<WORD, Bytes>>{{SVR_SIGNAL_ON, s1}}));
  Answer(SVR_SIGNAL_STAT_ON, s1);
  EXPECT_EQ(Sent(), (std::vector<std::pair<WORD, Bytes>>{{SVR_SIGNAL_ON, s2}}));
  Answer(SVR_SIGNAL_ON_REFUSED, s2, {0x00, 0x05});
  EXPECT_EQ(Sent(), (std::vector<std::pair<WORD, Bytes>>{{SVR_SIGNAL_OFF, s1}}));
  const DWORD refused = kErrSignalRefused | 0x05u << 24;
  Events();
  EXPECT_EQ(b1->protocol, 0);
  EXPECT_EQ(+b1->pending, 0u);
  EXPECT_EQ(TraceRecordOf(core_.List(), EVT_PROTOCOL_SET), refused);
  Answer(SVR_SIGNAL_STAT_OFF, s1);
  EXPECT_EQ(Events(), (std::vector<Ev>{{EVT_DATA_WATCH_DROPPED, 0, hdlcB1, 0}}));
  EXPECT_EQ(+b1->signalStates, 0u);

  // The modem's watch off, the first off refused with DEACTIVATE_ERR: it
  // counts as done, the chain goes on, and the last answer carries error 18.
  Request(REQ_SET_PROTOCOL, 0, modem2);
  EXPECT_EQ(Sent(), (std::vector<std::pair<WORD, Bytes>>{{SVR_SIGNAL_OFF, t1}}));
  Answer(SVR_SIGNAL_OFF_REFUSED, t1, {0xFF, 0xEC});
  EXPECT_EQ(+m2->signalStates & 0x80000000u, 0u);
  EXPECT_EQ(Sent(), (std::vector<std::pair<WORD, Bytes>>{{SVR_SIGNAL_OFF, t2}}));
  Answer(SVR_SIGNAL_STAT_OFF, t2);
  EXPECT_EQ(Sent(), (std::vector<std::pair<WORD, Bytes>>{{SVR_SIGNAL_OFF, t3}}));
  Answer(SVR_SIGNAL_STAT_OFF, t3);
  EXPECT_EQ(Sent(), (std::vector<std::pair<WORD, Bytes>>{{SVR_SIGNAL_OFF, t4}}));
  Answer(SVR_SIGNAL_STAT_OFF, t4);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(+m2->signalStates, 0u);
  EXPECT_EQ(TraceRecordOf(core_.List(), EVT_PROTOCOL_SET), kErrSignalRefused | 0xFFu << 16 | 0xECu << 24);
}

// The watches of a line and of a modem, what needs no board, and the stop:
// one SVR_SIGNAL_OFF at a time, each sent after the answer to the one
// before, then the users close.
TEST_F(SwitchingTest, WatchesAndTheStopSequence) {
  LineRecord* t1 = &Lines(config_)[1];
  ChannelRecord* d = &Lines(config_)[0].channels[0];
  ChannelRecord* m1 = &Lines(config_)[3].channels[0];
  const DWORD lineId = 0x0201, modemId = MakeObjectId(0, 3, 0), dId = MakeObjectId(0, 0, 0);
  ObjectAddress a{};
  auto addr = [&](ChannelRecord* ch, BYTE type) {
    EXPECT_TRUE(BuildChannelAddress(config_, &a, ch, type));
    return Bytes(a.bytes, a.bytes + 8);
  };
  ASSERT_TRUE(BuildLineAddress(config_, &a, t1, kObjAlarms));
  const Bytes alarms(a.bytes, a.bytes + 8);
  const Bytes rs232 = addr(m1, kObjRs232), dciTo = addr(m1, kObjDciTo), dciFrom = addr(m1, kObjDciFrom);
  const Bytes dSend = addr(d, kObjDataSent), dRecv = addr(d, kObjDataReceived);
  using Sends = std::vector<std::pair<WORD, Bytes>>;

  // Only the decoder changes between two captured codes; 17 needs an active
  // ATM connection.
  d->protocol = 9;
  Request(REQ_SET_PROTOCOL, 4, dId);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Events(), (std::vector<Ev>{{EVT_PROTOCOL_SET, 0, dId, 4}}));
  d->protocol = 0;
  Request(REQ_SET_PROTOCOL, kProtocolAtmPackets, dId);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(TraceRecordOf(core_.List(), EVT_PROTOCOL_SET), EngineError(kErrAtmNotAllActive, 128));
  Events();

  // With a log's configuration shown, a watch only changes its flag.
  BoardConfig* copy = AllocBoardConfig(config_->lineCount);
  std::memcpy(copy, config_, BoardConfigSize(config_->lineCount));
  SetLoadedBoardConfig(MakeBoardConfigRef(copy));
  SelectBoardConfig(0);
  Request(REQ_RS232_SIGNALS, 1, modemId);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(Lines(copy)[3].channels[0].flags & kChannelRs232Watch);
  EXPECT_FALSE(m1->flags & kChannelRs232Watch);
  std::vector<Ev> ev = Events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), (Ev{EVT_RS232_SET, 0, modemId, 1}));
  SelectBoardConfig(1);
  Events();

  // The alarm watch: a line that showed a state before starts unknown again.
  SetLastAlarmByte(t1, 0x55);
  SetAlarmFlags(t1, AlarmFlags(t1) | kAlarmLastKnown);
  Request(REQ_LINE_ALARMS, 1, lineId);
  EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_ON, alarms}}));
  EXPECT_TRUE(AlarmFlags(t1) & kAlarmPending);
  Answer(SVR_SIGNAL_STAT_ON, alarms);
  EXPECT_EQ(Events(), (std::vector<Ev>{{EVT_ALARMS_SET, 0, lineId, 1}}));
  EXPECT_EQ(AlarmFlags(t1) & (kAlarmWatch | kAlarmPending | kAlarmLastKnown | kAlarmConfirmed),
            DWORD{kAlarmWatch | kAlarmConfirmed});
  EXPECT_EQ(LastAlarmByte(t1), 0);

  // RS-232: on, then the object's state is asked for and completes it.
  Request(REQ_RS232_SIGNALS, 1, modemId);
  EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_ON, rs232}}));
  Answer(SVR_SIGNAL_STAT_ON, rs232);
  EXPECT_EQ(Sent(), (Sends{{SVR_GET_VAR, rs232}}));
  ObjectAddress r{};
  std::copy(rs232.begin(), rs232.end(), r.bytes);
  OnRs232StateAnswer(r, nullptr, 0, 1);
  core_.DispatchQueued();
  EXPECT_EQ(Events(), (std::vector<Ev>{{EVT_RS232_SET, 0, modemId, 1}}));
  EXPECT_TRUE(m1->flags & kChannelRs232Watch);

  // DCI: two objects.
  Request(REQ_DCI_WATCH, 1, modemId);
  EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_ON, dciTo}}));
  Answer(SVR_SIGNAL_STAT_ON, dciTo);
  EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_ON, dciFrom}}));
  Answer(SVR_SIGNAL_STAT_ON, dciFrom);
  EXPECT_EQ(Events(), (std::vector<Ev>{{EVT_DCI_SET, 0, modemId, 1}}));

  // The D channel captured, both halves on.
  Request(REQ_SET_PROTOCOL, 1, dId);
  Answer(SVR_SIGNAL_STAT_ON, dSend);
  Answer(SVR_SIGNAL_STAT_ON, dRecv);
  EXPECT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Events(), (std::vector<Ev>{{EVT_PROTOCOL_SET, 0, dId, 1}}));

  // The stop: line by line, channel by channel, one off at a time; the
  // answers come as dropped watches; then the users close.
  Request(REQ_STOP_ENGINE, 0, 0);
  const std::pair<Bytes, Sends> steps[] = {
      {dSend, {{SVR_SIGNAL_OFF, dRecv}}},
      {dRecv, {{SVR_SIGNAL_OFF, alarms}}},
      {alarms, {{SVR_SIGNAL_OFF, rs232}}},
      {rs232, {{SVR_SIGNAL_OFF, dciTo}}},
      {dciTo, {{SVR_SIGNAL_OFF, dciFrom}}},
  };
  EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_OFF, dSend}}));
  EXPECT_TRUE(core_.Flags() & EngineCore::kFlagSwitchingOff);
  for (const auto& [answered, next] : steps) {
    Answer(SVR_SIGNAL_STAT_OFF, answered);
    EXPECT_EQ(Sent(), next);
  }
  Answer(SVR_SIGNAL_STAT_OFF, dciFrom);
  ASSERT_TRUE(Eventually([&] {
    core_.DispatchQueued();
    return (core_.Flags() & EngineCore::kFlagEnd) != 0;
  }));
  EXPECT_EQ(Sent(), (Sends{{SVR_CLOSE_USER, Bytes(8, 0)}, {MGR_CLOSE_USER, Bytes(8, 0)}}));
  EXPECT_FALSE(core_.Flags() & EngineCore::kFlagSwitchingOff);
  std::vector<WORD> codes;
  for (const Ev& e : Events()) codes.push_back(e.code);
  EXPECT_EQ(std::vector<WORD>(codes.begin(), codes.begin() + 4),
            (std::vector<WORD>{EVT_DATA_WATCH_DROPPED, EVT_ALARMS_DROPPED, EVT_RS232_DROPPED, EVT_DCI_DROPPED}));
  EXPECT_EQ(d->protocol, 0);
  EXPECT_EQ(AlarmFlags(t1) & kAlarmWatch, 0u);
  EXPECT_EQ(+m1->flags & (kChannelRs232Watch | kChannelDciWatch), 0u);
}


// ATM packets: protocol 17 starts the table's chain on the first ready
// connection of the line's port, each ready connection of that port gets
// its second, then its first direction, and the last answer tells the
// window; frames of a captured connection carry its table entry; the stop
// switches the connections' capture off, then their state signals, before
// anything else. A connection that comes up later is switched on for the
// capturing channel.
TEST_F(SwitchingTest, AtmPacketCapture) {
  using Sends = std::vector<std::pair<WORD, Bytes>>;
  ::AtmConnectionTable& table = EngineAtmTable();
  table.ResetAtmTable();
  EXPECT_TRUE(table.StartAtmDiscovery());  // as after a discovery: the step is done
  UseAtmConnectionTable(&table);
  config_->features |= kFeatureAtm;
  ChannelRecord* atm = &Lines(config_)[2].channels[0];
  const DWORD atmId = MakeObjectId(0, 2, 0);
  auto conn = [](BYTE sub, BYTE c) {
    BYTE a[8];
    AtmObjectAddress(5, sub, c, a);
    return Bytes(a, a + 8);
  };
  // The board's connection c: state signal on, up, port, VPI, VCI.
  auto bringUp = [&](BYTE c, BYTE port, WORD vpi, DWORD vci) {
    BYTE v[4] = {0, 1, 0, 0};
    EXPECT_TRUE(table.OnAtmSignalAnswer(conn(3, c).data(), FrameReader(nullptr, 0), ATM_ANSWER_SIGNAL_ON));
    EXPECT_TRUE(table.OnAtmStateSignal(conn(3, c).data(), FrameReader(v, 2)));
    EXPECT_TRUE(table.OnAtmVarAnswer(conn(4, c).data(), FrameReader(&port, 1), 1));
    BYTE vpiBytes[2] = {static_cast<BYTE>(vpi >> 8), static_cast<BYTE>(vpi)};
    EXPECT_TRUE(table.OnAtmVarAnswer(conn(5, c).data(), FrameReader(vpiBytes, 2), 1));
    BYTE vciBytes[4] = {static_cast<BYTE>(vci >> 24), static_cast<BYTE>(vci >> 16), static_cast<BYTE>(vci >> 8),
                        static_cast<BYTE>(vci)};
    EXPECT_TRUE(table.OnAtmVarAnswer(conn(6, c).data(), FrameReader(vciBytes, 4), 1));
  };
  bringUp(1, 1, 0, 32);
  bringUp(5, 2, 3, 40);  // another port's connection: not this line's
  bringUp(2, 1, 1, 100);
  Sent();
  core_.DispatchQueued();
  Events();

  Request(REQ_SET_PROTOCOL, kProtocolAtmPackets, atmId);
  const std::pair<Bytes, Bytes> chain[] = {
      {conn(2, 1), conn(1, 1)}, {conn(1, 1), conn(2, 2)}, {conn(2, 2), conn(1, 2)}};
  EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_ON, conn(2, 1)}}));
  for (const auto& [answered, next] : chain) {
    Answer(SVR_SIGNAL_STAT_ON, answered);
    EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_ON, next}}));
  }
  EXPECT_TRUE(Events().empty());
  Answer(SVR_SIGNAL_STAT_ON, conn(1, 2));
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Events(), (std::vector<Ev>{{EVT_PROTOCOL_SET, 0, atmId, kProtocolAtmPackets}}));
  EXPECT_EQ(atm->protocol, kProtocolAtmPackets);
  const DWORD kCaptured = ATM_FIRST_CAPTURED | ATM_SECOND_CAPTURED;
  EXPECT_EQ(table.Entry(0).state & kCaptured, kCaptured);
  EXPECT_EQ(table.Entry(1).state & kCaptured, kCaptured);
  EXPECT_EQ(table.Entry(4).state & kCaptured, 0u);

  // A packet of connection 2 from the board: its record carries the entry.
  ASSERT_TRUE(CreateFramePool(64 * 1024));
  board_.Deliver(SVR_SIGNAL, conn(2, 2), {0xAA, 0x03, 0x00});
  TraceRecord* frame = nullptr;
  ASSERT_TRUE(Eventually([&] {
    core_.DispatchQueued();
    for (TraceRecord* r = core_.List()->head; r; r = r->next) {
      if (r->kind == kTraceFrame) frame = r;
    }
    return frame != nullptr;
  }));
  // The receiver acknowledges the packet once it has handed it on.
  ASSERT_TRUE(Eventually([] { return OwedDataAcks() == 0; }));
  EXPECT_EQ(Sent(), (Sends{{SVR_DATA_ACK, Bytes(8, 0)}}));
  // Packed fields, read by value.
  AtmSnapshot snap = frame->frame.atm;
  EXPECT_EQ(BYTE{snap.port}, 1);
  EXPECT_EQ(WORD{snap.vpi}, 1);
  EXPECT_EQ(DWORD{snap.vci}, 100u);
  EXPECT_EQ(DWORD{snap.state} & (ATM_VPI_KNOWN | ATM_VCI_KNOWN | kCaptured), ATM_VPI_KNOWN | ATM_VCI_KNOWN | kCaptured);
  Events();

  // Connection 3 comes up on the port: the table hands it to the engine,
  // which switches it on for the capturing channel; its chain ends quietly.
  bringUp(3, 1, 2, 48);
  Sent();
  core_.DispatchQueued();
  EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_ON, conn(2, 3)}}));
  Answer(SVR_SIGNAL_STAT_ON, conn(2, 3));
  EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_ON, conn(1, 3)}}));
  Answer(SVR_SIGNAL_STAT_ON, conn(1, 3));
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(Events().empty());

  // The stop: the capture chain backwards from the first captured
  // connection, then every state signal, then the users close.
  Request(REQ_STOP_ENGINE, 0, 0);
  const std::pair<Bytes, Bytes> offChain[] = {{conn(2, 1), conn(1, 1)}, {conn(1, 1), conn(2, 2)},
                                              {conn(2, 2), conn(1, 2)}, {conn(1, 2), conn(2, 3)},
                                              {conn(2, 3), conn(1, 3)}, {conn(1, 3), conn(3, 1)},
                                              {conn(3, 1), conn(3, 2)}, {conn(3, 2), conn(3, 3)},
                                              {conn(3, 3), conn(3, 5)}};
  EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_OFF, conn(2, 1)}}));
  for (const auto& [answered, next] : offChain) {
    Answer(SVR_SIGNAL_STAT_OFF, answered);
    EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_OFF, next}}));
  }
  // The last state signal refuses as already off: it counts as off.
  Answer(SVR_SIGNAL_OFF_REFUSED, conn(3, 5), {0xFF, 0xEC});
  ASSERT_TRUE(Eventually([&] {
    core_.DispatchQueued();
    return (core_.Flags() & EngineCore::kFlagEnd) != 0;
  }));
  EXPECT_EQ(Sent(), (Sends{{SVR_CLOSE_USER, Bytes(8, 0)}, {MGR_CLOSE_USER, Bytes(8, 0)}}));
  EXPECT_EQ(table.CountAtmConnections(), 0);
  EXPECT_EQ(TraceRecordOf(core_.List(), EVT_ERROR), 0u);
  EXPECT_EQ(atm->protocol, 0);
  UseAtmConnectionTable(nullptr);
  FreeTraceRecords(core_.List());
  FreeFramePool();
  table.ResetAtmTable();
}

// A connection the board will not switch off ends the ATM part of the stop
// with its error; the stop goes on with the lines and ends, instead of
// asking for the same connection again and again.
TEST_F(SwitchingTest, AtmStopWithRefusals) {
  using Sends = std::vector<std::pair<WORD, Bytes>>;
  ::AtmConnectionTable& table = EngineAtmTable();
  table.ResetAtmTable();
  EXPECT_TRUE(table.StartAtmDiscovery());
  config_->features |= kFeatureAtm;
  auto conn = [](BYTE sub, BYTE c) {
    BYTE a[8];
    AtmObjectAddress(5, sub, c, a);
    return Bytes(a, a + 8);
  };
  BYTE up[2] = {0, 1};
  BYTE port = 1;
  for (BYTE c : {BYTE{1}, BYTE{2}}) {
    table.OnAtmSignalAnswer(conn(3, c).data(), FrameReader(nullptr, 0), ATM_ANSWER_SIGNAL_ON);
    table.OnAtmStateSignal(conn(3, c).data(), FrameReader(up, 2));
    table.OnAtmVarAnswer(conn(4, c).data(), FrameReader(&port, 1), 1);
  }
  Request(REQ_SET_PROTOCOL, kProtocolAtmPackets, MakeObjectId(0, 2, 0));
  Answer(SVR_SIGNAL_STAT_ON, conn(2, 1));
  Answer(SVR_SIGNAL_STAT_ON, conn(1, 1));
  Answer(SVR_SIGNAL_STAT_ON, conn(2, 2));
  Answer(SVR_SIGNAL_STAT_ON, conn(1, 2));
  Sent();
  Events();

  Request(REQ_STOP_ENGINE, 0, 0);
  EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_OFF, conn(2, 1)}}));
  Answer(SVR_SIGNAL_OFF_REFUSED, conn(2, 1), {0x00, 0x07});
  ASSERT_TRUE(Eventually([&] {
    core_.DispatchQueued();
    return (core_.Flags() & EngineCore::kFlagEnd) != 0;
  }));
  EXPECT_EQ(Sent(), (Sends{{SVR_CLOSE_USER, Bytes(8, 0)}, {MGR_CLOSE_USER, Bytes(8, 0)}}));
  bool reported = false;
  for (const Ev& e : Events()) {
    if (e.code == EVT_DATA_WATCH_DROPPED) reported = e.a == (ATM_ENGINE_ERROR_SIGNAL | DWORD{7} << 16);
  }
  EXPECT_TRUE(reported);
  EXPECT_EQ(table.Entry(0).state & ATM_SECOND_CAPTURED, DWORD{ATM_SECOND_CAPTURED});
  table.ResetAtmTable();
}

// Protocol 17 with no connection of the line's port ready is kept for
// later; switched off with none captured it needs no board; switched off
// or changed to 16 with connections captured, they go off first (to 16 the
// cells then go on).
TEST_F(SwitchingTest, AtmPacketProtocolChanges) {
  using Sends = std::vector<std::pair<WORD, Bytes>>;
  ::AtmConnectionTable& table = EngineAtmTable();
  table.ResetAtmTable();
  EXPECT_TRUE(table.StartAtmDiscovery());
  ChannelRecord* atm = &Lines(config_)[2].channels[0];
  const DWORD atmId = MakeObjectId(0, 2, 0);
  auto conn = [](BYTE sub, BYTE c) {
    BYTE a[8];
    AtmObjectAddress(5, sub, c, a);
    return Bytes(a, a + 8);
  };
  auto ready = [&](BYTE c, BYTE port) {
    BYTE up[2] = {0, 1};
    table.OnAtmSignalAnswer(conn(3, c).data(), FrameReader(nullptr, 0), ATM_ANSWER_SIGNAL_ON);
    table.OnAtmStateSignal(conn(3, c).data(), FrameReader(up, 2));
    table.OnAtmVarAnswer(conn(4, c).data(), FrameReader(&port, 1), 1);
  };
  ready(7, 2);  // another port's
  Sent();
  Request(REQ_SET_PROTOCOL, kProtocolAtmPackets, atmId);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Events(), (std::vector<Ev>{{EVT_PROTOCOL_SET, 0, atmId, kProtocolAtmPackets}}));
  Request(REQ_SET_PROTOCOL, 0, atmId);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Events(), (std::vector<Ev>{{EVT_PROTOCOL_SET, 0, atmId, 0}}));

  ready(1, 1);
  Sent();
  Request(REQ_SET_PROTOCOL, kProtocolAtmPackets, atmId);
  Answer(SVR_SIGNAL_STAT_ON, conn(2, 1));
  Answer(SVR_SIGNAL_STAT_ON, conn(1, 1));
  EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_ON, conn(2, 1)}, {SVR_SIGNAL_ON, conn(1, 1)}}));
  EXPECT_EQ(Events(), (std::vector<Ev>{{EVT_PROTOCOL_SET, 0, atmId, kProtocolAtmPackets}}));
  // To 16: the connection off (second direction, then first), then the cells.
  Request(REQ_SET_PROTOCOL, kProtocolAtmCells, atmId);
  EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_OFF, conn(2, 1)}}));
  Answer(SVR_SIGNAL_STAT_OFF, conn(2, 1));
  EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_OFF, conn(1, 1)}}));
  Answer(SVR_SIGNAL_STAT_OFF, conn(1, 1));
  EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_ON, A({0x24, 4, 2, 1})}}));
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(table.Entry(0).state & (ATM_FIRST_CAPTURED | ATM_SECOND_CAPTURED), 0u);
  Answer(SVR_SIGNAL_STAT_ON, A({0x24, 4, 2, 1}));
  EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_ON, A({0x24, 4, 1, 1})}}));
  Answer(SVR_SIGNAL_STAT_ON, A({0x24, 4, 1, 1}));
  EXPECT_EQ(Events(), (std::vector<Ev>{{EVT_PROTOCOL_SET, 0, atmId, kProtocolAtmCells}}));
  EXPECT_EQ(atm->protocol, kProtocolAtmCells);
  table.ResetAtmTable();
}

// A state signal the board will not switch off: the table goes on with the
// next connection, the engine reports the one still active (error 53) and
// the stop goes on without asking for it again.
TEST_F(SwitchingTest, AtmStateSignalStillActiveAtTheStop) {
  using Sends = std::vector<std::pair<WORD, Bytes>>;
  ::AtmConnectionTable& table = EngineAtmTable();
  table.ResetAtmTable();
  config_->features |= kFeatureAtm;
  auto conn = [](BYTE sub, BYTE c) {
    BYTE a[8];
    AtmObjectAddress(5, sub, c, a);
    return Bytes(a, a + 8);
  };
  for (BYTE c : {BYTE{1}, BYTE{2}}) {
    table.OnAtmSignalAnswer(conn(3, c).data(), FrameReader(nullptr, 0), ATM_ANSWER_SIGNAL_ON);
  }
  Sent();
  Request(REQ_STOP_ENGINE, 0, 0);
  EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_OFF, conn(3, 1)}}));
  Answer(SVR_SIGNAL_OFF_REFUSED, conn(3, 1), {0x00, 0x07});
  EXPECT_EQ(Sent(), (Sends{{SVR_SIGNAL_OFF, conn(3, 2)}}));
  Answer(SVR_SIGNAL_STAT_OFF, conn(3, 2));
  ASSERT_TRUE(Eventually([&] {
    core_.DispatchQueued();
    return (core_.Flags() & EngineCore::kFlagEnd) != 0;
  }));
  EXPECT_EQ(Sent(), (Sends{{SVR_CLOSE_USER, Bytes(8, 0)}, {MGR_CLOSE_USER, Bytes(8, 0)}}));
  EXPECT_EQ(TraceRecordOf(core_.List(), EVT_ERROR), EngineError(kErrAtmStillActive, 1));
  EXPECT_EQ(table.CountAtmConnections(), 1);
  Events();
  table.ResetAtmTable();
}

// A discovery whose ATM step could not switch on every connection's state
// signal reports how many are missing, although its configuration is not
// live yet when the step ends.
TEST_F(SwitchingTest, AtmSignalsMissingAfterDiscovery) {
  SetLiveBoardConfig(nullptr);
  Request(REQ_ATM_REQUESTS_SENT, 0, 128);
  EXPECT_EQ(TraceRecordOf(core_.List(), EVT_ERROR), 0u);
  Request(REQ_ATM_REQUESTS_SENT, 0, 126);
  EXPECT_EQ(TraceRecordOf(core_.List(), EVT_ERROR), EngineError(kErrAtmNotAllActive, 2));
  Events();
}

// Statistics: the pool's counters, the queues and the waits.
TEST_F(SwitchingTest, StatisticsRecord) {
  EngineStatistics st{};
  GetEngineStatistics(&st);
  EXPECT_EQ(st.poolSize, 0u);  // no pool in this test, and no engine of the thread
  EXPECT_EQ(st.eventQueueLength, 0u);
  ASSERT_TRUE(CreateFramePool(4096));
  ObjectAddress o{};
  PoolBuffer* b = StoreFrame(o, reinterpret_cast<const BYTE*>("abc"), 3);
  ASSERT_NE(b, nullptr);
  GetEngineStatistics(&st);
  EXPECT_EQ(st.poolSize, 4096u);
  EXPECT_EQ(st.buffersInUse, 1u);
  EXPECT_EQ(st.framesStored, 1u);
  ReleaseFrame(b);
  FreeFramePool();
}

}  // namespace
}  // namespace orb::analyzer
