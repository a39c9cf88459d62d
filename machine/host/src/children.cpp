// The boards' child devices: their installation and their drivers. ORBCORE's
// bus reports a COM-port device per digital modem (CVN_BASE\CVNSERIAL) and a
// RAS WAN device per adapter (CVN_BASE\CVNBEARER on the ISDN cards,
// CVN_BASE\CVNMODEM on the modem cards). The plug and play manager starts them
// without a function driver; this service does what the system does next:
// - the kernel side (the worker, after each pass of the plug and play
//   manager) finds each new child and gives it what its driver package
//   writes: the Service in its Enum key, its co-installer (CoInstallers32
//   in its driver key: CVNCOMINST.DLL for the COM ports, CVNRASINST.DLL for
//   the WAN devices) and the same library's page provider (EnumPropPages32,
//   with Characteristics 0x8: hidden, its page shows in its adapter's
//   sheet); a COM port gets its name (PortName in its device key) as the
//   ports' class installer gives it;
// - the user-mode side (the installer thread, as the user-mode plug and play
//   manager) installs each such device through the class installer
//   (SetupDiCallClassInstaller DIF_INSTALLDEVICE, quietly): its co-installer
//   writes the values the driver reads (the COM port's VAVCardId, StackName
//   and CardType, the WAN device's VAVCardId, AdapterNumber, CardType,
//   DigitalModem, IdleTimeout, FilterStack0-3 and CallingFilterList) and
//   makes its stacks in the card's store; the machine's installer then asks
//   for the device's start through \\.\PlugPlay;
// - that start (StartInstalledChild, on the device server's thread) loads the
//   service's driver when it is not loaded yet and starts it: COM ports: the
//   driver's add device on the child, then a start on its stack; WAN devices:
//   an instance of the miniport initialised on the device's driver key, under
//   the host's own small WAN protocol (wanlink.cpp). A property change's
//   restart of a WAN device halts its instance and initialises it again on
//   the values the device has then.
//
// Choices made where the setup leaves the machine open:
// - The child devices' driver keys are numbered by the plug and play manager
//   in the order it finds them, so they are installed again at every start.
// - A COM port keeps the PortName its device key has (the key follows the
//   device's instance path); a new one takes the lowest free COMn from COM3.
// - The installer thread holds none of the host's locks: what it asks of the
//   kernel goes through the device server as any process's requests do, and
//   the co-installers' libraries stay loaded once loaded (unloading a library
//   that reached the kernel's devices while the kernel runs is what the
//   loader lock must not wait on).
// - New children are looked for after each change of the device tree that
//   the plug and play manager announces (and its passes queued then are
//   done); a WAN instance whose device has gone is halted then.
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host_internal.h"
#include "kernel/iomgr.h"
#include "kernel/ndis.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "win32/clock.h"
#include "win32/error.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"
#include "win32/setupapi.h"

