// Device information sets over the registry's Enum tree, the kernel host's
// present devices, and the class installer with its co-installers.
#include "win32/setupapi.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bytes/text_case.h"
#include "win32/device.h"
#include "win32/error.h"
#include "win32/module.h"
#include "win32/pnpwire.h"

struct HDEVINFO__ {
  std::vector<std::string> instances;  // instance ids, in enumeration order
  std::vector<GUID> classes;
  // per device, in step with instances
  std::vector<SP_DEVINSTALL_PARAMS_A> install;
  std::vector<std::vector<BYTE>> classParams;
  std::vector<BYTE> setClassParams;  // of the set itself
  HWND__* parent = nullptr;
};

namespace {

const char kEnum[] = "System\\CurrentControlSet\\Enum";
const char kClass[] = "System\\CurrentControlSet\\Control\\Class\\";

std::mutex g_lock;
std::set<HDEVINFO>& Sets() {
  static std::set<HDEVINFO> sets;
  return sets;
}

using orb::win32::Fail;

HDEVINFO InvalidSet() { return reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE); }
HKEY InvalidKey() { return reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE); }

bool Valid(HDEVINFO set) {
  std::lock_guard lk(g_lock);
  return set != nullptr && Sets().count(set) != 0;
}

std::vector<std::string> SubKeys(const std::string& path) {
  std::vector<std::string> out;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != 0) return out;
  char name[256];
  for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) out.emplace_back(name);
  RegCloseKey(key);
  return out;
}

// A REG_SZ value of a key under HKLM; false when absent or of another type.
bool ReadString(const std::string& path, const char* name, std::string* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != 0) return false;
  DWORD type = 0, size = 0;
  bool ok = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == 0 && (type == REG_SZ || type == REG_EXPAND_SZ);
  if (ok) {
    std::string s(size, '\0');
    ok = size == 0 || RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(s.data()), &size) == 0;
    s.resize(std::strlen(s.c_str()));
    *out = s;
  }
  RegCloseKey(key);
  return ok;
}

// The device a data record names in its set; null when it names none.
const std::string* Instance(HDEVINFO set, const SP_DEVINFO_DATA* data) {
  if (!Valid(set)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->DevInst >= set->instances.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &set->instances[data->DevInst];
}

const char* PropertyValue(DWORD property) {
  switch (property) {
    case SPDRP_DEVICEDESC: return "DeviceDesc";
    case SPDRP_SERVICE: return "Service";
    case SPDRP_CLASS: return "Class";
    case SPDRP_CLASSGUID: return "ClassGUID";
    case SPDRP_DRIVER: return "Driver";
    case SPDRP_FRIENDLYNAME: return "FriendlyName";
    default: return nullptr;
  }
}

void AddDevice(HDEVINFO set, const std::string& id, const GUID& cls) {
  set->instances.push_back(id);
  set->classes.push_back(cls);
  SP_DEVINSTALL_PARAMS_A p{};
  p.cbSize = sizeof p;
  p.hwndParent = set->parent;
  set->install.push_back(p);
  set->classParams.emplace_back();
}

HDEVINFO Register(HDEVINFO set) {
  std::lock_guard lk(g_lock);
  Sets().insert(set);
  return set;
}

// ---- the kernel host's plug and play manager

// One request to \\.\PlugPlay; false with the last error when the machine
// does not run (ERROR_FILE_NOT_FOUND) or the request failed.
bool PnpRequest(DWORD code, const std::string& in, std::vector<BYTE>* out = nullptr) {
  HANDLE h = orb::win32::OpenDevice(orb::win32::pnpwire::kDevice, 0, GENERIC_READ | GENERIC_WRITE);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::vector<BYTE> buffer(out != nullptr ? orb::win32::pnpwire::kMaxList : 0);
  DWORD got = 0;
  const BOOL ok = DeviceIoControl(h, code, const_cast<char*>(in.data()), static_cast<DWORD>(in.size()),
                                  buffer.empty() ? nullptr : buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                                  nullptr);
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) {
    SetLastError(error);
    return false;
  }
  if (out != nullptr) {
    buffer.resize(got);
    *out = std::move(buffer);
  }
  return true;
}

