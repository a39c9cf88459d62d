// The kernel host's start and stop: ORBCORE, the boards of the card keys on
// the PCI bus, plug and play, the module drivers of the service keys, the
// device map and the host services.
#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "board/board.h"
#include "bytes/bytes.h"
#include "config/cards.h"
#include "host_internal.h"
#include "kernel/devserver.h"
#include "kernel/iomgr.h"
#include "kernel/ndis.h"
#include "win32/machine_paths.h"
#include "orbcore/orbcore.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "win32/eventlog.h"
#include "win32/file.h"
#include "win32/handle.h"
#include "win32/module.h"
#include "win32/pnpwire.h"
#include "win32/registry.h"
#include "win32/registry_failure.h"
#include "win32/scoped_key.h"

namespace orb::host {

inline constexpr NTSTATUS kDllNotFound = static_cast<NTSTATUS>(0xC0000135);
inline constexpr NTSTATUS kProcedureNotFound = static_cast<NTSTATUS>(0xC000007A);
inline constexpr NTSTATUS kAlreadyLoaded = static_cast<NTSTATUS>(0xC000010E);
inline constexpr NTSTATUS kConfigurationError = static_cast<NTSTATUS>(0xC0000182);  // STATUS_DEVICE_CONFIGURATION_ERROR
inline constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035);
inline constexpr NTSTATUS kNoSuchDevice = static_cast<NTSTATUS>(0xC000000E);
inline constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BB);

namespace {

constexpr const char* kServices = "System\\CurrentControlSet\\Services";
constexpr const char* kParameters = "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters";
constexpr const char* kNetClass = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr const char* kDeviceMap = "HARDWARE\\DEVICEMAP\\KernelDevices";
constexpr ULONG kBoardRam = 4u << 20;
// The digital modems of a simulated modem board (its PCI revision).
constexpr ULONG kBoardModems = 8;

using DriverEntryRoutine = NTSTATUS (*)(PDRIVER_OBJECT, PUNICODE_STRING);

// The module drivers built with the host: driver file name -> library.
struct BuiltDriver {
  const char* file;
  const char* library;
};
const BuiltDriver kBuiltDrivers[] = {
#include "host_drivers.inc"
    {nullptr, nullptr}};

struct Plugged {
  ULONG card = kNoCard;  // the adapter it is installed as, once started
  ULONG slot = 0;
  ULONG cardType = 0;
  ULONG deviceId = 0;
  std::string image;
  std::string instancePath;
  std::string driverKey;
  PDEVICE_OBJECT pdo = nullptr;
  bool added = false;  // ORBCORE has its adapter device on the board's stack
};

struct Module {
  std::string name;
  HMODULE library = nullptr;
  PDRIVER_OBJECT driver = nullptr;
  std::vector<WCHAR> registryPath;
  bool miniport = false;  // an NDIS miniport: the wrapper ends it at its last halt
};

struct Host {
  std::mutex lifecycle;          // Start and Stop
  std::recursive_mutex modules;  // the module list and the device map
  std::atomic<bool> running{false};
  std::atomic<bool> accepting{false};  // module drivers may load
  Options options;
  PDRIVER_OBJECT orbcore = nullptr;
  std::vector<WCHAR> orbcorePath;
  std::recursive_mutex plug;   // plugging, starting and removing boards (one at a time)
  std::mutex boardsLock;       // the list itself, for short looks
  std::list<Plugged> boards;
  std::list<Module> loaded;
  size_t servicesStarted = 0;
  bool serving = false;
};

Host& H() {
  static Host h;
  return h;
}

std::vector<WCHAR> Wide(const std::string& s) {
  std::vector<WCHAR> w(s.begin(), s.end());
  w.push_back(0);
  return w;
}

using orb::registry::QueryDword;
using orb::registry::QueryText;

// The longest text value the host reads, with its NUL.
constexpr DWORD kTextLimit = 1023;

void SetString(HKEY key, const char* name, const std::string& value) {
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
}

std::string ModelOf(ULONG cardType) {
  INT row = CFGFindCardType(cardType);
  const CFG_CARD_TYPE* t = row > 0 ? CFGCardType(static_cast<DWORD>(row)) : nullptr;
  return t != nullptr ? std::string(t->Desc.ModelName) : std::string();
}

// The event log's entries from `from` on, as text (the Print texts and the
// adapter messages' insertion strings).
std::vector<std::string> LoggedSince(size_t from) {
  std::vector<orb::kernel::LoggedEvent> log = orb::kernel::ReadEventLog();
  std::vector<std::string> out;
  for (size_t i = from; i < log.size(); ++i) {
    if (log[i].eventId == 0xA8000001 && log[i].strings.size() >= 2) out.push_back(log[i].strings[1]);  // %1 is the driver
  }
  return out;
}

void AttachFilters(const Plugged& p);

// The driver files of the product in the drivers directory, as its
// installation leaves them (the setup checks they are there): each built
// driver's library copied under its Windows file name when missing.
void PlaceDriverFiles() {
  char system[MAX_PATH] = {};
  if (GetSystemDirectoryA(system, sizeof system) == 0) return;
  std::vector<std::pair<std::string, std::string>> files;
  Dl_info core{};
  if (dladdr(reinterpret_cast<void*>(&orb::core::DriverEntry), &core) != 0 && core.dli_fname != nullptr)
    files.emplace_back("OrbCORE.sys", core.dli_fname);
  for (const BuiltDriver& d : kBuiltDrivers)
    if (d.file != nullptr && strcasecmp(std::strrchr(d.file, '.'), ".sys") == 0) files.emplace_back(d.file, d.library);
  for (const auto& [name, library] : files) {
    const std::string target = std::string(system) + "\\drivers\\" + name;
    if (GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES || ::access(library.c_str(), R_OK) != 0) continue;
    std::ifstream in(library, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    HANDLE out = CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool ok = out != INVALID_HANDLE_VALUE &&
                    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (!ok) detail::Say("driver file %s could not be placed\n", name.c_str());
  }
}

ULONG QueryDwordAt(const std::string& path, const char* name, ULONG fallback) {
  orb::registry::ScopedKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, path) != 0) return fallback;
  return orb::registry::QueryDwordOr(key.get(), name, fallback);
}

