// Window classes, windows, geometry, activation, focus, capture and the
// default window procedure.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

#include "internal.h"

#define ERROR_TLW_WITH_WSCHILD 1406u
#define ERROR_CANNOT_FIND_WND_CLASS 1407u

namespace orb::ui {

std::recursive_mutex& Mx() {
  static std::recursive_mutex m;
  return m;
}

DWORD CurrentThreadId() {
  thread_local DWORD tid = static_cast<DWORD>(::syscall(SYS_gettid));
  return tid;
}

std::string Lower(const std::string& s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::string ResName(LPCSTR name) {
  if (!name) return std::string();
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name));
  if (name[0] == '#') return "#" + std::to_string(std::strtoul(name + 1, nullptr, 10));
  return Lower(name);
}

InputState& Input() {
  static InputState s;
  return s;
}

namespace {

std::map<HWND, WindowPtr>& Table() {
  static std::map<HWND, WindowPtr> t;
  return t;
}
std::vector<HWND>& TopList() {
  static std::vector<HWND> t;
  return t;
}
std::map<std::string, std::unique_ptr<WndClass>>& Classes() {
  static std::map<std::string, std::unique_ptr<WndClass>> c;
  return c;
}
ATOM g_nextAtom = 0xC100;
std::uintptr_t g_nextHandle = 0x10010;
const HWND kDesktop = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10004));

WndClass* FindClass(LPCSTR name) {
  if (!name) return nullptr;
  if (IS_INTRESOURCE(name)) {
    ATOM a = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    for (auto& [k, c] : Classes())
      if (c->atom == a) return c.get();
    return nullptr;
  }
  auto it = Classes().find(Lower(name));
  return it == Classes().end() ? nullptr : it->second.get();
}

ATOM AddClass(const WNDCLASSEXA& wc) {
  RegisterControlClasses();
  Lock l(Mx());
  if (!wc.lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name = IS_INTRESOURCE(wc.lpszClassName)
                         ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(wc.lpszClassName))
                         : std::string(wc.lpszClassName);
  std::string key = Lower(name);
  if (Classes().count(key)) {
    WndClass* old = Classes()[key].get();
    if (!old->system) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  auto c = std::make_unique<WndClass>();
  c->key = key;
  c->name = name;
  c->atom = g_nextAtom++;
  c->style = wc.style;
  c->proc = wc.lpfnWndProc;
  c->clsExtra = wc.cbClsExtra;
  c->wndExtra = wc.cbWndExtra;
  c->inst = wc.hInstance;
  c->icon = wc.hIcon;
  c->iconSm = wc.hIconSm;
  c->cursor = wc.hCursor;
  c->background = wc.hbrBackground;
  if (wc.lpszMenuName) {
    if (IS_INTRESOURCE(wc.lpszMenuName))
      c->menuId = wc.lpszMenuName;
    else
      c->menuName = wc.lpszMenuName;
  }
  c->extra.assign(static_cast<size_t>(std::max(0, wc.cbClsExtra)), 0);
  ATOM a = c->atom;
  Classes()[key] = std::move(c);
  return a;
}

}  // namespace

// Registers a built-in class (controls, dialogs); replaces nothing a program registered.
ATOM RegisterSystemClass(const char* name, WNDPROC proc, UINT style, int wndExtra, HBRUSH bg, ATOM atom) {
  Lock l(Mx());
  std::string key = Lower(name);
  if (Classes().count(key)) return Classes()[key]->atom;
  auto c = std::make_unique<WndClass>();
  c->key = key;
  c->name = name;
  c->atom = atom ? atom : g_nextAtom++;
  c->style = style;
  c->proc = proc;
  c->wndExtra = wndExtra;
  c->background = bg;
  c->cursor = LoadCursorA(nullptr, IDC_ARROW);
  c->system = true;
  ATOM a = c->atom;
  Classes()[key] = std::move(c);
  return a;
}

WindowPtr WAny(HWND h) {
  Lock l(Mx());
  auto it = Table().find(h);
  return it == Table().end() ? nullptr : it->second;
}

WindowPtr W(HWND h) {
  WindowPtr w = WAny(h);
  if (w && w->destroyed) return nullptr;
  return w;
}

std::vector<WindowPtr> AllWindows() {
  Lock l(Mx());
  std::vector<WindowPtr> r;
  for (auto& [h, w] : Table())
    if (!w->destroyed) r.push_back(w);
  return r;
}

std::vector<HWND> TopLevelWindows() {
  Lock l(Mx());
  return TopList();
}

WindowPtr Root(const WindowPtr& w) {
  Lock l(Mx());
  WindowPtr r = w;
  while (r && r->parent) {
    WindowPtr p = WAny(r->parent);
    if (!p) break;
    r = p;
  }
  return r;
}

int FrameThickness(DWORD style, DWORD exStyle) {
  int t = 0;
  if (style & WS_THICKFRAME)
    t = 4;
  else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
    t = 3;
  else if (style & WS_BORDER)
    t = 1;
  if (exStyle & WS_EX_CLIENTEDGE) t += 2;
  if (exStyle & WS_EX_STATICEDGE) t += 1;
  return t;
}

int CaptionHeight(DWORD style, DWORD exStyle) {
  if ((style & WS_CAPTION) != WS_CAPTION) return 0;
  return (exStyle & WS_EX_TOOLWINDOW) ? 15 : 18;
}

