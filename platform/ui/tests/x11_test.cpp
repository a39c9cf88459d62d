// A program shown on an X server (Xvfb) and clicked through it; a program
// whose X server goes away.
#include <gtest/gtest.h>
#include <spawn.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/display.h"
#include "ui/driver.h"
#include "ui/render.h"
#include "ui/windows.h"

// Xlib's macros come last so that they reach nothing above.
#include "testsupport/window_manager.h"
#include "testsupport/xinput.h"
#include <X11/cursorfont.h>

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
  g_clicks = 0;  // counted afresh when the test is repeated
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
  orbtest::SendWindowManagerClose(d, xw);
  ui.join();
  EXPECT_FALSE(IsWindow(frame));
  XCloseDisplay(d);
  orb::ui::display::Stop();
}

// A window that `make` creates on a thread of its own, which runs its
// messages until the window is destroyed; at the end the window is closed,
// the thread joined and the display stopped.
class ShownOnThread {
 public:
  explicit ShownOnThread(std::function<HWND()> make)
      : thread_([this, make] {
          frame_ = make();
          MSG m;
          while (GetMessageA(&m, nullptr, 0, 0)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
          }
        }) {}
  ~ShownOnThread() {
    if (frame_.load()) PostMessageA(frame_, WM_CLOSE, 0, 0);
    thread_.join();
    orb::ui::display::Stop();
  }
  // The window once X shows it (null when it never does).
  HWND Shown() {
    return WaitFor([&] { return frame_.load() && orb::ui::display::XWindowOf(frame_) != 0; }) ? frame_.load()
                                                                                                : nullptr;
  }

 private:
  std::atomic<HWND> frame_{nullptr};
  std::thread thread_;
};

// Whether the X window comes to show the window's picture.
bool XShowsWindow(Display* d, Window xw, HWND h) {
  return WaitFor([&] {
    orb::ui::Image img;
    XWindowAttributes a{};
    XGetWindowAttributes(d, xw, &a);
    return orb::ui::CaptureWindow(h, &img) && a.map_state == IsViewable && a.width == img.width &&
           orbtest::XWindowShows(d, xw, img);
  });
}

// Whether the display thread makes no round for `ms` of real time.
bool DisplayQuietFor(int ms) {
  const std::uint64_t before = orb::ui::display::LoopRounds();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return orb::ui::display::LoopRounds() == before;
}

// The display thread sleeps while nothing shown changes, even with a timer
// of the program ticking that draws nothing; a change wakes it and reaches
// X: a new title, a new picture, of which only what changed is sent.
std::atomic<int> g_ticks{0};

LRESULT CALLBACK RestingProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_TIMER:
      ++g_ticks;
      return 0;
    case WM_APP:  // the button's text changes
      SetWindowTextA(GetDlgItem(h, 1), "Again");
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(h, m, wp, lp);
  }
}

TEST(Display, TheDisplaySleepsWhileNothingShownChanges) {
  Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(orb::ui::display::Start(server.name()));
  ShownOnThread ui([] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RestingProc;
    wc.lpszClassName = "XResting";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassA(&wc);
    HWND h = CreateWindowExA(0, "XResting", "Resting", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 240, 120, nullptr,
                             nullptr, nullptr, nullptr);
    CreateWindowExA(0, WC_BUTTON, "Press", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 20, 20, 90, 30, h,
                    reinterpret_cast<HMENU>(1), nullptr, nullptr);
    SetTimer(h, 7, 20, nullptr);
    return h;
  });
  HWND h = ui.Shown();
  ASSERT_TRUE(h);
  Window xw = orb::ui::display::XWindowOf(h);
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_TRUE(d);
  std::unique_ptr<Display, int (*)(Display*)> connection(d, XCloseDisplay);
  auto showsIt = [&] { return XShowsWindow(d, xw, h); };
  ASSERT_TRUE(showsIt());

  // Once what was shown has reached X, the display thread makes no more
  // rounds while the timer goes on ticking.
  EXPECT_TRUE(WaitFor([&] { return DisplayQuietFor(200); }, 10000)) << "the display thread never rests";
  const int ticks = g_ticks;
  const std::uint64_t rounds = orb::ui::display::LoopRounds();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(orb::ui::display::LoopRounds(), rounds) << "the display thread woke with nothing to show";
  EXPECT_GT(g_ticks.load(), ticks) << "the program's timer ticked meanwhile";

  // A new title and a new picture wake it and reach X.
  SendMessageA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("Changed"));
  EXPECT_TRUE(WaitFor([&] {
    char* name = nullptr;
    bool same = XFetchName(d, xw, &name) && name && std::string(name) == "Changed";
    if (name) XFree(name);
    return same;
  })) << "the title did not reach X";
  ASSERT_TRUE(showsIt()) << "the new caption did not reach X";
  orb::ui::Image before;
  ASSERT_TRUE(orb::ui::CaptureWindow(h, &before));
  const std::uint64_t sentBefore = orb::ui::display::PixelsSent();
  PostMessageA(h, WM_APP, 0, 0);
  ASSERT_TRUE(orb::ui::driver::Settle(h));
  orb::ui::Image after;
  ASSERT_TRUE(orb::ui::CaptureWindow(h, &after));
  EXPECT_NE(after.pixels, before.pixels) << "the button was drawn again";
  EXPECT_TRUE(showsIt()) << "the new picture did not reach X";
  // Only the part that changed went to X: the button's new text, inside
  // the button.
  RECT button;
  GetWindowRect(GetDlgItem(h, 1), &button);
  const std::uint64_t sent = orb::ui::display::PixelsSent() - sentBefore;
  EXPECT_GT(sent, 0u);
  EXPECT_LE(sent, static_cast<std::uint64_t>((button.right - button.left) * (button.bottom - button.top)))
      << "a window of " << after.width << " by " << after.height << " pixels";
}

