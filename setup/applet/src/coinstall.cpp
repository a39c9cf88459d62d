// The adapters' co-installer (CvnBaseCoInstall): the card slot an adapter
// is bound to, its firmware and services, its removal and its property
// changes.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agenda/configure.h"
#include "agenda/fwdialogs.h"
#include "agenda/install.h"
#include "agenda/ports.h"
#include "agenda/store.h"
#include "agenda/wan.h"
#include "applet/coinstall.h"
#include "applet/mainwnd.h"
#include "applet/orbset.h"
#include "bytes/text_case.h"
#include "orbset_internal.h"
#include "setuplib/dlg.h"
#include "setuplib/fil.h"
#include "setuplib/svc.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace {

constexpr DWORD kNoSlot = 8;
constexpr DWORD kAllSlotsTaken = 85;  // ERROR_ALREADY_ASSIGNED
const char kCardKeys[] = CFG_PARAMETERS "\\Card";
const char kServicesKey[] = "System\\CurrentControlSet\\Services\\";
const char kClassKey[] = "System\\CurrentControlSet\\Control\\Class\\";

// The co-installer's private data between the passes of one function.
struct Context {
  HDEVINFO set = nullptr;
  SP_DEVINFO_DATA device{};
  char driverKey[CFG_PATH] = {};
  char instanceId[CFG_PATH] = {};
  HWND parent = nullptr;
  DWORD vendor = 0, deviceId = 0, revision = 0;
  DWORD slot = 0;
  BOOL sameDevice = FALSE;
  BOOL upgrade = FALSE;
  BYTE classParams[sizeof(SP_PROPCHANGE_PARAMS)] = {};
  DWORD classParamsSize = 0;
  BOOL tookLock = FALSE;  // this function took the "ORBSET" instance lock
};

// An enable or start of an adapter was seen (until the next
// DIF_DESTROYPRIVATEDATA).
bool g_enableSeen = false;

// ---- registry helpers

bool ReadDword(const std::string& path, const char* name, DWORD* out) {
  orb::registry::ScopedKey key;
  return key.Open(HKEY_LOCAL_MACHINE, path) == 0 && orb::registry::QueryDword(key.get(), name, out) == ERROR_SUCCESS;
}

bool ReadText(const std::string& path, const char* name, std::string* out) {
  orb::registry::ScopedKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, path) != 0) return false;
  char text[CFG_PATH + 1] = {};
  DWORD type = 0, size = CFG_PATH;
  const bool ok = RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == 0 &&
                  (type == REG_SZ || type == REG_EXPAND_SZ);
  if (ok) *out = text;
  return ok;
}

LONG WriteDword(const std::string& path, const char* name, DWORD v) {
  orb::registry::ScopedKey key;
  LONG e = key.Create(HKEY_LOCAL_MACHINE, path, MAXIMUM_ALLOWED);
  if (e != 0) return e;
  return RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

LONG WriteText(const std::string& path, const char* name, const std::string& v) {
  orb::registry::ScopedKey key;
  LONG e = key.Create(HKEY_LOCAL_MACHINE, path, MAXIMUM_ALLOWED);
  if (e != 0) return e;
  return RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                        static_cast<DWORD>(v.size() + 1));
}

std::string CardKey(DWORD n) { return std::string(kCardKeys) + std::to_string(n); }

// The adapter's MatchingCardId: 0..7, else ERROR_NO_SUCH_DEVINST.
DWORD ReadMatchingCardId(const char* driverKey, DWORD* slot) {
  DWORD v = 0;
  if (!ReadDword(std::string(kClassKey) + driverKey, "MatchingCardId", &v) || v >= CFG_SLOTS)
    return ERROR_NO_SUCH_DEVINST;
  *slot = v;
  return NO_ERROR;
}

// ---- the setup context and its lock

