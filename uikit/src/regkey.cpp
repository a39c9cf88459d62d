#include <cstring>

#include "uikit/settings.h"

namespace {
DWORD g_lastResult = ERROR_SUCCESS;  // the last registry call of any RegKey
}

DWORD RegKey::LastResult() { return g_lastResult; }

int RegKey::Store(LONG result) {
  g_lastResult = static_cast<DWORD>(result);
  return result == ERROR_SUCCESS ? 1 : 0;
}

RegKey::RegKey(HKEY root, const char* path, DWORD access, DWORD options, LPSECURITY_ATTRIBUTES security) {
  if (path) Create(root, path, access, options, security);
}

RegKey RegKey::FromHandle(HKEY key) { return RegKey(key); }

int RegKey::Create(HKEY root, const char* path, DWORD access, DWORD options, LPSECURITY_ATTRIBUTES security) {
  if (open_) return Store(ERROR_ALREADY_EXISTS);
  char noClass[1] = "";
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (!Store(RegCreateKeyExA(root, path, 0, noClass, options, access, security, &key, &disposition))) return 0;
  key_ = key;
  disposition_ = disposition;
  open_ = 1;
  owned_ = 1;
  return 1;
}

int RegKey::Close(BOOL flush) {
  if (!open_) return 1;
  if (flush) Flush();
  if (!owned_) return 1;
  if (!Store(RegCloseKey(key_))) return 0;
  key_ = nullptr;
  open_ = 0;
  owned_ = 0;
  return 1;
}

int RegKey::Flush() { return Store(RegFlushKey(key_)); }

int RegKey::DeleteKey(const char* subKey) { return Store(RegDeleteKeyA(key_, subKey)); }

int RegKey::DeleteValue(const char* name) { return Store(RegDeleteValueA(key_, name)); }

int RegKey::WriteString(const char* text, const char* name) {
  if (!text) return Store(RegSetValueExA(key_, name, 0, REG_SZ, nullptr, 0));
  return Store(RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                              static_cast<DWORD>(std::strlen(text) + 1)));
}

int RegKey::WriteDword(DWORD value, const char* name) {
  return Store(RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
}

int RegKey::WriteBinary(const void* data, DWORD size, const char* name) {
  return Store(RegSetValueExA(key_, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size));
}

int RegKey::Query(const char* name, DWORD* type, void* data, DWORD* size) {
  return Store(RegQueryValueExA(key_, name, nullptr, type, static_cast<BYTE*>(data), size));
}

DWORD RegKey::QueryString(char* buffer, DWORD size, const char* name) {
  if (!buffer || size == 0) return 0;
  DWORD type = REG_NONE, got = size;
  if (!Query(name, &type, buffer, &got) || type != REG_SZ) return 0;
  DWORD length = static_cast<DWORD>(strnlen(buffer, got));
  if (length >= size) length = size - 1;  // a value stored without its terminator
  buffer[length] = '\0';
  return length;
}

DWORD RegKey::QueryDword(DWORD* value, const char* name) {
  DWORD type = REG_NONE, v = 0, size = sizeof v;
  if (!Query(name, &type, &v, &size) || type != REG_DWORD || size != sizeof v) return 0;
  *value = v;
  return sizeof v;
}

DWORD RegKey::QueryBinary(void* buffer, DWORD size, const char* name) {
  DWORD type = REG_NONE, got = size;
  if (!Query(name, &type, buffer, &got) || type != REG_BINARY) return 0;
  return got;
}

int RegKey::EnumKey(DWORD index, char* name, DWORD* nameSize, char* keyClass, DWORD* classSize, FILETIME* written) {
  return Store(RegEnumKeyExA(key_, index, name, nameSize, nullptr, keyClass, classSize, written));
}
