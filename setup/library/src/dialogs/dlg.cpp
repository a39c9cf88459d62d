// The shared dialog procedure of the setup libraries: dispatch through the
// record's tables, tooltips, WinHelp and context help.
#include "setuplib/dlg.h"

#include "ui/prsht.h"
#include "ui/resources.h"

namespace {

HINSTANCE g_module = nullptr;
const int g_anchor = 0;

bool HasHelpFile(const DLG_RECORD* r) { return r->helpFile != nullptr && r->helpFile[0] != 0; }

// The record behind a creation parameter: a record, or a property page
// description whose application parameter is one. Anything else has none.
DLG_RECORD* RecordFromInit(LPARAM lp, DWORD* isPage) {
  if (lp == 0) return nullptr;
  auto* r = reinterpret_cast<DLG_RECORD*>(lp);
  if (r->tag == DlgTag::Record && r->size == sizeof(DLG_RECORD)) {
    *isPage = 0;
    return r;
  }
  const auto* page = reinterpret_cast<const PROPSHEETPAGEA*>(lp);
  auto* pr = reinterpret_cast<DLG_RECORD*>(page->lParam);
  if (pr == nullptr || pr->tag != DlgTag::Record || pr->size != sizeof(DLG_RECORD)) return nullptr;
  *isPage = 1;
  return pr;
}

const DLG_COMMAND_ENTRY* FindCommand(const DLG_RECORD* r, UINT id, UINT code) {
  if (r->commands == nullptr) return nullptr;
  for (DWORD i = 0; i < r->commandCount; ++i) {
    const DLG_COMMAND_ENTRY& e = r->commands[i];
    if (e.id == id && (e.match == 0 || e.code == code)) return &e;
  }
  return nullptr;
}

const DLG_MESSAGE_ENTRY* FindMessage(const DLG_RECORD* r, UINT msg) {
  if (r->messages == nullptr) return nullptr;
  for (DWORD i = 0; i < r->messageCount; ++i)
    if (r->messages[i].message == msg) return &r->messages[i];
  return nullptr;
}

INT_PTR RunMessage(DLG_RECORD* r, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  const DLG_MESSAGE_ENTRY* e = FindMessage(r, msg);
  if (e == nullptr) return 0;
  if (e->handler == nullptr || r->messagesOn == 0) return 1;
  return e->handler(h, wp, lp, r->userParam);
}

INT_PTR RunCommand(DLG_RECORD* r, const DLG_COMMAND_ENTRY* e, HWND h, UINT id, LPARAM notification) {
  if (e->handler == nullptr || r->commandsOn == 0) return 1;
  return e->handler(h, id, notification, r->userParam, e->param);
}

INT_PTR HelpContext(DLG_RECORD* r, HWND h) {
  return WinHelpA(h, r->helpFile, HELP_CONTEXT, r->helpContext);
}

}  // namespace

void DLGSetModule(HINSTANCE module) { g_module = module; }

HINSTANCE DLGModule() {
  if (g_module == nullptr) g_module = orb::rc::InstanceOf(&g_anchor);
  return g_module;
}

DLG_RECORD* DLGRecordOf(HWND dialog) {
  if (dialog == nullptr) return nullptr;
  auto* r = reinterpret_cast<DLG_RECORD*>(GetWindowLongPtrA(dialog, DWLP_USER));
  if (r == nullptr || r->tag != DlgTag::Record) return nullptr;
  return r;
}

INT_PTR DLGRun(HWND owner, UINT templateId, DLG_RECORD* record, LPARAM user, DWORD flags) {
  if (record == nullptr || record->tag != DlgTag::Record) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return (flags & DLG_RUN_MODAL) ? -1 : 0;
  }
  UINT id = templateId != 0 ? templateId : record->templateId;
  record->userParam = user;
  LPCSTR name = MAKEINTRESOURCEA(id);
  auto param = reinterpret_cast<LPARAM>(record);
  if (flags & DLG_RUN_MODAL) return DialogBoxParamA(DLGModule(), name, owner, DLGDialogProc, param);
  return reinterpret_cast<INT_PTR>(CreateDialogParamA(DLGModule(), name, owner, DLGDialogProc, param));
}

DWORD DLGEnableHandlers(HWND dialog, DWORD value) {
  DLG_RECORD* r = DLGRecordOf(dialog);
  if (r == nullptr) return 0;
  DWORD old = r->commandsOn;
  r->commandsOn = value;
  return old;
}

BOOL DLGCreateTooltips(DLG_RECORD* record) {
  if (record == nullptr || record->window == nullptr || record->tooltips == nullptr || record->tooltipCount == 0)
    return FALSE;
  InitCommonControls();
  HWND tip = CreateWindowExA(0, TOOLTIPS_CLASS, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, record->window, nullptr, DLGModule(), nullptr);
  record->tooltipWindow = tip;
  if (tip == nullptr) return FALSE;
  for (DWORD i = 0; i < record->tooltipCount; ++i) {
    const DLG_TOOLTIP_ENTRY& e = record->tooltips[i];
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = record->window;
    ti.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(record->window, static_cast<int>(e.id)));
    ti.hinst = DLGModule();
    ti.lpszText = const_cast<LPSTR>(MAKEINTRESOURCEA(LOWORD(e.stringId)));
    SendMessageA(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti));
  }
  return TRUE;
}

