// Message order of creation and destruction, queues, cross-thread sends,
// timers on the virtual clock, painting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/eventually.h"
#include "ui/driver.h"
#include "ui/input.h"
#include "ui/windows.h"
#include "win32/clock.h"

namespace {

struct Logged {
  HWND hwnd;
  UINT msg;
  WPARAM wp;
};
thread_local std::vector<Logged>* g_log = nullptr;
std::vector<UINT> kQuiet = {WM_GETMINMAXINFO, WM_NCCALCSIZE, WM_GETICON, WM_NCHITTEST, WM_SETCURSOR};

LRESULT CALLBACK LogProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (g_log && std::find(kQuiet.begin(), kQuiet.end(), m) == kQuiet.end()) g_log->push_back({h, m, wp});
  return DefWindowProcA(h, m, wp, lp);
}

void RegisterLogClass() {
  static bool done = false;
  if (done) return;
  done = true;
  WNDCLASSA wc{};
  wc.lpfnWndProc = LogProc;
  wc.lpszClassName = "LogWindow";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  ASSERT_NE(RegisterClassA(&wc), 0);
}

std::vector<UINT> Messages(const std::vector<Logged>& log, HWND only = nullptr) {
  std::vector<UINT> r;
  for (auto& l : log)
    if (!only || l.hwnd == only) r.push_back(l.msg);
  return r;
}

void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

