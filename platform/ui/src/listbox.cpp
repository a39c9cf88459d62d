// The list box control: single, multiple and extended selection,
// owner-drawn with fixed or variable heights, tab stops; also the list of a
// combo box.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "controls.h"

namespace orb::ui {

namespace {

struct Item {
  std::string text;
  ULONG_PTR data = 0;
  bool sel = false;
  int height = 0;
};

struct ListData : FontHolder {
  std::vector<Item> items;
  int cur = -1;      // single selection
  int caret = 0;     // focus item
  int anchor = -1;
  int top = 0;
  int itemHeight = 0;
  std::vector<int> tabs;  // pixels
  bool focus = false;
  bool tracking = false;
  HWND combo = nullptr;  // the combo box this list belongs to
  bool wantsBar = false;  // made with WS_VSCROLL: a combo box's list shows it only when it scrolls
};

ListData* LD(HWND h) {
  auto w = W(h);
  if (!w) return nullptr;
  if (!w->ctl) w->ctl = std::make_unique<ListData>();
  return static_cast<ListData*>(w->ctl.get());
}

DWORD LStyle(HWND h) { return static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)); }
bool OwnerDraw(DWORD st) { return (st & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0; }
bool HasStrings(DWORD st) { return !OwnerDraw(st) || (st & LBS_HASSTRINGS); }
bool MultiSel(DWORD st) { return (st & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }

// Owner-draw messages of a combo's list go to the combo's parent with the
// combo's id.
HWND OwnerOf(HWND h, const ListData& d) { return d.combo ? GetParent(d.combo) : GetParent(h); }
UINT OwnerId(HWND h, const ListData& d) { return static_cast<UINT>(GetDlgCtrlID(d.combo ? d.combo : h)); }
UINT OwnerType(const ListData& d) { return d.combo ? ODT_COMBOBOX : ODT_LISTBOX; }

void Notify(HWND h, ListData& d, WORD code) {
  if (d.combo) {
    SendMessageA(d.combo, WM_COMMAND, MAKEWPARAM(0x3E8, code), reinterpret_cast<LPARAM>(h));
    return;
  }
  if (LStyle(h) & LBS_NOTIFY) NotifyParent(h, code);
}

int Measure(HWND h, ListData& d, int index, ULONG_PTR data) {
  DWORD st = LStyle(h);
  if (!OwnerDraw(st)) return d.itemHeight ? d.itemHeight : FontHeightOf(h);
  if ((st & LBS_OWNERDRAWFIXED) && d.itemHeight) return d.itemHeight;
  MEASUREITEMSTRUCT mis{OwnerType(d), OwnerId(h, d), static_cast<UINT>(index), 0,
                        static_cast<UINT>(FontHeightOf(h)), data};
  HWND owner = OwnerOf(h, d);
  if (owner) SendMessageA(owner, WM_MEASUREITEM, mis.CtlID, reinterpret_cast<LPARAM>(&mis));
  int hgt = static_cast<int>(mis.itemHeight);
  if (st & LBS_OWNERDRAWFIXED) d.itemHeight = hgt;
  return hgt;
}

int ItemHeight(const ListData& d, int i, HWND h) {
  if (LStyle(h) & LBS_OWNERDRAWVARIABLE) return d.items[static_cast<size_t>(i)].height;
  return d.itemHeight ? d.itemHeight : FontHeightOf(h);
}

RECT ItemRect(HWND h, const ListData& d, int i) {
  RECT r;
  GetClientRect(h, &r);
  int y = 0;
  if (i >= d.top) {
    for (int k = d.top; k < i; ++k) y += ItemHeight(d, k, h);
  } else {
    for (int k = i; k < d.top; ++k) y -= ItemHeight(d, k, h);
  }
  return {0, y, r.right, y + ItemHeight(d, i, h)};
}

int VisibleCount(HWND h, const ListData& d) {
  RECT r;
  GetClientRect(h, &r);
  int y = 0, n = 0;
  for (int k = d.top; k < static_cast<int>(d.items.size()); ++k) {
    y += ItemHeight(d, k, h);
    if (y > r.bottom) break;
    ++n;
  }
  return std::max(1, n);
}

// The greatest top index: the one from which the last item is in view.
int MaxTop(HWND h, const ListData& d) {
  RECT r;
  GetClientRect(h, &r);
  int n = static_cast<int>(d.items.size()), y = 0, top = n;
  while (top > 0 && y + ItemHeight(d, top - 1, h) <= r.bottom) y += ItemHeight(d, --top, h);
  return std::min(top, std::max(0, n - 1));
}

void UpdateScroll(HWND h, ListData& d) {
  // The list of a drop-down combo box shows its bar only while not every
  // item fits (CBS_DISABLENOSCROLL keeps it, disabled); a list box keeps
  // the bar of its style.
  bool comboList = d.combo && (LStyle(d.combo) & 3) != CBS_SIMPLE;
  if (!(comboList ? d.wantsBar : (LStyle(h) & WS_VSCROLL) != 0)) return;
  if (comboList) {
    bool scrolls = MaxTop(h, d) > 0;
    bool keep = (LStyle(d.combo) & CBS_DISABLENOSCROLL) != 0;
    ShowScrollBar(h, SB_VERT, scrolls || keep);
    EnableScrollBar(h, SB_VERT, scrolls ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH);
  }
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, static_cast<int>(d.items.size()) - 1),
                static_cast<UINT>(VisibleCount(h, d)), d.top, 0};
  SetScrollInfo(h, SB_VERT, &si, TRUE);
}

