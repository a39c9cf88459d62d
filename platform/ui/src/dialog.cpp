// Dialogs: creation from templates, the default dialog procedure, modal
// loops, keyboard navigation and the dialog item helpers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace orb::ui {

bool IsDialog(const WindowPtr& w) { return w && w->dlg != nullptr; }

namespace {

// Messages whose dialog procedure result is the message result itself.
bool ReturnsDirectly(UINT msg) {
  switch (msg) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_INITDIALOG:
      return true;
    default:
      return false;
  }
}

// Controls in tab order, entering children that hold controls themselves.
void CollectControls(HWND parent, std::vector<HWND>& out) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    auto w = W(c);
    if (!w) continue;
    if ((w->exStyle & WS_EX_CONTROLPARENT) || (w->dlg && (w->style & DS_CONTROL))) {
      CollectControls(c, out);
      continue;
    }
    out.push_back(c);
  }
}

bool Usable(HWND h) { return IsWindowVisible(h) && IsWindowEnabled(h); }

HWND FirstTabItem(HWND dlg) {
  std::vector<HWND> all;
  CollectControls(dlg, all);
  for (HWND h : all)
    if ((GetWindowLongA(h, GWL_STYLE) & WS_TABSTOP) && Usable(h)) return h;
  return nullptr;
}

