// A window's system menu and Alt+F4 as a user works them through the X
// server, with no window manager, under twm and under Openbox: the menu
// opens from Alt+Space, a click on the caption's icon and a right click on
// the caption; it is worked with the arrows, Enter, Esc, the items' letters
// and the mouse; its commands reach the window as WM_SYSCOMMAND after
// WM_INITMENU and WM_INITMENUPOPUP. Alt+F4 closes the window whichever of
// its controls has the keyboard (F4 alone drops a combo box's list), and F1
// asks for help from each of them.
//
// The input is a user's (the XTEST extension), so a window manager's own
// bindings take what they grab: Openbox opens its own window menu on
// Alt+Space and closes the window itself on Alt+F4.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/commctrl.h"
#include "ui/display.h"
#include "ui/driver.h"
#include "ui/windows.h"

// Xlib's macros come last so that they reach nothing above.
#include "testsupport/window_manager.h"
#include "testsupport/xinput.h"

namespace drv = orb::ui::driver;
using orbtest::FocusOf;
using orbtest::WaitFor;

namespace {

constexpr UINT kAboutCommand = 0x0100;  // the program's own item of its system menu

// What the frame was told, in order.
struct Seen {
  UINT msg;
  WPARAM wp;
  LPARAM lp;
};
std::mutex g_mx;
std::vector<Seen> g_seen;
std::atomic<HWND> g_frame{nullptr}, g_edit{nullptr}, g_combo{nullptr}, g_list{nullptr};

void Record(UINT m, WPARAM wp, LPARAM lp) {
  std::lock_guard<std::mutex> l(g_mx);
  g_seen.push_back({m, wp, lp});
}

bool HasSeen(UINT m) {
  std::lock_guard<std::mutex> l(g_mx);
  for (const Seen& s : g_seen)
    if (s.msg == m) return true;
  return false;
}

std::vector<Seen> Take() {
  std::lock_guard<std::mutex> l(g_mx);
  std::vector<Seen> out;
  out.swap(g_seen);
  return out;
}

LRESULT CALLBACK FrameProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITMENU:
    case WM_INITMENUPOPUP:
      Record(m, wp, lp);
      break;
    case WM_SYSCOMMAND:
      Record(m, wp, lp);
      if (wp == kAboutCommand) return 0;
      break;
    case WM_COMMAND:
      if (HIWORD(wp) == CBN_DROPDOWN) Record(m, wp, lp);
      return 0;
    case WM_HELP:
      Record(m, reinterpret_cast<WPARAM>(reinterpret_cast<HELPINFO*>(lp)->hItemHandle), 0);
      return TRUE;
    case WM_APP:  // the keyboard to a control
      SetFocus(reinterpret_cast<HWND>(wp));
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(h, m, wp, lp);
}

// The program: a frame with an item of its own in its system menu (before
// Close, as a program adds its items), an edit, a drop-down list and a list
// view. Its thread ends when the frame is destroyed.
void RunProgram() {
  InitCommonControls();
  WNDCLASSA wc{};
  wc.lpfnWndProc = FrameProc;
  wc.lpszClassName = "SysMenuFrame";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  RegisterClassA(&wc);
  HWND h = CreateWindowExA(0, "SysMenuFrame", "Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 200, 150, 360, 260, nullptr,
                           nullptr, nullptr, nullptr);
  HMENU sys = GetSystemMenu(h, FALSE);
  InsertMenuA(sys, SC_CLOSE, MF_BYCOMMAND | MF_STRING, kAboutCommand, "&About...");
  InsertMenuA(sys, SC_CLOSE, MF_BYCOMMAND | MF_SEPARATOR, 0, nullptr);
  auto child = [&](const char* cls, DWORD style, int id, int y, int height) {
    return CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 10, y, 200, height, h,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  };
  HWND edit = child(WC_EDIT, WS_BORDER, 1, 10, 22);
  HWND combo = child(WC_COMBOBOX, CBS_DROPDOWNLIST, 2, 40, 120);
  for (const char* item : {"First", "Second", "Third"})
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  SendMessageA(combo, CB_SETCURSEL, 0, 0);
  HWND list = child(WC_LISTVIEW, LVS_REPORT | WS_BORDER, 3, 80, 100);
  LVCOLUMNA column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  column.cx = 150;
  column.pszText = const_cast<char*>("Name");
  SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
  for (int i = 0; i < 3; ++i) {
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.pszText = const_cast<char*>("Row");
    SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  }
  SetFocus(edit);
  g_edit = edit;
  g_combo = combo;
  g_list = list;
  g_frame = h;
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

// An X server with the window manager of the test's parameter (none for a
// null one), the display, and the program on a thread of its own.
class SystemMenuOnX11 : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const char* manager = GetParam();
    if (manager && access(manager, X_OK) != 0) GTEST_SKIP() << manager << " is not installed (scripts/install-deps)";
    if (!server_.installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(server_.ok());
    d_ = XOpenDisplay(server_.name().c_str());
    ASSERT_TRUE(d_);
    ASSERT_TRUE(orbtest::HasXTest(d_)) << "the X server has no XTEST extension";
    if (manager) {
      wm_ = std::make_unique<orbtest::WindowManager>(manager, server_.name(), d_);
      ASSERT_TRUE(wm_->ready()) << "the window manager did not start";
    }
    ASSERT_TRUE(orb::ui::display::Start(server_.name()));
    displayed_ = true;
    Take();
  }
  void TearDown() override {
    StopProgram();
    if (displayed_) orb::ui::display::Stop();
    wm_.reset();
    if (d_) XCloseDisplay(d_);
  }

  bool Openbox() const { return GetParam() && std::string(GetParam()) == orbtest::kOpenbox; }

  // Starts the program; true once its frame is shown with the keyboard,
  // the pointer resting inside it.
  bool StartProgram() {
    StopProgram();
    program_ = std::thread(RunProgram);
    if (!WaitFor([] { return g_frame.load() && orb::ui::display::XWindowOf(g_frame) != 0; })) return false;
    const Window xw = orb::ui::display::XWindowOf(g_frame);
    RECT r;
    GetWindowRect(g_frame, &r);
    orbtest::PointerTo(d_, r.right - 30, r.bottom - 30);
    return WaitFor([&] { return FocusOf(d_) == xw; }) && drv::Settle(g_frame);
  }

  // Ends the program (a frame still there is closed).
  void StopProgram() {
    if (HWND h = g_frame; h && IsWindow(h)) PostMessageA(h, WM_CLOSE, 0, 0);
    if (program_.joinable()) program_.join();
    g_frame = nullptr;
  }

  RECT FrameRect() const {
    RECT r{};
    GetWindowRect(g_frame, &r);
    return r;
  }

  orbtest::Xvfb server_;
  Display* d_ = nullptr;
  std::unique_ptr<orbtest::WindowManager> wm_;
  bool displayed_ = false;
  std::thread program_;
};

