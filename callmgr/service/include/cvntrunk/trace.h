// The call manager's trace: trace lines to the debugger and the trace file,
// reports to the event log under the source "cvntrunk", and the tables that
// turn codes into names for the trace lines.
#pragma once

#include <cstddef>
#include <string>

#include "win32/types.h"

namespace cvntrunk {

// Ids passed with every line (the event ids are CVNTRUNKLOG's).
inline constexpr DWORD TRACE_LINE = 0;
inline constexpr DWORD TRACE_NOTABLE = 1;

// The trace settings; written by the main thread only.
struct TraceSettings {
  bool on = false;            // lines of ids 0 and 1 are produced
  DWORD maxSize = 0;          // DebugMaxSize: 0 = no trace file
  std::string fileName;       // DebugFileName
  BYTE logLevel = 1;          // LogLevel: 0 none, 1 normal execution only, 2+ every id
  bool console = false;       // "-m": events are printed on the console too
};
TraceSettings& Trace();

// A trace line holds this many bytes with its terminator; longer text is cut.
inline constexpr std::size_t kTraceLineSize = 252;

// Whether a line of the id is produced (written, sent to the debugger or
// reported): ids 0 and 1 only while the trace is on. A line whose arguments
// cost (names looked up) is asked for first, not built to be dropped.
inline bool bTraced(DWORD id) { return Trace().on || id > TRACE_NOTABLE; }

BOOL bTrace(DWORD id, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vTraceNoFile(DWORD id, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Reports to the event log under the source "cvntrunk" (printed on the
// console first with "-m"): the report is in the log when it returns.
BOOL bReportEvent(DWORD id, const char* text);
void vCheckTraceFileSize();
// Closes the trace file when it is open (trace-off event, idle main loop);
// the next line opens it again.
void vCloseTraceFile();

// Registers an event source under a log; 1 when it is registered (or was).
BOOL bMajEventLog(const char* source, const char* log, const char* messageFile, DWORD types, LONG* error);

// The part of a path after its last "\" or ":".
const char* gpucGetFileName(const char* path);
// Appends a relative path to a directory (a drive prefix and leading ".\"
// parts of the relative path skipped, "\" added where needed).
void gvCatPath(std::string& directory, const char* relative);

// Names of codes, written into the caller's buffer and returned.
char* pucReqName(DWORD code, char* buffer, std::size_t size);
char* pucIndName(DWORD code, char* buffer, std::size_t size);
char* pucMgrErrName(DWORD cause, char* buffer, std::size_t size);
char* pucMgrDiscName(DWORD reason, char* buffer, std::size_t size);
char* pucGt4ErrName(DWORD status, char* buffer, std::size_t size);
char* pucMvipCmdName(DWORD command, char* buffer, std::size_t size);
char* pucCallStateName(DWORD state, char* buffer, std::size_t size);
// mode 0: every set bit; mode 1: the most advanced step only.
char* pucSessionStatusName(WORD bits, int mode, char* buffer, std::size_t size);

}  // namespace cvntrunk
