// ORBGT4's driver entry, its device and the dispatch of the device requests.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "filter.h"
#include "hostapi/gt4device.h"
#include "hostapi/store.h"
#include "kernel/iomgr.h"
#include "nt/orbcore.h"
#include "win32/eventlog.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace orb::gt4 {
namespace {

constexpr NTSTATUS kStatusInvalidDeviceRequest = static_cast<NTSTATUS>(0xC0000010);
constexpr NTSTATUS kStatusInsufficientResources = static_cast<NTSTATUS>(0xC000009A);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr ULONG kDeviceType = 0x8000;
const char kDeviceName[] = "\\Device\\OrbGT4";
const char kLinkName[] = "\\DosDevices\\OrbGT4";
const char kDeviceMapKey[] = "\\Registry\\Machine\\Hardware\\DeviceMap\\OrbGT4";

struct DriverState {
  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT device = nullptr;
  std::u16string deviceName, linkName;
  std::string storeRoot;
  std::atomic<ULONG> opens{0};
  ULONG maxOpens = 32;
  // Handles open per process other than the kernel host's own, each bound to
  // a quarter of maxOpens so that no process shuts the others out.
  std::mutex processLock;
  std::map<ULONG, ULONG> processOpens;
  StoreHandler store = nullptr;
  EventHandler event = nullptr;
};

DriverState& D() {
  static DriverState d;
  return d;
}

// One open handle of the device (FileObject->FsContext).
struct HandleContext {
  Handle handle;
};

// A receive, event request or exchange that may wait: it lives until the
// handlers complete it, and a cancel routine that runs meanwhile holds it
// too.
struct WaitingIrp {
  PIRP irp = nullptr;
  Handle handle;  // a copy: the client index the request was made on
  GT4_PRIM_DESC rec{};
  GT4_EVENT_REC event{};
  Request req{};
  PUCHAR out = nullptr;
  // An exchange: its request (whose receive is the one that waits) and the
  // part of its answer before the pieces.
  std::unique_ptr<ExchangeRequest> exchange;
  ULONG exchangeFixed = 0;
  Request& Waits() { return exchange ? exchange->Receive : req; }
};

std::mutex g_waitingLock;
// Kept as a plain static: the driver's library may be unloaded.
std::map<PIRP, std::shared_ptr<WaitingIrp>>& Waiting() {
  static std::map<PIRP, std::shared_ptr<WaitingIrp>> m;
  return m;
}

using bytes::GetLe32;
using bytes::PutLe16;
using bytes::PutLe32;

using kernel::Wide;

NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// The texts of the driver's messages, registered for its event-log source.
void RegisterMessages() {
  const std::string two = "%n\r\n";
  orb::eventlog::RegisterMessageTable(
      "OrbGT4.sys",
      {{MSG_GT4_DEVICE_CREATED, "The Device %1 has been successfully created." + two + "Its symbolic link name is %2.\r\n"},
       {0xA8000007, "Device %1 at least one parameter %2 not found.\r\n"},
       {MSG_GT4_CREATE_DEVICE_FAILED, "Unable to create device %2.\r\n"},
       {MSG_GT4_CREATE_LINK_FAILED, "Device %1 initialize failed." + two + "Unable to create symbolic link name %2.\r\n"},
       {MSG_GT4_REGISTRY_UPDATE_FAILED, "Device %1 registry update error." + two + "Key: %2 Value: %3.\r\n"},
       {0xE8000005, "Device %1 initialize failed." + two + "Unable to register shutdown notification.\r\n"},
       {MSG_GT4_INIT_FAILED, "Device %1 initialize failed." + two +
                                 "Unable to register MGR module or create Z5 objects (Pool,Buffer,Task).\r\n"},
       {MSG_GT4_SYSINIT_FAILED, "Device %1 initialize failed." + two + "Unable to initialize System Z5 (WNTSysInit()).\r\n"}});
  orb::eventlog::RegisterSource("OrbGT4", "System", "%SystemRoot%\\System32\\drivers\\OrbGT4.sys");
}

// The driver's own event-log entry: the message code with its insertion
// strings %2 and %3; the system puts in the device (the driver before the
// device exists) as %1. An entry holds at most ERROR_LOG_MAXIMUM_SIZE bytes;
// a string that does not fit is shortened from its start.
void Log(ULONG code, std::vector<std::string> strings = {}) {
  size_t room = (ERROR_LOG_MAXIMUM_SIZE - sizeof(IO_ERROR_LOG_PACKET)) / sizeof(WCHAR);
  std::u16string text;
  for (auto& s : strings) {
    size_t share = room / strings.size() - 1;
    if (s.size() > share) s = s.substr(s.size() - share);
    text.append(s.begin(), s.end());
    text.push_back(0);
  }
  size_t bytes = sizeof(IO_ERROR_LOG_PACKET) + text.size() * sizeof(WCHAR);
  PVOID about = D().device ? static_cast<PVOID>(D().device) : static_cast<PVOID>(D().driver);
  auto* entry = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(about, static_cast<UCHAR>(bytes)));
  if (entry == nullptr) return;
  entry->ErrorCode = static_cast<NTSTATUS>(code);
  entry->NumberOfStrings = static_cast<USHORT>(strings.size());
  entry->StringOffset = offsetof(IO_ERROR_LOG_PACKET, DumpData);
  std::memcpy(reinterpret_cast<PUCHAR>(entry) + entry->StringOffset, text.data(), text.size() * sizeof(WCHAR));
  IoWriteErrorLogEntry(entry);
}

