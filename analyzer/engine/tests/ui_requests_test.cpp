#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analyzerres/resource.h"
#include "engine/ui_requests.h"
#include "analyzertest/engine_fixture.h"

namespace orb::analyzer {
namespace {

using test::BuildBoard;
using test::RecordingHooks;

// Board 1: an HDLC port (D + 2 B), a T1 line of 24 channels, the modem bank
// of 4 modems.
struct UiTest : ::testing::Test {
  BoardConfigRef board{MakeBoardConfigRef(BuildBoard({{0x81, 1, 3}, {0x33, 1, 24}, {0x20, 1, 4}}))};
  void SetUp() override {
    board->boardNumber = 1;
    SetUiModel(board.get());
  }
  void TearDown() override { SetUiModel(nullptr); }
  LineRecord* Line(int i) { return &Lines(board.get())[i]; }
};

TEST_F(UiTest, ObjectIdsNameTheRecordsOfTheModel) {
  EXPECT_EQ(MakeObjectId(2, DWORD(-1), DWORD(-1)), 0x00000003u);
  EXPECT_EQ(MakeObjectId(0, 1, 4), 0x00050201u);
  EXPECT_EQ(ObjectIdOfChannel(&Line(1)->channels[4]), 0x00050202u);
  struct Case {
    DWORD id;
    int line, channel;  // -1: none
  } cases[] = {
      {0x00000202, 1, -1}, {0x00050202, 1, 4},  {0x00180202, 1, 23}, {0x00190202, 1, -1},
      {0x00040302, 2, 3},  {0x00050302, 2, -1}, {0x00000402, -1, -1}, {0x00010002, -1, -1},
      {0x000102FF, 1, 0},  // the adapter byte is not compared
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.id);
    LineRecord* line = LineOfObject(k.id);
    EXPECT_EQ(line, k.line < 0 ? nullptr : Line(k.line));
    ChannelRecord* want = k.channel < 0 ? nullptr : &Line(k.line)->channels[k.channel];
    EXPECT_EQ(ChannelOfObject(k.id), want);
    LineRecord* out = reinterpret_cast<LineRecord*>(1);
    EXPECT_EQ(ChannelAndLineOfObject(k.id, &out), want);
    EXPECT_EQ(out, want ? Line(k.line) : nullptr);
  }
  SetUiModel(nullptr);
  EXPECT_EQ(ObjectIdOfChannel(&Line(1)->channels[4]), 0u);
  EXPECT_EQ(LineOfObject(0x0202), nullptr);
}

std::vector<DWORD> gVisited;
BOOL Visit(ChannelRecord* c, void*) {
  gVisited.push_back(MakeObjectId(0, c->lineIndex, c->index));
  return 1;
}
BOOL VisitLine(LineRecord* l, void*) {
  gVisited.push_back(l->index);
  return 1;
}
BOOL StopAtThird(ChannelRecord* c, void*) {
  gVisited.push_back(c->index);
  return gVisited.size() < 3;
}

TEST_F(UiTest, WalksVisitTheObjectsOfAnIdAndStopWhenTold) {
  gVisited.clear();
  EXPECT_TRUE(WalkChannelRecords(0x0102, &Visit, nullptr));  // the HDLC port
  EXPECT_EQ(gVisited, (std::vector<DWORD>{0x010101, 0x020101, 0x030101}));
  gVisited.clear();
  EXPECT_TRUE(WalkChannelRecords(0, &Visit, nullptr));  // everything
  EXPECT_EQ(gVisited.size(), 3u + 24u + 4u);
  gVisited.clear();
  EXPECT_TRUE(WalkChannelRecords(0x020000, &Visit, nullptr));  // channel 2 of every line
  EXPECT_EQ(gVisited, (std::vector<DWORD>{0x020101, 0x020201, 0x020301}));
  // Channel 5 is above the HDLC port's count: the walk ends there, at once.
  gVisited.clear();
  EXPECT_FALSE(WalkChannelRecords(0x050000, &Visit, nullptr));
  EXPECT_TRUE(gVisited.empty());
  EXPECT_FALSE(WalkLineRecords(0x0400, &VisitLine, nullptr));  // no line 4
  gVisited.clear();
  EXPECT_TRUE(WalkLineRecords(0, &VisitLine, nullptr));
  EXPECT_EQ(gVisited, (std::vector<DWORD>{0, 1, 2}));
  gVisited.clear();
  EXPECT_FALSE(WalkChannelRecords(0, &StopAtThird, nullptr));
  EXPECT_EQ(gVisited.size(), 3u);

  BoardConfigRef empty = MakeBoardConfigRef(AllocBoardConfig(0));
  SetUiModel(empty.get());
  EXPECT_TRUE(WalkLineRecords(0, &VisitLine, nullptr));
  SetUiModel(nullptr);
  EXPECT_FALSE(WalkLineRecords(0, &VisitLine, nullptr));
  EXPECT_FALSE(WalkChannelRecords(0, &Visit, nullptr));
}

TEST_F(UiTest, CallbacksCountAndSetFieldsOverWalks) {
  Line(2)->channels[1].flags = kChannelRs232Watch;
  ModemWatchCount modems{0, 1, 1};
  EXPECT_TRUE(WalkChannelRecords(0, &CountModemWatches, &modems));
  EXPECT_EQ(modems.count, 4u);
  EXPECT_FALSE(modems.noRs232Watch);
  EXPECT_TRUE(modems.noDciWatch);

  AlarmLineCount alarms{0, 1};
  EXPECT_TRUE(WalkLineRecords(0, &CountAlarmLineRecords, &alarms));
  EXPECT_EQ(alarms.count, 1u);
  EXPECT_TRUE(alarms.noAlarmWatch);
  DWORD on = 1;
  EXPECT_TRUE(WalkLineRecords(0, &SetAlarmFlag, &on));
  EXPECT_EQ(AlarmFlags(Line(1)), DWORD{kAlarmWatch});
  EXPECT_EQ(AlarmFlags(Line(0)), 0u);  // not a T1/E1 line
  alarms = {0, 1};
  WalkLineRecords(0, &CountAlarmLineRecords, &alarms);
  EXPECT_FALSE(alarms.noAlarmWatch);

  DWORD dci = 1, off = 0;
  WORD size = 128;
  BYTE charset = kCharsetEbcdic, protocol = 4;
  EXPECT_TRUE(WalkChannelRecords(0x00030300, &SetDciFlag, &dci));
  EXPECT_TRUE(WalkChannelRecords(0x00020300, &SetRs232Flag, &off));
  EXPECT_TRUE(WalkChannelRecords(0x0100, &SetWatchSizeField, &size));
  EXPECT_TRUE(WalkChannelRecords(0x0100, &SetCharsetField, &charset));
  EXPECT_TRUE(WalkChannelRecords(0x00020100, &SetProtocolField, &protocol));
  EXPECT_EQ(+Line(2)->channels[2].flags, DWORD{kChannelDciWatch});
  EXPECT_EQ(+Line(2)->channels[1].flags, 0u);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(+Line(0)->channels[j].watchSize, 128u);
    EXPECT_EQ(+Line(0)->channels[j].charset, kCharsetEbcdic);
    EXPECT_EQ(+Line(0)->channels[j].protocol, j == 1 ? 4u : 0u);
  }
  // A null context changes nothing and goes on.
  EXPECT_TRUE(WalkChannelRecords(0, &SetProtocolField, nullptr));
  EXPECT_EQ(+Line(0)->channels[1].protocol, 4u);
  EXPECT_TRUE(WalkChannelRecords(0, &CountModemWatches, nullptr));
}