BOOL DLGShowHelp(HWND dialog, HWND control, const char* helpFile, DWORD helpId, BOOL contextMenu) {
  if (control == nullptr) control = dialog;
  // A label has no help of its own: the control it names (the next one of
  // the tab order) speaks for it.
  if (helpId == 0 && control != dialog && !(GetWindowLongA(control, GWL_STYLE) & WS_TABSTOP)) {
    HWND next = GetNextDlgTabItem(dialog, control, FALSE);
    if (next != nullptr) {
      control = next;
      helpId = GetWindowContextHelpId(next);
    }
  }
  DWORD ids[4] = {0, 0, 0, 0};
  if (helpId != 0) {
    ids[0] = static_cast<DWORD>(GetDlgCtrlID(control));
    ids[1] = helpId;
  }
  return WinHelpA(control, helpFile, contextMenu ? HELP_CONTEXTMENU : HELP_WM_HELP, reinterpret_cast<ULONG_PTR>(ids));
}

BOOL DLGContextHelp(HWND dialog, HWND window, const char* helpFile, int x, int y) {
  if (window == nullptr) window = dialog;
  DWORD id = GetWindowContextHelpId(window);
  if (id == 0 && window == dialog) {
    POINT pt{x, y};
    ScreenToClient(dialog, &pt);
    HWND child = ChildWindowFromPoint(dialog, pt);
    if (child != nullptr && child != dialog) {
      window = child;
      id = GetWindowContextHelpId(child);
    }
  }
  return DLGShowHelp(dialog, window, helpFile, id, TRUE);
}

INT_PTR CALLBACK DLGDialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    DWORD isPage = 0;
    DLG_RECORD* r = RecordFromInit(lp, &isPage);
    if (r == nullptr) return 0;
    SetWindowLongPtrA(h, DWLP_USER, reinterpret_cast<LONG_PTR>(r));
    r->isPage = isPage;
    r->window = h;
    r->messagesOn = 1;
    r->commandsOn = 1;
    r->tooltipWindow = nullptr;
    if (r->tooltipCount > 0 && r->tooltips != nullptr) DLGCreateTooltips(r);
    return RunMessage(r, h, msg, wp, r->userParam);
  }
  DLG_RECORD* r = DLGRecordOf(h);
  if (r == nullptr) return 0;
  switch (msg) {
    case WM_COMMAND: {
      UINT id = LOWORD(wp), code = HIWORD(wp);
      if (const DLG_COMMAND_ENTRY* e = FindCommand(r, id, code)) return RunCommand(r, e, h, id, code);
      if (id == IDHELP && HasHelpFile(r) && r->helpContext != 0) return HelpContext(r, h);
      break;
    }
    case WM_NOTIFY: {
      const auto* n = reinterpret_cast<const NMHDR*>(lp);
      if (n == nullptr) break;
      UINT id = static_cast<UINT>(n->idFrom);
      if (const DLG_COMMAND_ENTRY* e = FindCommand(r, id, n->code)) return RunCommand(r, e, h, id, lp);
      if (r->isPage && n->code == static_cast<UINT>(PSN_HELP) && HasHelpFile(r) && r->helpContext != 0)
        return HelpContext(r, h);
      break;
    }
    case WM_HELP: {
      if (!HasHelpFile(r)) break;
      const auto* hi = reinterpret_cast<const HELPINFO*>(lp);
      if (hi == nullptr) return TRUE;
      DLGShowHelp(h, static_cast<HWND>(hi->hItemHandle), r->helpFile, static_cast<DWORD>(hi->dwContextId), FALSE);
      return TRUE;
    }
    case WM_CONTEXTMENU: {
      if (!HasHelpFile(r)) break;
      int x = static_cast<short>(LOWORD(lp)), y = static_cast<short>(HIWORD(lp));
      if (FindMessage(r, WM_CONTEXTMENU) == nullptr) {
        DLGContextHelp(h, reinterpret_cast<HWND>(wp), r->helpFile, x, y);
        return TRUE;
      }
      INT_PTR res = RunMessage(r, h, msg, wp, lp);
      if (res == 0) {
        DLGContextHelp(h, reinterpret_cast<HWND>(wp), r->helpFile, x, y);
        return TRUE;
      }
      return res;
    }
    default: break;
  }
  return RunMessage(r, h, msg, wp, lp);
}

INT_PTR DLGEndHandler(HWND dialog, UINT, LPARAM, LPARAM, DWORD param) {
  EndDialog(dialog, static_cast<INT_PTR>(param));
  return 1;
}

INT_PTR DLGHelpOnControl(HWND dialog, UINT, LPARAM, LPARAM, DWORD param) {
  DLG_RECORD* r = DLGRecordOf(dialog);
  if (r == nullptr || !HasHelpFile(r) || param == 0) return 0;
  HWND control = GetDlgItem(dialog, static_cast<int>(param));
  if (control == nullptr) return 0;
  return DLGShowHelp(dialog, control, r->helpFile, GetWindowContextHelpId(control), FALSE);
}

INT_PTR DLGHelpCommand(HWND dialog, UINT, LPARAM, LPARAM, DWORD param) {
  DLG_RECORD* r = DLGRecordOf(dialog);
  if (r == nullptr || !HasHelpFile(r) || param == 0) return 0;
  return WinHelpA(dialog, r->helpFile, param, param == HELP_CONTEXT ? r->helpContext : 0);
}
