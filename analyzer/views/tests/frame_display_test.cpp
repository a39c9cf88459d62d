#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analyzertest/engine_fixture.h"
#include "ui/user.h"
#include "ui/winconst.h"
#include "views/frame_display.h"

namespace orb::analyzer {
namespace {

// A record of n rows "s.r" (sequence s, row r); sequence 0 lets the display number it.
DisplayRecord* Rows(int n, DWORD sequence = 0) {
  auto* r = new DisplayRecord{};
  r->lines = new LineEntry[n];
  for (int i = 0; i < n; ++i) {
    std::string t = std::to_string(sequence) + "." + std::to_string(i);
    char* c = new char[t.size() + 1];
    std::memcpy(c, t.c_str(), t.size() + 1);
    r->lines[i] = LineEntry{0, static_cast<WORD>(t.size()), c};
  }
  r->lineCount = static_cast<WORD>(n);
  r->sequence = sequence;
  r->storedLength = 10;
  return r;
}

std::vector<DWORD> Sequences(const FrameDisplay& d) {
  std::vector<DWORD> v;
  for (DisplayRecord* r = d.Head(); r; r = r->next) v.push_back(r->sequence);
  return v;
}

TEST(FrameDisplayList, LimitModesAndTheRowsThatFollowADeletion) {
  FrameDisplay d(nullptr, 101, nullptr);
  // Inactive: records are freed and refused.
  EXPECT_FALSE(d.Append(Rows(2), false));
  EXPECT_EQ(d.RecordCount(), 0u);
  d.SetActive(true);
  EXPECT_FALSE(d.Append(Rows(0), false)) << "a record without rows";

  // Mode 3, limit 2: the third record deletes the first, and a current row
  // in it moves to the first row of the record after it.
  d.SetLimit(kLimitDropOldest, 2);
  ASSERT_TRUE(d.Append(Rows(2), false));
  ASSERT_TRUE(d.Append(Rows(3), false));
  EXPECT_EQ(Sequences(d), (std::vector<DWORD>{1, 2}));
  EXPECT_EQ(d.RowCount(), 5u);
  EXPECT_EQ(d.BytesHeld(), 2 * 10u + 5 * 3u);
  d.GoToRow(1);  // the first record's second row
  ASSERT_TRUE(d.Append(Rows(1), false));
  EXPECT_EQ(Sequences(d), (std::vector<DWORD>{2, 3}));
  EXPECT_EQ(d.CurrentRow(), 0);
  EXPECT_EQ(d.TopRow(), 0);
  EXPECT_EQ(d.RowCount(), 4u);
  // A current row after the deleted record moves up by its rows.
  d.GoToRow(3);
  ASSERT_TRUE(d.Append(Rows(1), false));
  EXPECT_EQ(Sequences(d), (std::vector<DWORD>{3, 4}));
  EXPECT_EQ(d.CurrentRow(), 0);

  // Mode 2, limit 2: the third is refused; a lower limit drops the newest.
  d.SetLimit(kLimitKeepFirst, 2);
  EXPECT_FALSE(d.Append(Rows(1), false));
  EXPECT_EQ(Sequences(d), (std::vector<DWORD>{3, 4}));
  d.SetLimit(kLimitKeepFirst, 1);
  EXPECT_EQ(Sequences(d), (std::vector<DWORD>{3}));
  // A limit of 0 is no limit in the other modes too (as in the trace list).
  d.SetLimit(kLimitDropOldest, 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(d.Append(Rows(1), false));
  EXPECT_EQ(d.RecordCount(), 4u);
  d.SetLimit(kLimitKeepFirst, 0);
  ASSERT_TRUE(d.Append(Rows(1), false));
  EXPECT_EQ(d.RecordCount(), 5u);
  d.SetLimit(kLimitKeepFirst, 1);
  EXPECT_EQ(Sequences(d), (std::vector<DWORD>{3}));
  // Mode 1: no limit.
  d.SetLimit(kLimitNone, 1);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(d.Append(Rows(1), false));
  EXPECT_EQ(d.RecordCount(), 6u);
  EXPECT_EQ(d.Tail()->sequence, 8u);

  // Records by sequence; beyond the last the tail's first row.
  d.GoToRecord(5);
  EXPECT_EQ(d.CurrentRecord()->sequence, 5u);
  d.GoToRecord(100);
  EXPECT_EQ(d.CurrentRecord(), d.Tail());
  // Walks: selected rows only, from the tail.
  d.Head()->next->lines[0].mark = 1;
  std::vector<DWORD> walked;
  auto keep = [](DisplayRecord* r, void* c) {
    static_cast<std::vector<DWORD>*>(c)->push_back(r->sequence);
    return true;
  };
  EXPECT_EQ(d.WalkRecords(keep, &walked, 1), 1u);
  EXPECT_EQ(walked, (std::vector<DWORD>{4}));
  walked.clear();
  EXPECT_EQ(d.WalkRecords(keep, &walked, 4 | 2), 5u);
  EXPECT_EQ(walked.front(), 8u);
  // Going inactive clears it.
  d.SetActive(false);
  EXPECT_EQ(d.RecordCount(), 0u);
  EXPECT_EQ(d.CurrentRow(), -1);
}

TEST(FrameDisplayList, ColoursOfARecord) {
  BoardConfig* board = test::BuildBoard({{0x81, 1, 3}, {0x83, 2, 24}});
  ChannelRecord* ch = &Lines(board)[0].channels[1];
  ch->sendColour = 0x111111;
  ch->receiveColour = 0x222222;
  ch->backColour = 0x333333;
  ch->rs232Colour = 0x444444;
  ch->rs232BackColour = 0x555555;
  ch->dciSendColour = 0x666666;
  ch->dciReceiveColour = 0x777777;
  ch->dciBackColour = 0x888888;
  LineRecord* t1 = &Lines(board)[1];
  SetLineDword(t1, kStatusColourOffset, 0x999999);
  SetLineDword(t1, kStatusBackColourOffset, 0xAAAAAA);
  auto* channel = reinterpret_cast<::ChannelRecord*>(ch);
  auto* line = reinterpret_cast<::LineRecord*>(t1);
  struct Case {
    WORD flags;
    BYTE marks;
    bool withChannel, withLine;
    RowColours want;
  };
  const Case cases[] = {
      {DR_FLAG_SENT, 0, true, false, {0x111111, 0x333333}},
      {0, 0, true, false, {0x222222, 0x333333}},
      {DR_FLAG_RS232, 0, true, false, {0x444444, 0x555555}},
      {DR_FLAG_DCI | DR_FLAG_SENT, 0, true, false, {0x666666, 0x888888}},
      {DR_FLAG_DCI, 0, true, false, {0x777777, 0x888888}},
      {DR_FLAG_DS1, 0, false, true, {0x999999, 0xAAAAAA}},
      {0, 1, false, false, {0x0000FF, 0xFFFFFF}},  // a message row: red on white
      {0, 0, false, false, {0x000000, 0xFFFFFF}},
  };
  for (const Case& c : cases) {
    DisplayRecord r{};
    r.flags = c.flags;
    r.marks = c.marks;
    r.channel = c.withChannel ? channel : nullptr;
    r.line = c.withLine ? line : nullptr;
    RowColours got = RecordColours(&r);
    EXPECT_EQ(got.text, c.want.text) << std::hex << c.flags;
    EXPECT_EQ(got.back, c.want.back) << std::hex << c.flags;
  }
  // The fourth row of a line-status record: green when up, red when not.
  DisplayRecord status{};
  status.flags = DR_FLAG_DS1 | DR_FLAG_DS1_UP;
  status.line = line;
  EXPECT_EQ(RowTextColour(&status, 3, 0x999999), 0x00FF00u);
  EXPECT_EQ(RowTextColour(&status, 2, 0x999999), 0x999999u);
  status.flags = DR_FLAG_DS1;
  EXPECT_EQ(RowTextColour(&status, 3, 0x999999), 0x0000FFu);
  FreeBoardConfig(board);
}

// The display as a window: following the end, scrolling, the wheel.
class FrameDisplayWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    parent = CreateWindowExA(0, "STATIC", "parent", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(parent, nullptr);
    d = new FrameDisplay(parent, 101, nullptr);
    ASSERT_TRUE(d->Create(parent));
    ASSERT_GT(d->RowHeight(), 0);
    ASSERT_GT(d->CharWidth(), 0);
    MoveWindow(d->Handle(), 0, 0, 400, d->RowHeight() * 12 + 24, TRUE);  // with the scroll bar and edges
    ASSERT_GE(d->VisibleRows(), 9);
    d->SetActive(true);
    d->SetLimit(kLimitNone, 0);
  }
  void TearDown() override {
    delete d;
    DestroyWindow(parent);
  }
  HWND parent = nullptr;
  FrameDisplay* d = nullptr;
};

TEST_F(FrameDisplayWindow, FollowsTheEndUntilTheUserMovesAway) {
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(d->Append(Rows(2), true));
  EXPECT_EQ(d->CurrentRow(), 59);
  EXPECT_EQ(d->TopRow(), 60 - d->VisibleRows());
  d->GoToRow(10);
  int top = d->TopRow();
  ASSERT_TRUE(d->Append(Rows(2), true));
  EXPECT_EQ(d->CurrentRow(), 10) << "the display stays where the user is";
  EXPECT_EQ(d->TopRow(), top);
  d->GoToRow(61);
  ASSERT_TRUE(d->Append(Rows(3), true));
  EXPECT_EQ(d->CurrentRow(), 64);
}

TEST_F(FrameDisplayWindow, ScrollDeltasAndTheWheel) {
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(d->Append(Rows(2), false));
  d->ScrollRows(-d->TopRow());
  d->ScrollRows(10);
  ASSERT_EQ(d->TopRow(), 10);
  const int v = d->VisibleRows();
  struct Case {
    int request, thumb, want;
  };
  const Case vertical[] = {
      {SB_LINEUP, 0, -1}, {SB_LINEDOWN, 0, 1}, {SB_PAGEUP, 0, -v}, {SB_PAGEDOWN, 0, v},
      {SB_THUMBTRACK, 40, 30}, {SB_TOP, 0, -10}, {SB_BOTTOM, 0, 100 - 10 - v + 1}, {SB_THUMBPOSITION, 40, 0},
  };
  for (const Case& c : vertical) EXPECT_EQ(d->VerticalDelta(c.request, c.thumb), c.want) << c.request;
  // nMax 100, nPage 20: page right is a page, near the end what is left.
  struct HCase {
    int request, thumb, nMax, nPage, nPos, want;
  };
  const HCase horizontal[] = {
      {SB_LINELEFT, 0, 100, 20, 10, -1},      {SB_LINERIGHT, 0, 100, 20, 10, 1},
      {SB_LINERIGHT, 0, 100, 20, 81, 0},      {SB_PAGERIGHT, 0, 100, 20, 10, 20},
      {SB_PAGERIGHT, 0, 100, 20, 70, 11},     {SB_PAGERIGHT, 0, 10, 20, 0, 0},
      {SB_THUMBTRACK, 30, 100, 20, 10, 20},   {SB_THUMBTRACK, 95, 100, 20, 10, 71},
  };
  for (const HCase& c : horizontal)
    EXPECT_EQ(d->HorizontalDelta(c.request, c.thumb, c.nMax, c.nPage, c.nPos), c.want) << c.request;

  // The wheel: -240 two rows down, +1 one row up.
  SendMessageA(d->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-240)), 0);
  EXPECT_EQ(d->TopRow(), 12);
  SendMessageA(d->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, 1), 0);
  EXPECT_EQ(d->TopRow(), 11);
  SendMessageA(d->Handle(), WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(d->TopRow(), 0);
  SendMessageA(d->Handle(), WM_VSCROLL, SB_LINEUP, 0);
  EXPECT_EQ(d->TopRow(), 0) << "clamped at the first row";
}

TEST_F(FrameDisplayWindow, AMessageRowIsRedAndItsTextsAreNoFormats) {
  ASSERT_TRUE(d->AppendMessage(4242, 0, 0, true));  // no such text: an empty caption
  ASSERT_NE(d->Tail(), nullptr);
  EXPECT_EQ(d->Tail()->marks & 1, 1);
  EXPECT_EQ(RecordColours(d->Tail()).text, 0x0000FFu);
  EXPECT_EQ(std::string(d->Tail()->lines[0].text).rfind(": ", 0), 0u);
  d->Clear();
  EXPECT_EQ(d->RecordCount(), 0u);
  EXPECT_EQ(d->BytesHeld(), 0u);
}

}  // namespace
}  // namespace orb::analyzer
