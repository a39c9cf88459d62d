// Menus: menu bars, popup menus, the system menu, TrackPopupMenu and
// accelerator tables.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "internal.h"
#include "paint.h"
#include "win32/clock.h"

namespace orb::ui {

struct MenuItem {
  UINT type = MF_STRING;  // MF_SEPARATOR, MF_POPUP, MFT_RADIOCHECK, MF_OWNERDRAW, MF_BITMAP
  UINT state = 0;         // MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_DEFAULT, MF_HILITE
  UINT id = 0;
  HMENU sub = nullptr;
  std::string text;
  ULONG_PTR data = 0;
};
struct MenuObj {
  bool popup = false;
  std::vector<MenuItem> items;
};

namespace {

std::map<HMENU, std::shared_ptr<MenuObj>>& Menus() {
  static std::map<HMENU, std::shared_ptr<MenuObj>> m;
  return m;
}
std::uintptr_t g_nextMenu = 0x60000;
std::map<HACCEL, std::vector<ACCEL>>& Accels() {
  static std::map<HACCEL, std::vector<ACCEL>> a;
  return a;
}
std::uintptr_t g_nextAccel = 0x70000;

std::shared_ptr<MenuObj> M(HMENU h) {
  Lock l(Mx());
  auto it = Menus().find(h);
  return it == Menus().end() ? nullptr : it->second;
}

HMENU NewMenu(bool popup) {
  Lock l(Mx());
  auto m = std::make_shared<MenuObj>();
  m->popup = popup;
  HMENU h = reinterpret_cast<HMENU>(g_nextMenu);
  g_nextMenu += 4;
  Menus()[h] = m;
  return h;
}

// Finds an item by command (searching submenus) or by position.
MenuItem* FindItem(HMENU h, UINT item, UINT flags, HMENU* owner = nullptr) {
  auto m = M(h);
  if (!m) return nullptr;
  if (flags & MF_BYPOSITION) {
    if (item >= m->items.size()) return nullptr;
    if (owner) *owner = h;
    return &m->items[item];
  }
  for (auto& it : m->items) {
    if (!(it.type & MF_POPUP) && !(it.type & MF_SEPARATOR) && it.id == item) {
      if (owner) *owner = h;
      return &it;
    }
  }
  for (auto& it : m->items) {
    if (it.type & MF_POPUP) {
      if (it.id == item && it.sub && reinterpret_cast<UINT_PTR>(it.sub) == item) {
        if (owner) *owner = h;
        return &it;
      }
      if (MenuItem* r = FindItem(it.sub, item, flags, owner)) return r;
    }
  }
  return nullptr;
}

MenuItem MakeItem(UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
  MenuItem it;
  it.type = flags & (MF_SEPARATOR | MF_POPUP | MF_OWNERDRAW | MF_BITMAP | MFT_RADIOCHECK | MF_MENUBREAK | MF_MENUBARBREAK | MF_RIGHTJUSTIFY);
  it.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_DEFAULT | MF_HILITE);
  if (flags & MF_POPUP) {
    it.sub = reinterpret_cast<HMENU>(idOrPopup);
    it.id = static_cast<UINT>(idOrPopup);
    if (auto s = M(it.sub)) s->popup = true;
  } else {
    it.id = static_cast<UINT>(idOrPopup);
  }
  if (flags & (MF_OWNERDRAW | MF_BITMAP))
    it.data = reinterpret_cast<ULONG_PTR>(text);
  else if (text && !(flags & MF_SEPARATOR))
    it.text = text;
  return it;
}

// Item geometry of a popup menu, in the popup's client coordinates.
constexpr int kItemH = 17;
constexpr int kSepH = 8;

struct PopupLayout {
  std::vector<RECT> rects;
  int width = 0, height = 0;
};

PopupLayout LayoutPopup(const MenuObj& m) {
  PopupLayout p;
  HDC dc = GetDC(nullptr);
  SelectObject(dc, DefaultGuiFont());
  int w = 60;
  for (auto& it : m.items) {
    SIZE s{0, 0};
    std::string t = it.text;
    t.erase(std::remove(t.begin(), t.end(), '&'), t.end());
    GetTextExtentPoint32A(dc, t.c_str(), static_cast<int>(t.size()), &s);
    w = std::max<int>(w, s.cx + 44);
  }
  DeleteDC(dc);
  int y = 2;
  for (auto& it : m.items) {
    int h = (it.type & MF_SEPARATOR) ? kSepH : kItemH;
    p.rects.push_back({2, y, w - 2, y + h});
    y += h;
  }
  p.width = w;
  p.height = y + 2;
  return p;
}

void DrawMenuText(HDC dc, const std::string& text, RECT r, UINT fmt) {
  // Text after a tab is the accelerator, right-aligned.
  auto tab = text.find('\t');
  std::string left = text.substr(0, tab);
  DrawTextA(dc, left.c_str(), -1, &r, fmt | DT_SINGLELINE | DT_VCENTER);
  if (tab != std::string::npos) {
    std::string right = text.substr(tab + 1);
    RECT rr = r;
    rr.right -= 8;
    DrawTextA(dc, right.c_str(), -1, &rr, DT_RIGHT | DT_SINGLELINE | DT_VCENTER);
  }
}

struct PopupState {
  HMENU menu;
  int hot = -1;
};

LRESULT CALLBACK PopupProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* st = reinterpret_cast<PopupState*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE:
      SetWindowLongPtrA(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams));
      return DefWindowProcA(hwnd, msg, wp, lp);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      auto m = st ? M(st->menu) : nullptr;
      RECT cr;
      GetClientRect(hwnd, &cr);
      FillSolid(dc, cr, SysColor(COLOR_MENU));
      PaintLook(dc, cr, looks::kThinRaised);
      if (m) {
        PopupLayout lay = LayoutPopup(*m);
        SelectObject(dc, DefaultGuiFont());
        SetBkMode(dc, TRANSPARENT);
        for (size_t i = 0; i < m->items.size(); ++i) {
          const MenuItem& it = m->items[i];
          RECT r = lay.rects[i];
          if (it.type & MF_SEPARATOR) {
            int y = (r.top + r.bottom) / 2;
            PaintEtchedHorz(dc, r.left + 1, r.right - 1, y - 1);
            continue;
          }
          bool hot = static_cast<int>(i) == st->hot;
          bool gray = (it.state & (MF_GRAYED | MF_DISABLED)) != 0;
          if (hot) FillSolid(dc, r, SysColor(COLOR_HIGHLIGHT));
          SetTextColor(dc, gray ? SysColor(COLOR_GRAYTEXT) : hot ? SysColor(COLOR_HIGHLIGHTTEXT) : SysColor(COLOR_MENUTEXT));
          if (it.state & MF_CHECKED) {
            RECT c{r.left + 4, r.top + 5, r.left + 11, r.top + 12};
            if (it.type & MFT_RADIOCHECK) {
              HBRUSH b = CreateSolidBrush(GetTextColor(dc));
              HGDIOBJ ob = SelectObject(dc, b);
              HGDIOBJ op = SelectObject(dc, GetStockObject(NULL_PEN));
              Ellipse(dc, c.left, c.top, c.right, c.bottom);
              SelectObject(dc, op);
              SelectObject(dc, ob);
              DeleteObject(b);
            } else {
              for (int k = 0; k < 3; ++k) {
                SetPixel(dc, c.left + k, c.top + 3 + k, GetTextColor(dc));
                SetPixel(dc, c.left + k, c.top + 4 + k, GetTextColor(dc));
              }
              for (int k = 0; k < 5; ++k) {
                SetPixel(dc, c.left + 2 + k, c.top + 5 - k, GetTextColor(dc));
                SetPixel(dc, c.left + 2 + k, c.top + 6 - k, GetTextColor(dc));
              }
            }
          }
          RECT tr{r.left + 18, r.top, r.right - 12, r.bottom};
          DrawMenuText(dc, it.text, tr, DT_LEFT);
          if (it.type & MF_POPUP) {
            int cx = r.right - 8, cy = (r.top + r.bottom) / 2;
            PaintArrow(dc, POINT{cx, cy}, Arrow::Right, 4, GetTextColor(dc));
          }
        }
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    default: return DefWindowProcA(hwnd, msg, wp, lp);
  }
}

