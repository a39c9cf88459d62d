#include "win32/eventlog.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "bytes/text_case.h"
#include "sqlite_checkpoint.h"
#include "sqlite_db.h"
#include "win32/clock.h"
#include "win32/error.h"
#include "win32/format.h"
#include "win32/handle.h"
#include "win32/machine_paths.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace orb::eventlog {
namespace {

using win32::db::Database;
using win32::db::Statement;
using win32::db::Transaction;

// An entry's RecordSize, from the stored columns of a row (`row` is "" for
// the row of a query, "new." or "old." in a trigger).
#define ORB_RECORD_SIZE_OF(row)                                                                              \
  "((56 + length(CAST(" row "source AS BLOB)) + 1 + length(" row "strings) + length(" row "data) + 3) / 4 * 4)"
#define ORB_RECORD_SIZE ORB_RECORD_SIZE_OF("")

// Each log's size is kept beside its entries (`sizes`), moved by every entry
// added, changed or deleted, so that a write learns it without reading the
// whole log; a database written before it had them gets its logs' sizes
// counted when it is opened, once: while no size is stored (the table has
// just been made), not at every open (a limit of 0 reads no entry).
// The entries are indexed by log: a full log finds its oldest entries, and
// deletes them, without reading through the older entries of the other logs
// (one page more written by a report, the index's). A database whose index
// was dropped by an earlier build has it made again when it is opened.
// An entry's record number is one past the last one given (kept in `sizes`
// under a name no log's key can have, on the page a report writes anyway),
// or past the last entry when that is higher (written by an earlier release,
// which numbered them itself): a number is never given again, even once its
// entry was overwritten; an entry an earlier release still writes beside
// (numbered one past the last entry) moves the last record given too
// (entry_numbered). That release gives a number again itself once its making
// room deleted the newest entries: not something this build can prevent.
// A database whose entries SQLite numbered
// (AUTOINCREMENT: its counter one more page written by every report) has
// them moved to a table numbered so when it is opened (MoveToOwnNumbering).
#define ORB_ENTRY_COLUMNS                                                                                   \
  "time INTEGER NOT NULL, log TEXT NOT NULL, source TEXT NOT NULL, event INTEGER NOT NULL,"                 \
  " type INTEGER NOT NULL, category INTEGER NOT NULL, strings BLOB NOT NULL, data BLOB NOT NULL"
#define ORB_LAST_RECORD "'\\'"  // a key's name holds no backslash
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS entries(record INTEGER PRIMARY KEY, " ORB_ENTRY_COLUMNS ");"
    "CREATE TABLE IF NOT EXISTS messages("
    " file TEXT NOT NULL, id INTEGER NOT NULL, text TEXT NOT NULL, PRIMARY KEY(file, id));"
    "CREATE INDEX IF NOT EXISTS entries_of_log ON entries(log, record);"
    "CREATE TABLE IF NOT EXISTS sizes(log TEXT PRIMARY KEY, total INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO sizes(log, total) SELECT log, sum(" ORB_RECORD_SIZE ") FROM entries GROUP BY log"
    " LIMIT CASE WHEN EXISTS (SELECT 1 FROM sizes) THEN 0 ELSE -1 END;"
    "CREATE TRIGGER IF NOT EXISTS entry_numbered AFTER INSERT ON entries BEGIN"
    " INSERT INTO sizes(log, total) VALUES(" ORB_LAST_RECORD ", new.record)"
    " ON CONFLICT(log) DO UPDATE SET total = max(total, excluded.total); END;"
    "CREATE TRIGGER IF NOT EXISTS entry_added AFTER INSERT ON entries BEGIN"
    " INSERT INTO sizes(log, total) VALUES(new.log, " ORB_RECORD_SIZE_OF("new.") ")"
    " ON CONFLICT(log) DO UPDATE SET total = total + excluded.total; END;"
    "CREATE TRIGGER IF NOT EXISTS entry_deleted AFTER DELETE ON entries BEGIN"
    " UPDATE sizes SET total = total - " ORB_RECORD_SIZE_OF("old.") " WHERE log = old.log; END;"
    "CREATE TRIGGER IF NOT EXISTS entry_changed AFTER UPDATE ON entries BEGIN"
    " UPDATE sizes SET total = total - " ORB_RECORD_SIZE_OF("old.") " WHERE log = old.log;"
    " INSERT INTO sizes(log, total) VALUES(new.log, " ORB_RECORD_SIZE_OF("new.") ")"
    " ON CONFLICT(log) DO UPDATE SET total = total + excluded.total; END;";

// Moves the entries of a database whose records SQLite numbered
// (AUTOINCREMENT) to a table of the schema's, numbered by its last record
// given, kept as it was; their sizes stay. The triggers go with the old
// table: the schema makes them again.
bool MoveToOwnNumbering(Database& db) {
  {
    // Done with (reset) before the table goes: a read still open would hold it.
    Statement layout(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'entries'");
    if (layout.Step() != SQLITE_ROW) return false;
    if (layout.Text(0).find("AUTOINCREMENT") == std::string::npos) return true;
  }
  return db.Exec("CREATE TABLE entries_renumbered(record INTEGER PRIMARY KEY, " ORB_ENTRY_COLUMNS ");"
                 "INSERT INTO entries_renumbered(record, time, log, source, event, type, category, strings, data)"
                 " SELECT record, time, log, source, event, type, category, strings, data FROM entries;"
                 "INSERT INTO sizes(log, total) SELECT " ORB_LAST_RECORD ", seq FROM sqlite_sequence"
                 " WHERE name = 'entries' ON CONFLICT(log) DO UPDATE SET total = max(total, excluded.total);"
                 "DROP TABLE entries;"
                 "DELETE FROM sqlite_sequence WHERE name = 'entries';"
                 "ALTER TABLE entries_renumbered RENAME TO entries;") &&
         db.Exec(kSchema);
}

// The maximum size and retention of a log, from its key.
struct Limits {
  std::int64_t maxSize = kDefaultMaxSize;
  DWORD retention = 0;  // overwrite as needed
};

Limits ReadLimits(const std::string& log) {
  Limits limits;
  registry::ScopedKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, std::string(kEventLogKey) + "\\" + log) != ERROR_SUCCESS) return limits;
  DWORD value = 0;
  if (registry::QueryDword(key.get(), "MaxSize", &value) == ERROR_SUCCESS) limits.maxSize = value;
  registry::QueryDword(key.get(), "Retention", &limits.retention);
  return limits;
}