void RecalcClient(const WindowPtr& w) {
  NCCALCSIZE_PARAMS p{};
  p.rgrc[0] = w->rect;
  Call(w->h, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&p));
  Lock l(Mx());
  RECT c = p.rgrc[0];
  w->client = {c.left - w->rect.left, c.top - w->rect.top, c.right - w->rect.left, c.bottom - w->rect.top};
  if (!w->parent) {
    int ww = std::max<LONG>(1, w->rect.right - w->rect.left), hh = std::max<LONG>(1, w->rect.bottom - w->rect.top);
    if (!w->surface || w->surface->width != ww || w->surface->height != hh) {
      auto s = NewBitmap(ww, hh, false);
      if (w->surface) {  // keep what was drawn
        for (int y = 0; y < std::min(hh, w->surface->height); ++y)
          for (int x = 0; x < std::min(ww, w->surface->width); ++x) s->at(x, y) = w->surface->at(x, y);
      }
      w->surface = s;
    }
  }
}

POINT ClientOriginInRoot(const WindowPtr& w) {
  Lock l(Mx());
  POINT p{w->client.left, w->client.top};
  WindowPtr c = w;
  while (c->parent) {
    WindowPtr par = WAny(c->parent);
    if (!par) break;
    p.x += c->rect.left + par->client.left;
    p.y += c->rect.top + par->client.top;
    c = par;
  }
  return p;
}

POINT ClientOriginOnScreen(const WindowPtr& w) {
  Lock l(Mx());
  POINT p = ClientOriginInRoot(w);
  WindowPtr r = Root(w);
  p.x += r->rect.left;
  p.y += r->rect.top;
  return p;
}

static RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

RECT WindowBoundsInRoot(const WindowPtr& w) {
  Lock l(Mx());
  if (!w->parent) return {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  WindowPtr par = WAny(w->parent);
  if (!par) return {0, 0, 0, 0};
  POINT o = ClientOriginInRoot(par);
  RECT r{o.x + w->rect.left, o.y + w->rect.top, o.x + w->rect.right, o.y + w->rect.bottom};
  return Intersect(r, ClientBoundsInRoot(par));
}

RECT ClientBoundsInRoot(const WindowPtr& w) {
  Lock l(Mx());
  POINT o = ClientOriginInRoot(w);
  RECT r{o.x, o.y, o.x + (w->client.right - w->client.left), o.y + (w->client.bottom - w->client.top)};
  return Intersect(r, WindowBoundsInRoot(w));
}

bool IsVisibleChain(const WindowPtr& w) {
  Lock l(Mx());
  WindowPtr c = w;
  while (c) {
    if (!(c->style & WS_VISIBLE) || c->destroyed) return false;
    if (!c->parent) return true;
    c = WAny(c->parent);
  }
  return false;
}

LRESULT Call(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC p;
  {
    Lock l(Mx());
    auto w = WAny(hwnd);
    if (!w || w->destroyed) return 0;
    if (w->thread != CurrentThreadId()) {
      l.unlock();
      return SendMessageA(hwnd, msg, wp, lp);  // another thread's window runs on its thread
    }
    p = w->proc;
  }
  if (msg == kUpdateNowMessage) {
    UpdateWindow(hwnd);
    return 1;
  }
  if (!p) return DefWindowProcA(hwnd, msg, wp, lp);
  return p(hwnd, msg, wp, lp);
}

void InvalidateTree(const WindowPtr& w, const RECT* r, bool erase, bool children) {
  std::vector<std::pair<WindowPtr, RECT>> kids;
  {
    Lock l(Mx());
    if (w->destroyed) return;
    RECT cr{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    RECT a = r ? Intersect(*r, cr) : cr;
    if (a.right > a.left && a.bottom > a.top) {
      if (w->hasUpdate) {
        w->update = {std::min(w->update.left, a.left), std::min(w->update.top, a.top),
                     std::max(w->update.right, a.right), std::max(w->update.bottom, a.bottom)};
      } else {
        w->update = a;
        w->hasUpdate = true;
      }
      if (erase) w->erase = true;
    }
    if (children) {
      for (HWND ch : w->children) {
        auto c = WAny(ch);
        if (!c || c->destroyed || !(c->style & WS_VISIBLE)) continue;
        RECT inChild{a.left - c->rect.left - c->client.left, a.top - c->rect.top - c->client.top,
                     a.right - c->rect.left - c->client.left, a.bottom - c->rect.top - c->client.top};
        RECT wr{c->rect.left, c->rect.top, c->rect.right, c->rect.bottom};
        RECT hit = Intersect(a, wr);
        if (hit.right > hit.left && hit.bottom > hit.top) {
          c->ncDirtyFlag = true;
          kids.push_back({c, inChild});
        }
      }
    }
  }
  for (auto& [c, rr] : kids) InvalidateTree(c, &rr, true, true);
  WakeQueue(w->thread);
}

void NotifyParent(HWND hwnd, WORD code) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), code), reinterpret_cast<LPARAM>(hwnd));
}

}  // namespace orb::ui

using namespace orb::ui;

extern "C" {

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance,
                 wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr};
  return AddClass(ex);
}

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return AddClass(*wc);
}

BOOL UnregisterClassA(LPCSTR name, HINSTANCE) {
  Lock l(Mx());
  WndClass* c = FindClass(name);
  if (!c || c->system) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  for (auto& [h, w] : Table())
    if (w->cls == c && !w->destroyed) {
      SetLastError(1412);  // class still has windows
      return FALSE;
    }
  Classes().erase(c->key);
  return TRUE;
}

BOOL GetClassInfoExA(HINSTANCE, LPCSTR name, WNDCLASSEXA* out) {
  RegisterControlClasses();
  Lock l(Mx());
  WndClass* c = FindClass(name);
  if (!c || !out) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  out->cbSize = sizeof(WNDCLASSEXA);
  out->style = c->style;
  out->lpfnWndProc = c->proc;
  out->cbClsExtra = c->clsExtra;
  out->cbWndExtra = c->wndExtra;
  out->hInstance = c->inst;
  out->hIcon = c->icon;
  out->hCursor = c->cursor;
  out->hbrBackground = c->background;
  out->lpszMenuName = c->menuId ? c->menuId : (c->menuName.empty() ? nullptr : c->menuName.c_str());
  out->lpszClassName = c->name.c_str();
  out->hIconSm = c->iconSm;
  return TRUE;
}

