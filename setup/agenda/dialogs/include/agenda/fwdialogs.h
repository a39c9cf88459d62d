// The windows of the firmware installation and of the adapter restart: the
// modal progress dialog that a worker reports to, the restart's closing
// message, the source and confirmation dialogs of an installation, the Open
// dialog of Browse and the installation's message boxes. Templates, icon and
// texts come from the dialog framework's module (DLGModule()).
#pragma once

#include "agenda/install.h"
#include "agenda/progress.h"
#include "agenda/records.h"
#include "setuplib/dlg.h"

// Messages of the progress dialog, sent by its worker's view. They lie above
// WM_APP: the dialog manager's own messages (DM_GETDEFID, DM_SETDEFID) are
// WM_USER and WM_USER + 1, and a dialog asked for its default button must
// neither move the bar nor end.
#define PRG_WM_STEP (WM_APP + 0)     // wParam step word, lParam the text
#define PRG_WM_END (WM_APP + 1)      // lParam the result
#define PRG_WM_MESSAGE (WM_APP + 2)  // lParam a PRG_BOX, answered in it
#define PRG_WM_DIALOG (WM_APP + 3)   // wParam the dialog's template id
// How long the full bar stays before the dialog closes.
#define PRG_CLOSE_PAUSE 100u

// A message box of the worker, shown by the dialog's thread.
struct PRG_BOX {
  DWORD CaptionId;
  DWORD Style;
  const char* Text;
  INT Answer;
};

// The view of the progress dialog: called on the worker's thread, it sends
// each report to the dialog, whose thread shows it. Pause sleeps on the
// machine's clock; a test may record instead.
class PRG_DIALOG_VIEW : public PRG_VIEW {
 public:
  void Step(DWORD step, const char* text) override;
  INT Message(DWORD captionId, DWORD textId, DWORD style, const char* text) override;
  void Dialog(DWORD dialogId) override;
  void End(DWORD result) override;
  HWND Window() const { return dialog_; }
  void Attach(HWND dialog) { dialog_ = dialog; }

 private:
  HWND dialog_ = nullptr;
};

// Runs the task under the modal progress dialog 11004 owned by `owner`: the
// worker runs on its own thread and reports to `view` (null: a view of its
// own). The result the worker ended with; 0 when its thread could not be
// created (message 15014) or the dialog could not be made.
DWORD PRGShowProgress(HWND owner, PROGRESS_TASK* task, PRG_DIALOG_VIEW* view = nullptr);

// The restart of a card slot under the progress dialog; the slot's
// ResetResult afterwards (0: the adapter runs again).
DWORD RSTRestartCardShown(HWND owner, CARD_SLOT* slot, PRG_DIALOG_VIEW* view = nullptr);

// A message box from string ids: the text formatted, the caption loaded.
INT PRGShowMessage(HWND owner, DWORD captionId, DWORD style, const char* text);

// The installation's face with windows, owned by `owner`.
class FWI_DIALOG_FACE : public FWI_FACE {
 public:
  explicit FWI_DIALOG_FACE(HWND owner, PRG_DIALOG_VIEW* view = nullptr) : owner_(owner), view_(view) {}
  INT SourceDialog(FW_INSTALL* install) override;
  INT ConfirmDialog(FW_INSTALL* install) override;
  INT Message(DWORD captionId, DWORD textId, DWORD style, const char* text) override;
  DWORD Progress(PROGRESS_TASK* task) override;
  // The dialog that the face's message boxes open over, with its caption,
  // instead of the owner (null: the owner); the one before.
  HWND SetCurrent(HWND dialog) {
    HWND before = current_;
    current_ = dialog;
    return before;
  }

 private:
  HWND owner_;
  PRG_DIALOG_VIEW* view_;
  HWND current_ = nullptr;
};
