#include "log_io.h"

#include <cstdlib>
#include <cstring>

#include "bytes/bytes.h"
#include "enginetypes/engine_error.h"
#include "logfile/log_file.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/handle.h"

namespace orb::logfile {

using orb::bytes::GetLe16;
using orb::bytes::GetLe32;
using orb::bytes::PutLe32;

using namespace orb::analyzer;

namespace {

enum class Mode { Closed, Reading, Writing };

constexpr std::size_t kChunk = 64 * 1024;

struct LogModule {
  Mode mode = Mode::Closed;
  HANDLE file = INVALID_HANDLE_VALUE;
  // Reading from memory (no file) or through the read buffer.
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

bool HasFile() { return gLog.file != INVALID_HANDLE_VALUE; }

// WriteFile until every byte is written; a short write is a full disk.
bool WriteAll(const BYTE* p, std::size_t n) {
  while (n) {
    DWORD chunk = n > kChunk ? static_cast<DWORD>(kChunk) : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!::WriteFile(gLog.file, p, chunk, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_HANDLE_DISK_FULL);
      return false;
    }
    p += written;
    n -= written;
  }
  return true;
}

bool Flush() {
  LogModule& m = gLog;
  if (m.writeFailed) return false;
  if (m.bufLen && !WriteAll(m.buf, m.bufLen)) {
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
    SetEngineError(EngineError(kErrLogBadVersion, GetLe16(h + 8)));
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
  // Through the machine's file API, so that its read-only attribute, share
  // modes and path rules hold: a read-only file is neither truncated nor
  // written (access denied), a folder is not a log file.
  HANDLE file = ::CreateFileA(path ? path : "", read ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, read ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  LARGE_INTEGER size{};
  if (file != INVALID_HANDLE_VALUE && !::GetFileSizeEx(file, &size)) {
    DWORD error = GetLastError();
    ::CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    SetLastError(error);
  }
  if (file == INVALID_HANDLE_VALUE) {
    SetEngineError(kErrLogCannotOpen);
    return 0;
  }
  m.buf = static_cast<BYTE*>(std::malloc(kChunk));
  if (!m.buf) {
    ::CloseHandle(file);
    SetEngineError(kErrNoMemory);
    return 0;
  }
  m.file = file;
  if (read) {
    m.mode = Mode::Reading;
    m.total = static_cast<std::size_t>(size.QuadPart);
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
    if (::SetFilePointer(m.file, 0, nullptr, FILE_BEGIN) != 0 || !WriteAll(h, sizeof h)) {
      SetEngineError(kErrLogWrite);
    }
  }
  if (HasFile()) ::CloseHandle(m.file);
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
  if (!HasFile()) {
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
      DWORD r = 0;
      if (!::ReadFile(m.file, m.buf, static_cast<DWORD>(kChunk), &r, nullptr)) {
        SetEngineError(kErrLogRead);
        return 0;
      }
      if (r == 0) {
        SetEngineError(kErrLogShortRead);
        return 0;
      }
      m.bufLen = r;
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
