// The plug and play and power managers of the machine, and driver objects.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "kernel/iomgr.h"
#include "kernel/mm.h"
#include "win32/registry.h"

namespace {

using orb::kernel::NodeInfo;
using orb::kernel::NodeState;
using orb::kernel::PciFunction;

struct Node {
  NodeInfo info;
  std::string driverKey;
  PciFunction function;  // PCI devices only
  std::vector<PDEVICE_OBJECT> children;
};

struct Manager {
  std::recursive_mutex lock;  // held across requests: one plug and play operation at a time
  std::vector<PDEVICE_OBJECT> order;
  std::map<PDEVICE_OBJECT, Node> nodes;
  PDRIVER_OBJECT pciDriver = nullptr;
  ULONG childKeys = 0;
  // re-enumeration queue
  std::mutex qlock;
  std::condition_variable qcv;
  std::deque<PDEVICE_OBJECT> queue;
  int busy = 0;
};

// Never destroyed: the re-enumeration worker may still wait on its queue
// when the process exits.
Manager& M() {
  static Manager* m = new Manager;
  return *m;
}

// The device tree's changes, told to those who watch it.
struct TreeChanges {
  std::mutex lock;
  std::condition_variable changed;
  std::uint64_t count = 0;
};
TreeChanges& Tree() {
  static TreeChanges* t = new TreeChanges;  // watchers may wait as the process exits
  return *t;
}
void TreeChanged() {
  TreeChanges& t = Tree();
  {
    std::lock_guard<std::mutex> g(t.lock);
    ++t.count;
  }
  t.changed.notify_all();
}

std::vector<std::string> SplitMulti(const WCHAR* p, bool multi) {
  std::vector<std::string> out;
  if (p == nullptr) return out;
  while (*p != 0) {
    std::string item;
    for (; *p != 0; ++p) item.push_back(static_cast<char>(*p & 0xFF));
    out.push_back(item);
    ++p;
    if (!multi) break;
  }
  return out;
}

// The PCI bus's own dispatch for its physical devices: it owns no hardware
// here, so every state request simply succeeds.
NTSTATUS PciPnp(PDEVICE_OBJECT, PIRP irp) {
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_QUERY_CAPABILITIES:
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    default:
      break;
  }
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS PciPower(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

PIRP NewPnpIrp(PDEVICE_OBJECT top, UCHAR major, UCHAR minor) {
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (irp == nullptr) return nullptr;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->MinorFunction = minor;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  return irp;
}

// Sends a prepared request to the top of pdo's stack and waits.
NTSTATUS Send(PDEVICE_OBJECT pdo, PIRP irp, ULONG_PTR* information = nullptr) {
  NTSTATUS status = orb::kernel::CallAndWait(IoGetAttachedDeviceReference(pdo), irp);
  if (information != nullptr) *information = irp->IoStatus.Information;
  IoFreeIrp(irp);
  return status;
}

PCM_RESOURCE_LIST BuildList(const PciFunction& f, const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>& d) {
  if (d.empty()) return nullptr;
  size_t bytes = sizeof(CM_RESOURCE_LIST) + (d.size() - 1) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
  auto* list = static_cast<PCM_RESOURCE_LIST>(std::calloc(1, bytes));
  list->Count = 1;
  list->List[0].InterfaceType = PCIBus;
  list->List[0].BusNumber = f.busNumber;
  list->List[0].PartialResourceList.Version = 1;
  list->List[0].PartialResourceList.Revision = 1;
  list->List[0].PartialResourceList.Count = static_cast<ULONG>(d.size());
  // The list runs past its declared one-entry array: copy through bytes.
  std::memcpy(reinterpret_cast<char*>(list) + offsetof(CM_RESOURCE_LIST, List[0].PartialResourceList.PartialDescriptors),
              d.data(), d.size() * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR));
  return list;
}

void SetState(PDEVICE_OBJECT pdo, NodeState state) {
  auto it = M().nodes.find(pdo);
  if (it != M().nodes.end()) it->second.info.state = state;
  TreeChanged();
}

std::string QueryId(PDEVICE_OBJECT pdo, BUS_QUERY_ID_TYPE type, bool multi, std::vector<std::string>* all) {
  PIRP irp = NewPnpIrp(IoGetAttachedDeviceReference(pdo), IRP_MJ_PNP, IRP_MN_QUERY_ID);
  if (irp == nullptr) return {};
  IoGetNextIrpStackLocation(irp)->Parameters.QueryId.IdType = type;
  ULONG_PTR info = 0;
  NTSTATUS status = Send(pdo, irp, &info);
  auto* text = reinterpret_cast<WCHAR*>(info);
  std::vector<std::string> items;
  if (NT_SUCCESS(status)) items = SplitMulti(text, multi);
  if (text != nullptr) ExFreePool(text);
  if (all != nullptr) *all = items;
  return items.empty() ? std::string() : items.front();
}

std::string QueryText(PDEVICE_OBJECT pdo, DEVICE_TEXT_TYPE type) {
  PIRP irp = NewPnpIrp(IoGetAttachedDeviceReference(pdo), IRP_MJ_PNP, IRP_MN_QUERY_DEVICE_TEXT);
  if (irp == nullptr) return {};
  IoGetNextIrpStackLocation(irp)->Parameters.QueryDeviceText.DeviceTextType = type;
  ULONG_PTR info = 0;
  NTSTATUS status = Send(pdo, irp, &info);
  auto* text = reinterpret_cast<WCHAR*>(info);
  std::string out;
  if (NT_SUCCESS(status) && text != nullptr) out = SplitMulti(text, false).empty() ? "" : SplitMulti(text, false)[0];
  if (text != nullptr) ExFreePool(text);
  return out;
}

void WriteInstanceValues(const Node& n);

constexpr char kChildClass[] = "{4D36E97D-E325-11CE-BFC1-08002BE10318}";

// A child's driver key: the one its instance key holds from an earlier
// start (the children of several cards may come up in any order), else the
// first number no device of the machine has had.
std::string ChildDriverKey(const std::string& instancePath) {
  Manager& m = M();
  char stored[64] = "";
  DWORD size = sizeof stored;
  const std::string instance = "System\\CurrentControlSet\\Enum\\" + instancePath;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, instance.c_str(), 0, KEY_READ, &key) == 0) {
    DWORD type = 0;
    const bool found = RegQueryValueExA(key, "Driver", nullptr, &type, reinterpret_cast<BYTE*>(stored), &size) == 0 &&
                       type == REG_SZ && size < sizeof stored;
    RegCloseKey(key);
    stored[sizeof stored - 1] = '\0';
    if (found && std::strncmp(stored, kChildClass, std::strlen(kChildClass)) == 0) return stored;
  }
  for (;;) {
    char key[64];
    std::snprintf(key, sizeof key, "%s\\%04lu", kChildClass, static_cast<unsigned long>(m.childKeys++));
    HKEY existing = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("System\\CurrentControlSet\\Control\\Class\\" + std::string(key)).c_str(), 0,
                      KEY_READ, &existing) != 0)
      return key;
    RegCloseKey(existing);
  }
}

