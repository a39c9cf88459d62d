// Popup menus chosen with the mouse and the keyboard, the menu bar,
// accelerators and item states.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/driver.h"
#include "ui/input.h"
#include "ui/windows.h"

namespace drv = orb::ui::driver;

namespace {

std::mutex g_mx;
std::vector<std::pair<UINT, WPARAM>> g_cmds;

LRESULT CALLBACK FrameProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND || m == WM_SYSCOMMAND || m == WM_INITMENUPOPUP) {
    std::lock_guard<std::mutex> l(g_mx);
    g_cmds.push_back({m, m == WM_INITMENUPOPUP ? 0 : LOWORD(wp)});
    if (m == WM_SYSCOMMAND && (wp & 0xFFF0) != SC_KEYMENU) return 0;  // the keyboard's menu: the default's
  }
  if (m == WM_USER) {  // opens the context menu
    HMENU menu = reinterpret_cast<HMENU>(wp);
    POINT p{20, 20};
    ClientToScreen(h, &p);
    return TrackPopupMenu(menu, static_cast<UINT>(lp), p.x, p.y, 0, h, nullptr);
  }
  return DefWindowProcA(h, m, wp, lp);
}

HWND MakeFrame(HMENU bar) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = FrameProc;
  wc.lpszClassName = "MenuFrame";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassA(&wc);
  return CreateWindowExA(0, "MenuFrame", "Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200, nullptr, bar,
                         nullptr, nullptr);
}

std::vector<std::pair<UINT, WPARAM>> Commands() {
  std::lock_guard<std::mutex> l(g_mx);
  auto r = g_cmds;
  g_cmds.clear();
  return r;
}

