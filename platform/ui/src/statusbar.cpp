// The status bar: a row of parts along the bottom of its parent, or one
// simple text across the whole bar.
#include <algorithm>
#include <vector>

#include "cc_internal.h"
#include "paint.h"

namespace orb::ui {

namespace {

struct Part {
  std::string text;
  UINT type = 0;  // SBT_* flags
  LPARAM data = 0;  // owner-drawn parts: the application's value
  HICON icon = nullptr;
};

struct StatusData : FontHolder {
  std::vector<int> edges{-1};  // right edge of each part, -1 up to the end
  std::vector<Part> parts{Part{}};
  Part simple;
  bool isSimple = false;
  int minHeight = 0;
  COLORREF bk = CLR_DEFAULT;
};

int BarHeight(HWND h, StatusData& d) {
  HDC dc = GetDC(h);
  SelectObject(dc, ControlFont(h));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  ReleaseDC(h, dc);
  return std::max<int>(tm.tmHeight + 8, d.minHeight + 4);
}

// Along the bottom (or top) of the parent's client area, full width.
void Place(HWND h, StatusData& d) {
  DWORD st = StyleOf(h);
  if (st & CCS_NOPARENTALIGN) return;
  HWND parent = GetParent(h);
  if (!parent) return;
  RECT pr;
  GetClientRect(parent, &pr);
  int bh = BarHeight(h, d);
  if (st & CCS_NORESIZE) {
    RECT me;
    GetWindowRect(h, &me);
    bh = me.bottom - me.top;
  }
  bool top = (st & CCS_BOTTOM) == CCS_TOP;
  SetWindowPos(h, nullptr, 0, top ? 0 : pr.bottom - bh, pr.right, bh, SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT PartRect(HWND h, StatusData& d, int i) {
  RECT cr;
  GetClientRect(h, &cr);
  if (d.isSimple) return RECT{cr.left + 2, cr.top + 2, cr.right - 2, cr.bottom};
  int left = i == 0 ? 0 : d.edges[static_cast<size_t>(i - 1)];
  int right = d.edges[static_cast<size_t>(i)];
  if (right < 0 || right > cr.right) right = cr.right;
  if (left < 0) left = cr.right;
  return RECT{left + 2, cr.top + 2, right, cr.bottom};
}

void DrawPart(HWND h, StatusData& d, HDC dc, const Part& p, RECT r, UINT id) {
  if (!(p.type & SBT_NOBORDERS)) {
    PaintLook(dc, r, (p.type & SBT_POPOUT) ? looks::kThinRaised : looks::kThinSunken);
  }
  InflateRect(&r, -1, -1);
  if (p.type & SBT_OWNERDRAW) {
    SendDrawItem(h, 0, id, ODA_DRAWENTIRE, 0, dc, r, static_cast<ULONG_PTR>(p.data));
    return;
  }
  r.left += 2;
  if (p.icon) {
    DrawIconEx(dc, r.left, (r.top + r.bottom - 16) / 2, p.icon, 16, 16, 0, nullptr, 0);
    r.left += 18;
  }
  // A tab starts the centred text, a second one the right-aligned text.
  std::string left = p.text, centre, right;
  size_t t1 = left.find('\t');
  if (t1 != std::string::npos) {
    centre = left.substr(t1 + 1);
    left.resize(t1);
    size_t t2 = centre.find('\t');
    if (t2 != std::string::npos) {
      right = centre.substr(t2 + 1);
      centre.resize(t2);
    }
  }
  COLORREF c = SysColor(COLOR_BTNTEXT);
  DrawBoxText(dc, left, r, DT_LEFT, c);
  DrawBoxText(dc, centre, r, DT_CENTER, c);
  DrawBoxText(dc, right, r, DT_RIGHT, c);
}

void Paint(HWND h, StatusData& d, HDC dc) {
  RECT cr;
  GetClientRect(h, &cr);
  FillSolid(dc, cr, d.bk == CLR_DEFAULT ? SysColor(COLOR_BTNFACE) : d.bk);
  SelectObject(dc, ControlFont(h));
  if (d.isSimple) {
    DrawPart(h, d, dc, d.simple, PartRect(h, d, 0), SB_SIMPLEID);
  } else {
    for (size_t i = 0; i < d.parts.size(); ++i)
      DrawPart(h, d, dc, d.parts[i], PartRect(h, d, static_cast<int>(i)), static_cast<UINT>(i));
  }
  if (StyleOf(h) & SBARS_SIZEGRIP) PaintSizeGrip(dc, cr);
}

int PartAt(HWND h, StatusData& d, POINT p) {
  if (d.isSimple) return SB_SIMPLEID;
  for (size_t i = 0; i < d.parts.size(); ++i) {
    RECT r = PartRect(h, d, static_cast<int>(i));
    r.left -= 2;
    if (p.x >= r.left && p.x < r.right) return static_cast<int>(i);
  }
  return -1;
}

void Click(HWND h, StatusData& d, UINT code, LPARAM lp) {
  NMMOUSE m{};
  m.pt = POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  int part = PartAt(h, d, m.pt);
  m.dwItemSpec = static_cast<DWORD_PTR>(static_cast<LONG_PTR>(part));
  SendNotify(h, code, &m.hdr);
}

}  // namespace

LRESULT CALLBACK StatusProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  StatusData* dp = CcData<StatusData>(h);
  if (!dp) return 0;
  StatusData& d = *dp;
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
      if (cs && cs->lpszName) d.parts[0].text = TextIn(cs->lpszName);
      Place(h, d);
      return 0;
    }
    case WM_SIZE:
      // The parent passes its own WM_SIZE on: the bar follows the parent.
      Place(h, d);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_SETFONT:
      d.font = reinterpret_cast<HFONT>(wp);
      Place(h, d);
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(d.font);
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: return PaintControl(h, d, Paint);
    case WM_SETTEXT:
      d.parts[0].text = TextIn(reinterpret_cast<LPCSTR>(lp));
      DefWindowProcA(h, msg, wp, lp);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case WM_LBUTTONUP: Click(h, d, NM_CLICK, lp); return 0;
    case WM_LBUTTONDBLCLK: Click(h, d, NM_DBLCLK, lp); return 0;
    case WM_RBUTTONUP: Click(h, d, NM_RCLICK, lp); return 0;
    case SB_SETTEXTA: {
      UINT part = static_cast<UINT>(wp & 0xFF);
      Part* p = part == SB_SIMPLEID ? &d.simple : part < d.parts.size() ? &d.parts[part] : nullptr;
      if (!p) return FALSE;
      p->type = static_cast<UINT>(wp & 0xFF00);
      if (p->type & SBT_OWNERDRAW) {
        p->data = lp;
        p->text.clear();
      } else {
        p->text = TextIn(reinterpret_cast<LPCSTR>(lp));
      }
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case SB_GETTEXTA:
    case SB_GETTEXTLENGTHA: {
      UINT part = static_cast<UINT>(wp & 0xFF);
      const Part* p = part == SB_SIMPLEID ? &d.simple : part < d.parts.size() ? &d.parts[part] : nullptr;
      if (!p) return 0;
      if (p->type & SBT_OWNERDRAW) return msg == SB_GETTEXTA ? p->data : 0;
      if (msg == SB_GETTEXTA && lp) {
        // The caller's buffer has room for SB_GETTEXTLENGTH characters.
        auto* out = reinterpret_cast<char*>(lp);
        CopyTextOut(out, static_cast<int>(p->text.size()) + 1, p->text);
      }
      return MAKELRESULT(static_cast<WORD>(p->text.size()), static_cast<WORD>(p->type));
    }
    case SB_SETPARTS: {
      auto* edges = reinterpret_cast<const int*>(lp);
      if (!edges || wp == 0 || wp > 256) return FALSE;
      d.edges.assign(edges, edges + wp);
      d.parts.resize(wp);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case SB_GETPARTS: {
      auto* out = reinterpret_cast<int*>(lp);
      for (size_t i = 0; out && i < std::min<size_t>(wp, d.edges.size()); ++i) out[i] = d.edges[i];
      return static_cast<LRESULT>(d.edges.size());
    }
    case SB_GETBORDERS: {
      if (auto* b = reinterpret_cast<int*>(lp)) {
        b[0] = 0;
        b[1] = 2;
        b[2] = 2;
      }
      return TRUE;
    }
    case SB_SETMINHEIGHT:
      d.minHeight = static_cast<int>(wp);
      Place(h, d);
      return 0;
    case SB_SIMPLE: {
      bool simple = wp != 0;
      if (simple != d.isSimple) {
        d.isSimple = simple;
        NMHDR n{};
        SendNotify(h, SBN_SIMPLEMODECHANGE, &n);
        InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    }
    case SB_ISSIMPLE: return d.isSimple ? TRUE : FALSE;
    case SB_GETRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      if (!r || (!d.isSimple && wp >= d.parts.size())) return FALSE;
      *r = PartRect(h, d, d.isSimple ? 0 : static_cast<int>(wp));
      r->left -= 2;
      r->top -= 2;
      return TRUE;
    }
    case SB_SETICON: {
      UINT part = static_cast<UINT>(wp);
      Part* p = part == static_cast<UINT>(-1) ? &d.simple : part < d.parts.size() ? &d.parts[part] : nullptr;
      if (!p) return FALSE;
      p->icon = reinterpret_cast<HICON>(lp);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case SB_SETBKCOLOR: {
      COLORREF old = d.bk;
      d.bk = static_cast<COLORREF>(lp);
      InvalidateRect(h, nullptr, TRUE);
      return static_cast<LRESULT>(old);
    }
    default: return DefWindowProcA(h, msg, wp, lp);
  }
}

}  // namespace orb::ui

extern "C" HWND CreateStatusWindowA(LONG style, LPCSTR text, HWND parent, UINT id) {
  orb::ui::RegisterCommonControlClasses();
  return CreateWindowExA(0, STATUSCLASSNAME, text, static_cast<DWORD>(style), 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
}
