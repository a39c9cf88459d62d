#include "win32/eventlog.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "../src/sqlite_checkpoint.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/registry.h"
#include "win32/clock.h"
#include "win32/error.h"
#include "win32/handle.h"
#include "win32/machine.h"
#include "win32/machine_paths.h"
#include "win32/registry.h"

namespace {

TEST(EventLog, EntriesKeepTheirFieldsAndReadWithTheSourcesMessageTable) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(orb::eventlog::RegisterMessageTable(
      "CVNTRUNKLOG.DLL", {{0x29000105u, "%1"}, {0xE9000103u, "Call manager failure: %1 (%2)\r\n"}}));
  ASSERT_EQ(ERROR_SUCCESS,
            orb::eventlog::RegisterSource("cvntrunk", "Application", "%SystemRoot%\\System32\\cvntrunklog.dll"));
  ASSERT_TRUE(orb::eventlog::RegisterMessageTable("OrbCore.sys", {{0xA8000001u, "%2"}}));
  ASSERT_EQ(ERROR_SUCCESS, orb::eventlog::RegisterSource("OrbCORE", "System", "%SystemRoot%\\System32\\IoLogMsg.dll;"
                                                                             "%SystemRoot%\\System32\\drivers\\OrbCore.sys"));

  HANDLE h = RegisterEventSourceA(nullptr, "CVNTRUNK");
  ASSERT_NE(nullptr, h);
  const char* one[] = {"BEGIN Call 3 - Sense I - Local 100 - Remote 200"};
  const char* two[] = {"MaxListen", "7"};
  const unsigned char raw[] = {1, 2, 3};
  ASSERT_TRUE(ReportEventA(h, EVENTLOG_SUCCESS, 0, 0x29000105u, nullptr, 1, 0, one, nullptr));
  ASSERT_TRUE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 2, 0xE9000103u, nullptr, 2, 3, two, const_cast<unsigned char*>(raw)));
  ASSERT_TRUE(ReportEventA(h, EVENTLOG_WARNING_TYPE, 0, 0x12345u, nullptr, 2, 0, two, nullptr));
  ASSERT_TRUE(DeregisterEventSource(h));
  EXPECT_FALSE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

  HANDLE core = RegisterEventSourceA(nullptr, "orbcore");
  const char* print[] = {"\\Device\\MGRDRV", "OrbCore Driver Loaded."};
  ASSERT_TRUE(ReportEventA(core, EVENTLOG_INFORMATION_TYPE, 0, 0xA8000001u, nullptr, 2, 0, print, nullptr));
  DeregisterEventSource(core);
  HANDLE unknown = RegisterEventSourceA(nullptr, "NoSuchSource");
  ASSERT_NE(nullptr, unknown);
  ASSERT_TRUE(ReportEventA(unknown, EVENTLOG_INFORMATION_TYPE, 0, 7, nullptr, 0, 0, nullptr, nullptr));
  DeregisterEventSource(unknown);

  auto entries = orb::eventlog::ReadAll();
  ASSERT_EQ(5u, entries.size());
  EXPECT_EQ("CVNTRUNK", entries[0].source);
  EXPECT_EQ("Application", entries[0].log);
  EXPECT_EQ(0x29000105u, entries[0].eventId);
  EXPECT_EQ(EVENTLOG_SUCCESS, entries[0].type);
  EXPECT_EQ("BEGIN Call 3 - Sense I - Local 100 - Remote 200", entries[0].text);

  EXPECT_EQ(EVENTLOG_ERROR_TYPE, entries[1].type);
  EXPECT_EQ(2, entries[1].category);
  EXPECT_EQ((std::vector<std::string>{"MaxListen", "7"}), entries[1].strings);
  EXPECT_EQ(std::string("\1\2\3"), entries[1].data);
  EXPECT_EQ("Call manager failure: MaxListen (7)\r\n", entries[1].text);

  // An id the table lacks still shows its strings.
  EXPECT_NE(std::string::npos, entries[2].text.find("cannot be found")) << entries[2].text;
  EXPECT_NE(std::string::npos, entries[2].text.find("MaxListen, 7")) << entries[2].text;

  // The second message file of the source's list holds the text.
  EXPECT_EQ("System", entries[3].log);
  EXPECT_EQ("OrbCore Driver Loaded.", entries[3].text);
  EXPECT_EQ("Application", entries[4].log);
  EXPECT_LT(entries[3].record, entries[4].record);
}

TEST(EventLog, SeveralProcessesAppendToOneLog) {
  orb::test::TempMachineRoot root;
  constexpr int kEach = 40;
  auto report = [](const char* who) {
    HANDLE h = RegisterEventSourceA(nullptr, who);
    bool ok = h != nullptr;
    for (int i = 0; i < kEach && ok; ++i) {
      std::string s = std::to_string(i);
      const char* strings[] = {s.c_str()};
      ok = ReportEventA(h, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
    }
    DeregisterEventSource(h);
    return ok;
  };
  pid_t pid = fork();
  if (pid == 0) _exit(report("child") ? 0 : 1);
  EXPECT_TRUE(report("parent"));
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));

  auto entries = orb::eventlog::ReadAll();
  ASSERT_EQ(2u * kEach, entries.size());
  int next[2] = {0, 0};
  for (const auto& e : entries) {
    int who = e.source == "child" ? 1 : 0;
    ASSERT_EQ(1u, e.strings.size());
    EXPECT_EQ(std::to_string(next[who]++), e.strings[0]) << e.source;  // each writer's order is kept
  }
}

