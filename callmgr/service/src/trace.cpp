// The trace file, the event log and the name tables.

#include "cvntrunk/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cvntrunklog/messages.h"
#include "pairs/pairs.h"
#include "runtime/primnames.h"
#include "win32/scoped_key.h"
#include "win32/win32.h"

namespace cvntrunk {
namespace {

std::mutex g_traceLock;           // line building, file writes, roll-over and closes
HANDLE g_traceFile = INVALID_HANDLE_VALUE;
std::string g_openName;  // the name the open trace file was opened by

// The value's last `width` decimal digits at `at`; past them.
char* PutDigits(char* at, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + width;
}

// "TRNK hh:mm:ss(mmm):" and the formatted text, cut to the line's size. The
// stamp, on every line, is put together digit by digit, not formatted.
void BuildLine(char* line, const char* format, va_list args) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char* p = line;
  std::memcpy(p, "TRNK ", 5);
  p = PutDigits(p + 5, t.wHour, 2);
  *p++ = ':';
  p = PutDigits(p, t.wMinute, 2);
  *p++ = ':';
  p = PutDigits(p, t.wSecond, 2);
  *p++ = '(';
  p = PutDigits(p, t.wMilliseconds, 3);
  *p++ = ')';
  *p++ = ':';
  *p = '\0';
  const std::size_t n = static_cast<std::size_t>(p - line);
  static_assert(kTraceLineSize > 19);
  std::vsnprintf(line + n, kTraceLineSize - n, format, args);
}

bool ReachesEventLog(DWORD id) {
  BYTE level = Trace().logLevel;
  if (level == 0) return false;
  if (level == 1) return id == cvntrunklog::MSG_NORMAL_EXECUTION;
  return true;
}

// The event log's reports, each written as it is made: it is in the log
// when bReportEvent returns, before its caller goes on, so that a call's
// BEGIN and END are there whatever becomes of the process next (the log's
// write-ahead journal makes each report one short transaction). The main
// thread and the pipe's thread both report; one lock keeps the reports in
// the order they were made. The source is registered at the first report
// (the service made it before) and kept; one that could not be registered,
// or whose handle is no longer valid, is registered again. A report the log
// does not take is lost, as it always was; the trace says so.
class Reporter {
 public:
  void Report(DWORD id, const char* text) {
    std::lock_guard<std::mutex> g(lock_);
    LPCSTR strings[1] = {text};
    const WORD type = id == cvntrunklog::MSG_NORMAL_EXECUTION ? EVENTLOG_SUCCESS : EVENTLOG_ERROR_TYPE;
    DWORD error = ERROR_INVALID_HANDLE;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!source_) source_ = RegisterEventSourceA(nullptr, cvntrunklog::kSourceName);
      if (!source_) {
        error = GetLastError();
        break;
      }
      if (ReportEventA(source_, type, 0, id, nullptr, 1, 0, strings, nullptr)) return;
      error = GetLastError();
      if (error != ERROR_INVALID_HANDLE) break;
      source_ = nullptr;
    }
    bTrace(TRACE_NOTABLE, "[bReportEvent] : report not written to the event log: \"%s\" (%u)\n", text,
           static_cast<unsigned>(error));
  }

 private:
  std::mutex lock_;
  HANDLE source_ = nullptr;
};

Reporter& Reports() {
  static auto* reports = new Reporter;  // kept to the process's end: a thread may report while it ends
  return *reports;
}

void ReportLine(DWORD id, char* line) {
  std::size_t len = std::strlen(line);
  if (len && line[len - 1] == '\n') line[len - 1] = '\0';
  bReportEvent(id, line);
}

