// GT4Scope's main window run as the program runs it, on a thread of the
// test: its start from the command line and the settings, the engine it
// starts, a log file named on the command line replayed, and the close
// sequence that stops the engine and writes the settings.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "analyzerres/resource.h"
#include "app/analyzer_window.h"
#include "capture/engine.h"
#include "analyzertest/capture_file.h"
#include "analyzertest/engine_fixture.h"
#include "gt4client/cards.h"
#include "logfile/log_file.h"
#include "object_tree_marks.h"
#include "testsupport/program_thread.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "ui/driver.h"
#include "ui/input.h"
#include "win32/machine_paths.h"
#include "win32/registry.h"
#include "ui/clipboard.h"
#include "ui/commctrl.h"
#include "ui/commdlg.h"
#include "ui/prsht.h"
#include "win32/memory.h"
#include "win32/process.h"
#include <fstream>
#include <sstream>
#include "win32/version.h"

// The test program stands for GT4Scope.exe: its version names the settings key.
ORB_VERSION_RECORD("FileVersionNumbers=6.24.0.0\n" "FileVersion=6.24\n");

namespace orb::analyzer {
namespace {

namespace drv = orb::ui::driver;
using orb::test::Eventually;

std::vector<std::string>& Boxes() {
  static std::vector<std::string> boxes;
  return boxes;
}
int RecordBox(HWND, const char* text, const char*, UINT) {
  Boxes().push_back(text);
  return IDOK;
}

DWORD ReadDword(const char* path, const char* name) {
  HKEY key = nullptr;
  DWORD value = 0xDEADBEEF, size = sizeof value, type = 0;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
  RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return value;
}

class AnalyzerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine::EnsureLayout());
    Boxes().clear();
    SetMessageBoxProc(&RecordBox);
    SetEngineBoard(0);  // the engine replays; no board is asked
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
  }
  void TearDown() override {
    program_.reset();  // a program a failed test left running ends first
    SetEngineBoard(1);
    SetMessageBoxProc(nullptr);
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
  }
  // Starts the program with the command line on the capture of WriteCallCapture
  // (C:\call.olf) and waits until its window shows the replayed two frames
  // in file mode and has handled what was queued.
  void OpenReplayedLog(const char* commandLine = "0 C:\\call.olf",
                       std::initializer_list<test::LineSpec> lines = {{0x81, 1, 3}}) {
    ASSERT_TRUE(test::WriteCallCapture("C:\\call.olf", lines));
    std::string line = commandLine;
    program_ = std::make_unique<ProgramThread>([line] { return AnalyzerMain(nullptr, line.c_str(), SW_SHOWNORMAL); });
    main_ = drv::WaitForWindow({-1, kAnalyzerClass, ""});
    ASSERT_NE(main_, nullptr);
    w_ = static_cast<AnalyzerWindow*>(UiWindow::FromHandle(main_));
    ASSERT_NE(w_, nullptr);
    ASSERT_TRUE(Eventually([&] { return w_->RecordsShown() == 2 && (w_->FlagsA() & kAFileMode); }));
    ASSERT_TRUE(drv::Settle(main_));
  }
  // The D channel highlighted in the capture menu, then its properties:
  // the sheet, or null when none opened.
  HWND OpenDChannelProperties() {
    HMENU capture = GetSubMenu(GetMenu(main_), 3);
    SendMessageA(main_, WM_MENUSELECT, MAKEWPARAM(0, MF_POPUP), reinterpret_cast<LPARAM>(capture));
    PostMessageA(main_, WM_COMMAND, kCmdProperties, 0);
    return drv::WaitForDialog(main_);
  }
  // Closes the window as the user does; the program's exit code.
  int CloseProgram() {
    PostMessageA(main_, WM_CLOSE, 0, 0);
    return program_->Join();
  }

  orb::test::TempMachineRoot root;
  std::unique_ptr<ProgramThread> program_;
  HWND main_ = nullptr;
  AnalyzerWindow* w_ = nullptr;
};

TEST_F(AnalyzerWindowTest, ReplaysTheLogOfTheCommandLineAndClosesThroughTheEngine) {
  ASSERT_NO_FATAL_FAILURE(OpenReplayedLog("2 C:\\call.olf"));
  // The engine runs, the log is replayed: the window is in file mode.
  ASSERT_TRUE(Eventually([&] { return drv::Text(main_) == "OrbScope - C:\\call.olf"; })) << drv::Text(main_);
  // The replayed frames are in the display, decoded.
  std::string rows;
  ASSERT_TRUE(Eventually([&] {
    return SendMessageA(main_, WM_NULL, 0, 0) == 0 && w_->Display() && w_->Display()->RowCount() > 2;
  }));
  for (DisplayRecord* r = w_->Display()->Head(); r; r = r->next)
    for (WORD i = 0; i < r->lineCount; ++i) rows += std::string(r->lines[i].text) + "\n";
  EXPECT_NE(rows.find("f:0 SETUP"), std::string::npos) << rows;
  EXPECT_NE(rows.find("f:1 CNX"), std::string::npos) << rows;
  EXPECT_EQ(w_->Adapter(), 2);
  EXPECT_TRUE(w_->FlagsA() & kAEngineRunning);
  EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(HIGH_PRIORITY_CLASS)) << "raised at the start";
  // The toolbar's buttons: no clear in file mode, find with rows, no copy
  // without a selection.
  HWND bar = drv::FindById(main_, 100);
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(SendMessageA(bar, TB_ISBUTTONENABLED, 8009, 0));
  EXPECT_TRUE(SendMessageA(bar, TB_ISBUTTONENABLED, 8010, 0));
  EXPECT_FALSE(SendMessageA(bar, TB_ISBUTTONENABLED, 8007, 0));
  // The program's icon 1000, large and small.
  EXPECT_NE(SendMessageA(main_, WM_GETICON, 1, 0), 0);  // ICON_BIG
  EXPECT_NE(SendMessageA(main_, WM_GETICON, 0, 0), 0);  // ICON_SMALL
  // The status bar: four parts; the records and rows, the bytes held.
  HWND status = drv::FindById(main_, 103);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(SendMessageA(status, SB_GETPARTS, 0, 0), 4);
  char part[128] = "";
  SendMessageA(status, SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(part));
  EXPECT_STREQ(part, ("2 records, " + std::to_string(w_->Display()->RowCount()) + " rows").c_str());
  SendMessageA(status, SB_GETTEXTA, 1, reinterpret_cast<LPARAM>(part));
  EXPECT_STREQ(part, (std::to_string(w_->Display()->BytesHeld()) + " bytes held").c_str());
  EXPECT_TRUE(w_->FlagsA() & kAFileMode);
  HMENU menu = GetMenu(main_);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(GetMenuItemCount(menu), 6);
  // The menus' states before they open, in file mode with the log's lines.
  struct MenuCase {
    int submenu;
    UINT id;
    UINT grayed, checked;
  };
  const MenuCase states[] = {
      {0, 8001, 0, 0},         {0, 8002, 0, 0},  // a log is shown: it can be closed
      {1, 8007, MF_GRAYED, 0}, {1, 8008, 0, 0},  // no selection yet; rows to select
      {1, 8009, MF_GRAYED, 0},                   // no clear in file mode
      {2, 8015, 0, MF_CHECKED},                  // the status bar is shown
      {3, 8017, MF_GRAYED, 0}, {3, 8053, MF_GRAYED, 0}, {3, 8019, 0, 0},
      {5, 8049, 0, 0},
  };
  for (const MenuCase& c : states) {
    HMENU sub = GetSubMenu(menu, c.submenu);
    SendMessageA(main_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), c.submenu);
    UINT state = GetMenuState(sub, c.id, MF_BYCOMMAND);
    EXPECT_EQ(state & MF_GRAYED, c.grayed) << c.id;
    EXPECT_EQ(state & MF_CHECKED, c.checked) << c.id;
  }
  // The object tree shows the log's configuration: the adapter, its line
  // and the line's channels, the captured D channel checked and the line
  // partly watched.
  ObjectTree* tree = w_->Tree();
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(tree->Handle(), nullptr);
  EXPECT_TRUE(IsWindowVisible(tree->Handle()));
  ASSERT_EQ(tree->Items().size(), 5u);  // adapter, line, three channels
  const TreeItem* line = tree->Items()[1].get();
  const TreeItem* dChannel = tree->Items()[2].get();
  EXPECT_EQ(tree->StateOf(line->item), kPartlyWatched);
  EXPECT_EQ(tree->StateOf(dChannel->item), kWatched);
  EXPECT_EQ(tree->TextOf(dChannel->item), "D channel (LAP-D and Q.931)");
  EXPECT_EQ(tree->ImageOf(dChannel->item), 4);
  EXPECT_EQ(tree->StateOf(tree->Items()[3]->item), kNotWatched);
  // A right click on the line item opens the line's object menu; on the
  // adapter item the adapter's.
  auto labelOf = [&](HTREEITEM wanted) {
    POINT pt{-1, -1};
    // Deep items' labels may lie right of the narrow tree's client area.
    for (int y = 0; y < 300 && pt.x < 0; ++y)
      for (int x = 0; x < 400 && pt.x < 0; ++x) {
        TVHITTESTINFO hit{{x, y}, 0, nullptr};
        auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree->Handle(), TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        if (item == wanted && (hit.flags & TVHT_ONITEMLABEL)) pt = {x, y};
      }
    ClientToScreen(tree->Handle(), &pt);
    return pt;
  };
  POINT at = labelOf(line->item);
  EXPECT_EQ(w_->ContextMenuAt(tree->Handle(), at.x, at.y), 1) << "the line's menu";
  EXPECT_EQ(w_->SelectedLine(), 0);
  EXPECT_EQ(w_->SelectedChannel(), -1);
  at = labelOf(tree->Items()[0]->item);
  EXPECT_EQ(w_->ContextMenuAt(tree->Handle(), at.x, at.y), 1) << "the adapter's menu (no ATM line)";
  EXPECT_EQ(w_->SelectedLine(), -1);
  // A click on the D channel's state icon switches its capture off (in file
  // mode the engine answers without the board); the tree follows.
  POINT icon = test::MarkOf(tree->Handle(), dChannel->item);
  ASSERT_GE(icon.x, 0) << "no state icon found";
  ASSERT_TRUE(drv::ClickAt(tree->Handle(), icon.x, icon.y));
  ASSERT_TRUE(Eventually([&] { return drv::Settle(main_) && tree->StateOf(dChannel->item) == kNotWatched; }));
  EXPECT_EQ(tree->StateOf(line->item), kNotWatched);
  EXPECT_EQ(tree->TextOf(dChannel->item), "D channel");
  // Tooltips of the fixed and the channel buttons.
  EXPECT_EQ(w_->ToolTipText(8001), "Open a log or text file");
  EXPECT_EQ(w_->ToolTipText(kFirstObjectCommand + 1), "B1 channel") << "the B1 button";
  // The toolbar (channel mode: three channels) offers the D channel's
  // protocols; a choice checks its button and captures with it.
  MainToolbar* toolbar = w_->Toolbar();
  ASSERT_NE(toolbar, nullptr);
  HWND dList = toolbar->Combo(0);
  ASSERT_NE(dList, nullptr);
  EXPECT_EQ(drv::ListItems(dList), (std::vector<std::string>{"LAP-D and Q.931", "Q.931", "Asynchronous"}));
  EXPECT_EQ(drv::ListItems(toolbar->Combo(1)).size(), 12u) << "a B channel's twelve protocols";
  // The choice as the list confirms it to the toolbar.
  SendMessageA(dList, CB_SETCURSEL, 1, 0);
  SendMessageA(toolbar->Handle(), WM_COMMAND, MAKEWPARAM(100, CBN_SELENDOK), reinterpret_cast<LPARAM>(dList));
  ASSERT_TRUE(Eventually([&] { return drv::Settle(main_) && tree->StateOf(dChannel->item) == kWatched; }));
  EXPECT_EQ(tree->TextOf(dChannel->item), "D channel (Q.931)");
  EXPECT_EQ(toolbar->GetChoice(kFirstObjectCommand), 8024u);
  EXPECT_TRUE(SendMessageA(toolbar->Handle(), TB_ISBUTTONCHECKED, kFirstObjectCommand, 0));
  // The log's one line is in the capture menu: its channels select the object.
  HMENU capture = GetSubMenu(menu, 3);
  ASSERT_EQ(GetMenuItemCount(capture), 3 + 3 + 4);  // D, B1, B2; separator, properties, separator; the fixed four
  SendMessageA(main_, WM_MENUSELECT, MAKEWPARAM(2, MF_POPUP), reinterpret_cast<LPARAM>(capture));
  EXPECT_EQ(w_->SelectedLine(), 0);
  EXPECT_EQ(w_->SelectedChannel(), 2);
  // Closing goes through the engine: echo, back to live, stop; then the
  // window goes and the program ends.
  EXPECT_EQ(CloseProgram(), 0);
  EXPECT_EQ(GetEngine(), nullptr);
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();
  // The settings of the adapter it ran on, and the adapter used last.
  EXPECT_EQ(ReadDword("Software\\Corvane\\OrbScope\\6.00", "PreviousAdapterUsed"), 2u);
  EXPECT_EQ(ReadDword("Software\\Corvane\\OrbScope\\6.00\\Card2", "BufferSize"), 300u);
  EXPECT_EQ(ReadDword("Software\\Corvane\\OrbScope\\6.00\\Card2", "BufferMode"), 3u);

  // The next start without an adapter takes the one used last.
  ProgramThread again([] { return AnalyzerMain(nullptr, "", SW_SHOWNORMAL); });
  HWND main = drv::WaitForWindow({-1, kAnalyzerClass, ""});
  ASSERT_NE(main, nullptr);
  auto* w = static_cast<AnalyzerWindow*>(UiWindow::FromHandle(main));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Adapter(), 2);
  EXPECT_TRUE(w->FlagsB() & kStartAdapterFromRegistry);
  PostMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(again.Join(), 0);
}

