// The main window against a connection-status pipe served by the test: it
// lists the calls of each answer, and when the call manager goes away and
// comes back (a restart of its service) it opens the pipe again and goes on
// polling instead of quitting.
#include <gtest/gtest.h>

#include <memory>

#include "modemview/frame.h"
#include "pipe_helpers.h"
#include "testsupport/machine_root.h"
#include "win32/module.h"

namespace {

int Pump() {
  MSG m;
  int n = 0;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageA(&m);
    ++n;
  }
  return n;
}

std::string StatusPart(HWND frame, int part) {
  char text[300] = "";
  SendMessageA(GetDlgItem(frame, kStatusBarId), SB_GETTEXTA, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(text));
  return text;
}

TEST(ModemViewFrameTest, ListsTheCallsAndReconnectsWhenTheCallManagerRestarts) {
  orb::test::TempMachineRoot root;
  orb::win32::RegisterModuleFile("MVWenu.dll", ORB_MVW_RES);
  ASSERT_NE(nullptr, LoadResourceLibrary("%s", "MVW"));
  ASSERT_TRUE(RegisterMainClass("K511_Monitor_Class", IDI_MODEMVIEW, nullptr));
  auto manager = std::make_unique<FakeCallManager>(std::vector<BYTE>{3, 7});
  ASSERT_TRUE(manager->Ok());
  auto* frame = new ModemViewFrame(nullptr);
  ASSERT_TRUE(frame->Create(nullptr));
  ASSERT_TRUE(frame->StartPipeClient());
  HWND h = frame->Handle();
  ASSERT_TRUE(orb::test::Eventually([&] {
    Pump();
    return frame->List()->RowCount() == 2;
  }));
  EXPECT_TRUE(frame->Polling());
  EXPECT_EQ("2 connections", StatusPart(h, 0));
  EXPECT_EQ("Response complete.", StatusPart(h, 1));

  // The service stops: the rows go, the window stays and waits.
  manager.reset();
  ASSERT_TRUE(orb::test::Eventually([&] {
    Pump();
    return frame->Reconnecting() && frame->List()->RowCount() == 0;
  }));
  EXPECT_TRUE(IsWindow(h));
  EXPECT_EQ("No connection", StatusPart(h, 0));
  // It comes back with one call: the window opens the pipe again and lists it.
  manager = std::make_unique<FakeCallManager>(std::vector<BYTE>{5});
  ASSERT_TRUE(manager->Ok());
  ASSERT_TRUE(orb::test::Eventually([&] {
    Pump();
    return frame->List()->RowCount() == 1;
  }));
  EXPECT_EQ(1, frame->Reconnects());
  EXPECT_FALSE(frame->Reconnecting());
  EXPECT_EQ(5, frame->List()->RowRecord(0)[kCallIndex]);
  EXPECT_EQ("1 connection", StatusPart(h, 0));

  DestroyWindow(h);
  delete frame;
  manager.reset();
  FreeResourceLibrary();
}

}  // namespace