// What was read from the registry for each name, kept until the registry
// changes: read again only when the mark taken for a lookup differs from the
// one it was read at. The mark is taken before reading, so a change made
// meanwhile moves the next mark.
template <class Value>
class UntilRegistryChanges {
 public:
  explicit UntilRegistryChanges(Value (*read)(const std::string&)) : read_(read) {}

  Value Get(const std::string& name, const registry::ChangeMark& mark) {
    {
      std::lock_guard g(lock_);
      if (auto it = known_.find(name); it != known_.end() && it->second.first == mark) return it->second.second;
    }
    Value value = read_(name);
    std::lock_guard g(lock_);
    known_[name] = {mark, value};
    return value;
  }

 private:
  Value (*read_)(const std::string&);
  std::mutex lock_;
  std::map<std::string, std::pair<registry::ChangeMark, Value>> known_;
};

// A log's limits as of the mark (a call manager reports as each call begins
// and ends: three registry reads each time otherwise).
Limits LimitsOf(const std::string& log, const registry::ChangeMark& mark) {
  // Kept to the process's end: a report made as it ends still finds them.
  static auto* known = new UntilRegistryChanges<Limits>(&ReadLimits);
  return known->Get(log, mark);
}

// Makes room in a log for entries of the given size, inside the write's
// transaction: its oldest entries go, as few as needed, when the retention
// lets them (each as of `now`); `total`, the log's size, loses what they
// took. ERROR_SUCCESS, ERROR_LOG_FILE_FULL or ERROR_WRITE_FAULT.
DWORD MakeRoom(Database& db, const std::string& log, std::int64_t size, const Limits& limits, std::int64_t now,
               std::int64_t& total) {
  if (size > limits.maxSize) return ERROR_LOG_FILE_FULL;
  std::int64_t need = total + size - limits.maxSize;
  if (need <= 0) return ERROR_SUCCESS;
  if (limits.retention == kNeverOverwrite) return ERROR_LOG_FILE_FULL;
  Statement oldest(db, "SELECT record, time, " ORB_RECORD_SIZE " FROM entries WHERE log = ?1 ORDER BY record");
  oldest.Bind(1, log);
  std::int64_t last = 0, freed = 0;
  while (freed < need && oldest.Step() == SQLITE_ROW) {
    // Entries are overwritten in the order written; one still within the
    // retention stops the overwriting (and those after it are younger).
    if (limits.retention != 0 && oldest.Int(1) > now - static_cast<std::int64_t>(limits.retention) * 1000)
      return ERROR_LOG_FILE_FULL;
    last = oldest.Int(0);
    freed += oldest.Int(2);
  }
  if (freed < need) return ERROR_WRITE_FAULT;  // the size said otherwise: the log changed under the transaction
  Statement drop(db, "DELETE FROM entries WHERE log = ?1 AND record <= ?2");
  if (!drop.Bind(1, log).Bind(2, last).Run()) return ERROR_WRITE_FAULT;
  total -= freed;
  return ERROR_SUCCESS;
}

