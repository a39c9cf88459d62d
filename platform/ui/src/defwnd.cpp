// The default window procedure, painting, the frame and the scroll bars of
// windows.
#include <algorithm>
#include <cstring>

#include "internal.h"
#include "paint.h"
#include "win32/clock.h"

namespace orb::ui {

HICON CaptionIcon(const WindowPtr& w) {
  if ((w->style & WS_CAPTION) != WS_CAPTION || !(w->style & WS_SYSMENU) || (w->exStyle & WS_EX_TOOLWINDOW))
    return nullptr;
  Lock l(Mx());
  for (HICON icon : {w->iconSm, w->icon, w->cls->iconSm, w->cls->icon})
    if (icon) return icon;
  // Without an icon of its own a dialog shows none; other windows show the
  // application's.
  if (IsDialog(w) || (w->exStyle & WS_EX_DLGMODALFRAME)) return nullptr;
  static HICON application = nullptr;  // under the lock
  if (!application)
    application = static_cast<HICON>(LoadImageA(nullptr, IDI_APPLICATION, IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), 0));
  return application;
}

NcLayout ComputeNc(const WindowPtr& w, int width, int height) {
  NcLayout n;
  DWORD style = w->style, ex = w->exStyle;
  int total = FrameThickness(style, ex);
  n.edgeWidth = (ex & WS_EX_CLIENTEDGE) ? 2 : 0;
  if (ex & WS_EX_STATICEDGE) n.edgeWidth += 1;
  n.frame = total - n.edgeWidth;
  int f = n.frame;
  int top = f;
  int cap = CaptionHeight(style, ex);
  if (cap) {
    n.caption = {f, top, width - f, top + cap - 1};
    if (CaptionIcon(w)) {
      const int size = GetSystemMetrics(SM_CXSMICON), y = top + (cap - 1 - size) / 2;
      n.icon = {f + 2, y, f + 2 + size, y + size};
    }
    top += cap;
  }
  int mb = MenuBarHeight(w);
  if (mb) {
    n.menu = {f, top, width - f, top + mb};
    top += mb;
  }
  n.edge = {f, top, width - f, height - f};
  RECT in{n.edge.left + n.edgeWidth, n.edge.top + n.edgeWidth, n.edge.right - n.edgeWidth,
          n.edge.bottom - n.edgeWidth};
  int sb = GetSystemMetrics(SM_CXVSCROLL);
  if (style & WS_VSCROLL) {
    n.vscroll = {in.right - sb, in.top, in.right, in.bottom - ((style & WS_HSCROLL) ? sb : 0)};
    in.right -= sb;
  }
  if (style & WS_HSCROLL) {
    n.hscroll = {in.left, in.bottom - sb, in.right, in.bottom};
    in.bottom -= sb;
  }
  if (in.right < in.left) in.right = in.left;
  if (in.bottom < in.top) in.bottom = in.top;
  n.client = in;
  return n;
}

// ------------------------------------------------------------ scroll bars

static void ScrollGeometry(const RECT& r, bool vert, const ScrollState& s, int* arrow, int* thumbStart,
                           int* thumbLen) {
  int len = vert ? r.bottom - r.top : r.right - r.left;
  int thick = vert ? r.right - r.left : r.bottom - r.top;
  int a = std::min(thick, len / 2);
  int track = len - 2 * a;
  int range = s.max - s.min + 1;
  int tl;
  if (s.page > 0 && range > 0)
    tl = std::max(8, track * std::min(s.page, range) / range);
  else
    tl = std::min(track, thick);
  if (tl > track) tl = track;
  int span = range - std::max(s.page, 1);
  int pos = std::clamp(s.pos, s.min, std::max(s.min, s.max - std::max(s.page - 1, 0)));
  int start = a + (span > 0 ? (track - tl) * (pos - s.min) / span : 0);
  *arrow = a;
  *thumbStart = start;
  *thumbLen = tl;
}

void PaintScrollBar(HDC hdc, const RECT& r, bool vert, const ScrollState& s, bool enabled) {
  if (IsRectEmpty(&r)) return;
  int a, ts, tl;
  ScrollGeometry(r, vert, s, &a, &ts, &tl);
  FillSolid(hdc, r, SysColor(COLOR_SCROLLBAR));
  auto button = [&](RECT b, Arrow dir) {
    PaintFace(hdc, b, looks::kThinButton);
    int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
    POINT tip = dir == Arrow::Up     ? POINT{cx, cy - 2}
                : dir == Arrow::Down ? POINT{cx, cy + 1}
                : dir == Arrow::Left ? POINT{cx - 2, cy}
                                     : POINT{cx + 1, cy};
    PaintArrow(hdc, tip, dir, 4, enabled && !s.disabled ? SysColor(COLOR_BTNTEXT) : SysColor(COLOR_GRAYTEXT));
  };
  if (vert) {
    button({r.left, r.top, r.right, r.top + a}, Arrow::Up);
    button({r.left, r.bottom - a, r.right, r.bottom}, Arrow::Down);
  } else {
    button({r.left, r.top, r.left + a, r.bottom}, Arrow::Left);
    button({r.right - a, r.top, r.right, r.bottom}, Arrow::Right);
  }
  if (enabled && !s.disabled && s.max > s.min && tl > 0) {
    RECT t = vert ? RECT{r.left, r.top + ts, r.right, r.top + ts + tl} : RECT{r.left + ts, r.top, r.left + ts + tl, r.bottom};
    PaintFace(hdc, t, looks::kThinButton);
  }
}

