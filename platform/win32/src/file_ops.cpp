// Whole-file operations: copy, move (now or at the next start), delete,
// folders, attributes and directory listings.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bytes/text_case.h"
#include "file_internal.h"
#include "win32/error.h"
#include "win32/handle.h"
#include "win32/machine.h"
#include "win32/machine_paths.h"
#include "win32/registry.h"

namespace orb::win32::files {
namespace {

using orb::win32::Fail;

// A mapped path and what is there.
struct Place {
  machine::MappedPath m;
  bool exists = false;
  struct stat st {};
};

DWORD Locate(LPCSTR path, Place& p) {
  if (!path) return ERROR_INVALID_PARAMETER;
  p.m = machine::MapPath(path);
  if (!p.m) return p.m.error;
  p.exists = stat(p.m.host.c_str(), &p.st) == 0;
  return ERROR_SUCCESS;
}

// The link named by the path's last component ("" when it is not one).
std::string LinkAt(LPCSTR path) {
  if (!path) return {};
  auto m = machine::MapPathEx(path, false);
  struct stat st;
  if (!m || lstat(m.host.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  return m.host;
}

// Removes a link itself; `folder` says whether the caller removes folders.
BOOL RemoveLink(const std::string& link, bool folder) {
  struct stat target;
  const bool toFolder = stat(link.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  if (toFolder != folder) return Fail(folder ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED);
  if (unlink(link.c_str()) != 0) return Fail(ErrnoToError(errno));
  ForgetAttributes(link);
  return TRUE;
}

bool ReadOnly(const Place& p) { return KeptAttributes(p.m.host, p.st) & FILE_ATTRIBUTE_READONLY; }

bool IsDriveRoot(const Place& p) { return p.m.windows.size() == 3; }

std::string Parent(const std::string& host) { return host.substr(0, host.rfind('/')); }

std::string LastComponent(const std::string& windows) {
  std::string w = windows;
  while (w.size() > 3 && w.back() == '\\') w.pop_back();
  return w.substr(w.rfind('\\') + 1);
}

DWORD CopyData(int in, int out) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoToError(errno);
    if (n == 0) return ERROR_SUCCESS;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return ErrnoToError(errno);
      done += w;
    }
  }
}

// Matches a name against a pattern of * and ? without regard to case.
bool Matches(const char* pattern, const char* name) {
  using orb::bytes::Upper;
  const char* starP = nullptr;
  const char* starN = nullptr;
  while (*name) {
    if (*pattern == '*') {
      starP = ++pattern;
      starN = name;
    } else if (*pattern == '?' || (*pattern && Upper(*pattern) == Upper(*name))) {
      ++pattern;
      ++name;
    } else if (starP) {
      pattern = starP;
      name = ++starN;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

bool UsableName(const char* name) {
  std::size_t n = std::strlen(name);
  if (n == 0 || n >= MAX_PATH) return false;
  for (const char* c = name; *c; ++c) {
    unsigned char u = static_cast<unsigned char>(*c);
    if (u < 0x20 || std::strchr("<>:\"|?*\\", *c)) return false;
  }
  return true;
}

class FindObject : public Object {
 public:
  FindObject() : Object(ObjectKind::Find) {}
  std::vector<WIN32_FIND_DATAA> entries;
  std::size_t next = 0;
};

WIN32_FIND_DATAA FindData(const char* name, const std::string& host, const struct stat& st) {
  WIN32_FIND_DATAA d;
  std::memset(&d, 0, sizeof d);
  d.dwFileAttributes = ReportedAttributes(host, st);
  d.ftCreationTime = MakeFileTime(CreationTime(host, st));
  d.ftLastAccessTime = MakeFileTime(TimespecToFileTime(st.st_atim));
  d.ftLastWriteTime = MakeFileTime(TimespecToFileTime(st.st_mtim));
  if (!S_ISDIR(st.st_mode)) {
    auto size = static_cast<std::uint64_t>(st.st_size);
    d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d.nFileSizeLow = static_cast<DWORD>(size);
  }
  std::strncpy(d.cFileName, name, MAX_PATH - 1);
  return d;
}

}  // namespace
}  // namespace orb::win32::files

using namespace orb::win32;
using namespace orb::win32::files;

extern "C" BOOL CopyFileA(LPCSTR existing, LPCSTR newFile, BOOL failIfExists) {
  Place src, dst;
  if (DWORD e = Locate(existing, src)) return Fail(e);
  if (DWORD e = Locate(newFile, dst)) return Fail(e);
  if (!src.exists) return Fail(MissingError(src.m.host));
  if (S_ISDIR(src.st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (ShareBlocked(src.st.st_dev, src.st.st_ino, FILE_SHARE_READ)) return Fail(ERROR_SHARING_VIOLATION);
  if (dst.exists) {
    if (failIfExists) return Fail(ERROR_FILE_EXISTS);
    if (S_ISDIR(dst.st.st_mode) || ReadOnly(dst)) return Fail(ERROR_ACCESS_DENIED);
    if (dst.st.st_dev == src.st.st_dev && dst.st.st_ino == src.st.st_ino) return Fail(ERROR_SHARING_VIOLATION);
    if (ShareBlocked(dst.st.st_dev, dst.st.st_ino, FILE_SHARE_WRITE)) return Fail(ERROR_SHARING_VIOLATION);
  }
  int in = open(src.m.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return Fail(ErrnoToError(errno));
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | (failIfExists ? O_EXCL : 0);
  int out = open(dst.m.host.c_str(), flags, 0644);
  if (out < 0) {
    int e = errno;
    close(in);
    return Fail(e == ENOENT ? MissingError(dst.m.host) : ErrnoToError(e));
  }
  DWORD rc = CopyData(in, out);
  if (rc == ERROR_SUCCESS) {
    // The copy keeps the source's times and attributes (archive set).
    struct timespec times[2] = {src.st.st_atim, src.st.st_mtim};
    futimens(out, times);
    struct stat now;
    DWORD attrs = KeptAttributes(src.m.host, src.st) | FILE_ATTRIBUTE_ARCHIVE;
    if (fstat(out, &now) == 0 && (attrs != FILE_ATTRIBUTE_ARCHIVE || dst.exists)) {
      StoreAttributes(dst.m.host, now, attrs);
    }
  }
  close(in);
  close(out);
  if (rc != ERROR_SUCCESS) {
    unlink(dst.m.host.c_str());
    return Fail(rc);
  }
  return TRUE;
}

extern "C" BOOL MoveFileA(LPCSTR existing, LPCSTR newFile) {
  return MoveFileExA(existing, newFile, MOVEFILE_COPY_ALLOWED);
}

extern "C" BOOL MoveFileExA(LPCSTR existing, LPCSTR newFile, DWORD flags) {
  if (!existing) return Fail(ERROR_INVALID_PARAMETER);
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    if (flags & MOVEFILE_COPY_ALLOWED) return Fail(ERROR_INVALID_PARAMETER);
    std::string from, to;
    if (DWORD e = orb::machine::FullWindowsPath(existing, from)) return Fail(e);
    if (newFile && *newFile) {
      if (DWORD e = orb::machine::FullWindowsPath(newFile, to)) return Fail(e);
      to = std::string((flags & MOVEFILE_REPLACE_EXISTING) ? "!" : "") + "\\??\\" + to;
    }
    LONG rc = orb::registry::AppendToMultiString(HKEY_LOCAL_MACHINE, orb::machine::kSessionManagerKey,
                                                 orb::machine::kPendingFileRenameValue, {"\\??\\" + from, to});
    if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
    return TRUE;
  }
  if (!newFile) return Fail(ERROR_INVALID_PARAMETER);
  Place src, dst;
  if (DWORD e = Locate(existing, src)) return Fail(e);
  if (DWORD e = Locate(newFile, dst)) return Fail(e);
  if (!src.exists) return Fail(MissingError(src.m.host));
  if (IsDriveRoot(src)) return Fail(ERROR_ACCESS_DENIED);
  if (ShareBlocked(src.st.st_dev, src.st.st_ino, FILE_SHARE_DELETE)) return Fail(ERROR_SHARING_VIOLATION);

  std::string target = dst.m.host;
  bool replace = false;
  if (dst.exists) {
    if (dst.st.st_dev == src.st.st_dev && dst.st.st_ino == src.st.st_ino) {
      // The same file under another spelling: only the name's case changes.
      target = Parent(dst.m.host) + "/" + LastComponent(dst.m.windows);
      if (target == src.m.host) return TRUE;
    } else {
      if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
      if (S_ISDIR(dst.st.st_mode) || S_ISDIR(src.st.st_mode) || ReadOnly(dst)) return Fail(ERROR_ACCESS_DENIED);
      if (ShareBlocked(dst.st.st_dev, dst.st.st_ino, FILE_SHARE_DELETE)) return Fail(ERROR_ACCESS_DENIED);
      replace = true;
    }
  }
  int rc = replace ? rename(src.m.host.c_str(), target.c_str())
                   : renameat2(AT_FDCWD, src.m.host.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (rc != 0) {
    int e = errno;
    if (e == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (e == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return Fail(ErrnoToError(e));
  }
  MoveAttributes(src.m.host, target);
  return TRUE;
}

extern "C" BOOL DeleteFileA(LPCSTR fileName) {
  if (std::string link = LinkAt(fileName); !link.empty()) return RemoveLink(link, false);
  Place p;
  if (DWORD e = Locate(fileName, p)) return Fail(e);
  if (!p.exists) return Fail(MissingError(p.m.host));
  if (S_ISDIR(p.st.st_mode) || ReadOnly(p)) return Fail(ERROR_ACCESS_DENIED);
  if (ShareBlocked(p.st.st_dev, p.st.st_ino, FILE_SHARE_DELETE)) return Fail(ERROR_SHARING_VIOLATION);
  if (OpenForExecution(p.st.st_dev, p.st.st_ino)) return Fail(ERROR_ACCESS_DENIED);
  if (unlink(p.m.host.c_str()) != 0) return Fail(ErrnoToError(errno));
  ForgetAttributes(p.m.host);
  return TRUE;
}

extern "C" BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  Place p;
  if (DWORD e = Locate(path, p)) return Fail(e);
  struct stat st;
  if (p.exists || lstat(p.m.host.c_str(), &st) == 0) return Fail(ERROR_ALREADY_EXISTS);
  if (mkdir(p.m.host.c_str(), 0755) != 0) {
    int e = errno;
    return Fail(e == ENOENT ? ERROR_PATH_NOT_FOUND : (e == EEXIST ? ERROR_ALREADY_EXISTS : ErrnoToError(e)));
  }
  return TRUE;
}

extern "C" BOOL RemoveDirectoryA(LPCSTR path) {
  if (std::string link = LinkAt(path); !link.empty()) return RemoveLink(link, true);
  Place p;
  if (DWORD e = Locate(path, p)) return Fail(e);
  if (!p.exists) return Fail(MissingError(p.m.host));
  if (!S_ISDIR(p.st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (IsDriveRoot(p) || ReadOnly(p)) return Fail(ERROR_ACCESS_DENIED);
  auto cwd = orb::machine::MapPath(orb::machine::CurrentDirectory());
  if (cwd && cwd.host == p.m.host) return Fail(ERROR_SHARING_VIOLATION);
  if (rmdir(p.m.host.c_str()) != 0) {
    int e = errno;
    return Fail(e == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrnoToError(e));
  }
  ForgetAttributes(p.m.host);
  return TRUE;
}

extern "C" DWORD GetFileAttributesA(LPCSTR fileName) {
  Place p;
  if (DWORD e = Locate(fileName, p)) {
    SetLastError(e);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (!p.exists) {
    SetLastError(MissingError(p.m.host));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD a = ReportedAttributes(p.m.host, p.st);
  return LinkAt(fileName).empty() ? a : ((a & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_REPARSE_POINT);
}

extern "C" BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes) {
  Place p;
  if (DWORD e = Locate(fileName, p)) return Fail(e);
  if (!p.exists) return Fail(MissingError(p.m.host));
  if (!StoreAttributes(p.m.host, p.st, attributes & kKeptAttributes)) return Fail(ERROR_WRITE_FAULT);
  return TRUE;
}

extern "C" HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string p(pattern);
  std::replace(p.begin(), p.end(), '/', '\\');
  if (p.empty() || p.back() == '\\') {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::size_t cut = p.find_last_of("\\:");
  std::string dir = cut == std::string::npos ? std::string(".") : p.substr(0, cut + 1);
  std::string name = cut == std::string::npos ? p : p.substr(cut + 1);
  if (name == "*.*") name = "*";
  auto m = orb::machine::MapPath(dir);
  if (!m) {
    SetLastError(m.error);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (stat(m.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  char real[PATH_MAX];
  std::string realDrives = realpath(orb::machine::DrivesDirectory().c_str(), real) ? real : "";

  auto find = std::make_shared<FindObject>();
  bool root = m.windows.size() == 3;
  if (!root) {
    struct stat up;
    if (Matches(name.c_str(), ".")) find->entries.push_back(FindData(".", m.host, st));
    if (Matches(name.c_str(), "..") && stat((m.host + "/..").c_str(), &up) == 0) {
      find->entries.push_back(FindData("..", m.host + "/..", up));
    }
  }
  std::vector<WIN32_FIND_DATAA> found;
  if (DIR* d = opendir(m.host.c_str())) {
    while (dirent* e = readdir(d)) {
      if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
      if (!UsableName(e->d_name) || !Matches(name.c_str(), e->d_name)) continue;
      std::string host = m.host + "/" + e->d_name;
      struct stat est;
      if (lstat(host.c_str(), &est) != 0) continue;
      if (S_ISLNK(est.st_mode)) {
        // A link shows only when it stays on the machine's drives.
        char target[PATH_MAX];
        if (!realpath(host.c_str(), target)) continue;
        std::string t(target);
        if (realDrives.empty() || !(t == realDrives || t.compare(0, realDrives.size() + 1, realDrives + "/") == 0)) {
          continue;
        }
        if (stat(host.c_str(), &est) != 0) continue;
        host = t;
        found.push_back(FindData(e->d_name, host, est));
        found.back().dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        found.back().dwFileAttributes &= ~FILE_ATTRIBUTE_NORMAL;
        continue;
      }
      found.push_back(FindData(e->d_name, host, est));
    }
    closedir(d);
  }
  std::sort(found.begin(), found.end(), [](const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
    return orb::bytes::Upper(a.cFileName) < orb::bytes::Upper(b.cFileName);
  });
  find->entries.insert(find->entries.end(), found.begin(), found.end());
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = find->entries[0];
  find->next = 1;
  return InsertHandle(find);
}

extern "C" BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data) {
  auto find = LookupHandleAs<FindObject>(handle, ObjectKind::Find);
  if (!find) return Fail(ERROR_INVALID_HANDLE);
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *data = find->entries[find->next++];
  return TRUE;
}

extern "C" BOOL FindClose(HANDLE handle) {
  if (!LookupHandleAs<FindObject>(handle, ObjectKind::Find)) return Fail(ERROR_INVALID_HANDLE);
  return CloseHandle(handle);
}

namespace orb::machine {

PendingResult RunPendingFileOperations() {
  PendingResult result;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS) {
    return result;
  }
  DWORD type = 0, size = 0;
  std::string data;
  if (RegQueryValueExA(key, kPendingFileRenameValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    data.resize(size);
    if (RegQueryValueExA(key, kPendingFileRenameValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS) {
      data.clear();
    }
    data.resize(size);
    RegDeleteValueA(key, kPendingFileRenameValue);
  }
  RegCloseKey(key);
  if (type != REG_MULTI_SZ) return result;

  auto items = registry::SplitMultiString(data);
  for (std::size_t i = 0; i < items.size(); i += 2) {
    const std::string& from = items[i];
    if (from.empty()) break;
    std::string to = i + 1 < items.size() ? items[i + 1] : std::string();
    bool ok;
    if (to.empty()) {
      DWORD a = GetFileAttributesA(from.c_str());
      ok = (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) ? RemoveDirectoryA(from.c_str())
                                                                            : DeleteFileA(from.c_str());
    } else {
      bool replace = to[0] == '!';
      if (replace) to.erase(0, 1);
      ok = MoveFileExA(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0);
    }
    if (ok) {
      ++result.done;
    } else {
      ++result.failed;
    }
  }
  return result;
}

}  // namespace orb::machine