BOOL GetClassInfoA(HINSTANCE inst, LPCSTR name, WNDCLASSA* out) {
  WNDCLASSEXA ex{};
  ex.cbSize = sizeof ex;
  if (!GetClassInfoExA(inst, name, &ex) || !out) return FALSE;
  *out = {ex.style, ex.lpfnWndProc, ex.cbClsExtra, ex.cbWndExtra, ex.hInstance, ex.hIcon, ex.hCursor,
          ex.hbrBackground, ex.lpszMenuName, ex.lpszClassName};
  return TRUE;
}

int GetClassNameA(HWND hwnd, LPSTR out, int max) {
  auto w = W(hwnd);
  if (!w || !out || max <= 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::string n = w->cls->name;
  int len = std::min<int>(static_cast<int>(n.size()), max - 1);
  std::memcpy(out, n.data(), static_cast<size_t>(len));
  out[len] = 0;
  return len;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  RegisterControlClasses();
  MyQueue();  // the thread that owns a window has a queue
  StartBroadcastListener();
  WindowPtr w = std::make_shared<Window>();
  {
    Lock l(Mx());
    WndClass* cls = FindClass(className);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (parent == kDesktop) parent = nullptr;
    WindowPtr par = parent ? W(parent) : nullptr;
    if (parent && !par) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if ((style & WS_CHILD) && !par) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    w->cls = cls;
    w->proc = cls->proc;
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    if (!(style & WS_CHILD)) {
      w->style |= WS_CLIPSIBLINGS;
      if (!(style & WS_POPUP)) w->style |= WS_CAPTION;
      if (par) w->owner = Root(par)->h;
      if (x == CW_USEDEFAULT) {
        static int cascade = 0;
        x = 40 + (cascade % 8) * 24;
        y = 40 + (cascade % 8) * 24;
        ++cascade;
      }
      if (width == CW_USEDEFAULT) {
        width = 480;
        height = 360;
      }
    } else {
      w->parent = parent;
      w->id = reinterpret_cast<UINT_PTR>(menu);
      if (x == CW_USEDEFAULT) x = y = 0;
      if (width == CW_USEDEFAULT) width = height = 0;
    }
    w->rect = {x, y, x + std::max(0, width), y + std::max(0, height)};
    w->inst = instance ? instance : cls->inst;
    w->thread = CurrentThreadId();
    w->extra.assign(static_cast<size_t>(std::max(0, cls->wndExtra)), 0);
    w->h = reinterpret_cast<HWND>(g_nextHandle);
    g_nextHandle += 4;
    Table()[w->h] = w;
    if (par && (style & WS_CHILD)) par->children.push_back(w->h);  // new controls go last in the tab order
    if (!(style & WS_CHILD)) TopList().insert(TopList().begin(), w->h);
    if (!(style & WS_CHILD)) {
      if (menu)
        w->menu = menu;
      else if (cls->menuId || !cls->menuName.empty())
        w->menu = nullptr;  // loaded below, outside the lock
    }
  }
  if (!(style & WS_CHILD) && !menu) {
    WndClass* cls = w->cls;
    if (cls->menuId)
      w->menu = LoadMenuA(cls->inst, cls->menuId);
    else if (!cls->menuName.empty())
      w->menu = LoadMenuA(cls->inst, cls->menuName.c_str());
  }
  HWND h = w->h;
  CREATESTRUCTA cs{param, w->inst, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                   className, exStyle};
  if (!(style & WS_CHILD)) {
    MINMAXINFO mmi{};
    mmi.ptMaxSize = {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    mmi.ptMaxTrackSize = mmi.ptMaxSize;
    mmi.ptMinTrackSize = {GetSystemMetrics(SM_CXMIN), GetSystemMetrics(SM_CYMIN)};
    Call(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  }
  if (!Call(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(h);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RecalcClient(w);
  if (Call(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsWindow(h)) return nullptr;
  w->created = true;
  RECT cr;
  GetClientRect(h, &cr);
  Call(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cr.right, cr.bottom));
  Call(h, WM_MOVE, 0, MAKELPARAM(w->rect.left + w->client.left, w->rect.top + w->client.top));
  if ((style & WS_CHILD) && !(exStyle & WS_EX_NOPARENTNOTIFY) && IsWindow(parent)) {
    SendMessageA(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, w->id), reinterpret_cast<LPARAM>(h));
  }
  if (!IsWindow(h)) return nullptr;
  if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  return IsWindow(h) ? h : nullptr;
}

BOOL IsWindow(HWND hwnd) { return W(hwnd) != nullptr; }

BOOL IsChild(HWND parent, HWND hwnd) {
  Lock l(Mx());
  auto w = W(hwnd);
  while (w && w->parent) {
    if (w->parent == parent) return TRUE;
    w = WAny(w->parent);
  }
  return FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  auto w = W(hwnd);
  return w && IsVisibleChain(w);
}

BOOL IsWindowEnabled(HWND hwnd) {
  auto w = W(hwnd);
  return w && !(w->style & WS_DISABLED);
}

BOOL IsIconic(HWND hwnd) {
  auto w = W(hwnd);
  return w && w->minimized;
}

BOOL IsZoomed(HWND hwnd) {
  auto w = W(hwnd);
  return w && w->maximized;
}

static void CollectTree(const WindowPtr& w, std::vector<WindowPtr>& out) {
  out.push_back(w);
  std::vector<HWND> kids;
  {
    Lock l(Mx());
    kids = w->children;
  }
  for (HWND c : kids)
    if (auto cw = WAny(c)) CollectTree(cw, out);
}

BOOL DestroyWindow(HWND hwnd) {
  WindowPtr w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->thread != CurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (w->destroying) return TRUE;
  w->destroying = true;
  // Windows owned by this one go first.
  for (HWND t : TopLevelWindows()) {
    auto o = W(t);
    if (o && o->owner == hwnd && !o->destroying) DestroyWindow(t);
  }
  if ((w->style & WS_CHILD) && !(w->exStyle & WS_EX_NOPARENTNOTIFY) && w->parent && w->created)
    SendMessageA(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, w->id), reinterpret_cast<LPARAM>(hwnd));
  if (w->style & WS_VISIBLE) {
    WINDOWPOS wpos{hwnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE};
    Call(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wpos));
    {
      Lock l(Mx());
      w->style &= ~WS_VISIBLE;
    }
    Call(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wpos));
    if (w->parent) {
      if (auto p = W(w->parent)) InvalidateTree(p, &w->rect, true, true);
    }
  }
  InputState& in = Input();
  HWND focus, active, capture;
  {
    Lock l(Mx());
    focus = in.focus;
    active = in.active;
    capture = in.capture;
  }
  if (capture && (capture == hwnd || IsChild(hwnd, capture))) ReleaseCapture();
  if (focus && (focus == hwnd || IsChild(hwnd, focus))) {
    {
      Lock l(Mx());
      in.focus = nullptr;
    }
    Call(focus, WM_KILLFOCUS, 0, 0);
  }
  if (active == hwnd) {
    Call(hwnd, WM_NCACTIVATE, FALSE, 0);
    Call(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
    HWND next = nullptr;
    if (w->owner && IsWindowVisible(w->owner)) next = w->owner;
    if (!next) {
      for (HWND t : TopLevelWindows()) {
        auto o = W(t);
        if (t != hwnd && o && !o->destroying && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED) &&
            o->thread == w->thread) {
          next = t;
          break;
        }
      }
    }
    {
      Lock l(Mx());
      in.active = nullptr;
      if (in.foreground == hwnd) in.foreground = nullptr;
    }
    if (next) SetActiveWindow(next);
  }
  std::vector<WindowPtr> tree;
  CollectTree(w, tree);
  for (auto& t : tree) {
    t->destroying = true;
    Call(t->h, WM_DESTROY, 0, 0);
  }
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    Call((*it)->h, WM_NCDESTROY, 0, 0);
    HMENU menu = nullptr, sys = nullptr;
    HDC own = nullptr;
    {
      Lock l(Mx());
      (*it)->destroyed = true;
      if (!((*it)->style & WS_CHILD)) menu = (*it)->menu;
      sys = (*it)->sysMenu;
      own = (*it)->ownDc;
      (*it)->menu = (*it)->sysMenu = nullptr;
      (*it)->ownDc = nullptr;
      if (in.focus == (*it)->h) in.focus = nullptr;
      if (in.capture == (*it)->h) in.capture = nullptr;
      if (in.active == (*it)->h) in.active = nullptr;
      if (in.foreground == (*it)->h) in.foreground = nullptr;
    }
    DropWindowMessages((*it)->h);
    if (menu) DestroyMenu(menu);
    if (sys) DestroyMenu(sys);
    if (own) FreeDc(own);
  }
  {
    Lock l(Mx());
    if (w->parent) {
      if (auto p = WAny(w->parent)) {
        auto& ch = p->children;
        ch.erase(std::remove(ch.begin(), ch.end(), hwnd), ch.end());
      }
    }
    auto& tl = TopList();
    tl.erase(std::remove(tl.begin(), tl.end(), hwnd), tl.end());
    for (auto& t : tree) {
      t->ctl.reset();
      Table().erase(t->h);
    }
  }
  return TRUE;
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (!proc) return 0;
  return proc(hwnd, msg, wp, lp);
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  auto w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  Lock l(Mx());
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->inst);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
    case GWLP_USERDATA: return w->userData;
    case GWLP_ID: return static_cast<LONG_PTR>(w->id);
    default: break;
  }
  if (w->dlg && index >= 0 && index <= DWLP_USER) {
    if (index == DWLP_MSGRESULT) return w->dlg->msgResult;
    if (index == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(w->dlg->proc);
    if (index == DWLP_USER) return w->dlg->user;
  }
  LONG_PTR v = 0;
  if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
  }
  if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG) <= w->extra.size()) {
    LONG s = 0;
    std::memcpy(&s, w->extra.data() + index, sizeof s);
    return s;
  }
  SetLastError(1413);  // invalid index
  return 0;
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  auto w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = GetWindowLongPtrA(hwnd, index);
  if (index == GWL_STYLE || index == GWL_EXSTYLE) {
    struct {
      DWORD oldS, newS;
    } ss{static_cast<DWORD>(old), static_cast<DWORD>(value)};
    Call(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
    {
      Lock l(Mx());
      if (index == GWL_STYLE)
        w->style = ss.newS;
      else
        w->exStyle = ss.newS;
    }
    Call(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
    return old;
  }
  Lock l(Mx());
  switch (index) {
    case GWLP_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(value); return old;
    case GWLP_HINSTANCE: w->inst = reinterpret_cast<HINSTANCE>(value); return old;
    case GWLP_HWNDPARENT: w->owner = reinterpret_cast<HWND>(value); return old;
    case GWLP_USERDATA: w->userData = value; return old;
    case GWLP_ID: w->id = static_cast<UINT_PTR>(value); return old;
    default: break;
  }
  if (w->dlg && (index == DWLP_MSGRESULT || index == DWLP_DLGPROC || index == DWLP_USER)) {
    if (index == DWLP_MSGRESULT) w->dlg->msgResult = value;
    if (index == DWLP_DLGPROC) w->dlg->proc = reinterpret_cast<DLGPROC>(value);
    if (index == DWLP_USER) w->dlg->user = value;
    return old;
  }
  if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
    std::memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
  }
  if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG) <= w->extra.size()) {
    LONG s = static_cast<LONG>(value);
    std::memcpy(w->extra.data() + index, &s, sizeof s);
    return old;
  }
  SetLastError(1413);
  return 0;
}