// The tree item of a line (a line item) or of a channel (channel 0xFF: the
// line's item), made visible.
const TreeItem* ShownItem(ObjectTree* tree, BYTE line, BYTE channel) {
  for (const auto& item : tree->Items()) {
    bool found = channel == 0xFF ? item->kind == TreeItem::kLine && item->line->index == line
                                 : item->kind == TreeItem::kChannel && item->lineItem &&
                                       item->channel->lineIndex == line && item->channel->index == channel;
    if (!found) continue;
    SendMessageA(tree->Handle(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item->item));
    return item.get();
  }
  return nullptr;
}

// The screen point of an item's label, made visible. Deep items' labels
// may lie right of the narrow tree's client area.
POINT LabelOf(ObjectTree* tree, const TreeItem* item) {
  SendMessageA(tree->Handle(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item->item));
  RECT r{};
  std::memcpy(&r, &item->item, sizeof item->item);  // the item goes in, its rectangle comes out
  SendMessageA(tree->Handle(), TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  POINT pt{-1, (r.top + r.bottom) / 2};
  for (int x = 0; x < 600 && pt.x < 0; ++x) {
    TVHITTESTINFO hit{{x, pt.y}, 0, nullptr};
    auto at = reinterpret_cast<HTREEITEM>(SendMessageA(tree->Handle(), TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    if (at == item->item && (hit.flags & TVHT_ONITEMLABEL)) pt.x = x;
  }
  ClientToScreen(tree->Handle(), &pt);
  return pt;
}

// The items of the object menu a click on the item's mark opens; the
// menu is left open (empty: none opened).
std::vector<std::string> MenuOfMark(ObjectTree* tree, const TreeItem* item, HWND* popup) {
  *popup = nullptr;
  POINT mark = test::MarkOf(tree->Handle(), item->item);
  if (mark.x < 0 || !drv::ClickAt(tree->Handle(), mark.x, mark.y)) return {};
  *popup = drv::WaitForPopupMenu();
  return *popup ? drv::MenuItems(*popup) : std::vector<std::string>{};
}

// Each object of the tree gets the menu of its kind, with the watches of
// the object: an ATM line the ATM protocols (and, a DS1 line, the alarms),
// a digital modem the modems' protocols and their RS-232 and DCI watches,
// the adapter of a board with an ATM line the ATM menu with the alarms of
// its DS1 lines and the modems' watches. Chosen from the menus of the marks,
// an ATM capture and an RS-232 watch reach the engine and the tree.
// The views show what they hold whole: each protocol list of the toolbar
// lies in the room after its channel's button and covers no button; a label
// wider than the tree brings the tree's horizontal scroll bar, which shows
// the labels' ends; every part of the status bar is as wide as its text,
// also with the counts and the kilobytes of a capture of a thousand records.
TEST_F(AnalyzerWindowTest, TheToolbarTheTreeAndTheStatusBarShowWhatTheyHoldWhole) {
  ASSERT_TRUE(test::WriteCallCapture("C:\\many.olf", {{0x81, 1, 3}}, 500));
  {
    // The display keeps every record of the file, as after a session whose
    // options set a buffer of 5000 records (the engine's list keeps 1000).
    RegKey k(HKEY_LOCAL_MACHINE, "Software\\Corvane\\OrbScope\\6.00\\Card0", KEY_ALL_ACCESS);
    k.WriteDword(5000u, "BufferSize");
  }
  program_ = std::make_unique<ProgramThread>([] { return AnalyzerMain(nullptr, "0 C:\\many.olf", SW_SHOWNORMAL); });
  main_ = drv::WaitForWindow({-1, kAnalyzerClass, ""});
  ASSERT_NE(main_, nullptr);
  w_ = static_cast<AnalyzerWindow*>(UiWindow::FromHandle(main_));
  ASSERT_NE(w_, nullptr);
  ASSERT_TRUE(Eventually([&] { return w_->RecordsShown() == 1000 && (w_->FlagsA() & kAFileMode); }))
      << w_->RecordsShown() << " records";
  ASSERT_TRUE(drv::Settle(main_));

  // The toolbar: three channels, each with its list.
  HWND bar = w_->Toolbar()->Handle();
  std::vector<RECT> buttons;
  for (int i = 0, n = static_cast<int>(SendMessageA(bar, TB_BUTTONCOUNT, 0, 0)); i < n; ++i) {
    TBBUTTON b{};
    SendMessageA(bar, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b));
    RECT r{};
    SendMessageA(bar, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    if (!(b.fsStyle & TBSTYLE_SEP)) buttons.push_back(r);
  }
  for (int k = 0; k < 3; ++k) {
    HWND list = w_->Toolbar()->Combo(k);
    ASSERT_NE(list, nullptr) << k;
    RECT lr;
    GetWindowRect(list, &lr);
    MapWindowPoints(nullptr, bar, reinterpret_cast<POINT*>(&lr), 2);
    for (const RECT& b : buttons) {
      RECT both;
      EXPECT_FALSE(IntersectRect(&both, &lr, &b)) << "list " << k << " covers the button at " << b.left;
    }
  }

  // The tree: its labels go past its right edge.
  HWND tree = w_->Tree()->Handle();
  RECT client;
  GetClientRect(tree, &client);
  auto widest = [&] {
    LONG right = 0;
    for (auto item = TreeView_GetNextItem(tree, nullptr, TVGN_FIRSTVISIBLE); item;
         item = TreeView_GetNextItem(tree, item, TVGN_NEXTVISIBLE)) {
      RECT r{};
      std::memcpy(&r, &item, sizeof item);
      if (SendMessageA(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r))) right = std::max(right, r.right);
    }
    return right;
  };
  ASSERT_GT(widest(), client.right) << "labels wider than the tree";
  EXPECT_TRUE(GetWindowLongA(tree, GWL_STYLE) & WS_HSCROLL);
  SendMessageA(tree, WM_HSCROLL, MAKEWPARAM(SB_RIGHT, 0), 0);
  GetClientRect(tree, &client);
  EXPECT_LE(widest(), client.right) << "scrolled to the right, the labels end in view";

  // The status bar: each part as wide as its text and the part's frame and
  // margin before the text.
  HWND status = GetDlgItem(main_, 103);
  ASSERT_NE(status, nullptr);
  int parts = static_cast<int>(SendMessageA(status, SB_GETPARTS, 0, 0));
  ASSERT_GE(parts, 4);
  int texts = 0;
  for (int i = 0; i < parts; ++i) {
    char text[256] = "";
    SendMessageA(status, SB_GETTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    if (!text[0]) continue;
    ++texts;
    RECT r{};
    SendMessageA(status, SB_GETRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    EXPECT_GE(r.right - r.left, drv::TextWidth(status, text) + 6) << "part " << i << ": " << text;
  }
  EXPECT_GE(texts, 3) << "the records, the bytes held and the current row";
  EXPECT_EQ(CloseProgram(), 0);
}

TEST_F(AnalyzerWindowTest, EachObjectOfTheTreeGetsTheMenuOfItsKind) {
  // An HDLC port, a T1 line, an ATM line (E1) and a bank of four modems.
  ASSERT_NO_FATAL_FAILURE(OpenReplayedLog("0 C:\\call.olf", {{0x81, 1, 3}, {0x83, 2, 24}, {0x13, 1, 1}, {0x20, 1, 4}}));
  ObjectTree* tree = w_->Tree();
  ASSERT_NE(tree, nullptr);
  // Right clicks: the menu and the object of each kind of item.
  struct Case {
    BYTE line, channel;  // channel 0xFF: the line's item; line 0xFF: the adapter's
    int menu, selectedLine, selectedChannel;
  };
  const Case cases[] = {
      {0xFF, 0xFF, kMenuAtm, -1, -1},    // the adapter of a board with an ATM line
      {0, 0, kMenuDChannel, 0, 0},       // a D channel
      {0, 1, kMenuChannel, 0, 1},        // a B channel
      {1, 0xFF, kMenuChannel, 1, -1},    // the T1 line
      {2, 0xFF, kMenuAtm, 2, -1},        // the ATM line
      {3, 0xFF, kMenuModems, 3, -1},     // the modems' line
      {3, 2, kMenuModems, 3, 2},         // a modem
  };
  for (const Case& c : cases) {
    const TreeItem* item = c.line == 0xFF ? tree->Items()[0].get() : ShownItem(tree, c.line, c.channel);
    ASSERT_NE(item, nullptr) << int{c.line} << "." << int{c.channel};
    POINT at = LabelOf(tree, item);
    EXPECT_EQ(w_->ContextMenuAt(tree->Handle(), at.x, at.y), c.menu) << int{c.line} << "." << int{c.channel};
    EXPECT_EQ(w_->SelectedLine(), c.selectedLine);
    EXPECT_EQ(w_->SelectedChannel(), c.selectedChannel);
  }

  // The ATM line's mark: the ATM menu with the DS1 alarms of the E1 line;
  // ATM cells captured on it.
  const TreeItem* atm = ShownItem(tree, 2, 0xFF);
  ASSERT_NE(atm, nullptr);
  HWND popup = nullptr;
  EXPECT_EQ(MenuOfMark(tree, atm, &popup),
            (std::vector<std::string>{"No capture", "ATM cells", "ATM packets", "", "Properties...", "", "DS1 alarms"}));
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(drv::ChooseMenuItem(popup, "ATM cells"));
  ASSERT_TRUE(drv::WaitGone(popup));
  ASSERT_TRUE(Eventually([&] { return drv::Settle(main_) && tree->StateOf(atm->item) == kWatched; }));
  EXPECT_EQ(tree->TextOf(atm->item).find("(ATM cells)") != std::string::npos, true) << tree->TextOf(atm->item);

  // A modem's mark: the modems' menu with the RS-232 and DCI watches; the
  // RS-232 watch switched on.
  const TreeItem* modem = ShownItem(tree, 3, 1);
  ASSERT_NE(modem, nullptr);
  EXPECT_EQ(MenuOfMark(tree, modem, &popup),
            (std::vector<std::string>{"No capture", "PPP", "Asynchronous", "", "RS-232 signals", "DCI", "",
                                      "Properties..."}));
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(drv::ChooseMenuItem(popup, "RS-232 signals"));
  ASSERT_TRUE(drv::WaitGone(popup));
  ASSERT_TRUE(Eventually([&] { return drv::Settle(main_) && tree->StateOf(modem->item) == kWatched; }));
  EXPECT_TRUE(modem->channel->flags & kChannelRs232Watch);

  // The T1 line's mark: the channels' menu and the line's DS1 alarms.
  const TreeItem* t1 = ShownItem(tree, 1, 0xFF);
  ASSERT_NE(t1, nullptr);
  std::vector<std::string> items = MenuOfMark(tree, t1, &popup);
  ASSERT_NE(popup, nullptr);
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[1], "LAP-D and Q.931");
  EXPECT_EQ(std::vector<std::string>(items.end() - 2, items.end()), (std::vector<std::string>{"", "DS1 alarms"}));
  drv::Key(VK_ESCAPE);
  ASSERT_TRUE(drv::WaitGone(popup));

  // The adapter (a right click: it has no mark): the ATM menu, the alarms
  // of the DS1 lines, the modems' RS-232 and DCI watches; the menu loses
  // them again once closed.
  POINT at = LabelOf(tree, tree->Items()[0].get());
  PostMessageA(main_, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(tree->Handle()), MAKELPARAM(at.x, at.y));
  popup = drv::WaitForPopupMenu();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(drv::MenuItems(popup),
            (std::vector<std::string>{"No capture", "ATM cells", "ATM packets", "", "Properties...", "", "DS1 alarms",
                                      "RS-232 signals", "DCI"}));
  drv::Key(VK_ESCAPE);
  ASSERT_TRUE(drv::WaitGone(popup));
  // A right click on the ATM line (now captured: its mark would switch the
  // capture off) shows its own menu again.
  at = LabelOf(tree, atm);
  PostMessageA(main_, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(tree->Handle()), MAKELPARAM(at.x, at.y));
  popup = drv::WaitForPopupMenu();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(drv::MenuItems(popup),
            (std::vector<std::string>{"No capture", "ATM cells", "ATM packets", "", "Properties...", "", "DS1 alarms"}));
  drv::Key(VK_ESCAPE);
  ASSERT_TRUE(drv::WaitGone(popup));
  ASSERT_TRUE(drv::Settle(main_));
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();
  EXPECT_EQ(CloseProgram(), 0);
}

// What the status bar and the window say while the window is busy: the
// cursor when the busy text goes up and, asked then, the cursor for the
// window; the cursor when the simple mode ends.
struct BusyLook {
  HCURSOR atBusyText = nullptr, atSetCursor = nullptr, atEnd = nullptr;
  LRESULT setCursorTaken = 0;
  int ends = 0;
};
std::mutex g_busyLock;
BusyLook g_busy;
WNDPROC g_statusProc = nullptr;

LRESULT CALLBACK RecordingStatusProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == SB_SIMPLE) {
    std::lock_guard<std::mutex> g(g_busyLock);
    if (wp) {
      g_busy.atBusyText = GetCursor();
      // The window keeps the wait cursor while the pointer moves over it.
      HWND main = GetParent(hwnd);
      SetCursor(LoadCursorA(nullptr, IDC_ARROW));
      g_busy.setCursorTaken = SendMessageA(main, WM_SETCURSOR, reinterpret_cast<WPARAM>(main), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
      g_busy.atSetCursor = GetCursor();
    } else {
      g_busy.atEnd = GetCursor();
      ++g_busy.ends;
    }
  }
  return CallWindowProcA(g_statusProc, hwnd, msg, wp, lp);
}

// While the window is busy (here, showing everything again) the cursor is
// the wait cursor, also when the pointer moves; afterwards the cursor of
// before comes back.
TEST_F(AnalyzerWindowTest, TheWaitCursorShowsWhileTheWindowIsBusy) {
  ASSERT_NO_FATAL_FAILURE(OpenReplayedLog());
  const HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT), arrow = LoadCursorA(nullptr, IDC_ARROW);
  HWND status = drv::FindById(main_, 103);
  ASSERT_NE(status, nullptr);
  g_busy = BusyLook{};
  g_statusProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(status, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingStatusProc)));
  SetCursor(arrow);
  PostMessageA(main_, WM_COMMAND, IDM_VIEW_REDISPLAY, 0);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> g(g_busyLock);
    return g_busy.ends > 0;
  }));
  ASSERT_TRUE(drv::Settle(main_));
  EXPECT_EQ(w_->BusyDepth(), 0);
  {
    std::lock_guard<std::mutex> g(g_busyLock);
    EXPECT_EQ(g_busy.atBusyText, wait);
    EXPECT_TRUE(g_busy.setCursorTaken);
    EXPECT_EQ(g_busy.atSetCursor, wait);
  }
  EXPECT_EQ(GetCursor(), arrow) << "the cursor of before";
  EXPECT_FALSE(SendMessageA(main_, WM_SETCURSOR, reinterpret_cast<WPARAM>(main_), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)))
      << "not busy: the window's own cursor";
  SetWindowLongPtrA(status, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_statusProc));
  EXPECT_EQ(CloseProgram(), 0);
}

