// Cvnserial's driver entry, its port devices and the dispatch of their requests.
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <cstring>
#include <string>
#include <type_traits>

#include "internal.h"
#include "kernel/fileio.h"
#include "kernel/iomgr.h"
#include "nt/orbcore.h"
#include "serial/serialdevice.h"
#include "win32/eventlog.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace orb::serial {
namespace {

using internal::LogDriver;
using orb::kernel::Wide;

const char kDeviceMapKey[] = "\\Registry\\Machine\\Hardware\\DeviceMap\\SERIALCOMM";
constexpr ULONG kAbsent = 0xFFFFFFFF;

// The extension of a port device. A program's open handle keeps the
// device's memory past its deletion, and a request that passed the system's
// check just before it still reaches the dispatch routines afterwards: the
// record is never ended, its remove lock refuses such a request.
struct PortDevice {
  ULONG Magic;
  std::atomic<Port*> port;  // null once the device's removal has freed it
  PDEVICE_OBJECT self;
  PDEVICE_OBJECT lower;
  char deviceName[32];  // "\Device\Cvnserial" and the slot
  char portName[16];
  ULONG pnpState;
  ULONG powerState;
  // Held by the dispatch and cancel routines that work on the port; the
  // removal waits for them. From the removal's start (ending) they are
  // refused with its status.
  IO_REMOVE_LOCK removeLock;
  std::atomic<bool> ending;
  std::atomic<NTSTATUS> refusal;
};
static_assert(std::is_trivially_destructible_v<PortDevice>, "the record outlives the device's deletion");
constexpr ULONG kMagic = 0x53524450;  // "SRDP"

PortDevice* Ext(PDEVICE_OBJECT d) {
  auto* e = d ? static_cast<PortDevice*>(d->DeviceExtension) : nullptr;
  return e && e->Magic == kMagic ? e : nullptr;
}

// The port held for a dispatch or cancel routine: null (with the status the
// request gets) once the device's removal has begun.
class PortHold {
 public:
  explicit PortHold(PortDevice* e) : e_(e) {
    if (!NT_SUCCESS(IoAcquireRemoveLock(&e_->removeLock, nullptr))) {
      refusal_ = e_->refusal;
      return;
    }
    // Looked at once held: a removal that began before is refused here, one
    // that begins later waits for this hold.
    if (e_->ending) {
      IoReleaseRemoveLock(&e_->removeLock, nullptr);
      refusal_ = e_->refusal;
      return;
    }
    held_ = true;
    port_ = e_->port;
  }
  ~PortHold() {
    if (held_) IoReleaseRemoveLock(&e_->removeLock, nullptr);
  }
  PortHold(const PortHold&) = delete;
  PortHold& operator=(const PortHold&) = delete;
  Port* port() const { return port_; }
  NTSTATUS refusal() const { return refusal_; }

 private:
  PortDevice* e_;
  bool held_ = false;
  Port* port_ = nullptr;
  NTSTATUS refusal_ = STATUS_SUCCESS;
};

// The port's end with its device (removal, or the driver's unload): new
// requests are refused with the status, the routines holding the port are
// waited for, then what pends ends with the status, the session is closed
// on the board and the port freed.
// (Plug and play and the unload, which end a device, run one at a time.)
void EndPortDevice(PortDevice* e, NTSTATUS ending) {
  if (e->ending) return;
  e->refusal = ending;
  e->ending = true;
  // Held as the routines hold it, and let go with the wait for them.
  if (!NT_SUCCESS(IoAcquireRemoveLock(&e->removeLock, nullptr))) return;
  Port* port = e->port;
  if (port) RefuseRequests(port, ending);
  IoReleaseRemoveLockAndWait(&e->removeLock, nullptr);
  if (!port) return;
  RemovePort(port);
  e->port = nullptr;
}

NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, 2);
  return status;
}