int ScrollHitTest(const RECT& r, bool vert, const ScrollState& s, POINT p) {
  if (!PtInRect(&r, p)) return -1;
  int a, ts, tl;
  ScrollGeometry(r, vert, s, &a, &ts, &tl);
  int off = vert ? p.y - r.top : p.x - r.left;
  int len = vert ? r.bottom - r.top : r.right - r.left;
  if (off < a) return SB_LINEUP;
  if (off >= len - a) return SB_LINEDOWN;
  if (off < ts) return SB_PAGEUP;
  if (off >= ts + tl) return SB_PAGEDOWN;
  return SB_THUMBTRACK;
}

// A mouse move or release while a press is followed: true with its screen
// point; `released` tells the release.
static bool FollowedMouse(const MSG& m, POINT* screen, bool* released) {
  if (m.message != WM_MOUSEMOVE && m.message != WM_LBUTTONUP && m.message != WM_NCMOUSEMOVE &&
      m.message != WM_NCLBUTTONUP)
    return false;
  *screen = POINT{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
  if (m.message == WM_MOUSEMOVE || m.message == WM_LBUTTONUP) ClientToScreen(m.hwnd, screen);
  *released = m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP;
  return true;
}

// Sends the scroll request of a click on a bar; a thumb click follows the
// mouse until the button is released.
void TrackScroll(HWND notify, HWND bar, bool vert, int code, const RECT& r, ScrollState* s, POINT start, bool control) {
  UINT msg = vert ? WM_VSCROLL : WM_HSCROLL;
  LPARAM lp = control ? reinterpret_cast<LPARAM>(bar) : 0;
  if (code != SB_THUMBTRACK) {
    SendMessageA(notify, msg, MAKEWPARAM(code, 0), lp);
    SendMessageA(notify, msg, MAKEWPARAM(SB_ENDSCROLL, 0), lp);
    return;
  }
  int a, ts, tl;
  ScrollGeometry(r, vert, *s, &a, &ts, &tl);
  int track = (vert ? r.bottom - r.top : r.right - r.left) - 2 * a - tl;
  int span = s->max - s->min + 1 - std::max(s->page, 1);
  int startPos = s->pos;
  SetCapture(bar);
  MSG m;
  POINT p;
  bool released = false;
  while (GetMessageA(&m, nullptr, 0, 0)) {
    if (FollowedMouse(m, &p, &released)) {
      int delta = vert ? p.y - start.y : p.x - start.x;
      int pos = startPos + (track > 0 ? delta * span / track : 0);
      pos = std::clamp(pos, s->min, std::max(s->min, s->min + span));
      s->trackPos = pos;
      if (released) {
        SendMessageA(notify, msg, MAKEWPARAM(SB_THUMBPOSITION, pos), lp);
        SendMessageA(notify, msg, MAKEWPARAM(SB_ENDSCROLL, 0), lp);
        break;
      }
      SendMessageA(notify, msg, MAKEWPARAM(SB_THUMBTRACK, pos), lp);
      continue;
    }
    if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) break;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  if (m.message == WM_QUIT) PostQuitMessage(static_cast<int>(m.wParam));
  if (GetCapture() == bar) ReleaseCapture();
}

// Follows a press of the mouse on the window's frame until the button is
// released: `at` gives the window's rectangle for the mouse's offset from
// the press. Escape puts the window back where it was.
template <class At>
static void FollowPress(HWND hwnd, POINT start, const RECT& from, At at) {
  auto place = [&](RECT r) {
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  };
  SetCapture(hwnd);
  MSG m;
  POINT p;
  bool released = false;
  while (GetMessageA(&m, nullptr, 0, 0)) {
    if (FollowedMouse(m, &p, &released)) {
      place(at(POINT{p.x - start.x, p.y - start.y}));
      if (released) break;
      continue;
    }
    if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
      place(from);
      break;
    }
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  if (m.message == WM_QUIT) PostQuitMessage(static_cast<int>(m.wParam));
  if (GetCapture() == hwnd) ReleaseCapture();
}

// A dimension of a window being sized held within its tracking sizes: the
// side that moves gives way, the other stays.
static void FitSize(LONG& low, LONG& high, bool lowMoves, LONG minimum, LONG maximum) {
  LONG size = std::clamp(high - low, minimum, std::max(minimum, maximum));
  if (lowMoves)
    low = high - size;
  else
    high = low + size;
}

// A press on a sizing border: the window follows the mouse. Each step is
// held within the track sizes of WM_GETMINMAXINFO and then offered to
// WM_SIZING, whose rectangle the window takes.
static void TrackSize(HWND hwnd, int hit, POINT start) {
  if (IsZoomed(hwnd) || IsIconic(hwnd)) return;
  RECT from;
  GetWindowRect(hwnd, &from);
  const MINMAXINFO mmi = TrackLimits(hwnd);
  const bool left = hit == HTLEFT || hit == HTTOPLEFT || hit == HTBOTTOMLEFT;
  const bool right = hit == HTRIGHT || hit == HTTOPRIGHT || hit == HTBOTTOMRIGHT;
  const bool top = hit == HTTOP || hit == HTTOPLEFT || hit == HTTOPRIGHT;
  const bool bottom = hit == HTBOTTOM || hit == HTBOTTOMLEFT || hit == HTBOTTOMRIGHT;
  const auto edge = static_cast<WPARAM>(hit - HTLEFT + WMSZ_LEFT);
  FollowPress(hwnd, start, from, [&](POINT by) {
    RECT r = from;
    if (left) r.left += by.x;
    if (right) r.right += by.x;
    if (top) r.top += by.y;
    if (bottom) r.bottom += by.y;
    FitSize(r.left, r.right, left, mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x);
    FitSize(r.top, r.bottom, top, mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y);
    SendMessageA(hwnd, WM_SIZING, edge, reinterpret_cast<LPARAM>(&r));
    return r;
  });
}

// A press on the caption: the window follows the mouse, its size kept.
static void TrackMove(HWND hwnd, POINT start) {
  if (IsZoomed(hwnd) || IsIconic(hwnd)) return;
  RECT from;
  GetWindowRect(hwnd, &from);
  FollowPress(hwnd, start, from, [&](POINT by) {
    RECT r = from;
    OffsetRect(&r, by.x, by.y);
    return r;
  });
}

// Move or Size chosen from the system menu, worked with the keyboard: the
// arrows move the window by 8 pixels a press; for Size the first arrow of
// each direction picks the edge (left or right, top or bottom) and the next
// ones move it, held within the tracking sizes and offered to WM_SIZING.
// Enter or a press of a button keeps the new rectangle; Esc puts the window
// back where it was.
static void KeyboardMoveOrSize(HWND hwnd, bool size) {
  if (IsZoomed(hwnd) || IsIconic(hwnd)) return;
  constexpr int kStep = 8;
  RECT from;
  GetWindowRect(hwnd, &from);
  const MINMAXINFO mmi = TrackLimits(hwnd);
  RECT r = from;
  int horz = 0, vert = 0;  // the edges picked: -1 left or top, +1 right or bottom
  auto place = [&](const RECT& to) {
    SetWindowPos(hwnd, nullptr, to.left, to.top, to.right - to.left, to.bottom - to.top, SWP_NOZORDER | SWP_NOACTIVATE);
  };
  MSG m;
  bool done = false;
  while (!done && GetMessageA(&m, nullptr, 0, 0)) {
    const UINT k = m.message;
    if (k == WM_KEYDOWN || k == WM_SYSKEYDOWN) {
      const WPARAM vk = m.wParam;
      if (vk == VK_RETURN) {
        done = true;
      } else if (vk == VK_ESCAPE) {
        place(from);
        done = true;
      } else if (vk == VK_LEFT || vk == VK_RIGHT || vk == VK_UP || vk == VK_DOWN) {
        const bool across = vk == VK_LEFT || vk == VK_RIGHT;
        const int by = vk == VK_LEFT || vk == VK_UP ? -kStep : kStep;
        if (!size) {
          OffsetRect(&r, across ? by : 0, across ? 0 : by);
        } else {
          int& picked = across ? horz : vert;
          if (!picked) {
            picked = by < 0 ? -1 : 1;
            continue;
          }
          LONG& side = across ? (picked < 0 ? r.left : r.right) : (picked < 0 ? r.top : r.bottom);
          side += by;
          if (across)
            FitSize(r.left, r.right, picked < 0, mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x);
          else
            FitSize(r.top, r.bottom, picked < 0, mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y);
          // WMSZ_LEFT 1, RIGHT 2, TOP 3, TOPLEFT 4, TOPRIGHT 5, BOTTOM 6, ...
          const int row = vert < 0 ? 3 : vert > 0 ? 6 : 0;
          const int edge = row + (horz < 0 ? 1 : horz > 0 ? 2 : 0);
          SendMessageA(hwnd, WM_SIZING, static_cast<WPARAM>(edge), reinterpret_cast<LPARAM>(&r));
        }
        place(r);
      }
      continue;
    }
    if (k == WM_CHAR || k == WM_SYSCHAR || k == WM_KEYUP || k == WM_SYSKEYUP) continue;
    if (k == WM_LBUTTONDOWN || k == WM_RBUTTONDOWN || k == WM_NCLBUTTONDOWN || k == WM_NCRBUTTONDOWN) {
      done = true;
      continue;
    }
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  if (!done && m.message == WM_QUIT) PostQuitMessage(static_cast<int>(m.wParam));
}

// ------------------------------------------------------------ the frame

static void DrawFrame(HWND hwnd) {
  auto w = W(hwnd);
  if (!w) return;
  RECT wr;
  GetWindowRect(hwnd, &wr);
  int width = wr.right - wr.left, height = wr.bottom - wr.top;
  NcLayout n = ComputeNc(w, width, height);
  HDC dc = GetWindowDC(hwnd);
  if (!dc) return;
  int f = n.frame;
  if (f > 0) {
    RECT all{0, 0, width, height};
    if (f == 1) {
      PaintRing(dc, all, SysColor(COLOR_WINDOWFRAME));
    } else {
      FillSolid(dc, {0, 0, width, f}, SysColor(COLOR_BTNFACE));
      FillSolid(dc, {0, height - f, width, height}, SysColor(COLOR_BTNFACE));
      FillSolid(dc, {0, 0, f, height}, SysColor(COLOR_BTNFACE));
      FillSolid(dc, {width - f, 0, width, height}, SysColor(COLOR_BTNFACE));
      PaintLook(dc, all, looks::kWindow);
    }
  }
  if (!IsRectEmpty(&n.caption)) {
    bool active = GetActiveWindow() == hwnd;
    FillSolid(dc, n.caption, SysColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    FillSolid(dc, {n.caption.left, n.caption.bottom, n.caption.right, n.caption.bottom + 1}, SysColor(COLOR_BTNFACE));
    HGDIOBJ old = SelectObject(dc, SystemFont());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, SysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    RECT tr = n.caption;
    tr.left = IsRectEmpty(&n.icon) ? tr.left + 4 : n.icon.right + 2;
    if (w->style & WS_SYSMENU) tr.right -= 18;
    std::string title;
    {
      Lock l(Mx());
      title = w->text;
    }
    DrawTextA(dc, title.c_str(), -1, &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(dc, old);
    if (!IsRectEmpty(&n.icon))
      DrawIconEx(dc, n.icon.left, n.icon.top, CaptionIcon(w), n.icon.right - n.icon.left, n.icon.bottom - n.icon.top, 0,
                 nullptr, DI_NORMAL);
    if (w->style & WS_SYSMENU) {
      RECT b{n.caption.right - 18, n.caption.top + 2, n.caption.right - 2, n.caption.bottom - 2};
      PaintFace(dc, b, looks::kThinButton);
      HPEN pen = CreatePen(PS_SOLID, 1, SysColor(COLOR_BTNTEXT));
      HGDIOBJ op = SelectObject(dc, pen);
      MoveToEx(dc, b.left + 4, b.top + 3, nullptr);
      LineTo(dc, b.right - 4, b.bottom - 3);
      MoveToEx(dc, b.right - 5, b.top + 3, nullptr);
      LineTo(dc, b.left + 3, b.bottom - 3);
      SelectObject(dc, op);
      DeleteObject(pen);
    }
  }
  if (!IsRectEmpty(&n.menu)) PaintMenuBar(dc, w->menu, n.menu);
  if (n.edgeWidth >= 2) {
    PaintLook(dc, n.edge, looks::kSunken);
  } else if (n.edgeWidth == 1) {
    PaintLook(dc, n.edge, looks::kThinSunken);
  }
  bool enabled = !(w->style & WS_DISABLED);
  if (!IsRectEmpty(&n.vscroll)) PaintScrollBar(dc, n.vscroll, true, w->scroll[SB_VERT], enabled);
  if (!IsRectEmpty(&n.hscroll)) PaintScrollBar(dc, n.hscroll, false, w->scroll[SB_HORZ], enabled);
  if (!IsRectEmpty(&n.vscroll) && !IsRectEmpty(&n.hscroll))
    FillSolid(dc, {n.vscroll.left, n.hscroll.top, n.vscroll.right, n.hscroll.bottom}, SysColor(COLOR_BTNFACE));
  ReleaseDC(hwnd, dc);
}

void DrawNonClient(HWND hwnd) {
  auto w = W(hwnd);
  if (!w) return;
  {
    Lock l(Mx());
    w->ncDirtyFlag = false;
  }
  if (IsWindowVisible(hwnd) && w->redraw) Call(hwnd, WM_NCPAINT, 1, 0);
}

static LRESULT HitTest(const WindowPtr& w, POINT screen) {
  RECT wr;
  GetWindowRect(w->h, &wr);
  if (!PtInRect(&wr, screen)) return HTNOWHERE;
  POINT p{screen.x - wr.left, screen.y - wr.top};
  NcLayout n = ComputeNc(w, wr.right - wr.left, wr.bottom - wr.top);
  if (PtInRect(&n.client, p)) return HTCLIENT;
  if (PtInRect(&n.vscroll, p)) return HTVSCROLL;
  if (PtInRect(&n.hscroll, p)) return HTHSCROLL;
  if (PtInRect(&n.menu, p)) return HTMENU;
  if (PtInRect(&n.caption, p)) {
    if ((w->style & WS_SYSMENU) && p.x >= n.caption.right - 18) return HTCLOSE;
    if (!IsRectEmpty(&n.icon) && p.x < n.icon.right + 1) return HTSYSMENU;
    return HTCAPTION;
  }
  if (w->style & WS_THICKFRAME) {
    int width = wr.right - wr.left, height = wr.bottom - wr.top, f = n.frame;
    bool l = p.x < f, r = p.x >= width - f, t = p.y < f, b = p.y >= height - f;
    if (t && l) return HTTOPLEFT;
    if (t && r) return HTTOPRIGHT;
    if (b && l) return HTBOTTOMLEFT;
    if (b && r) return HTBOTTOMRIGHT;
    if (l) return HTLEFT;
    if (r) return HTRIGHT;
    if (t) return HTTOP;
    if (b) return HTBOTTOM;
  }
  return HTBORDER;
}

HBRUSH ClassBrush(const WindowPtr& w) {
  HBRUSH b = w->cls->background;
  auto v = reinterpret_cast<ULONG_PTR>(b);
  if (v > 0 && v <= 31) return GetSysColorBrush(static_cast<int>(v - 1));
  return b;
}

}  // namespace orb::ui

using namespace orb::ui;

extern "C" {

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto w = W(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
        Lock l(Mx());
        w->text = cs->lpszName;
      }
      return TRUE;
    }
    case WM_NCCALCSIZE: {
      auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
      if (p) {
        RECT r = p->rgrc[0];
        NcLayout n = ComputeNc(w, r.right - r.left, r.bottom - r.top);
        p->rgrc[0] = {r.left + n.client.left, r.top + n.client.top, r.left + n.client.right, r.top + n.client.bottom};
      }
      return 0;
    }
    case WM_SETTEXT: {
      {
        Lock l(Mx());
        w->text = lp ? reinterpret_cast<LPCSTR>(lp) : "";
        if (CaptionHeight(w->style, w->exStyle)) w->ncDirtyFlag = true;
      }
      WakeQueue(w->thread);
      if (!w->parent) ScreenChanged();  // the title shown by the display
      return TRUE;
    }
    case WM_GETTEXT: {
      if (!lp || wp == 0) return 0;
      Lock l(Mx());
      size_t n = std::min(w->text.size(), static_cast<size_t>(wp - 1));
      std::memcpy(reinterpret_cast<char*>(lp), w->text.data(), n);
      reinterpret_cast<char*>(lp)[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      Lock l(Mx());
      return static_cast<LRESULT>(w->text.size());
    }
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH b = ClassBrush(w);
      if (!b) return 0;
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wp), &r, b);
      return 1;
    }
    case WM_NCPAINT: DrawFrame(hwnd); return 0;
    case WM_NCACTIVATE: {
      Lock l(Mx());
      if (CaptionHeight(w->style, w->exStyle)) w->ncDirtyFlag = true;
      return TRUE;
    }
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE && !w->minimized) {
        HWND f = GetFocus();
        if (!f || (f != hwnd && !IsChild(hwnd, f))) SetFocus(hwnd);
      }
      return 0;
    case WM_SETREDRAW: {
      Lock l(Mx());
      w->redraw = wp != 0;
      if (w->redraw) WakeQueue(w->thread);
      return 0;
    }
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      if (!pos) return 0;
      if (!(pos->flags & SWP_NOMOVE))
        Call(hwnd, WM_MOVE, 0, MAKELPARAM(w->rect.left + w->client.left, w->rect.top + w->client.top));
      if (!(pos->flags & SWP_NOSIZE)) {
        RECT cr;
        GetClientRect(hwnd, &cr);
        Call(hwnd, WM_SIZE, w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED, MAKELPARAM(cr.right, cr.bottom));
      }
      return 0;
    }
    case WM_NCHITTEST: return HitTest(w, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
    case WM_MOUSEACTIVATE:
      if ((w->style & WS_CHILD) && w->parent) {
        LRESULT r = SendMessageA(w->parent, WM_MOUSEACTIVATE, wp, lp);
        if (r) return r;
      }
      return MA_ACTIVATE;
    case WM_SETCURSOR:
      if ((w->style & WS_CHILD) && w->parent && SendMessageA(w->parent, WM_SETCURSOR, wp, lp)) return TRUE;
      if (LOWORD(lp) == HTCLIENT && w->cls->cursor) SetCursor(w->cls->cursor);
      return FALSE;
    case WM_NCLBUTTONDOWN: {
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      if (wp == HTCLOSE) {
        SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, lp);
      } else if (wp == HTSYSMENU) {
        SendMessageA(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU | HTSYSMENU, lp);
      } else if (wp == HTMENU) {
        MenuBarClick(hwnd, p);
      } else if (wp >= HTLEFT && wp <= HTBOTTOMRIGHT) {
        TrackSize(hwnd, static_cast<int>(wp), p);
      } else if (wp == HTCAPTION && !(w->style & WS_CHILD)) {
        TrackMove(hwnd, p);
      } else if (wp == HTVSCROLL || wp == HTHSCROLL) {
        bool vert = wp == HTVSCROLL;
        RECT wr;
        GetWindowRect(hwnd, &wr);
        NcLayout n = ComputeNc(w, wr.right - wr.left, wr.bottom - wr.top);
        RECT bar = vert ? n.vscroll : n.hscroll;
        POINT in{p.x - wr.left, p.y - wr.top};
        int code = ScrollHitTest(bar, vert, w->scroll[vert ? SB_VERT : SB_HORZ], in);
        if (code >= 0) TrackScroll(hwnd, hwnd, vert, code, bar, &w->scroll[vert ? SB_VERT : SB_HORZ], p, false);
      }
      return 0;
    }
    case WM_SYSCOMMAND:
      switch (wp & 0xFFF0) {
        case SC_CLOSE: SendMessageA(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        case SC_MOVE: KeyboardMoveOrSize(hwnd, false); break;
        case SC_SIZE: KeyboardMoveOrSize(hwnd, true); break;
        case SC_MOUSEMENU:
        case SC_KEYMENU: {
          // Alt+Space or a press on the caption's icon: the system menu,
          // under the icon. Another character: the menu bar's.
          const bool mouse = (wp & 0xFFF0) == SC_MOUSEMENU;
          if (!mouse && lp != ' ') {
            TrackMenuBarByKeyboard(hwnd, static_cast<int>(lp));
            break;
          }
          RECT wr;
          GetWindowRect(hwnd, &wr);
          NcLayout n = ComputeNc(w, wr.right - wr.left, wr.bottom - wr.top);
          const POINT at{wr.left + n.frame, wr.top + (IsRectEmpty(&n.caption) ? n.frame : n.caption.bottom + 1)};
          TrackSystemMenu(hwnd, at, mouse ? SystemMenuFrom::Icon : SystemMenuFrom::Keyboard);
          break;
        }
        default: break;
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4 closes the top-level window, whichever of its windows has
      // the keyboard.
      if (wp == VK_F4 && (lp & 0x20000000)) {
        HWND top = GetAncestor(hwnd, GA_ROOT);
        if (auto t = W(top); t && !(t->cls->style & CS_NOCLOSE)) PostMessageA(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_SYSKEYUP:
    case WM_KEYUP: {
      // Alt or F10 pressed and released alone selects the menu bar of the
      // top-level window.
      auto q = MyQueue();
      const bool alone = q->menuKeyAlone != 0 && q->menuKeyAlone == wp;
      q->menuKeyAlone = 0;
      if (alone) SendMessageA(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, 0);
      return 0;
    }
    case WM_SYSCHAR:
      // Alt and a character: the menu of the bar item it is the mnemonic of.
      MyQueue()->menuKeyAlone = 0;
      if ((lp & 0x20000000) && wp && wp != '\t' && wp != 27)
        SendMessageA(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wp));
      return 0;
    case WM_KEYF1: {
      // F1 (TranslateMessage's): help for the window with the focus; its
      // parents pass it up.
      POINT cursor;
      GetCursorPos(&cursor);
      HELPINFO hi{sizeof hi, HELPINFO_WINDOW, GetDlgCtrlID(hwnd), hwnd, w->helpId, cursor};
      SendMessageA(hwnd, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
      return 0;
    }
    case WM_CONTEXTMENU:
      if ((w->style & WS_CHILD) && w->parent) return SendMessageA(w->parent, msg, wp, lp);
      // A right click on the caption of a top-level window: its system
      // menu, where the pointer is.
      if (lp != -1 && reinterpret_cast<HWND>(wp) == hwnd) {
        const POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        const LRESULT hit = SendMessageA(hwnd, WM_NCHITTEST, 0, lp);
        if (hit == HTCAPTION || hit == HTSYSMENU) TrackSystemMenu(hwnd, at, SystemMenuFrom::Pointer);
      }
      return 0;
    case WM_HELP:
    case WM_MOUSEWHEEL:
      if ((w->style & WS_CHILD) && w->parent) return SendMessageA(w->parent, msg, wp, lp);
      return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSCROLLBAR:
      SetTextColor(reinterpret_cast<HDC>(wp), SysColor(COLOR_WINDOWTEXT));
      SetBkColor(reinterpret_cast<HDC>(wp), SysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      SetTextColor(reinterpret_cast<HDC>(wp), SysColor(COLOR_WINDOWTEXT));
      SetBkColor(reinterpret_cast<HDC>(wp), SysColor(COLOR_WINDOW));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    case WM_GETICON: return reinterpret_cast<LRESULT>(wp ? w->icon : w->iconSm);
    case WM_SETICON: {
      HICON old;
      {
        Lock l(Mx());
        old = wp ? w->icon : w->iconSm;
        (wp ? w->icon : w->iconSm) = reinterpret_cast<HICON>(lp);
        if (CaptionHeight(w->style, w->exStyle)) w->ncDirtyFlag = true;  // the caption's icon
      }
      WakeQueue(w->thread);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_QUERYENDSESSION: return TRUE;
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM: return -1;
    default: return 0;
  }
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  auto w = W(hwnd);
  if (!w || !ps) return nullptr;
  std::memset(ps, 0, sizeof *ps);
  if (w->ncDirtyFlag) DrawNonClient(hwnd);
  RECT upd{0, 0, 0, 0};
  bool erase;
  {
    Lock l(Mx());
    if (w->hasUpdate) upd = w->update;
    erase = w->erase;
    w->hasUpdate = false;
    w->erase = false;
  }
  HDC dc = GetDC(hwnd);
  if (!dc) return nullptr;
  IntersectClipRect(dc, upd.left, upd.top, upd.right, upd.bottom);
  ps->hdc = dc;
  ps->rcPaint = upd;
  ps->fErase = FALSE;
  if (erase) ps->fErase = SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  ReleaseDC(hwnd, ps->hdc);
  return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* r, BOOL erase) {
  if (!hwnd) {
    for (HWND t : TopLevelWindows())
      if (auto w = W(t)) {
        w->ncDirtyFlag = true;
        InvalidateTree(w, nullptr, erase != 0, true);
      }
    return TRUE;
  }
  auto w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  InvalidateTree(w, r, erase != 0, !(w->style & WS_CLIPCHILDREN) || true);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* r) {
  auto w = W(hwnd);
  if (!w) return FALSE;
  Lock l(Mx());
  if (!r) {
    w->hasUpdate = false;
    w->erase = false;
    return TRUE;
  }
  // Only a rectangle that covers the update area clears it.
  if (w->hasUpdate && r->left <= w->update.left && r->top <= w->update.top && r->right >= w->update.right &&
      r->bottom >= w->update.bottom) {
    w->hasUpdate = false;
    w->erase = false;
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT out, BOOL erase) {
  auto w = W(hwnd);
  if (!w) return FALSE;
  bool has;
  RECT r;
  {
    Lock l(Mx());
    has = w->hasUpdate;
    r = w->update;
  }
  if (out) *out = has ? r : RECT{0, 0, 0, 0};
  if (has && erase && w->erase) {
    HDC dc = GetDC(hwnd);
    if (!SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0)) {
    }
    ReleaseDC(hwnd, dc);
    Lock l(Mx());
    w->erase = false;
  }
  return has ? TRUE : FALSE;
}

static void UpdateTree(HWND hwnd) {
  auto w = W(hwnd);
  if (!w || !(w->style & WS_VISIBLE)) return;
  if (w->thread == CurrentThreadId() && w->redraw) {
    if (w->ncDirtyFlag) DrawNonClient(hwnd);
    if (w->hasUpdate) {
      Call(hwnd, WM_PAINT, 0, 0);
      Lock l(Mx());
      w->hasUpdate = false;
      w->erase = false;
    }
  }
  std::vector<HWND> kids;
  {
    Lock l(Mx());
    kids = w->children;
  }
  std::reverse(kids.begin(), kids.end());
  for (HWND c : kids) UpdateTree(c);
}

BOOL UpdateWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  UpdateTree(hwnd);
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* r, HRGN, UINT flags) {
  auto w = W(hwnd);
  if (!w) return FALSE;
  if (flags & RDW_FRAME) w->ncDirtyFlag = true;
  if (flags & RDW_INVALIDATE) InvalidateTree(w, r, (flags & RDW_ERASE) != 0, !(flags & RDW_NOCHILDREN));
  if (flags & RDW_VALIDATE) ValidateRect(hwnd, r);
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) UpdateWindow(hwnd);
  return TRUE;
}

int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN, LPRECT update, UINT flags) {
  auto w = W(hwnd);
  if (!w) return ERROR_REGION;
  RECT cr;
  GetClientRect(hwnd, &cr);
  RECT area = cr;
  if (scroll) IntersectRect(&area, &area, scroll);
  if (clip) IntersectRect(&area, &area, clip);
  if (IsRectEmpty(&area)) {
    if (update) SetRectEmpty(update);
    return NULLREGION;
  }
  // Move the pixels inside the area.
  HDC dc = GetDC(hwnd);
  RECT src = area;
  OffsetRect(&src, -dx, -dy);
  RECT moved;
  IntersectRect(&moved, &src, &area);
  if (!IsRectEmpty(&moved)) {
    BitBlt(dc, moved.left + dx, moved.top + dy, moved.right - moved.left, moved.bottom - moved.top, dc, moved.left,
           moved.top, SRCCOPY);
  }
  ReleaseDC(hwnd, dc);
  // The band that the move uncovered.
  RECT inval = area;
  if (dy > 0) inval.bottom = std::min(area.bottom, area.top + dy);
  else if (dy < 0) inval.top = std::max(area.top, area.bottom + dy);
  if (dx > 0) inval.right = std::min(area.right, area.left + dx);
  else if (dx < 0) inval.left = std::max(area.left, area.right + dx);
  if (dx != 0 && dy != 0) inval = area;  // both directions: repaint the whole area
  {
    // The area still to be painted moves with the pixels; what leaves the
    // client area is gone with them.
    Lock l(Mx());
    if (w->hasUpdate) {
      OffsetRect(&w->update, dx, dy);
      if (!IntersectRect(&w->update, &w->update, &cr)) {
        w->hasUpdate = false;
        w->erase = false;
      }
    }
  }
  if (flags & SW_SCROLLCHILDREN) {
    std::vector<HWND> kids;
    {
      Lock l(Mx());
      kids = w->children;
    }
    for (HWND c : kids) {
      auto cw = W(c);
      if (!cw) continue;
      if (!scroll || IntersectRect(&src, &cw->rect, scroll))
        SetWindowPos(c, nullptr, cw->rect.left + dx, cw->rect.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  if (flags & SW_INVALIDATE) InvalidateTree(w, &inval, (flags & SW_ERASE) != 0, true);
  if (update) *update = inval;
  return SIMPLEREGION;
}

BOOL ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip) {
  return ScrollWindowEx(hwnd, dx, dy, scroll, clip, nullptr, nullptr,
                        SW_INVALIDATE | SW_ERASE | (scroll ? 0 : SW_SCROLLCHILDREN)) != ERROR_REGION;
}

// ------------------------------------------------------------ scroll bar API

int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO si, BOOL redraw) {
  if (!si) return 0;
  if (bar == SB_CTL) return static_cast<int>(SendMessageA(hwnd, SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(si)));
  auto w = W(hwnd);
  if (!w || (bar != SB_HORZ && bar != SB_VERT)) return 0;
  int pos;
  {
    Lock l(Mx());
    ScrollState& s = w->scroll[bar];
    if (si->fMask & SIF_RANGE) {
      s.min = si->nMin;
      s.max = si->nMax;
    }
    if (si->fMask & SIF_PAGE) s.page = static_cast<int>(si->nPage);
    if (si->fMask & SIF_POS) s.pos = si->nPos;
    int maxPos = s.max - std::max(s.page - 1, 0);
    s.pos = std::clamp(s.pos, s.min, std::max(s.min, maxPos));
    pos = s.pos;
    if (redraw) w->ncDirtyFlag = true;
  }
  if (redraw) WakeQueue(w->thread);
  return pos;
}

BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO si) {
  if (!si) return FALSE;
  if (bar == SB_CTL) return static_cast<BOOL>(SendMessageA(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(si)));
  auto w = W(hwnd);
  if (!w || (bar != SB_HORZ && bar != SB_VERT)) return FALSE;
  Lock l(Mx());
  const ScrollState& s = w->scroll[bar];
  if (si->fMask & SIF_RANGE) {
    si->nMin = s.min;
    si->nMax = s.max;
  }
  if (si->fMask & SIF_PAGE) si->nPage = static_cast<UINT>(s.page);
  if (si->fMask & SIF_POS) si->nPos = s.pos;
  if (si->fMask & SIF_TRACKPOS) si->nTrackPos = s.trackPos;
  return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
  GetScrollInfo(hwnd, bar, &si);
  int old = si.nPos;
  si.fMask = SIF_POS;
  si.nPos = pos;
  SetScrollInfo(hwnd, bar, &si, redraw);
  return old;
}

int GetScrollPos(HWND hwnd, int bar) {
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
  GetScrollInfo(hwnd, bar, &si);
  return si.nPos;
}

BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw) {
  SCROLLINFO si{sizeof si, SIF_RANGE, minPos, maxPos, 0, 0, 0};
  SetScrollInfo(hwnd, bar, &si, redraw);
  return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int bar, LPINT minPos, LPINT maxPos) {
  SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
  BOOL ok = GetScrollInfo(hwnd, bar, &si);
  if (minPos) *minPos = si.nMin;
  if (maxPos) *maxPos = si.nMax;
  return ok;
}

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
  auto w = W(hwnd);
  if (!w) return FALSE;
  DWORD bits = bar == SB_VERT ? WS_VSCROLL : bar == SB_HORZ ? WS_HSCROLL : (WS_VSCROLL | WS_HSCROLL);
  DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  DWORD ns = show ? (style | bits) : (style & ~bits);
  if (ns != style) {
    SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(ns));
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  }
  return TRUE;
}

BOOL EnableScrollBar(HWND hwnd, UINT bar, UINT arrows) {
  auto w = W(hwnd);
  if (!w) return FALSE;
  Lock l(Mx());
  for (int b = 0; b < 2; ++b)
    if (bar == SB_BOTH || static_cast<int>(bar) == b) w->scroll[b].disabled = arrows == ESB_DISABLE_BOTH;
  w->ncDirtyFlag = true;
  return TRUE;
}

}  // extern "C"
