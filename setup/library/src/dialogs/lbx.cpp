// The extended list box and the bitmap button: subclass records, the list's
// own messages, measuring and drawing.
#include "setuplib/lbx.h"

#include "ui/gdi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

LBX_SUBCLASS* g_chain = nullptr;

LRESULT CALLBACK DialogSubclass(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK ListSubclass(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK ButtonSubclass(HWND h, UINT msg, WPARAM wp, LPARAM lp);

HFONT FontOf(HWND w) {
  HFONT f = w ? reinterpret_cast<HFONT>(SendMessageA(w, WM_GETFONT, 0, 0)) : nullptr;
  return f ? f : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

// Average character width and height of a control's font.
void FontSize(HWND w, int* avgWidth, int* height) {
  HDC dc = GetDC(w);
  HGDIOBJ old = SelectObject(dc, FontOf(w));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  if (avgWidth) {
    // A variable-pitch font reports its pitch with TMPF_FIXED_PITCH set.
    if (tm.tmPitchAndFamily & TMPF_FIXED_PITCH) {
      static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
      SIZE sz{};
      GetTextExtentPoint32A(dc, kLetters, 52, &sz);
      *avgWidth = (sz.cx / 26 + 1) / 2;
    } else {
      *avgWidth = tm.tmAveCharWidth;
    }
    if (*avgWidth <= 0) *avgWidth = 1;
  }
  if (height) *height = tm.tmHeight;
  SelectObject(dc, old);
  ReleaseDC(w, dc);
}

SIZE BitmapSize(HBITMAP b) {
  BITMAP bm{};
  if (b == nullptr || GetObjectA(b, sizeof bm, &bm) == 0) return SIZE{0, 0};
  return SIZE{bm.bmWidth, bm.bmHeight};
}

int TallestBitmap(const LBX_ITEM_ATTR* a) {
  int tallest = 0;
  if (a == nullptr) return 0;
  for (int i = 0; i < std::min<int>(a->bitmapCount, 8); ++i) tallest = std::max<int>(tallest, BitmapSize(a->bitmaps[i]).cy);
  return tallest;
}

// The vertical position of something `size` high in [top, bottom): 0 centred,
// > 0 that far below the top, < 0 its bottom that far above the bottom.
int Place(int top, int bottom, int size, int offset) {
  if (offset == 0) return top + (bottom - top - size) / 2;
  if (offset > 0) return top + offset;
  return bottom + offset - size;
}

// Copies a bitmap to the target; with `transparent` the pixels of the
// transparent colour show the target's background colour instead.
void DrawBitmap(HDC dc, HBITMAP b, int x, int y, BOOL transparent, COLORREF colour, bool invert) {
  SIZE sz = BitmapSize(b);
  if (sz.cx == 0) return;
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, b);
  if (!transparent) {
    BitBlt(dc, x, y, sz.cx, sz.cy, mem, 0, 0, SRCCOPY);
  } else {
    COLORREF bk = GetBkColor(dc);
    for (int j = 0; j < sz.cy; ++j)
      for (int i = 0; i < sz.cx; ++i) {
        COLORREF c = GetPixel(mem, i, j);
        SetPixel(dc, x + i, y + j, (c & 0xFFFFFF) == (colour & 0xFFFFFF) ? bk : c);
      }
  }
  if (invert) {
    RECT r{x, y, x + sz.cx, y + sz.cy};
    InvertRect(dc, &r);
  }
  SelectObject(mem, old);
  DeleteDC(mem);
}

void RegisterDialog(HWND dialog) {
  if (LBXFindSubclass(LBX_KIND_DIALOG, dialog)) return;
  LBX_SUBCLASS rec{};
  rec.kind = LBX_KIND_DIALOG;
  rec.size = sizeof rec;
  rec.window = dialog;
  rec.previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(dialog, GWLP_WNDPROC));
  if (LBXAddSubclass(&rec)) SetWindowLongPtrA(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DialogSubclass));
}

// Restores the window's procedure, drops its record and passes the message on.
LRESULT Unhook(LBX_SUBCLASS* rec, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC prev = rec->previous;
  SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(prev));
  LBXRemoveSubclass(rec->kind, h);
  return CallWindowProcA(prev, h, msg, wp, lp);
}

// ---- the list

LBX_ITEM_ATTR* AttrOf(LBX_LIST_RECORD* r, HWND h, WPARAM index, bool* bad = nullptr) {
  LRESULT v = CallWindowProcA(r->head.previous, h, LB_GETITEMDATA, index, 0);
  if (bad) *bad = v == LB_ERR;
  if (v == LB_ERR) return nullptr;
  return reinterpret_cast<LBX_ITEM_ATTR*>(v);
}