void RegisterMessages() {
  orb::eventlog::RegisterMessageTable(
      "Cvnserial.sys",
      {{0x68000001, "The Serial Driver for K511 has been successfully loaded.\r\n"},
       {0x68000002, "The Serial Driver for K511 is unloaded.\r\n"},
       {0xE8000003, "Unable to load Serial Driver for K511.\r\n"},
       {0xE8000004, "Unable to open device %1 (%2).\r\n"},
       {0xE8000005, "Unable to initialize System Z5 (WNTSysInit()).\r\n"},
       {0xE8000006, "The K511 adapter is not working yet. When the adapter will run again, RAS will have to be "
                    "restarted.\r\n"},
       {0xE8000007, "The stack %2 is not available.\r\n"},
       {0x68000008, "%2\r\n"},
       {0xA8000009, "%2\r\n"},
       {0xE800000A, "%2\r\n"},
       {0x6800000B, "Device %1 (%2) is opened.\r\n"},
       {0x6800000C, "Device %1 (%2) is closed.\r\n"},
       {0xE800000D, "Error while closing device %1 (%2).\r\n"},
       {0xE800000E, "Application asked for a Tx Queue of %2. To allow a larger Tx Queue, modify the registry keys "
                    "HKLM\\System\\CurrentControlSet\\Services\\CVNSERIAL\\Parameters\\Global\\PortMaxTxQueue.\r\n"},
       {0xE800000F, "Application asked for a Rx Queue of %2. To allow a larger Rx Queue, modify the registry keys "
                    "HKLM\\System\\CurrentControlSet\\Services\\CVNSERIAL\\Parameters\\Global\\PortMaxRxQueue.\r\n"},
       {0xA8000010, "There is a questionnable TLV in the profile %2\r\n"}});
  orb::eventlog::RegisterSource("Cvnserial", "System", "%SystemRoot%\\System32\\drivers\\Cvnserial.sys");
}

using orb::registry::QueryDword;

// A string value of at most 127 bytes, cut to 64 characters: absent reads as
// empty; false only when it is there and cannot be read.
bool QueryString(HKEY key, const char* name, std::string* out) {
  std::string text;
  const LONG r = orb::registry::QueryText(key, name, 127, &text);
  if (r == ERROR_FILE_NOT_FOUND) return true;
  if (r != ERROR_SUCCESS) return false;
  *out = text.substr(0, 64);
  return true;
}

// ---- requests that may pend -----------------------------------------------------------

// A request handed to the port: completed once, by the port (Complete) or by
// the dispatch routine when the port answered at once.
struct IrpRequest {
  Request req;
  PIRP irp;
  PortDevice* dev;
  Port* port;
  std::atomic<int> phase{0};  // 0 being dispatched, 1 pending, 2 completed before it was pending
  NTSTATUS status = 0;
  ULONG info = 0;
};

std::mutex g_pendingLock;
std::map<PIRP, IrpRequest*>& Pending() {
  static std::map<PIRP, IrpRequest*> m;
  return m;
}

void FinishPending(IrpRequest* w) {
  PIRP irp = w->irp;
  {
    std::lock_guard<std::mutex> g(g_pendingLock);
    Pending().erase(irp);
  }
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  IoSetCancelRoutine(irp, nullptr);
  IoReleaseCancelSpinLock(irql);
  NTSTATUS s = w->status;
  ULONG info = w->info;
  delete w;
  Finish(irp, s, info);
}

void CompleteIrp(Request* r, NTSTATUS status, ULONG info) {
  auto* w = static_cast<IrpRequest*>(r->Context);
  w->status = status;
  w->info = info;
  int expected = 0;
  if (w->phase.compare_exchange_strong(expected, 2)) return;  // the dispatch routine finishes it
  FinishPending(w);
}

// A pending read, write, wait or open cancelled by its issuer: the port
// completes it (STATUS_CANCELLED) unless it is being completed already.
// Once the device's removal has begun, the removal ends it instead.
void CancelIrp(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  std::optional<PortHold> hold;
  Request* req = nullptr;
  {
    std::lock_guard<std::mutex> g(g_pendingLock);
    auto it = Pending().find(irp);
    if (it == Pending().end()) return;
    hold.emplace(it->second->dev);
    req = &it->second->req;
  }
  if (hold->port()) CancelRequest(hold->port(), req);
}

IrpRequest* Wrap(PIRP irp, PortDevice* dev, Port* port, PUCHAR buffer, ULONG length) {
  auto* w = new IrpRequest;
  w->irp = irp;
  w->dev = dev;
  w->port = port;
  w->req.Buffer = buffer;
  w->req.Length = length;
  w->req.Complete = CompleteIrp;
  w->req.Context = w;
  {
    std::lock_guard<std::mutex> g(g_pendingLock);
    Pending()[irp] = w;
  }
  return w;
}

