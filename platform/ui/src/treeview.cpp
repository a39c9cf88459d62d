// The tree view: items with images, state images and bold labels under
// their parents, expanded and collapsed by the user or the program, one
// selected item, label editing in place, and the TVN_/NM_ notifications
// that go with all of these.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "cc_internal.h"

struct TREEITEM_ {
  std::string text;
  bool textCallback = false;
  int image = 0, selImage = 0;
  int children = 0;  // cChildren as given: 0, 1 or I_CHILDRENCALLBACK
  bool childrenGiven = false;
  LPARAM param = 0;
  UINT state = 0;
  TREEITEM_* parent = nullptr;
  std::vector<TREEITEM_*> kids;
};

namespace orb::ui {

namespace {

using Node = TREEITEM_;

constexpr UINT_PTR kEditTimer = 1;

struct TreeData : FontHolder {
  Node root;
  std::set<Node*> live;
  Node* sel = nullptr;
  Node* drop = nullptr;
  Node* pendingEdit = nullptr;
  int top = 0;
  int scrollX = 0;  // pixels the tree is scrolled to the left
  HIMAGELIST normal = nullptr, state = nullptr;
  int indent = 19;
  int itemHeight = 0;  // 0: from the font and the images
  COLORREF bk = CLR_NONE, fg = CLR_NONE;
  HWND edit = nullptr;
  Node* editing = nullptr;
  WNDPROC editProc = nullptr;
  HFONT bold = nullptr;
  HFONT boldFrom = nullptr;
  bool focused = false;
  bool inScrollUpdate = false;
  ~TreeData() {
    std::function<void(Node*)> drop = [&](Node* n) {
      for (Node* k : n->kids) {
        drop(k);
        delete k;
      }
      n->kids.clear();
    };
    drop(&root);
    if (bold) DeleteObject(bold);
  }
};

TreeData* TData(HWND h) { return CcData<TreeData>(h); }

Node* Valid(TreeData& d, HTREEITEM item) {
  Node* n = item;
  return n && d.live.count(n) ? n : nullptr;
}

bool Expanded(const Node* n) { return (n->state & TVIS_EXPANDED) != 0; }

// ------------------------------------------------------------ geometry

int ImageSize(HIMAGELIST l, bool height) {
  int cx = 0, cy = 0;
  if (!l || !ImageList_GetIconSize(l, &cx, &cy)) return 0;
  return height ? cy : cx;
}

int RowHeight(HWND h, TreeData& d) {
  if (d.itemHeight > 0) return d.itemHeight;
  return std::max({ControlFontHeight(h) + 2, ImageSize(d.normal, true), ImageSize(d.state, true)});
}

int PerPage(HWND h, TreeData& d) {
  RECT cr;
  GetClientRect(h, &cr);
  return std::max(1, static_cast<int>(cr.bottom / RowHeight(h, d)));
}

void Visible(Node* n, std::vector<Node*>& out) {
  for (Node* k : n->kids) {
    out.push_back(k);
    if (Expanded(k)) Visible(k, out);
  }
}
std::vector<Node*> VisibleList(TreeData& d) {
  std::vector<Node*> v;
  Visible(&d.root, v);
  return v;
}
int VisibleIndex(TreeData& d, Node* n) {
  auto v = VisibleList(d);
  auto it = std::find(v.begin(), v.end(), n);
  return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

int Depth(const Node* n) {
  int depth = 0;
  for (const Node* p = n->parent; p && p->parent; p = p->parent) ++depth;
  return depth;
}

struct RowParts {
  RECT row, button, state, icon, label;
};

std::string ItemText(HWND h, TreeData& d, Node* n);

RowParts Parts(HWND h, TreeData& d, Node* n, int index) {
  RowParts p{};
  RECT cr;
  GetClientRect(h, &cr);
  int rh = RowHeight(h, d);
  int y = (index - d.top) * rh;
  p.row = RECT{0, y, cr.right, y + rh};
  DWORD st = StyleOf(h);
  bool rootLines = (st & TVS_LINESATROOT) && (st & (TVS_HASLINES | TVS_HASBUTTONS));
  int level = Depth(n) + (rootLines ? 1 : 0);
  int x = level * d.indent - d.scrollX;
  p.button = RECT{x - d.indent, y, x, y + rh};
  int sw = d.state ? ImageSize(d.state, false) : 0;
  if (!((n->state & TVIS_STATEIMAGEMASK) >> 12)) sw = 0;
  p.state = RECT{x, y, x + sw, y + rh};
  x += sw;
  int iw = ImageSize(d.normal, false);
  p.icon = RECT{x, y, x + iw, y + rh};
  x += iw + (iw ? 2 : 0);
  HDC dc = GetDC(h);
  SelectObject(dc, ControlFont(h));
  std::string t = ItemText(h, d, n);
  SIZE s{0, 0};
  GetTextExtentPoint32A(dc, t.c_str(), static_cast<int>(t.size()), &s);
  ReleaseDC(h, dc);
  p.label = RECT{x, y, x + s.cx + 4 + ((n->state & TVIS_BOLD) ? static_cast<int>(t.size()) : 0), y + rh};
  return p;
}

// ------------------------------------------------------------ item data

std::string ItemText(HWND h, TreeData& d, Node* n) {
  if (!n->textCallback) return n->text;
  char buf[260] = "";
  NMTVDISPINFOA di{};
  di.item.mask = TVIF_TEXT;
  di.item.hItem = n;
  di.item.pszText = buf;
  di.item.cchTextMax = sizeof buf;
  di.item.lParam = n->param;
  di.item.state = n->state;
  SendNotify(h, TVN_GETDISPINFOA, &di.hdr);
  std::string t;
  if (di.item.pszText == buf) t.assign(buf, strnlen(buf, sizeof buf - 1));
  else if (di.item.pszText && !IsCallbackText(di.item.pszText)) t = di.item.pszText;
  if ((di.item.mask & TVIF_DI_SETITEM) && d.live.count(n)) {
    n->text = t;
    n->textCallback = false;
  }
  return t;
}

int ItemImage(HWND h, TreeData& d, Node* n, bool selected) {
  int image = selected ? n->selImage : n->image;
  if (image != I_IMAGECALLBACK) return image;
  NMTVDISPINFOA di{};
  di.item.mask = selected ? TVIF_SELECTEDIMAGE : TVIF_IMAGE;
  di.item.hItem = n;
  di.item.lParam = n->param;
  di.item.state = n->state;
  SendNotify(h, TVN_GETDISPINFOA, &di.hdr);
  int got = selected ? di.item.iSelectedImage : di.item.iImage;
  if ((di.item.mask & TVIF_DI_SETITEM) && d.live.count(n)) (selected ? n->selImage : n->image) = got;
  return got;
}

bool HasChildren(HWND h, TreeData& d, Node* n) {
  if (!n->kids.empty()) return true;
  if (!n->childrenGiven) return false;
  if (n->children != I_CHILDRENCALLBACK) return n->children > 0;
  NMTVDISPINFOA di{};
  di.item.mask = TVIF_CHILDREN;
  di.item.hItem = n;
  di.item.lParam = n->param;
  SendNotify(h, TVN_GETDISPINFOA, &di.hdr);
  (void)d;
  return di.item.cChildren > 0;
}

void Fill(TVITEMA& out, Node* n) {
  out.hItem = n;
  out.state = n->state;
  out.lParam = n->param;
}

// ------------------------------------------------------------ scrolling

// The width of the items shown, as if the tree were not scrolled.
int ContentWidth(HWND h, TreeData& d) {
  auto v = VisibleList(d);
  int w = 0;
  for (int i = 0; i < static_cast<int>(v.size()); ++i)
    if (d.live.count(v[static_cast<size_t>(i)])) w = std::max<int>(w, Parts(h, d, v[static_cast<size_t>(i)], i).label.right);
  return w + d.scrollX;
}

// The scroll bars come when the items do not fit (in height, or in width
// unless TVS_NOHSCROLL) and go when they do; TVS_NOSCROLL keeps none.
void UpdateScroll(HWND h, TreeData& d) {
  if (d.inScrollUpdate) return;
  d.inScrollUpdate = true;
  const DWORD st = StyleOf(h);
  const bool bars = !(st & TVS_NOSCROLL), sideways = bars && !(st & TVS_NOHSCROLL);
  int n = static_cast<int>(VisibleList(d).size());
  int content = sideways ? ContentWidth(h, d) : 0;
  RECT cr{};
  // Each bar takes room from the other: twice round settles both.
  for (int pass = 0; pass < 2; ++pass) {
    ShowScrollBar(h, SB_VERT, bars && n > PerPage(h, d));
    GetClientRect(h, &cr);
    ShowScrollBar(h, SB_HORZ, sideways && content > cr.right);
  }
  GetClientRect(h, &cr);
  int page = PerPage(h, d);
  d.top = std::max(0, std::min(d.top, n - page));
  d.scrollX = std::max(0, std::min(d.scrollX, content - static_cast<int>(cr.right)));
  if (bars) {
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, n - 1), static_cast<UINT>(page), d.top, 0};
    SetScrollInfo(h, SB_VERT, &si, TRUE);
  }
  if (sideways) {
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, content - 1),
                  static_cast<UINT>(std::max<LONG>(0, cr.right)), d.scrollX, 0};
    SetScrollInfo(h, SB_HORZ, &si, TRUE);
  }
  d.inScrollUpdate = false;
  InvalidateRect(h, nullptr, TRUE);
}

