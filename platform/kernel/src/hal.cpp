// The HAL's bus: a table of the devices plugged into bus 0, looked up by slot,
// port or memory address. Lookups take no lock: a slot's ranges are written
// before its device is published and the device is withdrawn before the
// ranges change.
#include "kernel/hal.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace orb::kernel {
namespace {

struct Slot {
  std::atomic<BusDevice*> device{nullptr};
  BusDecode decode;
};

Slot g_slots[kBusSlots];
std::mutex g_plugLock;  // plug and unplug, one at a time
std::atomic<ULONG> g_stray{0};
std::atomic<ULONG> g_top{0};  // one past the highest slot ever plugged

bool Overlaps(ULONG a, ULONG aLength, ULONG b, ULONG bLength) {
  return aLength && bLength && a < b + static_cast<ULONGLONG>(bLength) && b < a + static_cast<ULONGLONG>(aLength);
}

BusDevice* DeviceAt(ULONG bus, ULONG slot) {
  if (bus != 0 || slot >= kBusSlots) return nullptr;
  return g_slots[slot].device.load(std::memory_order_acquire);
}

BusDevice* DeviceForPort(const void* p, ULONG* offset) {
  ULONG port = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(p));
  ULONG top = g_top.load(std::memory_order_acquire);
  for (ULONG i = 0; i < top; ++i) {
    Slot& s = g_slots[i];
    BusDevice* d = s.device.load(std::memory_order_acquire);
    if (d && port - s.decode.portBase < s.decode.portLength) {
      *offset = port - s.decode.portBase;
      return d;
    }
  }
  ++g_stray;
  return nullptr;
}

}  // namespace

bool PlugBusDevice(ULONG Bus, ULONG SlotNumber, BusDevice* Device, const BusDecode& Decode) {
  if (Bus != 0 || SlotNumber >= kBusSlots || !Device) return false;
  if (Decode.portLength && Decode.portBase + static_cast<ULONGLONG>(Decode.portLength) > 0x10000) return false;
  if (Decode.memoryLength && Decode.memoryBase + static_cast<ULONGLONG>(Decode.memoryLength) > 0x100000000ull) {
    return false;
  }
  std::lock_guard<std::mutex> lk(g_plugLock);
  for (ULONG i = 0; i < kBusSlots; ++i) {
    const Slot& s = g_slots[i];
    if (!s.device.load()) continue;
    if (i == SlotNumber) return false;
    if (Overlaps(s.decode.portBase, s.decode.portLength, Decode.portBase, Decode.portLength) ||
        Overlaps(s.decode.memoryBase, s.decode.memoryLength, Decode.memoryBase, Decode.memoryLength)) {
      return false;
    }
  }
  g_slots[SlotNumber].decode = Decode;
  g_slots[SlotNumber].device.store(Device, std::memory_order_release);
  if (g_top.load() <= SlotNumber) g_top.store(SlotNumber + 1, std::memory_order_release);
  return true;
}

void UnplugBusDevice(ULONG Bus, ULONG SlotNumber) {
  if (Bus != 0 || SlotNumber >= kBusSlots) return;
  std::lock_guard<std::mutex> lk(g_plugLock);
  g_slots[SlotNumber].device.store(nullptr, std::memory_order_release);
}

ULONG StrayPortAccesses() { return g_stray.load(); }

}  // namespace orb::kernel

using orb::kernel::BusDevice;
using orb::kernel::DeviceAt;
using orb::kernel::DeviceForPort;

ULONG HalGetBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG length) {
  if (type != PCIConfiguration || bus != 0) return 0;
  BusDevice* d = DeviceAt(bus, slot);
  if (!d) {
    if (length >= 2) std::memset(buffer, 0xFF, 2);  // no function in the slot
    return length >= 2 ? 2 : 0;
  }
  return d->ReadConfig(buffer, length);
}

ULONG HalSetBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG length) {
  if (type != PCIConfiguration || bus != 0) return 0;
  BusDevice* d = DeviceAt(bus, slot);
  return d ? d->WriteConfig(buffer, length) : 0;
}

UCHAR READ_PORT_UCHAR(PUCHAR port) {
  ULONG off;
  BusDevice* d = DeviceForPort(port, &off);
  return d ? d->ReadPort8(off) : 0xFF;
}
USHORT READ_PORT_USHORT(USHORT* port) {
  ULONG off;
  BusDevice* d = DeviceForPort(port, &off);
  return d ? static_cast<USHORT>(d->ReadPort32(off & ~3u) >> (8 * (off & 2))) : 0xFFFF;
}
ULONG READ_PORT_ULONG(PULONG port) {
  ULONG off;
  BusDevice* d = DeviceForPort(port, &off);
  return d ? d->ReadPort32(off) : 0xFFFFFFFFu;
}
void WRITE_PORT_UCHAR(PUCHAR port, UCHAR value) {
  ULONG off;
  if (BusDevice* d = DeviceForPort(port, &off)) d->WritePort8(off, value);
}
void WRITE_PORT_USHORT(USHORT* port, USHORT value) {
  ULONG off;
  if (BusDevice* d = DeviceForPort(port, &off)) {
    d->WritePort8(off, static_cast<UCHAR>(value));
    d->WritePort8(off + 1, static_cast<UCHAR>(value >> 8));
  }
}
void WRITE_PORT_ULONG(PULONG port, ULONG value) {
  ULONG off;
  if (BusDevice* d = DeviceForPort(port, &off)) d->WritePort32(off, value);
}
void READ_PORT_BUFFER_UCHAR(PUCHAR port, PUCHAR buffer, ULONG count) {
  for (ULONG i = 0; i < count; ++i) buffer[i] = READ_PORT_UCHAR(port);
}
void WRITE_PORT_BUFFER_UCHAR(PUCHAR port, PUCHAR buffer, ULONG count) {
  for (ULONG i = 0; i < count; ++i) WRITE_PORT_UCHAR(port, buffer[i]);
}

PVOID MmMapIoSpace(PHYSICAL_ADDRESS address, SIZE_T bytes, MEMORY_CACHING_TYPE) {
  ULONGLONG a = static_cast<ULONGLONG>(address.QuadPart);
  for (const auto& s : orb::kernel::g_slots) {
    BusDevice* d = s.device.load(std::memory_order_acquire);
    if (!d) continue;
    ULONGLONG base = s.decode.memoryBase;
    if (a >= base && a + bytes <= base + s.decode.memoryLength) return d->Window() + (a - base);
  }
  return nullptr;
}

void MmUnmapIoSpace(PVOID, SIZE_T) {}

void WRITE_REGISTER_UCHAR(volatile UCHAR* r, UCHAR v) {
  __atomic_store_n(r, v, __ATOMIC_SEQ_CST);
  const auto* at = const_cast<const UCHAR*>(r);
  ULONG top = orb::kernel::g_top.load(std::memory_order_acquire);
  for (ULONG i = 0; i < top; ++i) {
    const auto& s = orb::kernel::g_slots[i];
    BusDevice* d = s.device.load(std::memory_order_acquire);
    if (!d || !s.decode.memoryLength) continue;
    const UCHAR* window = d->Window();
    if (at >= window && at < window + s.decode.memoryLength) {
      d->WindowWritten(static_cast<ULONG>(at - window));
      return;
    }
  }
}