// Takes in a child reported by its parent: ids, text, capabilities, start.
void AcceptChild(PDEVICE_OBJECT parent, PDEVICE_OBJECT child) {
  Manager& m = M();
  Node node;
  node.info.pdo = child;
  node.info.parent = parent;
  m.nodes[child] = node;
  m.order.push_back(child);
  m.nodes[parent].children.push_back(child);
  Node& n = m.nodes[child];
  n.info.deviceId = QueryId(child, BusQueryDeviceID, false, nullptr);
  n.info.instanceId = QueryId(child, BusQueryInstanceID, false, nullptr);
  n.info.instancePath = n.info.deviceId + "\\" + n.info.instanceId;
  n.driverKey = ChildDriverKey(n.info.instancePath);
  QueryId(child, BusQueryHardwareIDs, true, &n.info.hardwareIds);
  QueryId(child, BusQueryCompatibleIDs, true, nullptr);
  n.info.description = QueryText(child, DeviceTextDescription);
  WriteInstanceValues(n);
  DEVICE_CAPABILITIES caps{};
  caps.Size = sizeof caps;
  caps.Version = 1;
  caps.Address = 0xFFFFFFFF;
  PIRP irp = NewPnpIrp(IoGetAttachedDeviceReference(child), IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES);
  if (irp != nullptr) {
    IoGetNextIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities = &caps;
    if (NT_SUCCESS(Send(child, irp))) n.info.address = caps.Address;
  }
  NTSTATUS status = orb::kernel::SendPnp(child, IRP_MN_START_DEVICE);
  m.nodes[child].info.state = NT_SUCCESS(status) ? NodeState::kStarted : NodeState::kFailed;
  TreeChanged();
}