namespace orb::host::detail {
namespace {

constexpr const char* kEnum = "System\\CurrentControlSet\\Enum\\";

// What the driver packages of the child devices install.
struct ChildService {
  const char* deviceId;
  const char* service;
  const char* coInstaller;  // the CoInstallers32 entry
  const char* pages;        // the EnumPropPages32 entry
  const char* library;      // their library
  bool wan;
};
const ChildService kChildServices[] = {
    {"CVN_BASE\\CVNSERIAL", "Cvnserial", "CVNCOMINST.DLL,CVNPortsCoInstall", "CVNCOMINST.DLL,CVNPortsPropPage",
     "CVNCOMINST.DLL", false},
    {"CVN_BASE\\CVNBEARER", "CVNBEARER", "CVNRASINST.DLL,CVNWanCoInstall", "CVNRASINST.DLL,CVNWanPropPage",
     "CVNRASINST.DLL", true},
    {"CVN_BASE\\CVNMODEM", "CVNMODEM", "CVNRASINST.DLL,CVNWanCoInstall", "CVNRASINST.DLL,CVNWanPropPage",
     "CVNRASINST.DLL", true},
};
// A hidden device (NCF_HIDDEN): its pages come with its adapter's.
constexpr DWORD kHidden = 0x8;

struct Child {
  PDEVICE_OBJECT pdo = nullptr;
  ULONG card = 0;
  std::string deviceId;
  std::string instancePath;
  std::string service;
  const char* library = nullptr;  // the co-installer's
  bool wan = false;
  std::string portName;           // COM ports
  PDEVICE_OBJECT device = nullptr;  // the COM port's device on the child's stack
  orb::ndis::Miniport* miniport = nullptr;
  orb::ndis::WanProtocol* protocol = nullptr;  // the host's WAN protocol above the instance
  NTSTATUS status = STATUS_SUCCESS;
  DWORD installError = 0;
  bool running = false;
  bool installing = false;  // the installer has taken it
  bool started = false;     // its start was asked for
  ULONG links = 0;  // a WAN instance's line count, as it answers it
};

struct State {
  std::mutex lock;  // children, waiting, processed
  std::condition_variable queued;
  // Told when a pass has looked for new children and when an installation
  // has ended.
  std::condition_variable settled;
  std::uint64_t processed = 0;  // the tree's changes up to which new children were looked for
  bool stopping = false;
  std::thread worker;
  std::thread installer;
  std::vector<Child> children;  // installed (running or not)
  std::vector<Child> waiting;   // found, waiting for or in their installation
  std::set<PDEVICE_OBJECT> seen;
};

State& S() {
  static State s;
  return s;
}

bool SetText(HKEY key, const char* name, const std::string& v, DWORD type = REG_SZ) {
  return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(v.c_str()),
                        static_cast<DWORD>(v.size() + 1)) == 0;
}
// The longest name value read (a filter stack's, a port's), with its NUL.
constexpr DWORD kNameLimit = 255;

// What the device's driver package writes: its service, its co-installer,
// its property-page provider (a hidden device's pages come with its
// adapter's) and, for a COM port, its name.
bool WritePackage(const Child& c, const ChildService& cs) {
  orb::registry::ScopedKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, kEnum + c.instancePath, MAXIMUM_ALLOWED) != 0) return false;
  bool ok = SetText(key.get(), "Service", cs.service);
  key.Reset();
  if (!ok || !NT_SUCCESS(IoOpenDeviceRegistryKey(c.pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, key.Receive())))
    return false;
  std::string entry = std::string(cs.coInstaller) + '\0';
  ok = SetText(key.get(), "CoInstallers32", entry, REG_MULTI_SZ) && SetText(key.get(), "EnumPropPages32", cs.pages) &&
       RegSetValueExA(key.get(), "Characteristics", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kHidden),
                      sizeof kHidden) == 0;
  key.Reset();
  if (!ok || c.portName.empty()) return ok;
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(c.pdo, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, key.Receive()))) return false;
  return SetText(key.get(), "PortName", c.portName);
}

// The filter stacks a WAN device's values name (FilterStack0-3, the empty
// ones left out), for the host's WAN protocol.
std::vector<std::string> FilterStacks(PDEVICE_OBJECT pdo) {
  std::vector<std::string> stacks;
  orb::registry::ScopedKey key;
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, key.Receive()))) return stacks;
  for (int i = 0; i < 4; ++i) {
    std::string name;
    orb::registry::QueryText(key.get(), ("FilterStack" + std::to_string(i)).c_str(), kNameLimit, &name);
    if (!name.empty()) stacks.push_back(name);
  }
  return stacks;
}

// The COM port's name: the one its device key has, else the lowest free COMn
// from COM3.
std::string PortNameOf(PDEVICE_OBJECT pdo, std::set<std::string>& taken) {
  orb::registry::ScopedKey key;
  std::string name;
  if (NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_READ, key.Receive())))
    orb::registry::QueryText(key.get(), "PortName", kNameLimit, &name);
  key.Reset();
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
  if (driver != nullptr && !orb::ndis::IsRegistered(driver)) {
    // The miniport ended its registration when its last instance halted (a
    // restart of its only device): as the system does, the driver is
    // unloaded and loaded again for the next instance.
    const NTSTATUS unloaded = UnloadServiceDriver(c.service);
    const NTSTATUS loaded = NT_SUCCESS(unloaded) ? LoadServiceDriver(c.service) : unloaded;
    if (loaded == STATUS_SUCCESS) Say("module driver %s loaded again (driver of %s)\n", c.service.c_str(), c.deviceId.c_str());
    driver = NT_SUCCESS(loaded) ? LoadedDriver(c.service) : nullptr;
  }
  orb::registry::ScopedKey key;
  c.links = 0;
  if (driver == nullptr || !orb::ndis::IsRegistered(driver) ||
      !NT_SUCCESS(IoOpenDeviceRegistryKey(c.pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, key.Receive()))) {
    c.status = STATUS_UNSUCCESSFUL;
    return;
  }
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  c.protocol = AttachWan(c.card, c.service, FilterStacks(c.pdo));
  c.miniport = orb::ndis::Initialize(driver, key.get(), c.protocol, &status);
  key.Reset();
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