// Entries are not synced one by one: what a writer killed right after its
// ReportEvent calls returned had written is still read, by a process that
// opens the log afresh, and again once the reader's log is closed and opened.
TEST(EventLog, EntriesOfAKilledWriterAreReadAfterTheLogIsOpenedAgain) {
  orb::test::TempMachineRoot root;
  constexpr int kWritten = 25;
  pid_t pid = fork();
  if (pid == 0) {
    HANDLE h = RegisterEventSourceA(nullptr, "writer");
    for (int i = 0; i < kWritten; ++i) {
      std::string s = std::to_string(i);
      const char* strings[] = {s.c_str()};
      if (!h || !ReportEventA(h, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr)) _exit(1);
    }
    raise(SIGKILL);  // no close, no checkpoint
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with " << status;
  for (int reopened = 0; reopened < 2; ++reopened) {
    SCOPED_TRACE(reopened ? "log closed and opened again" : "log opened after the writer died");
    auto entries = orb::eventlog::ReadAll();
    ASSERT_EQ(static_cast<size_t>(kWritten), entries.size());
    for (int i = 0; i < kWritten; ++i) {
      ASSERT_EQ(1u, entries[i].strings.size());
      EXPECT_EQ(std::to_string(i), entries[i].strings[0]);
    }
    orb::machine::CloseRoot(root.path());
  }
}

// Runs a program and returns what it wrote on its standard output.
std::string RunProgram(const char* path, const char* arg) {
  int out[2];
  if (pipe(out) != 0) return "<no pipe>";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(path, path, arg, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "<exit " + std::to_string(status) + ">";
  return text;
}

TEST(EventLog, ListerShowsEntriesWithTheirTexts) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(orb::eventlog::RegisterMessageTable("OrbGT4.sys", {{0xE8000007u, "The stack %2 is not available.\r\n"}}));
  ASSERT_EQ(ERROR_SUCCESS, orb::eventlog::RegisterSource("OrbGT4", "System", "%SystemRoot%\\System32\\drivers\\OrbGT4.sys"));
  HANDLE h = RegisterEventSourceA(nullptr, "OrbGT4");
  const char* strings[] = {"\\Device\\OrbGT4", "SISDN_TRNK_0001"};
  ASSERT_TRUE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 0, 0xE8000007u, nullptr, 2, 0, strings, nullptr));
  ASSERT_TRUE(ReportEventA(h, EVENTLOG_WARNING_TYPE, 0, 0x1234u, nullptr, 1, 0, strings + 1, nullptr));
  DeregisterEventSource(h);

  std::string out = RunProgram(ORB_EVENTLOG_PROGRAM, "-n");  // a bad use: usage, exit 2
  EXPECT_NE(std::string::npos, out.find("<exit")) << out;
  EXPECT_EQ("2\n", RunProgram(ORB_EVENTLOG_PROGRAM, "--count"));
  out = RunProgram(ORB_EVENTLOG_PROGRAM, nullptr);
  EXPECT_NE(std::string::npos, out.find("2 entries")) << out;
  EXPECT_NE(std::string::npos, out.find("System Error OrbGT4 id 0xE8000007\n    The stack SISDN_TRNK_0001 is not available.\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("Warning OrbGT4 id 0x00001234\n    The description for Event ID ( 4660 )"))
      << out;
}

// A root that cannot hold a log is an error of the lister, not an empty log.
TEST(EventLog, ListerReportsARootThatIsNoFolder) {
  orb::test::TempMachineRoot root;
  ASSERT_EQ(0, rmdir(root.path().c_str()));
  std::ofstream(root.path()) << "not a folder";
  for (const char* arg : {static_cast<const char*>(nullptr), "--count"}) {
    const std::string out = RunProgram(ORB_EVENTLOG_PROGRAM, arg);
    EXPECT_NE(std::string::npos, out.find("<exit")) << out;
    EXPECT_EQ(std::string::npos, out.find("0 entries")) << out;
    EXPECT_NE(0u, out.rfind("0\n", 0)) << out;  // no count of an empty log either
  }
}

TEST(EventLog, RefusesBadArguments) {
  orb::test::TempMachineRoot root;
  EXPECT_EQ(nullptr, RegisterEventSourceA("\\\\elsewhere", "x"));
  EXPECT_EQ(nullptr, RegisterEventSourceA(nullptr, ""));
  HANDLE h = RegisterEventSourceA(nullptr, "x");
  EXPECT_FALSE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 2, 0, nullptr, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_TRUE(DeregisterEventSource(h));
  EXPECT_FALSE(DeregisterEventSource(h));
  EXPECT_TRUE(orb::eventlog::ReadAll().empty());
}

// The log's limits as an administrator sets them under its key.
void SetLimits(const char* log, DWORD maxSize, DWORD retention) {
  const std::string key = std::string(orb::eventlog::kEventLogKey) + "\\" + log;
  ASSERT_TRUE(orb::test::SetMachineDword(key, "MaxSize", maxSize));
  ASSERT_TRUE(orb::test::SetMachineDword(key, "Retention", retention));
}

// Writes one entry with raw data of the given size; false with the last error.
bool Write(const char* source, DWORD id, std::size_t dataSize) {
  HANDLE h = RegisterEventSourceA(nullptr, source);
  std::vector<unsigned char> data(dataSize, 0x5A);
  const char* strings[] = {"an insertion string"};
  BOOL ok = ReportEventA(h, EVENTLOG_INFORMATION_TYPE, 0, id, nullptr, 1, static_cast<DWORD>(dataSize), strings,
                         dataSize ? data.data() : nullptr);
  const DWORD error = GetLastError();
  DeregisterEventSource(h);
  SetLastError(error);
  return ok != FALSE;
}

std::vector<orb::eventlog::Entry> LogOf(const char* log) {
  std::vector<orb::eventlog::Entry> kept;
  for (auto& e : orb::eventlog::ReadAll())
    if (e.log == log) kept.push_back(std::move(e));
  return kept;
}

std::size_t SizeOf(const std::vector<orb::eventlog::Entry>& entries) {
  std::size_t total = 0;
  for (const auto& e : entries) total += orb::eventlog::RecordSize(e);
  return total;
}

// A log holds no more than its maximum size: by default (512 KB, no
// retention value) and as set, the oldest entries of that log make room for
// a new one, and no more of them than needed; the other logs keep theirs.
TEST(EventLogSize, AFullLogOverwritesItsOldestEntries) {
  struct Case {
    bool set;
    DWORD maxSize;
    std::size_t dataSize;
    DWORD count;
  };
  for (const Case c : {Case{false, 512 * 1024, 60000, 12}, Case{true, 4096, 0, 120}, Case{true, 65536, 3000, 40}}) {
    SCOPED_TRACE(c.maxSize);
    orb::test::TempMachineRoot root;
    ASSERT_EQ(ERROR_SUCCESS, orb::eventlog::RegisterSource("OrbCORE", "System", "OrbCore.sys"));
    if (c.set) SetLimits("Application", c.maxSize, 0);
    ASSERT_TRUE(Write("OrbCORE", 1, 0));
    for (DWORD id = 1; id <= c.count; ++id) ASSERT_TRUE(Write("Tester", id, c.dataSize)) << id << " " << GetLastError();
    auto kept = LogOf("Application");
    ASSERT_FALSE(kept.empty());
    EXPECT_LE(SizeOf(kept), c.maxSize);
    EXPECT_GT(SizeOf(kept) + orb::eventlog::RecordSize(kept.front()), c.maxSize) << "more was overwritten than needed";
    EXPECT_EQ(c.count, kept.back().eventId);
    EXPECT_GT(kept.front().eventId, 1u) << "the oldest was kept";
    for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i - 1].eventId + 1, kept[i].eventId);
    EXPECT_EQ(1u, LogOf("System").size());
  }
}

// A log set never to overwrite, or to keep entries for a time, refuses a
// new entry once full (ERROR_LOG_FILE_FULL) and keeps what it holds; once
// its oldest entry is older than the retention, it makes room again.
TEST(EventLogSize, RetentionKeepsEntriesAndAFullLogRefusesNewOnes) {
  orb::clk::UseVirtual(1000);
  for (DWORD retention : {0xFFFFFFFFu, 60u}) {
    SCOPED_TRACE(retention);
    orb::test::TempMachineRoot root;
    SetLimits("Application", 4096, retention);
    DWORD id = 1;
    while (id < 1000 && Write("Tester", id, 100)) ++id;
    EXPECT_LT(id, 1000u) << "the log never filled";
    EXPECT_EQ(static_cast<DWORD>(ERROR_LOG_FILE_FULL), GetLastError());
    auto kept = LogOf("Application");
    ASSERT_EQ(id - 1, kept.size());
    EXPECT_EQ(1u, kept.front().eventId);
    EXPECT_LE(SizeOf(kept), 4096u);

    orb::clk::Advance(61 * 1000);
    EXPECT_EQ(retention == 60u, Write("Tester", id, 100)) << GetLastError();
    kept = LogOf("Application");
    EXPECT_EQ(retention == 60u, kept.back().eventId == id);
    EXPECT_EQ(retention == 60u, kept.front().eventId > 1u);
  }
  orb::clk::UseReal();
}

// A log written before each log's size was kept beside its entries (the
// entries alone, as an older machine left them) is measured when opened:
// new entries overwrite its oldest ones and it stays within its size.
TEST(EventLogSize, ALogWrittenBeforeItsSizeWasKeptStaysWithinItsSize) {
  orb::test::TempMachineRoot root;
  SetLimits("Application", 4096, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(orb::machine::EventLogDatabasePath().c_str(), &db));
  ASSERT_EQ(SQLITE_OK,
            sqlite3_exec(db,
                         "CREATE TABLE entries(record INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL,"
                         " log TEXT NOT NULL, source TEXT NOT NULL, event INTEGER NOT NULL, type INTEGER NOT NULL,"
                         " category INTEGER NOT NULL, strings BLOB NOT NULL, data BLOB NOT NULL);"
                         "CREATE TABLE messages(file TEXT NOT NULL, id INTEGER NOT NULL, text TEXT NOT NULL,"
                         " PRIMARY KEY(file, id));",
                         nullptr, nullptr, nullptr));
  // 30 entries of 136 bytes each (56, "Tester" and its terminator, a byte
  // of strings and 72 of data): 4,080 of the 4,096.
  for (int id = 1; id <= 30; ++id) {
    const std::string insert =
        "INSERT INTO entries(time, log, source, event, type, category, strings, data) VALUES(0, 'Application',"
        " 'Tester', " + std::to_string(id) + ", 4, 0, x'00', zeroblob(72))";
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr));
  }
  sqlite3_close(db);
  ASSERT_EQ(4080u, SizeOf(LogOf("Application")));

  for (DWORD id = 31; id <= 40; ++id) ASSERT_TRUE(Write("Tester", id, 0)) << id << " " << GetLastError();
  auto kept = LogOf("Application");
  ASSERT_FALSE(kept.empty());
  EXPECT_LE(SizeOf(kept), 4096u);
  EXPECT_EQ(40u, kept.back().eventId);
  EXPECT_GT(kept.front().eventId, 1u) << "the oldest was kept";
}