void ForgetNode(PDEVICE_OBJECT pdo);

std::string EnumKey(const Node& n) {
  return "System\\CurrentControlSet\\Enum\\" + n.info.instancePath + "\\Device Parameters";
}

// What the manager knows of a device, in its instance key as the device
// installation services read it: its driver key and setup class (the
// class part of the driver key), hardware ids and description.
void WriteInstanceValues(const Node& n) {
  HKEY key = nullptr;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, ("System\\CurrentControlSet\\Enum\\" + n.info.instancePath).c_str(), &key) != 0)
    return;
  auto text = [&](const char* name, const std::string& value, DWORD type) {
    RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(value.data()),
                   static_cast<DWORD>(value.size() + 1));
  };
  if (!n.driverKey.empty()) {
    text("Driver", n.driverKey, REG_SZ);
    text("ClassGUID", n.driverKey.substr(0, n.driverKey.find('\\')), REG_SZ);
  }
  if (!n.info.description.empty()) text("DeviceDesc", n.info.description, REG_SZ);
  std::string ids;
  for (const std::string& id : n.info.hardwareIds) ids += id + '\0';
  if (!ids.empty()) text("HardwareID", ids, REG_MULTI_SZ);
  RegCloseKey(key);
}

void Worker() {
  Manager& m = M();
  for (;;) {
    std::unique_lock<std::mutex> g(m.qlock);
    m.qcv.wait(g, [&] { return !m.queue.empty(); });
    PDEVICE_OBJECT pdo = m.queue.front();
    m.queue.pop_front();
    g.unlock();
    orb::kernel::EnumerateDevice(pdo);
    g.lock();
    --m.busy;
    m.qcv.notify_all();
  }
}

}  // namespace

namespace orb::kernel {

PDRIVER_OBJECT CreateDriverObject(const std::string& serviceName) {
  auto* driver = static_cast<PDRIVER_OBJECT>(std::calloc(1, sizeof(DRIVER_OBJECT)));
  auto* ext = static_cast<PDRIVER_EXTENSION>(std::calloc(1, sizeof(DRIVER_EXTENSION)));
  if (driver == nullptr || ext == nullptr) {
    std::free(driver);
    std::free(ext);
    return nullptr;
  }
  driver->Type = IO_TYPE_DRIVER;
  driver->Size = sizeof(DRIVER_OBJECT);
  driver->DriverExtension = ext;
  ext->DriverObject = driver;
  std::string name = "\\Driver\\" + serviceName;
  auto* buf = static_cast<WCHAR*>(std::calloc(name.size() + 1, sizeof(WCHAR)));
  auto* svc = static_cast<WCHAR*>(std::calloc(serviceName.size() + 1, sizeof(WCHAR)));
  std::copy(name.begin(), name.end(), buf);
  std::copy(serviceName.begin(), serviceName.end(), svc);
  RtlInitUnicodeString(&driver->DriverName, buf);
  RtlInitUnicodeString(&ext->ServiceKeyName, svc);
  return driver;
}

void DeleteDriverObject(PDRIVER_OBJECT driver) {
  if (driver == nullptr) return;
  std::free(driver->DriverName.Buffer);
  if (driver->DriverExtension != nullptr) std::free(driver->DriverExtension->ServiceKeyName.Buffer);
  std::free(driver->DriverExtension);
  std::free(driver);
}

bool UnloadDriver(PDRIVER_OBJECT driver) {
  PDRIVER_UNLOAD unload = driver->DriverUnload;
  if (unload == nullptr) return false;
  unload(driver);
  return true;
}

PDEVICE_OBJECT CreatePciDevice(const PciFunction& function) {
  Manager& m = M();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  if (m.pciDriver == nullptr) {
    m.pciDriver = CreateDriverObject("PCI");
    m.pciDriver->MajorFunction[IRP_MJ_PNP] = PciPnp;
    m.pciDriver->MajorFunction[IRP_MJ_POWER] = PciPower;
  }
  PDEVICE_OBJECT pdo = nullptr;
  if (!NT_SUCCESS(IoCreateDevice(m.pciDriver, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, FILE_AUTOGENERATED_DEVICE_NAME,
                                 FALSE, &pdo)))
    return nullptr;
  pdo->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
  Node n;
  n.info.pdo = pdo;
  n.info.instancePath = function.instancePath;
  n.info.deviceId = function.instancePath.substr(0, function.instancePath.rfind('\\'));
  n.info.instanceId = function.instancePath.substr(function.instancePath.rfind('\\') + 1);
  n.info.hardwareIds = {n.info.deviceId};
  n.driverKey = function.driverKey;
  n.function = function;
  m.nodes[pdo] = n;
  m.order.push_back(pdo);
  HKEY key;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, EnumKey(n).c_str(), &key) == 0) RegCloseKey(key);
  if (!n.driverKey.empty() &&
      RegCreateKeyA(HKEY_LOCAL_MACHINE, ("System\\CurrentControlSet\\Control\\Class\\" + n.driverKey).c_str(),
                    &key) == 0)
    RegCloseKey(key);
  WriteInstanceValues(n);
  TreeChanged();
  return pdo;
}