// The present devices' instance ids, upper-cased for comparison; empty when
// the machine does not run.
bool PresentDevices(std::set<std::string>* ids) {
  std::vector<BYTE> list;
  if (!PnpRequest(orb::win32::pnpwire::kList, "", &list)) {
    // No kernel host: nothing is plugged in.
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  for (size_t at = 0; at < list.size() && list[at] != 0;) {
    std::string id(reinterpret_cast<const char*>(list.data()) + at);
    at += id.size() + 1;
    ids->insert(orb::bytes::Upper(id));
  }
  return true;
}

// A request about one device that answers "no such device" when the device
// is not present (or the machine does not run): true then, as there is
// nothing for plug and play to do.
DWORD PnpDeviceRequest(DWORD code, const std::string& id) {
  if (PnpRequest(code, id)) return NO_ERROR;
  const DWORD e = GetLastError();
  return e == ERROR_FILE_NOT_FOUND || e == 433 /* ERROR_NO_SUCH_DEVICE */ ? NO_ERROR : e;
}

// ---- co-installers

struct CoInstaller {
  HMODULE library = nullptr;
  CoInstallerProc entry = nullptr;
  COINSTALLER_CONTEXT_DATA context{};
  bool post = false;
};

std::vector<std::string> ReadMulti(const std::string& path, const char* name) {
  std::vector<std::string> out;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != 0) return out;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == 0 && type == REG_MULTI_SZ && size > 0) {
    std::string data(size, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) == 0) {
      for (size_t at = 0; at < data.size() && data[at] != '\0';) {
        std::string item(data.c_str() + at);
        at += item.size() + 1;
        out.push_back(item);
      }
    }
  }
  RegCloseKey(key);
  return out;
}

// The co-installers of a device: its class's, then its own. False when an
// entry names a library the machine does not load, or one that has no such
// entry point.
bool LoadCoInstallers(const std::string& instance, const GUID& cls, std::vector<CoInstaller>* out) {
  char classText[39];
  GuidToString(cls, classText);
  std::vector<std::string> entries = ReadMulti(REGSTR_PATH_CODEVICEINSTALLERS, classText);
  std::string driver;
  if (ReadString(std::string(kEnum) + "\\" + instance, "Driver", &driver) && !driver.empty())
    for (const std::string& e : ReadMulti(kClass + driver, "CoInstallers32")) entries.push_back(e);
  for (const std::string& e : entries) {
    CoInstaller c;
    c.entry = reinterpret_cast<CoInstallerProc>(orb::win32::LoadSystemEntry(e.c_str(), "CoDeviceInstall", &c.library));
    if (c.entry == nullptr) {
      for (CoInstaller& loaded : *out) FreeLibrary(loaded.library);
      out->clear();
      return false;
    }
    out->push_back(c);
  }
  return true;
}

// ---- the machine's installer

DWORD InstallDevice(HDEVINFO set, DWORD index) {
  const std::string& id = set->instances[index];
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kEnum) + "\\" + id).c_str(), 0, KEY_ALL_ACCESS, &key) != 0)
    return ERROR_NO_SUCH_DEVINST;
  const DWORD flags = 0;
  RegSetValueExA(key, "ConfigFlags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), sizeof flags);
  RegCloseKey(key);
  return PnpDeviceRequest(orb::win32::pnpwire::kStart, id);
}

DWORD RemoveDevice(HDEVINFO set, DWORD index) {
  const std::string& id = set->instances[index];
  DWORD scope = DI_REMOVEDEVICE_GLOBAL;
  const std::vector<BYTE>& p = set->classParams[index].empty() ? set->setClassParams : set->classParams[index];
  if (p.size() == sizeof(SP_REMOVEDEVICE_PARAMS)) {
    SP_REMOVEDEVICE_PARAMS r;
    std::memcpy(&r, p.data(), sizeof r);
    if (r.ClassInstallHeader.InstallFunction == DIF_REMOVE) scope = r.Scope;
  }
  const DWORD e = PnpDeviceRequest(orb::win32::pnpwire::kRemove, id);
  if (e != NO_ERROR || scope != DI_REMOVEDEVICE_GLOBAL) return e;
  std::string driver;
  if (ReadString(std::string(kEnum) + "\\" + id, "Driver", &driver) && !driver.empty())
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, (kClass + driver).c_str());
  const LONG gone = RegDeleteTreeA(HKEY_LOCAL_MACHINE, (std::string(kEnum) + "\\" + id).c_str());
  if (gone != ERROR_SUCCESS && gone != ERROR_FILE_NOT_FOUND) return static_cast<DWORD>(gone);
  // The device id's key goes with its last instance.
  const size_t cut = id.rfind('\\');
  if (cut != std::string::npos) {
    const std::string deviceId = std::string(kEnum) + "\\" + id.substr(0, cut);
    HKEY key = nullptr;
    DWORD left = 1;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, deviceId.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &left, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr) != ERROR_SUCCESS)
        left = 1;
      RegCloseKey(key);
    }
    if (left == 0) RegDeleteKeyA(HKEY_LOCAL_MACHINE, deviceId.c_str());
  }
  return NO_ERROR;
}

