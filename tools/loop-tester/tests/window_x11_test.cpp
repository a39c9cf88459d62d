// The loop tester's main window on an X server (Xvfb), against a host API
// played in the test process whose first adapter has four BRI ports: its
// title, its port list, and its look compared with the kept picture.
//
// After a deliberate change of the look, run the test with
// ORB_KEEP_PICTURES=1 to write the new picture over the kept one, and look
// at it before committing it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "echobench/window.h"
#include "fake_board.h"
#include "testsupport/program_thread.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "ui/driver.h"
#include "testsupport/pictures.h"
#include "ui/display.h"
#include "ui/input.h"
#include "ui/render.h"
#include "win32/console.h"

// Xlib's macros come last so that they reach nothing above.
#include "testsupport/xvfb.h"

namespace {

std::string Title(HWND h) {
  char buf[128] = "";
  GetWindowTextA(h, buf, sizeof buf);
  return buf;
}

std::string Item(HWND list, int i) {
  char buf[64] = "";
  SendMessageA(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
  return buf;
}

TEST(EchoBenchOnXvfb, MainWindowWithTheFirstAdaptersPorts) {
  orbtest::Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.ok());
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(orb::ui::display::Start(server.name()));
  FakeBoard board;
  board.present = {0};
  board.portItems = {{0, 2, 0x20, 0x00, 0, 0}, {1, 2, 0x20, 0x00, 0, 0}, {2, 1, 0x20, 0x00, 0, 0},
                     {3, 2, 0x20, 0x00, 0, 0}};
  ProgramThread program([] { return EchoBenchMain("\"C:\\Program Files\\Orb\\EchoBench.exe\" /c:0", SW_SHOWNORMAL); });
  HWND ports = nullptr;
  ASSERT_TRUE(orb::test::Eventually([&] {
    HWND h = EchoBenchWindow();
    if (!h || orb::ui::display::XWindowOf(h) == 0) return false;
    ports = GetDlgItem(h, 2001);
    return ports && SendMessageA(ports, CB_GETCOUNT, 0, 0) == 4;
  }));
  HWND h = EchoBenchWindow();
  EXPECT_EQ("EchoBench V 6.24 - First adapter", Title(h));
  EXPECT_EQ("Port 0 (upper)", Item(ports, 0));
  EXPECT_EQ("Port 1", Item(ports, 1));
  EXPECT_EQ("Port 3 (lower)", Item(ports, 3));
  EXPECT_TRUE(IsWindowEnabled(ports));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, 2003)));  // no number typed yet

  orb::ui::Image got;
  ASSERT_TRUE(orb::ui::CaptureWindow(h, &got));
  orb::test::ExpectPicture({ORB_TEST_PICTURES, ORB_TEST_DRAWN}, "main_window", got);
  // Help on a control opens its pop-up of the help file.
  struct Case {
    HWND item;
    ULONG_PTR context;
  } cases[] = {{GetDlgItem(h, 2002), 2}, {GetDlgItem(h, 2003), 5}, {ports, 6}};
  for (const Case& c : cases) {
    HELPINFO info{};
    info.cbSize = sizeof info;
    info.iContextType = HELPINFO_WINDOW;
    info.hItemHandle = c.item;
    int before = orb::ui::HelpRequestCount();
    PostMessageA(h, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    HWND box = nullptr;
    ASSERT_TRUE(orb::test::Eventually([&] { return (box = FindWindowA(nullptr, "Help")) != nullptr; }));
    EXPECT_EQ(before + 1, orb::ui::HelpRequestCount());
    orb::ui::HelpRequest r = orb::ui::LastHelpRequest();
    EXPECT_EQ("ECHOBENCH.HLP", r.file);
    EXPECT_EQ(UINT{HELP_CONTEXTPOPUP}, r.command);
    EXPECT_EQ(c.context, r.data);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(orb::test::Eventually([&] { return FindWindowA(nullptr, "Help") == nullptr; }));
  }

  // A letter typed in the number box beeps and is not taken; digits are.
  HWND number = GetDlgItem(h, 2002);
  const size_t beeps = orb::win32::BeepsSounded().size();
  HWND edit = GetWindow(number, GW_CHILD);
  ASSERT_TRUE(edit);
  PostMessageA(edit, WM_CHAR, 'a', 0);
  PostMessageA(edit, WM_CHAR, '7', 0);
  char typed[32] = "";
  ASSERT_TRUE(orb::test::Eventually([&] {
    GetWindowTextA(number, typed, sizeof typed);
    return std::string(typed) == "7";
  }, std::chrono::seconds(10))) << typed;
  EXPECT_EQ(beeps + 1, orb::win32::BeepsSounded().size());

  // The parameters dialog, opened and closed again, leaves each port once,
  // and its OK takes the iterations typed.
  for (int round = 0; round < 3; ++round) {
    PostMessageA(h, WM_COMMAND, 1004, 0);
    HWND dialog = nullptr;
    // Found once its adapter list is filled: adapters up to the highest present.
    EXPECT_TRUE(orb::test::Eventually([&] {
      dialog = FindWindowA(nullptr, "Test parameters");
      return dialog && SendDlgItemMessageA(dialog, 1011, CB_GETCOUNT, 0, 0) == 1;
    }, std::chrono::seconds(10)));
    ASSERT_TRUE(dialog);
    if (round == 2) SetDlgItemTextA(dialog, 1002, "50000");
    PostMessageA(dialog, WM_COMMAND, round == 2 ? IDOK : IDCANCEL, 0);
    ASSERT_TRUE(orb::test::Eventually([&] { return FindWindowA(nullptr, "Test parameters") == nullptr; }));
  }
  EXPECT_EQ(4, SendMessageA(ports, CB_GETCOUNT, 0, 0));
  EXPECT_EQ(32000, EchoBenchContextOf()->framesToSend);
  PostMessageA(h, WM_CLOSE, 0, 0);
  EXPECT_EQ(0, program.Join());
  EXPECT_EQ(0, board.openClients);
  orb::ui::display::Stop();
}