void DeletePciDevice(PDEVICE_OBJECT pdo) {
  Manager& m = M();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  auto it = m.nodes.find(pdo);
  if (it == m.nodes.end() || pdo->DriverObject != m.pciDriver) return;
  for (PDEVICE_OBJECT child : std::vector<PDEVICE_OBJECT>(it->second.children)) ForgetNode(child);
  m.nodes.erase(pdo);
  m.order.erase(std::remove(m.order.begin(), m.order.end(), pdo), m.order.end());
  IoDeleteDevice(pdo);
  TreeChanged();
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  std::lock_guard<std::recursive_mutex> g(M().lock);
  if (driver->DriverExtension == nullptr || driver->DriverExtension->AddDevice == nullptr)
    return STATUS_INVALID_DEVICE_REQUEST;
  NTSTATUS status = driver->DriverExtension->AddDevice(driver, pdo);
  if (!NT_SUCCESS(status)) SetState(pdo, NodeState::kFailed);
  return status;
}

NTSTATUS SendPnp(PDEVICE_OBJECT pdo, UCHAR minor) {
  std::lock_guard<std::recursive_mutex> g(M().lock);
  PIRP irp = NewPnpIrp(IoGetAttachedDeviceReference(pdo), IRP_MJ_PNP, minor);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  return Send(pdo, irp);
}

NTSTATUS StartDevice(PDEVICE_OBJECT pdo) {
  Manager& m = M();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  auto it = m.nodes.find(pdo);
  if (it == m.nodes.end()) return STATUS_NO_SUCH_DEVICE;
  PIRP irp = NewPnpIrp(IoGetAttachedDeviceReference(pdo), IRP_MJ_PNP, IRP_MN_START_DEVICE);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  PCM_RESOURCE_LIST raw = BuildList(it->second.function, it->second.function.raw);
  PCM_RESOURCE_LIST translated = BuildList(it->second.function, it->second.function.translated);
  IoGetNextIrpStackLocation(irp)->Parameters.StartDevice.AllocatedResources = raw;
  IoGetNextIrpStackLocation(irp)->Parameters.StartDevice.AllocatedResourcesTranslated = translated;
  NTSTATUS status = Send(pdo, irp);
  std::free(raw);
  std::free(translated);
  SetState(pdo, NT_SUCCESS(status) ? NodeState::kStarted : NodeState::kFailed);
  if (NT_SUCCESS(status)) EnumerateDevice(pdo);
  return status;
}

NTSTATUS StopDevice(PDEVICE_OBJECT pdo) {
  std::lock_guard<std::recursive_mutex> g(M().lock);
  NTSTATUS status = SendPnp(pdo, IRP_MN_QUERY_STOP_DEVICE);
  if (!NT_SUCCESS(status)) {
    SendPnp(pdo, IRP_MN_CANCEL_STOP_DEVICE);
    return status;
  }
  status = SendPnp(pdo, IRP_MN_STOP_DEVICE);
  SetState(pdo, NodeState::kStopped);
  return status;
}

}  // namespace orb::kernel

