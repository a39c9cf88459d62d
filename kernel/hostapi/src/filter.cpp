// ORBGT4's adapter filter. Each adapter board's stack carries a small device
// of the driver above ORBCORE's adapter device: every request reaching it
// goes on down, and it follows the board's plug-and-play state with the same
// numbers as the adapter device below.
#include "filter.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "hostapi/gt4device.h"
#include "nt/orbcore.h"

namespace orb::gt4 {
namespace {

constexpr ULONG kFilterTag = 0x544C4647;  // "GFLT"

struct FilterExtension {
  ULONG tag;
  UCHAR adapter;
  UCHAR state;
  PDEVICE_OBJECT physical;
  PDEVICE_OBJECT lower;
};

// The filter devices that exist; their states are read and changed under the lock.
std::mutex g_lock;
std::vector<PDEVICE_OBJECT>& Filters() {
  static std::vector<PDEVICE_OBJECT> v;
  return v;
}

FilterExtension* Ext(PDEVICE_OBJECT device) { return static_cast<FilterExtension*>(device->DeviceExtension); }

void Forget(PDEVICE_OBJECT device) {
  std::lock_guard<std::mutex> g(g_lock);
  auto& v = Filters();
  v.erase(std::remove(v.begin(), v.end(), device), v.end());
}

}  // namespace

namespace filter {

bool IsFilter(PDEVICE_OBJECT device) {
  return device != nullptr && device->DeviceExtension != nullptr && Ext(device)->tag == kFilterTag;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical) {
  ULONG adapter = 0;
  if (!orb::nt::ReadMatchingCardId(physical, &adapter)) return kStatusBadAdapterNumber;
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status =
      IoCreateDevice(driver, sizeof(FilterExtension), nullptr, orb::nt::kDeviceType, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  FilterExtension* x = Ext(device);
  x->tag = kFilterTag;
  x->adapter = static_cast<UCHAR>(adapter);
  x->state = orb::nt::kNotStarted;
  x->physical = physical;
  x->lower = IoAttachDeviceToDeviceStack(device, physical);
  if (x->lower == nullptr) {
    IoDeleteDevice(device);
    return STATUS_NO_SUCH_DEVICE;
  }
  // Seen from above, the stack keeps the looks of the device below.
  device->DeviceType = x->lower->DeviceType;
  device->Characteristics = x->lower->Characteristics;
  device->Flags |= x->lower->Flags & (DO_BUFFERED_IO | DO_POWER_PAGABLE);
  {
    std::lock_guard<std::mutex> g(g_lock);
    Filters().push_back(device);
  }
  device->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
  return STATUS_SUCCESS;
}

NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(Ext(device)->lower, irp);
}

NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp) {
  FilterExtension* x = Ext(device);
  UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  switch (minor) {
    case IRP_MN_REMOVE_DEVICE: {
      {
        std::lock_guard<std::mutex> g(g_lock);
        x->state = orb::nt::kRemoved;
      }
      Forget(device);
      // Off the stack before the request goes down: the device below
      // deletes itself while it handles it.
      PDEVICE_OBJECT lower = x->lower;
      IoDetachDevice(lower);
      IoSkipCurrentIrpStackLocation(irp);
      NTSTATUS status = IoCallDriver(lower, irp);
      IoDeleteDevice(device);
      return status;
    }
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL: {
      // The state follows what the devices below accepted.
      if (!IoForwardIrpSynchronously(x->lower, irp)) irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
      NTSTATUS status = irp->IoStatus.Status;
      if (NT_SUCCESS(status)) {
        std::lock_guard<std::mutex> g(g_lock);
        UCHAR next = x->state;
        if (orb::nt::NextPnpState(minor, x->state, &next)) x->state = next;
      }
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return status;
    }
    default:
      return PassDown(device, irp);
  }
}

NTSTATUS Power(PDEVICE_OBJECT device, PIRP irp) {
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(Ext(device)->lower, irp);
}

void DeleteAll() {
  std::vector<PDEVICE_OBJECT> all;
  {
    std::lock_guard<std::mutex> g(g_lock);
    all.swap(Filters());
  }
  for (PDEVICE_OBJECT device : all) {
    IoDetachDevice(Ext(device)->lower);
    IoDeleteDevice(device);
  }
}

}  // namespace filter

FilterView ViewFilter(ULONG adapter) {
  std::lock_guard<std::mutex> g(g_lock);
  FilterView view;
  for (PDEVICE_OBJECT device : Filters()) {
    const FilterExtension* x = Ext(device);
    if (x->adapter != adapter) continue;
    view.device = device;
    view.state = x->state;
    view.physical = x->physical;
    view.lower = x->lower;
    break;
  }
  return view;
}

}  // namespace orb::gt4
