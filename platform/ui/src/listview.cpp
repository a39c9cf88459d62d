// The list view in report mode: columns under a header, items with
// sub-items, small and state images, selection and focus states, texts and
// images asked from the parent (LVN_GETDISPINFO), sorting, hit testing and
// scrolling. The other views (icon, small icon, list) are laid out as the
// report view without its header.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "cc_internal.h"
#include "paint.h"

namespace orb::ui {

namespace {

struct SubItem {
  std::string text;
  bool callback = false;
  int image = I_IMAGENONE;
};

struct Item {
  std::vector<SubItem> subs{SubItem{}};  // [0] is the item itself
  UINT state = 0;
  int image = I_IMAGENONE;
  LPARAM param = 0;
  int indent = 0;
};

struct Column {
  std::string text;
  int fmt = LVCFMT_LEFT;
  int cx = 50;
  int subItem = 0;
  int image = -1;
  int order = 0;
};

struct ListData : FontHolder {
  std::vector<Item> items;
  std::vector<Column> cols;
  HIMAGELIST normal = nullptr, small = nullptr, state = nullptr;
  bool ownState = false;  // the check-box images made by the control
  DWORD ex = 0;
  UINT callbackMask = 0;
  int top = 0;       // first row shown
  int scrollX = 0;   // pixels scrolled to the right
  int mark = -1;     // selection mark (anchor of range selections)
  COLORREF bk = CLR_DEFAULT, text = CLR_DEFAULT, textBk = CLR_DEFAULT;
  bool focused = false;
  bool inScrollUpdate = false;
  // The header under the mouse: a column being resized at its right edge,
  // or pressed (a click, or with LVS_EX_HEADERDRAGDROP a drag to a new place).
  int sizing = -1, pressed = -1;
  int startX = 0, startWidth = 0;
  bool dragged = false;
};

constexpr int kMargin = 4;  // text margin inside a cell

ListData* LData(HWND h) { return CcData<ListData>(h); }
bool ShowsHeader(HWND h) {
  DWORD st = StyleOf(h);
  return (st & LVS_TYPEMASK) == LVS_REPORT && !(st & LVS_NOCOLUMNHEADER);
}

int ImageWidth(HIMAGELIST l) {
  int cx = 0, cy = 0;
  return l && ImageList_GetIconSize(l, &cx, &cy) ? cx : 0;
}
int ImageHeight(HIMAGELIST l) {
  int cx = 0, cy = 0;
  return l && ImageList_GetIconSize(l, &cx, &cy) ? cy : 0;
}

int RowHeight(HWND h, ListData& d) {
  return std::max({ControlFontHeight(h) + 3, ImageHeight(d.small) + 1, ImageHeight(d.state) + 1});
}
int HeaderHeight(HWND h) { return ShowsHeader(h) ? ControlFontHeight(h) + 6 : 0; }

int PerPage(HWND h, ListData& d) {
  RECT cr;
  GetClientRect(h, &cr);
  return std::max(1, static_cast<int>((cr.bottom - HeaderHeight(h)) / RowHeight(h, d)));
}

// Columns in display order.
std::vector<int> Order(const ListData& d) {
  std::vector<int> o(d.cols.size());
  std::iota(o.begin(), o.end(), 0);
  std::stable_sort(o.begin(), o.end(), [&](int a, int b) { return d.cols[static_cast<size_t>(a)].order < d.cols[static_cast<size_t>(b)].order; });
  return o;
}

// Left and right edge of a column (by index) in client coordinates.
std::pair<int, int> ColumnSpan(const ListData& d, int col) {
  int x = -d.scrollX;
  for (int c : Order(d)) {
    int w = d.cols[static_cast<size_t>(c)].cx;
    if (c == col) return {x, x + w};
    x += w;
  }
  return {x, x};
}
int TotalWidth(const ListData& d) {
  int w = 0;
  for (auto& c : d.cols) w += c.cx;
  return d.cols.empty() ? 200 : w;
}

RECT RowRect(HWND h, ListData& d, int i) {
  int rh = RowHeight(h, d);
  int y = HeaderHeight(h) + (i - d.top) * rh;
  return RECT{-d.scrollX, y, -d.scrollX + TotalWidth(d), y + rh};
}

int SubIndex(const ListData& d, int col) { return col < static_cast<int>(d.cols.size()) ? d.cols[static_cast<size_t>(col)].subItem : col; }

// Where the parts of the first column lie: state image, small image, label.
struct CellParts {
  RECT state, icon, label;
};
CellParts Parts(HWND h, ListData& d, int i) {
  RECT row = RowRect(h, d, i);
  auto span = d.cols.empty() ? std::pair<int, int>{row.left, row.right} : ColumnSpan(d, 0);
  int x = span.first + 2 + d.items[static_cast<size_t>(i)].indent * ImageWidth(d.small);
  CellParts p{};
  int sw = d.state ? ImageWidth(d.state) : 0;
  p.state = RECT{x, row.top, x + sw, row.bottom};
  x += sw;
  int iw = ImageWidth(d.small);
  p.icon = RECT{x, row.top, x + iw, row.bottom};
  x += iw;
  p.label = RECT{x, row.top, std::max<int>(x, span.second), row.bottom};
  return p;
}

// ------------------------------------------------------------ texts and images

// The text of a cell, asked from the parent when it keeps it.
std::string CellText(HWND h, ListData& d, int i, int sub) {
  Item& it = d.items[static_cast<size_t>(i)];
  if (sub >= static_cast<int>(it.subs.size())) return std::string();
  SubItem& s = it.subs[static_cast<size_t>(sub)];
  if (!s.callback) return s.text;
  char buf[260] = "";
  NMLVDISPINFOA di{};
  di.item.mask = LVIF_TEXT;
  di.item.iItem = i;
  di.item.iSubItem = sub;
  di.item.pszText = buf;
  di.item.cchTextMax = sizeof buf;
  di.item.lParam = it.param;
  SendNotify(h, LVN_GETDISPINFOA, &di.hdr);
  std::string text;
  if (di.item.pszText == buf) text.assign(buf, strnlen(buf, sizeof buf - 1));
  else if (di.item.pszText && !IsCallbackText(di.item.pszText)) text = di.item.pszText;
  if (i < static_cast<int>(d.items.size()) && (di.item.mask & LVIF_DI_SETITEM)) {
    SubItem& again = d.items[static_cast<size_t>(i)].subs[static_cast<size_t>(sub)];
    again.text = text;
    again.callback = false;
  }
  return text;
}

int ItemImage(HWND h, ListData& d, int i, int sub) {
  Item& it = d.items[static_cast<size_t>(i)];
  int image = sub == 0 ? it.image : (sub < static_cast<int>(it.subs.size()) ? it.subs[static_cast<size_t>(sub)].image : I_IMAGENONE);
  if (image != I_IMAGECALLBACK) return image;
  NMLVDISPINFOA di{};
  di.item.mask = LVIF_IMAGE;
  di.item.iItem = i;
  di.item.iSubItem = sub;
  di.item.iImage = I_IMAGENONE;
  di.item.lParam = it.param;
  SendNotify(h, LVN_GETDISPINFOA, &di.hdr);
  if (i < static_cast<int>(d.items.size()) && (di.item.mask & LVIF_DI_SETITEM)) {
    if (sub == 0) d.items[static_cast<size_t>(i)].image = di.item.iImage;
    else d.items[static_cast<size_t>(i)].subs[static_cast<size_t>(sub)].image = di.item.iImage;
  }
  return di.item.iImage;
}

// ------------------------------------------------------------ scrolling

void UpdateScroll(HWND h, ListData& d) {
  if (d.inScrollUpdate || (StyleOf(h) & LVS_NOSCROLL)) return;
  d.inScrollUpdate = true;
  int n = static_cast<int>(d.items.size());
  int page = PerPage(h, d);
  d.top = std::max(0, std::min(d.top, n - page));
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, n - 1), static_cast<UINT>(page), d.top, 0};
  bool needV = n > page;
  ShowScrollBar(h, SB_VERT, needV);
  SetScrollInfo(h, SB_VERT, &si, TRUE);
  RECT cr;
  GetClientRect(h, &cr);
  int total = TotalWidth(d);
  bool needH = (StyleOf(h) & LVS_TYPEMASK) == LVS_REPORT && total > cr.right;
  d.scrollX = needH ? std::max(0, std::min(d.scrollX, total - static_cast<int>(cr.right))) : 0;
  ShowScrollBar(h, SB_HORZ, needH);
  SCROLLINFO sh{sizeof sh, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, total - 1), static_cast<UINT>(cr.right), d.scrollX, 0};
  SetScrollInfo(h, SB_HORZ, &sh, TRUE);
  d.inScrollUpdate = false;
}

