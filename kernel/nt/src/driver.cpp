// ORBCORE's driver entry, unload, attachment of module drivers, adapter
// settings and the control device.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "kernel/iomgr.h"
#include "nt/orbcore.h"
#include "nt_internal.h"
#include "win32/eventlog.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace orb::nt {

using bytes::GetLe16;
using bytes::GetLe32;
using bytes::PutLe32;

Globals& G() {
  static Globals g;
  return g;
}

std::recursive_mutex& AdapterSerial(ULONG adapter) {
  static std::recursive_mutex serial[8];
  if (G().ops.Serial != nullptr) {
    if (std::recursive_mutex* shared = G().ops.Serial(adapter & 7)) return *shared;
  }
  return serial[adapter & 7];
}

void SetAdapterOps(const AdapterOps& Ops) { G().ops = Ops; }
PDEVICE_OBJECT ControlDevice() { return G().control; }

PDEVICE_OBJECT AdapterDevice(ULONG Adapter) { return Adapter < 8 ? G().adapters[Adapter] : nullptr; }

AdapterView ViewAdapter(ULONG Adapter) {
  AdapterView v;
  PDEVICE_OBJECT d = AdapterDevice(Adapter);
  if (d == nullptr) return v;
  auto* x = static_cast<AdapterExtension*>(d->DeviceExtension);
  v.present = true;
  v.pnpState = x->state;
  v.powerState = x->power;
  v.children = x->childCount;
  return v;
}

namespace {

// The driver's unload routine goes away while anything holds ORBCORE.
void UpdateUnload() {
  Globals& g = G();
  if (g.driver == nullptr) return;
  g.driver->DriverUnload = (g.attached <= 0 && g.opens == 0) ? Unload : nullptr;
}

void Item(std::vector<UCHAR>& list, UCHAR tag, const std::vector<UCHAR>& value) {
  list.push_back(tag);
  list.push_back(static_cast<UCHAR>(value.size()));
  list.insert(list.end(), value.begin(), value.end());
}

std::vector<UCHAR> BigEndian(ULONG x, int bytes) {
  std::vector<UCHAR> v;
  for (int i = bytes - 1; i >= 0; --i) v.push_back(static_cast<UCHAR>(x >> (8 * i)));
  return v;
}

bool QueryDword(HKEY key, const char* name, ULONG* out) {
  DWORD type = 0, size = 4;
  BYTE data[4];
  if (RegQueryValueExA(key, name, nullptr, &type, data, &size) != 0 || size < 4) return false;
  *out = GetLe32(data);
  return true;
}

void ProgramLatency(ULONG adapter, const AdapterResources& r, ULONG vendor, ULONG device, ULONG latency) {
  Globals& g = G();
  if (g.ops.GetBusData == nullptr) return;
  for (ULONG slot = 0; slot < 64; ++slot) {
    UCHAR config[64] = {};
    if (g.ops.GetBusData(r.busNumber, slot, config, 64) < 64) continue;
    ULONG v = GetLe16(config), d = GetLe16(config + 2);
    if (v != (vendor & 0xFFFF) || d != (device & 0xFFFF)) continue;
    if (latency < 255) {
      config[13] = static_cast<UCHAR>(latency);
      g.ops.SetBusData(r.busNumber, slot, config, 64);
      rtm::LogAdapterEvent(MSG_LATENCY_UPDATED, static_cast<LONG>(adapter));
    } else if (config[13] < 0x40) {
      Print("PCI Latency Timer lower than 0x40");
    }
  }
}

}  // namespace