// A text file shown hides the object tree, which has nothing to show for
// it, and closing the file shows the tree again; the view mask keeps the
// tree shown, so that the next start shows it.
TEST_F(AnalyzerWindowTest, ATextFileHidesTheTreeUntilItIsClosed) {
  {
    std::ofstream text(machine::MapPath("C:\\rows.txt").host);
    text << "first row\nsecond row\n";
  }
  program_ = std::make_unique<ProgramThread>([] { return AnalyzerMain(nullptr, "0 C:\\rows.txt", SW_SHOWNORMAL); });
  main_ = drv::WaitForWindow({-1, kAnalyzerClass, ""});
  ASSERT_NE(main_, nullptr);
  w_ = static_cast<AnalyzerWindow*>(UiWindow::FromHandle(main_));
  ASSERT_NE(w_, nullptr);
  ASSERT_TRUE(Eventually([&] { return drv::Settle(main_) && (w_->FlagsB() & kBTextFile) && (w_->FlagsA() & kAFileMode); }));
  HWND tree = w_->Tree()->Handle(), display = w_->Display()->Handle();
  RECT r{};
  EXPECT_FALSE(IsWindowVisible(tree));
  EXPECT_TRUE(w_->FlagsB() & kBTreeHidden);
  GetWindowRect(display, &r);
  POINT left{r.left, r.top};
  ScreenToClient(main_, &left);
  EXPECT_EQ(left.x, 0) << "the display has the width";
  HMENU view = GetSubMenu(GetMenu(main_), 2);
  SendMessageA(main_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(view), 2);
  EXPECT_TRUE(GetMenuState(view, IDM_VIEW_TREE, MF_BYCOMMAND) & MF_GRAYED);
  SendMessageA(main_, WM_COMMAND, IDM_FILE_CLOSE, 0);
  ASSERT_TRUE(Eventually([&] { return drv::Settle(main_) && !(w_->FlagsA() & kAFileMode); }));
  EXPECT_TRUE(IsWindowVisible(tree));
  EXPECT_FALSE(w_->FlagsB() & kBTreeHidden);
  GetWindowRect(display, &r);
  left = {r.left, r.top};
  ScreenToClient(main_, &left);
  EXPECT_EQ(left.x, w_->TreeWidth() + 4) << "beside the tree and the splitter";
  EXPECT_EQ(CloseProgram(), 0);
  EXPECT_TRUE(ReadDword("Software\\Corvane\\OrbScope\\6.00\\Card0", "ViewMask") & kViewTree);
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();
}