TEST(Messages, CreationOrderOfTopLevelAndChild) {
  RegisterLogClass();
  std::vector<Logged> log;
  g_log = &log;
  HWND top = CreateWindowExA(0, "LogWindow", "Top", WS_OVERLAPPEDWINDOW, 10, 10, 200, 150, nullptr, nullptr, nullptr,
                             nullptr);
  ASSERT_TRUE(top);
  EXPECT_EQ(Messages(log), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
  log.clear();
  HWND child = CreateWindowExA(0, "LogWindow", "c", WS_CHILD | WS_VISIBLE, 5, 6, 50, 20, top,
                               reinterpret_cast<HMENU>(7), nullptr, nullptr);
  ASSERT_TRUE(child);
  std::vector<UINT> expected{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_PARENTNOTIFY, WM_SHOWWINDOW,
                             WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED};
  EXPECT_EQ(Messages(log), expected);
  EXPECT_EQ(log[4].hwnd, top);
  EXPECT_EQ(LOWORD(log[4].wp), WM_CREATE);
  EXPECT_EQ(HIWORD(log[4].wp), 7);
  EXPECT_EQ(GetDlgCtrlID(child), 7);
  EXPECT_EQ(GetParent(child), top);
  log.clear();
  ShowWindow(top, SW_SHOW);
  std::vector<UINT> shown = Messages(log, top);
  std::vector<UINT> want{WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_NCACTIVATE, WM_ACTIVATE,
                         WM_SETFOCUS};
  EXPECT_EQ(shown, want);
  EXPECT_EQ(GetActiveWindow(), top);
  EXPECT_EQ(GetFocus(), top);
  DestroyWindow(top);
  g_log = nullptr;
  Pump();
}

TEST(Messages, DestructionOrderParentFirstThenChildrenLast) {
  RegisterLogClass();
  std::vector<Logged> log;
  HWND top = CreateWindowExA(0, "LogWindow", "Top", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND a = CreateWindowExA(WS_EX_NOPARENTNOTIFY, "LogWindow", "a", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr,
                           nullptr);
  HWND b = CreateWindowExA(WS_EX_NOPARENTNOTIFY, "LogWindow", "b", WS_CHILD, 0, 0, 10, 10, a, nullptr, nullptr,
                           nullptr);
  g_log = &log;
  bool childAliveInParentDestroy = false;
  ASSERT_TRUE(DestroyWindow(top));
  std::vector<std::pair<HWND, UINT>> got;
  for (auto& l : log) got.push_back({l.hwnd, l.msg});
  std::vector<std::pair<HWND, UINT>> want{{top, WM_DESTROY}, {a, WM_DESTROY},    {b, WM_DESTROY},
                                          {b, WM_NCDESTROY}, {a, WM_NCDESTROY}, {top, WM_NCDESTROY}};
  EXPECT_EQ(got, want);
  (void)childAliveInParentDestroy;
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(IsWindow(a));
  EXPECT_FALSE(IsWindow(b));
  EXPECT_EQ(SendMessageA(a, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  g_log = nullptr;
}

LRESULT CALLBACK CreateFailProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CREATE) return -1;
  return DefWindowProcA(h, m, wp, lp);
}

TEST(Windows, CreationParameterUserDataAndSubclassing) {
  static void* seen = nullptr;
  struct Local {
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
      if (m == WM_CREATE) {
        seen = reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams;
        SetWindowLongPtrA(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(seen));
      }
      if (m == WM_USER) return 10;
      return DefWindowProcA(h, m, wp, lp);
    }
    static LRESULT CALLBACK Sub(HWND h, UINT m, WPARAM wp, LPARAM lp) {
      auto old = reinterpret_cast<WNDPROC>(GetPropA(h, "old"));
      if (m == WM_USER) return 1 + CallWindowProcA(old, h, m, wp, lp);
      return CallWindowProcA(old, h, m, wp, lp);
    }
  };
  WNDCLASSA wc{};
  wc.lpfnWndProc = Local::Proc;
  wc.lpszClassName = "ParamWindow";
  ASSERT_NE(RegisterClassA(&wc), 0);
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  int token = 5;
  HWND h = CreateWindowExA(0, "ParamWindow", "x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, &token);
  ASSERT_TRUE(h);
  EXPECT_EQ(seen, &token);
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&token));
  EXPECT_EQ(SendMessageA(h, WM_USER, 0, 0), 10);
  auto old = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Local::Sub)));
  EXPECT_EQ(old, Local::Proc);
  SetPropA(h, "old", reinterpret_cast<HANDLE>(old));
  EXPECT_EQ(SendMessageA(h, WM_USER, 0, 0), 11);
  DestroyWindow(h);

  WNDCLASSA fc{};
  fc.lpfnWndProc = CreateFailProc;
  fc.lpszClassName = "FailWindow";
  RegisterClassA(&fc);
  EXPECT_EQ(CreateWindowExA(0, "FailWindow", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateWindowExA(0, "ParamWindow", "", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(Windows, GeometryAndMapping) {
  RegisterLogClass();
  HWND top = CreateWindowExA(0, "LogWindow", "T", WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME, 100, 50, 300, 200,
                             nullptr, nullptr, nullptr, nullptr);
  RECT wr, cr;
  GetWindowRect(top, &wr);
  EXPECT_EQ(wr.left, 100);
  EXPECT_EQ(wr.top, 50);
  GetClientRect(top, &cr);
  RECT adj{0, 0, cr.right, cr.bottom};
  AdjustWindowRectEx(&adj, WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME, FALSE, 0);
  EXPECT_EQ(adj.right - adj.left, 300);
  EXPECT_EQ(adj.bottom - adj.top, 200);
  HWND child = CreateWindowExA(WS_EX_CLIENTEDGE, "LogWindow", "", WS_CHILD | WS_VISIBLE, 10, 20, 40, 30, top, nullptr,
                               nullptr, nullptr);
  POINT p{0, 0};
  ClientToScreen(child, &p);
  POINT q{0, 0};
  ClientToScreen(top, &q);
  EXPECT_EQ(p.x, q.x + 10 + 2);
  EXPECT_EQ(p.y, q.y + 20 + 2);
  POINT m{1, 1};
  MapWindowPoints(child, top, &m, 1);
  EXPECT_EQ(m.x, 13);
  EXPECT_EQ(m.y, 23);
  MoveWindow(child, 30, 40, 50, 60, TRUE);
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, top, reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.right - r.left, 50);
  GetClientRect(child, &cr);
  EXPECT_EQ(cr.right, 46);
  EXPECT_EQ(cr.bottom, 56);
  POINT pt{q.x + 35, q.y + 45};
  EXPECT_NE(WindowFromPoint(pt), child);  // hidden
  ShowWindow(top, SW_SHOWNA);
  EXPECT_EQ(WindowFromPoint(pt), child);
  DestroyWindow(top);
}

// A window on a thread of its own, as a program's: it keeps the user at
// least at 200 by 150 pixels (WM_GETMINMAXINFO) and its height at 180
// (WM_SIZING), and counts the sizing steps.
struct SizedWindow {
  static std::atomic<int>& Steps() {
    static std::atomic<int> steps{0};
    return steps;
  }
  static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_GETMINMAXINFO) {
      reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = {200, 150};
      return 0;
    }
    if (m == WM_SIZING) {
      auto* r = reinterpret_cast<RECT*>(lp);
      if (r->bottom - r->top < 180) {
        if (wp == WMSZ_TOP || wp == WMSZ_TOPLEFT || wp == WMSZ_TOPRIGHT)
          r->top = r->bottom - 180;
        else
          r->bottom = r->top + 180;
      }
      ++Steps();
      return TRUE;
    }
    if (m == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcA(h, m, wp, lp);
  }
  SizedWindow() {
    thread = std::thread([this] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = "SizedWindow";
      RegisterClassA(&wc);
      hwnd = CreateWindowExA(0, "SizedWindow", "Sized", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 240, nullptr,
                             nullptr, nullptr, nullptr);
      MSG m;
      while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
      UnregisterClassA("SizedWindow", nullptr);
    });
  }
  ~SizedWindow() {
    orb::test::Eventually([&] { return hwnd.load() != nullptr; });
    PostMessageA(hwnd, WM_CLOSE, 0, 0);
    thread.join();
  }
  // Presses the button at `from`, moves to `to` and lets go, each step
  // handled before the next.
  void Drag(POINT from, POINT to) {
    namespace drv = orb::ui::driver;
    orb::ui::InjectMouse(orb::ui::MouseAction::Down, 0, from);
    drv::Settle(hwnd);
    orb::ui::InjectMouse(orb::ui::MouseAction::Move, 0, to);
    drv::Settle(hwnd);
    orb::ui::InjectMouse(orb::ui::MouseAction::Up, 0, to);
    drv::Settle(hwnd);
  }
  RECT Rect() {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
  }
  std::atomic<HWND> hwnd{nullptr};
  std::thread thread;
};