LONG GetWindowLongA(HWND hwnd, int index) { return static_cast<LONG>(GetWindowLongPtrA(hwnd, index)); }
LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, value));
}
WORD GetWindowWord(HWND hwnd, int index) { return static_cast<WORD>(GetWindowLongPtrA(hwnd, index)); }

ULONG_PTR GetClassLongPtrA(HWND hwnd, int index) {
  auto w = W(hwnd);
  if (!w) return 0;
  Lock l(Mx());
  switch (index) {
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(w->cls->background);
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(w->cls->cursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(w->cls->icon);
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(w->cls->proc);
    case GCL_STYLE: return w->cls->style;
    default: return 0;
  }
}

ULONG_PTR SetClassLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  auto w = W(hwnd);
  if (!w) return 0;
  ULONG_PTR old = GetClassLongPtrA(hwnd, index);
  Lock l(Mx());
  switch (index) {
    case GCLP_HBRBACKGROUND: w->cls->background = reinterpret_cast<HBRUSH>(value); break;
    case GCLP_HCURSOR: w->cls->cursor = reinterpret_cast<HCURSOR>(value); break;
    case GCLP_HICON: w->cls->icon = reinterpret_cast<HICON>(value); break;
    case GCLP_WNDPROC: w->cls->proc = reinterpret_cast<WNDPROC>(value); break;
    case GCL_STYLE: w->cls->style = static_cast<UINT>(value); break;
    default: return 0;
  }
  return old;
}

