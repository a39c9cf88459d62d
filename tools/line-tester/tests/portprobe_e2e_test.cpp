// The line tester end to end: the kernel host runs the default machine in
// this process; PortProbe runs on card 1 (K510-2P-PRI), reads both ports'
// variables, sends the test pattern on port 0 through its test dialog and
// counts the pattern received once the network loops the line back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "host/host.h"
#include "network/peer.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "portprobe/portprobe.h"
#include "testsupport/program_thread.h"
#include "uikit/app.h"
#include "win32/module.h"

MonitorApp* CreateMonitorApp() { return new PortProbeApp; }

namespace {

using orb::test::Eventually;

std::mutex g_boxLock;
std::vector<std::string> g_boxes;
int AnswerBox(HWND, const char* text, const char*, UINT flags) {
  std::lock_guard<std::mutex> g(g_boxLock);
  g_boxes.push_back(text);
  return (flags & MB_YESNO) == MB_YESNO ? IDYES : IDOK;
}
std::vector<std::string> Boxes() {
  std::lock_guard<std::mutex> g(g_boxLock);
  return g_boxes;
}

std::string TextOf(HWND h) {
  char text[300] = "";
  if (h) GetWindowTextA(h, text, sizeof text);
  return text;
}

class LineTester : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::win32::RegisterModuleFile("PortPenu.dll", ORB_PORTP_RES);
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    ASSERT_TRUE(orb::host::Start());
    // The boards are up once the host-API driver has configured them.
    ASSERT_TRUE(Eventually([] {
      EnumAdapters(nullptr);
      return IsT1E1Adapter(CardTable()[1].Type) && IsT1E1Adapter(CardTable()[2].Type);
    }));
    SetMessageBoxProc(AnswerBox);
  }
  void TearDown() override {
    SetMessageBoxProc(nullptr);
    orb::host::Stop();
  }
  static ProbeFrame* Frame() {
    MonitorApp* app = GetMonitorApp();
    return app ? static_cast<ProbeFrame*>(app->mainWindow) : nullptr;
  }
  // The panel's status text and its state box's title.
  static std::string Status(ProbeFrame* f, WORD port) { return TextOf(f->Panel(port)->Item(3)); }
  static std::string BoxTitle(ProbeFrame* f, WORD port) { return TextOf(f->Panel(port)->Item(2)); }

  orb::test::TempMachineRoot root;
};

TEST_F(LineTester, ReadsThePortsAndCountsTheTestPatternLoopedBack) {
  std::string line = "1";
  ProgramThread program([&] { return MonitorMain(GetModuleHandleA(nullptr), nullptr, line.data(), SW_SHOWNORMAL); });
  ProbeFrame* f = nullptr;
  ASSERT_TRUE(Eventually([&] {
    f = Frame();
    return f && f->HasWindow() && f->PanelCount() == 2 && f->Panel(1)->module != 0 &&
           Status(f, 0) == "Port #0 in normal operation" && Status(f, 1) == "Port #1 in normal operation";
  })) << "both ports read";
  EXPECT_EQ(16, f->Panel(0)->module) << "the board's primary-rate ports answer neither probe";
  EXPECT_EQ("K510-2P-PRI Adapter #1 Line Tester", TextOf(f->Handle()));
  EXPECT_EQ("Port #1", TextOf(f->Panel(1)->Item(0)));

  // The test dialog of port 0: normal operation is chosen; the test pattern
  // is sent.
  PostMessageA(f->Handle(), WM_COMMAND, 104, 0);
  HWND dialog = nullptr;
  ASSERT_TRUE(Eventually([&] { return (dialog = FindWindowA(nullptr, "Test of port #0")) != nullptr; }));
  EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(dialog, IDC_NORMAL));
  SendMessageA(GetDlgItem(dialog, IDC_SEND_PATTERN), BM_CLICK, 0, 0);
  PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(Eventually([&] {
    return BoxTitle(f, 0) == "Test pattern (QRSS)" && Status(f, 0) == "No test pattern received";
  })) << "sent, nothing comes back: " << Status(f, 0);
  EXPECT_EQ(5, f->Panel(0)->values.testMode);

  // The far end loops the line back (the network peer's loop-back): the port
  // receives its own pattern, counted each second.
  std::vector<std::string> answer;
  ASSERT_TRUE(orb::network::Peer::InProcess()->Command("loop 1 0 on", &answer)) << answer.at(0);
  // At least two seconds counted (a slow poll may see the count past 2).
  const std::string received = "Test pattern received: ";
  EXPECT_TRUE(Eventually([&] {
    std::string s = Status(f, 0);
    return s.rfind(received, 0) == 0 && std::atoi(s.c_str() + received.size()) >= 2;
  })) << Status(f, 0);
  EXPECT_EQ("Port #1 in normal operation", Status(f, 1));

  // Closing asks once, for the port under test, and stops its test.
  PostMessageA(f->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(0, program.Join());
  std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("A test or a loopback still runs on port #0. Stop it?", boxes[0]);
}

}  // namespace
