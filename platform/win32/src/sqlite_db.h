// Small wrapper over the SQLite databases that a machine keeps under its root
// (registry, event log, file attributes).
//
// Every database is opened in WAL mode with a busy time-out, so that several
// processes of the machine share it and a process killed in the middle of a
// write leaves only whole transactions behind. A committed transaction
// survives its process killed at once either way (the log is in the
// system's file cache); how much it survives a crash of the system itself is
// the database's own choice (Sync).
// One connection per database and process; a connection inherited through
// fork() is never used again (the child opens its own).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orb::win32::db {

class Database;

// When a database's commits reach the disk.
enum class Sync {
  // Each commit is synced before it returns: a commit survives a crash of
  // the system (the registry, the file attributes).
  kEveryCommit,
  // Commits are synced with the log at each checkpoint: a crash of the
  // system may lose the last commits before one, never a commit's part nor
  // an older commit (the event log, written by calls as they come and go).
  kAtCheckpoint,
};

// A statement of the database's connection. The connection keeps the
// statements it prepared and hands one back for the same text once its last
// user is done with it (reset, its values unbound): each Statement behaves
// as one prepared for it alone.
class Statement {
 public:
  Statement(Database& db, const char* sql);  // the text outlives the statement
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, std::string_view text);
  Statement& BindBlob(int index, const void* data, std::size_t size);
  Statement& BindNull(int index);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  // Runs the statement to its end; true when it finished without error.
  bool Run();

  std::int64_t Int(int column) const;
  std::string Text(int column) const;
  std::string Blob(int column) const;
  bool IsNull(int column) const;

 private:
  Database& db_;
  const char* sql_;  // the caller's text, which outlives the statement: kept under it once done with
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Brings a database laid out by an earlier release to the schema's layout,
  // in the transaction that ran the schema, where the schema alone cannot
  // (a table made again); true when done, or when there was nothing to do.
  using Migration = bool (*)(Database& db);
  // The database at a host path, opened (and its schema created, then
  // migrated) on first use in this process. A database found damaged when
  // it is opened is not used (null): one that fails SQLite's integrity
  // check, or one already laid out that lacks one of the tables its schema
  // makes (lost, not yet to be made).
  static std::shared_ptr<Database> Open(const std::string& path, const char* schema,
                                        std::initializer_list<const char*> tables = {},
                                        Sync sync = Sync::kEveryCommit, Migration migrate = nullptr);
  // A database of the machine root (a file name such as "registry.db"), as
  // Open gives it. The root's layout is checked (and made) only while this
  // process has no connection to the file there: a database used over and
  // over costs one look at its file, not a walk through the layout each time.
  static std::shared_ptr<Database> OpenInRoot(const char* name, const char* schema,
                                              std::initializer_list<const char*> tables = {},
                                              Sync sync = Sync::kEveryCommit, Migration migrate = nullptr);
  // Lets go of this process's databases below a folder (a machine root no
  // longer used): each closes once the last user still holding it is done.
  static void CloseUnder(const std::string& folder);
  // Why this thread's last Open that gave null failed: the path, what was
  // being done and SQLite's words ("...: damaged: ..." for a damaged one).
  static std::string OpenFailure();

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* handle() const { return db_; }
  // Tells this process's connections apart: each opened gets its own (from 1).
  std::uint64_t serial() const { return serial_; }
  // Held for the whole of a transaction by the thread that runs it.
  std::recursive_mutex& lock() { return lock_; }
  bool Exec(const char* sql);
  // A value that moves with every commit to the database, by any connection
  // of any process, read from the log's shared index as SQLite itself reads
  // it (no lock taken, no system call); false when it cannot be read so
  // (not in WAL mode yet, or a commit being published at that moment).
  bool CommitMark(std::int64_t* mark);
  std::int64_t LastInsertId() const;
  int Changes() const;

 private:
  friend class Statement;
  Database() = default;
  // A statement of the text not in use, or a new one (null when it cannot
  // be prepared); given back once done with, and kept for the next user of
  // the same text.
  sqlite3_stmt* TakeStatement(const char* sql);
  void GiveBack(sqlite3_stmt* stmt, const char* sql);
  // SQLITE_OK when the integrity check passes and the tables are all there
  // or none is; otherwise the code of the step that failed (SQLITE_BUSY: it
  // could not look), or SQLITE_CORRUPT for damage found, and why.
  int Sound(std::initializer_list<const char*> tables, std::string* why);
  // Open's work; a database of the machine root (inRoot) has the root's
  // layout checked and made first when this process has no connection to it.
  static std::shared_ptr<Database> OpenAt(const std::string& path, const char* schema,
                                          std::initializer_list<const char*> tables, Sync sync, Migration migrate,
                                          bool inRoot);
  sqlite3* db_ = nullptr;
  std::uint64_t serial_ = 0;
  std::uint64_t inode_ = 0;  // of the file opened, to notice a file replaced under the same path
  std::recursive_mutex lock_;
  // The prepared statements not in use, by their text, and how many.
  std::mutex idleLock_;
  std::map<std::string, std::vector<sqlite3_stmt*>, std::less<>> idle_;
  std::size_t idleCount_ = 0;
};

// A write (BEGIN IMMEDIATE) or read transaction; rolled back unless committed.
class Transaction {
 public:
  Transaction(Database& db, bool write);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool ok() const { return begun_; }
  bool Commit();

 private:
  Database& db_;
  std::unique_lock<std::recursive_mutex> guard_;
  bool begun_ = false;
  bool done_ = false;
};

}  // namespace orb::win32::db