HWND GetParent(HWND hwnd) {
  auto w = W(hwnd);
  if (!w) return nullptr;
  if (w->style & WS_CHILD) return w->parent;
  return (w->style & WS_POPUP) ? w->owner : nullptr;
}

HWND SetParent(HWND child, HWND newParent) {
  auto w = W(child);
  if (!w) return nullptr;
  Lock l(Mx());
  HWND old = w->parent;
  if (old) {
    if (auto p = WAny(old)) p->children.erase(std::remove(p->children.begin(), p->children.end(), child), p->children.end());
  } else {
    TopList().erase(std::remove(TopList().begin(), TopList().end(), child), TopList().end());
  }
  auto np = newParent ? W(newParent) : nullptr;
  if (np) {
    w->parent = newParent;
    np->children.insert(np->children.begin(), child);
  } else {
    w->parent = nullptr;
    TopList().insert(TopList().begin(), child);
  }
  return old ? old : kDesktop;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  auto w = W(hwnd);
  if (!w) return nullptr;
  if (flags == GA_PARENT) return w->parent ? w->parent : kDesktop;
  WindowPtr r = Root(w);
  if (flags == GA_ROOTOWNER) {
    while (r && r->owner) {
      auto o = W(r->owner);
      if (!o) break;
      r = o;
    }
  }
  return r ? r->h : nullptr;
}

HWND GetDesktopWindow() { return kDesktop; }

HWND GetWindow(HWND hwnd, UINT cmd) {
  Lock l(Mx());
  if (hwnd == kDesktop && cmd == GW_CHILD) return TopList().empty() ? nullptr : TopList().front();
  auto w = W(hwnd);
  if (!w) return nullptr;
  const std::vector<HWND>* sib = nullptr;
  if (w->parent) {
    auto p = WAny(w->parent);
    if (p) sib = &p->children;
  } else {
    sib = &TopList();
  }
  switch (cmd) {
    case GW_CHILD: return w->children.empty() ? nullptr : w->children.front();
    case GW_OWNER: return w->owner;
    case GW_HWNDFIRST: return sib && !sib->empty() ? sib->front() : nullptr;
    case GW_HWNDLAST: return sib && !sib->empty() ? sib->back() : nullptr;
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
      if (!sib) return nullptr;
      auto it = std::find(sib->begin(), sib->end(), hwnd);
      if (it == sib->end()) return nullptr;
      if (cmd == GW_HWNDNEXT) return (it + 1) == sib->end() ? nullptr : *(it + 1);
      return it == sib->begin() ? nullptr : *(it - 1);
    }
    default: return nullptr;
  }
}

HWND GetNextWindow(HWND hwnd, UINT cmd) { return GetWindow(hwnd, cmd); }
HWND GetTopWindow(HWND hwnd) { return GetWindow(hwnd ? hwnd : kDesktop, GW_CHILD); }

int GetDlgCtrlID(HWND hwnd) {
  auto w = W(hwnd);
  return w && (w->style & WS_CHILD) ? static_cast<int>(w->id) : 0;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD pid) {
  auto w = W(hwnd);
  if (!w) return 0;
  if (pid) *pid = static_cast<DWORD>(::getpid());
  return w->thread;
}

static BOOL EnumChildren(HWND parent, WNDENUMPROC proc, LPARAM lp) {
  std::vector<HWND> kids;
  {
    Lock l(Mx());
    auto w = W(parent);
    if (!w) return FALSE;
    kids = w->children;
  }
  for (HWND c : kids) {
    if (!IsWindow(c)) continue;
    if (!proc(c, lp)) return FALSE;
    if (!EnumChildren(c, proc, lp)) return FALSE;
  }
  return TRUE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lp) {
  if (!parent) return EnumWindows(proc, lp);
  EnumChildren(parent, proc, lp);
  return TRUE;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lp) {
  for (HWND h : TopLevelWindows())
    if (IsWindow(h) && !proc(h, lp)) return FALSE;
  return TRUE;
}

BOOL EnumThreadWindows(DWORD tid, WNDENUMPROC proc, LPARAM lp) {
  for (HWND h : TopLevelWindows()) {
    auto w = W(h);
    if (w && w->thread == tid && !proc(h, lp)) return FALSE;
  }
  return TRUE;
}