// What the machine's driver package says of a board, in its instance key:
// the adapters' function driver, its class and maker, the host-API driver
// as upper filter (unless the key names its own).
void WriteBoardInstance(const Plugged& p) {
  orb::registry::ScopedKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, std::string("System\\CurrentControlSet\\Enum\\") + p.instancePath,
                 MAXIMUM_ALLOWED) != 0)
    return;
  std::string model = ModelOf(p.cardType);
  SetString(key.get(), "DeviceDesc", model.empty() ? "Corvane WAN adapter" : "Corvane " + model);
  SetString(key.get(), "Mfg", "Corvane");
  SetString(key.get(), "Class", "Net");
  SetString(key.get(), "Service", "OrbCORE");
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key.get(), "UpperFilters", nullptr, &type, nullptr, &size) != 0) {
    static const char filters[] = "OrbGT4\0";
    RegSetValueExA(key.get(), "UpperFilters", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(filters), sizeof filters);
  }
  key.Reset();
  // The driver key: the adapter setup library as the adapter's co-installer
  // and property-page provider.
  if (p.driverKey.empty() ||
      key.Create(HKEY_LOCAL_MACHINE, std::string("System\\CurrentControlSet\\Control\\Class\\") + p.driverKey,
                 MAXIMUM_ALLOWED) != 0)
    return;
  if (RegQueryValueExA(key.get(), "CoInstallers32", nullptr, &type, nullptr, &size) != 0) {
    static const char coinstallers[] = "ORBSET.CPL,CvnBaseCoInstall\0";
    RegSetValueExA(key.get(), "CoInstallers32", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(coinstallers),
                   sizeof coinstallers);
  }
  if (RegQueryValueExA(key.get(), "EnumPropPages32", nullptr, &type, nullptr, &size) != 0)
    SetString(key.get(), "EnumPropPages32", "ORBSET.CPL,WanSetupPropPage");
}

// The child devices of the board's bus, as the driver package gives them by
// card type: the RAS WAN device, and on a modem card the COM ports (one per
// digital modem: the flag's low byte). Kept when the device key has them.
void WriteChildDevices(const Plugged& p) {
  const std::string path = std::string("System\\CurrentControlSet\\Enum\\") + p.instancePath + "\\Device Parameters";
  orb::registry::ScopedKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, path, MAXIMUM_ALLOWED) != 0) return;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key.get(), "ChildDeviceID", nullptr, &type, nullptr, &size) != 0) {
    INT row = CFGFindCardType(p.cardType);
    const CFG_CARD_TYPE* t = row > 0 ? CFGCardType(static_cast<DWORD>(row)) : nullptr;
    const bool modems = t != nullptr && (t->Desc.Flags & CFG_CAP_MODEMS) != 0;
    auto multi = [&](const char* name, const std::string& data) {
      RegSetValueExA(key.get(), name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                     static_cast<DWORD>(data.size()));
    };
    if (modems) {
      multi("ChildDeviceID", std::string("CVN_BASE\\CVNMODEM\0CVN_BASE\\CVNSERIAL\0\0", 38));
      multi("ChildDeviceDesc",
            std::string("Corvane Digital Modem WAN Endpoint\0Corvane Digital Modem COM Port\0\0", 67));
      char flags[32];
      const int n = std::snprintf(flags, sizeof flags, "0%c0x%08X%c", 0, static_cast<unsigned>(0x10000000u | kBoardModems), 0);
      multi("ChildDeviceFlag", std::string(flags, static_cast<size_t>(n)) + '\0');
    } else {
      multi("ChildDeviceID", std::string("CVN_BASE\\CVNBEARER\0\0", 20));
      multi("ChildDeviceDesc", std::string("Corvane ISDN WAN Endpoint\0\0", 27));
      multi("ChildDeviceFlag", std::string("0\0\0", 3));
    }
  }
}

// The board's physical device on the PCI bus.
bool CreateBoardDevice(Plugged& p) {
  orb::board::Resources r = orb::board::ResourcesOf(p.slot);
  orb::kernel::PciFunction f;
  f.instancePath = p.instancePath;
  f.driverKey = p.driverKey;
  f.busNumber = r.bus;
  f.raw = {orb::kernel::PortResource(r.ioPort, r.ioLength), orb::kernel::InterruptResource(r.vector, r.irql),
           orb::kernel::MemoryResource(r.memoryBase, r.memoryLength)};
  f.translated = f.raw;
  p.pdo = orb::kernel::CreatePciDevice(f);
  if (p.pdo != nullptr) WriteBoardInstance(p);
  return p.pdo != nullptr;
}