void FreeAll(LBX_LIST_RECORD* r, HWND h) {
  int n = static_cast<int>(CallWindowProcA(r->head.previous, h, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    delete AttrOf(r, h, static_cast<WPARAM>(i));
    CallWindowProcA(r->head.previous, h, LB_SETITEMDATA, static_cast<WPARAM>(i), 0);
  }
}

bool SetPositions(HWND h, int** array, int* count, int n, const int* dialogUnits, bool alsoVisible,
                  LBX_LIST_RECORD* r) {
  std::free(*array);
  *array = nullptr;
  *count = 0;
  if (alsoVisible) {
    std::free(r->visible);
    r->visible = nullptr;
    r->visibleCount = 0;
  }
  if (n <= 0 || dialogUnits == nullptr) return true;
  auto* a = static_cast<int*>(std::calloc(static_cast<size_t>(n), sizeof(int)));
  int* v = alsoVisible ? static_cast<int*>(std::calloc(static_cast<size_t>(n), sizeof(int))) : nullptr;
  if (a == nullptr || (alsoVisible && v == nullptr)) {
    std::free(a);
    std::free(v);
    return false;
  }
  int avg = 1;
  FontSize(h, &avg, nullptr);
  for (int i = 0; i < n; ++i) a[i] = dialogUnits[i] == -1 ? -1 : dialogUnits[i] * avg / 4;
  *array = a;
  *count = n;
  if (alsoVisible) r->visible = v;
  return true;
}

LRESULT AddItem(LBX_LIST_RECORD* r, HWND h, bool insert, WPARAM index, const LBX_ITEM_ATTR* in) {
  if (in == nullptr) return LB_ERR;
  WNDPROC prev = r->head.previous;
  CallWindowProcA(prev, h, WM_SETREDRAW, FALSE, 0);
  if (r->itemHeight == -1) {
    r->adding = TRUE;
    r->addingHeight = TallestBitmap(in);
  }
  LRESULT at = CallWindowProcA(prev, h, insert ? LB_INSERTSTRING : LB_ADDSTRING, index, in->itemData);
  r->adding = FALSE;
  if (at >= 0) {
    auto* attr = new (std::nothrow) LBX_ITEM_ATTR(*in);
    if (attr) {
      attr->bitmapCount = std::min<BYTE>(attr->bitmapCount, 8);
      attr->itemData = 0;
    }
    if (attr == nullptr || CallWindowProcA(prev, h, LB_SETITEMDATA, static_cast<WPARAM>(at),
                                           reinterpret_cast<LPARAM>(attr)) == LB_ERR) {
      delete attr;
      CallWindowProcA(prev, h, LB_DELETESTRING, static_cast<WPARAM>(at), 0);
      at = LB_ERRSPACE;
    } else if (attr->flags & LBX_ITEM_NOHIGHLIGHT) {
      r->flags |= LBX_LIST_HASNOHIGHLIGHT;
    }
  }
  CallWindowProcA(prev, h, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(h, nullptr, TRUE);
  return at;
}

LRESULT CALLBACK ListSubclass(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* r = reinterpret_cast<LBX_LIST_RECORD*>(LBXFindSubclass(LBX_KIND_LIST, h));
  if (r == nullptr) return DefWindowProcA(h, msg, wp, lp);
  WNDPROC prev = r->head.previous;
  switch (msg) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      LBX_ITEM_ATTR empty{};
      empty.itemData = lp;
      return AddItem(r, h, msg == LB_INSERTSTRING, wp, &empty);
    }
    case LBX_ADDITEM:
    case LBX_INSERTITEM:
      return AddItem(r, h, msg == LBX_INSERTITEM, wp, reinterpret_cast<const LBX_ITEM_ATTR*>(lp));
    case LB_DELETESTRING: {
      LBX_ITEM_ATTR* a = AttrOf(r, h, wp);
      LRESULT res = CallWindowProcA(prev, h, msg, wp, lp);
      if (res != LB_ERR) delete a;
      return res;
    }
    case LB_RESETCONTENT: FreeAll(r, h); break;
    case LB_SETTABSTOPS:
      if (!SetPositions(h, &r->tabs, &r->tabCount, static_cast<int>(wp), reinterpret_cast<const int*>(lp), false, r))
        return FALSE;
      break;
    case LBX_SETCOLUMNS:
      return SetPositions(h, &r->columns, &r->columnCount, static_cast<int>(wp), reinterpret_cast<const int*>(lp), true,
                          r)
                 ? TRUE
                 : FALSE;
    case LB_GETITEMDATA: {
      bool bad = false;
      LBX_ITEM_ATTR* a = AttrOf(r, h, wp, &bad);
      if (bad) return LB_ERR;
      return a ? a->itemData : 0;
    }
    case LB_SETITEMDATA: {
      bool bad = false;
      LBX_ITEM_ATTR* a = AttrOf(r, h, wp, &bad);
      if (bad) return LB_ERR;
      if (a == nullptr) {
        a = new (std::nothrow) LBX_ITEM_ATTR{};
        if (a == nullptr) return LB_ERRSPACE;
        if (CallWindowProcA(prev, h, LB_SETITEMDATA, wp, reinterpret_cast<LPARAM>(a)) == LB_ERR) {
          delete a;
          return LB_ERR;
        }
      }
      a->itemData = lp;
      return TRUE;
    }
    case LBX_GETITEMATTR: {
      bool bad = false;
      LBX_ITEM_ATTR* a = AttrOf(r, h, wp, &bad);
      return bad ? LB_ERR : reinterpret_cast<LRESULT>(a);
    }
    case LBX_SETITEMATTR: {
      bool bad = false;
      LBX_ITEM_ATTR* old = AttrOf(r, h, wp, &bad);
      if (bad || lp == 0) return LB_ERR;
      auto* a = new (std::nothrow) LBX_ITEM_ATTR(*reinterpret_cast<const LBX_ITEM_ATTR*>(lp));
      if (a == nullptr) return -2;
      a->bitmapCount = std::min<BYTE>(a->bitmapCount, 8);
      LRESULT res = CallWindowProcA(prev, h, LB_SETITEMDATA, wp, reinterpret_cast<LPARAM>(a));
      if (res == LB_ERR) {
        delete a;
        return res;
      }
      delete old;
      if (a->flags & LBX_ITEM_NOHIGHLIGHT) r->flags |= LBX_LIST_HASNOHIGHLIGHT;
      InvalidateRect(h, nullptr, TRUE);
      return res;
    }
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      if (r->flags & LBX_LIST_RIGHTBUTTON)
        CallWindowProcA(prev, h, msg == WM_RBUTTONDOWN ? WM_LBUTTONDOWN : WM_LBUTTONUP, wp & ~MK_RBUTTON, lp);
      break;
    case WM_DESTROY:
      // The list box lets its items go with its window: their records first.
      FreeAll(r, h);
      break;
    case WM_NCDESTROY:
      FreeAll(r, h);
      std::free(r->tabs);
      std::free(r->columns);
      std::free(r->visible);
      std::free(r->selection);
      return Unhook(&r->head, h, msg, wp, lp);
    default: break;
  }
  return CallWindowProcA(prev, h, msg, wp, lp);
}

