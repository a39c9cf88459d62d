// The modem monitor run as the program runs it, on a thread of the test,
// driven as a user would: its window's place and size from the settings
// and its minimum size; the options sheet with the Timer page's polling
// period (checked when the page is left, applied to the polling, kept for
// when the call manager is back) and the Display page's columns; the help
// of both pages and of the properties dialog; the settings written at the
// end and read at the next start.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modemview/frame.h"
#include "testsupport/help_box.h"
#include "pipe_helpers.h"
#include "testsupport/program_thread.h"
#include "testsupport/machine_root.h"
#include "testsupport/registry.h"
#include "ui/driver.h"
#include "ui/input.h"
#include "win32/module.h"
#include "win32/version.h"

// The test program stands for ModemVw.exe: its version names the settings key.
ORB_VERSION_RECORD("FileVersionNumbers=1.5.0.0\n" "FileVersion=1.05\n");

namespace {

namespace drv = orb::ui::driver;
using orb::test::Eventually;

constexpr const char* kKey = "Software\\Corvane\\ModemVw\\1.00";
constexpr const char* kPolling5 =
    "The Digital Modem Monitor regularly requests the current connection status of your DM adapter(s). Status "
    "requests are updated every 5 seconds. To change this period, enter a new value below:";
constexpr const char* kNotPolling =
    "This application isn't requesting the status of the connections managed by your Digital Modem adapter(s). To "
    "restore theses requests, give a value in the field below, then press the 'OK' or 'Apply' button.";

DWORD Setting(const char* name) {
  HKEY key = nullptr;
  DWORD value = 0xDEADBEEF, size = sizeof value, type = 0;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
  RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return value;
}

std::vector<std::string> Headings(HWND list) {
  std::vector<std::string> out;
  for (int i = 0;; ++i) {
    char text[64] = "";
    LVCOLUMNA c{};
    c.mask = LVCF_TEXT;
    c.pszText = text;
    c.cchTextMax = sizeof text;
    if (!SendMessageA(list, LVM_GETCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c))) return out;
    out.push_back(text);
  }
}

// Replaces the text of an edit by typing into it.
bool Retype(HWND edit, const std::string& text) {
  SetWindowTextA(edit, "");
  return drv::FocusAndType(edit, text);
}

class ModemViewProgram : public ::testing::Test {
 protected:
  void SetUp() override { orb::win32::RegisterModuleFile("MVWenu.dll", ORB_MVW_RES); }
  void TearDown() override {
    program.reset();
    manager.reset();
    UnregisterClassA("K511_Monitor_Class", nullptr);
  }

  // Starts the program against a call manager with one connected call
  // (call 3); its window once the call is listed.
  ModemViewFrame* Start() {
    // Its pipe serves one client: each run has its own.
    manager.reset();
    manager = std::make_unique<FakeCallManager>(std::vector<BYTE>{3});
    EXPECT_TRUE(manager->Ok());
    // The program registers its window class, once per process as a rule:
    // an earlier run (or test) in this process has left it.
    UnregisterClassA("K511_Monitor_Class", nullptr);
    program = std::make_unique<ProgramThread>([] {
      std::string line;
      return ModemViewMain(line.data(), SW_SHOWNORMAL);
    });
    main = drv::WaitForWindow({-1, "K511_Monitor_Class", ""});
    if (!main) return nullptr;
    auto* frame = static_cast<ModemViewFrame*>(UiWindow::FromHandle(main));
    if (!Eventually([&] { return drv::Settle(main) && frame->List()->RowCount() == 1; })) return nullptr;
    return frame;
  }
  int Close() {
    PostMessageA(main, WM_CLOSE, 0, 0);
    return program->Join();
  }
  HWND OpenOptions() {
    PostMessageA(main, WM_COMMAND, kOptionsId, 0);
    return drv::WaitForDialog(main);
  }
  // Clicks the sheet's tab of that index.
  static bool ShowPage(HWND sheet, int index) {
    HWND tab = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
    RECT r{};
    if (!tab || !SendMessageA(tab, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)))
      return false;
    return drv::ClickAt(tab, (r.left + r.right) / 2, (r.top + r.bottom) / 2) && drv::Settle(sheet);
  }

  orb::test::TempMachineRoot root;
  std::unique_ptr<FakeCallManager> manager;
  std::unique_ptr<ProgramThread> program;
  HWND main = nullptr;
};

