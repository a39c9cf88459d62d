// The button control: push buttons, check boxes, radio buttons and group
// boxes.
#include <cstring>
#include <vector>

#include "controls.h"
#include "paint.h"

namespace orb::ui {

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

// What every part of a button's picture needs.
struct ButtonPaint {
  HWND h;
  HDC dc;
  ButtonData& d;
  DWORD style;
  RECT r;  // the client area
  bool enabled;
  char text[512];
};

void PaintImage(const ButtonPaint& p, const RECT& box) {
  if (p.style & BS_ICON) {
    DrawIcon(p.dc, (box.left + box.right - 32) / 2, (box.top + box.bottom - 32) / 2, static_cast<HICON>(p.d.image));
    return;
  }
  BITMAP bm{};
  GetObjectA(p.d.image, sizeof bm, &bm);
  HDC mem = CreateCompatibleDC(p.dc);
  HGDIOBJ old = SelectObject(mem, p.d.image);
  BitBlt(p.dc, (box.left + box.right - bm.bmWidth) / 2, (box.top + box.bottom - bm.bmHeight) / 2, bm.bmWidth,
         bm.bmHeight, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
}

// A push button (or a check box that looks like one): the default button's
// dark ring, the raised face or, held down, a flat shadow ring with the
// contents one pixel down and right.
void PaintPushButton(const ButtonPaint& p) {
  bool down = p.d.pushed || ((p.style & BS_PUSHLIKE) && p.d.check == BST_CHECKED);
  FillSolid(p.dc, p.r, SysColor(COLOR_BTNFACE));
  RECT f = p.r;
  if ((p.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) f = PaintRing(p.dc, f, SysColor(COLOR_WINDOWFRAME));
  if (down)
    PaintRing(p.dc, f, SysColor(COLOR_BTNSHADOW));
  else
    PaintLook(p.dc, f, looks::kButton);
  RECT tr = p.r;
  if (down) OffsetRect(&tr, 1, 1);
  SetBkMode(p.dc, TRANSPARENT);
  if (p.d.image && (p.style & (BS_BITMAP | BS_ICON))) {
    PaintImage(p, tr);
  } else {
    SetTextColor(p.dc, p.enabled ? SysColor(COLOR_BTNTEXT) : SysColor(COLOR_GRAYTEXT));
    DrawTextA(p.dc, p.text, -1, &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  if (p.d.focus) {
    RECT fr = p.r;
    InflateRect(&fr, -4, -4);
    DrawFocusRect(p.dc, &fr);
  }
}

// A group box: only the etched frame and the caption over it; the controls
// inside stay as they are.
void PaintGroupBox(const ButtonPaint& p, HBRUSH bg) {
  SIZE s{0, 0};
  GetTextExtentPoint32A(p.dc, p.text, static_cast<int>(std::strlen(p.text)), &s);
  PaintLook(p.dc, RECT{p.r.left, p.r.top + s.cy / 2, p.r.right, p.r.bottom}, looks::kEtched);
  if (!p.text[0]) return;
  RECT tr{p.r.left + 8, p.r.top, p.r.left + 8, p.r.top + s.cy};
  DrawTextA(p.dc, p.text, -1, &tr, DT_CALCRECT | DT_SINGLELINE);
  tr.right += 2;
  tr.left -= 1;
  if (bg) FillRect(p.dc, &tr, bg);
  SetBkMode(p.dc, TRANSPARENT);
  SetTextColor(p.dc, p.enabled ? SysColor(COLOR_WINDOWTEXT) : SysColor(COLOR_GRAYTEXT));
  OffsetRect(&tr, 1, 0);
  DrawTextA(p.dc, p.text, -1, &tr, DT_SINGLELINE);
}

// The round mark of a radio button, with its dot when checked.
void PaintRadioMark(const ButtonPaint& p, const RECT& b) {
  HBRUSH white = CreateSolidBrush(p.d.pushed ? SysColor(COLOR_BTNFACE) : SysColor(COLOR_WINDOW));
  HPEN pen = CreatePen(PS_SOLID, 1, SysColor(COLOR_BTNSHADOW));
  HGDIOBJ ob = SelectObject(p.dc, white), op = SelectObject(p.dc, pen);
  Ellipse(p.dc, b.left, b.top, b.right - 1, b.bottom - 1);
  SelectObject(p.dc, ob);
  SelectObject(p.dc, op);
  DeleteObject(white);
  DeleteObject(pen);
  if (p.d.check != BST_CHECKED) return;
  HBRUSH dot = CreateSolidBrush(p.enabled ? SysColor(COLOR_WINDOWTEXT) : SysColor(COLOR_GRAYTEXT));
  HGDIOBJ o2 = SelectObject(p.dc, dot);
  HGDIOBJ p2 = SelectObject(p.dc, GetStockObject(NULL_PEN));
  Ellipse(p.dc, b.left + 4, b.top + 4, b.left + 9, b.top + 9);
  SelectObject(p.dc, o2);
  SelectObject(p.dc, p2);
  DeleteObject(dot);
}

// The sunken box of a check box with its tick (grey when indeterminate or
// disabled).
void PaintCheckMark(const ButtonPaint& p, const RECT& b) {
  bool grey = p.d.check == BST_INDETERMINATE || !p.enabled;
  FillSolid(p.dc, b, p.d.pushed || grey ? SysColor(COLOR_BTNFACE) : SysColor(COLOR_WINDOW));
  PaintLook(p.dc, b, looks::kSunken);
  if (p.d.check == BST_UNCHECKED) return;
  COLORREF c = grey ? SysColor(COLOR_GRAYTEXT) : SysColor(COLOR_WINDOWTEXT);
  for (int k = 0; k < 3; ++k)
    for (int t = 5; t <= 7; ++t) SetPixel(p.dc, b.left + 3 + k, b.top + t + k, c);
  for (int k = 0; k < 4; ++k)
    for (int t = 6; t <= 8; ++t) SetPixel(p.dc, b.left + 6 + k, b.top + t - k, c);
}

// Check boxes and radio buttons: a 13-pixel mark and the text beside it.
void PaintCheckOrRadio(const ButtonPaint& p, HBRUSH bg) {
  if (bg) FillRect(p.dc, &p.r, bg);
  bool left = (p.style & BS_LEFTTEXT) != 0;
  const int box = 13;
  int by = (p.r.top + p.r.bottom - box) / 2;
  int bx = left ? p.r.right - box : p.r.left;
  RECT b{bx, by, bx + box, by + box};
  if (IsRadio(p.style & BS_TYPEMASK))
    PaintRadioMark(p, b);
  else
    PaintCheckMark(p, b);
  RECT tr = left ? RECT{p.r.left, p.r.top, p.r.right - box - 4, p.r.bottom}
                 : RECT{p.r.left + box + 4, p.r.top, p.r.right, p.r.bottom};
  SetBkMode(p.dc, TRANSPARENT);
  SetTextColor(p.dc, p.enabled ? GetTextColor(p.dc) : SysColor(COLOR_GRAYTEXT));
  UINT fmt = (p.style & BS_MULTILINE) ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER);
  DrawTextA(p.dc, p.text, -1, &tr, fmt);
  if (!p.d.focus) return;
  RECT calc = tr;
  DrawTextA(p.dc, p.text, -1, &calc, fmt | DT_CALCRECT);
  int h2 = calc.bottom - calc.top;
  if (!(p.style & BS_MULTILINE)) OffsetRect(&calc, 0, (tr.bottom - tr.top - h2) / 2);
  InflateRect(&calc, 1, 1);
  IntersectRect(&calc, &calc, &p.r);
  DrawFocusRect(p.dc, &calc);
}

void PaintButton(HWND h, HDC dc) {
  auto* d = Data<ButtonData>(h);
  if (!d) return;
  ButtonPaint p{h, dc, *d, static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)), {}, IsWindowEnabled(h) != FALSE, {}};
  GetClientRect(h, &p.r);
  DWORD t = p.style & BS_TYPEMASK;
  if (t == BS_OWNERDRAW) {
    UINT state = (d->pushed ? ODS_SELECTED : 0) | (d->focus ? ODS_FOCUS : 0) | (p.enabled ? 0 : ODS_DISABLED);
    SendDrawItem(h, ODT_BUTTON, 0, ODA_DRAWENTIRE, state, dc, p.r, 0);
    return;
  }
  SelectObject(dc, ControlFont(h));
  GetWindowTextA(h, p.text, sizeof p.text);
  if (IsPush(t) || (p.style & BS_PUSHLIKE)) {
    PaintPushButton(p);
    return;
  }
  HBRUSH bg = ControlColors(h, dc, WM_CTLCOLORSTATIC);
  if (t == BS_GROUPBOX)
    PaintGroupBox(p, bg);
  else
    PaintCheckOrRadio(p, bg);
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

}  // namespace orb::ui
