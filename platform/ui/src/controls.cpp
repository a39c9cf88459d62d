// What the built-in controls share (their font, colours from the parent,
// owner drawing) and the registration of the built-in classes.
#include "controls.h"

namespace orb::ui {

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

// The height of a line in the control's font.
int FontHeightOf(HWND h) {
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, ControlFont(h));
  TEXTMETRICA tm;
  GetTextMetricsA(dc, &tm);
  DeleteDC(dc);
  return tm.tmHeight;
}

void SendDrawItem(HWND h, UINT type, UINT item, UINT action, UINT state, HDC dc, RECT r, ULONG_PTR data) {
  DRAWITEMSTRUCT dis{type, static_cast<UINT>(GetDlgCtrlID(h)), item, action, state, h, dc, r, data};
  HWND parent = GetParent(h);
  if (parent) SendMessageA(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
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
