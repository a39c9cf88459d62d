// ORBCORE under plug and play: function driver of each adapter board and bus
// driver of the board's child devices.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "bytes/bytes.h"
#include "kernel/iomgr.h"
#include "nt_internal.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace orb::nt {

namespace {

NTSTATUS Complete(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS PassDown(AdapterExtension* x, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(x->lower, irp);
}

// Passes the request down and waits for the lower drivers; the request is
// still ours to complete afterwards.
NTSTATUS PassDownAndWait(AdapterExtension* x, PIRP irp) {
  if (!IoForwardIrpSynchronously(x->lower, irp)) return STATUS_INVALID_DEVICE_REQUEST;
  return irp->IoStatus.Status;
}

// Entry i of a list that runs past its declared one-entry array.
CM_PARTIAL_RESOURCE_DESCRIPTOR Descriptor(const CM_PARTIAL_RESOURCE_LIST& list, ULONG i) {
  CM_PARTIAL_RESOURCE_DESCRIPTOR d;
  std::memcpy(&d, reinterpret_cast<const char*>(&list) + offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors) +
                      i * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR),
              sizeof d);
  return d;
}

// Raw and translated resources: a port range, an interrupt and a memory
// range of exactly 4 or 8 MB in both lists.
bool ReadResources(PCM_RESOURCE_LIST raw, PCM_RESOURCE_LIST tr, AdapterResources* r) {
  auto okMemory = [](ULONG len) { return len == 0x400000 || len == 0x800000; };
  bool port = false, irq = false, mem = false;
  const CM_FULL_RESOURCE_DESCRIPTOR& full = raw->List[0];
  r->busType = static_cast<UCHAR>(full.InterfaceType);
  r->busNumber = static_cast<UCHAR>(full.BusNumber);
  for (ULONG i = 0; i < full.PartialResourceList.Count; ++i) {
    const CM_PARTIAL_RESOURCE_DESCRIPTOR d = Descriptor(full.PartialResourceList, i);
    if (d.Type == CmResourceTypePort) {
      r->rawPort = static_cast<ULONG>(d.u.Port.Start.QuadPart);
      r->portLength = d.u.Port.Length;
      port = true;
    } else if (d.Type == CmResourceTypeInterrupt) {
      r->rawVector = d.u.Interrupt.Vector;
      irq = true;
    } else if (d.Type == CmResourceTypeMemory && okMemory(d.u.Memory.Length)) {
      r->rawMemory = static_cast<ULONG>(d.u.Memory.Start.QuadPart);
      r->memoryLength = d.u.Memory.Length;
      mem = true;
    }
  }
  if (!(port && irq && mem)) {
    Print("[WNTAdapterPreInit] Error reading resources");
    return false;
  }
  port = irq = mem = false;
  const CM_PARTIAL_RESOURCE_LIST& tl = tr->List[0].PartialResourceList;
  for (ULONG i = 0; i < tl.Count; ++i) {
    const CM_PARTIAL_RESOURCE_DESCRIPTOR d = Descriptor(tl, i);
    if (d.Type == CmResourceTypePort) {
      r->translatedPort = static_cast<ULONG>(d.u.Port.Start.QuadPart);
      port = true;
    } else if (d.Type == CmResourceTypeInterrupt) {
      r->translatedVector = d.u.Interrupt.Vector;
      r->level = static_cast<KIRQL>(d.u.Interrupt.Level);
      r->affinity = d.u.Interrupt.Affinity;
      irq = true;
    } else if (d.Type == CmResourceTypeMemory && okMemory(d.u.Memory.Length)) {
      r->translatedMemory = static_cast<ULONG>(d.u.Memory.Start.QuadPart);
      mem = true;
    }
  }
  if (!(port && irq && mem)) {
    Print("[WNTAdapterPreInit] Error reading translated resources");
    return false;
  }
  return true;
}

void CloseAdapter(AdapterExtension* x) { G().ops.Close(x->adapter); }

void DeleteChildren(AdapterExtension* x) {
  for (PDEVICE_OBJECT& c : x->children) {
    if (c != nullptr) IoDeleteDevice(c);
    c = nullptr;
  }
  x->childCount = 0;
}

std::vector<std::string> ReadMulti(HKEY key, const char* name, bool* present) {
  DWORD type = 0, size = 0;
  *present = false;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != 0 || type != REG_MULTI_SZ) return {};
  std::string data(size, '\0');
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != 0) return {};
  data.resize(size);
  *present = size >= 3;
  std::vector<std::string> items;
  for (const std::string& s : orb::registry::SplitMultiString(data)) {
    if (!s.empty()) items.push_back(s);
  }
  return items;
}