// The paints of one round reach X together once the thread has handled its
// queue, not one by one as each paint ends: the display thread wakes once
// for them, and never shows half a round.
std::atomic<int> g_shade{0}, g_painted{0};

LRESULT CALLBACK ShadeProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m != WM_PAINT) return DefWindowProcA(h, m, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  // Each takes its time: the one painted first has long ended when the
  // other one ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  HBRUSH brush = CreateSolidBrush(RGB(g_shade * 40 % 256, 90, GetDlgCtrlID(h) * 100));
  FillRect(dc, &ps.rcPaint, brush);
  DeleteObject(brush);
  EndPaint(h, &ps);
  ++g_painted;
  return 0;
}

LRESULT CALLBACK PaintRoundProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_APP:  // both children show the next shade
      ++g_shade;
      InvalidateRect(GetDlgItem(h, 1), nullptr, TRUE);
      InvalidateRect(GetDlgItem(h, 2), nullptr, TRUE);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(h, m, wp, lp);
  }
}

TEST(Display, ARoundOfPaintsReachesXAtOnce) {
  Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(orb::ui::display::Start(server.name()));
  ShownOnThread ui([] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PaintRoundProc;
    wc.lpszClassName = "XPaintRound";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassA(&wc);
    wc.lpfnWndProc = ShadeProc;
    wc.lpszClassName = "XShade";
    RegisterClassA(&wc);
    HWND h = CreateWindowExA(0, "XPaintRound", "Round", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 240, 120, nullptr,
                             nullptr, nullptr, nullptr);
    for (int id : {1, 2})
      CreateWindowExA(0, "XShade", "", WS_CHILD | WS_VISIBLE, 20 + 100 * (id - 1), 20, 80, 40, h,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    return h;
  });
  HWND h = ui.Shown();
  ASSERT_TRUE(h);
  Window xw = orb::ui::display::XWindowOf(h);
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_TRUE(d);
  std::unique_ptr<Display, int (*)(Display*)> connection(d, XCloseDisplay);
  ASSERT_TRUE(XShowsWindow(d, xw, h));
  ASSERT_TRUE(WaitFor([&] { return DisplayQuietFor(200); }, 10000)) << "the display thread never rests";

  // Counted without a look at the window meanwhile (a look from another
  // thread is a message the window's thread handles).
  const std::uint64_t rounds = orb::ui::display::LoopRounds();
  const int painted = g_painted;
  PostMessageA(h, WM_APP, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return g_painted.load() == painted + 2; }));
  ASSERT_TRUE(WaitFor([&] { return DisplayQuietFor(200); }, 10000));
  EXPECT_EQ(orb::ui::display::LoopRounds() - rounds, 1u) << "rounds of the display thread for one round of paints";
  EXPECT_TRUE(XShowsWindow(d, xw, h)) << "the new shades did not reach X";
}

