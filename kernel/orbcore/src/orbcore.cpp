// The driver side's adapter operations, bound to the adapter code.
#include "orbcore/orbcore.h"

#include "adapter/adapter.h"
#include "adapter/hw.h"
#include "kernel/hal.h"
#include "manager/manager.h"

namespace orb::core {
namespace {

// Plug and play's resources become the adapter code's record of the device.
void SetDevice(ULONG adapter, const orb::nt::AdapterResources* r) {
  if (r == nullptr) {
    HWSetAdapterDevice(adapter, nullptr);
    return;
  }
  HW_ADAPTER_DEVICE d{};
  d.Present = TRUE;
  d.RawPort = r->rawPort;
  d.PortLength = r->portLength;
  d.TranslatedPort = r->translatedPort;
  d.RawMemory = r->rawMemory;
  d.MemoryLength = r->memoryLength;
  d.TranslatedMemory.QuadPart = r->translatedMemory;
  d.RawVector = r->rawVector;
  d.TranslatedVector = r->translatedVector;
  d.Irql = r->level;
  d.Affinity = r->affinity;
  HWSetAdapterDevice(adapter, &d);
}

orb::nt::AdapterOps Make() {
  orb::nt::AdapterOps o{};
  o.Startup = orb::adp::Startup;
  o.Shutdown = orb::adp::Shutdown;
  o.Open = MGRAdapterOpen;
  o.Close = MGRAdapterClose;
  o.Check = MGRAdapterCheck;
  o.Dump = MGRAdapterDump;
  o.In = MGRAdapterIn;
  o.Out = MGRAdapterOut;
  o.ShutdownSessions = orb::mgr::ShutdownAdapterSessions;
  o.SetDevice = SetDevice;
  o.SetReenumerate = orb::adp::SetReenumerate;
  o.HasConfiguration = orb::mgr::HasConfiguration;
  o.GetBusData = [](ULONG bus, ULONG slot, PVOID buffer, ULONG length) {
    return HalGetBusData(PCIConfiguration, bus, slot, buffer, length);
  };
  o.SetBusData = [](ULONG bus, ULONG slot, PVOID buffer, ULONG length) {
    return HalSetBusData(PCIConfiguration, bus, slot, buffer, length);
  };
  // The control device, plug and play and power take the adapter record's
  // own lock, the one that open, close, reset and the watchdog hold.
  o.Serial = [](ULONG adapter) -> std::recursive_mutex* {
    orb::adp::AdapterRecord* a = orb::adp::Record(adapter);
    return a != nullptr ? &a->Serial : nullptr;
  };
  return o;
}

}  // namespace

const orb::nt::AdapterOps& AdapterCode() {
  static const orb::nt::AdapterOps ops = Make();
  return ops;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING RegistryPath) {
  orb::nt::SetAdapterOps(AdapterCode());
  return orb::nt::DriverEntry(Driver, RegistryPath);
}

}  // namespace orb::core
