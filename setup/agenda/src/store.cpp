#include "agenda/store.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "agenda/agenda.h"
#include "agenda/ports.h"
#include "bytes/text_case.h"
#include "prim/prim.h"
#include "regkey.h"
#include "setuplib/svc.h"
#include "win32/device.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/handle.h"

using orb::agenda::Key;

namespace {

CFG_STORE g_stores[3];

using orb::bytes::Lower;

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == Lower(prefix);
}

std::string WindowsDirectory() {
  char dir[MAX_PATH] = "";
  UINT n = GetWindowsDirectoryA(dir, sizeof dir);
  std::string s = n && n < sizeof dir ? dir : "";
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

void PutText(char* out, const std::string& s) { std::snprintf(out, CFG_PATH, "%s", s.c_str()); }

std::string CardKeyPath(DWORD n) { return std::string(CFG_PARAMETERS) + "\\Card" + std::to_string(n); }

// The driver key names an installed Net-class adapter: its class key exists.
bool NetAdapterOf(const std::string& driverKey, DWORD* matchingCardId) {
  if (!StartsWithNoCase(driverKey, std::string(CFG_NET_CLASS) + "\\")) return false;
  Key adapter(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Class\\" + driverKey);
  if (!adapter) return false;
  *matchingCardId = adapter.DwordOr("MatchingCardId", 8);
  return true;
}

// The number of subkeys of Parameters, written as NbCards.
LONG WriteCardCount() {
  Key parameters;
  LONG e = parameters.Open(HKEY_LOCAL_MACHINE, CFG_PARAMETERS, KEY_ALL_ACCESS);
  if (e != ERROR_SUCCESS) return e;
  DWORD subKeys = 0;
  e = RegQueryInfoKeyA(parameters.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr);
  if (e != ERROR_SUCCESS) return e;
  return parameters.SetDword("NbCards", subKeys);
}

// ---- the firmware identification over this slot's records and board store ----------

CARD_SLOT* SlotOf(void* context) { return static_cast<CARD_SLOT*>(context); }

const FWM_PORTS kPorts = {
    nullptr,
    [](void* c, BOOL reload, BOOL mark) { return PPFLoadCard(SlotOf(c), reload, mark); },
    [](void* c) { PPFFreeCard(SlotOf(c)); },
    [](void* c, DWORD kind, DWORD port) { return SlotOf(c)->Ports[kind][port].Variant; },
    [](void* c, DWORD kind, DWORD port, DWORD v) { SlotOf(c)->Ports[kind][port].Variant = v; },
    [](void* c, DWORD kind, DWORD port) { return PPFGetLineVariant(SlotOf(c), kind, port); },
    [](void* c, DWORD kind, DWORD port, DWORD v) { return PPFSetLineVariant(SlotOf(c), kind, port, v); },
    [](void* c, DWORD kind, DWORD port) { return PPFGetShowLineDialog(SlotOf(c), kind, port) ? TRUE : FALSE; },
};

struct StoreContext {
  GT4_HANDLE client = nullptr;
};

const FWM_STORE kStore = {
    nullptr,
    [](void* c) {
      auto* s = static_cast<StoreContext*>(c);
      s->client = AGDOpenClient();
      return s->client ? TRUE : FALSE;
    },
    [](void* c) {
      auto* s = static_cast<StoreContext*>(c);
      AGDCloseClient(s->client);
      s->client = nullptr;
    },
    [](void* c, DWORD card, DWORD kind, std::vector<std::string>* names) {
      std::vector<AGD_NAME_FIELD> all;
      if (!AGDListAllNames(static_cast<StoreContext*>(c)->client, card, kind, &all)) return FALSE;
      for (const AGD_NAME_FIELD& name : all) names->push_back(name.data());
      return TRUE;
    },
    [](void* c, DWORD card, DWORD kind, const char* name, DWORD* status, DWORD* code, DWORD* size) {
      return AGDReadStatus(static_cast<StoreContext*>(c)->client, card, kind, name, status, code, size);
    },
    [](void* c, DWORD card, DWORD kind, const char* name, DWORD size, std::vector<BYTE>* object) {
      object->assign(size > AGD_NAME ? size : AGD_NAME, 0);
      std::memcpy(object->data(), name, std::strlen(name));
      DWORD got = 0;
      if (!AGDRequest(static_cast<StoreContext*>(c)->client, card, AGD_CODE(AGD_READ, kind, 0), object->data(),
                      static_cast<DWORD>(object->size()), nullptr, &got))
        return FALSE;
      object->resize(got);
      return TRUE;
    },
};

}  // namespace

CFG_STORE* CFGStore(DWORD which) { return which < 3 ? &g_stores[which] : nullptr; }

namespace {

// The identification's view of a slot, with the slot's port records and the
// board store behind it.
template <class Run>
auto WithFirmwareCard(CARD_SLOT* slot, Run run) {
  FWM_PORTS ports = kPorts;
  ports.Context = slot;
  StoreContext context;
  FWM_STORE store = kStore;
  store.Context = &context;
  FWM_CARD card{};
  card.Slot = slot->Card.Slot;
  card.Running = slot->Card.Running;
  card.TypeIndex = slot->TypeIndex;
  card.FirmwareDirectory = slot->Card.FirmwareDirectory;
  card.FirmwareFile = slot->Card.FirmwareFile;
  card.LineVariant = &slot->LineVariant;
  card.Changed = &slot->Changed;
  card.Modules = &slot->Modules;
  card.CardSlot = slot;
  card.Ports = slot->Card.State == 2 && slot->TypeIndex != 0 ? &ports : nullptr;
  card.Store = &store;
  return run(&card);
}

}  // namespace

BOOL CFGIdentifyFirmware(CARD_SLOT* slot, const char* directory, const char* file, BYTE setupFlags) {
  return WithFirmwareCard(slot, [&](FWM_CARD* card) { return FWMReadFirmware(card, directory, file, setupFlags); });
}

void CFGLoadModuleStates(CARD_SLOT* slot) {
  WithFirmwareCard(slot, [](FWM_CARD* card) {
    FWMLoadStates(card);
    return 0;
  });
}

BOOL CFGControlDevice(DWORD card, DWORD code, DWORD* error) {
  HANDLE device = CreateFileA("\\\\.\\MGRDRV", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return FALSE;
  }
  BYTE in[2] = {static_cast<BYTE>(card), static_cast<BYTE>(card >> 8)};
  DWORD got = 0;
  BOOL ok = DeviceIoControl(device, code, in, sizeof in, nullptr, 0, &got, nullptr);
  if (!ok && error) *error = GetLastError();
  CloseHandle(device);
  return ok;
}

void CFGInitSlot(CARD_SLOT* slot, DWORD n) {
  slot->Card.Slot = n;
  slot->Card.State = 0;
  slot->Card.Running = CFGControlDevice(n, CFG_CHECK_ADAPTER, nullptr) ? 1 : 0;
  char system[MAX_PATH] = "";
  GetSystemDirectoryA(system, sizeof system);
  std::string dir = system;
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  PutText(slot->Card.FirmwareDirectory, dir + "Drivers");
  std::snprintf(slot->Card.FirmwareFile, CFG_PATH, "CVNCARD%01u.BIN", static_cast<unsigned>(n));
  slot->Reserved0 = slot->Changed = slot->ComPortsChanged = 0;
  slot->NewDevice = slot->Upgrade = 0;
  slot->TypeIndex = 0;
  slot->PciDeviceId = slot->BusType = 0xFFFFFFFFu;
  slot->Reserved2[0] = slot->Reserved2[1] = 0xFFFFFFFFu;
  std::memset(&slot->HRes, 0, sizeof slot->HRes);
  slot->HRes.IoPort = slot->HRes.IoIrq = slot->HRes.IoMem = slot->HRes.IoCom = 0xFFFFFFFFu;
  slot->HRes.SerialNumber = 0xFFFFFFFFu;
  if (slot->Card.Running) {
    DWORD serial = 0;
    if (PRIMReadSerialNumber(n, &serial)) slot->HRes.SerialNumber = serial;
  }
}

BOOL CFGSplitBinPath(const char* value, char directory[CFG_PATH], char file[CFG_PATH]) {
  std::string v = value ? value : "";
  if (v.size() > CFG_BIN_PATH_MAX) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  size_t cut = v.find_last_of("\\:");
  std::string dir = cut == std::string::npos ? "" : v.substr(0, cut + 1);
  std::string name = cut == std::string::npos ? v : v.substr(cut + 1);
  // "\DosDevices\C:\" keeps only "C:\".
  size_t dos = Lower(dir).find("dosdevices");
  if (dos != std::string::npos) {
    size_t rest = dos + 10;
    while (rest < dir.size() && dir[rest] == '\\') ++rest;
    dir = dir.substr(rest);
  }
  // Only a leading SystemRoot component stands for the Windows directory.
  for (const char* lead : {"\\SystemRoot\\", "%SystemRoot%\\", "SystemRoot\\"}) {
    if (StartsWithNoCase(dir, lead)) {
      dir = WindowsDirectory() + "\\" + dir.substr(std::strlen(lead));
      break;
    }
  }
  if (dir.size() >= CFG_PATH || name.size() >= CFG_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  PutText(directory, dir);
  PutText(file, name);
  return TRUE;
}

BOOL CFGMakeBinPath(const char* directory, const char* file, char* out, std::size_t size) {
  std::string dir = directory ? directory : "";
  std::string windows = WindowsDirectory();
  if (!windows.empty() && StartsWithNoCase(dir, windows) &&
      (dir.size() == windows.size() || dir[windows.size()] == '\\'))
    dir = "\\SystemRoot" + dir.substr(windows.size());
  while (!dir.empty() && dir.back() == '\\') dir.pop_back();
  std::string name = file ? file : "";
  while (!name.empty() && name.front() == '\\') name.erase(0, 1);
  std::string path = dir.empty() ? name : dir + "\\" + name;
  if (path.size() > CFG_BIN_PATH_MAX || path.size() + 1 > size) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
  return TRUE;
}

BOOL CFGReadCardKey(CARD_SLOT* slot) {
  slot->Card.State = 0;
  Key card(HKEY_LOCAL_MACHINE, CardKeyPath(slot->Card.Slot));
  if (!card) return FALSE;
  std::string driver;
  if (card.String("Driver", &driver, CFG_PATH)) PutText(slot->DriverKey, driver);
  DWORD matching = 8;
  if (driver.empty() || !NetAdapterOf(driver, &matching) || matching != slot->Card.Slot) return FALSE;
  slot->Card.State = 1;
  DWORD type = 0;
  INT row = card.Dword("CardType", &type) ? CFGFindCardType(type) : -1;
  slot->TypeIndex = row > 0 ? static_cast<DWORD>(row) : 0;
  if (slot->TypeIndex != 0) slot->Card.State = 2;
  DWORD bus = 0;
  slot->BusType = card.Dword("BusType", &bus) ? static_cast<DWORD>(CFGBusType(bus)) : 0xFFFFFFFFu;
  std::string bin;
  if (card.String("BinPathName", &bin, CFG_PATH))
    CFGSplitBinPath(bin.c_str(), slot->Card.FirmwareDirectory, slot->Card.FirmwareFile);
  DWORD pci = 0;
  slot->PciDeviceId = card.Dword("PCIDeviceId", &pci) && CFGFindCardTypeByPciId(pci) > 0 ? pci : 0xFFFFFFFFu;
  slot->HRes.IoPort = card.DwordOr("IoPort", 0xFFFFFFFFu);
  slot->HRes.IoIrq = card.DwordOr("IoIrq", 0xFFFFFFFFu);
  slot->HRes.IoMem = card.DwordOr("IoMem", 0xFFFFFFFFu);
  slot->HRes.IoCom = card.DwordOr("IoCom", 0xFFFFFFFFu);
  slot->HRes.DigitalModems = static_cast<BYTE>(card.DwordOr("DigitalModems", 0));
  slot->HRes.ShareOnMvip = static_cast<BYTE>(card.DwordOr("ShareOnMVIP", 0));
  slot->HRes.ComPorts = static_cast<BYTE>(card.DwordOr("COMPorts", 0));
  return TRUE;
}

BOOL CFGWriteCardKey(CARD_SLOT* slot) {
  // The firmware path is checked before anything is written.
  char bin[CFG_BIN_PATH_MAX + 1];
  if (!CFGMakeBinPath(slot->Card.FirmwareDirectory, slot->Card.FirmwareFile, bin, sizeof bin)) return FALSE;
  Key card;
  LONG e = card.Open(HKEY_LOCAL_MACHINE, CardKeyPath(slot->Card.Slot), KEY_ALL_ACCESS);
  if (e != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(e));
    return FALSE;
  }
  slot->KeyPresent = 1;
  const CFG_CARD_TYPE* type = CFGCardType(slot->TypeIndex);
  if (e == ERROR_SUCCESS) e = card.SetDword("CardType", type ? type->Desc.TypeId : 0);
  if (e == ERROR_SUCCESS) e = card.SetDword("BusType", slot->BusType);
  if (e == ERROR_SUCCESS) e = card.SetString("BinPathName", bin);
  if (e == ERROR_SUCCESS) e = card.SetDword("PCIVendorId", CFG_PCI_VENDOR);
  if (e == ERROR_SUCCESS) e = card.SetDword("PCIDeviceId", slot->PciDeviceId);
  if (e == ERROR_SUCCESS) e = card.SetDword("DigitalModems", slot->HRes.DigitalModems);
  if (e == ERROR_SUCCESS) e = card.SetDword("COMPorts", slot->HRes.ComPorts);
  if (e == ERROR_SUCCESS) e = card.SetDword("SerialNumber", slot->HRes.SerialNumber);
  if (e == ERROR_SUCCESS) e = card.SetDword("ShareOnMVIP", slot->HRes.ShareOnMvip);
  card.Close();
  if (e == ERROR_SUCCESS) e = WriteCardCount();
  if (e != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(e));
    return FALSE;
  }
  slot->Changed = 0;
  return TRUE;
}

