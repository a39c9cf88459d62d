// The drivers of the boards' child devices. ORBCORE's bus reports a COM-port
// device per digital modem (CVN_BASE\CVNSERIAL) and a RAS WAN device per adapter
// (CVN_BASE\CVNBEARER on the ISDN cards, CVN_BASE\CVNMODEM on the modem cards). The
// plug and play manager starts them without a function driver; this service
// does what the device installer and the system do next:
// - installs a device the first time it sees it in this run: its Service in
//   the device's Enum key and the values its driver reads, as the setup's
//   co-installers write them (the COM port's VAVCardId, StackName and
//   CardType in its driver key, PortName in its device key; the WAN device's
//   VAVCardId, AdapterNumber, CardType, DigitalModem, IdleTimeout,
//   FilterStack0-3 and CallingFilterList in its driver key);
// - loads the service's driver when it is not loaded yet;
// - COM ports: the driver's add device on the child, then a start on its
//   stack; WAN devices: an instance of the miniport initialised on the
//   device's driver key, under the host's own small WAN protocol (wanlink.cpp).
//
// Choices made where the setup leaves the machine open:
// - The child devices' driver keys are numbered by the plug and play manager
//   in the order it finds them, so they are written again at every start.
// - A COM port keeps the PortName its device key has (the key follows the
//   device's instance path); a new one takes the lowest free COMn from COM3.
// - A COM port's stack is the COM-port driver's own default stack
//   (SDM___SERD_DFLT, which the driver stores on the adapter with its first
//   port), since the host creates no stacks in the board store; a WAN
//   device's filter stacks are named as the RAS co-installer names them
//   (SISDN_CNDI_<number><port>0, SDM___CNDI_<number>00) and the instance
//   works without them when the store lacks them. IdleTimeout 0 and an empty
//   CallingFilterList are the values of a fresh installation.
// - New children are looked for after each pass of the plug and play
//   manager, every 20 ms while the host runs (the manager tells nobody);
//   a WAN instance whose device has gone is halted then.
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "config/cards.h"
#include "host_internal.h"
#include "kernel/iomgr.h"
#include "kernel/ndis.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "win32/registry.h"

namespace orb::host::detail {
namespace {

constexpr const char* kEnum = "System\\CurrentControlSet\\Enum\\";
constexpr const char* kCardKeys = "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters\\Card";
constexpr const char* kSerialStack = "SDM___SERD_DFLT";

struct ChildService {
  const char* deviceId;
  const char* service;
  bool wan;
};
const ChildService kChildServices[] = {
    {"CVN_BASE\\CVNSERIAL", "Cvnserial", false},
    {"CVN_BASE\\CVNBEARER", "CVNBEARER", true},
    {"CVN_BASE\\CVNMODEM", "CVNMODEM", true},
};

struct Child {
  PDEVICE_OBJECT pdo = nullptr;
  ULONG card = 0;
  std::string deviceId;
  std::string service;
  std::string portName;           // COM ports
  PDEVICE_OBJECT device = nullptr;  // the COM port's device on the child's stack
  orb::ndis::Miniport* miniport = nullptr;
  orb::ndis::WanProtocol* protocol = nullptr;  // the host's WAN protocol above the instance
  std::vector<std::string> stacks;             // a WAN instance's filter stacks, per port
  NTSTATUS status = STATUS_SUCCESS;
  bool running = false;
  ULONG links = 0;  // a WAN instance's line count, as it answers it
};

struct State {
  std::mutex lock;  // children
  std::condition_variable wake;
  bool stopping = false;
  std::thread worker;
  std::vector<Child> children;
  std::set<PDEVICE_OBJECT> seen;
};

State& S() {
  static State s;
  return s;
}

bool SetDword(HKEY key, const char* name, DWORD v) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) == 0;
}
bool SetText(HKEY key, const char* name, const std::string& v, DWORD type = REG_SZ) {
  return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(v.c_str()),
                        static_cast<DWORD>(v.size() + 1)) == 0;
}
std::string QueryText(HKEY key, const char* name) {
  char text[256];
  DWORD type = 0, size = sizeof text - 1;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != 0 || type != REG_SZ)
    return {};
  text[size] = 0;
  return text;
}
ULONG CardDword(ULONG card, const char* name) {
  HKEY key = nullptr;
  DWORD v = 0, type = 0, size = 4;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kCardKeys + std::to_string(card)).c_str(), 0, KEY_READ, &key) != 0) return 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != 0 || type != REG_DWORD)
    v = 0;
  RegCloseKey(key);
  return v;
}