// Keeps items from staying selected: all of them (flag bit 0) or those marked
// never to be highlighted.
void Deselect(LBX_LIST_RECORD* r, HWND list) {
  LRESULT n = SendMessageA(list, LB_GETSELCOUNT, 0, 0);
  if (n == LB_ERR || n <= 0) return;
  if (r->selectionCapacity < n) {
    auto* grown = static_cast<int*>(std::realloc(r->selection, static_cast<size_t>(n) * sizeof(int)));
    if (grown == nullptr) return;
    r->selection = grown;
    r->selectionCapacity = static_cast<int>(n);
  }
  int got = static_cast<int>(SendMessageA(list, LB_GETSELITEMS, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(r->selection)));
  for (int i = 0; i < got; ++i) {
    int item = r->selection[i];
    bool drop = (r->flags & LBX_LIST_NOSELECTION) != 0;
    if (!drop) {
      auto* a = reinterpret_cast<LBX_ITEM_ATTR*>(SendMessageA(list, LBX_GETITEMATTR, static_cast<WPARAM>(item), 0));
      drop = a != nullptr && reinterpret_cast<LRESULT>(a) != LB_ERR && (a->flags & LBX_ITEM_NOHIGHLIGHT);
    }
    if (drop) SendMessageA(list, LB_SELITEMRANGE, FALSE, MAKELPARAM(item, item));
  }
}

LRESULT CALLBACK DialogSubclass(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  LBX_SUBCLASS* self = LBXFindSubclass(LBX_KIND_DIALOG, h);
  if (self == nullptr) return DefWindowProcA(h, msg, wp, lp);
  switch (msg) {
    case WM_DRAWITEM: {
      const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      LBX_SUBCLASS* c = dis ? LBXFindSubclass(LBX_KIND_ANY, dis->hwndItem) : nullptr;
      if (c && c->kind == LBX_KIND_LIST) return LBXDrawItem(reinterpret_cast<LBX_LIST_RECORD*>(c), dis);
      if (c && c->kind == LBX_KIND_BUTTON) return LBXDrawBitmapButton(reinterpret_cast<LBX_BUTTON_RECORD*>(c), dis);
      break;
    }
    case WM_MEASUREITEM: {
      auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      LBX_SUBCLASS* c = mis ? LBXFindSubclass(LBX_KIND_LIST, GetDlgItem(h, static_cast<int>(mis->CtlID))) : nullptr;
      if (c) return LBXMeasureItem(reinterpret_cast<LBX_LIST_RECORD*>(c), mis);
      break;
    }
    case WM_DELETEITEM: {
      const auto* di = reinterpret_cast<const DELETEITEMSTRUCT*>(lp);
      if (di && LBXFindSubclass(LBX_KIND_ANY, di->hwndItem)) return TRUE;
      break;
    }
    case WM_COMMAND:
      if (HIWORD(wp) == LBN_SELCHANGE) {
        auto* r = reinterpret_cast<LBX_LIST_RECORD*>(LBXFindSubclass(LBX_KIND_LIST, reinterpret_cast<HWND>(lp)));
        if (r && (r->flags & (LBX_LIST_NOSELECTION | LBX_LIST_HASNOHIGHLIGHT)))
          Deselect(r, reinterpret_cast<HWND>(lp));
      }
      break;
    case WM_NCDESTROY: return Unhook(self, h, msg, wp, lp);
    default: break;
  }
  return CallWindowProcA(self->previous, h, msg, wp, lp);
}