void ScrollTo(HWND h, TreeData& d, int top) {
  d.top = top;
  UpdateScroll(h, d);
}

// ------------------------------------------------------------ expand, select

bool Expand(HWND h, TreeData& d, Node* n, UINT code, bool byUser);

void EnsureVisible(HWND h, TreeData& d, Node* n) {
  for (Node* p = n->parent; p && p->parent; p = p->parent)
    if (!Expanded(p)) Expand(h, d, p, TVE_EXPAND, false);
  int i = VisibleIndex(d, n);
  if (i < 0) return;
  int page = PerPage(h, d);
  if (i < d.top) ScrollTo(h, d, i);
  else if (i >= d.top + page) ScrollTo(h, d, i - page + 1);
}

// Moves the selection: TVN_SELCHANGING (the parent may refuse), then
// TVN_SELCHANGED.
bool Select(HWND h, TreeData& d, Node* n, UINT action) {
  if (n == d.sel) {
    if (n) EnsureVisible(h, d, n);
    return true;
  }
  NMTREEVIEWA nm{};
  nm.action = action;
  if (d.sel) {
    nm.itemOld.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
    Fill(nm.itemOld, d.sel);
  }
  if (n) {
    nm.itemNew.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
    Fill(nm.itemNew, n);
  }
  if (SendNotify(h, TVN_SELCHANGINGA, &nm.hdr)) return false;
  if (n && !d.live.count(n)) return false;
  if (d.sel && d.live.count(d.sel)) d.sel->state &= ~TVIS_SELECTED;
  d.sel = n;
  if (n) {
    n->state |= TVIS_SELECTED;
    nm.itemNew.state = n->state;
    EnsureVisible(h, d, n);
  }
  InvalidateRect(h, nullptr, TRUE);
  SendNotify(h, TVN_SELCHANGEDA, &nm.hdr);
  return true;
}