std::string What(const Child& c) { return c.portName.empty() ? c.deviceId : c.deviceId + " " + c.portName; }

// Finds the children new since the last pass and gives each what its driver
// package writes; the installer takes them from there.
void FindNew() {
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
    for (std::vector<Child>* list : {&s.children, &s.waiting}) {
      for (auto it = list->begin(); it != list->end();) {
        if (present.count(it->pdo) != 0) {
          ++it;
          continue;
        }
        if (it->protocol != nullptr) orphans.push_back(it->protocol);
        it = list->erase(it);
      }
    }
    for (auto it = s.seen.begin(); it != s.seen.end();) it = present.count(*it) != 0 ? std::next(it) : s.seen.erase(it);
  }
  for (orb::ndis::WanProtocol* p : orphans) DetachWan(p);
  std::vector<orb::kernel::NodeInfo> found;
  std::set<std::string> taken;
  {
    std::lock_guard<std::mutex> g(s.lock);
    for (const std::vector<Child>* list : {&s.children, &s.waiting})
      for (const Child& c : *list)
        if (!c.portName.empty()) taken.insert(c.portName);
    for (const orb::kernel::NodeInfo& n : nodes) {
      if (n.parent == nullptr || n.state != orb::kernel::NodeState::kStarted || s.seen.count(n.pdo) != 0) continue;
      s.seen.insert(n.pdo);
      found.push_back(n);
    }
  }
  bool queued = false;
  for (const orb::kernel::NodeInfo& n : found) {
    const ChildService* service = nullptr;
    for (const ChildService& cs : kChildServices)
      if (strcasecmp(cs.deviceId, n.deviceId.c_str()) == 0) service = &cs;
    Child c;
    ULONG cardType = 0;
    if (service == nullptr || !CardOfBoard(n.parent, &c.card, &cardType)) continue;
    c.pdo = n.pdo;
    c.deviceId = n.deviceId;
    c.instancePath = n.instancePath;
    c.service = service->service;
    c.library = service->library;
    c.wan = service->wan;
    if (!c.wan) c.portName = PortNameOf(n.pdo, taken);
    const bool written = WritePackage(c, *service);
    if (!written) {
      c.status = STATUS_UNSUCCESSFUL;
      Say("adapter %u: %s: its driver package could not be written\n", static_cast<unsigned>(c.card), What(c).c_str());
    }
    std::lock_guard<std::mutex> g(s.lock);
    (written ? s.waiting : s.children).push_back(std::move(c));
    queued |= written;
  }
  if (queued) s.queued.notify_all();
}

void Worker() {
  State& s = S();
  std::unique_lock<std::mutex> g(s.lock);
  for (;;) {
    // The count is read before the stop is looked at: a stop after it moves
    // it (read after, a stop's wake in between was lost and the host's stop
    // waited for this thread for ever).
    const std::uint64_t seen = orb::kernel::DeviceTreeChanges();
    if (s.stopping) break;
    g.unlock();
    orb::kernel::WaitForPnpIdle();
    {
      std::lock_guard<std::recursive_mutex> plug(PlugLock());
      FindNew();
    }
    {
      std::lock_guard<std::mutex> done(s.lock);
      s.processed = seen;
    }
    s.settled.notify_all();
    // Asleep until the tree changes again (or the host stops).
    orb::kernel::WaitForDeviceTreeChange(seen);
    g.lock();
  }
}