// A whole test through the window: the typed number enables Test, the event
// list shows the test's course, and the settings keep the number at the end.
TEST(EchoBenchOnXvfb, TestRunThroughTheWindow) {
  orbtest::Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.ok());
  orb::test::TempMachineRoot root;
  EchoBenchContext saved{};
  saved.framesToSend = 2;
  std::strcpy(saved.subAddress, "P10");
  SaveTesterSettings(&saved, {}, 0, "", 1);
  ASSERT_TRUE(orb::ui::display::Start(server.name()));
  FakeBoard board;
  board.present = {0};
  board.playLoop = true;
  ProgramThread program([] { return EchoBenchMain("EchoBench.exe", SW_SHOWNORMAL); });
  ASSERT_TRUE(orb::test::Eventually([&] {
    HWND h = EchoBenchWindow();
    return h && orb::ui::display::XWindowOf(h) != 0 && SendMessageA(GetDlgItem(h, 2001), CB_GETCOUNT, 0, 0) == 2;
  }));
  HWND h = EchoBenchWindow();
  HWND number = GetDlgItem(h, 2002), test = GetDlgItem(h, 2003), events = GetDlgItem(h, 2004);
  EXPECT_TRUE(IsWindowVisible(events));  // SHOW_LOG was set
  // The number's drop-down button as drawn (the window's pixels at it),
  // before the test, after it and after a click into the field.
  auto button = [&] {
    orb::ui::Image window;
    EXPECT_TRUE(orb::ui::CaptureWindow(h, &window));
    RECT w{}, c{};
    GetWindowRect(h, &w);
    GetWindowRect(number, &c);
    std::vector<std::uint32_t> pixels;
    for (int y = c.top - w.top; y < c.bottom - w.top; ++y)
      for (int x = c.right - w.left - GetSystemMetrics(SM_CXVSCROLL); x < c.right - w.left; ++x)
        pixels.push_back(x >= 0 && y >= 0 && x < window.width && y < window.height ? window.at(x, y) : 0);
    return pixels;
  };
  const std::vector<std::uint32_t> drawn = button();
  SendMessageA(GetDlgItem(h, 2001), CB_SETCURSEL, 1, 0);
  SetWindowTextA(number, "201");
  SendMessageA(h, WM_COMMAND, 0, 0);  // any command refreshes the Test button
  EXPECT_TRUE(IsWindowEnabled(test));
  PostMessageA(h, WM_COMMAND, 1001, 0);
  auto last = [&] {
    LRESULT n = SendMessageA(events, LB_GETCOUNT, 0, 0);
    char buf[200] = "";
    if (n > 0) SendMessageA(events, LB_GETTEXT, static_cast<WPARAM>(n - 1), reinterpret_cast<LPARAM>(buf));
    return std::string(buf);
  };
  ASSERT_TRUE(orb::test::Eventually([&] { return last().find("Test passed") != std::string::npos; }));
  std::string first(200, '\0');
  SendMessageA(events, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(first.data()));
  first.resize(std::strlen(first.c_str()));
  ASSERT_GE(first.size(), 13u);
  EXPECT_EQ("Call \"201\" on port 1", first.substr(13));  // behind "hh:mm:ss,mmm "
  EXPECT_EQ(2, EchoBenchContextOf()->framesReceived);
  EXPECT_EQ(1, SendMessageA(number, CB_GETCOUNT, 0, 0));  // the number went into the history
  EXPECT_TRUE(button() == drawn) << "the field is not drawn whole after the test";
  orb::ui::driver::Click(number);
  orb::ui::driver::Settle(h);
  EXPECT_TRUE(button() == drawn) << "the field is not drawn whole after a click into it";
  PostMessageA(h, WM_CLOSE, 0, 0);
  EXPECT_EQ(0, program.Join());
  EXPECT_EQ(0, board.openClients);
  orb::ui::display::Stop();

  EchoBenchContext back{};
  std::vector<std::string> history;
  std::string typed;
  int32_t showLog = 0;
  LoadTesterSettings(&back, &history, &typed, &showLog);
  EXPECT_EQ("201", typed);
  EXPECT_EQ(std::vector<std::string>{"201"}, history);
  EXPECT_EQ(1, showLog);
  EXPECT_EQ(1, back.currentPort);
}

}  // namespace