// Finishes the dispatch of a wrapped request with what the port answered.
NTSTATUS Settle(IrpRequest* w, NTSTATUS status, ULONG info) {
  PIRP irp = w->irp;
  if (status != STATUS_PENDING) {
    {
      std::lock_guard<std::mutex> g(g_pendingLock);
      Pending().erase(irp);
    }
    delete w;
    return Finish(irp, status, info);
  }
  IoMarkIrpPending(irp);
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  IoSetCancelRoutine(irp, CancelIrp);
  bool cancelled = irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr;
  IoReleaseCancelSpinLock(irql);
  int expected = 0;
  if (!w->phase.compare_exchange_strong(expected, 1)) {
    FinishPending(w);  // completed while it was being dispatched
    return STATUS_PENDING;
  }
  if (cancelled) CancelRequest(w->port, &w->req);
  return STATUS_PENDING;
}

// ---- dispatch ------------------------------------------------------------------------------

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  PortDevice* e = Ext(device);
  if (!e) return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  PortHold hold(e);
  if (!hold.port()) return Finish(irp, hold.refusal(), 0);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  bool directory = (GetParameters<CREATE_PARAMETERS>(stack).Options & FILE_DIRECTORY_FILE) != 0;
  IrpRequest* w = Wrap(irp, e, hold.port(), nullptr, 0);
  return Settle(w, Create(hold.port(), &w->req, directory), 0);
}

// Cleanup and close of a port whose device is being removed succeed: the
// removal ends what the port had.
NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  PortDevice* e = Ext(device);
  if (!e) return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  PortHold hold(e);
  return Finish(irp, hold.port() ? Close(hold.port()) : STATUS_SUCCESS, 0);
}

NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
  PortDevice* e = Ext(device);
  if (!e) return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  PortHold hold(e);
  return Finish(irp, hold.port() ? Cleanup(hold.port()) : STATUS_SUCCESS, 0);
}

NTSTATUS DispatchFlush(PDEVICE_OBJECT device, PIRP irp) {
  PortDevice* e = Ext(device);
  if (!e) return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  PortHold hold(e);
  return Finish(irp, hold.port() ? Flush(hold.port()) : hold.refusal(), 0);
}

NTSTATUS DispatchReadWrite(PDEVICE_OBJECT device, PIRP irp) {
  PortDevice* e = Ext(device);
  if (!e) return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  PortHold hold(e);
  if (!hold.port()) return Finish(irp, hold.refusal(), 0);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG length = stack->Parameters.Read.Length;
  auto* buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  if (length != 0 && buffer == nullptr) return Finish(irp, STATUS_INVALID_PARAMETER, 0);
  IrpRequest* w = Wrap(irp, e, hold.port(), buffer, length);
  ULONG info = 0;
  NTSTATUS s = stack->MajorFunction == IRP_MJ_READ
                   ? Read(hold.port(), &w->req, &info)
                   : Write(hold.port(), &w->req, &info, KeGetCurrentIrql() == PASSIVE_LEVEL);
  return Settle(w, s, info);
}

NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
  PortDevice* e = Ext(device);
  if (!e) return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  PortHold hold(e);
  if (!hold.port()) return Finish(irp, hold.refusal(), 0);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto* buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  if (buffer == nullptr) in = out = 0;
  IrpRequest* w = Wrap(irp, e, hold.port(), buffer, out);
  ULONG info = 0;
  NTSTATUS s = DeviceControl(hold.port(), stack->Parameters.DeviceIoControl.IoControlCode, &w->req, in, &info);
  return Settle(w, s, info);
}

NTSTATUS DispatchQueryInformation(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const QUERY_FILE_PARAMETERS q = GetParameters<QUERY_FILE_PARAMETERS>(stack);
  auto* buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  if (q.FileInformationClass == FileStandardInformation) {
    if (!buffer || q.Length < sizeof(FILE_STANDARD_INFORMATION)) return Finish(irp, kStatusBufferTooSmall, 0);
    std::memset(buffer, 0, sizeof(FILE_STANDARD_INFORMATION));
    return Finish(irp, STATUS_SUCCESS, sizeof(FILE_STANDARD_INFORMATION));
  }
  if (q.FileInformationClass == FilePositionInformation) {
    if (!buffer || q.Length < sizeof(FILE_POSITION_INFORMATION)) return Finish(irp, kStatusBufferTooSmall, 0);
    std::memset(buffer, 0, sizeof(FILE_POSITION_INFORMATION));
    return Finish(irp, STATUS_SUCCESS, sizeof(FILE_POSITION_INFORMATION));
  }
  return Finish(irp, STATUS_INVALID_PARAMETER, 0);
}

