// Where windows are: the frame's parts, client areas in the surfaces and
// on the screen, moving and sizing, the window under a point, metrics.
#include <algorithm>

#include "internal.h"

namespace orb::ui {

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

MINMAXINFO TrackLimits(HWND hwnd) {
  MINMAXINFO mmi{};
  mmi.ptMaxSize = {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  mmi.ptMaxTrackSize = mmi.ptMaxSize;
  mmi.ptMinTrackSize = {GetSystemMetrics(SM_CXMIN), GetSystemMetrics(SM_CYMIN)};
  SendMessageA(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  return mmi;
}

void MoveFromOutside(HWND hwnd, const RECT& r) {
  auto w = W(hwnd);
  if (!w || w->parent) return;
  bool post;
  {
    Lock l(Mx());
    w->outside = r;
    post = !w->outsidePending;
    w->outsidePending = true;
  }
  if (post) PostInput(hwnd, WM_NULL, kOutsideMoveRequest, 0);
}

// A size given from outside is held within the window's tracking sizes, as
// a drag of its border is, and a window without a sizing border keeps its
// size; the display then shows the window as it took it. A rectangle the
// window has already changes nothing.
void TakeOutsideMove(HWND hwnd) {
  auto w = W(hwnd);
  if (!w) return;
  RECT r, now;
  bool sizable;
  {
    Lock l(Mx());
    if (!w->outsidePending || w->minimized || w->maximized) return;
    w->outsidePending = false;
    r = w->outside;
    now = w->rect;
    sizable = (w->style & WS_THICKFRAME) != 0;
  }
  if (!sizable) {
    r.right = r.left + (now.right - now.left);
    r.bottom = r.top + (now.bottom - now.top);
  }
  int cx = r.right - r.left, cy = r.bottom - r.top;
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  if (cx != now.right - now.left || cy != now.bottom - now.top) {
    const MINMAXINFO mmi = TrackLimits(hwnd);
    cx = std::clamp<int>(cx, mmi.ptMinTrackSize.x, std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
    cy = std::clamp<int>(cy, mmi.ptMinTrackSize.y, std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
  } else {
    if (r.left == now.left && r.top == now.top) return;
    flags |= SWP_NOSIZE;
  }
  SetWindowPos(hwnd, nullptr, r.left, r.top, cx, cy, flags);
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

RECT Intersect(const RECT& a, const RECT& b) {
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

}  // namespace orb::ui

using namespace orb::ui;

extern "C" {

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
  if (from && from != DesktopHandle()) {
    auto w = W(from);
    if (!w) return 0;
    a = ClientOriginOnScreen(w);
  }
  if (to && to != DesktopHandle()) {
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
        if (!w->parent) KeepOwnedAbove();  // never below its owner; the windows it owns stay above it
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
    if (!w->parent) ScreenChanged();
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

}  // extern "C"
