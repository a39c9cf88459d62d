// A registry key of the machine that closes itself, and typed reads.
#pragma once

#include <string>

#include "win32/registry.h"

namespace orb::agenda {

class Key {
 public:
  Key() = default;
  Key(HKEY root, const std::string& path, REGSAM access = KEY_READ) { Open(root, path, access); }
  ~Key() { Close(); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  LONG Open(HKEY root, const std::string& path, REGSAM access = KEY_READ) {
    Close();
    LONG e = RegOpenKeyExA(root, path.c_str(), 0, access, &h_);
    if (e != ERROR_SUCCESS) h_ = nullptr;
    return e;
  }
  void Close() {
    if (h_) RegCloseKey(h_);
    h_ = nullptr;
  }
  HKEY get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  // A DWORD value; FALSE when absent or of another type.
  bool Dword(const char* name, DWORD* value) const {
    DWORD type = 0, v = 0, size = sizeof v;
    if (!h_ || RegQueryValueExA(h_, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof v)
      return false;
    *value = v;
    return true;
  }
  DWORD DwordOr(const char* name, DWORD fallback) const {
    DWORD v = 0;
    return Dword(name, &v) ? v : fallback;
  }
  // A REG_SZ value of at most `limit` bytes with its NUL; FALSE otherwise.
  bool String(const char* name, std::string* value, DWORD limit = 4096) const {
    DWORD type = 0, size = 0;
    if (!h_ || RegQueryValueExA(h_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ ||
        size > limit)
      return false;
    std::string s(size, '\0');
    if (RegQueryValueExA(h_, name, nullptr, &type, reinterpret_cast<BYTE*>(s.data()), &size) != ERROR_SUCCESS)
      return false;
    s.resize(size);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    *value = s;
    return true;
  }
  LONG SetDword(const char* name, DWORD v) const {
    return RegSetValueExA(h_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  }
  LONG SetString(const char* name, const std::string& v) const {
    return RegSetValueExA(h_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                          static_cast<DWORD>(v.size() + 1));
  }

 private:
  HKEY h_ = nullptr;
};

}  // namespace orb::agenda