HWND FindWindowExA(HWND parent, HWND after, LPCSTR className, LPCSTR windowName) {
  RegisterControlClasses();
  std::vector<HWND> list;
  {
    Lock l(Mx());
    if (parent && parent != kDesktop) {
      auto p = W(parent);
      if (!p) return nullptr;
      list = p->children;
    } else {
      list = TopList();
    }
  }
  bool passed = after == nullptr;
  Lock l(Mx());
  WndClass* cls = className ? FindClass(className) : nullptr;
  if (className && !cls) return nullptr;
  for (HWND h : list) {
    if (!passed) {
      passed = h == after;
      continue;
    }
    auto w = W(h);
    if (!w) continue;
    if (cls && w->cls != cls) continue;
    if (windowName && w->text != windowName) continue;
    return h;
  }
  return nullptr;
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName) { return FindWindowExA(nullptr, nullptr, className, windowName); }

BOOL SetPropA(HWND hwnd, LPCSTR name, HANDLE data) {
  auto w = W(hwnd);
  if (!w || !name) return FALSE;
  Lock l(Mx());
  w->props[ResName(name)] = data;
  return TRUE;
}

HANDLE GetPropA(HWND hwnd, LPCSTR name) {
  auto w = W(hwnd);
  if (!w || !name) return nullptr;
  Lock l(Mx());
  auto it = w->props.find(ResName(name));
  return it == w->props.end() ? nullptr : it->second;
}

HANDLE RemovePropA(HWND hwnd, LPCSTR name) {
  auto w = W(hwnd);
  if (!w || !name) return nullptr;
  Lock l(Mx());
  auto it = w->props.find(ResName(name));
  if (it == w->props.end()) return nullptr;
  HANDLE h = it->second;
  w->props.erase(it);
  return h;
}

// ------------------------------------------------------------------ geometry

BOOL GetWindowRect(HWND hwnd, LPRECT out) {
  auto w = W(hwnd);
  if (!w || !out) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Lock l(Mx());
  if (!w->parent) {
    *out = w->rect;
    return TRUE;
  }
  POINT o = ClientOriginOnScreen(WAny(w->parent));
  *out = {o.x + w->rect.left, o.y + w->rect.top, o.x + w->rect.right, o.y + w->rect.bottom};
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT out) {
  auto w = W(hwnd);
  if (!w || !out) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Lock l(Mx());
  *out = {0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT pt) {
  auto w = W(hwnd);
  if (!w || !pt) return FALSE;
  POINT o = ClientOriginOnScreen(w);
  pt->x += o.x;
  pt->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT pt) {
  auto w = W(hwnd);
  if (!w || !pt) return FALSE;
  POINT o = ClientOriginOnScreen(w);
  pt->x -= o.x;
  pt->y -= o.y;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT pts, UINT count) {
  POINT a{0, 0}, b{0, 0};
  if (from && from != kDesktop) {
    auto w = W(from);
    if (!w) return 0;
    a = ClientOriginOnScreen(w);
  }
  if (to && to != kDesktop) {
    auto w = W(to);
    if (!w) return 0;
    b = ClientOriginOnScreen(w);
  }
  LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; i < count; ++i) {
    pts[i].x += dx;
    pts[i].y += dy;
  }
  return MAKELONG(static_cast<WORD>(static_cast<SHORT>(dx)), static_cast<WORD>(static_cast<SHORT>(dy)));
}

BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  auto w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (flags & SWP_SHOWWINDOW) {
    flags &= ~SWP_SHOWWINDOW;
    if (!(w->style & WS_VISIBLE)) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  }
  if (flags & SWP_HIDEWINDOW) {
    flags &= ~SWP_HIDEWINDOW;
    ShowWindow(hwnd, SW_HIDE);
  }
  RECT old;
  {
    Lock l(Mx());
    old = w->rect;
  }
  WINDOWPOS wpos{hwnd, after, x, y, cx, cy, flags};
  if (flags & SWP_NOMOVE) {
    wpos.x = old.left;
    wpos.y = old.top;
  }
  if (flags & SWP_NOSIZE) {
    wpos.cx = old.right - old.left;
    wpos.cy = old.bottom - old.top;
  }
  if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE) || !(flags & SWP_NOZORDER))
    Call(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wpos));
  bool moved = wpos.x != old.left || wpos.y != old.top;
  bool sized = wpos.cx != old.right - old.left || wpos.cy != old.bottom - old.top;
  {
    Lock l(Mx());
    w->rect = {wpos.x, wpos.y, wpos.x + std::max(0, wpos.cx), wpos.y + std::max(0, wpos.cy)};
    if (!(flags & SWP_NOZORDER)) {
      std::vector<HWND>* sib = &TopList();
      if (w->parent) {
        if (auto p = WAny(w->parent)) sib = &p->children;
      }
      auto it = std::find(sib->begin(), sib->end(), hwnd);
      if (it != sib->end()) {
        sib->erase(it);
        if (after == HWND_BOTTOM)
          sib->push_back(hwnd);
        else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST || !after)
          sib->insert(sib->begin(), hwnd);
        else {
          auto a = std::find(sib->begin(), sib->end(), after);
          sib->insert(a == sib->end() ? sib->end() : a + 1, hwnd);
        }
      }
      if (after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
      if (after == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
    }
  }
  if (sized || (flags & SWP_FRAMECHANGED)) RecalcClient(w);
  if (moved || sized || (flags & SWP_FRAMECHANGED) || !(flags & SWP_NOZORDER)) {
    if (!(flags & SWP_NOMOVE) && !moved) wpos.flags |= SWP_NOMOVE;
    if (!(flags & SWP_NOSIZE) && !sized) wpos.flags |= SWP_NOSIZE;
    Call(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wpos));
    if (!(flags & SWP_NOREDRAW) && IsWindowVisible(hwnd)) {
      if (w->parent && (moved || sized)) {
        if (auto p = W(w->parent)) {
          RECT u{std::min(old.left, w->rect.left), std::min(old.top, w->rect.top), std::max(old.right, w->rect.right),
                 std::max(old.bottom, w->rect.bottom)};
          InvalidateTree(p, &u, true, true);
        }
      }
      w->ncDirtyFlag = true;
      InvalidateTree(w, nullptr, true, true);
    }
  }
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : static_cast<UINT>(SWP_NOREDRAW)));
}

