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

// The card's port parameter profiles as its configuration writes them, with
// the slot's running flag as it stands: reloaded from the board store (the
// defaults of each port the store holds none of, to be written), a running
// board's serial number refreshed, over an older installation the adapter's
// WAN values written, and every changed port saved. FALSE with the last
// error when the host-API driver cannot be reached (shown as 15039).
BOOL CFGConfigureCardPorts(const CFG_CONFIGURE* context, CARD_SLOT* slot);