bool IsAncestor(const Node* a, const Node* n) {
  for (const Node* p = n ? n->parent : nullptr; p; p = p->parent)
    if (p == a) return true;
  return false;
}

bool Expand(HWND h, TreeData& d, Node* n, UINT code, bool byUser) {
  UINT what = code & 3;
  if (what == TVE_TOGGLE) what = Expanded(n) ? TVE_COLLAPSE : TVE_EXPAND;
  if (what == TVE_EXPAND && Expanded(n)) return true;
  if (what == TVE_COLLAPSE && !Expanded(n)) {
    if (code & TVE_COLLAPSERESET) n->state &= ~TVIS_EXPANDEDONCE;
    return true;
  }
  if (what == TVE_EXPAND && !HasChildren(h, d, n)) return false;
  // The program's expansions tell the parent only the first time.
  bool tell = byUser || !(n->state & TVIS_EXPANDEDONCE);
  NMTREEVIEWA nm{};
  nm.action = what;
  nm.itemNew.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
  Fill(nm.itemNew, n);
  if (tell && SendNotify(h, TVN_ITEMEXPANDINGA, &nm.hdr)) return false;
  if (!d.live.count(n)) return false;
  if (what == TVE_EXPAND) {
    n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
  } else {
    n->state &= ~TVIS_EXPANDED;
    if (code & TVE_COLLAPSERESET) {
      n->state &= ~TVIS_EXPANDEDONCE;
    }
    // A selection hidden inside goes to the collapsed item.
    if (d.sel && IsAncestor(n, d.sel)) Select(h, d, n, TVC_UNKNOWN);
  }
  UpdateScroll(h, d);
  if (tell) {
    nm.itemNew.state = n->state;
    SendNotify(h, TVN_ITEMEXPANDEDA, &nm.hdr);
  }
  return true;
}

// ------------------------------------------------------------ insert, delete

Node* Insert(HWND h, TreeData& d, const TVINSERTSTRUCTA* ins) {
  if (!ins) return nullptr;
  Node* parent = (!ins->hParent || ins->hParent == TVI_ROOT) ? &d.root : Valid(d, ins->hParent);
  if (!parent) return nullptr;
  auto* n = new Node;
  const TVITEMA& it = ins->item;
  if (it.mask & TVIF_TEXT) {
    n->textCallback = IsCallbackText(it.pszText);
    n->text = TextIn(it.pszText);
  }
  if (it.mask & TVIF_IMAGE) n->image = it.iImage;
  if (it.mask & TVIF_SELECTEDIMAGE) n->selImage = it.iSelectedImage;
  if (it.mask & TVIF_PARAM) n->param = it.lParam;
  if (it.mask & TVIF_STATE) n->state = it.state & it.stateMask & ~TVIS_SELECTED;
  if (it.mask & TVIF_CHILDREN) {
    n->children = it.cChildren;
    n->childrenGiven = true;
  }
  n->parent = parent;
  auto& kids = parent->kids;
  HTREEITEM after = ins->hInsertAfter;
  size_t at = kids.size();
  if (after == TVI_FIRST) {
    at = 0;
  } else if (after == TVI_SORT) {
    at = 0;
    while (at < kids.size() && !kids[at]->textCallback && Lower(kids[at]->text) <= Lower(n->text)) ++at;
  } else if (after && after != TVI_LAST) {
    auto pos = std::find(kids.begin(), kids.end(), static_cast<Node*>(after));
    if (pos != kids.end()) at = static_cast<size_t>(pos - kids.begin()) + 1;
  }
  kids.insert(kids.begin() + static_cast<long>(at), n);
  d.live.insert(n);
  UpdateScroll(h, d);
  return n;
}

void DeleteTree(HWND h, TreeData& d, Node* n) {
  while (!n->kids.empty()) DeleteTree(h, d, n->kids.back());
  if (n == &d.root) return;
  NMTREEVIEWA nm{};
  nm.itemOld.mask = TVIF_HANDLE | TVIF_PARAM;
  Fill(nm.itemOld, n);
  SendNotify(h, TVN_DELETEITEMA, &nm.hdr);
  auto& sib = n->parent->kids;
  sib.erase(std::remove(sib.begin(), sib.end(), n), sib.end());
  d.live.erase(n);
  if (d.sel == n) d.sel = nullptr;
  if (d.drop == n) d.drop = nullptr;
  if (d.pendingEdit == n) d.pendingEdit = nullptr;
  if (d.editing == n) d.editing = nullptr;
  delete n;
}

// ------------------------------------------------------------ label editing

void EndEdit(HWND h, TreeData& d, bool cancel);

LRESULT CALLBACK EditSubclass(HWND e, UINT msg, WPARAM wp, LPARAM lp) {
  HWND tree = GetParent(e);
  TreeData* d = tree ? TData(tree) : nullptr;
  WNDPROC old = d && d->edit == e ? d->editProc : nullptr;
  if (!old) return DefWindowProcA(e, msg, wp, lp);
  switch (msg) {
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS | CallWindowProcA(old, e, msg, wp, lp);
    case WM_KEYDOWN:
      if (wp == VK_RETURN || wp == VK_ESCAPE) {
        EndEdit(tree, *d, wp == VK_ESCAPE);
        return 0;
      }
      break;
    case WM_CHAR:
      if (wp == '\r' || wp == 27) return 0;
      break;
    case WM_KILLFOCUS:
      CallWindowProcA(old, e, msg, wp, lp);
      EndEdit(tree, *d, false);
      return 0;
    default: break;
  }
  return CallWindowProcA(old, e, msg, wp, lp);
}

