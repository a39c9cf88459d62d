// The hardware abstraction layer: the machine's PCI bus with its
// configuration space, I/O ports and memory windows, as drivers reach them.
//
// The devices on the bus are not the kernel's: a device model (the simulated
// adapter boards, for one) implements BusDevice and plugs itself into a slot
// of bus 0 with the ranges it decodes. Port and window accesses that no
// device decodes read as all ones and are counted.
#pragma once

#include "kernel/ntdef.h"

enum BUS_DATA_TYPE { Cmos = 0, PCIConfiguration = 4 };
enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1 };

// PCI configuration space of the function in the slot: the bytes copied; an
// empty slot reads 0xFFFF as its vendor id (2 bytes), another bus or data
// type gives 0.
ULONG HalGetBusData(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer, ULONG Length);
ULONG HalSetBusData(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer, ULONG Length);

// Port addresses are the 16-bit I/O space addresses carried in the pointer.
UCHAR READ_PORT_UCHAR(PUCHAR Port);
USHORT READ_PORT_USHORT(USHORT* Port);
ULONG READ_PORT_ULONG(PULONG Port);
void WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value);
void WRITE_PORT_USHORT(USHORT* Port, USHORT Value);
void WRITE_PORT_ULONG(PULONG Port, ULONG Value);
void READ_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count);
void WRITE_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count);

// Maps a device's memory window; null when no device decodes the whole range.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, MEMORY_CACHING_TYPE CacheType);
void MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes);

// Device memory as the host sees it through a window: ordered single accesses.
inline UCHAR READ_REGISTER_UCHAR(volatile UCHAR* r) { return __atomic_load_n(r, __ATOMIC_SEQ_CST); }
// A write through a window is seen by the device that decodes it at once,
// as a processor on the device that watches the byte would see it.
void WRITE_REGISTER_UCHAR(volatile UCHAR* r, UCHAR v);

namespace orb::kernel {

// The address ranges a device decodes.
struct BusDecode {
  ULONG portBase = 0;  // I/O space
  ULONG portLength = 0;
  ULONG memoryBase = 0;  // memory space (32-bit)
  ULONG memoryLength = 0;
};

// A function on the bus. The HAL calls it from any thread and level; the
// device serialises itself.
class BusDevice {
 public:
  virtual ~BusDevice() = default;
  // Configuration space from its first byte: the bytes copied or taken.
  virtual ULONG ReadConfig(PVOID Buffer, ULONG Length) = 0;
  virtual ULONG WriteConfig(const void* Buffer, ULONG Length) = 0;
  // Accesses at an offset inside the decoded port range.
  virtual ULONG ReadPort32(ULONG Offset) = 0;
  virtual UCHAR ReadPort8(ULONG Offset) = 0;
  virtual void WritePort32(ULONG Offset, ULONG Value) = 0;
  virtual void WritePort8(ULONG Offset, UCHAR Value) = 0;
  // The first byte of the decoded memory range (memoryLength bytes).
  virtual PUCHAR Window() = 0;
  // The host wrote the byte at the offset through the window (after the
  // write is visible); from any thread and level, so it must not block long.
  virtual void WindowWritten(ULONG Offset) {}
};

inline constexpr ULONG kBusSlots = 32;

// Plugs the device into a slot of bus 0; false when the bus, the slot or one
// of the ranges is taken or out of reach. The device stays the caller's and
// must outlive its place on the bus.
bool PlugBusDevice(ULONG Bus, ULONG Slot, BusDevice* Device, const BusDecode& Decode);
// Takes the device in the slot off the bus (nothing when the slot is empty).
void UnplugBusDevice(ULONG Bus, ULONG Slot);
// Port accesses that no device decoded (a window used after it was given up,
// for instance).
ULONG StrayPortAccesses();

}  // namespace orb::kernel
