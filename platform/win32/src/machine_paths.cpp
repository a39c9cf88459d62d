#include "win32/machine_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "bytes/text_case.h"
#include "win32/machine.h"

namespace orb::machine {
namespace {

// Folders of a fresh root, relative to it.
const char* const kLayout[] = {
    "sockets",
    "drives",
    "drives/c",
    "drives/c/WINNT",
    "drives/c/WINNT/system32",
    "drives/c/WINNT/system32/drivers",
    "drives/c/WINNT/Temp",
    "drives/c/Program Files",
    "drives/c/Program Files/Corvane",
};
// Folders of the machine's own objects, entered by its owner only.
const char* const kPrivateLayout[] = {
    "sockets/pipe",
    "objects",
    "objects/mappings",
    "ui",
};

// Files the machine opens in its root by name. A root in which one of them
// is a symbolic link is refused: it would lead the machine's writes wherever
// it points.
const char* const kRootFiles[] = {
    "registry.db",     "registry.db-wal",     "registry.db-shm",     "registry.db-journal",
    "eventlog.db",     "eventlog.db-wal",     "eventlog.db-shm",     "eventlog.db-journal",
    "fileattrs.db",    "fileattrs.db-wal",    "fileattrs.db-shm",    "fileattrs.db-journal",
    "objects/table",   "kernel-host.pid",     "kernel-host.pid.new", "kernel-host.lock",
};

using orb::bytes::Lower;
using orb::bytes::Upper;

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && NamesEqual(s.substr(0, prefix.size()), prefix);
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsDirectory(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes a folder and the folders above it; the last one (a machine root) is
// made for its owner alone.
bool MakeDirs(const std::string& path) {
  std::string cur;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    std::size_t next = path.find('/', pos + 1);
    cur = path.substr(0, next);
    pos = next;
    if (cur.empty()) continue;
    if (mkdir(cur.c_str(), next == std::string::npos ? 0700 : 0755) != 0 && errno != EEXIST) return false;
  }
  return IsDirectory(path);
}

std::mutex g_layoutLock;
std::string g_layoutRoot;   // root whose layout was last checked
std::string g_layoutError;  // why the last check failed

std::mutex g_cwdLock;
std::string g_cwd;  // empty: not known yet, taken from the host's current folder

bool ValidName(std::string_view name) {
  if (name.size() > 255) return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*') return false;
  }
  return true;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return {};
  return buf;
}

bool Inside(const std::string& path, const std::string& dir) {
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

// Finds the entry of a host folder whose name matches without regard to case
// (an exact match first); "" when there is none.
std::string FindEntry(const std::string& dir, const std::string& name) {
  struct stat st;
  if (lstat((dir + "/" + name).c_str(), &st) == 0) return name;
  DIR* d = opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    if (NamesEqual(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

// The path with each '/' turned into '\\'.
std::string WithBackslashes(std::string_view path) {
  std::string s(path);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// A path below the drives folder ("c/WINNT/system32", a drive letter and
// '/' or nothing after it) as the Windows path it stands for
// (C:\WINNT\system32).
std::string DrivePathToWindows(std::string_view rest) {
  std::string out(1, Upper(rest[0]));
  out += ":\\";
  if (rest.size() > 2) out += WithBackslashes(rest.substr(2));
  return out;
}

// A file or folder of the root's layout, the layout made first.
std::string InLayout(const char* name) {
  EnsureLayout();
  return Root() + "/" + name;
}

}  // namespace

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

bool EnsureLayout() {
  std::string root = Root();
  std::lock_guard lk(g_layoutLock);
  if (root == g_layoutRoot && IsDirectory(root + "/drives/c/WINNT/system32/drivers")) return true;
  g_layoutRoot.clear();
  if (!MakeDirs(root)) {
    g_layoutError = root + " cannot be made a folder";
    return false;
  }
  // The root is its owner's alone, even one made beforehand with a wider mode.
  if (int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) != 0700) fchmod(fd, 0700);
    ::close(fd);
  }
  const std::string realRoot = RealPath(root);
  std::vector<std::pair<const char*, mode_t>> folders;
  for (const char* dir : kLayout) folders.emplace_back(dir, 0755);
  for (const char* dir : kPrivateLayout) folders.emplace_back(dir, 0700);
  for (const auto& [dir, mode] : folders) {
    std::string p = root + "/" + dir;
    if (mkdir(p.c_str(), mode) != 0 && errno != EEXIST) {
      g_layoutError = p + " cannot be made a folder";
      return false;
    }
    // Each folder is checked before anything is made in it: a link that
    // leads out of the root would have the machine write elsewhere.
    const std::string real = RealPath(p);
    if (real.empty() || realRoot.empty() || !Inside(real, realRoot) || !IsDirectory(real)) {
      g_layoutError = p + " leads out of the machine root or is not a folder";
      return false;
    }
  }
  for (const char* file : kRootFiles) {
    struct stat st;
    const std::string p = root + "/" + file;
    if (lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      g_layoutError = p + " is a symbolic link";
      return false;
    }
  }
  g_layoutRoot = root;
  g_layoutError.clear();
  return true;
}

int OpenRootFolder(std::string_view relative, bool create) {
  const std::string root = Root();
  if (create && !MakeDirs(root)) return -1;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t pos = 0;
  while (fd >= 0 && pos < relative.size()) {
    std::size_t next = relative.find('/', pos);
    if (next == std::string_view::npos) next = relative.size();
    const std::string name(relative.substr(pos, next - pos));
    pos = next + 1;
    if (name.empty() || name == ".") continue;
    int sub = -1;
    if (name == "..") {
      errno = EACCES;  // never above the root
    } else {
      constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      sub = ::openat(fd, name.c_str(), kFolder);
      if (sub < 0 && errno == ENOENT && create && (::mkdirat(fd, name.c_str(), 0700) == 0 || errno == EEXIST))
        sub = ::openat(fd, name.c_str(), kFolder);
      struct stat st;
      if (sub < 0 && errno == ENOTDIR && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode))
        errno = ELOOP;  // a link, whatever it leads to
    }
    const int error = errno;
    ::close(fd);
    fd = sub;
    errno = error;
  }
  return fd;
}

int OpenRootFile(std::string_view relative, int flags, unsigned mode) {
  const std::size_t slash = relative.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") {
    errno = EINVAL;
    return -1;
  }
  const int dir = OpenRootFolder(folder, (flags & O_CREAT) != 0);
  if (dir < 0) return -1;
  const int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  const int error = errno;
  ::close(dir);
  errno = error;
  return fd;
}

bool LockRoot(std::string* why) {
  static std::mutex lock;
  static int held = -1;
  std::lock_guard lk(lock);
  if (held >= 0) return true;
  const int fd = OpenRootFile("kernel-host.lock", O_RDWR | O_CREAT, 0600);
  if (fd < 0) {
    *why = "the machine root cannot be locked: " + std::string(std::strerror(errno));
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    char holder[32] = {};
    const ssize_t n = ::pread(fd, holder, sizeof holder - 1, 0);
    ::close(fd);
    long pid = 0;
    if (error != EWOULDBLOCK)
      *why = "the machine root cannot be locked: " + std::string(std::strerror(error));
    else if (n > 0 && std::sscanf(holder, "%ld", &pid) == 1 && pid > 0)
      *why = "the machine root is in use by the kernel host " + std::to_string(pid);
    else
      *why = "the machine root is in use by another kernel host";
    return false;
  }
  // The holder names itself for the hosts it refuses.
  char self[32];
  const int len = std::snprintf(self, sizeof self, "%ld\n", static_cast<long>(getpid()));
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, self, static_cast<std::size_t>(len), 0) != len) {
    // The lock holds all the same; only the name is missing.
  }
  held = fd;
  return true;
}

