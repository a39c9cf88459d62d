// What the common controls share: their data on the window, notifications
// to the parent, text copies cut to the caller's buffer, image list drawing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "internal.h"
#include "ui/commctrl.h"

namespace orb::ui {

// The control's data, made on first use (the first message is WM_NCCREATE).
template <class T>
T* CcData(HWND h) {
  auto w = WAny(h);
  if (!w) return nullptr;
  if (!w->ctl) w->ctl = std::make_unique<T>();
  return static_cast<T*>(w->ctl.get());
}

// WM_PAINT of a control: its Paint(h, data, dc) between BeginPaint and EndPaint.
template <class T>
LRESULT PaintControl(HWND h, T& d, void (*paint)(HWND, T&, HDC)) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  paint(h, d, dc);
  EndPaint(h, &ps);
  return 0;
}

inline DWORD StyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)); }

// The height of a line of the control's font.
int ControlFontHeight(HWND h);

// WM_NOTIFY with the header filled in (from the control, its id, the code),
// sent to `to` (the parent when null). The parent's answer.
LRESULT SendNotify(HWND from, UINT code, NMHDR* hdr, HWND to = nullptr);

// The messages the list view and the tree view answer alike: the font, a new
// size (`relayout`), the dialog code, the background, painting, and focus
// changes (drawn again in the focus look, NM_SETFOCUS / NM_KILLFOCUS to the
// parent). The answer when `msg` is one of them, else nothing.
template <class T>
std::optional<LRESULT> ItemViewMessage(HWND h, T& d, UINT msg, void (*relayout)(HWND, T&),
                                       void (*paint)(HWND, T&, HDC)) {
  switch (msg) {
    case WM_GETFONT: return reinterpret_cast<LRESULT>(d.font);
    case WM_SIZE: relayout(h, d); return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: return PaintControl(h, d, paint);
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      d.focused = msg == WM_SETFOCUS;
      InvalidateRect(h, nullptr, TRUE);
      NMHDR nm{};
      SendNotify(h, d.focused ? NM_SETFOCUS : NM_KILLFOCUS, &nm);
      return 0;
    }
    default: return std::nullopt;
  }
}

// Copies a text into a caller's buffer of `max` characters; a longer text is
// cut so that the buffer always ends with its terminating zero. The number
// of characters copied.
int CopyTextOut(LPSTR dst, int max, const std::string& text);
// A caller's text as a string (null and the callback marker give "").
std::string TextIn(LPCSTR text);
inline bool IsCallbackText(LPCSTR text) { return text == LPSTR_TEXTCALLBACKA; }

// Text drawn inside a box: clipped to it, cut with an ellipsis when longer.
void DrawBoxText(HDC dc, const std::string& text, RECT r, UINT align, COLORREF color);

// The built-in toolbar images (IDB_STD_SMALL_COLOR / IDB_STD_LARGE_COLOR):
// a new bitmap holding the 15 standard images side by side; magenta where
// an image is transparent.
HBITMAP StandardToolbarBitmap(bool large);

// An image of the list drawn flat in one colour where it is not transparent
// (disabled toolbar buttons).
void DrawImageFlat(HIMAGELIST list, int index, HDC hdc, int x, int y, COLORREF color);

LRESULT CALLBACK TabProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ProgressProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK UpDownProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StatusProc(HWND, UINT, WPARAM, LPARAM);

LRESULT CALLBACK ToolTipProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ToolbarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListViewProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TreeViewProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK AnimateProc(HWND, UINT, WPARAM, LPARAM);

void RegisterCommonControlClasses();

}  // namespace orb::ui