// A log's size and the number its next entry gets (one past the last given,
// or past the last entry when that is higher), read as a write begins: both
// are kept by the write from there (nothing else writes inside its
// transaction). False when they could not be read.
bool ReadTotalAndNext(Database& db, const std::string& log, std::int64_t& total, std::int64_t& next) {
  Statement read(db,
                 "SELECT coalesce((SELECT total FROM sizes WHERE log = ?1), 0),"
                 " max(coalesce((SELECT total FROM sizes WHERE log = " ORB_LAST_RECORD "), 0),"
                 " coalesce((SELECT max(record) FROM entries), 0)) + 1");
  if (read.Bind(1, log).Step() != SQLITE_ROW) return false;
  total = read.Int(0);
  next = read.Int(1);
  return true;
}

// What this process's last write left of the logs it wrote (each one's
// size, the next record number), good for as long as nothing else changed
// the database: SQLite's count of its changes (its data version) is then
// the one that write left, as a connection moves it with each of its own
// commits and with every other connection's it finds at the start of a
// transaction. A write then learns them without a statement; one that finds
// the count moved reads them again.
class AfterLastWrite {
 public:
  // Inside a write transaction: what the last write left, when still good.
  bool Get(Database& db, const std::string& log, std::int64_t& total, std::int64_t& next) {
    unsigned version = 0;
    const bool known = Version(db, version);
    std::lock_guard g(lock_);
    if (!known || db.serial() != serial_ || version != version_) {
      serial_ = 0;
      totals_.clear();
      return false;
    }
    const auto it = totals_.find(log);
    if (it == totals_.end()) return false;
    total = it->second;
    next = next_;
    return true;
  }
  // Right after a write's commit: what it left.
  void Keep(Database& db, const std::string& log, std::int64_t total, std::int64_t next) {
    unsigned version = 0;
    const bool known = Version(db, version);
    std::lock_guard g(lock_);
    if (!known || (serial_ != 0 && db.serial() != serial_)) {
      serial_ = 0;
      totals_.clear();
      if (!known) return;
    }
    serial_ = db.serial();
    version_ = version;
    next_ = next;
    totals_[log] = total;
  }