// The cursor that SetCursor sets is the X windows' pointer: the watch while
// it is the system's wait cursor, the X server's own pointer again after.
TEST(Display, TheWaitCursorShowsAsAWatch) {
  Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(orb::ui::display::Start(server.name()));
  HWND h = CreateWindowExA(0, WC_STATIC, "Busy", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 200, 100, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(WaitFor([&] { return orb::ui::display::XWindowOf(h) != 0; }));
  const HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT), arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(LoadCursorA(nullptr, IDC_WAIT), wait) << "one handle per system cursor";
  EXPECT_EQ(orb::ui::display::XCursorShapeOf(h), 0u);
  HCURSOR before = SetCursor(wait);
  EXPECT_EQ(GetCursor(), wait);
  EXPECT_TRUE(WaitFor([&] { return orb::ui::display::XCursorShapeOf(h) == XC_watch; }));
  EXPECT_EQ(SetCursor(arrow), wait);
  EXPECT_TRUE(WaitFor([&] { return orb::ui::display::XCursorShapeOf(h) == 0; }));
  SetCursor(before);
  DestroyWindow(h);
  orb::ui::display::Stop();
}

// Keys a user holds together reach the window as they were held, however
// fast X hands them over: the letter typed with Shift held is a capital,
// though Shift is up again before the window reads the letter.
TEST(Display, KeysHeldTogetherAreReadAsTheyWereHeld) {
  orbtest::Desktop desktop(nullptr);
  if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
  ASSERT_TRUE(desktop.ready());
  Display* d = desktop.display();
  if (!orbtest::HasXTest(d)) GTEST_SKIP() << "the X server has no XTEST";
  ASSERT_TRUE(orb::ui::display::Start(desktop.name()));
  std::atomic<HWND> edit{nullptr};
  ShownOnThread shown([&] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RestingProc;  // ends the thread's loop with the window
    wc.lpszClassName = "XTyped";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassA(&wc);
    HWND h = CreateWindowExA(0, "XTyped", "Typed", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 240, 120, nullptr,
                             nullptr, nullptr, nullptr);
    HWND e = CreateWindowExA(0, WC_EDIT, "", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 200, 24, h, nullptr, nullptr,
                             nullptr);
    SetFocus(e);
    edit = e;
    return h;
  });
  HWND h = shown.Shown();
  ASSERT_TRUE(h);
  Window xw = orb::ui::display::XWindowOf(h);
  ASSERT_TRUE(WaitFor([&] { return orbtest::FocusOf(d) == xw; })) << "the window does not have the keyboard";
  orbtest::PressKeys(d, {XK_Shift_L, XK_a});
  orbtest::PressKeys(d, {XK_b});
  orbtest::PressKeys(d, {XK_Shift_L, XK_1});
  orbtest::PressKeys(d, {XK_c});
  std::string text;
  EXPECT_TRUE(WaitFor([&] { return (text = orb::ui::driver::Text(edit)).size() == 4; }, 10000)) << text;
  EXPECT_EQ(text, "Ab!c");
}

// Reads what a descriptor gives until `done` holds or it ends; false after
// a minute without either.
template <class Done>
bool ReadUntil(int fd, std::string* text, Done done) {
  char buf[256];
  pollfd p{fd, POLLIN, 0};
  while (!done(*text)) {
    if (poll(&p, 1, 60000) <= 0) return false;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return done(*text);
    text->append(buf, static_cast<size_t>(n));
  }
  return true;
}

// The X server ends under a program that shows a window: the program ends
// with a word of why and status 1, not with an abort.
TEST(Display, AProgramWhoseDisplayGoesAwayEndsWithStatusOne) {
  auto server = std::make_unique<Xvfb>();
  if (!server->installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server->ok());
  const std::string name = server->name();
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<std::string> env{"DISPLAY=" + name};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = ORB_UI_SHOWN_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  ASSERT_EQ(started, 0);
  std::string said, complaint;
  EXPECT_TRUE(ReadUntil(out[0], &said, [](const std::string& t) { return t.find("shown\n") != std::string::npos; }))
      << said;
  server.reset();  // the X server ends
  ReadUntil(err[0], &complaint, [](const std::string&) { return false; });
  close(out[0]);
  close(err[0]);
  int status = 0;
  bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "the program goes on without its display";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "status " + std::to_string(WEXITSTATUS(status)))
      << "\n" << complaint;
  EXPECT_NE(complaint.find("lost the connection to the X display " + name), std::string::npos) << complaint;
}

}  // namespace
