#include "setuplib/svc.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bytes/text_case.h"
#include "setuplib/fil.h"
#include "setuplib/strings.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"
#include "win32/thread.h"

namespace {

constexpr const char* kServicesKey = "System\\CurrentControlSet\\Services\\";

using orb::win32::Fail;

BOOL Succeed() {
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL Result(DWORD error) { return error == ERROR_SUCCESS ? Succeed() : Fail(error); }

// The manager and one service of it, closed when the scope ends; the last
// error survives the closing.
class ServiceScope {
 public:
  explicit ServiceScope(const char* name) {
    if (name == nullptr || *name == 0) {
      error_ = ERROR_INVALID_PARAMETER;
      return;
    }
    manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager_ == nullptr) {
      error_ = GetLastError();
      return;
    }
    service_ = OpenServiceA(manager_, name, SERVICE_ALL_ACCESS);
    if (service_ == nullptr) error_ = GetLastError();
  }
  ~ServiceScope() {
    DWORD error = GetLastError();
    if (service_) CloseServiceHandle(service_);
    if (manager_) CloseServiceHandle(manager_);
    SetLastError(error);
  }
  ServiceScope(const ServiceScope&) = delete;
  ServiceScope& operator=(const ServiceScope&) = delete;
  SC_HANDLE get() const { return service_; }
  DWORD error() const { return error_; }

 private:
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
  DWORD error_ = ERROR_SUCCESS;
};

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (orb::bytes::Lower(text[i]) != orb::bytes::Lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

BOOL SVCGetImagePath(char* out, const char* name) {
  constexpr DWORD kSize = 260;
  if (out == nullptr || name == nullptr || *name == 0) return Fail(ERROR_INVALID_PARAMETER);
  out[0] = '\0';
  orb::registry::ScopedKey key;
  LONG e = key.Open(HKEY_LOCAL_MACHINE, std::string(kServicesKey) + name, KEY_QUERY_VALUE);
  if (e != ERROR_SUCCESS) return Fail(static_cast<DWORD>(e));
  char value[kSize + 1] = {};
  DWORD type = 0, size = kSize;
  e = RegQueryValueExA(key.get(), "ImagePath", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  key.Reset();
  if (e != ERROR_SUCCESS) return Fail(static_cast<DWORD>(e));
  if (type != REG_EXPAND_SZ) return Fail(ERROR_FILE_NOT_FOUND);
  value[std::min<DWORD>(size, kSize - 1)] = '\0';  // a value stored without its NUL still ends
  std::memcpy(out, value, kSize);
  out[kSize - 1] = '\0';
  if (!FILExpandSystemRoot(out, kSize)) return FALSE;
  return out[0] != '\0' ? Succeed() : Fail(ERROR_FILE_NOT_FOUND);
}

BOOL SVCQueryStatus(const char* name, SERVICE_STATUS* status) {
  if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  ServiceScope s(name);
  if (s.get() == nullptr) return Fail(s.error());
  return QueryServiceStatus(s.get(), status);
}

BOOL SVCExists(const char* name, BOOL* running) {
  if (running) *running = FALSE;
  if (name == nullptr || *name == 0) return Fail(ERROR_INVALID_PARAMETER);
  LONG e = orb::registry::ScopedKey().Open(HKEY_LOCAL_MACHINE, std::string(kServicesKey) + name, READ_CONTROL);
  if (e != ERROR_SUCCESS) return Fail(static_cast<DWORD>(e));
  SERVICE_STATUS status{};
  if (!SVCQueryStatus(name, &status)) return FALSE;
  if (running)
    *running = status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_START_PENDING;
  return TRUE;
}

BOOL SVCCreate(const char* name, const char* imagePath, const char* displayName, DWORD serviceType,
               DWORD startType) {
  if (name == nullptr || imagePath == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::string image = imagePath;
  char system[MAX_PATH] = {};
  UINT n = GetSystemDirectoryA(system, sizeof system);
  if (n > 0 && n < sizeof system) {
    std::string dir = std::string(system) + "\\";
    if (StartsWithNoCase(image, dir)) image = "System32\\" + image.substr(dir.size());
  }
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return FALSE;
  SC_HANDLE service = CreateServiceA(manager, name, displayName, SERVICE_ALL_ACCESS, serviceType, startType,
                                     SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  DWORD error = service ? ERROR_SUCCESS : GetLastError();
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return Result(error == ERROR_SERVICE_EXISTS ? ERROR_SUCCESS : error);
}

BOOL SVCStart(const char* name) {
  ServiceScope s(name);
  if (s.get() == nullptr) return Fail(s.error());
  if (!StartServiceA(s.get(), 0, nullptr)) {
    if (GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) return Succeed();
    return FALSE;
  }
  SERVICE_STATUS status{};
  if (!ControlService(s.get(), SERVICE_CONTROL_INTERROGATE, &status)) return FALSE;
  for (DWORD sleeps = 0; status.dwCurrentState == SERVICE_START_PENDING;) {
    if (status.dwWin32ExitCode != 0) return Fail(status.dwWin32ExitCode);
    if (sleeps == SVC_START_SLEEPS) return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
    Sleep(status.dwWaitHint != 0 ? status.dwWaitHint : 1000);
    ++sleeps;
    if (!QueryServiceStatus(s.get(), &status)) return FALSE;
  }
  if (status.dwWin32ExitCode != 0) return Fail(status.dwWin32ExitCode);
  if (status.dwCurrentState != SERVICE_RUNNING) return Fail(ERROR_SERVICE_NOT_ACTIVE);
  return Succeed();
}

BOOL SVCStop(const char* name) {
  ServiceScope s(name);
  if (s.get() == nullptr) return Fail(s.error());
  SERVICE_STATUS status{};
  if (!ControlService(s.get(), SERVICE_CONTROL_STOP, &status)) return FALSE;
  if (!QueryServiceStatus(s.get(), &status)) return FALSE;
  for (DWORD sleeps = 0; status.dwCurrentState != SERVICE_STOPPED;) {
    if (status.dwWin32ExitCode != 0)
      return Fail(status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR ? status.dwServiceSpecificExitCode
                                                                          : status.dwWin32ExitCode);
    if (sleeps == SVC_STOP_SLEEPS) return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
    DWORD wait = status.dwCurrentState == SERVICE_STOP_PENDING && status.dwWaitHint != 0 ? status.dwWaitHint : 1000;
    Sleep(wait);
    ++sleeps;
    if (!QueryServiceStatus(s.get(), &status)) return FALSE;
  }
  return Succeed();
}

BOOL SVCDelete(const char* name) {
  ServiceScope s(name);
  if (s.get() == nullptr) {
    if (s.error() == ERROR_SERVICE_DOES_NOT_EXIST) return Succeed();
    return Fail(s.error());
  }
  if (DeleteService(s.get())) return Succeed();
  if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return Succeed();
  return FALSE;
}

BOOL SVCEditDependency(const char* service, const char* entry, DWORD kind, BOOL add) {
  static const char* const kValues[] = {"DependOnService", "DependOnGroup", "OtherDependencies"};
  if (service == nullptr || *service == 0 || entry == nullptr || *entry == 0 || kind > SVC_OTHER_DEPENDENCIES)
    return Fail(ERROR_INVALID_PARAMETER);
  std::string path = std::string(kServicesKey) + service;
  if (kind == SVC_OTHER_DEPENDENCIES) path += "\\Linkage";
  orb::registry::ScopedKey held;
  LONG e = held.Open(HKEY_LOCAL_MACHINE, path, KEY_QUERY_VALUE | KEY_SET_VALUE);
  if (e != ERROR_SUCCESS) return Fail(static_cast<DWORD>(e));
  const HKEY key = held.get();
  const char* value = kValues[kind];
  DWORD type = 0, size = 0;
  e = RegQueryValueExA(key, value, nullptr, &type, nullptr, &size);
  bool changed = false;
  std::vector<char> list;
  DWORD len = 0;
  if (e == ERROR_FILE_NOT_FOUND) {
    e = ERROR_SUCCESS;
    if (add) {
      // A new list with the single entry.
      len = 1;
      list.assign(std::strlen(entry) + 2, '\0');
      changed = STRMultiAdd(list.data(), list.size(), entry, &len, FALSE) != FALSE;
    }
  } else if (e == ERROR_SUCCESS) {
    // Room for the entry and a double NUL beyond what the value holds.
    list.assign(size + std::strlen(entry) + 3, '\0');
    e = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(list.data()), &size);
    if (e == ERROR_SUCCESS) {
      // The list's length, up to and with its final NUL, whatever the value's size says.
      DWORD at = 0;
      while (at < size && list[at] != '\0') at += static_cast<DWORD>(std::strlen(list.data() + at)) + 1;
      len = at + 1;
      changed = add ? STRMultiAdd(list.data(), list.size(), entry, &len, TRUE) != FALSE
                    : STRMultiRemove(list.data(), entry, &len) != FALSE;
    }
  }
  if (e == ERROR_SUCCESS && changed) {
    // An emptied list is written as a lone double NUL.
    DWORD bytes = len;
    if (len < 2) {
      list[0] = list[1] = '\0';
      bytes = 2;
    }
    e = RegSetValueExA(key, value, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()), bytes);
  }
  held.Reset();
  return Result(static_cast<DWORD>(e));
}
