// Cvnserial as a kernel driver: its entry and unload, one serial port device
// per COM-port child device ("\Device\Cvnserial<slot>", linked from
// "\DosDevices\<PortName>" and entered in the SERIALCOMM device map), and the
// dispatch of the port's requests, plug and play and power onto the port.
#pragma once

#include <string>

#include "kernel/ntddk.h"
#include "serial/cvnserial.h"

namespace orb::serial {

inline constexpr ULONG MSG_SERIAL_LOADED = 0x68000001;
inline constexpr ULONG MSG_SERIAL_UNLOADED = 0x68000002;
inline constexpr ULONG MSG_SERIAL_LOAD_FAILED = 0xE8000003;
inline constexpr ULONG MSG_SERIAL_OPEN_FAILED = 0xE8000004;
inline constexpr ULONG MSG_SERIAL_SYSINIT_FAILED = 0xE8000005;
inline constexpr ULONG MSG_SERIAL_TEXT = 0x68000008;
inline constexpr ULONG MSG_SERIAL_ERROR_TEXT = 0xE800000A;

inline constexpr NTSTATUS kStatusInvalidDeviceState = static_cast<NTSTATUS>(0xC0000184);

// The global settings as read from "<service key>\Parameters\Global".
Settings ReadSettings(const std::string& ServiceKernelPath);

NTSTATUS DriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING RegistryPath);

// Inspection: the port behind a device of the driver, and its plug and play
// and power states.
Port* PortOfDevice(PDEVICE_OBJECT Device);
ULONG PnpStateOf(PDEVICE_OBJECT Device);
ULONG PowerStateOf(PDEVICE_OBJECT Device);

}  // namespace orb::serial

// The entry the kernel host looks up when it loads the driver's library.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING RegistryPath);
