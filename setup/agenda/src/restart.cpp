#include "agenda/restart.h"

#include "agenda/store.h"
#include "win32/error.h"

namespace {

DWORD Failed(PROGRESS_TASK* task, CARD_SLOT* slot, DWORD textId, DWORD error) {
  // A request that failed without saying why still failed.
  slot->ResetResult = error ? error : ERROR_GEN_FAILURE;
  PRGMessage(task, textId, PRG_MB_OK | PRG_MB_ICONSTOP, static_cast<int>(error));
  PRGEnd(task, 0);
  return 0;
}

}  // namespace

DWORD RSTWorker(PROGRESS_TASK* task) {
  auto* slot = static_cast<CARD_SLOT*>(task->Parameter);
  const DWORD card = slot->Card.Slot;
  DWORD error = 0;
  PRGStep(task, 0, 14041);
  if (slot->Card.Running) {
    PRGStep(task, PRG_ADVANCE | 20, 14045);
    if (!CFGControlDevice(card, RST_SHUTDOWN_SESSIONS, &error)) return Failed(task, slot, 15031, error);
    PRGPause(task, RST_SETTLE);
    PRGStep(task, PRG_ADVANCE | 10, 14045);
    PRGPause(task, RST_SETTLE);
    PRGStep(task, PRG_ADVANCE | 10, 14044);
    BOOL closed = CFGControlDevice(card, RST_CLOSE_ADAPTER, &error);
    slot->Card.Running = closed ? 0 : 1;
    if (!closed) return Failed(task, slot, 15030, error);
  }
  PRGStep(task, PRG_ADVANCE | 20, 14050);
  PRGPause(task, RST_SETTLE);
  PRGStep(task, PRG_ADVANCE | 20, 14046);
  BOOL opened = CFGControlDevice(card, RST_OPEN_ADAPTER, &error);
  slot->Card.Running = opened ? 1 : 0;
  if (!opened) return Failed(task, slot, 15038, error);
  slot->ResetResult = 0;
  PRGStep(task, PRG_ADVANCE | 20, 14048);
  PRGDialog(task, PRG_DIALOG_GATEWAY_ACTIVE);
  PRGEnd(task, 1);
  return 1;
}

DWORD RSTRestartCard(CARD_SLOT* slot, PRG_VIEW* view) {
  PROGRESS_TASK task = PRGTask(PRG_CAPTION_FIRMWARE_LOADING, PRG_ICON_ANIMATION, RSTWorker, slot);
  task.View = view;
  // Until the worker says otherwise the restart has not happened.
  slot->ResetResult = ERROR_GEN_FAILURE;
  PRGRun(&task);
  return slot->ResetResult;
}
