// The static control: texts, frames, rectangles, etched lines, icons and
// bitmaps.
#include <string>

#include "controls.h"
#include "paint.h"

namespace orb::ui {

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

}  // namespace orb::ui