HWND BeginEdit(HWND h, TreeData& d, Node* n) {
  if (!n || d.edit) return nullptr;
  EnsureVisible(h, d, n);
  NMTVDISPINFOA di{};
  di.item.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_PARAM | TVIF_STATE;
  std::string text = ItemText(h, d, n);
  di.item.hItem = n;
  di.item.pszText = text.data();
  di.item.lParam = n->param;
  di.item.state = n->state;
  if (SendNotify(h, TVN_BEGINLABELEDITA, &di.hdr)) return nullptr;
  if (!d.live.count(n)) return nullptr;
  int index = VisibleIndex(d, n);
  RowParts p = Parts(h, d, n, index);
  RECT cr;
  GetClientRect(h, &cr);
  d.editing = n;
  d.edit = CreateWindowExA(0, WC_EDIT, text.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL,
                           p.label.left, p.label.top, std::max<int>(60, cr.right - p.label.left), p.row.bottom - p.row.top,
                           h, nullptr, nullptr, nullptr);
  if (!d.edit) {
    d.editing = nullptr;
    return nullptr;
  }
  SendMessageA(d.edit, WM_SETFONT, reinterpret_cast<WPARAM>(ControlFont(h)), FALSE);
  d.editProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(d.edit, GWLP_WNDPROC));
  SetWindowLongPtrA(d.edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditSubclass));
  SendMessageA(d.edit, EM_SETSEL, 0, -1);
  SetFocus(d.edit);
  return d.edit;
}

// Ends the edit: the parent sees the new text (null when cancelled) and
// accepts it by answering TRUE.
void EndEdit(HWND h, TreeData& d, bool cancel) {
  HWND e = d.edit;
  if (!e) return;
  Node* n = d.editing;
  char buf[260] = "";
  GetWindowTextA(e, buf, sizeof buf);  // while the edit still answers through its own procedure
  d.edit = nullptr;
  d.editing = nullptr;
  if (n && d.live.count(n)) {
    NMTVDISPINFOA di{};
    di.item.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_PARAM;
    di.item.hItem = n;
    di.item.pszText = cancel ? nullptr : buf;
    di.item.cchTextMax = sizeof buf;
    di.item.lParam = n->param;
    LRESULT ok = SendNotify(h, TVN_ENDLABELEDITA, &di.hdr);
    if (!cancel && ok && d.live.count(n) && !n->textCallback) n->text = buf;
  }
  SetWindowLongPtrA(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(d.editProc));
  DestroyWindow(e);
  if (IsWindow(h)) {
    if (GetFocus() == nullptr) SetFocus(h);
    InvalidateRect(h, nullptr, TRUE);
  }
}

// ------------------------------------------------------------ hit test

Node* HitTest(HWND h, TreeData& d, POINT p, UINT* flags) {
  RECT cr;
  GetClientRect(h, &cr);
  UINT f = 0;
  if (p.y < 0) f |= TVHT_ABOVE;
  if (p.y >= cr.bottom) f |= TVHT_BELOW;
  if (p.x < 0) f |= TVHT_TOLEFT;
  if (p.x >= cr.right) f |= TVHT_TORIGHT;
  if (f) {
    if (flags) *flags = f;
    return nullptr;
  }
  auto v = VisibleList(d);
  int i = d.top + p.y / RowHeight(h, d);
  if (i < 0 || i >= static_cast<int>(v.size())) {
    if (flags) *flags = TVHT_NOWHERE;
    return nullptr;
  }
  Node* n = v[static_cast<size_t>(i)];
  RowParts r = Parts(h, d, n, i);
  if (PtInRect(&r.state, p)) f = TVHT_ONITEMSTATEICON;
  else if (PtInRect(&r.icon, p)) f = TVHT_ONITEMICON;
  else if (PtInRect(&r.label, p)) f = TVHT_ONITEMLABEL;
  else if (p.x >= r.label.right) f = TVHT_ONITEMRIGHT;
  else if (PtInRect(&r.button, p) && (StyleOf(h) & TVS_HASBUTTONS) && HasChildren(h, d, n)) f = TVHT_ONITEMBUTTON;
  else f = TVHT_ONITEMINDENT;
  if (flags) *flags = f;
  return n;
}

// ------------------------------------------------------------ painting

HFONT BoldFont(HWND h, TreeData& d) {
  HFONT base = ControlFont(h);
  if (d.bold && d.boldFrom == base) return d.bold;
  if (d.bold) DeleteObject(d.bold);
  LOGFONTA lf{};
  GetObjectA(base, sizeof lf, &lf);
  lf.lfWeight = FW_BOLD;
  d.bold = CreateFontIndirectA(&lf);
  d.boldFrom = base;
  return d.bold;
}

void DottedLine(HDC dc, int x0, int y0, int x1, int y1, COLORREF c) {
  for (int x = x0, y = y0;; ) {
    if (((x + y) & 1) == 0) SetPixel(dc, x, y, c);
    if (x == x1 && y == y1) break;
    x += x1 > x ? 1 : x1 < x ? -1 : 0;
    y += y1 > y ? 1 : y1 < y ? -1 : 0;
  }
}

