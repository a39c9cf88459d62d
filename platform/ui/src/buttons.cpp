// Buttons, statics and scroll bar controls; registration of the built-in
// classes and what the controls share.
#include <algorithm>
#include <cstring>

#include "internal.h"
#include "paint.h"

namespace orb::ui {

ATOM RegisterSystemClass(const char* name, WNDPROC proc, UINT style, int wndExtra, HBRUSH bg, ATOM atom);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboProc(HWND, UINT, WPARAM, LPARAM);
void RegisterCommonControlClasses();

// ------------------------------------------------------------ shared

template <class T>
T* Data(HWND h) {
  auto w = W(h);
  return w ? static_cast<T*>(w->ctl.get()) : nullptr;
}

template <class T>
T* EnsureData(HWND h) {
  auto w = W(h);
  if (!w) return nullptr;
  if (!w->ctl) w->ctl = std::make_unique<T>();
  return static_cast<T*>(w->ctl.get());
}

HFONT ControlFont(HWND h) {
  auto* d = Data<FontHolder>(h);
  return d && d->font ? d->font : SystemFont();
}

void SetControlFont(HWND h, HFONT f) {
  if (auto* d = Data<FontHolder>(h)) d->font = f;
}

// Asks the parent for the colours and brush of a control and fills its
// background.
HBRUSH ControlColors(HWND h, HDC dc, UINT msg) {
  HWND parent = GetParent(h);
  HBRUSH b = nullptr;
  if (parent) b = reinterpret_cast<HBRUSH>(SendMessageA(parent, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h)));
  if (!b) b = reinterpret_cast<HBRUSH>(DefWindowProcA(h, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h)));
  return b;
}

void SendDrawItem(HWND h, UINT type, UINT item, UINT action, UINT state, HDC dc, RECT r, ULONG_PTR data) {
  DRAWITEMSTRUCT dis{type, static_cast<UINT>(GetDlgCtrlID(h)), item, action, state, h, dc, r, data};
  HWND parent = GetParent(h);
  if (parent) SendMessageA(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
}

// ------------------------------------------------------------ buttons

namespace {

struct ButtonData : FontHolder {
  UINT check = BST_UNCHECKED;
  bool pushed = false;
  bool focus = false;
  bool tracking = false;
  HANDLE image = nullptr;
};

DWORD Type(HWND h) { return static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)) & BS_TYPEMASK; }

bool IsRadio(DWORD t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }
bool IsCheck(DWORD t) { return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE; }
bool IsPush(DWORD t) { return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON || t == BS_USERBUTTON || t == BS_PUSHBOX; }