BOOL AdjustWindowRectEx(LPRECT r, DWORD style, BOOL menu, DWORD exStyle) {
  if (!r) return FALSE;
  if (!(style & (WS_CHILD | WS_POPUP))) style |= WS_CAPTION;
  int f = FrameThickness(style, exStyle);
  r->left -= f;
  r->right += f;
  r->top -= f + CaptionHeight(style, exStyle) + (menu ? GetSystemMetrics(SM_CYMENU) : 0);
  r->bottom += f;
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT r, DWORD style, BOOL menu) { return AdjustWindowRectEx(r, style, menu, 0); }

static HWND ChildAt(HWND parent, POINT clientPt, bool skipInvisible, bool skipDisabled) {
  Lock l(Mx());
  auto p = W(parent);
  if (!p) return nullptr;
  for (HWND c : p->children) {
    auto w = W(c);
    if (!w) continue;
    if (skipInvisible && !(w->style & WS_VISIBLE)) continue;
    if (skipDisabled && (w->style & WS_DISABLED)) continue;
    if (clientPt.x >= w->rect.left && clientPt.x < w->rect.right && clientPt.y >= w->rect.top &&
        clientPt.y < w->rect.bottom)
      return c;
  }
  return nullptr;
}

HWND ChildWindowFromPoint(HWND parent, POINT pt) {
  auto p = W(parent);
  if (!p) return nullptr;
  RECT cr;
  GetClientRect(parent, &cr);
  if (!PtInRect(&cr, pt)) return nullptr;
  HWND c = ChildAt(parent, pt, false, false);
  return c ? c : parent;
}

HWND WindowFromPoint(POINT pt) {
  for (HWND t : TopLevelWindows()) {
    auto w = W(t);
    if (!w || !(w->style & WS_VISIBLE)) continue;
    RECT r = w->rect;
    if (!PtInRect(&r, pt)) continue;
    HWND cur = t;
    for (;;) {
      POINT c = pt;
      ScreenToClient(cur, &c);
      HWND ch = ChildAt(cur, c, true, false);
      if (!ch) break;
      cur = ch;
    }
    return cur;
  }
  return nullptr;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: case SM_CXFULLSCREEN: return 1024;
    case SM_CYSCREEN: case SM_CYFULLSCREEN: return 768;
    case SM_CXVSCROLL: case SM_CYHSCROLL: case SM_CYVSCROLL: case SM_CXHSCROLL: return 16;
    case SM_CYVTHUMB: case SM_CXHTHUMB: return 16;
    case SM_CYCAPTION: return 18;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME: case SM_CYFRAME: return 4;
    case SM_CXEDGE: case SM_CYEDGE: return 2;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CYMENU: return 19;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXSIZE: case SM_CYSIZE: return 18;
    case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return 4;
    default: return 0;
  }
}

// ------------------------------------------------------------------ state

BOOL ShowWindow(HWND hwnd, int cmd) {
  auto w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool wasVisible = (w->style & WS_VISIBLE) != 0;
  if (cmd == SW_HIDE) {
    if (!wasVisible) return FALSE;
    Call(hwnd, WM_SHOWWINDOW, FALSE, 0);
    WINDOWPOS wpos{hwnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE};
    Call(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wpos));
    {
      Lock l(Mx());
      w->style &= ~WS_VISIBLE;
    }
    Call(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wpos));
    if (w->parent) {
      if (auto p = W(w->parent)) InvalidateTree(p, &w->rect, true, true);
    }
    HWND focus = GetFocus();
    if (focus && (focus == hwnd || IsChild(hwnd, focus))) {
      if (w->parent)
        SetFocus(w->parent);
      else
        SetFocus(nullptr);
    }
    if (!w->parent && GetActiveWindow() == hwnd) {
      Call(hwnd, WM_NCACTIVATE, FALSE, 0);
      Call(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
      Lock l(Mx());
      Input().active = nullptr;
      if (Input().foreground == hwnd) Input().foreground = nullptr;
    }
    return TRUE;
  }
  if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE) {
    if (!w->minimized) {
      w->minimized = true;
      w->maximized = false;
      Call(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
    }
  } else if (cmd == SW_MAXIMIZE) {
    if (!w->maximized) {
      if (!w->minimized) w->restore = w->rect;
      w->maximized = true;
      w->minimized = false;
      SetWindowPos(hwnd, nullptr, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                   SWP_NOZORDER | SWP_NOACTIVATE);
      RECT cr;
      GetClientRect(hwnd, &cr);
      Call(hwnd, WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(cr.right, cr.bottom));
    }
  } else if (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL) {
    if (w->minimized || w->maximized) {
      bool wasMax = w->maximized;
      w->minimized = w->maximized = false;
      if (wasMax) {
        RECT r = w->restore;
        SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      RECT cr;
      GetClientRect(hwnd, &cr);
      Call(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cr.right, cr.bottom));
    }
  }
  if (!wasVisible) {
    Call(hwnd, WM_SHOWWINDOW, TRUE, 0);
    WINDOWPOS wpos{hwnd, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER};
    Call(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wpos));
    {
      Lock l(Mx());
      w->style |= WS_VISIBLE;
      w->ncDirtyFlag = true;
    }
    Call(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wpos));
    InvalidateTree(w, nullptr, true, true);
  }
  bool activate = !w->parent && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWMINNOACTIVE &&
                  cmd != SW_MINIMIZE && !(w->style & WS_DISABLED);
  if (activate) SetActiveWindow(hwnd);
  return wasVisible ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  auto w = W(hwnd);
  if (!w) return FALSE;
  bool wasDisabled = (w->style & WS_DISABLED) != 0;
  if (enable && wasDisabled) {
    {
      Lock l(Mx());
      w->style &= ~WS_DISABLED;
    }
    Call(hwnd, WM_ENABLE, TRUE, 0);
    InvalidateTree(w, nullptr, true, false);
  } else if (!enable && !wasDisabled) {
    {
      Lock l(Mx());
      w->style |= WS_DISABLED;
    }
    HWND f = GetFocus();
    if (f && (f == hwnd || IsChild(hwnd, f))) SetFocus(nullptr);
    if (GetCapture() == hwnd) ReleaseCapture();
    Call(hwnd, WM_ENABLE, FALSE, 0);
    InvalidateTree(w, nullptr, true, false);
  }
  return wasDisabled ? TRUE : FALSE;
}

