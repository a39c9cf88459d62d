// \\.\PlugPlay: the plug and play manager's device for the machine's
// processes (win32/pnpwire.h). Its requests run on the device server's
// thread of the asking process, one at a time across the machine.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host_internal.h"
#include "kernel/iomgr.h"

namespace orb::host::detail {
namespace {

PDRIVER_OBJECT g_driver = nullptr;
PDEVICE_OBJECT g_device = nullptr;

std::vector<WCHAR> Wide(const std::string& s) {
  std::vector<WCHAR> w(s.begin(), s.end());
  w.push_back(0);
  return w;
}
const std::vector<WCHAR> kDeviceName = Wide("\\Device\\PlugPlay");
const std::vector<WCHAR> kLinkName = Wide("\\DosDevices\\PlugPlay");

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS Open(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS, 0); }

NTSTATUS Control(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  const ULONG inLength = s->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outLength = s->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<char*>(irp->AssociatedIrp.SystemBuffer);
  std::string input(buffer != nullptr ? buffer : "", buffer != nullptr ? inLength : 0);
  std::string output;
  NTSTATUS status = PlugPlayRequest(s->Parameters.DeviceIoControl.IoControlCode, input, &output);
  if (!NT_SUCCESS(status)) return Complete(irp, status, 0);
  if (output.size() > outLength || (!output.empty() && buffer == nullptr))
    return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
  if (!output.empty()) std::memcpy(buffer, output.data(), output.size());
  return Complete(irp, STATUS_SUCCESS, output.size());
}

}  // namespace

bool CreatePlugPlayDevice() {
  g_driver = orb::kernel::CreateDriverObject("PlugPlay");
  if (g_driver == nullptr) return false;
  g_driver->MajorFunction[IRP_MJ_CREATE] = Open;
  g_driver->MajorFunction[IRP_MJ_CLOSE] = Open;
  g_driver->MajorFunction[IRP_MJ_CLEANUP] = Open;
  g_driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
  UNICODE_STRING device, link;
  RtlInitUnicodeString(&device, kDeviceName.data());
  RtlInitUnicodeString(&link, kLinkName.data());
  if (!NT_SUCCESS(IoCreateDevice(g_driver, 0, &device, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_device))) {
    orb::kernel::DeleteDriverObject(g_driver);
    g_driver = nullptr;
    return false;
  }
  g_device->Flags |= DO_BUFFERED_IO;
  g_device->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
  if (!NT_SUCCESS(IoCreateSymbolicLink(&link, &device))) {
    DeletePlugPlayDevice();
    return false;
  }
  return true;
}

void DeletePlugPlayDevice() {
  if (g_device != nullptr) {
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, kLinkName.data());
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(g_device);
    g_device = nullptr;
  }
  if (g_driver != nullptr) orb::kernel::DeleteDriverObject(g_driver);
  g_driver = nullptr;
}

}  // namespace orb::host::detail
