#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bytes/bytes.h"
#include "uikit/util.h"
#include "win32/module.h"
#include "win32/version.h"

VersionInfo::VersionInfo(HINSTANCE module) {
  char file[MAX_PATH];
  DWORD length = GetModuleFileNameA(reinterpret_cast<HMODULE>(module), file, sizeof file);
  if (length == 0 || length >= sizeof file) return;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(file, &handle);
  if (size == 0) return;
  data_ = std::malloc(size);
  if (!data_) return;
  if (!GetFileVersionInfoA(file, handle, size, data_)) {
    std::free(data_);
    data_ = nullptr;
    return;
  }
  void* translation = nullptr;
  UINT bytes = 0;
  if (!VerQueryValueA(data_, "\\VarFileInfo\\Translation", &translation, &bytes) || bytes < 4) return;
  const BYTE* t = static_cast<const BYTE*>(translation);
  unsigned language = orb::bytes::GetLe16(t), codePage = orb::bytes::GetLe16(t + 2);
  int n = std::snprintf(prefix_, sizeof prefix_, "\\StringFileInfo\\%04x%04x\\", language, codePage);
  prefixLength_ = n > 0 ? static_cast<DWORD>(n) : 0;
}

VersionInfo::~VersionInfo() { std::free(data_); }

int VersionInfo::GetString(const char* name, char** value) {
  if (prefixLength_ == 0 || !name) return 0;
  size_t length = std::strlen(name);
  if (prefixLength_ + length >= sizeof prefix_) return 0;
  std::memcpy(prefix_ + prefixLength_, name, length + 1);
  void* found = nullptr;
  UINT chars = 0;
  int ok = VerQueryValueA(data_, prefix_, &found, &chars) ? 1 : 0;
  prefix_[prefixLength_] = '\0';
  if (ok) *value = static_cast<char*>(found);
  return ok;
}
