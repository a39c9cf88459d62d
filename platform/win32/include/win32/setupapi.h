// Device installation services: device information sets over the devices
// the machine's registry lists under Enum (by setup class or by
// enumerator), their registry properties, device and driver keys.
//
// A device's instance key is HKLM\System\CurrentControlSet\Enum\<instance
// id>; its device key is the instance key's "Device Parameters" subkey; its
// driver key is HKLM\System\CurrentControlSet\Control\Class\<Driver>.
//
// The registry alone does not tell which devices the kernel host has
// plugged in: a set asked for with DIGCF_PRESENT is refused with
// ERROR_NOT_SUPPORTED until the kernel host answers for its device tree.
#pragma once

#include <cstddef>

#include "win32/registry.h"
#include "win32/types.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either case) into a GUID; FALSE
// for any other text.
BOOL GuidFromString(const char* text, GUID* guid);
// The GUID in upper case with braces (39 bytes with the NUL).
void GuidToString(const GUID& guid, char text[39]);

struct HDEVINFO__;
using HDEVINFO = HDEVINFO__*;
struct HWND__;

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;  // position in its set
  ULONG_PTR Reserved;
};

// Flags of SetupDiGetClassDevs.
#define DIGCF_DEFAULT 0x1u
#define DIGCF_PRESENT 0x2u
#define DIGCF_ALLCLASSES 0x4u
#define DIGCF_PROFILE 0x8u

// Registry properties.
#define SPDRP_DEVICEDESC 0x0u
#define SPDRP_SERVICE 0x4u
#define SPDRP_CLASS 0x7u
#define SPDRP_CLASSGUID 0x8u
#define SPDRP_DRIVER 0x9u
#define SPDRP_FRIENDLYNAME 0xCu

// Errors of the device installation services.
#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004u
#endif
#ifndef ERROR_INVALID_USER_BUFFER
#define ERROR_INVALID_USER_BUFFER 1784u
#endif
#define ERROR_KEY_DOES_NOT_EXIST 0xE0000204u

// Keys of SetupDiOpenDevRegKey.
#define DICS_FLAG_GLOBAL 0x1u
#define DIREG_DEV 0x1u
#define DIREG_DRV 0x2u

extern "C" {

// The devices of a class (classGuid, unless DIGCF_ALLCLASSES), narrowed to
// one enumerator ("PCI", "CVN_BASE", ...) when one is given. Null handle
// (INVALID_HANDLE_VALUE as an HDEVINFO) with the error on failure.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator, HWND__* parent, DWORD flags);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
// Device `index` of the set; FALSE with ERROR_NO_MORE_ITEMS past the end.
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data);
BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO set, const SP_DEVINFO_DATA* data, char* id, DWORD size, DWORD* required);
// A string property of the instance key: FALSE with ERROR_INVALID_DATA when
// the device has none, ERROR_INSUFFICIENT_BUFFER (and *required) when the
// buffer is too small.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, const SP_DEVINFO_DATA* data, DWORD property, DWORD* type,
                                       BYTE* buffer, DWORD size, DWORD* required);
// The device key (DIREG_DEV) or the driver key (DIREG_DRV), opened with
// `access`; INVALID_HANDLE_VALUE (as an HKEY) with the error when it does
// not exist.
HKEY SetupDiOpenDevRegKey(HDEVINFO set, const SP_DEVINFO_DATA* data, DWORD scope, DWORD profile, DWORD keyType,
                          REGSAM access);

}  // extern "C"

#define SetupDiGetClassDevs SetupDiGetClassDevsA
#define SetupDiGetDeviceInstanceId SetupDiGetDeviceInstanceIdA
#define SetupDiGetDeviceRegistryProperty SetupDiGetDeviceRegistryPropertyA