ULONG ParseNumber(const std::string& s) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return std::strtoul(s.c_str() + 2, nullptr, 16);
  return std::strtoul(s.c_str(), nullptr, 10);
}

ULONG Wanted(ULONG flag) { return (flag & 0x10000000) != 0 ? (flag & 0xFF) : 1; }

PDEVICE_RELATIONS NewRelations(const std::vector<PDEVICE_OBJECT>& objects) {
  size_t bytes = sizeof(DEVICE_RELATIONS) + (std::max<size_t>(objects.size(), 1) - 1) * sizeof(PDEVICE_OBJECT);
  auto* r = static_cast<PDEVICE_RELATIONS>(ExAllocatePool(PagedPool, bytes));
  if (r == nullptr) return nullptr;
  r->Count = static_cast<ULONG>(objects.size());
  for (size_t i = 0; i < objects.size(); ++i) r->Objects[i] = objects[i];
  return r;
}

NTSTATUS QueryBusRelations(PDEVICE_OBJECT device, AdapterExtension* x, PIRP irp) {
  Globals& g = G();
  if (x->childCount == 0 && !g.ops.HasConfiguration(x->adapter)) return PassDown(x, irp);
  orb::registry::ScopedKey key;
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(x->physical, PLUGPLAY_REGKEY_DEVICE, KEY_READ, key.Receive()))) {
    irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
    return PassDown(x, irp);
  }
  bool present = false, ignored = false;
  std::vector<std::string> ids = ReadMulti(key.get(), "ChildDeviceID", &present);
  std::vector<std::string> descs = ReadMulti(key.get(), "ChildDeviceDesc", &ignored);
  std::vector<std::string> flags = ReadMulti(key.get(), "ChildDeviceFlag", &ignored);
  key.Reset();
  if (!present || ids.empty()) {
    irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
    return PassDown(x, irp);
  }
  std::vector<PDEVICE_OBJECT> list;
  auto* old = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information);
  if (old != nullptr) {
    for (ULONG i = 0; i < old->Count; ++i) list.push_back(old->Objects[i]);
  }
  for (PDEVICE_OBJECT c : x->children) {
    if (c != nullptr) list.push_back(c);
  }
  for (size_t k = 0; k < ids.size(); ++k) {
    ULONG flag = k < flags.size() ? ParseNumber(flags[k]) : 0;
    ULONG wanted = Wanted(flag);
    // A count beyond the slot table can never be met: refused.
    if (wanted > kMaxChildren) {
      Print("[WNTBusRelations] Child Count Error");
      continue;
    }
    ULONG existing = 0;
    for (PDEVICE_OBJECT c : x->children) {
      if (c != nullptr && strcasecmp(static_cast<ChildExtension*>(c->DeviceExtension)->id, ids[k].c_str()) == 0)
        ++existing;
    }
    for (ULONG n = existing; n < wanted && x->childCount < kMaxChildren; ++n) {
      PDEVICE_OBJECT child = nullptr;
      if (!NT_SUCCESS(IoCreateDevice(device->DriverObject, sizeof(ChildExtension), nullptr, FILE_DEVICE_BUS_EXTENDER,
                                     FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &child)))
        break;
      child->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
      child->Flags |= DO_POWER_PAGABLE;
      auto* cx = static_cast<ChildExtension*>(child->DeviceExtension);
      cx->isAdapter = 0;
      cx->adapter = x->adapter;
      cx->state = kNotStarted;
      cx->power = kWorking;
      cx->parent = device;
      cx->parentPhysical = x->physical;
      std::snprintf(cx->id, sizeof cx->id, "%s", ids[k].c_str());
      std::snprintf(cx->description, sizeof cx->description, "%s", k < descs.size() ? descs[k].c_str() : "");
      cx->flag = flag;
      for (ULONG inst = 1; inst <= kMaxChildren; ++inst) {
        bool used = false;
        for (PDEVICE_OBJECT c : x->children) {
          auto* e = c != nullptr ? static_cast<ChildExtension*>(c->DeviceExtension) : nullptr;
          if (e != nullptr && e->instance == inst && strcasecmp(e->id, cx->id) == 0) used = true;
        }
        if (!used) {
          cx->instance = inst;
          break;
        }
      }
      for (PDEVICE_OBJECT& slot : x->children) {
        if (slot == nullptr) {
          slot = child;
          break;
        }
      }
      ++x->childCount;
      list.push_back(child);
    }
  }
  PDEVICE_RELATIONS rel = NewRelations(list);
  if (rel != nullptr) {
    if (old != nullptr) ExFreePool(old);
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(rel);
    irp->IoStatus.Status = STATUS_SUCCESS;
  }
  return PassDown(x, irp);
}