BOOL CFGReadCardCounts(CARD_SLOT* slot) {
  Key card;
  LONG e = card.Open(HKEY_LOCAL_MACHINE, CardKeyPath(slot->Card.Slot));
  if (e != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(e));
    return FALSE;
  }
  slot->HRes.DigitalModems = static_cast<BYTE>(card.DwordOr("DigitalModems", 0));
  slot->HRes.ComPorts = static_cast<BYTE>(card.DwordOr("COMPorts", 0));
  slot->HRes.ShareOnMvip = static_cast<BYTE>(card.DwordOr("ShareOnMVIP", 0));
  return TRUE;
}

namespace {

// The entries of a REG_MULTI_SZ value; FALSE with its error, 24 when it holds
// fewer than 3 bytes or is of another type.
LONG ReadMulti(HKEY key, const char* name, std::vector<std::string>* items) {
  DWORD type = 0, size = 0;
  LONG e = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
  if (e != ERROR_SUCCESS) return e;
  if (type != REG_MULTI_SZ || size < 3) return 24;
  std::vector<char> data(size + 2, '\0');
  e = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  if (e != ERROR_SUCCESS) return e;
  for (size_t at = 0; at < size && data[at];) {
    std::string item(&data[at]);
    items->push_back(item);
    at += item.size() + 1;
  }
  return ERROR_SUCCESS;
}

LONG WriteMulti(HKEY key, const char* name, const std::vector<std::string>& items) {
  std::string data;
  for (const std::string& s : items) data += s + '\0';
  data += '\0';
  return RegSetValueExA(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size()));
}

}  // namespace