void EnsureMenuClass() {
  static bool done = false;
  if (done) return;
  done = true;
  WNDCLASSA wc{};
  wc.style = CS_SAVEBITS;
  wc.lpfnWndProc = PopupProc;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_MENU + 1);
  wc.lpszClassName = "#32768";
  RegisterClassA(&wc);
}

int ItemAt(HWND popup, HMENU menu, POINT screen) {
  POINT p = screen;
  ScreenToClient(popup, &p);
  auto m = M(menu);
  if (!m) return -1;
  PopupLayout lay = LayoutPopup(*m);
  for (size_t i = 0; i < lay.rects.size(); ++i)
    if (PtInRect(&lay.rects[i], p)) return static_cast<int>(i);
  return -1;
}

struct OpenPopup {
  HMENU menu;
  HWND wnd;
  std::unique_ptr<PopupState> st;
};

// Opens a popup of a menu loop; `system`: the loop's first popup is the
// window's system menu (WM_INITMENUPOPUP says so in its high word).
HWND ShowPopup(HMENU menu, int x, int y, HWND owner, std::vector<OpenPopup>& stack, bool system = false) {
  EnsureMenuClass();
  auto m = M(menu);
  if (!m) return nullptr;
  SendMessageA(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu),
               MAKELPARAM(stack.size(), system && stack.empty() ? TRUE : FALSE));
  PopupLayout lay = LayoutPopup(*m);
  auto st = std::make_unique<PopupState>();
  st->menu = menu;
  HWND w = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "#32768", "", WS_POPUP | WS_BORDER, x, y, lay.width + 2,
                           lay.height + 2, owner, nullptr, nullptr, st.get());
  if (!w) return nullptr;
  ShowWindow(w, SW_SHOWNA);
  stack.push_back(OpenPopup{menu, w, std::move(st)});
  return w;
}

void Highlight(std::vector<OpenPopup>& stack, size_t level, int item, HWND owner) {
  if (level >= stack.size()) return;
  auto& p = stack[level];
  if (p.st->hot == item) return;
  p.st->hot = item;
  InvalidateRect(p.wnd, nullptr, TRUE);
  auto m = M(p.menu);
  if (m && item >= 0 && item < static_cast<int>(m->items.size())) {
    const MenuItem& it = m->items[static_cast<size_t>(item)];
    UINT flags = it.type | it.state;
    SendMessageA(owner, WM_MENUSELECT, MAKEWPARAM((it.type & MF_POPUP) ? item : static_cast<int>(it.id), flags),
                 reinterpret_cast<LPARAM>(p.menu));
  }
}

HMENU g_activeMenu = nullptr;
bool g_endMenu = false;

}  // namespace

HMENU MenuOfPopup(HWND popup) {
  char cls[16] = "";
  if (!IsWindow(popup) || !GetClassNameA(popup, cls, sizeof cls) || std::strcmp(cls, "#32768") != 0) return nullptr;
  auto* st = reinterpret_cast<PopupState*>(GetWindowLongPtrA(popup, GWLP_USERDATA));
  return st ? st->menu : nullptr;
}

bool PopupItemRect(HWND popup, int position, RECT* rect) {
  auto m = M(MenuOfPopup(popup));
  if (!m || position < 0 || position >= static_cast<int>(m->items.size())) return false;
  *rect = LayoutPopup(*m).rects[static_cast<size_t>(position)];
  return true;
}