// Opens the setup context (the working store loaded) under the instance
// lock. FALSE with ERROR_ALREADY_EXISTS while another process holds it;
// with another error when the setup cannot be opened at all.
BOOL OpenLocked(Context* c) {
  if (!CFGCheckInstall()) return FALSE;  // not installed: no message box from here
  const bool held = orbset::State().instance != nullptr;
  if (!CFGOpenSetup(c->parent, FALSE, held ? FALSE : TRUE)) return FALSE;
  c->tookLock = !held;
  return TRUE;
}

// Takes the lock for a pass that works on the store as it is loaded; loads
// it first when it is not.
BOOL LockLoaded(Context* c) {
  if (orbset::State().instance != nullptr && CFGWorkingLoaded()) return TRUE;
  return OpenLocked(c);
}

void Finish(Context* c, COINSTALLER_CONTEXT_DATA* data) {
  if (c->tookLock) CFGCloseSetup();
  delete c;
  data->PrivateData = nullptr;
}

// ---- the device facts

DWORD ReadFacts(Context* c, HDEVINFO set, SP_DEVINFO_DATA* device) {
  c->set = set;
  c->device = *device;
  SP_DEVINSTALL_PARAMS_A install{sizeof install};
  if (SetupDiGetDeviceInstallParamsA(set, device, &install)) c->parent = install.hwndParent;
  if (!SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(c->driverKey),
                                         sizeof c->driverKey, nullptr))
    return GetLastError();
  if (!SetupDiGetDeviceInstanceIdA(set, device, c->instanceId, sizeof c->instanceId, nullptr)) return GetLastError();
  CVNReadPciIds(c->instanceId, &c->vendor, &c->deviceId, &c->revision);
  return NO_ERROR;
}

// ---- installation

// The driver keys of the present devices (upper case); false when plug and
// play cannot say which are present.
bool PresentDriverKeys(std::vector<std::string>* keys) {
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA d{sizeof d};
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &d); ++i) {
    char driver[CFG_PATH] = {};
    if (SetupDiGetDeviceRegistryPropertyA(set, &d, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(driver),
                                          sizeof driver, nullptr))
      keys->push_back(driver);
  }
  SetupDiDestroyDeviceInfoList(set);
  return true;
}

bool Holds(const std::vector<std::string>& keys, const std::string& key) {
  return std::any_of(keys.begin(), keys.end(),
                     [&](const std::string& k) { return strcasecmp(k.c_str(), key.c_str()) == 0; });
}

DWORD ReleaseSlot(Context* c);
DWORD RemoveChildrenAndKey(Context* c);

// Frees the card key of an adapter that is not present for another: the
// absent adapter's device (present or not) is removed as the system removes
// a device, and its removal takes its child devices and its card key with
// the board store kept under it. A device that is gone already, or whose
// removal does not come through this co-installer, leaves the key: it is
// released here as that removal would have released it.
DWORD TakeOverOrphan(const Context* c, DWORD slot, const std::string& driverKey) {
  SP_REMOVEDEVICE_PARAMS removal{{sizeof(SP_CLASSINSTALL_HEADER), DIF_REMOVE}, DI_REMOVEDEVICE_GLOBAL, 0};
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, c->parent, DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD error = NO_ERROR;
  SP_DEVINFO_DATA d{sizeof d};
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &d); ++i) {
    char driver[CFG_PATH] = {};
    if (!SetupDiGetDeviceRegistryPropertyA(set, &d, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(driver),
                                           sizeof driver, nullptr) ||
        strcasecmp(driver, driverKey.c_str()) != 0)
      continue;
    if (!SetupDiSetClassInstallParamsA(set, &d, &removal.ClassInstallHeader, sizeof removal) ||
        !SetupDiCallClassInstaller(DIF_REMOVE, set, &d))
      error = GetLastError() != NO_ERROR ? GetLastError() : ERROR_GEN_FAILURE;
    break;
  }
  SetupDiDestroyDeviceInfoList(set);
  if (error != NO_ERROR) return error;
  if (orb::registry::ScopedKey().Open(HKEY_LOCAL_MACHINE, CardKey(slot)) == 0) {
    Context orphan;
    orphan.parent = c->parent;
    orphan.slot = slot;
    std::snprintf(orphan.driverKey, sizeof orphan.driverKey, "%s", driverKey.c_str());
    std::memcpy(orphan.classParams, &removal, sizeof removal);
    orphan.classParamsSize = sizeof removal;
    ReleaseSlot(&orphan);
    if (const DWORD e = RemoveChildrenAndKey(&orphan); e != NO_ERROR) return e;
  }
  // What the setup had read of the absent board goes too: the slot is a new
  // one, its firmware the new card type's.
  for (CFG_STORE* store : {CFGStore(CFG_WORKING), CFGStore(CFG_REFERENCE)}) {
    CARD_SLOT* s = &store->Slots[slot];
    orbset::FreeSlot(s);
    std::memset(static_cast<void*>(s->Ports), 0, sizeof s->Ports);
    CFGInitSlot(s, slot);
  }
  return NO_ERROR;
}