// Writes the line as a text-mode stream does (each "\n" as "\r\n").
void WriteLine(const char* line) {
  // The settings read from the registry may name another file than the
  // command line did: the open one is closed first.
  if (g_traceFile != INVALID_HANDLE_VALUE && g_openName != Trace().fileName) {
    CloseHandle(g_traceFile);
    g_traceFile = INVALID_HANDLE_VALUE;
  }
  if (g_traceFile == INVALID_HANDLE_VALUE) {
    g_openName = Trace().fileName;
    g_traceFile = CreateFileA(Trace().fileName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_traceFile == INVALID_HANDLE_VALUE) return;
  }
  std::string text;
  for (const char* p = line; *p; ++p) {
    if (*p == '\n') text += '\r';
    text += *p;
  }
  SetFilePointer(g_traceFile, 0, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(g_traceFile, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  FlushFileBuffers(g_traceFile);
}

void CloseLocked() {
  if (g_traceFile != INVALID_HANDLE_VALUE) {
    CloseHandle(g_traceFile);
    g_traceFile = INVALID_HANDLE_VALUE;
  }
}

void CheckSizeLocked() {
  const TraceSettings& s = Trace();
  if (s.maxSize == 0 || s.fileName.empty()) return;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(s.fileName.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  FindClose(find);
  unsigned long long size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (size < s.maxSize) return;
  CloseLocked();
  std::string rolled = s.fileName;
  std::size_t dot = rolled.rfind('.');
  if (dot != std::string::npos) rolled.resize(dot);
  rolled += ".dbo";
  DeleteFileA(rolled.c_str());
  CopyFileA(s.fileName.c_str(), rolled.c_str(), FALSE);
  DeleteFileA(s.fileName.c_str());
}

// Appends text to a name being written into a buffer of `size` bytes, cut
// where the buffer ends (as "%s" formatting cuts it); `at` is where the
// name's terminator goes. A trace line's arguments are built on every call
// whether or not the line is written: a plain copy, not a format.
void PutName(const char* text, char* buffer, std::size_t size, std::size_t& at) {
  if (size == 0) return;
  const std::size_t room = size - 1 - at;
  const std::size_t n = ::strnlen(text, room);
  std::memcpy(buffer + at, text, n);
  at += n;
  buffer[at] = '\0';
}

char* CopyName(const char* name, char* buffer, std::size_t size) {
  std::size_t at = 0;
  PutName(name, buffer, size, at);
  return buffer;
}

char* Lookup(PairTable table, DWORD code, char* buffer, std::size_t size, const char* unknown) {
  if (const char* name = FindPair(code, table)->name) {
    CopyName(name, buffer, size);
  } else {
    std::snprintf(buffer, size, unknown, code);
  }
  return buffer;
}

// The name, or "UNKNOWN (0x%x)" for an empty one.
char* Named(const char* name, DWORD code, char* buffer, std::size_t size) {
  if (*name) {
    CopyName(name, buffer, size);
  } else {
    std::snprintf(buffer, size, "UNKNOWN (0x%x)", static_cast<unsigned>(code));
  }
  return buffer;
}

char* CodeText(DWORD code, int direction, char* buffer, std::size_t size) {
  const char* name =
      code <= 0xFFFF ? orb::prim::CodeName(static_cast<USHORT>(code), direction, orb::prim::kCallManagerNames) : nullptr;
  return Named(name ? name : "", code, buffer, size);
}

constexpr PairEntry kGt4Statuses[] = {
    {0, "GT4_OK"}, {0x20000001, "GT4_PENDING"}, {0x20000002, "GT4_TIME_OUT"},
    {0x20000010, "GT4_ERR_INVALID_MODULE"}, {0x20000064, "GT4_ERR_API_ALREADY_INITIALISED"},
    {0x20000065, "GT4_ERR_API_NOT_INITIALISED"}, {0x200000C8, "GT4_ERR_BAD_ENTRY"},
    {0x200000C9, "GT4_ERR_API_NOT_FOUND"}, {0x2000012C, "GT4_ERR_UNKNOWN_SERVICE"},
    {0x20000192, "GT4_ERR_HARD_FAILURE"}, {0x200001F4, "GT4_ERR_BAD_CLIENT"},
    {0x200001F5, "GT4_ERR_MISSING_CLIENT"}, {0x200001F6, "GT4_ERR_TOO_MANY"},
    {0x200001F7, "GT4_ERR_MISSING_PRIM"}, {0x200001F8, "GT4_ERR_INVALID_PARAM"},
    {0x200001F9, "GT4_ERR_BUF_TOO_SHORT"}, {0x200001FA, "GT4_ERR_BAD_MGR_REF"},
    {0x200001FB, "GT4_ERR_MISSING_REF"}, {0x200001FC, "GT4_ERR_BAD_MGR_CTRL_REF"},
    {0x200001FD, "GT4_ERR_BAD_ADAPTER"}, {0x20000259, "GT4_ERR_ALLOC"},
    {0x200002BC, "GT4_ERR_DATA_LIST_EMPTY"}, {0x200002BD, "GT4_ERR_DATA_NOT_FOUND"},
    {0x200002BE, "GT4_ERR_DATA_CREATE_KEY"}, {0x200002BF, "GT4_ERR_DATA_BAD_NAME"},
    {0x200002C0, "GT4_ERR_DATA_BAD_LENGTH"}, {0x200002C1, "GT4_ERR_DATA_ALREADY_EXIST"},
    {0x200002C2, "GT4_ERR_DATA_CREATE_VALUE"}, {0x200002C3, "GT4_ERR_DATA_VALUE_NOT_FOUND"},
    {0x200002C4, "GT4_ERR_DATA_READ_VALUE"}, {0x200002C5, "GT4_ERR_DATA_VALUE_TYPE"},
    {0x200002C6, "GT4_ERR_DATA_LIST"}, {0x200002C7, "GT4_ERR_DATA_DELETE_KEY"},
    {0x200002C8, "GT4_ERR_DATA_LOAD_MGR_ERR"}, {0x200002C9, "GT4_ERR_DATA_LOAD_BAD_SVRPARAM"},
    {0x20000320, "GT4_REQUEST_PENDING"}, {0x20000321, "GT4_ERR_REQUEST"},
    {0x20000322, "GT4_ERR_SIGNAL_FAILURE"}, {0x20000384, "GT4_ERR_USER_INIT"},
    PairTableEnd(),
};

constexpr PairEntry kMvipCommands[] = {
    {2, "MVIP95_CMD_QUERY_SWITCH_CAPS"}, {257, "MVIP95_CMD_RESET_SWITCH"}, {259, "MVIP95_CMD_SET_OUTPUT"},
    {260, "MVIP95_CMD_QUERY_OUTPUT"}, {261, "MVIP95_CMD_SAMPLE_INPUT"}, {273, "MVIP95_CMD_CONFIG_BOARD_CLOCK"},
    {274, "MVIP95_CMD_CONFIG_SEC8K_CLOCK"}, {370, "MVIP95_CMD_SET_IMPEDANCE"},
    PairTableEnd(),
};

constexpr PairEntry kCallStates[] = {
    {0, "IDLE"}, {1, "LINE_CONNECTING_BEGIN"}, {2, "LINE_CONNECTING_END"}, {3, "INCOMING_CALL_SUBMITTING"},
    {4, "CONNECTED"}, {5, "MODEM_DISCONNECTING"}, {6, "LINE_DISCONNECTING"},
    PairTableEnd(),
};

// Session status names, most advanced step first.
constexpr PairEntry kSessionBits[] = {
    {0x1000, "SUBMIT_IDENT"}, {0x0800, "ISDN_PARAM"}, {0x4000, "SVR_USR_OPENED"}, {0x2000, "SVR_OPEN_USR"},
    {0x0400, "TRAFFIC_ON"}, {0x0200, "STK_LINKED"}, {0x0100, "LINK_STK"}, {0x0080, "STK_OPENED"},
    {0x0040, "OPEN_STK"}, {0x0020, "STK_ADDED"}, {0x0010, "ADD_STK"}, {0x0008, "PRF_ADDED"},
    {0x0004, "ADD_PRF"}, {0x0002, "USR_OPENED"}, {0x0001, "OPEN_USR"},
};

}  // namespace

TraceSettings& Trace() {
  static TraceSettings settings;
  return settings;
}

BOOL bTrace(DWORD id, const char* format, ...) {
  if (!bTraced(id)) return TRUE;
  TraceSettings& s = Trace();
  char line[kTraceLineSize];
  {
    std::lock_guard<std::mutex> g(g_traceLock);
    if (s.maxSize != 0) CheckSizeLocked();
    va_list args;
    va_start(args, format);
    BuildLine(line, format, args);
    va_end(args);
    if (s.on) OutputDebugStringA(line);
    if (s.maxSize != 0 && !s.fileName.empty()) WriteLine(line);
  }
  if (id <= TRACE_NOTABLE || !ReachesEventLog(id)) return TRUE;
  ReportLine(id, line);
  return TRUE;
}

void vTraceNoFile(DWORD id, const char* format, ...) {
  char line[kTraceLineSize];
  va_list args;
  va_start(args, format);
  BuildLine(line, format, args);
  va_end(args);
  if (Trace().on) OutputDebugStringA(line);
  if (id <= TRACE_NOTABLE || !ReachesEventLog(id)) return;
  ReportLine(id, line);
}

BOOL bReportEvent(DWORD id, const char* text) {
  if (Trace().console) {
    std::printf("%s\n", text);
    std::fflush(stdout);
  }
  Reports().Report(id, text);
  return TRUE;
}

void vCheckTraceFileSize() {
  std::lock_guard<std::mutex> g(g_traceLock);
  CheckSizeLocked();
}

void vCloseTraceFile() {
  std::lock_guard<std::mutex> g(g_traceLock);
  CloseLocked();
}

BOOL bMajEventLog(const char* source, const char* log, const char* messageFile, DWORD types, LONG* error) {
  bTrace(TRACE_LINE, "[bMajEventLog]\n");
  char path[512];
  std::snprintf(path, sizeof path, "%s\\%s", "System\\CurrentControlSet\\Services\\EventLog", log);
  orb::registry::ScopedKey key;
  LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, key.Receive());
  if (error) *error = r;
  if (r != ERROR_SUCCESS) {
    bTrace(TRACE_NOTABLE, "[bMajEventLog] : RegOpenKeyEx(%s) failed (%d)\n", path, static_cast<int>(r));
    return 0;
  }
  BOOL result = 1;
  orb::registry::ScopedKey sub;
  if (RegOpenKeyExA(key.get(), source, 0, KEY_READ, sub.Receive()) == ERROR_SUCCESS) {
    sub.Reset();
  } else {
    r = RegCreateKeyExA(key.get(), source, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sub.Receive(), nullptr);
    if (error) *error = r;
    if (r != ERROR_SUCCESS) {
      bTrace(TRACE_NOTABLE, "[bMajEventLog] : RegCreateKeyEx(%s) failed (%d)\n", source, static_cast<int>(r));
      result = 0;
    } else {
      r = RegSetValueExA(sub.get(), "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(messageFile),
                         static_cast<DWORD>(std::strlen(messageFile) + 1));
      if (error) *error = r;
      if (r != ERROR_SUCCESS) {
        bTrace(TRACE_NOTABLE, "[bMajEventLog] : RegSetValueEx(EVENT_FILE=%s) failed (%d)\n", messageFile,
               static_cast<int>(r));
        result = 0;
      } else {
        r = RegSetValueExA(sub.get(), "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                           sizeof types);
        if (error) *error = r;
        if (r != ERROR_SUCCESS) {
          bTrace(TRACE_NOTABLE, "[bMajEventLog] : RegSetValueEx(EVENT_TYPE=%d) failed (%d)\n",
                 static_cast<int>(types), static_cast<int>(r));
          result = 0;
        }
      }
      sub.Reset();
    }
  }
  key.Reset();
  bTrace(TRACE_LINE, "[bMajEventLog] : return %d\n", result);
  return result;
}

const char* gpucGetFileName(const char* path) {
  bTrace(TRACE_LINE, "[gpucGetFileName] : Name=%s\n", path);
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\' || *p == ':') name = p + 1;
  }
  bTrace(TRACE_LINE, "[gpucGetFileName] : return %s\n", name);
  return name;
}

void gvCatPath(std::string& directory, const char* relative) {
  bTrace(TRACE_LINE, "[gvCatPath] : Cat %s with %s\n", directory.c_str(), relative);
  const char* r = relative;
  if (r[0] && r[1] == ':') r += 2;
  while (r[0] == '.' && r[1] == '\\') r += 2;
  if (!directory.empty() && directory.back() != '\\' && r[0] != '\\') directory += '\\';
  if (!directory.empty() && directory.back() == '\\' && r[0] == '\\') ++r;
  directory += r;
}

char* pucReqName(DWORD code, char* b, std::size_t n) { return CodeText(code, orb::prim::kRequest, b, n); }
char* pucIndName(DWORD code, char* b, std::size_t n) { return CodeText(code, orb::prim::kIndication, b, n); }
// The trace's table of manager errors ends at MGR_ERR_LINK_PROFILE.
char* pucMgrErrName(DWORD c, char* b, std::size_t n) {
  return Named(c <= MGR_ERR_LINK_PROFILE ? orb::prim::MgrErrName(c) : "", c, b, n);
}
char* pucMgrDiscName(DWORD r, char* b, std::size_t n) { return Named(orb::prim::DiscReasonName(r), r, b, n); }
char* pucGt4ErrName(DWORD s, char* b, std::size_t n) { return Lookup(kGt4Statuses, s, b, n, "UNKNOWN (0x%x)"); }
char* pucMvipCmdName(DWORD c, char* b, std::size_t n) { return Lookup(kMvipCommands, c, b, n, "UNKNOWN (0x%x)"); }
char* pucCallStateName(DWORD state, char* b, std::size_t n) {
  return Lookup(kCallStates, state & 0xFFu, b, n, "UNKNOWN 0x%x");
}

char* pucSessionStatusName(WORD bits, int mode, char* buffer, std::size_t size) {
  std::size_t at = 0;
  PutName("", buffer, size, at);
  bool first = true;
  for (const PairEntry& name : kSessionBits) {
    bool processOnly = name.code == 0x1000 || name.code == 0x0800;
    if (!(bits & name.code)) continue;
    if (mode == 1) {
      if (processOnly) continue;
      PutName(name.name, buffer, size, at);
      break;
    }
    if (!first) PutName("|", buffer, size, at);
    PutName(name.name, buffer, size, at);
    first = false;
  }
  return buffer;
}

}  // namespace cvntrunk
