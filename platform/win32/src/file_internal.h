// Shared pieces of the file calls: error mapping, the per-file attribute
// table and the share modes of this process's open files.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "win32/file.h"

namespace orb::win32::files {

// The Win32 error for a host errno.
DWORD ErrnoToError(int error);

// ERROR_FILE_NOT_FOUND when the folder of a missing host path exists,
// ERROR_PATH_NOT_FOUND when it does not.
DWORD MissingError(const std::string& host);

// Attribute bits that are kept per file.
inline constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;

// The kept attributes of a file (without DIRECTORY), its default when it has
// no entry: archive for files, none for folders.
DWORD KeptAttributes(const std::string& host, const struct stat& st);
// The attributes as GetFileAttributes reports them (DIRECTORY added, NORMAL
// when nothing else).
DWORD ReportedAttributes(const std::string& host, const struct stat& st);
bool StoreAttributes(const std::string& host, const struct stat& st, DWORD attributes);
// Creation time (FILETIME value): the one stored by SetFileTime, else the
// host's birth time, else its change time.
std::int64_t CreationTime(const std::string& host, const struct stat& st);
bool StoreCreationTime(const std::string& host, const struct stat& st, std::int64_t fileTime);
// Drops the entries of a path and of everything below it.
void ForgetAttributes(const std::string& host);
// Moves the entries of a path and of everything below it to a new path.
void MoveAttributes(const std::string& from, const std::string& to);

std::int64_t TimespecToFileTime(const struct timespec& ts);
struct timespec FileTimeToTimespec(std::int64_t fileTime);

// Access classes of an open file, for share checks.
inline constexpr DWORD kAccessRead = 1;
inline constexpr DWORD kAccessWrite = 2;
inline constexpr DWORD kAccessDelete = 4;
// Opened for execution, as a loaded program image is: the file cannot be
// deleted while it is open, though it can be renamed.
inline constexpr DWORD kAccessExecute = 8;

// Registers an open of a file (by device and inode); false when it conflicts
// with the share modes of another open handle of this process.
bool RegisterOpen(dev_t dev, ino_t ino, DWORD access, DWORD share, std::uint64_t& token);
void UnregisterOpen(std::uint64_t token);
// True when some open handle of this process on the file lacks one of the
// FILE_SHARE_* bits given.
bool ShareBlocked(dev_t dev, ino_t ino, DWORD shareNeeded);
// True when a handle of this process has the file open for execution.
bool OpenForExecution(dev_t dev, ino_t ino);

}  // namespace orb::win32::files
