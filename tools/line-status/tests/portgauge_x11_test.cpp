// The line status's main window on an X server (Xvfb), against a T1/E1
// board played in the test: port 0 is a T1 line in loss of signal, port 1 an
// E1 line looped back with its CSU disabled; its title, texts, indicators,
// a tooltip's text, and its look compared with the kept picture.
//
// After a deliberate change of the look, run the test with
// ORB_KEEP_PICTURES=1 to write the new picture over the kept one, and look
// at it before committing it.
#include <gtest/gtest.h>

#include <string>

#include "testsupport/fake_t1e1.h"
#include "portgauge/portgauge.h"
#include "testsupport/pictures.h"
#include "testsupport/program_thread.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "ui/display.h"
#include "ui/driver.h"
#include "win32/module.h"

// Xlib's macros come last so that they reach nothing above.
#include "testsupport/xvfb.h"

MonitorApp* CreateMonitorApp() { return new PortGaugeApp; }

namespace {

std::string TextOf(HWND h) {
  char text[300] = "";
  if (h) GetWindowTextA(h, text, sizeof text);
  return text;
}

RECT RectIn(HWND parent, HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

int Ds1(BYTE group, BYTE variable, BYTE port) {
  const bool t1 = port == 1;
  if (group == 6) {
    switch (variable) {
      case 3: return 10;
      case 4: return 80;
      case 5: return t1 ? 2 : 4;
      case 9: return t1 ? 1 : 3;
      case 10: return t1 ? 0x40 : 1;
      case 13: return t1 ? 2 : 8;
      case 100: return t1 ? 1 : 2;
      default: return -1;
    }
  }
  if (group == 7 && variable >= 2 && variable <= 11) return variable == 5 ? 4 : variable == 2 ? 2 : 0;
  if (group == 9 && variable >= 2 && variable <= 11) return variable == 5 ? 120 : 2;
  return -1;
}

TEST(PortGaugeOnXvfb, MainWindowWithBothPorts) {
  orbtest::Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.ok());
  orb::test::TempMachineRoot root;
  orb::win32::RegisterModuleFile("PortGenu.dll", ORB_PORTG_RES);
  ASSERT_TRUE(orb::ui::display::Start(server.name()));
  FakeHostApi fake;
  fake.respond = [](FakeHostApi& f, const FakePrim& p) { AnswerLikeAT1E1Board(f, p, Ds1); };
  std::string line;
  ProgramThread program([&] { return MonitorMain(GetModuleHandleA(nullptr), nullptr, line.data(), SW_SHOWNORMAL); });
  // The first poll round shown whole: the E1 port's severely errored
  // seconds are the last value it reads (2 before, none now), after the
  // unavailable and errored seconds checked below.
  GaugeFrame* f = nullptr;
  ASSERT_TRUE(orb::test::Eventually([&] {
    MonitorApp* app = GetMonitorApp();
    f = app ? static_cast<GaugeFrame*>(app->mainWindow) : nullptr;
    return f && f->HasWindow() && orb::ui::display::XWindowOf(f->Handle()) != 0 && f->PanelCount() == 2 &&
           TextOf(f->Panel(0)->Item(kUptime)) == "20:00:10" && TextOf(f->Panel(1)->Item(kSeverely)) == "2" &&
           f->Panel(1)->Led(kLine)->Column() == 4;
  }));
  HWND h = f->Handle();
  EXPECT_EQ("K511-2P-PRI Adapter #0 Line Status", TextOf(h));
  CsuPanel* t1 = f->Panel(0);
  CsuPanel* e1 = f->Panel(1);
  EXPECT_EQ("Enabled", TextOf(t1->Item(kCsuText)));
  EXPECT_EQ("Disabled", TextOf(e1->Item(kCsuText)));
  EXPECT_EQ(2, t1->Led(kLos)->Column());
  EXPECT_EQ(0, e1->Led(kLos)->Column());
  EXPECT_TRUE(IsWindowEnabled(t1->Item(kBpv + 1)));
  EXPECT_FALSE(IsWindowEnabled(e1->Item(kBpv + 1))) << "E1 has no BPV";
  EXPECT_EQ("124", TextOf(e1->Item(kUnavailable))) << "120 before, 4 now";
  EXPECT_EQ("4", TextOf(e1->Item(kErrored))) << "2 before, 2 now";

  // Every statistics label shows its text whole on its one line, left of its
  // value, which shows whole inside the box.
  for (CsuPanel* panel : {t1, e1}) {
    const RECT box = RectIn(h, panel->Item(kStatBox));
    for (int value : {kUptime, kUnavailable, kErrored, kSeverely}) {
      HWND label = panel->Item(value - 1), shown = panel->Item(value);
      const RECT lr = RectIn(h, label), vr = RectIn(h, shown);
      SCOPED_TRACE(TextOf(label));
      EXPECT_LE(orb::ui::driver::TextWidth(label, TextOf(label)), lr.right - lr.left);
      EXPECT_LE(lr.right, vr.left);
      EXPECT_LE(orb::ui::driver::TextWidth(shown, "20:00:10"), vr.right - vr.left) << "room for ten hours and more";
      EXPECT_LT(vr.right, box.right);
    }
  }

  // The tooltip text the frame gives for the CSU text of the T1 port.
  NMTTDISPINFOA info{};
  info.hdr.hwndFrom = h;
  info.hdr.idFrom = t1->ItemId(kCsuText);
  info.hdr.code = TTN_NEEDTEXT;
  SendMessageA(h, WM_NOTIFY, info.hdr.idFrom, reinterpret_cast<LPARAM>(&info));
  EXPECT_STREQ("Facility Data Link: ANSI T1-403", info.lpszText ? info.lpszText : "");

  orb::test::ExpectSettledPicture({ORB_TEST_PICTURES, ORB_TEST_DRAWN}, "portgauge_window", h);
  PostMessageA(h, WM_CLOSE, 0, 0);
  EXPECT_EQ(0, program.Join());
  orb::ui::display::Stop();
}

}  // namespace
