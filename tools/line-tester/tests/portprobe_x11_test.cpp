// The line tester's main window on an X server (Xvfb), against a T1/E1
// board played in the test: port 0 loops the line back, port 1 runs
// normally; its title, its panels, and its look compared with the kept
// picture (the animations held on their first frame).
//
// After a deliberate change of the look, run the test with
// ORB_KEEP_PICTURES=1 to write the new picture over the kept one, and look
// at it before committing it.
#include <gtest/gtest.h>

#include <string>

#include "testsupport/fake_t1e1.h"
#include "portprobe/portprobe.h"
#include "testsupport/pictures.h"
#include "testsupport/program_thread.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "ui/display.h"
#include "win32/module.h"

// Xlib's macros come last so that they reach nothing above.
#include "testsupport/xvfb.h"

MonitorApp* CreateMonitorApp() { return new PortProbeApp; }

namespace {

int g_questions = 0;
int AnswerNo(HWND, const char*, const char*, UINT) {
  ++g_questions;
  return IDNO;
}

std::string TextOf(HWND h) {
  char text[300] = "";
  if (h) GetWindowTextA(h, text, sizeof text);
  return text;
}

TEST(PortProbeOnXvfb, MainWindowWithBothPorts) {
  orbtest::Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.ok());
  orb::test::TempMachineRoot root;
  orb::win32::RegisterModuleFile("PortPenu.dll", ORB_PORTP_RES);
  ASSERT_TRUE(orb::ui::display::Start(server.name()));
  SetMessageBoxProc(AnswerNo);
  FakeHostApi fake;
  fake.respond = [](FakeHostApi& f, const FakePrim& p) {
    AnswerLikeAT1E1Board(f, p, [](BYTE group, BYTE variable, BYTE port) {
      if (group == 6 && variable == 9) return port == 1 ? 3 : 1;
      if (group == 6 && (variable == 7 || variable == 12)) return 1;
      return -1;
    });
  };
  std::string line;
  ProgramThread program([&] { return MonitorMain(GetModuleHandleA(nullptr), nullptr, line.data(), SW_SHOWNORMAL); });
  ProbeFrame* f = nullptr;
  ASSERT_TRUE(orb::test::Eventually([&] {
    MonitorApp* app = GetMonitorApp();
    f = app ? static_cast<ProbeFrame*>(app->mainWindow) : nullptr;
    return f && f->HasWindow() && orb::ui::display::XWindowOf(f->Handle()) != 0 && f->PanelCount() == 2 &&
           TextOf(f->Panel(0)->Item(3)) == "Port #0 loops the received signal back" &&
           TextOf(f->Panel(1)->Item(3)) == "Port #1 in normal operation";
  })) << (f ? std::to_string(f->PanelCount()) + " panels, " + TextOf(f->Handle()) : std::string("no window")) << "; "
      << (f && f->PanelCount() ? TextOf(f->Panel(0)->Item(3)) : "");
  HWND h = f->Handle();
  EXPECT_EQ("K511-2P-PRI Adapter #0 Line Tester", TextOf(h));
  EXPECT_EQ(kAviLoopback, f->Panel(0)->currentAvi);
  EXPECT_EQ(kAviNormal, f->Panel(1)->currentAvi);
  for (WORD port = 0; port < 2; ++port) Animate_Play(f->Panel(port)->Item(1), 0, 0, 1);

  orb::test::ExpectSettledPicture({ORB_TEST_PICTURES, ORB_TEST_DRAWN}, "portprobe_window", h);
  PostMessageA(h, WM_CLOSE, 0, 0);
  EXPECT_EQ(0, program.Join());
  EXPECT_EQ(1, g_questions) << "the looped port is asked about, once";
  SetMessageBoxProc(nullptr);
  orb::ui::display::Stop();
}

}  // namespace
