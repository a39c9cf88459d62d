// The tab control: one row of tabs over a body in which the parent shows
// the page of the selected tab.
#include <algorithm>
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
};

constexpr int kTop = 2;  // unselected tabs start this far below the selected one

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

std::vector<RECT> Layout(HWND h, TabData& d) {
  std::vector<RECT> out;
  int th = TabHeight(h, d);
  HDC dc = GetDC(h);
  SelectObject(dc, ControlFont(h));
  int x = 2;
  for (auto& it : d.items) {
    int w = d.fixedW;
    if (w <= 0) {
      SIZE s{0, 0};
      GetTextExtentPoint32A(dc, it.text.c_str(), static_cast<int>(it.text.size()), &s);
      w = s.cx + 12;
      int iw = 0, ih = 0;
      if (d.images && it.image >= 0 && ImageList_GetIconSize(d.images, &iw, &ih)) w += iw + 3;
    }
    out.push_back(RECT{x, kTop, x + w, kTop + th});
    x += w;
  }
  ReleaseDC(h, dc);
  return out;
}

int HitTest(HWND h, TabData& d, POINT p, UINT* flags) {
  auto rects = Layout(h, d);
  for (size_t i = 0; i < rects.size(); ++i) {
    RECT r = rects[i];
    if (static_cast<int>(i) == d.cur) InflateRect(&r, 2, 0), r.top = 0;
    if (PtInRect(&r, p)) {
      if (flags) *flags = TCHT_ONITEMLABEL;
      return static_cast<int>(i);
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
  InvalidateRect(h, nullptr, TRUE);
  SendNotify(h, TCN_SELCHANGE, &n);
}

void Paint(HWND h, TabData& d, HDC dc) {
  RECT cr;
  GetClientRect(h, &cr);
  SelectObject(dc, ControlFont(h));
  auto rects = Layout(h, d);
  int th = TabHeight(h, d);
  // The strip of tabs and the frame of the body. The body's inside is the
  // parent's (its background, and the page controls that lie over the tab
  // control): painting it here would cover those controls.
  FillSolid(dc, RECT{cr.left, cr.top, cr.right, kTop + th}, SysColor(COLOR_BTNFACE));
  RECT body{cr.left, kTop + th, cr.right, cr.bottom};
  PaintLook(dc, body, looks::kButton);
  for (size_t i = 0; i < rects.size(); ++i) {
    RECT r = rects[i];
    bool sel = static_cast<int>(i) == d.cur;
    if (sel) {
      InflateRect(&r, 2, 0);
      r.top = 0;
      r.bottom += 1;  // covers the body's top line
    }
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
}

void AdjustRect(HWND h, TabData& d, BOOL larger, RECT* r) {
  int th = TabHeight(h, d);
  if (larger) {
    r->left -= 4;
    r->right += 4;
    r->bottom += 4;
    r->top -= kTop + th + 4;
  } else {
    r->left += 4;
    r->right -= 4;
    r->bottom -= 4;
    r->top += kTop + th + 4;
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
      if (lp) InvalidateRect(h, nullptr, TRUE);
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
      InvalidateRect(h, nullptr, TRUE);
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
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case TCM_DELETEITEM:
      if (i < 0 || i >= n) return FALSE;
      d.items.erase(d.items.begin() + i);
      if (i == d.cur) d.cur = -1;
      else if (i < d.cur) --d.cur;
      if (i == d.focusItem) d.focusItem = -1;
      else if (i < d.focusItem) --d.focusItem;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case TCM_DELETEALLITEMS:
      d.items.clear();
      d.cur = d.focusItem = -1;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case TCM_GETCURSEL: return d.cur;
    case TCM_SETCURSEL: {
      if (i < 0 || i >= n) return -1;
      int old = d.cur;
      d.cur = d.focusItem = i;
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
      *r = Layout(h, d)[static_cast<size_t>(i)];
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
      InvalidateRect(h, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case TCM_GETIMAGELIST: return reinterpret_cast<LRESULT>(d.images);
    case TCM_SETITEMSIZE: {
      LRESULT old = MAKELRESULT(d.fixedW, d.fixedH);
      if (StyleOf(h) & TCS_FIXEDWIDTH) d.fixedW = LOWORD(lp);
      d.fixedH = HIWORD(lp);
      InvalidateRect(h, nullptr, TRUE);
      return old;
    }
    case TCM_GETROWCOUNT: return 1;
    case TCM_SETITEMEXTRA: return TRUE;
    default: return DefWindowProcA(h, msg, wp, lp);
  }
}

}  // namespace orb::ui