// A log's limits changed while a source writes to it hold from the next
// entry on, whoever changed them: this process, or another one.
TEST(EventLogSize, LimitsChangedBetweenEntriesHoldFromTheNextOne) {
  orb::test::TempMachineRoot root;
  SetLimits("Application", 65536, 0xFFFFFFFFu);
  HANDLE h = RegisterEventSourceA(nullptr, "Tester");
  ASSERT_NE(h, nullptr);
  const char* strings[] = {"an insertion string of some length, to fill the log"};
  auto report = [&] { return ReportEventA(h, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr) != FALSE; };
  auto inChild = [](const char* log, DWORD maxSize, DWORD retention) {
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string key = std::string(orb::eventlog::kEventLogKey) + "\\" + log;
      _exit(orb::test::SetMachineDword(key, "MaxSize", maxSize) &&
                    orb::test::SetMachineDword(key, "Retention", retention)
                ? 0
                : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(report()) << i;
  ASSERT_GT(SizeOf(LogOf("Application")), 1024u);

  SetLimits("Application", 1024, 0xFFFFFFFFu);  // by this process: now full, and never overwritten
  EXPECT_FALSE(report());
  EXPECT_EQ(static_cast<DWORD>(ERROR_LOG_FILE_FULL), GetLastError());
  ASSERT_TRUE(inChild("Application", 65536, 0xFFFFFFFFu));  // room again, given by another process
  EXPECT_TRUE(report()) << GetLastError();
  ASSERT_TRUE(inChild("Application", 1024, 0));  // overwritten as needed
  EXPECT_TRUE(report()) << GetLastError();
  EXPECT_LE(SizeOf(LogOf("Application")), 1024u);
  DeregisterEventSource(h);
}

// A group of reports written in one go: each entry is written as it would
// be alone at its own time of report (its fields, that time, room made for
// it as of then, by the limits the log has as the group is written) and
// gets its own result; an entry refused leaves the others written, in
// order; a group the database does not take is written not at all.
TEST(EventLogGroup, EachEntryIsWrittenAsItWouldBeAloneAtItsTime) {
  struct Report {
    std::int64_t atMs;  // after the log was filled
    DWORD id;
    DWORD dataSize;
    bool stringsMissing;
  };
  struct Case {
    const char* name;
    DWORD maxSize, retention;  // 0: the default limits
    bool filled;               // entries reported alone until the log is full, first
    bool badHandle;
    DWORD refusedId;  // the database refuses to store an entry of this id (0: none)
    std::vector<Report> group;
    std::vector<DWORD> results;
    std::vector<DWORD> written;  // the group's ids found in the log, in order
  };
  const DWORD ok = ERROR_SUCCESS, full = ERROR_LOG_FILE_FULL, bad = ERROR_INVALID_PARAMETER, fault = ERROR_WRITE_FAULT;
  constexpr std::int64_t kWrittenAtMs = 120'000;  // the group is written later than its entries were reported
  const Case cases[] = {
      {"in order, each at its time", 0, 0, false, false, 0, {{9, 101, 3, false}, {2, 102, 0, false}, {30, 103, 0, false}},
       {ok, ok, ok}, {101, 102, 103}},
      {"an entry larger than the log, refused alone", 4096, 0, false, false, 0,
       {{1, 101, 0, false}, {2, 102, 5000, false}, {3, 103, 0, false}}, {ok, full, ok}, {101, 103}},
      {"wrong arguments, refused alone", 0, 0, false, false, 0, {{1, 101, 0, true}, {2, 102, 0, false}}, {bad, ok}, {102}},
      // A full log keeping entries for 60 s: the first is reported while
      // they are kept, the second once they may go.
      {"a full log's retention as of each entry's time", 4096, 60, true, false, 0,
       {{30'000, 101, 0, false}, {61'000, 102, 0, false}}, {full, ok}, {102}},
      {"never overwritten: full for all", 4096, 0xFFFFFFFFu, true, false, 0,
       {{61'000, 101, 0, false}, {62'000, 102, 0, false}}, {full, full}, {}},
      // A time ahead of the clock is taken as now: the log's entries, kept
      // for 200 s and 120 s old, are not made older by it.
      {"a time ahead of the clock: a full log's retention as of now", 4096, 200, true, false, 0,
       {{kWrittenAtMs + 200'000, 101, 0, false}}, {full}, {}},
      {"a time ahead of the clock: stored as now", 0, 0, false, false, 0,
       {{1, 101, 0, false}, {kWrittenAtMs + 500'000, 102, 0, false}}, {ok, ok}, {101, 102}},
      {"a bad source handle", 0, 0, false, true, 0, {{1, 101, 0, false}, {2, 102, 0, false}},
       {ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE}, {}},
      // The database refuses the second entry: the first, stored before it
      // in the transaction, is taken back.
      {"a group the database does not take: none of it", 0, 0, false, false, 102,
       {{1, 101, 0, false}, {2, 102, 0, false}, {3, 103, 0, false}}, {fault, fault, fault}, {}},
      {"an empty group", 0, 0, false, false, 0, {}, {}, {}},
      // Two entries of 3,076 bytes in a 4,096-byte log: the second's room is
      // made by deleting the first, whose number is not given again.
      {"room made by deleting an earlier entry of the group", 4096, 0, false, false, 0,
       {{1, 101, 3000, false}, {2, 102, 3000, false}}, {ok, ok}, {102}},
  };
  orb::clk::UseVirtual(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orb::test::TempMachineRoot root;
    if (c.maxSize) SetLimits("Application", c.maxSize, c.retention);
    const std::int64_t start = orb::clk::WallMs();
    for (int i = 0; c.filled && Write("Tester", 1, 100); ++i) ASSERT_LT(i, 1000) << "the log never filled";
    if (c.refusedId) {
      ASSERT_TRUE(Write("Tester", 1, 100));  // the database made
      sqlite3* db = nullptr;
      ASSERT_EQ(SQLITE_OK, sqlite3_open(orb::machine::EventLogDatabasePath().c_str(), &db));
      const std::string refuse = "CREATE TRIGGER refuse BEFORE INSERT ON entries WHEN NEW.event = " +
                                 std::to_string(c.refusedId) + " BEGIN SELECT RAISE(ABORT, 'refused'); END";
      EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, refuse.c_str(), nullptr, nullptr, nullptr));
      sqlite3_close(db);
    }
    orb::clk::Advance(kWrittenAtMs);
    std::int64_t lastRecord = 0;  // the last number given before the group
    for (const auto& e : LogOf("Application")) lastRecord = std::max(lastRecord, e.record);

    HANDLE h = RegisterEventSourceA(nullptr, "Tester");
    ASSERT_NE(h, nullptr);
    if (c.badHandle) DeregisterEventSource(h);
    const char* strings[] = {"first", "second"};
    const std::vector<char> data(5000, 'd');
    std::vector<EVENTLOG_REPORT> group;
    for (const Report& r : c.group) {
      group.push_back({start + r.atMs, static_cast<WORD>(r.id % 5), static_cast<WORD>(r.id % 3), r.id, 2, r.dataSize,
                       r.stringsMissing ? nullptr : strings, r.dataSize ? const_cast<char*>(data.data()) : nullptr,
                       0xDEAD});
    }
    SetLastError(0);
    const BOOL all = ReportEventsA(h, group.data(), static_cast<DWORD>(group.size()));
    std::vector<DWORD> results;
    for (const EVENTLOG_REPORT& r : group) results.push_back(r.Result);
    EXPECT_EQ(results, c.results);
    const auto failed = std::find_if(results.begin(), results.end(), [](DWORD r) { return r != ERROR_SUCCESS; });
    EXPECT_EQ(all != FALSE, failed == results.end() && !c.badHandle);
    if (!all) {
      EXPECT_EQ(GetLastError(), c.badHandle ? ERROR_INVALID_HANDLE : *failed);
    }
    if (!c.badHandle) DeregisterEventSource(h);

    // Each entry stored is numbered one past the one before it, its own
    // number even where a later entry of the group deleted it again.
    std::vector<std::pair<DWORD, std::int64_t>> numbered;  // id, its number
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (group[i].Result != ERROR_SUCCESS) continue;
      numbered.emplace_back(c.group[i].id, lastRecord + 1 + static_cast<std::int64_t>(numbered.size()));
    }
    std::vector<DWORD> written;
    for (const auto& e : LogOf("Application")) {
      if (e.eventId == 1) continue;  // the filling
      written.push_back(e.eventId);
      const auto number = std::find_if(numbered.begin(), numbered.end(), [&](const auto& n) { return n.first == e.eventId; });
      EXPECT_TRUE(number != numbered.end() && e.record == number->second) << e.eventId << ": numbered " << e.record;
      const Report& r = *std::find_if(c.group.begin(), c.group.end(), [&](const Report& g) { return g.id == e.eventId; });
      EXPECT_EQ(e.timeWrittenMs, start + std::min(r.atMs, kWrittenAtMs)) << e.eventId << ": its time of report";
      EXPECT_EQ(e.type, r.id % 5) << e.eventId;
      EXPECT_EQ(e.category, r.id % 3) << e.eventId;
      EXPECT_EQ(e.strings, (std::vector<std::string>{"first", "second"})) << e.eventId;
      EXPECT_EQ(e.data, std::string(r.dataSize, 'd')) << e.eventId;
    }
    EXPECT_EQ(written, c.written);
  }
  orb::clk::UseReal();
}

// A group written in one go leaves the log as its entries written one by one
// would, each alone at its own time: the same results, the same entries kept
// with the same numbers and times, the same sizes. Whether the log had room,
// was nearly full or full, stopped overwriting at its retention, refused an
// entry larger than itself, or had to overwrite entries of the group itself
// (a group larger than the log).
TEST(EventLogGroup, AGroupLeavesTheLogAsItsEntriesWrittenOneByOne) {
  // The log's entries take 184 bytes each (100 of data): 22 of them fill
  // 4,048 of its 4,096 bytes.
  struct Case {
    const char* name;
    DWORD retention;
    int held;            // entries in the log first, reported at 0 s
    int young;           // then entries reported at 50 s
    std::size_t larger;  // the group's entry (1 on) larger than the log; 0: none
  };
  const Case cases[] = {
      {"an empty log", 0, 0, 0, 0},
      {"a nearly full log", 0, 18, 0, 0},
      {"a full log", 0, 22, 0, 0},
      {"a full log keeping entries for 60 s: the young ones stop the overwriting", 60, 8, 14, 0},
      {"a full log never overwritten", orb::eventlog::kNeverOverwrite, 22, 0, 0},
      {"an entry larger than the log", 0, 18, 0, 2},
      {"a full log, its first entry larger than the log", 0, 22, 0, 1},
  };
  const DWORD kDataSizes[] = {0, 120, 40, 300};
  struct Outcome {
    std::vector<DWORD> results;
    std::vector<orb::eventlog::Entry> kept;
    std::int64_t storedSize = -1;
    std::int64_t startMs = 0;  // the virtual clock's start, times counted from
  };
  // The case's log, then its group of n written together or one by one.
  auto write = [&](const Case& c, std::size_t n, bool together) {
    Outcome out;
    orb::test::TempMachineRoot root;
    orb::clk::UseVirtual(0);
    out.startMs = orb::clk::WallMs();
    SetLimits("Application", 4096, c.retention);
    DWORD id = 1;
    for (int i = 0; i < c.held; ++i) EXPECT_TRUE(Write("Tester", id++, 100));
    orb::clk::Advance(50'000);
    for (int i = 0; i < c.young; ++i) EXPECT_TRUE(Write("Tester", id++, 100));
    orb::clk::Advance(30'000);
    HANDLE h = RegisterEventSourceA(nullptr, "Tester");
    const char* strings[] = {"a string"};
    const std::vector<char> data(5000, 'd');
    std::vector<EVENTLOG_REPORT> group;
    for (std::size_t i = 0; i < n; ++i) {
      const DWORD size = i + 1 == c.larger ? 5000 : kDataSizes[i % 4];
      group.push_back({orb::clk::WallMs() - static_cast<std::int64_t>(n - i), EVENTLOG_INFORMATION_TYPE, 0,
                       static_cast<DWORD>(1000 + i), 1, size, strings, size ? const_cast<char*>(data.data()) : nullptr,
                       0xDEAD});
    }
    if (together) {
      ReportEventsA(h, group.data(), static_cast<DWORD>(n));
    } else {
      for (EVENTLOG_REPORT& r : group) ReportEventsA(h, &r, 1);
    }
    DeregisterEventSource(h);
    for (const EVENTLOG_REPORT& r : group) out.results.push_back(r.Result);
    out.kept = LogOf("Application");
    sqlite3* db = nullptr;
    if (sqlite3_open(orb::machine::EventLogDatabasePath().c_str(), &db) == SQLITE_OK) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT total FROM sizes WHERE log = 'Application'", -1, &s, nullptr) == SQLITE_OK &&
          sqlite3_step(s) == SQLITE_ROW)
        out.storedSize = sqlite3_column_int64(s, 0);
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
    orb::clk::UseReal();
    return out;
  };
  for (const Case& c : cases) {
    for (const std::size_t n : {1, 2, 8, 40}) {
      SCOPED_TRACE(std::string(c.name) + ", a group of " + std::to_string(n));
      const Outcome together = write(c, n, true), alone = write(c, n, false);
      EXPECT_EQ(together.results, alone.results);
      std::vector<std::tuple<std::int64_t, DWORD, std::int64_t, std::size_t>> got, want;  // number, id, time, size
      for (const auto& e : together.kept)
        got.emplace_back(e.record, e.eventId, e.timeWrittenMs - together.startMs, e.data.size());
      for (const auto& e : alone.kept)
        want.emplace_back(e.record, e.eventId, e.timeWrittenMs - alone.startMs, e.data.size());
      EXPECT_EQ(got, want);
      EXPECT_EQ(together.storedSize, static_cast<std::int64_t>(SizeOf(together.kept)));
      EXPECT_LE(SizeOf(together.kept), 4096u);
    }
  }
}

// The backfill of the logs' sizes as it runs at an open of the database:
// the virtual machine steps it took (each entry it reads costs several).
long g_backfillSteps = -1;

int TraceBackfill(unsigned, void*, void* statement, void*) {
  auto* stmt = static_cast<sqlite3_stmt*>(statement);
  const char* sql = sqlite3_sql(stmt);
  if (sql && std::string(sql).rfind("INSERT OR IGNORE INTO sizes", 0) == 0) {
    g_backfillSteps = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 0);
  }
  return 0;
}

int WatchBackfill(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &TraceBackfill, nullptr);
  return SQLITE_OK;
}

// The logs' sizes are counted from their entries once, when no size is
// stored yet; a later open reads no entry for them.
TEST(EventLogSize, SizesAreCountedFromTheEntriesOnlyWhileNoneIsStored) {
  orb::test::TempMachineRoot root;
  for (DWORD id = 1; id <= 300; ++id) ASSERT_TRUE(Write("Tester", id, 0)) << id;
  orb::machine::CloseRoot(root.path());
  g_backfillSteps = -1;
  ASSERT_EQ(SQLITE_OK, sqlite3_auto_extension(reinterpret_cast<void (*)()>(&WatchBackfill)));
  const bool written = Write("Tester", 301, 0);
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&WatchBackfill));
  ASSERT_TRUE(written);
  ASSERT_GE(g_backfillSteps, 0) << "the open ran no backfill statement";
  EXPECT_LT(g_backfillSteps, 300) << "the entries were read again";
  EXPECT_EQ(SizeOf(LogOf("Application")), 301u * orb::eventlog::RecordSize(LogOf("Application").back()));
}

// The pages a run of reports adds to the database's journal (its WAL
// frames), counted by a connection of its own after the journal was emptied.
int JournalPagesOf(DWORD firstId, DWORD count) {
  sqlite3* db = nullptr;
  int frames = -1, done = -1;
  // A first read opens the connection's journal (a checkpoint before it runs none).
  if (sqlite3_open(orb::machine::EventLogDatabasePath().c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &frames, &done) != SQLITE_OK ||
      frames < 0 || frames != done) {
    sqlite3_close(db);
    return -1;
  }
  frames = 0;
  for (DWORD id = firstId; id < firstId + count; ++id)
    if (!Write("Tester", id, 0)) frames = -2;
  if (frames == 0 && sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &done) != SQLITE_OK)
    frames = -3;
  sqlite3_close(db);
  return frames;
}

// Whether the raw statements ran on the event log's database, from a
// connection of their own (as another process, or an earlier release, has).
bool RunOnTheLog(const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(orb::machine::EventLogDatabasePath().c_str(), &db) == SQLITE_OK &&
            sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) ADD_FAILURE() << sqlite3_errmsg(db) << " running " << sql;
  sqlite3_close(db);
  return ok;
}

