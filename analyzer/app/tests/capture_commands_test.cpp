#include <gtest/gtest.h>

#include <vector>

#include "app/capture_commands.h"
#include "views/property_sheet.h"
#include "analyzertest/engine_fixture.h"
#include "ui/user.h"
#include "ui/winconst.h"

namespace orb::analyzer {
namespace {

using test::Posted;

struct Req {
  WORD code;
  DWORD a;
  DWORD id;
  bool operator==(const Req&) const = default;
};

std::vector<Req> Requests(const test::RecordingHooks& h) {
  std::vector<Req> v;
  for (const Posted& p : h.requests) v.push_back({p.code, p.a, static_cast<DWORD>(p.b)});
  return v;
}

// HDLC port (D, B1, B2), a T1 line of 24 channels, the modem line of 4.
class CaptureCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    board = test::BuildBoard({{0x81, 1, 3}, {0x83, 2, 24}, {0x20, 1, 4}});
    board->boardNumber = 1;
    SetUiModel(board);
  }
  void TearDown() override {
    SetUiModel(nullptr);
    FreeBoardConfig(board);
  }
  ChannelRecord& Ch(int line, int channel) { return Lines(board)[line].channels[channel]; }
  BoardConfig* board = nullptr;
  test::RecordingHooks hooks;
};

TEST_F(CaptureCommands, ProtocolCommandsBecomeOneRequestPerChannel) {
  // 8025 (code 3) over the HDLC port: the D channel is forced to LAP-D.
  CaptureOrder o = ApplyProtocolCommand(MakeObjectId(1, 0, -1), 8025, false);
  EXPECT_EQ(Requests(hooks), (std::vector<Req>{{REQ_SET_PROTOCOL, 1, MakeObjectId(1, 0, 0)},
                                               {REQ_SET_PROTOCOL, 3, MakeObjectId(1, 0, 1)},
                                               {REQ_SET_PROTOCOL, 3, MakeObjectId(1, 0, 2)}}));
  EXPECT_EQ(o.pending, 3u);
  EXPECT_FALSE(o.redisplay);

  // Codes 2 and 5 stay on a D channel; a changed decoder of a captured
  // channel redisplays; file mode always does.
  struct Case {
    int line, channel;
    BYTE before;
    UINT command;
    bool fileMode;
    BYTE sent;
    bool redisplay;
  };
  const Case cases[] = {
      {0, 0, 0, 8024, false, 2, false},  // code 2 on a D channel
      {0, 0, 0, 8022, false, 5, false},  // code 5 on a D channel
      {0, 0, 0, 8021, false, 0, false},  // capture off
      {0, 1, 3, 8026, false, 4, true},   // a captured B channel changes its decoder
      {0, 1, 3, 8021, false, 0, false},  // capture off is no change of decoder
      {1, 5, 0, 8029, true, 6, true},    // file mode
      {2, 0, 0, 8025, false, 4, false},  // a modem takes code 4
      {2, 0, 0, 8022, false, 5, false},  // or 5
  };
  for (const Case& c : cases) {
    hooks.Clear();
    Ch(c.line, c.channel).protocol = c.before;
    o = ApplyProtocolCommand(MakeObjectId(1, c.line, c.channel), c.command, c.fileMode);
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Requests(hooks), (std::vector<Req>{{REQ_SET_PROTOCOL, c.sent, MakeObjectId(1, c.line, c.channel)}}));
    EXPECT_EQ(o.pending, 1u);
    EXPECT_EQ(o.redisplay, c.redisplay);
  }

  // Not a protocol command: nothing.
  hooks.Clear();
  o = ApplyProtocolCommand(MakeObjectId(1, 0, -1), 8027, false);
  EXPECT_TRUE(hooks.requests.empty());
  EXPECT_EQ(o.pending, 0u);
}