TEST_F(AnalyzerWindowTest, AWindowClosedRightAfterItsStartStopsTheEngine) {
  ProgramThread program([] { return AnalyzerMain(nullptr, "0", SW_SHOWNORMAL); });
  HWND main = drv::WaitForWindow({-1, kAnalyzerClass, ""});
  ASSERT_NE(main, nullptr);
  PostMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.Join(), 0);
  EXPECT_EQ(GetEngine(), nullptr);
}

// Without a stored placement the window opens as an overlapped window of
// Windows does at CW_USEDEFAULT: three quarters of the screen each way, so
// the tree shows its labels whole beside a frame display of use.
TEST_F(AnalyzerWindowTest, OpensAtAUsableSizeWithoutAStoredPlacement) {
  ASSERT_NO_FATAL_FAILURE(OpenReplayedLog());
  RECT r{};
  ASSERT_TRUE(GetWindowRect(main_, &r));
  EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXSCREEN) * 3 / 4);
  EXPECT_EQ(r.bottom - r.top, GetSystemMetrics(SM_CYSCREEN) * 3 / 4);
  // The tree's card item ("[0] K510-4P-BRI-ST" and the like) fits its pane.
  EXPECT_GE(w_->TreeWidth(), 180);
  EXPECT_EQ(CloseProgram(), 0);
}

// What the toolbar is told about its buttons, in order: (command, enabled).
std::mutex g_buttonsLock;
std::vector<std::pair<UINT, bool>> g_buttons;
WNDPROC g_toolbarProc = nullptr;

LRESULT CALLBACK RecordingToolbarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == TB_ENABLEBUTTON) {
    std::lock_guard<std::mutex> g(g_buttonsLock);
    g_buttons.emplace_back(static_cast<UINT>(wp), LOWORD(lp) != 0);
  }
  return CallWindowProcA(g_toolbarProc, hwnd, msg, wp, lp);
}

// The changes of one button told to the toolbar so far.
std::vector<bool> ButtonChanges(UINT id) {
  std::lock_guard<std::mutex> g(g_buttonsLock);
  std::vector<bool> changes;
  for (auto& [command, on] : g_buttons)
    if (command == id) changes.push_back(on);
  return changes;
}

// The toolbar's open, save and hold buttons follow a log: open is taken
// away while a log opens and given back once it is in, hold is taken away
// then; save is taken away while a log is saved and given back once it is
// done.
TEST_F(AnalyzerWindowTest, TheFileAndHoldButtonsFollowALogOpenedSavedAndClosed) {
  ASSERT_NO_FATAL_FAILURE(OpenReplayedLog());
  HWND bar = w_->Toolbar()->Handle();
  g_toolbarProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingToolbarProc)));
  ASSERT_NE(g_toolbarProc, nullptr);
  auto enabled = [&](UINT id) { return SendMessageA(bar, TB_ISBUTTONENABLED, id, 0) != 0; };

  PostMessageA(main_, WM_COMMAND, IDM_FILE_SAVE, 0);  // to the current file, as a log
  ASSERT_TRUE(Eventually([&] { return ButtonChanges(IDM_FILE_SAVE).size() >= 2; }));
  ASSERT_TRUE(drv::Settle(main_));
  EXPECT_EQ(ButtonChanges(IDM_FILE_SAVE), (std::vector<bool>{false, true}));
  EXPECT_TRUE(enabled(IDM_FILE_SAVE));

  SendMessageA(main_, WM_COMMAND, IDM_FILE_CLOSE, 0);
  ASSERT_TRUE(Eventually([&] { return !(w_->FlagsA() & kAFileMode); }));
  ASSERT_TRUE(drv::Settle(main_));

  ASSERT_TRUE(drv::DropFiles(main_, {"C:\\call.olf"}));
  ASSERT_TRUE(Eventually([&] { return (w_->FlagsA() & kAFileMode) && ButtonChanges(IDM_FILE_OPEN).size() >= 2; }));
  ASSERT_TRUE(drv::Settle(main_));
  EXPECT_EQ(ButtonChanges(IDM_FILE_OPEN), (std::vector<bool>{false, true}));
  EXPECT_TRUE(enabled(IDM_FILE_OPEN));
  ASSERT_FALSE(ButtonChanges(IDM_CAPTURE_HOLD).empty());
  EXPECT_FALSE(ButtonChanges(IDM_CAPTURE_HOLD).back());
  EXPECT_FALSE(enabled(IDM_CAPTURE_HOLD));
  EXPECT_EQ(CloseProgram(), 0);
}

TEST_F(AnalyzerWindowTest, RegisterAndUninstallEndWithoutAWindow) {
  EXPECT_EQ(AnalyzerMain(nullptr, "-register", SW_SHOWNORMAL), -3);
  EXPECT_EQ(ReadDword("Software\\Classes\\.olf", ""), 0xDEADBEEFu);  // a text value, not a number
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\.olf", 0, KEY_READ, &key), ERROR_SUCCESS);
  if (key) RegCloseKey(key);
  // A first run leaves settings; uninstall takes them and the file type away.
  ProgramThread program([] { return AnalyzerMain(nullptr, "1", SW_SHOWNORMAL); });
  HWND main = drv::WaitForWindow({-1, kAnalyzerClass, ""});
  ASSERT_NE(main, nullptr);
  PostMessageA(main, WM_CLOSE, 0, 0);
  ASSERT_EQ(program.Join(), 0);
  EXPECT_EQ(ReadDword("Software\\Corvane\\OrbScope\\6.00", "PreviousAdapterUsed"), 1u);
  EXPECT_EQ(AnalyzerMain(nullptr, "/u", SW_SHOWNORMAL), -3);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\OrbScope\\6.00", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\.olf", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();
}

