// The modem monitor's main window on an X server (Xvfb), against a
// connection-status pipe served by the test with three calls: its title,
// rows and status bar, and its look compared with the kept picture.
//
// After a deliberate change of the look, run the test with
// ORB_KEEP_PICTURES=1 to write the new picture over the kept one, and look
// at it before committing it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "gt4client/cards.h"
#include "modemview/frame.h"
#include "testsupport/pictures.h"
#include "pipe_helpers.h"
#include "ui/driver.h"
#include "testsupport/list_columns.h"
#include "testsupport/machine_root.h"
#include "ui/display.h"
#include "win32/module.h"

// Xlib's macros come last so that they reach nothing above.
#include "testsupport/xvfb.h"

namespace {

void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

std::string StatusPart(HWND frame, int part) {
  char text[300] = "";
  SendMessageA(GetDlgItem(frame, kStatusBarId), SB_GETTEXTA, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(text));
  return text;
}

TEST(ModemViewOnXvfb, MainWindowWithThreeCalls) {
  orbtest::Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.ok());
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(orb::ui::display::Start(server.name()));
  orb::win32::RegisterModuleFile("MVWenu.dll", ORB_MVW_RES);
  ASSERT_NE(nullptr, LoadResourceLibrary("%s", "MVW"));
  CardTable()[0].SetType(0x9013, 0);
  CardTable()[1].SetType(0x9033, 0);
  ASSERT_TRUE(RegisterMainClass("K511_Monitor_Class", IDI_MODEMVIEW, nullptr));

  // The call manager answers the first request with three calls in states
  // that show no duration (the picture does not depend on the clock).
  TestPipe pipe;
  ASSERT_TRUE(pipe.Ok());
  std::thread manager([&] {
    if (!pipe.Accept() || pipe.Read(2).size() != 2) return;
    auto calls = {Record(0, 1, 'I', "", "", 0x92), Record(4, 2, 'O', "201", "0612345678", 0x92),
                  Record(9, 5, 'I', "200", "555", 0x12)};
    for (auto c : calls) {
      c[kModemAdapter] = 1;
      c[kIsdnAdapter] = 0;
      if (!pipe.Write(c)) return;
    }
    pipe.Read(2);  // until the window goes
  });
  auto* frame = new ModemViewFrame(nullptr);
  frame->SetBounds(20, 20, 640, 240);
  ASSERT_TRUE(frame->Create(nullptr));
  HWND h = frame->Handle();
  ShowWindow(h, SW_SHOWNORMAL);
  ASSERT_TRUE(frame->StartPipeClient());
  ASSERT_TRUE(orb::test::Eventually([&] {
    Pump();
    return frame->List()->RowCount() == 3 && StatusPart(h, 1) == "Response complete." &&
           orb::ui::display::XWindowOf(h) != 0;
  }));
  // No more polls or countdown while the picture is taken.
  KillTimer(h, kPollTimer);
  KillTimer(h, kCountdownTimer);
  char title[100] = "";
  GetWindowTextA(h, title, sizeof title);
  EXPECT_STREQ("Digital Modem Monitor", title);
  EXPECT_EQ("No connection", StatusPart(h, 0)) << "none of the three is connected";
  // The cells the list shows, through its callback.
  auto cell = [&](int row, int sub) { return orb::ui::driver::ListViewText(frame->List()->Handle(), row, sub); };
  EXPECT_EQ("Waiting For Incoming Call", cell(0, 1));
  EXPECT_EQ("Outgoing", cell(1, 3));
  EXPECT_EQ("0612345678", cell(1, 5));
  EXPECT_EQ("K510-2P-PRI #0", cell(2, 6));

  EXPECT_EQ(orb::test::CutListColumns(frame->List()->Handle()), "") << "a column too narrow for its header or a value";
  orb::test::ExpectSettledPicture({ORB_TEST_PICTURES, ORB_TEST_DRAWN}, "modemview_window", h, Pump);
  DestroyWindow(h);
  delete frame;
  manager.join();
  FreeResourceLibrary();
  orb::ui::display::Stop();
}

}  // namespace