void EnsureVisible(HWND h, ListData& d, int i) {
  if (i < 0) return;
  if (i < d.top) d.top = i;
  while (i >= d.top + VisibleCount(h, d) && d.top < i) ++d.top;
  UpdateScroll(h, d);
}

void DeleteItemNotify(HWND h, ListData& d, int i) {
  const Item& it = d.items[static_cast<size_t>(i)];
  if (!OwnerDraw(LStyle(h)) && it.data == 0) return;
  DELETEITEMSTRUCT dis{OwnerType(d), OwnerId(h, d), static_cast<UINT>(i), d.combo ? d.combo : h, it.data};
  HWND owner = OwnerOf(h, d);
  if (owner) SendMessageA(owner, WM_DELETEITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
}

int Insert(HWND h, ListData& d, int index, LPARAM lp) {
  DWORD st = LStyle(h);
  Item it;
  if (HasStrings(st))
    it.text = lp ? reinterpret_cast<LPCSTR>(lp) : "";
  else
    it.data = static_cast<ULONG_PTR>(lp);
  int n = static_cast<int>(d.items.size());
  if (index < 0 || index > n) index = n;
  if ((st & LBS_SORT) && HasStrings(st) && index == n) {
    // LB_ADDSTRING in a sorted list: alphabetical, case-insensitive.
    index = 0;
    const std::string key = Lower(it.text);
    while (index < n) {
      if (key < Lower(d.items[static_cast<size_t>(index)].text)) break;
      ++index;
    }
  }
  it.height = Measure(h, d, index, HasStrings(st) ? 0 : it.data);
  d.items.insert(d.items.begin() + index, it);
  if (d.cur >= index) ++d.cur;
  if (d.caret >= index && n > 0) ++d.caret;
  UpdateScroll(h, d);
  InvalidateRect(h, nullptr, TRUE);
  return index;
}

void SetCur(HWND h, ListData& d, int i) {
  d.cur = i;
  if (i >= 0) d.caret = i;
  EnsureVisible(h, d, i);
  InvalidateRect(h, nullptr, TRUE);
}

int Find(const ListData& d, int start, const char* s, bool exact) {
  int n = static_cast<int>(d.items.size());
  if (!s || n == 0) return LB_ERR;
  size_t len = std::strlen(s);
  for (int k = 1; k <= n; ++k) {
    int i = ((start < 0 ? -1 : start) + k) % n;
    const std::string& t = d.items[static_cast<size_t>(i)].text;
    if (exact ? t.size() != len : t.size() < len) continue;
    bool match = true;
    for (size_t c = 0; c < len && match; ++c)
      match = std::tolower(static_cast<unsigned char>(t[c])) == std::tolower(static_cast<unsigned char>(s[c]));
    if (match) return i;
  }
  return LB_ERR;
}

int ItemFromY(HWND h, const ListData& d, int y) {
  int acc = 0;
  for (int k = d.top; k < static_cast<int>(d.items.size()); ++k) {
    int ih = ItemHeight(d, k, h);
    if (y >= acc && y < acc + ih) return k;
    acc += ih;
  }
  return -1;
}

void Paint(HWND h, HDC dc) {
  ListData& d = *LD(h);
  DWORD st = LStyle(h);
  RECT cr;
  GetClientRect(h, &cr);
  HBRUSH bg = ControlColors(h, dc, WM_CTLCOLORLISTBOX);
  if (bg) FillRect(dc, &cr, bg);
  SelectObject(dc, ControlFont(h));
  COLORREF text = GetTextColor(dc);
  bool enabled = IsWindowEnabled(d.combo ? d.combo : h);
  int y = 0;
  for (int i = d.top; i < static_cast<int>(d.items.size()) && y < cr.bottom; ++i) {
    const Item& it = d.items[static_cast<size_t>(i)];
    int ih = ItemHeight(d, i, h);
    RECT r{0, y, cr.right, y + ih};
    bool sel = MultiSel(st) ? it.sel : i == d.cur;
    bool focus = d.focus && i == d.caret;
    if (OwnerDraw(st)) {
      UINT state = (sel ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
      DRAWITEMSTRUCT dis{OwnerType(d), OwnerId(h, d), static_cast<UINT>(i), ODA_DRAWENTIRE, state,
                         d.combo ? d.combo : h, dc, r, HasStrings(st) ? it.data : it.data};
      HWND owner = OwnerOf(h, d);
      if (owner) SendMessageA(owner, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    } else {
      if (sel) FillSolid(dc, r, SysColor(COLOR_HIGHLIGHT));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, !enabled ? SysColor(COLOR_GRAYTEXT) : sel ? SysColor(COLOR_HIGHLIGHTTEXT) : text);
      if (st & LBS_USETABSTOPS) {
        std::vector<INT> tabs(d.tabs.begin(), d.tabs.end());
        TabbedTextOutA(dc, r.left + 2, r.top, it.text.c_str(), static_cast<int>(it.text.size()),
                       static_cast<int>(tabs.size()), tabs.empty() ? nullptr : tabs.data(), r.left + 2);
      } else {
        TextOutA(dc, r.left + 2, r.top, it.text.c_str(), static_cast<int>(it.text.size()));
      }
      if (focus) DrawFocusRect(dc, &r);
    }
    y += ih;
  }
  if (d.items.empty() && d.focus && !OwnerDraw(st)) {
    RECT r{0, 0, cr.right, FontHeightOf(h)};
    DrawFocusRect(dc, &r);
  }
}

void UserSelect(HWND h, ListData& d, int i, WPARAM keys, bool keyboard) {
  DWORD st = LStyle(h);
  int n = static_cast<int>(d.items.size());
  if (i < 0 || i >= n || (st & LBS_NOSEL)) return;
  if (st & LBS_EXTENDEDSEL) {
    bool ctrl = (keys & MK_CONTROL) != 0, shift = (keys & MK_SHIFT) != 0;
    if (shift && d.anchor >= 0) {
      if (!ctrl)
        for (auto& it : d.items) it.sel = false;
      for (int k = std::min(d.anchor, i); k <= std::max(d.anchor, i); ++k) d.items[static_cast<size_t>(k)].sel = true;
    } else if (ctrl && !keyboard) {
      d.items[static_cast<size_t>(i)].sel = !d.items[static_cast<size_t>(i)].sel;
      d.anchor = i;
    } else {
      for (auto& it : d.items) it.sel = false;
      d.items[static_cast<size_t>(i)].sel = true;
      d.anchor = i;
    }
    d.caret = i;
  } else if (st & LBS_MULTIPLESEL) {
    if (!keyboard) d.items[static_cast<size_t>(i)].sel = !d.items[static_cast<size_t>(i)].sel;
    d.caret = i;
  } else {
    if (d.cur == i) {
      d.caret = i;
      EnsureVisible(h, d, i);
      InvalidateRect(h, nullptr, TRUE);
      return;
    }
    SetCur(h, d, i);
  }
  EnsureVisible(h, d, i);
  InvalidateRect(h, nullptr, TRUE);
  Notify(h, d, LBN_SELCHANGE);
}

}  // namespace

LRESULT CALLBACK ListBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  ListData* dp = LD(h);
  if (!dp) return 0;
  ListData& d = *dp;
  DWORD st = LStyle(h);
  int n = static_cast<int>(d.items.size());
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
      if (cs && cs->lpCreateParams && !(st & WS_CHILD)) d.combo = static_cast<HWND>(cs->lpCreateParams);
      d.wantsBar = (st & WS_VSCROLL) != 0;
      if (st & LBS_OWNERDRAWFIXED) Measure(h, d, 0, 0);
      return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFONT:
      d.font = reinterpret_cast<HFONT>(wp);
      if (!OwnerDraw(st)) d.itemHeight = 0;
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(d.font);
    case LB_ADDSTRING: return Insert(h, d, -1, lp);
    case LB_INSERTSTRING: {
      int idx = static_cast<int>(static_cast<INT_PTR>(wp));
      if (idx > n) return LB_ERR;
      // Insertion never sorts.
      DWORD saved = st;
      auto w = W(h);
      w->style &= ~static_cast<DWORD>(LBS_SORT);
      int r = Insert(h, d, idx < 0 ? n : idx, lp);
      w->style = saved;
      return r;
    }
    case LB_DELETESTRING: {
      int i = static_cast<int>(wp);
      if (i < 0 || i >= n) return LB_ERR;
      DeleteItemNotify(h, d, i);
      d.items.erase(d.items.begin() + i);
      if (d.cur == i) d.cur = -1;
      else if (d.cur > i) --d.cur;
      if (d.caret >= static_cast<int>(d.items.size())) d.caret = std::max(0, static_cast<int>(d.items.size()) - 1);
      if (d.top >= static_cast<int>(d.items.size())) d.top = std::max(0, static_cast<int>(d.items.size()) - 1);
      UpdateScroll(h, d);
      InvalidateRect(h, nullptr, TRUE);
      return static_cast<LRESULT>(d.items.size());
    }
    case LB_RESETCONTENT:
      for (int i = 0; i < n; ++i) DeleteItemNotify(h, d, i);
      d.items.clear();
      d.cur = -1;
      d.caret = 0;
      d.anchor = -1;
      d.top = 0;
      UpdateScroll(h, d);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case LB_GETCOUNT: return n;
    case LB_GETTEXT: {
      int i = static_cast<int>(wp);
      if (i < 0 || i >= n) return LB_ERR;
      if (!HasStrings(st)) {
        if (lp) std::memcpy(reinterpret_cast<void*>(lp), &d.items[static_cast<size_t>(i)].data, sizeof(ULONG_PTR));
        return sizeof(ULONG_PTR);
      }
      const std::string& t = d.items[static_cast<size_t>(i)].text;
      if (lp) std::memcpy(reinterpret_cast<char*>(lp), t.c_str(), t.size() + 1);
      return static_cast<LRESULT>(t.size());
    }
    case LB_GETTEXTLEN: {
      int i = static_cast<int>(wp);
      if (i < 0 || i >= n) return LB_ERR;
      return HasStrings(st) ? static_cast<LRESULT>(d.items[static_cast<size_t>(i)].text.size()) : sizeof(ULONG_PTR);
    }
    case LB_SETCURSEL: {
      if (MultiSel(st)) return LB_ERR;
      int i = static_cast<int>(static_cast<INT_PTR>(wp));
      if (i < 0 || i >= n) {
        SetCur(h, d, -1);
        return LB_ERR;
      }
      SetCur(h, d, i);
      return i;
    }
    case LB_GETCURSEL:
      if (MultiSel(st)) return n ? d.caret : LB_ERR;
      return d.cur;
    case LB_SETSEL: {
      if (!MultiSel(st)) return LB_ERR;
      int i = static_cast<int>(static_cast<INT_PTR>(lp));
      if (i == -1) {
        for (auto& it : d.items) it.sel = wp != 0;
      } else {
        if (i < 0 || i >= n) return LB_ERR;
        d.items[static_cast<size_t>(i)].sel = wp != 0;
        d.caret = i;
        if (d.anchor < 0) d.anchor = i;
      }
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case LB_GETSEL: {
      int i = static_cast<int>(wp);
      if (i < 0 || i >= n) return LB_ERR;
      return MultiSel(st) ? (d.items[static_cast<size_t>(i)].sel ? 1 : 0) : (i == d.cur ? 1 : 0);
    }
    case LB_GETSELCOUNT: {
      if (!MultiSel(st)) return LB_ERR;
      return std::count_if(d.items.begin(), d.items.end(), [](const Item& it) { return it.sel; });
    }
    case LB_GETSELITEMS: {
      if (!MultiSel(st)) return LB_ERR;
      auto* out = reinterpret_cast<int*>(lp);
      int c = 0;
      for (int i = 0; i < n && c < static_cast<int>(wp); ++i)
        if (d.items[static_cast<size_t>(i)].sel) {
          if (out) out[c] = i;
          ++c;
        }
      return c;
    }
    case LB_SELITEMRANGE:
    case LB_SELITEMRANGEEX: {
      if (!MultiSel(st)) return LB_ERR;
      int a, b;
      bool on;
      if (msg == LB_SELITEMRANGE) {
        a = LOWORD(lp);
        b = HIWORD(lp);
        on = wp != 0;
      } else {
        a = static_cast<int>(wp);
        b = static_cast<int>(lp);
        on = a <= b;
      }
      if (a > b) std::swap(a, b);
      for (int i = std::max(0, a); i <= std::min(n - 1, b); ++i) d.items[static_cast<size_t>(i)].sel = on;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case LB_SETITEMDATA: {
      int i = static_cast<int>(wp);
      if (i < 0 || i >= n) return LB_ERR;
      d.items[static_cast<size_t>(i)].data = static_cast<ULONG_PTR>(lp);
      return TRUE;
    }
    case LB_GETITEMDATA: {
      int i = static_cast<int>(wp);
      if (i < 0 || i >= n) return LB_ERR;
      return static_cast<LRESULT>(d.items[static_cast<size_t>(i)].data);
    }
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      if (!HasStrings(st)) {
        for (int i = 0; i < n; ++i)
          if (d.items[static_cast<size_t>(i)].data == static_cast<ULONG_PTR>(lp)) return i;
        return LB_ERR;
      }
      return Find(d, static_cast<int>(static_cast<INT_PTR>(wp)), reinterpret_cast<LPCSTR>(lp), msg == LB_FINDSTRINGEXACT);
    case LB_SELECTSTRING: {
      int i = Find(d, static_cast<int>(static_cast<INT_PTR>(wp)), reinterpret_cast<LPCSTR>(lp), false);
      if (i < 0) return LB_ERR;
      if (MultiSel(st)) {
        d.items[static_cast<size_t>(i)].sel = true;
        d.caret = i;
      } else {
        SetCur(h, d, i);
      }
      return i;
    }
    case LB_SETTOPINDEX: {
      int i = static_cast<int>(wp);
      if (i < 0 || (i >= n && n > 0)) return LB_ERR;
      d.top = std::min(i, MaxTop(h, d));
      UpdateScroll(h, d);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case LB_GETTOPINDEX: return d.top;
    case LB_SETTABSTOPS: {
      d.tabs.clear();
      int bx = 6;
      if (HWND parent = GetParent(h)) {
        RECT r{0, 0, 4, 8};
        if (MapDialogRect(parent, &r)) bx = r.right;
      }
      auto* t = reinterpret_cast<const INT*>(lp);
      if (wp == 0) d.tabs.push_back(32 * bx / 4);
      for (WPARAM i = 0; i < wp && t; ++i) d.tabs.push_back(t[i] * bx / 4);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case LB_GETITEMRECT: {
      int i = static_cast<int>(wp);
      if (i < 0 || i >= n || !lp) return LB_ERR;
      *reinterpret_cast<RECT*>(lp) = ItemRect(h, d, i);
      return 1;
    }
    case LB_SETITEMHEIGHT:
      if (st & LBS_OWNERDRAWVARIABLE) {
        int i = static_cast<int>(wp);
        if (i < 0 || i >= n) return LB_ERR;
        d.items[static_cast<size_t>(i)].height = LOWORD(lp);
      } else {
        d.itemHeight = LOWORD(lp);
      }
      UpdateScroll(h, d);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case LB_GETITEMHEIGHT:
      if (st & LBS_OWNERDRAWVARIABLE) {
        int i = static_cast<int>(wp);
        if (i < 0 || i >= n) return LB_ERR;
        return d.items[static_cast<size_t>(i)].height;
      }
      return d.itemHeight ? d.itemHeight : FontHeightOf(h);
    case LB_SETCARETINDEX:
      if (static_cast<int>(wp) < 0 || static_cast<int>(wp) >= n) return LB_ERR;
      d.caret = static_cast<int>(wp);
      EnsureVisible(h, d, d.caret);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case LB_GETCARETINDEX: return d.caret;
    case LB_SETANCHORINDEX: d.anchor = static_cast<int>(wp); return 0;
    case LB_GETANCHORINDEX: return d.anchor;
    case LB_ITEMFROMPOINT: {
      int i = ItemFromY(h, d, GET_Y_LPARAM(lp));
      return i < 0 ? MAKELRESULT(std::max(0, n - 1), 1) : MAKELRESULT(i, 0);
    }
    case WM_SETFOCUS:
      d.focus = true;
      InvalidateRect(h, nullptr, TRUE);
      Notify(h, d, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      d.focus = false;
      InvalidateRect(h, nullptr, TRUE);
      Notify(h, d, LBN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (!d.combo) SetFocus(h);
      int i = ItemFromY(h, d, GET_Y_LPARAM(lp));
      if (d.combo) {
        RECT r;
        GetClientRect(h, &r);
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        if (!PtInRect(&r, p)) {
          SendMessageA(d.combo, kComboListCancelled, 0, 0);
          return 0;
        }
      }
      if (i >= 0) UserSelect(h, d, i, wp, false);
      if (msg == WM_LBUTTONDBLCLK && i >= 0) Notify(h, d, LBN_DBLCLK);
      d.tracking = !d.combo;
      if (d.tracking) SetCapture(h);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (d.combo) {
        int i = ItemFromY(h, d, GET_Y_LPARAM(lp));
        if (i >= 0 && i != d.cur) SetCur(h, d, i);
      } else if (d.tracking && !MultiSel(st)) {
        int i = ItemFromY(h, d, GET_Y_LPARAM(lp));
        if (i >= 0 && i != d.cur) UserSelect(h, d, i, 0, true);
      }
      return 0;
    case WM_LBUTTONUP:
      if (d.combo) {
        RECT r;
        GetClientRect(h, &r);
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        if (PtInRect(&r, p)) SendMessageA(d.combo, kComboListChosen, static_cast<WPARAM>(d.cur), 0);
        return 0;
      }
      if (d.tracking) {
        d.tracking = false;
        if (GetCapture() == h) ReleaseCapture();
      }
      return 0;
    case WM_KEYDOWN: {
      if (n == 0) return DefWindowProcA(h, msg, wp, lp);
      int from = MultiSel(st) ? d.caret : (d.cur < 0 ? 0 : d.cur);
      int to = -1;
      switch (wp) {
        case VK_UP: to = std::max(0, from - 1); break;
        case VK_DOWN: to = std::min(n - 1, d.cur < 0 && !MultiSel(st) ? 0 : from + 1); break;
        case VK_HOME: to = 0; break;
        case VK_END: to = n - 1; break;
        case VK_PRIOR: to = std::max(0, from - VisibleCount(h, d) + 1); break;
        case VK_NEXT: to = std::min(n - 1, from + VisibleCount(h, d) - 1); break;
        case VK_SPACE:
          if (st & LBS_MULTIPLESEL) {
            d.items[static_cast<size_t>(d.caret)].sel = !d.items[static_cast<size_t>(d.caret)].sel;
            InvalidateRect(h, nullptr, TRUE);
            Notify(h, d, LBN_SELCHANGE);
          }
          return 0;
        default: return DefWindowProcA(h, msg, wp, lp);
      }
      WPARAM keys = (GetKeyState(VK_SHIFT) < 0 ? MK_SHIFT : 0);
      if (st & LBS_MULTIPLESEL) {
        d.caret = to;
        EnsureVisible(h, d, to);
        InvalidateRect(h, nullptr, TRUE);
      } else {
        UserSelect(h, d, to, keys, true);
      }
      return 0;
    }
    case WM_CHAR: {
      if (!HasStrings(st) || wp < ' ') return 0;
      char s[2] = {static_cast<char>(wp), 0};
      int i = Find(d, MultiSel(st) ? d.caret : d.cur, s, false);
      if (i >= 0) UserSelect(h, d, i, 0, true);
      return 0;
    }
    case WM_VSCROLL: {
      int vis = VisibleCount(h, d);
      int t = d.top;
      switch (LOWORD(wp)) {
        case SB_LINEUP: --t; break;
        case SB_LINEDOWN: ++t; break;
        case SB_PAGEUP: t -= vis; break;
        case SB_PAGEDOWN: t += vis; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: t = HIWORD(wp); break;
        case SB_TOP: t = 0; break;
        case SB_BOTTOM: t = n; break;
        default: return 0;
      }
      d.top = std::clamp(t, 0, std::max(0, n - vis));
      UpdateScroll(h, d);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case WM_MOUSEWHEEL: {
      int lines = -GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA * 3;
      d.top = std::clamp(d.top + lines, 0, std::max(0, n - VisibleCount(h, d)));
      UpdateScroll(h, d);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case WM_SIZE: UpdateScroll(h, d); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      Paint(h, dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_DESTROY:
      for (int i = 0; i < n; ++i) DeleteItemNotify(h, d, i);
      d.items.clear();
      return 0;
    case WM_MOUSEACTIVATE:
      if (d.combo) return MA_NOACTIVATE;
      return DefWindowProcA(h, msg, wp, lp);
    default:
      return DefWindowProcA(h, msg, wp, lp);
  }
}

void AttachListToCombo(HWND list, HWND combo) {
  if (auto* d = LD(list)) d->combo = combo;
}

}  // namespace orb::ui
