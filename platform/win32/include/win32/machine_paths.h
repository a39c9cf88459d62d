// What the machine root holds, and how Windows paths map into it.
//
// Layout of a root (created on first use):
//   <root>/registry.db        the registry (SQLite)
//   <root>/eventlog.db        the event log and the registered message tables (SQLite)
//   <root>/fileattrs.db       per-file attributes and creation times (SQLite)
//   <root>/sockets/           local sockets of the machine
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
