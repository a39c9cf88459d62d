// The tab control: rows of tabs over a body in which the parent shows the
// page of the selected tab. Tabs that do not fit go on further rows
// (TCS_MULTILINE: the row of the selected tab lies next to the body) or, in
// a single row, scroll behind a pair of arrows.
#include <algorithm>
#include <numeric>
#include <vector>

#include "cc_internal.h"
#include "paint.h"

namespace orb::ui {

namespace {

struct TabItem {
  std::string text;
  int image = -1;
  LPARAM param = 0;
  DWORD state = 0;
};

struct TabData : FontHolder {
  std::vector<TabItem> items;
  int cur = -1;
  int focusItem = -1;
  bool focused = false;
  HIMAGELIST images = nullptr;
  int fixedW = 0, fixedH = 0;
  int first = 0;          // one row that scrolls: the first tab shown
  HWND arrows = nullptr;  // one row that scrolls: the arrows (an up-down control)
};

constexpr int kTop = 2;     // unselected tabs start this far below the selected one
constexpr int kMargin = 2;  // room beside the tabs for the selected one, which is wider
constexpr int kArrowsId = 0;  // no button's (controls are found by id)

int TabHeight(HWND h, TabData& d) {
  if (d.fixedH > 0) return d.fixedH;
  HDC dc = GetDC(h);
  SelectObject(dc, ControlFont(h));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  ReleaseDC(h, dc);
  int ih = 0, iw = 0;
  if (d.images) ImageList_GetIconSize(d.images, &iw, &ih);
  return std::max<int>(tm.tmHeight + 6, ih + 4);
}

std::vector<int> Widths(HWND h, TabData& d) {
  std::vector<int> out;
  HDC dc = GetDC(h);
  SelectObject(dc, ControlFont(h));
  for (auto& it : d.items) {
    int w = d.fixedW;
    if (w <= 0) {
      SIZE s{0, 0};
      GetTextExtentPoint32A(dc, it.text.c_str(), static_cast<int>(it.text.size()), &s);
      w = s.cx + 12;
      int iw = 0, ih = 0;
      if (d.images && it.image >= 0 && ImageList_GetIconSize(d.images, &iw, &ih)) w += iw + 3;
    }
    out.push_back(w);
  }
  ReleaseDC(h, dc);
  return out;
}

SIZE ArrowsSize() { return SIZE{2 * GetSystemMetrics(SM_CXHSCROLL), GetSystemMetrics(SM_CYHSCROLL)}; }

struct Geometry {
  std::vector<RECT> tabs;  // each tab unselected, in client coordinates
  int rows = 1;
  bool scrolls = false;    // one row wider than the control: arrows
  int lastFirst = 0;       // the first tab shown when the row is scrolled to its end
  int shownRight = 0;      // the tabs of one row are seen left of this
};

Geometry Compute(HWND h, TabData& d) {
  Geometry g;
  RECT cr;
  GetClientRect(h, &cr);
  const int th = TabHeight(h, d);
  const std::vector<int> w = Widths(h, d);
  const int n = static_cast<int>(w.size());
  const int room = std::max(1, static_cast<int>(cr.right) - 2 * kMargin);
  g.tabs.resize(w.size());
  g.shownRight = cr.right;
  if (StyleOf(h) & TCS_MULTILINE) {
    // Rows filled from the left; a tab wider than the control has a row
    // of its own.
    std::vector<std::pair<int, int>> rows;
    std::vector<int> rowOf(w.size(), 0);
    int start = 0, x = 0;
    for (int i = 0; i < n; ++i) {
      if (x > 0 && x + w[static_cast<size_t>(i)] > room) {
        rows.push_back({start, i});
        start = i;
        x = 0;
      }
      rowOf[static_cast<size_t>(i)] = static_cast<int>(rows.size());
      x += w[static_cast<size_t>(i)];
    }
    if (n > 0) rows.push_back({start, n});
    g.rows = std::max<int>(1, static_cast<int>(rows.size()));
    // The rows turn round so that the selected tab's row is the last.
    const int selRow = d.cur >= 0 && d.cur < n ? rowOf[static_cast<size_t>(d.cur)] : g.rows - 1;
    const bool justify = g.rows > 1 && !(StyleOf(h) & TCS_RAGGEDRIGHT);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
      auto [from, to] = rows[static_cast<size_t>(r)];
      const int shown = (r - selRow - 1 + g.rows) % g.rows;
      const int y = kTop + shown * th;
      const int used = std::accumulate(w.begin() + from, w.begin() + to, 0);
      const int extra = justify ? std::max(0, room - used) : 0;
      const int count = to - from;
      int left = kMargin;
      for (int i = from; i < to; ++i) {
        // The room left over goes to the row's tabs, spread evenly.
        const int k = i - from;
        const int width = w[static_cast<size_t>(i)] + extra * (k + 1) / count - extra * k / count;
        g.tabs[static_cast<size_t>(i)] = RECT{left, y, left + width, y + th};
        left += width;
      }
    }
    return g;
  }
  const int total = std::accumulate(w.begin(), w.end(), 0);
  g.scrolls = n > 1 && total > room;
  if (g.scrolls) {
    g.shownRight = std::max(0, static_cast<int>(cr.right) - ArrowsSize().cx);
    // The first tab from which the rest ends left of the arrows.
    int tail = 0;
    g.lastFirst = n - 1;
    for (int i = n - 1; i > 0; --i) {
      tail += w[static_cast<size_t>(i)];
      if (kMargin + tail + w[static_cast<size_t>(i - 1)] > g.shownRight) break;
      g.lastFirst = i - 1;
    }
  }
  const int first = g.scrolls ? std::clamp(d.first, 0, g.lastFirst) : 0;
  int x = kMargin;
  for (int i = 0; i < first; ++i) x -= w[static_cast<size_t>(i)];
  for (int i = 0; i < n; ++i) {
    g.tabs[static_cast<size_t>(i)] = RECT{x, kTop, x + w[static_cast<size_t>(i)], kTop + th};
    x += w[static_cast<size_t>(i)];
  }
  return g;
}

// The selected tab stands out: wider, higher, over the body's top line.
RECT Raised(RECT r) {
  InflateRect(&r, kMargin, 0);
  r.top -= kTop;
  r.bottom += 1;
  return r;
}

// The arrows come and go with the row's width; the first tab shown stays
// within what the row can scroll.
void Relayout(HWND h, TabData& d) {
  Geometry g = Compute(h, d);
  if (g.scrolls) {
    d.first = std::clamp(d.first, 0, g.lastFirst);
    if (!d.arrows || !IsWindow(d.arrows))
      d.arrows = CreateWindowExA(0, UPDOWN_CLASS, "", WS_CHILD | UDS_HORZ, 0, 0, 0, 0, h,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kArrowsId)), nullptr, nullptr);
    if (d.arrows) {
      RECT cr;
      GetClientRect(h, &cr);
      SIZE a = ArrowsSize();
      int y = std::max(0, kTop + TabHeight(h, d) - a.cy);
      SetWindowPos(d.arrows, HWND_TOP, cr.right - a.cx, y, a.cx, a.cy, SWP_NOACTIVATE | SWP_SHOWWINDOW);
      SendMessageA(d.arrows, UDM_SETRANGE32, 0, g.lastFirst);
      SendMessageA(d.arrows, UDM_SETPOS32, 0, d.first);
    }
  } else {
    d.first = 0;
    if (d.arrows && IsWindow(d.arrows)) ShowWindow(d.arrows, SW_HIDE);
  }
  InvalidateRect(h, nullptr, TRUE);
}