// ---- the button

// Pen colours of the frames.
const int kPens[5] = {COLOR_WINDOWFRAME, COLOR_BTNFACE, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT, COLOR_3DLIGHT};
enum : BYTE { F = 0, B = 1, S = 2, H = 3, L = 4 };

// Rings from the outside in, four per look: rest, focused, pushed, pushed and
// focused, toggled, toggled and focused; then a sunken and a raised frame of
// pictures. The first ring of each look is the frame of the focused or
// default button, which a thin frame leaves out.
const LBX_RING kFlat[32] = {
    {{B, B, B, B}}, {{H, F, F, H}}, {{L, S, S, L}}, {{B, B, B, B}},  // rest
    {{F, F, F, F}}, {{H, F, F, H}}, {{L, S, S, L}}, {{B, B, B, B}},  // focused
    {{B, B, B, B}}, {{S, S, S, S}}, {{B, B, B, B}}, {{B, B, B, B}},  // pushed
    {{F, F, F, F}}, {{S, S, S, S}}, {{B, B, B, B}}, {{B, B, B, B}},  // pushed, focused
    {{B, B, B, B}}, {{S, H, H, S}}, {{F, L, L, F}}, {{B, B, B, B}},  // toggled
    {{F, F, F, F}}, {{S, H, H, S}}, {{F, L, L, F}}, {{B, B, B, B}},  // toggled, focused
    {{B, B, B, B}}, {{S, H, H, S}}, {{F, L, L, F}}, {{B, B, B, B}},  // picture, sunken
    {{B, B, B, B}}, {{H, F, F, H}}, {{L, S, S, L}}, {{B, B, B, B}},  // picture, raised
};
const LBX_RING kRaised[32] = {
    {{F, F, F, F}}, {{H, S, S, H}}, {{H, S, S, H}}, {{B, B, B, B}},  // rest
    {{F, F, F, F}}, {{F, F, F, F}}, {{H, S, S, H}}, {{H, S, S, H}},  // focused
    {{F, F, F, F}}, {{S, B, B, S}}, {{B, B, B, B}}, {{B, B, B, B}},  // pushed
    {{F, F, F, F}}, {{F, F, F, F}}, {{S, B, B, S}}, {{B, B, B, B}},  // pushed, focused
    {{F, F, F, F}}, {{S, H, H, S}}, {{S, L, L, S}}, {{B, B, B, B}},  // toggled
    {{F, F, F, F}}, {{F, F, F, F}}, {{S, H, H, S}}, {{S, L, L, S}},  // toggled, focused
    {{F, F, F, F}}, {{S, H, H, S}}, {{S, H, H, S}}, {{B, B, B, B}},  // picture, sunken
    {{F, F, F, F}}, {{H, S, S, H}}, {{H, S, S, H}}, {{B, B, B, B}},  // picture, raised
};

void Stroke(HDC dc, int pen, int x1, int y1, int x2, int y2) {
  HPEN p = CreatePen(PS_SOLID, 1, GetSysColor(kPens[pen]));
  HGDIOBJ old = SelectObject(dc, p);
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
  SelectObject(dc, old);
  DeleteObject(p);
}

void Ring(HDC dc, const LBX_RING& ring, const RECT& r) {
  Stroke(dc, ring.pens[0], r.left, r.top, r.right - 1, r.top);         // top
  Stroke(dc, ring.pens[3], r.left, r.top, r.left, r.bottom - 1);       // left
  Stroke(dc, ring.pens[1], r.right - 1, r.top, r.right - 1, r.bottom);  // right
  Stroke(dc, ring.pens[2], r.left, r.bottom - 1, r.right, r.bottom - 1);  // bottom
}

