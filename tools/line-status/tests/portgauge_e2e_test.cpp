// The line status end to end: the kernel host runs the default machine in
// this process; PortGauge runs on card 2 (K511-2P-PRI) and shows a loss of
// signal and an error burst injected through the network peer, and their
// end; on card 1 (K510-2P-PRI) it keeps showing its lines while the network
// gives them to other modules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "network/peer.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "portgauge/portgauge.h"
#include "testsupport/program_thread.h"
#include "uikit/app.h"
#include "win32/module.h"

MonitorApp* CreateMonitorApp() { return new PortGaugeApp; }

namespace {

using orb::test::Eventually;

int AnswerBox(HWND, const char*, const char*, UINT) { return IDOK; }

std::string TextOf(HWND h) {
  char text[300] = "";
  if (h) GetWindowTextA(h, text, sizeof text);
  return text;
}

class LineStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::win32::RegisterModuleFile("PortGenu.dll", ORB_PORTG_RES);
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    ASSERT_TRUE(orb::host::Start());
    ASSERT_TRUE(Eventually([] {
      EnumAdapters(nullptr);
      return IsT1E1Adapter(CardTable()[2].Type);
    }));
    SetMessageBoxProc(AnswerBox);
    peer = orb::network::Peer::InProcess();
    ASSERT_NE(nullptr, peer);
  }
  void TearDown() override {
    SetMessageBoxProc(nullptr);
    peer.reset();
    orb::host::Stop();
  }
  bool Peer(const std::string& line) {
    std::vector<std::string> answer;
    bool ok = peer->Command(line, &answer);
    EXPECT_TRUE(ok) << line << ": " << (answer.empty() ? "" : answer[0]);
    return ok;
  }
  static GaugeFrame* Frame() {
    MonitorApp* app = GetMonitorApp();
    return app ? static_cast<GaugeFrame*>(app->mainWindow) : nullptr;
  }
  // The program's window once both ports are read and polled; null when
  // that does not come.
  static GaugeFrame* Polling() {
    GaugeFrame* f = nullptr;
    const bool polling = Eventually([&] {
      f = Frame();
      return f && f->HasWindow() && f->PanelCount() == 2 && f->Panel(1)->values.ready && f->TimerPeriod() == 1000;
    });
    return polling ? f : nullptr;
  }

  orb::test::TempMachineRoot root;
  std::unique_ptr<orb::network::Peer> peer;
};

TEST_F(LineStatus, ShowsAnAlarmAndErrorsInjectedByTheNetwork) {
  std::string line = "2";
  ProgramThread program([&] { return MonitorMain(GetModuleHandleA(nullptr), nullptr, line.data(), SW_SHOWNORMAL); });
  GaugeFrame* f = Polling();
  ASSERT_NE(f, nullptr) << "both ports read and polled";
  EXPECT_EQ("K511-2P-PRI Adapter #2 Line Status", TextOf(f->Handle()));
  CsuPanel* port0 = f->Panel(0);
  EXPECT_EQ("Enabled", TextOf(port0->Item(kCsuText)));
  BlinkingLed* los = port0->Led(kLos);
  ASSERT_NE(nullptr, los);
  EXPECT_EQ(0, los->Column()) << "no alarm at start";

  ASSERT_TRUE(Peer("alarm 2 0 los on"));
  EXPECT_TRUE(Eventually([&] { return los->Column() == 2; })) << "loss of signal lit";
  EXPECT_EQ(0, f->Panel(1)->Led(kLos)->Column()) << "the other port has no alarm";
  ASSERT_TRUE(Peer("alarm 2 0 los off"));
  EXPECT_TRUE(Eventually([&] { return los->Column() == 0; })) << "and dark again";

  // An error burst: the path coding violations change once, and the
  // errored seconds count it.
  ASSERT_TRUE(Peer("errors 2 0 25"));
  EXPECT_TRUE(Eventually([&] { return TextOf(port0->Item(kErrored)) == "1"; })) << TextOf(port0->Item(kErrored));
  // The violations may come in a later poll than the errored seconds (the
  // lamp is dark before they come, too).
  EXPECT_TRUE(Eventually([&] { return port0->values.lastCount[1] == 25; })) << port0->values.lastCount[1];
  EXPECT_TRUE(Eventually([&] { return port0->Led(kPcv)->Column() == 0; })) << "the count stays: dark again";

  PostMessageA(f->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(0, program.Join());
}

// BEHAVIOUR.md, "Channelised and ATM lines": the board's lines given to
// another module under a running line status, and back.
TEST_F(LineStatus, KeepsReadingItsPortsAcrossALineChange) {
  std::string line = "1";
  ProgramThread program([&] { return MonitorMain(GetModuleHandleA(nullptr), nullptr, line.data(), SW_SHOWNORMAL); });
  GaugeFrame* f = Polling();
  ASSERT_NE(f, nullptr) << "both ports read and polled";
  // Each panel keeps showing its line's alarms, the line's module changed.
  for (const char* change : {"lines 1 isdn isdn", "lines 1 channelised-full channelised-full", "lines 1 atm isdn"}) {
    SCOPED_TRACE(change);
    ASSERT_TRUE(Peer(change));
    for (const char* state : {"on", "off"}) {
      for (const char* place : {"0", "1"}) ASSERT_TRUE(Peer(std::string("alarm 1 ") + place + " los " + state));
      const int column = std::string(state) == "on" ? 2 : 0;
      for (WORD port : {0, 1})
        EXPECT_TRUE(Eventually([&] { return f->Panel(port)->Led(kLos)->Column() == column; }))
            << "loss of signal " << state << " on port " << port;
    }
    EXPECT_TRUE(f->Active()) << "still polling";
  }
  PostMessageA(f->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(0, program.Join());
}

}  // namespace
