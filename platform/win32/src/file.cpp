#include "win32/file.h"
#include "win32/pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "file_internal.h"
#include "win32/error.h"
#include "win32/handle.h"
#include "win32/machine_paths.h"
#include "win32/sync.h"

namespace orb::win32::files {
namespace {

class FileObject : public FileLike {
 public:
  FileObject() : FileLike(ObjectKind::File) {}
  BOOL Read(LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) override;
  BOOL Write(LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) override;
  BOOL Flush() override;
  bool IsDiskFile() const override { return true; }
  ~FileObject() override {
    if (token) UnregisterOpen(token);
    if (deleteOnClose) {
      if (isDirectory) {
        rmdir(host.c_str());
      } else {
        unlink(host.c_str());
      }
      ForgetAttributes(host);
    }
    if (fd >= 0) close(fd);
  }

  int fd = -1;
  std::string host;
  DWORD access = 0;  // kAccess* classes
  bool writeAttributes = false;
  bool isDirectory = false;
  bool deleteOnClose = false;
  bool archiveMarked = false;
  std::uint64_t token = 0;
};

std::atomic<DeviceOpener> g_deviceOpener{nullptr};

// Any object that ReadFile and WriteFile serve.
std::shared_ptr<FileLike> LookupStream(HANDLE h) {
  std::shared_ptr<Object> o = LookupHandle(h);
  if (!o || (o->kind() != ObjectKind::File && o->kind() != ObjectKind::Pipe)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<FileLike>(o);
}

// A disk file.
std::shared_ptr<FileObject> LookupFile(HANDLE h) {
  auto f = LookupStream(h);
  if (!f) return nullptr;
  if (!f->IsDiskFile()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return nullptr;
  }
  return std::static_pointer_cast<FileObject>(f);
}

DWORD AccessClasses(DWORD desired) {
  DWORD a = 0;
  if (desired & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA | FILE_EXECUTE)) a |= kAccessRead;
  if (desired & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) a |= kAccessWrite;
  if (desired & (GENERIC_ALL | DELETE)) a |= kAccessDelete;
  if (desired & (GENERIC_EXECUTE | FILE_EXECUTE)) a |= kAccessExecute;
  return a;
}

using orb::win32::Fail;

// Sets the archive attribute of a file on its first write through a handle.
void MarkArchive(FileObject& f) {
  if (f.archiveMarked) return;
  f.archiveMarked = true;
  struct stat st;
  if (fstat(f.fd, &st) != 0) return;
  DWORD a = KeptAttributes(f.host, st);
  if (!(a & FILE_ATTRIBUTE_ARCHIVE)) StoreAttributes(f.host, st, a | FILE_ATTRIBUTE_ARCHIVE);
}

void Complete(LPOVERLAPPED overlapped, DWORD error, DWORD done) {
  if (!overlapped) return;
  overlapped->Internal = error;
  overlapped->InternalHigh = done;
  if (overlapped->hEvent) SetEvent(overlapped->hEvent);
}

bool StartsWithDevicePrefix(const char* name) {
  return (name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/') && name[2] == '.' &&
         (name[3] == '\\' || name[3] == '/');
}

// "COM1" to "COM9" (any case, with or without a colon) name the ports
// themselves as bare names, as on Windows; *device gets "\\.\COMn".
bool IsPortName(const char* name, std::string* device) {
  for (int i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return false;
  if (name[3] < '1' || name[3] > '9') return false;
  if (name[4] != 0 && !(name[4] == ':' && name[5] == 0)) return false;
  *device = std::string("\\\\.\\COM") + name[3];
  return true;
}

}  // namespace
}  // namespace orb::win32::files

using namespace orb::win32;
using namespace orb::win32::files;

extern "C" HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                              DWORD disposition, DWORD flagsAndAttributes, HANDLE) {
  if (!fileName || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (IsPipeName(fileName)) return OpenPipeClient(fileName, desiredAccess, disposition, flagsAndAttributes);
  std::string port;
  if (IsPortName(fileName, &port)) fileName = port.c_str();
  if (StartsWithDevicePrefix(fileName)) {
    if (DeviceOpener opener = g_deviceOpener.load()) {
      return opener(fileName, desiredAccess, shareMode, flagsAndAttributes);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto m = orb::machine::MapPath(fileName);
  if (!m) {
    SetLastError(m.error);
    return INVALID_HANDLE_VALUE;
  }
  auto f = std::make_shared<FileObject>();
  f->host = m.host;
  f->access = AccessClasses(desiredAccess);
  f->writeAttributes = (f->access & kAccessWrite) || (desiredAccess & FILE_WRITE_ATTRIBUTES);
  bool deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  if (deleteOnClose) f->access |= kAccessDelete;
  bool wantWrite = f->access & kAccessWrite;
  if (disposition == TRUNCATE_EXISTING && !wantWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }

  struct stat st;
  bool exists = stat(m.host.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_NEW ||
        disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
      SetLastError(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    f->isDirectory = true;
  } else if (!exists) {
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
      SetLastError(MissingError(m.host));
      return INVALID_HANDLE_VALUE;
    }
  } else {
    if (disposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    bool modifies = wantWrite || (f->access & kAccessDelete) || disposition == CREATE_ALWAYS;
    if (modifies && (KeptAttributes(m.host, st) & FILE_ATTRIBUTE_READONLY)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  }
  if (exists && !RegisterOpen(st.st_dev, st.st_ino, f->access, shareMode, f->token)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }

  int flags = O_CLOEXEC | O_NOFOLLOW;
  if (f->isDirectory) {
    flags |= O_RDONLY | O_DIRECTORY;
  } else {
    flags |= ((f->access & kAccessRead) && wantWrite) ? O_RDWR : (wantWrite ? O_WRONLY : O_RDONLY);
    switch (disposition) {
      case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
      case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
      case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
      case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
      default:
        break;
    }
  }
  f->fd = open(m.host.c_str(), flags, 0644);
  if (f->fd < 0) {
    int e = errno;
    SetLastError(e == ENOENT ? MissingError(m.host) : ErrnoToError(e));
    return INVALID_HANDLE_VALUE;
  }
  if (!f->isDirectory && (!exists || disposition == CREATE_ALWAYS)) {
    struct stat now;
    DWORD attrs = (flagsAndAttributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
    if (fstat(f->fd, &now) == 0) {
      if (!exists && !RegisterOpen(now.st_dev, now.st_ino, f->access, shareMode, f->token)) {
        // Another handle of this process created the same file meanwhile.
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
      }
      if (attrs != FILE_ATTRIBUTE_ARCHIVE || exists) StoreAttributes(m.host, now, attrs);
    }
    f->archiveMarked = true;
  }
  f->deleteOnClose = deleteOnClose;
  HANDLE h = InsertHandle(f);
  SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return h;
}

void orb::win32::SetDeviceOpener(DeviceOpener opener) { g_deviceOpener.store(opener); }

extern "C" BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  if (bytesRead) *bytesRead = 0;
  auto f = LookupStream(file);
  if (!f) return FALSE;
  return f->Read(buffer, bytesToRead, bytesRead, overlapped);
}

extern "C" BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                          LPOVERLAPPED overlapped) {
  if (bytesWritten) *bytesWritten = 0;
  auto f = LookupStream(file);
  if (!f) return FALSE;
  return f->Write(buffer, bytesToWrite, bytesWritten, overlapped);
}

extern "C" BOOL FlushFileBuffers(HANDLE file) {
  auto f = LookupStream(file);
  if (!f) return FALSE;
  return f->Flush();
}

BOOL FileObject::Read(LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  FileObject* f = this;
  if (f->isDirectory || !(f->access & kAccessRead)) return Fail(ERROR_ACCESS_DENIED);
  if (!buffer && bytesToRead) return Fail(ERROR_NOACCESS);
  off_t offset = overlapped ? static_cast<off_t>((static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) |
                                                 overlapped->Offset)
                            : 0;
  DWORD done = 0;
  while (done < bytesToRead) {
    ssize_t n = overlapped ? pread(f->fd, static_cast<char*>(buffer) + done, bytesToRead - done, offset + done)
                           : read(f->fd, static_cast<char*>(buffer) + done, bytesToRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      DWORD e = ErrnoToError(errno);
      Complete(overlapped, e, done);
      return Fail(e);
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (bytesRead) *bytesRead = done;
  Complete(overlapped, ERROR_SUCCESS, done);
  return TRUE;
}

BOOL FileObject::Write(LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  FileObject* f = this;
  if (f->isDirectory || !(f->access & kAccessWrite)) return Fail(ERROR_ACCESS_DENIED);
  if (!buffer && bytesToWrite) return Fail(ERROR_NOACCESS);
  off_t offset = overlapped ? static_cast<off_t>((static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) |
                                                 overlapped->Offset)
                            : 0;
  DWORD done = 0;
  while (done < bytesToWrite) {
    const char* p = static_cast<const char*>(buffer) + done;
    ssize_t n = overlapped ? pwrite(f->fd, p, bytesToWrite - done, offset + done) : write(f->fd, p, bytesToWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      DWORD e = ErrnoToError(errno);
      if (bytesWritten) *bytesWritten = done;
      Complete(overlapped, e, done);
      return Fail(e);
    }
    done += static_cast<DWORD>(n);
  }
  if (bytesWritten) *bytesWritten = done;
  if (done) MarkArchive(*f);
  Complete(overlapped, ERROR_SUCCESS, done);
  return TRUE;
}

extern "C" BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod) {
  auto f = LookupFile(file);
  if (!f) return FALSE;
  if (f->isDirectory) return Fail(ERROR_ACCESS_DENIED);
  off_t base;
  switch (moveMethod) {
    case FILE_BEGIN:
      base = 0;
      break;
    case FILE_CURRENT:
      base = lseek(f->fd, 0, SEEK_CUR);
      break;
    case FILE_END: {
      struct stat st;
      if (fstat(f->fd, &st) != 0) return Fail(ErrnoToError(errno));
      base = st.st_size;
      break;
    }
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
  std::int64_t target = static_cast<std::int64_t>(base) + distance.QuadPart;
  if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
  if (lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0) return Fail(ErrnoToError(errno));
  if (newPosition) newPosition->QuadPart = target;
  return TRUE;
}

extern "C" DWORD SetFilePointer(HANDLE file, LONG distance, LPLONG distanceHigh, DWORD moveMethod) {
  LARGE_INTEGER d, pos;
  d.QuadPart = distanceHigh ? static_cast<LONGLONG>((static_cast<std::uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                                    static_cast<DWORD>(distance))
                            : static_cast<LONGLONG>(distance);
  if (!SetFilePointerEx(file, d, &pos, moveMethod)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) {
    *distanceHigh = pos.u.HighPart;
  } else if (pos.QuadPart > 0xFFFFFFFELL) {
    // The position does not fit in the one word the caller can receive.
    return INVALID_SET_FILE_POINTER;
  }
  if (pos.u.LowPart == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);
  return pos.u.LowPart;
}

extern "C" BOOL SetEndOfFile(HANDLE file) {
  auto f = LookupFile(file);
  if (!f) return FALSE;
  if (f->isDirectory || !(f->access & kAccessWrite)) return Fail(ERROR_ACCESS_DENIED);
  off_t pos = lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ftruncate(f->fd, pos) != 0) return Fail(ErrnoToError(errno));
  MarkArchive(*f);
  return TRUE;
}

extern "C" BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  auto f = LookupFile(file);
  if (!f) return FALSE;
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (fstat(f->fd, &st) != 0) return Fail(ErrnoToError(errno));
  size->QuadPart = f->isDirectory ? 0 : st.st_size;
  return TRUE;
}

extern "C" DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size.u.HighPart);
  if (size.u.LowPart == INVALID_FILE_SIZE) SetLastError(NO_ERROR);
  return size.u.LowPart;
}

BOOL FileObject::Flush() {
  if (!(access & kAccessWrite)) return Fail(ERROR_ACCESS_DENIED);
  if (fsync(fd) != 0) return Fail(ErrnoToError(errno));
  return TRUE;
}

extern "C" BOOL GetOverlappedResult(HANDLE, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
  if (!overlapped) return Fail(ERROR_INVALID_PARAMETER);
  // Written last by the thread that completes the transfer (see OVERLAPPED).
  auto status = [overlapped] { return __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE); };
  if (status() == STATUS_PENDING) {
    if (!wait || !overlapped->hEvent) return Fail(ERROR_IO_INCOMPLETE);
    if (WaitForSingleObject(overlapped->hEvent, INFINITE) != WAIT_OBJECT_0) return FALSE;
  }
  const ULONG_PTR error = status();
  if (bytesTransferred) *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
  if (error != ERROR_SUCCESS) return Fail(static_cast<DWORD>(error));
  return TRUE;
}

extern "C" BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  auto f = LookupFile(file);
  if (!f) return FALSE;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return Fail(ErrnoToError(errno));
  if (creation) *creation = MakeFileTime(CreationTime(f->host, st));
  if (lastAccess) *lastAccess = MakeFileTime(TimespecToFileTime(st.st_atim));
  if (lastWrite) *lastWrite = MakeFileTime(TimespecToFileTime(st.st_mtim));
  return TRUE;
}

extern "C" BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                            const FILETIME* lastWrite) {
  auto f = LookupFile(file);
  if (!f) return FALSE;
  if (!f->writeAttributes) return Fail(ERROR_ACCESS_DENIED);
  // A null pointer, a zero time and the all-ones time leave a time as it is.
  auto given = [](const FILETIME* t) {
    return t && FileTimeValue(*t) != 0 && !(t->dwLowDateTime == 0xFFFFFFFFu && t->dwHighDateTime == 0xFFFFFFFFu);
  };
  struct timespec times[2];
  times[0] = given(lastAccess) ? FileTimeToTimespec(FileTimeValue(*lastAccess)) : timespec{0, UTIME_OMIT};
  times[1] = given(lastWrite) ? FileTimeToTimespec(FileTimeValue(*lastWrite)) : timespec{0, UTIME_OMIT};
  if (futimens(f->fd, times) != 0) return Fail(ErrnoToError(errno));
  if (given(creation)) {
    struct stat st;
    if (fstat(f->fd, &st) != 0) return Fail(ErrnoToError(errno));
    if (!StoreCreationTime(f->host, st, FileTimeValue(*creation))) return Fail(ERROR_WRITE_FAULT);
  }
  return TRUE;
}