void PaintButton(HWND h, HDC dc) {
  auto* d = Data<ButtonData>(h);
  if (!d) return;
  DWORD style = static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE));
  DWORD t = style & BS_TYPEMASK;
  RECT r;
  GetClientRect(h, &r);
  bool enabled = IsWindowEnabled(h);
  if (t == BS_OWNERDRAW) {
    UINT state = (d->pushed ? ODS_SELECTED : 0) | (d->focus ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
    SendDrawItem(h, ODT_BUTTON, 0, ODA_DRAWENTIRE, state, dc, r, 0);
    return;
  }
  SelectObject(dc, ControlFont(h));
  char text[512];
  GetWindowTextA(h, text, sizeof text);
  if (IsPush(t) || (style & BS_PUSHLIKE)) {
    bool def = t == BS_DEFPUSHBUTTON;
    bool down = d->pushed || ((style & BS_PUSHLIKE) && d->check == BST_CHECKED);
    FillSolid(dc, r, SysColor(COLOR_BTNFACE));
    RECT f = r;
    if (def) f = PaintRing(dc, f, SysColor(COLOR_WINDOWFRAME));
    if (down)
      PaintRing(dc, f, SysColor(COLOR_BTNSHADOW));
    else
      PaintLook(dc, f, looks::kButton);
    RECT tr = r;
    if (down) OffsetRect(&tr, 1, 1);
    SetBkMode(dc, TRANSPARENT);
    if (d->image && (style & (BS_BITMAP | BS_ICON))) {
      if (style & BS_ICON) {
        DrawIcon(dc, (tr.left + tr.right - 32) / 2, (tr.top + tr.bottom - 32) / 2, static_cast<HICON>(d->image));
      } else {
        BITMAP bm{};
        GetObjectA(d->image, sizeof bm, &bm);
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, d->image);
        BitBlt(dc, (tr.left + tr.right - bm.bmWidth) / 2, (tr.top + tr.bottom - bm.bmHeight) / 2, bm.bmWidth,
               bm.bmHeight, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
      }
    } else {
      SetTextColor(dc, enabled ? SysColor(COLOR_BTNTEXT) : SysColor(COLOR_GRAYTEXT));
      DrawTextA(dc, text, -1, &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    if (d->focus) {
      RECT fr = r;
      InflateRect(&fr, -4, -4);
      DrawFocusRect(dc, &fr);
    }
    return;
  }
  HBRUSH bg = ControlColors(h, dc, WM_CTLCOLORSTATIC);
  if (t == BS_GROUPBOX) {
    // Only the frame and the caption: the controls inside stay as they are.
    SIZE s{0, 0};
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &s);
    int mid = s.cy / 2;
    PaintLook(dc, RECT{r.left, r.top + mid, r.right, r.bottom}, looks::kEtched);
    if (text[0]) {
      RECT tr{r.left + 8, r.top, r.left + 8, r.top + s.cy};
      DrawTextA(dc, text, -1, &tr, DT_CALCRECT | DT_SINGLELINE);
      tr.right += 2;
      tr.left -= 1;
      if (bg) FillRect(dc, &tr, bg);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, enabled ? SysColor(COLOR_WINDOWTEXT) : SysColor(COLOR_GRAYTEXT));
      OffsetRect(&tr, 1, 0);
      DrawTextA(dc, text, -1, &tr, DT_SINGLELINE);
    }
    return;
  }
  if (bg) FillRect(dc, &r, bg);
  // Check boxes and radio buttons: a 13-pixel mark and the text beside it.
  bool left = (style & BS_LEFTTEXT) != 0;
  int box = 13;
  int by = (r.top + r.bottom - box) / 2;
  int bx = left ? r.right - box : r.left;
  RECT b{bx, by, bx + box, by + box};
  if (IsRadio(t)) {
    HBRUSH white = CreateSolidBrush(d->pushed ? SysColor(COLOR_BTNFACE) : SysColor(COLOR_WINDOW));
    HPEN pen = CreatePen(PS_SOLID, 1, SysColor(COLOR_BTNSHADOW));
    HGDIOBJ ob = SelectObject(dc, white), op = SelectObject(dc, pen);
    Ellipse(dc, b.left, b.top, b.right - 1, b.bottom - 1);
    SelectObject(dc, ob);
    SelectObject(dc, op);
    DeleteObject(white);
    DeleteObject(pen);
    if (d->check == BST_CHECKED) {
      HBRUSH dot = CreateSolidBrush(enabled ? SysColor(COLOR_WINDOWTEXT) : SysColor(COLOR_GRAYTEXT));
      HGDIOBJ o2 = SelectObject(dc, dot);
      HGDIOBJ p2 = SelectObject(dc, GetStockObject(NULL_PEN));
      Ellipse(dc, b.left + 4, b.top + 4, b.left + 9, b.top + 9);
      SelectObject(dc, o2);
      SelectObject(dc, p2);
      DeleteObject(dot);
    }
  } else {
    FillSolid(dc, b, d->pushed || d->check == BST_INDETERMINATE || !enabled ? SysColor(COLOR_BTNFACE) : SysColor(COLOR_WINDOW));
    PaintLook(dc, b, looks::kSunken);
    if (d->check != BST_UNCHECKED) {
      COLORREF c = d->check == BST_INDETERMINATE || !enabled ? SysColor(COLOR_GRAYTEXT) : SysColor(COLOR_WINDOWTEXT);
      for (int k = 0; k < 3; ++k) {
        SetPixel(dc, b.left + 3 + k, b.top + 5 + k, c);
        SetPixel(dc, b.left + 3 + k, b.top + 6 + k, c);
        SetPixel(dc, b.left + 3 + k, b.top + 7 + k, c);
      }
      for (int k = 0; k < 4; ++k) {
        SetPixel(dc, b.left + 6 + k, b.top + 6 - k, c);
        SetPixel(dc, b.left + 6 + k, b.top + 7 - k, c);
        SetPixel(dc, b.left + 6 + k, b.top + 8 - k, c);
      }
    }
  }
  RECT tr = left ? RECT{r.left, r.top, r.right - box - 4, r.bottom} : RECT{r.left + box + 4, r.top, r.right, r.bottom};
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, enabled ? GetTextColor(dc) : SysColor(COLOR_GRAYTEXT));
  UINT fmt = (style & BS_MULTILINE) ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER);
  DrawTextA(dc, text, -1, &tr, fmt);
  if (d->focus) {
    RECT calc = tr;
    DrawTextA(dc, text, -1, &calc, fmt | DT_CALCRECT);
    int h2 = calc.bottom - calc.top;
    if (!(style & BS_MULTILINE)) OffsetRect(&calc, 0, (tr.bottom - tr.top - h2) / 2);
    InflateRect(&calc, 1, 1);
    IntersectRect(&calc, &calc, &r);
    DrawFocusRect(dc, &calc);
  }
}