// The caption without its "&" marks; *underline = index of the marked
// character, -1 none.
std::string Caption(const char* text, int* underline) {
  std::string out;
  *underline = -1;
  for (const char* p = text; *p; ++p) {
    if (*p == '&') {
      if (p[1] == '&') {
        out += '&';
        ++p;
        continue;
      }
      if (p[1] != 0) *underline = static_cast<int>(out.size());
      continue;
    }
    out += *p;
  }
  return out;
}

LRESULT CALLBACK ButtonSubclass(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* r = reinterpret_cast<LBX_BUTTON_RECORD*>(LBXFindSubclass(LBX_KIND_BUTTON, h));
  if (r == nullptr) return DefWindowProcA(h, msg, wp, lp);
  WNDPROC prev = r->head.previous;
  bool toggle = (r->flags & LBX_BUTTON_TOGGLE) != 0;
  switch (msg) {
    case BM_GETSTATE:
      if (toggle) return r->toggled ? 1 : 0;
      break;
    case BM_SETSTATE:
      if (toggle && wp == 0 && (CallWindowProcA(prev, h, BM_GETSTATE, 0, 0) & BST_PUSHED)) {
        r->toggled = !r->toggled;
        InvalidateRect(h, nullptr, FALSE);
      }
      break;
    case WM_LBUTTONUP:
    case WM_KEYUP:
      // This window system releases a button without BM_SETSTATE: a release
      // of a pushed toggle flips it here.
      if (toggle && (msg == WM_LBUTTONUP || wp == VK_SPACE) &&
          (CallWindowProcA(prev, h, BM_GETSTATE, 0, 0) & BST_PUSHED)) {
        r->toggled = !r->toggled;
        InvalidateRect(h, nullptr, FALSE);
      }
      break;
    case WM_NCDESTROY:
      if (r->up) DeleteObject(r->up);
      if (r->down) DeleteObject(r->down);
      return Unhook(&r->head, h, msg, wp, lp);
    default: break;
  }
  return CallWindowProcA(prev, h, msg, wp, lp);
}

}  // namespace

LBX_SUBCLASS* LBXFindSubclass(DWORD kind, HWND window) {
  for (LBX_SUBCLASS* r = g_chain; r != nullptr; r = r->next)
    if (r->window == window && (kind == LBX_KIND_ANY || r->kind == kind)) return r;
  return nullptr;
}

LBX_SUBCLASS* LBXAddSubclass(const LBX_SUBCLASS* record) {
  if (record == nullptr || record->size < sizeof(LBX_SUBCLASS) || LBXFindSubclass(record->kind, record->window)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* copy = static_cast<LBX_SUBCLASS*>(std::malloc(record->size));
  if (copy == nullptr) return nullptr;
  std::memcpy(static_cast<void*>(copy), record, record->size);
  copy->next = g_chain;
  copy->backLink = &g_chain;
  if (g_chain) g_chain->backLink = &copy->next;
  g_chain = copy;
  return copy;
}

BOOL LBXRemoveSubclass(DWORD kind, HWND window) {
  LBX_SUBCLASS* r = LBXFindSubclass(kind, window);
  if (r == nullptr) return FALSE;
  *r->backLink = r->next;
  if (r->next) r->next->backLink = r->backLink;
  std::free(r);
  return TRUE;
}

BOOL LBXInstallListBox(HWND dialog, int id, int itemHeight, int textOffset, int bitmapOffset, DWORD flags,
                       BOOL transparent, COLORREF transparentColour) {
  HWND list = GetDlgItem(dialog, id);
  if (list == nullptr || LBXFindSubclass(LBX_KIND_LIST, list)) return FALSE;
  DWORD style = static_cast<DWORD>(GetWindowLongA(list, GWL_STYLE));
  if (!(style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) || !(style & LBS_HASSTRINGS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RegisterDialog(dialog);
  LBX_LIST_RECORD rec{};
  rec.head.kind = LBX_KIND_LIST;
  rec.head.size = sizeof rec;
  rec.head.window = list;
  rec.head.previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(list, GWLP_WNDPROC));
  rec.itemHeight = itemHeight;
  rec.textOffset = textOffset;
  rec.bitmapOffset = bitmapOffset;
  rec.flags = flags & (LBX_LIST_NOSELECTION | LBX_LIST_RIGHTBUTTON);
  rec.transparent = transparent;
  rec.transparentColour = transparentColour;
  if (!LBXAddSubclass(&rec.head)) return FALSE;
  SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ListSubclass));
  // A list of fixed height was measured when the dialog created it, before
  // it had a record: it gets its height now.
  if (style & LBS_OWNERDRAWFIXED) {
    MEASUREITEMSTRUCT mis{ODT_LISTBOX, static_cast<UINT>(id), 0, 0, 0, 0};
    LBXMeasureItem(reinterpret_cast<LBX_LIST_RECORD*>(LBXFindSubclass(LBX_KIND_LIST, list)), &mis);
    SendMessageA(list, LB_SETITEMHEIGHT, 0, static_cast<LPARAM>(mis.itemHeight));
  }
  return TRUE;
}