// A frame whose thread runs its message loop until the end of the test.
struct FrameThread {
  FrameThread() {
    ui = std::thread([this] {
      frame = MakeFrame(nullptr);
      MSG msg;
      while (!stop && GetMessageA(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    });
    while (!frame.load()) std::this_thread::yield();
    drv::Settle(frame);
  }
  ~FrameThread() {
    stop = true;
    PostMessageA(frame, WM_NULL, 0, 0);
    ui.join();
  }
  std::atomic<HWND> frame{nullptr};
  std::atomic<bool> stop{false};
  std::thread ui;
};

HWND PopupWindow() {
  drv::Query q;
  q.cls = "#32768";
  return drv::WaitForWindow(q, 2000);
}

TEST(Menus, ItemStatesAndRadioChecks) {
  HMENU m = CreatePopupMenu();
  AppendMenuA(m, MF_STRING, 10, "&One");
  AppendMenuA(m, MF_STRING, 11, "&Two");
  AppendMenuA(m, MF_STRING, 12, "T&hree");
  AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
  HMENU sub = CreatePopupMenu();
  AppendMenuA(sub, MF_STRING, 20, "Deep");
  AppendMenuA(m, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "&More");
  EXPECT_EQ(GetMenuItemCount(m), 5);
  EXPECT_EQ(EnableMenuItem(m, 11, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
  EXPECT_EQ(EnableMenuItem(m, 11, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
  EXPECT_EQ(EnableMenuItem(m, 99, MF_BYCOMMAND), 0xFFFFFFFFu);
  EXPECT_TRUE(CheckMenuRadioItem(m, 10, 12, 11, MF_BYCOMMAND));
  EXPECT_TRUE(GetMenuState(m, 11, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_TRUE(GetMenuState(m, 11, MF_BYCOMMAND) & MFT_RADIOCHECK);
  CheckMenuRadioItem(m, 0, 2, 2, MF_BYPOSITION);
  EXPECT_FALSE(GetMenuState(m, 11, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_TRUE(GetMenuState(m, 12, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_EQ(CheckMenuItem(m, 20, MF_BYCOMMAND | MF_CHECKED), 0u);  // found inside the submenu
  EXPECT_TRUE(GetMenuState(sub, 20, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_EQ(GetMenuItemID(m, 4), 0xFFFFFFFFu);
  EXPECT_EQ(GetSubMenu(m, 4), sub);
  EXPECT_EQ(GetMenuState(m, 4, MF_BYPOSITION) >> 8, 1u);
  MENUITEMINFOA mii{};
  mii.cbSize = sizeof mii;
  mii.fMask = MIIM_ID | MIIM_STRING | MIIM_DATA;
  mii.wID = 15;
  mii.dwTypeData = const_cast<char*>("Fifteen");
  mii.dwItemData = 0x55;
  ASSERT_TRUE(InsertMenuItemA(m, 0, TRUE, &mii));
  EXPECT_EQ(GetMenuItemID(m, 0), 15u);
  MENUITEMINFOA got{};
  char buf[32];
  got.cbSize = sizeof got;
  got.fMask = MIIM_STRING | MIIM_DATA;
  got.dwTypeData = buf;
  got.cch = sizeof buf;
  ASSERT_TRUE(GetMenuItemInfoA(m, 15, FALSE, &got));
  EXPECT_STREQ(buf, "Fifteen");
  EXPECT_EQ(got.dwItemData, 0x55u);
  EXPECT_TRUE(DeleteMenu(m, 4 + 1, MF_BYPOSITION));  // the popup goes with its submenu
  EXPECT_FALSE(IsMenu(sub));
  DestroyMenu(m);
}

TEST(Menus, TrackPopupMenuByMouseAndKeyboard) {
  Commands();
  HMENU m = CreatePopupMenu();
  AppendMenuA(m, MF_STRING, 10, "&Open");
  AppendMenuA(m, MF_STRING | MF_GRAYED, 11, "&Save");
  AppendMenuA(m, MF_STRING, 12, "E&xit");
  FrameThread thread;
  HWND frame = thread.frame;
  std::atomic<LRESULT> ret{-1};
  // With TPM_RETURNCMD the command comes back as the result.
  std::thread opener([&] { ret = SendMessageA(frame, WM_USER, reinterpret_cast<WPARAM>(m), TPM_RETURNCMD); });
  HWND popup = PopupWindow();
  ASSERT_TRUE(popup);
  // A grayed item takes no click; Exit does.
  drv::ClickAt(popup, 20, 2 + 17 + 8);
  EXPECT_TRUE(IsWindowVisible(popup));
  drv::ClickAt(popup, 20, 2 + 34 + 8);
  opener.join();
  EXPECT_EQ(ret.load(), 12);
  auto cmds = Commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds[0].first, static_cast<UINT>(WM_INITMENUPOPUP));
  for (auto& c : cmds) EXPECT_NE(c.first, static_cast<UINT>(WM_COMMAND));
  // Without it, the choice arrives as WM_COMMAND; the keyboard picks by mnemonic.
  std::thread opener2([&] { ret = SendMessageA(frame, WM_USER, reinterpret_cast<WPARAM>(m), 0); });
  popup = PopupWindow();
  ASSERT_TRUE(popup);
  drv::Key('O');
  opener2.join();
  drv::Settle(frame);
  cmds = Commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.back(), (std::pair<UINT, WPARAM>{WM_COMMAND, 10}));
  // Escape closes it with nothing chosen.
  std::thread opener3([&] { ret = SendMessageA(frame, WM_USER, reinterpret_cast<WPARAM>(m), TPM_RETURNCMD); });
  popup = PopupWindow();
  ASSERT_TRUE(popup);
  drv::Key(VK_DOWN);
  drv::Key(VK_ESCAPE);
  opener3.join();
  EXPECT_EQ(ret.load(), 0);
  DestroyMenu(m);
}

// The driver answers a tracked popup by the texts of its items: a grayed
// item is refused, an item with a submenu opens it (in front), and an item
// of the submenu ends the menu with its command.
TEST(Menus, TheDriverChoosesTrackedPopupItemsByText) {
  Commands();
  HMENU m = CreatePopupMenu();
  AppendMenuA(m, MF_STRING, 10, "&Open\tCtrl+O");
  AppendMenuA(m, MF_STRING | MF_GRAYED, 11, "&Save");
  AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
  HMENU sub = CreatePopupMenu();
  for (UINT i = 0; i < 9; ++i) {  // nine: the item count fills the popup item's second state byte
    std::string text = "Line " + std::to_string(i);
    AppendMenuA(sub, MF_STRING, 20 + i, text.c_str());
  }
  AppendMenuA(m, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "&Lines");
  FrameThread thread;
  HWND frame = thread.frame;
  std::atomic<LRESULT> ret{-1};
  std::thread opener([&] { ret = SendMessageA(frame, WM_USER, reinterpret_cast<WPARAM>(m), TPM_RETURNCMD); });
  HWND popup = drv::WaitForPopupMenu();
  ASSERT_TRUE(popup);
  EXPECT_EQ(drv::MenuItems(popup), (std::vector<std::string>{"Open", "Save", "", "Lines"}));
  EXPECT_FALSE(drv::ChooseMenuItem(popup, "Save"));
  EXPECT_FALSE(drv::ChooseMenuItem(popup, "Close"));
  EXPECT_TRUE(IsWindowVisible(popup));
  ASSERT_TRUE(drv::ChooseMenuItem(popup, "Lines"));
  HWND lines = drv::WaitForPopupMenu();
  ASSERT_TRUE(lines);
  ASSERT_NE(lines, popup) << "the submenu is in front";
  EXPECT_EQ(drv::MenuItems(lines).size(), 9u);
  ASSERT_TRUE(drv::ChooseMenuItem(lines, "Line 7"));
  opener.join();
  EXPECT_EQ(ret.load(), 27);
  EXPECT_TRUE(drv::WaitGone(popup));
  EXPECT_EQ(drv::WaitForPopupMenu(0), nullptr);
  DestroyMenu(m);
}

TEST(Menus, MenuBarAndAccelerators) {
  Commands();
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  AppendMenuA(file, MF_STRING, 40, "&New\tCtrl+N");
  AppendMenuA(file, MF_STRING | MF_GRAYED, 41, "&Print");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
  ACCEL acc[] = {{FVIRTKEY | FCONTROL, 'N', 40}, {FVIRTKEY, VK_F5, 41}, {0, 'q', 42}};
  HACCEL table = CreateAcceleratorTableA(acc, 3);
  std::atomic<HWND> frame{nullptr};
  std::atomic<bool> stop{false};
  std::thread ui([&] {
    HWND h = MakeFrame(bar);
    frame = h;
    MSG msg;
    while (!stop && GetMessageA(&msg, nullptr, 0, 0)) {
      if (TranslateAcceleratorA(h, table, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  });
  while (!frame.load()) std::this_thread::yield();
  drv::Settle(frame);
  RECT wr, cr;
  GetWindowRect(frame, &wr);
  GetClientRect(frame, &cr);
  POINT origin{0, 0};
  ClientToScreen(frame, &origin);
  EXPECT_EQ(origin.y - wr.top, 4 + 18 + 19);  // frame, caption and menu bar
  drv::Key('N', false, true);
  drv::Key(VK_F5);  // its command is grayed in the menu: nothing happens
  drv::Key('Q', true);  // "Q" is not "q", the key of the third entry
  auto cmds = Commands();
  EXPECT_EQ(cmds, (std::vector<std::pair<UINT, WPARAM>>{{WM_COMMAND, 40}}));
  drv::Type("q");
  cmds = Commands();
  EXPECT_EQ(cmds, (std::vector<std::pair<UINT, WPARAM>>{{WM_COMMAND, 42}}));
  // A click on "File" in the bar opens its popup; a click on "New" chooses it.
  POINT bar1{wr.left + 4 + 10, wr.top + 4 + 18 + 9};
  orb::ui::InjectMouse(orb::ui::MouseAction::Down, 0, bar1);
  orb::ui::InjectMouse(orb::ui::MouseAction::Up, 0, bar1);
  HWND popup = PopupWindow();
  ASSERT_TRUE(popup);
  drv::ClickAt(popup, 20, 2 + 8);
  drv::WaitGone(popup);
  drv::Settle(frame);
  cmds = Commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.back(), (std::pair<UINT, WPARAM>{WM_COMMAND, 40}));
  // The driver opens a bar item by its text, as that click does.
  EXPECT_FALSE(drv::OpenMenuBarItem(frame, "Edit"));
  ASSERT_TRUE(drv::OpenMenuBarItem(frame, "File"));
  popup = drv::WaitForPopupMenu();
  ASSERT_TRUE(popup);
  ASSERT_TRUE(drv::ChooseMenuItem(popup, "New"));
  drv::WaitGone(popup);
  drv::Settle(frame);
  cmds = Commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.back(), (std::pair<UINT, WPARAM>{WM_COMMAND, 40}));
  // The system menu sends WM_SYSCOMMAND.
  HMENU sys = GetSystemMenu(frame, FALSE);
  ASSERT_TRUE(sys);
  EXPECT_EQ(GetMenuItemID(sys, GetMenuItemCount(sys) - 1), static_cast<UINT>(SC_CLOSE));
  InsertMenuA(sys, SC_CLOSE, MF_BYCOMMAND | MF_STRING, 0x100, "About...");
  EXPECT_EQ(GetMenuItemID(sys, GetMenuItemCount(sys) - 2), 0x100u);
  stop = true;
  PostMessageA(frame, WM_NULL, 0, 0);
  ui.join();
  DestroyAcceleratorTable(table);
}

// The menu bar from the keyboard, as on Windows: Alt or F10 selects the
// bar, Alt and a letter opens the menu of that mnemonic, Left and Right move
// along the bar (also from one open menu to the next), Down, Up and Enter
// open the selected menu, Enter chooses, Esc backs out a step; a letter no
// item has beeps. Ctrl accelerators go on working.
TEST(Menus, TheMenuBarFromTheKeyboard) {
  Commands();
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu(), recent = CreatePopupMenu(), edit = CreatePopupMenu(), help = CreatePopupMenu();
  AppendMenuA(file, MF_STRING, 40, "&New\tCtrl+N");
  AppendMenuA(file, MF_STRING, 43, "&Open...");
  AppendMenuA(file, MF_POPUP, reinterpret_cast<UINT_PTR>(recent), "&Recent");
  AppendMenuA(recent, MF_STRING, 50, "&One");
  AppendMenuA(edit, MF_STRING, 44, "&Copy");
  AppendMenuA(edit, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(edit, MF_STRING, 45, "&Paste");
  AppendMenuA(help, MF_STRING, 46, "&About");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), "&Edit");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), "&Help");
  ACCEL acc[] = {{FVIRTKEY | FCONTROL, 'N', 40}};
  HACCEL table = CreateAcceleratorTableA(acc, 1);
  std::atomic<HWND> frame{nullptr};
  std::atomic<bool> stop{false};
  std::thread ui([&] {
    HWND h = MakeFrame(bar);
    // A control with the focus, as in a program's main window: the keys
    // reach it first and its default procedure hands them to the frame.
    HWND edit = CreateWindowExA(0, WC_EDIT, "", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 100, 20, h, nullptr,
                                nullptr, nullptr);
    SetFocus(edit);
    frame = h;
    MSG msg;
    while (!stop && GetMessageA(&msg, nullptr, 0, 0)) {
      if (TranslateAcceleratorA(h, table, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  });
  while (!frame.load()) std::this_thread::yield();
  drv::Settle(frame);
  struct Press {
    UINT vk;
    bool alt = false;
    bool ctrl = false;
  };
  struct Case {
    const char* what;
    std::vector<Press> keys;
    std::vector<WPARAM> commands;
    int beeps = 0;
  } cases[] = {
      {"Alt+F opens File, Enter chooses its first item", {{'F', true}, {VK_RETURN}}, {40}},
      {"Alt selects the bar, Enter opens File, Enter chooses", {{VK_MENU}, {VK_RETURN}, {VK_RETURN}}, {40}},
      {"F10, Right to Edit, Down opens it, Down skips the separator",
       {{VK_F10}, {VK_RIGHT}, {VK_DOWN}, {VK_DOWN}, {VK_RETURN}},
       {45}},
      {"Right moves from the open File menu to the Edit menu", {{'F', true}, {VK_RIGHT}, {VK_RETURN}}, {44}},
      {"Left from File wraps to Help", {{'F', true}, {VK_LEFT}, {VK_RETURN}}, {46}},
      {"a letter in an open menu chooses its item", {{'H', true}, {'A'}}, {46}},
      {"Right opens a submenu with its first item", {{'F', true}, {VK_UP}, {VK_RIGHT}, {VK_RETURN}}, {50}},
      {"a letter with the bar selected opens that menu", {{VK_MENU}, {'E'}, {VK_RETURN}}, {44}},
      {"Esc closes the menu, Esc again leaves the bar; Ctrl+N still works",
       {{'E', true}, {VK_ESCAPE}, {VK_ESCAPE}, {'N', false, true}},
       {40}},
      {"Esc backs out of the menu to the bar, where Right and Down open the next",
       {{'F', true}, {VK_ESCAPE}, {VK_RIGHT}, {VK_DOWN}, {VK_RETURN}},
       {44}},
      {"Alt with a letter no item has beeps", {{'Q', true}}, {}, 1},
      {"Alt again leaves the bar", {{VK_MENU}, {VK_MENU}, {'N', false, true}}, {40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Commands();
    const int beeps = orb::ui::BeepCount();
    for (const Press& p : c.keys) drv::Key(p.vk, false, p.ctrl, p.alt);
    drv::Settle(frame);
    std::vector<WPARAM> got;
    for (auto& [m, id] : Commands())
      if (m == WM_COMMAND) got.push_back(id);
    EXPECT_EQ(got, c.commands);
    EXPECT_EQ(orb::ui::BeepCount() - beeps, c.beeps);
    // Every menu is closed and no bar item stays selected.
    drv::Query q;
    q.cls = "#32768";
    EXPECT_FALSE(drv::WaitForWindow(q, 0)) << "a menu is still open";
    for (int i = 0; i < GetMenuItemCount(bar); ++i)
      EXPECT_FALSE(GetMenuState(bar, static_cast<UINT>(i), MF_BYPOSITION) & MF_HILITE) << "bar item " << i;
  }
  stop = true;
  PostMessageA(frame, WM_NULL, 0, 0);
  ui.join();
  DestroyAcceleratorTable(table);
}

}  // namespace