void PaintRow(HWND h, TreeData& d, HDC dc, Node* n, int index) {
  RowParts p = Parts(h, d, n, index);
  DWORD st = StyleOf(h);
  int mid = (p.row.top + p.row.bottom) / 2;
  COLORREF line = SysColor(COLOR_GRAYTEXT);
  bool rootLines = (st & TVS_LINESATROOT) != 0;
  bool isRootLevel = n->parent == &d.root;
  if ((st & TVS_HASLINES) && (!isRootLevel || rootLines)) {
    int cx = (p.button.left + p.button.right) / 2;
    DottedLine(dc, cx, mid, p.button.right - 1, mid, line);
    auto& sib = n->parent->kids;
    bool last = !sib.empty() && sib.back() == n;
    bool first = isRootLevel && !sib.empty() && sib.front() == n;
    DottedLine(dc, cx, first ? mid : p.row.top, cx, last ? mid : p.row.bottom - 1, line);
    // Lines of the ancestors that have siblings below.
    int x = cx;
    for (Node* a = n->parent; a && a->parent; a = a->parent) {
      x -= d.indent;
      auto& as = a->parent->kids;
      if (!as.empty() && as.back() != a && (a->parent != &d.root || rootLines)) DottedLine(dc, x, p.row.top, x, p.row.bottom - 1, line);
    }
  }
  if ((st & TVS_HASBUTTONS) && (!isRootLevel || rootLines) && HasChildren(h, d, n)) {
    if (!d.live.count(n)) return;
    int cx = (p.button.left + p.button.right) / 2;
    RECT b{cx - 4, mid - 4, cx + 5, mid + 5};
    FillSolid(dc, b, SysColor(COLOR_WINDOW));
    HBRUSH frame = CreateSolidBrush(SysColor(COLOR_BTNSHADOW));
    FrameRect(dc, &b, frame);
    DeleteObject(frame);
    FillSolid(dc, RECT{cx - 2, mid, cx + 3, mid + 1}, SysColor(COLOR_WINDOWTEXT));
    if (!Expanded(n)) FillSolid(dc, RECT{cx, mid - 2, cx + 1, mid + 3}, SysColor(COLOR_WINDOWTEXT));
  }
  UINT stateIndex = (n->state & TVIS_STATEIMAGEMASK) >> 12;
  if (d.state && stateIndex)
    ImageList_Draw(d.state, static_cast<int>(stateIndex), dc, p.state.left, mid - ImageSize(d.state, true) / 2,
                   ILD_TRANSPARENT);
  bool selected = n == d.sel || n == d.drop || (n->state & TVIS_DROPHILITED);
  if (d.normal) {
    int image = ItemImage(h, d, n, n == d.sel);
    if (!d.live.count(n)) return;
    if (image >= 0)
      ImageList_Draw(d.normal, image, dc, p.icon.left, mid - ImageSize(d.normal, true) / 2,
                     ILD_TRANSPARENT | (n->state & TVIS_OVERLAYMASK));
  }
  std::string text = ItemText(h, d, n);
  if (!d.live.count(n)) return;
  bool showSel = selected && (d.focused || (st & TVS_SHOWSELALWAYS) || n == d.drop || (n->state & TVIS_DROPHILITED));
  if (showSel) FillSolid(dc, p.label, d.focused || n != d.sel ? SysColor(COLOR_HIGHLIGHT) : SysColor(COLOR_BTNFACE));
  HGDIOBJ oldFont = SelectObject(dc, (n->state & TVIS_BOLD) ? BoldFont(h, d) : ControlFont(h));
  COLORREF fg = d.fg == CLR_NONE ? SysColor(COLOR_WINDOWTEXT) : d.fg;
  RECT tr{p.label.left + 2, p.label.top, p.label.right + 40, p.label.bottom};
  DrawBoxText(dc, text, tr, DT_LEFT,
              showSel && (d.focused || n != d.sel) ? SysColor(COLOR_HIGHLIGHTTEXT) : fg);
  SelectObject(dc, oldFont);
  if (n == d.sel && d.focused) DrawFocusRect(dc, &p.label);
}

void Paint(HWND h, TreeData& d, HDC dc) {
  RECT cr;
  GetClientRect(h, &cr);
  FillSolid(dc, cr, d.bk == CLR_NONE ? SysColor(COLOR_WINDOW) : d.bk);
  SelectObject(dc, ControlFont(h));
  auto v = VisibleList(d);
  int last = std::min(static_cast<int>(v.size()), d.top + PerPage(h, d) + 1);
  for (int i = d.top; i < last; ++i)
    if (d.live.count(v[static_cast<size_t>(i)])) PaintRow(h, d, dc, v[static_cast<size_t>(i)], i);
}

// ------------------------------------------------------------ mouse and keys