 private:
  static bool Version(Database& db, unsigned& version) {
    return sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_DATA_VERSION, &version) == SQLITE_OK;
  }
  std::mutex lock_;
  std::uint64_t serial_ = 0;  // of the connection that wrote; 0: nothing known
  unsigned version_ = 0;
  std::int64_t next_ = 0;
  std::map<std::string, std::int64_t, std::less<>> totals_;
};

AfterLastWrite& LastWrite() {
  static auto* last = new AfterLastWrite;  // kept to the process's end: a report made as it ends still finds it
  return *last;
}

class EventSource : public win32::Object {
 public:
  EventSource(std::string source, std::string log)
      : Object(win32::ObjectKind::EventSource), source_(std::move(source)), log_(std::move(log)) {}
  const std::string& source() const { return source_; }
  const std::string& log() const { return log_; }

 private:
  std::string source_;
  std::string log_;
};

// The event log's connection as it is opened: its log checkpointed aside,
// a database of the last release moved to the log's own numbering.
bool Prepare(Database& db) {
  win32::db::CheckpointAside(db);
  return MoveToOwnNumbering(db);
}

// An entry is written as its event happens (a call manager writes one as each
// call begins and ends): its commit is not synced on its own but with the
// log at the next checkpoint (Sync::kAtCheckpoint), which a thread of the
// process takes aside (the report that fills the log does not wait for the
// syncs). An entry whose ReportEvent returned is kept when its process is
// killed; a crash of the system may lose the last entries before a
// checkpoint.
std::shared_ptr<Database> Db() {
  return Database::OpenInRoot(machine::kEventLogDatabase, kSchema, {"entries", "messages"},
                              win32::db::Sync::kAtCheckpoint, &Prepare);
}

// The base name of a message file, folded to capitals.
std::string FileKey(std::string_view file) {
  std::size_t cut = file.find_last_of("\\/:");
  if (cut != std::string_view::npos) file = file.substr(cut + 1);
  while (!file.empty() && file.front() == ' ') file.remove_prefix(1);
  while (!file.empty() && file.back() == ' ') file.remove_suffix(1);
  return bytes::Upper(file);
}

std::string ReadString(HKEY key, const char* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
  std::string v(size, '\0');
  if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(v.data()), &size) != ERROR_SUCCESS) {
    return {};
  }
  v.resize(size);
  while (!v.empty() && v.back() == '\0') v.pop_back();
  return v;
}

// The log that holds a source's key and the source's EventMessageFile value,
// read from the registry.
struct SourceKey {
  bool found = false;
  std::string log;
  std::string messageFiles;
};