// The user's path through a replayed capture: a frame clicked and its record
// selected, copied to the clipboard, a text found with the find dialog, the
// rows saved as a text file through the save dialog.
TEST_F(AnalyzerWindowTest, SelectCopyFindAndSaveAsTextThroughTheWindow) {
  namespace cd = orb::ui::commdlg;
  ASSERT_NO_FATAL_FAILURE(OpenReplayedLog());
  HWND display = drv::FindById(main_, 101);
  ASSERT_NE(display, nullptr);
  FrameDisplay* d = w_->Display();
  const int rowHeight = d->RowHeight();
  const int firstOfSecond = static_cast<int>(d->Head()->lineCount);
  // A click on the second frame's first row, then "select the record".
  ASSERT_TRUE(drv::ClickAt(display, 10, rowHeight * firstOfSecond + 2));
  ASSERT_TRUE(drv::Settle(main_));
  EXPECT_EQ(d->CurrentRow(), firstOfSecond);
  PostMessageA(main_, WM_COMMAND, 8051, 0);
  ASSERT_TRUE(drv::Settle(main_));
  EXPECT_EQ(d->SelectedRowCount(), d->Tail()->lineCount);
  PostMessageA(main_, WM_COMMAND, 8007, 0);
  ASSERT_TRUE(drv::Settle(main_));
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE clip = GetClipboardData(CF_TEXT);
  std::string copied = clip ? static_cast<const char*>(GlobalLock(clip)) : "";
  if (clip) GlobalUnlock(clip);
  CloseClipboard();
  EXPECT_EQ(copied.rfind("Rcv ", 0), 0u) << copied;
  EXPECT_NE(copied.find("f:1 CNX\r\n"), std::string::npos) << copied;

  // The find dialog searches down from the current row: from the second
  // frame "setup" is not found, from the first row it is, in any case.
  PostMessageA(main_, WM_COMMAND, 8010, 0);
  HWND find = drv::WaitForWindow({-1, "", "Find"});
  ASSERT_NE(find, nullptr);
  ASSERT_TRUE(drv::FocusAndType(drv::FindById(find, cd::kFindWhat), "setup"));
  drv::Click(drv::FindById(find, IDOK));
  ASSERT_TRUE(drv::Settle(main_));
  ASSERT_EQ(Boxes().size(), 1u) << "not found below the second frame";
  EXPECT_NE(Boxes()[0].find("\"setup\" was not found."), std::string::npos) << Boxes()[0];
  Boxes().clear();
  PostMessageA(display, WM_KEYDOWN, VK_CONTROL, 0);
  PostMessageA(display, WM_KEYDOWN, VK_HOME, 0);
  PostMessageA(display, WM_KEYUP, VK_CONTROL, 0);
  ASSERT_TRUE(drv::Settle(main_));
  ASSERT_EQ(d->CurrentRow(), 0);
  drv::Click(drv::FindById(find, IDOK));
  ASSERT_TRUE(drv::Settle(main_));
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();
  WORD within = 0;
  DisplayRecord* found = d->RecordOfRow(d->CurrentRow(), &within);
  ASSERT_NE(found, nullptr);
  EXPECT_NE(std::string(found->lines[within].text).find("SETUP"), std::string::npos);
  drv::Click(drv::FindById(find, IDCANCEL));
  ASSERT_TRUE(drv::WaitGone(find));
  ASSERT_TRUE(drv::Settle(main_));
  EXPECT_EQ(w_->FindDialog(), nullptr);

  // Save as: the text files' filter, a name; every row with CR LF.
  PostMessageA(main_, WM_COMMAND, 8004, 0);
  HWND save = drv::WaitForWindow({-1, "", "Save the capture as"});
  ASSERT_NE(save, nullptr);
  ASSERT_TRUE(drv::SelectListItem(drv::FindById(save, cd::kFileTypes), "Text files (*.txt)"));
  SetWindowTextA(drv::FindById(save, cd::kFileName), "");
  ASSERT_TRUE(drv::FocusAndType(drv::FindById(save, cd::kFileName), "C:\\rows.txt"));
  drv::Click(drv::FindById(save, IDOK));
  ASSERT_TRUE(drv::WaitGone(save));
  ASSERT_TRUE(drv::Settle(main_));
  std::ifstream in(machine::MapPath("C:\\rows.txt").host, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  std::string all = read.str();
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), static_cast<long>(d->RowCount())) << all;
  EXPECT_NE(all.find("f:0 SETUP\r\n"), std::string::npos) << all;
  EXPECT_EQ(drv::Text(main_), "OrbScope - C:\\rows.txt");

  EXPECT_EQ(CloseProgram(), 0);
}

// With frame editing allowed, a double click on a frame opens the frame
// edit dialog with its bytes; OK puts the changed frame in place and the
// display decodes it again.
TEST_F(AnalyzerWindowTest, AFrameEditedThroughItsDialogIsDecodedAgain) {
  ASSERT_NO_FATAL_FAILURE(OpenReplayedLog("-edit 0 C:\\call.olf"));
  HWND display = drv::FindById(main_, 101);
  FrameDisplay* d = w_->Display();
  auto firstRows = [&] {
    std::string text;
    for (WORD i = 0; i < d->Head()->lineCount; ++i) text += std::string(d->Head()->lines[i].text) + "\n";
    return text;
  };
  ASSERT_TRUE(drv::DoubleClickAt(display, 10, d->RowHeight() / 2));
  HWND edit = drv::WaitForDialog(main_);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(drv::Text(edit), "Edit frame");
  HWND bytes = drv::FindById(edit, 6067);
  EXPECT_EQ(drv::Text(bytes), "00 01 00 00 08 01 01 05 04 03 80 90 A2 ");
  EXPECT_NE(firstRows().find("Transfer Rate"), std::string::npos);
  // The last three bytes go: the SETUP keeps its bearer capability's first two.
  SendMessageA(bytes, EM_SETSEL, 30, 39);
  PostMessageA(bytes, WM_KEYDOWN, VK_DELETE, 0);
  ASSERT_TRUE(drv::Settle(edit));
  EXPECT_EQ(drv::Text(bytes), "00 01 00 00 08 01 01 05 04 03 ");
  drv::Click(drv::FindById(edit, IDOK));
  ASSERT_TRUE(drv::WaitGone(edit));
  // Decoded again: the SETUP's bearer capability has lost its octets.
  auto firstFrame = [&] {
    std::string text;
    if (d->Head())
      for (WORD i = 0; i < d->Head()->lineCount; ++i) text += std::string(d->Head()->lines[i].text) + "\n";
    return text;
  };
  std::string before;
  ASSERT_TRUE(Eventually([&] {
    SendMessageA(main_, WM_NULL, 0, 0);
    before = firstFrame();
    return !(w_->FlagsA() & kARedisplay) && d->RecordCount() == 2 && before.find("Transfer Rate") == std::string::npos;
  })) << before;
  EXPECT_NE(before.find("f:0 SETUP"), std::string::npos) << before;
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();
  EXPECT_EQ(CloseProgram(), 0);
}

// The options sheet: the buffer page shows the settings, a size of 0 is
// refused with the sheet left open, and OK hands the choice to the engine,
// whose answer the settings and the display take.
TEST_F(AnalyzerWindowTest, TheOptionsSheetSetsTheBufferThroughTheEngine) {
  ProgramThread program([] { return AnalyzerMain(nullptr, "0", SW_SHOWNORMAL); });
  HWND main = drv::WaitForWindow({-1, kAnalyzerClass, ""});
  ASSERT_NE(main, nullptr);
  auto* w = static_cast<AnalyzerWindow*>(UiWindow::FromHandle(main));
  ASSERT_TRUE(Eventually([&] { return drv::Settle(main) && (w->FlagsA() & kAEngineRunning); }));
  ASSERT_TRUE(Eventually([&] { return drv::Settle(main) && w->Display()->Limit() == 300; }));
  PostMessageA(main, WM_COMMAND, 8045, 0);
  HWND sheet = drv::WaitForDialog(main);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(drv::Text(sheet), "Options");
  HWND size = drv::FindById(sheet, 6058);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(drv::Text(size), "300");
  EXPECT_EQ(drv::CheckState(drv::FindById(sheet, 6054)), BST_CHECKED);
  // No limit: the size is disabled; then a size of 0 with mode 2 is refused.
  drv::Click(drv::FindById(sheet, 6048));
  EXPECT_FALSE(drv::Enabled(size));
  drv::Click(drv::FindById(sheet, 6051));
  EXPECT_TRUE(drv::Enabled(size));
  SetWindowTextA(size, "");
  ASSERT_TRUE(drv::FocusAndType(size, "0"));
  drv::Click(drv::FindById(sheet, IDOK));
  ASSERT_TRUE(drv::Settle(main));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0], "Invalid value: 0.");
  EXPECT_TRUE(IsWindow(sheet)) << "the sheet stays";
  Boxes().clear();
  SetWindowTextA(size, "");
  ASSERT_TRUE(drv::FocusAndType(size, "50"));
  drv::Click(drv::FindById(sheet, IDOK));
  ASSERT_TRUE(drv::WaitGone(sheet));
  ASSERT_TRUE(Eventually([&] { return drv::Settle(main) && w->Display()->Limit() == 50; }));
  EXPECT_EQ(w->Display()->Mode(), static_cast<DWORD>(kLimitKeepFirst));
  EXPECT_EQ(Settings().bufferMode, 2u);
  EXPECT_EQ(Settings().bufferSize, 50u);
  // Defaults, then OK: circular, 300.
  PostMessageA(main, WM_COMMAND, 8045, 0);
  sheet = drv::WaitForDialog(main);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(drv::CheckState(drv::FindById(sheet, 6051)), BST_CHECKED);
  drv::Click(drv::FindById(sheet, 6060));
  EXPECT_EQ(drv::Text(drv::FindById(sheet, 6058)), "300");
  drv::Click(drv::FindById(sheet, IDOK));
  ASSERT_TRUE(drv::WaitGone(sheet));
  ASSERT_TRUE(Eventually([&] { return drv::Settle(main) && w->Display()->Limit() == 300; }));
  EXPECT_EQ(Settings().bufferMode, 3u);
  PostMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.Join(), 0);
  EXPECT_TRUE(Boxes().empty());
}