TEST_P(SystemMenuOnX11, OpensFromTheKeyboardTheIconAndTheCaption) {
  ASSERT_TRUE(StartProgram());
  const HWND frame = g_frame;
  const HMENU sys = GetSystemMenu(frame, FALSE);
  const int border = GetSystemMetrics(SM_CXFRAME);
  const std::vector<std::string> items = {"Restore", "Move", "Size", "Minimize", "Maximize", "", "About...", "",
                                          "Close"};
  // Where the menu opens: under the icon, or where the pointer is.
  enum class At { Icon, Pointer };
  struct Way {
    const char* what;
    bool keyboard;  // Alt+Space, which Openbox keeps for its own menu
    std::function<POINT()> open;
    At at;
    std::function<void()> choose;
    WPARAM command;  // 0: nothing chosen
    bool withPointer;  // the command carries the pointer's place
  };
  const RECT r = FrameRect();
  const POINT icon{r.left + border + 10, r.top + border + 8};
  const POINT caption{(r.left + r.right) / 2, r.top + border + 8};
  auto keys = [&](std::initializer_list<KeySym> k) { orbtest::PressKeys(d_, k); };
  POINT clicked{};
  const Way ways[] = {
      {"Alt+Space, then Esc", true, [&] { keys({XK_Alt_L, XK_space}); return POINT{}; }, At::Icon,
       [&] { keys({XK_Escape}); }, 0, false},
      {"Alt+Space, then the arrows past the separator and Enter", true,
       [&] { keys({XK_Alt_L, XK_space}); return POINT{}; }, At::Icon,
       [&] {  // from Restore, selected as the menu opens, to About...
         for (int i = 0; i < 5; ++i) keys({XK_Down});
         keys({XK_Return});
       },
       kAboutCommand, false},
      {"a click on the icon, then the item's letter", false,
       [&] { orbtest::ClickOnScreen(d_, icon.x, icon.y); return icon; }, At::Icon, [&] { keys({XK_a}); },
       kAboutCommand, false},
      {"a click on the icon, then Esc", false, [&] { orbtest::ClickOnScreen(d_, icon.x, icon.y); return icon; },
       At::Icon, [&] { keys({XK_Escape}); }, 0, false},
      {"a right click on the caption, then a click on the item", false,
       [&] { orbtest::ClickOnScreen(d_, caption.x, caption.y, Button3); return caption; }, At::Pointer,
       [&] {
         RECT item{};
         ASSERT_TRUE(GetMenuItemRect(frame, sys, 6, &item));
         clicked = POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2};
         orbtest::ClickOnScreen(d_, clicked.x, clicked.y);
       },
       kAboutCommand, true},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    if (way.keyboard && Openbox()) continue;  // Openbox's own binding
    ASSERT_TRUE(drv::Settle(frame));
    Take();
    const POINT pointer = way.open();
    HWND popup = drv::WaitForPopupMenu();
    ASSERT_TRUE(popup) << "no menu opened";
    EXPECT_EQ(drv::MenuItems(popup), items);
    RECT pr{};
    GetWindowRect(popup, &pr);
    const POINT want = way.at == At::Icon ? POINT{r.left + border, r.top + border + GetSystemMetrics(SM_CYCAPTION)}
                                          : pointer;
    EXPECT_EQ(pr.left, want.x);
    EXPECT_EQ(pr.top, want.y);
    way.choose();
    ASSERT_TRUE(drv::WaitGone(popup)) << "the menu stayed open";
    ASSERT_TRUE(drv::Settle(frame));
    // The menu was made ready before it showed: WM_INITMENU, then
    // WM_INITMENUPOPUP of the system menu (its flag in the high word).
    std::vector<Seen> seen = Take();
    std::vector<UINT> order;
    std::vector<WPARAM> commands;
    for (const Seen& s : seen) {
      if (s.msg == WM_INITMENU || s.msg == WM_INITMENUPOPUP) {
        order.push_back(s.msg);
        EXPECT_EQ(reinterpret_cast<HMENU>(s.wp), sys);
        if (s.msg == WM_INITMENUPOPUP) {
          EXPECT_EQ(HIWORD(s.lp), TRUE) << "not told it is the system menu";
        }
      }
      if (s.msg == WM_SYSCOMMAND && (s.wp & 0xFFF0) != SC_KEYMENU && (s.wp & 0xFFF0) != SC_MOUSEMENU) {
        commands.push_back(s.wp);
        if (way.withPointer) {
          EXPECT_EQ(GET_X_LPARAM(s.lp), clicked.x);
          EXPECT_EQ(GET_Y_LPARAM(s.lp), clicked.y);
        }
      }
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_INITMENU, WM_INITMENUPOPUP}));
    EXPECT_EQ(commands, way.command ? std::vector<WPARAM>{way.command} : std::vector<WPARAM>{});
    EXPECT_TRUE(IsWindow(frame));
  }

  // A double click on the icon closes the window.
  Take();
  orbtest::ClickOnScreen(d_, icon.x, icon.y);
  orbtest::ClickOnScreen(d_, icon.x, icon.y);
  EXPECT_TRUE(drv::WaitGone(frame)) << "the window stayed";
  bool closed = false;
  for (const Seen& s : Take()) closed = closed || (s.msg == WM_SYSCOMMAND && (s.wp & 0xFFF0) == SC_CLOSE);
  EXPECT_TRUE(closed) << "no SC_CLOSE";
}