// The number after the last backslash of the device's driver-key name.
ULONG DriverKeyNumber(PDEVICE_OBJECT pdo) {
  WCHAR name[128] = {};
  ULONG got = 0;
  if (!NT_SUCCESS(IoGetDeviceProperty(pdo, DevicePropertyDriverKeyName, sizeof name, name, &got))) return 0;
  std::string text;
  for (const WCHAR* c = name; *c; ++c) text.push_back(static_cast<char>(*c));
  return static_cast<ULONG>(std::strtoul(text.substr(text.find_last_of('\\') + 1).c_str(), nullptr, 10));
}

// The card's ISDN ports (basic rate first, else primary rate).
ULONG IsdnPorts(ULONG cardType) {
  INT row = CFGFindCardType(cardType);
  const CFG_CARD_TYPE* t = row > 0 ? CFGCardType(static_cast<DWORD>(row)) : nullptr;
  if (t == nullptr) return 1;
  return t->Desc.Ports[CFG_KIND_BRI] != 0 ? t->Desc.Ports[CFG_KIND_BRI] : t->Desc.Ports[CFG_KIND_PRI];
}

// The values the COM-port driver reads.
bool InstallSerial(Child& c, ULONG card, ULONG cardType) {
  HKEY key = nullptr;
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(c.pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key))) return false;
  bool ok = SetDword(key, "VAVCardId", card) && SetText(key, "StackName", kSerialStack) &&
            SetDword(key, "CardType", cardType);
  RegCloseKey(key);
  if (!ok || !NT_SUCCESS(IoOpenDeviceRegistryKey(c.pdo, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &key))) return false;
  ok = SetText(key, "PortName", c.portName);
  RegCloseKey(key);
  return ok;
}

// The values the WAN miniport reads.
bool InstallWan(Child& c, ULONG card, ULONG cardType) {
  bool modem = c.service == "CVNMODEM";
  ULONG number = DriverKeyNumber(c.pdo);
  HKEY key = nullptr;
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(c.pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key))) return false;
  bool ok = SetDword(key, "VAVCardId", card) && SetDword(key, "AdapterNumber", number) &&
            SetDword(key, "CardType", cardType) &&
            SetDword(key, "DigitalModem", modem ? CardDword(card, "DigitalModems") : 0) &&
            SetDword(key, "IdleTimeout", 0) &&
            RegSetValueExA(key, "CallingFilterList", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(""), 1) == 0;
  ULONG ports = modem ? 1 : std::min<ULONG>(IsdnPorts(cardType), 4);
  for (ULONG i = 0; ok && i < 4; ++i) {
    char value[16], name[20] = "";
    std::snprintf(value, sizeof value, "FilterStack%u", static_cast<unsigned>(i));
    if (i < ports)
      std::snprintf(name, sizeof name, "%s_CNDI_%02X%01u0", modem ? "SDM__" : "SISDN", static_cast<unsigned>(number & 0xFF),
                    static_cast<unsigned>(modem ? 0 : i));
    ok = SetText(key, value, name);
    if (i < ports) c.stacks.push_back(name);
  }
  RegCloseKey(key);
  return ok;
}