SourceKey ReadSource(const std::string& source) {
  SourceKey key;
  HKEY logs;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEventLogKey, 0, KEY_READ, &logs) != ERROR_SUCCESS) return key;
  char name[256];
  for (DWORD i = 0; !key.found; ++i) {
    DWORD chars = sizeof name;
    if (RegEnumKeyExA(logs, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY src;
    std::string path = std::string(name) + "\\" + source;
    if (RegOpenKeyExA(logs, path.c_str(), 0, KEY_READ, &src) == ERROR_SUCCESS) {
      key.found = true;
      key.log = name;
      key.messageFiles = ReadString(src, "EventMessageFile");
      RegCloseKey(src);
    }
  }
  RegCloseKey(logs);
  return key;
}

// Finds the log that holds a source's key as of the mark; with
// messageFiles, also gives its EventMessageFile value. Read again only when
// the registry changed (a source registered for each report would otherwise
// look through every log's key each time), so a source added, removed or
// changed is seen from the next lookup on.
bool FindSource(const std::string& source, const registry::ChangeMark& mark, std::string& log,
                std::string* messageFiles) {
  // Kept to the process's end: a report made as it ends still finds them.
  static auto* known = new UntilRegistryChanges<SourceKey>(&ReadSource);
  const SourceKey key = known->Get(source, mark);
  if (!key.found) return false;
  log = key.log;
  if (messageFiles) *messageFiles = key.messageFiles;
  return true;
}

bool LookupMessage(Database& db, const std::string& messageFiles, DWORD id, std::string& text) {
  std::size_t pos = 0;
  while (pos <= messageFiles.size()) {
    std::size_t next = messageFiles.find(';', pos);
    if (next == std::string::npos) next = messageFiles.size();
    std::string key = FileKey(std::string_view(messageFiles).substr(pos, next - pos));
    pos = next + 1;
    if (key.empty()) continue;
    Statement s(db, "SELECT text FROM messages WHERE file = ?1 AND id = ?2");
    s.Bind(1, key).Bind(2, static_cast<std::int64_t>(id));
    if (s.Step() == SQLITE_ROW) {
      text = s.Text(0);
      return true;
    }
  }
  return false;
}

std::string JoinStrings(const std::vector<std::string>& strings) {
  std::string blob;
  for (const std::string& s : strings) {
    blob += s;
    blob += '\0';
  }
  return blob;
}

std::vector<std::string> SplitStrings(const std::string& blob) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < blob.size()) {
    std::size_t end = blob.find('\0', pos);
    if (end == std::string::npos) end = blob.size();
    out.push_back(blob.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

}  // namespace

const char* TypeName(WORD type) {
  switch (type) {
    case EVENTLOG_SUCCESS:
      return "Success";
    case EVENTLOG_ERROR_TYPE:
      return "Error";
    case EVENTLOG_WARNING_TYPE:
      return "Warning";
    case EVENTLOG_INFORMATION_TYPE:
      return "Information";
    case EVENTLOG_AUDIT_SUCCESS:
      return "Audit Success";
    case EVENTLOG_AUDIT_FAILURE:
      return "Audit Failure";
    default:
      return "Unknown";
  }
}

bool RegisterMessageTable(std::string_view fileName, const std::vector<std::pair<DWORD, std::string>>& messages) {
  std::string key = FileKey(fileName);
  if (key.empty()) return false;
  auto db = Db();
  if (!db) return false;
  Transaction tx(*db, true);
  if (!tx.ok()) return false;
  Statement del(*db, "DELETE FROM messages WHERE file = ?1");
  if (!del.Bind(1, key).Run()) return false;
  for (const auto& [id, text] : messages) {
    Statement ins(*db, "INSERT OR REPLACE INTO messages(file, id, text) VALUES(?1, ?2, ?3)");
    if (!ins.Bind(1, key).Bind(2, static_cast<std::int64_t>(id)).Bind(3, text).Run()) return false;
  }
  return tx.Commit();
}

LONG RegisterSource(const std::string& source, const std::string& log, const std::string& messageFile,
                    DWORD typesSupported) {
  std::string path = std::string(kEventLogKey) + "\\" + log + "\\" + source;
  HKEY key;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(messageFile.c_str()),
                      static_cast<DWORD>(messageFile.size() + 1));
  if (rc == ERROR_SUCCESS) {
    rc = RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&typesSupported), 4);
  }
  RegCloseKey(key);
  return rc;
}

