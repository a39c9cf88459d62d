// Top-level windows on an X server with and without a window manager: a
// size or a place given from outside (by the window manager or another
// client, as `xdotool windowsize` does) becomes the window's rectangle and
// is drawn, but a window without a sizing border keeps its size; a window
// stands where the program put it, and its X window carries the program's
// name and class; a tooltip shown over it is never the window manager's
// and never takes the keyboard; the X title follows the window's text; the
// window system's activation and order reach the X focus and stacking; the
// window manager's close of an owner behind its modal box is refused; under
// a window manager that honours the no-decoration hint each window shows
// one title bar, its own.
//
// The window managers are Openbox (which honours the hint) and twm (which
// does not), each started for the test when installed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/commctrl.h"
#include "ui/display.h"
#include "ui/driver.h"
#include "ui/input.h"
#include "ui/render.h"
#include "ui/windows.h"

// Xlib's macros come last so that they reach nothing above.
#include <X11/Xatom.h>

#include "testsupport/window_manager.h"
#include "testsupport/xinput.h"

namespace drv = orb::ui::driver;
using orbtest::FocusOf;
using orbtest::InFront;
using orbtest::kOpenbox;
using orbtest::kTwm;
using orbtest::OnRoot;
using orbtest::TopOf;
using orbtest::WaitFor;
using orbtest::WindowManager;
using orbtest::Xvfb;

namespace {

// What the frame's procedure was told last.
std::atomic<int> g_sizes{0}, g_moves{0}, g_positions{0};
std::atomic<LPARAM> g_lastSize{0};
std::atomic<HWND> g_frame{nullptr}, g_button{nullptr}, g_tip{nullptr};
constexpr const char* kTipText = "Port number on which the test is performed";

LRESULT CALLBACK FrameProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (h != g_frame) return DefWindowProcA(h, m, wp, lp);  // the other window
  switch (m) {
    case WM_SIZE:
      g_lastSize = lp;
      ++g_sizes;
      return 0;
    case WM_MOVE:
      ++g_moves;
      return 0;
    case WM_WINDOWPOSCHANGED:
      ++g_positions;
      break;
    case WM_GETMINMAXINFO:
      reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = {200, 150};
      return 0;
    case WM_APP:  // a message box over the frame
      MessageBoxA(h, "Over the frame.", "Box", MB_OK);
      return 0;
    case WM_APP + 1:  // another top-level window, in front
      CreateWindowExA(0, "WmFrame", "Other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 200, 150, 300, 200, nullptr, nullptr,
                      nullptr, nullptr);
      return 0;
    case WM_APP + 2:
      SetActiveWindow(h);
      return 0;
    case WM_APP + 3:  // a window without a sizing border
      CreateWindowExA(0, "WmFrame", "Fixed", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE, 420,
                      300, 300, 200, nullptr, nullptr, nullptr, nullptr);
      return 0;
    case WM_DESTROY:
      if (h == g_frame) PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(h, m, wp, lp);
}

std::string TextProperty(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  std::string out = "<none>";
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 8)
    out.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return out;
}