DWORD ChangeProperties(HDEVINFO set, DWORD index) {
  const std::vector<BYTE>& p = set->classParams[index].empty() ? set->setClassParams : set->classParams[index];
  SP_PROPCHANGE_PARAMS c{};
  if (p.size() != sizeof c) return ERROR_NO_CLASSINSTALL_PARAMS;
  std::memcpy(&c, p.data(), sizeof c);
  if (c.ClassInstallHeader.InstallFunction != DIF_PROPERTYCHANGE) return ERROR_NO_CLASSINSTALL_PARAMS;
  set->install[index].FlagsEx &= ~DI_FLAGSEX_PROPCHANGE_PENDING;
  using namespace orb::win32::pnpwire;
  switch (c.StateChange) {
    case DICS_ENABLE:
    case DICS_START: return PnpDeviceRequest(kStart, set->instances[index]);
    case DICS_DISABLE:
    case DICS_STOP: return PnpDeviceRequest(kStop, set->instances[index]);
    case DICS_PROPCHANGE: {
      const DWORD e = PnpDeviceRequest(kRestart, set->instances[index]);
      if (e != NO_ERROR) set->install[index].Flags |= DI_NEEDRESTART;
      return e;
    }
    default: return ERROR_INVALID_PARAMETER;
  }
}

DWORD MachineInstaller(DI_FUNCTION function, HDEVINFO set, DWORD index) {
  switch (function) {
    case DIF_INSTALLDEVICE: return InstallDevice(set, index);
    case DIF_REMOVE: return RemoveDevice(set, index);
    case DIF_PROPERTYCHANGE: return ChangeProperties(set, index);
    default: return NO_ERROR;
  }
}

size_t ParamsSize(DI_FUNCTION function) {
  switch (function) {
    case DIF_REMOVE: return sizeof(SP_REMOVEDEVICE_PARAMS);
    case DIF_PROPERTYCHANGE: return sizeof(SP_PROPCHANGE_PARAMS);
    default: return 0;
  }
}

// The device's position in its set, or -1 with the last error.
long IndexOf(HDEVINFO set, const SP_DEVINFO_DATA* data) {
  if (Instance(set, data) == nullptr) return -1;
  return static_cast<long>(data->DevInst);
}

}  // namespace

void* orb::win32::LoadSystemEntry(const char* entry, const char* fallback, HMODULE* library) {
  *library = nullptr;
  const std::string e = entry != nullptr ? entry : "";
  const size_t comma = e.rfind(',');
  std::string file = e.substr(0, comma), name = comma == std::string::npos ? "" : e.substr(comma + 1);
  auto trim = [](std::string& t) {
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    while (!t.empty() && t.back() == ' ') t.pop_back();
  };
  trim(file);
  trim(name);
  if (name.empty() && fallback != nullptr) name = fallback;
  HMODULE h = nullptr;
  if (!file.empty() && !name.empty() && file.find_first_of("\\/:") == std::string::npos && file != "." && file != "..")
    h = LoadLibraryA(file.c_str());
  void* proc = h != nullptr ? reinterpret_cast<void*>(GetProcAddress(h, name.c_str())) : nullptr;
  if (proc == nullptr) {
    if (h != nullptr) FreeLibrary(h);
    SetLastError(ERROR_INVALID_COINSTALLER);
    return nullptr;
  }
  *library = h;
  return proc;
}