// One row that scrolls: the row moves so that the tab is seen whole.
void ScrollToTab(HWND h, TabData& d, int i) {
  Geometry g = Compute(h, d);
  if (!g.scrolls || i < 0 || i >= static_cast<int>(g.tabs.size())) return;
  if (i < d.first) {
    d.first = i;
  } else {
    while (d.first < std::min(i, g.lastFirst) && Compute(h, d).tabs[static_cast<size_t>(i)].right > g.shownRight)
      ++d.first;
  }
  Relayout(h, d);
}

int HitTest(HWND h, TabData& d, POINT p, UINT* flags) {
  Geometry g = Compute(h, d);
  if (p.x < g.shownRight) {
    // The selected tab first: it lies over its neighbours.
    auto on = [&](int i) {
      RECT r = i == d.cur ? Raised(g.tabs[static_cast<size_t>(i)]) : g.tabs[static_cast<size_t>(i)];
      return PtInRect(&r, p) != FALSE;
    };
    int found = d.cur >= 0 && d.cur < static_cast<int>(g.tabs.size()) && on(d.cur) ? d.cur : -1;
    for (int i = 0; found < 0 && i < static_cast<int>(g.tabs.size()); ++i)
      if (on(i)) found = i;
    if (found >= 0) {
      if (flags) *flags = TCHT_ONITEMLABEL;
      return found;
    }
  }
  if (flags) *flags = TCHT_NOWHERE;
  return -1;
}

// Changes the selection as the user does: the parent may refuse it.
void UserSelect(HWND h, TabData& d, int i) {
  if (i < 0 || i >= static_cast<int>(d.items.size()) || i == d.cur) return;
  NMHDR n{};
  if (SendNotify(h, TCN_SELCHANGING, &n)) return;
  if (!IsWindow(h)) return;
  d.cur = i;
  d.focusItem = i;
  ScrollToTab(h, d, i);
  InvalidateRect(h, nullptr, TRUE);
  SendNotify(h, TCN_SELCHANGE, &n);
}