// An event log as the last release left it: its entries numbered by SQLite
// (AUTOINCREMENT), indexed by log, and their sizes kept; 30 entries of 136
// bytes in the Application log, the last two of them overwritten since
// (their numbers given all the same).
void MakeLastReleasesLog() {
  std::string sql =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE entries(record INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, log TEXT NOT NULL,"
      " source TEXT NOT NULL, event INTEGER NOT NULL, type INTEGER NOT NULL, category INTEGER NOT NULL,"
      " strings BLOB NOT NULL, data BLOB NOT NULL);"
      "CREATE TABLE messages(file TEXT NOT NULL, id INTEGER NOT NULL, text TEXT NOT NULL, PRIMARY KEY(file, id));"
      "CREATE INDEX entries_of_log ON entries(log, record);"
      "CREATE TABLE sizes(log TEXT PRIMARY KEY, total INTEGER NOT NULL);";
  for (int id = 1; id <= 30; ++id)
    sql += "INSERT INTO entries(time, log, source, event, type, category, strings, data) VALUES(0, 'Application',"
           " 'Tester', " + std::to_string(id) + ", 4, 0, x'00', zeroblob(72));";
  sql += "DELETE FROM entries WHERE record > 28;"
         "INSERT INTO sizes(log, total) SELECT log, 136 * count(*) FROM entries GROUP BY log;";
  ASSERT_TRUE(RunOnTheLog(sql));
}

// Whether the event log's database still has an object of that name.
bool HasSchemaObject(const char* name) {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  bool found = false;
  if (sqlite3_open(orb::machine::EventLogDatabasePath().c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE name = ?1", -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC);
    found = sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) > 0;
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return found;
}

// A report to a log with room changes three pages of the database: its
// entry's, the index of the entries by log and the one of the log's size and
// last record number; one that overwrites changes the oldest entries' pages
// too, at most. The index spares a full log reading through the entries of
// the other logs to find its oldest. A database of the last release (SQLite's
// record counter: one more page each time) is moved to that layout when
// opened, in place: its entries kept, numbered on from its last record given;
// one whose index an earlier build dropped has it made again.
TEST(EventLogCost, AReportWritesThreePagesToTheJournal) {
  enum class Made { kNew, kByTheLastRelease, kWithoutTheIndex };
  for (const Made made : {Made::kNew, Made::kByTheLastRelease, Made::kWithoutTheIndex}) {
    SCOPED_TRACE(made == Made::kNew ? "a new database"
                 : made == Made::kByTheLastRelease ? "a database of the last release"
                                                   : "a database without the index");
    orb::test::TempMachineRoot root;
    SetLimits("Application", 8192, 0);
    const bool lastRelease = made == Made::kByTheLastRelease;
    if (lastRelease) {
      ASSERT_NO_FATAL_FAILURE(MakeLastReleasesLog());
    }
    if (made == Made::kWithoutTheIndex) {
      ASSERT_TRUE(orb::eventlog::ReadAll().empty());  // laid out, no entry
      orb::machine::CloseRoot(root.path());
      ASSERT_TRUE(RunOnTheLog("DROP INDEX entries_of_log"));
      ASSERT_FALSE(HasSchemaObject("entries_of_log"));
    }
    ASSERT_TRUE(Write("Tester", 1, 0));
    EXPECT_TRUE(HasSchemaObject("entries_of_log"));
    if (lastRelease) {
      const auto moved = LogOf("Application");
      ASSERT_EQ(29u, moved.size());
      EXPECT_EQ(28, moved[27].record);
      EXPECT_EQ(31, moved[28].record) << "a number was given again";
      EXPECT_EQ(1u, moved.back().eventId);
      EXPECT_EQ(28u * 136 + orb::eventlog::RecordSize(moved.back()), SizeOf(moved));
    }
    // 30 reports of about 100 bytes: the log has room for them all.
    const int roomy = JournalPagesOf(2, 30);
    ASSERT_GT(roomy, 0);
    EXPECT_LE(roomy, 3 * 30 + 6) << "pages a report with room writes, beyond three: " << (roomy - 90) / 30.0;
    // 80 more: the log is full and overwrites its oldest entries.
    const int full = JournalPagesOf(32, 80);
    ASSERT_GT(full, 0);
    EXPECT_LE(full, 4 * 80) << "pages an overwriting report writes, beyond three: " << (full - 240) / 80.0;
    const auto kept = LogOf("Application");
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(111u, kept.back().eventId);
    for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_LT(kept[i - 1].record, kept[i].record);
    EXPECT_LE(SizeOf(kept), 8192u);
    EXPECT_GT(SizeOf(kept) + orb::eventlog::RecordSize(kept.front()), 8192u) << "more was overwritten than needed";
  }
}

// A record number is never given again: not once its entry is overwritten,
// not when a log's every entry, the newest with them, makes room for one.
TEST(EventLogSize, ARecordNumberIsGivenOnce) {
  orb::test::TempMachineRoot root;
  SetLimits("Application", 4096, 0);
  for (DWORD id = 1; id <= 3; ++id) ASSERT_TRUE(Write("Tester", id, 0));
  const std::int64_t last = LogOf("Application").back().record;
  ASSERT_TRUE(Write("Tester", 4, 4000)) << GetLastError();
  auto kept = LogOf("Application");
  ASSERT_EQ(1u, kept.size());
  EXPECT_EQ(last + 1, kept[0].record);
  orb::machine::CloseRoot(root.path());  // and as another process opening the log finds it
  ASSERT_TRUE(Write("Tester", 5, 4000)) << GetLastError();
  kept = LogOf("Application");
  ASSERT_EQ(1u, kept.size());
  EXPECT_EQ(last + 2, kept[0].record);
}

// An earlier release writing to the same log (in another process) numbers
// its entries itself, one past the last entry, and keeps no last record
// given: after its making room deleted the newest entries it gives a number
// again, lower than the entries this process overwrote last. That entry is
// overwritten in its turn, first, and the numbers given here stay past every
// number given before, by either.
TEST(EventLogSize, AnEarlierReleaseWritingBesideKeepsTheLogInOrder) {
  orb::test::TempMachineRoot root;
  SetLimits("Application", 4096, 0);
  for (DWORD id = 1; id <= 80; ++id) ASSERT_TRUE(Write("Tester", id, 0)) << id;  // overwrites
  const std::int64_t highest = LogOf("Application").back().record;
  // The earlier release's report: its index made at its open, the log's
  // every entry deleted to make room for a large one, numbered by SQLite.
  const auto earlierEntry = [](int dataSize) {
    return "INSERT INTO entries(time, log, source, event, type, category, strings, data)"
           " VALUES(0, 'Application', 'Tester', 81, 4, 0, x'00', zeroblob(" + std::to_string(dataSize) + "));";
  };
  ASSERT_TRUE(RunOnTheLog("CREATE INDEX IF NOT EXISTS entries_of_log ON entries(log, record);"
                          "DELETE FROM entries WHERE log = 'Application';" + earlierEntry(4000)));
  auto kept = LogOf("Application");
  ASSERT_EQ(1u, kept.size());
  ASSERT_LT(kept[0].record, highest) << "the earlier release gave no number again";
  ASSERT_TRUE(Write("Tester", 82, 0)) << GetLastError();
  kept = LogOf("Application");
  ASSERT_EQ(1u, kept.size()) << "the earlier release's entry was not overwritten";
  EXPECT_EQ(82u, kept[0].eventId);
  EXPECT_EQ(highest + 1, kept[0].record);
  // Entries it wrote past the last number given here, then deleted (the
  // newest with them): their numbers are not given again here either.
  ASSERT_TRUE(RunOnTheLog(earlierEntry(0) + earlierEntry(0) +
                          "DELETE FROM entries WHERE log = 'Application' AND record > " +
                          std::to_string(highest + 1)));
  ASSERT_TRUE(Write("Tester", 83, 0)) << GetLastError();
  kept = LogOf("Application");
  ASSERT_EQ(2u, kept.size());
  EXPECT_EQ(highest + 4, kept[1].record) << "a number was given again";
  EXPECT_LE(SizeOf(kept), 4096u);
  // And as another process opening the log finds it.
  orb::machine::CloseRoot(root.path());
  ASSERT_TRUE(Write("Tester", 84, 4000)) << GetLastError();
  kept = LogOf("Application");
  ASSERT_EQ(1u, kept.size());
  EXPECT_EQ(highest + 5, kept[0].record);
}

// Another writer (another process, an earlier release) between two reports
// of this one, once this one's log is full: the second report sees what it
// did to the log's size and to the record numbers given. It cleared the log
// (no room is made: the new entry is its only one), or wrote an entry
// numbered past the last (the new one is numbered past it), or both.
TEST(EventLogSize, AnotherWriterBetweenTwoReportsIsSeenByTheSecond) {
  const char* const kClear = "DELETE FROM entries WHERE log = 'Application';";
  const char* const kNumberPast =
      "INSERT INTO entries(record, time, log, source, event, type, category, strings, data)"
      " SELECT coalesce(max(record), 0) + 1000, 0, 'System', 'Other', 7, 4, 0, x'00', x'' FROM entries;";
  const struct {
    const char* what;
    bool clears, numbers;
  } kCases[] = {
      {"the log cleared", true, false}, {"an entry numbered past the last", false, true}, {"both", true, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    orb::test::TempMachineRoot root;
    SetLimits("Application", 4096, 0);
    for (DWORD id = 1; id <= 60; ++id) ASSERT_TRUE(Write("Tester", id, 0)) << id;  // 60 of 84 bytes: full
    ASSERT_TRUE(RunOnTheLog(std::string(c.clears ? kClear : "") + (c.numbers ? kNumberPast : "")));
    std::int64_t highest = 0;
    for (const auto& e : orb::eventlog::ReadAll()) highest = std::max(highest, e.record);
    ASSERT_TRUE(Write("Tester", 61, 0)) << GetLastError();
    const auto kept = LogOf("Application");
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(61u, kept.back().eventId);
    EXPECT_GT(kept.back().record, highest) << "a number was given again";
    if (c.clears) {
      EXPECT_EQ(1u, kept.size()) << "room was made in a log that had it";
    } else {
      EXPECT_LE(SizeOf(kept), 4096u);
      EXPECT_GT(SizeOf(kept) + orb::eventlog::RecordSize(kept.front()), 4096u) << "more was overwritten than needed";
    }
  }
}

// The virtual machine steps of the statements run on the event log's
// database (the registry's are not counted) since they were last set to 0,
// and the deletes of entries among them.
long g_logSteps = 0;
int g_logDeletes = 0;

int TraceLogSteps(unsigned, void*, void* statement, void*) {
  auto* stmt = static_cast<sqlite3_stmt*>(statement);
  const char* file = sqlite3_db_filename(sqlite3_db_handle(stmt), "main");
  if (!file || orb::machine::EventLogDatabasePath() != file) return 0;
  g_logSteps += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);  // this run's alone
  const char* sql = sqlite3_sql(stmt);
  if (sql && std::string(sql).rfind("DELETE FROM entries", 0) == 0) ++g_logDeletes;
  return 0;
}

int WatchLogSteps(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &TraceLogSteps, nullptr);
  return SQLITE_OK;
}

// A full log makes room without reading through the older entries of
// another log: every statement of a report counted (finding its oldest
// entries, deleting them, numbering the new one), report after report, from
// the first overwrite of a process that opens the log afresh on.
TEST(EventLogCost, OverwritingReadsNoEntryOfAnotherLog) {
  constexpr long kOthers = 2000;
  orb::test::TempMachineRoot root;
  ASSERT_EQ(ERROR_SUCCESS, orb::eventlog::RegisterSource("OrbCORE", "System", "OrbCore.sys"));
  SetLimits("Application", 4096, 0);
  for (DWORD id = 1; id <= kOthers; ++id) ASSERT_TRUE(Write("OrbCORE", id, 0)) << id;
  for (DWORD id = 1; id <= 30; ++id) ASSERT_TRUE(Write("Tester", id, 0)) << id;  // near full, after them
  orb::machine::CloseRoot(root.path());
  ASSERT_EQ(SQLITE_OK, sqlite3_auto_extension(reinterpret_cast<void (*)()>(&WatchLogSteps)));
  // The opening of the log (its layout checked) is no report's cost.
  const bool opened = Write("OrbCORE", kOthers + 1, 0);
  bool written = opened;
  long most = 0, first = -1;
  for (DWORD id = 31; id <= 130 && written; ++id) {
    g_logSteps = 0;
    g_logDeletes = 0;
    written = Write("Tester", id, 0);
    if (first < 0 && g_logDeletes > 0) first = g_logSteps;
    most = std::max(most, g_logSteps);
  }
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&WatchLogSteps));
  ASSERT_TRUE(opened && written) << GetLastError();
  ASSERT_GT(first, 0) << "the log never overwrote";
  EXPECT_LT(first, kOthers) << "the first overwrite read the System log's entries";
  EXPECT_LT(most, kOthers) << "an overwrite read the System log's entries";
  EXPECT_EQ(static_cast<std::size_t>(kOthers + 1), LogOf("System").size());
}