// Gives an installed board to ORBCORE, puts its upper filters on its stack
// and starts it. The adapter is the one its driver key is bound to
// (MatchingCardId); its card key gives the type and the image.
NTSTATUS StartBoard(Plugged& p) {
  Host& h = H();
  const std::string cls = std::string("System\\CurrentControlSet\\Control\\Class\\") + p.driverKey;
  ULONG n = QueryDwordAt(cls, "MatchingCardId", kNoCard);
  if (n >= 8) {
    detail::Say("board in PCI slot %u: not installed (its driver key names no adapter)\n", static_cast<unsigned>(p.slot));
    return kConfigurationError;
  }
  const std::string cardKey = std::string(kParameters) + "\\Card" + std::to_string(n);
  orb::registry::ScopedKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, cardKey) != 0) {
    detail::Say("board in PCI slot %u: adapter %u has no card key\n", static_cast<unsigned>(p.slot), static_cast<unsigned>(n));
    return kConfigurationError;
  }
  ULONG type = p.cardType;
  QueryDword(key.get(), "CardType", &type);
  QueryText(key.get(), "BinPathName", kTextLimit, &p.image);
  key.Reset();
  {
    std::lock_guard<std::mutex> g(h.boardsLock);
    p.card = n;
    p.cardType = type;
  }
  size_t logged = orb::kernel::ReadEventLog().size();
  NTSTATUS status = orb::kernel::AddDevice(h.orbcore, p.pdo);
  p.added = NT_SUCCESS(status);
  if (p.added) AttachFilters(p);
  if (p.added) status = orb::kernel::StartDevice(p.pdo);
  if (MGRAdapterCheck(n) == 0) {
    const orb::adp::AdapterRecord* a = orb::adp::Record(n);
    std::string modules;
    for (USHORT m : a->Modules) {
      if (m == 0) continue;
      char text[16];
      std::snprintf(text, sizeof text, " 0x%02X", m);
      modules += text;
    }
    detail::Say("adapter %u: up, firmware %s, host modules served:%s\n", static_cast<unsigned>(n), p.image.c_str(),
                modules.empty() ? " none" : modules.c_str());
  } else {
    detail::Say("adapter %u: not brought up (status 0x%08X)\n", static_cast<unsigned>(n), static_cast<unsigned>(status));
    for (const std::string& text : LoggedSince(logged)) detail::Say("  %s\n", text.c_str());
  }
  return status;
}

// Whether the primary-rate lines of card n are T1: the ISDN switch type that
// the adapter setup writes into the adapter's driver key (`IsdnSwitchType`)
// is one of the T1 switches (2, 4, 8, 16, 2048). The European ones (128,
// 256), any other value, or none, give E1 lines.
bool T1Switch(HKEY card, ULONG n) {
  std::string driver;
  if (QueryText(card, "Driver", kTextLimit, &driver) != ERROR_SUCCESS) {
    char fallback[64];
    std::snprintf(fallback, sizeof fallback, "%s\\%04u", kNetClass, static_cast<unsigned>(n));
    driver = fallback;
  }
  orb::registry::ScopedKey cls;
  if (cls.Open(HKEY_LOCAL_MACHINE, std::string("System\\CurrentControlSet\\Control\\Class\\") + driver) != 0)
    return false;
  ULONG type = 0;
  return QueryDword(cls.get(), "IsdnSwitchType", &type) == ERROR_SUCCESS &&
         (type == 2 || type == 4 || type == 8 || type == 16 || type == 2048);
}

// Plugs the board that card key n describes and, under plug and play, gives
// it to ORBCORE, puts its upper filters on its stack and starts it.
void PlugCard(ULONG n, bool pnp) {
  Host& h = H();
  orb::registry::ScopedKey key;
  std::string path = std::string(kParameters) + "\\Card" + std::to_string(n);
  if (key.Open(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS) != 0) return;
  Plugged p;
  if (QueryDword(key.get(), "CardType", &p.cardType) != ERROR_SUCCESS) {
    detail::Say("card %u: no CardType, no board plugged\n", static_cast<unsigned>(n));
    return;
  }
  if (QueryDword(key.get(), "PCIDeviceId", &p.deviceId) != ERROR_SUCCESS) p.deviceId = p.cardType;
  p.deviceId &= 0xFFFF;
  QueryText(key.get(), "BinPathName", kTextLimit, &p.image);
  // The board's PCI function; its driver key (the Net-class adapter the
  // card key is bound to) carries the adapter number.
  orb::board::BoardConfig config;
  config.deviceId = p.deviceId;
  config.ramBytes = kBoardRam;
  config.latencyTimer = 0x40;
  config.t1Ports = T1Switch(key.get(), n) ? 0xFFFFFFFF : 0;
  p.slot = orb::board::Plug(config);
  // The instance the card key was installed for, else the one of its place.
  std::string matching;
  if (QueryText(key.get(), "MatchingDeviceId", kTextLimit, &matching) == ERROR_SUCCESS &&
      strncasecmp(matching.c_str(), "PCI\\", 4) == 0)
    p.instancePath = matching;
  else
    p.instancePath = BoardInstancePath(n, config.deviceId);
  char driverKey[64];
  std::snprintf(driverKey, sizeof driverKey, "%s\\%04u", kNetClass, static_cast<unsigned>(n));
  if (QueryText(key.get(), "Driver", kTextLimit, &p.driverKey) != ERROR_SUCCESS) {
    p.driverKey = driverKey;
    SetString(key.get(), "Driver", p.driverKey);
    SetString(key.get(), "MatchingDeviceId", p.instancePath);
  }
  key.Reset();
  orb::registry::ScopedKey cls;
  if (cls.Create(HKEY_LOCAL_MACHINE, std::string("System\\CurrentControlSet\\Control\\Class\\") + p.driverKey,
                 MAXIMUM_ALLOWED) == 0) {
    ULONG id = 0;
    if (QueryDword(cls.get(), "MatchingCardId", &id) != ERROR_SUCCESS) {
      DWORD v = n;
      RegSetValueExA(cls.get(), "MatchingCardId", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    }
    cls.Reset();
  }
  CreateBoardDevice(p);
  orb::board::Resources r = orb::board::ResourcesOf(p.slot);
  std::string model = ModelOf(p.cardType);
  detail::Say("board %u: %s (type 0x%04X) in PCI slot %u: ports 0x%04X-0x%04X, memory 0x%08X (%u MB), vector %u\n",
              static_cast<unsigned>(n), model.empty() ? "unknown model" : model.c_str(),
              static_cast<unsigned>(p.cardType), static_cast<unsigned>(p.slot), static_cast<unsigned>(r.ioPort),
              static_cast<unsigned>(r.ioPort + r.ioLength - 1), static_cast<unsigned>(r.memoryBase),
              static_cast<unsigned>(r.memoryLength >> 20), static_cast<unsigned>(r.vector));
  p.card = n;
  if (p.pdo != nullptr && pnp) StartBoard(p);
  std::lock_guard<std::mutex> g(h.boardsLock);
  h.boards.push_back(p);
}

// The device map: every device with a link, under its link name.
void WriteDeviceMap() {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kDeviceMap);
  if (!H().running && !H().accepting) return;
  orb::registry::ScopedKey key;
  if (key.Create(HKEY_LOCAL_MACHINE, kDeviceMap, MAXIMUM_ALLOWED) != 0) return;
  for (const auto& [link, device] : orb::kernel::SymbolicLinks()) SetString(key.get(), link.c_str(), device);
}

