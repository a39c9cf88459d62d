#include "life.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "win32/error.h"

namespace stkforms::dialogs {

namespace {

HINSTANCE g_editorsModule = nullptr;

// While an editor runs, templates and texts come from the editors' module
// when one was named (the setup's own module is put back afterwards).
struct ModuleScope {
  HINSTANCE before = DLGModule();
  ModuleScope() {
    if (g_editorsModule != nullptr) DLGSetModule(g_editorsModule);
  }
  ~ModuleScope() {
    if (g_editorsModule != nullptr) DLGSetModule(before);
  }
};

// The result Cancel ends the running editor with, kept beside its record.
struct Running {
  Editor* editor;
  INT cancelResult;
};

}  // namespace

std::string Editor::RecordName(const Refusal& r) const {
  if (r.recordName != 0) {
    char text[128] = "";
    DLGLoadString(r.recordName, text, sizeof text);
    return text;
  }
  return r.tag >= 0 ? std::to_string(r.tag) : std::string();
}

void SetEditorsModule(HINSTANCE module) { g_editorsModule = module; }

Editor* EditorOf(LPARAM user) {
  auto* running = reinterpret_cast<Running*>(user);
  return running != nullptr ? running->editor : nullptr;
}

bool ProfileUsable(const PRFPROFILE* p) { return p != nullptr && p->data != nullptr && p->capacity != 0; }

INT RunEditor(HWND parent, PRFPROFILE* profile, Editor& editor, DLG_RECORD& record, INT cancelResult,
              UINT templateId) {
  if (!ProfileUsable(profile)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ModuleScope module;
  static const DLG_VALIDATOR_TEXTS kTexts = {PRF_CAPTION, 15013, 15014, 15041};
  DLGSetValidatorTexts(kTexts);
  Running running{&editor, cancelResult};
  return static_cast<INT>(DLGRun(parent, templateId, &record, reinterpret_cast<LPARAM>(&running), DLG_RUN_MODAL));
}

void ShowMessage(HWND dialog, const PRFPROFILE* profile, bool always, DWORD message, ...) {
  if (!always && (profile == nullptr || (profile->flags & PRF_SHOW_MESSAGES) == 0)) return;
  char format[512] = "", caption[128] = "", text[1024] = "";
  DLGLoadString(message, format, sizeof format);
  DLGLoadString(PRF_CAPTION, caption, sizeof caption);
  va_list args;
  va_start(args, message);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  MessageBeep(MB_ICONHAND);
  MessageBoxA(dialog, text, caption, MB_OK | MB_ICONSTOP);
}

INT_PTR OnInit(HWND dialog, WPARAM, LPARAM lp, LPARAM) {
  Editor* editor = EditorOf(lp);
  if (editor == nullptr) return FALSE;
  PRFPROFILE* p = editor->Profile();
  const Refusal r = editor->Read();
  if (r) {
    const std::string name = editor->RecordName(r);
    ShowMessage(dialog, p, false, r.message, name.c_str());
    SetLastError(ERROR_INVALID_PARAMETER);
    EndDialog(dialog, 0);
    return TRUE;
  }
  const DWORD old = DLGEnableHandlers(dialog, 0);
  if (p->title != nullptr) SetWindowTextA(dialog, p->title);
  DLGCenterWindow(dialog, FALSE);
  editor->Show(dialog);
  DLGEnableHandlers(dialog, old);
  return TRUE;
}

INT_PTR OnOk(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  Editor* editor = EditorOf(user);
  if (editor == nullptr) return 1;
  if (const int focus = editor->Collect(dialog)) {
    FocusSelect(dialog, focus);
    return 1;
  }
  PRFPROFILE* p = editor->Profile();
  DWORD rc = CommitEdit(p, [editor](PRFPROFILE* copy) { return editor->Write(copy); });
  if (rc == 0) {
    // The parts written after the commit keep the changed flag of both.
    const DWORD before = p->changed;
    p->changed = 0;
    rc = editor->AfterCommit();
    p->changed |= before;
  }
  if (rc != 0) {
    ShowMessage(dialog, p, false, PRF_MSG_UPDATE_FAILED, static_cast<int>(rc));
    SetLastError(rc);
  }
  const DWORD second = editor->CommitSecond(dialog);
  if (rc == 0 && second != 0) SetLastError(second);
  EndDialog(dialog, rc == 0 && second == 0 ? 1 : 0);
  return 1;
}

INT_PTR OnCancel(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  auto* running = reinterpret_cast<Running*>(user);
  if (running == nullptr) return 1;
  DLGEnableHandlers(dialog, 0);
  if (running->editor->CancelClearsChanged()) running->editor->Profile()->changed = 0;
  running->editor->Cancelled();
  EndDialog(dialog, running->cancelResult);
  return 1;
}

const DLG_MESSAGE_ENTRY kInitOnly[1] = {{WM_INITDIALOG, OnInit}};

DWORD Unsigned(const std::string& text) { return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10)); }

std::string ItemText(HWND dialog, int id) {
  char text[300] = "";
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

void SetItemNumber(HWND dialog, int id, DWORD value) { SetDlgItemTextA(dialog, id, std::to_string(value).c_str()); }

void Enable(HWND dialog, int id, bool on) {
  if (HWND c = GetDlgItem(dialog, id)) EnableWindow(c, on ? TRUE : FALSE);
}

void FocusSelect(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  if (c == nullptr) return;
  SetFocus(c);
  SendMessageA(c, EM_SETSEL, 0, -1);
}

}  // namespace stkforms::dialogs