// A drag on a sizing border sizes the window: each step goes through
// WM_SIZING, which may change it, within the minimum track size.
TEST(Windows, ABorderDragSizesTheWindowWithinItsTrackSizeAndWmSizing) {
  SizedWindow w;
  ASSERT_TRUE(orb::test::Eventually([&] { return w.hwnd.load() != nullptr; }));
  // The bottom right corner, far inwards: 200 wide (the minimum), 180 high
  // (the window's own answer to WM_SIZING); the top left corner stays.
  w.Drag({399, 339}, {150, 150});
  RECT r = w.Rect();
  EXPECT_EQ(100, r.left);
  EXPECT_EQ(100, r.top);
  EXPECT_EQ(200, r.right - r.left);
  EXPECT_EQ(180, r.bottom - r.top);
  EXPECT_GE(SizedWindow::Steps(), 1);
  // The left edge, outwards by 50: the right edge stays.
  w.Drag({100, 190}, {50, 190});
  r = w.Rect();
  EXPECT_EQ(50, r.left);
  EXPECT_EQ(300, r.right);
  EXPECT_EQ(180, r.bottom - r.top);
  // The top edge, down past the minimum: the bottom edge stays.
  w.Drag({120, 100}, {120, 250});
  r = w.Rect();
  EXPECT_EQ(280, r.bottom);
  EXPECT_EQ(100, r.top) << "180 high at least";
}

// A drag on the caption moves the window, its size kept; Escape during a
// drag puts it back. (Under a window manager the caption is the window's
// only one: the manager draws none.)
TEST(Windows, ACaptionDragMovesTheWindow) {
  SizedWindow w;
  ASSERT_TRUE(orb::test::Eventually([&] { return w.hwnd.load() != nullptr; }));
  w.Drag({200, 110}, {260, 150});
  RECT r = w.Rect();
  EXPECT_EQ(160, r.left);
  EXPECT_EQ(140, r.top);
  EXPECT_EQ(300, r.right - r.left);
  EXPECT_EQ(240, r.bottom - r.top);
  namespace drv = orb::ui::driver;
  orb::ui::InjectMouse(orb::ui::MouseAction::Down, 0, {200, 150});
  drv::Settle(w.hwnd);
  orb::ui::InjectMouse(orb::ui::MouseAction::Move, 0, {100, 100});
  drv::Settle(w.hwnd);
  EXPECT_EQ(60, w.Rect().left);
  drv::Key(VK_ESCAPE);
  orb::ui::InjectMouse(orb::ui::MouseAction::Up, 0, {100, 100});
  drv::Settle(w.hwnd);
  EXPECT_EQ(160, w.Rect().left);
  EXPECT_EQ(140, w.Rect().top);
}