std::string LayoutError() {
  std::lock_guard lk(g_layoutLock);
  return g_layoutError;
}

std::string RegistryDatabasePath() { return InLayout(kRegistryDatabase); }
std::string EventLogDatabasePath() { return InLayout(kEventLogDatabase); }
std::string FileAttributesDatabasePath() { return InLayout(kFileAttributesDatabase); }
std::string SocketsDirectory() { return InLayout("sockets"); }
std::string DrivesDirectory() { return InLayout("drives"); }

// A process starts in the Windows folder of its host current folder when
// that lies on the machine's drives (a process started with a working
// directory), else at C:\.
std::string StartingDirectory() {
  char here[PATH_MAX], drives[PATH_MAX];
  if (!getcwd(here, sizeof here) || !realpath((Root() + "/drives").c_str(), drives)) return "C:\\";
  std::string h = here, d = drives;
  if (h.size() < d.size() + 2 || h.compare(0, d.size() + 1, d + "/") != 0) return "C:\\";
  std::string rest = h.substr(d.size() + 1);  // "c/WINNT/system32"
  if (!IsLetter(rest[0]) || (rest.size() > 1 && rest[1] != '/')) return "C:\\";
  return DrivePathToWindows(rest);
}

std::string CurrentDirectory() {
  std::lock_guard lk(g_cwdLock);
  if (g_cwd.empty()) g_cwd = StartingDirectory();
  return g_cwd;
}

void SetCurrentDirectoryPath(const std::string& fullWindowsPath) {
  std::lock_guard lk(g_cwdLock);
  g_cwd = fullWindowsPath;
}