// Installs one device through the class installer, quietly: 0 or the
// installation's error.
DWORD Install(const std::string& instancePath) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  SP_DEVINFO_DATA device{sizeof device, {}, 0, 0};
  SP_DEVINSTALL_PARAMS_A params{};
  params.cbSize = sizeof params;
  bool ok = SetupDiOpenDeviceInfoA(set, instancePath.c_str(), nullptr, 0, &device) &&
            SetupDiGetDeviceInstallParamsA(set, &device, &params);
  params.Flags |= DI_QUIETINSTALL;
  ok = ok && SetupDiSetDeviceInstallParamsA(set, &device, &params) &&
       SetupDiCallClassInstaller(DIF_INSTALLDEVICE, set, &device);
  const DWORD error = ok ? 0 : GetLastError() != 0 ? GetLastError() : static_cast<DWORD>(ERROR_GEN_FAILURE);
  SetupDiDestroyDeviceInfoList(set);
  return error;
}

// The user-mode side: installs the children found, one at a time, holding
// none of the host's locks while it does.
void Installer() {
  State& s = S();
  std::vector<HMODULE> kept;  // the co-installers' libraries, loaded once
  std::set<std::string> keptNames;
  std::unique_lock<std::mutex> g(s.lock);
  for (;;) {
    auto next = [&] {
      return std::find_if(s.waiting.begin(), s.waiting.end(), [](const Child& c) { return !c.installing; });
    };
    s.queued.wait(g, [&] { return s.stopping || next() != s.waiting.end(); });
    if (s.stopping) break;
    auto it = next();
    it->installing = true;
    const PDEVICE_OBJECT pdo = it->pdo;
    const std::string instancePath = it->instancePath;
    const std::string library = it->library;
    g.unlock();
    if (keptNames.insert(library).second) {
      HMODULE h = LoadLibraryA(library.c_str());
      if (h != nullptr) kept.push_back(h);
    }
    const DWORD error = Install(instancePath);
    g.lock();
    it = std::find_if(s.waiting.begin(), s.waiting.end(),
                      [&](const Child& c) { return c.pdo == pdo && c.instancePath == instancePath; });
    if (it == s.waiting.end()) continue;  // gone meanwhile
    Child c = std::move(*it);
    s.waiting.erase(it);
    c.installError = error;
    if (error != 0 && !c.started) c.status = STATUS_UNSUCCESSFUL;
    // An installation the machine's stop cut short is not a failure: every
    // start installs the children again.
    if (error != 0 && s.stopping)
      Say("adapter %u: %s installation cut short by the stop (error 0x%08X); installed at the next start\n",
          static_cast<unsigned>(c.card), What(c).c_str(), static_cast<unsigned>(error));
    else if (error != 0)
      Say("adapter %u: %s not installed (error 0x%08X)\n", static_cast<unsigned>(c.card), What(c).c_str(),
          static_cast<unsigned>(error));
    s.children.push_back(std::move(c));
    s.settled.notify_all();
  }
  g.unlock();
  (void)kept;  // stay loaded: see the choices above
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

bool StartInstalledChild(PDEVICE_OBJECT pdo, NTSTATUS* status) {
  State& s = S();
  Child c;
  {
    std::lock_guard<std::mutex> g(s.lock);
    auto it = std::find_if(s.waiting.begin(), s.waiting.end(),
                           [&](const Child& w) { return w.pdo == pdo && w.installing && !w.started; });
    if (it == s.waiting.end()) return false;
    it->started = true;
    c = *it;
  }
  NTSTATUS loaded = LoadServiceDriver(c.service);
  if (loaded == STATUS_SUCCESS) Say("module driver %s loaded (driver of %s)\n", c.service.c_str(), c.deviceId.c_str());
  if (!NT_SUCCESS(loaded) && loaded != static_cast<NTSTATUS>(0xC000010E)) {
    c.status = loaded;
  } else if (c.wan) {
    StartWan(c);
  } else {
    StartSerial(c);
  }
  if (c.running)
    Say("adapter %u: %s started with %s\n", static_cast<unsigned>(c.card), What(c).c_str(), c.service.c_str());
  else
    Say("adapter %u: %s not started with %s (status 0x%08X)\n", static_cast<unsigned>(c.card), What(c).c_str(),
        c.service.c_str(), static_cast<unsigned>(c.status));
  *status = c.running ? STATUS_SUCCESS : c.status;
  std::lock_guard<std::mutex> g(s.lock);
  auto it = std::find_if(s.waiting.begin(), s.waiting.end(), [&](const Child& w) { return w.pdo == pdo; });
  if (it != s.waiting.end()) {
    *it = std::move(c);
  } else if (c.protocol != nullptr) {
    DetachWan(c.protocol);  // its device went while it started
  }
  return true;
}

bool RestartWanChild(PDEVICE_OBJECT pdo, NTSTATUS* status) {
  State& s = S();
  Child c;
  {
    std::lock_guard<std::mutex> g(s.lock);
    auto it = std::find_if(s.children.begin(), s.children.end(), [&](const Child& w) { return w.pdo == pdo; });
    if (it == s.children.end() || !it->wan || !it->started) return false;
    c = *it;
    it->protocol = nullptr;
    it->miniport = nullptr;
    it->running = false;
  }
  if (c.protocol != nullptr) DetachWan(c.protocol);
  c.protocol = nullptr;
  c.miniport = nullptr;
  c.running = false;
  StartWan(c);
  if (c.running)
    Say("adapter %u: %s restarted with %s\n", static_cast<unsigned>(c.card), What(c).c_str(), c.service.c_str());
  else
    Say("adapter %u: %s not restarted with %s (status 0x%08X)\n", static_cast<unsigned>(c.card), What(c).c_str(),
        c.service.c_str(), static_cast<unsigned>(c.status));
  *status = c.running ? STATUS_SUCCESS : c.status;
  std::lock_guard<std::mutex> g(s.lock);
  auto it = std::find_if(s.children.begin(), s.children.end(), [&](const Child& w) { return w.pdo == pdo; });
  if (it != s.children.end())
    *it = std::move(c);
  else if (c.protocol != nullptr)
    DetachWan(c.protocol);
  return true;
}

bool WaitForInstallations(std::uint32_t timeoutMs) {
  State& s = S();
  const std::uint64_t deadline = orb::clk::DeadlineAfter(timeoutMs);
  orb::kernel::WaitForPnpIdle();
  const std::uint64_t changes = orb::kernel::DeviceTreeChanges();
  std::unique_lock<std::mutex> g(s.lock);
  return orb::clk::WaitUntil(s.settled, g, deadline,
                             [&] { return s.stopping || (s.processed >= changes && s.waiting.empty()); });
}

bool StartChildDrivers() {
  // The boards' own installations first, as the system finishes a device's
  // installation before it installs the devices on its bus.
  FinishBoardInstallations();
  State& s = S();
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.stopping = false;
    s.processed = 0;
    s.children.clear();
    s.waiting.clear();
    s.seen.clear();
  }
  try {
    s.worker = std::thread(Worker);
    s.installer = std::thread(Installer);
  } catch (const std::system_error&) {
    StopChildDrivers();  // no thread for the worker or the installer: the service does not start
    return false;
  }
  return true;
}

void StopChildDrivers() {
  State& s = S();
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.stopping = true;
  }
  orb::kernel::WakeDeviceTreeWatchers();
  s.queued.notify_all();
  s.settled.notify_all();
  if (s.worker.joinable()) s.worker.join();
  if (s.installer.joinable()) s.installer.join();
  std::vector<Child> children;
  {
    std::lock_guard<std::mutex> g(s.lock);
    children.swap(s.children);
    for (Child& c : s.waiting) children.push_back(std::move(c));
    s.waiting.clear();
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
    i.instancePath = c.instancePath;
    i.service = c.service;
    i.portName = c.portName;
    i.running = c.running;
    i.links = c.links;
    i.status = c.status;
    i.installError = c.installError;
    out.push_back(i);
  }
  return out;
}

bool ChildInstallationsEnded() {
  size_t children = 0;
  for (const BoardInfo& b : Boards()) children += b.childDevices;
  return children > 0 && ChildDrivers().size() == children;
}

}  // namespace orb::host
