// The configuration a card's board objects get once its adapter is
// installed and its services run: the COM-port count of a modem card, the
// port parameter profiles (and, over an older installation, the adapter's
// WAN values), the call manager's objects, and the load of everything stored
// into a running board.
#pragma once

#include "agenda/records.h"

struct HWND__;
using HWND = HWND__*;

// What the adapter's installation knows when it configures the card.
struct CFG_CONFIGURE {
  HWND Owner;
  const char* DeviceInstance;  // the adapter's instance path under Enum
  DWORD Slot;
  DWORD Upgrade;     // installed over an older installation
  DWORD SameDevice;  // the same device installed again
};

// TRUE when the card is configured: for a board that does not run, once its
// profiles are saved; for a running one, when every stored object loaded.
// FALSE with the last error when the host-API driver cannot be reached
// (shown as 15039).
BOOL CFGConfigureCard(const CFG_CONFIGURE* context, CARD_SLOT* slot);