// A group reported to a full log that overwrites as needed makes room for
// all its entries with one deletion of the oldest, not one per entry.
TEST(EventLogCost, AGroupMakesRoomInAFullLogWithOneDeletion) {
  orb::test::TempMachineRoot root;
  SetLimits("Application", 4096, 0);
  for (DWORD id = 1; id <= 22; ++id) ASSERT_TRUE(Write("Tester", id, 100)) << id;  // 22 of 184 bytes: full
  orb::machine::CloseRoot(root.path());
  ASSERT_EQ(SQLITE_OK, sqlite3_auto_extension(reinterpret_cast<void (*)()>(&WatchLogSteps)));
  HANDLE h = RegisterEventSourceA(nullptr, "Tester");
  const char* strings[] = {"an insertion string"};
  const std::vector<char> data(100, 'd');
  std::vector<EVENTLOG_REPORT> group;
  for (DWORD id = 100; id < 108; ++id)
    group.push_back({orb::clk::WallMs(), EVENTLOG_INFORMATION_TYPE, 0, id, 1, 100, strings,
                     const_cast<char*>(data.data()), 0xDEAD});
  g_logDeletes = 0;
  const BOOL all = h ? ReportEventsA(h, group.data(), static_cast<DWORD>(group.size())) : FALSE;
  const int deletes = g_logDeletes;
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&WatchLogSteps));
  if (h) DeregisterEventSource(h);
  ASSERT_TRUE(all) << GetLastError();
  EXPECT_EQ(1, deletes);
  const auto kept = LogOf("Application");
  ASSERT_EQ(22u, kept.size());
  EXPECT_EQ(9u, kept.front().eventId);  // the eight oldest went
  EXPECT_EQ(107u, kept.back().eventId);
}