TEST(UiRequests, EachWrapperPostsItsRequest) {
  RecordingHooks hooks;
  int record = 0;
  struct Case {
    BOOL posted;
    WORD code;
    DWORD a;
    ULONG_PTR b;
  } cases[] = {
      {StopEngine(), REQ_STOP_ENGINE, 0, 0},
      {RequestProtocol(0x050201, 3), REQ_SET_PROTOCOL, 3, 0x050201},
      {RequestAlarmWatch(0x0201, 1), REQ_LINE_ALARMS, 1, 0x0201},
      {RequestRs232Watch(0x010301, 0), REQ_RS232_SIGNALS, 0, 0x010301},
      {RequestEcho(), REQ_ECHO, 0, 0},
      {RequestWatchSize(0x010101, 300), REQ_WATCH_SIZE, 300, 0x010101},
      {RequestCharset(0x010101, 1), REQ_CHARSET, 1, 0x010101},
      {RequestBufferMode(3, 300), REQ_BUFFER_MODE, 3, 300},
      {RequestClear(), REQ_CLEAR_TRACE, 0, 0},
      {RequestRecord(&record), REQ_GET_RECORD, 0, reinterpret_cast<ULONG_PTR>(&record)},
      {RequestReplaceRecord(&record), REQ_REPLACE_RECORD, 0, reinterpret_cast<ULONG_PTR>(&record)},
      {RequestRediscover(1), REQ_REDISCOVER, 1, 0},
      // "No configured type" travels as 0, the receive thread's none.
      {RequestAdapter(2, 0xFFFFFFFF), REQ_SWITCH_ADAPTER, 2, kNoConfiguredType},
      {RequestAdapter(3, 0x9013), REQ_SWITCH_ADAPTER, 3, 0x9013},
      {RequestHold(1, 7), REQ_HOLD_DISPLAY, 1, 7},
      {RequestRedisplay(), REQ_REDISPLAY, 0, 0},
      {RequestBackToLive(), REQ_BACK_TO_LIVE, 0, 0},
      {RequestDciWatch(0x010301, 1), REQ_DCI_WATCH, 1, 0x010301},
  };
  ASSERT_EQ(hooks.requests.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(cases[i].posted);
    EXPECT_EQ(hooks.requests[i].code, cases[i].code);
    EXPECT_EQ(hooks.requests[i].a, cases[i].a);
    EXPECT_EQ(hooks.requests[i].b, cases[i].b);
  }
}