DWORD FullWindowsPath(std::string_view path, std::string& full) {
  std::string s = WithBackslashes(path);
  if (s.empty()) return ERROR_PATH_NOT_FOUND;

  // Prefixes that name the Windows directory or a drive.
  if (StartsWithNoCase(s, "%SystemRoot%")) {
    s = std::string(kWindowsDirectory) + s.substr(12);
  } else if (StartsWithNoCase(s, "\\SystemRoot") && (s.size() == 11 || s[11] == '\\')) {
    s = std::string(kWindowsDirectory) + s.substr(11);
  } else {
    for (std::string_view prefix : {"\\??\\", "\\DosDevices\\", "\\GLOBAL??\\", "\\\\?\\"}) {
      if (StartsWithNoCase(s, prefix)) {
        s = s.substr(prefix.size());
        if (s.size() < 2 || !IsLetter(s[0]) || s[1] != ':') return ERROR_PATH_NOT_FOUND;
        break;
      }
    }
  }
  if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') return ERROR_BAD_PATHNAME;  // UNC and devices

  std::string cwd = CurrentDirectory();
  char drive;
  std::string rest;
  if (s.size() >= 2 && s[1] == ':') {
    if (!IsLetter(s[0])) return ERROR_INVALID_NAME;
    drive = Upper(s[0]);
    rest = s.substr(2);
    if (rest.empty() || rest[0] != '\\') {
      // "X:name" is relative to the current directory when X is its drive.
      std::string base = (Upper(cwd[0]) == drive) ? cwd : std::string(1, drive) + ":\\";
      rest = base.substr(2) + "\\" + rest;
    }
  } else if (s[0] == '\\') {
    drive = Upper(cwd[0]);
    rest = s;
  } else {
    drive = Upper(cwd[0]);
    rest = cwd.substr(2) + "\\" + s;
  }

  bool trailing = rest.size() > 1 && rest.back() == '\\';
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t next = rest.find('\\', pos);
    if (next == std::string::npos) next = rest.size();
    std::string comp = rest.substr(pos, next - pos);
    pos = next + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!parts.empty()) parts.pop_back();  // ".." at the drive's root stays there
      continue;
    }
    // Windows drops trailing dots and blanks of a name.
    while (!comp.empty() && (comp.back() == '.' || comp.back() == ' ')) comp.pop_back();
    if (comp.empty()) continue;
    parts.push_back(std::move(comp));
  }
  full.assign(1, drive);
  full += ":\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) full += '\\';
    full += parts[i];
  }
  if (trailing && !parts.empty()) full += '\\';
  return ERROR_SUCCESS;
}

MappedPath MapPath(std::string_view windowsPath) { return MapPathEx(windowsPath, true); }

MappedPath MapPathEx(std::string_view windowsPath, bool followLastLink) {
  MappedPath m;
  if (!EnsureLayout()) {
    m.error = ERROR_PATH_NOT_FOUND;
    return m;
  }
  m.error = FullWindowsPath(windowsPath, m.windows);
  if (m.error != ERROR_SUCCESS) return m;

  std::string drives = Root() + "/drives";
  std::string cur = drives + "/" + std::string(1, Lower(m.windows[0]));
  if (!IsDirectory(cur)) {
    m.error = ERROR_PATH_NOT_FOUND;
    return m;
  }
  std::string realDrives = RealPath(drives);
  if (realDrives.empty()) {
    m.error = ERROR_PATH_NOT_FOUND;
    return m;
  }

  bool missing = false;  // a component was not found: the rest is taken as given
  std::size_t pos = 3;
  while (pos < m.windows.size()) {
    std::size_t next = m.windows.find('\\', pos);
    if (next == std::string::npos) next = m.windows.size();
    std::string comp = m.windows.substr(pos, next - pos);
    pos = next + 1;
    if (comp.empty()) continue;
    if (!ValidName(comp)) {
      m.error = ERROR_INVALID_NAME;
      return m;
    }
    if (missing) {
      cur += "/" + comp;
      continue;
    }
    std::string found = FindEntry(cur, comp);
    if (found.empty()) {
      missing = true;
      cur += "/" + comp;
      continue;
    }
    std::string p = cur + "/" + found;
    struct stat st;
    const bool last = m.windows.find_first_not_of('\\', pos) == std::string::npos;
    if (lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && (followLastLink || !last)) {
      // A link is followed only when where it leads stays on the drives.
      std::string target = RealPath(p);
      if (target.empty() || !Inside(target, realDrives)) {
        m.error = ERROR_ACCESS_DENIED;
        return m;
      }
      cur = target;
    } else {
      cur = p;
    }
  }
  m.host = cur;
  return m;
}

std::string WindowsPathOf(const std::string& hostPath) {
  std::string drives = Root() + "/drives/";
  if (hostPath.size() < drives.size() + 1 || hostPath.compare(0, drives.size(), drives) != 0) return {};
  std::string rest = hostPath.substr(drives.size());
  if (rest.size() > 1 && rest[1] != '/') return {};
  return DrivePathToWindows(rest);
}

}  // namespace orb::machine
