// A registry key held open for a scope, and typed reads of its values
// (win32/registry.h).
#pragma once

#include <string>

#include "win32/registry.h"

namespace orb::registry {

// A key held open for a scope: closed once, when the holder goes, is reset
// or takes another key. Open and Create return the Win32 error code of the
// call they make and leave the holder empty on a failure.
class ScopedKey {
 public:
  ScopedKey() = default;
  // Takes a key opened elsewhere. INVALID_HANDLE_VALUE, which
  // SetupDiOpenDevRegKey gives for a key it could not open, is no key.
  explicit ScopedKey(HKEY key) : key_(key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE) ? nullptr : key) {}
  ~ScopedKey() { Reset(); }
  ScopedKey(ScopedKey&& other) noexcept : key_(other.Release()) {}
  ScopedKey& operator=(ScopedKey&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;

  LONG Open(HKEY root, const std::string& subKey, REGSAM access = KEY_READ);
  LONG Create(HKEY root, const std::string& subKey, REGSAM access = KEY_ALL_ACCESS, LPDWORD disposition = nullptr);

  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }
  // For a call that gives a key out: the key held so far is closed first.
  PHKEY Receive() {
    Reset();
    return &key_;
  }
  // The key, no longer held: its caller closes it.
  HKEY Release() {
    HKEY key = key_;
    key_ = nullptr;
    return key;
  }
  void Reset(HKEY key = nullptr) {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = key;
  }

 private:
  HKEY key_ = nullptr;
};

// Typed reads of a value of an open key. Each returns the registry's error
// (ERROR_FILE_NOT_FOUND for a missing value), ERROR_INVALID_DATATYPE for a
// value of another type, or ERROR_SUCCESS; *out is written only on success.
//   QueryDword: a REG_DWORD.
//   QueryText: a REG_SZ or REG_EXPAND_SZ (as stored, not expanded) of at most
//   `limit` bytes with its NUL (ERROR_MORE_DATA when longer): its text up to
//   the first NUL.
LONG QueryDword(HKEY key, const char* name, DWORD* out);
LONG QueryText(HKEY key, const char* name, DWORD limit, std::string* out);
// A REG_DWORD's value, or `missing` when it cannot be read as one.
inline DWORD QueryDwordOr(HKEY key, const char* name, DWORD missing) {
  DWORD value = missing;
  QueryDword(key, name, &value);
  return value;
}

}  // namespace orb::registry
