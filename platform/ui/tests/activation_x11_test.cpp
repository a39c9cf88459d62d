// The activation follows the X keyboard focus, without a window manager and
// under Openbox and twm: a window of the program loses its active caption
// (WM_NCACTIVATE and WM_ACTIVATE with WA_INACTIVE) when another X client
// takes the keyboard, and gets it back, with the focus on the control that
// had it, when the keyboard comes back; the keyboard moving between the
// program's own windows (a message box over its owner) is no change of
// program. Another program's window is brought to the front and given the
// keyboard, as a second instance of a program brings the first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/program.h"
#include "testsupport/program_thread.h"
#include "ui/display.h"
#include "ui/driver.h"
#include "ui/render.h"
#include "ui/windows.h"

// Xlib's macros come last so that they reach nothing above.
#include <X11/Xatom.h>

#include "testsupport/window_manager.h"

namespace drv = orb::ui::driver;
using orbtest::FocusOf;
using orbtest::GiveKeyboard;
using orbtest::InFront;
using orbtest::WaitFor;
using orbtest::WindowOfProcess;

namespace {

// What the dialog's procedure was told of its activation: WM_ACTIVATE and
// WM_NCACTIVATE with their wParam.
struct Told {
  std::mutex mx;
  std::vector<std::pair<UINT, WPARAM>> messages;
  void Add(UINT m, WPARAM wp) {
    std::lock_guard<std::mutex> l(mx);
    messages.emplace_back(m, wp);
  }
  size_t Count() {
    std::lock_guard<std::mutex> l(mx);
    return messages.size();
  }
  std::vector<std::pair<UINT, WPARAM>> Since(size_t mark) {
    std::lock_guard<std::mutex> l(mx);
    return {messages.begin() + static_cast<long>(std::min(mark, messages.size())), messages.end()};
  }
};
Told g_told;

constexpr int kFirstId = 100, kSecondId = 101;

INT_PTR CALLBACK WatchedDialog(HWND h, UINT m, WPARAM wp, LPARAM) {
  switch (m) {
    case WM_INITDIALOG: return TRUE;
    case WM_ACTIVATE: g_told.Add(m, LOWORD(wp)); return FALSE;
    case WM_NCACTIVATE: g_told.Add(m, wp); return FALSE;
    case WM_APP: SetFocus(GetDlgItem(h, kSecondId)); return TRUE;
    case WM_APP + 1: MessageBoxA(h, "Over the dialog.", "Box", MB_OK); return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDCANCEL) DestroyWindow(h);
      return TRUE;
    case WM_CLOSE: DestroyWindow(h); return TRUE;
    default: return FALSE;
  }
}

const DLGITEMTEMPLATE_ORB kItems[] = {
    {WC_EDIT, "first", 0, kFirstId, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 7, 7, 80, 12, 0},
    {WC_EDIT, "second", 0, kSecondId, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 7, 25, 80, 12, 0},
};

// The colour the X server shows at a point of a window (0xRRGGBB).
unsigned long PixelOf(Display* d, Window w, int x, int y) {
  XImage* xi = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!xi) return ~0ul;
  const unsigned long p = XGetPixel(xi, 0, 0) & 0xFFFFFF;
  XDestroyImage(xi);
  return p;
}