namespace {

// An entry's text, its source looked up as of the mark.
std::string FormatText(const std::string& source, DWORD eventId, const std::vector<std::string>& strings,
                       const registry::ChangeMark& mark) {
  std::string log, files, text;
  auto db = Db();
  if (db && FindSource(source, mark, log, &files)) {
    std::lock_guard lk(db->lock());
    if (LookupMessage(*db, files, eventId, text)) return win32::InsertStrings(text, strings);
  }
  char head[160];
  std::snprintf(head, sizeof head, "The description for Event ID ( %u ) in Source ( %s ) cannot be found.",
                static_cast<unsigned>(eventId & 0xFFFF), source.c_str());
  text = head;
  if (!strings.empty()) {
    text += " The following information is part of the event: ";
    for (std::size_t i = 0; i < strings.size(); ++i) {
      if (i) text += ", ";
      text += strings[i];
    }
    text += ".";
  }
  return text;
}

// Writes the entries of a log in one transaction, each at its report's time
// (one ahead of the clock as now: it would make the log's entries look older
// than they are) with room made for it as of then, by the log's limits as
// the group is written; an entry the log refuses gets ERROR_LOG_FILE_FULL
// and is left out. False when the group could not be written (nothing of it
// is then).
// A log that overwrites as needed has room made for the whole group at once:
// each entry's room is the next few of its oldest entries, so the group's
// entries together take the oldest ones their sizes add up to (one scan, one
// deletion). Not where a retention applies (each entry's time decides), nor
// for a group larger than the log (it overwrites entries of its own).
bool WriteGroup(const std::string& log, std::vector<std::pair<EVENTLOG_REPORT*, Entry>>& entries) {
  const Limits limits = LimitsOf(log, registry::CurrentChangeMark());  // read before the log's transaction: another database
  const std::int64_t now = orb::clk::WallMs();
  auto db = Db();
  if (!db) return false;
  Transaction tx(*db, true);
  if (!tx.ok()) return false;
  std::int64_t total = 0, record = 0;
  if (!LastWrite().Get(*db, log, total, record) && !ReadTotalAndNext(*db, log, total, record)) return false;
  std::int64_t groupSize = 0;  // of the entries the log does not refuse alone
  for (auto& entry : entries) {
    const auto size = static_cast<std::int64_t>(RecordSize(entry.second));
    if (size <= limits.maxSize) groupSize += size;
  }
  const bool roomAtOnce = limits.retention == 0 && groupSize <= limits.maxSize;
  if (roomAtOnce && groupSize > 0 && MakeRoom(*db, log, groupSize, limits, now, total) != ERROR_SUCCESS) return false;
  for (auto& [r, entry] : entries) {
    const std::int64_t at = std::min<std::int64_t>(r->TimeMs, now);
    const auto size = static_cast<std::int64_t>(RecordSize(entry));
    r->Result = size > limits.maxSize ? ERROR_LOG_FILE_FULL
                : roomAtOnce          ? ERROR_SUCCESS
                                      : MakeRoom(*db, log, size, limits, at, total);
    if (r->Result == ERROR_LOG_FILE_FULL) continue;  // refused alone
    if (r->Result != ERROR_SUCCESS) return false;
    Statement s(*db,
                "INSERT INTO entries(record, time, log, source, event, type, category, strings, data)"
                " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    const std::string blob = JoinStrings(entry.strings);
    s.Bind(1, record).Bind(2, at).Bind(3, log).Bind(4, entry.source).Bind(5, static_cast<std::int64_t>(r->EventId));
    s.Bind(6, static_cast<std::int64_t>(r->Type)).Bind(7, static_cast<std::int64_t>(r->Category));
    s.BindBlob(8, blob.data(), blob.size()).BindBlob(9, entry.data.data(), entry.data.size());
    if (!s.Run()) return false;
    total += size;
    ++record;
  }
  if (!tx.Commit()) return false;
  LastWrite().Keep(*db, log, total, record);
  return true;
}

}  // namespace

std::string FormatEventText(const std::string& source, DWORD eventId, const std::vector<std::string>& strings) {
  return FormatText(source, eventId, strings, registry::CurrentChangeMark());
}

std::size_t RecordSize(const Entry& entry) {
  std::size_t strings = 0;
  for (const std::string& s : entry.strings) strings += s.size() + 1;
  return (56 + entry.source.size() + 1 + strings + entry.data.size() + 3) / 4 * 4;
}

std::vector<Entry> ReadAll() {
  std::vector<Entry> entries;
  ReadAll(entries);
  return entries;
}

bool OpenDatabase(std::string* why) {
  if (Db()) return true;
  *why = Database::OpenFailure();
  return false;
}

bool ReadAll(std::vector<Entry>& entries) {
  entries.clear();
  auto db = Db();
  if (!db) return false;
  {
    Transaction tx(*db, false);
    if (!tx.ok()) return false;
    Statement s(*db,
                "SELECT record, time, log, source, event, type, category, strings, data FROM entries ORDER BY record");
    if (!s.ok()) return false;
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
      Entry e;
      e.record = s.Int(0);
      e.timeWrittenMs = s.Int(1);
      e.log = s.Text(2);
      e.source = s.Text(3);
      e.eventId = static_cast<DWORD>(s.Int(4));
      e.type = static_cast<WORD>(s.Int(5));
      e.category = static_cast<WORD>(s.Int(6));
      e.strings = SplitStrings(s.Blob(7));
      e.data = s.Blob(8);
      entries.push_back(std::move(e));
    }
    if (rc != SQLITE_DONE) {
      entries.clear();
      return false;
    }
  }
  const registry::ChangeMark mark = registry::CurrentChangeMark();  // one look at the registry for all
  for (Entry& e : entries) e.text = FormatText(e.source, e.eventId, e.strings, mark);
  return true;
}

}  // namespace orb::eventlog