// Without the call manager the program says what it needs and closes; a
// second start while it runs brings the running window to the front.
TEST_F(ModemViewProgram, WithoutTheCallManagerItSaysSoAndCloses) {
  UnregisterClassA("K511_Monitor_Class", nullptr);
  program = std::make_unique<ProgramThread>([] {
    std::string line;
    return ModemViewMain(line.data(), SW_SHOWNORMAL);
  });
  HWND box = drv::WaitForWindow({-1, "#32770", "Digital Modem Monitor"});
  ASSERT_TRUE(box);
  EXPECT_EQ(drv::MessageBoxText(box),
            "ModemView failed to start - At least one Corvane K511 adapter must be installed in your machine to run "
            "this program. Check also that the 'Corvane K511 Call Manager' service is started.");
  drv::AnswerMessageBox(box, "OK");
  program->Join();
  EXPECT_EQ(FindWindowA("K511_Monitor_Class", nullptr), nullptr) << "the window is closed";
}

TEST_F(ModemViewProgram, ASecondStartBringsTheRunningWindowToTheFront) {
  ASSERT_TRUE(Start());
  HWND other = CreateWindowExA(0, "STATIC", "another program", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_TRUE(other);
  SetForegroundWindow(other);
  ASSERT_EQ(GetForegroundWindow(), other);
  std::string line;
  EXPECT_EQ(ModemViewMain(line.data(), SW_SHOWNORMAL), 0) << "it ends at once";
  EXPECT_EQ(GetForegroundWindow(), main);
  DestroyWindow(other);
  Close();
}

// The commands the program adds to its system menu are reached as its user
// reaches them: Alt+Space, then "About..." or "Help"; F1 with the list of
// connections focused asks for the same help.
TEST_F(ModemViewProgram, ItsSystemMenuOpensAboutAndHelp) {
  ModemViewFrame* frame = Start();
  ASSERT_NE(frame, nullptr);
  HWND list = frame->List()->Handle();
  ASSERT_TRUE(drv::Click(list));
  ASSERT_EQ(drv::Focus(), list);
  ExpectHelp([&] { drv::Key(VK_F1); }, HELP_CONTEXT, 1);
  auto openMenu = [&] {
    drv::Key(VK_SPACE, false, false, true);
    return drv::WaitForPopupMenu();
  };
  HWND popup = openMenu();
  ASSERT_NE(popup, nullptr) << "Alt+Space opened no menu";
  EXPECT_EQ(drv::MenuItems(popup), (std::vector<std::string>{"Restore", "Move", "Size", "Minimize", "Maximize", "",
                                                             "About...", "Help", "", "Close"}));
  ASSERT_TRUE(drv::ChooseMenuItem(popup, "About..."));
  HWND about = drv::WaitForDialog(main);
  ASSERT_NE(about, nullptr) << "no About box";
  EXPECT_EQ(drv::Text(about), "About Digital Modem Monitor");
  ASSERT_TRUE(drv::Click(drv::FindById(about, IDOK)));
  ASSERT_TRUE(drv::WaitGone(about));
  popup = openMenu();
  ASSERT_NE(popup, nullptr);
  ExpectHelp([&] { drv::ChooseMenuItem(popup, "Help"); }, HELP_CONTEXT, 1);
  EXPECT_EQ(0, Close());
}

// The place and size at start, from the settings: a window that sticks out
// is pushed back, a size larger than the screen is not taken.
TEST_F(ModemViewProgram, TheWindowStartsOnTheScreenAtItsSavedPlace) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, DWORD>> settings;
    RECT expected;  // left, top, width, height; -1: the window system's
  } cases[] = {
      {"no settings: the columns' width, half the screen high", {}, {-1, -1, 742, 384}},
      {"inside the screen", {{"X", 10}, {"Y", 20}, {"Width", 500}, {"Height", 300}}, {10, 20, 500, 300}},
      {"sticking out: moved back", {{"X", 900}, {"Y", 700}, {"Width", 400}, {"Height", 300}}, {624, 468, 400, 300}},
      {"wider than the screen: the default size", {{"X", 10}, {"Y", 20}, {"Width", 1025}, {"Height", 300}},
       {10, 20, 480, 360}},
      {"no height: half the screen", {{"X", 0}, {"Y", 500}, {"Width", 300}}, {0, 384, 300, 384}},
      {"smaller than the minimum: made larger", {{"X", 5}, {"Y", 5}, {"Width", 50}, {"Height", 40}}, {5, 5, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey);
    for (const auto& [name, value] : c.settings) ASSERT_TRUE(orb::test::SetMachineDword(kKey, name, value));
    ASSERT_NE(Start(), nullptr);
    RECT r{};
    GetWindowRect(main, &r);
    if (c.expected.left >= 0) {
      EXPECT_EQ(c.expected.left, r.left);
    }
    if (c.expected.top >= 0) {
      EXPECT_EQ(c.expected.top, r.top);
    }
    if (c.expected.right >= 0) {
      EXPECT_EQ(c.expected.right, r.right - r.left);
    }
    if (c.expected.bottom >= 0) {
      EXPECT_EQ(c.expected.bottom, r.bottom - r.top);
    }
    // The buttons are inside the window, left of each other.
    RECT refresh{};
    GetWindowRect(drv::FindById(main, kRefreshId), &refresh);
    EXPECT_GE(refresh.left, r.left);
    EXPECT_GE(refresh.top, r.top);
    EXPECT_EQ(0, Close());
    EXPECT_EQ(static_cast<DWORD>(r.left), Setting("X"));
    EXPECT_EQ(static_cast<DWORD>(r.bottom - r.top), Setting("Height"));
  }
}

