// The progress bar.
#include <algorithm>

#include "cc_internal.h"
#include "paint.h"

namespace orb::ui {

namespace {

struct ProgressData : FontHolder {
  int lo = 0, hi = 100, pos = 0, step = 10;
  COLORREF bar = CLR_DEFAULT, bk = CLR_DEFAULT;
};

int Clamp(const ProgressData& d, int v) { return std::max(d.lo, std::min(d.hi, v)); }

void Paint(HWND h, ProgressData& d, HDC dc) {
  RECT r;
  GetClientRect(h, &r);
  PaintLook(dc, r, looks::kThinSunken);
  InflateRect(&r, -1, -1);
  FillSolid(dc, r, d.bk == CLR_DEFAULT ? SysColor(COLOR_BTNFACE) : d.bk);
  if (d.hi <= d.lo) return;
  bool vertical = (StyleOf(h) & PBS_VERTICAL) != 0;
  int span = vertical ? r.bottom - r.top : r.right - r.left;
  int filled = static_cast<int>(static_cast<long long>(span) * (d.pos - d.lo) / (d.hi - d.lo));
  COLORREF bar = d.bar == CLR_DEFAULT ? SysColor(COLOR_HIGHLIGHT) : d.bar;
  if (StyleOf(h) & PBS_SMOOTH) {
    RECT f = r;
    if (vertical) f.top = r.bottom - filled;
    else f.right = r.left + filled;
    FillSolid(dc, f, bar);
    return;
  }
  // Blocks two thirds as long as the bar is thick, with a gap of two pixels.
  int thick = vertical ? r.right - r.left : r.bottom - r.top;
  int block = std::max(2, thick * 2 / 3);
  for (int at = 0; at < filled; at += block + 2) {
    int len = std::min(block, filled - at);
    RECT f = vertical ? RECT{r.left, r.bottom - at - len, r.right, r.bottom - at}
                      : RECT{r.left + at, r.top, r.left + at + len, r.bottom};
    FillSolid(dc, f, bar);
  }
}

}  // namespace

LRESULT CALLBACK ProgressProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  ProgressData* dp = CcData<ProgressData>(h);
  if (!dp) return 0;
  ProgressData& d = *dp;
  auto moved = [&](int old) {
    if (old != d.pos) InvalidateRect(h, nullptr, TRUE);
    return static_cast<LRESULT>(old);
  };
  switch (msg) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: return PaintControl(h, d, Paint);
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      LRESULT old = MAKELRESULT(d.lo, d.hi);
      if (msg == PBM_SETRANGE) {
        d.lo = static_cast<int>(LOWORD(lp));
        d.hi = static_cast<int>(HIWORD(lp));
      } else {
        d.lo = static_cast<int>(wp);
        d.hi = static_cast<int>(lp);
      }
      d.pos = Clamp(d, d.pos);
      InvalidateRect(h, nullptr, TRUE);
      return old;
    }
    case PBM_GETRANGE: {
      if (auto* r = reinterpret_cast<PBRANGE*>(lp)) *r = PBRANGE{d.lo, d.hi};
      return wp ? d.lo : d.hi;
    }
    case PBM_SETPOS: {
      int old = d.pos;
      d.pos = Clamp(d, static_cast<int>(wp));
      return moved(old);
    }
    case PBM_DELTAPOS: {
      int old = d.pos;
      d.pos = Clamp(d, d.pos + static_cast<int>(wp));
      return moved(old);
    }
    case PBM_GETPOS: return d.pos;
    case PBM_SETSTEP: {
      int old = d.step;
      d.step = static_cast<int>(wp);
      return old;
    }
    case PBM_STEPIT: {
      // Past the end the bar starts again from the low end.
      int old = d.pos;
      int next = d.pos + d.step;
      if (next > d.hi) next = d.lo + (next - d.hi);
      if (next < d.lo) next = d.hi - (d.lo - next);
      d.pos = Clamp(d, next);
      return moved(old);
    }
    case PBM_SETBARCOLOR:
    case PBM_SETBKCOLOR: {
      COLORREF& c = msg == PBM_SETBARCOLOR ? d.bar : d.bk;
      COLORREF old = c;
      c = static_cast<COLORREF>(lp);
      InvalidateRect(h, nullptr, TRUE);
      return static_cast<LRESULT>(old);
    }
    default: return DefWindowProcA(h, msg, wp, lp);
  }
}

}  // namespace orb::ui