using namespace orb::eventlog;

extern "C" HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source) {
  if (server && *server) {
    SetLastError(ERROR_INVALID_PARAMETER);  // only the local machine has an event log here
    return nullptr;
  }
  if (!source || !*source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string log;
  if (!FindSource(source, orb::registry::CurrentChangeMark(), log, nullptr)) log = "Application";  // as Windows does for unknown sources
  return orb::win32::InsertHandle(std::make_shared<EventSource>(source, log));
}

extern "C" BOOL DeregisterEventSource(HANDLE eventLog) {
  if (!orb::win32::LookupHandleAs<EventSource>(eventLog, orb::win32::ObjectKind::EventSource)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(eventLog);
}

extern "C" BOOL ReportEventsA(HANDLE eventLog, EVENTLOG_REPORT* reports, DWORD count) {
  if (count && !reports) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The entries of the well-formed reports; a report with strings or data
  // missing is refused alone before the log is touched.
  std::vector<std::pair<EVENTLOG_REPORT*, Entry>> entries;
  auto src = orb::win32::LookupHandleAs<EventSource>(eventLog, orb::win32::ObjectKind::EventSource);
  for (DWORD i = 0; i < count; ++i) {
    EVENTLOG_REPORT& r = reports[i];
    r.Result = !src ? ERROR_INVALID_HANDLE
               : (r.NumStrings && !r.Strings) || (r.DataSize && !r.RawData) ? ERROR_INVALID_PARAMETER
                                                                             : ERROR_SUCCESS;
    if (r.Result != ERROR_SUCCESS) continue;
    Entry& entry = entries.emplace_back(&r, Entry{}).second;
    for (WORD n = 0; n < r.NumStrings; ++n) entry.strings.emplace_back(r.Strings[n] ? r.Strings[n] : "");
    if (r.DataSize) entry.data.assign(static_cast<const char*>(r.RawData), r.DataSize);
    entry.source = src->source();
  }
  if (!src) {
    SetLastError(ERROR_INVALID_HANDLE);  // an empty group too
    return FALSE;
  }
  if (!entries.empty() && !WriteGroup(src->log(), entries)) {
    for (auto& e : entries) e.first->Result = ERROR_WRITE_FAULT;  // the group is written not at all
  }
  for (DWORD i = 0; i < count; ++i) {
    if (reports[i].Result != ERROR_SUCCESS) {
      SetLastError(reports[i].Result);
      return FALSE;
    }
  }
  return TRUE;
}

extern "C" BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID, WORD numStrings,
                             DWORD dataSize, LPCSTR* strings, LPVOID rawData) {
  EVENTLOG_REPORT report{orb::clk::WallMs(), type, category, eventId, numStrings, dataSize, strings, rawData, 0};
  return ReportEventsA(eventLog, &report, 1);
}
