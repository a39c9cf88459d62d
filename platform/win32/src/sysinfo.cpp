#include "win32/sysinfo.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bytes/text_case.h"
#include "win32/error.h"

namespace {

constexpr DWORD kMajor = 5;
constexpr DWORD kMinor = 0;
constexpr DWORD kBuild = 2195;

std::string ComputerName() {
  std::string name;
  if (const char* v = std::getenv(orb::win32::kComputerNameVariable); v && *v) {
    name = v;
  } else {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) name = host;
    if (std::size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  }
  if (name.empty()) name = "ORBHOST";
  if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
  return orb::bytes::Upper(name);
}

}  // namespace

extern "C" {

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string name = ComputerName();
  if (!buffer || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
                info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = kMajor;
  info->dwMinorVersion = kMinor;
  info->dwBuildNumber = kBuild;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA)) {
    auto* ex = reinterpret_cast<OSVERSIONINFOEXA*>(info);
    ex->wServicePackMajor = 0;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0;
    ex->wProductType = VER_NT_WORKSTATION;
    ex->wReserved = 0;
  }
  return TRUE;
}

DWORD GetVersion() { return kMajor | (kMinor << 8) | (kBuild << 16); }

WORD GetUserDefaultLangID() {
  const char* v = std::getenv(orb::win32::kUserLanguageVariable);
  if (v == nullptr || *v == 0) return 0x0409;
  char* end = nullptr;
  const unsigned long id = std::strtoul(v, &end, 16);
  return (*end == 0 && id > 0 && id <= 0xFFFF) ? static_cast<WORD>(id) : 0x0409;
}

}  // extern "C"
