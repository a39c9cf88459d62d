// What the co-installers of the boards' child devices share: the device's
// parent adapter and its card, the number of the device's driver key, its
// friendly name.
#pragma once

#include "win32/setupapi.h"
#include "win32/types.h"

// The installation errors the co-installers answer with.
#define CVN_ERROR_KEY_DOES_NOT_EXIST ERROR_KEY_DOES_NOT_EXIST  // 0xE0000204
#define CVN_ERROR_PARENT_NOT_FOUND 0xE0000205u
#define CVN_ERROR_INVALID_VALUE ERROR_INVALID_REG_PROPERTY   // 0xE0000209
#define CVN_ERROR_DRIVER_KEY_NAME 0xE0000228u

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
// Writes a DWORD, a text or bytes of a type into an open key; the registry's error.
LONG CSSetDword(HKEY key, const char* name, DWORD value);
LONG CSSetText(HKEY key, const char* name, const char* text);
// The device's friendly name.
BOOL CSSetFriendlyName(HDEVINFO set, SP_DEVINFO_DATA* device, const char* name);