// Binds the adapter to a card key: its own, an older installation's for
// this device type, a free one, a missing one, or else the first one bound
// to an adapter that is not present (an orphan), which is taken over with
// its stored configuration gone. With every key bound to a present adapter
// the installation fails with 85.
DWORD ChooseSlot(Context* c) {
  DWORD firstFree = kNoSlot, firstMissing = kNoSlot, firstOrphan = kNoSlot;
  std::string orphanDriver;
  std::vector<std::string> present;
  // Not knowing what is present, no key is taken for an orphan's.
  const bool knowPresent = PresentDriverKeys(&present);
  for (DWORD n = 0; n < CFG_SLOTS; ++n) {
    const std::string key = CardKey(n);
    if (orb::registry::ScopedKey().Open(HKEY_LOCAL_MACHINE, key) != 0) {
      if (firstMissing == kNoSlot) firstMissing = n;
      continue;
    }
    std::string driver;
    if (ReadText(key, "Driver", &driver) && !driver.empty()) {
      if (strcasecmp(driver.c_str(), c->driverKey) == 0) {
        c->slot = n;
        c->sameDevice = TRUE;
        break;
      }
      if (firstOrphan == kNoSlot && knowPresent && !Holds(present, driver)) {
        firstOrphan = n;
        orphanDriver = driver;
      }
      continue;  // another adapter's
    }
    DWORD upgrade = 0, pci = 0;
    const bool hasUpgrade = ReadDword(key, "Upgrade", &upgrade) && upgrade != 0;
    const bool hasPci = ReadDword(key, "PCIDeviceId", &pci);
    if (hasUpgrade && hasPci) {
      if (pci == c->deviceId) {
        c->slot = n;
        c->upgrade = TRUE;
        WriteDword(key, "Upgrade", 0);
        break;
      }
      continue;
    }
    if (firstFree == kNoSlot) firstFree = n;
  }
  if (!c->sameDevice && !c->upgrade) {
    c->slot = firstFree != kNoSlot ? firstFree : firstMissing;
    if (c->slot == kNoSlot && firstOrphan != kNoSlot) {
      if (const DWORD e = TakeOverOrphan(c, firstOrphan, orphanDriver); e != NO_ERROR) return e;
      c->slot = firstOrphan;
    }
    if (c->slot == kNoSlot) return kAllSlotsTaken;
  }
  const std::string key = CardKey(c->slot);
  LONG e = WriteText(key, "Driver", c->driverKey);
  if (e == 0) e = WriteText(key, "MatchingDeviceId", c->instanceId);
  if (e == 0) e = WriteDword(std::string(kClassKey) + c->driverKey, "MatchingCardId", c->slot);
  return static_cast<DWORD>(e);
}

// The installation's dialogs: with the installation's window, the
// firmware dialogs; without one (a quiet installation) nothing is shown and
// every question takes its safe answer.
class QuietFace : public FWI_FACE {
 public:
  INT SourceDialog(FW_INSTALL*) override { return 0; }
  INT ConfirmDialog(FW_INSTALL*) override { return 0; }
  INT Message(DWORD, DWORD, DWORD style, const char*) override { return DLGQuietAnswer(style); }
  DWORD Progress(PROGRESS_TASK* task) override {
    task->View = nullptr;
    return PRGRun(task);
  }
};

