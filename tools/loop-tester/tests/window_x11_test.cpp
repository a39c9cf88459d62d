// The loop tester's main window on an X server (Xvfb), against a host API
// played in the test process whose first adapter has four BRI ports: its
// title, its port list, and its look compared with the kept picture.
//
// After a deliberate change of the look, run the test with
// ORB_KEEP_PICTURES=1 to write the new picture over the kept one, and look
// at it before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "echobench/window.h"
#include "fake_board.h"
#include "program_thread.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "ui/display.h"
#include "ui/render.h"

// Xlib's macros come last so that they reach nothing above.
#include "xvfb.h"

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
  std::string kept = std::string(ORB_TEST_PICTURES) + "/main_window.png";
  if (std::getenv("ORB_KEEP_PICTURES")) {
    ASSERT_TRUE(orb::ui::WritePng(got, kept));
  } else {
    orb::ui::Image want;
    ASSERT_TRUE(orb::ui::ReadPng(kept, &want)) << "no kept picture " << kept;
    bool same = want.width == got.width && want.height == got.height && want.pixels == got.pixels;
    if (!same) orb::ui::WritePng(got, std::string(ORB_TEST_DRAWN) + "/main_window.drawn.png");
    EXPECT_TRUE(same) << "the window differs from " << kept << "; drawn: " << ORB_TEST_DRAWN << "/main_window.drawn.png";
  }
  PostMessageA(h, WM_CLOSE, 0, 0);
  EXPECT_EQ(0, program.Join());
  EXPECT_EQ(0, board.openClients);
  orb::ui::display::Stop();
}

}  // namespace
