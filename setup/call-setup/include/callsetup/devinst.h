// What the co-installers of the boards' child devices share: the device's
// parent adapter and its card, the number of the device's driver key, its
// friendly name, the values a former driver left for it, their messages.
#pragma once

#include "win32/scoped_key.h"
#include "win32/setupapi.h"
#include "win32/types.h"

struct HWND__;
using HWND = HWND__*;

// The installation errors the co-installers answer with.
#define CVN_ERROR_KEY_DOES_NOT_EXIST ERROR_KEY_DOES_NOT_EXIST  // 0xE0000204
#define CVN_ERROR_PARENT_NOT_FOUND 0xE0000205u
#define CVN_ERROR_INVALID_VALUE ERROR_INVALID_REG_PROPERTY   // 0xE0000209
#define CVN_ERROR_DRIVER_KEY_NAME 0xE0000228u
// The device's number does not fit the names of its stacks.
#define CVN_ERROR_NAME_TOO_LONG ERROR_FILENAME_EXCED_RANGE

// A REG_SZ of the device's hardware key (DIREG_DEV) or driver key
// (DIREG_DRV): CVN_ERROR_KEY_DOES_NOT_EXIST without the key,
// CVN_ERROR_INVALID_VALUE without the value or of another type; else 0.
DWORD CSDeviceText(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD keyType, const char* name, char* out, DWORD size);
// The card of the device's parent adapter: its "ParentDriver", the adapter
// found by that driver key, the adapter's MatchingCardId (a card slot 0..7).
// 0 or the installation error.
DWORD CSParentCard(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD* card);
// The decimal number after the last backslash of the device's driver key
// name; CVN_ERROR_DRIVER_KEY_NAME when the name cannot be read.
DWORD CSDriverKeyNumber(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD* number);
// The first step of a device's installation: the card of its parent adapter
// (CSParentCard) written as its driver key's VAVCardId, and that key held
// open for any access. 0 or the installation error.
DWORD CSInstallCard(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD* card, orb::registry::ScopedKey* driverKey);
// Writes a DWORD, a text or bytes of a type into an open key; the registry's error.
LONG CSSetDword(HKEY key, const char* name, DWORD value);
LONG CSSetText(HKEY key, const char* name, const char* text);
// The device's friendly name.
BOOL CSSetFriendlyName(HDEVINFO set, SP_DEVINFO_DATA* device, const char* name);
// The key in which the card's former driver of such devices left the values
// a new device takes over (`name` under the card's key of ORBCORE's
// parameters), opened for any access with the card's key: FALSE when either
// is missing.
BOOL CSOpenUpgrade(DWORD card, const char* name, orb::registry::ScopedKey* cardKey,
                   orb::registry::ScopedKey* upgrade);
// A co-installer's error: the formatted text (at most 511 characters) in a
// box with the caption, OK and the stop icon; not shown when `quiet` (a
// quiet installation, with no one there to answer it).
void CSInstallerMessage(bool quiet, HWND owner, const char* caption, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
