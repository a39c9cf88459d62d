#include "agenda/progress.h"

#include <cstdio>

#include "config/cards.h"
#include "pairs/pairs.h"
#include "win32/handle.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace {

constexpr PairEntry kTexts[] = {
#define PRG_TEXT(id, text) {id, text},
#include "agenda/progress_texts.h"
#undef PRG_TEXT
    PairTableEnd(),
};

void Format(char* out, size_t size, DWORD textId, va_list args) {
  const char* pattern = textId ? PRGString(textId) : "";
  std::vsnprintf(out, size, pattern, args);
}

DWORD RunRoutine(LPVOID parameter) {
  auto* task = static_cast<PROGRESS_TASK*>(parameter);
  return task->Routine(task);
}

// Keeps the end a worker reports, for PRGRun, in front of the task's own view.
class EndKeeper : public PRG_VIEW {
 public:
  explicit EndKeeper(PRG_VIEW* inner) : inner_(inner) {}
  void Begin(const PROGRESS_TASK& task) override {
    if (inner_) inner_->Begin(task);
  }
  void Step(DWORD step, const char* text) override {
    if (inner_) inner_->Step(step, text);
  }
  INT Message(DWORD captionId, DWORD textId, DWORD style, const char* text) override {
    return inner_ ? inner_->Message(captionId, textId, style, text) : PRG_IDCANCEL;
  }
  void Dialog(DWORD dialogId) override {
    if (inner_) inner_->Dialog(dialogId);
  }
  void End(DWORD result) override {
    ended = true;
    this->result = result;
    if (inner_) inner_->End(result);
  }
  void Pause(DWORD milliseconds) override {
    if (inner_) inner_->Pause(milliseconds);
  }
  bool ended = false;
  DWORD result = 0;

 private:
  PRG_VIEW* inner_;
};

}  // namespace

void PRG_VIEW::Pause(DWORD milliseconds) { Sleep(milliseconds); }

const char* PRGString(DWORD id) {
  const char* text = FindPair(id, kTexts)->name;
  return text ? text : CFGString(id);
}

PROGRESS_TASK PRGTask(DWORD captionId, DWORD iconId, PRG_ROUTINE routine, void* parameter) {
  PROGRESS_TASK task{};
  task.CaptionId = captionId;
  task.IconId = iconId;
  task.Routine = routine;
  task.Parameter = parameter;
  task.Low = 0;
  task.High = 100;
  return task;
}

WORD PRGApplyStep(WORD at, WORD low, WORD high, DWORD step) {
  LONG position = (step & PRG_ADVANCE) ? static_cast<LONG>(at) + static_cast<LONG>(step & 0xFFFFu)
                                       : static_cast<LONG>(step & 0xFFFFu);
  if (position < low) position = low;
  if (position > high) position = high;
  return static_cast<WORD>(position);
}

void PRGStep(PROGRESS_TASK* task, DWORD step, DWORD textId, ...) {
  char text[256];
  va_list args;
  va_start(args, textId);
  Format(text, sizeof text, textId, args);
  va_end(args);
  if (!task->View) return;
  task->View->Step(step, text);
  task->View->Pause(PRG_STEP_PAUSE);
}

INT PRGMessage(PROGRESS_TASK* task, DWORD textId, DWORD style, ...) {
  char text[1024];
  va_list args;
  va_start(args, style);
  Format(text, sizeof text, textId, args);
  va_end(args);
  return task->View ? task->View->Message(task->CaptionId, textId, style, text) : PRG_IDCANCEL;
}

void PRGDialog(PROGRESS_TASK* task, DWORD dialogId) {
  if (task->View) task->View->Dialog(dialogId);
}

void PRGPause(PROGRESS_TASK* task, DWORD milliseconds) {
  if (task->View) {
    task->View->Pause(milliseconds);
  } else {
    Sleep(milliseconds);
  }
}

void PRGEnd(PROGRESS_TASK* task, DWORD result) {
  if (task->View) task->View->End(result);
}

DWORD PRGRun(PROGRESS_TASK* task) {
  EndKeeper keeper(task->View);
  PRG_VIEW* own = task->View;
  task->View = &keeper;
  keeper.Begin(*task);
  DWORD id = 0;
  task->Thread = CreateThread(nullptr, 0, RunRoutine, task, 0, &id);
  if (!task->Thread) {
    PRGMessage(task, 15014, PRG_MB_OK | PRG_MB_ICONSTOP);
    task->View = own;
    return 0;
  }
  WaitForSingleObject(task->Thread, INFINITE);
  CloseHandle(task->Thread);
  task->Thread = nullptr;
  task->View = own;
  return keeper.ended ? keeper.result : 0;
}