void Mouse(HWND h, TreeData& d, UINT msg, POINT pt) {
  if (d.edit) EndEdit(h, d, false);
  if (GetFocus() != h) SetFocus(h);
  if (!IsWindow(h)) return;
  UINT flags = 0;
  Node* n = HitTest(h, d, pt, &flags);
  NMHDR nm{};
  switch (msg) {
    case WM_LBUTTONDOWN: {
      if (n && (flags & TVHT_ONITEMBUTTON)) {
        Expand(h, d, n, TVE_TOGGLE, true);
        return;
      }
      bool wasSelected = n && n == d.sel;
      if (SendNotify(h, NM_CLICK, &nm) || !IsWindow(h)) return;
      bool onItem = n && ((flags & TVHT_ONITEM) || (StyleOf(h) & TVS_FULLROWSELECT));
      if (!onItem || (flags & TVHT_ONITEMSTATEICON) || !d.live.count(n)) return;
      Select(h, d, n, TVC_BYMOUSE);
      if (wasSelected && (flags & TVHT_ONITEMLABEL) && (StyleOf(h) & TVS_EDITLABELS)) {
        // A click on the selected item's label edits it, unless a double click follows.
        d.pendingEdit = n;
        SetTimer(h, kEditTimer, 500, nullptr);
      }
      return;
    }
    case WM_LBUTTONDBLCLK: {
      KillTimer(h, kEditTimer);
      d.pendingEdit = nullptr;
      if (SendNotify(h, NM_DBLCLK, &nm) || !IsWindow(h)) return;
      if (n && d.live.count(n) && (flags & (TVHT_ONITEM | TVHT_ONITEMBUTTON))) Expand(h, d, n, TVE_TOGGLE, true);
      return;
    }
    case WM_RBUTTONDOWN:
      SendNotify(h, NM_RCLICK, &nm);
      return;
    default: return;
  }
}

Node* Neighbour(TreeData& d, Node* n, int step) {
  auto v = VisibleList(d);
  if (v.empty()) return nullptr;
  int i = n ? VisibleIndex(d, n) : -1;
  if (i < 0) return v.front();
  int j = std::max(0, std::min(static_cast<int>(v.size()) - 1, i + step));
  return v[static_cast<size_t>(j)];
}

void Key(HWND h, TreeData& d, WPARAM vk, LPARAM lp) {
  NMTVKEYDOWN k{};
  k.wVKey = static_cast<WORD>(vk);
  k.flags = static_cast<UINT>(HIWORD(lp));
  SendNotify(h, TVN_KEYDOWN, &k.hdr);
  if (!IsWindow(h)) return;
  Node* cur = d.sel;
  Node* next = nullptr;
  int page = PerPage(h, d);
  switch (vk) {
    case VK_UP: next = Neighbour(d, cur, -1); break;
    case VK_DOWN: next = Neighbour(d, cur, 1); break;
    case VK_PRIOR: next = Neighbour(d, cur, -(page - 1)); break;
    case VK_NEXT: next = Neighbour(d, cur, page - 1); break;
    case VK_HOME: next = d.root.kids.empty() ? nullptr : d.root.kids.front(); break;
    case VK_END: {
      auto v = VisibleList(d);
      next = v.empty() ? nullptr : v.back();
      break;
    }
    case VK_LEFT:
      if (cur && Expanded(cur)) Expand(h, d, cur, TVE_COLLAPSE, true);
      else if (cur && cur->parent != &d.root) next = cur->parent;
      break;
    case VK_RIGHT:
      if (cur && !Expanded(cur) && HasChildren(h, d, cur)) Expand(h, d, cur, TVE_EXPAND, true);
      else if (cur && Expanded(cur) && !cur->kids.empty()) next = cur->kids.front();
      break;
    case VK_ADD:
      if (cur) Expand(h, d, cur, TVE_EXPAND, true);
      break;
    case VK_SUBTRACT:
      if (cur) Expand(h, d, cur, TVE_COLLAPSE, true);
      break;
    case VK_RETURN: {
      NMHDR nm{};
      SendNotify(h, NM_RETURN, &nm);
      break;
    }
    default: break;
  }
  if (next && IsWindow(h) && d.live.count(next)) Select(h, d, next, TVC_BYKEYBOARD);
}

// ------------------------------------------------------------ items read and set

LRESULT GetItem(HWND h, TreeData& d, TVITEMA* it) {
  if (!it) return FALSE;
  Node* n = Valid(d, it->hItem);
  if (!n) return FALSE;
  if (it->mask & TVIF_TEXT) CopyTextOut(it->pszText, it->cchTextMax, ItemText(h, d, n));
  if (!d.live.count(n)) return FALSE;
  if (it->mask & TVIF_IMAGE) it->iImage = n->image == I_IMAGECALLBACK ? ItemImage(h, d, n, false) : n->image;
  if (it->mask & TVIF_SELECTEDIMAGE) it->iSelectedImage = n->selImage == I_IMAGECALLBACK ? ItemImage(h, d, n, true) : n->selImage;
  if (!d.live.count(n)) return FALSE;
  if (it->mask & TVIF_PARAM) it->lParam = n->param;
  if (it->mask & TVIF_STATE) it->state = n->state & it->stateMask;
  if (it->mask & TVIF_CHILDREN) it->cChildren = HasChildren(h, d, n) ? 1 : 0;
  return TRUE;
}

LRESULT SetItem(HWND h, TreeData& d, const TVITEMA* it) {
  if (!it) return FALSE;
  Node* n = Valid(d, it->hItem);
  if (!n) return FALSE;
  if (it->mask & TVIF_TEXT) {
    n->textCallback = IsCallbackText(it->pszText);
    n->text = TextIn(it->pszText);
  }
  if (it->mask & TVIF_IMAGE) n->image = it->iImage;
  if (it->mask & TVIF_SELECTEDIMAGE) n->selImage = it->iSelectedImage;
  if (it->mask & TVIF_PARAM) n->param = it->lParam;
  if (it->mask & TVIF_CHILDREN) {
    n->children = it->cChildren;
    n->childrenGiven = true;
  }
  if (it->mask & TVIF_STATE) {
    // Selection and expansion have their own messages; the other bits are set as given.
    UINT mask = it->stateMask & ~(TVIS_SELECTED | TVIS_EXPANDED);
    n->state = (n->state & ~mask) | (it->state & mask);
  }
  UpdateScroll(h, d);  // a label may have grown past the edge, or shrunk
  return TRUE;
}

