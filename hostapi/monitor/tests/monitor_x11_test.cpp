// The monitor shell shown on an X server (Xvfb): the main window appears on
// the display with its title, and closing it through the window manager's
// protocol ends the program with its user closed.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/fake_hostapi.h"
#include "monitor/frame.h"
#include "monitor/monitor.h"
#include "testsupport/program_thread.h"
#include "testsupport/eventually.h"
#include "ui/display.h"
#include "ui/render.h"

// Xlib's macros come last so that they reach nothing above.
#include "testsupport/xvfb.h"

namespace {

std::atomic<MonitorFrame*> g_frame{nullptr};

class ShownApp : public MonitorApp {
 public:
  const char* AppName() override { return "MonitorOnX"; }
  const char* ResourcePrefix() override { return "MonTest"; }
  WORD IconId() override { return 0; }
  int AcceptAdapter(int type) override { return type != -1; }
  UiWindow* CreateMainWindow() override {
    auto* f = new MonitorFrame("Monitor on X", nullptr);
    f->SetBounds(60, 40, 260, 120);
    g_frame = f;
    return f;
  }
};

}  // namespace

MonitorApp* CreateMonitorApp() { return new ShownApp; }

namespace {

TEST(MonitorOnXvfb, TheFrameIsShownAndClosedThroughTheDisplay) {
  orbtest::Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(orb::ui::display::Start(server.name()));
  FakeHostApi fake;
  fake.respond = [](FakeHostApi& f, const FakePrim& p) {
    // Adapter 0 holds a board; the others are not there.
    if (p.code == MGR_OPEN_USER && !p.data.empty()) {
      f.Deliver(Prim(MGR_USER_ERR, p.session, {}, {0x7F, 0x01, 0, 22, 0, 0}));
      return;
    }
    AnswerLikeABoard(f, p);
  };
  std::string line;
  ProgramThread program([&] { return MonitorMain(nullptr, nullptr, line.data(), SW_SHOWNORMAL); });
  ASSERT_TRUE(orb::test::Eventually([&] {
    MonitorFrame* f = g_frame;
    return f && f->AdapterOpen() && orb::ui::display::XWindowOf(f->Handle()) != 0;
  }));
  HWND h = g_frame.load()->Handle();
  Window xw = orb::ui::display::XWindowOf(h);
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_TRUE(d);
  XWindowAttributes attr{};
  EXPECT_TRUE(orbtest::WaitFor([&] {
    XGetWindowAttributes(d, xw, &attr);
    return attr.map_state == IsViewable;
  }));
  char* name = nullptr;
  EXPECT_TRUE(orbtest::WaitFor([&] {
    if (name) XFree(name);
    name = nullptr;
    return XFetchName(d, xw, &name) && name && std::string(name) == "Monitor on X";
  }));
  if (name) XFree(name);

  XEvent c{};
  c.xclient.type = ClientMessage;
  c.xclient.window = xw;
  c.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  c.xclient.format = 32;
  c.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, xw, False, NoEventMask, &c);
  XFlush(d);
  EXPECT_EQ(0, program.Join());
  std::vector<WORD> codes;
  for (const FakePrim& p : fake.Sent())
    if (p.session == 0) codes.push_back(p.code);
  EXPECT_EQ((std::vector<WORD>{MGR_OPEN_USER, SVR_OPEN_USER, SVR_CLOSE_USER, MGR_CLOSE_USER}), codes);
  XCloseDisplay(d);
  orb::ui::display::Stop();
}

}  // namespace