bool Viewable(Display* d, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// Waits until the X window shows the window system's picture of the window
// at the window's size.
bool ShowsItsPicture(Display* d, HWND h) {
  return WaitFor([&] {
    Window xw = orb::ui::display::XWindowOf(h);
    orb::ui::Image img;
    if (!xw || !orb::ui::CaptureWindow(h, &img)) return false;
    XWindowAttributes a{};
    XGetWindowAttributes(d, xw, &a);
    return a.map_state == IsViewable && a.width == img.width && a.height == img.height &&
           orbtest::XWindowShows(d, xw, img);
  });
}

// This side's own requests may meet a window that the window manager is
// just taking into its frame (unmapped for a moment, so no picture to get):
// such refusals of the test's connection are passed over; those of any
// other connection go to the handler that was there.
Display* g_testConnection = nullptr;
int (*g_otherHandler)(Display*, XErrorEvent*) = nullptr;
int PassOver(Display* d, XErrorEvent* e) {
  if (d == g_testConnection) return 0;
  return g_otherHandler ? g_otherHandler(d, e) : 0;
}

// A window's class hint: its name and class, "<none>" without one.
std::string ClassHint(Display* d, Window w) {
  XClassHint hint{};
  if (!XGetClassHint(d, w, &hint)) return "<none>";
  std::string out = std::string(hint.res_name ? hint.res_name : "") + "/" + (hint.res_class ? hint.res_class : "");
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

void RunOnDesktop(const char* windowManager) {
  const bool withWindowManager = windowManager != nullptr;
  // Openbox honours the no-decoration hint; twm puts its own title bar above
  // every window it frames.
  const bool undecorated = withWindowManager && std::string(windowManager) == kOpenbox;
  Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.ok());
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_TRUE(d);
  std::unique_ptr<Display, int (*)(Display*)> connection(d, XCloseDisplay);
  g_testConnection = d;
  g_otherHandler = XSetErrorHandler(PassOver);
  struct Restore {
    ~Restore() {
      XSetErrorHandler(g_otherHandler);
      g_testConnection = nullptr;
    }
  } restore;
  std::unique_ptr<WindowManager> wm;
  if (withWindowManager) {
    wm = std::make_unique<WindowManager>(windowManager, server.name(), d);
    ASSERT_TRUE(wm->ready()) << "the window manager did not start";
  }
  ASSERT_TRUE(orb::ui::display::Start(server.name()));
  g_frame = g_button = g_tip = nullptr;
  // The program's thread; whatever the test finds, its windows close and
  // the display stops before the server goes.
  struct Program {
    std::thread thread;
    ~Program() {
      if (HWND h = g_frame) {
        std::vector<HWND> windows;
        EnumThreadWindows(
            GetWindowThreadProcessId(h, nullptr),
            [](HWND w, LPARAM all) {
              reinterpret_cast<std::vector<HWND>*>(all)->push_back(w);
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&windows));
        for (HWND w : windows) PostMessageA(w, WM_CLOSE, 0, 0);
      }
      if (thread.joinable()) thread.join();
      orb::ui::display::Stop();
    }
  } program;
  program.thread = std::thread([&] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = FrameProc;
    wc.lpszClassName = "WmFrame";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassA(&wc);
    HWND h = CreateWindowExA(0, "WmFrame", "Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 300, 200, nullptr,
                             nullptr, nullptr, nullptr);
    HWND button = CreateWindowExA(0, WC_BUTTON, "Press", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 90, 30, h,
                                  nullptr, nullptr, nullptr);
    // The button's tip, made as the setup's dialogs and the loop tester make
    // theirs: the always-tip style alone, at the default place.
    InitCommonControls();
    HWND tip = CreateWindowExA(0, TOOLTIPS_CLASS, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, h, nullptr, nullptr, nullptr);
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = h;
    ti.uId = reinterpret_cast<UINT_PTR>(button);
    ti.lpszText = const_cast<char*>(kTipText);
    SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
    g_button = button;
    g_tip = tip;
    g_frame = h;
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  });
  ASSERT_TRUE(WaitFor([&] { return g_frame.load() && orb::ui::display::XWindowOf(g_frame) != 0; }));
  HWND h = g_frame;
  Window xw = orb::ui::display::XWindowOf(h);
  ASSERT_TRUE(ShowsItsPicture(d, h));

  // The window stands where the program put it, the window manager's frame
  // around it: the place a program stores is the place it asks for at its
  // next start. Its X window carries the program's name and class.
  if (withWindowManager) {
    ASSERT_TRUE(WaitFor([&] { return TopOf(d, xw) != xw; })) << "the window manager took the window";
  }
  {
    RECT r{};
    EXPECT_TRUE(WaitFor([&] {
      RECT x = OnRoot(d, xw);
      GetWindowRect(h, &r);
      return x.left == 100 && x.top == 80 && r.left == 100 && r.top == 80;
    }, 5000)) << "X " << OnRoot(d, xw).left << "," << OnRoot(d, xw).top << ", window " << r.left << "," << r.top;
  }
  EXPECT_EQ(ClassHint(d, xw), "ui_tests/Ui_tests");

  // One title bar: under a window manager that honours the no-decoration
  // hint the window sits in its frame with nothing above it but the border
  // the frame has on every side.
  if (undecorated) {
    ASSERT_TRUE(WaitFor([&] { return TopOf(d, xw) != xw; })) << "the window manager took the window";
    RECT outer = OnRoot(d, TopOf(d, xw)), inner = OnRoot(d, xw);
    EXPECT_EQ(inner.top - outer.top, inner.left - outer.left) << "a title bar above the window's own";
    EXPECT_EQ(outer.bottom - inner.bottom, outer.right - inner.right);
  }

  // The pointer rests on the button: its tip shows, a pop-up of its own
  // that no window manager frames (override-redirect), whole (the X window
  // as large as the tip, the tip as wide as its text) and the keyboard
  // stays with the window.
  {
    ASSERT_TRUE(WaitFor([&] { return FocusOf(d) == xw; })) << "the window has the keyboard";
    HWND tip = g_tip;
    RECT br{};
    GetWindowRect(g_button, &br);
    orbtest::PointerTo(d, (br.left + br.right) / 2, (br.top + br.bottom) / 2);
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(tip) && ShowsItsPicture(d, tip); }, 10000))
        << "no tip shown";
    const Window xtip = orb::ui::display::XWindowOf(tip);
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(d, xtip, &a));
    EXPECT_TRUE(a.override_redirect) << "the tip is given to the window manager";
    EXPECT_EQ(TopOf(d, xtip), xtip) << "the window manager framed the tip";
    EXPECT_EQ(GetWindowLongA(tip, GWL_STYLE) & WS_CAPTION, 0) << "a caption on the tip";
    RECT tr{}, tc{};
    GetWindowRect(tip, &tr);
    GetClientRect(tip, &tc);
    EXPECT_EQ(a.width, tr.right - tr.left);
    EXPECT_EQ(a.height, tr.bottom - tr.top);
    EXPECT_EQ(tc.right, tr.right - tr.left);
    EXPECT_GE(tc.right, drv::TextWidth(tip, kTipText) + 8) << "the tip's text is cut";
    // A window manager that takes a window gives it the keyboard at once;
    // the tip's is left a moment to come.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(FocusOf(d), xw) << "the tip took the keyboard";
    EXPECT_EQ(GetActiveWindow(), h);
    SendMessageA(tip, TTM_POP, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return !Viewable(d, xtip); })) << "the tip stays on the screen";
  }

  // A size given from outside is the window's new size, with WM_SIZE, and
  // the X window shows it drawn at that size.
  int sizes = g_sizes, moves = g_moves, positions = g_positions;
  XResizeWindow(d, xw, 420, 310);
  XFlush(d);
  RECT r{};
  EXPECT_TRUE(WaitFor([&] {
    GetWindowRect(h, &r);
    return r.right - r.left == 420 && r.bottom - r.top == 310;
  })) << r.right - r.left << "x" << r.bottom - r.top;
  ASSERT_TRUE(drv::Settle(h));
  EXPECT_GT(g_sizes.load(), sizes);
  EXPECT_GT(g_positions.load(), positions);
  RECT cr;
  GetClientRect(h, &cr);
  EXPECT_EQ(g_lastSize.load(), MAKELPARAM(cr.right, cr.bottom));
  EXPECT_TRUE(ShowsItsPicture(d, h));
  EXPECT_EQ(OnRoot(d, xw).right - OnRoot(d, xw).left, 420) << "the X window keeps the size given";
  if (undecorated) {
    RECT outer = OnRoot(d, TopOf(d, xw)), inner = OnRoot(d, xw);
    EXPECT_EQ(inner.top - outer.top, inner.left - outer.left) << "a title bar above the window's own";
  }

  // A size below the window's tracking size: the window keeps its minimum,
  // and X shows it at that size.
  XResizeWindow(d, xw, 60, 40);
  XFlush(d);
  EXPECT_TRUE(WaitFor([&] {
    RECT x = OnRoot(d, xw);
    GetWindowRect(h, &r);
    return r.right - r.left == 200 && r.bottom - r.top == 150 && x.right - x.left == 200 && x.bottom - x.top == 150;
  })) << r.right - r.left << "x" << r.bottom - r.top;
  EXPECT_TRUE(ShowsItsPicture(d, h));

  // A place given from outside is the window's new place, with WM_MOVE.
  RECT before;
  GetWindowRect(h, &before);
  XMoveWindow(d, xw, 40, 30);
  XFlush(d);
  RECT x{};
  EXPECT_TRUE(WaitFor([&] {
    x = OnRoot(d, xw);
    GetWindowRect(h, &r);
    return x.left != before.left && r.left == x.left && r.top == x.top;
  })) << "X " << x.left << "," << x.top << ", window " << r.left << "," << r.top;
  ASSERT_TRUE(drv::Settle(h));
  EXPECT_GT(g_moves.load(), moves);
  EXPECT_TRUE(ShowsItsPicture(d, h));

  // The X title follows the window's text.
  SendMessageA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("Adapter 1 - K510-2P-PRI"));
  EXPECT_TRUE(WaitFor([&] {
    return TextProperty(d, xw, "WM_NAME") == "Adapter 1 - K510-2P-PRI" &&
           TextProperty(d, xw, "_NET_WM_NAME") == "Adapter 1 - K510-2P-PRI";
  })) << TextProperty(d, xw, "WM_NAME") << " / " << TextProperty(d, xw, "_NET_WM_NAME");

  // A message box over the window: in front of it, with the keyboard; once
  // answered the window has the keyboard again.
  PostMessageA(h, WM_APP, 0, 0);
  HWND box = drv::WaitForDialog(h);
  ASSERT_TRUE(box);
  ASSERT_TRUE(WaitFor([&] { return orb::ui::display::XWindowOf(box) != 0; }));
  Window xbox = orb::ui::display::XWindowOf(box);
  EXPECT_TRUE(WaitFor([&] { return InFront(d, xbox, xw); })) << "the box stands above its owner";
  EXPECT_TRUE(WaitFor([&] { return FocusOf(d) == xbox; })) << "the box has the keyboard";
  // The window manager's close of the owner behind its box is refused, with
  // a beep: the owner and its box stay.
  {
    const int beeps = orb::ui::BeepCount();
    orbtest::SendWindowManagerClose(d, xw);
    EXPECT_TRUE(WaitFor([&] { return orb::ui::BeepCount() > beeps; }, 5000)) << "no beep";
    ASSERT_TRUE(drv::Settle(h));
    ASSERT_TRUE(IsWindow(h)) << "the owner was closed behind its box";
    ASSERT_TRUE(IsWindow(box));
    EXPECT_EQ(GetActiveWindow(), box);
  }
  ASSERT_TRUE(drv::AnswerMessageBox(box, "OK"));
  ASSERT_TRUE(drv::WaitGone(box));
  EXPECT_TRUE(WaitFor([&] { return FocusOf(d) == xw; })) << "the owner has the keyboard again";

  // Another window comes in front; activating the first brings it back up.
  PostMessageA(h, WM_APP + 1, 0, 0);
  HWND other = drv::WaitForWindow({-1, "", "Other"});
  ASSERT_TRUE(other);
  ASSERT_TRUE(WaitFor([&] { return orb::ui::display::XWindowOf(other) != 0; }));
  Window xother = orb::ui::display::XWindowOf(other);
  EXPECT_TRUE(WaitFor([&] { return InFront(d, xother, xw) && FocusOf(d) == xother; }));
  PostMessageA(h, WM_APP + 2, 0, 0);
  EXPECT_TRUE(WaitFor([&] { return InFront(d, xw, xother) && FocusOf(d) == xw; }))
      << "in front: " << InFront(d, xw, xother) << ", focus " << FocusOf(d) << " (window " << xw << ", other "
      << xother << ")";

  // A window without a sizing border keeps its size, as on Windows: the
  // window manager is told so (its least and greatest size are its size),
  // and a size given from outside is refused while a place is taken.
  PostMessageA(h, WM_APP + 3, 0, 0);
  HWND fixed = drv::WaitForWindow({-1, "", "Fixed"});
  ASSERT_TRUE(fixed);
  ASSERT_TRUE(WaitFor([&] { return orb::ui::display::XWindowOf(fixed) != 0; }));
  Window xfixed = orb::ui::display::XWindowOf(fixed);
  ASSERT_TRUE(ShowsItsPicture(d, fixed));
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(d, xfixed, &hints, &supplied));
  EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
  EXPECT_EQ(hints.min_width, 300);
  EXPECT_EQ(hints.max_width, 300);
  EXPECT_EQ(hints.min_height, 200);
  EXPECT_EQ(hints.max_height, 200);
  XResizeWindow(d, xfixed, 500, 380);
  XFlush(d);
  // The refusal: X shows it at its own size again (after the size given, or
  // without ever taking it).
  EXPECT_TRUE(WaitFor([&] {
    RECT x = OnRoot(d, xfixed);
    GetWindowRect(fixed, &r);
    return x.right - x.left == 300 && x.bottom - x.top == 200 && r.right - r.left == 300 && r.bottom - r.top == 200 &&
           drv::Settle(fixed, 100);
  }, 5000)) << r.right - r.left << "x" << r.bottom - r.top;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a late notification of the size given
  GetWindowRect(fixed, &r);
  EXPECT_EQ(r.right - r.left, 300) << "the window took a size from outside";
  EXPECT_EQ(r.bottom - r.top, 200);
  EXPECT_TRUE(ShowsItsPicture(d, fixed));
  XMoveWindow(d, xfixed, 60, 50);
  XFlush(d);
  EXPECT_TRUE(WaitFor([&] {
    GetWindowRect(fixed, &r);
    return r.left == 60 && r.top == 50 && r.right - r.left == 300;
  }, 5000)) << r.left << "," << r.top << " " << r.right - r.left;
}

