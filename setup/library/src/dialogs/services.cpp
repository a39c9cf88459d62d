// Dialog services: texts and message boxes from the library's resources,
// the system error text, and helpers for windows and controls; the holder
// of an instance name brought to the front.
#include "setuplib/dlg.h"

#include "setuplib/inst.h"
#include "ui/display.h"
#include "win32/format.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

int DLGLoadString(UINT id, char* buffer, int size) { return LoadStringA(DLGModule(), id, buffer, size); }

HMENU DLGLoadMenu(UINT id) { return LoadMenuA(DLGModule(), MAKEINTRESOURCEA(id)); }

namespace {
thread_local BOOL t_quiet = FALSE;

// Another process (or this one) holds a name this library wanted: its
// window, or the front window of its process, comes to the front on the
// display, with the keyboard.
void BringHolderForward(DWORD processId, DWORD window) { orb::ui::display::BringForward(processId, window); }
const bool g_holdersComeForward = (INSTSetActivator(BringHolderForward), true);
}  // namespace

BOOL DLGSetQuiet(BOOL quiet) {
  const BOOL before = t_quiet;
  t_quiet = quiet;
  return before;
}

int DLGQuietAnswer(UINT style) {
  switch (style & 0xFu) {  // the buttons
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDCANCEL;
  }
}

int DLGMessageBox(HWND owner, UINT captionId, UINT formatId, UINT style, ...) {
  if (t_quiet) return DLGQuietAnswer(style);
  char format[512] = "", caption[256] = "", text[1856] = "";
  DLGLoadString(formatId, format, sizeof format);
  DLGLoadString(captionId, caption, sizeof caption);
  va_list args;
  va_start(args, style);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (style & MB_ICONHAND) MessageBeep(MB_ICONHAND);
  return MessageBoxA(owner, text, caption, style);
}

const char* SYSErrorText(DWORD code) {
  static char text[261];
  if (code == 0) code = GetLastError();
  text[0] = 0;
  if (code == 0) return text;
  char message[512] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, message,
                           sizeof message, nullptr);
  while (n > 0 && (message[n - 1] == '\n' || message[n - 1] == '\r')) message[--n] = 0;
  int w = n > 0 ? std::snprintf(text, sizeof text, "(0x%x) %s", static_cast<unsigned>(code), message) : -1;
  if (w < 0 || w >= static_cast<int>(sizeof text))
    std::snprintf(text, sizeof text, "(0x%x)", static_cast<unsigned>(code));
  return text;
}

void DLGCenterWindow(HWND window, BOOL upper) {
  RECT r;
  GetWindowRect(window, &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  int freeH = GetSystemMetrics(SM_CYSCREEN) - h;
  int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
  int y = upper ? freeH / 4 : freeH / 2;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL DLGFillComboIds(HWND dialog, int id, const DLG_COMBO_ID* pairs, int count, BOOL clear) {
  HWND combo = GetDlgItem(dialog, id);
  if (combo == nullptr) return FALSE;
  if (clear) SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < count; ++i) {
    char text[256] = "";
    DLGLoadString(pairs[i].stringId, text, sizeof text);
    LRESULT at = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (at < 0) return FALSE;
    SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), pairs[i].data);
  }
  return TRUE;
}

BOOL DLGFillComboRange(HWND dialog, int id, int low, int high, const char* first, LPARAM firstData, BOOL clear) {
  HWND combo = GetDlgItem(dialog, id);
  if (combo == nullptr) return FALSE;
  if (clear) SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  auto add = [combo](const char* text, LPARAM data) {
    LRESULT at = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (at >= 0) SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), data);
    return at >= 0;
  };
  if (first != nullptr && !add(first, firstData)) return FALSE;
  for (int v = low; v <= high; ++v) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", v);
    if (!add(text, v)) return FALSE;
    if (v == high) break;  // high may be INT_MAX
  }
  return TRUE;
}

