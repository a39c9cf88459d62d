// DIALPLAN, the Call Setup: the editor of the board stacks that decide which
// incoming calls the call manager, the RAS WAN devices and the COM-port
// devices accept. Its callers (the adapter setup's main window, the RAS
// support page, the COM port's "Advanced" page) fill a CALLSETUPINFO and
// call DialPlanRun, which shows the dialog modally.
//
// This is the library's entry, its request record and the data the dialog
// shows: a snapshot of the adapters taken through ORBSET's configuration
// interface, the call manager's stack per card, the RAS devices of the ISDN
// and digital-modem services, and the COM-port devices.
#pragma once

#include <cstddef>

#include "applet/orbset.h"
#include "callsetup/stacks.h"
#include "win32/setupapi.h"
#include "win32/types.h"

// The request (280 bytes, little-endian). The owner is the window's handle
// value, which window handles keep within 32 bits.
#define CALLSETUPINFO_SIZE 280u
#define CS_KIND_NONE (-1)
#define CS_KIND_CALLMGR 0
#define CS_KIND_ISDN_RAS 1
#define CS_KIND_DM_RAS 2
#define CS_KIND_COM 3
#define CS_ANY (-2)
#define CS_BY_NAME (-3)
struct CALLSETUPINFO {
  DWORD Size;
  DWORD Owner;
  INT Card;    // kind 3: the card slot; -1 no preselection; -2 any card
  INT Kind;    // CS_KIND_*
  INT Device;  // kinds 1 and 2: the RAS device's AdapterNumber; -1 none; -2 any
  INT Entry;   // port index; -2 any; kind 3: -3 select by name
  char Name[256];
};
static_assert(sizeof(CALLSETUPINFO) == CALLSETUPINFO_SIZE);
static_assert(offsetof(CALLSETUPINFO, Name) == 24);

// The request's owner window, and the handle value a caller puts in it.
HWND CSOwnerOf(const CALLSETUPINFO* info);
DWORD CSOwnerValue(HWND window);

// ---- the adapters
struct CS_ADAPTERS {
  CFGC_CONFIG Config;
  CFGC_CARD_DESC Desc[CFG_SLOTS];
  CFGC_CARD_HRES HRes[CFG_SLOTS];
  CFGC_PORT_DESC* Ports[CFG_SLOTS][CFG_PORT_KINDS];
  CFGC_DEVICE_DRV Adapter[CFG_SLOTS];
  CFGC_DEVICE_DRV* Children[CFG_SLOTS];
};

// ---- the call manager
#define CS_CALLMGR_SERVICE "CVNTRUNK"
#define CS_CALLMGR_PARAMETERS "System\\CurrentControlSet\\Services\\CVNTRUNK\\Parameters"
struct CS_CALLMGR {
  DWORD Installed;
  char StackName[CS_NAME];
  DWORD InUse[CFG_SLOTS];
  CS_ISDN_CELL Cell[CFG_SLOTS];
  CS_STACK Stack[CFG_SLOTS];
};

// ---- the RAS services
#define CS_RAS_ISDN 0u
#define CS_RAS_DM 1u
#define CS_RAS_DEVICES 8u
#define CS_RAS_PORTS 4u
struct CS_RAS_DEVICE {
  DWORD AdapterNumber;
  DWORD IdleTimeout;
  DWORD VAVCardId;
  DWORD CardType;
  DWORD DigitalModem;
  BYTE* CallingFilterList;
  DWORD CallingFilterSize;
  DWORD PortCount;
  DWORD PortKind;  // 3 BRI, 4 PRI, 5 digital modems
  char FilterStack[CS_RAS_PORTS][CS_NAME];
  CS_ISDN_CELL Isdn[CS_RAS_PORTS];
  CS_DM_CELL Dm;
  CS_STACK Stack[CS_RAS_PORTS];
  char DriverKey[260];
};
struct CS_RAS_SERVICE {
  DWORD Exists;
  DWORD Running;
  DWORD Kind;
  DWORD DeviceCount;
  CS_RAS_DEVICE Devices[CS_RAS_DEVICES];
};

