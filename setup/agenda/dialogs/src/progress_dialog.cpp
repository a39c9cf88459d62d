#include <cstdio>
#include <cstring>

#include "agenda/fwdialogs.h"
#include "agenda/restart.h"
#include "res/resource.h"
#include "win32/clock.h"
#include "win32/error.h"

namespace {

// What the progress dialog keeps for its run.
struct Run {
  PROGRESS_TASK* task;
  PRG_DIALOG_VIEW* view;
};

DWORD WorkerThread(LPVOID parameter) {
  auto* task = static_cast<PROGRESS_TASK*>(parameter);
  return task->Routine(task);
}

Run* RunOf(HWND dialog) {
  DLG_RECORD* r = DLGRecordOf(dialog);
  return r ? reinterpret_cast<Run*>(r->userParam) : nullptr;
}

void Caption(HWND window, DWORD id) {
  char text[256] = "";
  DLGLoadString(id, text, sizeof text);
  SetWindowTextA(window, text);
}

INT_PTR OnInit(HWND dialog, WPARAM, LPARAM lp, LPARAM) {
  Run* run = reinterpret_cast<Run*>(lp);
  PROGRESS_TASK* task = run->task;
  HICON icon = LoadIconA(DLGModule(), MAKEINTRESOURCEA(task->IconId));
  if (icon) SendDlgItemMessageA(dialog, IDC_PROGRESS_ICON, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  Caption(dialog, task->CaptionId);
  task->Dialog = dialog;
  run->view->Attach(dialog);
  task->View = run->view;
  SendDlgItemMessageA(dialog, IDC_PROGRESS_BAR, PBM_SETRANGE, 0, MAKELPARAM(task->Low, task->High));
  DWORD id = 0;
  task->Thread = CreateThread(nullptr, 0, WorkerThread, task, 0, &id);
  if (!task->Thread) {
    char text[256] = "";
    DLGLoadString(15014, text, sizeof text);
    PRGShowMessage(dialog, task->CaptionId, PRG_MB_OK | PRG_MB_ICONSTOP, text);
    EndDialog(dialog, 0);
  }
  return TRUE;
}

INT_PTR OnStep(HWND dialog, WPARAM wp, LPARAM lp, LPARAM) {
  const auto step = static_cast<DWORD>(wp);
  const WPARAM amount = step & 0xFFFFu;
  if (step & PRG_ADVANCE) {
    SendDlgItemMessageA(dialog, IDC_PROGRESS_BAR, PBM_DELTAPOS, amount, 0);
  } else {
    SendDlgItemMessageA(dialog, IDC_PROGRESS_BAR, PBM_SETPOS, amount, 0);
  }
  SetDlgItemTextA(dialog, IDC_PROGRESS_TEXT, reinterpret_cast<const char*>(lp));
  return TRUE;
}

INT_PTR OnEnd(HWND dialog, WPARAM, LPARAM lp, LPARAM) {
  Run* run = RunOf(dialog);
  const WPARAM high = run ? run->task->High : 0;
  SendDlgItemMessageA(dialog, IDC_PROGRESS_BAR, PBM_SETPOS, high, 0);
  UpdateWindow(dialog);
  orb::clk::SleepFor(PRG_CLOSE_PAUSE);
  EndDialog(dialog, lp);
  return TRUE;
}

INT_PTR OnMessage(HWND dialog, WPARAM, LPARAM lp, LPARAM) {
  auto* box = reinterpret_cast<PRG_BOX*>(lp);
  box->Answer = PRGShowMessage(dialog, box->CaptionId, box->Style, box->Text);
  return TRUE;
}

const DLG_COMMAND_ENTRY kGatewayCommands[] = {
    {IDOK, 0, 0, 0, DLGEndHandler},
    {IDCANCEL, 0, 0, ERROR_CANCELLED, DLGEndHandler},
};

INT_PTR OnDialog(HWND dialog, WPARAM wp, LPARAM, LPARAM) {
  DLG_RECORD record;
  record.commandCount = sizeof kGatewayCommands / sizeof kGatewayCommands[0];
  record.commands = kGatewayCommands;
  record.templateId = static_cast<UINT>(wp);
  DLGRun(dialog, static_cast<UINT>(wp), &record, 0, DLG_RUN_MODAL);
  return TRUE;
}

const DLG_MESSAGE_ENTRY kMessages[] = {
    {WM_INITDIALOG, OnInit}, {PRG_WM_STEP, OnStep},       {PRG_WM_END, OnEnd},
    {PRG_WM_MESSAGE, OnMessage}, {PRG_WM_DIALOG, OnDialog},
};

}  // namespace

void PRG_DIALOG_VIEW::Step(DWORD step, const char* text) {
  SendMessageA(dialog_, PRG_WM_STEP, step, reinterpret_cast<LPARAM>(text));
}

INT PRG_DIALOG_VIEW::Message(DWORD captionId, DWORD, DWORD style, const char* text) {
  PRG_BOX box{captionId, style, text, PRG_IDCANCEL};
  SendMessageA(dialog_, PRG_WM_MESSAGE, 0, reinterpret_cast<LPARAM>(&box));
  return box.Answer;
}

void PRG_DIALOG_VIEW::Dialog(DWORD dialogId) { SendMessageA(dialog_, PRG_WM_DIALOG, dialogId, 0); }

void PRG_DIALOG_VIEW::End(DWORD result) { SendMessageA(dialog_, PRG_WM_END, 0, static_cast<LPARAM>(result)); }

INT PRGShowMessage(HWND owner, DWORD captionId, DWORD style, const char* text) {
  char caption[256] = "";
  DLGLoadString(captionId, caption, sizeof caption);
  return MessageBoxA(owner, text, caption, style);
}

DWORD PRGShowProgress(HWND owner, PROGRESS_TASK* task, PRG_DIALOG_VIEW* view) {
  PRG_DIALOG_VIEW own;
  Run run{task, view ? view : &own};
  PRG_VIEW* before = task->View;
  DLG_RECORD record;
  record.messageCount = sizeof kMessages / sizeof kMessages[0];
  record.messages = kMessages;
  record.templateId = IDD_PROGRESS;
  InitCommonControls();
  INT_PTR result = DLGRun(owner, IDD_PROGRESS, &record, reinterpret_cast<LPARAM>(&run), DLG_RUN_MODAL);
  // The worker's last report was its end; it returns right after.
  if (task->Thread) {
    WaitForSingleObject(task->Thread, INFINITE);
    CloseHandle(task->Thread);
    task->Thread = nullptr;
  }
  task->Dialog = nullptr;
  task->View = before;
  return result < 0 ? 0 : static_cast<DWORD>(result);
}

DWORD RSTRestartCardShown(HWND owner, CARD_SLOT* slot, PRG_DIALOG_VIEW* view) {
  PROGRESS_TASK task = PRGTask(PRG_CAPTION_FIRMWARE_LOADING, PRG_ICON_ANIMATION, RSTWorker, slot);
  // Until the worker says otherwise the restart has not happened.
  slot->ResetResult = ERROR_GEN_FAILURE;
  PRGShowProgress(owner, &task, view);
  return slot->ResetResult;
}
