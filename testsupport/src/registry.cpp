#include "testsupport/registry.h"

#include "win32/registry.h"

namespace orb::test {
namespace {

bool Set(const std::string& key, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY k = nullptr;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, key.c_str(), &k) != 0) return false;
  bool ok = RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), size) == 0;
  RegCloseKey(k);
  return ok;
}

}  // namespace

bool SetMachineDword(const std::string& key, const char* name, DWORD value) {
  return Set(key, name, REG_DWORD, &value, 4);
}

bool SetMachineString(const std::string& key, const char* name, const std::string& value, DWORD type) {
  return Set(key, name, type, value.data(), static_cast<DWORD>(value.size() + 1));
}

}  // namespace orb::test