// A source's key moved to another log, its message file changed or the key
// removed, by this process or another, is seen by the next registration.
TEST(EventLog, ASourceChangedInTheRegistryIsSeenByTheNextRegistration) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(orb::eventlog::RegisterMessageTable("ONE.DLL", {{1u, "one %1"}}));
  ASSERT_TRUE(orb::eventlog::RegisterMessageTable("TWO.DLL", {{1u, "two %1"}}));
  auto inChild = [](auto change) {
    const pid_t pid = fork();
    if (pid == 0) _exit(change() ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  const std::string inApplication = std::string(orb::eventlog::kEventLogKey) + "\\Application\\Mover";
  auto last = [] {
    auto all = orb::eventlog::ReadAll();
    return all.empty() ? orb::eventlog::Entry{} : all.back();
  };
  ASSERT_EQ(ERROR_SUCCESS, orb::eventlog::RegisterSource("Mover", "Application", "ONE.DLL"));
  ASSERT_TRUE(Write("Mover", 1, 0));
  EXPECT_EQ(last().log, "Application");
  EXPECT_EQ(last().text, "one an insertion string");

  ASSERT_EQ(ERROR_SUCCESS, orb::eventlog::RegisterSource("Mover", "Application", "TWO.DLL"));  // by this process
  ASSERT_TRUE(Write("Mover", 1, 0));
  EXPECT_EQ(last().text, "two an insertion string");

  ASSERT_TRUE(inChild([&] {
    return RegDeleteKeyA(HKEY_LOCAL_MACHINE, inApplication.c_str()) == ERROR_SUCCESS &&
           orb::eventlog::RegisterSource("Mover", "System", "ONE.DLL") == ERROR_SUCCESS;
  }));
  ASSERT_TRUE(Write("Mover", 1, 0));
  EXPECT_EQ(last().log, "System");
  EXPECT_EQ(last().text, "one an insertion string");

  const std::string inSystem = std::string(orb::eventlog::kEventLogKey) + "\\System\\Mover";
  ASSERT_TRUE(inChild([&] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, inSystem.c_str()) == ERROR_SUCCESS; }));
  ASSERT_TRUE(Write("Mover", 1, 0));
  EXPECT_EQ(last().log, "Application") << "an unknown source writes to Application";
  EXPECT_NE(last().text.find("cannot be found"), std::string::npos) << last().text;
}

}  // namespace