BOOL GuidFromString(const char* text, GUID* guid) {
  if (text == nullptr || guid == nullptr || std::strlen(text) != 38 || text[0] != '{' || text[37] != '}') return FALSE;
  static const int kDashes[] = {9, 14, 19, 24};
  for (int i = 1; i < 37; ++i) {
    const bool dash = i == kDashes[0] || i == kDashes[1] || i == kDashes[2] || i == kDashes[3];
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (dash ? c != '-' : !hex) return FALSE;
  }
  auto hexAt = [&](int at, int digits) {
    unsigned long v = 0;
    for (int i = 0; i < digits; ++i) {
      const char c = text[at + i];
      v = v * 16 + static_cast<unsigned long>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
  };
  guid->Data1 = static_cast<DWORD>(hexAt(1, 8));
  guid->Data2 = static_cast<WORD>(hexAt(10, 4));
  guid->Data3 = static_cast<WORD>(hexAt(15, 4));
  guid->Data4[0] = static_cast<BYTE>(hexAt(20, 2));
  guid->Data4[1] = static_cast<BYTE>(hexAt(22, 2));
  for (int i = 0; i < 6; ++i) guid->Data4[2 + i] = static_cast<BYTE>(hexAt(25 + 2 * i, 2));
  return TRUE;
}

void GuidToString(const GUID& g, char text[39]) {
  std::snprintf(text, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
}

extern "C" {

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator, HWND__* parent, DWORD flags) {
  if (!(flags & DIGCF_ALLCLASSES) && classGuid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return InvalidSet();
  }
  std::set<std::string> present;
  if ((flags & DIGCF_PRESENT) && !PresentDevices(&present)) return InvalidSet();
  const std::string root = kEnum;
  std::vector<std::string> enumerators;
  if (enumerator != nullptr && *enumerator != '\0') {
    if (std::strchr(enumerator, '\\') != nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return InvalidSet();
    }
    enumerators.emplace_back(enumerator);
  } else {
    enumerators = SubKeys(root);
  }
  auto* set = new HDEVINFO__;
  set->parent = parent;
  for (const std::string& e : enumerators)
    for (const std::string& device : SubKeys(root + "\\" + e))
      for (const std::string& instance : SubKeys(root + "\\" + e + "\\" + device)) {
        const std::string id = e + "\\" + device + "\\" + instance;
        std::string classText;
        GUID g{};
        const bool hasClass = ReadString(root + "\\" + id, "ClassGUID", &classText) && GuidFromString(classText.c_str(), &g);
        if (!(flags & DIGCF_ALLCLASSES) && (!hasClass || std::memcmp(&g, classGuid, sizeof g) != 0)) continue;
        if (flags & DIGCF_PRESENT) {
          if (present.count(orb::bytes::Upper(id)) == 0) continue;
        }
        AddDevice(set, id, hasClass ? g : GUID{});
      }
  return Register(set);
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  {
    std::lock_guard lk(g_lock);
    if (set == nullptr || Sets().erase(set) == 0) return Fail(ERROR_INVALID_HANDLE);
  }
  delete set;
  return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data) {
  if (!Valid(set)) return Fail(ERROR_INVALID_HANDLE);
  if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (index >= set->instances.size()) return Fail(ERROR_NO_MORE_ITEMS);
  data->ClassGuid = set->classes[index];
  data->DevInst = index;
  data->Reserved = 0;
  return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO set, const SP_DEVINFO_DATA* data, char* id, DWORD size, DWORD* required) {
  const std::string* instance = Instance(set, data);
  if (instance == nullptr) return FALSE;
  const DWORD need = static_cast<DWORD>(instance->size() + 1);
  if (required) *required = need;
  if (id == nullptr || size < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(id, instance->c_str(), need);
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, const SP_DEVINFO_DATA* data, DWORD property, DWORD* type,
                                       BYTE* buffer, DWORD size, DWORD* required) {
  const std::string* instance = Instance(set, data);
  if (instance == nullptr) return FALSE;
  const char* name = PropertyValue(property);
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::string value;
  if (!ReadString(std::string(kEnum) + "\\" + *instance, name, &value)) return Fail(ERROR_INVALID_DATA);
  const DWORD need = static_cast<DWORD>(value.size() + 1);
  if (required) *required = need;
  if (type) *type = REG_SZ;
  if (buffer == nullptr || size < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, value.c_str(), need);
  return TRUE;
}

HKEY SetupDiOpenDevRegKey(HDEVINFO set, const SP_DEVINFO_DATA* data, DWORD /*scope*/, DWORD /*profile*/,
                          DWORD keyType, REGSAM access) {
  const std::string* instance = Instance(set, data);
  if (instance == nullptr) return InvalidKey();
  std::string path;
  if (keyType == DIREG_DEV) {
    path = std::string(kEnum) + "\\" + *instance + "\\Device Parameters";
  } else if (keyType == DIREG_DRV) {
    std::string driver;
    if (!ReadString(std::string(kEnum) + "\\" + *instance, "Driver", &driver) || driver.empty()) {
      SetLastError(ERROR_KEY_DOES_NOT_EXIST);
      return InvalidKey();
    }
    path = kClass + driver;
  } else {
    SetLastError(ERROR_INVALID_FLAGS);
    return InvalidKey();
  }
  HKEY key = nullptr;
  const LONG e = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key);
  if (e != 0) {
    SetLastError(e == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DOES_NOT_EXIST : static_cast<DWORD>(e));
    return InvalidKey();
  }
  return key;
}

BOOL SetupDiSetDeviceRegistryPropertyA(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property, const BYTE* buffer,
                                       DWORD size) {
  const std::string* instance = Instance(set, data);
  if (instance == nullptr) return FALSE;
  if (property != SPDRP_FRIENDLYNAME && property != SPDRP_DEVICEDESC) return Fail(ERROR_INVALID_REG_PROPERTY);
  HKEY key = nullptr;
  LONG e = RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kEnum) + "\\" + *instance).c_str(), 0, KEY_ALL_ACCESS, &key);
  if (e != 0) return Fail(ERROR_NO_SUCH_DEVINST);
  const char* name = PropertyValue(property);
  if (buffer == nullptr) {
    e = RegDeleteValueA(key, name);
    if (e == ERROR_FILE_NOT_FOUND) e = 0;
  } else {
    // A string property: whatever was given, up to its first NUL.
    const std::string text(reinterpret_cast<const char*>(buffer), strnlen(reinterpret_cast<const char*>(buffer), size));
    e = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
  }
  RegCloseKey(key);
  return e == 0 ? TRUE : Fail(static_cast<DWORD>(e));
}

