// Windows and the window tree: creation and destruction, parents, owners
// and siblings, window data, properties, texts, showing and enabling, and
// the one lock of the window system.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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

std::string ResName(LPCSTR name) {
  if (!name) return std::string();
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name));
  if (name[0] == '#') return "#" + std::to_string(std::strtoul(name + 1, nullptr, 10));
  return Lower(name);
}

namespace {

std::map<HWND, WindowPtr>& Table() {
  static std::map<HWND, WindowPtr> t;
  return t;
}
std::uintptr_t g_nextHandle = 0x10010;

}  // namespace

std::vector<HWND>& TopList() {
  static std::vector<HWND> t;
  return t;
}

// An owned window (a dialog, a property sheet, a tool window) lies above
// its owner, and so do the windows it owns in turn: each one found below its
// owner moves up to just above it, those of one owner keeping their order.
void KeepOwnedAbove() {
  Lock l(Mx());
  auto& tl = TopList();
  // Each round settles one owner; a loop of owners (set by hand) ends too.
  for (size_t round = 0; round <= tl.size() * tl.size(); ++round) {
    bool moved = false;
    for (size_t i = 0; i < tl.size() && !moved; ++i) {
      std::vector<HWND> below;
      for (size_t j = i + 1; j < tl.size(); ++j) {
        auto it = Table().find(tl[j]);
        if (it != Table().end() && it->second->owner == tl[i]) below.push_back(tl[j]);
      }
      if (below.empty()) continue;
      for (HWND h : below) tl.erase(std::find(tl.begin() + static_cast<std::ptrdiff_t>(i) + 1, tl.end(), h));
      tl.insert(tl.begin() + static_cast<std::ptrdiff_t>(i), below.begin(), below.end());
      moved = true;
    }
    if (!moved) return;
  }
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
      // The window repaints (and erases) the one rectangle that holds all its
      // invalidated areas: each child in that rectangle is painted again
      // after it, also one that none of the areas touched.
      a = w->update;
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

namespace {

// The active window hidden or destroyed: the activation goes to its owner
// when the owner can take it (a dialog's owner, enabled again when the
// dialog ends), else to the front window of the same thread that can.
void ActivateAnother(const WindowPtr& w) {
  HWND hwnd = w->h;
  Call(hwnd, WM_NCACTIVATE, FALSE, 0);
  Call(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
  auto takes = [&](HWND t, bool sameThread) {
    auto o = W(t);
    return t != hwnd && o && !o->destroying && !o->parent && (o->style & WS_VISIBLE) &&
           !(o->style & WS_DISABLED) && (!sameThread || o->thread == w->thread);
  };
  HWND next = w->owner && takes(w->owner, false) ? w->owner : nullptr;
  for (HWND t : TopLevelWindows()) {
    if (next) break;
    if (takes(t, true)) next = t;
  }
  {
    Lock l(Mx());
    Input().active = nullptr;
    if (Input().foreground == hwnd) Input().foreground = nullptr;
  }
  if (next) SetActiveWindow(next);
}

}  // namespace

void NotifyParent(HWND hwnd, WORD code) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), code), reinterpret_cast<LPARAM>(hwnd));
}


}  // namespace orb::ui

using namespace orb::ui;

extern "C" {


HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  RegisterControlClasses();
  MyQueue();  // the thread that owns a window has a queue
  StartBroadcastListener();
  WindowPtr w = std::make_shared<Window>();
  bool cascade = false;
  {
    Lock l(Mx());
    WndClass* cls = FindClass(className);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (parent == DesktopHandle()) parent = nullptr;
    if (cls->popupOnly) {
      // A tooltip is a pop-up without caption, border or frame, never a
      // child (its parent owns it), hidden until it has something to show.
      style = (style & ~(WS_CHILD | WS_VISIBLE | WS_CAPTION | WS_THICKFRAME)) | WS_POPUP;
      exStyle &= ~(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE | WS_EX_STATICEDGE);
    }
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
      // The default place and size are an overlapped window's: its place
      // the machine's next in the cascade (taken below, outside the lock),
      // its size 480 by 360. A pop-up made at the default place stands at
      // the screen's corner, at no size unless it gives one.
      if (style & WS_POPUP) {
        if (x == CW_USEDEFAULT) x = y = 0;
        if (width == CW_USEDEFAULT) width = height = 0;
      } else {
        cascade = x == CW_USEDEFAULT;
        if (cascade) x = y = 0;
        if (width == CW_USEDEFAULT) {
          width = 480;
          height = 360;
        }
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
  if (cascade) {
    const POINT at = NextCascadePlace(SIZE{std::max(0, width), std::max(0, height)});
    x = at.x;
    y = at.y;
    Lock l(Mx());
    w->rect = {x, y, x + std::max(0, width), y + std::max(0, height)};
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
  ScreenChangedOnExit shown;  // the display takes the window away
  // Windows owned by this one go first, but not a popup of one of its
  // controls: the control destroys it in its own WM_DESTROY, after this
  // window's, so that the control still answers then.
  for (HWND t : TopLevelWindows()) {
    auto o = W(t);
    if (!o || o->owner != hwnd || o->destroying) continue;
    if (o->popupOf && IsChild(hwnd, o->popupOf)) continue;
    DestroyWindow(t);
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
  if (active == hwnd) ActivateAnother(w);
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
  WindowsGone();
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
  return old ? old : DesktopHandle();
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  auto w = W(hwnd);
  if (!w) return nullptr;
  if (flags == GA_PARENT) return w->parent ? w->parent : DesktopHandle();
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

HWND GetDesktopWindow() { return DesktopHandle(); }

HWND GetWindow(HWND hwnd, UINT cmd) {
  Lock l(Mx());
  if (hwnd == DesktopHandle() && cmd == GW_CHILD) return TopList().empty() ? nullptr : TopList().front();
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
HWND GetTopWindow(HWND hwnd) { return GetWindow(hwnd ? hwnd : DesktopHandle(), GW_CHILD); }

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
    if (parent && parent != DesktopHandle()) {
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

BOOL ShowWindow(HWND hwnd, int cmd) {
  auto w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  ScreenChangedOnExit shown;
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
    if (!w->parent && GetActiveWindow() == hwnd) ActivateAnother(w);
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
    InvalidateTree(w, nullptr, true, true);  // the erased background covers the children: they are drawn again
  } else if (!enable && !wasDisabled) {
    {
      Lock l(Mx());
      w->style |= WS_DISABLED;
    }
    HWND f = GetFocus();
    if (f && (f == hwnd || IsChild(hwnd, f))) SetFocus(nullptr);
    if (GetCapture() == hwnd) ReleaseCapture();
    Call(hwnd, WM_ENABLE, FALSE, 0);
    InvalidateTree(w, nullptr, true, true);
  }
  return wasDisabled ? TRUE : FALSE;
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

}  // extern "C"