void PaintTab(HWND h, TabData& d, HDC dc, size_t i, RECT r, bool sel) {
  PaintTabShape(dc, r);
  RECT tr{r.left + 6, r.top + 2, r.right - 6, r.bottom - 1};
  const TabItem& it = d.items[i];
  int iw = 0, ih = 0;
  if (d.images && it.image >= 0 && ImageList_GetIconSize(d.images, &iw, &ih)) {
    ImageList_Draw(d.images, it.image, dc, tr.left, (tr.top + tr.bottom - ih) / 2, ILD_TRANSPARENT);
    tr.left += iw + 3;
  }
  DrawBoxText(dc, it.text, tr, DT_LEFT, IsWindowEnabled(h) ? SysColor(COLOR_BTNTEXT) : SysColor(COLOR_GRAYTEXT));
  if (sel && d.focused) {
    RECT f{r.left + 3, r.top + 3, r.right - 3, r.bottom - 2};
    DrawFocusRect(dc, &f);
  }
}

void Paint(HWND h, TabData& d, HDC dc) {
  RECT cr;
  GetClientRect(h, &cr);
  SelectObject(dc, ControlFont(h));
  Geometry g = Compute(h, d);
  const int strip = kTop + g.rows * TabHeight(h, d);
  // The strip of tabs and the frame of the body. The body's inside is the
  // parent's (its background, and the page controls that lie over the tab
  // control): painting it here would cover those controls.
  FillSolid(dc, RECT{cr.left, cr.top, cr.right, strip}, SysColor(COLOR_BTNFACE));
  RECT body{cr.left, strip, cr.right, cr.bottom};
  PaintLook(dc, body, looks::kButton);
  // Tabs of a scrolled row are seen left of the arrows; the selected tab is
  // drawn last, over its neighbours.
  HRGN clip = CreateRectRgn(0, 0, g.shownRight, cr.bottom);
  SelectClipRgn(dc, clip);
  for (size_t i = 0; i < g.tabs.size(); ++i)
    if (static_cast<int>(i) != d.cur) PaintTab(h, d, dc, i, g.tabs[i], false);
  if (d.cur >= 0 && d.cur < static_cast<int>(g.tabs.size()))
    PaintTab(h, d, dc, static_cast<size_t>(d.cur), Raised(g.tabs[static_cast<size_t>(d.cur)]), true);
  SelectClipRgn(dc, nullptr);
  DeleteObject(clip);
}

void AdjustRect(HWND h, TabData& d, BOOL larger, RECT* r) {
  int strip = kTop + Compute(h, d).rows * TabHeight(h, d);
  if (larger) {
    r->left -= 4;
    r->right += 4;
    r->bottom += 4;
    r->top -= strip + 4;
  } else {
    r->left += 4;
    r->right -= 4;
    r->bottom -= 4;
    r->top += strip + 4;
  }
}

}  // namespace