// ---- waiting requests ------------------------------------------------------------

// Writes the record (and, after a receive that copied bytes, its data) to
// the caller's output and completes the request. Called once per request by
// the handlers, possibly under a client's lock.
void CompleteWaiting(Request* r, NTSTATUS status, ULONG) {
  auto* w = static_cast<WaitingIrp*>(r->Context);
  std::shared_ptr<WaitingIrp> keep;
  {
    std::lock_guard<std::mutex> g(g_waitingLock);
    auto it = Waiting().find(w->irp);
    if (it != Waiting().end()) {
      keep = it->second;
      Waiting().erase(it);
    }
  }
  PIRP irp = w->irp;
  // Under the cancel lock: a cancel routine that has started has let go of
  // the request before it is completed (and freed by its issuer).
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  IoSetCancelRoutine(irp, nullptr);
  IoReleaseCancelSpinLock(irql);
  ULONG_PTR info = 0;
  if (NT_SUCCESS(status)) {
    if (w->exchange) {
      Answered(*w->exchange);
      gt4wire::PackExchange(w->exchange->Rec, w->out);
      info = w->exchangeFixed + w->exchange->Rec.PieceArea;
    } else if (r->Event != nullptr) {
      std::memset(w->out, 0, kEventRecSize);
      PutLe32(w->out + gt4wire::kReserved, w->event.Reserved);
      PutLe32(w->out + gt4wire::kStatus, w->event.Status);
      PutLe16(w->out + gt4wire::kEventSession, w->event.Session);
      PutLe32(w->out + gt4wire::kEventLength, w->event.Length);
      info = kEventRecSize;
    } else {
      PackPrimDesc(w->rec, w->out);
      info = kPrimDescSize + (w->rec.Status == GT4_OK && w->rec.Data ? w->rec.Length : 0);
    }
  }
  Finish(irp, status, info);
}

void CancelWaiting(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  std::shared_ptr<WaitingIrp> w;
  {
    std::lock_guard<std::mutex> g(g_waitingLock);
    auto it = Waiting().find(irp);
    if (it != Waiting().end()) w = it->second;
  }
  // Held here, the request cannot be freed (nor its address reused) while
  // the handlers are asked to give it up.
  if (w) CancelRequest(w->handle, w->Waits());
}