// Deletes the first folder matching "*Corvane*" found depth first below
// `folder`; TRUE when one was found (and deleted).
bool DeleteMakerFolder(const std::string& folder) {
  WIN32_FIND_DATAA found{};
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::vector<std::string> below;
  bool done = false;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == ".." || !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    if (orb::bytes::Lower(name).find("corvane") != std::string::npos) {
      DWORD error = 0;
      FILDeleteTree((folder + "\\" + name).c_str(), TRUE, &error);
      done = true;
      break;
    }
    below.push_back(folder + "\\" + name);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  for (size_t i = 0; !done && i < below.size(); ++i) done = DeleteMakerFolder(below[i]);
  return done;
}

// A shell folder the clean-up may search: not a drive's root, and holding
// neither the install directory nor the Windows directory.
bool SearchableShellFolder(const std::string& folder) {
  if (folder.size() < 4 || folder.find(':') != 1) return false;  // "C:\X" at least
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, sizeof windows);
  for (const char* inside : {CFGInstallDirectory(), static_cast<const char*>(windows)}) {
    if (inside[0] == '\0') continue;
    if (strcasecmp(folder.c_str(), inside) == 0 || CVNInsideFolder(inside, folder.c_str())) return false;
  }
  return true;
}

// What an older installation left: its folder tree (only inside the
// install directory), its shortcut folder (only below the known shell
// folders, none of which may hold the installation or Windows), and its
// control-panel library in the system directory.
void CleanUpOlderInstallation() {
  const std::string version = "Software\\Corvane\\OrbCORE\\CurrentVersion";
  std::string old;
  if (ReadText(version, "UpgradePathName", &old)) {
    if (CVNInsideFolder(old.c_str(), CFGInstallDirectory())) {
      DWORD error = 0;
      FILDeleteTree(old.c_str(), TRUE, &error);
    }
    orb::registry::ScopedKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, version, KEY_ALL_ACCESS) == 0) RegDeleteValueA(key.get(), "UpgradePathName");
  }
  const char shell[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  struct Folder {
    HKEY root;
    const char* name;
  };
  const Folder folders[] = {{HKEY_LOCAL_MACHINE, "Common Programs"}, {HKEY_CURRENT_USER, "Desktop"},
                            {HKEY_CURRENT_USER, "Programs"},         {HKEY_CURRENT_USER, "Start Menu"},
                            {HKEY_CURRENT_USER, "Startup"},          {HKEY_LOCAL_MACHINE, "Common Desktop"},
                            {HKEY_LOCAL_MACHINE, "Common Start Menu"}, {HKEY_LOCAL_MACHINE, "Common Startup"}};
  for (const Folder& f : folders) {
    orb::registry::ScopedKey key;
    if (key.Open(f.root, shell) != 0) continue;
    char path[MAX_PATH] = {};
    DWORD type = 0, size = sizeof path - 1;
    const bool ok = RegQueryValueExA(key.get(), f.name, nullptr, &type, reinterpret_cast<BYTE*>(path), &size) == 0 &&
                    (type == REG_SZ || type == REG_EXPAND_SZ);
    key.Reset();
    std::string folder = ok ? path : "";
    while (!folder.empty() && folder.back() == '\\') folder.pop_back();
    if (ok && SearchableShellFolder(folder) && DeleteMakerFolder(folder)) break;
  }
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, sizeof system);
  const std::string library = std::string(system) + "\\ORBSET.CPL";
  if (GetFileAttributesA(library.c_str()) != INVALID_FILE_ATTRIBUTES) {
    DWORD error = 0;
    if (!FILDeleteFile(library.c_str(), TRUE, &error)) FILDeleteAtRestart(library.c_str(), &error);
  }
}

