#include <cstring>

#include "uikit/util.h"
#include "win32/file.h"

namespace {

constexpr size_t kNameMax = 256;  // the name and directory buffers of SplitPath

bool Find(const char* path, WIN32_FIND_DATAA& data) {
  HANDLE h = FindFirstFileA(path, &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return true;
}

}  // namespace

int DirectoryExists(const char* path) {
  if (!path) return 0;
  if (std::strlen(path) == 3 && path[1] == ':' && path[2] == '\\' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    return 1;
  WIN32_FIND_DATAA data;
  return Find(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

int FileExists(const char* path) {
  if (!path) return 0;
  WIN32_FIND_DATAA data;
  return Find(path, data) && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

int JoinPath(char* target, const char* directory, const char* name) {
  size_t n;
  if (directory && *directory) {
    n = strnlen(directory, MAX_PATH);
    if (n >= MAX_PATH) {  // longer than the target holds
      target[0] = '\0';
      return 0;
    }
    std::memcpy(target, directory, n);
  } else {
    DWORD got = GetCurrentDirectoryA(kNameMax + 1, target);
    n = got <= kNameMax ? got : 0;
  }
  target[n] = '\0';
  if (n > 0 && target[n - 1] != '\\' && target[n - 1] != '/' && n + 1 < MAX_PATH) {
    target[n++] = '\\';
    target[n] = '\0';
  }
  size_t length = name ? std::strlen(name) : 0;
  if (n + length >= MAX_PATH) return 0;
  std::memcpy(target + n, name ? name : "", length + 1);
  return static_cast<int>(n + length);
}

int SplitPath(const char* path, char* directory, char* name) {
  const char* start = std::strrchr(path, '\\');
  if (!start) start = std::strrchr(path, '/');
  if (!start) start = std::strchr(path, ':');
  start = start ? start + 1 : path;
  size_t nameLength = std::strlen(start);
  if (name) {
    if (nameLength >= kNameMax) return -1;
    std::memcpy(name, start, nameLength + 1);
  }
  if (directory) {
    size_t dirLength = static_cast<size_t>(start - path);
    if (dirLength >= kNameMax) return -2;
    if (dirLength > 0 && path[dirLength - 1] == ':') {
      DWORD got = GetCurrentDirectoryA(kNameMax, directory);
      if (got == 0 || got >= kNameMax) directory[0] = '\0';
    } else {
      std::memcpy(directory, path, dirLength);
      directory[dirLength] = '\0';
    }
  }
  return 0;
}
