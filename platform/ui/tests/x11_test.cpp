// A program shown on an X server (Xvfb) and clicked through it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ui/display.h"
#include "ui/driver.h"
#include "ui/render.h"
#include "ui/windows.h"

// Xlib's macros come last so that they reach nothing above.
#include "xvfb.h"

namespace {

using orbtest::WaitFor;
using orbtest::Xvfb;

std::atomic<int> g_clicks{0};

LRESULT CALLBACK AppProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND && LOWORD(wp) == 1 && HIWORD(wp) == BN_CLICKED) {
    ++g_clicks;
    SetWindowTextA(h, "Pressed");
    return 0;
  }
  if (m == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(h, m, wp, lp);
}

void SendClick(Display* d, Window w, int x, int y) {
  for (int type : {ButtonPress, ButtonRelease}) {
    XEvent e{};
    e.xbutton.type = type;
    e.xbutton.display = d;
    e.xbutton.window = w;
    e.xbutton.root = DefaultRootWindow(d);
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.button = Button1;
    e.xbutton.same_screen = True;
    XSendEvent(d, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
  }
  XFlush(d);
}

TEST(Display, ProgramShownOnXvfbAndClicked) {
  Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(orb::ui::display::Start(server.name()));
  std::atomic<HWND> frame{nullptr}, button{nullptr};
  std::thread ui([&] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = AppProc;
    wc.lpszClassName = "XApp";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassA(&wc);
    HWND h = CreateWindowExA(0, "XApp", "Shown", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 240, 120, nullptr, nullptr,
                             nullptr, nullptr);
    HWND b = CreateWindowExA(0, WC_BUTTON, "Press", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 20, 20, 90, 30, h,
                             reinterpret_cast<HMENU>(1), nullptr, nullptr);
    SendMessageA(b, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
    button = b;
    frame = h;
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  });
  ASSERT_TRUE(WaitFor([&] { return frame.load() && orb::ui::display::XWindowOf(frame) != 0; }));
  Window xw = orb::ui::display::XWindowOf(frame);
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_TRUE(d);
  // The X window stands where the window is and shows its pixels.
  orb::ui::Image img;
  ASSERT_TRUE(orb::ui::CaptureWindow(frame, &img));
  XWindowAttributes attr{};
  ASSERT_TRUE(WaitFor([&] {
    XGetWindowAttributes(d, xw, &attr);
    return attr.map_state == IsViewable && attr.width == img.width;
  }));
  EXPECT_EQ(attr.height, img.height);
  bool same = WaitFor([&] {
    orb::ui::CaptureWindow(frame, &img);
    return orbtest::XWindowShows(d, xw, img);
  });
  EXPECT_TRUE(same);
  // A click on the X window at the button presses the button.
  RECT br, wr;
  GetWindowRect(button, &br);
  GetWindowRect(frame, &wr);
  SendClick(d, xw, (br.left + br.right) / 2 - wr.left, (br.top + br.bottom) / 2 - wr.top);
  EXPECT_TRUE(WaitFor([&] { return g_clicks.load() == 1; }));
  EXPECT_EQ(orb::ui::driver::Text(frame), "Pressed");
  // Keys through X: Space on the focused button clicks it again.
  XKeyEvent k{};
  k.type = KeyPress;
  k.display = d;
  k.window = xw;
  k.root = DefaultRootWindow(d);
  k.keycode = XKeysymToKeycode(d, XStringToKeysym("space"));
  k.same_screen = True;
  XSendEvent(d, xw, True, KeyPressMask, reinterpret_cast<XEvent*>(&k));
  k.type = KeyRelease;
  XSendEvent(d, xw, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&k));
  XFlush(d);
  EXPECT_TRUE(WaitFor([&] { return g_clicks.load() == 2; }));
  // Closing through the window manager protocol ends the program.
  XEvent c{};
  c.xclient.type = ClientMessage;
  c.xclient.window = xw;
  c.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  c.xclient.format = 32;
  c.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, xw, False, NoEventMask, &c);
  XFlush(d);
  ui.join();
  EXPECT_FALSE(IsWindow(frame));
  XCloseDisplay(d);
  orb::ui::display::Stop();
}

}  // namespace