// ---- the COM ports
#define CS_COM_PER_CARD 30u
struct CS_COM_PORT {
  DWORD Used;
  char PortName[12];
  CS_DM_CELL Cell;
  char StackName[17];
  CS_STACK Stack;
  char DriverKey[260];
};
struct CS_COM_PORTS {
  DWORD Installed;
  DWORD Running;
  DWORD HasPorts[CFG_SLOTS];
  DWORD PortCount[CFG_SLOTS];
  CS_COM_PORT Ports[CFG_SLOTS][CS_COM_PER_CARD];
};

// Everything one DialPlanRun shows, process-wide while it lasts.
struct CS_DATA {
  CS_ADAPTERS Adapters;
  CS_CALLMGR CallMgr;
  CS_RAS_SERVICE Ras[2];
  CS_COM_PORTS Com;
};
CS_DATA* CSData();

extern "C" {
BOOL DialPlanRun(CALLSETUPINFO* info);
DWORD DialPlanGetVersion();
}

BOOL CSOpenInstance();
void CSCloseInstance();
BOOL CSReadVersions();
BOOL CSLoadAdapters(HWND owner, CS_ADAPTERS* adapters);
void CSFreeAdapters(CS_ADAPTERS* adapters);
BOOL CSLoadCallManager(CS_CALLMGR* callmgr, const CS_ADAPTERS* adapters);
// Whether the call manager uses the card: a known card with digital modems
// or on the MVIP bus.
BOOL CSCardInUse(const CS_ADAPTERS* adapters, DWORD card);
void CSLoadRasService(CS_RAS_SERVICE* service, DWORD kind, const CS_ADAPTERS* adapters);
BOOL CSReadRasDevice(const char* keyPath, CS_RAS_DEVICE* device, DWORD kind);
void CSPortCount(CS_RAS_DEVICE* device, DWORD kind);
void CSFreeRasService(CS_RAS_SERVICE* service);
BOOL CSLoadComPorts(CS_COM_PORTS* com, const CS_ADAPTERS* adapters);
// The device under the bus enumerator whose driver key is `driverKey`: its
// set with `data` filled, or INVALID_HANDLE_VALUE.
HDEVINFO CSFindDevice(SP_DEVINFO_DATA* data, const char* enumerator, const char* driverKey);
// Tells the device that its stack changed: a property change through the
// class installer (DIF_PROPERTYCHANGE, DICS_PROPCHANGE), unless one is
// pending already.
BOOL CSPropertyChange(const char* driverKey);
// The property change itself, once the device is found, in place of the
// class installer (a test's record); null: the class installer again.
using CS_PROPCHANGE_ROUTINE = BOOL (*)(HDEVINFO set, SP_DEVINFO_DATA* data);
void CSSetPropertyChangeRoutine(CS_PROPCHANGE_ROUTINE routine);

// The Windows version check of the library's attach: FALSE (and message
// 15062 with the version) for a major version below 4.
BOOL CSCheckWindowsVersion(HWND owner, DWORD major, DWORD minor);

// Runs the Call Setup dialog on the loaded data (DialPlanRun's step 5).
BOOL CSRunDialog(CALLSETUPINFO* info);

// Messages of the library (caption 14000 "Call Setup"); the texts by id.
const char* CSString(DWORD id);
int CSMessage(HWND owner, DWORD textId, DWORD style, ...);
// Every message box of the Call Setup and of the co-installers goes through
// here: a message box, or the hook a program without windows installs
// (null: message boxes again). The hook's answer is the box's.
using CS_MESSAGE_HOOK = int (*)(HWND owner, const char* caption, const char* text, DWORD style);
void CSSetMessageHook(CS_MESSAGE_HOOK hook);
int CSShowMessage(HWND owner, const char* caption, const char* text, DWORD style);
