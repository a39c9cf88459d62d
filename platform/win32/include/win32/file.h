// Files and directories of the machine's drives.
//
// Paths are Windows paths mapped into the machine root (win32/machine_paths.h).
// Attributes that the host file system does not keep (read-only, hidden,
// system, archive, temporary) and creation times set by SetFileTime are kept
// per file in a side table of the root (fileattrs.db); a file without an entry
// has the archive attribute only. Read-only is enforced by these calls, not by
// host permissions. Share modes are checked between the handles of this
// process only. A file open for execution (GENERIC_EXECUTE or FILE_EXECUTE),
// as a loaded program image is, cannot be deleted (ERROR_ACCESS_DENIED) but
// can be renamed, as on Windows.
//
// A symbolic link that stays inside the root is seen through (paths that
// lead out through one fail with ERROR_ACCESS_DENIED); GetFileAttributes and
// FindFirstFile show it with its target's attributes plus
// FILE_ATTRIBUTE_REPARSE_POINT. DeleteFile (a link to a file, or one that
// leads nowhere) and RemoveDirectory (a link to a folder) remove the link
// itself, never what it leads to, as Windows does with its links.
//
// Devices ("\\.\NAME") are opened by the opener that the part serving them
// installs (SetDeviceOpener); without one they are not found. ReadFile,
// WriteFile, FlushFileBuffers and GetOverlappedResult serve every object of
// kind File or Pipe, which derive from orb::win32::FileLike; the calls that
// only make sense for disk files give ERROR_INVALID_FUNCTION on others.
#pragma once

#include <string>

#include "win32/error.h"
#include "win32/filetime.h"
#include "win32/handle.h"
#include "win32/types.h"

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

#ifndef DELETE
#define DELETE 0x00010000u
#endif
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_READ_DATA 0x0001u
#define FILE_LIST_DIRECTORY 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_EA 0x0008u
#define FILE_WRITE_EA 0x0010u
#define FILE_EXECUTE 0x0020u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u

#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x0001u
#define FILE_ATTRIBUTE_HIDDEN 0x0002u
#define FILE_ATTRIBUTE_SYSTEM 0x0004u
#define FILE_ATTRIBUTE_DIRECTORY 0x0010u
#define FILE_ATTRIBUTE_ARCHIVE 0x0020u
#define FILE_ATTRIBUTE_NORMAL 0x0080u
#define FILE_ATTRIBUTE_TEMPORARY 0x0100u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x0400u

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#define MOVEFILE_REPLACE_EXISTING 0x1u
#define MOVEFILE_COPY_ALLOWED 0x2u
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x4u
#define MOVEFILE_WRITE_THROUGH 0x8u

// While a transfer is pending, Internal holds STATUS_PENDING; once it is
// complete, Internal holds 0 or the Win32 error code of its failure and
// InternalHigh the number of bytes transferred, and hEvent (when not null)
// is signalled. The transfer completes on another thread than the caller's:
// Internal is written last, atomically, and read atomically, so that the
// count read after it is the transfer's.
#define STATUS_PENDING 0x00000103u
#define HasOverlappedIoCompleted(overlapped) \
  (static_cast<DWORD>(__atomic_load_n(&(overlapped)->Internal, __ATOMIC_ACQUIRE)) != STATUS_PENDING)

struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    PVOID Pointer;
  };
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

// OpenFile, the older call: style = access | share | action. The handle it
// returns (HFILE) is a HANDLE of the table as an int; ReadFile, WriteFile,
// SetFilePointer and CloseHandle take it cast back. The full path of the
// file goes into the OFSTRUCT (at most OFS_MAXPATHNAME - 1 characters: a
// longer one fails with ERROR_FILENAME_EXCED_RANGE), the error of a failure
// into its nErrCode. OF_PARSE only fills the path; OF_EXIST opens and closes
// the file (its result is then 1); OF_DELETE deletes it (result 1). The
// styles that ask the user or reopen (OF_PROMPT, OF_CANCEL, OF_REOPEN,
// OF_VERIFY) are not served: ERROR_INVALID_PARAMETER.
using HFILE = int;
#define HFILE_ERROR (-1)
#define OFS_MAXPATHNAME 128
#define OF_READ 0x0000u
#define OF_WRITE 0x0001u
#define OF_READWRITE 0x0002u
#define OF_SHARE_COMPAT 0x0000u
#define OF_SHARE_EXCLUSIVE 0x0010u
#define OF_SHARE_DENY_WRITE 0x0020u
#define OF_SHARE_DENY_READ 0x0030u
#define OF_SHARE_DENY_NONE 0x0040u
#define OF_PARSE 0x0100u
#define OF_DELETE 0x0200u
#define OF_VERIFY 0x0400u
#define OF_CANCEL 0x0800u
#define OF_CREATE 0x1000u
#define OF_PROMPT 0x2000u
#define OF_EXIST 0x4000u
#define OF_REOPEN 0x8000u

