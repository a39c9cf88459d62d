// A device of the host for the machine's processes that answers buffered
// control requests through one routine (\\.\PlugPlay, \\.\WanLink).
#include <cstring>
#include <string>
#include <vector>

#include "host_internal.h"
#include "kernel/iomgr.h"

namespace orb::host::detail {
namespace {

std::vector<WCHAR> Wide(const std::string& s) {
  std::vector<WCHAR> w(s.begin(), s.end());
  w.push_back(0);
  return w;
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS Open(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS, 0); }

NTSTATUS Control(PDEVICE_OBJECT device, PIRP irp) {
  auto request = *static_cast<ControlDevice::Request*>(device->DeviceExtension);
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  const ULONG inLength = s->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outLength = s->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<char*>(irp->AssociatedIrp.SystemBuffer);
  std::string input(buffer != nullptr ? buffer : "", buffer != nullptr ? inLength : 0);
  std::string output;
  NTSTATUS status = request(s->Parameters.DeviceIoControl.IoControlCode, input, outLength, &output);
  if (!NT_SUCCESS(status)) return Complete(irp, status, 0);
  if (output.size() > outLength || (!output.empty() && buffer == nullptr))
    return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
  if (!output.empty()) std::memcpy(buffer, output.data(), output.size());
  return Complete(irp, STATUS_SUCCESS, output.size());
}

}  // namespace

bool ControlDevice::Create(const char* name, const char* link, Request request) {
  link_ = std::string("\\DosDevices\\") + link;
  driver_ = orb::kernel::CreateDriverObject(name);
  if (driver_ == nullptr) return false;
  driver_->MajorFunction[IRP_MJ_CREATE] = Open;
  driver_->MajorFunction[IRP_MJ_CLOSE] = Open;
  driver_->MajorFunction[IRP_MJ_CLEANUP] = Open;
  driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
  std::vector<WCHAR> deviceName = Wide(std::string("\\Device\\") + name), linkName = Wide(link_);
  UNICODE_STRING device, linked;
  RtlInitUnicodeString(&device, deviceName.data());
  RtlInitUnicodeString(&linked, linkName.data());
  if (!NT_SUCCESS(IoCreateDevice(driver_, sizeof(Request), &device, FILE_DEVICE_UNKNOWN, 0, FALSE, &device_))) {
    orb::kernel::DeleteDriverObject(driver_);
    driver_ = nullptr;
    return false;
  }
  *static_cast<Request*>(device_->DeviceExtension) = request;
  device_->Flags |= DO_BUFFERED_IO;
  device_->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
  if (!NT_SUCCESS(IoCreateSymbolicLink(&linked, &device))) {
    Delete();
    return false;
  }
  return true;
}

void ControlDevice::Delete() {
  if (device_ != nullptr) {
    std::vector<WCHAR> linkName = Wide(link_);
    UNICODE_STRING linked;
    RtlInitUnicodeString(&linked, linkName.data());
    IoDeleteSymbolicLink(&linked);
    IoDeleteDevice(device_);
    device_ = nullptr;
  }
  if (driver_ != nullptr) orb::kernel::DeleteDriverObject(driver_);
  driver_ = nullptr;
}

}  // namespace orb::host::detail