Node* Next(HWND h, TreeData& d, UINT code, Node* n) {
  switch (code) {
    case TVGN_ROOT: return d.root.kids.empty() ? nullptr : d.root.kids.front();
    case TVGN_CARET: return d.sel;
    case TVGN_DROPHILITE: return d.drop;
    case TVGN_FIRSTVISIBLE: {
      auto v = VisibleList(d);
      return d.top < static_cast<int>(v.size()) ? v[static_cast<size_t>(d.top)] : nullptr;
    }
    case TVGN_LASTVISIBLE: {
      auto v = VisibleList(d);
      return v.empty() ? nullptr : v.back();
    }
    default: break;
  }
  if (!n) return nullptr;
  switch (code) {
    case TVGN_NEXT:
    case TVGN_PREVIOUS: {
      auto& sib = n->parent->kids;
      auto it = std::find(sib.begin(), sib.end(), n);
      if (code == TVGN_NEXT) return it + 1 < sib.end() ? *(it + 1) : nullptr;
      return it > sib.begin() ? *(it - 1) : nullptr;
    }
    case TVGN_PARENT: return n->parent == &d.root ? nullptr : n->parent;
    case TVGN_CHILD: return n->kids.empty() ? nullptr : n->kids.front();
    case TVGN_NEXTVISIBLE:
    case TVGN_PREVIOUSVISIBLE: {
      int i = VisibleIndex(d, n);
      auto v = VisibleList(d);
      if (i < 0) return nullptr;
      int j = code == TVGN_NEXTVISIBLE ? i + 1 : i - 1;
      return j >= 0 && j < static_cast<int>(v.size()) ? v[static_cast<size_t>(j)] : nullptr;
    }
    default: (void)h; return nullptr;
  }
}

void Sort(Node* parent, bool recurse, const std::function<bool(Node*, Node*)>& less) {
  std::stable_sort(parent->kids.begin(), parent->kids.end(), less);
  if (recurse)
    for (Node* k : parent->kids) Sort(k, true, less);
}

}  // namespace