struct OFSTRUCT {
  BYTE cBytes;  // the record's size
  BYTE fFixedDisk;
  WORD nErrCode;
  WORD Reserved1;
  WORD Reserved2;
  CHAR szPathName[OFS_MAXPATHNAME];
};
using LPOFSTRUCT = OFSTRUCT*;

extern "C" {
HFILE OpenFile(LPCSTR fileName, LPOFSTRUCT reOpenBuff, UINT style);
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// With an OVERLAPPED the transfer starts at its offset and completes before
// the call returns (InternalHigh holds the count, the event is signalled).
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LPLONG distanceHigh, DWORD moveMethod);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod);
BOOL SetEndOfFile(HANDLE file);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL FlushFileBuffers(HANDLE file);
// The result of an overlapped transfer: with wait, waits for the event of a
// pending one; without, a pending transfer gives ERROR_IO_INCOMPLETE.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);

BOOL CopyFileA(LPCSTR existing, LPCSTR newFile, BOOL failIfExists);
BOOL MoveFileA(LPCSTR existing, LPCSTR newFile);
// MOVEFILE_DELAY_UNTIL_REBOOT records the operation (newFile NULL: a
// deletion) in HKLM\SYSTEM\CurrentControlSet\Control\Session Manager,
// value PendingFileRenameOperations, carried out by the machine's next start.
BOOL MoveFileExA(LPCSTR existing, LPCSTR newFile, DWORD flags);
BOOL DeleteFileA(LPCSTR fileName);
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryA(LPCSTR path);

// Wildcards * and ? in the last component, without regard to case; entries
// in name order, "." and ".." first in a folder other than a drive's root.
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE find);

DWORD GetFileAttributesA(LPCSTR fileName);
BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes);

UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName);
DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULARGE_INTEGER* freeBytesAvailable, ULARGE_INTEGER* totalBytes,
                         ULARGE_INTEGER* totalFreeBytes);
BOOL GetDiskFreeSpaceA(LPCSTR rootPath, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                       LPDWORD totalClusters);
DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);
DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);
}

namespace orb::win32 {

// What ReadFile and WriteFile call: disk files here, devices and pipes in
// the parts that serve them (their objects have kind File or Pipe). Each
// operation completes an OVERLAPPED it is given as the struct describes.
class FileLike : public Object {
 public:
  explicit FileLike(ObjectKind kind = ObjectKind::File) : Object(kind) {}
  virtual BOOL Read(LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) = 0;
  virtual BOOL Write(LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) = 0;
  virtual BOOL Flush() { return TRUE; }
  virtual bool IsDiskFile() const { return false; }
};

// Opens a device named "\\.\NAME" (the whole name is passed); returns a
// handle or INVALID_HANDLE_VALUE with the last error set.
using DeviceOpener = HANDLE (*)(LPCSTR name, DWORD desiredAccess, DWORD shareMode, DWORD flagsAndAttributes);
void SetDeviceOpener(DeviceOpener opener);

}  // namespace orb::win32

namespace orb::win32::files {

// Opens the database of the files' attributes and creation times now, as
// its first use would: false when it cannot be opened or is found damaged,
// with *why saying so (its path, what was being done, "damaged: ..." for
// damage).
bool OpenAttributesDatabase(std::string* why);

}  // namespace orb::win32::files

namespace orb::machine {

inline constexpr const char* kSessionManagerKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr const char* kPendingFileRenameValue = "PendingFileRenameOperations";

struct PendingResult {
  int done = 0;
  int failed = 0;
};

// Carries out the file operations recorded with MOVEFILE_DELAY_UNTIL_REBOOT,
// in the order recorded, and clears the list. The kernel host calls it when
// the machine starts, before anything else opens files.
PendingResult RunPendingFileOperations();

}  // namespace orb::machine