NTSTATUS ReadAdapterSettings(ULONG Adapter, const AdapterResources& r, std::vector<UCHAR>* List) {
  Globals& g = G();
  orb::registry::ScopedKey key;
  std::string path = g.parametersPath + "Card" + std::to_string(Adapter);
  if (orb::registry::OpenKernelKey(path, KEY_READ, false, key.Receive()) != 0) return STATUS_DEVICE_DOES_NOT_EXIST;
  std::vector<UCHAR> list;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  ULONG cardType = 0, noReset = 0, vendor = 0, device = 0, latency = 0xFFFFFFFF;
  do {
    if (!QueryDword(key.get(), "CardType", &cardType)) {
      rtm::PrintStatus("[WNTAdapterInit] RtlQueryRegistry Error ", 0xC0000034);
      break;
    }
    Item(list, 0, BigEndian(cardType, 4));
    UCHAR bus = r.busType == 5 || r.busType == 3 ? r.busType : 1;
    Item(list, 2, {bus});
    Item(list, 3, {r.busNumber});
    char text[400];
    DWORD type = 0, size = sizeof text - 1;
    if (RegQueryValueExA(key.get(), "BinPathName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != 0 ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
      rtm::PrintStatus("[WNTAdapterInit] RtlQueryRegistry Error ", 0xC0000034);
      break;
    }
    text[size] = 0;
    std::string image(text);
    // The path travels as UTF-16 in a one-byte length: 127 characters at most.
    if (image.size() > 127) {
      Print("[WNTAdapterInit] BinPathName Too Long");
      break;
    }
    QueryDword(key.get(), "NoResetOnError", &noReset);
    std::vector<UCHAR> wide;
    for (char c : image) {
      wide.push_back(static_cast<UCHAR>(c));
      wide.push_back(0);
    }
    Item(list, 16, wide);
    Item(list, 19, {static_cast<UCHAR>(noReset)});
    if (r.busType != PCIBus) {
      Print("[WNTAdapterInit] Unhandled Bus Type");
      break;
    }
    Item(list, 1, {static_cast<UCHAR>(r.rawVector)});
    Item(list, 4, BigEndian(r.rawPort & ~1u, 2));
    std::vector<UCHAR> mem = BigEndian(r.rawMemory & ~0xFu, 4);
    std::vector<UCHAR> len = BigEndian(r.memoryLength, 4);
    mem.insert(mem.end(), len.begin(), len.end());
    Item(list, 5, mem);
    if (!QueryDword(key.get(), "PCIVendorId", &vendor) || !QueryDword(key.get(), "PCIDeviceId", &device)) {
      rtm::PrintStatus("[WNTAdapterInit] RtlQueryRegistry Error ", 0xC0000034);
      break;
    }
    QueryDword(key.get(), "PCILatencyTimer", &latency);
    ProgramLatency(Adapter, r, vendor, device, latency);
    status = STATUS_SUCCESS;
  } while (false);
  key.Reset();
  if (NT_SUCCESS(status)) *List = std::move(list);
  return status;
}

// Settings and open of an adapter (plug and play start, power-up, the open
// request). STATUS_DEVICE_DOES_NOT_EXIST quietly when there are no settings.
NTSTATUS OpenAdapter(ULONG adapter, const AdapterResources& r, const std::vector<UCHAR>* extra) {
  Globals& g = G();
  std::vector<UCHAR> list;
  NTSTATUS status = ReadAdapterSettings(adapter, r, &list);
  if (status == STATUS_DEVICE_DOES_NOT_EXIST) return status;
  if (!NT_SUCCESS(status)) {
    rtm::LogAdapterEvent(MSG_UNABLE_TO_OPEN, static_cast<LONG>(adapter));
    return STATUS_IO_DEVICE_ERROR;
  }
  if (extra != nullptr) list.insert(list.end(), extra->begin(), extra->end());
  Buffer* b = CreateBuffer(1024);
  if (b == nullptr) {
    Print("[WNTAdapterInit] CreateBuffer Error");
    rtm::LogAdapterEvent(MSG_UNABLE_TO_OPEN, static_cast<LONG>(adapter));
    return STATUS_IO_DEVICE_ERROR;
  }
  std::memcpy(b->DataPtr, list.data(), std::min<size_t>(list.size(), 1024));
  b->Length = static_cast<ULONG>(std::min<size_t>(list.size(), 1024));
  b->ChainTotal = b->Length;
  if ((g.ops.Open(b, adapter) & 0xFFFF) != 0) {
    rtm::LogAdapterEvent(MSG_UNABLE_TO_OPEN, static_cast<LONG>(adapter));
    return STATUS_IO_DEVICE_ERROR;
  }
  rtm::LogAdapterEvent(MSG_ADAPTER_OPENED, static_cast<LONG>(adapter));
  return STATUS_SUCCESS;
}

namespace {

NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp) {
  Globals& g = G();
  {
    std::lock_guard<std::mutex> l(g.countLock);
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_CREATE)
      ++g.opens;
    else if (g.opens > 0)
      --g.opens;
    UpdateUnload();
  }
  return Finish(irp, STATUS_SUCCESS);
}

