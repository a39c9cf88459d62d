// A window's system menu in memory: the small icon its caption shows, the
// items the menu has by the window's style, their states by the window's
// state (the program's own WM_INITMENUPOPUP has the last word), and Move
// and Size worked from the keyboard.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "res/resource.h"
#include "ui/driver.h"
#include "ui/render.h"
#include "ui/resources.h"
#include "ui/windows.h"

namespace drv = orb::ui::driver;

namespace {

HINSTANCE Me() { return orb::rc::ProgramInstance(); }

const UINT kSystemCommands[] = {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_CLOSE};

std::mutex g_mx;
std::vector<UINT> g_grayedAtOpen;  // the system commands grayed when the menu opened, as the program sees them
UINT g_enableAtOpen = 0;           // a command the program enables when the menu opens

LRESULT CALLBACK FrameProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITMENUPOPUP && HIWORD(lp)) {
    HMENU menu = reinterpret_cast<HMENU>(wp);
    std::lock_guard<std::mutex> l(g_mx);
    if (g_enableAtOpen) EnableMenuItem(menu, g_enableAtOpen, MF_BYCOMMAND | MF_ENABLED);
    g_grayedAtOpen.clear();
    for (UINT c : kSystemCommands) {
      UINT state = GetMenuState(menu, c, MF_BYCOMMAND);
      if (state != 0xFFFFFFFFu && (state & MF_GRAYED)) g_grayedAtOpen.push_back(c);
    }
    return 0;
  }
  return DefWindowProcA(h, m, wp, lp);
}

INT_PTR CALLBACK DialogProc(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

// A thread with a message loop that makes windows when asked.
class UiThread {
 public:
  UiThread() {
    thread_ = std::thread([this] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_APP) {
          (*reinterpret_cast<std::function<void()>*>(lp))();
          return 0;
        }
        return DefWindowProcA(h, m, wp, lp);
      };
      wc.lpszClassName = "SysMenuRunner";
      RegisterClassA(&wc);
      runner_ = CreateWindowExA(0, "SysMenuRunner", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    });
    while (!runner_.load()) std::this_thread::yield();
  }
  ~UiThread() {
    Run([] { PostQuitMessage(0); });
    thread_.join();
  }
  void Run(std::function<void()> f) { SendMessageA(runner_, WM_APP, 0, reinterpret_cast<LPARAM>(&f)); }
  HWND Make(const char* cls, DWORD style, DWORD ex = 0) {
    HWND h = nullptr;
    Run([&] {
      h = CreateWindowExA(ex, cls, "", style | WS_VISIBLE, 60, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
      SetForegroundWindow(h);
    });
    drv::Settle(h);
    return h;
  }

 private:
  std::atomic<HWND> runner_{nullptr};
  std::thread thread_;
};

void Register(const char* name, HICON icon, HICON small) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = FrameProc;
  wc.lpszClassName = name;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.hIcon = icon;
  wc.hIconSm = small;
  RegisterClassExA(&wc);
}

HICON Icon(HINSTANCE from, LPCSTR id, int size) {
  return static_cast<HICON>(LoadImageA(from, id, IMAGE_ICON, size, size, 0));
}

// The 16 x 16 pixels an icon shows drawn over a colour.
orb::ui::Image IconOver(HICON icon, std::uint32_t colour) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateBitmap(16, 16, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  HBRUSH brush = CreateSolidBrush(RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF));
  RECT all{0, 0, 16, 16};
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  if (icon) DrawIconEx(dc, 0, 0, icon, 16, 16, 0, nullptr, DI_NORMAL);
  SelectObject(dc, old);
  orb::ui::Image out;
  orb::ui::CaptureBitmap(bitmap, &out);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return out;
}

orb::ui::Image Part(const orb::ui::Image& img, int x, int y, int width, int height) {
  orb::ui::Image out;
  out.width = width;
  out.height = height;
  for (int row = y; row < y + height; ++row)
    for (int col = x; col < x + width; ++col) out.pixels.push_back(img.at(col, row));
  return out;
}

