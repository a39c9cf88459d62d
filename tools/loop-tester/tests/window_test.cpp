// The loop tester's event list lines, its log file and its settings; its
// menus, About box and log saving through the window system's test driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/clipboard_text.h"
#include "echobench/window.h"
#include "fake_board.h"
#include "testsupport/program_thread.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "ui/commdlg.h"
#include "ui/driver.h"
#include "ui/resources.h"
#include "win32/console.h"
#include "win32/machine_paths.h"

namespace {

TEST(Resources, TheProgramIconAndVersionResolve) {
  EXPECT_NE(nullptr, LoadIconA(nullptr, MAKEINTRESOURCEA(139))) << "the main window class's icon";
  // The program's version: its description and file version.
  const orb::rc::VersionRes* version = orb::rc::VersionOf(orb::rc::InstanceOf(reinterpret_cast<const void*>(&EchoBenchMain)));
  ASSERT_NE(nullptr, version);
  std::string description, fileVersion, file;
  for (int i = 0; i < version->stringCount; ++i) {
    const std::string key = version->strings[i].key;
    if (key == "FileDescription") description = version->strings[i].value;
    if (key == "FileVersion") fileVersion = version->strings[i].value;
    if (key == "OriginalFilename") file = version->strings[i].value;
  }
  EXPECT_EQ("K510 Family Tester Utility", description);
  EXPECT_EQ("6.24", fileVersion);
  EXPECT_EQ("EchoBench.exe", file);
  EXPECT_EQ(0x00060018u, version->fileVersionMS);
}

TEST(EventList, LinesUnderConstruction) {
  std::string building;
  std::vector<std::string> done;
  const char* stamp = "12:34:56,789 ";
  EXPECT_TRUE(AppendEventText(building, stamp, "Call \"201", 160, &done));
  EXPECT_TRUE(done.empty());
  EXPECT_TRUE(AppendEventText(building, stamp, "\" on port 1\n", 160, &done));
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ("12:34:56,789 Call \"20112:34:56,789 \" on port 1", done[0]);
  EXPECT_TRUE(building.empty());

  // Two line feeds make one line; a text is never cut.
  EXPECT_TRUE(AppendEventText(building, stamp, "ISDN Adapter not found !!!\n\n", 160, &done));
  EXPECT_EQ("12:34:56,789 ISDN Adapter not found !!!", done.back());
  EXPECT_TRUE(AppendEventText(building, stamp, "Test passed\n", 160, &done));
  EXPECT_EQ("12:34:56,789 Test passed", done.back());

  // The line with its stamp stays below 160 characters.
  std::string fits(160 - 13 - 1, 'x'), over(160 - 13, 'x');
  EXPECT_FALSE(AppendEventText(building, stamp, over.c_str(), 160, &done));
  EXPECT_TRUE(building.empty());
  EXPECT_TRUE(AppendEventText(building, stamp, fits.c_str(), 160, &done));
  EXPECT_EQ(159u, building.size());
  EXPECT_FALSE(AppendEventText(building, stamp, "\n", 160, &done));
}

TEST(EventList, LogFileHasCrLfLines) {
  orb::test::TempMachineRoot root;
  const char* path = "C:\\test.log";
  std::string host = orb::machine::MapPath(path).host;
  ASSERT_TRUE(WriteEventLog(path, {"first line", "", "---"}));
  std::ifstream in(host, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("first line\r\n\r\n---\r\n", all);
  ASSERT_TRUE(WriteEventLog(path, {"again"}));  // emptied first
  std::ifstream again(host, std::ios::binary);
  EXPECT_EQ("again\r\n", std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()));
  EXPECT_FALSE(WriteEventLog("C:\\missing\\test.log", {"x"}));
}

TEST(Settings, DefaultsRoundTripAndRemoval) {
  orb::test::TempMachineRoot root;
  EchoBenchContext c{};
  std::vector<std::string> history;
  std::string typed;
  int32_t showLog = 5;
  c.framesToSend = 99;
  LoadTesterSettings(&c, &history, &typed, &showLog);
  EXPECT_EQ(8, c.framesToSend);
  EXPECT_STREQ("P10", c.subAddress);
  EXPECT_EQ(0, showLog);
  EXPECT_TRUE(history.empty());

  c.currentAdapter = 2;
  c.framesToSend = 120;
  c.useSubAddress = 1;
  std::strcpy(c.subAddress, "P77");
  std::vector<std::string> numbers;
  for (int i = 1; i <= 12; ++i) numbers.push_back(std::to_string(200 + i));
  numbers[0] = std::string(40, '9');  // longer than a history entry holds
  SaveTesterSettings(&c, numbers, 3, "201", 1);

  EchoBenchContext back{};
  LoadTesterSettings(&back, &history, &typed, &showLog);
  EXPECT_EQ(2, back.savedAdapter);
  EXPECT_EQ(3, back.currentPort);
  EXPECT_EQ(120, back.framesToSend);
  EXPECT_EQ(1, back.useSubAddress);
  EXPECT_STREQ("P77", back.subAddress);
  EXPECT_EQ("201", typed);
  EXPECT_EQ(1, showLog);
  ASSERT_EQ(10u, history.size());  // the first ten only
  EXPECT_EQ(std::string(29, '9'), history[0]);
  EXPECT_EQ("210", history[9]);

  SaveTesterSettings(&c, {}, -4, "", 0);  // no selection: port 0
  LoadTesterSettings(&back, &history, &typed, &showLog);
  EXPECT_EQ(0, back.currentPort);

  RemoveTesterSettings();
  back.framesToSend = 1;
  LoadTesterSettings(&back, &history, &typed, &showLog);
  EXPECT_EQ(8, back.framesToSend);
  EXPECT_TRUE(history.empty());
}

namespace drv = orb::ui::driver;

std::string HostFile(const char* path) {
  std::ifstream in(orb::machine::MapPath(path).host, std::ios::binary);
  if (!in) return "<none>";
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The event list's lines as the log file holds them.
std::string ListAsLog(HWND events) {
  std::string all;
  for (const std::string& line : drv::ListItems(events)) all += line + "\r\n";
  return all;
}

// Chooses an item of one of the window's menus, as the user does.
bool ChooseFromMenu(HWND window, const std::string& menu, const std::string& item) {
  if (!drv::OpenMenuBarItem(window, menu)) return false;
  HWND popup = drv::WaitForPopupMenu();
  return popup != nullptr && drv::ChooseMenuItem(popup, item) && drv::WaitGone(popup);
}

// Answers the common Save dialog with a path; false when it does not open.
bool SaveDialogAnswers(HWND owner, const std::string& path, std::string* shownName = nullptr) {
  HWND dialog = drv::WaitForWindow({-1, "", "Save log file as"});
  if (!dialog) return false;
  HWND name = drv::FindById(dialog, orb::ui::commdlg::kFileName);
  if (shownName) *shownName = drv::Text(name);
  SetWindowTextA(name, "");
  drv::FocusAndType(name, path);
  drv::Click(drv::FindById(dialog, IDOK));
  return drv::WaitGone(dialog) && drv::Settle(owner);
}

// The settings the window starts with: two frames a test, and the event
// list shown or hidden.
void SaveStartSettings(bool listShown) {
  EchoBenchContext saved{};
  saved.framesToSend = 2;
  std::strcpy(saved.subAddress, "P10");
  SaveTesterSettings(&saved, {}, 0, "", listShown ? 1 : 0);
}

// Through the window: a loop test fills the event list; Save asks for a
// file the first time and writes the list there, a second Save writes
// nothing, Save as writes to the file chosen; the About box reports the
// versions and the adapter and copies its report; a letter typed in the
// number box sounds the 440 Hz tone.
TEST(EchoBenchWindow, MenusSaveTheEventListOpenTheAboutBoxAndALetterBeeps) {
  orb::test::TempMachineRoot root;
  SaveStartSettings(true);
  FakeBoard board;
  board.present = {0};
  board.playLoop = true;
  ProgramThread program([] { return EchoBenchMain("EchoBench.exe", SW_SHOWNORMAL); });
  HWND h = nullptr;
  ASSERT_TRUE(orb::test::Eventually([&] {
    h = EchoBenchWindow();
    return h && SendMessageA(GetDlgItem(h, 2001), CB_GETCOUNT, 0, 0) == 2;
  }));
  HWND number = GetDlgItem(h, 2002), events = GetDlgItem(h, 2004);
  HWND edit = GetWindow(number, GW_CHILD);
  ASSERT_TRUE(edit);
  ASSERT_TRUE(drv::FocusAndType(edit, "201"));
  ASSERT_TRUE(ChooseFromMenu(h, "Test", "Test"));
  ASSERT_TRUE(orb::test::Eventually([&] {
    const std::vector<std::string> lines = drv::ListItems(events);
    return !lines.empty() && lines.back().find("Test passed") != std::string::npos;
  }));

  // Save before any file was chosen: Save as.
  ASSERT_TRUE(ChooseFromMenu(h, "Test", "Save"));
  ASSERT_TRUE(SaveDialogAnswers(h, "C:\\first.log"));
  const std::string log = ListAsLog(events);
  EXPECT_GT(drv::ListItems(events).size(), 2u);
  EXPECT_EQ(HostFile("C:\\first.log"), log);
  // Saved once: Save neither asks nor writes again.
  std::remove(orb::machine::MapPath("C:\\first.log").host.c_str());
  ASSERT_TRUE(ChooseFromMenu(h, "Test", "Save"));
  EXPECT_EQ(drv::WaitForWindow({-1, "", "Save log file as"}, 300), nullptr);
  EXPECT_EQ(HostFile("C:\\first.log"), "<none>");
  // Save as offers the file of the last save and writes where told.
  ASSERT_TRUE(ChooseFromMenu(h, "Test", "Save as..."));
  std::string shown;
  ASSERT_TRUE(SaveDialogAnswers(h, "C:\\second", &shown));
  EXPECT_EQ(shown, "first.log") << "the name, in its folder";
  EXPECT_EQ(HostFile("C:\\second.log"), log) << "the default extension is added";

  // The About box.
  ASSERT_TRUE(ChooseFromMenu(h, "Help", "About EchoBench..."));
  HWND about = drv::WaitForWindow({-1, "", "About EchoBench"});
  ASSERT_TRUE(about);
  const std::string report = drv::Text(drv::FindById(about, 1012));
  EXPECT_EQ(report.rfind("EchoBench for Windows NT\tVersion 6.24\r\n", 0), 0u) << report;
  EXPECT_NE(report.find("        Interface DLL\tVersion 1.0\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("ISDN Adapter: "), std::string::npos) << report;
  EXPECT_NE(report.find("        Port 1 ["), std::string::npos) << report;
  drv::Click(drv::FindById(about, 300));
  EXPECT_EQ(ClipboardText(), report);
  drv::Click(drv::FindById(about, IDOK));
  EXPECT_TRUE(drv::WaitGone(about));

  // A letter in the number box: the tone, and nothing typed.
  const size_t tones = orb::win32::BeepsSounded().size();
  ASSERT_TRUE(drv::FocusAndType(edit, "a"));
  EXPECT_EQ(drv::Text(number), "201");
  const std::vector<orb::win32::BeepTone> sounded = orb::win32::BeepsSounded();
  ASSERT_EQ(sounded.size(), tones + 1);
  EXPECT_EQ(sounded.back().frequency, 440u);
  EXPECT_EQ(sounded.back().duration, 62u);

  ASSERT_TRUE(ChooseFromMenu(h, "Test", "Exit"));
  EXPECT_EQ(program.Join(), 0);
  EXPECT_EQ(board.openClients, 0);
}

// The keyboard as the window's Tab rule has it: with the event list hidden,
// Tab keeps the focus in the number box; with it shown, Tab goes from the
// number box to the event list and back. In the event list the focus is
// seen: its focus item is among the lines in view, also after a test has
// filled the list. The port list's drop-down of four ports holds them all
// without a scroll bar.
TEST(EchoBenchWindow, TabFollowsTheWindowsRuleAndTheFocusIsInView) {
  orb::test::TempMachineRoot root;
  SaveStartSettings(false);
  FakeBoard board;
  board.present = {0};
  board.playLoop = true;
  board.portItems = {{0, 2, 0x20, 0x00, 0, 0}, {1, 2, 0x20, 0x00, 0, 0}, {2, 1, 0x20, 0x00, 0, 0},
                     {3, 2, 0x20, 0x00, 0, 0}};
  ProgramThread program([] { return EchoBenchMain("EchoBench.exe", SW_SHOWNORMAL); });
  HWND h = nullptr;
  ASSERT_TRUE(orb::test::Eventually([&] {
    h = EchoBenchWindow();
    return h && SendMessageA(GetDlgItem(h, 2001), CB_GETCOUNT, 0, 0) == 4;
  }));
  HWND ports = GetDlgItem(h, 2001), number = GetDlgItem(h, 2002), events = GetDlgItem(h, 2004);
  HWND edit = GetWindow(number, GW_CHILD);
  ASSERT_TRUE(edit);
  ASSERT_TRUE(drv::FocusAndType(edit, "201"));
  drv::Key(VK_TAB);
  EXPECT_EQ(drv::Focus(), edit) << "the event list is hidden";

  // The port list's four ports fit its drop-down.
  ASSERT_TRUE(drv::Click(ports));
  ASSERT_TRUE(SendMessageA(ports, CB_GETDROPPEDSTATE, 0, 0));
  HWND dropped = nullptr;
  for (HWND t = GetTopWindow(nullptr); t; t = GetWindow(t, GW_HWNDNEXT)) {
    char cls[32] = "";
    GetClassNameA(t, cls, sizeof cls);
    if (std::strcmp(cls, "ComboLBox") == 0 && IsWindowVisible(t)) dropped = t;
  }
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(GetWindowLongA(dropped, GWL_STYLE) & WS_VSCROLL) << "four ports need no scroll bar";
  drv::Key(VK_ESCAPE);
  EXPECT_FALSE(SendMessageA(ports, CB_GETDROPPEDSTATE, 0, 0));

  ASSERT_TRUE(ChooseFromMenu(h, "Test", "Display event list"));
  ASSERT_TRUE(drv::Visible(events));
  ASSERT_TRUE(ChooseFromMenu(h, "Test", "Test"));
  ASSERT_TRUE(orb::test::Eventually([&] {
    const std::vector<std::string> lines = drv::ListItems(events);
    return !lines.empty() && lines.back().find("Test passed") != std::string::npos;
  }));
  ASSERT_TRUE(drv::Click(edit));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    drv::Key(VK_TAB);
    ASSERT_EQ(drv::Focus(), events);
    const LRESULT top = SendMessageA(events, LB_GETTOPINDEX, 0, 0);
    const LRESULT caret = SendMessageA(events, LB_GETCARETINDEX, 0, 0);
    const LRESULT lines = SendMessageA(events, LB_GETCOUNT, 0, 0);
    RECT client;
    GetClientRect(events, &client);
    const LRESULT shown = client.bottom / SendMessageA(events, LB_GETITEMHEIGHT, 0, 0);
    EXPECT_GE(caret, top) << lines << " lines";
    EXPECT_LT(caret, top + shown) << lines << " lines";
    EXPECT_LE(lines - top, shown) << "the last line is in view";
    drv::Key(VK_TAB);
    EXPECT_EQ(drv::Focus(), edit);
  }
  ASSERT_TRUE(ChooseFromMenu(h, "Test", "Exit"));
  EXPECT_EQ(program.Join(), 0);
}

}  // namespace