// Starts a request that may wait: it is cancellable before the handler sees
// it, so that a completion from the driver's task always finds it ready.
NTSTATUS StartWaiting(PIRP irp, std::shared_ptr<WaitingIrp> w, ULONG (*handler)(WaitingIrp&)) {
  {
    std::lock_guard<std::mutex> g(g_waitingLock);
    Waiting()[irp] = w;
  }
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelWaiting);
  ULONG status = handler(*w);
  if (status == GT4_PENDING) {
    if (irp->Cancel) CancelRequest(w->handle, w->Waits());
    return STATUS_PENDING;
  }
  // Answered at once: the record holds the answer.
  CompleteWaiting(&w->Waits(), STATUS_SUCCESS, 0);
  return STATUS_PENDING;
}

ULONG NoEvents(Handle& h, Request& r) {
  r.Event->Status = GT4_ERR_MISSING_PRIM;
  return GT4_ERR_MISSING_PRIM;
}

// The handlers of the requests that may wait.
ULONG Receives(WaitingIrp& w) { return RecvPrim(w.handle, w.req); }
ULONG Events(WaitingIrp& w) { return (D().event ? D().event : NoEvents)(w.handle, w.req); }
ULONG Exchanges(WaitingIrp& w) { return Exchange(w.handle, *w.exchange); }

// An exchange's request on the caller's buffers: its send area after its
// record in the input, the sends' status words and the piece area after its
// record in the output.
void OnBuffers(ExchangeRequest& x, PUCHAR in, PUCHAR out) {
  gt4wire::UnpackExchange(in, x.Rec);
  x.Sends = in + gt4wire::kExchangeRecSize;
  x.Statuses = out + gt4wire::kExchangeRecSize;
  x.Pieces = x.Statuses + gt4wire::kExchangeStatusSize * x.Rec.Sends;
}

// ---- dispatch ---------------------------------------------------------------------

// A handle of the process has gone (or was refused after all).
void ForgetOpen(ULONG process) {
  if (process == 0) return;
  DriverState& d = D();
  std::lock_guard<std::mutex> g(d.processLock);
  auto it = d.processOpens.find(process);
  if (it != d.processOpens.end() && --it->second == 0) d.processOpens.erase(it);
}

HandleContext* ContextOf(PIO_STACK_LOCATION stack) {
  return stack->FileObject ? static_cast<HandleContext*>(stack->FileObject->FsContext) : nullptr;
}

NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  if (filter::IsFilter(device)) return filter::PassDown(device, irp);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  DriverState& d = D();
  if (stack->FileObject == nullptr) return Finish(irp, kStatusNoSuchFile, 0);
  const ULONG process = IoGetRequestorProcessId(irp);
  if (process != 0) {
    std::lock_guard<std::mutex> g(d.processLock);
    ULONG& held = d.processOpens[process];
    if (held >= std::max<ULONG>(1, d.maxOpens / 4)) return Finish(irp, kStatusInsufficientResources, 0);
    ++held;
  }
  if (d.opens.fetch_add(1) >= d.maxOpens) {
    d.opens.fetch_sub(1);
    ForgetOpen(process);
    return Finish(irp, kStatusInsufficientResources, 0);
  }
  auto* h = new HandleContext;
  h->handle.Process = process;
  stack->FileObject->FsContext = h;
  return Finish(irp, STATUS_SUCCESS, 0);
}

