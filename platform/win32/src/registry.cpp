#include "win32/registry.h"
#include "win32/registry_failure.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "bytes/bytes.h"
#include "bytes/text_case.h"
#include "sqlite_db.h"
#include "win32/clock.h"
#include "win32/filetime.h"
#include "win32/machine_paths.h"
#include "win32/scoped_key.h"

namespace orb::registry {
namespace {

using win32::db::Database;
using win32::db::Statement;
using win32::db::Transaction;

constexpr std::int64_t kLocalMachineId = 1;
constexpr std::int64_t kCurrentUserId = 2;

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    " class TEXT NOT NULL DEFAULT '', denied INTEGER NOT NULL DEFAULT 0, written INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " seq INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES"
    " (1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'), (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER');"
    // The keys that every machine has, laid out with the registry (and again
    // when a process first opens it).
    "INSERT OR IGNORE INTO keys(parent, name, fold) VALUES"
    " (1, 'HARDWARE', 'HARDWARE'), (1, 'SOFTWARE', 'SOFTWARE'), (1, 'SYSTEM', 'SYSTEM'), (2, 'Software', 'SOFTWARE');"
    "INSERT OR IGNORE INTO keys(parent, name, fold)"
    " SELECT id, 'Classes', 'CLASSES' FROM keys WHERE parent = 1 AND fold = 'SOFTWARE';"
    "INSERT OR IGNORE INTO keys(parent, name, fold)"
    " SELECT id, 'CurrentControlSet', 'CURRENTCONTROLSET' FROM keys WHERE parent = 1 AND fold = 'SYSTEM';"
    "INSERT OR IGNORE INTO keys(parent, name, fold)"
    " SELECT k.id, c.name, c.fold FROM keys k JOIN keys s ON k.parent = s.id"
    "  JOIN (SELECT 'Control' AS name, 'CONTROL' AS fold UNION ALL SELECT 'Services', 'SERVICES') c"
    " WHERE s.parent = 1 AND s.fold = 'SYSTEM' AND k.fold = 'CURRENTCONTROLSET';";

// Every key below a given one, the key itself included.
#define ORB_SUBTREE "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id) "

struct OpenKey {
  std::int64_t id;
  REGSAM access;
};

struct KeyTable {
  std::mutex lock;
  std::unordered_map<UINT_PTR, OpenKey> keys;
  UINT_PTR next = 0x1000;
};

KeyTable& Keys() {
  static KeyTable* t = new KeyTable;
  return *t;
}

using orb::bytes::Upper;

std::int64_t NowFileTime() { return win32::WallMsToFileTime(orb::clk::WallMs()); }

std::shared_ptr<Database> Db() { return Database::OpenInRoot(machine::kRegistryDatabase, kSchema, {"keys", "vals"}); }

REGSAM Expand(REGSAM access) { return (access & MAXIMUM_ALLOWED) ? KEY_ALL_ACCESS : access; }

LONG Walk(Database& db, const OpenKey& base, const char* subKey, bool create, const char* keyClass, REGSAM desired,
          std::int64_t& id, DWORD* disposition);

// HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes, one of the
// standard keys; finding it creates nothing.
LONG ResolveClassesRoot(OpenKey& out) {
  auto db = Db();
  if (!db) return ERROR_REGISTRY_IO_FAILED;
  Transaction tx(*db, false);
  if (!tx.ok()) return ERROR_REGISTRY_IO_FAILED;
  std::int64_t id;
  LONG rc = Walk(*db, {kLocalMachineId, KEY_ALL_ACCESS}, "SOFTWARE\\Classes", false, nullptr, KEY_READ, id, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  out = {id, KEY_ALL_ACCESS};
  return ERROR_SUCCESS;
}

// The key and access of a handle.
LONG Resolve(HKEY key, OpenKey& out) {
  auto v = reinterpret_cast<UINT_PTR>(key);
  if (key == HKEY_CLASSES_ROOT) return ResolveClassesRoot(out);
  if (key == HKEY_LOCAL_MACHINE) {
    out = {kLocalMachineId, KEY_ALL_ACCESS};
    return ERROR_SUCCESS;
  }
  if (key == HKEY_CURRENT_USER) {
    out = {kCurrentUserId, KEY_ALL_ACCESS};
    return ERROR_SUCCESS;
  }
  KeyTable& t = Keys();
  std::lock_guard lk(t.lock);
  auto it = t.keys.find(v);
  if (it == t.keys.end()) return ERROR_INVALID_HANDLE;
  out = it->second;
  return ERROR_SUCCESS;
}

HKEY NewHandle(std::int64_t id, REGSAM access) {
  KeyTable& t = Keys();
  std::lock_guard lk(t.lock);
  UINT_PTR v;
  do {
    v = t.next;
    t.next += 4;
    if (t.next >= 0x40000000u) t.next = 0x1000;
  } while (t.keys.count(v));
  t.keys.emplace(v, OpenKey{id, access});
  return reinterpret_cast<HKEY>(v);
}

bool KeyExists(Database& db, std::int64_t id) {
  Statement s(db, "SELECT 1 FROM keys WHERE id = ?1");
  s.Bind(1, id);
  return s.Step() == SQLITE_ROW;
}

bool SplitPath(const char* subKey, std::vector<std::string>& parts) {
  parts.clear();
  if (!subKey) return true;
  std::string_view p(subKey);
  if (!p.empty() && p[0] == '\\') return false;
  std::size_t pos = 0;
  while (pos <= p.size()) {
    std::size_t next = p.find('\\', pos);
    if (next == std::string_view::npos) next = p.size();
    if (next > pos) parts.emplace_back(p.substr(pos, next - pos));
    pos = next + 1;
  }
  return true;
}

// Finds a direct subkey: its id and denied access, or false.
bool FindChild(Database& db, std::int64_t parent, const std::string& name, std::int64_t& id, DWORD& denied) {
  Statement s(db, "SELECT id, denied FROM keys WHERE parent = ?1 AND fold = ?2");
  s.Bind(1, parent).Bind(2, Upper(name));
  if (s.Step() != SQLITE_ROW) return false;
  id = s.Int(0);
  denied = static_cast<DWORD>(s.Int(1));
  return true;
}

bool Touch(Database& db, std::int64_t id) {
  Statement s(db, "UPDATE keys SET written = ?2 WHERE id = ?1");
  return s.Bind(1, id).Bind(2, NowFileTime()).Run();
}

// Walks (and with create, makes) a path below a handle's key.
LONG Walk(Database& db, const OpenKey& base, const char* subKey, bool create, const char* keyClass, REGSAM desired,
          std::int64_t& id, DWORD* disposition) {
  std::vector<std::string> parts;
  if (!SplitPath(subKey, parts)) return ERROR_BAD_PATHNAME;
  if (!KeyExists(db, base.id)) return ERROR_KEY_DELETED;
  id = base.id;
  DWORD denied = 0;
  bool created = false;
  for (const std::string& part : parts) {
    if (part.size() > 255) return ERROR_INVALID_PARAMETER;
    std::int64_t child;
    DWORD childDenied;
    if (FindChild(db, id, part, child, childDenied)) {
      id = child;
      denied = childDenied;
      continue;
    }
    if (!create) return ERROR_FILE_NOT_FOUND;
    if (!(base.access & KEY_CREATE_SUB_KEY) || (denied & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    Statement ins(db, "INSERT INTO keys(parent, name, fold, written) VALUES(?1, ?2, ?3, ?4)");
    ins.Bind(1, id).Bind(2, part).Bind(3, Upper(part)).Bind(4, NowFileTime());
    if (!ins.Run()) return ERROR_REGISTRY_IO_FAILED;
    id = db.LastInsertId();
    denied = 0;
    created = true;
  }
  if (created && keyClass && *keyClass) {
    Statement s(db, "UPDATE keys SET class = ?2 WHERE id = ?1");
    if (!s.Bind(1, id).Bind(2, std::string_view(keyClass)).Run()) return ERROR_REGISTRY_IO_FAILED;
  }
  if (!created && (Expand(desired) & denied)) return ERROR_ACCESS_DENIED;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

// Runs fn(db, key) in one transaction on the key of a handle that has the
// needed access.
template <class Fn>
LONG WithKey(HKEY key, REGSAM needed, bool write, Fn fn) {
  OpenKey k;
  if (LONG rc = Resolve(key, k); rc != ERROR_SUCCESS) return rc;
  if ((k.access & needed) != needed) return ERROR_ACCESS_DENIED;
  auto db = Db();
  if (!db) return ERROR_REGISTRY_IO_FAILED;
  Transaction tx(*db, write);
  if (!tx.ok()) return ERROR_REGISTRY_IO_FAILED;
  if (!KeyExists(*db, k.id)) return ERROR_KEY_DELETED;
  LONG rc = fn(*db, k);
  if (rc != ERROR_SUCCESS) return rc;
  return tx.Commit() ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

// Copies a name into a caller's buffer of *chars characters (NUL included).
LONG PutName(const std::string& name, LPSTR buffer, LPDWORD chars) {
  if (!chars) return ERROR_INVALID_PARAMETER;
  if (!buffer || name.size() + 1 > *chars) {
    if (!buffer) *chars = static_cast<DWORD>(name.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Copies value data into a caller's buffer of *bytes bytes.
LONG PutData(const std::string& data, LPBYTE buffer, LPDWORD bytes) {
  if (!bytes) return buffer ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD have = *bytes;
  *bytes = static_cast<DWORD>(data.size());
  if (!buffer) return ERROR_SUCCESS;
  if (data.size() > have) return ERROR_MORE_DATA;
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  return ERROR_SUCCESS;
}

void PutFileTime(std::int64_t ft, FILETIME* out) {
  if (!out) return;
  out->dwLowDateTime = static_cast<DWORD>(ft);
  out->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ft) >> 32);
}

LONG DeleteSubtree(Database& db, std::int64_t id, bool includeSelf) {
  // The key's own values go in both cases; the key itself only with includeSelf.
  Statement v(db, ORB_SUBTREE "DELETE FROM vals WHERE key IN t");
  if (!v.Bind(1, id).Run()) return ERROR_REGISTRY_IO_FAILED;
  Statement k(db, ORB_SUBTREE "DELETE FROM keys WHERE id IN t AND (?2 OR id != ?1)");
  if (!k.Bind(1, id).Bind(2, includeSelf ? 1 : 0).Run()) return ERROR_REGISTRY_IO_FAILED;
  return ERROR_SUCCESS;
}

}  // namespace

LONG SetKeyDenied(HKEY root, const std::string& subKey, DWORD deniedAccess) {
  HKEY key;
  LONG rc = RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = WithKey(key, 0, true, [&](Database& db, const OpenKey& k) -> LONG {
    Statement s(db, "UPDATE keys SET denied = ?2 WHERE id = ?1");
    return s.Bind(1, k.id).Bind(2, static_cast<std::int64_t>(deniedAccess)).Run() ? ERROR_SUCCESS
                                                                                   : ERROR_REGISTRY_IO_FAILED;
  });
  RegCloseKey(key);
  return rc;
}

std::vector<std::string> SplitMultiString(const std::string& data) {
  std::vector<std::string> items;
  std::string d = data;
  if (!d.empty() && d.back() == '\0') d.pop_back();  // the list's own terminator
  std::size_t pos = 0;
  while (pos < d.size()) {
    std::size_t end = d.find('\0', pos);
    if (end == std::string::npos) end = d.size();
    items.push_back(d.substr(pos, end - pos));
    pos = end + 1;
  }
  return items;
}

LONG AppendToMultiString(HKEY root, const std::string& subKey, const std::string& valueName,
                         const std::vector<std::string>& items) {
  return WithKey(root, 0, true, [&](Database& db, const OpenKey& k) -> LONG {
    std::int64_t id;
    LONG rc = Walk(db, k, subKey.c_str(), true, nullptr, KEY_SET_VALUE | KEY_QUERY_VALUE, id, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::string> list;
    Statement q(db, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
    q.Bind(1, id).Bind(2, Upper(valueName));
    if (q.Step() == SQLITE_ROW) {
      if (q.Int(0) != REG_MULTI_SZ) return ERROR_INVALID_DATATYPE;
      list = SplitMultiString(q.Blob(1));
    }
    list.insert(list.end(), items.begin(), items.end());
    std::string data;
    for (const std::string& item : list) {
      data += item;
      data += '\0';
    }
    data += '\0';
    Statement w(db,
                "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    w.Bind(1, id).Bind(2, valueName).Bind(3, Upper(valueName)).Bind(4, static_cast<std::int64_t>(REG_MULTI_SZ));
    w.BindBlob(5, data.data(), data.size());
    if (!w.Run()) return ERROR_REGISTRY_IO_FAILED;
    return Touch(db, id) ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
  });
}

LONG OpenKernelKey(const std::string& kernelPath, REGSAM access, bool create, PHKEY key) {
  static const char kMachine[] = "\\REGISTRY\\MACHINE";
  constexpr std::size_t n = sizeof kMachine - 1;
  if (kernelPath.size() < n || Upper(kernelPath.substr(0, n)) != kMachine ||
      (kernelPath.size() > n && kernelPath[n] != '\\')) {
    return ERROR_PATH_NOT_FOUND;
  }
  std::string rest = kernelPath.size() > n ? kernelPath.substr(n + 1) : std::string();
  if (create) return RegCreateKeyExA(HKEY_LOCAL_MACHINE, rest.c_str(), 0, nullptr, 0, access, nullptr, key, nullptr);
  return RegOpenKeyExA(HKEY_LOCAL_MACHINE, rest.c_str(), 0, access, key);
}

long long CountKeys() {
  auto db = Db();
  if (!db) return -1;
  std::lock_guard lk(db->lock());
  Statement s(*db, "SELECT count(*) FROM keys");
  if (s.Step() != SQLITE_ROW) return -1;
  return s.Int(0);
}

ChangeMark CurrentChangeMark() {
  auto db = Db();
  if (!db) return {};
  // What was committed, from the log's shared index: no transaction begun
  // (its locks are two system calls, and a report to the event log takes
  // two marks). Unreadable so (a commit being published), the mark is
  // invalid: what it guards is read again.
  std::int64_t committed = 0;
  if (!db->CommitMark(&committed)) return {};
  return {db->serial(), committed, sqlite3_total_changes64(db->handle())};
}

std::string OpenFailure() { return Database::OpenFailure(); }

bool CheckIntegrity() {
  auto db = Db();
  if (!db) return false;
  std::lock_guard lk(db->lock());
  Statement s(*db, "PRAGMA integrity_check");
  return s.Step() == SQLITE_ROW && s.Text(0) == "ok";
}

}  // namespace orb::registry

using namespace orb::registry;
using orb::win32::db::Database;
using orb::win32::db::Statement;
using orb::win32::db::Transaction;

extern "C" LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR keyClass, DWORD, REGSAM desired,
                                SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::int64_t id = 0;
  REGSAM access = Expand(desired);
  LONG rc = WithKey(key, 0, true, [&](Database& db, const OpenKey& k) {
    return Walk(db, k, subKey, true, keyClass, desired, id, disposition);
  });
  if (rc != ERROR_SUCCESS) return rc;
  *result = NewHandle(id, access);
  return ERROR_SUCCESS;
}

extern "C" LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  return RegCreateKeyExA(key, subKey, 0, nullptr, 0, MAXIMUM_ALLOWED, nullptr, result, nullptr);
}

extern "C" LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::int64_t id = 0;
  LONG rc = WithKey(key, 0, false, [&](Database& db, const OpenKey& k) {
    return Walk(db, k, subKey, false, nullptr, desired, id, nullptr);
  });
  if (rc != ERROR_SUCCESS) return rc;
  *result = NewHandle(id, Expand(desired));
  return ERROR_SUCCESS;
}

extern "C" LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  return RegOpenKeyExA(key, subKey, 0, MAXIMUM_ALLOWED, result);
}

extern "C" LONG RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  KeyTable& t = Keys();
  std::lock_guard lk(t.lock);
  return t.keys.erase(reinterpret_cast<UINT_PTR>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace orb::registry {

LONG ScopedKey::Open(HKEY root, const std::string& subKey, REGSAM access) {
  LONG rc = RegOpenKeyExA(root, subKey.c_str(), 0, access, Receive());
  if (rc != ERROR_SUCCESS) key_ = nullptr;
  return rc;
}

LONG ScopedKey::Create(HKEY root, const std::string& subKey, REGSAM access, LPDWORD disposition) {
  LONG rc = RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, 0, access, nullptr, Receive(), disposition);
  if (rc != ERROR_SUCCESS) key_ = nullptr;
  return rc;
}

LONG QueryDword(HKEY key, const char* name, DWORD* out) {
  BYTE data[4];
  DWORD type = 0, size = sizeof data;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, data, &size);
  if (rc == ERROR_MORE_DATA) return ERROR_INVALID_DATATYPE;  // longer than any REG_DWORD
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_DWORD || size != sizeof data) return ERROR_INVALID_DATATYPE;
  *out = bytes::GetLe32(data);
  return ERROR_SUCCESS;
}

LONG QueryText(HKEY key, const char* name, DWORD limit, std::string* out) {
  std::string data(limit, '\0');
  DWORD type = 0, size = limit;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATATYPE;
  data.resize(size);
  *out = data.substr(0, data.find('\0'));
  return ERROR_SUCCESS;
}

}  // namespace orb::registry

extern "C" LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  return WithKey(key, 0, true, [&](Database& db, const OpenKey& k) -> LONG {
    std::int64_t id;
    LONG rc = Walk(db, k, subKey, false, nullptr, DELETE, id, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    if (id == kLocalMachineId || id == kCurrentUserId) return ERROR_ACCESS_DENIED;
    Statement children(db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    if (children.Bind(1, id).Step() == SQLITE_ROW) return ERROR_ACCESS_DENIED;
    return DeleteSubtree(db, id, true);
  });
}

extern "C" LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) {
  return WithKey(key, 0, true, [&](Database& db, const OpenKey& k) -> LONG {
    std::int64_t id;
    bool whole = subKey && *subKey;
    LONG rc = Walk(db, k, subKey, false, nullptr, whole ? DELETE : 0, id, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    if (!whole && (k.access & (KEY_SET_VALUE | KEY_ENUMERATE_SUB_KEYS)) != (KEY_SET_VALUE | KEY_ENUMERATE_SUB_KEYS)) {
      return ERROR_ACCESS_DENIED;
    }
    if (whole && (id == kLocalMachineId || id == kCurrentUserId)) return ERROR_ACCESS_DENIED;
    return DeleteSubtree(db, id, whole);
  });
}

extern "C" LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
  return WithKey(key, KEY_SET_VALUE, true, [&](Database& db, const OpenKey& k) -> LONG {
    Statement s(db, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    if (!s.Bind(1, k.id).Bind(2, Upper(valueName ? valueName : "")).Run()) return ERROR_REGISTRY_IO_FAILED;
    if (db.Changes() == 0) return ERROR_FILE_NOT_FOUND;
    return Touch(db, k.id) ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
  });
}

extern "C" LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD, LPSTR keyClass,
                              LPDWORD classChars, FILETIME* lastWriteTime) {
  return WithKey(key, KEY_ENUMERATE_SUB_KEYS, false, [&](Database& db, const OpenKey& k) -> LONG {
    Statement s(db, "SELECT name, class, written FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
    s.Bind(1, k.id).Bind(2, static_cast<std::int64_t>(index));
    if (s.Step() != SQLITE_ROW) return ERROR_NO_MORE_ITEMS;
    if (LONG rc = PutName(s.Text(0), name, nameChars); rc != ERROR_SUCCESS) return rc;
    if (keyClass || classChars) {
      if (LONG rc = PutName(s.Text(1), keyClass, classChars); rc != ERROR_SUCCESS) return rc;
    }
    PutFileTime(s.Int(2), lastWriteTime);
    return ERROR_SUCCESS;
  });
}

extern "C" LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameChars) {
  return RegEnumKeyExA(key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
}

extern "C" LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameChars, LPDWORD, LPDWORD type,
                              LPBYTE data, LPDWORD dataBytes) {
  return WithKey(key, KEY_QUERY_VALUE, false, [&](Database& db, const OpenKey& k) -> LONG {
    Statement s(db, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq LIMIT 1 OFFSET ?2");
    s.Bind(1, k.id).Bind(2, static_cast<std::int64_t>(index));
    if (s.Step() != SQLITE_ROW) return ERROR_NO_MORE_ITEMS;
    if (LONG rc = PutName(s.Text(0), valueName, valueNameChars); rc != ERROR_SUCCESS) return rc;
    if (type) *type = static_cast<DWORD>(s.Int(1));
    return PutData(s.Blob(2), data, dataBytes);
  });
}

extern "C" LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classChars, LPDWORD, LPDWORD subKeys,
                                 LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                                 LPDWORD maxValueLen, LPDWORD securityDescriptor, FILETIME* lastWriteTime) {
  return WithKey(key, KEY_QUERY_VALUE, false, [&](Database& db, const OpenKey& k) -> LONG {
    Statement self(db, "SELECT class, written FROM keys WHERE id = ?1");
    if (self.Bind(1, k.id).Step() != SQLITE_ROW) return ERROR_KEY_DELETED;
    Statement sub(db, "SELECT count(*), ifnull(max(length(CAST(name AS BLOB))), 0),"
                      " ifnull(max(length(CAST(class AS BLOB))), 0) FROM keys WHERE parent = ?1");
    if (sub.Bind(1, k.id).Step() != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
    Statement val(db, "SELECT count(*), ifnull(max(length(CAST(name AS BLOB))), 0),"
                      " ifnull(max(length(data)), 0) FROM vals WHERE key = ?1");
    if (val.Bind(1, k.id).Step() != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
    if (keyClass || classChars) {
      if (LONG rc = PutName(self.Text(0), keyClass, classChars); rc != ERROR_SUCCESS) return rc;
    }
    if (subKeys) *subKeys = static_cast<DWORD>(sub.Int(0));
    if (maxSubKeyLen) *maxSubKeyLen = static_cast<DWORD>(sub.Int(1));
    if (maxClassLen) *maxClassLen = static_cast<DWORD>(sub.Int(2));
    if (values) *values = static_cast<DWORD>(val.Int(0));
    if (maxValueNameLen) *maxValueNameLen = static_cast<DWORD>(val.Int(1));
    if (maxValueLen) *maxValueLen = static_cast<DWORD>(val.Int(2));
    if (securityDescriptor) *securityDescriptor = 0;
    PutFileTime(self.Int(1), lastWriteTime);
    return ERROR_SUCCESS;
  });
}

extern "C" LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
  if (data && !dataBytes) return ERROR_INVALID_PARAMETER;
  return WithKey(key, KEY_QUERY_VALUE, false, [&](Database& db, const OpenKey& k) -> LONG {
    Statement s(db, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
    s.Bind(1, k.id).Bind(2, Upper(valueName ? valueName : ""));
    if (s.Step() != SQLITE_ROW) return ERROR_FILE_NOT_FOUND;
    if (type) *type = static_cast<DWORD>(s.Int(0));
    return PutData(s.Blob(1), data, dataBytes);
  });
}

namespace {
std::atomic<orb::registry::WriteSeam> g_writeSeam{nullptr};
}  // namespace

void orb::registry::SetWriteSeam(WriteSeam seam) { g_writeSeam.store(seam); }

extern "C" LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataBytes) {
  if (!data && dataBytes) return ERROR_NOACCESS;
  if (type == REG_DWORD && dataBytes != 4) return ERROR_INVALID_PARAMETER;
  std::string name = valueName ? valueName : "";
  if (name.size() > 16383) return ERROR_INVALID_PARAMETER;
  const LONG written = WithKey(key, KEY_SET_VALUE, true, [&](Database& db, const OpenKey& k) -> LONG {
    Statement s(db,
                "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    s.Bind(1, k.id).Bind(2, name).Bind(3, Upper(name)).Bind(4, static_cast<std::int64_t>(type));
    s.BindBlob(5, data, dataBytes);
    if (!s.Run()) return ERROR_REGISTRY_IO_FAILED;
    return Touch(db, k.id) ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
  });
  if (written == ERROR_SUCCESS)
    if (orb::registry::WriteSeam seam = g_writeSeam.load()) seam(name.c_str());
  return written;
}

extern "C" LONG RegFlushKey(HKEY key) {
  // Every write is committed (and synced) before its call returns.
  OpenKey k;
  return Resolve(key, k);
}
