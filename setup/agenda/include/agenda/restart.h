// The restart of an adapter through the core driver's control device, so
// that the board loads its firmware image again: a worker of the progress
// (caption 14041 "Firmware loading", animation 3003, range 0 to 100) with the
// card slot as its parameter.
#pragma once

#include "agenda/progress.h"
#include "agenda/records.h"

// Control codes of the core driver's control device for one adapter.
#define RST_CLOSE_ADAPTER 0x80002000u
#define RST_OPEN_ADAPTER 0x80002004u
#define RST_SHUTDOWN_SESSIONS 0x80002008u
// How long the adapter is given between the requests.
#define RST_SETTLE 5000u

// A running adapter has its sessions shut down and is closed; then it is
// opened and loads its firmware. The slot's running flag follows what the
// requests left; its ResetResult is 0 after a restart that brought the
// adapter up, else the Win32 error of the request that failed. The progress
// ends with the result returned: 1 when the adapter runs again, else 0.
DWORD RSTWorker(PROGRESS_TASK* task);

// The restart of a card slot run with the view given (null: nothing shown);
// the slot's ResetResult afterwards.
DWORD RSTRestartCard(CARD_SLOT* slot, PRG_VIEW* view);