TEST_P(SystemMenuOnX11, AltF4ClosesTheWindowWhicheverControlHasTheKeyboard) {
  struct Focus {
    const char* what;
    std::atomic<HWND>* control;
    bool dropsOnF4;
  } const focuses[] = {
      {"an edit", &g_edit, false},
      {"a drop-down list", &g_combo, true},
      {"a list view", &g_list, false},
  };
  for (const Focus& f : focuses) {
    SCOPED_TRACE(f.what);
    ASSERT_TRUE(StartProgram());
    const HWND frame = g_frame, control = *f.control;
    PostMessageA(frame, WM_APP, reinterpret_cast<WPARAM>(control), 0);
    ASSERT_TRUE(WaitFor([&] { return drv::Focus() == control; }));
    ASSERT_TRUE(drv::Settle(frame));
    Take();
    // F1 asks for help from the control with the keyboard, once.
    orbtest::PressKeys(d_, {XK_F1});
    EXPECT_TRUE(WaitFor([] { return HasSeen(WM_HELP); }, 5000)) << "no help asked";
    ASSERT_TRUE(drv::Settle(frame));
    std::vector<HWND> helped;
    for (const Seen& s : Take())
      if (s.msg == WM_HELP) helped.push_back(reinterpret_cast<HWND>(s.wp));
    EXPECT_EQ(helped, std::vector<HWND>{control});
    if (f.dropsOnF4) {
      // F4 alone opens and closes the list.
      orbtest::PressKeys(d_, {XK_F4});
      EXPECT_TRUE(WaitFor([&] { return SendMessageA(control, CB_GETDROPPEDSTATE, 0, 0) != 0; }, 5000));
      orbtest::PressKeys(d_, {XK_F4});
      EXPECT_TRUE(WaitFor([&] { return SendMessageA(control, CB_GETDROPPEDSTATE, 0, 0) == 0; }, 5000));
    }
    ASSERT_TRUE(drv::Settle(frame));
    orbtest::PressKeys(d_, {XK_Alt_L, XK_F4});
    EXPECT_TRUE(drv::WaitGone(frame)) << "Alt+F4 left the window open";
    int closes = 0, drops = 0;
    for (const Seen& s : Take()) {
      if (s.msg == WM_SYSCOMMAND && (s.wp & 0xFFF0) == SC_CLOSE) ++closes;
      if (s.msg == WM_COMMAND) ++drops;
    }
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(drops, f.dropsOnF4 ? 1 : 0) << "Alt+F4 dropped the list";
    StopProgram();
  }
}

std::string ManagerName(const ::testing::TestParamInfo<const char*>& info) {
  if (!info.param) return "NoWindowManager";
  const std::string path = info.param;
  return path.substr(path.rfind('/') + 1);
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, SystemMenuOnX11,
                         ::testing::Values(static_cast<const char*>(nullptr), orbtest::kTwm, orbtest::kOpenbox),
                         ManagerName);

}  // namespace
