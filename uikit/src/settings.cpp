#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "uikit/settings.h"
#include "uikit/util.h"
#include "win32/scoped_key.h"

namespace {

constexpr DWORD kSettingsAccess = KEY_READ | KEY_WRITE;
constexpr size_t kMaxPath = 1024;

// Appends a formatted piece; false when the path would pass its limit.
template <class... A>
bool Append(char* path, size_t& used, const char* format, A... args) {
  int n = std::snprintf(path + used, kMaxPath + 1 - used, format, args...);
  if (n < 0 || used + static_cast<size_t>(n) > kMaxPath) return false;
  used += static_cast<size_t>(n);
  return true;
}

}  // namespace

SettingsKey::SettingsKey(const char* path) {
  path_ = DupString(path, -1);
  if (path_ && key_.Create(HKEY_LOCAL_MACHINE, path_, kSettingsAccess))
    newKey_ = key_.Disposition() == REG_CREATED_NEW_KEY;
}

SettingsKey::SettingsKey(const char* company, const char* product, WORD major, WORD minor, const char* subKey) {
  Open(company, product, major, minor, subKey);
}

SettingsKey::~SettingsKey() {
  std::free(path_);
  key_.Close(FALSE);
}

int SettingsKey::Open(const char* company, const char* product, WORD major, WORD minor, const char* subKey) {
  char path[kMaxPath + 1];
  size_t used = 0;
  if (!Append(path, used, "Software\\%s", company ? company : "")) return 0;
  if (product) {
    if (!Append(path, used, "\\%s", product)) return 0;
    if (major != 0 && !Append(path, used, "\\%u.%02u", static_cast<unsigned>(major), static_cast<unsigned>(minor)))
      return 0;
    if (subKey && !Append(path, used, "\\%s", subKey)) return 0;
  }
  std::free(path_);
  path_ = DupString(path, -1);
  key_.Close(FALSE);
  if (!key_.Create(HKEY_LOCAL_MACHINE, path, kSettingsAccess)) return 0;
  newKey_ = key_.Disposition() == REG_CREATED_NEW_KEY;
  return 1;
}

DWORD SettingsKey::ReadDword(const char* name, DWORD defaultValue) {
  DWORD value;
  return key_.QueryDword(&value, name) == sizeof value ? value : defaultValue;
}

char* SettingsKey::ReadString(const char* name, const char* defaultValue) {
  DWORD type = REG_NONE, size = 0;
  if (key_.Query(name, &type, nullptr, &size) && type == REG_SZ) {
    char* text = static_cast<char*>(std::malloc(size + 1));
    if (!text) return nullptr;
    DWORD got = size;
    if (key_.Query(name, &type, text, &got) && type == REG_SZ && got <= size) {
      text[got] = '\0';  // terminated even when stored without its terminator
      return text;
    }
    std::free(text);
  }
  return DupString(defaultValue, -1);
}

void* SettingsKey::ReadBinary(const char* name, DWORD* size) {
  DWORD type = REG_NONE, stored = 0;
  if (!key_.Query(name, &type, nullptr, &stored) || type != REG_BINARY) return nullptr;
  if (*size != 0 && *size != stored) return nullptr;
  void* block = std::malloc(stored ? stored : 1);
  if (!block) return nullptr;
  DWORD got = stored;
  if (key_.QueryBinary(block, stored, name) != got && stored != 0) {
    std::free(block);
    return nullptr;
  }
  *size = got;
  return block;
}

int SettingsKey::ReadTable(SettingsTable* table) {
  for (SettingsTable* e = table; e->name; ++e) {
    switch (e->type) {
      case SETTING_STRING:
        *static_cast<char**>(e->variable) = ReadString(e->name, e->defaultValue.text);
        break;
      case SETTING_BINARY:
        *static_cast<void**>(e->variable) = ReadBinary(e->name, &e->size);
        break;
      case SETTING_DWORD:
        *static_cast<DWORD*>(e->variable) = ReadDword(e->name, e->defaultValue.number);
        break;
      default:
        break;
    }
  }
  return 1;
}

int SettingsKey::WriteTable(SettingsTable* table) {
  for (SettingsTable* e = table; e->name; ++e) {
    switch (e->type) {
      case SETTING_STRING: {
        const char* text = *static_cast<char**>(e->variable);
        if (text && *text)
          key_.WriteString(text, e->name);
        else
          key_.DeleteValue(e->name);
        break;
      }
      case SETTING_BINARY: {
        const void* block = *static_cast<void**>(e->variable);
        if (block && e->size)
          key_.WriteBinary(block, e->size, e->name);
        else
          key_.DeleteValue(e->name);
        break;
      }
      case SETTING_DWORD:
        key_.WriteDword(*static_cast<DWORD*>(e->variable), e->name);
        break;
      default:
        break;
    }
  }
  return 1;
}

int SettingsKey::Remove() {
  // The key's own sub-keys (each must have none below it).
  char name[256];
  for (;;) {
    DWORD size = sizeof name;
    if (!key_.EnumKey(0, name, &size, nullptr, nullptr, nullptr)) {
      if (RegKey::LastResult() != ERROR_NO_MORE_ITEMS) return 0;
      break;
    }
    if (!key_.DeleteKey(name)) return 0;  // a sub-key that stays would come back at index 0 for ever
  }
  key_.Close(FALSE);
  if (!path_ || !*path_) return 1;

  // Up the path, deleting each key left without sub-keys; the first
  // component is never deleted.
  char path[kMaxPath + 1];
  CopyBounded(path_, -1, path, sizeof path);
  for (;;) {
    char* cut = std::strrchr(path, '\\');
    if (!cut) return 1;
    orb::registry::ScopedKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, key.Receive()) != ERROR_SUCCESS) return 1;
    DWORD size = sizeof name;
    LONG rc = RegEnumKeyExA(key.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr);
    key.Reset();
    if (rc != ERROR_NO_MORE_ITEMS) return 1;
    *cut = '\0';
    orb::registry::ScopedKey parent;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, parent.Receive()) != ERROR_SUCCESS) return 0;
    rc = RegDeleteKeyA(parent.get(), cut + 1);
    parent.Reset();
    if (rc != ERROR_SUCCESS) return 0;
  }
}