BOOL CFGSyncChildFlag(const char* deviceInstance, CARD_SLOT* slot, DWORD direction) {
  Key device;
  LONG e = device.Open(HKEY_LOCAL_MACHINE,
                       std::string("System\\CurrentControlSet\\Enum\\") + deviceInstance + "\\Device Parameters",
                       KEY_ALL_ACCESS);
  std::vector<std::string> ids, flags;
  if (e == ERROR_SUCCESS) e = ReadMulti(device.get(), "ChildDeviceID", &ids);
  if (e == ERROR_SUCCESS) e = ReadMulti(device.get(), "ChildDeviceFlag", &flags);
  size_t at = 0;
  if (e == ERROR_SUCCESS) {
    while (at < ids.size() && Lower(ids[at]).find("cvnserial") == std::string::npos) ++at;
    if (at == ids.size())
      e = ERROR_MOD_NOT_FOUND;
    else if (at >= flags.size())
      e = 11;  // ERROR_BAD_FORMAT
  }
  if (e != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(e));
    return FALSE;
  }
  std::string id = ids[at], text = flags[at];
  DWORD flag = static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, StartsWithNoCase(text, "0x") ? 16 : 10));
  if (direction != 0) {
    if ((flag & 0xFF) != slot->HRes.ComPorts) {
      slot->HRes.ComPorts = static_cast<BYTE>(flag & 0xFF);
      slot->Changed = 1;
    }
    return TRUE;
  }
  // The pair moves to the end of both lists.
  ids.erase(ids.begin() + static_cast<long>(at));
  flags.erase(flags.begin() + static_cast<long>(at));
  char written[16];
  std::snprintf(written, sizeof written, "0x%08X", (flag & ~0xFFu) | slot->HRes.ComPorts | 0x10000000u);
  ids.push_back(id);
  flags.push_back(written);
  e = WriteMulti(device.get(), "ChildDeviceID", ids);
  if (e == ERROR_SUCCESS) e = WriteMulti(device.get(), "ChildDeviceFlag", flags);
  if (e != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(e));
    return FALSE;
  }
  slot->ComPortsChanged = 0;
  return TRUE;
}