void UncheckGroupSiblings(HWND h) {
  HWND parent = GetParent(h);
  if (!parent) return;
  // Other auto radio buttons of the same group.
  std::vector<HWND> sib;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) sib.push_back(c);
  int at = -1;
  for (size_t i = 0; i < sib.size(); ++i)
    if (sib[i] == h) at = static_cast<int>(i);
  if (at < 0) return;
  int start = at;
  while (start > 0 && !(GetWindowLongA(sib[static_cast<size_t>(start)], GWL_STYLE) & WS_GROUP)) --start;
  size_t end = static_cast<size_t>(at) + 1;
  while (end < sib.size() && !(GetWindowLongA(sib[end], GWL_STYLE) & WS_GROUP)) ++end;
  for (size_t i = static_cast<size_t>(start); i < end; ++i) {
    if (sib[i] == h) continue;
    if (Type(sib[i]) == BS_AUTORADIOBUTTON) SendMessageA(sib[i], BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

void Click(HWND h) {
  auto* d = Data<ButtonData>(h);
  if (!d || !IsWindowEnabled(h)) return;
  DWORD t = Type(h);
  if (t == BS_AUTOCHECKBOX) SendMessageA(h, BM_SETCHECK, d->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
  if (t == BS_AUTO3STATE) SendMessageA(h, BM_SETCHECK, (d->check + 1) % 3, 0);
  if (t == BS_AUTORADIOBUTTON) {
    SendMessageA(h, BM_SETCHECK, BST_CHECKED, 0);
    UncheckGroupSiblings(h);
  }
  NotifyParent(h, BN_CLICKED);
}

bool Inside(HWND h, LPARAM lp) {
  RECT r;
  GetClientRect(h, &r);
  POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  return PtInRect(&r, p) != 0;
}

}  // namespace

LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* d = EnsureData<ButtonData>(h);
  if (!d) return 0;
  DWORD t = Type(h);
  switch (msg) {
    case WM_GETDLGCODE:
      if (t == BS_GROUPBOX) return DLGC_STATIC;
      if (IsRadio(t)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (t == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (t == BS_PUSHBUTTON || t == BS_OWNERDRAW) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      return DLGC_BUTTON;
    case WM_NCHITTEST:
      if (t == BS_GROUPBOX) return HTTRANSPARENT;
      return DefWindowProcA(h, msg, wp, lp);
    case WM_SETFONT:
      d->font = reinterpret_cast<HFONT>(wp);
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(d->font);
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      PaintButton(h, dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_SETTEXT:
    case WM_ENABLE: {
      LRESULT r = DefWindowProcA(h, msg, wp, lp);
      InvalidateRect(h, nullptr, TRUE);
      return r;
    }
    case BM_GETCHECK: return (IsRadio(t) || IsCheck(t) || (GetWindowLongA(h, GWL_STYLE) & BS_PUSHLIKE)) ? d->check : 0;
    case BM_SETCHECK: {
      UINT v = static_cast<UINT>(wp);
      if (v > BST_INDETERMINATE) v = BST_CHECKED;
      if (v == BST_INDETERMINATE && t != BS_3STATE && t != BS_AUTO3STATE) v = BST_CHECKED;
      if (d->check != v) {
        d->check = v;
        InvalidateRect(h, nullptr, FALSE);
      }
      if (IsRadio(t)) {
        // A checked radio button is the one reached by Tab in its group.
        LONG style = GetWindowLongA(h, GWL_STYLE);
        (void)style;
      }
      return 0;
    }
    case BM_GETSTATE:
      return d->check | (d->pushed ? BST_PUSHED : 0) | (d->focus ? BST_FOCUS : 0);
    case BM_SETSTATE:
      if (d->pushed != (wp != 0)) {
        d->pushed = wp != 0;
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    case BM_SETSTYLE: {
      DWORD style = static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE));
      style = (style & ~BS_TYPEMASK) | (static_cast<DWORD>(wp) & BS_TYPEMASK);
      auto w = W(h);
      {
        Lock l(Mx());
        w->style = style;
      }
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case BM_CLICK:
      if (!IsWindowEnabled(h)) return 0;
      d->pushed = true;
      d->pushed = false;
      InvalidateRect(h, nullptr, FALSE);
      Click(h);
      return 0;
    case BM_SETIMAGE: {
      HANDLE old = d->image;
      d->image = reinterpret_cast<HANDLE>(lp);
      InvalidateRect(h, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case BM_GETIMAGE: return reinterpret_cast<LRESULT>(d->image);
    case WM_SETFOCUS:
      d->focus = true;
      InvalidateRect(h, nullptr, FALSE);
      if (GetWindowLongA(h, GWL_STYLE) & BS_NOTIFY) NotifyParent(h, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      d->focus = false;
      if (d->pushed) {
        d->pushed = false;
        if (GetCapture() == h) ReleaseCapture();
      }
      InvalidateRect(h, nullptr, FALSE);
      if (GetWindowLongA(h, GWL_STYLE) & BS_NOTIFY) NotifyParent(h, BN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (t == BS_GROUPBOX) return 0;
      SetFocus(h);
      SetCapture(h);
      d->tracking = true;
      d->pushed = true;
      InvalidateRect(h, nullptr, FALSE);
      if (msg == WM_LBUTTONDBLCLK && (IsRadio(t) || t == BS_OWNERDRAW || (GetWindowLongA(h, GWL_STYLE) & BS_NOTIFY)))
        NotifyParent(h, BN_DOUBLECLICKED);
      return 0;
    case WM_MOUSEMOVE:
      if (d->tracking) {
        bool in = Inside(h, lp);
        if (in != d->pushed) {
          d->pushed = in;
          InvalidateRect(h, nullptr, FALSE);
        }
      }
      return 0;
    case WM_LBUTTONUP: {
      if (!d->tracking) return 0;
      d->tracking = false;
      bool in = Inside(h, lp);
      d->pushed = false;
      if (GetCapture() == h) ReleaseCapture();
      InvalidateRect(h, nullptr, FALSE);
      if (in) Click(h);
      return 0;
    }
    case WM_CAPTURECHANGED:
      if (d->tracking && reinterpret_cast<HWND>(lp) != h) {
        d->tracking = false;
        d->pushed = false;
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    case WM_KEYDOWN:
      if (wp == VK_SPACE && t != BS_GROUPBOX) {
        d->pushed = true;
        InvalidateRect(h, nullptr, FALSE);
        return 0;
      }
      return DefWindowProcA(h, msg, wp, lp);
    case WM_KEYUP:
      if (wp == VK_SPACE && d->pushed) {
        d->pushed = false;
        InvalidateRect(h, nullptr, FALSE);
        Click(h);
        return 0;
      }
      return DefWindowProcA(h, msg, wp, lp);
    case WM_CHAR:
      if (wp == ' ') return 0;
      return DefWindowProcA(h, msg, wp, lp);
    default:
      return DefWindowProcA(h, msg, wp, lp);
  }
}

// ------------------------------------------------------------ statics

namespace {

struct StaticData : FontHolder {
  HICON icon = nullptr;
  HBITMAP bitmap = nullptr;
};

void LoadStaticImage(HWND h, StaticData* d, LPCSTR name) {
  auto w = W(h);
  if (!w || !name) return;
  DWORD t = w->style & SS_TYPEMASK;
  LPCSTR res = name;
  std::string digits;
  if (!IS_INTRESOURCE(name) && name[0] == '#') res = name;
  if (t == SS_ICON) {
    d->icon = LoadIconA(w->inst, res);
    if (!d->icon) d->icon = LoadIconA(nullptr, res);
    if (d->icon && !(w->style & SS_CENTERIMAGE))
      SetWindowPos(h, nullptr, 0, 0, 32, 32, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (t == SS_BITMAP) {
    d->bitmap = LoadBitmapA(w->inst, res);
    if (d->bitmap && !(w->style & SS_CENTERIMAGE)) {
      BITMAP bm{};
      GetObjectA(d->bitmap, sizeof bm, &bm);
      SetWindowPos(h, nullptr, 0, 0, bm.bmWidth, bm.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
}

}  // namespace

LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* d = EnsureData<StaticData>(h);
  if (!d) return 0;
  DWORD style = static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE));
  DWORD t = style & SS_TYPEMASK;
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
      if (t == SS_ICON || t == SS_BITMAP) {
        // The text names the image; it is not the window text.
        LoadStaticImage(h, d, cs->lpszName);
        return TRUE;
      }
      return DefWindowProcA(h, msg, wp, lp);
    }
    case WM_CREATE:
      if ((t == SS_ICON || t == SS_BITMAP) && (d->icon || d->bitmap)) {
        auto w = W(h);
        if (t == SS_ICON && d->icon && !(style & SS_CENTERIMAGE)) {
          w->rect.right = w->rect.left + 32;
          w->rect.bottom = w->rect.top + 32;
          RecalcClient(w);
        } else if (t == SS_BITMAP && d->bitmap && !(style & SS_CENTERIMAGE)) {
          BITMAP bm{};
          GetObjectA(d->bitmap, sizeof bm, &bm);
          w->rect.right = w->rect.left + bm.bmWidth;
          w->rect.bottom = w->rect.top + bm.bmHeight;
          RecalcClient(w);
        }
      }
      return 0;
    case WM_NCHITTEST: return (style & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_SETFONT:
      d->font = reinterpret_cast<HFONT>(wp);
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(d->font);
    case WM_SETTEXT:
    case WM_ENABLE: {
      LRESULT r = DefWindowProcA(h, msg, wp, lp);
      InvalidateRect(h, nullptr, TRUE);
      return r;
    }
    case STM_SETICON: {
      HICON old = d->icon;
      d->icon = reinterpret_cast<HICON>(wp);
      InvalidateRect(h, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON: return reinterpret_cast<LRESULT>(d->icon);
    case STM_SETIMAGE: {
      HANDLE old;
      if (wp == IMAGE_BITMAP) {
        old = d->bitmap;
        d->bitmap = reinterpret_cast<HBITMAP>(lp);
      } else {
        old = d->icon;
        d->icon = reinterpret_cast<HICON>(lp);
      }
      InvalidateRect(h, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE: return reinterpret_cast<LRESULT>(wp == IMAGE_BITMAP ? static_cast<HANDLE>(d->bitmap) : static_cast<HANDLE>(d->icon));
    case WM_LBUTTONDOWN:
      if (style & SS_NOTIFY) NotifyParent(h, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (style & SS_NOTIFY) NotifyParent(h, STN_DBLCLK);
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT r;
      GetClientRect(h, &r);
      bool enabled = IsWindowEnabled(h);
      switch (t) {
        case SS_OWNERDRAW: SendDrawItem(h, ODT_STATIC, 0, ODA_DRAWENTIRE, enabled ? 0 : ODS_DISABLED, dc, r, 0); break;
        case SS_BLACKRECT: FillSolid(dc, r, SysColor(COLOR_WINDOWFRAME)); break;
        case SS_GRAYRECT: FillSolid(dc, r, SysColor(COLOR_BTNSHADOW)); break;
        case SS_WHITERECT: FillSolid(dc, r, SysColor(COLOR_WINDOW)); break;
        case SS_BLACKFRAME:
        case SS_GRAYFRAME:
        case SS_WHITEFRAME: {
          HBRUSH b = CreateSolidBrush(SysColor(t == SS_BLACKFRAME ? COLOR_WINDOWFRAME : t == SS_GRAYFRAME ? COLOR_BTNSHADOW : COLOR_WINDOW));
          FrameRect(dc, &r, b);
          DeleteObject(b);
          break;
        }
        case SS_ETCHEDHORZ: PaintEtchedHorz(dc, r.left, r.right, r.top); break;
        case SS_ETCHEDVERT: PaintEtchedVert(dc, r.left, r.top, r.bottom); break;
        case SS_ETCHEDFRAME: PaintLook(dc, r, looks::kEtched); break;
        case SS_ICON:
        case SS_BITMAP: {
          HBRUSH bg = ControlColors(h, dc, WM_CTLCOLORSTATIC);
          if (bg) FillRect(dc, &r, bg);
          if (t == SS_ICON && d->icon) {
            DrawIcon(dc, (style & SS_CENTERIMAGE) ? (r.right - 32) / 2 : 0, (style & SS_CENTERIMAGE) ? (r.bottom - 32) / 2 : 0, d->icon);
          } else if (d->bitmap) {
            BITMAP bm{};
            GetObjectA(d->bitmap, sizeof bm, &bm);
            HDC mem = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(mem, d->bitmap);
            int x = (style & SS_CENTERIMAGE) ? (r.right - bm.bmWidth) / 2 : 0;
            int y = (style & SS_CENTERIMAGE) ? (r.bottom - bm.bmHeight) / 2 : 0;
            BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
            SelectObject(mem, old);
            DeleteDC(mem);
          }
          break;
        }
        default: {
          HBRUSH bg = ControlColors(h, dc, WM_CTLCOLORSTATIC);
          if (bg) FillRect(dc, &r, bg);
          SelectObject(dc, ControlFont(h));
          char text[1024];
          GetWindowTextA(h, text, sizeof text);
          UINT fmt = 0;
          if (t == SS_CENTER) fmt |= DT_CENTER | DT_WORDBREAK;
          else if (t == SS_RIGHT) fmt |= DT_RIGHT | DT_WORDBREAK;
          else if (t == SS_LEFT) fmt |= DT_WORDBREAK;
          else if (t == SS_SIMPLE || t == SS_LEFTNOWORDWRAP) fmt |= DT_SINGLELINE;
          if (style & SS_NOPREFIX) fmt |= DT_NOPREFIX;
          if (style & SS_CENTERIMAGE) fmt |= DT_SINGLELINE | DT_VCENTER;
          SetBkMode(dc, TRANSPARENT);
          if (!enabled) SetTextColor(dc, SysColor(COLOR_GRAYTEXT));
          DrawTextA(dc, text, -1, &r, fmt | DT_EXPANDTABS);
          break;
        }
      }
      if (style & SS_SUNKEN) PaintLook(dc, r, looks::kThinSunken);
      EndPaint(h, &ps);
      return 0;
    }
    default:
      return DefWindowProcA(h, msg, wp, lp);
  }
}

// ------------------------------------------------------------ scroll bars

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

void RegisterControlClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  RegisterSystemClass("#32770", DialogWndProc, CS_DBLCLKS | CS_SAVEBITS, DLGWINDOWEXTRA,
                      reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), 0x8002);
  RegisterSystemClass(WC_BUTTON, ButtonProc, CS_DBLCLKS | CS_PARENTDC, 0, nullptr, 0);
  RegisterSystemClass(WC_STATIC, StaticProc, CS_DBLCLKS | CS_PARENTDC, 0, nullptr, 0);
  RegisterSystemClass(WC_SCROLLBAR, ScrollBarProc, CS_DBLCLKS | CS_PARENTDC, 0, nullptr, 0);
  RegisterSystemClass(WC_EDIT, EditProc, CS_DBLCLKS | CS_PARENTDC, 0, nullptr, 0);
  RegisterSystemClass(WC_LISTBOX, ListBoxProc, CS_DBLCLKS | CS_PARENTDC, 0, nullptr, 0);
  RegisterSystemClass("ComboLBox", ListBoxProc, CS_DBLCLKS | CS_SAVEBITS, 0, nullptr, 0);
  RegisterSystemClass(WC_COMBOBOX, ComboProc, CS_DBLCLKS | CS_PARENTDC, 0, nullptr, 0);
  RegisterCommonControlClasses();
}

}  // namespace orb::ui
