// Message boxes: every button set and icon, built as a dialog.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "pairs/pairs.h"

namespace orb::ui {

namespace {

// The buttons of a box by their ids, in their order.
std::vector<PairEntry> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    case MB_CANCELTRYCONTINUE: return {{IDCANCEL, "Cancel"}, {IDTRYAGAIN, "&Try Again"}, {IDCONTINUE, "&Continue"}};
    default: return {{IDOK, "OK"}};
  }
}

struct BoxState {
  UINT type;
  std::vector<PairEntry> buttons;
  HWND owner;
  HICON icon;
};
constexpr int kIconId = 20;

INT_PTR CALLBACK BoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* st = reinterpret_cast<BoxState*>(GetWindowLongPtrA(h, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrA(h, DWLP_USER, lp);
      st = reinterpret_cast<BoxState*>(lp);
      UINT def = (st->type & MB_DEFMASK) >> 8;
      if (def >= st->buttons.size()) def = 0;
      int id = static_cast<int>(st->buttons[def].code);
      SendMessageA(h, DM_SETDEFID, static_cast<WPARAM>(id), 0);
      if (st->icon) SendDlgItemMessageA(h, kIconId, STM_SETICON, reinterpret_cast<WPARAM>(st->icon), 0);
      SetFocus(GetDlgItem(h, id));
      if (st->type & MB_SETFOREGROUND) SetForegroundWindow(h);
      return FALSE;
    }
    case WM_COMMAND: {
      int id = LOWORD(wp);
      if (id == IDHELP) {
        HELPINFO hi{sizeof hi, HELPINFO_WINDOW, 0, h, 0, {0, 0}};
        if (st && st->owner) SendMessageA(st->owner, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
        return TRUE;
      }
      bool known = false;
      bool hasCancel = false;
      for (auto& b : st->buttons) {
        if (b.code == id) known = true;
        if (b.code == IDCANCEL) hasCancel = true;
      }
      // Escape and the close box answer Cancel, or OK in a box with only OK.
      if (id == IDCANCEL && !known) {
        if (st->buttons.size() == 1 && st->buttons[0].code == IDOK) {
          id = IDOK;
          known = true;
        } else if (!hasCancel) {
          return TRUE;
        }
      }
      if (known) EndDialog(h, id);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

HICON BoxIcon(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return LoadIconA(nullptr, IDI_HAND);
    case MB_ICONQUESTION: return LoadIconA(nullptr, IDI_QUESTION);
    case MB_ICONEXCLAMATION: return LoadIconA(nullptr, IDI_EXCLAMATION);
    case MB_ICONASTERISK: return LoadIconA(nullptr, IDI_ASTERISK);
    default: return nullptr;
  }
}

std::vector<HWND> DisableThreadWindows(HWND except) {
  std::vector<HWND> out;
  DWORD me = CurrentThreadId();
  for (HWND t : TopLevelWindows()) {
    if (t == except) continue;
    if (GetWindowThreadProcessId(t, nullptr) != me || !IsWindowEnabled(t)) continue;
    EnableWindow(t, FALSE);
    out.push_back(t);
  }
  return out;
}

}  // namespace

}  // namespace orb::ui

using namespace orb::ui;

extern "C" {

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  RegisterControlClasses();
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  HICON icon = BoxIcon(type);
  BoxState st{type, ButtonsOf(type), owner, icon};
  if (type & MB_HELP) st.buttons.push_back({IDHELP, "Help"});
  std::string body = text ? text : "";
  std::string title = caption ? caption : "Error";
  // Layout in pixels, converted to dialog units of the 6 x 13 font.
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, DefaultGuiFont());
  RECT tr{0, 0, 380, 0};
  DrawTextA(dc, body.c_str(), -1, &tr, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  DeleteDC(dc);
  int textW = std::max<int>(tr.right, 40), textH = std::max<int>(tr.bottom, 13);
  int margin = 11, iconW = icon ? 32 + 16 : 0;
  int btnW = 75, btnH = 23, gap = 6;
  int buttonsW = static_cast<int>(st.buttons.size()) * btnW + (static_cast<int>(st.buttons.size()) - 1) * gap;
  int contentH = std::max(textH, icon ? 32 : 0);
  int width = std::max(margin + iconW + textW + margin, buttonsW + 2 * margin);
  int height = margin + contentH + 16 + btnH + margin;
  auto dx = [](int px) { return static_cast<short>((px * 4 + 5) / 6); };
  auto dy = [](int px) { return static_cast<short>((px * 8 + 12) / 13); };
  std::vector<DLGITEMTEMPLATE_ORB> items;
  if (icon) items.push_back({WC_STATIC, nullptr, 0, kIconId, WS_VISIBLE | SS_ICON, 0, dx(margin), dy(margin), dx(32), dy(32), 0});
  int textY = margin + (contentH - textH) / 2;
  items.push_back({WC_STATIC, body.c_str(), 0, 0xFFFF, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, dx(margin + iconW), dy(textY),
                   dx(textW + 2), dy(textH + 2), 0});
  int bx = (width - buttonsW) / 2, by = margin + contentH + 16;
  for (size_t i = 0; i < st.buttons.size(); ++i) {
    DWORD bs = WS_VISIBLE | WS_TABSTOP | (i == 0 ? static_cast<DWORD>(WS_GROUP) : 0u) | BS_PUSHBUTTON;
    items.push_back({WC_BUTTON, st.buttons[i].name, 0, static_cast<DWORD>(st.buttons[i].code), bs, 0,
                     dx(bx + static_cast<int>(i) * (btnW + gap)), dy(by), dx(btnW), dy(btnH), 0});
  }
  DLGTEMPLATE_ORB t{};
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
  t.exStyle = (type & MB_TOPMOST) ? static_cast<DWORD>(WS_EX_TOPMOST) : 0u;
  t.cx = dx(width);
  t.cy = dy(height);
  t.caption = title.c_str();
  t.fontFace = "MS Sans Serif";
  t.pointSize = 8;
  t.itemCount = static_cast<UINT>(items.size());
  t.items = items.data();
  std::vector<HWND> disabled;
  if (!owner && (type & MB_TASKMODAL)) disabled = DisableThreadWindows(nullptr);
  // A box owned by another thread's window keeps that window disabled from here.
  bool foreignOwner = owner && GetWindowThreadProcessId(owner, nullptr) != CurrentThreadId();
  HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  bool reEnable = false;
  if (foreignOwner && root && IsWindowEnabled(root)) {
    EnableWindow(root, FALSE);
    reEnable = true;
  }
  INT_PTR r = DialogBoxIndirectParamA(nullptr, &t, foreignOwner ? nullptr : owner, BoxProc, reinterpret_cast<LPARAM>(&st));
  if (reEnable && IsWindow(root)) EnableWindow(root, TRUE);
  for (HWND h : disabled)
    if (IsWindow(h)) EnableWindow(h, TRUE);
  if (icon) DestroyIcon(icon);
  return static_cast<int>(r);
}

}  // extern "C"