// A window moved is where the next start shows it; a maximized one keeps
// the place it had before.
TEST_F(ModemViewProgram, TheWindowStartsWhereItWasLeft) {
  ASSERT_NE(Start(), nullptr);
  RECT r{};
  GetWindowRect(main, &r);
  SetWindowPos(main, nullptr, 33, 44, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ASSERT_TRUE(drv::Settle(main));
  ShowWindow(main, SW_MAXIMIZE);
  ASSERT_TRUE(drv::Settle(main));
  EXPECT_EQ(0, Close());
  EXPECT_EQ(33u, Setting("X"));
  EXPECT_EQ(44u, Setting("Y"));
  EXPECT_EQ(static_cast<DWORD>(r.right - r.left), Setting("Width"));
  EXPECT_EQ(3u, Setting("ShowCmd"));
}

// Dragging the window's corner inwards stops at the size where the list,
// the three buttons and the status bar still fit.
TEST_F(ModemViewProgram, TheWindowKeepsItsMinimumSize) {
  ASSERT_NE(Start(), nullptr);
  RECT r{};
  GetWindowRect(main, &r);
  orb::ui::InjectMouse(orb::ui::MouseAction::Down, 0, {r.right - 1, r.bottom - 1});
  ASSERT_TRUE(drv::Settle(main));
  orb::ui::InjectMouse(orb::ui::MouseAction::Move, 0, {r.left + 10, r.top + 10});
  ASSERT_TRUE(drv::Settle(main));
  orb::ui::InjectMouse(orb::ui::MouseAction::Up, 0, {r.left + 10, r.top + 10});
  ASSERT_TRUE(drv::Settle(main));
  RECT now{};
  GetWindowRect(main, &now);
  EXPECT_EQ(r.left, now.left);
  EXPECT_LT(now.right - now.left, 300);
  // At the minimum, the Refresh button sits 4 pixels from the client area's
  // left and top, the Options button 4 from its right and the status bar.
  HWND refresh = drv::FindById(main, kRefreshId);
  RECT b{};
  GetWindowRect(refresh, &b);
  MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&b), 2);
  EXPECT_EQ(4, b.left);
  EXPECT_EQ(4, b.top);
  // The window's own answer to a sizing step: the dragged side stops.
  RECT step{100, 100, 110, 110};
  SendMessageA(main, WM_SIZING, WMSZ_TOPLEFT, reinterpret_cast<LPARAM>(&step));
  EXPECT_EQ(110 - (now.right - now.left), step.left);
  EXPECT_EQ(110 - (now.bottom - now.top), step.top);
  EXPECT_EQ(110, step.right);
  EXPECT_EQ(0, Close());
  EXPECT_EQ(static_cast<DWORD>(now.right - now.left), Setting("Width"));
}