// The default file system layer under SQLite, watched (for the checkpoint
// tests below): which threads sync the event log's files, and a gate that
// holds the syncs of them by other threads than the test's, or their opens
// of its database, until let go. The default while a test watches; the
// connections of a root made meanwhile use it, and may outlive the test (so
// does the layer).
class WatchedFiles {
 public:
  // What is held: the syncs of the event log's write-ahead log (a
  // checkpoint's first step), those of its database (its last: the pages
  // copied), the opens of its database.
  enum class Hold { kNothing, kLogSyncs, kDatabaseSyncs, kOpens };

  // Watching from now on, counting from nothing, holding nothing.
  static WatchedFiles& Start() {
    static auto* files = new WatchedFiles;
    std::lock_guard g(files->lock_);
    files->test_ = std::this_thread::get_id();
    files->syncsByTest_ = files->syncsByOthers_ = 0;
    sqlite3_vfs_register(&files->vfs_, 1);
    return *files;
  }
  // Holds nothing any more; SQLite's own layer is the default again.
  void Stop() {
    Let(Hold::kNothing);
    sqlite3_vfs_register(real_, 1);
  }

  // What other threads are held at from now on; kNothing lets the held go.
  void Let(Hold hold) {
    std::lock_guard g(lock_);
    hold_ = hold;
    changed_.notify_all();
  }
  // Waits until another thread is held at the gate.
  bool SomeoneHeld() {
    return orb::test::Eventually(
        [&] {
          std::lock_guard g(lock_);
          return held_ > 0;
        },
        std::chrono::seconds(20));
  }
  int syncsByTheTest() {
    std::lock_guard g(lock_);
    return syncsByTest_;
  }
  int syncsByOthers() {
    std::lock_guard g(lock_);
    return syncsByOthers_;
  }

 private:
  WatchedFiles() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "watched";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &Open;
  }

  struct File {
    sqlite3_file base;
    WatchedFiles* watch;
    bool eventLog, database;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

  // Counts a sync of the event log's files, and holds it, or an open, when
  // asked to (the test's own thread is never held).
  void Pass(Hold what) {
    std::unique_lock l(lock_);
    const bool ours = std::this_thread::get_id() == test_;
    if (what != Hold::kOpens) ++(ours ? syncsByTest_ : syncsByOthers_);
    if (ours || hold_ != what) return;
    ++held_;
    changed_.wait(l, [&] { return hold_ != what; });
    --held_;
  }

  static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* watch = static_cast<WatchedFiles*>(vfs->pAppData);
    File* f = Of(file);
    f->watch = watch;
    f->eventLog = name && std::string(name).find("/eventlog.db") != std::string::npos;
    f->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    if (f->eventLog && f->database) watch->Pass(Hold::kOpens);
    const int rc = watch->real_->xOpen(watch->real_, name, f->real(), flags, outFlags);
    f->base.pMethods = f->real()->pMethods ? &kMethods : nullptr;
    return rc;
  }
  static int Sync(sqlite3_file* file, int flags) {
    if (Of(file)->eventLog) Of(file)->watch->Pass(Of(file)->database ? Hold::kDatabaseSyncs : Hold::kLogSyncs);
    return R(file)->pMethods->xSync(R(file), flags);
  }
  // Everything else goes to the real file as it is.
  static sqlite3_file* R(sqlite3_file* file) { return Of(file)->real(); }
  static constexpr sqlite3_io_methods kMethods = {
      3,
      [](sqlite3_file* f) { return R(f)->pMethods->xClose(R(f)); },
      [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return R(f)->pMethods->xRead(R(f), b, n, o); },
      [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) { return R(f)->pMethods->xWrite(R(f), b, n, o); },
      [](sqlite3_file* f, sqlite3_int64 n) { return R(f)->pMethods->xTruncate(R(f), n); },
      &Sync,
      [](sqlite3_file* f, sqlite3_int64* n) { return R(f)->pMethods->xFileSize(R(f), n); },
      [](sqlite3_file* f, int l) { return R(f)->pMethods->xLock(R(f), l); },
      [](sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); },
      [](sqlite3_file* f, int* r) { return R(f)->pMethods->xCheckReservedLock(R(f), r); },
      [](sqlite3_file* f, int op, void* a) { return R(f)->pMethods->xFileControl(R(f), op, a); },
      [](sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); },
      [](sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); },
      [](sqlite3_file* f, int r, int n, int e, void volatile** p) { return R(f)->pMethods->xShmMap(R(f), r, n, e, p); },
      [](sqlite3_file* f, int o, int n, int fl) { return R(f)->pMethods->xShmLock(R(f), o, n, fl); },
      [](sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); },
      [](sqlite3_file* f, int d) { return R(f)->pMethods->xShmUnmap(R(f), d); },
      [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return R(f)->pMethods->xFetch(R(f), o, n, p); },
      [](sqlite3_file* f, sqlite3_int64 o, void* p) { return R(f)->pMethods->xUnfetch(R(f), o, p); },
  };

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  std::thread::id test_;
  std::mutex lock_;
  std::condition_variable changed_;
  Hold hold_ = Hold::kNothing;
  int held_ = 0, syncsByTest_ = 0, syncsByOthers_ = 0;
};

// Watches the files for the length of a test.
struct Watching {
  WatchedFiles& files = WatchedFiles::Start();
  ~Watching() { files.Stop(); }
};

// The pages the event log's write-ahead log holds, from its shared index
// (the count of frames in the header SQLite keeps there); -1 when unread.
int LogPages() {
  std::ifstream shm(orb::machine::EventLogDatabasePath() + "-shm", std::ios::binary);
  char header[20];
  if (!shm.read(header, sizeof header)) return -1;
  std::uint32_t frames = 0;
  std::memcpy(&frames, header + 16, sizeof frames);
  return static_cast<int>(frames);
}

// Whether the log holds the entries reported with the ids first..last (the
// newest of them at least, in order, when older ones were overwritten).
std::string HoldsReports(DWORD first, DWORD last) {
  const auto kept = LogOf("Application");
  if (kept.empty() || kept.back().eventId != last) return "the last report is not the log's last entry";
  for (std::size_t i = 1; i < kept.size(); ++i)
    if (kept[i].eventId != kept[i - 1].eventId + 1) return "entry " + std::to_string(i) + " is out of order";
  if (kept.front().eventId != first && SizeOf(kept) + orb::eventlog::RecordSize(kept.front()) <= 512 * 1024)
    return "entries are missing";
  return "";
}

// Reports past the log's checkpoint size while the checkpoint's syncs are
// held: the reports go on, none syncs, and the log grows; let go, the log
// is started again (what the checkpoint left is copied by a report) and
// keeps every report. "" or what went wrong.
std::string ReportPastAHeldCheckpoint(WatchedFiles& files) {
  using orb::win32::db::kCheckpointPages;
  files.Let(WatchedFiles::Hold::kLogSyncs);
  if (!Write("Tester", 1, 0)) return "the first report failed";
  const int syncs = files.syncsByTheTest();  // the log's making: not a report's
  constexpr DWORD kHeld = 2 * kCheckpointPages / 3;  // three pages a report
  for (DWORD id = 2; id <= kHeld; ++id)
    if (!Write("Tester", id, 0)) return "report " + std::to_string(id) + " failed";
  if (!files.SomeoneHeld()) return "no checkpoint was taken aside";
  if (files.syncsByTheTest() != syncs) return "a report synced the log";
  if (LogPages() < kCheckpointPages) return "the log was started again under a checkpoint held";
  files.Let(WatchedFiles::Hold::kNothing);
  DWORD id = kHeld;
  bool written = true;
  if (!orb::test::Eventually([&] { return (written = Write("Tester", ++id, 0)) && LogPages() < kCheckpointPages; }))
    return written ? "the log was never started again" : "a report failed once let go";
  return HoldsReports(1, id);
}