unsigned long CaptionColour(bool active) {
  const COLORREF c = GetSysColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
  return (static_cast<unsigned long>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

bool Has(const std::vector<std::pair<UINT, WPARAM>>& told, UINT m, WPARAM wp) {
  for (const auto& [msg, w] : told)
    if (msg == m && w == wp) return true;
  return false;
}

std::string Listed(const std::vector<std::pair<UINT, WPARAM>>& told) {
  std::string out;
  for (const auto& [msg, w] : told)
    out += std::string(msg == WM_ACTIVATE ? " WM_ACTIVATE(" : " WM_NCACTIVATE(") + std::to_string(w) + ")";
  return out.empty() ? " nothing" : out;
}

// The window system's display on the test's desktop, stopped at the end.
struct ShownOn {
  bool started;
  explicit ShownOn(const orbtest::Desktop& desktop) : started(orb::ui::display::Start(desktop.name())) {}
  ~ShownOn() {
    if (started) orb::ui::display::Stop();
  }
};

class ActivationOnX11 : public ::testing::TestWithParam<const char*> {};

TEST_P(ActivationOnX11, FollowsTheKeyboard) {
  orbtest::Desktop desktop(GetParam());
  if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
  ASSERT_TRUE(desktop.ready());
  Display* d = desktop.display();
  ShownOn shownOn(desktop);
  ASSERT_TRUE(shownOn.started);

  // The program: a dialog with two fields, the focus on the second.
  std::atomic<HWND> shown{nullptr};
  ProgramThread program([&] {
    DLGTEMPLATE_ORB t{};
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | WS_VISIBLE;
    t.x = 40;
    t.y = 40;
    t.cx = 160;
    t.cy = 60;
    t.caption = "Watched";
    t.fontFace = "MS Sans Serif";
    t.pointSize = 8;
    t.itemCount = 2;
    t.items = kItems;
    HWND h = CreateDialogIndirectParamA(nullptr, &t, nullptr, WatchedDialog, 0);
    shown = h;
    MSG m;
    while (IsWindow(h) && GetMessageA(&m, nullptr, 0, 0)) {
      if (IsDialogMessageA(h, &m)) continue;
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    return 0;
  });
  ASSERT_TRUE(WaitFor([&] { return shown.load() && orb::ui::display::XWindowOf(shown) != 0; }));
  const HWND dialog = shown;
  const HWND second = GetDlgItem(dialog, kSecondId);
  const Window xw = orb::ui::display::XWindowOf(dialog);
  PostMessageA(dialog, WM_APP, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return FocusOf(d) == xw && GetActiveWindow() == dialog && GetFocus() == second; }))
      << "the dialog does not have the keyboard";
  RECT r;
  GetWindowRect(dialog, &r);
  const int captionX = (r.right - r.left) * 3 / 4, captionY = 10;
  EXPECT_TRUE(WaitFor([&] { return PixelOf(d, xw, captionX, captionY) == CaptionColour(true); }))
      << "the caption is not drawn active";

  // Another client's window, with a place of its own (twm would have the
  // user place it), takes the keyboard (a window manager may give it the
  // keyboard as soon as it shows it).
  size_t mark = g_told.Count();
  const Window other = orbtest::ShowOwnWindow(d, 600, 400, 200, 150);
  ASSERT_NE(other, 0u) << "the other client's window is not shown";
  const Window clock = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  GiveKeyboard(d, other, clock, desktop.asksWindowManager());
  EXPECT_TRUE(WaitFor([&] { return FocusOf(d) == other && GetActiveWindow() == nullptr; }))
      << "the dialog stays active while another client has the keyboard";
  auto told = g_told.Since(mark);
  EXPECT_TRUE(Has(told, WM_NCACTIVATE, FALSE) && Has(told, WM_ACTIVATE, WA_INACTIVE)) << "told:" << Listed(told);
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_TRUE(WaitFor([&] { return PixelOf(d, xw, captionX, captionY) == CaptionColour(false); }))
      << "the caption is still drawn active";

  // The keyboard comes back: the dialog is active again, its focus where it
  // was.
  mark = g_told.Count();
  GiveKeyboard(d, xw, clock, desktop.asksWindowManager());
  EXPECT_TRUE(WaitFor([&] { return GetActiveWindow() == dialog && GetFocus() == second; }))
      << "active " << GetActiveWindow() << ", focus " << GetFocus() << " (the dialog " << dialog << ", its field "
      << second << ")";
  told = g_told.Since(mark);
  EXPECT_TRUE(Has(told, WM_NCACTIVATE, TRUE) && Has(told, WM_ACTIVATE, WA_ACTIVE)) << "told:" << Listed(told);
  EXPECT_TRUE(WaitFor([&] { return PixelOf(d, xw, captionX, captionY) == CaptionColour(true); }))
      << "the caption is not drawn active again";

  // A message box over the dialog: the keyboard moves between the program's
  // own windows, and the dialog is not made active again meanwhile.
  mark = g_told.Count();
  PostMessageA(dialog, WM_APP + 1, 0, 0);
  const HWND box = drv::WaitForDialog(dialog);
  ASSERT_TRUE(box);
  ASSERT_TRUE(WaitFor([&] { return orb::ui::display::XWindowOf(box) != 0; }));
  const Window xbox = orb::ui::display::XWindowOf(box);
  EXPECT_TRUE(WaitFor([&] { return FocusOf(d) == xbox && GetActiveWindow() == box; })) << "the box has no keyboard";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a late change of the X focus
  EXPECT_EQ(GetActiveWindow(), box);
  told = g_told.Since(mark);
  EXPECT_FALSE(Has(told, WM_ACTIVATE, WA_ACTIVE) || Has(told, WM_NCACTIVATE, TRUE)) << "told:" << Listed(told);

  // Another client takes the keyboard from the box; given back to the
  // dialog behind it (as a task bar does), it goes to the box, which the
  // dialog waits for.
  GiveKeyboard(d, other, clock, desktop.asksWindowManager());
  EXPECT_TRUE(WaitFor([&] { return FocusOf(d) == other && GetActiveWindow() == nullptr; }))
      << "the box stays active while another client has the keyboard";
  GiveKeyboard(d, xw, clock, desktop.asksWindowManager());
  EXPECT_TRUE(WaitFor([&] { return FocusOf(d) == xbox && GetActiveWindow() == box; }))
      << "the keyboard given to the dialog behind the box did not go to the box";
  ASSERT_TRUE(drv::AnswerMessageBox(box, "OK"));
  ASSERT_TRUE(drv::WaitGone(box));
  EXPECT_TRUE(WaitFor([&] { return FocusOf(d) == xw && GetActiveWindow() == dialog && GetFocus() == second; }))
      << "the dialog does not have the keyboard again after its box";
}

// This program's window in front with the keyboard; another program's
// window (the holder of something this program wanted) is brought forward.
TEST_P(ActivationOnX11, AnotherProgramsWindowIsBroughtForward) {
  orbtest::Desktop desktop(GetParam());
  if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
  ASSERT_TRUE(desktop.ready());
  Display* d = desktop.display();
  orb::test::Program holder;
  ASSERT_TRUE(holder.Start({ORB_UI_SHOWN_PROGRAM}, {.set = {"DISPLAY=" + desktop.name()}}));
  ASSERT_TRUE(WaitFor([&] { return holder.Out() == "shown\n" || holder.Ended(); })) << holder.Err();
  Window held = 0;
  ASSERT_TRUE(WaitFor([&] { return (held = WindowOfProcess(d, holder.pid())) != 0 && FocusOf(d) == held; }))
      << "the other program's window is not shown with the keyboard";

  ShownOn shownOn(desktop);
  ASSERT_TRUE(shownOn.started);
  std::atomic<HWND> mine{nullptr};
  ProgramThread program([&] {
    mine = CreateWindowExA(0, WC_STATIC, "Covering", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 400, 300, nullptr,
                           nullptr, nullptr, nullptr);
    MSG m;
    while (IsWindow(mine) && GetMessageA(&m, nullptr, 0, 0)) DispatchMessageA(&m);
    return 0;
  });
  ASSERT_TRUE(WaitFor([&] { return mine.load() && orb::ui::display::XWindowOf(mine) != 0; }));
  const Window covering = orb::ui::display::XWindowOf(mine);
  ASSERT_TRUE(WaitFor([&] { return InFront(d, covering, held) && FocusOf(d) == covering; }))
      << "this program's window is not in front with the keyboard";

  EXPECT_FALSE(orb::ui::display::BringForward(static_cast<unsigned long>(getppid()), 0))
      << "a process that shows no window";
  EXPECT_TRUE(orb::ui::display::BringForward(static_cast<unsigned long>(holder.pid()), 0));
  EXPECT_TRUE(WaitFor([&] { return InFront(d, held, covering) && FocusOf(d) == held; }))
      << "in front: " << InFront(d, held, covering) << ", the keyboard with " << FocusOf(d) << " (the holder's "
      << held << ", this program's " << covering << ")";
  EXPECT_TRUE(WaitFor([&] { return GetActiveWindow() == nullptr; })) << "this program's window stays active";
  EXPECT_TRUE(WaitFor([&] { return PixelOf(d, held, 150, 10) == CaptionColour(true); }))
      << "the holder's caption is not drawn active";

  orbtest::SendWindowManagerClose(d, held);
  EXPECT_EQ(holder.Wait(), 0) << holder.Err();
}

// A window that X shows only after another client has taken the keyboard
// (its window manager slow to map it) leaves the keyboard where the user
// put it meanwhile. The test's client maps the program's windows when it
// will, as a window manager does.
TEST(ActivationOnX11Late, AWindowShownLateLeavesTheKeyboardWithTheOtherClient) {
  orbtest::Desktop desktop(nullptr);
  if (!desktop.missing().empty()) GTEST_SKIP() << desktop.missing();
  ASSERT_TRUE(desktop.ready());
  Display* d = desktop.display();
  const Window other = orbtest::ShowOwnWindow(d, 600, 400, 200, 150);
  ASSERT_NE(other, 0u);
  const Window clock = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask);
  XSync(d, False);

  ShownOn shownOn(desktop);
  ASSERT_TRUE(shownOn.started);
  std::atomic<HWND> mine{nullptr};
  ProgramThread program([&] {
    mine = CreateWindowExA(0, WC_STATIC, "Late", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 300, 200, nullptr, nullptr,
                           nullptr, nullptr);
    MSG m;
    while (IsWindow(mine) && GetMessageA(&m, nullptr, 0, 0)) DispatchMessageA(&m);
    return 0;
  });
  ASSERT_TRUE(WaitFor([&] { return mine.load() && orb::ui::display::XWindowOf(mine) != 0; }));
  const Window late = orb::ui::display::XWindowOf(mine);
  ASSERT_TRUE(WaitFor([&] {
    XEvent e;
    while (XCheckTypedEvent(d, MapRequest, &e))
      if (e.xmaprequest.window == late) return true;
    return false;
  })) << "the program's window is not asked to be mapped";

  // A moment later the user gives the keyboard to the other client, and
  // then the program's window shows.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  GiveKeyboard(d, other, clock, false);
  ASSERT_TRUE(WaitFor([&] { return FocusOf(d) == other; }));
  XMapWindow(d, late);
  XSync(d, False);
  RECT r;
  GetWindowRect(mine, &r);
  ASSERT_TRUE(WaitFor([&] { return PixelOf(d, late, (r.right - r.left) * 3 / 4, 10) != ~0ul; }))
      << "the program's window is not shown";
  EXPECT_FALSE(WaitFor([&] { return FocusOf(d) != other; }, 500))
      << "the window shown late took the keyboard from the other client (it is with " << FocusOf(d)
      << "; the late window " << late << ", the other client's " << other << ")";
}

INSTANTIATE_TEST_SUITE_P(Desktops, ActivationOnX11, ::testing::ValuesIn(orbtest::kWindowManagers),
                         [](const ::testing::TestParamInfo<const char*>& info) { return orbtest::Named(info.param); });

}  // namespace