NTSTATUS Control(PDEVICE_OBJECT, PIRP irp) {
  Globals& g = G();
  auto& p = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
  auto* buf = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
  ULONG in = p.InputBufferLength, out = p.OutputBufferLength, code = p.IoControlCode;
  if (code == IOCTL_MGR_GET_STATISTICS) {
    if (out < kStatisticsSize) return Finish(irp, STATUS_BUFFER_TOO_SMALL);
    std::vector<UCHAR> block(kStatisticsSize, 0);
    PutLe32(&block[8], 2);
    PutLe32(&block[12], 6);
    rtm::SysBufStats stats[rtm::kClassCount];
    rtm::ReadSysBufStats(stats);
    for (ULONG c = 0; c < rtm::kClassCount; ++c) {
      // The two list heads mean nothing outside the driver: left zero.
      size_t at = 16 + c * 48 + 16;
      const ULONG counters[8] = {stats[c].DataSize,  stats[c].InUse,     stats[c].Free,     stats[c].Total,
                                 stats[c].PeakInUse, stats[c].PeakTotal, stats[c].Failures, stats[c].Spare};
      for (int i = 0; i < 8; ++i) PutLe32(&block[at + 4 * i], counters[i]);
    }
    std::memcpy(buf, block.data(), kStatisticsSize);
    return Finish(irp, STATUS_SUCCESS, kStatisticsSize);
  }
  ULONG needIn = 0, needOut = 0;
  switch (code) {
    case IOCTL_MGR_CLOSE_ADAPTER:
    case IOCTL_MGR_SHUTDOWN_ADAPTER:
    case IOCTL_MGR_CHECK_ADAPTER:
      needIn = 2;
      break;
    case IOCTL_MGR_OPEN_ADAPTER:
      // Exactly the short form or the form with diagnostic mode and data.
      if (in != 2 && in != 8) return Finish(irp, STATUS_BUFFER_TOO_SMALL);
      needIn = 2;
      break;
    case IOCTL_MGR_DUMP_ADAPTER:
      needIn = 6;
      break;
    case IOCTL_MGR_READ_REGISTER:
      needIn = 6;
      needOut = 4;
      break;
    case IOCTL_MGR_WRITE_REGISTER:
      needIn = 10;
      break;
    default:
      return Finish(irp, STATUS_NOT_IMPLEMENTED);
  }
  if (in < needIn || out < needOut || buf == nullptr) return Finish(irp, STATUS_BUFFER_TOO_SMALL);
  ULONG adapter = buf[0];
  if (adapter >= 8) return Finish(irp, STATUS_INVALID_PARAMETER);
  std::lock_guard<std::recursive_mutex> serial(AdapterSerial(adapter));
  PDEVICE_OBJECT dev = g.adapters[adapter];
  auto* x = dev != nullptr ? static_cast<AdapterExtension*>(dev->DeviceExtension) : nullptr;
  bool started = x != nullptr && x->state == kStarted;
  switch (code) {
    case IOCTL_MGR_CLOSE_ADAPTER:
      if (x == nullptr) return Finish(irp, STATUS_SUCCESS);
      if (!started) return Finish(irp, STATUS_DEVICE_NOT_READY);
      g.ops.Close(adapter);
      rtm::LogAdapterEvent(MSG_ADAPTER_CLOSED, static_cast<LONG>(adapter));
      return Finish(irp, STATUS_SUCCESS);
    case IOCTL_MGR_OPEN_ADAPTER: {
      if (x == nullptr) return Finish(irp, STATUS_DEVICE_DOES_NOT_EXIST);
      if (!started) return Finish(irp, STATUS_DEVICE_NOT_READY);
      std::vector<UCHAR> extra;
      if (in == 8) {
        extra = {17, 2, buf[3], buf[2], 18, 4, buf[7], buf[6], buf[5], buf[4]};
      }
      NTSTATUS s = OpenAdapter(adapter, x->resources, in == 8 ? &extra : nullptr);
      return Finish(irp, s == STATUS_DEVICE_DOES_NOT_EXIST || NT_SUCCESS(s) ? s : STATUS_IO_DEVICE_ERROR);
    }
    case IOCTL_MGR_SHUTDOWN_ADAPTER:
      if (x != nullptr && !started) return Finish(irp, STATUS_DEVICE_NOT_READY);
      if ((g.ops.Check(adapter) & 0xFFFF) == 0) {
        g.ops.ShutdownSessions(adapter);
        rtm::LogAdapterEvent(MSG_ADAPTER_SHUT_DOWN, static_cast<LONG>(adapter));
      }
      return Finish(irp, STATUS_SUCCESS);
    case IOCTL_MGR_CHECK_ADAPTER:
      return Finish(irp, (g.ops.Check(adapter) & 0xFFFF) == 0 ? STATUS_SUCCESS : STATUS_DEVICE_NOT_READY);
    case IOCTL_MGR_DUMP_ADAPTER: {
      if (x != nullptr && !started) return Finish(irp, STATUS_DEVICE_NOT_READY);
      std::vector<UCHAR> data(out);
      if ((g.ops.Dump(adapter, GetLe32(buf + 2), data.data(), out) & 0xFFFF) != 0)
        return Finish(irp, STATUS_DEVICE_NOT_READY);
      std::memcpy(buf, data.data(), out);
      return Finish(irp, STATUS_SUCCESS, out);
    }
    case IOCTL_MGR_READ_REGISTER: {
      if (x != nullptr && !started) return Finish(irp, STATUS_DEVICE_NOT_READY);
      ULONG value = 0;
      if ((g.ops.In(adapter, GetLe32(buf + 2), &value) & 0xFFFF) != 0) return Finish(irp, STATUS_DEVICE_NOT_READY);
      PutLe32(buf, value);
      return Finish(irp, STATUS_SUCCESS, 4);
    }
    default: {  // IOCTL_MGR_WRITE_REGISTER
      if (x != nullptr && !started) return Finish(irp, STATUS_DEVICE_NOT_READY);
      if ((g.ops.Out(adapter, GetLe32(buf + 2), GetLe32(buf + 6)) & 0xFFFF) != 0)
        return Finish(irp, STATUS_DEVICE_NOT_READY);
      return Finish(irp, STATUS_SUCCESS);
    }
  }
}

