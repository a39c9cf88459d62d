// The machine's event log.
//
// Entries are kept in an SQLite database under the machine root (appended in
// one transaction each, shared by every process of the machine). An entry
// whose ReportEvent returned is kept when its process is killed; entries are
// synced to the disk together, not one by one, so a crash of the system may
// lose the last ones written. An entry
// keeps what ReportEvent was given; its text is formatted when it is read, as
// the Windows event viewer does: the source's registry key
//   HKLM\SYSTEM\CurrentControlSet\Services\EventLog\<Log>\<Source>
// names its message file(s) in "EventMessageFile" (REG_EXPAND_SZ, several
// separated by ";"), and the message table registered under that file's name
// gives the text of the event id, with %1..%99 replaced by the insertion
// strings (orb::win32::InsertStrings, win32/format.h).
//
// How a module provides its message table: it calls
//   orb::eventlog::RegisterMessageTable("CVNTRUNKLOG.DLL", {{0x29000105, "%1"}, ...});
// (typically when it is installed or loaded). The table is stored in the
// machine, keyed by the file's base name without regard to case, so that any
// process (the lister included) finds it later. RegisterSource writes the
// source's registry key as an installer would.
//
// Each log is held to its maximum size as Windows' event log service holds
// it, by the values under HKLM\SYSTEM\CurrentControlSet\Services\EventLog\<Log>:
//   MaxSize    (REG_DWORD) bytes the log's records may take, 512 KB when absent;
//   Retention  (REG_DWORD) 0 or absent: overwrite the oldest entries as needed;
//              0xFFFFFFFF: never overwrite; N: overwrite entries older than
//              N seconds only.
// A new entry that does not fit makes room by removing the log's oldest
// entries, as few as needed; when those may not be overwritten (or the entry
// alone is larger than the log), ReportEvent fails with ERROR_LOG_FILE_FULL
// and the log keeps what it holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win32/types.h"

#define EVENTLOG_SUCCESS 0x0000u
#define EVENTLOG_ERROR_TYPE 0x0001u
#define EVENTLOG_WARNING_TYPE 0x0002u
#define EVENTLOG_INFORMATION_TYPE 0x0004u
#define EVENTLOG_AUDIT_SUCCESS 0x0008u
#define EVENTLOG_AUDIT_FAILURE 0x0010u

using PSID = void*;

extern "C" {
// Opens a source for reporting; server must be NULL or "" (the local machine).
HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source);
BOOL DeregisterEventSource(HANDLE eventLog);
BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCSTR* strings, LPVOID rawData);

// One entry of ReportEventsA: the arguments of ReportEventA, the time it was
// reported at and its result.
struct EVENTLOG_REPORT {
  LONGLONG TimeMs;  // wall-clock milliseconds since 1970 (orb::clk::WallMs) when it was reported
  WORD Type;
  WORD Category;
  DWORD EventId;
  WORD NumStrings;
  DWORD DataSize;
  LPCSTR* Strings;
  LPVOID RawData;
  DWORD Result;  // set: ERROR_SUCCESS, or the error ReportEventA would have given it
};

// Writes several entries of a source in one transaction of the log, in
// order, each as ReportEventA would write it alone at its own time: it keeps
// that time (a time ahead of the clock is taken as now), and room is made
// for it as of that time, by the log's limits as the group is written; an
// entry the log refuses (ERROR_LOG_FILE_FULL) or whose arguments are wrong
// (ERROR_INVALID_PARAMETER) is left out alone, the others are written. A
// group that cannot be written (ERROR_WRITE_FAULT) is written not at all, and
// a source handle that is not one (ERROR_INVALID_HANDLE, an empty group too)
// writes nothing: every entry gets that result. TRUE when every entry was
// written (an empty group too); otherwise FALSE with the first entry's error
// as the last error.
BOOL ReportEventsA(HANDLE eventLog, EVENTLOG_REPORT* reports, DWORD count);
}

namespace orb::eventlog {

inline constexpr const char* kEventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog";

struct Entry {
  std::int64_t record = 0;       // 1, 2, ... in the order written
  std::int64_t timeWrittenMs = 0;  // wall-clock milliseconds since 1970
  std::string log;                 // "Application", "System", ...
  std::string source;
  DWORD eventId = 0;
  WORD type = 0;
  WORD category = 0;
  std::vector<std::string> strings;
  std::string data;                // raw data bytes
  std::string text;                // formatted text
};

inline constexpr DWORD kDefaultMaxSize = 512 * 1024;
inline constexpr DWORD kNeverOverwrite = 0xFFFFFFFF;

// The bytes an entry takes in its log, as its record would: a 56-byte
// header, the source name and each insertion string with a closing zero,
// the raw data, rounded up to four bytes.
std::size_t RecordSize(const Entry& entry);

// Every entry of the machine's event log, oldest first.
std::vector<Entry> ReadAll();
// The same, false (and no entries) when the log cannot be read: a root
// that cannot be laid out, a database that cannot be opened or is damaged.
bool ReadAll(std::vector<Entry>& entries);

// Opens the event log's database now, as its first use would: false when it
// cannot be opened or is found damaged, with *why saying so (its path, what
// was being done, "damaged: ..." for damage).
bool OpenDatabase(std::string* why);

// Stores (replaces) the message table of a message file. The file is named
// by its base name or by any path ending in it.
bool RegisterMessageTable(std::string_view fileName, const std::vector<std::pair<DWORD, std::string>>& messages);

// Registers a source under a log (creates its key, writes EventMessageFile as
// REG_EXPAND_SZ and TypesSupported as REG_DWORD). Returns the Win32 error code.
LONG RegisterSource(const std::string& source, const std::string& log, const std::string& messageFile,
                    DWORD typesSupported = 7);

// The text of an event of a source as the lister shows it: the message
// table's text with the insertion strings, or, when the source has no text
// for the id, a note saying so followed by the strings.
std::string FormatEventText(const std::string& source, DWORD eventId, const std::vector<std::string>& strings);

// "Error", "Warning", "Information", "Success", "Audit Success", "Audit Failure".
const char* TypeName(WORD type);

}  // namespace orb::eventlog