namespace {
void ForgetNode(PDEVICE_OBJECT pdo) {
  Manager& m = M();
  auto it = m.nodes.find(pdo);
  if (it == m.nodes.end()) return;
  for (PDEVICE_OBJECT child : it->second.children) ForgetNode(child);
  m.nodes.erase(pdo);
  m.order.erase(std::remove(m.order.begin(), m.order.end(), pdo), m.order.end());
  TreeChanged();
}

NTSTATUS RemoveTree(PDEVICE_OBJECT pdo, bool surprise) {
  Manager& m = M();
  std::vector<PDEVICE_OBJECT> children = m.nodes[pdo].children;
  for (PDEVICE_OBJECT child : children) RemoveTree(child, surprise);
  if (surprise) orb::kernel::SendPnp(pdo, IRP_MN_SURPRISE_REMOVAL);
  NTSTATUS status = orb::kernel::SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
  SetState(pdo, NodeState::kRemoved);
  return status;
}
}  // namespace

namespace orb::kernel {

NTSTATUS RemoveDevice(PDEVICE_OBJECT pdo) {
  Manager& m = M();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  if (m.nodes.count(pdo) == 0) return STATUS_NO_SUCH_DEVICE;
  NTSTATUS status = SendPnp(pdo, IRP_MN_QUERY_REMOVE_DEVICE);
  if (!NT_SUCCESS(status)) {
    SendPnp(pdo, IRP_MN_CANCEL_REMOVE_DEVICE);
    return status;
  }
  status = RemoveTree(pdo, false);
  // Children go with their parent's function device; the PCI device stays
  // known to the bus.
  for (PDEVICE_OBJECT child : std::vector<PDEVICE_OBJECT>(m.nodes[pdo].children)) ForgetNode(child);
  m.nodes[pdo].children.clear();
  return status;
}

NTSTATUS SurpriseRemoveDevice(PDEVICE_OBJECT pdo) {
  Manager& m = M();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  if (m.nodes.count(pdo) == 0) return STATUS_NO_SUCH_DEVICE;
  NTSTATUS status = RemoveTree(pdo, true);
  for (PDEVICE_OBJECT child : std::vector<PDEVICE_OBJECT>(m.nodes[pdo].children)) ForgetNode(child);
  m.nodes[pdo].children.clear();
  return status;
}

NTSTATUS EnumerateDevice(PDEVICE_OBJECT pdo) {
  Manager& m = M();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  auto it = m.nodes.find(pdo);
  if (it == m.nodes.end() || it->second.info.state != NodeState::kStarted) return STATUS_INVALID_DEVICE_STATE;
  PIRP irp = NewPnpIrp(IoGetAttachedDeviceReference(pdo), IRP_MJ_PNP, IRP_MN_QUERY_DEVICE_RELATIONS);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  IoGetNextIrpStackLocation(irp)->Parameters.QueryDeviceRelations.Type = BusRelations;
  ULONG_PTR info = 0;
  NTSTATUS status = Send(pdo, irp, &info);
  auto* rel = reinterpret_cast<PDEVICE_RELATIONS>(info);
  if (NT_SUCCESS(status) && rel != nullptr) {
    for (ULONG i = 0; i < rel->Count; ++i) {
      PDEVICE_OBJECT child = rel->Objects[i];
      if (m.nodes.count(child) == 0) AcceptChild(pdo, child);
    }
  }
  if (rel != nullptr) ExFreePool(rel);
  return status;
}

void SetSystemPower(SYSTEM_POWER_STATE state) {
  Manager& m = M();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  std::vector<PDEVICE_OBJECT> order = m.order;
  if (state != PowerSystemWorking) std::reverse(order.begin(), order.end());
  for (PDEVICE_OBJECT pdo : order) {
    auto it = m.nodes.find(pdo);
    if (it == m.nodes.end() || it->second.info.state == NodeState::kRemoved ||
        it->second.info.state == NodeState::kFailed)
      continue;
    PIRP irp = NewPnpIrp(IoGetAttachedDeviceReference(pdo), IRP_MJ_POWER, IRP_MN_SET_POWER);
    if (irp == nullptr) continue;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->Parameters.Power.Type = SystemPowerState;
    next->Parameters.Power.State.SystemState = state;
    next->Parameters.Power.ShutdownType = 0;
    Send(pdo, irp);
  }
}

std::uint64_t DeviceTreeChanges() {
  TreeChanges& t = Tree();
  std::lock_guard<std::mutex> g(t.lock);
  return t.count;
}

void WaitForDeviceTreeChange(std::uint64_t seen) {
  TreeChanges& t = Tree();
  std::unique_lock<std::mutex> g(t.lock);
  t.changed.wait(g, [&] { return t.count != seen; });
}

void WakeDeviceTreeWatchers() { TreeChanged(); }

void WaitForPnpIdle() {
  Manager& m = M();
  std::unique_lock<std::mutex> g(m.qlock);
  m.qcv.wait(g, [&] { return m.busy == 0; });
}

std::vector<NodeInfo> DeviceNodes() {
  Manager& m = M();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  std::vector<NodeInfo> out;
  for (PDEVICE_OBJECT pdo : m.order) out.push_back(m.nodes[pdo].info);
  return out;
}

void ResetPnp() {
  WaitForPnpIdle();
  Manager& m = M();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  for (auto& [pdo, node] : m.nodes) {
    if (pdo->DriverObject == m.pciDriver) IoDeleteDevice(pdo);
  }
  m.nodes.clear();
  m.order.clear();
  // The next start finds each child's driver key in its instance key.
  m.childKeys = 0;
  TreeChanged();
}

}  // namespace orb::kernel