std::vector<std::string> CFGFindChildDevices(DWORD slot, const char* adapterDriverKey) {
  std::vector<std::string> found;
  const std::string root = std::string("System\\CurrentControlSet\\Enum\\") + CFG_CHILD_ENUMERATOR;
  Key bus(HKEY_LOCAL_MACHINE, root);
  char device[256], instance[256];
  for (DWORD i = 0; bus && RegEnumKeyA(bus.get(), i, device, sizeof device) == ERROR_SUCCESS; ++i) {
    Key ids(bus.get(), device);
    for (DWORD j = 0; ids && RegEnumKeyA(ids.get(), j, instance, sizeof instance) == ERROR_SUCCESS; ++j) {
      Key inst(ids.get(), instance);
      Key params(inst.get(), "Device Parameters");
      std::string parent, driver;
      DWORD card = 0;
      if (!params.String("ParentDriver", &parent) || Lower(parent) != Lower(adapterDriverKey ? adapterDriverKey : ""))
        continue;
      if (!inst.String("Driver", &driver)) continue;
      Key childDriver(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Class\\" + driver);
      if (!childDriver.Dword("VAVCardID", &card) || card != slot) continue;
      found.push_back(std::string(CFG_CHILD_ENUMERATOR) + "\\" + device + "\\" + instance);
    }
  }
  return found;
}

BOOL CFGAnyModemCard(const CFG_STORE* store) {
  for (const CARD_SLOT& s : store->Slots) {
    const CFG_CARD_TYPE* type = CFGCardType(s.TypeIndex);
    if (s.Card.State == 2 && type && (type->Desc.Flags & CFG_CAP_MODEMS) && s.HRes.DigitalModems) return TRUE;
  }
  return FALSE;
}

void CFGFreeStore(CFG_STORE* store) {
  for (CARD_SLOT& s : store->Slots) {
    PPFFreeCard(&s);
    FWMFreeList(&s.Modules);
  }
  std::memset(&store->Header, 0, sizeof store->Header);
}

BOOL CFGCopyStore(CFG_STORE* destination, const CFG_STORE* source) {
  if (destination == source) return TRUE;
  CFGFreeStore(destination);
  std::memcpy(static_cast<void*>(destination), source, sizeof *destination);
  BOOL ok = TRUE;
  for (DWORD n = 0; n < CFG_SLOTS; ++n) {
    CARD_SLOT& d = destination->Slots[n];
    const CARD_SLOT& s = source->Slots[n];
    // The copied pointers are the source's: the copy gets lists of its own.
    d.Modules.First = nullptr;
    if (!PPFCopyCard(&d, &s)) ok = FALSE;
    if (!FWMCopyList(&d.Modules, &s.Modules)) ok = FALSE;
  }
  return ok;
}

void CFGLoadStore(CFG_STORE* store, const char* installDirectory) {
  CFGFreeStore(store);
  PutText(store->Header.InstallDirectory, installDirectory ? installDirectory : "");
  struct Service {
    const char* name;
    DWORD bit;
    DWORD* running;
  };
  const Service services[] = {{"OrbCORE", CFG_SVC_CORE, &store->Header.CoreRunning},
                              {"OrbGT4", CFG_SVC_GT4, &store->Header.Gt4Running},
                              {"CVNTRUNK", CFG_SVC_TRUNK, nullptr},
                              {"CVNSERIAL", CFG_SVC_SERIAL, nullptr},
                              {"CAPI20", CFG_SVC_CAPI, nullptr}};
  for (const Service& s : services) {
    BOOL running = FALSE;
    if (!SVCExists(s.name, &running)) continue;
    store->Header.Services |= s.bit | (running ? CFG_SVC_RUNNING(s.bit) : 0);
    if (s.running) *s.running = running ? 1 : 0;
  }
  for (DWORD n = 0; n < CFG_SLOTS; ++n) {
    CARD_SLOT& slot = store->Slots[n];
    std::memset(slot.Ports, 0, sizeof slot.Ports);
    slot.KeyPresent = 0;
    slot.LineVariant = 0;
    slot.ResetResult = 0;
    slot.DriverKey[0] = '\0';
    CFGInitSlot(&slot, n);
  }
  Key parameters(HKEY_LOCAL_MACHINE, CFG_PARAMETERS);
  if (!parameters) return;
  for (DWORD n = 0; n < CFG_SLOTS; ++n) {
    CARD_SLOT& slot = store->Slots[n];
    Key card(parameters.get(), "Card" + std::to_string(n));
    if (!card) continue;
    slot.KeyPresent = 1;
    if (!CFGReadCardKey(&slot)) continue;
    ++store->Header.CardsRead;
    CFGIdentifyFirmware(&slot, nullptr, nullptr, static_cast<BYTE>(CFGGetSetupFlags()));
    PPFLoadCard(&slot, FALSE, FALSE);
  }
}