NTSTATUS LoadLocked(const std::string& name) {
  Host& h = H();
  for (const Module& m : h.loaded) {
    if (strcasecmp(m.name.c_str(), name.c_str()) == 0) return kAlreadyLoaded;
  }
  orb::registry::ScopedKey key;
  std::string image;
  if (key.Open(HKEY_LOCAL_MACHINE, std::string(kServices) + "\\" + name) != 0) return STATUS_OBJECT_NAME_NOT_FOUND;
  bool found = QueryText(key.get(), "ImagePath", kTextLimit, &image) == ERROR_SUCCESS;
  key.Reset();
  if (!found || image.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
  std::string file = image.substr(image.find_last_of("\\/:") + 1);
  std::string hostFile = orb::win32::LocateModuleFile(file);
  HMODULE library = hostFile.empty() ? nullptr : LoadLibraryA(hostFile.c_str());
  if (library == nullptr) return kDllNotFound;
  auto entry = reinterpret_cast<DriverEntryRoutine>(GetProcAddress(library, "DriverEntry"));
  if (entry == nullptr) {
    FreeLibrary(library);
    return kProcedureNotFound;
  }
  Module m;
  m.name = name;
  m.library = library;
  m.driver = orb::kernel::CreateDriverObject(name);
  m.registryPath = Wide(std::string("\\Registry\\Machine\\") + kServices + "\\" + name);
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, m.registryPath.data());
  NTSTATUS status = m.driver != nullptr ? entry(m.driver, &path) : STATUS_INSUFFICIENT_RESOURCES;
  if (!NT_SUCCESS(status)) {
    if (m.driver != nullptr) orb::kernel::DeleteDriverObject(m.driver);
    FreeLibrary(library);
    return status;
  }
  m.miniport = orb::ndis::IsRegistered(m.driver);
  h.loaded.push_back(std::move(m));
  WriteDeviceMap();
  return STATUS_SUCCESS;
}

const char* LoadFailure(NTSTATUS s) {
  switch (s) {
    case kDllNotFound: return "driver file not found or not loadable";
    case kProcedureNotFound: return "no DriverEntry in the driver file";
    case STATUS_OBJECT_NAME_NOT_FOUND: return "no ImagePath";
    default: return "its driver entry failed";
  }
}

// The upper filters of a board's stack, as its device key and then its
// class key name them (UpperFilters, a multi-string of service names).
std::vector<std::string> UpperFilters(const Plugged& f) {
  std::vector<std::string> out;
  std::string cls = f.driverKey.substr(0, f.driverKey.find('\\'));
  for (const std::string& path : {"System\\CurrentControlSet\\Enum\\" + f.instancePath,
                                  "System\\CurrentControlSet\\Control\\Class\\" + cls}) {
    orb::registry::ScopedKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, path) != 0) continue;
    std::string data(1024, '\0');
    DWORD type = 0, size = static_cast<DWORD>(data.size());
    if (RegQueryValueExA(key.get(), "UpperFilters", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) == 0 &&
        type == REG_MULTI_SZ) {
      data.resize(size);
      for (const std::string& name : orb::registry::SplitMultiString(data)) {
        bool known = name.empty();
        for (const std::string& o : out) known |= strcasecmp(o.c_str(), name.c_str()) == 0;
        if (!known) out.push_back(name);
      }
    }
  }
  return out;
}

// As plug and play does it, between the function driver's add device and the
// start: each upper filter's driver is loaded when it is not yet, and its add
// device is called for the board. A filter that cannot load, takes no devices
// (a driver started without plug and play) or refuses the board is reported
// and left out; the board starts without it.
void AttachFilters(const Plugged& p) {
  Host& h = H();
  std::lock_guard<std::recursive_mutex> g(h.modules);
  unsigned card = static_cast<unsigned>(p.card);
  for (const std::string& name : UpperFilters(p)) {
    NTSTATUS s = LoadLocked(name);
    if (s == STATUS_SUCCESS) {
      detail::Say("module driver %s loaded (upper filter of the adapters)\n", name.c_str());
    } else if (s != kAlreadyLoaded) {
      detail::Say("adapter %u: upper filter %s not loaded: %s (0x%08X)\n", card, name.c_str(), LoadFailure(s),
                  static_cast<unsigned>(s));
      continue;
    }
    PDRIVER_OBJECT driver = nullptr;
    for (const Module& m : h.loaded) {
      if (strcasecmp(m.name.c_str(), name.c_str()) == 0) driver = m.driver;
    }
    if (driver == nullptr || driver->DriverExtension->AddDevice == nullptr) {
      detail::Say("adapter %u: upper filter %s takes no devices (loaded without plug and play)\n", card, name.c_str());
      continue;
    }
    s = orb::kernel::AddDevice(driver, p.pdo);
    if (NT_SUCCESS(s))
      detail::Say("adapter %u: upper filter %s attached\n", card, name.c_str());
    else
      detail::Say("adapter %u: upper filter %s refused the board (status 0x%08X)\n", card, name.c_str(),
                  static_cast<unsigned>(s));
  }
}