// The caption shows the window's small icon at its left, where a click
// opens the system menu: the small icon set on the window, else its big
// one, else its class's, else the application's. A dialog without an icon,
// a tool window and a window without a system menu show none.
TEST(SystemMenu, TheCaptionShowsTheWindowsSmallIcon) {
  UiThread ui;
  const HICON app = Icon(nullptr, IDI_APPLICATION, 16), mine = Icon(Me(), MAKEINTRESOURCEA(IDI_APP), 16),
              question = Icon(nullptr, IDI_QUESTION, 32), warning = Icon(nullptr, IDI_WARNING, 16);
  Register("IconNone", nullptr, nullptr);
  Register("IconOwn", nullptr, mine);
  enum Kind { kWindow, kDialog };
  struct Case {
    const char* what;
    Kind kind;
    const char* cls;
    DWORD style, ex;
    HICON small, big;  // set on the window
    HICON shown;       // null: none
  } const cases[] = {
      {"the class's small icon", kWindow, "IconOwn", WS_OVERLAPPEDWINDOW, 0, nullptr, nullptr, mine},
      {"a small icon set on the window", kWindow, "IconOwn", WS_OVERLAPPEDWINDOW, 0, warning, nullptr, warning},
      {"a big icon set on the window", kWindow, "IconNone", WS_OVERLAPPEDWINDOW, 0, nullptr, question, question},
      {"the application's", kWindow, "IconNone", WS_OVERLAPPEDWINDOW, 0, nullptr, nullptr, app},
      {"a dialog without an icon", kDialog, nullptr, 0, 0, nullptr, nullptr, nullptr},
      {"a dialog with an icon set", kDialog, nullptr, 0, 0, mine, nullptr, mine},
      {"a tool window", kWindow, "IconOwn", WS_OVERLAPPEDWINDOW, WS_EX_TOOLWINDOW, nullptr, nullptr, nullptr},
      {"no system menu", kWindow, "IconOwn", WS_OVERLAPPEDWINDOW & ~WS_SYSMENU, 0, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND h = nullptr;
    if (c.kind == kDialog) {
      ui.Run([&] {
        h = CreateDialogParamA(Me(), MAKEINTRESOURCEA(IDD_SETTINGS), nullptr, DialogProc, 0);
        SetWindowTextA(h, "");
        ShowWindow(h, SW_SHOW);
      });
    } else {
      h = ui.Make(c.cls, c.style, c.ex);
    }
    ASSERT_TRUE(h);
    if (c.small) SendMessageA(h, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(c.small));
    if (c.big) SendMessageA(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(c.big));
    RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
    drv::Settle(h);
    orb::ui::Image img;
    ASSERT_TRUE(orb::ui::CaptureWindow(h, &img));
    const DWORD style = static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE));
    const int frame = (style & WS_THICKFRAME) ? GetSystemMetrics(SM_CXFRAME) : GetSystemMetrics(SM_CXDLGFRAME);
    // The caption's colour, right of the icon's place (the title is empty).
    const std::uint32_t caption = img.at(frame + 40, frame + 8);
    const POINT iconAt{frame + 2, frame};
    // (Without an icon: the place's rows inside a tool window's lower caption.)
    const int rows = c.shown ? 16 : 14;
    EXPECT_EQ(Part(img, iconAt.x, iconAt.y, 16, rows).pixels, Part(IconOver(c.shown, caption), 0, 0, 16, rows).pixels);
    RECT wr;
    GetWindowRect(h, &wr);
    const LRESULT hit =
        SendMessageA(h, WM_NCHITTEST, 0, MAKELPARAM(wr.left + iconAt.x + 8, wr.top + iconAt.y + 8));
    EXPECT_EQ(hit, c.shown ? HTSYSMENU : HTCAPTION);
    ui.Run([&] { DestroyWindow(h); });
  }
}