HDEVINFO SetupDiCreateDeviceInfoList(const GUID* /*classGuid*/, HWND__* parent) {
  auto* set = new HDEVINFO__;
  set->parent = parent;
  return Register(set);
}

BOOL SetupDiOpenDeviceInfoA(HDEVINFO set, const char* instanceId, HWND__* /*parent*/, DWORD /*flags*/,
                            SP_DEVINFO_DATA* data) {
  if (!Valid(set)) return Fail(ERROR_INVALID_HANDLE);
  if (instanceId == nullptr || *instanceId == '\0') return Fail(ERROR_INVALID_PARAMETER);
  if (data != nullptr && data->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kEnum) + "\\" + instanceId).c_str(), 0, KEY_READ, &key) != 0)
    return Fail(ERROR_NO_SUCH_DEVINST);
  RegCloseKey(key);
  // The instance id as the Enum tree spells it.
  std::string id;
  {
    std::string path = kEnum;
    std::string rest = instanceId;
    for (int part = 0; part < 3 && !rest.empty(); ++part) {
      const size_t cut = part < 2 ? rest.find('\\') : std::string::npos;
      const std::string want = rest.substr(0, cut);
      rest = cut == std::string::npos ? "" : rest.substr(cut + 1);
      std::string spelled = want;
      for (const std::string& k : SubKeys(path))
        if (strcasecmp(k.c_str(), want.c_str()) == 0) spelled = k;
      path += "\\" + spelled;
      id += (id.empty() ? "" : "\\") + spelled;
    }
  }
  std::string classText;
  GUID g{};
  if (!ReadString(std::string(kEnum) + "\\" + id, "ClassGUID", &classText) || !GuidFromString(classText.c_str(), &g))
    g = GUID{};
  DWORD index = 0;
  {
    std::lock_guard lk(g_lock);
    size_t at = 0;
    while (at < set->instances.size() && strcasecmp(set->instances[at].c_str(), id.c_str()) != 0) ++at;
    if (at == set->instances.size()) AddDevice(set, id, g);
    index = static_cast<DWORD>(at);
  }
  if (data != nullptr) {
    data->ClassGuid = set->classes[index];
    data->DevInst = index;
    data->Reserved = 0;
  }
  return TRUE;
}

BOOL SetupDiGetDeviceInstallParamsA(HDEVINFO set, const SP_DEVINFO_DATA* data, SP_DEVINSTALL_PARAMS_A* params) {
  const long index = IndexOf(set, data);
  if (index < 0) return FALSE;
  if (params == nullptr || params->cbSize != sizeof *params) return Fail(ERROR_INVALID_USER_BUFFER);
  *params = set->install[static_cast<size_t>(index)];
  return TRUE;
}

