// A registry key of the machine held for a scope, and typed reads.
#pragma once

#include <string>

#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace orb::agenda {

class Key {
 public:
  Key() = default;
  Key(HKEY root, const std::string& path, REGSAM access = KEY_READ) { Open(root, path, access); }
  LONG Open(HKEY root, const std::string& path, REGSAM access = KEY_READ) { return key_.Open(root, path, access); }
  void Close() { key_.Reset(); }
  HKEY get() const { return key_.get(); }
  explicit operator bool() const { return static_cast<bool>(key_); }
  // A DWORD value; FALSE when absent or of another type.
  bool Dword(const char* name, DWORD* value) const {
    return key_ && orb::registry::QueryDword(key_.get(), name, value) == ERROR_SUCCESS;
  }
  DWORD DwordOr(const char* name, DWORD fallback) const {
    DWORD v = 0;
    return Dword(name, &v) ? v : fallback;
  }
  // A REG_SZ value of at most `limit` bytes with its NUL; FALSE otherwise.
  bool String(const char* name, std::string* value, DWORD limit = 4096) const {
    DWORD type = 0, size = 0;
    if (!key_ || RegQueryValueExA(key_.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ || size > limit)
      return false;
    std::string s(size, '\0');
    if (RegQueryValueExA(key_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(s.data()), &size) != ERROR_SUCCESS)
      return false;
    s.resize(size);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    *value = s;
    return true;
  }
  LONG SetDword(const char* name, DWORD v) const {
    return RegSetValueExA(key_.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  }
  LONG SetString(const char* name, const std::string& v) const {
    return RegSetValueExA(key_.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                          static_cast<DWORD>(v.size() + 1));
  }

 private:
  orb::registry::ScopedKey key_;
};

}  // namespace orb::agenda
