#include "log_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/engine_error.h"
#include "logfile/log_file.h"
#include "model/le_bytes.h"
#include "win32/error.h"
#include "win32/machine_paths.h"

namespace orb::logfile {

using namespace orb::analyzer;

namespace {

enum class Mode { Closed, Reading, Writing };

constexpr std::size_t kChunk = 64 * 1024;

struct LogModule {
  Mode mode = Mode::Closed;
  int fd = -1;
  // Reading from memory (fd < 0) or through the read buffer.
  const BYTE* mem = nullptr;
  std::size_t memLength = 0;
  std::size_t pos = 0;     // bytes consumed
  std::size_t total = 0;   // size of the file or bytes
  BYTE* buf = nullptr;     // read-ahead or write-behind buffer
  std::size_t bufLen = 0;  // bytes held
  std::size_t bufPos = 0;  // read position in the buffer
  bool writeFailed = false;
  // Header of a log open for writing.
  DWORD committedRecords = 0;  // records whose bytes reached the file
  DWORD pendingRecords = 0;    // records still in the write buffer
  BYTE major = 0, minor = 0;   // version of a file open for reading
};

LogModule gLog;

DWORD ErrnoToWin32(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOSPC: return ERROR_DISK_FULL;
    default: return ERROR_GEN_FAILURE;
  }
}

bool WriteAll(int fd, const BYTE* p, std::size_t n) {
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      SetLastError(w < 0 ? ErrnoToWin32(errno) : ERROR_HANDLE_DISK_FULL);
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool Flush() {
  LogModule& m = gLog;
  if (m.writeFailed) return false;
  if (m.bufLen && !WriteAll(m.fd, m.buf, m.bufLen)) {
    m.writeFailed = true;
    m.bufLen = 0;
    m.pendingRecords = 0;
    SetEngineError(kErrLogWrite);
    return false;
  }
  m.bufLen = 0;
  m.committedRecords += m.pendingRecords;
  m.pendingRecords = 0;
  return true;
}

void Reset() {
  LogModule& m = gLog;
  std::free(m.buf);
  m = LogModule{};
}

BOOL CheckHeader(DWORD* layoutFlags) {
  BYTE h[kLogHeaderSize];
  if (!io::Read(h, sizeof h)) {
    CloseLogFile();
    return 0;
  }
  if (GetLe32(h) != kLogMagic) {
    CloseLogFile();
    SetEngineError(kErrLogBadMagic);
    return 0;
  }
  bool refused = false;
  DWORD flags = LayoutFlagsOf(h[8], h[9], &refused);
  if (refused) {
    CloseLogFile();
    SetEngineError(EngineError(kErrLogBadVersion, (DWORD{h[9]} << 8) | h[8]));
    return 0;
  }
  gLog.major = h[8];
  gLog.minor = h[9];
  if (layoutFlags) *layoutFlags = flags;
  return 1;
}

}  // namespace

DWORD LayoutFlagsOf(BYTE major, BYTE minor, bool* refused) {
  *refused = false;
  if (major == 1) return kLayoutV1 | kLayoutShortFrame | kLayoutV40Config | kLayoutV413;
  if (major >= 5 || minor >= 17) {
    *refused = true;
    return 0;
  }
  if (major != 4) return kLayoutV0Config | kLayoutShortFrame | kLayoutV40Config | kLayoutV413;
  if (minor == 0) return kLayoutShortFrame | kLayoutV40Config | kLayoutV413;
  if (minor <= 12) return kLayoutV40Config | kLayoutV413;
  if (minor <= 14) return kLayoutV413;
  return 0;
}

BOOL IsLogFileOpen() { return gLog.mode != Mode::Closed; }

BOOL OpenLogFile(LPCSTR path, DWORD read, DWORD* layoutFlags) {
  LogModule& m = gLog;
  if (m.mode != Mode::Closed) {
    SetEngineError(kErrLogAlreadyOpen);
    return 0;
  }
  machine::MappedPath mapped = machine::MapPath(path ? path : "");
  if (!mapped) {
    SetLastError(mapped.error);
    SetEngineError(kErrLogCannotOpen);
    return 0;
  }
  int fd = read ? ::open(mapped.host.c_str(), O_RDONLY | O_CLOEXEC)
                : ::open(mapped.host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    fd = -1;
    errno = EACCES;
  }
  if (fd < 0) {
    SetLastError(ErrnoToWin32(errno));
    SetEngineError(kErrLogCannotOpen);
    return 0;
  }
  m.buf = static_cast<BYTE*>(std::malloc(kChunk));
  if (!m.buf) {
    ::close(fd);
    SetEngineError(kErrNoMemory);
    return 0;
  }
  m.fd = fd;
  if (read) {
    m.mode = Mode::Reading;
    m.total = static_cast<std::size_t>(st.st_size);
    return CheckHeader(layoutFlags);
  }
  m.mode = Mode::Writing;
  BYTE zeros[kLogHeaderSize] = {};
  if (!WriteLogBytes(zeros, sizeof zeros) || !Flush()) {
    CloseLogFile();
    SetEngineError(kErrLogWrite);
    return 0;
  }
  if (layoutFlags) *layoutFlags = 0;
  return 1;
}

BOOL OpenLogBytes(const BYTE* bytes, std::size_t length, DWORD* layoutFlags) {
  LogModule& m = gLog;
  if (m.mode != Mode::Closed) {
    SetEngineError(kErrLogAlreadyOpen);
    return 0;
  }
  m.mode = Mode::Reading;
  m.mem = bytes;
  m.memLength = m.total = bytes ? length : 0;
  return CheckHeader(layoutFlags);
}

BOOL WriteLogBytes(const void* bytes, DWORD count) {
  LogModule& m = gLog;
  if (m.mode != Mode::Writing || m.writeFailed) {
    SetEngineError(kErrLogWrite);
    return 0;
  }
  const BYTE* p = static_cast<const BYTE*>(bytes);
  while (count) {
    if (m.bufLen == kChunk && !Flush()) return 0;
    std::size_t n = kChunk - m.bufLen;
    if (n > count) n = count;
    std::memcpy(m.buf + m.bufLen, p, n);
    m.bufLen += n;
    p += n;
    count -= static_cast<DWORD>(n);
  }
  return 1;
}

BOOL WriteLogRecord(BYTE type, const void* payload, DWORD length) {
  BYTE head[5];
  PutLe32(head, length);
  head[4] = type;
  return WriteLogBytes(head, sizeof head) && WriteLogBytes(payload, length);
}

void CloseLogFile() {
  LogModule& m = gLog;
  if (m.mode == Mode::Closed) return;
  DWORD lastError = GetLastError();
  if (m.mode == Mode::Writing) {
    Flush();
    BYTE h[kLogHeaderSize];
    PutLe32(h, kLogMagic);
    PutLe32(h + 4, m.committedRecords);
    h[8] = kLogMajor;
    h[9] = kLogMinor;
    if (::lseek(m.fd, 0, SEEK_SET) != 0 || !WriteAll(m.fd, h, sizeof h)) {
      SetEngineError(kErrLogWrite);
    }
  }
  if (m.fd >= 0) ::close(m.fd);
  Reset();
  SetLastError(lastError);
}

namespace io {

BOOL Read(void* out, DWORD count) {
  LogModule& m = gLog;
  if (m.mode != Mode::Reading) {
    SetEngineError(kErrLogRead);
    return 0;
  }
  BYTE* dst = static_cast<BYTE*>(out);
  if (m.fd < 0) {
    std::size_t left = m.memLength - m.pos;
    if (count > left) {
      m.pos = m.memLength;
      SetEngineError(kErrLogShortRead);
      return 0;
    }
    if (count) std::memcpy(dst, m.mem + m.pos, count);
    m.pos += count;
    return 1;
  }
  while (count) {
    if (m.bufPos == m.bufLen) {
      ssize_t r;
      do {
        r = ::read(m.fd, m.buf, kChunk);
      } while (r < 0 && errno == EINTR);
      if (r < 0) {
        SetLastError(ErrnoToWin32(errno));
        SetEngineError(kErrLogRead);
        return 0;
      }
      if (r == 0) {
        SetEngineError(kErrLogShortRead);
        return 0;
      }
      m.bufLen = static_cast<std::size_t>(r);
      m.bufPos = 0;
    }
    std::size_t n = m.bufLen - m.bufPos;
    if (n > count) n = count;
    std::memcpy(dst, m.buf + m.bufPos, n);
    m.bufPos += n;
    m.pos += n;
    dst += n;
    count -= static_cast<DWORD>(n);
  }
  return 1;
}

std::size_t Remaining() {
  LogModule& m = gLog;
  return m.total > m.pos ? m.total - m.pos : 0;
}

void NoteRecordWritten() { gLog.pendingRecords++; }

void Version(BYTE* major, BYTE* minor) {
  *major = gLog.major;
  *minor = gLog.minor;
}

}  // namespace io
}  // namespace orb::logfile