BOOL LBXInstallBitmapButton(HINSTANCE module, HWND dialog, int id, UINT upId, UINT downId, int textOffset,
                            int bitmapOffset, DWORD flags, BOOL transparent, COLORREF transparentColour) {
  HWND button = GetDlgItem(dialog, id);
  if (button == nullptr || LBXFindSubclass(LBX_KIND_BUTTON, button)) return FALSE;
  if ((static_cast<DWORD>(GetWindowLongA(button, GWL_STYLE)) & BS_TYPEMASK) != BS_OWNERDRAW) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HBITMAP up = LoadBitmapA(module, MAKEINTRESOURCEA(upId));
  if (up == nullptr) return FALSE;
  HBITMAP down = downId ? LoadBitmapA(module, MAKEINTRESOURCEA(downId)) : nullptr;
  LBX_BUTTON_RECORD rec{};
  rec.head.kind = LBX_KIND_BUTTON;
  rec.head.size = sizeof rec;
  rec.head.window = button;
  rec.head.previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(button, GWLP_WNDPROC));
  rec.up = up;
  rec.down = down;
  rec.textOffset = textOffset;
  rec.bitmapOffset = bitmapOffset;
  bool flat = LOBYTE(LOWORD(GetVersion())) >= 4;
  rec.flags = flags | (flat ? (LBX_BUTTON_THIN | LBX_BUTTON_CORNERS_FRAME) : 0);
  rec.patterns = flat ? kFlat : kRaised;
  rec.toggled = (flags & LBX_BUTTON_TOGGLED) ? TRUE : FALSE;
  rec.transparent = transparent;
  rec.transparentColour = transparentColour;
  RegisterDialog(dialog);
  if (!LBXAddSubclass(&rec.head)) {
    DeleteObject(up);
    if (down) DeleteObject(down);
    return FALSE;
  }
  SetWindowLongPtrA(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ButtonSubclass));
  if (flags & LBX_BUTTON_PICTURE) EnableWindow(button, FALSE);
  InvalidateRect(button, nullptr, TRUE);
  return TRUE;
}

BOOL LBXMeasureItem(LBX_LIST_RECORD* r, MEASUREITEMSTRUCT* mis) {
  if (mis == nullptr) return FALSE;
  int fontH = 0;
  FontSize(r ? r->head.window : nullptr, nullptr, &fontH);
  if (r == nullptr || r->itemHeight == 0) {
    mis->itemHeight = static_cast<UINT>(fontH);
  } else if (r->itemHeight > 0) {
    mis->itemHeight = static_cast<UINT>(r->itemHeight);
  } else {
    int tallest = r->adding ? r->addingHeight : TallestBitmap(reinterpret_cast<LBX_ITEM_ATTR*>(mis->itemData));
    mis->itemHeight = static_cast<UINT>(tallest > 0 ? tallest : fontH);
  }
  return TRUE;
}

