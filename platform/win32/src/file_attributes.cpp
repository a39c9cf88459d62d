#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "file_internal.h"
#include "sqlite_db.h"
#include "win32/machine.h"
#include "win32/machine_paths.h"

namespace orb::win32::files {
namespace {

using db::Database;
using db::Statement;
using db::Transaction;

// One row per file with attributes or a creation time of its own. The inode
// is kept so that a row never applies to another file that later takes the
// same name by other means.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS attrs("
    " path TEXT PRIMARY KEY, inode INTEGER NOT NULL, attributes INTEGER NOT NULL, created INTEGER);";

std::shared_ptr<Database> Db() { return Database::OpenInRoot(machine::kFileAttributesDatabase, kSchema, {"attrs"}); }

// The table's key of a host path: relative to the root.
std::string Key(const std::string& host) {
  std::string root = machine::Root() + "/";
  if (host.compare(0, root.size(), root) == 0) return host.substr(root.size());
  return host;
}

struct Row {
  bool found = false;
  DWORD attributes = 0;
  bool hasCreated = false;
  std::int64_t created = 0;
};

Row Read(const std::string& host, const struct stat& st) {
  Row r;
  auto db = Db();
  if (!db) return r;
  std::lock_guard lk(db->lock());
  Statement s(*db, "SELECT attributes, created FROM attrs WHERE path = ?1 AND inode = ?2");
  s.Bind(1, Key(host)).Bind(2, static_cast<std::int64_t>(st.st_ino));
  if (s.Step() != SQLITE_ROW) return r;
  r.found = true;
  r.attributes = static_cast<DWORD>(s.Int(0));
  r.hasCreated = !s.IsNull(1);
  r.created = s.Int(1);
  return r;
}

DWORD DefaultAttributes(const struct stat& st) { return S_ISDIR(st.st_mode) ? 0 : FILE_ATTRIBUTE_ARCHIVE; }

bool Write(const std::string& host, const struct stat& st, DWORD attributes, const std::int64_t* created) {
  auto db = Db();
  if (!db) return false;
  Transaction tx(*db, true);
  if (!tx.ok()) return false;
  Row old;
  {
    Statement s(*db, "SELECT attributes, created FROM attrs WHERE path = ?1 AND inode = ?2");
    s.Bind(1, Key(host)).Bind(2, static_cast<std::int64_t>(st.st_ino));
    if (s.Step() == SQLITE_ROW) {
      old.found = true;
      old.hasCreated = !s.IsNull(1);
      old.created = s.Int(1);
    }
  }
  Statement w(*db, "INSERT OR REPLACE INTO attrs(path, inode, attributes, created) VALUES(?1, ?2, ?3, ?4)");
  w.Bind(1, Key(host)).Bind(2, static_cast<std::int64_t>(st.st_ino)).Bind(3, static_cast<std::int64_t>(attributes));
  if (created) {
    w.Bind(4, *created);
  } else if (old.hasCreated) {
    w.Bind(4, old.created);
  } else {
    w.BindNull(4);
  }
  return w.Run() && tx.Commit();
}

}  // namespace

DWORD ErrnoToError(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
      return ERROR_BUSY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

DWORD MissingError(const std::string& host) {
  std::size_t cut = host.rfind('/');
  if (cut == std::string::npos) return ERROR_PATH_NOT_FOUND;
  struct stat st;
  std::string parent = host.substr(0, cut);
  return (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD KeptAttributes(const std::string& host, const struct stat& st) {
  Row r = Read(host, st);
  return r.found ? (r.attributes & kKeptAttributes) : DefaultAttributes(st);
}

DWORD ReportedAttributes(const std::string& host, const struct stat& st) {
  DWORD a = KeptAttributes(host, st);
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

bool StoreAttributes(const std::string& host, const struct stat& st, DWORD attributes) {
  return Write(host, st, attributes & kKeptAttributes, nullptr);
}

std::int64_t CreationTime(const std::string& host, const struct stat& st) {
  Row r = Read(host, st);
  if (r.found && r.hasCreated) return r.created;
  struct statx sx;
  if (statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    struct timespec ts{static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
    return TimespecToFileTime(ts);
  }
  return TimespecToFileTime(st.st_ctim);
}

bool StoreCreationTime(const std::string& host, const struct stat& st, std::int64_t fileTime) {
  return Write(host, st, KeptAttributes(host, st), &fileTime);
}

void ForgetAttributes(const std::string& host) {
  auto db = Db();
  if (!db) return;
  Transaction tx(*db, true);
  std::string key = Key(host);
  Statement s(*db, "DELETE FROM attrs WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'");
  if (tx.ok() && s.Bind(1, key).Run()) tx.Commit();
}

void MoveAttributes(const std::string& from, const std::string& to) {
  auto db = Db();
  if (!db) return;
  Transaction tx(*db, true);
  std::string a = Key(from), b = Key(to);
  // A row already at the target belongs to the file that was replaced.
  Statement drop(*db, "DELETE FROM attrs WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'");
  Statement s(*db,
              "UPDATE attrs SET path = ?2 || substr(path, length(?1) + 1)"
              " WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'");
  if (tx.ok() && drop.Bind(1, b).Run() && s.Bind(1, a).Bind(2, b).Run()) tx.Commit();
}

std::int64_t TimespecToFileTime(const struct timespec& ts) {
  return kFileTimeUnixEpoch + static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

struct timespec FileTimeToTimespec(std::int64_t fileTime) {
  std::int64_t units = fileTime - kFileTimeUnixEpoch;
  std::int64_t sec = units / 10000000;
  std::int64_t rest = units % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --sec;
  }
  return timespec{static_cast<time_t>(sec), static_cast<long>(rest * 100)};
}

namespace {

struct OpenRecord {
  dev_t dev;
  ino_t ino;
  DWORD access;
  DWORD share;
};

struct OpenTable {
  std::mutex lock;
  std::map<std::uint64_t, OpenRecord> opens;
  std::uint64_t next = 1;
};

OpenTable& Opens() {
  static OpenTable* t = new OpenTable;
  return *t;
}

bool Conflicts(const OpenRecord& a, DWORD access, DWORD share) {
  // Execution counts as reading for the share modes.
  auto denied = [](DWORD acc, DWORD sh) {
    if (acc & kAccessExecute) acc |= kAccessRead;
    return ((acc & kAccessRead) && !(sh & FILE_SHARE_READ)) || ((acc & kAccessWrite) && !(sh & FILE_SHARE_WRITE)) ||
           ((acc & kAccessDelete) && !(sh & FILE_SHARE_DELETE));
  };
  return denied(access, a.share) || denied(a.access, share);
}

}  // namespace

bool RegisterOpen(dev_t dev, ino_t ino, DWORD access, DWORD share, std::uint64_t& token) {
  OpenTable& t = Opens();
  std::lock_guard lk(t.lock);
  for (const auto& [tok, r] : t.opens) {
    if (r.dev == dev && r.ino == ino && Conflicts(r, access, share)) return false;
  }
  token = t.next++;
  t.opens.emplace(token, OpenRecord{dev, ino, access, share});
  return true;
}

void UnregisterOpen(std::uint64_t token) {
  OpenTable& t = Opens();
  std::lock_guard lk(t.lock);
  t.opens.erase(token);
}

bool ShareBlocked(dev_t dev, ino_t ino, DWORD shareNeeded) {
  OpenTable& t = Opens();
  std::lock_guard lk(t.lock);
  for (const auto& [token, r] : t.opens) {
    if (r.dev == dev && r.ino == ino && (r.share & shareNeeded) != shareNeeded) return true;
  }
  return false;
}

bool OpenForExecution(dev_t dev, ino_t ino) {
  OpenTable& t = Opens();
  std::lock_guard lk(t.lock);
  for (const auto& [token, r] : t.opens) {
    if (r.dev == dev && r.ino == ino && (r.access & kAccessExecute)) return true;
  }
  return false;
}

bool OpenAttributesDatabase(std::string* why) {
  if (Db()) return true;
  *why = Database::OpenFailure();
  return false;
}

}  // namespace orb::win32::files