// The path a log request carries is the request's own copy: the caller's
// buffer may change or go away once the request is queued.
TEST(UiRequests, LogRequestsCarryACopyOfThePath) {
  RecordingHooks hooks;
  char path[] = "C:\\captures\\one.olf";
  ASSERT_TRUE(RequestSaveLog(path));
  ASSERT_TRUE(RequestOpenLog(path));
  std::memset(path, 0, sizeof path);
  ASSERT_EQ(hooks.requests.size(), 2u);
  EXPECT_EQ(hooks.requests[0].code, REQ_SAVE_LOG);
  EXPECT_EQ(hooks.requests[1].code, REQ_OPEN_LOG);
  for (const auto& r : hooks.requests) {
    char* copy = reinterpret_cast<char*>(r.b);
    EXPECT_STREQ(copy, "C:\\captures\\one.olf");
    std::free(copy);  // as the engine does
  }
  EXPECT_FALSE(RequestSaveLog(nullptr));
}

TEST(UiRequests, NothingIsQueuedWithoutAnEngine) {
  EXPECT_FALSE(RequestEcho());
  EXPECT_FALSE(RequestSaveLog("C:\\x.olf"));  // and its copy is not leaked
}

TEST(ProtocolTable, CodesCommandsAndTexts) {
  const struct {
    DWORD code;
    int command, text;
  } rows[] = {{0, 8021, -1},
              {1, 8023, IDS_PROTOCOL_LAPD_Q931},
              {2, 8024, IDS_PROTOCOL_Q931},
              {3, 8025, IDS_PROTOCOL_LAPB},
              {4, 8026, IDS_PROTOCOL_PPP},
              {5, 8022, IDS_PROTOCOL_ASYNC},
              {6, 8029, IDS_PROTOCOL_SDLC},
              {7, 8028, IDS_PROTOCOL_SDLC_SECONDARY},
              {8, 8030, IDS_PROTOCOL_SDLC_PRIMARY},
              {9, 8031, IDS_PROTOCOL_LAPB_128},
              {10, 8033, IDS_PROTOCOL_SDLC_128},
              {11, 8032, IDS_PROTOCOL_SDLC_128_SECONDARY},
              {12, 8034, IDS_PROTOCOL_SDLC_128_PRIMARY},
              {13, 8036, IDS_PROTOCOL_FRAME_RELAY},
              {14, 8050, IDS_PROTOCOL_QLLC},
              {16, 8055, IDS_PROTOCOL_ATM_CELLS},
              {17, 8056, IDS_PROTOCOL_ATM_PACKETS}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(ProtocolCommand(r.code), r.command);
    EXPECT_EQ(ProtocolOfCommand(DWORD(r.command)), int(r.code));
    EXPECT_EQ(ProtocolTextId(r.code), r.text);
    EXPECT_TRUE(IsProtocolCommand(DWORD(r.command)));
  }
  for (DWORD code : {15u, 18u, 255u}) {
    EXPECT_EQ(ProtocolCommand(code), -1);
    EXPECT_EQ(ProtocolTextId(code), -1);
  }
  for (DWORD command : {8027u, 8035u, 8051u, 0u}) {
    EXPECT_EQ(ProtocolOfCommand(command), -1);
    EXPECT_FALSE(IsProtocolCommand(command));
  }
}

}  // namespace
}  // namespace orb::analyzer
