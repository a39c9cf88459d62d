// The scroll bar control.
#include <algorithm>

#include "controls.h"

namespace orb::ui {

namespace {
struct ScrollData : FontHolder {
  ScrollState s;
};
}  // namespace

LRESULT CALLBACK ScrollBarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* d = EnsureData<ScrollData>(h);
  if (!d) return 0;
  bool vert = (GetWindowLongA(h, GWL_STYLE) & SBS_VERT) != 0;
  auto clampPos = [&] {
    int maxPos = d->s.max - std::max(d->s.page - 1, 0);
    d->s.pos = std::clamp(d->s.pos, d->s.min, std::max(d->s.min, maxPos));
  };
  switch (msg) {
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case SBM_SETPOS: {
      int old = d->s.pos;
      d->s.pos = static_cast<int>(wp);
      clampPos();
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return old;
    }
    case SBM_GETPOS: return d->s.pos;
    case SBM_SETRANGE:
      d->s.min = static_cast<int>(wp);
      d->s.max = static_cast<int>(lp);
      clampPos();
      InvalidateRect(h, nullptr, TRUE);
      return d->s.pos;
    case SBM_GETRANGE:
      if (wp) *reinterpret_cast<int*>(wp) = d->s.min;
      if (lp) *reinterpret_cast<int*>(lp) = d->s.max;
      return 0;
    case SBM_SETSCROLLINFO: {
      auto* si = reinterpret_cast<const SCROLLINFO*>(lp);
      if (!si) return 0;
      if (si->fMask & SIF_RANGE) {
        d->s.min = si->nMin;
        d->s.max = si->nMax;
      }
      if (si->fMask & SIF_PAGE) d->s.page = static_cast<int>(si->nPage);
      if (si->fMask & SIF_POS) d->s.pos = si->nPos;
      clampPos();
      if (wp) InvalidateRect(h, nullptr, TRUE);
      return d->s.pos;
    }
    case SBM_GETSCROLLINFO: {
      auto* si = reinterpret_cast<SCROLLINFO*>(lp);
      if (!si) return FALSE;
      if (si->fMask & SIF_RANGE) {
        si->nMin = d->s.min;
        si->nMax = d->s.max;
      }
      if (si->fMask & SIF_PAGE) si->nPage = static_cast<UINT>(d->s.page);
      if (si->fMask & SIF_POS) si->nPos = d->s.pos;
      if (si->fMask & SIF_TRACKPOS) si->nTrackPos = d->s.trackPos;
      return TRUE;
    }
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT r;
      GetClientRect(h, &r);
      PaintScrollBar(dc, r, vert, d->s, IsWindowEnabled(h));
      EndPaint(h, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      RECT r;
      GetClientRect(h, &r);
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      int code = ScrollHitTest(r, vert, d->s, p);
      POINT s = p;
      ClientToScreen(h, &s);
      if (code >= 0 && GetParent(h)) TrackScroll(GetParent(h), h, vert, code, r, &d->s, s, true);
      return 0;
    }
    case WM_KEYDOWN: {
      int code = -1;
      switch (wp) {
        case VK_UP: case VK_LEFT: code = SB_LINEUP; break;
        case VK_DOWN: case VK_RIGHT: code = SB_LINEDOWN; break;
        case VK_PRIOR: code = SB_PAGEUP; break;
        case VK_NEXT: code = SB_PAGEDOWN; break;
        case VK_HOME: code = SB_TOP; break;
        case VK_END: code = SB_BOTTOM; break;
        default: return DefWindowProcA(h, msg, wp, lp);
      }
      if (code >= 0 && GetParent(h)) {
        UINT m = vert ? WM_VSCROLL : WM_HSCROLL;
        SendMessageA(GetParent(h), m, MAKEWPARAM(code, 0), reinterpret_cast<LPARAM>(h));
        SendMessageA(GetParent(h), m, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(h));
      }
      return 0;
    }
    default:
      return DefWindowProcA(h, msg, wp, lp);
  }
}

}  // namespace orb::ui
