#include "sqlite_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "sqlite_checkpoint.h"
#include "win32/machine.h"
#include "win32/machine_paths.h"
#include "win32/waitable.h"

namespace orb::win32::db {
namespace {

constexpr int kBusyTimeoutMs = 20000;
// Statements kept prepared per connection: more than its callers use at once
// of the texts they run (the rest are prepared for each use).
constexpr std::size_t kIdleStatements = 64;

struct Cache {
  std::mutex lock;
  pid_t pid = 0;
  std::map<std::string, std::shared_ptr<Database>> open;
};

Cache& TheCache() {
  static Cache* cache = new Cache;  // never destroyed: late users at exit stay safe
  return *cache;
}

// Why this thread's last open of a database failed.
thread_local std::string t_openFailure;

bool IsTheFile(const std::string& path, std::uint64_t inode) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_ino) == inode;
}

}  // namespace

Statement::Statement(Database& db, const char* sql) : db_(db), sql_(sql), stmt_(db.TakeStatement(sql)) {}

Statement::~Statement() {
  if (stmt_) db_.GiveBack(stmt_, sql_);
}

Statement& Statement::Bind(int index, std::int64_t value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  if (stmt_) sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindBlob(int index, const void* data, std::size_t size) {
  if (stmt_) sqlite3_bind_blob(stmt_, index, size ? data : "", static_cast<int>(size), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindNull(int index) {
  if (stmt_) sqlite3_bind_null(stmt_, index);
  return *this;
}

int Statement::Step() {
  if (!stmt_) return SQLITE_MISUSE;
  return sqlite3_step(stmt_);
}

bool Statement::Run() {
  int rc;
  while ((rc = Step()) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE;
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Text(int column) const {
  const unsigned char* t = sqlite3_column_text(stmt_, column);
  if (!t) return {};
  return std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string Statement::Blob(int column) const {
  const void* b = sqlite3_column_blob(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  if (!b || n <= 0) return {};
  return std::string(static_cast<const char*>(b), static_cast<std::size_t>(n));
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::shared_ptr<Database> Database::Open(const std::string& path, const char* schema,
                                         std::initializer_list<const char*> tables, Sync sync, Migration migrate) {
  return OpenAt(path, schema, tables, sync, migrate, false);
}

std::shared_ptr<Database> Database::OpenInRoot(const char* name, const char* schema,
                                               std::initializer_list<const char*> tables, Sync sync,
                                               Migration migrate) {
  return OpenAt(machine::Root() + "/" + name, schema, tables, sync, migrate, true);
}

std::shared_ptr<Database> Database::OpenAt(const std::string& path, const char* schema,
                                           std::initializer_list<const char*> tables, Sync sync, Migration migrate,
                                           bool inRoot) {
  t_openFailure.clear();
  Cache& c = TheCache();
  std::lock_guard lk(c.lock);
  pid_t me = CurrentProcessId();
  if (c.pid != me) {
    // Connections inherited from the parent process belong to it: they are
    // left alone (neither used nor closed) and this process opens its own.
    for (auto& [p, db] : c.open) new std::shared_ptr<Database>(std::move(db));
    c.open.clear();
    c.pid = me;
  }
  if (auto it = c.open.find(path); it != c.open.end() && IsTheFile(path, it->second->inode_)) return it->second;
  // A database removed or replaced since it was opened (a machine root made
  // afresh at the same place, or removed and left for another) is let go:
  // this one is opened again, the others are not used any more.
  std::erase_if(c.open, [](const auto& entry) { return !IsTheFile(entry.first, entry.second->inode_); });
  // One of the machine root's is opened in its layout, made again if the
  // root went (removed, or made afresh) since it was last walked.
  if (inRoot) machine::EnsureLayout();

  // A new database is the owner's alone (its journal files take its mode).
  if (int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
  std::shared_ptr<Database> db(new Database);
  static std::uint64_t serials = 0;  // under the cache's lock
  db->serial_ = ++serials;
  // Why it is not used: what was being done, and SQLite's own words.
  auto failed = [&](const char* doing) {
    t_openFailure = path + ": " + doing + ": " + (db->db_ ? sqlite3_errmsg(db->db_) : "out of memory");
    return nullptr;
  };
  // SQLite's count of the memory it holds is read by nothing here: it is
  // not kept (each of SQLite's allocations would take a lock of the whole
  // process to count it). Set before SQLite's first use in the process; when
  // something else used it first, its count stays.
  static const bool uncounted = (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0), true);
  (void)uncounted;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(path.c_str(), &db->db_, flags, nullptr) != SQLITE_OK) return failed("open");
  sqlite3_busy_timeout(db->db_, kBusyTimeoutMs);
  // Switching a new database to WAL, or creating the schema, while another
  // process does the same can be refused as busy without the busy handler
  // being asked: such steps are tried again for as long as it would wait.
  // So is the sound check: a database too busy to be looked at is not a
  // damaged one.
  auto retried = [&](auto step) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
      const int rc = step() & 0xFF;
      if (rc == SQLITE_OK) return true;
      if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  auto exec = [&](const char* sql) { return db->Exec(sql) ? SQLITE_OK : sqlite3_errcode(db->db_); };
  if (!retried([&] { return exec("PRAGMA journal_mode=WAL"); })) return failed("switching to WAL");
  if (!retried([&] { return exec(sync == Sync::kEveryCommit ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL"); }))
    return failed("setting its syncing");
  std::string why;
  if (!retried([&] { return db->Sound(tables, &why); })) {
    t_openFailure = path + ": " + why;
    return nullptr;
  }
  if (!retried([&] {
        Transaction tx(*db, true);
        if (tx.ok() && db->Exec(schema) && (!migrate || migrate(*db)) && tx.Commit()) return SQLITE_OK;
        const int rc = sqlite3_errcode(db->db_);
        return rc == SQLITE_OK ? SQLITE_ERROR : rc;  // a migration that failed on its own
      }))
    return failed("laying out its tables");
  struct stat st;
  if (stat(path.c_str(), &st) == 0) db->inode_ = static_cast<std::uint64_t>(st.st_ino);
  c.open.emplace(path, db);
  return db;
}

int Database::Sound(std::initializer_list<const char*> tables, std::string* why) {
  // What a step that could not look answered (busy, say: no damage found).
  auto notLooked = [&](int rc) {
    *why = std::string("checking it: ") + sqlite3_errmsg(db_);
    return rc;
  };
  Transaction tx(*this, false);
  if (!tx.ok()) return notLooked(sqlite3_errcode(db_));
  Statement check(*this, "PRAGMA integrity_check(1)");
  if (const int rc = check.Step(); rc != SQLITE_ROW) {
    if ((rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB) {
      *why = std::string("damaged: ") + sqlite3_errmsg(db_);
      return rc;
    }
    return notLooked(rc);
  }
  if (check.Text(0) != "ok") {
    *why = "damaged: integrity check: " + check.Text(0);
    return SQLITE_CORRUPT;
  }
  std::size_t present = 0;
  std::string missing;
  for (const char* table : tables) {
    Statement s(*this, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
    s.Bind(1, table);
    if (const int rc = s.Step(); rc != SQLITE_ROW) return notLooked(rc);
    if (s.Int(0) > 0)
      ++present;
    else
      missing += std::string(missing.empty() ? "" : ", ") + table;
  }
  if (present == 0 || present == tables.size()) return SQLITE_OK;
  *why = "damaged: tables missing: " + missing;
  return SQLITE_CORRUPT;
}

std::string Database::OpenFailure() { return t_openFailure; }

void Database::CloseUnder(const std::string& folder) {
  Cache& c = TheCache();
  std::vector<std::shared_ptr<Database>> closing;
  {
    std::lock_guard lk(c.lock);
    if (c.pid != CurrentProcessId()) return;  // the connections are the parent's
    const std::string prefix = folder + "/";
    for (auto it = c.open.begin(); it != c.open.end();) {
      if (it->first.compare(0, prefix.size(), prefix) == 0) {
        closing.push_back(std::move(it->second));
        it = c.open.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Closed here, outside the cache's lock, unless a user still holds one;
  // the checkpoint thread lets their files be.
  closing.clear();
  LetGoCheckpointsUnder(folder);
}

Database::~Database() {
  for (auto& [sql, stmts] : idle_)
    for (sqlite3_stmt* stmt : stmts) sqlite3_finalize(stmt);
  if (db_) sqlite3_close_v2(db_);
}

sqlite3_stmt* Database::TakeStatement(const char* sql) {
  {
    std::lock_guard g(idleLock_);
    if (auto it = idle_.find(std::string_view(sql)); it != idle_.end() && !it->second.empty()) {
      sqlite3_stmt* stmt = it->second.back();
      it->second.pop_back();
      --idleCount_;
      return stmt;
    }
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return stmt;
}

void Database::GiveBack(sqlite3_stmt* stmt, const char* sql) {
  // Reset, it holds no read of the database any more; unbound, the next
  // user finds no value of this one's.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  {
    std::lock_guard g(idleLock_);
    // Kept under the caller's text, not the one SQLite holds (which leaves
    // out what follows the first statement): the next caller asks by it.
    // A text stays once kept (with no statement while its one is in use),
    // so that giving one back and taking it again allocate nothing; texts
    // left with none are let go once they are many.
    if (idleCount_ < kIdleStatements) {
      auto it = idle_.find(std::string_view(sql));
      if (it == idle_.end()) {
        if (idle_.size() >= 4 * kIdleStatements)
          std::erase_if(idle_, [](const auto& kept) { return kept.second.empty(); });
        it = idle_.emplace(sql, std::vector<sqlite3_stmt*>()).first;
      }
      it->second.push_back(stmt);
      ++idleCount_;
      return;
    }
  }
  sqlite3_finalize(stmt);
}

bool Database::Exec(const char* sql) {
  // journal_mode answers with a row; sqlite3_exec takes care of that.
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Database::CommitMark(std::int64_t* mark) {
  // The WAL index's header, kept twice at the start of its first region:
  // a committer writes the second copy, then the first; a reader takes the
  // first, then the second, and trusts them only when they agree. Its last
  // eight bytes are the checksum of the rest, which holds the count of
  // commits, the log's last frame and its salts: it moves with every commit.
  constexpr std::size_t kHeader = 48, kChecksumAt = 40, kInitialisedAt = 12;
  bool ok = false;
  sqlite3_mutex* m = sqlite3_db_mutex(db_);
  sqlite3_mutex_enter(m);
  sqlite3_file* file = nullptr;
  void volatile* region = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file && file->pMethods &&
      file->pMethods->iVersion >= 2 && file->pMethods->xShmMap(file, 0, 32 * 1024, 0, &region) == SQLITE_OK &&
      region) {
    const volatile unsigned char* header = static_cast<const volatile unsigned char*>(region);
    unsigned char first[kHeader], second[kHeader];
    for (std::size_t i = 0; i < kHeader; ++i) first[i] = header[i];
    std::atomic_thread_fence(std::memory_order_acquire);
    for (std::size_t i = 0; i < kHeader; ++i) second[i] = header[kHeader + i];
    if (std::memcmp(first, second, kHeader) == 0 && first[kInitialisedAt] != 0) {
      std::memcpy(mark, first + kChecksumAt, sizeof *mark);
      ok = true;
    }
  }
  sqlite3_mutex_leave(m);
  return ok;
}

std::int64_t Database::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

int Database::Changes() const { return sqlite3_changes(db_); }

Transaction::Transaction(Database& db, bool write) : db_(db), guard_(db.lock()) {
  begun_ = Statement(db_, write ? "BEGIN IMMEDIATE" : "BEGIN").Run();
}

Transaction::~Transaction() {
  if (begun_ && !done_) Statement(db_, "ROLLBACK").Run();
}

bool Transaction::Commit() {
  if (!begun_ || done_) return false;
  done_ = true;
  if (Statement(db_, "COMMIT").Run()) return true;
  Statement(db_, "ROLLBACK").Run();
  return false;
}

}  // namespace orb::win32::db