// The kernel drivers the service keys start with the system (boot, system
// and automatic start), ORBCORE excepted: by start type, then by name.
std::vector<std::string> DriversToStart() {
  orb::registry::ScopedKey services;
  std::vector<std::pair<ULONG, std::string>> found;
  if (services.Open(HKEY_LOCAL_MACHINE, kServices) != 0) return {};
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD chars = sizeof name;
    if (RegEnumKeyExA(services.get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr) != 0) break;
    if (strcasecmp(name, "OrbCORE") == 0) continue;
    orb::registry::ScopedKey key;
    if (key.Open(services.get(), name) != 0) continue;
    ULONG type = 0, start = 0;
    std::string image;
    if (QueryDword(key.get(), "Type", &type) == ERROR_SUCCESS && type == 1 &&
        QueryDword(key.get(), "Start", &start) == ERROR_SUCCESS && start <= 2 &&
        QueryText(key.get(), "ImagePath", kTextLimit, &image) == ERROR_SUCCESS)
      found.emplace_back(start, name);
  }
  services.Reset();
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

// The driver's unload routine ran, or, for a miniport (which has none of its
// own), the wrapper ended it: its last instance halted, or none runs and the
// wrapper's unload ended it. Its file may go then.
bool Unloaded(const Module& m) {
  return orb::kernel::UnloadDriver(m.driver) || (m.miniport && orb::ndis::Unload(m.driver));
}

void UnloadModules() {
  Host& h = H();
  std::lock_guard<std::recursive_mutex> g(h.modules);
  while (!h.loaded.empty()) {
    Module& m = h.loaded.back();
    if (Unloaded(m)) {
      orb::kernel::DeleteDriverObject(m.driver);
      FreeLibrary(m.library);
    } else {
      detail::SayWhyNot("module driver %s refuses to unload\n", m.name.c_str());
    }
    h.loaded.pop_back();
  }
}

void StopLocked() {
  Host& h = H();
  h.running = false;
  const auto& services = detail::HostServices();
  for (size_t i = h.servicesStarted; i-- > 0;) services[i].stop();
  h.servicesStarted = 0;
  if (h.serving) orb::kernel::StopDeviceServer();
  h.serving = false;
  h.accepting = false;
  std::lock_guard<std::recursive_mutex> plug(h.plug);
  // The boards go first: their stacks may carry devices of module drivers.
  for (auto it = h.boards.rbegin(); it != h.boards.rend(); ++it) {
    if (it->pdo != nullptr && it->added) orb::kernel::RemoveDevice(it->pdo);
  }
  {
    std::lock_guard<std::mutex> g(h.boardsLock);
    h.boards.clear();
  }
  detail::DeletePlugPlayDevice();
  UnloadModules();
  if (h.orbcore != nullptr) {
    if (orb::kernel::UnloadDriver(h.orbcore)) {
      orb::kernel::DeleteDriverObject(h.orbcore);
    } else {
      detail::SayWhyNot("ORBCORE is still held and stays loaded\n");
    }
    h.orbcore = nullptr;
  }
  orb::board::UnplugAll();
  orb::kernel::ResetPnp();
  {
    std::lock_guard<std::recursive_mutex> g(h.modules);
    WriteDeviceMap();
  }
}

}  // namespace

std::string ChildList(const BoardInfo& b) {
  std::string out;
  for (size_t i = 0; i < b.children.size();) {
    size_t same = 1;
    while (i + same < b.children.size() && b.children[i + same] == b.children[i]) ++same;
    out += (out.empty() ? "" : ", ") + b.children[i] + (same > 1 ? " x" + std::to_string(same) : "");
    i += same;
  }
  return out;
}

namespace detail {

namespace {

void SayTo(std::FILE* out, const char* format, std::va_list args) {
  std::fputs("kernel host: ", out);
  std::vfprintf(out, format, args);
  std::fflush(out);
}

}  // namespace

void Say(const char* format, ...) {
  std::FILE* out = H().options.report;
  if (out == nullptr) return;
  std::va_list args;
  va_start(args, format);
  SayTo(out, format, args);
  va_end(args);
}

void SayWhyNot(const char* format, ...) {
  std::FILE* out = H().options.report;
  std::va_list args;
  va_start(args, format);
  SayTo(out != nullptr ? out : stderr, format, args);
  va_end(args);
}

PDRIVER_OBJECT LoadedDriver(const std::string& serviceName) {
  Host& h = H();
  std::lock_guard<std::recursive_mutex> g(h.modules);
  for (const Module& m : h.loaded) {
    if (strcasecmp(m.name.c_str(), serviceName.c_str()) == 0) return m.driver;
  }
  return nullptr;
}

std::recursive_mutex& PlugLock() { return H().plug; }

bool CardOfBoard(PDEVICE_OBJECT pdo, ULONG* card, ULONG* cardType) {
  std::lock_guard<std::mutex> g(H().boardsLock);
  for (const Plugged& p : H().boards) {
    if (p.pdo != pdo || pdo == nullptr || p.card == kNoCard) continue;
    *card = p.card;
    *cardType = p.cardType;
    return true;
  }
  return false;
}

}  // namespace detail

std::string BoardInstancePath(ULONG card, ULONG deviceId, ULONG revision) {
  char path[96];
  std::snprintf(path, sizeof path, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_00000000&REV_%02X\\3&11F4&0&%02X",
                static_cast<unsigned>(orb::board::kVendorId), static_cast<unsigned>(deviceId & 0xFFFF),
                static_cast<unsigned>(revision & 0xFF), static_cast<unsigned>(card * 8));
  return path;
}

