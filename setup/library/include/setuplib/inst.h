// The instance registry: per registered name, a small table in named shared
// memory ("CVMEM_" + name) guarded by a named mutex ("CVMUX_" + name), in
// which each process that works under the name holds a slot.
#pragma once

#include "win32/types.h"

// Offsets of the shared table (196 bytes, little-endian u32 words).
#define INST_TABLE_SIZE 196u
#define INST_SLOTS 8u

// Layout of the shared block. Slot i: process id (0 = free), thread id of the
// last claim, window, 12 reserved bytes (zero).
struct INST_SLOT {
  DWORD processId;
  DWORD threadId;
  DWORD window;
  BYTE reserved[12];
};
struct INST_TABLE {
  DWORD used;
  INST_SLOT slots[INST_SLOTS];
};
static_assert(sizeof(INST_TABLE) == INST_TABLE_SIZE, "the shared table is 196 bytes");

// One open of a registry; valid while it is open (INSTOpen to INSTClose).
struct INST_HANDLE_REC {
  HANDLE mapping;
  INST_TABLE* table;
  HANDLE mutex;
  LONG slot;  // slot this handle last claimed, -1 none
};
using INST_HANDLE = INST_HANDLE_REC*;

// Modes of INSTFindSlot.
#define INST_FIND_ANY (-3)
#define INST_FIND_OWN_OR_FREE (-2)
#define INST_FIND_OWN 0

INST_HANDLE INSTOpen(const char* name);
BOOL INSTClose(INST_HANDLE h);
BOOL INSTIsValid(INST_HANDLE h);
BOOL INSTFindSlot(INST_HANDLE h, DWORD* slot, int mode);
BOOL INSTQueryHolder(INST_HANDLE h, DWORD* processId, DWORD* window);
BOOL INSTClaim(INST_HANDLE h, DWORD window);
BOOL INSTRelease(INST_HANDLE h);
// `activate` hook: called with the holder's process and window (0 when it
// registered none: the process's front window) to bring it to the front (the
// dialog services install it; without one nothing is shown).
BOOL INSTActivateOther(INST_HANDLE h, BOOL claim, BOOL activate, DWORD window);
void INSTSetActivator(void (*bringToFront)(DWORD processId, DWORD window));