BOOL SetupDiSetDeviceInstallParamsA(HDEVINFO set, SP_DEVINFO_DATA* data, const SP_DEVINSTALL_PARAMS_A* params) {
  const long index = IndexOf(set, data);
  if (index < 0) return FALSE;
  if (params == nullptr || params->cbSize != sizeof *params) return Fail(ERROR_INVALID_USER_BUFFER);
  set->install[static_cast<size_t>(index)] = *params;
  return TRUE;
}

BOOL SetupDiSetClassInstallParamsA(HDEVINFO set, SP_DEVINFO_DATA* data, const SP_CLASSINSTALL_HEADER* params,
                                   DWORD size) {
  if (!Valid(set)) return Fail(ERROR_INVALID_HANDLE);
  std::vector<BYTE>* slot = &set->setClassParams;
  SP_DEVINSTALL_PARAMS_A* install = nullptr;
  if (data != nullptr) {
    const long index = IndexOf(set, data);
    if (index < 0) return FALSE;
    slot = &set->classParams[static_cast<size_t>(index)];
    install = &set->install[static_cast<size_t>(index)];
  }
  if (params == nullptr) {
    slot->clear();
    if (install != nullptr) install->Flags &= ~DI_CLASSINSTALLPARAMS;
    return TRUE;
  }
  if (params->cbSize != sizeof(SP_CLASSINSTALL_HEADER) || ParamsSize(params->InstallFunction) == 0 ||
      size != ParamsSize(params->InstallFunction))
    return Fail(ERROR_INVALID_PARAMETER);
  const BYTE* p = reinterpret_cast<const BYTE*>(params);
  slot->assign(p, p + size);
  if (install != nullptr) install->Flags |= DI_CLASSINSTALLPARAMS;
  return TRUE;
}

BOOL SetupDiGetClassInstallParamsA(HDEVINFO set, const SP_DEVINFO_DATA* data, SP_CLASSINSTALL_HEADER* params,
                                   DWORD size, DWORD* required) {
  if (!Valid(set)) return Fail(ERROR_INVALID_HANDLE);
  const std::vector<BYTE>* slot = &set->setClassParams;
  if (data != nullptr) {
    const long index = IndexOf(set, data);
    if (index < 0) return FALSE;
    slot = &set->classParams[static_cast<size_t>(index)];
  }
  if (slot->empty()) return Fail(ERROR_NO_CLASSINSTALL_PARAMS);
  if (required != nullptr) *required = static_cast<DWORD>(slot->size());
  if (params == nullptr || size < slot->size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(params, slot->data(), slot->size());
  return TRUE;
}

BOOL SetupDiRemoveDevice(HDEVINFO set, SP_DEVINFO_DATA* data) {
  const long at = IndexOf(set, data);
  if (at < 0) return FALSE;
  const DWORD result = RemoveDevice(set, static_cast<DWORD>(at));
  return result == NO_ERROR ? TRUE : Fail(result);
}

BOOL SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO set, SP_DEVINFO_DATA* data) {
  const long at = IndexOf(set, data);
  if (at < 0) return FALSE;
  const DWORD index = static_cast<DWORD>(at);
  std::vector<CoInstaller> coinstallers;
  if (!LoadCoInstallers(set->instances[index], set->classes[index], &coinstallers))
    return Fail(ERROR_INVALID_COINSTALLER);
  DWORD result = NO_ERROR;
  size_t ran = 0;
  for (; ran < coinstallers.size(); ++ran) {
    CoInstaller& c = coinstallers[ran];
    const DWORD r = c.entry(function, set, data, &c.context);
    if (r == ERROR_DI_POSTPROCESSING_REQUIRED) {
      c.post = true;
    } else if (r != NO_ERROR) {
      result = r;
      break;
    }
  }
  if (result == NO_ERROR) {
    result = MachineInstaller(function, set, index);
    if (result == ERROR_DI_DO_DEFAULT) result = NO_ERROR;
  }
  // Post-passes of those that ran, in reverse order.
  for (size_t i = std::min(ran, coinstallers.size()); i-- > 0;) {
    CoInstaller& c = coinstallers[i];
    if (!c.post) continue;
    c.context.PostProcessing = TRUE;
    c.context.InstallResult = result;
    result = c.entry(function, set, data, &c.context);
  }
  for (CoInstaller& c : coinstallers) FreeLibrary(c.library);
  if (result != NO_ERROR) return Fail(result);
  return TRUE;
}

}  // extern "C"