TEST(Messages, PostedAndQuitOrder) {
  RegisterLogClass();
  HWND h = CreateWindowExA(0, "LogWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  PostMessageA(h, WM_USER + 1, 1, 0);
  PostQuitMessage(3);
  PostMessageA(h, WM_USER + 2, 2, 0);
  PostThreadMessageA(GetWindowThreadProcessId(h, nullptr), WM_USER + 3, 3, 0);
  MSG m;
  std::vector<UINT> got;
  while (GetMessageA(&m, nullptr, 0, 0)) got.push_back(m.message);
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3}));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 3u);
  // Filters leave other messages in place.
  PostMessageA(h, WM_USER + 5, 0, 0);
  PostMessageA(h, WM_USER + 6, 0, 0);
  EXPECT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 6, WM_USER + 6, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 6));
  EXPECT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 5));
  DestroyWindow(h);
  Pump();
}

// A thread reads the keys as the input message it took last found them,
// whatever happened to them since: a letter typed with Shift held is a
// capital though Shift went up, reaching nobody, before the thread
// translated the letter; the keys as they are say Shift is up.
TEST(Messages, KeysAreReadAsTheInputMessageTakenLastFoundThem) {
  RegisterLogClass();
  HWND h = CreateWindowExA(0, "LogWindow", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_TRUE(h);
  SetActiveWindow(h);
  SetFocus(h);
  Pump();
  orb::ui::InjectKey(VK_SHIFT, true);
  orb::ui::InjectKey('A', true);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  ASSERT_EQ(m.message, static_cast<UINT>(WM_KEYDOWN));
  ASSERT_EQ(m.wParam, static_cast<WPARAM>(VK_SHIFT));
  DispatchMessageA(&m);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  ASSERT_EQ(m.wParam, static_cast<WPARAM>('A'));
  // Shift goes up for a window that takes no keys: no message comes of it.
  EnableWindow(h, FALSE);
  orb::ui::InjectKey(VK_SHIFT, false);
  EnableWindow(h, TRUE);
  EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  TranslateMessage(&m);
  DispatchMessageA(&m);
  MSG c;
  ASSERT_TRUE(PeekMessageA(&c, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(c.message, static_cast<UINT>(WM_CHAR));
  EXPECT_EQ(c.wParam, static_cast<WPARAM>('A'));
  // The letter's release comes with Shift up.
  orb::ui::InjectKey('A', false);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_KEYUP));
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
  DestroyWindow(h);
  Pump();
}

LRESULT CALLBACK DoublerProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER + 10) return static_cast<LRESULT>(wp * 2);
  return DefWindowProcA(h, m, wp, lp);
}

void RegisterDoubler() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DoublerProc;
  wc.lpszClassName = "Doubler";
  RegisterClassA(&wc);
}

