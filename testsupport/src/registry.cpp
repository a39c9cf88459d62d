#include "testsupport/registry.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "win32/machine.h"
#include "win32/machine_paths.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace orb::test {
namespace {

bool Set(const std::string& key, const char* name, DWORD type, const void* data, DWORD size) {
  orb::registry::ScopedKey k;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, key.c_str(), k.Receive()) != 0) return false;
  bool ok = RegSetValueExA(k.get(), name, 0, type, static_cast<const BYTE*>(data), size) == 0;
  k.Reset();
  return ok;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Runs SQL on the registry database with a connection of its own; the log
// is not folded into the main file while it is open. With keptLog, the log
// as it stands after the SQL is copied there before the connection closes.
bool RunSql(const std::string& path, const char* sql, std::string* keptLog) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  if (ok && keptLog) *keptLog = ReadWhole(path + "-wal");
  sqlite3_close(db);
  return ok && (!keptLog || !keptLog->empty());
}

}  // namespace

bool DamageRegistry(RegistryDamage damage) {
  // Few keys (their table stays small) and many values.
  for (int n = 0; n < 200; ++n) {
    const std::string key = "Software\\Filler\\Key" + std::to_string(n % 4);
    const std::string name = "Text" + std::to_string(n);
    if (!SetMachineString(key, name.c_str(), std::string(500, static_cast<char>('a' + n % 26)))) return false;
  }
  const std::string path = orb::machine::RegistryDatabasePath();
  orb::machine::CloseRoot(orb::machine::Root());  // the registry folds its log into the main file
  if (damage == RegistryDamage::kDroppedValuesTable) return RunSql(path, "DROP TABLE vals", nullptr);
  // The last transaction stays in the log: a key whose long class grows the
  // file, so that the log holds the file's first page and the keys; the
  // values are only in the main file, which is then overwritten.
  std::string log;
  if (!RunSql(path,
              "INSERT INTO keys(parent, name, fold, class) VALUES(1, 'Late', 'LATE', printf('%.*c', 20000, 'x'))",
              &log))
    return false;
  std::string garbage(static_cast<std::size_t>(std::filesystem::file_size(path)), '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::error_code ignored;
  std::filesystem::remove(path + "-shm", ignored);
  return WriteWhole(path, garbage) && WriteWhole(path + "-wal", log);
}

bool SetMachineDword(const std::string& key, const char* name, DWORD value) {
  return Set(key, name, REG_DWORD, &value, 4);
}

bool SetMachineString(const std::string& key, const char* name, const std::string& value, DWORD type) {
  return Set(key, name, type, value.data(), static_cast<DWORD>(value.size() + 1));
}

}  // namespace orb::test