void IoInvalidateDeviceRelations(PDEVICE_OBJECT DeviceObject, DEVICE_RELATION_TYPE Type) {
  if (Type != BusRelations || DeviceObject == nullptr) return;
  Manager& m = M();
  static std::once_flag started;
  std::call_once(started, [] { std::thread(Worker).detach(); });
  std::lock_guard<std::mutex> g(m.qlock);
  m.queue.push_back(DeviceObject);
  ++m.busy;
  m.qcv.notify_all();
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return IoCallDriver(DeviceObject, Irp); }
void PoStartNextPowerIrp(PIRP Irp) { (void)Irp; }
POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State) {
  (void)DeviceObject;
  (void)Type;
  return State;
}

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK DesiredAccess,
                                 PHKEY DevInstRegKey) {
  (void)DesiredAccess;
  Manager& m = M();
  std::string path;
  {
    std::lock_guard<std::recursive_mutex> g(m.lock);
    auto it = m.nodes.find(DeviceObject);
    if (it == m.nodes.end()) return STATUS_INVALID_PARAMETER;
    if (DevInstKeyType == PLUGPLAY_REGKEY_DEVICE)
      path = EnumKey(it->second);
    else if (DevInstKeyType == PLUGPLAY_REGKEY_DRIVER)
      path = "System\\CurrentControlSet\\Control\\Class\\" + it->second.driverKey;
    else
      return STATUS_INVALID_PARAMETER;
  }
  return RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), DevInstRegKey) == 0 ? STATUS_SUCCESS
                                                                             : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, ULONG DeviceProperty, ULONG BufferLength,
                             PVOID PropertyBuffer, PULONG ResultLength) {
  if (DeviceProperty != DevicePropertyDriverKeyName) return STATUS_INVALID_PARAMETER;
  Manager& m = M();
  std::lock_guard<std::recursive_mutex> g(m.lock);
  auto it = m.nodes.find(DeviceObject);
  if (it == m.nodes.end()) return STATUS_INVALID_PARAMETER;
  const std::u16string w = orb::kernel::Wide(it->second.driverKey);
  ULONG need = static_cast<ULONG>((w.size() + 1) * sizeof(WCHAR));  // with its NUL
  if (ResultLength != nullptr) *ResultLength = need;
  if (BufferLength < need || PropertyBuffer == nullptr) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(PropertyBuffer, w.data(), need);
  return STATUS_SUCCESS;
}