HWND GetFocus() {
  Lock l(Mx());
  return Input().focus;
}

HWND GetActiveWindow() {
  Lock l(Mx());
  return Input().active;
}

HWND GetForegroundWindow() {
  Lock l(Mx());
  return Input().foreground;
}

HWND SetActiveWindow(HWND hwnd) {
  auto w = W(hwnd);
  if (!w) return nullptr;
  if (w->parent) w = Root(w);
  hwnd = w->h;
  HWND old;
  {
    Lock l(Mx());
    old = Input().active;
    if (old == hwnd) {
      Input().foreground = hwnd;
      return old;
    }
    auto& tl = TopList();
    tl.erase(std::remove(tl.begin(), tl.end(), hwnd), tl.end());
    tl.insert(tl.begin(), hwnd);
  }
  if (old && IsWindow(old)) {
    Call(old, WM_NCACTIVATE, FALSE, reinterpret_cast<LPARAM>(hwnd));
    Call(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
    HWND f = GetFocus();
    if (f && (f == old || IsChild(old, f))) {
      {
        Lock l(Mx());
        Input().focus = nullptr;
      }
      Call(f, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    }
  }
  {
    Lock l(Mx());
    Input().active = hwnd;
    Input().foreground = hwnd;
  }
  Call(hwnd, WM_NCACTIVATE, TRUE, reinterpret_cast<LPARAM>(old));
  Call(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  return old;
}

BOOL SetForegroundWindow(HWND hwnd) {
  auto w = W(hwnd);
  if (!w) return FALSE;
  if (w->thread == CurrentThreadId())
    SetActiveWindow(hwnd);
  else
    PostInput(Root(w)->h, WM_NULL, 0x4F52, 0);  // the owner thread activates it when it reads its queue
  Lock l(Mx());
  Input().foreground = Root(w)->h;
  return TRUE;
}

BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

HWND GetLastActivePopup(HWND hwnd) {
  HWND active = GetActiveWindow();
  auto a = W(active);
  if (a && a->owner == hwnd) return active;
  return hwnd;
}

HWND SetFocus(HWND hwnd) {
  HWND old = GetFocus();
  if (hwnd) {
    auto w = W(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    WindowPtr r = Root(w);
    if (GetActiveWindow() != r->h) {
      SetActiveWindow(r->h);
      old = GetFocus();
    }
    if (old == hwnd) return old;
  } else if (!old) {
    return nullptr;
  }
  {
    Lock l(Mx());
    Input().focus = hwnd;
  }
  if (old && IsWindow(old)) Call(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd && GetFocus() == hwnd) Call(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND SetCapture(HWND hwnd) {
  HWND old;
  {
    Lock l(Mx());
    old = Input().capture;
    Input().capture = hwnd;
  }
  if (old && old != hwnd) Call(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  HWND old;
  {
    Lock l(Mx());
    old = Input().capture;
    Input().capture = nullptr;
  }
  if (old) Call(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  Lock l(Mx());
  return Input().capture;
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hwnd, LPSTR out, int max) {
  if (!out || max <= 0) return 0;
  out[0] = 0;
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(out)));
}

int GetWindowTextLengthA(HWND hwnd) { return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

BOOL FlashWindow(HWND hwnd, BOOL) { return IsWindow(hwnd); }

BOOL SetWindowContextHelpId(HWND hwnd, DWORD id) {
  auto w = W(hwnd);
  if (!w) return FALSE;
  Lock l(Mx());
  w->helpId = id;
  return TRUE;
}

DWORD GetWindowContextHelpId(HWND hwnd) {
  auto w = W(hwnd);
  return w ? w->helpId : 0;
}

// ------------------------------------------------------------------ rectangles

BOOL SetRect(LPRECT r, int left, int top, int right, int bottom) {
  if (!r) return FALSE;
  *r = {left, top, right, bottom};
  return TRUE;
}
BOOL SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }
BOOL CopyRect(LPRECT d, const RECT* s) {
  if (!d || !s) return FALSE;
  *d = *s;
  return TRUE;
}
BOOL InflateRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}
BOOL OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
BOOL IntersectRect(LPRECT d, const RECT* a, const RECT* b) {
  if (!d || !a || !b) return FALSE;
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *d = {0, 0, 0, 0};
    return FALSE;
  }
  *d = r;
  return TRUE;
}
BOOL UnionRect(LPRECT d, const RECT* a, const RECT* b) {
  if (!d || !a || !b) return FALSE;
  if (IsRectEmpty(a)) {
    *d = *b;
  } else if (IsRectEmpty(b)) {
    *d = *a;
  } else {
    *d = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
          std::max(a->bottom, b->bottom)};
  }
  return !IsRectEmpty(d);
}
BOOL PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

}  // extern "C"