void ScrollRows(HWND h, ListData& d, int rows) {
  int n = static_cast<int>(d.items.size());
  int top = std::max(0, std::min(d.top + rows, n - PerPage(h, d)));
  if (top == d.top) return;
  d.top = top;
  UpdateScroll(h, d);
  InvalidateRect(h, nullptr, TRUE);
}

bool EnsureVisible(HWND h, ListData& d, int i, bool partial) {
  int n = static_cast<int>(d.items.size());
  if (i < 0 || i >= n) return false;
  int page = PerPage(h, d);
  if (i < d.top) ScrollRows(h, d, i - d.top);
  else if (i >= d.top + page && !(partial && i == d.top + page)) ScrollRows(h, d, i - (d.top + page - 1));
  return true;
}

// ------------------------------------------------------------ states

// Changes an item's state as LVM_SETITEMSTATE does: LVN_ITEMCHANGING (the
// parent may refuse), the change, LVN_ITEMCHANGED. Focus is held by one item
// only, and so is the selection of a single-selection list.
bool SetState(HWND h, ListData& d, int i, UINT state, UINT mask);

void ClearOthers(HWND h, ListData& d, int keep, UINT bits) {
  for (int k = 0; k < static_cast<int>(d.items.size()); ++k)
    if (k != keep && (d.items[static_cast<size_t>(k)].state & bits)) SetState(h, d, k, 0, bits);
}

bool SetState(HWND h, ListData& d, int i, UINT state, UINT mask) {
  if (i < 0 || i >= static_cast<int>(d.items.size())) return false;
  UINT old = d.items[static_cast<size_t>(i)].state;
  UINT nw = (old & ~mask) | (state & mask);
  if (nw == old) return true;
  NMLISTVIEW nm{};
  nm.iItem = i;
  nm.uNewState = nw;
  nm.uOldState = old;
  nm.uChanged = LVIF_STATE;
  nm.lParam = d.items[static_cast<size_t>(i)].param;
  if (SendNotify(h, LVN_ITEMCHANGING, &nm.hdr)) return false;
  if (i >= static_cast<int>(d.items.size())) return false;
  if ((nw & LVIS_FOCUSED) && !(old & LVIS_FOCUSED)) ClearOthers(h, d, i, LVIS_FOCUSED);
  if ((nw & LVIS_SELECTED) && !(old & LVIS_SELECTED) && (StyleOf(h) & LVS_SINGLESEL)) ClearOthers(h, d, i, LVIS_SELECTED);
  if (i >= static_cast<int>(d.items.size())) return false;
  old = d.items[static_cast<size_t>(i)].state;
  d.items[static_cast<size_t>(i)].state = (old & ~mask) | (state & mask);
  nm.uOldState = old;
  nm.uNewState = d.items[static_cast<size_t>(i)].state;
  SendNotify(h, LVN_ITEMCHANGED, &nm.hdr);
  InvalidateRect(h, nullptr, TRUE);
  return true;
}

int FocusedItem(const ListData& d) {
  for (size_t i = 0; i < d.items.size(); ++i)
    if (d.items[i].state & LVIS_FOCUSED) return static_cast<int>(i);
  return -1;
}