BOOL DLGFitComboDrop(HWND dialog, int id) {
  HWND combo = GetDlgItem(dialog, id);
  if (combo == nullptr) return FALSE;
  int count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
  // At most 20 rows: a longer list scrolls in a drop-down of 20 rows, never
  // in a shorter one than a list of 20 items gets.
  int shown = count < 2 ? 2 : count > 20 ? 20 : count;
  int itemH = static_cast<int>(SendMessageA(combo, CB_GETITEMHEIGHT, 0, 0));
  int fieldH = static_cast<int>(SendMessageA(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
  if (itemH <= 0) return FALSE;
  if (fieldH <= 0) fieldH = itemH;
  RECT r;
  GetWindowRect(combo, &r);
  return SetWindowPos(combo, nullptr, 0, 0, r.right - r.left, itemH * (shown + 1) + fieldH,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

LRESULT SelectedData(HWND dialog, int id, UINT getSel, UINT getData) {
  HWND c = GetDlgItem(dialog, id);
  if (c == nullptr) return LB_ERR;
  LRESULT sel = SendMessageA(c, getSel, 0, 0);
  if (sel < 0) return LB_ERR;
  return SendMessageA(c, getData, static_cast<WPARAM>(sel), 0);
}

int FindData(HWND dialog, int id, LPARAM data, UINT getCount, UINT getData) {
  HWND c = GetDlgItem(dialog, id);
  if (c == nullptr) return -1;
  int n = static_cast<int>(SendMessageA(c, getCount, 0, 0));
  for (int i = 0; i < n; ++i)
    if (SendMessageA(c, getData, static_cast<WPARAM>(i), 0) == data) return i;
  return -1;
}

}  // namespace

LRESULT DLGGetComboData(HWND dialog, int id) { return SelectedData(dialog, id, CB_GETCURSEL, CB_GETITEMDATA); }
LRESULT DLGGetListData(HWND dialog, int id) { return SelectedData(dialog, id, LB_GETCURSEL, LB_GETITEMDATA); }
int DLGFindComboData(HWND dialog, int id, LPARAM data) { return FindData(dialog, id, data, CB_GETCOUNT, CB_GETITEMDATA); }
int DLGFindListData(HWND dialog, int id, LPARAM data) { return FindData(dialog, id, data, LB_GETCOUNT, LB_GETITEMDATA); }

LPARAM DLGSelectComboData(HWND dialog, int id, BOOL fallBack, LPARAM data) {
  HWND combo = GetDlgItem(dialog, id);
  if (combo == nullptr) return data;
  int at = DLGFindComboData(dialog, id, data);
  if (at >= 0) {
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
    return data;
  }
  if (fallBack && SendMessageA(combo, CB_GETCOUNT, 0, 0) > 0) {
    SendMessageA(combo, CB_SETCURSEL, 0, 0);
    return SendMessageA(combo, CB_GETITEMDATA, 0, 0);
  }
  return data;
}

int DLGGetItemText(HWND dialog, int id, BOOL combo, char* buffer, int size) {
  HWND c = GetDlgItem(dialog, id);
  if (c == nullptr || buffer == nullptr || size <= 0) return -1;
  if (combo) {
    LRESULT sel = SendMessageA(c, CB_GETCURSEL, 0, 0);
    if (sel < 0) return -1;
    LRESULT len = SendMessageA(c, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0);
    if (len < 0 || len >= size) return -1;
    return static_cast<int>(SendMessageA(c, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(buffer)));
  }
  int len = GetWindowTextLengthA(c);
  if (len >= size) return -1;
  return GetWindowTextA(c, buffer, size);
}

namespace {

HTREEITEM FindFrom(HWND tree, HTREEITEM first, LPARAM param) {
  for (HTREEITEM h = first; h != nullptr; h = TreeView_GetNextItem(tree, h, TVGN_NEXT)) {
    TVITEMA item{};
    item.mask = TVIF_PARAM | TVIF_HANDLE;
    item.hItem = h;
    if (SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)) && item.lParam == param) return h;
    if (HTREEITEM found = FindFrom(tree, TreeView_GetNextItem(tree, h, TVGN_CHILD), param)) return found;
  }
  return nullptr;
}

}  // namespace

HTREEITEM DLGFindTreeItem(HWND tree, HTREEITEM item, UINT relation, LPARAM param) {
  if (tree == nullptr) return nullptr;
  return FindFrom(tree, TreeView_GetNextItem(tree, item, relation), param);
}

BOOL DLGFitText(HWND dialog, int widthId, int fontId, char* text) {
  if (text == nullptr || text[0] == 0) return FALSE;
  HWND widthCtl = GetDlgItem(dialog, widthId);
  HWND fontCtl = GetDlgItem(dialog, fontId);
  if (widthCtl == nullptr) return FALSE;
  RECT r;
  GetClientRect(widthCtl, &r);
  int width = r.right - r.left;
  HFONT font = fontCtl ? reinterpret_cast<HFONT>(SendMessageA(fontCtl, WM_GETFONT, 0, 0)) : nullptr;
  if (font == nullptr) font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  HDC dc = GetDC(dialog);
  HGDIOBJ old = SelectObject(dc, font);
  auto fits = [dc, width](const std::string& s) {
    SIZE sz{};
    GetTextExtentPoint32A(dc, s.c_str(), static_cast<int>(s.size()), &sz);
    return sz.cx <= width;
  };
  std::string original = text;
  BOOL shortened = FALSE;
  if (!fits(original)) {
    shortened = TRUE;
    std::string candidate;
    for (size_t keep = original.size(); keep-- > 0;) {
      candidate = original.substr(0, keep) + "...";
      if (fits(candidate)) break;
    }
    std::memcpy(text, candidate.c_str(), candidate.size() + 1);
  }
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  return shortened;
}

BOOL DLGIsClass(HWND window, const char* className, DWORD styleMask, DWORD styleValue) {
  if (window == nullptr || className == nullptr) return FALSE;
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  if (strcasecmp(name, className) != 0) return FALSE;
  if (styleValue != 0 && (static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & styleMask) != styleValue) return FALSE;
  return TRUE;
}

BOOL DLGFocusDefault(HWND dialog) {
  LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
  if (HIWORD(def) != DC_HASDEFID) return FALSE;
  HWND button = GetDlgItem(dialog, LOWORD(def));
  if (button == nullptr || !IsWindowEnabled(button) || !IsWindowVisible(button)) return FALSE;
  SendMessageA(button, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  SetFocus(button);
  return TRUE;
}

namespace {

// A push button (a check box or radio button is a "Button" too, but never
// becomes the default button).
bool IsPushButton(HWND w) {
  if (!DLGIsClass(w, "Button", 0, 0)) return false;
  DWORD type = static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE)) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

}  // namespace

BOOL DLGSkipDisabled(HWND dialog, HWND control) {
  if (control == nullptr || IsWindowEnabled(control)) return FALSE;
  HWND next = GetNextDlgTabItem(dialog, control, FALSE);
  if (next == nullptr || next == control) return FALSE;
  if (DLGIsClass(control, "Button", BS_TYPEMASK, BS_DEFPUSHBUTTON)) {
    SendMessageA(control, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    if (DLGFocusDefault(dialog)) return TRUE;
  }
  if (!IsPushButton(next)) {
    for (HWND walk = GetNextDlgTabItem(dialog, next, FALSE); walk != nullptr && walk != next;
         walk = GetNextDlgTabItem(dialog, walk, FALSE)) {
      if (IsPushButton(walk) && walk != control) {
        SendMessageA(dialog, DM_SETDEFID, static_cast<WPARAM>(GetDlgCtrlID(walk)), 0);
        SendMessageA(walk, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        SetFocus(walk);
        return TRUE;
      }
    }
  }
  SetFocus(next);
  return TRUE;
}
