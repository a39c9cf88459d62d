// ORBCORE's thin layer over the platform: the firmware file, an adapter's
// memory window and register port, physical addresses of host memory.
#pragma once

#include "kernel/ntddk.h"

extern "C" {

// An adapter device as plug and play found it: raw and translated resources.
struct HW_ADAPTER_DEVICE {
  BOOLEAN Present;
  ULONG RawPort;
  ULONG PortLength;
  ULONG TranslatedPort;
  ULONG RawMemory;
  ULONG MemoryLength;
  PHYSICAL_ADDRESS TranslatedMemory;
  ULONG RawVector;
  ULONG TranslatedVector;
  KIRQL Irql;
  KAFFINITY Affinity;
};

inline constexpr ULONG HW_ADAPTER_DEVICES = 8;

// Plug and play records (or clears, with null) adapter device n.
void HWSetAdapterDevice(ULONG Index, const HW_ADAPTER_DEVICE* Device);
const HW_ADAPTER_DEVICE* HWAdapterDevice(ULONG Index);

// Files (passive level). 0 on success, 0xFFFF on failure (logged).
ULONG HWOpenFile(const UNICODE_STRING* Name, PHANDLE Handle);
ULONG HWReadFile(HANDLE Handle, ULONG Offset, PVOID Destination, PULONG Length);
void HWCloseFile(HANDLE Handle);
void HWClearArchive(HANDLE Handle);

// The translated memory of the device whose raw base is RawBase, mapped
// without caching; null when none matches.
PVOID HWMapMemory(ULONG RawBase, ULONG Length);
void HWUnmapMemory(PVOID Address, ULONG Length);
// The translated port of a raw port inside some device's raw range; 0 when none.
USHORT HWTranslatePort(ULONG RawPort);
ULONG HWPhysicalAddress(PVOID Address);

}  // extern "C"