NTSTATUS DispatchSetInformation(PDEVICE_OBJECT, PIRP irp) {
  ULONG cls = GetParameters<SET_FILE_PARAMETERS>(IoGetCurrentIrpStackLocation(irp)).FileInformationClass;
  if (cls == FileEndOfFileInformation || cls == FileAllocationInformation) return Finish(irp, STATUS_SUCCESS, 0);
  return Finish(irp, STATUS_INVALID_PARAMETER, 0);
}

NTSTATUS DispatchShutdown(PDEVICE_OBJECT, PIRP irp) {
  SetShutdown();
  return Finish(irp, STATUS_SUCCESS, 0);
}

// ---- devices -------------------------------------------------------------------------------

void DeleteNames(PortDevice* e) {
  std::u16string link = Wide(std::string("\\DosDevices\\") + e->portName);
  UNICODE_STRING l;
  RtlInitUnicodeString(&l, reinterpret_cast<PCWSTR>(link.c_str()));
  IoDeleteSymbolicLink(&l);
  orb::registry::ScopedKey key;
  if (orb::registry::OpenKernelKey(kDeviceMapKey, KEY_ALL_ACCESS, false, key.Receive()) == 0)
    RegDeleteValueA(key.get(), e->deviceName);
}

// Creates the port's device, attached on the child's stack, with its DOS
// name and its SERIALCOMM entry.
NTSTATUS CreatePortDevice(PDRIVER_OBJECT driver, Port* port, PDEVICE_OBJECT pdo, PDEVICE_OBJECT* out) {
  std::string portName = PortNameOf(port);
  std::string deviceName = "\\Device\\Cvnserial" + std::to_string(SlotOf(port));
  std::u16string wideDevice = Wide(deviceName);
  UNICODE_STRING dev;
  RtlInitUnicodeString(&dev, reinterpret_cast<PCWSTR>(wideDevice.c_str()));
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS s = IoCreateDevice(driver, sizeof(PortDevice), &dev, FILE_DEVICE_SERIAL_PORT, 0, TRUE, &device);
  if (!NT_SUCCESS(s)) {
    internal::LogText(3, 10, ("IoCreateDevice(\"" + portName + "\") failed").c_str());
    return s;
  }
  auto* e = new (device->DeviceExtension) PortDevice{};
  e->Magic = kMagic;
  e->port = port;
  e->self = device;
  std::snprintf(e->deviceName, sizeof e->deviceName, "%s", deviceName.c_str());
  std::snprintf(e->portName, sizeof e->portName, "%s", portName.c_str());
  e->powerState = 1;
  IoInitializeRemoveLock(&e->removeLock, 0, 0, 0);
  SetPortDevice(port, device);
  device->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
  device->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
  e->lower = IoAttachDeviceToDeviceStack(device, pdo);
  std::u16string link = Wide("\\DosDevices\\" + portName);
  UNICODE_STRING l;
  RtlInitUnicodeString(&l, reinterpret_cast<PCWSTR>(link.c_str()));
  s = IoCreateSymbolicLink(&l, &dev);
  if (!NT_SUCCESS(s)) {
    internal::LogText(3, 11, ("Port " + portName + " already managed by an other driver").c_str());
    SetPortDevice(port, nullptr);
    if (e->lower) IoDetachDevice(e->lower);
    IoDeleteDevice(device);
    return s;
  }
  orb::registry::ScopedKey key;
  if (orb::registry::OpenKernelKey(kDeviceMapKey, KEY_ALL_ACCESS, true, key.Receive()) == 0)
    RegSetValueExA(key.get(), deviceName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(portName.c_str()),
                   static_cast<DWORD>(portName.size() + 1));
  *out = device;
  return STATUS_SUCCESS;
}