// Cleanup: the client of the handle is closed, its sessions closed on the
// board and its waiting request completed.
NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
  if (filter::IsFilter(device)) return filter::PassDown(device, irp);
  if (HandleContext* h = ContextOf(IoGetCurrentIrpStackLocation(irp))) CloseHandle(h->handle);
  return Finish(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  if (filter::IsFilter(device)) return filter::PassDown(device, irp);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (HandleContext* h = ContextOf(stack)) {
    CloseHandle(h->handle);
    ForgetOpen(h->handle.Process);
    delete h;
    stack->FileObject->FsContext = nullptr;
    D().opens.fetch_sub(1);
  }
  return Finish(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
  if (filter::IsFilter(device)) return filter::PassDown(device, irp);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG inLen = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG outLen = stack->Parameters.DeviceIoControl.OutputBufferLength;
  auto* in = static_cast<PUCHAR>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
  auto* out = static_cast<PUCHAR>(irp->UserBuffer);

  ULONG recordSize = 0;
  switch (code) {
    case IOCTL_GT4_REGISTER_CLIENT: recordSize = kClientRecSize; break;
    case IOCTL_GT4_SEND_PRIM:
    case IOCTL_GT4_RECV_PRIM: recordSize = kPrimDescSize; break;
    case IOCTL_GT4_CANCEL: recordSize = kCancelRecSize; break;
    case IOCTL_GT4_GET_STATUS: recordSize = kStatusRecSize; break;
    case IOCTL_GT4_GET_EVENT: recordSize = kEventRecSize; break;
    case IOCTL_GT4_REGISTRY: recordSize = kMgrRequestSize; break;
    case IOCTL_GT4_EXCHANGE: recordSize = gt4wire::kExchangeRecSize; break;
    default: return Finish(irp, kStatusInvalidDeviceRequest, 0);
  }
  if (in == nullptr || inLen == 0 || out == nullptr || outLen == 0) return Finish(irp, kStatusInvalidParameter, 0);
  if (inLen < recordSize) return Finish(irp, kStatusInfoLengthMismatch, 0);
  // The data area beside the record: what the record's pointer slot and
  // length announce must be there, no more and no less.
  ULONG dataIn = 0, dataOut = 0;
  if (code == IOCTL_GT4_SEND_PRIM) {
    dataIn = gt4wire::DescDataLength(in);
  } else if (code == IOCTL_GT4_RECV_PRIM) {
    dataOut = gt4wire::DescDataLength(in);
  } else if (code == IOCTL_GT4_REGISTRY) {
    dataIn = dataOut = gt4wire::MgrDataLength(in);
  }
  if (code == IOCTL_GT4_EXCHANGE) {
    // The send area after the record; the sends' status words and the piece
    // area after the record of the answer.
    gt4wire::ExchangeRecord x;
    gt4wire::UnpackExchange(in, x);
    if (inLen != gt4wire::ExchangeInput(x) || outLen != gt4wire::ExchangeOutput(x))
      return Finish(irp, kStatusInfoLengthMismatch, 0);
  } else if (inLen != recordSize + dataIn || outLen != recordSize + dataOut) {
    return Finish(irp, kStatusInfoLengthMismatch, 0);
  }
  HandleContext* h = ContextOf(stack);
  if (h == nullptr && code != IOCTL_GT4_REGISTRY) return Finish(irp, kStatusNoSuchFile, 0);

  switch (code) {
    case IOCTL_GT4_REGISTER_CLIENT: {
      GT4_CLIENT_REC rec{GetLe32(in + gt4wire::kReserved), GetLe32(in + gt4wire::kStatus),
                         GetLe32(in + gt4wire::kClientMode)};
      RegisterClient(h->handle, rec);
      PutLe32(out + gt4wire::kReserved, rec.Reserved);
      PutLe32(out + gt4wire::kStatus, rec.Status);
      PutLe32(out + gt4wire::kClientMode, rec.Mode);
      return Finish(irp, STATUS_SUCCESS, kClientRecSize);
    }
    case IOCTL_GT4_SEND_PRIM: {
      GT4_PRIM_DESC rec{};
      UnpackPrimDesc(in, rec, in + kPrimDescSize);
      static_cast<void>(SendClientPrim(h->handle, rec));  // the record carries the status
      PackPrimDesc(rec, out);
      return Finish(irp, STATUS_SUCCESS, kPrimDescSize);
    }
    case IOCTL_GT4_RECV_PRIM: {
      auto w = std::make_shared<WaitingIrp>();
      w->irp = irp;
      w->handle = h->handle;
      w->out = out;
      UnpackPrimDesc(in, w->rec, out + kPrimDescSize);
      w->req.Record = &w->rec;
      w->req.Complete = CompleteWaiting;
      w->req.Context = w.get();
      return StartWaiting(irp, w, Receives);
    }
    case IOCTL_GT4_GET_EVENT: {
      auto w = std::make_shared<WaitingIrp>();
      w->irp = irp;
      w->handle = h->handle;
      w->out = out;
      w->event.Reserved = GetLe32(in + gt4wire::kReserved);
      w->event.Status = GetLe32(in + gt4wire::kStatus);
      w->req.Event = &w->event;
      w->req.Complete = CompleteWaiting;
      w->req.Context = w.get();
      return StartWaiting(irp, w, Events);
    }
    case IOCTL_GT4_EXCHANGE: {
      const ULONG fixed = gt4wire::kExchangeRecSize +
                          gt4wire::kExchangeStatusSize * bytes::GetLe16(in + gt4wire::kExchangeSends);
      if (in[gt4wire::kExchangeThen] != gt4wire::kThenReceive) {
        // Never waits: answered here.
        ExchangeRequest x;
        OnBuffers(x, in, out);
        static_cast<void>(Exchange(h->handle, x));  // the record carries the status
        gt4wire::PackExchange(x.Rec, out);
        return Finish(irp, STATUS_SUCCESS, fixed + x.Rec.PieceArea);
      }
      auto w = std::make_shared<WaitingIrp>();
      w->irp = irp;
      w->handle = h->handle;
      w->out = out;
      w->exchange = std::make_unique<ExchangeRequest>();
      w->exchangeFixed = fixed;
      OnBuffers(*w->exchange, in, out);
      w->exchange->Receive.Complete = CompleteWaiting;
      w->exchange->Receive.Context = w.get();
      return StartWaiting(irp, w, Exchanges);
    }
    case IOCTL_GT4_CANCEL: {
      std::memcpy(out, in, kCancelRecSize);
      ULONG status = 0;
      Cancel(h->handle, status);
      PutLe32(out + gt4wire::kStatus, status);
      return Finish(irp, STATUS_SUCCESS, kCancelRecSize);
    }
    case IOCTL_GT4_GET_STATUS: {
      StatusRecord rec{};
      std::memcpy(rec.Bytes, in, kStatusRecSize);
      GetStatus(h->handle, rec);
      std::memcpy(out, rec.Bytes, kStatusRecSize);
      return Finish(irp, STATUS_SUCCESS, kStatusRecSize);
    }
    case IOCTL_GT4_REGISTRY: {
      // The data area is the caller's: read from the input, answered in the output.
      PUCHAR area = out + kMgrRequestSize;
      if (dataIn) std::memcpy(area, in + kMgrRequestSize, dataIn);
      GT4_MGR_REQUEST rec{};
      UnpackMgrRequest(in, rec, area);
      if (D().store) {
        D().store(rec);
      } else {
        rec.Status = GT4_ERR_INVALID_PARAM;
      }
      PackMgrRequest(rec, out);
      return Finish(irp, STATUS_SUCCESS, kMgrRequestSize + dataOut);
    }
  }
  return Finish(irp, kStatusInvalidDeviceRequest, 0);
}

// Plug and play and power: the filters' own; the driver's device has no
// plug-and-play state and takes no power.
NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  if (filter::IsFilter(device)) return filter::Pnp(device, irp);
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  if (filter::IsFilter(device)) return filter::Power(device, irp);
  PoStartNextPowerIrp(irp);
  return Finish(irp, STATUS_SUCCESS, 0);
}