BOOL LBXDrawItem(LBX_LIST_RECORD* r, const DRAWITEMSTRUCT* dis) {
  if (r == nullptr || dis == nullptr) return FALSE;
  HDC dc = dis->hDC;
  RECT rc = dis->rcItem;
  if (dis->itemID == static_cast<UINT>(-1)) {
    if (dis->itemState & ODS_FOCUS) DrawFocusRect(dc, &rc);
    return TRUE;
  }
  if (dis->itemAction == ODA_FOCUS) {
    DrawFocusRect(dc, &rc);
    return TRUE;
  }
  const auto* a = reinterpret_cast<const LBX_ITEM_ATTR*>(dis->itemData);
  int fontH = 0;
  FontSize(r->head.window, nullptr, &fontH);
  if (rc.bottom == rc.top) {
    MEASUREITEMSTRUCT mis{ODT_LISTBOX, 0, dis->itemID, 0, 0, dis->itemData};
    LBXMeasureItem(r, &mis);
    rc.bottom = rc.top + static_cast<int>(mis.itemHeight);
  }
  int saved = SaveDC(dc);
  IntersectClipRect(dc, rc.left, rc.top, rc.right, rc.bottom);
  bool noHighlight = (r->flags & LBX_LIST_NOSELECTION) || (a && (a->flags & LBX_ITEM_NOHIGHLIGHT));
  bool highlighted = (dis->itemState & ODS_SELECTED) && !noHighlight;
  COLORREF bg = GetSysColor(highlighted ? COLOR_HIGHLIGHT : COLOR_WINDOW);
  HBRUSH brush = CreateSolidBrush(bg);
  FillRect(dc, &rc, brush);
  DeleteObject(brush);
  SetBkColor(dc, bg);
  SetTextColor(dc, GetSysColor((dis->itemState & ODS_DISABLED) ? COLOR_GRAYTEXT
                               : highlighted                  ? COLOR_HIGHLIGHTTEXT
                                                              : COLOR_WINDOWTEXT));
  // Bitmaps from the left, each in the next column that the item shows, or
  // at the running position when the columns have run out.
  int x = rc.left + 3;
  int column = 0;
  WORD mask = a ? a->columnMask : 0;
  r->visibleCount = 0;
  auto hidden = [mask](int c) { return c < 16 && (mask & (0x8000 >> c)) != 0; };
  for (int i = 0; a && i < std::min<int>(a->bitmapCount, 8); ++i) {
    SIZE sz = BitmapSize(a->bitmaps[i]);
    while (column < r->columnCount && hidden(column)) ++column;
    int bx;
    if (column < r->columnCount && r->columns[column] != -1) {
      bx = rc.left + r->columns[column];
      if (r->visible) r->visible[r->visibleCount++] = r->columns[column] + sz.cx;
      ++column;
    } else {
      bx = x;
      x += sz.cx + 2;
    }
    DrawBitmap(dc, a->bitmaps[i], bx, Place(rc.top, rc.bottom, sz.cy, r->bitmapOffset), r->transparent,
               r->transparentColour, false);
  }
  // The text, tab-separated, in the list's tab stops or in the columns left.
  char text[1024] = "";
  LRESULT len = CallWindowProcA(r->head.previous, r->head.window, LB_GETTEXTLEN, dis->itemID, 0);
  if (len > 0 && len < static_cast<LRESULT>(sizeof text)) {
    CallWindowProcA(r->head.previous, r->head.window, LB_GETTEXT, dis->itemID, reinterpret_cast<LPARAM>(text));
    const int* tabs = r->tabs;
    int tabCount = r->tabCount;
    if (a && (a->flags & LBX_ITEM_COLUMNS)) {
      for (; column < r->columnCount; ++column)
        if (!hidden(column) && r->visible) r->visible[r->visibleCount++] = r->columns[column];
      tabs = r->visible;
      tabCount = r->visibleCount;
    }
    int y = r->textOffset == 0 && r->itemHeight == 0 ? rc.top : Place(rc.top, rc.bottom, fontH, r->textOffset);
    SetBkMode(dc, TRANSPARENT);
    SelectObject(dc, FontOf(r->head.window));
    TabbedTextOutA(dc, x, y, text, static_cast<int>(len), tabCount, tabs, rc.left);
  }
  RestoreDC(dc, saved);
  if (dis->itemState & ODS_FOCUS) DrawFocusRect(dc, &rc);
  return TRUE;
}

