// Device installation services: device information sets over the devices
// the machine's registry lists under Enum (by setup class or by
// enumerator), their registry properties, device and driver keys.
//
// A device's instance key is HKLM\System\CurrentControlSet\Enum\<instance
// id>; its device key is the instance key's "Device Parameters" subkey; its
// driver key is HKLM\System\CurrentControlSet\Control\Class\<Driver>.
//
// Which devices are present (plugged in and known to plug and play) is the
// kernel host's to tell: a set asked for with DIGCF_PRESENT holds the devices
// its device tree has now (none when the machine does not run).
//
// The class installer (SetupDiCallClassInstaller) runs the co-installers
// registered for the device's setup class and the device itself, then the
// machine's own installer for the function, which acts on the kernel host's
// plug and play (see win32/pnpwire.h).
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
#define ERROR_INVALID_REG_PROPERTY 0xE0000209u
#define ERROR_NO_SUCH_DEVINST 0xE000020Bu
#define ERROR_DI_DO_DEFAULT 0xE000020Eu
#define ERROR_NO_CLASSINSTALL_PARAMS 0xE0000215u
#define ERROR_BAD_SERVICE_INSTALLSECT 0xE0000217u
#define ERROR_DI_POSTPROCESSING_REQUIRED 0xE0000226u
#define ERROR_INVALID_COINSTALLER 0xE0000227u
#define ERROR_NO_DEVICE_SELECTED 0xE0000211u

// A device's ConfigFlags (REG_DWORD in its instance key): its installation
// has steps left that need its services running, done at the machine's next
// start; the machine's installer writes 0 when it has installed a device.
#define CONFIGFLAG_FINISH_INSTALL 0x00000400u

// Keys of SetupDiOpenDevRegKey.
#define DICS_FLAG_GLOBAL 0x1u
#define DICS_FLAG_CONFIGSPECIFIC 0x2u
#define DIREG_DEV 0x1u
#define DIREG_DRV 0x2u

// ---- the class installer --------------------------------------------------

// Installation functions (the ones the machine's installer acts on are
// marked *; every other function runs the co-installers only).
using DI_FUNCTION = UINT;
#define DIF_SELECTDEVICE 0x01u
#define DIF_INSTALLDEVICE 0x02u       // * the device's driver is started
#define DIF_PROPERTIES 0x04u
#define DIF_REMOVE 0x05u              // * the device leaves plug and play and the registry
#define DIF_DESTROYPRIVATEDATA 0x0Cu
#define DIF_PROPERTYCHANGE 0x12u      // * enable, disable, start, stop or restart
#define DIF_ADDPROPERTYPAGE_ADVANCED 0x23u

// Class install parameters: a header naming the function they are for.
struct SP_CLASSINSTALL_HEADER {
  DWORD cbSize;  // sizeof(SP_CLASSINSTALL_HEADER)
  DI_FUNCTION InstallFunction;
};
// DIF_PROPERTYCHANGE (20 bytes).
struct SP_PROPCHANGE_PARAMS {
  SP_CLASSINSTALL_HEADER ClassInstallHeader;
  DWORD StateChange;  // DICS_*
  DWORD Scope;        // DICS_FLAG_GLOBAL or DICS_FLAG_CONFIGSPECIFIC
  DWORD HwProfile;
};
static_assert(sizeof(SP_PROPCHANGE_PARAMS) == 20);
#define DICS_ENABLE 1u
#define DICS_DISABLE 2u
#define DICS_PROPCHANGE 3u
#define DICS_START 4u
#define DICS_STOP 5u
// DIF_REMOVE (16 bytes).
struct SP_REMOVEDEVICE_PARAMS {
  SP_CLASSINSTALL_HEADER ClassInstallHeader;
  DWORD Scope;  // DI_REMOVEDEVICE_*
  DWORD HwProfile;
};
static_assert(sizeof(SP_REMOVEDEVICE_PARAMS) == 16);
#define DI_REMOVEDEVICE_GLOBAL 1u
#define DI_REMOVEDEVICE_CONFIGSPECIFIC 2u

// A device's install parameters, kept with the device in its set.
struct SP_DEVINSTALL_PARAMS_A {
  DWORD cbSize;  // sizeof(SP_DEVINSTALL_PARAMS_A)
  DWORD Flags;
  DWORD FlagsEx;
  HWND__* hwndParent;  // owner of the installation's windows
  char DriverPath[260];
};
#define DI_NEEDRESTART 0x80u
#define DI_NEEDREBOOT 0x100u
#define DI_QUIETINSTALL 0x800000u  // no user interface: the installers show no messages
#define DI_CLASSINSTALLPARAMS 0x100000u  // class install parameters are set
#define DI_FLAGSEX_PROPCHANGE_PENDING 0x400u

// What a co-installer keeps between its pre-pass and its post-pass.
struct COINSTALLER_CONTEXT_DATA {
  BOOL PostProcessing;  // FALSE in the pre-pass
  DWORD InstallResult;  // post-pass: the function's result so far
  void* PrivateData;    // the co-installer's own, from its pre-pass
};
// A co-installer entry: NO_ERROR, ERROR_DI_POSTPROCESSING_REQUIRED (pre-pass:
// call again after the installer) or an error that ends the function.
using CoInstallerProc = DWORD (*)(DI_FUNCTION function, HDEVINFO set, SP_DEVINFO_DATA* device,
                                  COINSTALLER_CONTEXT_DATA* context);

