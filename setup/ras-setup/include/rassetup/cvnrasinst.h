// CVNRASINST: the co-installer and the property page of the boards' RAS WAN
// child devices, on which the WAN miniport loads under the ISDN service
// CVNBEARER or the digital-modem service CVNMODEM. The co-installer writes
// the values the miniport reads (VAVCardId, AdapterNumber, CardType,
// WanEndpoints, DigitalModem, IdleTimeout, CallingFilterList,
// FilterStack0-3), takes over what a former installation left, creates the
// device's caller-identification stacks in the board store and gives the
// device its description.
#pragma once

#include "callsetup/devinst.h"
#include "callsetup/stacks.h"
#include "setuplib/dlg.h"
#include "win32/types.h"

struct HWND__;
using HWND = HWND__*;

#define RAS_KIND_ISDN 0u
#define RAS_KIND_DM 1u
#define RAS_PORTS 4u
// The adapter numbers that fit the two hexadecimal digits of the stack names.
#define RAS_MAX_NUMBER 0xFFu

// One device, as read from its driver key.
struct RAS_DEVICE {
  HDEVINFO Set;
  SP_DEVINFO_DATA Data;
  DWORD AdapterNumber;
  DWORD IdleTimeout;
  DWORD VAVCardId;
  DWORD CardType;
  DWORD DigitalModem;
  BYTE* CallingFilterList;
  DWORD CallingFilterSize;
  char FilterStack[RAS_PORTS][CS_NAME];
  DWORD Changed;
  DWORD Kind;  // RAS_KIND_*
};

// The field validator's caption and messages on the library's pages.
constexpr DLG_VALIDATOR_TEXTS RAS_VALIDATOR_TEXTS{14004, 15013, 15014, 15041};

// The caption of a kind's messages: "ISDN RAS Support" or "DM RAS Support".
const char* RASCaption(DWORD kind);

// FALSE only when the driver key cannot be opened.
BOOL RASReadDevice(RAS_DEVICE* device);
// Makes the stacks, then writes IdleTimeout, CallingFilterList and
// FilterStack0-3. FALSE only when the driver key cannot be opened.
BOOL RASWriteDevice(RAS_DEVICE* device);
void RASFreeDevice(RAS_DEVICE* device);
// The device's stacks: one per port, each made in the card's store unless
// stored already. The device's FilterStack names change only once its
// stacks are there: when the store cannot be reached they stay as they were.
void RASMakeStacks(HWND owner, RAS_DEVICE* device);
// The ports of a device: 1 for digital modems; the basic-rate ports of its
// card type, else its primary-rate ports (at most four).
DWORD RASPortCount(const RAS_DEVICE* device);
// The stack of one port with its profiles, as it is created.
void RASBuildStack(DWORD kind, DWORD number, DWORD port, CS_STACK* stack);
// The WAN endpoints of the card for the kind.
DWORD RASEndpointCount(DWORD card, DWORD kind);
// Copies the values a former installation left under the card's key into
// the device's driver key, then deletes them.
void RASImportUpgrade(DWORD card, DWORD kind, HKEY driverKey);

// The pre-pass of DIF_INSTALLDEVICE: 0 and the description, or the error.
DWORD RASPreInstall(HDEVINFO set, SP_DEVINFO_DATA* device, char* description, DWORD size);

extern "C" {
DWORD CVNWanCoInstall(DI_FUNCTION function, HDEVINFO set, SP_DEVINFO_DATA* device, COINSTALLER_CONTEXT_DATA* context);
// The property-page provider of the RAS devices (their EnumPropPages32):
// the device's "ISDN RAS Support" or "DM RAS Support" page, handed to
// addPage; FALSE (no page) when the device cannot be read, the product or
// the kind's service is not installed, or the page cannot be made.
BOOL CVNWanPropPage(SP_PROPSHEETPAGE_REQUEST* request, LPFNADDPROPSHEETPAGE addPage, LPARAM lParam);
// The installation check: FALSE (with its message) when the product or the
// ISDN RAS service is not installed; else the adapters and the Parameters of
// the ISDN service's numbered instances are read, and TRUE.
BOOL ConfNDISWanNTProc();
}

// ---- the page
struct CALLSETUPINFO;
// What the page's Call Setup button calls (DialPlanRun unless replaced).
using RAS_DIALPLAN_RUN = BOOL (*)(CALLSETUPINFO* info);
void RASSetDialPlanRun(RAS_DIALPLAN_RUN run);
// The installed product and the kind's RAS service, as the page needs
// them: FALSE (message 15042 or 15007) when a registration asked for is missing.
BOOL RASCheckSetup(BOOL core, BOOL service, DWORD kind);
// Runs the device's page ("ISDN RAS Support" or "DM RAS Support") in a
// property sheet of its own, modally; -1 when the page cannot be made. A
// device written by an Apply gets its property change when the sheet closes.
INT_PTR RASShowPage(HWND owner, HDEVINFO set, SP_DEVINFO_DATA* device, const char* caption);
