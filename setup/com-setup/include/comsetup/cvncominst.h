// CVNCOMINST: the co-installer and the "Advanced" property page of the
// boards' virtual COM-port child devices. Each COM port owns one
// digital-modem stack in its card's board store; the co-installer writes
// the values the COM-port driver reads (VAVCardId, StackName) and CardType,
// creates the port's stack, gives the port its friendly name and deletes
// the stack when the port is removed.
#pragma once

#include "callsetup/devinst.h"
#include "callsetup/stacks.h"
#include "win32/types.h"

struct HWND__;
using HWND = HWND__*;

#define PORTS_CAPTION "Virtual COM Ports Setup"
// The port numbers that fit the three hexadecimal digits of the stack names.
#define PORTS_MAX_NUMBER 0xFFFu

// The private data of a removal between its passes.
struct PORTS_REMOVE {
  DWORD VAVCardId;
  char StackName[260];
};

// The port's stack "SDM___CFGC_S%03X" with its one profile.
void PortsBuildStack(DWORD number, CS_STACK* stack);
// Creates the port's stack in the card's store unless a stack of its name
// is there (then left unchanged); with `load` the profile and the stack are
// loaded into the board. 0 or the host-API status.
DWORD PortsMakeStack(DWORD card, DWORD number, BOOL load);
// The stack name a former installation left for the card (the first value
// of its UpgradeCVNSERIAL key, which is used once); FALSE when there is none.
BOOL PortsImportUpgrade(DWORD card, char* name, DWORD size);

// The passes of DIF_INSTALLDEVICE and DIF_REMOVE. 0 or the installation
// error (the port is then not installed, or not removed).
DWORD PortsPreInstall(HDEVINFO set, SP_DEVINFO_DATA* device, char* text, DWORD size);
void PortsFriendlyName(HDEVINFO set, SP_DEVINFO_DATA* device, const char* text);
DWORD PortsPreRemove(HDEVINFO set, SP_DEVINFO_DATA* device, PORTS_REMOVE* block);
void PortsPostRemove(const PORTS_REMOVE* block);

extern "C" {
DWORD CVNPortsCoInstall(DI_FUNCTION function, HDEVINFO set, SP_DEVINFO_DATA* device, COINSTALLER_CONTEXT_DATA* context);
// The property-page provider of the COM ports (their EnumPropPages32): the
// port's "Advanced" page, handed to addPage. TRUE also when no page could be
// made; FALSE only for a malformed request.
BOOL CVNPortsPropPage(SP_PROPSHEETPAGE_REQUEST* request, LPFNADDPROPSHEETPAGE addPage, LPARAM lParam);
}

// The "Advanced" page's Call Setup: the Call Setup dialog opened with this
// port selected. Returns what DialPlanRun returned.
BOOL PortsCallSetup(HWND page, DWORD card, const char* portName);
// Runs the "Advanced" page of the port in a property sheet of its own
// (caption `caption`), modally; what PropertySheet returned.
INT_PTR PortsShowPage(HWND owner, HDEVINFO set, SP_DEVINFO_DATA* device, const char* caption);
