// The frame display's selection, search, clipboard, text files and keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/machine_root.h"
#include "ui/clipboard.h"
#include "ui/commdlg.h"
#include "ui/user.h"
#include "ui/winconst.h"
#include "views/frame_display.h"
#include "win32/machine_paths.h"
#include "win32/memory.h"

namespace orb::analyzer {
namespace {

DisplayRecord* Record(std::vector<std::string> rows) {
  auto* r = new DisplayRecord{};
  r->lines = new LineEntry[rows.size()];
  for (size_t i = 0; i < rows.size(); ++i) {
    char* c = new char[rows[i].size() + 1];
    std::memcpy(c, rows[i].c_str(), rows[i].size() + 1);
    r->lines[i] = LineEntry{0, static_cast<WORD>(rows[i].size()), c};
  }
  r->lineCount = static_cast<WORD>(rows.size());
  return r;
}

std::vector<int> Marked(const FrameDisplay& d) {
  std::vector<int> v;
  int row = 0;
  for (DisplayRecord* r = d.Head(); r; r = r->next)
    for (WORD i = 0; i < r->lineCount; ++i, ++row)
      if (r->lines[i].mark & 1) v.push_back(row);
  return v;
}

// The text on the clipboard, "" when it holds none.
std::string ClipboardText() {
  if (!OpenClipboard(nullptr)) return "";
  std::string text;
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    text = static_cast<const char*>(GlobalLock(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return text;
}

class FrameDisplayInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine::EnsureLayout());
    parent = CreateWindowExA(0, "STATIC", "parent", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                             nullptr);
    d = new FrameDisplay(parent, 101, nullptr);
    ASSERT_TRUE(d->Create(parent));
    MoveWindow(d->Handle(), 0, 0, 400, d->RowHeight() * 6 + 24, TRUE);
    d->SetActive(true);
    d->SetLimit(kLimitNone, 0);
    // Rows 0 | 1 2 | 3 4 5 | 6 ... 11 (one row each).
    d->Append(Record({"Snd SETUP", }), false);
    d->Append(Record({"Rcv CONNECT", "  cause xAaAb"}), false);
    d->Append(Record({"Snd RELEASE", "  a", "  b"}), false);
    for (int i = 0; i < 6; ++i) d->Append(Record({"row " + std::to_string(6 + i)}), false);
    d->Refresh();
  }
  void TearDown() override {
    delete d;
    DestroyWindow(parent);
  }
  void Key(UINT vk) { SendMessageA(d->Handle(), WM_KEYDOWN, vk, 0); }
  void KeyUp(UINT vk) { SendMessageA(d->Handle(), WM_KEYUP, vk, 0); }
  orb::test::TempMachineRoot root;
  HWND parent = nullptr;
  FrameDisplay* d = nullptr;
};

TEST_F(FrameDisplayInput, SelectionExtendsClearsAndCoversRecords) {
  d->GoToRow(7);
  d->ExtendSelection(3, true);
  EXPECT_EQ(Marked(*d), (std::vector<int>{3, 4, 5, 6, 7}));
  EXPECT_EQ(d->SelectedRowCount(), 5u);  // anchor 7, end 3
  d->ExtendSelection(9, true);  // past the anchor: the other side only
  EXPECT_EQ(Marked(*d), (std::vector<int>{7, 8, 9}));
  EXPECT_EQ(d->CurrentRow(), 9);
  d->ClearSelection(true);
  EXPECT_TRUE(Marked(*d).empty());
  EXPECT_EQ(d->SelectedRowCount(), 0u);
  // A record's rows; the current row stays.
  ASSERT_TRUE(d->SelectRecord(3));
  EXPECT_EQ(Marked(*d), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(d->CurrentRow(), 9);
  EXPECT_FALSE(d->SelectRecord(99));
  // With Shift held the selection grows to cover another record.
  SendMessageA(d->Handle(), WM_KEYDOWN, VK_SHIFT, 0);
  ASSERT_TRUE(d->SelectRecord(2));
  KeyUp(VK_SHIFT);
  EXPECT_EQ(Marked(*d), (std::vector<int>{1, 2, 3, 4, 5}));
  ASSERT_TRUE(d->SelectAll());
  EXPECT_EQ(Marked(*d).size(), 12u);
}

TEST_F(FrameDisplayInput, FindFromTheCurrentRowBothWays) {
  d->GoToRow(0);
  EXPECT_EQ(d->Find("Snd", FR_DOWN, -1), 0) << "the current row itself";
  EXPECT_EQ(d->Find("Snd", FR_DOWN, 1), 3);
  EXPECT_EQ(d->Find("aab", FR_DOWN, 0), 2) << "without regard to case";
  EXPECT_EQ(d->Find("aab", FR_DOWN | FR_MATCHCASE, 0), -2);
  EXPECT_EQ(d->Find("Snd", 0, 2), 0) << "upwards";
  EXPECT_EQ(d->Find("nowhere", FR_DOWN, 0), -2);
  EXPECT_EQ(d->CurrentRow(), 0);
  EXPECT_EQ(Marked(*d), (std::vector<int>{0}));
  d->Clear();
  EXPECT_EQ(d->Find("Snd", FR_DOWN, 0), -1);
}

TEST_F(FrameDisplayInput, CopyToTheClipboardAndTextFiles) {
  d->GoToRow(3);
  d->ExtendSelection(5, true);
  ASSERT_TRUE(d->CopySelection());
  EXPECT_EQ(ClipboardText(), "Snd RELEASE\r\n  a\r\n  b\r\n");

  // Saved as text: every row with CR LF, in list order.
  ASSERT_TRUE(d->SaveTextFile(nullptr, "C:\\rows.txt"));
  std::ifstream in(machine::MapPath("C:\\rows.txt").host, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  const std::string all = read.str();
  EXPECT_EQ(all.rfind("Snd SETUP\r\nRcv CONNECT\r\n  cause xAaAb\r\nSnd RELEASE\r\n", 0), 0u) << all;
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 12);

  // Loaded: blank lines and the LF of CR LF vanish; rows numbered from 1,
  // black on white; the display holds them even when inactive.
  {
    std::ofstream out(machine::MapPath("C:\\two.txt").host, std::ios::binary);
    out << "a\r\n\r\nb\r\n";
  }
  d->SetActive(false);
  ASSERT_TRUE(d->LoadTextFile(nullptr, "C:\\two.txt"));
  ASSERT_EQ(d->RecordCount(), 2u);
  EXPECT_STREQ(d->Head()->lines[0].text, "a");
  EXPECT_EQ(d->Head()->sequence, 1u);
  EXPECT_EQ(d->Tail()->sequence, 2u);
  EXPECT_EQ(d->Tail()->marks, 2);
  EXPECT_EQ(RecordColours(d->Tail()).text, 0u);
  EXPECT_TRUE(d->HoldsTextFile());
  d->SetActive(false);
  EXPECT_EQ(d->RecordCount(), 2u) << "a held text file stays";
}

TEST_F(FrameDisplayInput, KeysMoveTheCurrentRowAndShiftSelects) {
  d->GoToRow(0);
  Key(VK_DOWN);
  EXPECT_EQ(d->CurrentRow(), 1);
  SendMessageA(d->Handle(), WM_KEYDOWN, VK_CONTROL, 0);
  Key(VK_DOWN);  // the last row of the record
  EXPECT_EQ(d->CurrentRow(), 2);
  Key(VK_DOWN);  // the last row of the next record
  EXPECT_EQ(d->CurrentRow(), 5);
  Key(VK_UP);  // the first row of the record
  EXPECT_EQ(d->CurrentRow(), 3);
  Key(VK_UP);  // the first row of the previous record
  EXPECT_EQ(d->CurrentRow(), 1);
  Key(VK_END);
  EXPECT_EQ(d->CurrentRow(), 11);
  EXPECT_GT(d->TopRow(), 0);
  Key(VK_HOME);
  EXPECT_EQ(d->CurrentRow(), 0);
  EXPECT_EQ(d->TopRow(), 0);
  KeyUp(VK_CONTROL);
  Key(VK_UP);
  EXPECT_EQ(d->CurrentRow(), 0) << "nothing above the first row";
  SendMessageA(d->Handle(), WM_KEYDOWN, VK_SHIFT, 0);
  Key(VK_DOWN);
  Key(VK_DOWN);
  KeyUp(VK_SHIFT);
  EXPECT_EQ(Marked(*d), (std::vector<int>{0, 1, 2}));
  Key(VK_NEXT);  // without Shift the selection goes
  EXPECT_TRUE(Marked(*d).empty());
  EXPECT_EQ(d->CurrentRow(), 2 + d->VisibleRows());
}

TEST_F(FrameDisplayInput, ClicksAndADrag) {
  const int h = d->RowHeight();
  SendMessageA(d->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, h * 2 + 1));
  EXPECT_EQ(d->CurrentRow(), 2);
  SendMessageA(d->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(5, h * 2 + 1));  // the drag starts here
  SendMessageA(d->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(5, h * 4 + 1));
  SendMessageA(d->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(5, h * 4 + 1));
  EXPECT_EQ(Marked(*d), (std::vector<int>{2, 3, 4}));
  // A right click makes its row current and keeps the selection.
  SendMessageA(d->Handle(), WM_RBUTTONUP, 0, MAKELPARAM(5, 1));
  EXPECT_EQ(d->CurrentRow(), 0);
  EXPECT_EQ(Marked(*d), (std::vector<int>{2, 3, 4}));
}

// Shift+Ctrl+Home from the last row of a long display selects every row and
// scrolls to the top; a click then clears the selection. Each paints the rows
// on the screen, never the rows scrolled out of it.
TEST_F(FrameDisplayInput, SelectingToTheTopAndClearingPaintOneScreen) {
  d->Clear();
  constexpr int kRecords = 5000;
  for (int i = 0; i < kRecords; ++i) d->Append(Record({"frame " + std::to_string(i)}), false);
  const int last = static_cast<int>(d->RowCount()) - 1;
  d->GoToRow(last);
  UpdateWindow(d->Handle());
  const unsigned long long screen = static_cast<unsigned long long>(d->VisibleRows()) + 2;

  FrameDisplay::ResetRowsPainted();
  Key(VK_SHIFT);
  Key(VK_CONTROL);
  Key(VK_HOME);
  KeyUp(VK_CONTROL);
  KeyUp(VK_SHIFT);
  EXPECT_EQ(d->SelectedRowCount(), d->RowCount());
  EXPECT_EQ(d->TopRow(), 0);
  EXPECT_GT(FrameDisplay::RowsPainted(), 0u);
  EXPECT_LE(FrameDisplay::RowsPainted(), screen) << "Shift+Ctrl+Home";

  FrameDisplay::ResetRowsPainted();
  SendMessageA(d->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, d->RowHeight() + 1));
  SendMessageA(d->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(5, d->RowHeight() + 1));
  UpdateWindow(d->Handle());
  EXPECT_EQ(d->SelectedRowCount(), 0u);
  EXPECT_TRUE(Marked(*d).empty());
  EXPECT_EQ(d->CurrentRow(), 1);
  EXPECT_GT(FrameDisplay::RowsPainted(), 0u);
  EXPECT_LE(FrameDisplay::RowsPainted(), screen) << "the click";
}