// Selects one item as a plain click or an arrow key does.
void SelectOnly(HWND h, ListData& d, int i) {
  ClearOthers(h, d, i, LVIS_SELECTED);
  SetState(h, d, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  d.mark = i;
}

void SelectRange(HWND h, ListData& d, int from, int to) {
  if (from < 0) from = to;
  int lo = std::min(from, to), hi = std::max(from, to);
  for (int k = 0; k < static_cast<int>(d.items.size()); ++k)
    if (k < lo || k > hi) SetState(h, d, k, 0, LVIS_SELECTED);
  for (int k = lo; k <= hi; ++k) SetState(h, d, k, LVIS_SELECTED, LVIS_SELECTED);
  SetState(h, d, to, LVIS_FOCUSED, LVIS_FOCUSED);
}

// ------------------------------------------------------------ hit testing

int HitTest(HWND h, ListData& d, LVHITTESTINFO* ht, bool sub) {
  ht->flags = 0;
  ht->iItem = -1;
  ht->iSubItem = 0;
  RECT cr;
  GetClientRect(h, &cr);
  POINT p = ht->pt;
  int hh = HeaderHeight(h);
  if (p.y < hh) {
    ht->flags = p.y < 0 ? LVHT_ABOVE : LVHT_NOWHERE;
    return -1;
  }
  if (p.x < 0) ht->flags |= LVHT_TOLEFT;
  if (p.x >= cr.right) ht->flags |= LVHT_TORIGHT;
  if (p.y >= cr.bottom) ht->flags |= LVHT_BELOW;
  if (ht->flags) return -1;
  int i = d.top + (p.y - hh) / RowHeight(h, d);
  if (i < 0 || i >= static_cast<int>(d.items.size())) {
    ht->flags = LVHT_NOWHERE;
    return -1;
  }
  RECT row = RowRect(h, d, i);
  if (p.x >= row.right) {
    ht->flags = LVHT_NOWHERE;
    return -1;
  }
  if (sub) {
    for (size_t c = 0; c < d.cols.size(); ++c) {
      auto span = ColumnSpan(d, static_cast<int>(c));
      if (p.x >= span.first && p.x < span.second) ht->iSubItem = d.cols[c].subItem;
    }
  }
  CellParts parts = Parts(h, d, i);
  if (PtInRect(&parts.state, p)) ht->flags = LVHT_ONITEMSTATEICON;
  else if (PtInRect(&parts.icon, p)) ht->flags = LVHT_ONITEMICON;
  else if (p.x >= parts.label.left) ht->flags = LVHT_ONITEMLABEL;
  else ht->flags = LVHT_NOWHERE;
  if (ht->flags == LVHT_NOWHERE) return -1;
  ht->iItem = i;
  return i;
}

// ------------------------------------------------------------ painting

void MakeCheckBoxes(HWND h, ListData& d) {
  if (d.state) return;
  const int s = 13;
  d.state = ImageList_Create(s, s, ILC_COLOR24 | ILC_MASK, 2, 0);
  d.ownState = true;
  HBITMAP b = CreateBitmap(s * 2, s, 1, 32, nullptr);
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, b);
  for (int k = 0; k < 2; ++k) {
    RECT r{k * s, 0, k * s + s, s};
    FillSolid(mem, r, RGB(255, 255, 255));
    PaintLook(mem, r, looks::kThinSunken);
    if (k == 1)
      for (int j = 0; j < 7; ++j) {
        int x = k * s + 3 + j, y = j < 3 ? 5 + j : 9 - (j - 2);
        FillSolid(mem, RECT{x, y, x + 1, y + 2}, RGB(0, 0, 0));
      }
  }
  SelectObject(mem, old);
  DeleteDC(mem);
  ImageList_AddMasked(d.state, b, CLR_NONE);
  DeleteObject(b);
  for (auto& it : d.items)
    if (!(it.state & LVIS_STATEIMAGEMASK)) it.state |= INDEXTOSTATEIMAGEMASK(1);
  InvalidateRect(h, nullptr, TRUE);
}