bool HasCardKeys() {
  for (ULONG n = 0; n < 8; ++n) {
    orb::registry::ScopedKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, std::string(kParameters) + "\\Card" + std::to_string(n)) == 0) return true;
  }
  return false;
}

bool Start(const Options& options) {
  Host& h = H();
  std::lock_guard<std::mutex> life(h.lifecycle);
  if (h.running) return false;
  h.options = options;
  // A root whose layout cannot be made (a folder that leads out of it, say)
  // is not used at all.
  if (!orb::machine::EnsureLayout()) {
    detail::SayWhyNot("the machine root cannot be used: %s\n", orb::machine::LayoutError().c_str());
    return false;
  }
  // A registry that cannot be read is not taken for an empty machine.
  LONG readable = orb::registry::ScopedKey().Open(HKEY_LOCAL_MACHINE, "System");
  if (readable != ERROR_SUCCESS && readable != ERROR_FILE_NOT_FOUND) {
    const std::string why = orb::registry::OpenFailure();
    detail::SayWhyNot("the registry cannot be read (error %ld%s%s): the machine does not start\n",
                      static_cast<long>(readable), why.empty() ? "" : ": ", why.c_str());
    return false;
  }
  // Nor is a damaged event log or attributes database taken for an empty one.
  struct Database {
    const char* what;
    bool (*open)(std::string* why);
  };
  for (const Database& d : {Database{"the event log", &orb::eventlog::OpenDatabase},
                            Database{"the file attributes", &orb::win32::files::OpenAttributesDatabase}}) {
    std::string why;
    if (!d.open(&why)) {
      detail::SayWhyNot("%s cannot be read (%s): the machine does not start\n", d.what, why.c_str());
      return false;
    }
  }
  // The machine starts: file operations left for its next start go first.
  orb::machine::PendingResult pending = orb::machine::RunPendingFileOperations();
  if (pending.done + pending.failed > 0)
    detail::Say("file operations left for this start: %d done, %d failed\n", pending.done, pending.failed);
  if (options.defaultMachine && !HasCardKeys() && !WriteDefaultMachine(options.report)) {
    detail::SayWhyNot("the default machine could not be written\n");
    return false;
  }
  if (options.defaultMachine) {
    PlaceDriverFiles();
    InstallPrograms();
  }

  for (const BuiltDriver& d : kBuiltDrivers) {
    if (d.file != nullptr && ::access(d.library, R_OK) == 0) orb::win32::RegisterModuleFile(d.file, d.library);
  }
  h.orbcore = orb::kernel::CreateDriverObject("OrbCORE");
  h.orbcorePath = Wide(std::string("\\Registry\\Machine\\") + kServices + "\\OrbCORE");
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, h.orbcorePath.data());
  NTSTATUS status = h.orbcore != nullptr ? orb::core::DriverEntry(h.orbcore, &path) : STATUS_INSUFFICIENT_RESOURCES;
  if (!NT_SUCCESS(status)) {
    detail::SayWhyNot("ORBCORE did not load (status 0x%08X)\n", static_cast<unsigned>(status));
    if (h.orbcore != nullptr) orb::kernel::DeleteDriverObject(h.orbcore);
    h.orbcore = nullptr;
    return false;
  }
  detail::Say("ORBCORE loaded, control device \\\\.\\MGRDRV\n");
  if (!detail::CreatePlugPlayDevice()) detail::Say("the plug and play manager's device \\\\.\\PlugPlay could not be made\n");
  h.accepting = true;

  ULONG noPnp = 0;
  orb::registry::ScopedKey params;
  if (params.Open(HKEY_LOCAL_MACHINE, kParameters) == 0) QueryDword(params.get(), "NoPNP", &noPnp);
  params.Reset();
  bool pnp = (noPnp & 0xFF) == 0;
  if (!pnp) detail::Say("NoPNP is set: the boards are plugged but not started through plug and play\n");
  for (ULONG n = 0; n < 8; ++n) PlugCard(n, pnp);
  if (h.boards.empty()) detail::Say("no card key: no board plugged\n");

  {
    std::lock_guard<std::recursive_mutex> g(h.modules);
    for (const std::string& name : DriversToStart()) {
      NTSTATUS s = LoadLocked(name);
      if (s == kAlreadyLoaded) continue;  // an upper filter, loaded with the boards
      if (NT_SUCCESS(s))
        detail::Say("module driver %s loaded\n", name.c_str());
      else
        detail::Say("module driver %s not loaded: %s (0x%08X)\n", name.c_str(), LoadFailure(s),
                    static_cast<unsigned>(s));
    }
  }
  orb::kernel::WaitForPnpIdle();
  for (const BoardInfo& b : Boards()) {
    if (!b.added) continue;
    if (b.childDevices == 0)
      detail::Say("adapter %u: no child devices yet (they come once the host-API driver has configured the board)\n",
                  static_cast<unsigned>(b.card));
    else
      detail::Say("adapter %u: child devices %s\n", static_cast<unsigned>(b.card), ChildList(b).c_str());
  }
  h.running = true;
  {
    std::lock_guard<std::recursive_mutex> g(h.modules);
    WriteDeviceMap();
  }
  if (options.serveDevices) {
    std::string socket, error;
    h.serving = orb::kernel::StartDeviceServer(&socket, &error);
    if (!h.serving) {
      detail::SayWhyNot("cannot serve devices on %s: %s\n", socket.c_str(), error.c_str());
      StopLocked();
      return false;
    }
    detail::Say("serving devices on %s\n", socket.c_str());
  }
  for (const detail::HostService& s : detail::HostServices()) {
    if (!s.start()) {
      detail::SayWhyNot("host service %s did not start\n", s.name);
      StopLocked();
      return false;
    }
    ++h.servicesStarted;
    detail::Say("host service %s started\n", s.name);
  }
  return true;
}

