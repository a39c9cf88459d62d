// Long operations of the setup (adapter restart, firmware fetch and
// installation) run on a worker thread while the user interface shows their
// progress. A worker reports through its task only: steps (the bar and a
// text), message boxes and dialogs over the progress, pauses, and its end
// with a result. Whatever shows the progress attaches itself to the task as
// its view: the modal progress dialog does, and so can a program or a test
// without windows.
#pragma once

#include <cstdarg>

#include "win32/types.h"

struct HWND__;
using HWND = HWND__*;

// The step word: 0 sets the bar to the range's low end, PRG_ADVANCE | n
// advances it by n.
#define PRG_ADVANCE 0x80000000u
// How long each step stays on screen.
#define PRG_STEP_PAUSE 500u

// Buttons, icons and answers of the message boxes over the progress (the
// window system's values).
#define PRG_MB_OK 0x0u
#define PRG_MB_OKCANCEL 0x1u
#define PRG_MB_YESNOCANCEL 0x3u
#define PRG_MB_YESNO 0x4u
#define PRG_MB_RETRYCANCEL 0x5u
#define PRG_MB_ICONSTOP 0x10u
#define PRG_MB_ICONQUESTION 0x20u
#define PRG_MB_ICONEXCLAMATION 0x30u
#define PRG_MB_DEFBUTTON2 0x100u
#define PRG_IDOK 1
#define PRG_IDCANCEL 2
#define PRG_IDRETRY 4
#define PRG_IDYES 6
#define PRG_IDNO 7

// The modal dialog a restart shows when the adapter is loaded again.
#define PRG_DIALOG_GATEWAY_ACTIVE 11007u
// Caption and animation of the firmware tasks.
#define PRG_CAPTION_FIRMWARE_LOADING 14041u
#define PRG_CAPTION_COPYING 14055u
#define PRG_ICON_ANIMATION 3003u

struct PROGRESS_TASK;

// What shows a worker's progress. Its routines are called on the worker's
// thread; a view with windows hands them to its window's thread.
class PRG_VIEW {
 public:
  virtual ~PRG_VIEW() = default;
  // The worker starts: the caption (a string id) and the bar's range.
  virtual void Begin(const PROGRESS_TASK& /*task*/) {}
  // One step: the step word and its text.
  virtual void Step(DWORD step, const char* text) = 0;
  // A message box owned by the progress, with the task's caption; the answer.
  virtual INT Message(DWORD captionId, DWORD textId, DWORD style, const char* text) = 0;
  // A modal dialog over the progress.
  virtual void Dialog(DWORD dialogId) = 0;
  // The worker is done; the progress ends with this result.
  virtual void End(DWORD result) = 0;
  // The worker waits (each step stays readable; the adapter is given time).
  // Sleeps on the machine's clock.
  virtual void Pause(DWORD milliseconds);
};

using PRG_ROUTINE = DWORD (*)(PROGRESS_TASK* task);

// One long operation: what the progress shows and what the worker runs.
// Owned by the caller.
struct PROGRESS_TASK {
  DWORD CaptionId;   // string id of the caption, also of the worker's message boxes
  DWORD IconId;      // icon or animation shown in the progress
  PRG_ROUTINE Routine;
  void* Parameter;   // a card slot or an installation context
  HWND Dialog;       // the progress dialog, filled by it
  HANDLE Thread;     // the worker's thread, filled by whoever runs it
  WORD Low;          // range of the bar
  WORD High;
  PRG_VIEW* View;    // null: nothing is shown, message boxes answer Cancel
};

// A task of the firmware work: the bar's range 0 to 100, nothing shown yet.
PROGRESS_TASK PRGTask(DWORD captionId, DWORD iconId, PRG_ROUTINE routine, void* parameter);

// The bar as a view keeps it: where a step word leaves position `at` in the
// range.
WORD PRGApplyStep(WORD at, WORD low, WORD high, DWORD step);

// The workers' reports. The texts are the setup's strings (0: empty),
// formatted with the arguments.
void PRGStep(PROGRESS_TASK* task, DWORD step, DWORD textId, ...);
INT PRGMessage(PROGRESS_TASK* task, DWORD textId, DWORD style, ...);
void PRGDialog(PROGRESS_TASK* task, DWORD dialogId);
void PRGPause(PROGRESS_TASK* task, DWORD milliseconds);
void PRGEnd(PROGRESS_TASK* task, DWORD result);

// Runs the task's routine on its own thread and waits until it is done, as
// the modal progress dialog does with its window; the result the worker
// ended with (0 when it never said). A thread that cannot be created is
// reported (15014 "Error while creating configuration thread!") and gives 0.
DWORD PRGRun(PROGRESS_TASK* task);

// The texts of the adapter setup's firmware tasks by string id, the
// setup's other texts behind them; "" for an unknown id.
const char* PRGString(DWORD id);