TEST(StatisticsArithmetic, ActivityAndTheLargestPending) {
  struct Case {
    DWORD waited, elapsed, want;
  };
  const Case cases[] = {{300, 1000, 70}, {0, 1000, 100}, {1000, 1000, 0}, {5000, 1000, 0}, {1, 3, 67}};
  for (const Case& c : cases) EXPECT_EQ(ActivityPercent(c.waited, c.elapsed), c.want) << c.waited << "/" << c.elapsed;

  StatisticsState st;
  EngineStatistics s{};
  s.tick = 1000;
  s.bytesInUse = 800;
  s.buffersInUse = 4;
  s.engineWaitedMs = 300;
  s.receiveWaitedMs = 900;
  st.Read(s, 2, 5);
  EXPECT_EQ(st.values[1], 800u);
  EXPECT_EQ(st.values[11], 70u);
  EXPECT_EQ(st.values[13], 10u);
  EXPECT_EQ(st.values[8], 2u);
  EXPECT_EQ(st.values[9], 5u);
  // Pending 500 after a largest of 800: row 6 shows 500, row 1 keeps 800;
  // no time elapsed: rows 11 and 13 stay as they were.
  s.bytesInUse = 500;
  s.engineWaitedMs = 0;
  st.Read(s, 2, 0);
  EXPECT_EQ(st.values[6], 500u);
  EXPECT_EQ(st.values[1], 800u);
  EXPECT_FALSE(st.shown[1]);
  EXPECT_FALSE(st.shown[11]);
  EXPECT_EQ(st.values[11], 70u);
}

// With the statistics switch the tools menu opens the statistics window,
// which reads the engine on its timer; Stop and Start keep the period.
TEST_F(AnalyzerWindowTest, TheStatisticsWindowReadsTheEngine) {
  ProgramThread program([] { return AnalyzerMain(nullptr, "-stat:250 0", SW_SHOWNORMAL); });
  HWND main = drv::WaitForWindow({-1, kAnalyzerClass, ""});
  ASSERT_NE(main, nullptr);
  auto* w = static_cast<AnalyzerWindow*>(UiWindow::FromHandle(main));
  ASSERT_TRUE(Eventually([&] { return drv::Settle(main) && (w->FlagsA() & kAEngineRunning); }));
  HMENU tools = GetSubMenu(GetMenu(main), 4);
  EXPECT_NE(GetMenuState(tools, 8046, MF_BYCOMMAND), 0xFFFFFFFFu) << "the statistics item";
  PostMessageA(main, WM_COMMAND, 8046, 0);
  HWND stats = drv::WaitForWindow({-1, "KToolWindowClass", ""});
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(drv::Text(stats), "Internal Statistics");
  SendMessageA(main, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(tools), 4);
  EXPECT_EQ(GetMenuState(tools, 8046, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
  SendMessageA(stats, WM_TIMER, 1, 0);
  EXPECT_EQ(drv::Text(drv::FindById(stats, 100)), std::to_string(GetPoolSize()));
  HWND button = drv::FindById(stats, 115);
  EXPECT_EQ(drv::Text(button), "&Stop");
  drv::Click(button);
  EXPECT_EQ(drv::Text(button), "&Start");
  drv::Click(button);
  EXPECT_EQ(drv::Text(button), "&Stop");
  PostMessageA(main, WM_COMMAND, 8046, 0);
  ASSERT_TRUE(drv::WaitGone(stats));
  PostMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.Join(), 0);
  DisableEngineStatistics();
}

// Capture switched on from the object tree: a click on the mark of a
// channel without capture opens its object menu, in which the user chooses
// PPP; the channel is captured with it (in file mode the engine answers
// without the board).
TEST_F(AnalyzerWindowTest, CaptureSwitchedOnFromTheObjectTreesMenu) {
  ASSERT_NO_FATAL_FAILURE(OpenReplayedLog());
  ObjectTree* tree = w_->Tree();
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->Items().size(), 5u);  // adapter, line, D, B1, B2
  const TreeItem* b1 = tree->Items()[3].get();
  ASSERT_EQ(tree->StateOf(b1->item), kNotWatched);
  POINT mark = test::MarkOf(tree->Handle(), b1->item);
  ASSERT_GE(mark.x, 0) << "no mark found";
  ASSERT_TRUE(drv::ClickAt(tree->Handle(), mark.x, mark.y));
  HWND menu = drv::WaitForPopupMenu();
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> items = drv::MenuItems(menu);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.front(), "No capture");
  EXPECT_EQ(items.back(), "Properties...");
  EXPECT_FALSE(drv::ChooseMenuItem(menu, "No capture")) << "grayed: nothing of B1 is captured";
  ASSERT_TRUE(drv::ChooseMenuItem(menu, "PPP"));
  ASSERT_TRUE(drv::WaitGone(menu));
  ASSERT_TRUE(Eventually([&] { return drv::Settle(main_) && tree->StateOf(b1->item) == kWatched; }));
  EXPECT_EQ(tree->TextOf(b1->item), "B1 channel (PPP)");
  EXPECT_EQ(w_->SelectedLine(), 0);
  EXPECT_EQ(w_->SelectedChannel(), 1);
  EXPECT_EQ(CloseProgram(), 0);
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();
}

// The kit's about box and adapter selection, shown by GT4Scope without the
// monitor shell: the about box names the program's version and the
// adapter in use; choosing another adapter asks the engine to switch (which,
// without a board, answers with its error), Cancel or the same adapter
// asks nothing.
TEST_F(AnalyzerWindowTest, TheAboutBoxAndTheAdapterSelection) {
  // The card table as a probe leaves it: adapters 0 and 3 answered (3 with
  // the type preset in the settings), the others not probed; the table is
  // set back for the next test whatever happens.
  struct TwoAdapters {
    TwoAdapters() {
      for (WORD i = 0; i < kUserSlots; ++i) {
        CardTable()[i].SetType(i == 0 ? 0x9003 : i == 3 ? 0x9013 : -1, i == 3 ? CARD_PRESET : 0);
        CardTable()[i].ProbeStatus = i == 0 || i == 3 ? PROBE_ANSWERED : PROBE_NOT_PROBED;
      }
    }
    ~TwoAdapters() {
      for (WORD i = 0; i < kUserSlots; ++i) {
        CardTable()[i].SetType(-1, 0);
        CardTable()[i].ProbeStatus = PROBE_ANSWERED;
      }
    }
  } adapters;
  ProgramThread program([] { return AnalyzerMain(nullptr, "0", SW_SHOWNORMAL); });
  HWND main = drv::WaitForWindow({-1, kAnalyzerClass, ""});
  ASSERT_NE(main, nullptr);
  auto* w = static_cast<AnalyzerWindow*>(UiWindow::FromHandle(main));
  ASSERT_TRUE(Eventually([&] { return drv::Settle(main) && (w->FlagsA() & kAEngineRunning); }));
  PostMessageA(main, WM_COMMAND, 8048, 0);
  HWND about = drv::WaitForDialog(main);
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(drv::Text(about), "About " + drv::Text(main));
  EXPECT_EQ(drv::Text(drv::FindById(about, 16002)), "v6.24.1200");
  EXPECT_EQ(drv::Text(drv::FindById(about, 16005)), CardTable()[0].Name);
  EXPECT_EQ(drv::Text(drv::FindById(about, 16006)), "00009003h");
  EXPECT_NE(SendMessageA(drv::FindById(about, 16000), STM_GETICON, 0, 0), 0) << "the program's icon";
  drv::Click(drv::FindById(about, IDOK));
  ASSERT_TRUE(drv::WaitGone(about));

  // The selection lists the two adapters, the one in use chosen.
  auto openSelection = [&] {
    PostMessageA(main, WM_COMMAND, 8053, 0);
    return drv::WaitForDialog(main);
  };
  HWND select = openSelection();
  ASSERT_NE(select, nullptr);
  HWND list = drv::FindById(select, 16020);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(ListView_GetItemCount(list), 2);
  EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_SELECTED), 0);
  drv::Click(drv::FindById(select, IDCANCEL));
  ASSERT_TRUE(drv::WaitGone(select));
  select = openSelection();
  ASSERT_NE(select, nullptr);
  drv::Click(drv::FindById(select, IDOK));  // the adapter in use again
  ASSERT_TRUE(drv::WaitGone(select));
  ASSERT_TRUE(drv::Settle(main));
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();
  EXPECT_FALSE(w->FlagsB() & kBFrozen);
  // Adapter 3: the views wait for the switch; the engine refuses it.
  select = openSelection();
  ASSERT_NE(select, nullptr);
  list = drv::FindById(select, 16020);
  RECT second{LVIR_BOUNDS, 0, 0, 0};
  ASSERT_TRUE(SendMessageA(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second)));
  ASSERT_TRUE(drv::ClickAt(list, second.left + 10, (second.top + second.bottom) / 2));
  ASSERT_EQ(ListView_GetNextItem(list, -1, LVNI_SELECTED), 1);
  drv::Click(drv::FindById(select, IDOK));
  ASSERT_TRUE(drv::WaitGone(select));
  ASSERT_TRUE(Eventually([&] { return drv::Settle(main) && !Boxes().empty(); }));
  EXPECT_TRUE(w->FlagsB() & kBFrozen);
  EXPECT_EQ(w->Adapter(), 0) << "not switched";
  EXPECT_NE(Boxes()[0].find("error 00000030h"), std::string::npos) << Boxes()[0];  // no receive thread
  Boxes().clear();
  PostMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.Join(), 0);
}