void PaintHeader(HWND h, ListData& d, HDC dc, int width) {
  int hh = HeaderHeight(h);
  if (!hh) return;
  FillSolid(dc, RECT{0, 0, width, hh}, SysColor(COLOR_BTNFACE));
  for (int c : Order(d)) {
    auto span = ColumnSpan(d, c);
    RECT r{span.first, 0, span.second, hh};
    PaintLook(dc, r, looks::kThinButton);
    const Column& col = d.cols[static_cast<size_t>(c)];
    RECT tr{r.left + kMargin, r.top, r.right - kMargin, r.bottom};
    UINT align = (col.fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_RIGHT ? DT_RIGHT
                 : (col.fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_CENTER ? DT_CENTER
                                                                   : DT_LEFT;
    DrawBoxText(dc, col.text, tr, align, SysColor(COLOR_BTNTEXT));
  }
}

void PaintRow(HWND h, ListData& d, HDC dc, int i, const RECT& client) {
  Item& it = d.items[static_cast<size_t>(i)];
  RECT row = RowRect(h, d, i);
  CellParts parts = Parts(h, d, i);
  bool selected = (it.state & LVIS_SELECTED) && (d.focused || (StyleOf(h) & LVS_SHOWSELALWAYS));
  bool full = (d.ex & LVS_EX_FULLROWSELECT) != 0;
  COLORREF selBk = d.focused ? SysColor(COLOR_HIGHLIGHT) : SysColor(COLOR_BTNFACE);
  COLORREF selFg = d.focused ? SysColor(COLOR_HIGHLIGHTTEXT) : SysColor(COLOR_WINDOWTEXT);
  COLORREF fg = d.text == CLR_DEFAULT ? SysColor(COLOR_WINDOWTEXT) : d.text;
  RECT selRect = full ? RECT{parts.label.left, row.top, row.right, row.bottom} : parts.label;
  if (!full) {
    // The selection covers the label's text only.
    std::string t = CellText(h, d, i, 0);
    if (i >= static_cast<int>(d.items.size())) return;
    SIZE s{0, 0};
    GetTextExtentPoint32A(dc, t.c_str(), static_cast<int>(t.size()), &s);
    selRect.right = std::min<int>(parts.label.right, parts.label.left + s.cx + 2 * kMargin);
  }
  if (d.textBk != CLR_DEFAULT && d.textBk != CLR_NONE) FillSolid(dc, row, d.textBk);
  if (selected) FillSolid(dc, selRect, selBk);
  UINT stateIndex = (it.state & LVIS_STATEIMAGEMASK) >> 12;
  if (d.state && stateIndex > 0)
    ImageList_Draw(d.state, static_cast<int>(stateIndex) - 1, dc, parts.state.left,
                   (row.top + row.bottom - ImageHeight(d.state)) / 2, ILD_TRANSPARENT);
  if (d.small) {
    int image = ItemImage(h, d, i, 0);
    if (i >= static_cast<int>(d.items.size())) return;
    UINT style = ILD_TRANSPARENT | (it.state & LVIS_OVERLAYMASK) | (selected && d.focused ? ILD_SELECTED : 0);
    if (image >= 0)
      ImageList_Draw(d.small, image, dc, parts.icon.left, (row.top + row.bottom - ImageHeight(d.small)) / 2, style);
  }
  for (int c : Order(d)) {
    int sub = SubIndex(d, c);
    auto span = ColumnSpan(d, c);
    if (span.second <= client.left || span.first >= client.right) continue;
    RECT cell{span.first, row.top, span.second, row.bottom};
    if (sub == 0) cell.left = parts.label.left;
    if (sub != 0 && (d.ex & LVS_EX_SUBITEMIMAGES) && d.small) {
      int image = ItemImage(h, d, i, sub);
      if (i >= static_cast<int>(d.items.size())) return;
      if (image >= 0) {
        ImageList_Draw(d.small, image, dc, cell.left + 2, (row.top + row.bottom - ImageHeight(d.small)) / 2,
                       ILD_TRANSPARENT);
        cell.left += ImageWidth(d.small) + 2;
      }
    }
    std::string t = CellText(h, d, i, sub);
    if (i >= static_cast<int>(d.items.size())) return;
    const Column* col = c < static_cast<int>(d.cols.size()) ? &d.cols[static_cast<size_t>(c)] : nullptr;
    UINT align = !col || sub == 0 ? DT_LEFT
                 : (col->fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_RIGHT ? DT_RIGHT
                 : (col->fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_CENTER ? DT_CENTER
                                                                    : DT_LEFT;
    RECT tr{cell.left + kMargin, cell.top, cell.right - kMargin, cell.bottom};
    bool onSel = selected && (full || sub == 0);
    DrawBoxText(dc, t, tr, align, onSel ? selFg : fg);
  }
  if (d.cols.empty()) {
    std::string t = CellText(h, d, i, 0);
    RECT tr{parts.label.left + kMargin, row.top, client.right, row.bottom};
    DrawBoxText(dc, t, tr, DT_LEFT, selected ? selFg : fg);
  }
  if (d.focused && (it.state & LVIS_FOCUSED)) DrawFocusRect(dc, &selRect);
  if (d.ex & LVS_EX_GRIDLINES) {
    FillSolid(dc, RECT{row.left, row.bottom - 1, row.right, row.bottom}, SysColor(COLOR_BTNFACE));
    for (int c : Order(d)) {
      int x = ColumnSpan(d, c).second - 1;
      FillSolid(dc, RECT{x, row.top, x + 1, row.bottom}, SysColor(COLOR_BTNFACE));
    }
  }
}

void Paint(HWND h, ListData& d, HDC dc) {
  RECT cr;
  GetClientRect(h, &cr);
  FillSolid(dc, cr, d.bk == CLR_DEFAULT || d.bk == CLR_NONE ? SysColor(COLOR_WINDOW) : d.bk);
  SelectObject(dc, ControlFont(h));
  int hh = HeaderHeight(h);
  int last = std::min(static_cast<int>(d.items.size()), d.top + PerPage(h, d) + 1);
  IntersectClipRect(dc, 0, hh, cr.right, cr.bottom);
  for (int i = d.top; i < last && i < static_cast<int>(d.items.size()); ++i) PaintRow(h, d, dc, i, cr);
  SelectClipRgn(dc, nullptr);
  PaintHeader(h, d, dc, cr.right);
}

// ------------------------------------------------------------ mouse and keys

void NotifyActivate(HWND h, UINT code, int item, int sub, POINT pt) {
  NMITEMACTIVATE n{};
  n.iItem = item;
  n.iSubItem = sub;
  n.ptAction = pt;
  if (GetKeyState(VK_SHIFT) < 0) n.uKeyFlags |= 0x0004;    // LVKF_SHIFT
  if (GetKeyState(VK_CONTROL) < 0) n.uKeyFlags |= 0x0002;  // LVKF_CONTROL
  SendNotify(h, code, &n.hdr);
}

int ColumnAt(const ListData& d, int x) {
  for (size_t c = 0; c < d.cols.size(); ++c) {
    auto span = ColumnSpan(d, static_cast<int>(c));
    if (x >= span.first && x < span.second) return static_cast<int>(c);
  }
  return -1;
}

// A press on the header: near a column's right edge it resizes the column,
// elsewhere it presses the column.
void HeaderDown(HWND h, ListData& d, POINT p) {
  for (int c : Order(d)) {
    int edge = ColumnSpan(d, c).second;
    if (p.x >= edge - 3 && p.x <= edge + 3) d.sizing = c;
  }
  if (d.sizing >= 0) {
    d.startX = p.x;
    d.startWidth = d.cols[static_cast<size_t>(d.sizing)].cx;
  } else {
    d.pressed = ColumnAt(d, p.x);
    d.startX = p.x;
    d.dragged = false;
    if (d.pressed < 0) return;
  }
  SetCapture(h);
}

void HeaderMove(HWND h, ListData& d, POINT p) {
  if (d.sizing >= 0 && d.sizing < static_cast<int>(d.cols.size())) {
    d.cols[static_cast<size_t>(d.sizing)].cx = std::max(0, d.startWidth + static_cast<int>(p.x) - d.startX);
    UpdateScroll(h, d);
    InvalidateRect(h, nullptr, TRUE);
  } else if (d.pressed >= 0 && (d.ex & LVS_EX_HEADERDRAGDROP) && std::abs(static_cast<int>(p.x) - d.startX) > 4) {
    d.dragged = true;
  }
}

void HeaderUp(HWND h, ListData& d, POINT p) {
  int sizing = d.sizing, pressed = d.pressed;
  bool dragged = d.dragged;
  d.sizing = d.pressed = -1;
  d.dragged = false;
  if (GetCapture() == h) ReleaseCapture();
  if (sizing >= 0 || pressed < 0 || pressed >= static_cast<int>(d.cols.size())) return;
  int at = ColumnAt(d, p.x);
  if (dragged) {
    // The pressed column takes the place of the one it was dropped on.
    if (at < 0 || at == pressed) return;
    int from = d.cols[static_cast<size_t>(pressed)].order, to = d.cols[static_cast<size_t>(at)].order;
    for (auto& c : d.cols) {
      if (from < to && c.order > from && c.order <= to) --c.order;
      if (from > to && c.order >= to && c.order < from) ++c.order;
    }
    d.cols[static_cast<size_t>(pressed)].order = to;
    InvalidateRect(h, nullptr, TRUE);
    return;
  }
  if (at != pressed || (StyleOf(h) & LVS_NOSORTHEADER)) return;
  NMLISTVIEW nm{};
  nm.iItem = -1;
  nm.iSubItem = pressed;
  nm.ptAction = p;
  SendNotify(h, LVN_COLUMNCLICK, &nm.hdr);
}

void MouseDown(HWND h, ListData& d, POINT p, bool right, bool dbl) {
  if (GetFocus() != h) SetFocus(h);
  if (!IsWindow(h)) return;
  if (p.y < HeaderHeight(h)) {
    if (!right) HeaderDown(h, d, p);
    return;
  }
  LVHITTESTINFO ht{p, 0, -1, 0};
  int i = HitTest(h, d, &ht, true);
  bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0;
  bool single = (StyleOf(h) & LVS_SINGLESEL) != 0;
  if (dbl) {
    NotifyActivate(h, right ? NM_RDBLCLK : NM_DBLCLK, i, ht.iSubItem, p);
    if (!right && i >= 0 && IsWindow(h)) NotifyActivate(h, LVN_ITEMACTIVATE, i, ht.iSubItem, p);
    return;
  }
  if (i < 0) {
    if (!ctrl && !right) ClearOthers(h, d, -1, LVIS_SELECTED);
  } else if ((ht.flags & LVHT_ONITEMSTATEICON) && (d.ex & LVS_EX_CHECKBOXES) && !right) {
    UINT idx = (d.items[static_cast<size_t>(i)].state & LVIS_STATEIMAGEMASK) >> 12;
    SetState(h, d, i, INDEXTOSTATEIMAGEMASK(idx == 2 ? 1 : 2), LVIS_STATEIMAGEMASK);
  } else if (right) {
    if (!(d.items[static_cast<size_t>(i)].state & LVIS_SELECTED)) SelectOnly(h, d, i);
    else SetState(h, d, i, LVIS_FOCUSED, LVIS_FOCUSED);
  } else if (shift && !single) {
    SelectRange(h, d, d.mark, i);
  } else if (ctrl && !single) {
    UINT sel = d.items[static_cast<size_t>(i)].state & LVIS_SELECTED;
    SetState(h, d, i, (sel ? 0 : LVIS_SELECTED) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    d.mark = i;
  } else {
    SelectOnly(h, d, i);
  }
  if (IsWindow(h)) NotifyActivate(h, right ? NM_RCLICK : NM_CLICK, i, ht.iSubItem, p);
}

void KeyDown(HWND h, ListData& d, WPARAM vk, LPARAM lp) {
  NMLVKEYDOWN k{};
  k.wVKey = static_cast<WORD>(vk);
  k.flags = static_cast<UINT>(HIWORD(lp));
  SendNotify(h, LVN_KEYDOWN, &k.hdr);
  if (!IsWindow(h)) return;
  int n = static_cast<int>(d.items.size());
  if (n == 0) return;
  int cur = FocusedItem(d);
  int next = cur;
  int page = PerPage(h, d);
  switch (vk) {
    case VK_UP: next = cur < 0 ? 0 : std::max(0, cur - 1); break;
    case VK_DOWN: next = cur < 0 ? 0 : std::min(n - 1, cur + 1); break;
    case VK_HOME: next = 0; break;
    case VK_END: next = n - 1; break;
    case VK_PRIOR: next = std::max(0, (cur < 0 ? 0 : cur) - (page - 1)); break;
    case VK_NEXT: next = std::min(n - 1, (cur < 0 ? 0 : cur) + (page - 1)); break;
    case VK_SPACE:
      if (cur >= 0 && GetKeyState(VK_CONTROL) < 0 && !(StyleOf(h) & LVS_SINGLESEL))
        SetState(h, d, cur, (d.items[static_cast<size_t>(cur)].state & LVIS_SELECTED) ? 0 : LVIS_SELECTED, LVIS_SELECTED);
      else if (cur >= 0 && (d.ex & LVS_EX_CHECKBOXES)) {
        UINT idx = (d.items[static_cast<size_t>(cur)].state & LVIS_STATEIMAGEMASK) >> 12;
        SetState(h, d, cur, INDEXTOSTATEIMAGEMASK(idx == 2 ? 1 : 2), LVIS_STATEIMAGEMASK);
      }
      return;
    case VK_RETURN: {
      NMHDR r{};
      SendNotify(h, NM_RETURN, &r);
      if (cur >= 0 && IsWindow(h)) NotifyActivate(h, LVN_ITEMACTIVATE, cur, 0, POINT{0, 0});
      return;
    }
    default: return;
  }
  if (next == cur && cur >= 0 && (d.items[static_cast<size_t>(cur)].state & LVIS_SELECTED)) return;
  bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
  bool single = (StyleOf(h) & LVS_SINGLESEL) != 0;
  if (shift && !single) SelectRange(h, d, d.mark < 0 ? next : d.mark, next);
  else if (ctrl && !single) SetState(h, d, next, LVIS_FOCUSED, LVIS_FOCUSED);
  else SelectOnly(h, d, next);
  if (IsWindow(h)) EnsureVisible(h, d, next, false);
}

// ------------------------------------------------------------ items

void TakeItemFields(Item& it, const LVITEMA& src) {
  if (src.mask & LVIF_TEXT) {
    it.subs[0].callback = IsCallbackText(src.pszText);
    it.subs[0].text = TextIn(src.pszText);
  }
  if (src.mask & LVIF_IMAGE) it.image = src.iImage;
  if (src.mask & LVIF_PARAM) it.param = src.lParam;
  if (src.mask & LVIF_INDENT) it.indent = src.iIndent;
}

int CompareText(const std::string& a, const std::string& b) { return Lower(a).compare(Lower(b)); }

int Insert(HWND h, ListData& d, const LVITEMA* src) {
  if (!src || src->iSubItem != 0) return -1;
  Item it;
  TakeItemFields(it, *src);
  if (src->mask & LVIF_STATE) it.state = src->state & src->stateMask & ~(LVIS_SELECTED | LVIS_FOCUSED);
  if ((d.ex & LVS_EX_CHECKBOXES) && !(it.state & LVIS_STATEIMAGEMASK)) it.state |= INDEXTOSTATEIMAGEMASK(1);
  it.subs.resize(std::max<size_t>(1, d.cols.size()));
  int n = static_cast<int>(d.items.size());
  int at = std::max(0, std::min(src->iItem, n));
  DWORD st = StyleOf(h);
  if ((st & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) && !it.subs[0].callback) {
    bool desc = (st & LVS_SORTDESCENDING) != 0;
    at = 0;
    while (at < n) {
      int cmp = CompareText(it.subs[0].text, d.items[static_cast<size_t>(at)].subs[0].text);
      if (desc ? cmp > 0 : cmp < 0) break;
      ++at;
    }
  }
  d.items.insert(d.items.begin() + at, std::move(it));
  if (d.mark >= at) ++d.mark;
  UpdateScroll(h, d);
  InvalidateRect(h, nullptr, TRUE);
  NMLISTVIEW nm{};
  nm.iItem = at;
  SendNotify(h, LVN_INSERTITEM, &nm.hdr);
  // Selection and focus given at insertion go through the usual change.
  if (src->mask & LVIF_STATE) {
    UINT sf = src->state & src->stateMask & (LVIS_SELECTED | LVIS_FOCUSED);
    if (sf) SetState(h, d, at, sf, sf);
  }
  return at;
}

bool Delete(HWND h, ListData& d, int i, bool notify) {
  if (i < 0 || i >= static_cast<int>(d.items.size())) return false;
  if (notify) {
    NMLISTVIEW nm{};
    nm.iItem = i;
    nm.lParam = d.items[static_cast<size_t>(i)].param;
    SendNotify(h, LVN_DELETEITEM, &nm.hdr);
    if (i >= static_cast<int>(d.items.size())) return false;
  }
  d.items.erase(d.items.begin() + i);
  if (d.mark == i) d.mark = -1;
  else if (d.mark > i) --d.mark;
  UpdateScroll(h, d);
  InvalidateRect(h, nullptr, TRUE);
  return true;
}

void DeleteAll(HWND h, ListData& d) {
  NMLISTVIEW nm{};
  nm.iItem = -1;
  bool quiet = SendNotify(h, LVN_DELETEALLITEMS, &nm.hdr) != 0;
  while (!d.items.empty()) Delete(h, d, static_cast<int>(d.items.size()) - 1, !quiet);
  d.top = 0;
  d.mark = -1;
  UpdateScroll(h, d);
}

LRESULT GetItem(HWND h, ListData& d, LVITEMA* out) {
  if (!out || out->iItem < 0 || out->iItem >= static_cast<int>(d.items.size())) return FALSE;
  int i = out->iItem;
  Item& it = d.items[static_cast<size_t>(i)];
  int sub = out->iSubItem;
  if (sub < 0) return FALSE;
  if (out->mask & LVIF_TEXT) CopyTextOut(out->pszText, out->cchTextMax, CellText(h, d, i, sub));
  if (i >= static_cast<int>(d.items.size())) return FALSE;
  if (out->mask & LVIF_IMAGE) out->iImage = ItemImage(h, d, i, sub);
  if (i >= static_cast<int>(d.items.size())) return FALSE;
  if (out->mask & LVIF_PARAM) out->lParam = it.param;
  if (out->mask & LVIF_INDENT) out->iIndent = it.indent;
  if (out->mask & LVIF_STATE) {
    UINT state = it.state;
    UINT asked = out->stateMask & d.callbackMask;
    if (asked) {
      NMLVDISPINFOA di{};
      di.item.mask = LVIF_STATE;
      di.item.iItem = i;
      di.item.stateMask = asked;
      di.item.lParam = it.param;
      SendNotify(h, LVN_GETDISPINFOA, &di.hdr);
      state = (state & ~asked) | (di.item.state & asked);
    }
    out->state = state & out->stateMask;
  }
  return TRUE;
}

LRESULT SetItem(HWND h, ListData& d, const LVITEMA* src) {
  if (!src || src->iItem < 0 || src->iItem >= static_cast<int>(d.items.size()) || src->iSubItem < 0) return FALSE;
  int i = src->iItem;
  UINT fields = src->mask & (LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_INDENT);
  if (fields) {
    NMLISTVIEW nm{};
    nm.iItem = i;
    nm.iSubItem = src->iSubItem;
    nm.uChanged = fields;
    nm.lParam = d.items[static_cast<size_t>(i)].param;
    if (src->iSubItem == 0 && SendNotify(h, LVN_ITEMCHANGING, &nm.hdr)) return FALSE;
    if (i >= static_cast<int>(d.items.size())) return FALSE;
    Item& it = d.items[static_cast<size_t>(i)];
    if (src->iSubItem == 0) {
      TakeItemFields(it, *src);
    } else {
      if (static_cast<size_t>(src->iSubItem) >= it.subs.size()) it.subs.resize(static_cast<size_t>(src->iSubItem) + 1);
      SubItem& s = it.subs[static_cast<size_t>(src->iSubItem)];
      if (src->mask & LVIF_TEXT) {
        s.callback = IsCallbackText(src->pszText);
        s.text = TextIn(src->pszText);
      }
      if (src->mask & LVIF_IMAGE) s.image = src->iImage;
    }
    InvalidateRect(h, nullptr, TRUE);
    if (src->iSubItem == 0) SendNotify(h, LVN_ITEMCHANGED, &nm.hdr);
  }
  if ((src->mask & LVIF_STATE) && src->iSubItem == 0) return SetState(h, d, i, src->state, src->stateMask) ? TRUE : FALSE;
  return TRUE;
}

int NextItem(HWND h, ListData& d, int start, UINT flags) {
  int n = static_cast<int>(d.items.size());
  UINT want = flags & (LVNI_SELECTED | LVNI_FOCUSED | LVNI_CUT | LVNI_DROPHILITED);
  auto matches = [&](int k) {
    UINT s = d.items[static_cast<size_t>(k)].state;
    return (!(want & LVNI_SELECTED) || (s & LVIS_SELECTED)) && (!(want & LVNI_FOCUSED) || (s & LVIS_FOCUSED)) &&
           (!(want & LVNI_CUT) || (s & LVIS_CUT)) && (!(want & LVNI_DROPHILITED) || (s & LVIS_DROPHILITED));
  };
  (void)h;
  if (flags & LVNI_ABOVE) {
    for (int k = std::min(start, n) - 1; k >= 0; --k)
      if (matches(k)) return k;
    return -1;
  }
  for (int k = start < 0 ? 0 : start + 1; k < n; ++k)
    if (matches(k)) return k;
  return -1;
}

int FindItem(ListData& d, int start, const LVFINDINFOA* f) {
  if (!f) return -1;
  int n = static_cast<int>(d.items.size());
  for (int k = start < 0 ? 0 : start + 1; k < n; ++k) {
    const Item& it = d.items[static_cast<size_t>(k)];
    if (f->flags & LVFI_PARAM) {
      if (it.param == f->lParam) return k;
      continue;
    }
    if ((f->flags & (LVFI_STRING | LVFI_PARTIAL)) && f->psz && !it.subs[0].callback) {
      std::string a = Lower(it.subs[0].text), b = Lower(f->psz);
      if ((f->flags & LVFI_PARTIAL) ? a.compare(0, b.size(), b) == 0 : a == b) return k;
    }
  }
  return -1;
}

int AutoWidth(HWND h, ListData& d, int col, bool header) {
  HDC dc = GetDC(h);
  SelectObject(dc, ControlFont(h));
  auto width = [&](const std::string& s) {
    SIZE sz{0, 0};
    GetTextExtentPoint32A(dc, s.c_str(), static_cast<int>(s.size()), &sz);
    return static_cast<int>(sz.cx);
  };
  int w = header ? width(d.cols[static_cast<size_t>(col)].text) + 2 * kMargin + 4 : 0;
  int sub = SubIndex(d, col);
  for (int i = 0; i < static_cast<int>(d.items.size()); ++i) {
    int extra = 2 * kMargin + (sub == 0 ? ImageWidth(d.small) + ImageWidth(d.state) + 2 : 0);
    w = std::max(w, width(CellText(h, d, i, sub)) + extra);
  }
  ReleaseDC(h, dc);
  return std::max(w, 8);
}

LRESULT ColumnMessage(HWND h, ListData& d, UINT msg, WPARAM wp, LPARAM lp) {
  int c = static_cast<int>(static_cast<INT_PTR>(wp));
  int n = static_cast<int>(d.cols.size());
  auto* col = reinterpret_cast<LVCOLUMNA*>(lp);
  switch (msg) {
    case LVM_INSERTCOLUMNA: {
      if (!col || c < 0) return -1;
      c = std::min(c, n);
      Column nc;
      nc.subItem = c;
      if (col->mask & LVCF_TEXT) nc.text = TextIn(col->pszText);
      if (col->mask & LVCF_FMT) nc.fmt = col->fmt;
      if (col->mask & LVCF_WIDTH) nc.cx = std::max(0, col->cx);
      if (col->mask & LVCF_SUBITEM) nc.subItem = col->iSubItem;
      if (col->mask & LVCF_IMAGE) nc.image = col->iImage;
      for (auto& o : d.cols)
        if (o.order >= c) ++o.order;
      nc.order = (col->mask & LVCF_ORDER) ? std::max(0, std::min(col->iOrder, n)) : c;
      d.cols.insert(d.cols.begin() + c, nc);
      for (auto& it : d.items)
        if (it.subs.size() < d.cols.size()) it.subs.resize(d.cols.size());
      UpdateScroll(h, d);
      InvalidateRect(h, nullptr, TRUE);
      return c;
    }
    case LVM_DELETECOLUMN: {
      if (c < 0 || c >= n) return FALSE;
      int order = d.cols[static_cast<size_t>(c)].order;
      d.cols.erase(d.cols.begin() + c);
      for (auto& o : d.cols)
        if (o.order > order) --o.order;
      UpdateScroll(h, d);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETCOLUMNA:
    case LVM_SETCOLUMNA: {
      if (!col || c < 0 || c >= n) return FALSE;
      Column& k = d.cols[static_cast<size_t>(c)];
      if (msg == LVM_GETCOLUMNA) {
        if (col->mask & LVCF_TEXT) CopyTextOut(col->pszText, col->cchTextMax, k.text);
        if (col->mask & LVCF_FMT) col->fmt = k.fmt;
        if (col->mask & LVCF_WIDTH) col->cx = k.cx;
        if (col->mask & LVCF_SUBITEM) col->iSubItem = k.subItem;
        if (col->mask & LVCF_IMAGE) col->iImage = k.image;
        if (col->mask & LVCF_ORDER) col->iOrder = k.order;
        return TRUE;
      }
      if (col->mask & LVCF_TEXT) k.text = TextIn(col->pszText);
      if (col->mask & LVCF_FMT) k.fmt = col->fmt;
      if (col->mask & LVCF_WIDTH) k.cx = std::max(0, col->cx);
      if (col->mask & LVCF_SUBITEM) k.subItem = col->iSubItem;
      if (col->mask & LVCF_IMAGE) k.image = col->iImage;
      if (col->mask & LVCF_ORDER) k.order = col->iOrder;
      UpdateScroll(h, d);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH: return c >= 0 && c < n ? d.cols[static_cast<size_t>(c)].cx : 0;
    case LVM_SETCOLUMNWIDTH: {
      if (c < 0 || c >= n) return FALSE;
      int w = static_cast<short>(LOWORD(lp));
      if (w == LVSCW_AUTOSIZE) w = AutoWidth(h, d, c, false);
      else if (w == LVSCW_AUTOSIZE_USEHEADER) {
        w = AutoWidth(h, d, c, true);
        // The last column takes what is left of the window.
        if (d.cols[static_cast<size_t>(c)].order == n - 1) {
          RECT cr;
          GetClientRect(h, &cr);
          int before = ColumnSpan(d, c).first + d.scrollX;
          w = std::max<int>(w, cr.right - before);
        }
      }
      d.cols[static_cast<size_t>(c)].cx = std::max(0, w);
      UpdateScroll(h, d);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    default: return 0;
  }
}

}  // namespace

LRESULT CALLBACK ListViewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  ListData* dp = LData(h);
  if (!dp) return 0;
  ListData& d = *dp;
  if (auto answer = ItemViewMessage(h, d, msg, UpdateScroll, Paint)) return *answer;
  int n = static_cast<int>(d.items.size());
  int i = static_cast<int>(static_cast<INT_PTR>(wp));
  switch (msg) {
    case WM_CREATE: UpdateScroll(h, d); return 0;
    case WM_DESTROY:
      DeleteAll(h, d);
      if (!(StyleOf(h) & LVS_SHAREIMAGELISTS)) {
        for (HIMAGELIST l : {d.normal, d.small}) if (l) ImageList_Destroy(l);
        if (d.state && !d.ownState) ImageList_Destroy(d.state);
      }
      if (d.ownState && d.state) ImageList_Destroy(d.state);
      d.normal = d.small = d.state = nullptr;
      return 0;
    case WM_SETFONT:
      d.font = reinterpret_cast<HFONT>(wp);
      UpdateScroll(h, d);
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN: MouseDown(h, d, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, false, false); return 0;
    case WM_LBUTTONDBLCLK: MouseDown(h, d, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, false, true); return 0;
    case WM_RBUTTONDOWN: MouseDown(h, d, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, true, false); return 0;
    case WM_RBUTTONDBLCLK: MouseDown(h, d, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, true, true); return 0;
    case WM_MOUSEMOVE:
      if (d.sizing >= 0 || d.pressed >= 0) HeaderMove(h, d, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      return 0;
    case WM_LBUTTONUP:
      if (d.sizing >= 0 || d.pressed >= 0) HeaderUp(h, d, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      return 0;
    case WM_KEYDOWN: KeyDown(h, d, wp, lp); return 0;
    case WM_VSCROLL: {
      int page = PerPage(h, d);
      switch (LOWORD(wp)) {
        case SB_LINEUP: ScrollRows(h, d, -1); break;
        case SB_LINEDOWN: ScrollRows(h, d, 1); break;
        case SB_PAGEUP: ScrollRows(h, d, -page); break;
        case SB_PAGEDOWN: ScrollRows(h, d, page); break;
        case SB_TOP: ScrollRows(h, d, -n); break;
        case SB_BOTTOM: ScrollRows(h, d, n); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: ScrollRows(h, d, static_cast<int>(HIWORD(wp)) - d.top); break;
        default: break;
      }
      return 0;
    }
    case WM_HSCROLL: {
      RECT cr;
      GetClientRect(h, &cr);
      int x = d.scrollX;
      switch (LOWORD(wp)) {
        case SB_LINELEFT: x -= 10; break;
        case SB_LINERIGHT: x += 10; break;
        case SB_PAGELEFT: x -= cr.right; break;
        case SB_PAGERIGHT: x += cr.right; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: x = HIWORD(wp); break;
        default: break;
      }
      d.scrollX = std::max(0, x);
      UpdateScroll(h, d);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case WM_MOUSEWHEEL: ScrollRows(h, d, -GET_WHEEL_DELTA_WPARAM(wp) / 120 * 3); return 0;
    case LVM_SETIMAGELIST: {
      HIMAGELIST l = reinterpret_cast<HIMAGELIST>(lp);
      HIMAGELIST* slot = wp == LVSIL_NORMAL ? &d.normal : wp == LVSIL_SMALL ? &d.small : wp == LVSIL_STATE ? &d.state : nullptr;
      if (!slot) return 0;
      HIMAGELIST old = *slot;
      if (slot == &d.state && d.ownState) {
        ImageList_Destroy(d.state);
        old = nullptr;
        d.ownState = false;
      }
      *slot = l;
      UpdateScroll(h, d);
      InvalidateRect(h, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(wp == LVSIL_NORMAL ? d.normal : wp == LVSIL_SMALL ? d.small : wp == LVSIL_STATE ? d.state : nullptr);
    case LVM_INSERTCOLUMNA:
    case LVM_DELETECOLUMN:
    case LVM_GETCOLUMNA:
    case LVM_SETCOLUMNA:
    case LVM_GETCOLUMNWIDTH:
    case LVM_SETCOLUMNWIDTH: return ColumnMessage(h, d, msg, wp, lp);
    case LVM_GETITEMCOUNT: return n;
    case LVM_INSERTITEMA: return Insert(h, d, reinterpret_cast<const LVITEMA*>(lp));
    case LVM_DELETEITEM: return Delete(h, d, i, true) ? TRUE : FALSE;
    case LVM_DELETEALLITEMS: DeleteAll(h, d); return TRUE;
    case LVM_GETITEMA: return GetItem(h, d, reinterpret_cast<LVITEMA*>(lp));
    case LVM_SETITEMA: return SetItem(h, d, reinterpret_cast<const LVITEMA*>(lp));
    case LVM_SETITEMTEXTA:
    case LVM_GETITEMTEXTA: {
      auto* it = reinterpret_cast<LVITEMA*>(lp);
      if (!it || i < 0 || i >= n) return msg == LVM_GETITEMTEXTA ? 0 : FALSE;
      if (msg == LVM_GETITEMTEXTA) return CopyTextOut(it->pszText, it->cchTextMax, CellText(h, d, i, it->iSubItem));
      LVITEMA s = *it;
      s.mask = LVIF_TEXT;
      s.iItem = i;
      return SetItem(h, d, &s);
    }
    case LVM_SETITEMSTATE: {
      auto* it = reinterpret_cast<const LVITEMA*>(lp);
      if (!it) return FALSE;
      if (i == -1) {
        bool ok = true;
        for (int k = 0; k < static_cast<int>(d.items.size()); ++k) ok = SetState(h, d, k, it->state, it->stateMask) && ok;
        return ok ? TRUE : FALSE;
      }
      if (it->stateMask & LVIS_SELECTED) d.mark = (it->state & LVIS_SELECTED) ? i : d.mark;
      return SetState(h, d, i, it->state, it->stateMask) ? TRUE : FALSE;
    }
    case LVM_GETITEMSTATE: return i >= 0 && i < n ? d.items[static_cast<size_t>(i)].state & static_cast<UINT>(lp) : 0;
    case LVM_GETNEXTITEM: return NextItem(h, d, i, LOWORD(lp));
    case LVM_FINDITEMA: return FindItem(d, i, reinterpret_cast<const LVFINDINFOA*>(lp));
    case LVM_GETSELECTEDCOUNT:
      return std::count_if(d.items.begin(), d.items.end(), [](const Item& it) { return (it.state & LVIS_SELECTED) != 0; });
    case LVM_GETSELECTIONMARK: return d.mark;
    case LVM_SETSELECTIONMARK: {
      int old = d.mark;
      d.mark = static_cast<int>(lp) < n ? static_cast<int>(lp) : -1;
      return old;
    }
    case LVM_GETITEMRECT:
    case LVM_GETSUBITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      if (!r || i < 0 || i >= n) return FALSE;
      int code = r->left;
      int sub = msg == LVM_GETSUBITEMRECT ? r->top : 0;
      RECT row = RowRect(h, d, i);
      CellParts parts = Parts(h, d, i);
      if (sub > 0) {
        int col = -1;
        for (size_t c = 0; c < d.cols.size(); ++c)
          if (d.cols[c].subItem == sub) col = static_cast<int>(c);
        if (col < 0) return FALSE;
        auto span = ColumnSpan(d, col);
        *r = RECT{span.first, row.top, span.second, row.bottom};
        return TRUE;
      }
      switch (code) {
        case LVIR_ICON: *r = parts.icon; break;
        case LVIR_LABEL: *r = parts.label; break;
        case LVIR_SELECTBOUNDS: *r = RECT{parts.state.left, row.top, parts.label.right, row.bottom}; break;
        default: *r = row; break;
      }
      return TRUE;
    }
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST: {
      auto* ht = reinterpret_cast<LVHITTESTINFO*>(lp);
      return ht ? HitTest(h, d, ht, msg == LVM_SUBITEMHITTEST) : -1;
    }
    case LVM_ENSUREVISIBLE: return EnsureVisible(h, d, i, lp != 0) ? TRUE : FALSE;
    case LVM_SCROLL: {
      int dy = static_cast<int>(lp);
      int rh = RowHeight(h, d);
      ScrollRows(h, d, dy >= 0 ? (dy + rh - 1) / rh : -((-dy + rh - 1) / rh));
      if (wp) {
        d.scrollX = std::max(0, d.scrollX + static_cast<int>(static_cast<INT_PTR>(wp)));
        UpdateScroll(h, d);
        InvalidateRect(h, nullptr, TRUE);
      }
      return TRUE;
    }
    case LVM_GETTOPINDEX: return d.top;
    case LVM_GETCOUNTPERPAGE: return PerPage(h, d);
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      DWORD old = d.ex;
      DWORD mask = wp ? static_cast<DWORD>(wp) : 0xFFFFFFFFu;
      d.ex = (d.ex & ~mask) | (static_cast<DWORD>(lp) & mask);
      if (d.ex & LVS_EX_CHECKBOXES) MakeCheckBoxes(h, d);
      InvalidateRect(h, nullptr, TRUE);
      return static_cast<LRESULT>(old);
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return static_cast<LRESULT>(d.ex);
    case LVM_SORTITEMS: {
      auto cmp = reinterpret_cast<PFNLVCOMPARE>(lp);
      if (!cmp) return FALSE;
      LPARAM sortParam = static_cast<LPARAM>(wp);
      int focus = FocusedItem(d);
      LPARAM markParam = d.mark >= 0 && d.mark < n ? d.items[static_cast<size_t>(d.mark)].param : 0;
      std::vector<Item> sorted = d.items;
      std::stable_sort(sorted.begin(), sorted.end(),
                       [&](const Item& a, const Item& b) { return cmp(a.param, b.param, sortParam) < 0; });
      d.items = std::move(sorted);
      if (d.mark >= 0) {
        for (int k = 0; k < n; ++k)
          if (d.items[static_cast<size_t>(k)].param == markParam) d.mark = k;
      }
      (void)focus;
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case LVM_REDRAWITEMS:
    case LVM_UPDATE: InvalidateRect(h, nullptr, TRUE); return TRUE;
    case LVM_GETSTRINGWIDTHA: {
      HDC dc = GetDC(h);
      SelectObject(dc, ControlFont(h));
      SIZE s{0, 0};
      std::string t = TextIn(reinterpret_cast<LPCSTR>(lp));
      GetTextExtentPoint32A(dc, t.c_str(), static_cast<int>(t.size()), &s);
      ReleaseDC(h, dc);
      return s.cx;
    }
    case LVM_SETCALLBACKMASK: d.callbackMask = static_cast<UINT>(wp); return TRUE;
    case LVM_GETCALLBACKMASK: return d.callbackMask;
    case LVM_SETBKCOLOR:
    case LVM_SETTEXTCOLOR:
    case LVM_SETTEXTBKCOLOR: {
      COLORREF& c = msg == LVM_SETBKCOLOR ? d.bk : msg == LVM_SETTEXTCOLOR ? d.text : d.textBk;
      c = static_cast<COLORREF>(lp);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETBKCOLOR: return d.bk == CLR_DEFAULT ? SysColor(COLOR_WINDOW) : d.bk;
    case LVM_GETTEXTCOLOR: return d.text == CLR_DEFAULT ? SysColor(COLOR_WINDOWTEXT) : d.text;
    case LVM_GETTEXTBKCOLOR: return d.textBk == CLR_DEFAULT ? SysColor(COLOR_WINDOW) : d.textBk;
    default: return DefWindowProcA(h, msg, wp, lp);
  }
}

}  // namespace orb::ui
