// What the machine root holds, and how Windows paths map into it.
//
// Layout of a root (created on first use, made the owner's alone, 0700, each
// time a process first uses it):
//   <root>/registry.db        the registry (SQLite)
//   <root>/eventlog.db        the event log and the registered message tables (SQLite)
//   <root>/fileattrs.db       per-file attributes and creation times (SQLite)
//   <root>/sockets/           local sockets of the machine (pipes in sockets/pipe/)
//   <root>/objects/           named objects shared by the machine's processes
//                             (objects/table, file mappings in objects/mappings/)
//   <root>/ui/                the window system's broadcast sockets and the place
//                             of its last window made at the default place (ui/cascade)
//   <root>/kernel-host.lock   held by the kernel host serving the root
//   <root>/drives/c/          drive C:, holding
//        WINNT/               the Windows directory (\SystemRoot, %SystemRoot%)
//        WINNT/system32/      the system directory
//        WINNT/system32/drivers/
//        WINNT/Temp/          the temporary directory
//        Program Files/Corvane/  the install directory
// Further drives are folders <root>/drives/<letter>.
//
// Path mapping: a Windows path (drive-rooted, \SystemRoot\..., %SystemRoot%\...,
// \DosDevices\X:\..., \??\X:\..., \\?\X:\..., rooted "\dir" on the current
// drive, or relative to the process's current directory) is first made a full
// path ("C:\dir\file": "." and ".." are applied to the text, ".." at a drive's
// root stays there), then each component is looked up in the host folder
// without regard to case. A component that does not exist yet keeps the
// spelling given. A symbolic link is followed only when it stays inside the
// root; a link that leads out makes the path fail with ERROR_ACCESS_DENIED.
#pragma once

#include <string>
#include <string_view>

#include "win32/error.h"
#include "win32/types.h"

namespace orb::machine {

inline constexpr const char* kWindowsDirectory = "C:\\WINNT";
inline constexpr const char* kSystemDirectory = "C:\\WINNT\\system32";
inline constexpr const char* kDriversDirectory = "C:\\WINNT\\system32\\drivers";
inline constexpr const char* kTempDirectory = "C:\\WINNT\\Temp";
inline constexpr const char* kInstallDirectory = "C:\\Program Files\\Corvane";

// Creates the root's layout when it is missing; false when the root cannot
// be created or is refused: nothing outside the root is ever touched, so a
// layout folder that is a symbolic link leading out of the root refuses it.
bool EnsureLayout();

// Why the last EnsureLayout of this process failed ("" after a success).
std::string LayoutError();

// Files the machine writes in its root are reached from the root's own
// folder one name at a time, and a symbolic link met on the way (a folder
// or the file itself) is not followed: nothing outside the root is written
// through a link planted inside it. The root itself is reached as named.
//
// The folder at a path relative to the root ("objects/mappings", "" for the
// root), opened as a directory; with create, missing folders are made for
// the owner alone. -1 with errno set (ELOOP or ENOTDIR for a link on the way).
int OpenRootFolder(std::string_view relative, bool create);
// A file at a path relative to the root, opened with open(2)'s flags and
// mode (O_CLOEXEC and O_NOFOLLOW are always added; O_CREAT makes the folders
// above it). -1 with errno set.
int OpenRootFile(std::string_view relative, int flags, unsigned mode);

// Takes the root for the kernel host of this process, for as long as the
// process lives: an advisory lock on <root>/kernel-host.lock, which names
// the holder. false when another process holds it, with why set to
// "the machine root is in use by the kernel host <pid>" (or the reason the
// lock could not be taken). Taken once; later calls answer as the first.
bool LockRoot(std::string* why);

// The machine's databases: their files' names in the root.
inline constexpr const char* kRegistryDatabase = "registry.db";
inline constexpr const char* kEventLogDatabase = "eventlog.db";
inline constexpr const char* kFileAttributesDatabase = "fileattrs.db";

// Host paths of the machine's databases and folders (the layout is created first).
std::string RegistryDatabasePath();
std::string EventLogDatabasePath();
std::string FileAttributesDatabasePath();
std::string SocketsDirectory();
std::string DrivesDirectory();

// The full Windows form of a path, without touching any file: prefixes
// removed, relative paths joined to the current directory, "." and ".."
// applied, forward slashes turned into backslashes. ERROR_SUCCESS or the
// Win32 error (ERROR_INVALID_NAME, ERROR_BAD_PATHNAME, ERROR_INVALID_DRIVE).
DWORD FullWindowsPath(std::string_view path, std::string& full);

struct MappedPath {
  DWORD error = ERROR_SUCCESS;
  std::string windows;  // full Windows path
  std::string host;     // host path inside the root
  explicit operator bool() const { return error == ERROR_SUCCESS; }
};

// Maps a Windows path to its host path inside the root. Characters not
// allowed in names ("<>:\"|?*" and control characters) fail with
// ERROR_INVALID_NAME; a drive that the machine lacks with ERROR_PATH_NOT_FOUND.
MappedPath MapPath(std::string_view windowsPath);

// The same; without followLastLink a link in the last component is not
// followed: the host path is the link itself (wherever it leads).
MappedPath MapPathEx(std::string_view windowsPath, bool followLastLink);

// Maps a host path inside the root back to its Windows form ("" when it is
// not on a drive).
std::string WindowsPathOf(const std::string& hostPath);

// The process's current directory (full Windows path). A process starts in
// the Windows form of its host current folder when that folder is on the
// machine's drives, else at "C:\". Setting "" takes it from the host's
// current folder again.
std::string CurrentDirectory();
void SetCurrentDirectoryPath(const std::string& fullWindowsPath);

// Compares two names without regard to ASCII case.
bool NamesEqual(std::string_view a, std::string_view b);

}  // namespace orb::machine