// A rediscovery of the lines that failed asks whether to look for them
// again, in the monitor shell's words joined with the analyzer's.
TEST_F(AnalyzerWindowTest, AFailedRediscoveryAsksInWords) {
  ASSERT_NO_FATAL_FAILURE(OpenReplayedLog());
  ASSERT_TRUE(PostEngineEvent(EVT_REOPENED, 1, 0));
  ASSERT_TRUE(Eventually([&] { return drv::Settle(main_) && !Boxes().empty(); }));
  EXPECT_EQ(Boxes()[0], "Failed to dialog with the adapter. Look for the adapter's lines again?");
  Boxes().clear();
  EXPECT_EQ(CloseProgram(), 0);
}

// Row 9 counts the records the display took since the last reading: a
// redisplay of the log's two frames shows 2, the next reading 0.
TEST_F(AnalyzerWindowTest, TheStatisticsWindowCountsTheRecordsTheDisplayTook) {
  ASSERT_NO_FATAL_FAILURE(OpenReplayedLog("-stat:250 0 C:\\call.olf"));
  PostMessageA(main_, WM_COMMAND, 8046, 0);
  HWND stats = drv::WaitForWindow({-1, "KToolWindowClass", ""});
  ASSERT_NE(stats, nullptr);
  HWND button = drv::FindById(stats, 115);
  drv::Click(button);  // stopped: only the readings below
  ASSERT_EQ(drv::Text(button), "&Start");
  SendMessageA(stats, WM_TIMER, 1, 0);  // whatever came before
  PostMessageA(main_, WM_COMMAND, 8018, 0);
  ASSERT_TRUE(Eventually([&] {
    return drv::Settle(main_) && !(w_->FlagsA() & kARedisplay) && w_->RecordsShown() == 2;
  }));
  SendMessageA(stats, WM_TIMER, 1, 0);
  EXPECT_EQ(drv::Text(drv::FindById(stats, 109)), "2");
  SendMessageA(stats, WM_TIMER, 1, 0);
  EXPECT_EQ(drv::Text(drv::FindById(stats, 109)), "0");
  EXPECT_EQ(CloseProgram(), 0);
  DisableEngineStatistics();
}

// The help last asked for. Each request tells the user that the help file
// is not installed; the box is answered, then the request read.
orb::ui::HelpRequest HelpAsked() {
  HWND box = drv::WaitForWindow({-1, "#32770", "Help"});
  EXPECT_NE(box, nullptr) << "no help asked";
  if (box) {
    EXPECT_NE(drv::MessageBoxText(box).find("is not installed"), std::string::npos);
    drv::AnswerMessageBox(box, IDOK);
    drv::WaitGone(box);
  }
  return orb::ui::LastHelpRequest();
}