TEST_F(CaptureCommands, CaptureOffOnAModemSwitchesItsWatchesOffFirst) {
  Ch(2, 1).flags |= kChannelRs232Watch | kChannelDciWatch;
  Ch(2, 3).flags |= kChannelDciWatch;
  CaptureOrder o = ApplyProtocolCommand(MakeObjectId(1, 2, -1), kCmdCaptureOff, false);
  EXPECT_EQ(Requests(hooks), (std::vector<Req>{{REQ_SET_PROTOCOL, 0, MakeObjectId(1, 2, 0)},
                                               {REQ_RS232_SIGNALS, 0, MakeObjectId(1, 2, 1)},
                                               {REQ_DCI_WATCH, 0, MakeObjectId(1, 2, 1)},
                                               {REQ_SET_PROTOCOL, 0, MakeObjectId(1, 2, 1)},
                                               {REQ_SET_PROTOCOL, 0, MakeObjectId(1, 2, 2)},
                                               {REQ_DCI_WATCH, 0, MakeObjectId(1, 2, 3)},
                                               {REQ_SET_PROTOCOL, 0, MakeObjectId(1, 2, 3)}}));
  EXPECT_EQ(o.pending, 7u);
  EXPECT_TRUE(o.redisplay);
}

TEST_F(CaptureCommands, WatchCommandsSwitchOnWhenNoneIsOn) {
  DWORD modems = MakeObjectId(1, 2, -1);
  CaptureOrder o = ApplyWatchCommand(modems, kCmdRs232Watch, false);
  EXPECT_EQ(Requests(hooks), (std::vector<Req>{{REQ_RS232_SIGNALS, 1, modems}}));
  EXPECT_EQ(o.pending, 4u);
  EXPECT_FALSE(o.redisplay);
  // One channel watched: the command switches the line's watches off.
  hooks.Clear();
  Ch(2, 2).flags |= kChannelRs232Watch;
  o = ApplyWatchCommand(modems, kCmdRs232Watch, true);
  EXPECT_EQ(Requests(hooks), (std::vector<Req>{{REQ_RS232_SIGNALS, 0, modems}}));
  EXPECT_TRUE(o.redisplay);
  hooks.Clear();
  o = ApplyWatchCommand(modems, kCmdDciWatch, false);
  EXPECT_EQ(Requests(hooks), (std::vector<Req>{{REQ_DCI_WATCH, 1, modems}}));
  // Alarms over every line: one DS1 line.
  hooks.Clear();
  DWORD all = MakeObjectId(1, -1, -1);
  o = ApplyWatchCommand(all, kCmdAlarmWatch, false);
  EXPECT_EQ(Requests(hooks), (std::vector<Req>{{REQ_LINE_ALARMS, 1, all}}));
  EXPECT_EQ(o.pending, 1u);
  hooks.Clear();
  SetAlarmFlags(&Lines(board)[1], kAlarmWatch);
  ApplyWatchCommand(all, kCmdAlarmWatch, false);
  EXPECT_EQ(Requests(hooks), (std::vector<Req>{{REQ_LINE_ALARMS, 0, all}}));
}

TEST_F(CaptureCommands, PropertyPagesAndCaptureSettingsOfAnObject) {
  // Pages: a DS1 line gets the line-status page, one of its channels not;
  // modems get RS-232, and DCI when their line has it.
  Lines(board)[2].modemFlags = 1;
  struct Case {
    DWORD id;
    DWORD mask;
  };
  const Case cases[] = {
      {MakeObjectId(1, 0, -1), 0x03},           {MakeObjectId(1, 1, -1), 0x07},
      {MakeObjectId(1, 1, 4), 0x03},            {MakeObjectId(1, 2, 1), 0x1B},
      {MakeObjectId(1, -1, -1), 0x1F},
  };
  for (const Case& c : cases) EXPECT_EQ(PageMaskFor(c.id), c.mask) << std::hex << c.id;
  Lines(board)[2].modemFlags = 0;
  EXPECT_EQ(PageMaskFor(MakeObjectId(1, 2, -1)), 0x0Bu);

  // Two channels of 256 and 512 bytes: no common size; ASCII and EBCDIC mixed.
  Ch(0, 0).watchSize = 256;
  Ch(0, 1).watchSize = 512;
  Ch(0, 2).watchSize = 512;
  Ch(0, 2).charset = 1;
  CaptureSettings s = CaptureSettingsOf(MakeObjectId(1, 0, -1));
  EXPECT_FALSE(s.sameSize);
  EXPECT_TRUE(s.ascii);
  EXPECT_TRUE(s.ebcdic);
  s = CaptureSettingsOf(MakeObjectId(1, 0, 2));
  EXPECT_TRUE(s.sameSize);
  EXPECT_EQ(s.watchSize, 512);
  EXPECT_FALSE(s.ascii);
}

