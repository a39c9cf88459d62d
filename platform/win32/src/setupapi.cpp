// Device information sets over the registry's Enum tree.
#include "win32/setupapi.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "win32/error.h"

struct HDEVINFO__ {
  std::vector<std::string> instances;  // instance ids, in enumeration order
  std::vector<GUID> classes;
};

namespace {

const char kEnum[] = "System\\CurrentControlSet\\Enum";
const char kClass[] = "System\\CurrentControlSet\\Control\\Class\\";

std::mutex g_lock;
std::set<HDEVINFO>& Sets() {
  static std::set<HDEVINFO> sets;
  return sets;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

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

}  // namespace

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

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator, HWND__* /*parent*/, DWORD flags) {
  if (!(flags & DIGCF_ALLCLASSES) && classGuid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return InvalidSet();
  }
  if (flags & DIGCF_PRESENT) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return InvalidSet();
  }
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
  for (const std::string& e : enumerators)
    for (const std::string& device : SubKeys(root + "\\" + e))
      for (const std::string& instance : SubKeys(root + "\\" + e + "\\" + device)) {
        const std::string id = e + "\\" + device + "\\" + instance;
        std::string classText;
        GUID g{};
        const bool hasClass = ReadString(root + "\\" + id, "ClassGUID", &classText) && GuidFromString(classText.c_str(), &g);
        if (!(flags & DIGCF_ALLCLASSES) && (!hasClass || std::memcmp(&g, classGuid, sizeof g) != 0)) continue;
        set->instances.push_back(id);
        set->classes.push_back(hasClass ? g : GUID{});
      }
  std::lock_guard lk(g_lock);
  Sets().insert(set);
  return set;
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

}  // extern "C"
