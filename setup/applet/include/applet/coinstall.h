// ORBSET as the adapters' co-installer and property-page provider.
//
// CvnBaseCoInstall runs around the machine's installer for the adapter
// (a Net-class device): installing binds it to a card slot (Card0..Card7 of
// the core driver's parameters), fills the slot, installs its firmware and,
// once the device runs, starts the kernel services and configures the card;
// removing releases the slot and removes the adapter's child devices (and,
// for a global removal, its card key); a property change carries the
// adapter's ISDN WAN values into the card's port profiles. Every pass that
// edits the working store holds the "ORBSET" instance lock (taken unless
// this process holds it already); while another process holds it the
// installation function fails with ERROR_ALREADY_EXISTS.
#pragma once

#include <string>

#include "win32/setupapi.h"
#include "win32/types.h"

extern "C" {

DWORD CvnBaseCoInstall(DI_FUNCTION function, HDEVINFO set, SP_DEVINFO_DATA* device,
                       COINSTALLER_CONTEXT_DATA* context);

}  // extern "C"

// The tools' table of the Tools page: the program file in the install
// directory and the command line's arguments after the program (the card's
// slot as the program takes it). Index as the page's buttons.
#define CVN_TOOLS 5
struct CVN_TOOL {
  DWORD ButtonId;
  const char* Program;
  const char* SlotFormat;  // "%d" or "/c:%d"
};
const CVN_TOOL* CVNTool(DWORD index);

// ---- pieces of the co-installer, for the tests

// The PCI vendor, device and revision numbers of an instance id: the
// hexadecimal numbers after "VEN_", "DEV_" and "REV_" (0 when absent).
void CVNReadPciIds(const char* instanceId, DWORD* vendor, DWORD* device, DWORD* revision);
// The adapter's friendly name: "Corvane [slot] " and the description
// without its first "Corvane" (any case) and leading blanks.
std::string CVNFriendlyName(DWORD slot, const char* description);
// Whether a folder may be deleted by the clean-up after an older
// installation: strictly inside `root` (both Windows paths; case does not
// matter), with no "." or ".." component, never `root` itself.
BOOL CVNInsideFolder(const char* path, const char* root);
