// The adapter setup's main window "WAN Setup" and its small dialogs: the
// adapter dialog, the line selection of a primary-rate port and the About
// box. The main window shows one adapter as a tree (the adapter and its
// ports), the protocol modules of its firmware and a status LED; it runs as
// the adapter's main property page and as the control-panel applet's window.
#pragma once

#include "agenda/records.h"
#include "applet/orbset_res.h"
#include "setuplib/dlg.h"
#include "setuplib/swr.h"
#include "win32/setupapi.h"
#include "win32/types.h"

// One child device whose pages were added.
struct WSP_CHILD {
  WSP_CHILD* Next;
  HDEVINFO Set;
  SP_DEVINFO_DATA Data;
};

// The page record: what the adapter's pages share (the user parameter of the
// pages' dialog records). The main window uses the slot, the selected module
// and the selected tree item; as a page also the adapter's device, whose
// installation parameters its Apply marks for a property change.
struct ORB_PAGE_RECORD {
  DWORD Size;
  HDEVINFO ChildSet;     // the device set of the child devices whose pages were added, or null
  WSP_CHILD* Children;   // those child devices
  DWORD Slot;            // the card slot shown
  HDEVINFO AdapterSet;   // the adapter's device set and data (none in the applet)
  SP_DEVINFO_DATA* AdapterData;
  LPARAM Module;         // item value of the selected module (its FWM_NODE), -1 none
  DWORD TreeItem;        // value of the selected tree item, -1 none
  DWORD ListSlot;        // the slot whose modules the list shows, -1 none
  BOOL TookLock;         // the pages took the "ORBSET" instance lock
};

// Tree item values: byte 0 the slot, byte 1 the port kind, byte 2 the port,
// byte 3 255; the adapter item has 255 as kind and port.
constexpr DWORD ORBTreeValue(DWORD slot, DWORD kind, DWORD port) {
  return (slot & 0xFF) | (kind & 0xFF) << 8 | (port & 0xFF) << 16 | 0xFF000000u;
}
#define ORB_TREE_ADAPTER 0xFFu
#define ORB_NO_SELECTION 0xFFFFFFFFu

// The main window's dialog record (template 11001, help context 1); a page
// provider copies it and points its user parameter at its page record.
const DLG_RECORD& ORBMainWindowRecord();
// The main window run modally over `owner` as the applet's window; its
// result (1 after OK, 1223 after Cancel).
INT_PTR ORBRunMainWindow(HWND owner, ORB_PAGE_RECORD* page);
// A page record for a slot: nothing selected, no device.
ORB_PAGE_RECORD ORBPageRecord(DWORD slot);

// The main window's Apply for the page record's slot: the port parameters,
// the card key, the COM-port count, then the reference store; as a page, the
// adapter's installation parameters then ask for a property change
// (DI_FLAGSEX_PROPCHANGE_PENDING). FALSE when a write failed (shown over
// `owner`).
BOOL ORBApply(HWND owner, ORB_PAGE_RECORD* page);

// Whether Call Setup applies to a card: firmware known, no serial port, and
// digital modems or basic-rate ports, or primary-rate ports without ATM.
BOOL ORBCallSetupApplies(const CARD_SLOT* slot);
// Runs Call Setup (DIALPLAN's DialPlanRun) over `owner`; a dialling-plan
// library that is not installed is reported with the system's error text.
void ORBRunCallSetup(HWND owner);
// Whether the call manager uses the card: a known card with digital modems
// or shared on the MVIP bus.
BOOL ORBCallManagerUses(const CARD_SLOT* slot);
// The call manager's listening stack on every card it uses and its
// Parameters key, through DIALPLAN.DLL's CSInstallCallManager; FALSE with
// the library's error (or the loader's when it cannot be loaded).
BOOL ORBInstallCallManager();

// The adapter dialog on a working-store slot; 1 after OK, 1223 after Cancel.
INT_PTR ORBAdapterDialog(HWND owner, CARD_SLOT* slot, ORB_PAGE_RECORD* page);
// The line selection of a primary-rate port: choice 2 leased line, 0 ISDN
// PRI; both written back whatever the result (1 OK, 1223 Cancel).
INT ORBLineDialog(HWND owner, DWORD card, DWORD kind, DWORD port, DWORD* variant, DWORD* show);
// The line dialog and the setup's messages (the port profiles' save and
// delete failures, the warning after a line change) are this library's
// while its windows run (on), and shown nowhere otherwise (off).
void ORBSetDialogs(BOOL on);
// The About box; 1.
INT_PTR ORBAboutBox(HWND owner);
// A file's version line: its description, "Version" and its file version,
// "ß" after it for a pre-release and "d" for a debug build.
void ORBVersionLine(const VERSION_INFO_REC* record, char* out, DWORD size);