// A report does not wait for the log's checkpoint: the thread of its
// process that takes it aside holds no report up, in this process or in
// one forked after this one's checkpoints ran (it has a thread of its own).
TEST(EventLogCheckpoint, AReportDoesNotWaitForTheLogsCheckpoint) {
  Watching watching;
  for (const bool forked : {false, true}) {
    SCOPED_TRACE(forked ? "in a process forked after this one's checkpoints" : "in this process");
    orb::test::TempMachineRoot root;
    if (!forked) {
      EXPECT_EQ("", ReportPastAHeldCheckpoint(watching.files));
      continue;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string failed = ReportPastAHeldCheckpoint(watching.files);
      if (!failed.empty()) std::fprintf(stderr, "in the forked process: %s\n", failed.c_str());
      _exit(failed.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// A machine root let go (a test's, at its end) waits for the checkpoint
// under way on its event log: once let go, none of its files is touched
// (the thread's connection opens or deletes none), and the folder is
// removed whole.
TEST(EventLogCheckpoint, ARootLetGoWaitsForItsLogsCheckpointUnderWay) {
  using orb::win32::db::kCheckpointPages;
  Watching watching;
  orb::test::TempMachineRoot root;
  watching.files.Let(WatchedFiles::Hold::kLogSyncs);
  DWORD id = 0;
  while (LogPages() < kCheckpointPages) ASSERT_TRUE(Write("Tester", ++id, 0));
  ASSERT_TRUE(watching.files.SomeoneHeld()) << "no checkpoint under way";
  std::atomic<bool> letGo{false};
  std::thread closing([&] {
    orb::machine::CloseRoot(root.path());
    letGo = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(letGo) << "let go while its log's checkpoint runs";
  watching.files.Let(WatchedFiles::Hold::kNothing);
  closing.join();
  std::error_code error;
  std::filesystem::remove_all(root.path(), error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(std::filesystem::exists(root.path()));
}

// A writer killed while the thread's checkpoint has copied the log's pages
// into the database, before syncing it (the reports that filled the log
// stopped, then more made meanwhile), loses no report, and the database is
// sound.
TEST(EventLogCheckpoint, AWriterKilledInItsCheckpointKeepsEveryReport) {
  using orb::win32::db::kCheckpointPages;
  Watching watching;
  orb::test::TempMachineRoot root;
  constexpr DWORD kMeanwhile = 50;
  int told[2];
  ASSERT_EQ(0, pipe(told));
  const pid_t pid = fork();
  if (pid == 0) {
    // The reports' last id goes to the test before the writer is killed.
    DWORD id = 0;
    watching.files.Let(WatchedFiles::Hold::kDatabaseSyncs);
    while (LogPages() < kCheckpointPages)
      if (!Write("Tester", ++id, 0)) _exit(1);
    if (!watching.files.SomeoneHeld()) _exit(2);
    for (DWORD more = 0; more < kMeanwhile; ++more)
      if (!Write("Tester", ++id, 0)) _exit(3);
    if (write(told[1], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) _exit(4);
    raise(SIGKILL);
    _exit(5);
  }
  close(told[1]);
  DWORD last = 0;
  const bool heard = read(told[0], &last, sizeof last) == static_cast<ssize_t>(sizeof last);
  close(told[0]);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(heard && WIFSIGNALED(status)) << "the writer ended with " << status;
  EXPECT_EQ("", HoldsReports(1, last));
  EXPECT_EQ(last, LogOf("Application").size());
  sqlite3* db = nullptr;
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(orb::machine::EventLogDatabasePath().c_str(), &db));
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(check));
  EXPECT_STREQ("ok", reinterpret_cast<const char*>(sqlite3_column_text(check, 0)));
  sqlite3_finalize(check);
  sqlite3_close(db);
}

// A log whose thread cannot checkpoint it (held before it opens the
// database) grows without a report syncing it, up to four times the
// checkpoint size; then the report that fills it that far checkpoints it
// itself, and the log is started again.
TEST(EventLogCheckpoint, ALogTheThreadCannotCheckpointIsCheckpointedByItsWriterOnceLong) {
  using orb::win32::db::kCheckpointPages;
  using orb::win32::db::kMostPages;
  Watching watching;
  orb::test::TempMachineRoot root;
  watching.files.Let(WatchedFiles::Hold::kOpens);
  DWORD id = 1;
  ASSERT_TRUE(Write("Tester", id, 0));
  const int syncs = watching.files.syncsByTheTest();  // the log's making: not a report's
  int longest = 0, pages = 0, syncedAt = -1;
  while (id < 2 * kMostPages / 3 && !(longest >= kMostPages && pages < kCheckpointPages)) {
    ASSERT_TRUE(Write("Tester", ++id, 0)) << id;
    pages = LogPages();
    longest = std::max(longest, pages);
    if (syncedAt < 0 && watching.files.syncsByTheTest() > syncs) syncedAt = longest;
  }
  EXPECT_TRUE(watching.files.SomeoneHeld()) << "the thread was never asked";
  EXPECT_GE(syncedAt, kMostPages) << "a report checkpointed the log before it was that long";
  EXPECT_LE(longest, kMostPages + 3) << "the log grew past it";
  EXPECT_LT(pages, kCheckpointPages) << "the log was not started again";
  watching.files.Let(WatchedFiles::Hold::kNothing);
  EXPECT_EQ("", HoldsReports(1, id));
}

// The close of the event log's write-ahead log by SQLite's own file layer
// (which it does holding its lock of the files it has open), held for
// threads of this process other than the test's while the gate is shut.
class CloseGate {
 public:
  CloseGate() {
    unix_ = sqlite3_vfs_find("unix");
    real_ = reinterpret_cast<int (*)(int)>(unix_->xGetSystemCall(unix_, "close"));
    std::lock_guard g(lock_);
    pid_ = getpid();
    test_ = std::this_thread::get_id();
    shut_ = true;
    gate_ = this;
    unix_->xSetSystemCall(unix_, "close", reinterpret_cast<sqlite3_syscall_ptr>(&Close));
  }
  ~CloseGate() {
    Open();
    unix_->xSetSystemCall(unix_, "close", nullptr);  // SQLite's own again
  }
  void Open() {
    std::lock_guard g(lock_);
    shut_ = false;
    changed_.notify_all();
  }
  bool SomeoneHeld() {
    return orb::test::Eventually(
        [&] {
          std::lock_guard g(lock_);
          return held_ > 0;
        },
        std::chrono::seconds(20));
  }

 private:
  static int Close(int fd) {
    CloseGate* gate = gate_;
    char path[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const std::string_view file(path, std::max<ssize_t>(0, readlink(link.c_str(), path, sizeof path - 1)));
    const bool theLog = file.ends_with("/eventlog.db-wal");
    {
      std::unique_lock l(gate->lock_);
      if (theLog && getpid() == gate->pid_ && std::this_thread::get_id() != gate->test_ && gate->shut_) {
        ++gate->held_;
        gate->changed_.notify_all();
        gate->changed_.wait(l, [&] { return !gate->shut_; });
        --gate->held_;
      }
    }
    return gate->real_(fd);
  }

  static inline CloseGate* gate_ = nullptr;
  sqlite3_vfs* unix_ = nullptr;
  int (*real_)(int) = nullptr;
  std::mutex lock_;
  std::condition_variable changed_;
  pid_t pid_ = 0;
  std::thread::id test_;
  bool shut_ = false;
  int held_ = 0;
};

// A process forked while the checkpoint's thread is inside SQLite (held in
// the close of its connection's log, under SQLite's lock of the files it
// has open) uses the event log as any: the fork waits for the checkpoint
// to end. Forked by a thread of the test's while the checkpoint is held;
// the gate is opened a moment later.
TEST(EventLogCheckpoint, AProcessForkedDuringACheckpointUsesTheLog) {
  using orb::win32::db::kCheckpointPages;
  orb::test::TempMachineRoot root;
  pid_t child = -1;
  {
    CloseGate gate;
    DWORD id = 0;
    while (LogPages() < kCheckpointPages) ASSERT_TRUE(Write("Tester", ++id, 0)) << id;
    ASSERT_TRUE(gate.SomeoneHeld()) << "the checkpoint's thread never closed its connection's log";
    std::thread forker([&] {
      child = fork();
      if (child == 0) _exit(Write("Tester", 1000000, 0) ? 0 : 1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the fork under way
    gate.Open();
    forker.join();
  }
  ASSERT_GT(child, 0);
  int status = 0;
  const bool ended = orb::test::Eventually([&] { return waitpid(child, &status, WNOHANG) == child; },
                                           std::chrono::seconds(20));
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the forked process hung";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(1000000u, LogOf("Application").back().eventId);
}