// ---- start and unload -------------------------------------------------------------

using registry::QueryDword;

void DeleteDevice() {
  DriverState& d = D();
  if (d.device == nullptr) return;
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, d.linkName.data());
  IoDeleteSymbolicLink(&link);
  orb::registry::ScopedKey key;
  if (orb::registry::OpenKernelKey(kDeviceMapKey, KEY_ALL_ACCESS, false, key.Receive()) == 0) {
    RegDeleteValueA(key.get(), kDeviceName);
    key.Reset();
  }
  IoDeleteDevice(d.device);
  d.device = nullptr;
}

void Unload(PDRIVER_OBJECT driver) {
  filter::DeleteAll();
  DeleteDevice();
  Stop();
  SetAutoLoader(nullptr);
  SetStoreHandler(nullptr);
  SetEventHandler(nullptr);
  WNTSysEnd(driver);
  D().driver = nullptr;
}

}  // namespace

void SetStoreHandler(StoreHandler handler) { D().store = handler; }
void SetEventHandler(EventHandler handler) { D().event = handler; }
std::string StoreRoot() { return D().storeRoot; }

Params ReadParams(const std::string& serviceKernelPath) {
  Params p;
  p.MaxBuffers = 0;
  orb::registry::ScopedKey key;
  if (orb::registry::OpenKernelKey(serviceKernelPath + "\\Parameters", KEY_READ, false, key.Receive()) != 0) return p;
  QueryDword(key.get(), "AutoLoad", &p.AutoLoad);
  QueryDword(key.get(), "MaxClients", &p.MaxClients);
  QueryDword(key.get(), "MaxSessions", &p.MaxSessions);
  QueryDword(key.get(), "MaxBuffers", &p.MaxBuffers);
  QueryDword(key.get(), "MaxBufferLength", &p.MaxBufferLength);
  QueryDword(key.get(), "NoPNP", &p.NoPNP);
  return p;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  DriverState& d = D();
  d.driver = driver;
  d.opens = 0;
  d.processOpens.clear();
  std::string device = kDeviceName;
  RegisterMessages();
  if ((WNTSysInit(driver) & 0xFFFF) != 0) {
    Log(MSG_GT4_SYSINIT_FAILED);
    return STATUS_UNSUCCESSFUL;
  }
  d.deviceName = Wide(kDeviceName);
  d.linkName = Wide(kLinkName);
  UNICODE_STRING dev, link;
  RtlInitUnicodeString(&dev, d.deviceName.data());
  RtlInitUnicodeString(&link, d.linkName.data());
  if (!NT_SUCCESS(IoCreateDevice(driver, 0, &dev, kDeviceType, 0, FALSE, &d.device))) {
    d.device = nullptr;
    Log(MSG_GT4_CREATE_DEVICE_FAILED, {device});
    WNTSysEnd(driver);
    return STATUS_UNSUCCESSFUL;
  }
  d.device->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
  if (!NT_SUCCESS(IoCreateSymbolicLink(&link, &dev))) {
    Log(MSG_GT4_CREATE_LINK_FAILED, {kLinkName});
    IoDeleteDevice(d.device);
    d.device = nullptr;
    WNTSysEnd(driver);
    return STATUS_UNSUCCESSFUL;
  }
  orb::registry::ScopedKey map;
  bool mapped = orb::registry::OpenKernelKey(kDeviceMapKey, KEY_ALL_ACCESS, true, map.Receive()) == 0;
  if (mapped) {
    mapped = RegSetValueExA(map.get(), kDeviceName, 0, REG_SZ, reinterpret_cast<const BYTE*>(kLinkName),
                            sizeof kLinkName) == 0;
    map.Reset();
  }
  if (!mapped) {
    Log(MSG_GT4_REGISTRY_UPDATE_FAILED, {"Machine\\Harware\\DeviceMap", "OrbGT4"});
    DeleteDevice();
    WNTSysEnd(driver);
    return STATUS_UNSUCCESSFUL;
  }

  // The store lives under ORBCORE's parameters: this driver's services key
  // with its service name replaced.
  std::string service = orb::kernel::Narrow(registryPath);
  size_t cut = service.find_last_of('\\');
  d.storeRoot = (cut == std::string::npos ? std::string() : service.substr(0, cut + 1)) + "OrbCORE\\Parameters";
  Params requested = ReadParams(service);
  InstallStore();
  SetEventHandler(GetEvent);
  if (Start(requested) != GT4_OK) {
    Log(MSG_GT4_INIT_FAILED);
    DeleteDevice();
    WNTSysEnd(driver);
    return STATUS_UNSUCCESSFUL;
  }
  d.maxOpens = EffectiveParams().MaxClients;
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
  driver->DriverUnload = Unload;
  if ((requested.NoPNP & 0xFF) == 0) {
    driver->DriverExtension->AddDevice = filter::AddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  }
  Log(MSG_GT4_DEVICE_CREATED, {kLinkName});
  return STATUS_SUCCESS;
}

}  // namespace orb::gt4

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING RegistryPath) {
  return orb::gt4::DriverEntry(Driver, RegistryPath);
}