void FocusControl(HWND dlg, HWND ctl) {
  if (!ctl) return;
  if (SendMessageA(ctl, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageA(ctl, EM_SETSEL, 0, -1);
  SetFocus(ctl);
  if (auto w = W(dlg); w && w->dlg) w->dlg->lastFocus = ctl;
}

void SetDefaultStyle(HWND btn, bool def) {
  if (!btn) return;
  LRESULT code = SendMessageA(btn, WM_GETDLGCODE, 0, 0);
  if (!(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) return;
  DWORD style = static_cast<DWORD>(GetWindowLongA(btn, GWL_STYLE));
  DWORD type = style & BS_TYPEMASK;
  if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) return;
  SendMessageA(btn, BM_SETSTYLE, def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

}  // namespace

LRESULT DefDlgBody(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto w = W(hwnd);
  if (!w) return 0;
  DialogData* d = w->dlg.get();
  switch (msg) {
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd, &r);
      HBRUSH b = reinterpret_cast<HBRUSH>(SendMessageA(hwnd, WM_CTLCOLORDLG, wp, reinterpret_cast<LPARAM>(hwnd)));
      FillRect(reinterpret_cast<HDC>(wp), &r, b ? b : GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_SETFOCUS:
      if (d) {
        HWND f = d->lastFocus && IsWindow(d->lastFocus) && Usable(d->lastFocus) ? d->lastFocus : FirstTabItem(hwnd);
        if (f) FocusControl(hwnd, f);
      }
      return 0;
    case WM_ACTIVATE:
      if (d) {
        if (LOWORD(wp) == WA_INACTIVE) {
          HWND f = GetFocus();
          if (f && IsChild(hwnd, f)) d->lastFocus = f;
        } else {
          HWND f = d->lastFocus && IsWindow(d->lastFocus) && Usable(d->lastFocus) ? d->lastFocus : FirstTabItem(hwnd);
          if (f)
            FocusControl(hwnd, f);
          else
            SetFocus(hwnd);
        }
      }
      return 0;
    case WM_CLOSE:
      PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
      return 0;
    case WM_NEXTDLGCTL: {
      HWND target;
      if (LOWORD(lp))
        target = reinterpret_cast<HWND>(wp);
      else
        target = GetNextDlgTabItem(hwnd, GetFocus(), wp != 0);
      if (target) FocusControl(hwnd, target);
      return 0;
    }
    case DM_GETDEFID:
      if (d && d->defId) return MAKELRESULT(d->defId, DC_HASDEFID);
      return 0;
    case DM_SETDEFID:
      if (d) {
        HWND old = d->defId ? GetDlgItem(hwnd, d->defId) : nullptr;
        d->defId = static_cast<int>(wp);
        HWND now = GetDlgItem(hwnd, static_cast<int>(wp));
        if (old != now) {
          SetDefaultStyle(old, false);
          SetDefaultStyle(now, true);
        }
      }
      return TRUE;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(d ? d->font : nullptr);
    case WM_SETFONT:
      if (d) d->font = reinterpret_cast<HFONT>(wp);
      return 0;
    case WM_NCDESTROY:
      if (d && d->ownFont && d->font) DeleteObject(d->font);
      if (d) d->font = nullptr;
      return DefWindowProcA(hwnd, msg, wp, lp);
    default:
      return DefWindowProcA(hwnd, msg, wp, lp);
  }
}

LRESULT CALLBACK DialogWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto w = W(hwnd);
  DLGPROC proc = w && w->dlg ? w->dlg->proc : nullptr;
  if (proc) {
    INT_PTR r = proc(hwnd, msg, wp, lp);
    if (r) {
      if (ReturnsDirectly(msg)) return r;
      auto ww = W(hwnd);
      return ww && ww->dlg ? ww->dlg->msgResult : r;
    }
  }
  return DefDlgBody(hwnd, msg, wp, lp);
}

// Runs the modal loop of a dialog until EndDialog.
INT_PTR RunModalLoop(HWND dlg) {
  EnterModal(dlg);
  MSG msg;
  for (;;) {
    auto w = W(dlg);
    if (!w || !w->dlg || w->dlg->ended) break;
    if (!GetMessageA(&msg, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // the outer loop sees it too
      break;
    }
    if (!IsDialogMessageA(dlg, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  LeaveModal(dlg);
  auto w = W(dlg);
  return w && w->dlg ? w->dlg->result : -1;
}

}  // namespace orb::ui

using namespace orb::ui;

extern "C" {

LRESULT DefDlgProcA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefDlgBody(hwnd, msg, wp, lp); }

HWND CreateDialogIndirectParamA(HINSTANCE inst, LPCDLGTEMPLATE t, HWND parent, DLGPROC proc, LPARAM param) {
  RegisterControlClasses();
  if (!t) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The dialog font and its base units.
  HFONT font;
  bool ownFont = false;
  if (t->style & DS_SETFONT) {
    LOGFONTA lf{};
    lf.lfHeight = -((t->pointSize * 96 + 36) / 72);
    lf.lfWeight = t->weight ? t->weight : FW_NORMAL;
    lf.lfItalic = t->italic;
    std::strncpy(lf.lfFaceName, t->fontFace ? t->fontFace : "MS Sans Serif", LF_FACESIZE - 1);
    font = CreateFontIndirectA(&lf);
    ownFont = true;
  } else {
    font = SystemFont();
  }
  int bx = 6, by = 13;
  {
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, font);
    SIZE s;
    GetTextExtentPoint32A(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &s);
    TEXTMETRICA tm;
    GetTextMetricsA(dc, &tm);
    bx = (s.cx / 26 + 1) / 2;
    by = tm.tmHeight;
    DeleteDC(dc);
  }
  auto du = [&](int v, bool horz) { return horz ? v * bx / 4 : v * by / 8; };
  DWORD style = t->style & ~WS_VISIBLE;
  HMENU menu = nullptr;
  if (t->menuName) menu = LoadMenuA(inst, t->menuName);
  RECT r{0, 0, du(t->cx, true), du(t->cy, false)};
  AdjustWindowRectEx(&r, style, menu != nullptr, t->exStyle);
  int x = du(t->x, true) + r.left, y = du(t->y, false) + r.top;
  if ((style & DS_CENTER) || (style & DS_CENTERMOUSE)) {
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (parent && !(style & WS_CHILD)) GetWindowRect(GetAncestor(parent, GA_ROOT), &area);
    x = area.left + ((area.right - area.left) - (r.right - r.left)) / 2;
    y = area.top + ((area.bottom - area.top) - (r.bottom - r.top)) / 2;
  } else if (parent && !(style & WS_CHILD) && !(style & DS_ABSALIGN)) {
    POINT p{x, y};
    ClientToScreen(parent, &p);
    x = p.x;
    y = p.y;
  }
  if (!(style & WS_CHILD)) {
    x = std::max(0, x);
    y = std::max(0, y);
  }
  LPCSTR cls = t->className ? t->className : WC_DIALOG;
  HWND dlg = CreateWindowExA(t->exStyle, cls, t->caption ? t->caption : "", style, x, y, r.right - r.left,
                             r.bottom - r.top, parent, (style & WS_CHILD) ? nullptr : menu, inst, nullptr);
  if (!dlg) {
    if (ownFont) DeleteObject(font);
    if (menu) DestroyMenu(menu);
    return nullptr;
  }
  auto w = W(dlg);
  {
    Lock l(Mx());
    w->dlg = std::make_unique<DialogData>();
    w->dlg->proc = proc;
    w->dlg->font = font;
    w->dlg->ownFont = ownFont;
    w->dlg->baseX = bx;
    w->dlg->baseY = by;
    w->dlg->defId = 0;
    w->helpId = t->helpId;
  }
  if (t->style & DS_SETFONT) SendMessageA(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (UINT i = 0; i < t->itemCount; ++i) {
    const DLGITEMTEMPLATE_ORB& it = t->items[i];
    LPCSTR text = it.textResource ? MAKEINTRESOURCE(it.textResource) : (it.text ? it.text : "");
    HWND c = CreateWindowExA(it.exStyle | WS_EX_NOPARENTNOTIFY, it.className, text, it.style | WS_CHILD, du(it.x, true),
                             du(it.y, false), du(it.cx, true), du(it.cy, false), dlg,
                             reinterpret_cast<HMENU>(static_cast<UINT_PTR>(it.id)), inst, nullptr);
    if (!c) {
      if (!(t->style & DS_NOFAILCREATE)) {
        DestroyWindow(dlg);
        return nullptr;
      }
      continue;
    }
    if (auto cw = W(c)) cw->helpId = it.helpId;
    SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if ((it.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON &&
        (SendMessageA(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) && !w->dlg->defId)
      w->dlg->defId = static_cast<int>(it.id);
  }
  HWND first = FirstTabItem(dlg);
  if (!IsWindow(dlg)) return nullptr;
  LRESULT focusIt = SendMessageA(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  if (!IsWindow(dlg)) return nullptr;
  if (focusIt && first && !(GetWindowLongA(dlg, GWL_STYLE) & WS_CHILD)) {
    if (auto ww = W(dlg); ww && ww->dlg) ww->dlg->lastFocus = first;
  }
  if (t->style & WS_VISIBLE) {
    ShowWindow(dlg, SW_SHOW);
    if (focusIt && first && IsWindow(first) && (GetWindowLongA(dlg, GWL_STYLE) & WS_CHILD)) FocusControl(dlg, first);
  }
  return dlg;
}

HWND CreateDialogParamA(HINSTANCE inst, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  const DLGTEMPLATE_ORB* t = FindDialogTemplate(inst, name);
  if (!t) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return CreateDialogIndirectParamA(inst, t, parent, proc, param);
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE inst, LPCDLGTEMPLATE t, HWND parent, DLGPROC proc, LPARAM param) {
  HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
  DLGTEMPLATE_ORB copy = *t;
  copy.style &= ~WS_VISIBLE;
  HWND dlg = CreateDialogIndirectParamA(inst, &copy, owner, proc, param);
  if (!dlg) return -1;
  auto w = W(dlg);
  w->dlg->modal = true;
  bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, FALSE);
  if (!w->dlg->ended) {
    ShowWindow(dlg, SW_SHOW);
    UpdateWindow(dlg);
  }
  INT_PTR result = RunModalLoop(dlg);
  if (ownerWasEnabled && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (owner && IsWindow(owner) && GetActiveWindow() == dlg) SetActiveWindow(owner);
  if (IsWindow(dlg)) DestroyWindow(dlg);
  return result;
}

INT_PTR DialogBoxParamA(HINSTANCE inst, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  const DLGTEMPLATE_ORB* t = FindDialogTemplate(inst, name);
  if (!t) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  return DialogBoxIndirectParamA(inst, t, parent, proc, param);
}

BOOL EndDialog(HWND dlg, INT_PTR result) {
  auto w = W(dlg);
  if (!w || !w->dlg) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    Lock l(Mx());
    w->dlg->ended = true;
    w->dlg->result = result;
  }
  if (w->dlg->modal) {
    HWND owner = w->owner;
    if (owner && IsWindow(owner)) EnableWindow(owner, TRUE);
    ShowWindow(dlg, SW_HIDE);
  }
  PostMessageA(dlg, WM_NULL, 0, 0);  // wakes the modal loop
  return TRUE;
}

HWND GetDlgItem(HWND dlg, int id) {
  for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (GetDlgCtrlID(c) == id) return c;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

UINT GetDlgItemTextA(HWND dlg, int id, LPSTR out, int max) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) {
    if (out && max > 0) out[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(c, out, max));
}

BOOL SetDlgItemTextA(HWND dlg, int id, LPCSTR text) {
  HWND c = GetDlgItem(dlg, id);
  return c ? SetWindowTextA(c, text) : FALSE;
}

UINT GetDlgItemInt(HWND dlg, int id, BOOL* ok, BOOL isSigned) {
  if (ok) *ok = FALSE;
  char buf[64];
  if (!GetDlgItemTextA(dlg, id, buf, sizeof buf)) return 0;
  const char* p = buf;
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = false;
  if (isSigned && *p == '-') {
    neg = true;
    ++p;
  }
  if (*p < '0' || *p > '9') return 0;
  unsigned long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    if (v > 0xFFFFFFFFull) return 0;
    ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p) return 0;
  if (isSigned) {
    if ((!neg && v > 0x7FFFFFFFull) || (neg && v > 0x80000000ull)) return 0;
    if (ok) *ok = TRUE;
    return neg ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
  }
  if (ok) *ok = TRUE;
  return static_cast<UINT>(v);
}

BOOL SetDlgItemInt(HWND dlg, int id, UINT value, BOOL isSigned) {
  char buf[32];
  if (isSigned)
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
  else
    std::snprintf(buf, sizeof buf, "%u", value);
  return SetDlgItemTextA(dlg, id, buf);
}

BOOL CheckDlgButton(HWND dlg, int id, UINT check) {
  HWND c = GetDlgItem(dlg, id);
  if (!c) return FALSE;
  SendMessageA(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dlg, int id) {
  HWND c = GetDlgItem(dlg, id);
  return c ? static_cast<UINT>(SendMessageA(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dlg, int first, int last, int check) {
  if (first > last) return FALSE;
  for (int id = first; id <= last; ++id) {
    HWND c = GetDlgItem(dlg, id);
    if (c) SendMessageA(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return TRUE;
}

LRESULT SendDlgItemMessageA(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp) {
  HWND c = GetDlgItem(dlg, id);
  return c ? SendMessageA(c, msg, wp, lp) : 0;
}

HWND GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL previous) {
  std::vector<HWND> all;
  CollectControls(dlg, all);
  if (all.empty()) return nullptr;
  int n = static_cast<int>(all.size());
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (all[static_cast<size_t>(i)] == ctl) at = i;
  if (at < 0) at = previous ? 0 : n - 1;
  for (int k = 1; k <= n; ++k) {
    int i = ((at + (previous ? -k : k)) % n + n) % n;
    HWND h = all[static_cast<size_t>(i)];
    if ((GetWindowLongA(h, GWL_STYLE) & WS_TABSTOP) && Usable(h)) return h;
  }
  return ctl;
}

HWND GetNextDlgGroupItem(HWND dlg, HWND ctl, BOOL previous) {
  std::vector<HWND> all;
  CollectControls(dlg, all);
  int n = static_cast<int>(all.size());
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (all[static_cast<size_t>(i)] == ctl) at = i;
  if (at < 0) return nullptr;
  // The group runs from the control with WS_GROUP at or before ctl to just
  // before the next control with WS_GROUP.
  int start = at;
  while (start > 0 && !(GetWindowLongA(all[static_cast<size_t>(start)], GWL_STYLE) & WS_GROUP)) --start;
  int end = at + 1;
  while (end < n && !(GetWindowLongA(all[static_cast<size_t>(end)], GWL_STYLE) & WS_GROUP)) ++end;
  int size = end - start;
  for (int k = 1; k <= size; ++k) {
    int i = start + ((at - start + (previous ? -k : k)) % size + size) % size;
    HWND h = all[static_cast<size_t>(i)];
    if (Usable(h)) return h;
  }
  return ctl;
}

static bool MnemonicMatch(HWND ctl, char c) {
  char text[256];
  GetWindowTextA(ctl, text, sizeof text);
  for (const char* p = text; *p; ++p) {
    if (*p == '&') {
      if (p[1] == '&') {
        ++p;
        continue;
      }
      return std::toupper(static_cast<unsigned char>(p[1])) == std::toupper(static_cast<unsigned char>(c));
    }
  }
  return false;
}

BOOL IsDialogMessageA(HWND dlg, LPMSG msg) {
  if (!msg || !IsWindow(dlg)) return FALSE;
  if (msg->hwnd != dlg && !IsChild(dlg, msg->hwnd)) return FALSE;
  if (auto w = W(dlg); w && w->dlg && w->dlg->keys && w->dlg->keys(dlg, *msg)) return TRUE;
  HWND focus = GetFocus();
  LRESULT code = msg->hwnd ? SendMessageA(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg)) : 0;
  if (msg->message == WM_KEYDOWN && !(code & (DLGC_WANTMESSAGE))) {
    switch (msg->wParam) {
      case VK_TAB:
        if (code & DLGC_WANTTAB) break;
        {
          HWND next = GetNextDlgTabItem(dlg, focus && IsChild(dlg, focus) ? focus : nullptr, GetKeyState(VK_SHIFT) < 0);
          if (next) FocusControl(dlg, next);
        }
        return TRUE;
      case VK_LEFT:
      case VK_UP:
      case VK_RIGHT:
      case VK_DOWN:
        if (code & DLGC_WANTARROWS) break;
        if (focus && IsChild(dlg, focus)) {
          HWND next = GetNextDlgGroupItem(dlg, focus, msg->wParam == VK_LEFT || msg->wParam == VK_UP);
          if (next && next != focus) {
            FocusControl(dlg, next);
            if (SendMessageA(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) {
              DWORD t = static_cast<DWORD>(GetWindowLongA(next, GWL_STYLE)) & BS_TYPEMASK;
              if (t == BS_AUTORADIOBUTTON) SendMessageA(next, BM_CLICK, 0, 0);
            }
          }
        }
        return TRUE;
      case VK_RETURN: {
        if (code & DLGC_WANTALLKEYS) break;
        HWND target = nullptr;
        int id = IDOK;
        if (focus && (SendMessageA(focus, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)) {
          target = focus;
          id = GetDlgCtrlID(focus);
        } else if (focus && (SendMessageA(focus, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON)) {
          target = focus;
          id = GetDlgCtrlID(focus);
        } else {
          LRESULT def = SendMessageA(dlg, DM_GETDEFID, 0, 0);
          if (HIWORD(def) == DC_HASDEFID) {
            id = LOWORD(def);
            target = GetDlgItem(dlg, id);
          } else {
            target = GetDlgItem(dlg, IDOK);
          }
        }
        if (target && !IsWindowEnabled(target)) {
          MessageBeep(0);
          return TRUE;
        }
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(target));
        return TRUE;
      }
      case VK_ESCAPE: {
        if (code & DLGC_WANTALLKEYS) break;
        HWND cancel = GetDlgItem(dlg, IDCANCEL);
        if (cancel && !IsWindowEnabled(cancel)) {
          MessageBeep(0);
          return TRUE;
        }
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return TRUE;
      }
      default:
        break;
    }
  }
  if (msg->message == WM_SYSCHAR || (msg->message == WM_CHAR && !(code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) &&
                                     msg->wParam > ' ')) {
    std::vector<HWND> all;
    CollectControls(dlg, all);
    int n = static_cast<int>(all.size());
    int start = 0;
    for (int i = 0; i < n; ++i)
      if (all[static_cast<size_t>(i)] == focus) start = i + 1;
    for (int k = 0; k < n; ++k) {
      HWND h = all[static_cast<size_t>((start + k) % n)];
      if (!Usable(h) || !MnemonicMatch(h, static_cast<char>(msg->wParam))) continue;
      LRESULT c = SendMessageA(h, WM_GETDLGCODE, 0, 0);
      if (c & DLGC_STATIC) {
        // A label gives the focus to the control that follows it.
        HWND next = GetNextDlgTabItem(dlg, h, FALSE);
        if (next) FocusControl(dlg, next);
      } else if (c & DLGC_BUTTON) {
        FocusControl(dlg, h);
        SendMessageA(h, BM_CLICK, 0, 0);
      } else {
        FocusControl(dlg, h);
      }
      return TRUE;
    }
    // Alt and a character no control has: the dialog's menu bar, or a
    // beep (the default window procedure).
  }
  TranslateMessage(msg);
  DispatchMessageA(msg);
  return TRUE;
}

BOOL MapDialogRect(HWND dlg, LPRECT r) {
  auto w = W(dlg);
  if (!w || !w->dlg || !r) return FALSE;
  int bx = w->dlg->baseX, by = w->dlg->baseY;
  r->left = r->left * bx / 4;
  r->right = r->right * bx / 4;
  r->top = r->top * by / 8;
  r->bottom = r->bottom * by / 8;
  return TRUE;
}

LONG GetDialogBaseUnits() {
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, SystemFont());
  SIZE s;
  GetTextExtentPoint32A(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &s);
  TEXTMETRICA tm;
  GetTextMetricsA(dc, &tm);
  DeleteDC(dc);
  return MAKELONG((s.cx / 26 + 1) / 2, tm.tmHeight);
}

}  // extern "C"