// The COM port's name: the one its device key has, else the lowest free COMn
// from COM3.
std::string PortNameOf(PDEVICE_OBJECT pdo, std::set<std::string>& taken) {
  HKEY key = nullptr;
  std::string name;
  if (NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key))) {
    name = QueryText(key, "PortName");
    RegCloseKey(key);
  }
  if (!name.empty() && taken.insert(name).second) return name;
  for (int n = 3;; ++n) {
    name = "COM" + std::to_string(n);
    if (taken.insert(name).second) return name;
  }
}

void StartSerial(Child& c) {
  PDRIVER_OBJECT driver = LoadedDriver(c.service);
  if (driver == nullptr || driver->DriverExtension->AddDevice == nullptr) {
    c.status = STATUS_UNSUCCESSFUL;
    return;
  }
  c.status = orb::kernel::AddDevice(driver, c.pdo);
  if (!NT_SUCCESS(c.status)) return;
  c.device = c.pdo->AttachedDevice;
  c.status = orb::kernel::SendPnp(c.pdo, IRP_MN_START_DEVICE);
  c.running = NT_SUCCESS(c.status);
}

void StartWan(Child& c) {
  PDRIVER_OBJECT driver = LoadedDriver(c.service);
  HKEY key = nullptr;
  if (driver == nullptr || !orb::ndis::IsRegistered(driver) ||
      !NT_SUCCESS(IoOpenDeviceRegistryKey(c.pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key))) {
    c.status = STATUS_UNSUCCESSFUL;
    return;
  }
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  c.protocol = AttachWan(c.card, c.service, c.stacks);
  c.miniport = orb::ndis::Initialize(driver, key, c.protocol, &status);
  RegCloseKey(key);
  c.status = static_cast<NTSTATUS>(status);
  c.running = c.miniport != nullptr;
  ULONG count = 0, written = 0, needed = 0;
  if (c.running && orb::ndis::Query(c.miniport, OID_WAN_LINE_COUNT, &count, sizeof count, &written, &needed) ==
                       NDIS_STATUS_SUCCESS)
    c.links = count;
  if (c.running && !WanStarted(c.protocol, c.miniport, c.links)) c.status = STATUS_UNSUCCESSFUL;
  if (!c.running) {
    DetachWan(c.protocol);
    c.protocol = nullptr;
  }
}

// Installs, loads and starts the children found since the last pass.
void BindNew() {
  State& s = S();
  std::vector<orb::kernel::NodeInfo> nodes = orb::kernel::DeviceNodes();
  // Children that are gone (their adapter went down) take their WAN
  // instance with them; a device object made later at the same address is
  // a new child.
  std::vector<orb::ndis::WanProtocol*> orphans;
  {
    std::set<PDEVICE_OBJECT> present;
    for (const orb::kernel::NodeInfo& n : nodes)
      if (n.state == orb::kernel::NodeState::kStarted) present.insert(n.pdo);
    std::lock_guard<std::mutex> g(s.lock);
    for (auto it = s.children.begin(); it != s.children.end();) {
      if (present.count(it->pdo) != 0) {
        ++it;
        continue;
      }
      if (it->protocol != nullptr) orphans.push_back(it->protocol);
      it = s.children.erase(it);
    }
    for (auto it = s.seen.begin(); it != s.seen.end();) it = present.count(*it) != 0 ? std::next(it) : s.seen.erase(it);
  }
  for (orb::ndis::WanProtocol* p : orphans) DetachWan(p);
  std::vector<orb::kernel::NodeInfo> found;
  std::set<std::string> taken;
  for (const orb::kernel::NodeInfo& n : nodes) {
    if (n.parent == nullptr || n.state != orb::kernel::NodeState::kStarted) continue;
    std::lock_guard<std::mutex> g(s.lock);
    if (s.seen.count(n.pdo) != 0) {
      for (const Child& c : s.children)
        if (!c.portName.empty()) taken.insert(c.portName);
      continue;
    }
    found.push_back(n);
  }
  for (const orb::kernel::NodeInfo& n : found) {
    Child c;
    c.pdo = n.pdo;
    c.deviceId = n.deviceId;
    ULONG card = 0, cardType = 0;
    const ChildService* service = nullptr;
    for (const ChildService& cs : kChildServices)
      if (strcasecmp(cs.deviceId, n.deviceId.c_str()) == 0) service = &cs;
    {
      std::lock_guard<std::mutex> g(s.lock);
      s.seen.insert(n.pdo);
    }
    if (service == nullptr || !CardOfBoard(n.parent, &card, &cardType)) continue;
    c.card = card;
    c.service = service->service;
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, (kEnum + n.instancePath).c_str(), &key) == 0) {
      SetText(key, "Service", c.service);
      RegCloseKey(key);
    }
    if (!service->wan) c.portName = PortNameOf(n.pdo, taken);
    bool installed = service->wan ? InstallWan(c, card, cardType) : InstallSerial(c, card, cardType);
    NTSTATUS loaded = installed ? LoadServiceDriver(c.service) : STATUS_UNSUCCESSFUL;
    if (loaded == STATUS_SUCCESS) Say("module driver %s loaded (driver of %s)\n", c.service.c_str(), c.deviceId.c_str());
    if (!installed) {
      c.status = STATUS_UNSUCCESSFUL;
    } else if (!NT_SUCCESS(loaded) && loaded != static_cast<NTSTATUS>(0xC000010E)) {
      c.status = loaded;
    } else if (service->wan) {
      StartWan(c);
    } else {
      StartSerial(c);
    }
    std::string what = c.portName.empty() ? c.deviceId : c.deviceId + " " + c.portName;
    if (c.running)
      Say("adapter %u: %s started with %s\n", static_cast<unsigned>(card), what.c_str(), c.service.c_str());
    else
      Say("adapter %u: %s not started with %s (status 0x%08X)\n", static_cast<unsigned>(card), what.c_str(),
          c.service.c_str(), static_cast<unsigned>(c.status));
    std::lock_guard<std::mutex> g(s.lock);
    s.children.push_back(std::move(c));
  }
}