BOOL LBXDrawBitmapButton(LBX_BUTTON_RECORD* b, const DRAWITEMSTRUCT* dis) {
  if (b == nullptr || dis == nullptr) return FALSE;
  DWORD f = b->flags;
  bool picture = (f & LBX_BUTTON_PICTURE) != 0;
  if (picture && !(dis->itemAction & ODA_DRAWENTIRE)) return TRUE;
  HDC dc = dis->hDC;
  RECT rc = dis->rcItem;
  bool enabled = !(dis->itemState & ODS_DISABLED) && IsWindowEnabled(dis->hwndItem);
  bool focused = (dis->itemState & ODS_FOCUS) != 0;
  bool pushed = (dis->itemState & ODS_SELECTED) != 0;
  bool toggle = (f & LBX_BUTTON_TOGGLE) != 0;
  bool thin = (f & LBX_BUTTON_THIN) != 0;
  bool framed = !picture || (f & (LBX_BUTTON_FRAME_SUNKEN | LBX_BUTTON_FRAME_RAISED));
  if (framed) {
    int start;
    if (picture) {
      start = (f & 0x0300) == 0x0300 ? 24 : 28;
    } else {
      int state = toggle && b->toggled ? 4 : pushed ? 2 : 0;
      start = 4 * (state + (focused ? 1 : 0));
    }
    if (thin) ++start;
    RECT ring = rc;
    for (int i = 0; i < (thin ? 3 : 4); ++i) {
      Ring(dc, b->patterns[start + i], ring);
      InflateRect(&ring, -1, -1);
    }
    if ((f & (LBX_BUTTON_CORNERS | LBX_BUTTON_CORNERS_FRAME)) && !thin) {
      COLORREF c = GetSysColor((f & LBX_BUTTON_CORNERS_FRAME) ? COLOR_WINDOWFRAME : COLOR_BTNFACE);
      SetPixel(dc, rc.left, rc.top, c);
      SetPixel(dc, rc.right - 1, rc.top, c);
      SetPixel(dc, rc.left, rc.bottom - 1, c);
      SetPixel(dc, rc.right - 1, rc.bottom - 1, c);
    }
    rc = ring;
  }
  HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  FillRect(dc, &rc, face);
  DeleteObject(face);
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  int shift = toggle ? (b->toggled ? 1 : 0) : (pushed && !picture ? 2 : 0);
  RECT content = rc;
  OffsetRect(&content, shift, shift);
  // The bitmap.
  HBITMAP bmp = b->up;
  bool invert = false;
  if (picture) {
    bmp = b->up;
  } else if (toggle) {
    bmp = b->toggled && b->down ? b->down : b->up;
    invert = !enabled;
  } else if (!enabled) {
    if (b->down) {
      bmp = b->down;
    } else {
      invert = true;
    }
  }
  SIZE sz = BitmapSize(bmp);
  int bx = content.left + (content.right - content.left - sz.cx) / 2;
  DrawBitmap(dc, bmp, bx, Place(content.top, content.bottom, sz.cy, b->bitmapOffset), b->transparent,
             b->transparentColour, invert);
  // The caption.
  RECT focusRect = rc;
  InflateRect(&focusRect, -2, -2);
  bool captionDrawn = false;
  if (f & LBX_BUTTON_CAPTION) {
    char raw[256] = "";
    GetWindowTextA(dis->hwndItem, raw, sizeof raw);
    int underline = -1;
    std::string text = Caption(raw, &underline);
    HGDIOBJ oldFont = SelectObject(dc, FontOf(dis->hwndItem));
    SIZE ts{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &ts);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    int tx;
    if ((f & LBX_BUTTON_CAPTION_LEFT) == LBX_BUTTON_CAPTION_LEFT)
      tx = content.left + 2;
    else if ((f & LBX_BUTTON_CAPTION_RIGHT) == LBX_BUTTON_CAPTION_RIGHT)
      tx = content.right - 2 - ts.cx;
    else
      tx = content.left + (content.right - content.left - ts.cx) / 2;
    int ty = Place(content.top, content.bottom, tm.tmHeight, b->textOffset);
    COLORREF colour = GetSysColor(!enabled && !picture ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
    SetTextColor(dc, colour);
    SetBkMode(dc, TRANSPARENT);
    TextOutA(dc, tx, ty, text.c_str(), static_cast<int>(text.size()));
    if (underline >= 0) {
      SIZE before{}, ch{};
      GetTextExtentPoint32A(dc, text.c_str(), underline, &before);
      GetTextExtentPoint32A(dc, text.c_str() + underline, 1, &ch);
      HPEN pen = CreatePen(PS_SOLID, 1, colour);
      HGDIOBJ old = SelectObject(dc, pen);
      MoveToEx(dc, tx + before.cx, ty + tm.tmAscent + 1, nullptr);
      LineTo(dc, tx + before.cx + ch.cx, ty + tm.tmAscent + 1);
      SelectObject(dc, old);
      DeleteObject(pen);
    }
    // The focus goes around the caption without its blanks at both ends.
    size_t first = text.find_first_not_of(' ');
    if (first != std::string::npos) {
      size_t last = text.find_last_not_of(' ');
      SIZE lead{}, body{};
      GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(first), &lead);
      GetTextExtentPoint32A(dc, text.c_str() + first, static_cast<int>(last - first + 1), &body);
      focusRect = RECT{tx + lead.cx - 1, ty - 1, tx + lead.cx + body.cx + 1, ty + tm.tmHeight + 1};
      captionDrawn = true;
    }
    SelectObject(dc, oldFont);
  }
  if (!picture && !(f & LBX_BUTTON_NOFOCUS) && focused) {
    if (!captionDrawn || (f & LBX_BUTTON_FOCUS_FACE)) {
      focusRect = rc;
      InflateRect(&focusRect, -2, -2);
    }
    DrawFocusRect(dc, &focusRect);
  }
  return TRUE;
}

BOOL DLGSetTabStops(HWND dialog, int listId, const int* headerIds, int count, BOOL extended) {
  HWND list = GetDlgItem(dialog, listId);
  if (list == nullptr || headerIds == nullptr || count <= 0) return FALSE;
  RECT lr;
  GetWindowRect(list, &lr);
  int avg = 1;
  FontSize(list, &avg, nullptr);
  std::vector<int> units;
  for (int i = 0; i < count; ++i) {
    HWND header = GetDlgItem(dialog, headerIds[i]);
    if (header == nullptr) return FALSE;
    RECT hr;
    GetWindowRect(header, &hr);
    units.push_back((hr.left - lr.left) * 4 / avg);
  }
  return SendMessageA(list, extended ? LBX_SETCOLUMNS : LB_SETTABSTOPS, static_cast<WPARAM>(count),
                      reinterpret_cast<LPARAM>(units.data())) != 0;
}