DWORD FillSlot(Context* c) {
  CFG_STORE* working = CFGStore(CFG_WORKING);
  CARD_SLOT* slot = &working->Slots[c->slot];
  if (!c->sameDevice) CFGInitSlot(slot, c->slot);
  slot->NewDevice = 1;
  slot->Upgrade = c->upgrade;
  slot->BusType = 5;
  slot->PciDeviceId = c->deviceId;
  std::snprintf(slot->DriverKey, sizeof slot->DriverKey, "%s", c->driverKey);
  const INT row = CFGFindCardTypeByPciId(c->deviceId);
  const CFG_CARD_TYPE* type = row > 0 ? CFGCardType(static_cast<DWORD>(row)) : nullptr;
  if (type == nullptr) return ERROR_NO_SUCH_DEVINST;  // a board this setup does not know
  slot->TypeIndex = static_cast<DWORD>(row);
  slot->Card.State = 2;
  slot->KeyPresent = 1;
  if (!c->upgrade) {
    if (type->Desc.Flags & CFG_CAP_MODEMS) {
      slot->HRes.DigitalModems = static_cast<BYTE>(c->revision);
      slot->HRes.ComPorts = static_cast<BYTE>(std::min<DWORD>(c->revision, 8));
      slot->ComPortsChanged = 1;
    }
  } else {
    CFGReadCardCounts(slot);
  }
  slot->Changed = 1;
  PPFLoadCard(slot, FALSE, FALSE);
  CFGIdentifyFirmware(slot, nullptr, nullptr, 0);
  if (!c->sameDevice) ++working->Header.CardsRead;
  DWORD error = NO_ERROR;
  if (c->parent != nullptr) {
    FWI_DIALOG_FACE face(c->parent);
    error = FWIDeviceFirmware(&face, c->slot, c->sameDevice);
  } else {
    QuietFace face;
    error = FWIDeviceFirmware(&face, c->slot, c->sameDevice);
  }
  if (error != NO_ERROR) return error;
  if (c->upgrade) CleanUpOlderInstallation();
  return NO_ERROR;
}

bool ServiceState(const char* name, BOOL* running) {
  *running = FALSE;
  return SVCExists(name, running) != FALSE;
}

// Starts a kernel service that is not running with NoPNP set for the
// start, as the card's load wants it; true when it runs.
DWORD StartKernelService(const char* name, bool* started) {
  BOOL running = FALSE;
  ServiceState(name, &running);
  if (running) return NO_ERROR;
  const std::string parameters = std::string(kServicesKey) + name + "\\Parameters";
  WriteDword(parameters, "NoPNP", 1);
  const BOOL ok = SVCStart(name);
  const DWORD error = ok ? NO_ERROR : GetLastError();
  WriteDword(parameters, "NoPNP", 0);
  *started = ok != FALSE;
  return error;
}

DWORD StartServicesAndLoad(Context* c) {
  CFG_STORE* working = CFGStore(CFG_WORKING);
  CARD_SLOT* slot = &working->Slots[c->slot];
  struct Service {
    const char* name;
    DWORD bit;
    BOOL exists = FALSE, running = FALSE;
  } services[] = {{"OrbCORE", CFG_SVC_CORE}, {"OrbGT4", CFG_SVC_GT4}, {"CVNTRUNK", CFG_SVC_TRUNK}};
  for (Service& s : services) {
    s.exists = ServiceState(s.name, &s.running);
    working->Header.Services &= ~(s.bit | CFG_SVC_RUNNING(s.bit));
    if (s.exists) working->Header.Services |= s.bit | (s.running ? CFG_SVC_RUNNING(s.bit) : 0);
  }
  DWORD result = NO_ERROR;
  bool started[2] = {false, false};
  if (!services[0].exists || !services[1].exists) {
    result = ERROR_BAD_SERVICE_INSTALLSECT;
  } else {
    for (int i = 0; i < 2 && result == NO_ERROR; ++i) result = StartKernelService(services[i].name, &started[i]);
    if (result == NO_ERROR) {
      char description[CFG_PATH] = {};
      SetupDiGetDeviceRegistryPropertyA(c->set, &c->device, SPDRP_DEVICEDESC, nullptr,
                                        reinterpret_cast<BYTE*>(description), sizeof description, nullptr);
      const std::string name = CVNFriendlyName(c->slot, description);
      SetupDiSetDeviceRegistryPropertyA(c->set, &c->device, SPDRP_FRIENDLYNAME,
                                        reinterpret_cast<const BYTE*>(name.c_str()),
                                        static_cast<DWORD>(name.size() + 1));
      CFG_CONFIGURE configure{c->parent, c->instanceId, c->slot, static_cast<DWORD>(c->upgrade),
                              static_cast<DWORD>(c->sameDevice)};
      if (!CFGConfigureCard(&configure, slot)) result = GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
      // A card the call manager uses gets its listening stack (and the
      // service its Parameters key) while the host-API driver runs. The
      // card stays installed when that fails: the call manager is the Call
      // Setup's to mend.
      if (result == NO_ERROR && ORBCallManagerUses(slot)) ORBInstallCallManager();
    }
  }
  slot->NewDevice = 0;
  slot->Upgrade = 0;
  if (started[0]) SVCStop("OrbCORE");
  if (started[1]) SVCStop("OrbGT4");
  BOOL trunkRunning = FALSE;
  if (CFGAnyModemCard(working) && ServiceState("CVNTRUNK", &trunkRunning) && !trunkRunning && !SVCStart("CVNTRUNK"))
    result = GetLastError();
  return result;
}