// The window manager's notice of a window's place, sent as the window
// manager does (a synthetic ConfigureNotify giving the place on the root).
void SendPlaceNotice(Display* d, Window w, int x, int y, int width, int height) {
  XEvent e{};
  e.xconfigure.type = ConfigureNotify;
  e.xconfigure.event = w;
  e.xconfigure.window = w;
  e.xconfigure.x = x;
  e.xconfigure.y = y;
  e.xconfigure.width = width;
  e.xconfigure.height = height;
  XSendEvent(d, w, False, StructureNotifyMask, &e);
  XFlush(d);
}

// The test plays a window manager that frames a window at the corner first
// and then moves the frame to the place the window asked for, holding the
// server meanwhile, as window managers do. Its first notice gives the
// window a size it does not take (it has no sizing border), so the window
// asks X for its own size again; X carries that request out only after
// the move and its notice. The window manager's last word is the place the
// window stands at: the window takes it, though its own request came later
// (X hands that request to the window manager, which leaves the window
// where it is and says nothing more).
TEST(WindowsOnX11, TheWindowManagersLastNoticeOfAPlaceHolds) {
  Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.ok());
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_TRUE(d);
  std::unique_ptr<Display, int (*)(Display*)> connection(d, XCloseDisplay);
  const Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(d, False);
  ASSERT_TRUE(orb::ui::display::Start(server.name()));
  std::atomic<HWND> shown{nullptr};
  struct Program {
    std::thread thread;
    std::atomic<HWND>* window;
    ~Program() {
      if (HWND h = *window) PostMessageA(h, WM_CLOSE, 0, 0);
      if (thread.joinable()) thread.join();
      orb::ui::display::Stop();
    }
  } program{{}, &shown};
  program.thread = std::thread([&] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (m == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
      }
      return DefWindowProcA(h, m, wp, lp);
    };
    wc.lpszClassName = "WmPlaced";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassA(&wc);
    shown = CreateWindowExA(0, "WmPlaced", "Placed", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 40, 40,
                            300, 200, nullptr, nullptr, nullptr, nullptr);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  });
  ASSERT_TRUE(WaitFor([&] { return shown.load() && orb::ui::display::XWindowOf(shown) != 0; }));
  HWND h = shown;
  const Window xw = orb::ui::display::XWindowOf(h);

  // The window asks to be shown: it goes into a frame at the corner.
  XEvent e{};
  ASSERT_TRUE(WaitFor([&] {
    while (XCheckTypedEvent(d, MapRequest, &e))
      if (e.xmaprequest.window == xw) return true;
    return false;
  }));
  Window frame = XCreateSimpleWindow(d, root, 0, 0, 300, 200, 0, 0, 0);
  XSelectInput(d, frame, SubstructureRedirectMask | SubstructureNotifyMask);
  XReparentWindow(d, xw, frame, 0, 0);
  XMapWindow(d, xw);
  XMapWindow(d, frame);
  XSync(d, False);

  // X carries out nobody's requests but the window manager's while it
  // frames the window: the first notice, at the corner with a size the
  // window does not take, then the move and its notice. The window manager
  // waits for no client while it holds the server (the window's display may
  // be waiting on X itself).
  XGrabServer(d);
  SendPlaceNotice(d, xw, 0, 0, 320, 220);
  XMoveWindow(d, frame, 40, 40);
  SendPlaceNotice(d, xw, 40, 40, 300, 200);
  XUngrabServer(d);
  XSync(d, False);
  const bool askedItsSize = WaitFor([&] {
    while (XCheckTypedEvent(d, ConfigureRequest, &e)) {
      const XConfigureRequestEvent& c = e.xconfigurerequest;
      if (c.window == xw && (c.value_mask & (CWWidth | CWHeight)) == (CWWidth | CWHeight) && c.width == 300 &&
          c.height == 200)
        return true;
    }
    return false;
  });
  ASSERT_TRUE(askedItsSize) << "the window did not take the first notice";

  RECT r{};
  RECT x{};
  EXPECT_TRUE(WaitFor([&] {
    x = OnRoot(d, xw);
    GetWindowRect(h, &r);
    return r.left == 40 && r.top == 40 && x.left == 40 && x.top == 40;
  }, 5000)) << "X " << x.left << "," << x.top << ", window " << r.left << "," << r.top;
  ASSERT_TRUE(drv::Settle(h));
  GetWindowRect(h, &r);
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.right - r.left, 300) << "the window took a size from outside";
  EXPECT_EQ(r.bottom - r.top, 200);
}

TEST(WindowsOnX11, WithoutAWindowManager) { RunOnDesktop(nullptr); }

TEST(WindowsOnX11, UnderAWindowManagerThatHonoursTheNoDecorationHint) {
  if (access(kOpenbox, X_OK) != 0)
    GTEST_SKIP() << "no window manager to run: " << kOpenbox << " is not installed (scripts/install-deps)";
  RunOnDesktop(kOpenbox);
}

TEST(WindowsOnX11, UnderAWindowManagerThatDrawsItsOwnTitleBar) {
  if (access(kTwm, X_OK) != 0)
    GTEST_SKIP() << "no window manager to run: " << kTwm << " is not installed (scripts/install-deps)";
  RunOnDesktop(kTwm);
}

}  // namespace