NTSTATUS Shutdown(PDEVICE_OBJECT, PIRP irp) {
  Globals& g = G();
  for (ULONG a = 0; a < 8; ++a) {
    if (g.adapters[a] != nullptr) g.ops.Close(a);
  }
  rtm::StopTick();
  if (g.control != nullptr) {
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, g.linkName.data());
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(g.control);
    g.control = nullptr;
  }
  return Finish(irp, STATUS_SUCCESS);
}

}  // namespace

void Unload(PDRIVER_OBJECT driver) {
  Globals& g = G();
  for (ULONG a = 0; a < 8; ++a) {
    if (g.adapters[a] != nullptr) {
      std::lock_guard<std::recursive_mutex> serial(AdapterSerial(a));
      g.ops.Close(a);
      rtm::LogAdapterEvent(MSG_ADAPTER_CLOSED, static_cast<LONG>(a));
    }
  }
  g.ops.Shutdown();
  WNTSysEnd(driver);
  rtm::StopTick();
  rtm::Shutdown();
  if (g.control != nullptr) {
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, g.linkName.data());
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(g.control);
    g.control = nullptr;
  }
  rtm::LogEvent(MSG_DRIVER_UNLOADED);
  g.driver = nullptr;
  g.attached = -1;
}

namespace {
// The texts of the driver's messages, registered for its event-log source;
// the system puts the driver in as %1, the entry's own string is %2.
void RegisterMessages() {
  orb::eventlog::RegisterMessageTable("OrbCore.sys", {{MSG_DRIVER_LOADED, "OrbCore Driver Loaded.\r\n"},
                                                      {MSG_DRIVER_UNLOADED, "OrbCore Driver Unloaded.\r\n"},
                                                      {MSG_ADAPTER_OPENED, "Adapter %2 Opened.\r\n"},
                                                      {MSG_ADAPTER_CLOSED, "Adapter %2 Closed.\r\n"},
                                                      {0x68000007, "Adapter %2 Reset.\r\n"},
                                                      {MSG_ADAPTER_SHUT_DOWN, "Adapter %2 Shut Down.\r\n"},
                                                      {MSG_LATENCY_UPDATED, "Adapter %2 PCI Latency Timer Updated.\r\n"},
                                                      {rtm::kPrintMessage, "%2\r\n"},
                                                      {MSG_UNABLE_TO_OPEN, "Unable to Open Adapter %2.\r\n"},
                                                      {0xA8000008, "Unable to Reset Adapter %2.\r\n"}});
  orb::eventlog::RegisterSource("OrbCore", "System", "%SystemRoot%\\System32\\drivers\\OrbCore.sys");
}
}  // namespace