// Selecting, clearing, finding and copying touch each record once: the
// steps along the record list stay linear in the rows they cover, however
// long the list (a row lookup from the list's start for every row took
// seconds at 16,000 records).
TEST_F(FrameDisplayInput, SelectionFindAndCopyWalkTheListOnce) {
  d->Clear();
  constexpr int kRecords = 20000;  // two rows each, and 12 rows in the fixture's records before
  for (int i = 0; i < kRecords; ++i)
    d->Append(Record({"frame " + std::to_string(i), "  byte " + std::to_string(i % 7)}), false);
  const int rows = static_cast<int>(d->RowCount());
  ASSERT_EQ(rows, 2 * kRecords);
  const unsigned long long linear = 4ull * rows;  // a few passes over the list

  FrameDisplay::ResetRecordSteps();
  ASSERT_TRUE(d->SelectAll());
  d->ClearSelection(false);
  EXPECT_TRUE(Marked(*d).empty());
  EXPECT_LE(FrameDisplay::RecordSteps(), linear) << "select all, then clear";

  struct Search {
    const char* text;
    DWORD flags;
    int start, found;
  } searches[] = {
      {"nowhere", FR_DOWN, 0, -2},
      {"nowhere", 0, rows - 1, -2},
      {"frame 19999", FR_DOWN, 0, rows - 2},
      {"frame 0", 0, rows - 1, 0},
      {"BYTE 3", FR_DOWN, rows / 2, rows / 2 + 6 * 2 + 1},  // record 10000 holds byte 4, 10006 the next byte 3
  };
  for (const Search& s : searches) {
    FrameDisplay::ResetRecordSteps();
    EXPECT_EQ(d->Find(s.text, s.flags, s.start), s.found) << s.text << " from " << s.start;
    EXPECT_LE(FrameDisplay::RecordSteps(), linear) << s.text << " from " << s.start;
  }

  d->ClearSelection(false);
  FrameDisplay::ResetRecordSteps();
  d->GoToRow(1);
  d->ExtendSelection(rows - 2, true);
  EXPECT_EQ(Marked(*d).size(), static_cast<size_t>(rows - 2));
  d->ExtendSelection(rows / 2, true);  // back over half of it
  EXPECT_EQ(Marked(*d).size(), static_cast<size_t>(rows / 2));
  ASSERT_TRUE(d->CopySelection());
  EXPECT_LE(FrameDisplay::RecordSteps(), linear) << "extend, shrink and copy";
  const std::string copied = ClipboardText();
  ASSERT_GT(copied.size(), 13u);
  EXPECT_EQ(copied.rfind("  byte 0\r\nframe 1\r\n  byte 1\r\n", 0), 0u) << copied.substr(0, 40);
  EXPECT_EQ(copied.substr(copied.size() - 13), "frame 10000\r\n");

  FrameDisplay::ResetRecordSteps();
  ASSERT_TRUE(d->SelectRecord(kRecords));  // the last record's two rows
  EXPECT_EQ(Marked(*d), (std::vector<int>{rows - 2, rows - 1}));
  EXPECT_LE(FrameDisplay::RecordSteps(), linear) << "a record selected";
}

}  // namespace
}  // namespace orb::analyzer