// ---- removal

DWORD ReleaseSlot(Context* c) {
  CFG_STORE* working = CFGStore(CFG_WORKING);
  working->Slots[c->slot].Card.State = 0;
  if (working->Header.CardsRead > 0) --working->Header.CardsRead;
  BOOL running = FALSE;
  if (!CFGAnyModemCard(working) && ServiceState("CVNTRUNK", &running) && running && SVCStop("CVNTRUNK"))
    SVCDelete("CVNTRUNK");
  return NO_ERROR;
}

DWORD RemoveChildrenAndKey(Context* c) {
  for (const std::string& child : CFGFindChildDevices(c->slot, c->driverKey)) {
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, c->parent);
    SP_DEVINFO_DATA d{sizeof d};
    if (SetupDiOpenDeviceInfoA(set, child.c_str(), c->parent, 0, &d) &&
        SetupDiSetClassInstallParamsA(set, &d, reinterpret_cast<const SP_CLASSINSTALL_HEADER*>(c->classParams),
                                      c->classParamsSize))
      SetupDiCallClassInstaller(DIF_REMOVE, set, &d);
    SetupDiDestroyDeviceInfoList(set);
  }
  SP_REMOVEDEVICE_PARAMS removal{};
  std::memcpy(&removal, c->classParams, sizeof removal);
  if (removal.Scope != DI_REMOVEDEVICE_GLOBAL) return NO_ERROR;
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, CardKey(c->slot).c_str());
  orb::registry::ScopedKey parameters;
  if (parameters.Open(HKEY_LOCAL_MACHINE, CFG_PARAMETERS, KEY_ALL_ACCESS) == 0) {
    DWORD left = 0;
    char name[256];
    while (RegEnumKeyA(parameters.get(), left, name, sizeof name) == ERROR_SUCCESS) ++left;
    RegSetValueExA(parameters.get(), "NbCards", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&left), sizeof left);
  }
  return NO_ERROR;
}

// ---- the passes

DWORD InstallPre(HDEVINFO set, SP_DEVINFO_DATA* device, COINSTALLER_CONTEXT_DATA* data) {
  auto* c = new Context;
  data->PrivateData = c;
  DWORD error = ReadFacts(c, set, device);
  if (error != NO_ERROR) {
    Finish(c, data);
    return error;
  }
  if (!OpenLocked(c)) {
    error = GetLastError();
    Finish(c, data);
    // Another process edits the setup: no installation now. A setup that
    // cannot be opened at all leaves the adapter to the machine alone.
    return error == ERROR_ALREADY_EXISTS ? error : NO_ERROR;
  }
  // A board this setup does not know is refused before any key is bound.
  error = CFGFindCardTypeByPciId(c->deviceId) > 0 ? ChooseSlot(c) : ERROR_NO_SUCH_DEVINST;
  if (error == NO_ERROR) error = FillSlot(c);
  if (error != NO_ERROR) {
    Finish(c, data);
    return error;
  }
  return ERROR_DI_POSTPROCESSING_REQUIRED;
}

