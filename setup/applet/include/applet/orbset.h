// ORBSET ("ORBSET.CPL"): the adapter setup's library. Its faces: the
// control-panel applet, the adapters' co-installer and property pages, and
// the configuration interface (CFGC) through which the other setup
// libraries learn which adapters are installed and how they are configured.
// Every export returns a BOOL (or a number) and leaves a Win32 error code as
// the thread's last error on failure.
#pragma once

#include "agenda/records.h"
#include "config/cards.h"
// The network editors' parameter (NET_EDIT_PARAM) and their runner.
#include "networks/netdialog.h"
#include "win32/types.h"

struct HWND__;
using HWND = HWND__*;

// Sizes of the interface's records.
#define CFGC_CONFIG_SIZE 4848u
#define CFGC_CARD_RECORD_SIZE 564u
#define CFGC_CARD_HRES_SIZE 52u
#define CFGC_CARD_DESC_SIZE 108u
#define CFGC_PORT_DESC_SIZE 80u
// A protocol record is sizeof(CFGC_PROTOCOL): its six field pointers are pointer-sized.
#define CFGC_HEADER_SIZE 304u
#define CFGC_CARDS_OFFSET 304u

// The configuration of all slots (4848 bytes): the store's header, the eight
// card records, reserved bytes.
struct CFGC_CONFIG {
  CFG_STORE_HEADER Header;
  CFGC_CARD_RECORD Cards[CFG_SLOTS];
  BYTE Reserved[32];
};
static_assert(sizeof(CFGC_CONFIG) == CFGC_CONFIG_SIZE);

// One port of one port kind (80 bytes).
struct CFGC_PORT_DESC {
  BYTE Reserved1[8];
  CHAR ProfileName[2][16];
  WORD ModuleId[2];
  DWORD LineWord;  // primary- and basic-rate ports: from tag 17 of the first profile
  BYTE Reserved2[32];
};
static_assert(sizeof(CFGC_PORT_DESC) == CFGC_PORT_DESC_SIZE);

// One device of the device installation services (832 bytes): the adapter
// itself, or one of its child devices.
#define CFGC_DEVICE_DRV_SIZE 832u
struct CFGC_DEVICE_DRV {
  BYTE ClassGuid[16];
  CHAR DriverKey[260];  // the device's driver key name
  CHAR Service[260];    // its service; empty in the adapter's own record
  CHAR PortName[260];   // "PortName" of its device key, empty when none
  DWORD ChildCount;     // the adapter's own record: its number of child devices
  BYTE Reserved[32];
};
static_assert(sizeof(CFGC_DEVICE_DRV) == CFGC_DEVICE_DRV_SIZE);

// One network of a protocol module (96 bytes): the network record's fields
// from the access type to the board stack name.
#define CFGC_PROTOCOL_NET_SIZE 96u
struct CFGC_PROTOCOL_NET {
  DWORD AccessType;  // 0 serial line, 1 ISDN B channel, 2 ISDN D channel, 3 T1/E1 leased line
  DWORD PortKind;
  INT Port;  // -1: any port
  DWORD Reserved;
  CHAR DisplayName[32];
  CHAR StackName[48];
};
static_assert(sizeof(CFGC_PROTOCOL_NET) == CFGC_PROTOCOL_NET_SIZE);

// "No network of that number".
#ifndef ERROR_NO_NET_OR_BAD_PATH
#define ERROR_NO_NET_OR_BAD_PATH 1203u
#endif

// The message a network editor broadcasts when it ends: wParam = the card's
// slot | the module id << 16.
#define ORBSET_END_EDIT_NETWORK "ORBSET_WM_END_EDIT_NETWORK"

// ---- the library's setup context
// The REG_DWORD "SetupFlags" under HKEY_LOCAL_MACHINE\Software\Corvane; 0
// when the key or the value is missing or not a DWORD.
DWORD CFGReadSetupFlags();
// The installation check: the Net class, the library's own version record,
// the core driver's software registration (missing: ERROR_DEV_NOT_EXIST),
// the install and drivers directories, the core driver's version record.
BOOL CFGCheckInstall();
// Opens the setup context: with `lock` the "ORBSET" instance registry is
// claimed first (held by another process: its window comes to the front and
// the open fails); then the setup flags, the installation check, the
// driver files, and the working store loaded and copied into the reference
// store. Failures are shown in message boxes over `owner`.
BOOL CFGOpenSetup(HWND owner, BOOL parse, BOOL lock);
// Releases and closes the instance registry (none: nothing).
void CFGCloseSetup();
// The library's state, for the faces of the library.
BOOL CFGWorkingLoaded();
DWORD CFGSetupFlagsWord();
const char* CFGInstallDirectory();
const char* CFGDriversDirectory();
// What the last open of the context found in the drivers and install
// directories: the serial driver, the call-manager program, CAPI20.SYS.
BOOL CFGSerialDriverPresent();
// Frees the three stores' lists (the library's detach).
void CFGDetach();

extern "C" {

// ---- the configuration interface
BOOL CFGCGetCardDesc(void* record, DWORD size, INT card);
BOOL CFGCGetCardHRes(void* record, DWORD size, DWORD card);
BOOL CFGCGetConfig(void* record, DWORD size);
// selector null: the adapter's own record; the adapter's record: one record
// per child device, as many as fit.
BOOL CFGCGetDeviceDrv(void* records, DWORD size, DWORD card, const void* selector);
BOOL CFGCGetPortDesc(void* record, DWORD size, DWORD card, DWORD kind, DWORD port);
BOOL CFGCGetProtocol(void* record, DWORD size, DWORD card, DWORD* index);
// record null: *index = the number of networks of the module at position
// `protocol` (read again from the board store when the interface store was
// loaded before); else network *index.
BOOL CFGCGetProtocolNet(void* record, DWORD size, DWORD card, DWORD protocol, DWORD* index);
DWORD CFGCGetVersion();
BOOL CFGCRefreshConfig();
// The card restarted under the progress dialog; *result (when given) the
// restart's result word, non-zero: FALSE with ERROR_WRITE_FAULT.
BOOL CFGCResetCard(HWND owner, DWORD card, DWORD* result);
// The network editor of the module at position `protocol` over `owner`,
// network -1 or the one to select first. With the same module's editor open
// in another process: wait 0 fails with 1003; else the owner waits for that
// editor's end message and fails with 996. The editor's result, 0 with 1223
// when it was cancelled.
INT_PTR CFGCUpdateNetwork(HWND owner, DWORD card, DWORD protocol, INT network, BOOL wait, const void* options);

// ---- the control panel
LONG CPlApplet(HWND owner, UINT message, LPARAM param1, LPARAM param2);

}  // extern "C"

// String and resource ids of the library.
#define IDS_ORBSET_TITLE 14000
#define IDS_ORBSET_APPLET 14078
#define IDS_ORBSET_NOT_INSTALLED 15044
#define IDS_ORBSET_FILE_MISSING 15001
#define IDI_ORBSET 3001
#define ORBSET_HELP_FILE "ORBSET.HLP"
