// Common controls: registration of their classes and what they share.
#include <algorithm>
#include <cstring>

#include "cc_internal.h"

namespace orb::ui {

ATOM RegisterSystemClass(const char* name, WNDPROC proc, UINT style, int wndExtra, HBRUSH bg, ATOM atom);

void RegisterCommonControlClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  RegisterSystemClass(WC_TABCONTROL, TabProc, CS_DBLCLKS | CS_PARENTDC, 0, nullptr, 0);
  RegisterSystemClass(PROGRESS_CLASS, ProgressProc, CS_PARENTDC, 0, nullptr, 0);
  RegisterSystemClass(UPDOWN_CLASS, UpDownProc, CS_PARENTDC, 0, nullptr, 0);
  RegisterSystemClass(TOOLTIPS_CLASS, ToolTipProc, CS_SAVEBITS, 0, nullptr, 0);
  {
    Lock l(Mx());
    if (WndClass* tips = FindClass(TOOLTIPS_CLASS)) tips->popupOnly = true;
  }
  RegisterSystemClass(TOOLBARCLASSNAME, ToolbarProc, CS_DBLCLKS | CS_PARENTDC, 0, nullptr, 0);
  RegisterSystemClass(WC_LISTVIEW, ListViewProc, CS_DBLCLKS | CS_PARENTDC, 0, nullptr, 0);
  RegisterSystemClass(WC_TREEVIEW, TreeViewProc, CS_DBLCLKS | CS_PARENTDC, 0, nullptr, 0);
  RegisterSystemClass(ANIMATE_CLASS, AnimateProc, CS_DBLCLKS | CS_PARENTDC, 0, nullptr, 0);
  RegisterSystemClass(STATUSCLASSNAME, StatusProc, CS_DBLCLKS | CS_PARENTDC, 0, nullptr, 0);
}

LRESULT SendNotify(HWND from, UINT code, NMHDR* hdr, HWND to) {
  hdr->hwndFrom = from;
  hdr->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(from));
  hdr->code = code;
  if (!to) to = GetParent(from);
  if (!to) return 0;
  return SendMessageA(to, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr));
}

int ControlFontHeight(HWND h) {
  HDC dc = GetDC(h);
  SelectObject(dc, ControlFont(h));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  ReleaseDC(h, dc);
  return tm.tmHeight;
}

int CopyTextOut(LPSTR dst, int max, const std::string& text) {
  if (!dst || max <= 0) return 0;
  int n = std::min(static_cast<int>(text.size()), max - 1);
  std::memcpy(dst, text.data(), static_cast<size_t>(n));
  dst[n] = 0;
  return n;
}

std::string TextIn(LPCSTR text) {
  if (!text || IsCallbackText(text) || IS_INTRESOURCE(text)) return std::string();
  return text;
}

void DrawBoxText(HDC dc, const std::string& text, RECT r, UINT align, COLORREF color) {
  if (text.empty() || r.right <= r.left) return;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, color);
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &r,
            align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

}  // namespace orb::ui

extern "C" {

void InitCommonControls() { orb::ui::RegisterCommonControlClasses(); }

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
  if (!icc || icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  orb::ui::RegisterCommonControlClasses();
  return TRUE;
}

}  // extern "C"