DWORD InstallPost(COINSTALLER_CONTEXT_DATA* data) {
  auto* c = static_cast<Context*>(data->PrivateData);
  if (c == nullptr) return data->InstallResult;
  const DWORD result = data->InstallResult != NO_ERROR ? data->InstallResult : StartServicesAndLoad(c);
  Finish(c, data);
  return result;
}

DWORD RemovePre(HDEVINFO set, SP_DEVINFO_DATA* device, COINSTALLER_CONTEXT_DATA* data) {
  auto* c = new Context;
  data->PrivateData = c;
  DWORD error = ReadFacts(c, set, device);
  SP_REMOVEDEVICE_PARAMS removal{};
  DWORD size = 0;
  if (error == NO_ERROR &&
      !SetupDiGetClassInstallParamsA(set, device, &removal.ClassInstallHeader, sizeof removal, &size))
    error = GetLastError();
  if (error == NO_ERROR) error = ReadMatchingCardId(c->driverKey, &c->slot);
  if (error != NO_ERROR) {
    Finish(c, data);
    return error;
  }
  std::memcpy(c->classParams, &removal, sizeof removal);
  c->classParamsSize = sizeof removal;
  if (!LockLoaded(c)) {
    error = GetLastError();
    Finish(c, data);
    return error == ERROR_ALREADY_EXISTS ? error : NO_ERROR;
  }
  ReleaseSlot(c);
  return ERROR_DI_POSTPROCESSING_REQUIRED;
}

DWORD RemovePost(COINSTALLER_CONTEXT_DATA* data) {
  auto* c = static_cast<Context*>(data->PrivateData);
  if (c == nullptr) return data->InstallResult;
  const DWORD result = data->InstallResult != NO_ERROR ? data->InstallResult : RemoveChildrenAndKey(c);
  Finish(c, data);
  return result;
}

DWORD PropertyChange(HDEVINFO set, SP_DEVINFO_DATA* device) {
  SP_PROPCHANGE_PARAMS change{};
  DWORD size = 0;
  if (!SetupDiGetClassInstallParamsA(set, device, &change.ClassInstallHeader, sizeof change, &size) ||
      size != sizeof change)
    return NO_ERROR;
  if (change.StateChange == DICS_ENABLE || change.StateChange == DICS_START) {
    g_enableSeen = true;
    return NO_ERROR;
  }
  if (change.StateChange != DICS_PROPCHANGE) return NO_ERROR;
  Context c;
  if (ReadFacts(&c, set, device) != NO_ERROR || ReadMatchingCardId(c.driverKey, &c.slot) != NO_ERROR)
    return NO_ERROR;
  if (!LockLoaded(&c)) return ERROR_NO_SUCH_DEVINST;
  WAN_ENDPOINT_DESC desc{};
  if (WANReadAdapterValues(c.driverKey, &desc)) WANApplyToCard(c.driverKey, &desc);
  if (c.tookLock) CFGCloseSetup();
  return NO_ERROR;
}

DWORD DestroyPrivateData() {
  if (!g_enableSeen) return NO_ERROR;
  g_enableSeen = false;
  // The store tells whether a modem card needs the call manager: loaded
  // first when it is not.
  Context c;
  if (!CFGWorkingLoaded() && !LockLoaded(&c)) return NO_ERROR;
  BOOL running = FALSE;
  if (CFGAnyModemCard(CFGStore(CFG_WORKING)) && ServiceState("CVNTRUNK", &running) && !running) SVCStart("CVNTRUNK");
  if (c.tookLock) CFGCloseSetup();
  return NO_ERROR;
}

}  // namespace