TEST(Messages, CrossThreadSendBlocksUntilServedAndNestsBack) {
  RegisterDoubler();
  static HWND mainWnd = nullptr;
  mainWnd = CreateWindowExA(0, "Doubler", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(mainWnd);
  std::atomic<LRESULT> got{-1};
  std::thread t([&] {
    got = SendMessageA(mainWnd, WM_USER + 10, 21, 0);
  });
  // The sender waits until this thread reads its queue.
  while (!(GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE)) std::this_thread::yield();
  EXPECT_EQ(got.load(), -1);
  MSG m;
  while (got.load() == -1) PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
  t.join();
  EXPECT_EQ(got.load(), 42);

  // A send to a window destroyed while the message waits answers 0.
  std::atomic<LRESULT> late{-1};
  std::thread t2([&] {
    late = SendMessageA(mainWnd, WM_USER + 10, 5, 0);
  });
  while (!(GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE)) std::this_thread::yield();
  DestroyWindow(mainWnd);
  t2.join();
  EXPECT_EQ(late.load(), 0);
}

TEST(Messages, SendToThreadThatEndsAnswersZero) {
  RegisterDoubler();
  HWND other = nullptr;
  std::atomic<bool> ready{false};
  std::thread owner([&] {
    other = CreateWindowExA(0, "Doubler", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ready = true;
    // Ends without serving the send that arrives.
    while (!(GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE)) std::this_thread::yield();
  });
  while (!ready) std::this_thread::yield();
  std::atomic<LRESULT> r{-1};
  std::thread sender([&] { r = SendMessageA(other, WM_USER + 10, 4, 0); });
  owner.join();
  sender.join();
  EXPECT_EQ(r.load(), 0);
}

TEST(Messages, TimersFollowTheVirtualClock) {
  RegisterLogClass();
  orb::clk::UseVirtual(1000);
  HWND h = CreateWindowExA(0, "LogWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  std::vector<Logged> log;
  g_log = &log;
  SetTimer(h, 3, 60000, nullptr);
  Pump();
  EXPECT_TRUE(Messages(log).empty());
  orb::clk::Advance(59999);
  Pump();
  EXPECT_TRUE(Messages(log).empty());
  orb::clk::Advance(1);
  Pump();
  ASSERT_EQ(Messages(log), (std::vector<UINT>{WM_TIMER}));
  EXPECT_EQ(log[0].wp, 3u);
  // A wait for a message ends when the timer comes due.
  std::thread adv([] {
    orb::clk::AwaitTimedWaiters(1);  // GetMessage waits for the timer
    orb::clk::Advance(60000);
  });
  MSG m;
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  adv.join();
  EXPECT_TRUE(KillTimer(h, 3));
  EXPECT_FALSE(KillTimer(h, 3));
  orb::clk::Advance(120000);
  log.clear();
  Pump();
  EXPECT_TRUE(Messages(log).empty());
  g_log = nullptr;
  DestroyWindow(h);
  orb::clk::UseReal();
}

// A thread's timers that come due within a tick of each other are taken in
// one round, as the system's timer tick has it: a program whose timers run
// side by side wakes once for them, not once for each. A timer further off
// keeps its time.
TEST(Messages, TimersDueWithinATickComeInOneRound) {
  RegisterLogClass();
  orb::clk::UseVirtual(1000);
  HWND h = CreateWindowExA(0, "LogWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  std::vector<Logged> log;
  g_log = &log;
  const auto timers = [&] {
    Pump();
    std::vector<WPARAM> ids;
    for (const Logged& l : log)
      if (l.msg == WM_TIMER) ids.push_back(l.wp);
    log.clear();
    return ids;
  };
  SetTimer(h, 1, 100, nullptr);  // due at 1100
  orb::clk::Advance(3);
  SetTimer(h, 2, 100, nullptr);  // 1103
  SetTimer(h, 3, 150, nullptr);  // 1153
  orb::clk::Advance(96);
  EXPECT_TRUE(timers().empty()) << "at 1099 nothing is due";
  orb::clk::Advance(1);
  EXPECT_EQ(timers(), (std::vector<WPARAM>{1, 2})) << "at 1100";
  orb::clk::Advance(3);
  EXPECT_TRUE(timers().empty()) << "timer 2 came with timer 1";
  orb::clk::Advance(50);
  EXPECT_EQ(timers(), (std::vector<WPARAM>{3})) << "at 1153";
  orb::clk::Advance(47);
  EXPECT_EQ(timers(), (std::vector<WPARAM>{1, 2})) << "at 1200: both run from the same round";
  // A short timer is taken early by a quarter of its time at most.
  SetTimer(h, 4, 8, nullptr);  // 1208
  orb::clk::Advance(2);
  SetTimer(h, 5, 8, nullptr);  // 1210
  orb::clk::Advance(1);
  SetTimer(h, 6, 8, nullptr);  // 1211
  orb::clk::Advance(5);
  EXPECT_EQ(timers(), (std::vector<WPARAM>{4, 5})) << "at 1208";
  orb::clk::Advance(3);
  EXPECT_EQ(timers(), (std::vector<WPARAM>{6})) << "at 1211";
  g_log = nullptr;
  DestroyWindow(h);
  orb::clk::UseReal();
}

TEST(Painting, InvalidationGivesOnePaintAndSetRedrawHoldsIt) {
  static int paints = 0;
  static RECT lastPaint;
  struct Local {
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
      if (m == WM_PAINT) {
        ++paints;
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        lastPaint = ps.rcPaint;
        EndPaint(h, &ps);
        return 0;
      }
      return DefWindowProcA(h, m, wp, lp);
    }
  };
  WNDCLASSA wc{};
  wc.lpfnWndProc = Local::Proc;
  wc.lpszClassName = "PaintCounter";
  RegisterClassA(&wc);
  HWND h = CreateWindowExA(0, "PaintCounter", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 80, nullptr, nullptr, nullptr,
                           nullptr);
  Pump();
  EXPECT_EQ(paints, 1);
  RECT a{10, 10, 20, 20}, b{30, 5, 40, 15};
  InvalidateRect(h, &a, FALSE);
  InvalidateRect(h, &b, FALSE);
  Pump();
  EXPECT_EQ(paints, 2);
  EXPECT_EQ(lastPaint.left, 10);
  EXPECT_EQ(lastPaint.top, 5);
  EXPECT_EQ(lastPaint.right, 40);
  EXPECT_EQ(lastPaint.bottom, 20);
  SendMessageA(h, WM_SETREDRAW, FALSE, 0);
  InvalidateRect(h, nullptr, TRUE);
  Pump();
  EXPECT_EQ(paints, 2);
  SendMessageA(h, WM_SETREDRAW, TRUE, 0);
  Pump();
  EXPECT_EQ(paints, 3);
  InvalidateRect(h, nullptr, FALSE);
  UpdateWindow(h);
  EXPECT_EQ(paints, 4);
  DestroyWindow(h);
}

// The parent repaints the one rectangle that holds both of its invalidated
// areas; a child in it that neither area touched is painted again after it
// (the parent's erase would leave the child half drawn otherwise).
TEST(Painting, AChildInsideTheParentsMergedUpdateIsPaintedAgain) {
  static int childPaints = 0;
  struct Local {
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
      if (m == WM_PAINT) {
        ++childPaints;
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
        return 0;
      }
      return DefWindowProcA(h, m, wp, lp);
    }
  };
  WNDCLASSA wc{};
  wc.lpfnWndProc = Local::Proc;
  wc.lpszClassName = "ChildPaintCounter";
  RegisterClassA(&wc);
  HWND top = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr, nullptr,
                             nullptr);
  HWND child = CreateWindowExA(0, "ChildPaintCounter", "", WS_CHILD | WS_VISIBLE, 50, 80, 60, 20, top, nullptr,
                               nullptr, nullptr);
  Pump();
  const int before = childPaints;
  RECT above{40, 10, 120, 30}, below{40, 150, 120, 170};
  InvalidateRect(top, &above, TRUE);
  InvalidateRect(top, &below, TRUE);
  Pump();
  EXPECT_EQ(childPaints, before + 1) << "the child under the parent's repainted rectangle";
  DestroyWindow(child);
  DestroyWindow(top);
}

TEST(Windows, FocusCaptureEnableAndFind) {
  RegisterLogClass();
  HWND top = CreateWindowExA(0, "LogWindow", "Finder Title", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                             nullptr, nullptr);
  HWND c1 = CreateWindowExA(0, "LogWindow", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top, reinterpret_cast<HMENU>(1),
                            nullptr, nullptr);
  HWND c2 = CreateWindowExA(0, "LogWindow", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top, reinterpret_cast<HMENU>(2),
                            nullptr, nullptr);
  std::vector<Logged> log;
  g_log = &log;
  EXPECT_EQ(SetFocus(c1), top);
  EXPECT_EQ(GetFocus(), c1);
  log.clear();
  SetFocus(c2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].hwnd, c1);
  EXPECT_EQ(log[0].msg, static_cast<UINT>(WM_KILLFOCUS));
  EXPECT_EQ(log[1].hwnd, c2);
  EXPECT_EQ(log[1].msg, static_cast<UINT>(WM_SETFOCUS));
  log.clear();
  EXPECT_FALSE(EnableWindow(c2, FALSE));
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_FALSE(IsWindowEnabled(c2));
  EXPECT_TRUE(EnableWindow(c2, TRUE));
  SetCapture(c1);
  EXPECT_EQ(GetCapture(), c1);
  log.clear();
  SetCapture(c2);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].msg, static_cast<UINT>(WM_CAPTURECHANGED));
  ReleaseCapture();
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(FindWindowA("LogWindow", "Finder Title"), top);
  EXPECT_EQ(FindWindowA(nullptr, "Finder Title"), top);
  EXPECT_EQ(FindWindowA("LogWindow", "nothing"), nullptr);
  EXPECT_EQ(GetDlgCtrlID(GetWindow(top, GW_CHILD)), 1);  // creation order
  UINT a = RegisterWindowMessageA("ORBSET_WM_END_EDIT_NETWORK");
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageA("orbset_wm_end_edit_network"), a);
  EXPECT_NE(RegisterWindowMessageA("Other"), a);
  g_log = nullptr;
  DestroyWindow(top);
}

