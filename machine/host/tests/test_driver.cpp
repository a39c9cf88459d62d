// A small module driver for the host's tests: attaches to ORBCORE and makes
// the device \Device\HOSTTEST with the link HOSTTEST.
#include "kernel/iomgr.h"
#include "nt/orbcore.h"

namespace {

WCHAR g_device[] = {'\\', 'D', 'e', 'v', 'i', 'c', 'e', '\\', 'H', 'O', 'S', 'T', 'T', 'E', 'S', 'T', 0};
WCHAR g_link[] = {'\\', 'D', 'o', 's', 'D', 'e', 'v', 'i', 'c', 'e', 's', '\\', 'H', 'O', 'S', 'T', 'T', 'E', 'S', 'T', 0};
PDEVICE_OBJECT g_object = nullptr;

void Unload(PDRIVER_OBJECT driver) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, g_link);
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(g_object);
  g_object = nullptr;
  WNTSysEnd(driver);
}

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  if (orb::kernel::Narrow(registryPath).find("\\Services\\") == std::string::npos) return STATUS_INVALID_PARAMETER;
  if ((WNTSysInit(driver) & 0xFFFF) != 0) return STATUS_UNSUCCESSFUL;
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, g_device);
  RtlInitUnicodeString(&link, g_link);
  NTSTATUS status = IoCreateDevice(driver, 0, &name, 0x8000, 0, FALSE, &g_object);
  if (NT_SUCCESS(status)) status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    if (g_object != nullptr) IoDeleteDevice(g_object);
    g_object = nullptr;
    WNTSysEnd(driver);
    return status;
  }
  driver->DriverUnload = Unload;
  return STATUS_SUCCESS;
}