void CVNReadPciIds(const char* instanceId, DWORD* vendor, DWORD* device, DWORD* revision) {
  const std::string upper = orb::bytes::Upper(instanceId != nullptr ? instanceId : "");
  auto number = [&](const char* tag) {
    const size_t at = upper.find(tag);
    return at == std::string::npos ? 0ul : std::strtoul(upper.c_str() + at + std::strlen(tag), nullptr, 16);
  };
  *vendor = static_cast<DWORD>(number("VEN_"));
  *device = static_cast<DWORD>(number("DEV_"));
  *revision = static_cast<DWORD>(number("REV_"));
}

std::string CVNFriendlyName(DWORD slot, const char* description) {
  std::string rest = description != nullptr ? description : "";
  const size_t at = orb::bytes::Lower(rest).find("corvane");
  if (at != std::string::npos) rest.erase(at, 7);
  rest.erase(0, rest.find_first_not_of(' ') == std::string::npos ? rest.size() : rest.find_first_not_of(' '));
  char text[CFG_PATH + 32];
  std::snprintf(text, sizeof text, "%s [%u] %s", "Corvane", static_cast<unsigned>(slot), rest.c_str());
  return text;
}

BOOL CVNInsideFolder(const char* path, const char* root) {
  if (path == nullptr || root == nullptr) return FALSE;
  auto parts = [](const char* text, bool* bad) {
    std::vector<std::string> out;
    std::string part;
    for (const char* p = text;; ++p) {
      if (*p == '\\' || *p == '/' || *p == '\0') {
        if (part == "." || part == "..") *bad = true;
        if (!part.empty()) out.push_back(part);
        part.clear();
        if (*p == '\0') break;
      } else {
        part.push_back(orb::bytes::Lower(*p));
      }
    }
    return out;
  };
  bool bad = false;
  const std::vector<std::string> p = parts(path, &bad), r = parts(root, &bad);
  // The root must name a folder on a drive ("C:" and at least one folder).
  if (bad || r.size() < 2 || r[0].size() != 2 || r[0][1] != ':' || p.size() <= r.size()) return FALSE;
  return std::equal(r.begin(), r.end(), p.begin()) ? TRUE : FALSE;
}

namespace {

// An installation without a window to show anything over is quiet: the
// setup's message boxes take their declining answer.
struct QuietUnlessWindow {
  explicit QuietUnlessWindow(HDEVINFO set, SP_DEVINFO_DATA* device) {
    SP_DEVINSTALL_PARAMS_A install{sizeof install};
    const bool window = set != nullptr && device != nullptr && SetupDiGetDeviceInstallParamsA(set, device, &install) &&
                        install.hwndParent != nullptr;
    before = DLGSetQuiet(window ? FALSE : TRUE);
  }
  ~QuietUnlessWindow() { DLGSetQuiet(before); }
  BOOL before;
};

}  // namespace

extern "C" DWORD CvnBaseCoInstall(DI_FUNCTION function, HDEVINFO set, SP_DEVINFO_DATA* device,
                                  COINSTALLER_CONTEXT_DATA* context) {
  if (context == nullptr) return ERROR_INVALID_PARAMETER;
  QuietUnlessWindow quiet(set, device);
  switch (function) {
    case DIF_INSTALLDEVICE:
      return context->PostProcessing ? InstallPost(context) : InstallPre(set, device, context);
    case DIF_REMOVE:
      return context->PostProcessing ? RemovePost(context) : RemovePre(set, device, context);
    case DIF_DESTROYPRIVATEDATA:
      return context->PostProcessing ? context->InstallResult : DestroyPrivateData();
    case DIF_PROPERTYCHANGE:
      return context->PostProcessing ? context->InstallResult : PropertyChange(set, device);
    default:
      return context->PostProcessing ? context->InstallResult : NO_ERROR;
  }
}

namespace {
const CVN_TOOL kTools[CVN_TOOLS] = {{310, "GT4Scope.exe", "%d"},
                                    {309, "EchoBench.exe", "/c:%d"},
                                    {311, "PortProbe.exe", "/c:%d"},
                                    {312, "PortGaug.exe", "/c:%d"},
                                    {313, "ModemVw.exe", "/c:%d"}};
}  // namespace

const CVN_TOOL* CVNTool(DWORD index) { return index < CVN_TOOLS ? &kTools[index] : nullptr; }