LRESULT CALLBACK TabProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  TabData* dp = CcData<TabData>(h);
  if (!dp) return 0;
  TabData& d = *dp;
  int n = static_cast<int>(d.items.size());
  int i = static_cast<int>(static_cast<INT_PTR>(wp));
  switch (msg) {
    case WM_SETFONT:
      d.font = reinterpret_cast<HFONT>(wp);
      Relayout(h, d);
      return 0;
    case WM_SIZE: Relayout(h, d); return 0;
    case WM_HSCROLL:
      // The arrows scroll the row.
      if (reinterpret_cast<HWND>(lp) == d.arrows && LOWORD(wp) == SB_THUMBPOSITION) {
        d.first = static_cast<short>(HIWORD(wp));
        Relayout(h, d);
      }
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(d.font);
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: return PaintControl(h, d, Paint);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      d.focused = msg == WM_SETFOCUS;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      int hit = HitTest(h, d, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, nullptr);
      if (!(StyleOf(h) & TCS_FOCUSNEVER)) SetFocus(h);
      if (hit >= 0) UserSelect(h, d, hit);
      NMHDR nm{};
      if (IsWindow(h)) SendNotify(h, NM_CLICK, &nm);
      return 0;
    }
    case WM_RBUTTONUP: {
      NMHDR nm{};
      SendNotify(h, NM_RCLICK, &nm);
      return 0;
    }
    case WM_KEYDOWN: {
      NMTCKEYDOWN k{};
      k.wVKey = static_cast<WORD>(wp);
      k.flags = static_cast<UINT>(HIWORD(lp));
      SendNotify(h, TCN_KEYDOWN, &k.hdr);
      if (!IsWindow(h)) return 0;
      if (wp == VK_LEFT && d.cur > 0) UserSelect(h, d, d.cur - 1);
      if (wp == VK_RIGHT && d.cur + 1 < static_cast<int>(d.items.size())) UserSelect(h, d, d.cur + 1);
      return 0;
    }
    case TCM_GETITEMCOUNT: return n;
    case TCM_INSERTITEMA: {
      auto* it = reinterpret_cast<const TCITEMA*>(lp);
      if (!it || i < 0) return -1;
      TabItem t;
      if (it->mask & TCIF_TEXT) t.text = TextIn(it->pszText);
      if (it->mask & TCIF_IMAGE) t.image = it->iImage;
      if (it->mask & TCIF_PARAM) t.param = it->lParam;
      if (it->mask & TCIF_STATE) t.state = it->dwState & it->dwStateMask;
      i = std::min(i, n);
      d.items.insert(d.items.begin() + i, t);
      if (d.cur < 0) d.cur = 0;
      else if (i <= d.cur) ++d.cur;
      if (d.focusItem >= i) ++d.focusItem;
      Relayout(h, d);
      return i;
    }
    case TCM_SETITEMA:
    case TCM_GETITEMA: {
      auto* it = reinterpret_cast<TCITEMA*>(lp);
      if (!it || i < 0 || i >= n) return FALSE;
      TabItem& t = d.items[static_cast<size_t>(i)];
      if (msg == TCM_GETITEMA) {
        if (it->mask & TCIF_TEXT) CopyTextOut(it->pszText, it->cchTextMax, t.text);
        if (it->mask & TCIF_IMAGE) it->iImage = t.image;
        if (it->mask & TCIF_PARAM) it->lParam = t.param;
        if (it->mask & TCIF_STATE) it->dwState = t.state & it->dwStateMask;
        return TRUE;
      }
      if (it->mask & TCIF_TEXT) t.text = TextIn(it->pszText);
      if (it->mask & TCIF_IMAGE) t.image = it->iImage;
      if (it->mask & TCIF_PARAM) t.param = it->lParam;
      if (it->mask & TCIF_STATE) t.state = (t.state & ~it->dwStateMask) | (it->dwState & it->dwStateMask);
      Relayout(h, d);
      return TRUE;
    }
    case TCM_DELETEITEM:
      if (i < 0 || i >= n) return FALSE;
      d.items.erase(d.items.begin() + i);
      if (i == d.cur) d.cur = -1;
      else if (i < d.cur) --d.cur;
      if (i == d.focusItem) d.focusItem = -1;
      else if (i < d.focusItem) --d.focusItem;
      Relayout(h, d);
      return TRUE;
    case TCM_DELETEALLITEMS:
      d.items.clear();
      d.cur = d.focusItem = -1;
      Relayout(h, d);
      return TRUE;
    case TCM_GETCURSEL: return d.cur;
    case TCM_SETCURSEL: {
      if (i < 0 || i >= n) return -1;
      int old = d.cur;
      d.cur = d.focusItem = i;
      ScrollToTab(h, d, i);
      InvalidateRect(h, nullptr, TRUE);
      return old;
    }
    case TCM_GETCURFOCUS: return d.focusItem >= 0 ? d.focusItem : d.cur;
    case TCM_SETCURFOCUS:
      if (i >= 0 && i < n) UserSelect(h, d, i);
      return 0;
    case TCM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      if (!r || i < 0 || i >= n) return FALSE;
      *r = Compute(h, d).tabs[static_cast<size_t>(i)];
      return TRUE;
    }
    case TCM_HITTEST: {
      auto* ht = reinterpret_cast<TCHITTESTINFO*>(lp);
      if (!ht) return -1;
      return HitTest(h, d, ht->pt, &ht->flags);
    }
    case TCM_ADJUSTRECT:
      if (lp) AdjustRect(h, d, static_cast<BOOL>(wp), reinterpret_cast<RECT*>(lp));
      return 0;
    case TCM_SETIMAGELIST: {
      HIMAGELIST old = d.images;
      d.images = reinterpret_cast<HIMAGELIST>(lp);
      Relayout(h, d);
      return reinterpret_cast<LRESULT>(old);
    }
    case TCM_GETIMAGELIST: return reinterpret_cast<LRESULT>(d.images);
    case TCM_SETITEMSIZE: {
      LRESULT old = MAKELRESULT(d.fixedW, d.fixedH);
      if (StyleOf(h) & TCS_FIXEDWIDTH) d.fixedW = LOWORD(lp);
      d.fixedH = HIWORD(lp);
      Relayout(h, d);
      return old;
    }
    case TCM_GETROWCOUNT: return Compute(h, d).rows;
    case TCM_SETITEMEXTRA: return TRUE;
    default: return DefWindowProcA(h, msg, wp, lp);
  }
}

}  // namespace orb::ui