// A window disabled behind its modal dialog takes no focus, neither for
// itself nor for a control of its own: the dialog stays active and in front
// (a program that sets the focus on its display after a late event of its
// own would otherwise raise itself over the dialog, which then gets no click).
TEST(Windows, NoFocusInsideADisabledWindow) {
  RegisterLogClass();
  HWND owner = CreateWindowExA(0, "LogWindow", "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
  HWND view = CreateWindowExA(0, "LogWindow", "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, owner,
                              reinterpret_cast<HMENU>(1), nullptr, nullptr);
  HWND dialog = CreateWindowExA(0, "LogWindow", "Dialog", WS_POPUP | WS_VISIBLE, 50, 50, 100, 80, owner, nullptr,
                                nullptr, nullptr);
  HWND button = CreateWindowExA(0, "LogWindow", "", WS_CHILD | WS_VISIBLE, 10, 10, 40, 20, dialog,
                                reinterpret_cast<HMENU>(2), nullptr, nullptr);
  EnableWindow(owner, FALSE);
  SetFocus(button);
  ASSERT_EQ(GetActiveWindow(), dialog);
  ASSERT_EQ(GetFocus(), button);
  for (HWND target : {view, owner}) {
    EXPECT_EQ(SetFocus(target), nullptr);
    EXPECT_EQ(GetFocus(), button);
    EXPECT_EQ(GetActiveWindow(), dialog);
    EXPECT_EQ(GetWindow(owner, GW_HWNDFIRST), dialog) << "the dialog stays in front of its owner";
    EXPECT_EQ(WindowFromPoint(POINT{60, 60}), button);
  }
  // A disabled control of an enabled window takes no focus either.
  EnableWindow(owner, TRUE);
  EnableWindow(view, FALSE);
  EXPECT_EQ(SetFocus(view), nullptr);
  EXPECT_EQ(GetFocus(), button);
  DestroyWindow(dialog);
  DestroyWindow(owner);
}

// An owned window (a dialog, a tool window) stays above its owner, and so do
// the windows it owns in turn: activating or raising the owner brings them
// up with it, and an owned window put below its owner comes back just above
// it. A click where both lie reaches the owned window.
TEST(Windows, OwnedWindowsStayAboveTheirOwner) {
  RegisterLogClass();
  auto make = [](const char* title, DWORD style, int x, int y, int cx, int cy, HWND owner) {
    return CreateWindowExA(0, "LogWindow", title, style | WS_VISIBLE, x, y, cx, cy, owner, nullptr, nullptr, nullptr);
  };
  HWND owner = make("Owner", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr);
  HWND tool = make("Tool", WS_POPUP, 50, 50, 100, 80, owner);
  HWND sub = make("Sub", WS_POPUP, 70, 70, 50, 40, tool);  // owned by the tool window
  HWND other = make("Other", WS_OVERLAPPEDWINDOW, 400, 0, 200, 200, nullptr);
  auto order = [] {  // the top-level windows of this test, front first
    std::vector<std::string> r;
    for (HWND h = GetWindow(GetDesktopWindow(), GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
      char t[32] = "";
      GetWindowTextA(h, t, sizeof t);
      if (std::string(t) == "Owner" || std::string(t) == "Tool" || std::string(t) == "Sub" || std::string(t) == "Other")
        r.push_back(t);
    }
    return r;
  };
  using V = std::vector<std::string>;
  const V ownerInFront = {"Sub", "Tool", "Owner", "Other"};
  struct Case {
    const char* what;
    std::function<void()> act;
    V expected;
  } cases[] = {
      {"SetActiveWindow(owner)", [&] { SetActiveWindow(owner); }, ownerInFront},
      {"SetWindowPos(owner, HWND_TOP)",
       [&] { SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); }, ownerInFront},
      {"BringWindowToTop(owner)", [&] { BringWindowToTop(owner); }, ownerInFront},
      {"SetFocus(owner)", [&] { SetFocus(owner); }, ownerInFront},
      {"a click on the owner alone",
       [&] {
         orb::ui::InjectMouse(orb::ui::MouseAction::Down, 0, POINT{250, 150});
         orb::ui::InjectMouse(orb::ui::MouseAction::Up, 0, POINT{250, 150});
         Pump();
       },
       ownerInFront},
      {"SetWindowPos(tool, HWND_BOTTOM)",
       [&] { SetWindowPos(tool, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); },
       {"Other", "Sub", "Tool", "Owner"}},
      {"SetWindowPos(tool, after owner)",
       [&] { SetWindowPos(tool, owner, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); },
       {"Other", "Sub", "Tool", "Owner"}},
      {"SetWindowPos(sub, HWND_BOTTOM)",
       [&] { SetWindowPos(sub, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); },
       {"Other", "Sub", "Tool", "Owner"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetActiveWindow(other);  // the owner's group behind another window first
    SetWindowPos(owner, other, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ASSERT_EQ(order().front(), "Other");
    c.act();
    EXPECT_EQ(order(), c.expected);
    if (c.expected.front() != "Sub") continue;
    EXPECT_EQ(WindowFromPoint(POINT{80, 80}), sub);
    EXPECT_EQ(WindowFromPoint(POINT{60, 60}), tool);
    std::vector<Logged> log;
    g_log = &log;
    orb::ui::InjectMouse(orb::ui::MouseAction::Down, 0, POINT{60, 60});
    orb::ui::InjectMouse(orb::ui::MouseAction::Up, 0, POINT{60, 60});
    Pump();
    g_log = nullptr;
    auto got = Messages(log);
    EXPECT_NE(std::find(got.begin(), got.end(), static_cast<UINT>(WM_LBUTTONDOWN)), got.end());
    for (const Logged& l : log) {
      if (l.msg == WM_LBUTTONDOWN) {
        EXPECT_EQ(l.hwnd, tool) << "the press reached another window";
      }
    }
  }
  DestroyWindow(other);
  DestroyWindow(owner);
}

}  // namespace

namespace {

// How a window was activated, as WM_ACTIVATE tells it: a click on it gives
// WA_CLICKACTIVE, SetActiveWindow WA_ACTIVE.
TEST(Messages, ActivationTellsWhetherAClickMadeIt) {
  RegisterLogClass();
  HWND first = CreateWindowExA(0, "LogWindow", "First", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 200, 150, nullptr,
                               nullptr, nullptr, nullptr);
  HWND second = CreateWindowExA(0, "LogWindow", "Second", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 20, 200, 150,
                                nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(GetActiveWindow(), second);
  auto activation = [&](HWND h, const std::function<void()>& act) {
    std::vector<Logged> log;
    g_log = &log;
    act();
    Pump();
    g_log = nullptr;
    for (const Logged& l : log)
      if (l.hwnd == h && l.msg == WM_ACTIVATE && LOWORD(l.wp) != WA_INACTIVE) return static_cast<int>(LOWORD(l.wp));
    return -1;
  };
  EXPECT_EQ(activation(first,
                       [] {
                         orb::ui::InjectMouse(orb::ui::MouseAction::Down, 0, POINT{120, 100});
                         orb::ui::InjectMouse(orb::ui::MouseAction::Up, 0, POINT{120, 100});
                       }),
            WA_CLICKACTIVE);
  EXPECT_EQ(GetActiveWindow(), first);
  EXPECT_EQ(activation(second, [&] { SetActiveWindow(second); }), WA_ACTIVE);
  DestroyWindow(first);
  DestroyWindow(second);
}

}  // namespace
