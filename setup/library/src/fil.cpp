#include "setuplib/fil.h"

#include "bytes/text_case.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/handle.h"
#include "win32/machine_paths.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

using orb::win32::Fail;

void Clear(DWORD* error) {
  if (error) *error = 0;
}

bool Put(char* out, std::size_t size, const std::string& text) {
  if (out == nullptr || text.size() >= size) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

BOOL PutOrFail(char* out, std::size_t size, const std::string& text) {
  return Put(out, size, text) ? TRUE : Fail(ERROR_INSUFFICIENT_BUFFER);
}

using orb::bytes::Lower;

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == ':') return dir + name;
  return dir + "\\" + name;
}

std::string WindowsDirectory() {
  char dir[FIL_PATH_SIZE];
  const UINT n = GetWindowsDirectoryA(dir, sizeof dir);
  return (n > 0 && n < sizeof dir) ? std::string(dir, n) : std::string();
}

// Whether a path may be deleted: not empty, not a drive's root, and not
// leading out of the machine through a link on the way (a link named by the
// last component is removed itself).
DWORD CheckDeletable(const char* path) {
  if (path == nullptr || path[0] == '\0') return ERROR_INVALID_PARAMETER;
  std::string full;
  if (DWORD e = orb::machine::FullWindowsPath(path, full)) return e;
  while (full.size() > 3 && full.back() == '\\') full.pop_back();
  if (full.size() <= 3) return ERROR_ACCESS_DENIED;
  auto m = orb::machine::MapPathEx(full, false);
  return m ? ERROR_SUCCESS : m.error;
}

