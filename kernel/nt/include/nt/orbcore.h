// ORBCORE as a kernel driver: its entry, the control device "MGRDRV", the
// adapter devices of plug and play with their child devices, and the
// attachment of the module drivers.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "kernel/ntddk.h"
#include "runtime/runtime.h"

extern "C" {
// 0 in the low 16 bits on success, 0xFFFF when ORBCORE's runtime is not up.
ULONG WNTSysInit(PDRIVER_OBJECT Driver);
ULONG WNTSysEnd(PDRIVER_OBJECT Driver);
}

namespace orb::nt {

inline constexpr ULONG IOCTL_MGR_CLOSE_ADAPTER = 0x80002000;
inline constexpr ULONG IOCTL_MGR_OPEN_ADAPTER = 0x80002004;
inline constexpr ULONG IOCTL_MGR_SHUTDOWN_ADAPTER = 0x80002008;
inline constexpr ULONG IOCTL_MGR_CHECK_ADAPTER = 0x8000200C;
inline constexpr ULONG IOCTL_MGR_DUMP_ADAPTER = 0x80002010;
inline constexpr ULONG IOCTL_MGR_GET_STATISTICS = 0x80002014;
inline constexpr ULONG IOCTL_MGR_READ_REGISTER = 0x80002018;
inline constexpr ULONG IOCTL_MGR_WRITE_REGISTER = 0x8000201C;
inline constexpr ULONG kStatisticsSize = 400;
inline constexpr ULONG kDeviceType = 0x8000;
inline constexpr ULONG kMaxChildren = 64;

inline constexpr ULONG MSG_DRIVER_LOADED = 0x68000002;
inline constexpr ULONG MSG_DRIVER_UNLOADED = 0x68000003;
inline constexpr ULONG MSG_ADAPTER_OPENED = 0x68000004;
inline constexpr ULONG MSG_ADAPTER_CLOSED = 0x68000006;
inline constexpr ULONG MSG_ADAPTER_SHUT_DOWN = 0x68000009;
inline constexpr ULONG MSG_LATENCY_UPDATED = 0x6800000A;
inline constexpr ULONG MSG_UNABLE_TO_OPEN = 0xA8000005;

// An adapter device's resources as plug and play gave them.
struct AdapterResources {
  UCHAR busType = 0;  // interface type
  UCHAR busNumber = 0;
  ULONG rawPort = 0, portLength = 0;
  ULONG rawVector = 0;
  ULONG rawMemory = 0, memoryLength = 0;
  ULONG translatedPort = 0;
  ULONG translatedVector = 0;
  KIRQL level = 0;
  KAFFINITY affinity = 0;
  ULONG translatedMemory = 0;
};

// What ORBCORE's driver side needs of the adapter code and of the platform's
// PCI configuration space. Every entry but Serial must be set.
struct AdapterOps {
  void (*Startup)();   // adapter records, watchdog; connects the module manager
  void (*Shutdown)();  // closes every adapter, stops the watchdog
  ULONG (*Open)(Buffer* Configuration, ULONG Adapter);
  ULONG (*Close)(ULONG Adapter);
  ULONG (*Check)(ULONG Adapter);
  ULONG (*Dump)(ULONG Adapter, ULONG Offset, PVOID Destination, ULONG Length);
  ULONG (*In)(ULONG Adapter, ULONG Offset, PULONG Destination);
  ULONG (*Out)(ULONG Adapter, ULONG Offset, ULONG Value);
  void (*ShutdownSessions)(ULONG Adapter);
  // Plug and play records (or clears, with null) the adapter device's resources.
  void (*SetDevice)(ULONG Adapter, const AdapterResources* Resources);
  // Re-enumeration of children: ORBCORE hands its routine to the adapter code.
  void (*SetReenumerate)(void (*Routine)(ULONG Adapter));
  bool (*HasConfiguration)(ULONG Adapter);
  // PCI configuration space of a slot on a bus; bytes moved, 0 when no function.
  ULONG (*GetBusData)(ULONG Bus, ULONG Slot, PVOID Buffer, ULONG Length);
  ULONG (*SetBusData)(ULONG Bus, ULONG Slot, PVOID Buffer, ULONG Length);
  // Optional: the adapter's own lock, so that the control device, plug and
  // play and power share it with the adapter code (open, close, reset, the
  // watchdog). Null: the driver side keeps a lock per adapter of its own.
  std::recursive_mutex* (*Serial)(ULONG Adapter);
};
// Set before the driver entry runs.
void SetAdapterOps(const AdapterOps& Ops);

NTSTATUS DriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING RegistryPath);

// The adapter's configuration list (tag-length-value bytes) from its CardN
// key and its resources: STATUS_DEVICE_DOES_NOT_EXIST when the key is
// missing, STATUS_UNSUCCESSFUL on any other failure (logged).
NTSTATUS ReadAdapterSettings(ULONG Adapter, const AdapterResources& Resources, std::vector<UCHAR>* List);

// Plug-and-play states of the devices on an adapter's stack.
enum PnpState : UCHAR { kNotStarted = 0, kStarted = 1, kStopPending = 2, kStopped = 3, kRemovePending = 4, kRemoved = 5 };

// The state a device of an adapter's stack moves to when it accepts the
// plug-and-play request Minor in State: start from not started or stopped,
// query stop from started, cancel stop and stop from stop pending, cancel
// remove from remove pending; query remove, surprise removal and remove from
// any state. False (Next untouched) when the request is refused in State
// (STATUS_INVALID_DEVICE_STATE); other requests leave the state as it is.
bool NextPnpState(UCHAR Minor, UCHAR State, UCHAR* Next);

// The adapter number 0-7 that the driver key of a board's physical device
// names in MatchingCardId: false when the key or value is missing, not four
// bytes, or above 7.
bool ReadMatchingCardId(PDEVICE_OBJECT Physical, ULONG* Adapter);

// Inspection (tests, the kernel host's report).
struct AdapterView {
  bool present = false;
  UCHAR pnpState = 0;
  ULONG powerState = 0;
  ULONG children = 0;
};
AdapterView ViewAdapter(ULONG Adapter);
PDEVICE_OBJECT AdapterDevice(ULONG Adapter);
PDEVICE_OBJECT ControlDevice();

}  // namespace orb::nt