NTSTATUS DriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING RegistryPath) {
  Globals& g = G();
  RegisterMessages();
  g.driver = Driver;
  g.attached = -1;
  g.opens = 0;
  std::fill(std::begin(g.adapters), std::end(g.adapters), nullptr);
  g.parametersPath = orb::kernel::Narrow(RegistryPath) + "\\Parameters\\";
  g.deviceName = orb::kernel::Wide("\\Device\\MGRDRV");
  g.linkName = orb::kernel::Wide("\\DosDevices\\MGRDRV");
  rtm::Startup(Driver);
  UNICODE_STRING dev, link;
  RtlInitUnicodeString(&dev, g.deviceName.data());
  RtlInitUnicodeString(&link, g.linkName.data());
  NTSTATUS status = IoCreateDevice(Driver, 0, &dev, kDeviceType, 0, FALSE, &g.control);
  if (!NT_SUCCESS(status)) {
    rtm::PrintStatus("[DriverEntry] IoCreateDevice Error ", static_cast<ULONG>(status));
    return STATUS_UNSUCCESSFUL;
  }
  g.control->Flags |= DO_BUFFERED_IO;
  g.control->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
  status = IoCreateSymbolicLink(&link, &dev);
  if (!NT_SUCCESS(status)) {
    rtm::PrintStatus("[DriverEntry] IoCreateSymbolicLink Error ", static_cast<ULONG>(status));
    IoDeleteDevice(g.control);
    g.control = nullptr;
    return STATUS_UNSUCCESSFUL;
  }
  Driver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
  Driver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
  Driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
  Driver->DriverUnload = Unload;
  ULONG noPnp = 0;
  orb::registry::ScopedKey key;
  if (orb::registry::OpenKernelKey(g.parametersPath, KEY_READ, false, key.Receive()) == 0) {
    QueryDword(key.get(), "NoPNP", &noPnp);
    key.Reset();
  }
  g.noPnp = (noPnp & 0xFF) != 0;
  if (g.noPnp) {
    Driver->MajorFunction[IRP_MJ_SHUTDOWN] = Shutdown;
  } else {
    Driver->DriverExtension->AddDevice = AddAdapterDevice;
    Driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    Driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  }
  WNTSysInit(Driver);
  rtm::ClaimStartupBuffers();
  g.ops.Startup();
  g.ops.SetReenumerate(Reenumerate);
  rtm::StartTick();
  rtm::LogEvent(MSG_DRIVER_LOADED);
  return STATUS_SUCCESS;
}

}  // namespace orb::nt

extern "C" ULONG WNTSysInit(PDRIVER_OBJECT Driver) {
  orb::nt::Globals& g = orb::nt::G();
  std::lock_guard<std::mutex> l(g.countLock);
  if (Driver != g.driver && (g.attached < 0 || g.driver == nullptr)) return 0xFFFF;
  orb::rtm::SetCurrentOwner(Driver);
  ++g.attached;
  if (Driver != g.driver) g.driver->DriverUnload = nullptr;
  return 0;
}

extern "C" ULONG WNTSysEnd(PDRIVER_OBJECT Driver) {
  orb::nt::Globals& g = orb::nt::G();
  orb::rtm::StopTasks(Driver);
  std::lock_guard<std::mutex> l(g.countLock);
  --g.attached;
  if (g.attached <= 0 && g.opens == 0 && g.driver != nullptr && Driver != g.driver)
    g.driver->DriverUnload = orb::nt::Unload;
  return 0;
}