// Help on the main window's views: the help context of each.
TEST_F(AnalyzerWindowTest, TheViewsAnswerHelpWithTheirContexts) {
  ASSERT_NO_FATAL_FAILURE(OpenReplayedLog());
  const std::pair<HWND, DWORD> cases[] = {
      {w_->Tree()->Handle(), 105}, {w_->Display()->Handle(), 106}, {w_->Toolbar()->Handle(), 107}};
  for (auto [view, context] : cases) {
    HELPINFO info{};
    info.cbSize = sizeof info;
    info.iContextType = HELPINFO_WINDOW;
    info.iCtrlId = GetDlgCtrlID(view);
    info.hItemHandle = view;
    PostMessageA(main_, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    orb::ui::HelpRequest asked = HelpAsked();
    EXPECT_EQ(asked.command, static_cast<UINT>(HELP_CONTEXT)) << context;
    EXPECT_EQ(asked.data, context);
    EXPECT_EQ(asked.file, w_->HelpFile());
    ASSERT_TRUE(drv::Settle(main_));
  }
  EXPECT_EQ(CloseProgram(), 0);
}

// The help id of a control in a sheet's help table (0: not in it).
DWORD HelpIdIn(ULONG_PTR table, int control) {
  for (auto* p = reinterpret_cast<const DWORD*>(table); p && p[0]; p += 2)
    if (static_cast<int>(p[0]) == control) return p[1];
  return 0;
}

// The sheets' help on their controls, in the program's help file: a right
// click asks the help of the control clicked with the sheet's table, F1 the
// popup help of the focused control's help id (the options sheet's own
// help without one), the Help button the page's help.
TEST_F(AnalyzerWindowTest, TheSheetsAnswerHelpOnTheirControls) {
  ASSERT_NO_FATAL_FAILURE(OpenReplayedLog());
  ASSERT_NE(w_->HelpFile(), nullptr);
  const std::string helpFile = w_->HelpFile();
  PostMessageA(main_, WM_COMMAND, 8045, 0);
  HWND sheet = drv::WaitForDialog(main_);
  ASSERT_NE(sheet, nullptr);
  HWND circular = drv::FindById(sheet, 6054);
  ASSERT_TRUE(drv::Click(circular, 1));  // right button
  orb::ui::HelpRequest asked = HelpAsked();
  EXPECT_EQ(asked.command, static_cast<UINT>(HELP_CONTEXTMENU));
  EXPECT_EQ(asked.hwnd, circular);
  EXPECT_EQ(asked.file, helpFile);
  EXPECT_EQ(HelpIdIn(asked.data, 6054), 0x8197041Eu);
  EXPECT_EQ(HelpIdIn(asked.data, 6060), 0x81970424u);
  ASSERT_TRUE(drv::Click(drv::FindById(sheet, 6058)));
  drv::Key(VK_F1);
  asked = HelpAsked();
  EXPECT_EQ(asked.command, static_cast<UINT>(HELP_CONTEXTPOPUP));
  EXPECT_EQ(asked.data, 0x81970422u);
  ASSERT_TRUE(drv::Click(drv::FindById(sheet, 6048)));
  drv::Key(VK_F1);
  asked = HelpAsked();
  EXPECT_EQ(asked.command, static_cast<UINT>(HELP_CONTEXT));
  EXPECT_EQ(asked.data, 117u) << "no help id: the options' help";
  ASSERT_TRUE(drv::Click(drv::FindById(sheet, IDHELP)));
  asked = HelpAsked();
  EXPECT_EQ(asked.command, static_cast<UINT>(HELP_CONTEXT));
  EXPECT_EQ(asked.data, 118u) << "the buffer page's help";
  EXPECT_EQ(asked.file, helpFile);
  drv::Click(drv::FindById(sheet, IDCANCEL));
  ASSERT_TRUE(drv::WaitGone(sheet));

  // The D channel's properties: the colour page's sample display keeps its
  // placeholder's id and help id.
  sheet = OpenDChannelProperties();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(drv::Click(drv::FindById(sheet, 6027)));
  drv::Key(VK_F1);
  asked = HelpAsked();
  EXPECT_EQ(asked.command, static_cast<UINT>(HELP_CONTEXTPOPUP));
  EXPECT_EQ(asked.data, 0x81990403u) << "ASCII";
  PostMessageA(sheet, PSM_SETCURSEL, 1, 0);
  ASSERT_TRUE(drv::Settle(sheet));
  HWND sample = drv::FindById(sheet, 6041);
  ASSERT_NE(sample, nullptr);
  ASSERT_TRUE(drv::Click(sample, 1));
  asked = HelpAsked();
  EXPECT_EQ(asked.command, static_cast<UINT>(HELP_CONTEXTMENU));
  EXPECT_EQ(asked.hwnd, sample);
  EXPECT_EQ(HelpIdIn(asked.data, GetDlgCtrlID(sample)), 0x81910411u);
  EXPECT_EQ(GetWindowContextHelpId(sample), 0x81910411u);
  ASSERT_TRUE(drv::Click(drv::FindById(sheet, IDHELP)));
  asked = HelpAsked();
  EXPECT_EQ(asked.command, static_cast<UINT>(HELP_CONTEXT));
  EXPECT_EQ(asked.data, 111u) << "the channel colours' help";
  drv::Click(drv::FindById(sheet, IDCANCEL));
  ASSERT_TRUE(drv::WaitGone(sheet));
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();
  EXPECT_EQ(CloseProgram(), 0);
}

// The properties of the D channel: its capture settings page sets the bytes
// shown of each frame; the engine takes them and the display decodes again.
TEST_F(AnalyzerWindowTest, ThePropertySheetSetsTheBytesShownOfEachFrame) {
  ASSERT_NO_FATAL_FAILURE(OpenReplayedLog());
  HWND sheet = OpenDChannelProperties();
  ASSERT_NE(sheet, nullptr);
  EXPECT_NE(drv::Text(sheet).find("D channel"), std::string::npos) << drv::Text(sheet);
  HWND sizes = drv::FindById(sheet, 6025);
  ASSERT_NE(sizes, nullptr);
  EXPECT_EQ(drv::ListItems(sizes).size(), 5u);
  EXPECT_EQ(drv::CheckState(drv::FindById(sheet, 6027)), BST_CHECKED);
  ASSERT_TRUE(drv::SelectListItem(sizes, "512 bytes"));
  drv::Click(drv::FindById(sheet, IDOK));
  ASSERT_TRUE(drv::WaitGone(sheet));
  FrameDisplay* d = w_->Display();
  ASSERT_TRUE(Eventually([&] {
    SendMessageA(main_, WM_NULL, 0, 0);
    return d->Head() && std::string(d->Head()->lines[0].text).find("Watch:512") != std::string::npos;
  })) << (d->Head() ? d->Head()->lines[0].text : "");
  EXPECT_EQ(CloseProgram(), 0);
  EXPECT_TRUE(Boxes().empty());
}

// The colour page: the D channel's sent colour changed to red reaches the
// channel's record, and the display draws its sent frames in it.
TEST_F(AnalyzerWindowTest, TheColourPageRecoloursAChannel) {
  ASSERT_NO_FATAL_FAILURE(OpenReplayedLog());
  HWND sheet = OpenDChannelProperties();
  ASSERT_NE(sheet, nullptr);
  PostMessageA(sheet, PSM_SETCURSEL, 1, 0);
  ASSERT_TRUE(drv::Settle(sheet));
  HWND sent = drv::FindById(sheet, 6021);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(drv::ListItems(sent).size(), 20u) << "the twenty default colours, the channel's green among them";
  EXPECT_EQ(SendMessageA(sent, CB_GETITEMDATA, static_cast<WPARAM>(SendMessageA(sent, CB_GETCURSEL, 0, 0)), 0), 0x008000);
  int red = -1;
  for (int i = 0; i < 20 && red < 0; ++i)
    if (SendMessageA(sent, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == 0x0000FF) red = i;
  ASSERT_GE(red, 0);
  SendMessageA(sent, CB_SETCURSEL, static_cast<WPARAM>(red), 0);
  SendMessageA(GetParent(sent), WM_COMMAND, MAKEWPARAM(6021, CBN_SELENDOK), reinterpret_cast<LPARAM>(sent));
  const DWORD appended = FrameDisplay::AppendedRecords();
  drv::Click(drv::FindById(sheet, IDOK));
  ASSERT_TRUE(drv::WaitGone(sheet));
  // The sheet's apply has the engine show the capture again: the display is
  // cleared, then gets the two frames anew, on the engine's time.
  ASSERT_TRUE(Eventually([&] {
    SendMessageA(main_, WM_NULL, 0, 0);
    return FrameDisplay::AppendedRecords() >= appended + 2 && w_->RecordsShown() == 2;
  })) << FrameDisplay::AppendedRecords() - appended << " records shown again";
  ASSERT_TRUE(drv::Settle(main_));
  FrameDisplay* d = w_->Display();
  ASSERT_NE(d->Head(), nullptr);
  EXPECT_EQ(RecordColours(d->Head()).text, 0x0000FFu) << "the sent frame in red";
  EXPECT_EQ(RecordColours(d->Tail()).text, 0xFF0000u) << "the received one as it was";
  // The properties of the selected records' objects: both frames are of
  // the D channel, so one sheet opens, for that channel.
  PostMessageA(main_, WM_COMMAND, 8008, 0);
  PostMessageA(main_, WM_COMMAND, 8037, 0);
  HWND first = sheet;
  ASSERT_TRUE(Eventually([&] {
    sheet = drv::WaitForDialog(main_, 100);
    return sheet && sheet != first && drv::Text(sheet).find("D channel") != std::string::npos;
  }));
  ASSERT_TRUE(drv::Settle(sheet));
  drv::Click(drv::FindById(sheet, IDCANCEL));
  ASSERT_TRUE(drv::WaitGone(sheet));
  ASSERT_TRUE(drv::Settle(main_));
  EXPECT_EQ(drv::WaitForDialog(main_, 300), nullptr) << "one object, one sheet";
  EXPECT_EQ(CloseProgram(), 0);
  EXPECT_TRUE(Boxes().empty());
}

TEST(ToolbarModes, LinesOrChannels) {
  struct Case {
    std::vector<test::LineSpec> lines;
    ToolbarMode want;
  };
  const Case cases[] = {
      {{{0x81, 1, 3}}, ToolbarMode::kChannels},              // one BRI line: D, B1, B2
      {{{0x33, 1, 31}}, ToolbarMode::kLines},                // one E1 line of 31 channels
      {{{0x33, 1, 2}}, ToolbarMode::kLines},                 // channelised with 2 channels
      {{{0x13, 1, 1}, {0x44, 1, 1}}, ToolbarMode::kChannels},  // two lines of one channel
      {{{0x81, 1, 2}, {0x44, 1, 1}}, ToolbarMode::kLines},   // a line of 2 among several
      {{{0x81, 1, 3}, {0x81, 2, 3}}, ToolbarMode::kLines},   // 6 channels
  };
  for (const Case& c : cases) {
    BoardConfig* board = AllocBoardConfig(static_cast<BYTE>(c.lines.size()));
    BYTE i = 0;
    for (const test::LineSpec& l : c.lines) {
      Lines(board)[i].type = l.type;
      Lines(board)[i].index = i;
      Lines(board)[i++].channelCount = l.channels;
    }
    EXPECT_EQ(ToolbarModeFor(board), c.want) << c.lines.size() << " lines, first " << int{c.lines[0].channels};
    FreeBoardConfig(board);
  }
  EXPECT_EQ(ToolbarModeFor(nullptr), ToolbarMode::kNone);
}

TEST(MenuHelp, ContextsOfTheMenuItems) {
  const std::pair<UINT, DWORD> cases[] = {
      {8001, 119}, {8004, 120}, {8007, 114}, {8024, 131}, {8029, 124}, {8034, 124}, {8031, 122},
      {8037, 109}, {8053, 141}, {8056, 211}, {8027, 0},  {8046, 0},  {8019, 0},
  };
  for (auto [item, context] : cases) EXPECT_EQ(AnalyzerWindow::HelpContextOf(item), context) << item;
}

TEST(HostInfoTexts, VersionAndPlatform) {
  struct Case {
    BYTE valid;
    DWORD platform, build;
    const char* version;
    UINT text;
  };
  const Case cases[] = {
      {1, 2, 2195, "5.00.2195", IDS_SYSTEM_NT},
      {1, 1, 0x04000A6E, "5.00.2670", IDS_SYSTEM_WIN9X},  // the build's low 16 bits
      {1, 0, 7, "5.00.7", IDS_SYSTEM_WIN32S},
      {1, 3, 7, "5.00.7", IDS_SYSTEM_OTHER},
      {0, 2, 2195, "", IDS_SYSTEM_UNKNOWN},
  };
  for (const Case& c : cases) {
    logfile::HostInfo info{};
    info.versionValid = c.valid;
    info.majorVersion = 5;
    info.platformId = c.platform;
    info.buildNumber = c.build;
    EXPECT_EQ(HostInfoDialog::PlatformTextId(info), c.text);
    if (c.valid) {
      char text[48];
      HostInfoDialog::VersionText(info, text, sizeof text);
      EXPECT_STREQ(text, c.version);
    }
  }
}

// The go-to dialog moves the display to a row or a frame and keeps its
// choice; the host information dialog shows the capture's computer.
TEST_F(AnalyzerWindowTest, GoToAndHostInformation) {
  GoToDialog::Remembered() = 6078;  // the program's first opening
  ASSERT_NO_FATAL_FAILURE(OpenReplayedLog());
  FrameDisplay* d = w_->Display();
  PostMessageA(main_, WM_COMMAND, 8052, 0);
  HWND go = drv::WaitForDialog(main_);
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(drv::Text(go), "Go to");
  EXPECT_EQ(drv::CheckState(drv::FindById(go, 6078)), BST_CHECKED);
  ASSERT_TRUE(drv::FocusAndType(drv::FindById(go, 6077), "4"));
  drv::Click(drv::FindById(go, 6075));
  ASSERT_TRUE(drv::Settle(main_));
  EXPECT_EQ(d->CurrentRow(), 3) << "row number 4";
  drv::Click(drv::FindById(go, 6079));
  SetWindowTextA(drv::FindById(go, 6077), "");
  ASSERT_TRUE(drv::FocusAndType(drv::FindById(go, 6077), "2"));
  drv::Click(drv::FindById(go, 6075));
  ASSERT_TRUE(drv::Settle(main_));
  EXPECT_EQ(d->CurrentRow(), static_cast<int>(d->Head()->lineCount)) << "frame 2's first row";
  drv::Click(drv::FindById(go, IDCANCEL));
  ASSERT_TRUE(drv::WaitGone(go));
  ASSERT_TRUE(drv::Settle(main_));
  PostMessageA(main_, WM_COMMAND, 8052, 0);
  go = drv::WaitForDialog(main_);
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(drv::CheckState(drv::FindById(go, 6079)), BST_CHECKED) << "the choice is kept";
  drv::Click(drv::FindById(go, IDCANCEL));
  ASSERT_TRUE(drv::WaitGone(go));

  ASSERT_NE(w_->Host(), nullptr);
  std::string computer = w_->Host()->computerName;
  PostMessageA(main_, WM_COMMAND, 8049, 0);
  HWND host = drv::WaitForDialog(main_);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(drv::Text(host), "Host information");
  EXPECT_EQ(drv::Text(drv::FindById(host, 6037)), computer);
  EXPECT_FALSE(computer.empty());
  drv::Click(drv::FindById(host, IDOK));
  ASSERT_TRUE(drv::WaitGone(host));
  EXPECT_EQ(CloseProgram(), 0);
}

}  // namespace
}  // namespace orb::analyzer
