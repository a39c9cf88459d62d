// The I/O manager's objects as far as the drivers need them now, the error log
// and the debugger trace.
#pragma once

#include <string>
#include <vector>

#include "kernel/ntdef.h"

struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
struct IRP;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PIRP = IRP*;

#define IO_TYPE_DEVICE 3
#define IO_TYPE_DRIVER 4
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT DeviceObject, PIRP Irp);
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT DriverObject);
using PDRIVER_INITIALIZE = NTSTATUS (*)(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

struct DRIVER_OBJECT {
  SHORT Type;  // IO_TYPE_DRIVER
  SHORT Size;
  PDEVICE_OBJECT DeviceObject;
  ULONG Flags;
  PVOID DriverStart;
  ULONG DriverSize;
  PVOID DriverSection;
  PVOID DriverExtension;
  UNICODE_STRING DriverName;  // "\Driver\<service name>"
  PUNICODE_STRING HardwareDatabase;
  PVOID FastIoDispatch;
  PDRIVER_INITIALIZE DriverInit;
  PVOID DriverStartIo;
  PDRIVER_UNLOAD DriverUnload;
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

struct DEVICE_OBJECT {
  SHORT Type;  // IO_TYPE_DEVICE
  USHORT Size;
  LONG ReferenceCount;
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT NextDevice;
  PDEVICE_OBJECT AttachedDevice;
  PIRP CurrentIrp;
  PVOID Timer;
  ULONG Flags;
  ULONG Characteristics;
  PVOID Vpb;
  PVOID DeviceExtension;
  ULONG DeviceType;
  CHAR StackSize;
};

// ---- error log ------------------------------------------------------------
// An entry: this fixed head, then dump data, then the insertion strings
// (UTF-16, each NUL-terminated) at StringOffset.
struct IO_ERROR_LOG_PACKET {
  UCHAR MajorFunctionCode;
  UCHAR RetryCount;
  USHORT DumpDataSize;
  USHORT NumberOfStrings;
  USHORT StringOffset;
  USHORT EventCategory;
  NTSTATUS ErrorCode;  // the message code
  ULONG UniqueErrorValue;
  NTSTATUS FinalStatus;
  ULONG SequenceNumber;
  ULONG IoControlCode;
  LARGE_INTEGER DeviceOffset;
  ULONG DumpData[1];
};
using PIO_ERROR_LOG_PACKET = IO_ERROR_LOG_PACKET*;
static_assert(sizeof(IO_ERROR_LOG_PACKET) == 48);

#define ERROR_LOG_MAXIMUM_SIZE 240

// A zeroed entry of EntrySize bytes for a driver or device object; null when
// the size is outside sizeof(IO_ERROR_LOG_PACKET)..ERROR_LOG_MAXIMUM_SIZE or
// no memory is left.
PVOID IoAllocateErrorLogEntry(PVOID IoObject, UCHAR EntrySize);
// Writes the entry to the machine's event log, under the driver's name as
// source and the message code as event id, and frees it.
void IoWriteErrorLogEntry(PVOID ElEntry);
void IoFreeErrorLogEntry(PVOID ElEntry);

// Debugger trace: text is collected per thread and each complete line is
// written to the machine's event log under the source "Debugger".
ULONG DbgPrint(PCSTR Format, ...) __attribute__((format(printf, 1, 2)));

namespace orb::kernel {

inline constexpr const char* kDebuggerSource = "Debugger";

// One entry of the machine's event log as the kernel wrote it.
struct LoggedEvent {
  std::string source;
  WORD type;  // EVENTLOG_ERROR_TYPE 1, _WARNING_TYPE 2, _INFORMATION_TYPE 4
  WORD category;
  DWORD eventId;  // the message code
  std::vector<std::string> strings;
  std::vector<BYTE> data;
};

// The entries in the machine's event log, oldest first.
std::vector<LoggedEvent> ReadEventLog();

}  // namespace orb::kernel
