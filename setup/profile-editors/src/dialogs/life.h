// The life every profile editor follows: the export's argument check, the
// reader's refusal at init, the OK step through a working copy, and Cancel.
// Each editor is an Editor over its record model; the dialog framework hands
// it to every handler as the dialog's user parameter.
#pragma once

#include <cstddef>
#include <string>

#include "setuplib/dlg.h"
#include "stkforms/prf.h"
#include "stkforms/stkforms.h"

namespace stkforms::dialogs {

class Editor {
 public:
  explicit Editor(PRFPROFILE* profile) : profile_(profile) {}
  virtual ~Editor() = default;
  PRFPROFILE* Profile() const { return profile_; }

  // The profile into the editor's record; a refusal keeps the dialog from
  // opening.
  virtual Refusal Read() = 0;
  // The record into the controls (caption and centring are done).
  virtual void Show(HWND dialog) = 0;
  // OK: the controls into the record. A control id to keep the focus on (the
  // editor has shown its message), or 0 to go on.
  virtual int Collect(HWND /*dialog*/) { return 0; }
  // The record onto the working copy.
  virtual DWORD Write(PRFPROFILE* copy) = 0;
  // After the commit: the parts the editor keeps elsewhere (the DS1 line
  // settings) written straight into the caller's profile.
  virtual DWORD AfterCommit() { return 0; }
  // A second profile the editor writes after the first (whatever became of
  // it), showing its own message; its code (0 when there is none).
  virtual DWORD CommitSecond(HWND /*dialog*/) { return 0; }
  // Cancel: what the editor clears besides the caller's changed flag.
  virtual void Cancelled() {}
  // Cancel leaves the caller's changed flag 0 unless the editor says not.
  virtual bool CancelClearsChanged() const { return true; }

  // The name of a refused record for its message.
  virtual std::string RecordName(const Refusal& r) const;

 private:
  PRFPROFILE* profile_;
};

// Runs the editor's dialog modally: the argument check first (87 and 0),
// then the dialog, whose result is returned. `cancelResult` is what Cancel
// ends the dialog with.
INT RunEditor(HWND parent, PRFPROFILE* profile, Editor& editor, DLG_RECORD& record, INT cancelResult,
              UINT templateId = 0);
bool ProfileUsable(const PRFPROFILE* profile);
void SetEditorsModule(HINSTANCE module);

// Handlers shared by every editor's command table.
INT_PTR OnInit(HWND dialog, WPARAM wp, LPARAM lp, LPARAM user);
INT_PTR OnOk(HWND dialog, UINT id, LPARAM notification, LPARAM user, DWORD param);
INT_PTR OnCancel(HWND dialog, UINT id, LPARAM notification, LPARAM user, DWORD param);

Editor* EditorOf(LPARAM user);

// A message of the editors (caption 14000, the stop icon), when the profile
// asks for messages or always (`always`).
void ShowMessage(HWND dialog, const PRFPROFILE* profile, bool always, DWORD message, ...);

// Small control helpers.
std::string ItemText(HWND dialog, int id);
void SetItemNumber(HWND dialog, int id, DWORD value);
void Enable(HWND dialog, int id, bool on);
void FocusSelect(HWND dialog, int id);

// A combo box's items with their values, in order.
struct Item {
  const char* text;
  LPARAM value;
};
template <std::size_t N>
void FillCombo(HWND dialog, int id, const Item (&items)[N]) {
  HWND combo = GetDlgItem(dialog, id);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  for (const Item& i : items) {
    const LRESULT at = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(i.text));
    SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), i.value);
  }
}

// The unsigned decimal number at the start of a text (0 for none).
DWORD Unsigned(const std::string& text);

extern const DLG_MESSAGE_ENTRY kInitOnly[1];

// Opens editor E on a profile through its dialog description, made on the
// first call: its template, help context and command table, and what Cancel
// ends the dialog with.
template <class E, std::size_t C>
INT OpenEditor(HWND parent, PRFPROFILE* profile, UINT templateId, DWORD help, const DLG_COMMAND_ENTRY (&commands)[C],
               INT cancelResult) {
  static DLG_RECORD record = DLGMakeRecord(templateId, kInitOnly, commands, PRF_HELP_FILE, help);
  E editor(profile);
  return RunEditor(parent, profile, editor, record, cancelResult);
}

// A command row's handler that calls a member of the dialog's editor: with
// the dialog, or with the dialog and the row's parameter (a radio button's
// number, say).
template <class>
struct EditorMember;
template <class E>
struct EditorMember<void (E::*)(HWND)> {
  using Editor = E;
  static constexpr bool kParam = false;
};
template <class E>
struct EditorMember<void (E::*)(HWND, int)> {
  using Editor = E;
  static constexpr bool kParam = true;
};
template <auto Member>
INT_PTR On(HWND dialog, UINT, LPARAM, LPARAM user, DWORD param) {
  using M = EditorMember<decltype(Member)>;
  auto* editor = static_cast<typename M::Editor*>(EditorOf(user));
  if constexpr (M::kParam) {
    (editor->*Member)(dialog, static_cast<int>(param));
  } else {
    (editor->*Member)(dialog);
  }
  return 1;
}

// A control greyed while a flag of the profile is set.
struct Lock {
  int control;
  DWORD flag;
};
template <std::size_t N>
void EnableUnlocked(HWND dialog, DWORD flags, const Lock (&locks)[N]) {
  for (const Lock& l : locks) Enable(dialog, l.control, (flags & l.flag) == 0);
}

// The common rows of a command table: OK, Cancel and Help.
#define PRF_COMMON_COMMANDS                                                   \
  {IDOK, 1, BN_CLICKED, 0, ::stkforms::dialogs::OnOk},                        \
      {IDCANCEL, 0, 0, 0, ::stkforms::dialogs::OnCancel}, {9, 1, BN_CLICKED, HELP_CONTEXT, DLGHelpCommand}

}  // namespace stkforms::dialogs
