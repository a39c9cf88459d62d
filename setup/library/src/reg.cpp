#include "setuplib/reg.h"

#include "bytes/bytes.h"
#include "win32/error.h"
#include "win32/eventlog.h"
#include "win32/memory.h"
#include "win32/scoped_key.h"

#include <string>

namespace {

using orb::win32::Fail;

BOOL Result(LONG rc) { return rc == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(rc)); }

const char* LogName(DWORD log) {
  static const char* const names[] = {"System", "Security", "Application"};
  return log < 3 ? names[log] : nullptr;
}

// Deletes a key's subkeys deepest first, always taking subkey 0 again, then
// the key itself. A subkey that cannot be deleted ends the walk with its error.
LONG DeleteTree(HKEY parent, const char* subKey) {
  orb::registry::ScopedKey key;
  LONG rc = key.Open(parent, subKey, KEY_ALL_ACCESS);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  for (;;) {
    char name[256];
    DWORD n = sizeof name;
    rc = RegEnumKeyExA(key.get(), 0, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_SUCCESS) rc = DeleteTree(key.get(), name);
    if (rc != ERROR_SUCCESS) return rc;
  }
  key.Reset();
  return RegDeleteKeyA(parent, subKey);
}

}  // namespace

BOOL REGKeyExists(HKEY root, const char* subKey) {
  orb::registry::ScopedKey key;
  return RegOpenKeyExA(root, subKey, 0, READ_CONTROL, key.Receive()) == ERROR_SUCCESS ? TRUE : FALSE;
}

LONG REGCreateKeyPath(HKEY root, const char* path, REGSAM access, HKEY* key) {
  if (path == nullptr || key == nullptr) return ERROR_INVALID_PARAMETER;
  std::string rest(path);
  while (!rest.empty() && rest.back() == '\\') rest.pop_back();
  if (rest.empty()) return ERROR_INVALID_PARAMETER;
  HKEY current = root;
  orb::registry::ScopedKey below;  // the level reached under the root
  std::size_t start = 0;
  for (;;) {
    while (start < rest.size() && rest[start] == '\\') ++start;
    std::size_t end = rest.find('\\', start);
    const bool last = end == std::string::npos;
    if (last) end = rest.size();
    const std::string level = rest.substr(start, end - start);
    char noClass[1] = {'\0'};
    HKEY next;
    const LONG rc = RegCreateKeyExA(current, level.c_str(), 0, noClass, REG_OPTION_NON_VOLATILE,
                                    last ? access : KEY_CREATE_SUB_KEY, nullptr, &next, nullptr);
    below.Reset();
    if (rc != ERROR_SUCCESS) return rc;
    if (last) {
      *key = next;
      return ERROR_SUCCESS;
    }
    below.Reset(next);
    current = next;
    start = end + 1;
  }
}

BOOL REGDeleteTree(HKEY key, const char* subKey) {
  if (subKey == nullptr || subKey[0] == '\0') return Fail(ERROR_INVALID_PARAMETER);
  return Result(DeleteTree(key, subKey));
}

BOOL REGReadMultiSz(HKEY key, const char* valueName, DWORD* size, BYTE** buffer, DWORD extra) {
  if (size == nullptr || buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *buffer = nullptr;
  DWORD type = 0, n = 0;
  LONG rc = RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &n);
  if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
  if (type != REG_MULTI_SZ) return Fail(ERROR_CANTREAD);
  *size = n;
  if (n == 0) return TRUE;
  auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, static_cast<SIZE_T>(n) + extra));
  if (block == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  rc = RegQueryValueExA(key, valueName, nullptr, &type, block, &n);
  if (rc != ERROR_SUCCESS || type != REG_MULTI_SZ) {
    LocalFree(block);
    return Fail(rc != ERROR_SUCCESS ? static_cast<DWORD>(rc) : ERROR_CANTREAD);
  }
  *size = n;
  *buffer = block;
  return TRUE;
}

BOOL REGWriteValues(HKEY key, const REG_WRITE_ENTRY* entries, DWORD count, BOOL stop, DWORD* failedIndex) {
  if (entries == nullptr && count > 0) return Fail(ERROR_INVALID_PARAMETER);
  for (DWORD i = 0; i < count; ++i) {
    const REG_WRITE_ENTRY& e = entries[i];
    if (e.type != REG_SZ && e.type != REG_DWORD) continue;
    if (e.keepExisting && RegQueryValueExA(key, e.name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) continue;
    LONG rc;
    if (e.type == REG_DWORD) {
      BYTE data[4];
      orb::bytes::PutLe32(data, e.number);
      rc = RegSetValueExA(key, e.name, 0, REG_DWORD, data, sizeof data);
    } else {
      const std::string text = e.text ? e.text : "";
      rc = RegSetValueExA(key, e.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
    }
    if (rc != ERROR_SUCCESS && stop) {
      if (failedIndex) *failedIndex = i;
      return Fail(static_cast<DWORD>(rc));
    }
  }
  return TRUE;
}

BOOL EVTAddSource(const char* source, const char* messageFile, DWORD log, DWORD typesSupported) {
  const char* name = LogName(log);
  if (name == nullptr || source == nullptr || source[0] == '\0' || messageFile == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  return Result(orb::eventlog::RegisterSource(source, name, messageFile, typesSupported));
}

BOOL EVTRemoveSource(const char* source, DWORD log) {
  const char* name = LogName(log);
  if (name == nullptr || source == nullptr || source[0] == '\0') return Fail(ERROR_INVALID_PARAMETER);
  const std::string key = std::string(orb::eventlog::kEventLogKey) + "\\" + name + "\\" + source;
  return REGDeleteTree(HKEY_LOCAL_MACHINE, key.c_str());
}
