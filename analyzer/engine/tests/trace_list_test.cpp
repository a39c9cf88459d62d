#include <gtest/gtest.h>

#include "enginetypes/engine_error.h"
#include "analyzertest/engine_fixture.h"

namespace orb::analyzer {
namespace {

using test::MakeEvent;
using test::MakeFrame;
using test::RecordingHooks;

std::vector<DWORD> Sequences(const TraceList& l) {
  std::vector<DWORD> v;
  for (TraceRecord* r = l.head; r; r = r->next) v.push_back(DWORD{r->sequence});
  return v;
}

struct ListTest : ::testing::Test {
  TraceList list;
  RecordingHooks hooks;
  void SetUp() override {
    InitTraceList(&list);
    test::InstallSampleBoard();
  }
  void TearDown() override {
    FreeTraceRecords(&list);
    ResetBoardConfigStore();
  }
  void AppendFrames(int n, WORD stored = 4) {
    for (int i = 0; i < n; ++i) {
      TraceRecord* r = MakeFrame(test::Addr({0x10, 1, 1, 2}), stored);
      if (!AppendTraceRecord(&list, r)) FreeTraceRecord(r);
    }
  }
};

TEST_F(ListTest, ModesKeepTheRightRecords) {
  // Circular, limit 3: the newest three stay.
  ASSERT_TRUE(SetTraceListMode(&list, kModeCircular, 3));
  AppendFrames(5, 10);
  EXPECT_EQ(Sequences(list), (std::vector<DWORD>{3, 4, 5}));
  EXPECT_EQ(list.storedBytes, 30u);
  FreeTraceRecords(&list);

  // Stop when full, limit 3: 4 and 5 refused with error 24 and no event.
  ASSERT_TRUE(SetTraceListMode(&list, kModeStopWhenFull, 3));
  AppendFrames(3);
  hooks.Clear();
  for (int i = 0; i < 2; ++i) {
    TraceRecord* r = MakeFrame(test::Addr({0x10, 1, 1, 2}), 4);
    SetEngineError(0);
    EXPECT_FALSE(StoreTraceRecord(&list, r, kOriginStored));
    EXPECT_EQ(GetEngineError(), DWORD{kErrTraceListFull});
  }
  EXPECT_TRUE(hooks.events.empty());
  EXPECT_TRUE(IsTraceListStopped(&list));
  FreeTraceRecords(&list);

  // Mode 2 with limit 2 on records 1-5: 1 and 2 stay, the next gets 4.
  ASSERT_TRUE(SetTraceListMode(&list, kModeCircular, 0));
  AppendFrames(5, 7);
  ASSERT_TRUE(SetTraceListMode(&list, kModeStopWhenFull, 2));
  EXPECT_EQ(Sequences(list), (std::vector<DWORD>{1, 2}));
  EXPECT_EQ(list.storedBytes, 14u);
  ASSERT_TRUE(SetTraceListMode(&list, kModeStopWhenFull, 3));
  AppendFrames(1);
  EXPECT_EQ(Sequences(list), (std::vector<DWORD>{1, 2, 4}));
  EXPECT_EQ(+list.tail->sequence, 4u);
  FreeTraceRecords(&list);

  // Circular with limit 0 keeps everything and is still mode 3.
  ASSERT_TRUE(SetTraceListMode(&list, kModeCircular, 0));
  AppendFrames(1500);
  EXPECT_EQ(GetTraceRecordCount(&list), 1500u);
  EXPECT_EQ(GetTraceListMode(&list), DWORD{kModeCircular});
  EXPECT_FALSE(IsTraceListStopped(&list));
  FreeTraceRecords(&list);

  // Mode 1, no limit, is the one meaning the window and the display give it
  // too: every record is kept (circular without a limit), whatever the size.
  ASSERT_TRUE(SetTraceListMode(&list, kModeStopWhenFull, 4));
  ASSERT_TRUE(SetTraceListMode(&list, kModeNoLimit, 300));
  AppendFrames(400);
  EXPECT_EQ(GetTraceRecordCount(&list), 400u);
  EXPECT_EQ(list.limit, 0u);
  EXPECT_FALSE(IsTraceListStopped(&list));
  FreeTraceRecords(&list);

  // Other modes do not exist: they leave mode and limit alone.
  ASSERT_TRUE(SetTraceListMode(&list, kModeStopWhenFull, 4));
  for (BYTE other : {BYTE{0}, BYTE{4}}) {
    EXPECT_TRUE(SetTraceListMode(&list, other, 0));
    EXPECT_EQ(GetTraceListMode(&list), DWORD{kModeStopWhenFull});
    EXPECT_EQ(list.limit, 4u);
  }
}

TEST_F(ListTest, ModeChangesAreRefusedWhileHeldOrWalked) {
  HoldDisplay(&list, 1);
  SetEngineError(0);
  EXPECT_FALSE(SetTraceListMode(&list, kModeCircular, 10));
  EXPECT_EQ(GetEngineError(), DWORD{kErrDisplayHeld});
  list.flags = kListCircular | kListWalk;
  EXPECT_FALSE(SetTraceListMode(&list, kModeCircular, 10));
  EXPECT_EQ(GetEngineError(), DWORD{kErrTraceWalkRunning});
  EXPECT_FALSE(ClearTraceList(&list, 1));
  EXPECT_EQ(GetEngineError(), DWORD{kErrTraceWalkRunning});
}

TEST_F(ListTest, CopyFindAndReplace) {
  AppendFrames(4, 6);
  EXPECT_EQ(GetTraceRecordSize(&list, 2), kTraceFrameHeaderSize + 6);
  EXPECT_EQ(GetTraceRecordSize(&list, 5), 0u);

  alignas(8) BYTE area[256] = {};
  auto* buf = reinterpret_cast<TraceRecord*>(area);
  buf->size = sizeof area;
  buf->sequence = 3;
  ASSERT_TRUE(CopyTraceRecord(&list, buf));
  EXPECT_EQ(+buf->size, kTraceFrameHeaderSize + 6);
  EXPECT_EQ(+buf->sequence, 3u);
  EXPECT_EQ(buf->next, nullptr);
  EXPECT_EQ(TraceData(buf)[5], 5);
  buf->size = sizeof area;
  buf->sequence = 9;
  SetEngineError(0);
  EXPECT_FALSE(CopyTraceRecord(&list, buf));
  EXPECT_EQ(GetEngineError(), DWORD{kErrNoSuchRecord});
  buf->size = kTraceEventSize - 1;
  EXPECT_FALSE(CopyTraceRecord(&list, buf));
  EXPECT_EQ(GetEngineError(), EngineError(kErrBadArgument, 2));

  // Replace record 4 (the tail) in place, insert a record numbered 0 before 1.
  TraceRecord* newer = MakeFrame(test::Addr({0x10, 1, 1, 2}), 20);
  newer->sequence = 4;
  ASSERT_TRUE(ReplaceTraceRecord(&list, newer));
  EXPECT_EQ(list.tail, newer);
  EXPECT_EQ(list.count, 4u);
  EXPECT_EQ(list.storedBytes, 6u * 3 + 20);
  TraceRecord* first = MakeEvent(EVT_ERROR);
  first->sequence = 0;
  ASSERT_TRUE(ReplaceTraceRecord(&list, first));
  EXPECT_EQ(list.head, first);
  EXPECT_EQ(Sequences(list), (std::vector<DWORD>{0, 1, 2, 3, 4}));
  // A record numbered above the newest is appended as a new one.
  TraceRecord* later = MakeEvent(EVT_ERROR);
  later->sequence = 77;
  ASSERT_TRUE(ReplaceTraceRecord(&list, later));
  EXPECT_EQ(list.tail, later);
  EXPECT_EQ(+later->sequence, 5u);

  RemoveTraceRecord(&list, later);
  EXPECT_EQ(list.tail, newer);
  EXPECT_EQ(+FindTraceRecord(&list, 2)->sequence, 2u);
}

TEST_F(ListTest, HoldThenReleaseShowsTheHeldRecordsInOrder) {
  for (int i = 0; i < 2; ++i) StoreTraceRecord(&list, MakeFrame(test::Addr({0x10, 1, 1, 2}), 3), kOriginLive);
  // HDLC D channel: no protocol yet, so nothing is shown; turn it on.
  Lines(GetSelectedBoardConfig())[0].channels[0].protocol = 15;
  hooks.Clear();
  ASSERT_TRUE(HoldDisplay(&list, 1));
  for (int i = 0; i < 3; ++i) StoreTraceRecord(&list, MakeFrame(test::Addr({0x10, 1, 1, 2}), 3), kOriginLive);
  // Held: not shown, each announced as not shown.
  EXPECT_EQ(hooks.EventCodes(),
            (std::vector<WORD>{EVT_HOLD_STATE, EVT_FRAME_NOT_SHOWN, EVT_FRAME_NOT_SHOWN, EVT_FRAME_NOT_SHOWN}));
  EXPECT_EQ(+hooks.events[1].b, MakeObjectId(0, 0, 0));
  EXPECT_EQ(CountHeldRecords(&list), 3u);
  hooks.Clear();
  ASSERT_TRUE(HoldDisplay(&list, 0));
  hooks.RunSteps();
  ASSERT_EQ(hooks.shown.size(), 3u);
  EXPECT_EQ(+hooks.shown[0].sequence, 3u);
  EXPECT_EQ(+hooks.shown[2].sequence, 5u);
  EXPECT_EQ(hooks.events.back().code, EVT_HOLD_RELEASED);
  EXPECT_EQ(hooks.events.back().a, 0u);
  EXPECT_EQ(hooks.events[0].a >> 16, DWORD{kOriginRelease});
  EXPECT_EQ(list.flags & (kListHeld | kListWalk), 0u);
}

TEST_F(ListTest, RejectedWhileHeldIsReportedAtTheEndOfTheRelease) {
  Lines(GetSelectedBoardConfig())[0].channels[0].protocol = 15;
  SetTraceListMode(&list, kModeCircular, 2);
  AppendFrames(2);
  HoldDisplay(&list, 1);
  for (int i = 0; i < 3; ++i) StoreTraceRecord(&list, MakeFrame(test::Addr({0x10, 1, 1, 2}), 3), kOriginLive);
  EXPECT_EQ(list.rejected, 3u);
  hooks.Clear();
  HoldDisplay(&list, 0);
  hooks.RunSteps();
  // Nothing after the mark was kept; the loss is reported (and kept as an
  // error record) before the release ends.
  ASSERT_EQ(hooks.events.size(), 2u);
  EXPECT_EQ(+hooks.events[0].code, EVT_ERROR);
  EXPECT_EQ(+hooks.events[0].a, DWORD{kErrFramesNotShown});
  EXPECT_EQ(+hooks.events[0].b, 3u);
  EXPECT_EQ(+hooks.events[1].code, EVT_HOLD_RELEASED);
  EXPECT_EQ(list.tail->kind, kTraceEvent);
  EXPECT_EQ(list.rejected, 0u);
}

TEST_F(ListTest, RedisplayWalksOneRecordPerStep) {
  Lines(GetSelectedBoardConfig())[0].channels[0].protocol = 15;
  for (int i = 0; i < 3; ++i) StoreTraceRecord(&list, MakeFrame(test::Addr({0x10, 1, 1, 2}), 3), kOriginLive);
  StoreTraceRecord(&list, MakeEvent(EVT_ERROR, 13, 5), kOriginStored);
  hooks.Clear();
  RedisplayTraceList(&list);
  EXPECT_EQ(hooks.EventCodes(), (std::vector<WORD>{EVT_TRACE_CLEARED}));
  EXPECT_EQ(hooks.requests.size(), 1u);
  hooks.RunSteps();
  EXPECT_EQ(hooks.EventCodes(), (std::vector<WORD>{EVT_TRACE_CLEARED, EVT_DISPLAY_RECORD, EVT_DISPLAY_RECORD,
                                                   EVT_DISPLAY_RECORD, EVT_ERROR, EVT_REDISPLAY_DONE}));
  EXPECT_EQ(+hooks.events[4].a, 13u);
  EXPECT_EQ(+hooks.events[4].b, 5u);
  // A second redisplay on an empty list answers at once.
  FreeTraceRecords(&list);
  hooks.Clear();
  RedisplayTraceList(&list);
  EXPECT_EQ(hooks.EventCodes(), (std::vector<WORD>{EVT_TRACE_CLEARED, EVT_REDISPLAY_DONE}));
}

TEST_F(ListTest, RedisplayEndsAtTheFirstRecordThatCannotBeFormatted) {
  // An ATM packet record whose snapshot lacks state bit 0x04 stops the walk.
  Lines(GetSelectedBoardConfig())[0].channels[0].protocol = 15;
  StoreTraceRecord(&list, MakeFrame(test::Addr({0x10, 1, 1, 2}), 3), kOriginLive);
  StoreTraceRecord(&list, MakeFrame(test::Addr({0x24, 5, 2, 9}), 3), kOriginLive);
  StoreTraceRecord(&list, MakeFrame(test::Addr({0x10, 1, 1, 2}), 3), kOriginLive);
  hooks.Clear();
  RedisplayTraceList(&list);
  hooks.RunSteps();
  EXPECT_EQ(hooks.EventCodes(),
            (std::vector<WORD>{EVT_TRACE_CLEARED, EVT_DISPLAY_RECORD, EVT_REDISPLAY_DONE}));
}

TEST_F(ListTest, ClearNeutralisesQueuedDisplayEvents) {
  AppendFrames(3);
  hooks.Clear();
  ASSERT_TRUE(ClearTraceList(&list, 1));
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(hooks.neutralised, 1);
  EXPECT_EQ(hooks.EventCodes(), (std::vector<WORD>{EVT_CLEAR_DONE}));
  ASSERT_TRUE(ClearTraceList(&list, 0));
  EXPECT_EQ(hooks.events.back().code, EVT_TRACE_CLEARED);
}

TEST_F(ListTest, ReportedErrorsStayInTheCapture) {
  SetEngineError(0x1234);
  ReportEngineError(&list, EVT_ERROR, kErrBoardDataLost, 0);
  EXPECT_EQ(GetEngineError(), 0x1234u);
  ASSERT_EQ(list.count, 1u);
  EXPECT_EQ(list.head->kind, kTraceEvent);
  EXPECT_EQ(+list.head->event.a, DWORD{kErrBoardDataLost});
  ASSERT_EQ(hooks.events.size(), 2u);  // selection, then the error
  EXPECT_EQ(+hooks.events[1].code, EVT_ERROR);
}

}  // namespace
}  // namespace orb::analyzer