void Stop() {
  Host& h = H();
  std::lock_guard<std::mutex> life(h.lifecycle);
  if (!h.running) return;
  StopLocked();
}

bool Running() { return H().running; }

NTSTATUS LoadServiceDriver(const std::string& serviceName) {
  Host& h = H();
  std::lock_guard<std::recursive_mutex> g(h.modules);
  if (!h.accepting) return STATUS_DEVICE_NOT_READY;
  return LoadLocked(serviceName);
}

NTSTATUS UnloadServiceDriver(const std::string& serviceName) {
  Host& h = H();
  std::lock_guard<std::recursive_mutex> g(h.modules);
  for (auto it = h.loaded.begin(); it != h.loaded.end(); ++it) {
    if (strcasecmp(it->name.c_str(), serviceName.c_str()) != 0) continue;
    // Re-enumerations under way may pass through the driver's filter devices.
    orb::kernel::WaitForPnpIdle();
    if (!Unloaded(*it)) return STATUS_UNSUCCESSFUL;
    orb::kernel::DeleteDriverObject(it->driver);
    FreeLibrary(it->library);
    h.loaded.erase(it);
    WriteDeviceMap();
    return STATUS_SUCCESS;
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

std::vector<std::string> LoadedServiceDrivers() {
  Host& h = H();
  std::lock_guard<std::recursive_mutex> g(h.modules);
  std::vector<std::string> out;
  for (const Module& m : h.loaded) out.push_back(m.name);
  return out;
}

std::vector<BoardInfo> Boards() {
  Host& h = H();
  std::lock_guard<std::recursive_mutex> plug(h.plug);
  std::vector<orb::kernel::NodeInfo> nodes = orb::kernel::DeviceNodes();
  std::vector<BoardInfo> out;
  for (const Plugged& p : h.boards) {
    BoardInfo b;
    b.card = p.card;
    b.slot = p.slot;
    b.cardType = p.cardType;
    b.model = ModelOf(p.cardType);
    b.image = p.image;
    b.instancePath = p.instancePath;
    b.added = p.added && p.card != kNoCard && orb::nt::ViewAdapter(p.card).present;
    b.open = b.added && MGRAdapterCheck(p.card) == 0;
    // The stack above ORBCORE's adapter device: the upper filters.
    bool above = false;
    for (PDEVICE_OBJECT d = p.pdo != nullptr ? p.pdo->AttachedDevice : nullptr; d != nullptr; d = d->AttachedDevice) {
      if (above) {
        std::string driver = orb::kernel::Narrow(&d->DriverObject->DriverName);
        b.filters.push_back(driver.substr(driver.find_last_of('\\') + 1));
      }
      above |= d->DriverObject == h.orbcore;
    }
    for (const auto& n : nodes) {
      if (n.parent != p.pdo || n.state != orb::kernel::NodeState::kStarted) continue;
      ++b.childDevices;
      b.children.push_back(n.deviceId);
    }
    out.push_back(b);
  }
  return out;
}

namespace {

// The plugged board whose physical device this is, or null.
Plugged* BoardOf(PDEVICE_OBJECT pdo) {
  for (Plugged& p : H().boards)
    if (p.pdo == pdo) return &p;
  return nullptr;
}

// A present device by its instance id (not removed from the tree), or null.
PDEVICE_OBJECT PresentDevice(const std::string& id, orb::kernel::NodeState* state) {
  for (const orb::kernel::NodeInfo& n : orb::kernel::DeviceNodes()) {
    if (n.state == orb::kernel::NodeState::kRemoved || strcasecmp(n.instancePath.c_str(), id.c_str()) != 0) continue;
    *state = n.state;
    return n.pdo;
  }
  return nullptr;
}

// A free driver key of the Net class: the lowest number that names no key.
std::string FreeNetDriverKey() {
  for (unsigned n = 0;; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "%s\\%04u", kNetClass, n);
    if (orb::registry::ScopedKey().Open(HKEY_LOCAL_MACHINE,
                                        std::string("System\\CurrentControlSet\\Control\\Class\\") + name) != 0)
      return name;
  }
}

NTSTATUS DeviceRequest(ULONG code, const std::string& id) {
  using namespace orb::win32::pnpwire;
  orb::kernel::NodeState state{};
  PDEVICE_OBJECT pdo = PresentDevice(id, &state);
  if (pdo == nullptr) return kNoSuchDevice;
  Plugged* board = BoardOf(pdo);
  const bool started = state == orb::kernel::NodeState::kStarted;
  // A child device's driver is started once its installation asks for it;
  // a WAN device's instance is initialised again at a restart.
  NTSTATUS child = STATUS_SUCCESS;
  if (code == kStart && detail::StartInstalledChild(pdo, &child)) return child;
  if (code == kRestart && detail::RestartWanChild(pdo, &child)) return child;
  if (code == kStart || code == kRestart) {
    if (code == kRestart && started) {
      NTSTATUS s = orb::kernel::StopDevice(pdo);
      if (!NT_SUCCESS(s)) return s;
      detail::Say("%s stopped\n", id.c_str());
    } else if (started) {
      return STATUS_SUCCESS;
    }
    if (board != nullptr && !board->added) return StartBoard(*board);
    NTSTATUS s = orb::kernel::StartDevice(pdo);
    detail::Say("%s %s (status 0x%08X)\n", id.c_str(), NT_SUCCESS(s) ? "started" : "not started", static_cast<unsigned>(s));
    return s;
  }
  if (code == kStop) {
    if (!started) return STATUS_SUCCESS;
    NTSTATUS s = orb::kernel::StopDevice(pdo);
    if (NT_SUCCESS(s)) detail::Say("%s stopped\n", id.c_str());
    return s;
  }
  if (code == kRemove) {
    if (board != nullptr && !board->added) return kNoSuchDevice;  // nothing of it is in the tree beyond the bus
    NTSTATUS s = orb::kernel::RemoveDevice(pdo);
    if (!NT_SUCCESS(s)) return s;
    if (board != nullptr) {
      std::lock_guard<std::mutex> g(H().boardsLock);
      board->added = false;
    }
    detail::Say("%s removed\n", id.c_str());
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}

}  // namespace

namespace detail {

NTSTATUS PlugPlayRequest(ULONG code, const std::string& input, std::string* out) {
  Host& h = H();
  if (code == kInstallationsEndedControl) {
    {
      std::lock_guard<std::recursive_mutex> plug(h.plug);
      if (!h.running) return STATUS_DEVICE_NOT_READY;
    }
    // Waited for without the plug lock: the installations ask for their
    // devices' starts through this device.
    return WaitForInstallations(kInstallationsWaitMs) ? STATUS_SUCCESS : static_cast<NTSTATUS>(0xC00000B5);
  }
  std::lock_guard<std::recursive_mutex> plug(h.plug);
  if (!h.running) return STATUS_DEVICE_NOT_READY;
  using namespace orb::win32::pnpwire;
  if (code == kList) {
    for (const orb::kernel::NodeInfo& n : orb::kernel::DeviceNodes())
      if (n.state != orb::kernel::NodeState::kRemoved) *out += n.instancePath + '\0';
    *out += '\0';
    return STATUS_SUCCESS;
  }
  if (code == kPlugBoardControl || code == kUnplugBoardControl || code == kBoardInSlotControl) {
    if (input.size() != (code == kPlugBoardControl ? 8u : 4u)) return STATUS_INVALID_PARAMETER;
    const auto* in = reinterpret_cast<const UCHAR*>(input.data());
    const ULONG slot = orb::bytes::GetLe32(in);
    if (code == kUnplugBoardControl) return UnplugBoard(slot);
    if (code == kBoardInSlotControl) return BoardInSlot(slot, out);
    return PlugBoard(slot, orb::bytes::GetLe32(in + 4), out);
  }
  std::string id = input.substr(0, input.find('\0'));
  if (id.empty()) return STATUS_INVALID_PARAMETER;
  return DeviceRequest(code, id);
}

}  // namespace detail

NTSTATUS PlugBoard(ULONG slot, ULONG deviceId, std::string* instance) {
  Host& h = H();
  std::lock_guard<std::recursive_mutex> plug(h.plug);
  if (!h.running) return STATUS_DEVICE_NOT_READY;
  if (slot >= orb::board::kSlots || deviceId == 0 || deviceId > 0xFFFF) return STATUS_INVALID_PARAMETER;
  // Only a card type the machine knows is plugged: no installation could
  // take another, which would stay on the bus half installed.
  const INT row = CFGFindCardType(deviceId);
  if (row <= 0) return kNotSupported;  // row 0 is no card
  Plugged p;
  p.deviceId = deviceId;
  p.cardType = deviceId;
  orb::board::BoardConfig config;
  config.deviceId = deviceId;
  config.ramBytes = kBoardRam;
  config.latencyTimer = 0x40;
  p.slot = orb::board::PlugAt(slot, config);
  if (p.slot != slot) return kNameCollision;
  // A board with digital modems tells their number by its revision.
  const CFG_CARD_TYPE* t = CFGCardType(static_cast<DWORD>(row));
  const ULONG revision = t != nullptr && (t->Desc.Flags & CFG_CAP_MODEMS) != 0 ? kBoardModems : 0;
  p.instancePath = BoardInstancePath(slot, deviceId, revision);
  // The same board plugged again keeps its driver key.
  std::string known;
  orb::registry::ScopedKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, std::string("System\\CurrentControlSet\\Enum\\") + p.instancePath) == 0)
    QueryText(key.get(), "Driver", kTextLimit, &known);
  key.Reset();
  p.driverKey = known.empty() ? FreeNetDriverKey() : known;
  if (!CreateBoardDevice(p)) {
    orb::board::Unplug(slot);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  WriteChildDevices(p);
  std::string model = ModelOf(deviceId);
  detail::Say("board %s (type 0x%04X) plugged in PCI slot %u: %s, waiting for its installation\n",
              model.empty() ? "of unknown model" : model.c_str(), static_cast<unsigned>(deviceId),
              static_cast<unsigned>(slot), p.instancePath.c_str());
  if (instance != nullptr) *instance = p.instancePath;
  std::lock_guard<std::mutex> g(h.boardsLock);
  h.boards.push_back(p);
  return STATUS_SUCCESS;
}

NTSTATUS BoardInSlot(ULONG slot, std::string* instance) {
  Host& h = H();
  std::lock_guard<std::recursive_mutex> plug(h.plug);
  for (const Plugged& p : h.boards) {
    if (p.slot != slot) continue;
    *instance = p.instancePath;
    return STATUS_SUCCESS;
  }
  return kNoSuchDevice;
}

NTSTATUS UnplugBoard(ULONG slot) {
  Host& h = H();
  std::lock_guard<std::recursive_mutex> plug(h.plug);
  if (!h.running) return STATUS_DEVICE_NOT_READY;
  auto it = std::find_if(h.boards.begin(), h.boards.end(), [&](const Plugged& p) { return p.slot == slot; });
  if (it == h.boards.end()) return kNoSuchDevice;
  if (it->added) orb::kernel::SurpriseRemoveDevice(it->pdo);
  orb::kernel::DeletePciDevice(it->pdo);
  orb::board::Unplug(slot);
  detail::Say("board in PCI slot %u unplugged\n", static_cast<unsigned>(slot));
  std::lock_guard<std::mutex> g(h.boardsLock);
  h.boards.erase(it);
  return STATUS_SUCCESS;
}

}  // namespace orb::host
