// The machine's side of the I/O and plug and play managers: what the system
// itself does with devices (the drivers see only the Io* calls of io.h).
#pragma once

#include <cstdint>

#include <string>
#include <utility>
#include <vector>

#include "kernel/io.h"

namespace orb::kernel {

// The Latin-1 text of a counted UTF-16 string.
std::string Narrow(const UNICODE_STRING* s);
// A name as UTF-16, character by character (for RtlInitUnicodeString: its
// data() ends in a NUL).
std::u16string Wide(const std::string& s);

// A device by kernel name ("\Device\X") or by link ("\DosDevices\X", "\??\X"
// or the bare link name); null when unknown.
PDEVICE_OBJECT FindDevice(const std::string& name);
// A device found as FindDevice finds it, with a reference taken (its
// ReferenceCount), as an open file object holds its device: null when
// unknown. A referenced device outlives IoDeleteDevice: its memory stays
// until DereferenceDevice lets the last reference go, and from its deletion
// on DeviceDeleted says so: nothing may then be sent to its driver.
PDEVICE_OBJECT ReferenceDevice(const std::string& name);
void DereferenceDevice(PDEVICE_OBJECT device);
bool DeviceDeleted(PDEVICE_OBJECT device);
// The kernel name a device was created with ("" when unnamed or unknown).
std::string DeviceName(PDEVICE_OBJECT device);
// Every symbolic link (upper-case name without "\DosDevices\") whose device
// exists, with the device's kernel name, ordered by link name.
std::vector<std::pair<std::string, std::string>> SymbolicLinks();

// Sends the IRP (stack set up by the caller) and waits until it is fully
// complete; returns its final status. The caller still owns the IRP.
NTSTATUS CallAndWait(PDEVICE_OBJECT device, PIRP irp);

// A driver object as the system makes it before calling the driver's entry:
// name "\Driver\<service>", a driver extension, every dispatch routine
// unset. Freed with DeleteDriverObject once its devices are gone.
PDRIVER_OBJECT CreateDriverObject(const std::string& serviceName);
void DeleteDriverObject(PDRIVER_OBJECT driver);
// Calls the driver's unload routine, when it has one: false when the driver
// has withdrawn it (it must not be unloaded now).
bool UnloadDriver(PDRIVER_OBJECT driver);

// ---- plug and play --------------------------------------------------------

// A PCI function the machine's PCI bus reports.
struct PciFunction {
  std::string instancePath;  // "PCI\VEN_1234&DEV_5678\3&0&10": its key under Enum
  std::string driverKey;     // "{class guid}\0000": its key under Control\Class
  ULONG busNumber = 0;
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> raw;
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> translated;
};

// The resource descriptors a PCI function reports.
inline CM_PARTIAL_RESOURCE_DESCRIPTOR PortResource(ULONG start, ULONG length) {
  CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
  d.Type = CmResourceTypePort;
  d.u.Port.Start.QuadPart = start;
  d.u.Port.Length = length;
  return d;
}
inline CM_PARTIAL_RESOURCE_DESCRIPTOR InterruptResource(ULONG vector, ULONG level, KAFFINITY affinity = 1) {
  CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
  d.Type = CmResourceTypeInterrupt;
  d.u.Interrupt.Vector = vector;
  d.u.Interrupt.Level = level;
  d.u.Interrupt.Affinity = affinity;
  return d;
}
inline CM_PARTIAL_RESOURCE_DESCRIPTOR MemoryResource(ULONG start, ULONG length) {
  CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
  d.Type = CmResourceTypeMemory;
  d.u.Memory.Start.QuadPart = start;
  d.u.Memory.Length = length;
  return d;
}

// Plug and play state of a device node as the manager tracks it.
enum class NodeState { kAdded, kStarted, kStopped, kRemoved, kFailed };

struct NodeInfo {
  PDEVICE_OBJECT pdo = nullptr;
  PDEVICE_OBJECT parent = nullptr;  // the parent's physical device, null on the PCI bus
  std::string instancePath;
  std::string deviceId;
  std::vector<std::string> hardwareIds;
  std::string instanceId;
  std::string description;
  ULONG address = 0;
  NodeState state = NodeState::kAdded;
};

// Creates the physical device object of a PCI function (the PCI bus's own
// device; its device key, and its driver key when it has one, are created).
// Each device's instance key gets its Driver and ClassGUID (the class part
// of the driver key), HardwareID and, for a child, DeviceDesc.
PDEVICE_OBJECT CreatePciDevice(const PciFunction& function);
// Forgets a PCI function's physical device once it is removed (its board
// has left the bus) and deletes it.
void DeletePciDevice(PDEVICE_OBJECT pdo);
// Gives the physical device to the function driver's AddDevice.
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
// Sends start with the device's resources; on success enumerates its bus
// relations (children are queried for ids, text and capabilities and started).
NTSTATUS StartDevice(PDEVICE_OBJECT pdo);
// One plug and play request with no parameters to the top of the device's
// stack; returns its final status.
NTSTATUS SendPnp(PDEVICE_OBJECT pdo, UCHAR minor);
// Query stop then stop (cancel stop when refused).
NTSTATUS StopDevice(PDEVICE_OBJECT pdo);
// Query remove then remove, children first (cancel remove when refused).
NTSTATUS RemoveDevice(PDEVICE_OBJECT pdo);
// Surprise removal, then remove.
NTSTATUS SurpriseRemoveDevice(PDEVICE_OBJECT pdo);
// Queries bus relations and takes in any new children.
NTSTATUS EnumerateDevice(PDEVICE_OBJECT pdo);
// A system power change sent to every started device, children first when
// going to sleep and parents first when waking.
void SetSystemPower(SYSTEM_POWER_STATE state);
// Waits until every re-enumeration queued by IoInvalidateDeviceRelations is done.
void WaitForPnpIdle();
// The changes of the device tree so far (a node found, started, stopped,
// failed or gone), and a wait until there is one past `seen`. A watcher of
// the tree sleeps in that wait instead of looking again and again.
std::uint64_t DeviceTreeChanges();
void WaitForDeviceTreeChange(std::uint64_t seen);
// Ends every such wait now, as a change would (a watcher that stops).
void WakeDeviceTreeWatchers();
// The device nodes in the order they were found.
std::vector<NodeInfo> DeviceNodes();
// Forgets every node (the devices must be removed already); for a fresh start.
void ResetPnp();

}  // namespace orb::kernel