namespace {

// A popup of the menu bar, opened from the keyboard or left with the
// keyboard: its first item is highlighted when it opens; Left and Right
// past its own submenus, and Esc, are handed back to the bar. The system
// menu has no bar to go to: Left and Right leave it open.
struct BarNav {
  bool fromKeyboard = false;
  bool sideways = true;  // Left and Right leave the popup for the bar's next item
  int move = 0;          // -1 Left, +1 Right: the next item of the bar
  bool escaped = false;  // Esc: back to the bar, its item still selected
  // The system menu opened by a press on the caption's icon at this time:
  // a second press there soon after chooses Close (a double click).
  std::uint64_t iconPress = 0;
  bool iconOpened = false;
  bool byMouse = false;  // the item was chosen with the mouse, at `at`
  POINT at{0, 0};
};

// The first item from `from` on (wrapping, in the direction given) that is
// not a separator; -1 for none.
int NextSelectable(const MenuObj& m, int from, int step) {
  const int n = static_cast<int>(m.items.size());
  for (int k = 0, i = from; k < n; ++k, i += step) {
    i = ((i % n) + n) % n;
    if (!(m.items[static_cast<size_t>(i)].type & MF_SEPARATOR)) return i;
  }
  return -1;
}

// The item whose "&" mnemonic is a character (compared without case);
// -1 for none.
int MnemonicItem(const MenuObj& m, int ch) {
  const int want = std::toupper(ch & 0xFF);
  for (size_t i = 0; i < m.items.size(); ++i) {
    const std::string& t = m.items[i].text;
    auto amp = t.find('&');
    if (amp != std::string::npos && amp + 1 < t.size() && std::toupper(static_cast<unsigned char>(t[amp + 1])) == want)
      return static_cast<int>(i);
  }
  return -1;
}

// The character a key stands for as a mnemonic: its letter or digit; 0 for
// any other key.
int MnemonicOfKey(WPARAM vk) {
  return (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9') ? static_cast<int>(vk) : 0;
}

}  // namespace

// Runs the menu loop for a popup; returns the chosen command or 0.
static UINT RunPopup(HMENU menu, int x, int y, HWND owner, bool system, BarNav* nav = nullptr) {
  std::vector<OpenPopup> stack;
  SendMessageA(owner, WM_ENTERMENULOOP, TRUE, 0);
  if (!ShowPopup(menu, x, y, owner, stack, system)) {
    SendMessageA(owner, WM_EXITMENULOOP, TRUE, 0);
    return 0;
  }
  if (nav && nav->fromKeyboard)
    if (auto m = M(menu); m && !m->items.empty()) Highlight(stack, 0, NextSelectable(*m, 0, 1), owner);
  g_activeMenu = menu;
  g_endMenu = false;
  EnterModal(owner);
  UINT result = 0;
  bool done = false;
  MSG msg;
  bool quit = false;
  auto choose = [&](size_t level, int item) {
    auto m = M(stack[level].menu);
    if (!m || item < 0 || item >= static_cast<int>(m->items.size())) return;
    const MenuItem& it = m->items[static_cast<size_t>(item)];
    if (it.type & MF_SEPARATOR) return;
    if (it.state & (MF_GRAYED | MF_DISABLED)) return;
    if (it.type & MF_POPUP) {
      while (stack.size() > level + 1) {
        DestroyWindow(stack.back().wnd);
        stack.pop_back();
      }
      RECT r;
      GetWindowRect(stack[level].wnd, &r);
      PopupLayout lay = LayoutPopup(*m);
      ShowPopup(it.sub, r.right - 2, r.top + lay.rects[static_cast<size_t>(item)].top, owner, stack);
      return;
    }
    result = it.id;
    done = true;
  };
  while (!done && !g_endMenu) {
    if (!GetMessageA(&msg, nullptr, 0, 0)) {
      quit = true;
      break;
    }
    if (nav && nav->iconOpened && msg.message == WM_NCLBUTTONDOWN && msg.hwnd == owner && msg.wParam == HTSYSMENU &&
        orb::clk::Now() - nav->iconPress <= kDoubleClickMs) {
      result = SC_CLOSE;  // the icon pressed twice
      break;
    }
    if (msg.message == WM_LBUTTONDOWN || msg.message == WM_LBUTTONUP || msg.message == WM_RBUTTONUP ||
        msg.message == WM_MOUSEMOVE || msg.message == WM_NCLBUTTONDOWN || msg.message == WM_RBUTTONDOWN ||
        msg.message == WM_NCRBUTTONDOWN) {
      POINT pt{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
      if (msg.message != WM_NCLBUTTONDOWN && msg.message != WM_NCRBUTTONDOWN) ClientToScreen(msg.hwnd, &pt);
      int level = -1, item = -1;
      for (int i = static_cast<int>(stack.size()) - 1; i >= 0; --i) {
        RECT r;
        GetWindowRect(stack[static_cast<size_t>(i)].wnd, &r);
        if (PtInRect(&r, pt)) {
          level = i;
          item = ItemAt(stack[static_cast<size_t>(i)].wnd, stack[static_cast<size_t>(i)].menu, pt);
          break;
        }
      }
      if (msg.message == WM_MOUSEMOVE) {
        if (level >= 0) Highlight(stack, static_cast<size_t>(level), item, owner);
        continue;
      }
      if (level < 0) {
        if (msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN || msg.message == WM_NCLBUTTONDOWN ||
            msg.message == WM_NCRBUTTONDOWN)
          break;
        continue;
      }
      if (msg.message == WM_LBUTTONUP || msg.message == WM_RBUTTONUP || msg.message == WM_LBUTTONDOWN) {
        Highlight(stack, static_cast<size_t>(level), item, owner);
        choose(static_cast<size_t>(level), item);
        if (done && nav) {
          nav->byMouse = true;
          nav->at = pt;
        }
      }
      continue;
    }
    if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
      auto& top = stack.back();
      auto m = M(top.menu);
      int n = m ? static_cast<int>(m->items.size()) : 0;
      if (msg.wParam == VK_MENU || msg.wParam == VK_F10) break;  // Alt or F10 leaves the menu
      if (msg.wParam == VK_ESCAPE) {
        if (stack.size() > 1) {
          DestroyWindow(stack.back().wnd);
          stack.pop_back();
          continue;
        }
        if (nav) nav->escaped = true;
        break;
      }
      if ((msg.wParam == VK_DOWN || msg.wParam == VK_UP) && n > 0) {
        int i = top.st->hot;
        for (int k = 0; k < n; ++k) {
          i = msg.wParam == VK_DOWN ? (i + 1) % n : (i <= 0 ? n - 1 : i - 1);
          if (!(m->items[static_cast<size_t>(i)].type & MF_SEPARATOR)) break;
        }
        Highlight(stack, stack.size() - 1, i, owner);
        continue;
      }
      if (msg.wParam == VK_RETURN || msg.wParam == VK_RIGHT) {
        int hot = top.st->hot;
        bool sub = hot >= 0 && (m->items[static_cast<size_t>(hot)].type & MF_POPUP);
        if (hot >= 0 && (msg.wParam == VK_RETURN || sub)) {
          const size_t opened = stack.size();
          choose(stack.size() - 1, hot);
          // A submenu opened from the keyboard shows its first item selected.
          if (stack.size() > opened)
            if (auto sm = M(stack.back().menu); sm && !sm->items.empty())
              Highlight(stack, stack.size() - 1, NextSelectable(*sm, 0, 1), owner);
          continue;
        }
        if (msg.wParam == VK_RIGHT && nav && nav->sideways) {
          nav->move = 1;
          break;
        }
        continue;
      }
      if (msg.wParam == VK_LEFT) {
        if (stack.size() > 1) {
          DestroyWindow(stack.back().wnd);
          stack.pop_back();
          continue;
        }
        if (nav && nav->sideways) {
          nav->move = -1;
          break;
        }
        continue;
      }
      // Mnemonic: the character after "&".
      if (m && MnemonicOfKey(msg.wParam)) {
        int i = MnemonicItem(*m, MnemonicOfKey(msg.wParam));
        if (i >= 0) {
          Highlight(stack, stack.size() - 1, i, owner);
          choose(stack.size() - 1, i);
        }
      }
      continue;
    }
    if (msg.message == WM_CHAR || msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  LeaveModal(owner);
  MyQueue()->menuKeyAlone = 0;  // an Alt that left the menu selects nothing when released
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) DestroyWindow(it->wnd);
  stack.clear();
  g_activeMenu = nullptr;
  SendMessageA(owner, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
  SendMessageA(owner, WM_EXITMENULOOP, TRUE, 0);
  if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
  return result;
}

int MenuBarHeight(const WindowPtr& w) {
  if (!w || (w->style & WS_CHILD) || !w->menu) return 0;
  return GetSystemMetrics(SM_CYMENU);
}

static std::vector<RECT> BarRects(HMENU menu, const RECT& bar) {
  std::vector<RECT> out;
  auto m = M(menu);
  if (!m) return out;
  HDC dc = GetDC(nullptr);
  SelectObject(dc, DefaultGuiFont());
  int x = bar.left + 2;
  for (auto& it : m->items) {
    std::string t = it.text;
    t.erase(std::remove(t.begin(), t.end(), '&'), t.end());
    SIZE s{0, 0};
    GetTextExtentPoint32A(dc, t.c_str(), static_cast<int>(t.size()), &s);
    out.push_back({x, bar.top + 1, x + s.cx + 12, bar.bottom - 1});
    x += s.cx + 12;
  }
  DeleteDC(dc);
  return out;
}

void PaintMenuBar(HDC hdc, HMENU menu, const RECT& r) {
  FillSolid(hdc, r, SysColor(COLOR_MENU));
  auto m = M(menu);
  if (!m) return;
  auto rects = BarRects(menu, r);
  HGDIOBJ old = SelectObject(hdc, DefaultGuiFont());
  SetBkMode(hdc, TRANSPARENT);
  for (size_t i = 0; i < m->items.size(); ++i) {
    const MenuItem& it = m->items[i];
    if (it.state & MF_HILITE) FillSolid(hdc, rects[i], SysColor(COLOR_HIGHLIGHT));
    SetTextColor(hdc, (it.state & (MF_GRAYED | MF_DISABLED)) ? SysColor(COLOR_GRAYTEXT)
                      : (it.state & MF_HILITE)                ? SysColor(COLOR_HIGHLIGHTTEXT)
                                                              : SysColor(COLOR_MENUTEXT));
    RECT tr = rects[i];
    DrawTextA(hdc, it.text.c_str(), -1, &tr, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
  }
  SelectObject(hdc, old);
}

// The items of a window's menu bar, relative to its window rectangle.
static std::vector<RECT> WindowBarRects(const WindowPtr& w, HWND hwnd, RECT* wr) {
  GetWindowRect(hwnd, wr);
  NcLayout n = ComputeNc(w, wr->right - wr->left, wr->bottom - wr->top);
  return BarRects(w->menu, n.menu);
}

bool MenuBarItemRect(HWND hwnd, int position, RECT* screenRect) {
  auto w = W(hwnd);
  if (!w || !w->menu) return false;
  RECT wr;
  auto rects = WindowBarRects(w, hwnd, &wr);
  if (position < 0 || position >= static_cast<int>(rects.size())) return false;
  *screenRect = rects[static_cast<size_t>(position)];
  OffsetRect(screenRect, wr.left, wr.top);
  return true;
}

// Opens the bar item under a screen point; true when a command resulted.
bool MenuBarClick(HWND hwnd, POINT screen) {
  auto w = W(hwnd);
  if (!w || !w->menu) return false;
  RECT wr;
  auto rects = WindowBarRects(w, hwnd, &wr);
  POINT p{screen.x - wr.left, screen.y - wr.top};
  auto m = M(w->menu);
  for (size_t i = 0; i < rects.size(); ++i) {
    if (!PtInRect(&rects[i], p)) continue;
    MenuItem it = m->items[i];
    if (it.state & (MF_GRAYED | MF_DISABLED)) return false;
    SendMessageA(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(w->menu), 0);
    if (!(it.type & MF_POPUP)) {
      PostMessageA(hwnd, WM_COMMAND, it.id, 0);
      return true;
    }
    m->items[i].state |= MF_HILITE;
    w->ncDirtyFlag = true;
    UINT cmd = RunPopup(it.sub, wr.left + rects[i].left, wr.top + rects[i].bottom, hwnd, false);
    if (auto mm = M(w->menu); mm && i < mm->items.size()) mm->items[i].state &= ~MF_HILITE;
    w->ncDirtyFlag = true;
    WakeQueue(w->thread);
    if (cmd) PostMessageA(hwnd, WM_COMMAND, cmd, 0);
    return cmd != 0;
  }
  return false;
}

// The menu bar from the keyboard (WM_SYSCOMMAND SC_KEYMENU): with a
// character, the bar item whose mnemonic it is opens (a beep when none
// has it); without one (Alt or F10 pressed and released) the bar is
// selected, its first item highlighted. Left and Right move along the bar
// (from one open menu to the next), Down, Up or Enter open the selected
// item's menu, a letter opens the item it is the mnemonic of, Enter chooses
// in an open menu, Esc closes the open menu and then leaves the bar, as Alt
// and F10 do at once. A click leaves the bar and goes where it was made.
void TrackMenuBarByKeyboard(HWND hwnd, int ch) {
  auto w = W(hwnd);
  if (!w || !w->menu || (w->style & WS_CHILD)) {
    if (ch) MessageBeep(0);
    return;
  }
  const HMENU bar = w->menu;
  auto m = M(bar);
  if (!m || m->items.empty()) return;
  int item = 0;
  bool open = false;
  if (ch) {
    item = MnemonicItem(*m, ch);
    if (item < 0) {
      MessageBeep(0);
      return;
    }
    open = true;
  }
  auto hilite = [&](int which) {
    if (auto mm = M(bar)) {
      for (size_t i = 0; i < mm->items.size(); ++i) {
        if (static_cast<int>(i) == which)
          mm->items[i].state |= MF_HILITE;
        else
          mm->items[i].state &= ~static_cast<UINT>(MF_HILITE);
      }
    }
    w->ncDirtyFlag = true;
    WakeQueue(w->thread);
    ScreenChanged();
  };
  auto step = [&](int by) {
    auto mm = M(bar);
    int n = mm ? static_cast<int>(mm->items.size()) : 0;
    if (n) item = ((item + by) % n + n) % n;
  };
  SendMessageA(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
  EnterModal(hwnd);
  bool quit = false;
  int quitCode = 0;
  UINT command = 0;
  for (bool done = false; !done;) {
    m = M(bar);
    if (!m || item >= static_cast<int>(m->items.size()) || !IsWindow(hwnd)) break;
    hilite(item);
    const MenuItem it = m->items[static_cast<size_t>(item)];
    const bool usable = !(it.state & (MF_GRAYED | MF_DISABLED));
    if (open && usable && (it.type & MF_POPUP)) {
      RECT wr;
      auto rects = WindowBarRects(w, hwnd, &wr);
      BarNav nav;
      nav.fromKeyboard = true;
      const RECT r = rects[static_cast<size_t>(item)];
      command = RunPopup(it.sub, wr.left + r.left, wr.top + r.bottom, hwnd, false, &nav);
      if (command) break;
      if (nav.move) {
        step(nav.move);
        continue;
      }
      if (nav.escaped) {
        open = false;
        continue;
      }
      break;  // left with Alt, F10 or a click elsewhere
    }
    if (open && usable && !(it.type & MF_POPUP)) {
      command = it.id;
      break;
    }
    open = false;
    // The bar is selected, no menu open.
    MSG msg;
    for (;;) {
      if (!GetMessageA(&msg, nullptr, 0, 0)) {
        quit = true;
        quitCode = static_cast<int>(msg.wParam);
        done = true;
        break;
      }
      const UINT k = msg.message;
      if (k == WM_KEYDOWN || k == WM_SYSKEYDOWN) {
        const WPARAM vk = msg.wParam;
        if (vk == VK_ESCAPE || vk == VK_MENU || vk == VK_F10) {
          done = true;
        } else if (vk == VK_LEFT || vk == VK_RIGHT) {
          step(vk == VK_LEFT ? -1 : 1);
        } else if (vk == VK_DOWN || vk == VK_UP || vk == VK_RETURN) {
          open = true;
        } else if (int c = MnemonicOfKey(vk)) {
          int found = MnemonicItem(*M(bar), c);
          if (found >= 0) {
            item = found;
            open = true;
          } else {
            MessageBeep(0);
          }
        }
        break;
      }
      if (k == WM_CHAR || k == WM_SYSCHAR || k == WM_KEYUP || k == WM_SYSKEYUP) continue;
      if (k == WM_LBUTTONDOWN || k == WM_RBUTTONDOWN || k == WM_MBUTTONDOWN || k == WM_NCLBUTTONDOWN) {
        PostInput(msg.hwnd, msg.message, msg.wParam, msg.lParam);  // handled once the bar is left
        done = true;
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  LeaveModal(hwnd);
  MyQueue()->menuKeyAlone = 0;  // an Alt that left the bar selects nothing when released
  hilite(-1);
  SendMessageA(hwnd, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
  if (command) PostMessageA(hwnd, WM_COMMAND, command, 0);
  if (quit) PostQuitMessage(quitCode);
}

HMENU MakeSystemMenu(DWORD style, DWORD exStyle) {
  HMENU m = CreatePopupMenu();
  const bool tool = (exStyle & WS_EX_TOOLWINDOW) != 0;
  const bool whole = !tool && (style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) != 0;
  if (whole) AppendMenuA(m, MF_STRING, SC_RESTORE, "&Restore");
  AppendMenuA(m, MF_STRING, SC_MOVE, "&Move");
  if (whole || tool) AppendMenuA(m, MF_STRING, SC_SIZE, "&Size");
  if (whole) {
    AppendMenuA(m, MF_STRING, SC_MINIMIZE, "Mi&nimize");
    AppendMenuA(m, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
  }
  AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(m, MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
  SetMenuDefaultItem(m, SC_CLOSE, FALSE);
  return m;
}

void TrackSystemMenu(HWND hwnd, POINT at, SystemMenuFrom from) {
  auto w = W(hwnd);
  if (!w || g_activeMenu) return;  // a menu is open already
  if (!(w->style & WS_SYSMENU)) {
    if (from == SystemMenuFrom::Keyboard) MessageBeep(0);
    return;
  }
  const std::uint64_t pressed = orb::clk::Now();
  HMENU menu = GetSystemMenu(hwnd, FALSE);
  // The items the window's state allows, before the program's own say.
  const DWORD style = w->style;
  const bool min = w->minimized, max = w->maximized;
  auto allow = [&](UINT command, bool on) {
    EnableMenuItem(menu, command, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
  };
  allow(SC_RESTORE, min || max);
  allow(SC_MOVE, !max);
  allow(SC_SIZE, (style & WS_THICKFRAME) && !min && !max);
  allow(SC_MINIMIZE, (style & WS_MINIMIZEBOX) && !min);
  allow(SC_MAXIMIZE, (style & WS_MAXIMIZEBOX) && !max);
  if (w->cls->style & CS_NOCLOSE) allow(SC_CLOSE, false);
  SendMessageA(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
  BarNav nav;
  nav.fromKeyboard = from == SystemMenuFrom::Keyboard;
  nav.sideways = false;
  nav.iconOpened = from == SystemMenuFrom::Icon;
  nav.iconPress = pressed;
  const UINT command = RunPopup(menu, at.x, at.y, hwnd, true, &nav);
  if (command && IsWindow(hwnd))
    PostMessageA(hwnd, WM_SYSCOMMAND, command, nav.byMouse ? MAKELPARAM(nav.at.x, nav.at.y) : 0);
}

void DestroyMenuTree(HMENU h) {
  auto m = M(h);
  if (!m) return;
  std::vector<HMENU> subs;
  for (auto& it : m->items)
    if (it.type & MF_POPUP) subs.push_back(it.sub);
  {
    Lock l(Mx());
    Menus().erase(h);
  }
  for (HMENU s : subs) DestroyMenuTree(s);
}

HMENU ActiveMenu() { return g_activeMenu; }

}  // namespace orb::ui

using namespace orb::ui;

extern "C" {

HMENU CreateMenu() { return NewMenu(false); }
HMENU CreatePopupMenu() { return NewMenu(true); }

BOOL DestroyMenu(HMENU m) {
  if (!M(m)) {
    SetLastError(1401);  // invalid menu handle
    return FALSE;
  }
  DestroyMenuTree(m);
  return TRUE;
}

BOOL IsMenu(HMENU m) { return M(m) != nullptr; }

BOOL InsertMenuA(HMENU menu, UINT pos, UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
  auto m = M(menu);
  if (!m) return FALSE;
  MenuItem it = MakeItem(flags, idOrPopup, text);
  Lock l(Mx());
  size_t at = m->items.size();
  if (flags & MF_BYPOSITION) {
    if (pos != 0xFFFFFFFFu && pos < m->items.size()) at = pos;
  } else {
    for (size_t i = 0; i < m->items.size(); ++i)
      if (m->items[i].id == pos && !(m->items[i].type & MF_SEPARATOR)) {
        at = i;
        break;
      }
  }
  m->items.insert(m->items.begin() + static_cast<long>(at), it);
  return TRUE;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
  return InsertMenuA(menu, 0xFFFFFFFFu, flags | MF_BYPOSITION, idOrPopup, text);
}

BOOL ModifyMenuA(HMENU menu, UINT pos, UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
  MenuItem* it = FindItem(menu, pos, flags);
  if (!it) return FALSE;
  Lock l(Mx());
  *it = MakeItem(flags, idOrPopup, text);
  return TRUE;
}

BOOL RemoveMenu(HMENU menu, UINT pos, UINT flags) {
  HMENU owner = nullptr;
  MenuItem* it = FindItem(menu, pos, flags, &owner);
  if (!it) return FALSE;
  auto m = M(owner);
  Lock l(Mx());
  m->items.erase(m->items.begin() + (it - m->items.data()));
  return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT pos, UINT flags) {
  HMENU owner = nullptr;
  MenuItem* it = FindItem(menu, pos, flags, &owner);
  if (!it) return FALSE;
  HMENU sub = (it->type & MF_POPUP) ? it->sub : nullptr;
  RemoveMenu(owner, static_cast<UINT>(it - M(owner)->items.data()), MF_BYPOSITION);
  if (sub) DestroyMenu(sub);
  return TRUE;
}

BOOL InsertMenuItemA(HMENU menu, UINT item, BOOL byPos, LPCMENUITEMINFO info) {
  if (!info) return FALSE;
  UINT flags = byPos ? MF_BYPOSITION : MF_BYCOMMAND;
  UINT type = (info->fMask & (MIIM_TYPE | MIIM_FTYPE)) ? info->fType : 0;
  flags |= type & (MF_SEPARATOR | MFT_RADIOCHECK | MF_OWNERDRAW);
  if (info->fMask & MIIM_STATE) flags |= info->fState & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_DEFAULT);
  UINT_PTR id = (info->fMask & MIIM_ID) ? info->wID : 0;
  if ((info->fMask & MIIM_SUBMENU) && info->hSubMenu) {
    flags |= MF_POPUP;
    id = reinterpret_cast<UINT_PTR>(info->hSubMenu);
  }
  LPCSTR text = (info->fMask & (MIIM_STRING | MIIM_TYPE)) && !(type & MF_SEPARATOR) ? info->dwTypeData : nullptr;
  if (!InsertMenuA(menu, item, flags, id, text)) return FALSE;
  if (info->fMask & MIIM_DATA) {
    auto m = M(menu);
    size_t at = byPos ? std::min<size_t>(item, m->items.size() - 1) : 0;
    if (!byPos)
      for (size_t i = 0; i < m->items.size(); ++i)
        if (m->items[i].id == item) at = i;
    m->items[at].data = info->dwItemData;
  }
  if ((info->fMask & MIIM_SUBMENU) && info->hSubMenu && (info->fMask & MIIM_ID)) {
    MenuItem* it = FindItem(menu, reinterpret_cast<UINT_PTR>(info->hSubMenu) & 0xFFFFFFFF, MF_BYCOMMAND);
    if (it) it->id = info->wID;
  }
  return TRUE;
}

BOOL GetMenuItemInfoA(HMENU menu, UINT item, BOOL byPos, LPMENUITEMINFO info) {
  MenuItem* it = FindItem(menu, item, byPos ? MF_BYPOSITION : MF_BYCOMMAND);
  if (!it || !info) return FALSE;
  Lock l(Mx());
  if (info->fMask & (MIIM_TYPE | MIIM_FTYPE)) info->fType = it->type & ~static_cast<UINT>(MF_POPUP);
  if (info->fMask & MIIM_STATE) info->fState = it->state;
  if (info->fMask & MIIM_ID) info->wID = it->id;
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = (it->type & MF_POPUP) ? it->sub : nullptr;
  if (info->fMask & MIIM_DATA) info->dwItemData = it->data;
  if (info->fMask & (MIIM_STRING | MIIM_TYPE)) {
    if (info->dwTypeData && info->cch > 0) {
      size_t n = std::min<size_t>(it->text.size(), info->cch - 1);
      std::memcpy(info->dwTypeData, it->text.data(), n);
      info->dwTypeData[n] = 0;
      info->cch = static_cast<UINT>(n);
    } else {
      info->cch = static_cast<UINT>(it->text.size());
    }
  }
  return TRUE;
}

BOOL SetMenuItemInfoA(HMENU menu, UINT item, BOOL byPos, LPCMENUITEMINFO info) {
  MenuItem* it = FindItem(menu, item, byPos ? MF_BYPOSITION : MF_BYCOMMAND);
  if (!it || !info) return FALSE;
  Lock l(Mx());
  if (info->fMask & (MIIM_TYPE | MIIM_FTYPE))
    it->type = (it->type & MF_POPUP) | (info->fType & (MF_SEPARATOR | MFT_RADIOCHECK | MF_OWNERDRAW | MF_BITMAP));
  if (info->fMask & MIIM_STATE) it->state = info->fState & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_DEFAULT | MF_HILITE);
  if (info->fMask & MIIM_ID) it->id = info->wID;
  if (info->fMask & MIIM_SUBMENU) {
    it->sub = info->hSubMenu;
    if (info->hSubMenu)
      it->type |= MF_POPUP;
    else
      it->type &= ~static_cast<UINT>(MF_POPUP);
  }
  if (info->fMask & MIIM_DATA) it->data = info->dwItemData;
  if ((info->fMask & (MIIM_STRING | MIIM_TYPE)) && info->dwTypeData && !(it->type & MF_SEPARATOR))
    it->text = info->dwTypeData;
  return TRUE;
}

UINT EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  MenuItem* it = FindItem(menu, item, flags);
  if (!it) return 0xFFFFFFFFu;
  Lock l(Mx());
  UINT old = it->state & (MF_GRAYED | MF_DISABLED);
  it->state = (it->state & ~static_cast<UINT>(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  MenuItem* it = FindItem(menu, item, flags);
  if (!it) return 0xFFFFFFFFu;
  Lock l(Mx());
  DWORD old = it->state & MF_CHECKED;
  it->state = (it->state & ~static_cast<UINT>(MF_CHECKED)) | (flags & MF_CHECKED);
  return old;
}

BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) {
  auto m = M(menu);
  if (!m) return FALSE;
  Lock l(Mx());
  if (flags & MF_BYPOSITION) {
    if (first > last || last >= m->items.size()) return FALSE;
    for (UINT i = first; i <= last; ++i) {
      auto& it = m->items[i];
      if (i == check) {
        it.state |= MF_CHECKED;
        it.type |= MFT_RADIOCHECK;
      } else {
        it.state &= ~static_cast<UINT>(MF_CHECKED);
      }
    }
    return TRUE;
  }
  bool found = false;
  for (auto& it : m->items) {
    if ((it.type & (MF_POPUP | MF_SEPARATOR)) || it.id < first || it.id > last) continue;
    if (it.id == check) {
      it.state |= MF_CHECKED;
      it.type |= MFT_RADIOCHECK;
      found = true;
    } else {
      it.state &= ~static_cast<UINT>(MF_CHECKED);
    }
  }
  return found;
}

int GetMenuItemCount(HMENU menu) {
  auto m = M(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int pos) {
  auto m = M(menu);
  if (!m || pos < 0 || pos >= static_cast<int>(m->items.size())) return 0xFFFFFFFFu;
  const MenuItem& it = m->items[static_cast<size_t>(pos)];
  if (it.type & MF_POPUP) return 0xFFFFFFFFu;
  return it.id;
}

HMENU GetSubMenu(HMENU menu, int pos) {
  auto m = M(menu);
  if (!m || pos < 0 || pos >= static_cast<int>(m->items.size())) return nullptr;
  const MenuItem& it = m->items[static_cast<size_t>(pos)];
  return (it.type & MF_POPUP) ? it.sub : nullptr;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  MenuItem* it = FindItem(menu, item, flags);
  if (!it) return 0xFFFFFFFFu;
  UINT r = it->state | (it->type & (MF_SEPARATOR | MF_OWNERDRAW | MF_BITMAP | MFT_RADIOCHECK));
  if (it->type & MF_POPUP) {
    r |= MF_POPUP;
    r |= static_cast<UINT>(GetMenuItemCount(it->sub)) << 8;
  }
  return r;
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR out, int max, UINT flags) {
  MenuItem* it = FindItem(menu, item, flags);
  if (!it) return 0;
  if (!out || max <= 0) return static_cast<int>(it->text.size());
  int n = std::min<int>(static_cast<int>(it->text.size()), max - 1);
  std::memcpy(out, it->text.data(), static_cast<size_t>(n));
  out[n] = 0;
  return n;
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPos) {
  auto m = M(menu);
  if (!m) return FALSE;
  Lock l(Mx());
  for (size_t i = 0; i < m->items.size(); ++i) {
    bool match = byPos ? i == item : m->items[i].id == item;
    if (match)
      m->items[i].state |= MF_DEFAULT;
    else
      m->items[i].state &= ~static_cast<UINT>(MF_DEFAULT);
  }
  return TRUE;
}

HMENU GetMenu(HWND hwnd) {
  auto w = W(hwnd);
  return w && !(w->style & WS_CHILD) ? w->menu : nullptr;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
  auto w = W(hwnd);
  if (!w || (w->style & WS_CHILD)) return FALSE;
  {
    Lock l(Mx());
    w->menu = menu;
  }
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  return TRUE;
}

BOOL DrawMenuBar(HWND hwnd) {
  auto w = W(hwnd);
  if (!w) return FALSE;
  w->ncDirtyFlag = true;
  WakeQueue(w->thread);
  return TRUE;
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  auto w = W(hwnd);
  if (!w) return nullptr;
  if (revert) {
    if (w->sysMenu) DestroyMenu(w->sysMenu);
    w->sysMenu = nullptr;
    return nullptr;
  }
  if (!w->sysMenu) w->sysMenu = MakeSystemMenu(w->style, w->exStyle);
  return w->sysMenu;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  if (!M(menu) || !IsWindow(owner)) {
    SetLastError(!M(menu) ? 1401u : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto m = M(menu);
  PopupLayout lay = LayoutPopup(*m);
  if ((flags & TPM_CENTERALIGN) == TPM_CENTERALIGN)
    x -= lay.width / 2;
  else if (flags & TPM_RIGHTALIGN)
    x -= lay.width;
  if (flags & TPM_BOTTOMALIGN)
    y -= lay.height;
  else if (flags & TPM_VCENTERALIGN)
    y -= lay.height / 2;
  bool sys = false;
  if (auto w = W(owner)) sys = w->sysMenu == menu;
  UINT cmd = RunPopup(menu, x, y, owner, sys);
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(cmd);
  if (cmd && !(flags & TPM_NONOTIFY)) PostMessageA(owner, sys ? WM_SYSCOMMAND : WM_COMMAND, cmd, 0);
  return TRUE;
}

BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT position, LPRECT rect) {
  if (!rect) return FALSE;
  if (menu && GetMenu(hwnd) == menu) return MenuBarItemRect(hwnd, static_cast<int>(position), rect) ? TRUE : FALSE;
  for (HWND t : TopLevelWindows()) {
    if (MenuOfPopup(t) != menu || !IsWindowVisible(t)) continue;
    if (!PopupItemRect(t, static_cast<int>(position), rect)) return FALSE;
    MapWindowPoints(t, nullptr, reinterpret_cast<POINT*>(rect), 2);
    return TRUE;
  }
  return FALSE;
}

BOOL EndMenu() {
  g_endMenu = true;
  return TRUE;
}

HACCEL CreateAcceleratorTableA(LPACCEL entries, int count) {
  if (!entries || count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Lock l(Mx());
  HACCEL h = reinterpret_cast<HACCEL>(g_nextAccel);
  g_nextAccel += 4;
  Accels()[h] = std::vector<ACCEL>(entries, entries + count);
  return h;
}

BOOL DestroyAcceleratorTable(HACCEL t) {
  Lock l(Mx());
  return Accels().erase(t) ? TRUE : FALSE;
}

int CopyAcceleratorTableA(HACCEL t, LPACCEL out, int max) {
  Lock l(Mx());
  auto it = Accels().find(t);
  if (it == Accels().end()) return 0;
  int n = static_cast<int>(it->second.size());
  if (!out) return n;
  n = std::min(n, max);
  std::copy(it->second.begin(), it->second.begin() + n, out);
  return n;
}

int TranslateAcceleratorA(HWND hwnd, HACCEL table, LPMSG msg) {
  if (!msg || !hwnd) return 0;
  std::vector<ACCEL> acc;
  {
    Lock l(Mx());
    auto it = Accels().find(table);
    if (it == Accels().end()) return 0;
    acc = it->second;
  }
  bool key = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
  bool chr = msg->message == WM_CHAR || msg->message == WM_SYSCHAR;
  if (!key && !chr) return 0;
  bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0, alt = GetKeyState(VK_MENU) < 0;
  for (const ACCEL& a : acc) {
    bool virt = (a.fVirt & FVIRTKEY) != 0;
    if (virt != key) continue;
    if (a.key != static_cast<WORD>(msg->wParam)) continue;
    if (virt) {
      if (((a.fVirt & FSHIFT) != 0) != shift) continue;
      if (((a.fVirt & FCONTROL) != 0) != ctrl) continue;
      if (((a.fVirt & FALT) != 0) != alt) continue;
    } else if (((a.fVirt & FALT) != 0) != (msg->message == WM_SYSCHAR)) {
      continue;
    }
    // A command whose menu item is disabled does nothing.
    HMENU menu = GetMenu(hwnd);
    if (menu) {
      UINT st = GetMenuState(menu, a.cmd, MF_BYCOMMAND);
      if (st != 0xFFFFFFFFu && (st & (MF_GRAYED | MF_DISABLED))) return 1;
    }
    SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
    return 1;
  }
  return 0;
}

}  // extern "C"