// The items of the system menu by the window's style (a dialog's frame:
// Move and Close; a tool window's: Move, Size and Close), and their states
// by its state when the menu opens (Alt+Space).
TEST(SystemMenu, ItsItemsFollowTheWindowsStyleAndState) {
  UiThread ui;
  Register("SysStates", nullptr, nullptr);
  const std::vector<std::string> whole = {"Restore", "Move", "Size", "Minimize", "Maximize", "", "Close"};
  const DWORD fixed = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  struct Case {
    const char* what;
    DWORD style, ex;
    int show;
    UINT enabledByProgram;
    std::vector<std::string> items;
    std::vector<UINT> grayed;
  } const cases[] = {
      {"a window with a sizing border", WS_OVERLAPPEDWINDOW, 0, SW_SHOWNORMAL, 0, whole, {SC_RESTORE}},
      {"maximized", WS_OVERLAPPEDWINDOW, 0, SW_MAXIMIZE, 0, whole, {SC_MOVE, SC_SIZE, SC_MAXIMIZE}},
      {"a minimize box alone", fixed, 0, SW_SHOWNORMAL, 0, whole, {SC_RESTORE, SC_SIZE, SC_MAXIMIZE}},
      {"the program enables an item when the menu opens", fixed, 0, SW_SHOWNORMAL, SC_MAXIMIZE, whole,
       {SC_RESTORE, SC_SIZE}},
      {"a dialog's frame", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, SW_SHOWNORMAL, 0,
       {"Move", "", "Close"}, {}},
      {"a tool window", WS_OVERLAPPEDWINDOW, WS_EX_TOOLWINDOW, SW_SHOWNORMAL, 0, {"Move", "Size", "", "Close"}, {}},
      {"a tool window without a sizing border", fixed, WS_EX_TOOLWINDOW, SW_SHOWNORMAL, 0,
       {"Move", "Size", "", "Close"}, {SC_SIZE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND h = ui.Make("SysStates", c.style, c.ex);
    ASSERT_TRUE(h);
    ui.Run([&] { ShowWindow(h, c.show); });
    {
      std::lock_guard<std::mutex> l(g_mx);
      g_enableAtOpen = c.enabledByProgram;
      g_grayedAtOpen = {0xDEAD};
    }
    drv::Key(VK_SPACE, false, false, true);
    HWND popup = drv::WaitForPopupMenu();
    ASSERT_TRUE(popup) << "Alt+Space opened no menu";
    EXPECT_EQ(drv::MenuItems(popup), c.items);
    {
      std::lock_guard<std::mutex> l(g_mx);
      EXPECT_EQ(g_grayedAtOpen, c.grayed);
      g_enableAtOpen = 0;
    }
    drv::Key(VK_ESCAPE);
    EXPECT_TRUE(drv::WaitGone(popup));
    ui.Run([&] { DestroyWindow(h); });
  }
}

// Move and Size chosen from the system menu, worked with the keyboard: the
// arrows move the window (Move) or, after the first one has picked the
// edge, that edge (Size), 8 pixels a press; Enter keeps the new place, Esc
// puts the window back.
TEST(SystemMenu, MoveAndSizeWithTheKeyboard) {
  UiThread ui;
  Register("SysMove", nullptr, nullptr);
  HWND h = ui.Make("SysMove", WS_OVERLAPPEDWINDOW);
  ASSERT_TRUE(h);
  struct Case {
    const char* what;
    UINT item;  // its letter
    std::vector<UINT> keys;
    RECT by;  // the change of each side
  } const cases[] = {
      {"Move: the arrows move it, Enter keeps it there", 'M', {VK_RIGHT, VK_RIGHT, VK_DOWN, VK_RETURN}, {16, 8, 16, 8}},
      {"Move: Esc puts it back", 'M', {VK_LEFT, VK_UP, VK_ESCAPE}, {0, 0, 0, 0}},
      {"Size: the first arrow picks the edge", 'S', {VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_RETURN}, {0, 0, 16, 0}},
      {"Size: the other direction makes a corner", 'S', {VK_UP, VK_LEFT, VK_UP, VK_LEFT, VK_RETURN}, {-8, -8, 0, 0}},
      {"Size: Esc puts it back", 'S', {VK_DOWN, VK_DOWN, VK_ESCAPE}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RECT from;
    GetWindowRect(h, &from);
    drv::Key(VK_SPACE, false, false, true);
    HWND popup = drv::WaitForPopupMenu();
    ASSERT_TRUE(popup);
    drv::Key(c.item);
    EXPECT_TRUE(drv::WaitGone(popup));
    for (UINT k : c.keys) drv::Key(k);
    drv::Settle(h);
    RECT now;
    GetWindowRect(h, &now);
    EXPECT_EQ(now.left - from.left, c.by.left);
    EXPECT_EQ(now.top - from.top, c.by.top);
    EXPECT_EQ(now.right - from.right, c.by.right);
    EXPECT_EQ(now.bottom - from.bottom, c.by.bottom);
  }
  ui.Run([&] { DestroyWindow(h); });
}

}  // namespace