void Worker() {
  State& s = S();
  std::unique_lock<std::mutex> g(s.lock);
  while (!s.stopping) {
    g.unlock();
    orb::kernel::WaitForPnpIdle();
    {
      std::lock_guard<std::recursive_mutex> plug(PlugLock());
      BindNew();
    }
    g.lock();
    s.wake.wait_for(g, std::chrono::milliseconds(20), [&] { return s.stopping; });
  }
}

// The system's shutdown request to a COM port's device.
void SendShutdown(PDEVICE_OBJECT device) {
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (irp == nullptr) return;
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_SHUTDOWN;
  orb::kernel::CallAndWait(device, irp);
  IoFreeIrp(irp);
}

}  // namespace

bool StartChildDrivers() {
  State& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  s.stopping = false;
  s.children.clear();
  s.seen.clear();
  try {
    s.worker = std::thread(Worker);
  } catch (const std::system_error&) {
    return false;  // no thread for the worker: the service does not start
  }
  return true;
}

void StopChildDrivers() {
  State& s = S();
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.stopping = true;
  }
  s.wake.notify_all();
  if (s.worker.joinable()) s.worker.join();
  std::vector<Child> children;
  {
    std::lock_guard<std::mutex> g(s.lock);
    children.swap(s.children);
    s.seen.clear();
  }
  for (Child& c : children) {
    if (c.running && c.device != nullptr) SendShutdown(c.device);
  }
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (it->protocol != nullptr) DetachWan(it->protocol);
  }
}

}  // namespace orb::host::detail

namespace orb::host {

std::vector<ChildDriverInfo> ChildDrivers() {
  detail::State& s = detail::S();
  std::lock_guard<std::mutex> g(s.lock);
  std::vector<ChildDriverInfo> out;
  for (const detail::Child& c : s.children) {
    ChildDriverInfo i;
    i.card = c.card;
    i.deviceId = c.deviceId;
    i.service = c.service;
    i.portName = c.portName;
    i.running = c.running;
    i.links = c.links;
    i.status = c.status;
    out.push_back(i);
  }
  return out;
}

}  // namespace orb::host