NTSTATUS AdapterPnp(PDEVICE_OBJECT device, AdapterExtension* x, PIRP irp) {
  Globals& g = G();
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  std::lock_guard<std::recursive_mutex> serial(AdapterSerial(x->adapter));
  UCHAR next = x->state;
  if (!NextPnpState(s->MinorFunction, x->state, &next)) return Complete(irp, STATUS_INVALID_DEVICE_STATE);
  switch (s->MinorFunction) {
    case IRP_MN_START_DEVICE: {
      x->state = kStarted;
      PCM_RESOURCE_LIST raw = s->Parameters.StartDevice.AllocatedResources;
      PCM_RESOURCE_LIST tr = s->Parameters.StartDevice.AllocatedResourcesTranslated;
      NTSTATUS status = PassDownAndWait(x, irp);
      if (NT_SUCCESS(status) && raw != nullptr && tr != nullptr && raw->Count > 0 && tr->Count > 0 &&
          ReadResources(raw, tr, &x->resources)) {
        g.ops.SetDevice(x->adapter, &x->resources);
        OpenAdapter(x->adapter, x->resources, nullptr);
      }
      return Complete(irp, status);
    }
    case IRP_MN_QUERY_STOP_DEVICE:
      x->state = kStopPending;
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(x, irp);
    case IRP_MN_CANCEL_STOP_DEVICE:
      x->state = kStarted;
      irp->IoStatus.Status = STATUS_SUCCESS;
      return Complete(irp, PassDownAndWait(x, irp));
    case IRP_MN_STOP_DEVICE:
      x->state = kStopped;
      CloseAdapter(x);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(x, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
      x->state = kRemovePending;
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(x, irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      x->state = kStarted;
      irp->IoStatus.Status = STATUS_SUCCESS;
      return Complete(irp, PassDownAndWait(x, irp));
    case IRP_MN_SURPRISE_REMOVAL:
      if (x->state >= kStarted && x->state <= kRemovePending) CloseAdapter(x);
      x->state = kRemoved;
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(x, irp);
    case IRP_MN_REMOVE_DEVICE: {
      if (x->state >= kStarted && x->state <= kRemovePending) CloseAdapter(x);
      x->state = kRemoved;
      DeleteChildren(x);
      irp->IoStatus.Status = STATUS_SUCCESS;
      PDEVICE_OBJECT lower = x->lower;
      ULONG adapter = x->adapter;
      IoSkipCurrentIrpStackLocation(irp);
      NTSTATUS status = IoCallDriver(lower, irp);
      g.ops.SetDevice(adapter, nullptr);
      IoDetachDevice(lower);
      IoDeleteDevice(device);
      g.adapters[adapter] = nullptr;
      return status;
    }
    case IRP_MN_QUERY_DEVICE_RELATIONS:
      if (s->Parameters.QueryDeviceRelations.Type == BusRelations) return QueryBusRelations(device, x, irp);
      return PassDown(x, irp);
    case IRP_MN_QUERY_CAPABILITIES: {
      PDEVICE_CAPABILITIES c = s->Parameters.DeviceCapabilities.Capabilities;
      if (c != nullptr && c->Version != 0) {
        c->LockSupported = 0;
        c->EjectSupported = 0;
        c->Removable = 0;
        c->SurpriseRemovalOK = 0;
        c->UINumber = x->adapter;
        c->DeviceState[PowerSystemWorking] = PowerDeviceD0;
        for (int st = PowerSystemSleeping1; st < PowerSystemMaximum; ++st)
          c->DeviceState[st] = PowerDeviceD3;
        c->SystemWake = PowerSystemUnspecified;
        c->DeviceWake = PowerDeviceUnspecified;
        c->WakeFromD0 = c->WakeFromD1 = c->WakeFromD2 = c->WakeFromD3 = 0;
        irp->IoStatus.Status = STATUS_SUCCESS;
      } else {
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
      }
      return PassDown(x, irp);
    }
    default:
      return PassDown(x, irp);
  }
}

WCHAR* WideCopy(const std::string& s, bool doubleTerminator) {
  size_t n = s.size() + (doubleTerminator ? 2 : 1);
  auto* w = static_cast<WCHAR*>(ExAllocatePool(PagedPool, n * sizeof(WCHAR)));
  if (w == nullptr) return nullptr;
  std::fill(w, w + n, 0);
  std::copy(s.begin(), s.end(), w);
  return w;
}

void WriteParentDriver(ChildExtension* cx, PDEVICE_OBJECT child) {
  WCHAR name[256];
  ULONG length = 0;
  if (!NT_SUCCESS(IoGetDeviceProperty(cx->parentPhysical, DevicePropertyDriverKeyName, sizeof name, name, &length)))
    return;
  std::string text;
  for (ULONG i = 0; i < length / 2 && name[i] != 0; ++i) text.push_back(static_cast<char>(name[i]));
  orb::registry::ScopedKey key;
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(child, PLUGPLAY_REGKEY_DEVICE, KEY_WRITE, key.Receive()))) return;
  RegSetValueExA(key.get(), "ParentDriver", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
}

NTSTATUS ChildPnp(PDEVICE_OBJECT device, ChildExtension* cx, PIRP irp) {
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status = irp->IoStatus.Status;
  switch (s->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
      cx->state = kStarted;
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
      cx->state = kRemovePending;
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_STOP_DEVICE:
      cx->state = kStopped;
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_QUERY_STOP_DEVICE:
      cx->state = kStopPending;
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_SURPRISE_REMOVAL:
      cx->state = kRemoved;
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_REMOVE_DEVICE:
      cx->power = PowerDeviceD3;
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_QUERY_DEVICE_RELATIONS:
      if (s->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation && irp->IoStatus.Information == 0) {
        PDEVICE_RELATIONS r = NewRelations({device});
        if (r != nullptr) {
          irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(r);
          status = STATUS_SUCCESS;
        } else {
          status = STATUS_INSUFFICIENT_RESOURCES;
        }
      }
      break;
    case IRP_MN_QUERY_CAPABILITIES: {
      PDEVICE_CAPABILITIES c = s->Parameters.DeviceCapabilities.Capabilities;
      if (c == nullptr) break;
      std::memset(c, 0, sizeof *c);
      c->Size = sizeof(DEVICE_CAPABILITIES);
      c->Version = 1;
      c->UniqueID = 1;
      c->Address = cx->adapter * 0x10000u + (cx->flag & 0xFF00) + cx->instance;
      c->DeviceState[PowerSystemWorking] = PowerDeviceD0;
      for (int st = PowerSystemSleeping1; st < PowerSystemMaximum; ++st) c->DeviceState[st] = PowerDeviceD3;
      status = STATUS_SUCCESS;
      break;
    }
    case IRP_MN_QUERY_DEVICE_TEXT:
      if (s->Parameters.QueryDeviceText.DeviceTextType == DeviceTextDescription) {
        WCHAR* w = WideCopy(cx->description, false);
        irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(w);
        status = w != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
      } else if (s->Parameters.QueryDeviceText.DeviceTextType == DeviceTextLocationInformation) {
        status = STATUS_SUCCESS;
      }
      break;
    case IRP_MN_QUERY_ID: {
      WCHAR* w = nullptr;
      switch (s->Parameters.QueryId.IdType) {
        case BusQueryDeviceID:
          w = WideCopy(cx->id, false);
          break;
        case BusQueryHardwareIDs:
          w = WideCopy(cx->id, true);
          break;
        case BusQueryCompatibleIDs:
          WriteParentDriver(cx, device);
          break;
        case BusQueryInstanceID: {
          char text[16];
          std::snprintf(text, sizeof text, "%X", 0x80000000u + cx->adapter * 0x10000u + cx->instance);
          w = WideCopy(text, false);
          break;
        }
      }
      irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(w);
      status = w != nullptr || s->Parameters.QueryId.IdType == BusQueryCompatibleIDs ? STATUS_SUCCESS
                                                                                       : STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    default:
      break;
  }
  return Complete(irp, status);
}

}  // namespace

bool NextPnpState(UCHAR minor, UCHAR state, UCHAR* next) {
  UCHAR to = state;
  bool allowed = true;
  switch (minor) {
    case IRP_MN_START_DEVICE:
      allowed = state == kNotStarted || state == kStopped;
      to = kStarted;
      break;
    case IRP_MN_QUERY_STOP_DEVICE:
      allowed = state == kStarted;
      to = kStopPending;
      break;
    case IRP_MN_CANCEL_STOP_DEVICE:
      allowed = state == kStopPending;
      to = kStarted;
      break;
    case IRP_MN_STOP_DEVICE:
      allowed = state == kStopPending;
      to = kStopped;
      break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
      to = kRemovePending;
      break;
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      allowed = state == kRemovePending;
      to = kStarted;
      break;
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
      to = kRemoved;
      break;
    default:
      break;
  }
  if (allowed) *next = to;
  return allowed;
}

bool ReadMatchingCardId(PDEVICE_OBJECT physical, ULONG* adapter) {
  orb::registry::ScopedKey key;
  ULONG number = 0xFFFFFFFF;
  if (NT_SUCCESS(IoOpenDeviceRegistryKey(physical, PLUGPLAY_REGKEY_DRIVER, KEY_READ, key.Receive()))) {
    DWORD type = 0, size = 4;
    BYTE data[4];
    if (RegQueryValueExA(key.get(), "MatchingCardId", nullptr, &type, data, &size) == 0 && size == 4)
      number = bytes::GetLe32(data);
    key.Reset();
  }
  if (number > 7) return false;
  *adapter = number;
  return true;
}

NTSTATUS AddAdapterDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical) {
  Globals& g = G();
  ULONG number = 0;
  if (!ReadMatchingCardId(physical, &number)) {
    orb::rtm::LogAdapterEvent(MSG_UNABLE_TO_OPEN, -1);
    return static_cast<NTSTATUS>(0xC0000182);
  }
  std::lock_guard<std::recursive_mutex> serial(AdapterSerial(number));
  if (g.adapters[number] != nullptr) {
    // Two boards claiming one adapter number: the second is refused.
    orb::rtm::LogAdapterEvent(MSG_UNABLE_TO_OPEN, static_cast<LONG>(number));
    return static_cast<NTSTATUS>(0xC0000182);
  }
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver, sizeof(AdapterExtension), nullptr, kDeviceType, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) {
    orb::rtm::PrintStatus("[WNTDriverAddDevice] IoCreateDevice Error ", static_cast<ULONG>(status));
    return status;
  }
  auto* x = static_cast<AdapterExtension*>(device->DeviceExtension);
  x->isAdapter = 1;
  x->adapter = static_cast<UCHAR>(number);
  x->state = kNotStarted;
  x->power = kWorking;
  x->physical = physical;
  device->Flags |= DO_POWER_PAGABLE;
  x->lower = IoAttachDeviceToDeviceStack(device, physical);
  device->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
  g.adapters[number] = device;
  return STATUS_SUCCESS;
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  if (device == G().control) return Complete(irp, irp->IoStatus.Status);
  if (*static_cast<UCHAR*>(device->DeviceExtension) == 1)
    return AdapterPnp(device, static_cast<AdapterExtension*>(device->DeviceExtension), irp);
  return ChildPnp(device, static_cast<ChildExtension*>(device->DeviceExtension), irp);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  if (device == G().control) {
    PoStartNextPowerIrp(irp);
    return Complete(irp, STATUS_SUCCESS);
  }
  if (*static_cast<UCHAR*>(device->DeviceExtension) == 0) {
    PoStartNextPowerIrp(irp);
    bool ok = s->MinorFunction == IRP_MN_SET_POWER || s->MinorFunction == IRP_MN_QUERY_POWER;
    return Complete(irp, ok ? STATUS_SUCCESS : STATUS_NOT_IMPLEMENTED);
  }
  auto* x = static_cast<AdapterExtension*>(device->DeviceExtension);
  if (s->MinorFunction == IRP_MN_SET_POWER && s->Parameters.Power.Type == SystemPowerState) {
    std::lock_guard<std::recursive_mutex> serial(AdapterSerial(x->adapter));
    SYSTEM_POWER_STATE st = s->Parameters.Power.State.SystemState;
    if (st == PowerSystemWorking && x->power >= 2 && x->power <= 4) {
      x->power = kWorking;
      if (x->state >= kStarted && x->state <= kRemovePending) {
        OpenAdapter(x->adapter, x->resources, nullptr);
        x->state = kStarted;
      }
    } else if (st == PowerSystemSleeping3 || st == PowerSystemHibernate || st == PowerSystemShutdown) {
      if (x->state >= kStarted && x->state <= kRemovePending) CloseAdapter(x);
      if (x->state <= kRemovePending) {
        x->state = kStopped;
        x->power = kSleeping;
      }
    }
  }
  if (s->MinorFunction == IRP_MN_SET_POWER || s->MinorFunction == IRP_MN_QUERY_POWER)
    irp->IoStatus.Status = STATUS_SUCCESS;
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(x->lower, irp);
}

void Reenumerate(ULONG adapter) {
  PDEVICE_OBJECT d = AdapterDevice(adapter);
  if (d != nullptr) IoInvalidateDeviceRelations(static_cast<AdapterExtension*>(d->DeviceExtension)->physical, BusRelations);
}

}  // namespace orb::nt
