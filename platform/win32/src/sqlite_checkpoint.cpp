#include "sqlite_checkpoint.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "win32/waitable.h"

namespace orb::win32::db {
namespace {

// Where a connection's log stands with its checkpoint.
enum Phase : int {
  kIdle,     // nothing asked
  kAsked,    // the thread has it to do, or is at it
  kCopied,   // the thread's checkpoint is done: the next commit copies what was left since
};

// A connection handed over: the path of its database, for the thread's own
// connection, and its phase. Kept to the process's end (the thread may
// still hold one whose connection was closed meanwhile), on a list that
// keeps them reachable.
struct Log {
  std::string path;
  std::atomic<bool> letGo{false};  // its folder let go: its file may be gone
  std::atomic<int> phase{kIdle};
  std::atomic<int> copiedTo{0};  // the log's pages the thread's checkpoint left copied
  Log* next = nullptr;
};
std::atomic<Log*> g_logs{nullptr};

// Held by the thread through each of its checkpoints, and by fork() from
// before it to after it: a child made while the thread was inside SQLite
// would find SQLite's locks (of the files this process has open, of their
// shared index) held by a thread it does not have. A fork waits for the
// checkpoint under way to end.
std::mutex g_checkpointing;

void HoldForksOffCheckpoints() {
  static const bool held = pthread_atfork([] { g_checkpointing.lock(); }, [] { g_checkpointing.unlock(); },
                                          [] { g_checkpointing.unlock(); }) == 0;
  (void)held;
}

// Copies the log's pages into the database, as far as readers let it, on
// the connection given (SQLite's own checkpoint, without waiting for
// anyone); the pages then copied, -1 when it did not run.
int Checkpoint(sqlite3* db) {
  int pages = 0, copied = 0;
  if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &pages, &copied) != SQLITE_OK) return -1;
  return copied;
}

// The thread of a process that checkpoints the logs asked of it, one at a
// time, each on a connection opened for it.
class Checkpointer {
 public:
  // `before`: the one of the process this one was forked from, if any
  // (kept reachable, as it was left).
  Checkpointer(int pid, Checkpointer* before) : pid_(pid), before_(before) {}
  int pid() const { return pid_; }

  // False when the thread could not be started: the caller checkpoints.
  bool Ask(Log* log) {
    std::lock_guard g(lock_);
    if (!started_) {
      pthread_attr_t attr;
      pthread_t thread;
      if (pthread_attr_init(&attr) != 0) return false;
      pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
      started_ = pthread_create(&thread, &attr, &Checkpointer::Main, this) == 0;
      pthread_attr_destroy(&attr);
      if (!started_) return false;
    }
    asked_.push_back(log);
    wake_.notify_one();
    return true;
  }

 private:
  static void* Main(void* self) {
    static_cast<Checkpointer*>(self)->Run();
    return nullptr;
  }

  void Run() {
    for (;;) {
      Log* log;
      {
        std::unique_lock l(lock_);
        wake_.wait(l, [&] { return !asked_.empty(); });
        log = asked_.front();
        asked_.pop_front();
      }
      // Opened for each checkpoint: a database removed meanwhile (its
      // machine root let go) is not opened again, nor kept open. A first
      // read opens the connection's view of the log.
      std::lock_guard checkpointing(g_checkpointing);
      if (log->letGo.load(std::memory_order_acquire)) {
        log->phase.store(kIdle, std::memory_order_release);
        continue;
      }
      sqlite3* db = nullptr;
      int copied = -1;
      if (sqlite3_open_v2(log->path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) ==
              SQLITE_OK &&
          sqlite3_exec(db, "PRAGMA synchronous=NORMAL; PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_OK)
        copied = Checkpoint(db);
      sqlite3_close(db);
      log->copiedTo.store(copied, std::memory_order_relaxed);
      log->phase.store(copied < 0 ? kIdle : kCopied, std::memory_order_release);
    }
  }

  const int pid_;
  [[maybe_unused]] Checkpointer* const before_;  // only kept
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Log*> asked_;
  bool started_ = false;
};

// This process's checkpointer. A child of fork() has none of its parent's
// threads, and may have been made while one of them held the parent's
// lock: it makes its own, the parent's is left as it was.
std::atomic<Checkpointer*> g_checkpointer{nullptr};

Checkpointer& TheCheckpointer() {
  const int me = CurrentProcessId();
  Checkpointer* current = g_checkpointer.load(std::memory_order_acquire);
  while (!current || current->pid() != me) {
    auto* made = new Checkpointer(me, current);
    if (g_checkpointer.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return *made;
    delete made;
  }
  return *current;
}

// Called by SQLite after each commit of the connection, with the pages its
// log then holds (no lock of the database held any more).
int Committed(void* arg, sqlite3* db, const char* name, int pages) {
  Log* log = static_cast<Log*>(arg);
  int phase = log->phase.load(std::memory_order_acquire);
  if (pages < kCheckpointPages) {
    // Short: started again since (or never long). A checkpoint the thread
    // did is done with.
    if (phase == kCopied) log->phase.store(kIdle, std::memory_order_relaxed);
    return SQLITE_OK;
  }
  if (phase == kCopied) {
    const int copiedTo = log->copiedTo.load(std::memory_order_relaxed);
    log->phase.store(kIdle, std::memory_order_relaxed);
    // What was committed while the thread copied: few pages, copied here
    // so that the next writer starts the log again.
    if (pages >= copiedTo && pages - copiedTo <= kCatchUpPages) {
      sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      return SQLITE_OK;
    }
    phase = kIdle;  // many: asked again
  }
  if (phase == kIdle) {
    log->phase.store(kAsked, std::memory_order_relaxed);
    if (!TheCheckpointer().Ask(log)) {
      log->phase.store(kIdle, std::memory_order_relaxed);
      pages = kMostPages;  // no thread to do it: done here, as SQLite would have done it
    }
  }
  // A log that grew long all the same (the thread held back, or failing)
  // is checkpointed here.
  if (pages >= kMostPages) sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

}  // namespace

void LetGoCheckpointsUnder(const std::string& folder) {
  const std::string prefix = folder + "/";
  for (Log* log = g_logs.load(std::memory_order_acquire); log; log = log->next)
    if (log->path.compare(0, prefix.size(), prefix) == 0) log->letGo.store(true, std::memory_order_release);
  // The thread holds this through each checkpoint: one under way ends first.
  std::lock_guard wait(g_checkpointing);
}

void CheckpointAside(Database& db) {
  const char* path = sqlite3_db_filename(db.handle(), "main");
  if (!path || !*path) return;  // in memory: nothing to checkpoint
  HoldForksOffCheckpoints();  // before the thread is made
  Log* log = new Log;
  log->path = path;
  log->next = g_logs.load(std::memory_order_relaxed);
  while (!g_logs.compare_exchange_weak(log->next, log, std::memory_order_release, std::memory_order_relaxed)) {
  }
  sqlite3_wal_hook(db.handle(), &Committed, log);
}

}  // namespace orb::win32::db