LRESULT CALLBACK TreeViewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  TreeData* dp = TData(h);
  if (!dp) return 0;
  TreeData& d = *dp;
  if (auto answer = ItemViewMessage(h, d, msg, UpdateScroll, Paint)) return *answer;
  switch (msg) {
    case WM_DESTROY:
      if (d.edit) EndEdit(h, d, true);
      DeleteTree(h, d, &d.root);
      return 0;
    case WM_SETFONT:
      d.font = reinterpret_cast<HFONT>(wp);
      UpdateScroll(h, d);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: Mouse(h, d, msg, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}); return 0;
    case WM_KEYDOWN: Key(h, d, wp, lp); return 0;
    case WM_TIMER:
      if (wp == kEditTimer) {
        KillTimer(h, kEditTimer);
        Node* n = d.pendingEdit;
        d.pendingEdit = nullptr;
        if (n && n == d.sel) BeginEdit(h, d, n);
      }
      return 0;
    case WM_VSCROLL: {
      int n = static_cast<int>(VisibleList(d).size());
      int page = PerPage(h, d);
      int top = d.top;
      switch (LOWORD(wp)) {
        case SB_LINEUP: --top; break;
        case SB_LINEDOWN: ++top; break;
        case SB_PAGEUP: top -= page; break;
        case SB_PAGEDOWN: top += page; break;
        case SB_TOP: top = 0; break;
        case SB_BOTTOM: top = n; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: top = HIWORD(wp); break;
        default: break;
      }
      ScrollTo(h, d, top);
      return 0;
    }
    case WM_HSCROLL: {
      RECT cr;
      GetClientRect(h, &cr);
      int x = d.scrollX;
      switch (LOWORD(wp)) {
        case SB_LINELEFT: x -= d.indent; break;
        case SB_LINERIGHT: x += d.indent; break;
        case SB_PAGELEFT: x -= cr.right; break;
        case SB_PAGERIGHT: x += cr.right; break;
        case SB_LEFT: x = 0; break;
        case SB_RIGHT: x = ContentWidth(h, d); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: x = HIWORD(wp); break;
        default: return 0;
      }
      d.scrollX = std::max(0, x);
      UpdateScroll(h, d);
      return 0;
    }
    case WM_MOUSEWHEEL: ScrollTo(h, d, d.top - GET_WHEEL_DELTA_WPARAM(wp) / 120 * 3); return 0;
    case TVM_INSERTITEMA: return reinterpret_cast<LRESULT>(Insert(h, d, reinterpret_cast<const TVINSERTSTRUCTA*>(lp)));
    case TVM_DELETEITEM: {
      HTREEITEM item = reinterpret_cast<HTREEITEM>(lp);
      if (!item || item == TVI_ROOT) {
        DeleteTree(h, d, &d.root);
      } else {
        Node* n = Valid(d, item);
        if (!n) return FALSE;
        DeleteTree(h, d, n);
      }
      UpdateScroll(h, d);
      return TRUE;
    }
    case TVM_EXPAND: {
      Node* n = Valid(d, reinterpret_cast<HTREEITEM>(lp));
      return n && Expand(h, d, n, static_cast<UINT>(wp), false) ? TRUE : FALSE;
    }
    case TVM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      if (!r) return FALSE;
      HTREEITEM item;
      std::memcpy(&item, r, sizeof item);
      Node* n = Valid(d, item);
      int i = n ? VisibleIndex(d, n) : -1;
      if (i < d.top || i >= d.top + PerPage(h, d) + 1) return FALSE;
      RowParts p = Parts(h, d, n, i);
      *r = wp ? p.label : p.row;
      return TRUE;
    }
    case TVM_GETCOUNT: return static_cast<LRESULT>(d.live.size());
    case TVM_GETINDENT: return d.indent;
    case TVM_SETINDENT:
      d.indent = std::max(static_cast<int>(wp), 4);
      UpdateScroll(h, d);
      return 0;
    case TVM_GETIMAGELIST: return reinterpret_cast<LRESULT>(wp == TVSIL_STATE ? d.state : d.normal);
    case TVM_SETIMAGELIST: {
      HIMAGELIST* slot = wp == TVSIL_STATE ? &d.state : wp == TVSIL_NORMAL ? &d.normal : nullptr;
      if (!slot) return 0;
      HIMAGELIST old = *slot;
      *slot = reinterpret_cast<HIMAGELIST>(lp);
      UpdateScroll(h, d);
      return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETNEXTITEM: {
      Node* n = Valid(d, reinterpret_cast<HTREEITEM>(lp));
      return reinterpret_cast<LRESULT>(Next(h, d, static_cast<UINT>(wp), n));
    }
    case TVM_SELECTITEM: {
      HTREEITEM item = reinterpret_cast<HTREEITEM>(lp);
      Node* n = Valid(d, item);
      if (item && !n) return FALSE;
      switch (wp) {
        case TVGN_CARET: return Select(h, d, n, TVC_UNKNOWN) ? TRUE : FALSE;
        case TVGN_DROPHILITE:
          d.drop = n;
          InvalidateRect(h, nullptr, TRUE);
          return TRUE;
        case TVGN_FIRSTVISIBLE:
          if (n) {
            EnsureVisible(h, d, n);
            ScrollTo(h, d, VisibleIndex(d, n));
          }
          return TRUE;
        default: return FALSE;
      }
    }
    case TVM_GETITEMA: return GetItem(h, d, reinterpret_cast<TVITEMA*>(lp));
    case TVM_SETITEMA: return SetItem(h, d, reinterpret_cast<const TVITEMA*>(lp));
    case TVM_GETITEMSTATE: {
      Node* n = Valid(d, reinterpret_cast<HTREEITEM>(wp));
      return n ? (n->state & static_cast<UINT>(lp)) : 0;
    }
    case TVM_EDITLABELA: return reinterpret_cast<LRESULT>(BeginEdit(h, d, Valid(d, reinterpret_cast<HTREEITEM>(lp))));
    case TVM_GETEDITCONTROL: return reinterpret_cast<LRESULT>(d.edit);
    case TVM_ENDEDITLABELNOW:
      if (!d.edit) return FALSE;
      EndEdit(h, d, wp != 0);
      return TRUE;
    case TVM_GETVISIBLECOUNT: return PerPage(h, d);
    case TVM_HITTEST: {
      auto* ht = reinterpret_cast<TVHITTESTINFO*>(lp);
      if (!ht) return 0;
      ht->hItem = HitTest(h, d, ht->pt, &ht->flags);
      return reinterpret_cast<LRESULT>(ht->hItem);
    }
    case TVM_ENSUREVISIBLE: {
      Node* n = Valid(d, reinterpret_cast<HTREEITEM>(lp));
      if (!n) return FALSE;
      EnsureVisible(h, d, n);
      return TRUE;
    }
    case TVM_SORTCHILDREN:
    case TVM_SORTCHILDRENCB: {
      Node* parent = nullptr;
      std::function<bool(Node*, Node*)> less;
      if (msg == TVM_SORTCHILDREN) {
        HTREEITEM item = reinterpret_cast<HTREEITEM>(lp);
        parent = !item || item == TVI_ROOT ? &d.root : Valid(d, item);
        less = [&](Node* a, Node* b) { return Lower(ItemText(h, d, a)) < Lower(ItemText(h, d, b)); };
      } else {
        auto* cb = reinterpret_cast<const TVSORTCB*>(lp);
        if (!cb || !cb->lpfnCompare) return FALSE;
        parent = !cb->hParent || cb->hParent == TVI_ROOT ? &d.root : Valid(d, cb->hParent);
        less = [cb](Node* a, Node* b) { return cb->lpfnCompare(a->param, b->param, cb->lParam) < 0; };
      }
      if (!parent) return FALSE;
      Sort(parent, wp != 0, less);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case TVM_SETITEMHEIGHT: {
      int old = RowHeight(h, d);
      d.itemHeight = static_cast<short>(LOWORD(wp)) > 0 ? static_cast<short>(LOWORD(wp)) : 0;
      UpdateScroll(h, d);
      return old;
    }
    case TVM_GETITEMHEIGHT: return RowHeight(h, d);
    case TVM_SETBKCOLOR:
    case TVM_SETTEXTCOLOR: {
      COLORREF& c = msg == TVM_SETBKCOLOR ? d.bk : d.fg;
      COLORREF old = c;
      c = static_cast<COLORREF>(lp);
      InvalidateRect(h, nullptr, TRUE);
      return static_cast<LRESULT>(old);
    }
    case TVM_GETBKCOLOR: return static_cast<LRESULT>(d.bk);
    case TVM_GETTEXTCOLOR: return static_cast<LRESULT>(d.fg);
    default: return DefWindowProcA(h, msg, wp, lp);
  }
}

}  // namespace orb::ui
