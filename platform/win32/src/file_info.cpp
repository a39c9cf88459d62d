// Where things are: the system, Windows and temporary directories, the
// current directory, full path names, temporary file names and free space.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "file_internal.h"
#include "win32/clock.h"
#include "win32/handle.h"
#include "win32/machine_paths.h"

namespace orb::win32::files {
namespace {

// Copies a text into a caller's buffer the way the Get*Directory calls do:
// the length without the NUL when it fits, else the size needed with it.
DWORD PutText(const std::string& text, LPSTR buffer, DWORD size) {
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

bool IsDirectory(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace
}  // namespace orb::win32::files

using namespace orb::win32;
using namespace orb::win32::files;

extern "C" UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
  return PutText(orb::machine::kSystemDirectory, buffer, size);
}

extern "C" UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  return PutText(orb::machine::kWindowsDirectory, buffer, size);
}

extern "C" DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) {
  orb::machine::EnsureLayout();
  return PutText(std::string(orb::machine::kTempDirectory) + "\\", buffer, bufferLength);
}

extern "C" DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
  return PutText(orb::machine::CurrentDirectory(), buffer, bufferLength);
}

extern "C" BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto m = orb::machine::MapPath(path);
  if (!m) {
    SetLastError(m.error);
    return FALSE;
  }
  struct stat st;
  if (stat(m.host.c_str(), &st) != 0) {
    SetLastError(MissingError(m.host));
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  std::string full = m.windows;
  if (full.size() > 3 && full.back() == '\\') full.pop_back();
  orb::machine::SetCurrentDirectoryPath(full);
  return TRUE;
}

extern "C" DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string full;
  if (DWORD e = orb::machine::FullWindowsPath(fileName, full)) {
    SetLastError(e);
    return 0;
  }
  DWORD n = PutText(full, buffer, bufferLength);
  if (n == full.size() && filePart) {
    std::size_t cut = full.rfind('\\');
    *filePart = (cut + 1 < full.size()) ? buffer + cut + 1 : nullptr;
  }
  return n;
}

extern "C" UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
  if (!pathName || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto m = orb::machine::MapPath(pathName);
  if (!m || !IsDirectory(m.host)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  std::string base(pathName);
  if (!base.empty() && base.back() != '\\' && base.back() != '/' && base.back() != ':') base += '\\';
  if (prefix) base.append(prefix, strnlen(prefix, 3));
  auto nameOf = [&](UINT n) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%.4X", n & 0xFFFFu);
    return base + digits + ".TMP";
  };
  if (nameOf(0xFFFF).size() >= MAX_PATH) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  if (unique != 0) {
    // The caller's number: the name is made, no file is created.
    std::string name = nameOf(unique);
    std::memcpy(tempFileName, name.c_str(), name.size() + 1);
    return unique;
  }
  UINT start = static_cast<UINT>(orb::clk::WallMs()) & 0xFFFFu;
  for (UINT i = 0; i < 0xFFFFu; ++i) {
    UINT n = ((start + i) % 0xFFFFu) + 1;  // 1..0xFFFF
    std::string name = nameOf(n);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      std::memcpy(tempFileName, name.c_str(), name.size() + 1);
      SetLastError(ERROR_SUCCESS);
      return n;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

namespace {

bool DriveSpace(LPCSTR path, struct statvfs& vfs) {
  std::string p = path && *path ? std::string(path) : orb::machine::CurrentDirectory().substr(0, 3);
  auto m = orb::machine::MapPath(p);
  if (!m) {
    SetLastError(m.error);
    return false;
  }
  if (!IsDirectory(m.host)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (statvfs(m.host.c_str(), &vfs) != 0) {
    SetLastError(ErrnoToError(errno));
    return false;
  }
  return true;
}

}  // namespace

extern "C" BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULARGE_INTEGER* freeBytesAvailable, ULARGE_INTEGER* totalBytes,
                                    ULARGE_INTEGER* totalFreeBytes) {
  struct statvfs vfs;
  if (!DriveSpace(directory, vfs)) return FALSE;
  std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  if (freeBytesAvailable) freeBytesAvailable->QuadPart = unit * vfs.f_bavail;
  if (totalBytes) totalBytes->QuadPart = unit * vfs.f_blocks;
  if (totalFreeBytes) totalFreeBytes->QuadPart = unit * vfs.f_bfree;
  return TRUE;
}

extern "C" BOOL GetDiskFreeSpaceA(LPCSTR rootPath, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                                  LPDWORD freeClusters, LPDWORD totalClusters) {
  struct statvfs vfs;
  if (!DriveSpace(rootPath, vfs)) return FALSE;
  std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  std::uint64_t cluster = unit < 512 ? 512 : unit;
  std::uint64_t freeCount = unit * vfs.f_bavail / cluster;
  std::uint64_t total = unit * vfs.f_blocks / cluster;
  if (sectorsPerCluster) *sectorsPerCluster = static_cast<DWORD>(cluster / 512);
  if (bytesPerSector) *bytesPerSector = 512;
  if (freeClusters) *freeClusters = static_cast<DWORD>(std::min<std::uint64_t>(freeCount, 0xFFFFFFFFu));
  if (totalClusters) *totalClusters = static_cast<DWORD>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
  return TRUE;
}