TEST_F(ModemViewProgram, TheTimerPageChecksAndAppliesThePollingPeriod) {
  ModemViewFrame* frame = Start();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->Polling());
  HWND sheet = OpenOptions();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ("Options", drv::Text(sheet));
  EXPECT_EQ(kPolling5, drv::Text(drv::FindById(sheet, IDC_PERIOD_TEXT)));
  HWND edit = drv::FindById(sheet, IDC_PERIOD_EDIT);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ("5", drv::Text(edit));
  EXPECT_EQ(5, LOWORD(SendMessageA(drv::FindById(sheet, IDC_PERIOD_UPDOWN), UDM_GETPOS, 0, 0)));

  // Out of range, the page is not left: neither for the other page nor for OK.
  ASSERT_TRUE(Retype(edit, "0"));
  ASSERT_TRUE(ShowPage(sheet, 1));
  HWND box = drv::WaitForDialog(sheet);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ("Polling period must be a value in the range [1;3600]", drv::MessageBoxText(box));
  ASSERT_TRUE(drv::AnswerMessageBox(box, "OK"));
  ASSERT_TRUE(drv::WaitGone(box));
  EXPECT_TRUE(drv::Visible(edit)) << "the Timer page stays";
  ASSERT_TRUE(Retype(edit, "3601"));
  ASSERT_TRUE(drv::Click(drv::FindById(sheet, IDOK)));
  box = drv::WaitForDialog(sheet);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ("Polling period must be a value in the range [1;3600]", drv::MessageBoxText(box));
  ASSERT_TRUE(drv::AnswerMessageBox(box, "OK"));
  ASSERT_TRUE(drv::WaitGone(box));
  EXPECT_TRUE(IsWindow(sheet)) << "the sheet stays";
  EXPECT_EQ(5u, frame->PollingPeriod());

  // Apply polls at once with the new period, and says so on the page.
  int before = manager->requests;
  ASSERT_TRUE(Retype(edit, "2"));
  ASSERT_TRUE(drv::Click(drv::FindById(sheet, ID_APPLY_NOW)));
  ASSERT_TRUE(drv::Settle(main));
  EXPECT_TRUE(IsWindow(sheet));
  EXPECT_EQ(2u, frame->PollingPeriod());
  EXPECT_TRUE(frame->Polling());
  EXPECT_TRUE(Eventually([&] { return manager->requests > before; })) << "a poll went out";
  std::string text = drv::Text(drv::FindById(sheet, IDC_PERIOD_TEXT));
  EXPECT_NE(text.find("updated every 2 seconds"), std::string::npos) << text;

  // Help: the button opens the page's topic, F1 the control's pop-up.
  orb::ui::HelpRequest r = ExpectHelp([&] { drv::Click(drv::FindById(sheet, IDHELP)); }, HELP_CONTEXT, 2);
  EXPECT_EQ("mvwenu.hlp>win95", r.file);
  ExpectHelp(
      [&] {
        drv::Click(edit);
        drv::Key(VK_F1);
      },
      HELP_CONTEXTPOPUP, 6217);

  ASSERT_TRUE(drv::Click(drv::FindById(sheet, IDOK)));
  ASSERT_TRUE(drv::WaitGone(sheet));
  EXPECT_EQ(2u, frame->PollingPeriod());
  EXPECT_EQ(0, Close());
  EXPECT_EQ(2u, Setting("PollingPeriod"));
}

// The call manager goes away: the page says that nothing is polled, and a
// period given then is the one polled with once the call manager is back.
TEST_F(ModemViewProgram, APeriodGivenWhileTheCallManagerIsAwayIsUsedWhenItIsBack) {
  ModemViewFrame* frame = Start();
  ASSERT_NE(frame, nullptr);
  manager.reset();
  ASSERT_TRUE(Eventually([&] { return drv::Settle(main) && frame->Reconnecting(); }));
  EXPECT_FALSE(frame->Polling());
  HWND sheet = OpenOptions();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(kNotPolling, drv::Text(drv::FindById(sheet, IDC_PERIOD_TEXT)));
  ASSERT_TRUE(Retype(drv::FindById(sheet, IDC_PERIOD_EDIT), "7"));
  ASSERT_TRUE(drv::Click(drv::FindById(sheet, IDOK)));
  ASSERT_TRUE(drv::WaitGone(sheet)) << "the period is taken without a pipe";
  EXPECT_EQ(7u, frame->PollingPeriod());
  EXPECT_FALSE(frame->Polling());

  manager = std::make_unique<FakeCallManager>(std::vector<BYTE>{4});
  ASSERT_TRUE(manager->Ok());
  ASSERT_TRUE(Eventually([&] { return drv::Settle(main) && frame->Connected() && frame->Polling(); }));
  EXPECT_EQ(7u, frame->PollingPeriod());
  EXPECT_EQ(0, Close());
  EXPECT_EQ(7u, Setting("PollingPeriod"));
}