UINT Checked(HMENU m, UINT item, UINT by) { return GetMenuState(m, item, by) & MF_CHECKED; }

TEST_F(CaptureCommands, MenuMarksOfOneLineAndOfSeveralLines) {
  // A modem line's menu: four channel items, a separator, 8054, 8016, and
  // 8035 elsewhere in the menu.
  HMENU menu = CreatePopupMenu();
  for (UINT i = 0; i < 4; ++i) AppendMenuA(menu, MF_STRING, 100 + i, "modem");
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, kCmdRs232Watch, "RS-232");
  AppendMenuA(menu, MF_STRING, kCmdDciWatch, "DCI");
  Ch(2, 1).protocol = 4;
  Ch(2, 3).flags |= kChannelDciWatch;
  ChannelItemMarks marks{menu, 0, false, false};
  ASSERT_TRUE(WalkChannelRecords(MakeObjectId(1, 2, -1), &CheckChannelItems, &marks));
  EXPECT_EQ(Checked(menu, 0, MF_BYPOSITION), 0u);
  EXPECT_NE(Checked(menu, 1, MF_BYPOSITION), 0u);
  EXPECT_EQ(Checked(menu, 2, MF_BYPOSITION), 0u);
  EXPECT_NE(Checked(menu, 3, MF_BYPOSITION), 0u);
  EXPECT_EQ(Checked(menu, kCmdRs232Watch, MF_BYCOMMAND), 0u);
  EXPECT_NE(Checked(menu, kCmdDciWatch, MF_BYCOMMAND), 0u);
  DestroyMenu(menu);

  // A DS1 line's first channel sets 8035 from the line's alarm watch.
  menu = CreatePopupMenu();
  for (UINT i = 0; i < 24; ++i) AppendMenuA(menu, MF_STRING, 200 + i, "channel");
  AppendMenuA(menu, MF_STRING, kCmdAlarmWatch, "alarms");
  SetAlarmFlags(&Lines(board)[1], kAlarmWatch);
  ChannelItemMarks t1{menu, 0, false, false};
  ASSERT_TRUE(WalkChannelRecords(MakeObjectId(1, 1, -1), &CheckChannelItems, &t1));
  EXPECT_NE(Checked(menu, kCmdAlarmWatch, MF_BYCOMMAND), 0u);
  EXPECT_EQ(t1.position, 24u);
  DestroyMenu(menu);

  // Several lines: a line's item is checked when any channel of it is.
  menu = CreatePopupMenu();
  for (UINT i = 0; i < 3; ++i) AppendMenuA(menu, MF_STRING, 300 + i, "line");
  for (UINT i = 0; i < 3; ++i) CheckMenuItem(menu, i, MF_BYPOSITION | MF_CHECKED);
  Ch(1, 23).flags |= kChannelRs232Watch;  // counts as a watch
  Ch(2, 1).protocol = 0;
  Ch(2, 3).flags = 0;
  LineItemMarks lines{menu, false};
  ASSERT_TRUE(WalkChannelRecords(MakeObjectId(1, -1, -1), &CheckLineItems, &lines));
  EXPECT_EQ(Checked(menu, 0, MF_BYPOSITION), 0u);
  EXPECT_NE(Checked(menu, 1, MF_BYPOSITION), 0u);
  EXPECT_EQ(Checked(menu, 2, MF_BYPOSITION), 0u);
  DestroyMenu(menu);
}

}  // namespace
}  // namespace orb::analyzer