NTSTATUS AddPortDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  ULONG adapter = kAbsent;
  std::string stack, portName;
  orb::registry::ScopedKey key;
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, key.Receive())))
    return kStatusTooManyNodes;
  QueryDword(key.get(), "VAVCardId", &adapter);
  bool ok = QueryString(key.get(), "StackName", &stack);
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_READ, key.Receive())))
    return kStatusTooManyNodes;
  ok = QueryString(key.get(), "PortName", &portName) && ok;
  key.Reset();
  // An adapter number outside 0-7 has no adapter: the device is not started.
  if (!ok || adapter == kAbsent || adapter >= kAdapters) return kStatusTooManyNodes;
  NTSTATUS s = STATUS_SUCCESS;
  Port* port = AddPort(adapter, stack.c_str(), portName.c_str(), &s);
  if (!port) return kStatusTooManyNodes;
  PDEVICE_OBJECT device = nullptr;
  s = CreatePortDevice(driver, port, pdo, &device);
  if (!NT_SUCCESS(s)) {
    RemovePort(port);
    return s;
  }
  return STATUS_SUCCESS;
}

void DeletePortDevice(PortDevice* e) {
  PDEVICE_OBJECT device = e->self;
  EndPortDevice(e, kStatusDeletePending);
  if (e->lower) IoDetachDevice(e->lower);
  DeleteNames(e);
  IoDeleteDevice(device);
}

// ---- plug and play and power ------------------------------------------------------------------

NTSTATUS PassDown(PortDevice* e, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(e->lower, irp);
}

// Passes the request down, waits for it and returns its status (the request
// is back in this driver's hands).
NTSTATUS PassDownAndWait(PortDevice* e, PIRP irp) {
  if (!IoForwardIrpSynchronously(e->lower, irp)) return STATUS_UNSUCCESSFUL;
  return irp->IoStatus.Status;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  PortDevice* e = Ext(device);
  if (!e) return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  auto after = [&](ULONG state) {
    NTSTATUS s = PassDownAndWait(e, irp);
    if (NT_SUCCESS(s)) e->pnpState = state;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return s;
  };
  switch (minor) {
    case IRP_MN_START_DEVICE:
      if (e->pnpState != 0 && e->pnpState != 3) return Finish(irp, kStatusInvalidDeviceState, 0);
      return after(1);
    case IRP_MN_QUERY_REMOVE_DEVICE: return after(4);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE: return after(1);
    case IRP_MN_STOP_DEVICE: return after(3);
    case IRP_MN_QUERY_STOP_DEVICE: return after(2);
    case IRP_MN_SURPRISE_REMOVAL: return after(5);
    case IRP_MN_REMOVE_DEVICE: {
      // As a serial driver ends them: after a surprise removal the device is
      // gone, else its deletion is pending.
      EndPortDevice(e, e->pnpState == 5 ? STATUS_NO_SUCH_DEVICE : kStatusDeletePending);
      PDEVICE_OBJECT lower = e->lower;
      IoSkipCurrentIrpStackLocation(irp);
      NTSTATUS s = IoCallDriver(lower, irp);
      DeletePortDevice(e);
      return s;
    }
    default: return PassDown(e, irp);
  }
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  PortDevice* e = Ext(device);
  if (!e) {
    PoStartNextPowerIrp(irp);
    return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == SystemPowerState) {
    SYSTEM_POWER_STATE state = stack->Parameters.Power.State.SystemState;
    if (state == PowerSystemHibernate) {
      PortHold hold(e);
      if (hold.port()) Suspend(hold.port());
    }
    if ((state == PowerSystemHibernate || state == PowerSystemShutdown) && e->pnpState <= 4) {
      e->pnpState = 3;
      e->powerState = 4;
    }
    if (state == PowerSystemWorking) {
      if (e->powerState >= 2 && e->powerState <= 4) e->powerState = 1;
      if (e->pnpState >= 1 && e->pnpState <= 4) e->pnpState = 1;
    }
  }
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(e->lower, irp);
}

// ---- entry and unload ---------------------------------------------------------------------------