// The Display page: the columns chosen are shown at once, with the cells of
// the calls already listed, and again at the next start.
TEST_F(ModemViewProgram, TheDisplayPageChoosesTheColumnsKeptForTheNextStart) {
  // No poll comes between the choice and the look at the cells.
  ASSERT_TRUE(orb::test::SetMachineDword(kKey, "PollingPeriod", 3600));
  ModemViewFrame* frame = Start();
  ASSERT_NE(frame, nullptr);
  HWND list = frame->List()->Handle();
  const std::vector<std::string> initial = {"Connection",    "Status",       "Duration",    "Direction",
                                            "Local Number", "Remote Number", "ISDN Adapter", "Modem Adapter"};
  EXPECT_EQ(initial, Headings(list));

  HWND sheet = OpenOptions();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(ShowPage(sheet, 1));
  HWND status = drv::FindById(sheet, IDC_SHOW_STATUS), isdnStream = drv::FindById(sheet, IDC_SHOW_ISDN_STREAM);
  ASSERT_TRUE(status && isdnStream);
  ASSERT_TRUE(drv::Visible(status));
  EXPECT_EQ(BST_CHECKED, drv::CheckState(status));
  EXPECT_EQ(BST_UNCHECKED, drv::CheckState(isdnStream));
  EXPECT_EQ(BST_UNCHECKED, drv::CheckState(drv::FindById(sheet, IDC_SHOW_MVIP_SLOT)));
  // Help on this page: its own topic, and the pop-up of a box.
  ExpectHelp([&] { drv::Click(drv::FindById(sheet, IDHELP)); }, HELP_CONTEXT, 3);
  ASSERT_TRUE(drv::Click(status));
  ASSERT_TRUE(drv::Click(drv::FindById(sheet, IDC_SHOW_MVIP_SLOT)));
  ASSERT_TRUE(drv::Click(isdnStream));
  ExpectHelp([&] { drv::Key(VK_F1); }, HELP_CONTEXTPOPUP, 6105);
  // The context menu's help.
  ExpectHelp([&] { drv::Click(drv::FindById(sheet, IDC_SHOW_DURATION), 1); }, HELP_CONTEXTPOPUP, 6110);
  EXPECT_EQ(BST_CHECKED, drv::CheckState(drv::FindById(sheet, IDC_SHOW_DURATION))) << "a right click does not check";
  // OK polls again (the Timer page applies its period too); the cells must
  // not wait for that answer.
  manager->answering = false;
  int before = manager->requests;
  ASSERT_TRUE(drv::Click(drv::FindById(sheet, IDOK)));
  ASSERT_TRUE(drv::WaitGone(sheet));
  ASSERT_TRUE(Eventually([&] { return drv::Settle(main) && manager->requests > before; }));
  manager->answering = true;
  const std::vector<std::string> chosen = {"Connection",   "Duration",    "Direction",     "Local Number", "Remote Number",
                                           "ISDN Adapter", "ISDN Stream", "Modem Adapter", "MVIP Slot"};
  EXPECT_EQ(chosen, Headings(list));
  EXPECT_EQ("3", drv::ListViewText(list, 0, 0));
  EXPECT_EQ("200", drv::ListViewText(list, 0, 3));
  EXPECT_EQ("1", drv::ListViewText(list, 0, 6)) << "the listed call's ISDN stream";
  EXPECT_EQ("3", drv::ListViewText(list, 0, 8)) << "the listed call's MVIP slot, in a column it had no cell for";

  // The properties dialog's help: F1 gives the pop-up of the focused field.
  RECT row{LVIR_BOUNDS, 0, 0, 0};
  ASSERT_TRUE(SendMessageA(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row)));
  ASSERT_TRUE(drv::DoubleClickAt(list, row.left + 10, (row.top + row.bottom) / 2));
  HWND properties = drv::WaitForDialog(main);
  ASSERT_NE(properties, nullptr);
  EXPECT_EQ("Properties of connection #3", drv::Text(properties));
  ExpectHelp(
      [&] {
        drv::Click(drv::FindById(properties, IDC_LOCAL_NUMBER));
        drv::Key(VK_F1);
      },
      HELP_CONTEXTPOPUP, 6203);
  ASSERT_TRUE(drv::Click(drv::FindById(properties, IDCANCEL)));
  ASSERT_TRUE(drv::WaitGone(properties));

  EXPECT_EQ(0, Close());
  EXPECT_EQ(0u, Setting("Col01Used"));
  EXPECT_EQ(1u, Setting("Col07Used"));
  EXPECT_EQ(1u, Setting("Col13Used"));
  EXPECT_EQ(1u, Setting("Col00Used"));

  // The next start shows the columns chosen.
  frame = Start();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(chosen, Headings(frame->List()->Handle()));
  EXPECT_EQ(0, Close());
}

}  // namespace
