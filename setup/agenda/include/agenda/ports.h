// Port parameter profiles: objects of kind 3 in a card's board store that
// configure its line ports. Each card slot keeps a copy of them in its port
// records, built from the store or from the defaults of the port kind, and
// writes them back; primary-rate ports also keep their line variant and
// whether the Line Properties dialog comes before the port editor.
#pragma once

#include "agenda/agenda.h"
#include "agenda/records.h"

// Port records.
PPF_PORT* PPFRecord(CARD_SLOT* slot, DWORD kind, DWORD port);  // port 0's for a shared kind; null outside
// The port-kind row of a record (its line variant and the kind).
const CFG_PORT_KIND* PPFRow(const CARD_SLOT* slot, DWORD kind, DWORD port);
// The name of profile i of a port (pattern with the port number, or as it
// stands on a shared row); FALSE when the row has no such profile.
BOOL PPFProfileName(const CARD_SLOT* slot, DWORD kind, DWORD port, DWORD i, char name[AGD_NAME]);
// Fills the record's buffers with the defaults of its row (p = the port, n =
// the card type's number of ports of the kind).
void PPFBuildDefaults(CARD_SLOT* slot, DWORD kind, DWORD port);

// Builds, reads or defaults one port's profiles (client null: the defaults).
void PPFLoadPort(GT4_HANDLE client, CARD_SLOT* slot, BOOL reload, BOOL markChanged, DWORD kind, DWORD port);
// The same with a client of its own; FALSE when the slot is not a known card.
BOOL PPFLoadPortOpen(CARD_SLOT* slot, BOOL reload, BOOL markChanged, DWORD kind, DWORD port);
// Every port of the card; FALSE when the slot is not a known card.
BOOL PPFLoadCard(CARD_SLOT* slot, BOOL reload, BOOL markChanged);

BOOL PPFSavePort(HWND owner, GT4_HANDLE client, CARD_SLOT* slot, DWORD kind, DWORD port);
BOOL PPFDeletePort(HWND owner, GT4_HANDLE client, CARD_SLOT* slot, BOOL boardRunning, DWORD kind, DWORD port);
// Writes the changed ports and deletes the ports the card type no longer has.
BOOL PPFSaveCard(HWND owner, GT4_HANDLE client, CARD_SLOT* slot);
// PPFSaveCard on the known cards of a range of a store, with one client.
BOOL PPFSaveCards(HWND owner, CFG_STORE* store, DWORD first, DWORD count);

// The line selection profile of a primary-rate port.
DWORD PPFGetLineVariant(CARD_SLOT* slot, DWORD kind, DWORD port);
BOOL PPFSetLineVariant(CARD_SLOT* slot, DWORD kind, DWORD port, DWORD variant);
DWORD PPFGetShowLineDialog(CARD_SLOT* slot, DWORD kind, DWORD port);
BOOL PPFSetShowLineDialog(CARD_SLOT* slot, DWORD kind, DWORD port, DWORD flag);

void PPFFreePort(PPF_PORT* record);
void PPFFreeCard(CARD_SLOT* slot);
// Deep copy of a card's port records into another slot; FALSE when out of memory.
BOOL PPFCopyCard(CARD_SLOT* destination, const CARD_SLOT* source);

// The board's serial number into the slot (and the card key when it changed).
BOOL PPFRefreshSerial(CARD_SLOT* slot);

// ---- the editing seams -------------------------------------------------------------
// A profile as the port editors take it: laid out as their descriptor.
struct PPF_EDIT_PROFILE {
  WORD Used;
  WORD Capacity;
  BYTE* Data;
  DWORD Changed;
  const char* Title;
  DWORD Flags;
};
using PPF_PORT_EDITOR = INT (*)(HWND owner, PPF_EDIT_PROFILE* first, PPF_EDIT_PROFILE* second);
#define PPF_EDITOR_LS 0    // serial line
#define PPF_EDITOR_ISDN 1  // basic and primary rate ISDN
#define PPF_EDITOR_ATM 2
#define PPF_EDITOR_DDS 3  // leased line
#define PPF_EDITOR_DM 4   // digital modems
#define PPF_EDITORS 5
void PPFSetPortEditor(DWORD which, PPF_PORT_EDITOR editor);
// The Line Properties dialog: answers 1 (OK) with the chosen variant and flag, else its result.
using PPF_LINE_DIALOG = INT (*)(HWND owner, DWORD card, DWORD kind, DWORD port, DWORD* variant, DWORD* show);
void PPFSetLineDialog(PPF_LINE_DIALOG dialog);
// What the configuration interface supplies: whether a card has networks, and
// that its store must be loaded again.
struct PPF_INTERFACE {
  BOOL (*CardHasNetworks)(DWORD card);
  void (*Invalidate)();
};
void PPFSetInterface(const PPF_INTERFACE* hooks);

INT PPFLineDialog(HWND owner, CARD_SLOT* slot, DWORD kind, DWORD port, BOOL force);
INT PPFEditPort(HWND owner, CARD_SLOT* slot, DWORD kind, DWORD port, BOOL forceLineDialog);
