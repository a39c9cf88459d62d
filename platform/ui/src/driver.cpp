// The test driver.
#include "ui/driver.h"

#include "ui/commctrl.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "internal.h"

namespace orb::ui::driver {

namespace {

std::string Strip(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += s[i];
  }
  return out;
}

std::string ClassOf(HWND h) {
  char buf[128] = "";
  GetClassNameA(h, buf, sizeof buf);
  return Lower(buf);
}

bool Matches(HWND h, const Query& q) {
  if (q.id >= 0 && GetDlgCtrlID(h) != q.id) return false;
  if (!q.cls.empty() && ClassOf(h) != Lower(q.cls)) return false;
  if (!q.text.empty() && Strip(Text(h)) != Strip(q.text)) return false;
  return true;
}

template <class Pred>
bool Poll(int timeoutMs, Pred pred) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

bool Settle(HWND hwnd, int timeoutMs) {
  auto w = W(hwnd);
  if (!w) return false;
  const DWORD thread = w->thread;
  auto q = QueueOf(thread);
  if (!q) return false;
  // A thread that has closed its last window has nothing of the driver's
  // left to handle, even when it goes on without a message loop.
  auto ownsWindows = [thread] {
    for (const WindowPtr& other : AllWindows())
      if (other->thread == thread) return true;
    return false;
  };
  return Poll(timeoutMs, [&] {
    const bool windows = ownsWindows();
    std::lock_guard<std::mutex> l(QMx());
    return !q->alive || ((q->waiting || !windows) && q->posted.empty() && q->sent.empty());
  });
}

namespace {

// The first visible top-level window that `accept` takes, waited for; the
// driver lets its thread settle before it gives it.
template <class Accept>
HWND WaitForTopLevel(int timeoutMs, Accept accept) {
  HWND found = nullptr;
  Poll(timeoutMs, [&] {
    for (HWND t : TopLevelWindows())
      if (IsWindowVisible(t) && accept(t)) {
        found = t;
        return true;
      }
    return false;
  });
  if (found) Settle(found);
  return found;
}

}  // namespace

HWND WaitForWindow(const Query& q, int timeoutMs) {
  return WaitForTopLevel(timeoutMs, [&](HWND t) { return Matches(t, q); });
}

HWND WaitForWindowHolding(const Query& q, const Query& control, int timeoutMs) {
  return WaitForTopLevel(timeoutMs, [&](HWND t) { return Matches(t, q) && Find(t, control); });
}

HWND WaitForDialog(HWND except, int timeoutMs) {
  return WaitForTopLevel(timeoutMs, [&](HWND t) { return t != except && ClassOf(t) == "#32770"; });
}

HWND WaitForOwnedWindow(HWND owner, int timeoutMs) {
  return WaitForTopLevel(timeoutMs, [&](HWND t) { return GetWindow(t, GW_OWNER) == owner; });
}

bool WaitGone(HWND hwnd, int timeoutMs) {
  return Poll(timeoutMs, [&] { return !IsWindow(hwnd) || !IsWindowVisible(hwnd); });
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> out;
  EnumChildWindows(
      parent,
      [](HWND h, LPARAM lp) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

HWND Find(HWND parent, const Query& q) {
  for (HWND h : Children(parent))
    if (Matches(h, q)) return h;
  return nullptr;
}

HWND FindById(HWND parent, int id) {
  Query q;
  q.id = id;
  return Find(parent, q);
}

HWND FindByText(HWND parent, const std::string& text) {
  Query q;
  q.text = text;
  return Find(parent, q);
}

bool ClickAt(HWND window, int x, int y, int button) {
  if (!IsWindow(window)) return false;
  POINT p{x, y};
  ClientToScreen(window, &p);
  Settle(window);
  InjectMouse(MouseAction::Move, button, p);
  InjectMouse(MouseAction::Down, button, p);
  Settle(window);
  if (IsWindow(window)) InjectMouse(MouseAction::Up, button, p);
  if (IsWindow(window)) Settle(window);
  return true;
}

bool Click(HWND control, int button) {
  if (!IsWindow(control)) return false;
  RECT r;
  GetClientRect(control, &r);
  return ClickAt(control, r.right / 2, r.bottom / 2, button);
}

bool DoubleClickAt(HWND window, int x, int y) {
  if (!IsWindow(window)) return false;
  POINT p{x, y};
  ClientToScreen(window, &p);
  Settle(window);
  for (int i = 0; i < 2 && IsWindow(window); ++i) {
    InjectMouse(MouseAction::Down, 0, p);
    InjectMouse(MouseAction::Up, 0, p);
  }
  if (IsWindow(window)) Settle(window);
  return true;
}

bool DoubleClick(HWND control) {
  if (!IsWindow(control)) return false;
  RECT r;
  GetClientRect(control, &r);
  return DoubleClickAt(control, r.right / 2, r.bottom / 2);
}

bool DoubleClickListItem(HWND list, const std::string& text) {
  auto items = ListItems(list);
  auto it = std::find(items.begin(), items.end(), text);
  if (it == items.end()) return false;
  WPARAM index = static_cast<WPARAM>(it - items.begin());
  SendMessageA(list, LB_SETTOPINDEX, index, 0);
  RECT ir;
  if (SendMessageA(list, LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&ir)) == LB_ERR) return false;
  return DoubleClickAt(list, (ir.left + ir.right) / 2, (ir.top + ir.bottom) / 2);
}

void Key(UINT vk, bool shift, bool ctrl, bool alt) {
  HWND target = Focus() ? Focus() : GetActiveWindow();
  if (target) Settle(target);
  // The program reads the shift state when it translates the key: each step
  // is handled before the next one changes the state.
  auto step = [&](UINT k, bool down) {
    InjectKey(k, down);
    HWND t = Focus() ? Focus() : GetActiveWindow();
    if (t) Settle(t);
  };
  if (shift) step(VK_SHIFT, true);
  if (ctrl) step(VK_CONTROL, true);
  if (alt) step(VK_MENU, true);
  step(vk, true);
  step(vk, false);
  if (alt) step(VK_MENU, false);
  if (ctrl) step(VK_CONTROL, false);
  if (shift) step(VK_SHIFT, false);
  if (target && IsWindow(target)) Settle(target);
}

void Type(const std::string& text) {
  for (char c : text) {
    UINT vk;
    bool shift;
    if (c == '\n') {
      Key(VK_RETURN);
      continue;
    }
    if (!KeyForChar(c, &vk, &shift)) continue;
    Key(vk, shift);
  }
}

bool FocusAndType(HWND control, const std::string& text) {
  if (!Click(control)) return false;
  Type(text);
  return true;
}

HWND WaitForPopupMenu(int timeoutMs) {
  HWND found = nullptr;
  Poll(timeoutMs, [&] {
    for (HWND t : TopLevelWindows())  // front first
      if (IsWindowVisible(t) && MenuOfPopup(t)) {
        found = t;
        return true;
      }
    return false;
  });
  if (found) Settle(found);
  return found;
}

namespace {

// A popup item's state holds its submenu's item count in its second
// byte, where a plain item has its separator flag.
bool IsSeparator(UINT state) { return !(state & MF_POPUP) && (state & MF_SEPARATOR); }

std::string ItemText(HMENU menu, int position) {
  char text[256] = "";
  GetMenuStringA(menu, static_cast<UINT>(position), text, sizeof text, MF_BYPOSITION);
  std::string s = Strip(text);
  return s.substr(0, s.find('\t'));
}

}  // namespace

std::vector<std::string> MenuItems(HWND popup) {
  std::vector<std::string> out;
  HMENU menu = MenuOfPopup(popup);
  int n = menu ? GetMenuItemCount(menu) : 0;
  for (int i = 0; i < n; ++i)
    out.push_back(IsSeparator(GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION)) ? std::string()
                                                                                      : ItemText(menu, i));
  return out;
}

bool ChooseMenuItem(HWND popup, const std::string& text) {
  HMENU menu = MenuOfPopup(popup);
  int n = menu ? GetMenuItemCount(menu) : 0;
  for (int i = 0; i < n; ++i) {
    UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    if (IsSeparator(state) || ItemText(menu, i) != text) continue;
    if (state & (MF_GRAYED | MF_DISABLED)) return false;
    RECT r{};
    if (!PopupItemRect(popup, i, &r)) return false;
    // Client coordinates of the popup: its item rectangles lie inside its
    // border.
    return ClickAt(popup, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  return false;
}

bool OpenMenuBarItem(HWND window, const std::string& text) {
  HMENU bar = GetMenu(window);
  int n = bar ? GetMenuItemCount(bar) : 0;
  for (int i = 0; i < n; ++i) {
    if (ItemText(bar, i) != text) continue;
    if (GetMenuState(bar, static_cast<UINT>(i), MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED)) return false;
    RECT r{};
    if (!MenuBarItemRect(window, i, &r)) return false;
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ScreenToClient(window, &p);
    return ClickAt(window, p.x, p.y);
  }
  return false;
}

std::string Text(HWND h) {
  if (!IsWindow(h)) return std::string();
  int n = static_cast<int>(SendMessageA(h, WM_GETTEXTLENGTH, 0, 0));
  std::string s(static_cast<size_t>(n) + 1, '\0');
  int got = static_cast<int>(SendMessageA(h, WM_GETTEXT, static_cast<WPARAM>(n + 1), reinterpret_cast<LPARAM>(s.data())));
  s.resize(static_cast<size_t>(std::max(0, got)));
  return s;
}

int TextWidth(HWND control, const std::string& text) {
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return size.cx;
}

int CheckState(HWND b) { return static_cast<int>(SendMessageA(b, BM_GETCHECK, 0, 0)); }

int ListSelection(HWND list) {
  bool combo = ClassOf(list) == "combobox";
  return static_cast<int>(SendMessageA(list, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
}

std::vector<int> ListSelections(HWND list) {
  int n = static_cast<int>(SendMessageA(list, LB_GETSELCOUNT, 0, 0));
  if (n <= 0) return {};
  std::vector<int> out(static_cast<size_t>(n));
  SendMessageA(list, LB_GETSELITEMS, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(out.data()));
  return out;
}

std::string ListViewText(HWND list, int row, int column) {
  char text[512] = "";
  LVITEMA item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return text;
}

std::vector<std::string> ListItems(HWND list) {
  if (ClassOf(list) == "syslistview32") {
    std::vector<std::string> out;
    const int n = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) out.push_back(ListViewText(list, i));
    return out;
  }
  bool combo = ClassOf(list) == "combobox";
  int n = static_cast<int>(SendMessageA(list, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0));
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    int len = static_cast<int>(SendMessageA(list, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, static_cast<WPARAM>(i), 0));
    std::string s(static_cast<size_t>(std::max(len, 0)) + 16, '\0');
    SendMessageA(list, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
    s.resize(std::strlen(s.c_str()));
    out.push_back(s);
  }
  return out;
}

bool SelectListItem(HWND list, const std::string& text) {
  bool combo = ClassOf(list) == "combobox";
  HWND lb = list;
  if (combo) {
    // Drop the list down with a click on the button, then click the item.
    RECT r;
    GetClientRect(list, &r);
    ClickAt(list, r.right - 4, r.bottom / 2);
    lb = nullptr;
    for (HWND t : TopLevelWindows())
      if (ClassOf(t) == "combolbox" && IsWindowVisible(t) && GetWindow(t, GW_OWNER) != nullptr) lb = t;
    if (!lb) return false;
  }
  auto items = ListItems(list);
  int index = -1;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == text) index = static_cast<int>(i);
  if (index < 0) return false;
  SendMessageA(lb, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
  RECT ir;
  if (SendMessageA(lb, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ir)) == LB_ERR) return false;
  return ClickAt(lb, (ir.left + ir.right) / 2, (ir.top + ir.bottom) / 2);
}

bool Enabled(HWND h) { return IsWindowEnabled(h) != 0; }
bool Visible(HWND h) { return IsWindowVisible(h) != 0; }
HWND Focus() { return GetFocus(); }

std::string MessageBoxText(HWND box) {
  HWND text = FindById(box, 0xFFFF);
  return text ? Text(text) : std::string();
}

bool AnswerMessageBox(HWND box, const std::string& button) {
  Query q;
  q.cls = "button";
  q.text = button;
  HWND b = Find(box, q);
  return b && Click(b);
}

bool AnswerMessageBox(HWND box, int id) {
  HWND b = FindById(box, id);
  return b && Click(b);
}

}  // namespace orb::ui::driver