// Where the co-installers are registered: under this key a REG_MULTI_SZ
// value named by the class GUID text, and in a device's driver key the
// REG_MULTI_SZ "CoInstallers32"; each entry "LIBRARY,ENTRY" (ENTRY
// "CoDeviceInstall" when absent). LIBRARY must be a bare file name: the
// machine loads only its own system libraries.
#define REGSTR_PATH_CODEVICEINSTALLERS "System\\CurrentControlSet\\Control\\CoDeviceInstallers"

// A property-page provider's request (EnumPropPages32 names the provider
// in the device's driver key: "LIBRARY,FUNCTION").
struct PropSheetPage__;  // the window system's HPROPSHEETPAGE
using LPFNADDPROPSHEETPAGE = BOOL (*)(PropSheetPage__* page, LPARAM lParam);
struct SP_PROPSHEETPAGE_REQUEST {
  DWORD cbSize;  // sizeof(SP_PROPSHEETPAGE_REQUEST)
  DWORD PageRequested;
  HDEVINFO DeviceInfoSet;
  SP_DEVINFO_DATA* DeviceInfoData;
};
#define SPPSR_ENUM_BASIC_DEVICE_PROPERTIES 2u
#define SPPSR_ENUM_ADV_DEVICE_PROPERTIES 3u
using PropPageProviderProc = BOOL (*)(SP_PROPSHEETPAGE_REQUEST* request, LPFNADDPROPSHEETPAGE addPage, LPARAM lParam);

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
// Writes a string property (SPDRP_FRIENDLYNAME, SPDRP_DEVICEDESC) into the
// instance key; a null buffer deletes it.
BOOL SetupDiSetDeviceRegistryPropertyA(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property, const BYTE* buffer,
                                       DWORD size);

// An empty set (of one class when classGuid is given).
HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, HWND__* parent);
// Adds the device with this instance id (it must have an instance key) to
// the set and fills *data (may be null); ERROR_NO_SUCH_DEVINST when unknown.
BOOL SetupDiOpenDeviceInfoA(HDEVINFO set, const char* instanceId, HWND__* parent, DWORD flags,
                            SP_DEVINFO_DATA* data);

BOOL SetupDiGetDeviceInstallParamsA(HDEVINFO set, const SP_DEVINFO_DATA* data, SP_DEVINSTALL_PARAMS_A* params);
BOOL SetupDiSetDeviceInstallParamsA(HDEVINFO set, SP_DEVINFO_DATA* data, const SP_DEVINSTALL_PARAMS_A* params);
// Class install parameters of the device (data null: of the set); a null
// header clears them. The size must fit the header's function.
BOOL SetupDiSetClassInstallParamsA(HDEVINFO set, SP_DEVINFO_DATA* data, const SP_CLASSINSTALL_HEADER* params,
                                   DWORD size);
BOOL SetupDiGetClassInstallParamsA(HDEVINFO set, const SP_DEVINFO_DATA* data, SP_CLASSINSTALL_HEADER* params,
                                   DWORD size, DWORD* required);

// Runs installation function `function` for the device: each co-installer's
// pre-pass (class ones, then the device's own), the machine's installer,
// then the post-passes of those that asked for one, in reverse order, each
// seeing the result so far and giving the next. A co-installer that cannot
// be loaded fails the call with ERROR_INVALID_COINSTALLER before any runs;
// a pre-pass error skips the installer. FALSE with the result as the last
// error when it is not NO_ERROR.
BOOL SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO set, SP_DEVINFO_DATA* data);
// The machine's own removal of the device, which the class installer runs
// for DIF_REMOVE, alone (no co-installer): plug and play removes the device;
// a global removal (the default without removal parameters) deletes its
// instance key and driver key, and the device id's key with its last
// instance.
BOOL SetupDiRemoveDevice(HDEVINFO set, SP_DEVINFO_DATA* data);

}  // extern "C"

namespace orb::win32 {
// An entry "LIBRARY,FUNCTION" of the registry (co-installers,
// EnumPropPages32): the library loaded and the function found, with
// `fallback` as the function when the entry names none. Only the machine's
// own libraries are loaded: LIBRARY must be a bare file name (no drive, no
// folder, not "." or ".."). Null (with ERROR_INVALID_COINSTALLER) when the
// entry is refused, the library is not found or has no such function;
// *library is the loaded library to free after use.
void* LoadSystemEntry(const char* entry, const char* fallback, HMODULE* library);
}  // namespace orb::win32

#define SetupDiGetClassDevs SetupDiGetClassDevsA
#define SetupDiGetDeviceInstanceId SetupDiGetDeviceInstanceIdA
#define SetupDiGetDeviceRegistryProperty SetupDiGetDeviceRegistryPropertyA
#define SetupDiSetDeviceRegistryProperty SetupDiSetDeviceRegistryPropertyA
#define SetupDiOpenDeviceInfo SetupDiOpenDeviceInfoA
#define SetupDiGetDeviceInstallParams SetupDiGetDeviceInstallParamsA
#define SetupDiSetDeviceInstallParams SetupDiSetDeviceInstallParamsA
#define SetupDiSetClassInstallParams SetupDiSetClassInstallParamsA
#define SetupDiGetClassInstallParams SetupDiGetClassInstallParamsA
using SP_DEVINSTALL_PARAMS = SP_DEVINSTALL_PARAMS_A;
