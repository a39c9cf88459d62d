#include <gtest/gtest.h>

#include "enginetypes/engine_error.h"
#include "engine/frame_formatter.h"
#include "analyzertest/engine_fixture.h"

namespace orb::analyzer {
namespace {

using test::Addr;
using test::MakeFrame;
using test::RecordingHooks;

struct FormatterTest : ::testing::Test {
  TraceList list;
  RecordingHooks hooks;
  BoardConfig* board = nullptr;
  void SetUp() override {
    InitTraceList(&list);
    SetTraceListMode(&list, kModeCircular, 0);
    board = test::InstallSampleBoard();
    ASSERT_TRUE(CreateFramePool(64 * 1024));
    hooks.Clear();
  }
  void TearDown() override {
    FreeTraceRecords(&list);
    FreeFramePool();
    ResetBoardConfigStore();
  }
  void Build(const ObjectAddress& a, std::vector<BYTE> bytes, WORD frameLength = 0) {
    PoolBuffer* b = StoreFrame(a, bytes.data(), static_cast<WORD>(bytes.size()));
    ASSERT_NE(b, nullptr);
    WORD stored = static_cast<WORD>(bytes.size());
    BuildTraceRecords(&list, b, (DWORD{stored} << 16) | (frameLength ? frameLength : stored));
  }
};

TEST_F(FormatterTest, AtmCellsAreCutInto53BytePieces) {
  Lines(board)[2].channels[0].protocol = kProtocolAtmCells;
  Build(Addr({0x24, 4, 2, 1}), std::vector<BYTE>(106, 0x11));
  EXPECT_EQ(list.count, 2u);
  EXPECT_EQ(+list.head->frame.storedLength, 53u);
  EXPECT_EQ(+list.tail->frame.frameLength, 53u);
  Build(Addr({0x24, 4, 1, 1}), std::vector<BYTE>(105, 0x11));
  EXPECT_EQ(list.count, 3u);
  EXPECT_EQ(hooks.shown.size(), 3u);
  PoolStatistics st{};
  GetPoolStatistics(&st);
  EXPECT_EQ(st.buffersInUse, 0u);
}

// The first state of a line is stored whatever it is, 0x00 (E1, no CRC4, no
// alarm) included; after it only changes, each with the state before.
TEST_F(FormatterTest, Ds1AlarmsStoreOnlyChangesWithThePreviousByte) {
  LineRecord* t1 = &Lines(board)[1];
  Build(Addr({0x10, 1, 2, 7}), {0x00});
  ASSERT_EQ(list.count, 1u);
  EXPECT_EQ(TraceData(list.head)[0], 0x00);
  Build(Addr({0x10, 1, 2, 7}), {0x00});
  EXPECT_EQ(list.count, 1u);
  Build(Addr({0x10, 1, 2, 7}), {0x07});
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(+list.tail->frame.storedLength, 2u);
  EXPECT_EQ(TraceData(list.tail)[0], 0x07);
  EXPECT_EQ(TraceData(list.tail)[1], 0x00);
  EXPECT_EQ(LastAlarmByte(t1), 0x07);
  Build(Addr({0x10, 1, 2, 7}), {0x07});
  EXPECT_EQ(list.count, 2u);
  EXPECT_TRUE(hooks.shown.empty());  // the alarm watch is off
}

TEST_F(FormatterTest, Rs232RecordsCarryThePreviousState) {
  ChannelRecord& modem = Lines(board)[3].channels[2];
  modem.lastRs232 = 0x30;
  modem.flags |= kChannelRs232Watch;
  Build(Addr({0x22, 9, 6, 11, 1, 2, 3}), {0x31});
  ASSERT_EQ(list.count, 1u);
  EXPECT_EQ(TraceData(list.head)[1], 0x30);
  EXPECT_EQ(modem.lastRs232, 0x31);
  ASSERT_EQ(hooks.shown.size(), 1u);
  EXPECT_EQ(hooks.shown[0].flags & 0x20, 0x20);
  // The modem bank shows no port; the time is the pool's stamp; no size.
  EXPECT_TRUE(::testing::internal::RE::PartialMatch(
      hooks.shown[0].lines[0], ::testing::internal::RE("^RS232 Signals DM #3 - [ 12][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}")))
      << hooks.shown[0].lines[0];
  EXPECT_EQ(hooks.shown[0].lines[0].find("Size:"), std::string::npos);
}

TEST_F(FormatterTest, HeaderWatchSizeAndRawDump) {
  ChannelRecord& b1 = Lines(board)[0].channels[1];
  b1.protocol = 15;  // raw data
  b1.watchSize = 100;
  TraceRecord* r = MakeFrame(Addr({0x10, 2, 1, 1, 2}), 300);
  ASSERT_TRUE(StoreTraceRecord(&list, r, kOriginLive));
  ASSERT_EQ(hooks.shown.size(), 1u);
  const auto& lines = hooks.shown[0].lines;
  EXPECT_EQ(lines[0], "Snd HDLC #1 port #0 -  9:05:07.042 - Size:300 Watch:100 - RAW DATA");
  // 100 bytes decoded: 7 rows of 16 and one of 4.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[7].substr(0, 14), "  60 61 62 63 ");
  EXPECT_EQ(hooks.events.back().a, (DWORD{kOriginLive} << 16) | 300u);
}

TEST_F(FormatterTest, CutFrameGetsTheClosingLine) {
  Lines(board)[0].channels[0].protocol = 15;
  TraceRecord* r = MakeFrame(Addr({0x10, 1, 1, 1}), 4608, 5000);
  ASSERT_TRUE(FormatFrame(r, kOriginStored));
  ASSERT_EQ(hooks.shown.size(), 1u);
  EXPECT_EQ(hooks.shown[0].lines[0].rfind("Rcv D Channel port #0", 0), 0u);
  EXPECT_EQ(hooks.shown[0].lines.back(), "Frame size larger than 4608 bytes: 392 bytes not processed");
  FreeTraceRecord(r);
}

TEST_F(FormatterTest, NotCapturedAndUnknownObjectsAreNotShown) {
  TraceRecord* r = MakeFrame(Addr({0x10, 1, 1, 2}), 4);
  EXPECT_TRUE(FormatFrame(r, kOriginStored));  // protocol 0
  r->frame.object = Addr({0x10, 1, 9, 2});     // no such line
  EXPECT_TRUE(FormatFrame(r, kOriginStored));
  EXPECT_TRUE(hooks.shown.empty());
  // An ATM packet whose snapshot names a missing port: error 9, result 0.
  r->frame.object = Addr({0x24, 5, 2, 3});
  r->frame.atm.state = 0x04;
  r->frame.atm.port = 4;
  SetEngineError(0);
  EXPECT_FALSE(FormatFrame(r, kOriginStored));
  EXPECT_EQ(GetEngineError(), EngineError(kErrNoSuchLine, 0x24 * 256 + 4));
  FreeTraceRecord(r);
}

TEST_F(FormatterTest, UnknownAddressIsReportedAndTheBufferReleased) {
  Build(Addr({0x77, 1}), {1, 2, 3});
  ASSERT_FALSE(hooks.events.empty());
  EXPECT_EQ(hooks.events.back().code, EVT_ERROR);
  EXPECT_EQ(hooks.events.back().a, EngineError(kErrNoLookupRule, 0x77));
  EXPECT_EQ(list.count, 0u);
  PoolStatistics st{};
  GetPoolStatistics(&st);
  EXPECT_EQ(st.buffersInUse, 0u);
}

}  // namespace
}  // namespace orb::analyzer