// The entries of a directory (names beginning with "." left out).
std::vector<WIN32_FIND_DATAA> ListEntries(const std::string& dir) {
  std::vector<WIN32_FIND_DATAA> entries;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(Join(dir, "*.*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return entries;
  do {
    if (d.cFileName[0] != '.') entries.push_back(d);
  } while (FindNextFileA(h, &d));
  FindClose(h);
  return entries;
}

bool IsFolder(const WIN32_FIND_DATAA& d) { return (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsLink(const WIN32_FIND_DATAA& d) { return (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Start of the file name part (after the last "\" or ":").
std::size_t NameStart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\' || *p == ':') name = p + 1;
  }
  return static_cast<std::size_t>(name - path);
}

}  // namespace

BOOL FILExists(const char* path) {
  if (path == nullptr || path[0] == '\0') return FALSE;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(path, &d);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  FindClose(h);
  return TRUE;
}

BOOL FILIsFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return FALSE;
  const DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

BOOL FILIsDirectory(const char* path) {
  if (path == nullptr || path[0] == '\0') return FALSE;
  std::string p(path);
  if (p.size() > 1 && p.back() == '\\' && p[p.size() - 2] != ':') p.pop_back();
  const DWORD a = GetFileAttributesA(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

DWORD FILGetSize(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(path, &d);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FindClose(h);
  return IsFolder(d) ? 0 : d.nFileSizeLow;
}

BOOL FILGetWriteTime(HANDLE file, DWORD* low, DWORD* high) {
  FILETIME t{};
  if (low == nullptr || high == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!GetFileTime(file, nullptr, nullptr, &t)) return FALSE;
  *low = t.dwLowDateTime;
  *high = t.dwHighDateTime;
  return TRUE;
}

BOOL FILSetWriteTime(HANDLE file, DWORD low, DWORD high) {
  const FILETIME t{low, high};
  return SetFileTime(file, nullptr, nullptr, &t);
}

ULONGLONG FILGetFreeSpace(const char* path) {
  char root[4] = {'\0', ':', '\\', '\0'};
  if (path != nullptr && path[0] != '\0') {
    root[0] = path[0];
  } else {
    char cwd[FIL_PATH_SIZE];
    const DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
    if (n == 0 || n >= sizeof cwd) return 0;
    root[0] = cwd[0];
  }
  ULARGE_INTEGER available{}, total{}, free{};
  if (!GetDiskFreeSpaceExA(root, &available, &total, &free)) return 0;
  return free.QuadPart;
}

BOOL FILAppendPath(char* path, std::size_t size, const char* component) {
  if (path == nullptr || component == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const char* c = component;
  if (std::isalpha(static_cast<unsigned char>(c[0])) && c[1] == ':') c += 2;
  while (c[0] == '.' && c[1] == '\\') c += 2;
  if (c[0] == '\0' || std::strcmp(c, ".") == 0) return TRUE;
  std::string p(path);
  if (!p.empty() && p.back() != '\\' && p.back() != ':' && c[0] != '\\') p += '\\';
  if (!p.empty() && p.back() == '\\' && c[0] == '\\') ++c;
  p += c;
  return PutOrFail(path, size, p);
}

char* FILGetFileName(char* path) { return path == nullptr ? nullptr : path + NameStart(path); }
const char* FILGetFileName(const char* path) { return path == nullptr ? nullptr : path + NameStart(path); }

char* FILGetExtension(char* path) {
  if (path == nullptr) return nullptr;
  char* dot = std::strrchr(path + NameStart(path), '.');
  return dot ? dot + 1 : nullptr;
}

BOOL FILSetExtension(char* path, std::size_t size, const char* ext) {
  if (path == nullptr || ext == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (ext[0] == '.') ++ext;
  std::string p(path);
  const std::size_t dot = p.rfind('.');
  if (dot != std::string::npos && dot >= NameStart(path)) {
    p.resize(dot + 1);
  } else {
    p += '.';
  }
  p += ext;
  return PutOrFail(path, size, p);
}

void FILGetDirectory(char* path) {
  if (path == nullptr) return;
  const std::size_t name = NameStart(path);
  if (name == 0) {
    path[0] = '\0';
    return;
  }
  std::size_t cut = name;
  // The separator goes with the name unless it is a drive's colon, the
  // backslash after that colon, or the path's first character.
  if (path[name - 1] == '\\' && name - 1 > 0 && path[name - 2] != ':') cut = name - 1;
  path[cut] = '\0';
}

BOOL FILReplaceFileName(const char* path, const char* name, char* out, std::size_t outSize) {
  if (path == nullptr || name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const char* slash = std::strrchr(path, '\\');
  const std::string result = slash ? std::string(path, static_cast<std::size_t>(slash - path)) + "\\" + name : name;
  return PutOrFail(out, outSize, result);
}

BOOL FILExpandSystemRoot(char* path, std::size_t size) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::string p(path);
  static const std::string word = "systemroot";
  std::size_t at = std::string::npos;
  for (std::size_t i = 0; i + word.size() <= p.size(); ++i) {
    if (StartsWithNoCase(p.substr(i), word)) {
      at = i;
      break;
    }
  }
  if (at == std::string::npos) return TRUE;
  std::size_t rest = at + word.size();
  while (rest < p.size() && (p[rest] == '%' || p[rest] == '\\')) ++rest;
  const std::string windows = WindowsDirectory();
  if (windows.empty()) return FALSE;
  const std::string result = rest < p.size() ? Join(windows, p.substr(rest)) : windows;
  return PutOrFail(path, size, result);
}

BOOL FILMakeSystemRootPath(char* path, std::size_t size, BOOL percent) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::string p(path), windows = WindowsDirectory();
  // Only a whole leading directory counts: C:\WINNTX is not C:\WINNT.
  if (windows.empty() || !StartsWithNoCase(p, windows) || (p.size() > windows.size() && p[windows.size()] != '\\')) {
    return TRUE;
  }
  return PutOrFail(path, size, std::string(percent ? "%SystemRoot%" : "\\SystemRoot") + p.substr(windows.size()));
}

BOOL FILCopyWithAttributes(const char* source, const char* target, BOOL failIfExists, DWORD mask, DWORD bits) {
  if (!CopyFileA(source, target, failIfExists)) return FALSE;
  if (mask == 0) return TRUE;
  const DWORD a = GetFileAttributesA(target);
  if (a == INVALID_FILE_ATTRIBUTES) return FALSE;
  return SetFileAttributesA(target, ((a & ~mask) | bits) & ~FILE_ATTRIBUTE_NORMAL);
}

BOOL FILCreateDirectory(const char* path, DWORD* error) {
  Clear(error);
  if (path == nullptr || path[0] == '\0') return Fail(error, ERROR_INVALID_PARAMETER);
  if (FILIsDirectory(path)) return TRUE;
  std::string p(path);
  if (p.back() != '\\') p += '\\';
  // From the second backslash on, so that a drive's root is never created.
  std::size_t at = p.find('\\');
  while (at != std::string::npos && (at = p.find('\\', at + 1)) != std::string::npos) {
    const std::string level = p.substr(0, at);
    if (!FILIsDirectory(level.c_str()) && !CreateDirectoryA(level.c_str(), nullptr)) {
      return Fail(error, GetLastError());
    }
  }
  return FILIsDirectory(path) ? TRUE : Fail(error, ERROR_PATH_NOT_FOUND);
}

BOOL FILIsDirEmpty(const char* dir, std::size_t size, DWORD* error) {
  Clear(error);
  if (dir == nullptr) return Fail(error, ERROR_INVALID_PARAMETER);
  const std::string pattern = Join(dir, "*.*");
  if (pattern.size() >= size) return Fail(error, ERROR_BAD_LENGTH);
  return ListEntries(dir).empty();
}

namespace {

// 1 found (dir holds where), 0 not found, -1 the search ended with error 24.
int SearchTree(std::string& dir, std::size_t size, const std::string& name, bool wantDirectory) {
  const std::string candidate = Join(dir, name);
  if (candidate.size() >= size) return -1;
  const DWORD a = GetFileAttributesA(candidate.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) == wantDirectory) return 1;
  for (const WIN32_FIND_DATAA& e : ListEntries(dir)) {
    if (!IsFolder(e) || IsLink(e)) continue;
    std::string sub = Join(dir, e.cFileName);
    if (sub.size() >= size) return -1;
    const int r = SearchTree(sub, size, name, wantDirectory);
    if (r == 1) dir = sub;
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace

BOOL FILFindInTree(char* dir, std::size_t size, const char* name, BOOL wantDirectory, DWORD* error) {
  Clear(error);
  if (dir == nullptr || name == nullptr || name[0] == '\0') return Fail(error, ERROR_INVALID_PARAMETER);
  std::string where(dir);
  const int r = SearchTree(where, size, name, wantDirectory != FALSE);
  if (r < 0) return Fail(error, ERROR_BAD_LENGTH);
  if (r == 0) return Fail(error, ERROR_FILE_NOT_FOUND);
  Put(dir, size, where);
  return TRUE;
}

BOOL FILDeleteAtRestart(const char* path, DWORD* error) {
  Clear(error);
  if (DWORD e = CheckDeletable(path)) return Fail(error, e);
  if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return TRUE;
    return Fail(error, e);
  }
  char dir[FIL_PATH_SIZE];
  if (!Put(dir, sizeof dir, path)) return Fail(error, ERROR_BAD_LENGTH);
  FILGetDirectory(dir);
  if (dir[0] == '\0') std::strcpy(dir, ".");
  char temp[FIL_PATH_SIZE];
  if (GetTempFileNameA(dir, "DEL", 0, temp) == 0) return Fail(error, GetLastError());
  if (!MoveFileExA(path, temp, MOVEFILE_REPLACE_EXISTING)) {
    const DWORD e = GetLastError();
    DeleteFileA(temp);
    return Fail(error, e);
  }
  if (!MoveFileExA(temp, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return Fail(error, GetLastError());
  return TRUE;
}

BOOL FILDeleteFile(const char* path, BOOL force, DWORD* error) {
  Clear(error);
  if (DWORD e = CheckDeletable(path)) return Fail(error, e);
  if (DeleteFileA(path)) return TRUE;
  DWORD e = GetLastError();
  if (!force) return Fail(error, e);
  const DWORD a = GetFileAttributesA(path);
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesA(path, a & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL));
    if (DeleteFileA(path)) return TRUE;
    e = GetLastError();
  }
  if (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION && e != ERROR_LOCK_VIOLATION) return Fail(error, e);
  if (!FILDeleteAtRestart(path, error)) return FALSE;
  if (error) *error = ERROR_ACCESS_DENIED;
  SetLastError(ERROR_ACCESS_DENIED);
  return TRUE;
}

BOOL FILDeleteTree(const char* dir, BOOL force, DWORD* error) {
  Clear(error);
  if (force && error == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (DWORD e = CheckDeletable(dir)) return Fail(error, e);
  const DWORD a = GetFileAttributesA(dir);
  if (a == INVALID_FILE_ATTRIBUTES) return Fail(error, GetLastError());
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return Fail(error, ERROR_DIRECTORY);
  bool postponed = false;
  for (const WIN32_FIND_DATAA& entry : ListEntries(dir)) {
    const std::string path = Join(dir, entry.cFileName);
    DWORD e = 0;
    BOOL ok;
    if (IsLink(entry)) {
      // The link goes, never what it leads to.
      ok = IsFolder(entry) ? RemoveDirectoryA(path.c_str()) : DeleteFileA(path.c_str());
      if (!ok) e = GetLastError();
    } else if (IsFolder(entry)) {
      ok = FILDeleteTree(path.c_str(), force, &e);
    } else {
      ok = FILDeleteFile(path.c_str(), force, &e);
    }
    if (!ok) return Fail(error, e);
    if (e == ERROR_ACCESS_DENIED) postponed = true;
  }
  if (!RemoveDirectoryA(dir)) {
    if (!MoveFileExA(dir, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return Fail(error, GetLastError());
    postponed = true;
  }
  if (postponed) {
    if (error) *error = ERROR_ACCESS_DENIED;
    SetLastError(ERROR_ACCESS_DENIED);
  }
  return TRUE;
}

LONGLONG FILFindInFile(const char* file, const char* pattern, LONGLONG start, BYTE* buffer, DWORD* size,
                       DWORD limit) {
  HANDLE h = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FIL_FIND_CANNOT_OPEN;
  const std::size_t m = pattern ? std::strlen(pattern) : 0;
  if (m == 0) {
    CloseHandle(h);
    return FIL_FIND_EMPTY_PATTERN;
  }
  // Failure table of the pattern, so that a byte that breaks a partial match
  // is tried again against a shorter prefix and no match is missed.
  std::vector<std::size_t> fail(m, 0);
  for (std::size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = fail[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    fail[i] = k;
  }
  LARGE_INTEGER at{};
  at.QuadPart = start < 0 ? 0 : start;
  LONGLONG found = FIL_FIND_NOT_FOUND;
  if (SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) {
    BYTE block[1024];
    ULONGLONG examined = 0;
    std::size_t k = 0;
    while (found < 0 && (limit == 0 || examined < limit)) {
      DWORD got = 0;
      if (!ReadFile(h, block, sizeof block, &got, nullptr) || got == 0) break;
      for (DWORD i = 0; i < got; ++i) {
        const char c = static_cast<char>(block[i]);
        while (k > 0 && c != pattern[k]) k = fail[k - 1];
        if (c == pattern[k]) ++k;
        if (k == m) {
          found = at.QuadPart + static_cast<LONGLONG>(examined + i);
          break;
        }
      }
      examined += got;
    }
  }
  if (found >= 0 && buffer != nullptr && size != nullptr) {
    LARGE_INTEGER first{};
    first.QuadPart = found - static_cast<LONGLONG>(m) + 1;
    DWORD got = 0;
    if (!SetFilePointerEx(h, first, nullptr, FILE_BEGIN) || !ReadFile(h, buffer, *size, &got, nullptr)) got = 0;
    *size = got;
  }
  CloseHandle(h);
  return found;
}