void Unload(PDRIVER_OBJECT driver) {
  StopPeriodicTimer();
  LogDriver(MSG_SERIAL_UNLOADED, 2, STATUS_SUCCESS, "");
  // Devices still there (a driver unloaded without removal) go with it.
  while (PDEVICE_OBJECT d = driver->DeviceObject) {
    PortDevice* e = Ext(d);
    if (!e) {
      IoDeleteDevice(d);
      continue;
    }
    DeletePortDevice(e);
  }
  Stop();
  WNTSysEnd(driver);
}

}  // namespace

Settings ReadSettings(const std::string& servicePath) {
  Settings s;
  orb::registry::ScopedKey held;
  if (orb::registry::OpenKernelKey(servicePath + "\\Parameters\\Global", KEY_READ, false, held.Receive()) != 0)
    return s;
  const HKEY key = held.get();
  QueryDword(key, "PortMaxTxQueue", &s.PortMaxTxQueue);
  QueryDword(key, "PortMaxRxQueue", &s.PortMaxRxQueue);
  QueryDword(key, "TxAssemblySize", &s.TxAssemblySize);
  QueryDword(key, "TxAssemblyIntervalTimeout", &s.TxAssemblyIntervalTimeout);
  QueryDword(key, "ReadIntervalTimeout", &s.ReadIntervalTimeout);
  QueryDword(key, "ReadTotalTimeoutMultiplier", &s.ReadTotalTimeoutMultiplier);
  QueryDword(key, "ReadTotalTimeoutConstant", &s.ReadTotalTimeoutConstant);
  QueryDword(key, "WriteTotalTimeoutMultiplier", &s.WriteTotalTimeoutMultiplier);
  QueryDword(key, "WriteTotalTimeoutConstant", &s.WriteTotalTimeoutConstant);
  QueryDword(key, "LogLevel", &s.LogLevel);
  held.Reset();
  // Queues of at least one byte: the buffer budget divides by them less one.
  if (s.PortMaxTxQueue == 0) s.PortMaxTxQueue = 1;
  if (s.PortMaxRxQueue == 0) s.PortMaxRxQueue = 1;
  return s;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  RegisterMessages();
  Settings settings = ReadSettings(orb::kernel::Narrow(registryPath));
  if ((WNTSysInit(driver) & 0xFFFF) != 0) {
    PVOID about = driver;
    auto* entry = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(about, sizeof(IO_ERROR_LOG_PACKET)));
    if (entry) {
      entry->ErrorCode = static_cast<NTSTATUS>(MSG_SERIAL_SYSINIT_FAILED);
      entry->UniqueErrorValue = 5;
      entry->FinalStatus = STATUS_UNSUCCESSFUL;
      entry->EventCategory = 2048;
      IoWriteErrorLogEntry(entry);
    }
    return STATUS_UNSUCCESSFUL;
  }
  NTSTATUS s = Start(settings, driver);
  if (!NT_SUCCESS(s)) {
    LogDriver(MSG_SERIAL_LOAD_FAILED, 3, s, "");
    WNTSysEnd(driver);
    return s;
  }
  StartPeriodicTimer();
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
  driver->MajorFunction[IRP_MJ_READ] = DispatchReadWrite;
  driver->MajorFunction[IRP_MJ_WRITE] = DispatchReadWrite;
  driver->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = DispatchFlush;
  driver->MajorFunction[IRP_MJ_QUERY_INFORMATION] = DispatchQueryInformation;
  driver->MajorFunction[IRP_MJ_SET_INFORMATION] = DispatchSetInformation;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
  driver->MajorFunction[IRP_MJ_SHUTDOWN] = DispatchShutdown;
  driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->DriverExtension->AddDevice = AddPortDevice;
  driver->DriverUnload = Unload;
  LogDriver(MSG_SERIAL_LOADED, 1, STATUS_SUCCESS, "");
  return STATUS_SUCCESS;
}

Port* PortOfDevice(PDEVICE_OBJECT d) {
  PortDevice* e = Ext(d);
  return e ? e->port.load() : nullptr;
}
ULONG PnpStateOf(PDEVICE_OBJECT d) {
  PortDevice* e = Ext(d);
  return e ? e->pnpState : 0;
}
ULONG PowerStateOf(PDEVICE_OBJECT d) {
  PortDevice* e = Ext(d);
  return e ? e->powerState : 0;
}

}  // namespace orb::serial

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING RegistryPath) {
  return orb::serial::DriverEntry(Driver, RegistryPath);
}
