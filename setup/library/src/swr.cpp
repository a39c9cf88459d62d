#include "setuplib/swr.h"

#include "bytes/bytes.h"
#include "setuplib/reg.h"

#include "win32/clock.h"
#include "win32/error.h"
#include "win32/machine_paths.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"
#include "win32/sysinfo.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

template <class R>
constexpr bool kHasSourcePath = requires(R r) { r.sourcePath; };

using orb::win32::Fail;
bool UsableName(const char* name, std::size_t size) {
  const std::size_t n = strnlen(name, size);
  return n > 0 && n < size && std::memchr(name, '\\', n) == nullptr;
}

template <class R>
bool UsableNames(const R& r) {
  return UsableName(r.maker, sizeof r.maker) && UsableName(r.product, sizeof r.product);
}

template <class R>
std::string ProductKey(const R& r) {
  return std::string("Software\\") + r.maker + "\\" + r.product;
}

template <std::size_t N>
void ReadText(HKEY key, const char* name, char (&out)[N]) {
  std::memset(out, 0, N);
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return;
  std::vector<BYTE> data(size + 1, 0);
  if (RegQueryValueExA(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return;
  const std::size_t n = strnlen(reinterpret_cast<const char*>(data.data()), size);
  std::memcpy(out, data.data(), n < N ? n : N - 1);
}

using orb::registry::QueryDwordOr;

LONG WriteText(HKEY key, const char* name, const char* text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        static_cast<DWORD>(std::strlen(text) + 1));
}

LONG WriteNumber(HKEY key, const char* name, DWORD value) {
  BYTE data[4];
  orb::bytes::PutLe32(data, value);
  return RegSetValueExA(key, name, 0, REG_DWORD, data, sizeof data);
}

// Terminates every text field, so that a caller's unterminated field is
// never read past its end.
template <class R>
void Terminate(R& r) {
  r.title[sizeof r.title - 1] = r.description[sizeof r.description - 1] = '\0';
  r.serviceName[sizeof r.serviceName - 1] = r.pathName[sizeof r.pathName - 1] = '\0';
  r.softwareType[sizeof r.softwareType - 1] = '\0';
  if constexpr (kHasSourcePath<R>) r.sourcePath[sizeof r.sourcePath - 1] = '\0';
}

template <class R>
BOOL Read(R* r, DWORD* error) {
  if (error) *error = 0;
  if (r == nullptr) return Fail(error, ERROR_INVALID_PARAMETER);
  r->valid = 0;
  if (!UsableNames(*r)) return Fail(error, ERROR_INVALID_PARAMETER);
  orb::registry::ScopedKey scoped;
  const LONG rc = scoped.Open(HKEY_LOCAL_MACHINE, ProductKey(*r) + "\\CurrentVersion");
  if (rc != ERROR_SUCCESS) return Fail(error, static_cast<DWORD>(rc));
  const HKEY key = scoped.get();
  r->valid = 1;
  ReadText(key, "Title", r->title);
  ReadText(key, "Description", r->description);
  ReadText(key, "ServiceName", r->serviceName);
  ReadText(key, "PathName", r->pathName);
  if constexpr (kHasSourcePath<R>) ReadText(key, "SourcePath", r->sourcePath);
  ReadText(key, "SoftwareType", r->softwareType);
  r->majorVersion = QueryDwordOr(key, "MajorVersion", 0);
  r->minorVersion = QueryDwordOr(key, "MinorVersion", 0);
  r->oemVersion = QueryDwordOr(key, "OEMVersion", 0);
  r->installDate = QueryDwordOr(key, "InstallDate", 0);
  r->refCount = QueryDwordOr(key, "RefCount", 0);
  r->setupFiles = QueryDwordOr(key, "SetupFiles", 1);
  return TRUE;
}

template <class R>
BOOL Write(R* r, DWORD* error) {
  if (error) *error = 0;
  if (r == nullptr) return Fail(error, ERROR_INVALID_PARAMETER);
  r->valid = 0;
  if (!UsableNames(*r)) return Fail(error, ERROR_INVALID_PARAMETER);
  Terminate(*r);
  orb::registry::ScopedKey key;
  LONG rc = REGCreateKeyPath(HKEY_LOCAL_MACHINE, (ProductKey(*r) + "\\CurrentVersion").c_str(), KEY_ALL_ACCESS,
                             key.Receive());
  if (rc != ERROR_SUCCESS) return Fail(error, static_cast<DWORD>(rc));
  const auto text = [&](const char* name, const char* value) {
    if (rc == ERROR_SUCCESS && value[0] != '\0') rc = WriteText(key.get(), name, value);
  };
  const auto number = [&](const char* name, DWORD value) {
    if (rc == ERROR_SUCCESS) rc = WriteNumber(key.get(), name, value);
  };
  r->installDate = static_cast<DWORD>(orb::clk::WallMs() / 1000);
  number("InstallDate", r->installDate);
  text("Description", r->description);
  text("Title", r->title);
  number("MajorVersion", r->majorVersion);
  number("MinorVersion", r->minorVersion);
  number("OEMVersion", r->oemVersion);
  number("RefCount", r->refCount);
  text("PathName", r->pathName);
  if constexpr (kHasSourcePath<R>) text("SourcePath", r->sourcePath);
  text("ServiceName", r->serviceName);
  text("SoftwareType", r->softwareType);
  key.Reset();
  if (rc != ERROR_SUCCESS) return Fail(error, static_cast<DWORD>(rc));
  r->valid = 1;
  return TRUE;
}

template <class R>
BOOL WriteUninstall(R* r, const char* commandLine, DWORD* error) {
  if (error) *error = 0;
  if (r == nullptr || commandLine == nullptr) return Fail(error, ERROR_INVALID_PARAMETER);
  r->valid = 0;
  if (!UsableNames(*r)) return Fail(error, ERROR_INVALID_PARAMETER);
  Terminate(*r);
  orb::registry::ScopedKey key;
  LONG rc = REGCreateKeyPath(HKEY_LOCAL_MACHINE, (std::string(kUninstallKey) + "\\" + r->product).c_str(),
                             KEY_ALL_ACCESS, key.Receive());
  if (rc != ERROR_SUCCESS) return Fail(error, static_cast<DWORD>(rc));
  rc = WriteText(key.get(), "DisplayName", r->description);
  if (rc == ERROR_SUCCESS) rc = WriteText(key.get(), "UninstallString", commandLine);
  key.Reset();
  if (rc != ERROR_SUCCESS) return Fail(error, static_cast<DWORD>(rc));
  r->valid = 1;
  return TRUE;
}

template <class R>
BOOL WriteRefCount(const R* r, DWORD* error) {
  if (error) *error = 0;
  if (r == nullptr || !UsableNames(*r)) return Fail(error, ERROR_INVALID_PARAMETER);
  orb::registry::ScopedKey key;
  LONG rc = key.Open(HKEY_LOCAL_MACHINE, ProductKey(*r) + "\\CurrentVersion", KEY_SET_VALUE);
  if (rc == ERROR_SUCCESS) rc = WriteNumber(key.get(), "RefCount", r->refCount);
  key.Reset();
  return rc == ERROR_SUCCESS ? TRUE : Fail(error, static_cast<DWORD>(rc));
}

template <class R>
BOOL Remove(R* r, DWORD* error) {
  if (error) *error = 0;
  if (r == nullptr || !UsableNames(*r)) return Fail(error, ERROR_INVALID_PARAMETER);
  orb::registry::ScopedKey software;
  LONG rc = software.Open(HKEY_LOCAL_MACHINE, "Software", KEY_ALL_ACCESS);
  if (rc != ERROR_SUCCESS) return Fail(error, static_cast<DWORD>(rc));
  DWORD code = 0;
  orb::registry::ScopedKey maker;
  if (maker.Open(software.get(), r->maker, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
    r->valid = 0;
  } else {
    orb::registry::ScopedKey current;
    if (current.Open(maker.get(), std::string(r->product) + "\\CurrentVersion") != ERROR_SUCCESS) {
      r->valid = 0;
    } else {
      const DWORD count = QueryDwordOr(current.get(), "RefCount", 0);
      current.Reset();
      if (count != 0) {
        code = ERROR_CAN_NOT_COMPLETE;
      } else if (!REGDeleteTree(maker.get(), r->product)) {
        code = GetLastError();
      } else {
        r->valid = 0;
        DWORD subKeys = 0;
        if (RegQueryInfoKeyA(maker.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
            subKeys == 0) {
          maker.Reset();
          RegDeleteKeyA(software.get(), r->maker);
        }
      }
    }
    maker.Reset();
  }
  software.Reset();
  REGDeleteTree(HKEY_LOCAL_MACHINE, (std::string(kUninstallKey) + "\\" + r->product).c_str());
  if (code != 0) return Fail(error, code);
  return TRUE;
}

}  // namespace

BOOL SWRReadRegistration(SWR_RECORD* record, DWORD* error) { return Read(record, error); }
BOOL SWRReadRegistration(SWR_RECORD_V1* record, DWORD* error) { return Read(record, error); }
BOOL SWRWriteRegistration(SWR_RECORD* record, DWORD* error) { return Write(record, error); }
BOOL SWRWriteRegistration(SWR_RECORD_V1* record, DWORD* error) { return Write(record, error); }
BOOL SWRWriteUninstall(SWR_RECORD* record, const char* commandLine, DWORD* error) {
  return WriteUninstall(record, commandLine, error);
}
BOOL SWRWriteUninstall(SWR_RECORD_V1* record, const char* commandLine, DWORD* error) {
  return WriteUninstall(record, commandLine, error);
}
BOOL SWRWriteRefCount(const SWR_RECORD* record, DWORD* error) { return WriteRefCount(record, error); }
BOOL SWRWriteRefCount(const SWR_RECORD_V1* record, DWORD* error) { return WriteRefCount(record, error); }
BOOL SWRRemoveRegistration(SWR_RECORD* record, DWORD* error) { return Remove(record, error); }
BOOL SWRRemoveRegistration(SWR_RECORD_V1* record, DWORD* error) { return Remove(record, error); }

BOOL SWRWriteCoreRegistration(DWORD* error) {
  SWR_RECORD r{};
  const auto put = [](auto& field, const char* text) { std::snprintf(field, sizeof field, "%s", text); };
  put(r.maker, "Corvane");
  put(r.product, "OrbCORE");
  put(r.title, "OrbCORE");
  put(r.description, "Corvane OrbCORE WAN adapter driver");
  put(r.serviceName, "OrbCORE");
  put(r.pathName, orb::machine::kInstallDirectory);
  put(r.sourcePath, orb::machine::kDriversDirectory);
  put(r.softwareType, "driver");
  r.majorVersion = 1;
  r.minorVersion = 0;
  return SWRWriteRegistration(&r, error);
}

DWORD VERChooseTranslation(const WORD* table, DWORD count, WORD userLanguage) {
  if (table == nullptr) return 0;
  for (DWORD i = 0; i < count; ++i) {
    if ((table[2 * i] & 0x3FF) == (userLanguage & 0x3FF)) return i;
  }
  for (DWORD i = 0; i < count; ++i) {
    if ((table[2 * i] & 0x3FF) == 0x09) return i;
  }
  return 0;
}

BOOL VERReadFileInfo(const char* fileName, VERSION_INFO_REC* info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(info, 0, sizeof *info);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(fileName, &handle);
  if (size == 0) return FALSE;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoA(fileName, handle, size, block.data())) return FALSE;
  void* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\", &fixed, &length) || length != sizeof(VS_FIXEDFILEINFO)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  void* table = nullptr;
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &table, &length) || length < 4) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  std::vector<WORD> pairs(length / 2);
  std::memcpy(pairs.data(), table, pairs.size() * 2);
  const DWORD pick = VERChooseTranslation(pairs.data(), length / 4, GetUserDefaultLangID());
  std::memcpy(&info->fixed, fixed, sizeof info->fixed);
  struct {
    const char* key;
    char* field;
  } const texts[] = {{"ProductName", info->productName},         {"LegalCopyright", info->legalCopyright},
                     {"FileDescription", info->fileDescription}, {"OriginalFileName", info->originalFileName},
                     {"FileVersion", info->fileVersion},         {"ProductVersion", info->productVersion}};
  for (const auto& t : texts) {
    char query[64];
    std::snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\%s", pairs[2 * pick], pairs[2 * pick + 1], t.key);
    void* value = nullptr;
    if (VerQueryValueA(block.data(), query, &value, &length) && value != nullptr) {
      const std::size_t n = strnlen(static_cast<const char*>(value), length);
      std::memcpy(t.field, value, n < VER_TEXT_SIZE ? n : VER_TEXT_SIZE - 1);
    }
  }
  return TRUE;
}
