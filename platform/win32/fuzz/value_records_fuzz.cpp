// The machine's databases hold value records that any process of the machine
// (or a careless hand) may have written: registry values of any type and
// size, and event-log entries with their insertion strings and raw data.
// The input is a run of records, each one of:
//   0  a value written through RegSetValueExA: name, type, data
//   1  the same record put straight into the registry's values table (any
//      type number, data that need not fit its type)
//   2  an event-log entry put straight into the log: source, strings, data
//   3  every value read back through RegQueryValueExA, RegEnumValueA and
//      RegQueryInfoKeyA with a room taken from the input
// and every value and entry is read once more at the end. A read that says
// it succeeded stays within the room it was given, and a value written
// through the API reads back as written.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "win32/eventlog.h"
#include "win32/machine_paths.h"
#include "win32/registry.h"

namespace {

constexpr const char* kKey = "Software\\FuzzValues";
constexpr unsigned char kGuard = 0xA5;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool More() const { return p_ < end_; }
  std::uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  std::uint32_t Word() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return v;
  }
  std::string Bytes(std::size_t n) {
    n = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - p_));
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }
  // A length byte (two for long ones), then that many bytes.
  std::string Counted() {
    std::size_t n = Byte();
    if (n == 0xFF) n = Byte() | static_cast<std::size_t>(Byte()) << 8;
    return Bytes(n);
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

sqlite3* g_raw = nullptr;  // a connection of its own, as another process has

void Fail(const char* what) {
  std::fprintf(stderr, "value records: %s\n", what);
  std::abort();
}

// A name that the registry stores as given: no NUL, not empty.
std::string ValueName(std::string name) {
  for (char& c : name)
    if (c == 0) c = '_';
  return name.empty() ? std::string("v") : name;
}

std::int64_t KeyId() {
  sqlite3_stmt* s = nullptr;
  std::int64_t id = -1;
  if (sqlite3_prepare_v2(g_raw,
                         "SELECT k.id FROM keys k JOIN keys s ON k.parent = s.id"
                         " WHERE s.parent = 1 AND s.fold = 'SOFTWARE' AND k.fold = 'FUZZVALUES'",
                         -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    id = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return id;
}

void RawValue(std::int64_t key, const std::string& name, std::int64_t type, const std::string& data) {
  std::string fold = name;
  for (char& c : fold)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(g_raw,
                         "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                         " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data",
                         -1, &s, nullptr) != SQLITE_OK)
    Fail("cannot prepare a raw value");
  sqlite3_bind_int64(s, 1, key);
  sqlite3_bind_text(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 3, fold.data(), static_cast<int>(fold.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 4, type);
  sqlite3_bind_blob(s, 5, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
  sqlite3_step(s);
  sqlite3_finalize(s);
}

void RawEntry(const std::string& source, const std::string& strings, const std::string& data, std::int64_t event) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(g_raw,
                         "INSERT INTO entries(time, log, source, event, type, category, strings, data)"
                         " VALUES(0, 'Application', ?1, ?2, 1, 0, ?3, ?4)",
                         -1, &s, nullptr) != SQLITE_OK)
    return;  // the log's database is not laid out yet: nothing to put
  sqlite3_bind_text(s, 1, source.data(), static_cast<int>(source.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 2, event);
  sqlite3_bind_blob(s, 3, strings.data(), static_cast<int>(strings.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(s, 4, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
  sqlite3_step(s);
  sqlite3_finalize(s);
}

// Reads every value of the key with the given room (and the size asked
// first); a success stays within the room. Values written through the API
// read back as written.
void ReadBack(HKEY key, DWORD room, const std::map<std::string, std::pair<DWORD, std::string>>& written) {
  DWORD values = 0, longestName = 0, longestData = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longestName,
                       &longestData, nullptr, nullptr) != ERROR_SUCCESS)
    return;
  for (DWORD i = 0; i < values + 1; ++i) {
    std::vector<char> name(longestName + 2, static_cast<char>(kGuard));
    std::vector<unsigned char> data(room + 1, kGuard);
    DWORD nameChars = longestName + 1, dataBytes = room, type = 0;
    LONG rc = RegEnumValueA(key, i, name.data(), &nameChars, nullptr, &type, data.data(), &dataBytes);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_SUCCESS && (dataBytes > room || nameChars > longestName)) Fail("an enumerated value ran past its room");
    if (data[room] != kGuard || static_cast<unsigned char>(name[longestName + 1]) != kGuard)
      Fail("an enumeration wrote past its room");
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) continue;
    const std::string valueName(name.data(), std::min<std::size_t>(nameChars, longestName));
    DWORD size = 0;
    if (RegQueryValueExA(key, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) continue;
    if (size > longestData) Fail("a value is longer than the key's longest");
    std::vector<unsigned char> whole(size + 1, kGuard);
    DWORD got = size;
    rc = RegQueryValueExA(key, valueName.c_str(), nullptr, &type, whole.data(), &got);
    if (whole[size] != kGuard) Fail("a query wrote past the size it asked for");
    if (rc == ERROR_SUCCESS && got > size) Fail("a query said more than its room");
    if (auto it = written.find(valueName); it != written.end() && rc == ERROR_SUCCESS) {
      if (type != it->second.first || std::string(whole.begin(), whole.begin() + got) != it->second.second)
        Fail("a value read back differs from the one written");
    }
  }
}

// A value of that name (without regard to case) is no longer known.
void Forget(std::map<std::string, std::pair<DWORD, std::string>>& written, const std::string& name) {
  std::erase_if(written, [&](const auto& v) { return orb::machine::NamesEqual(v.first, name); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A machine root of its own, on memory where there is one.
  char folder[] = "/dev/shm/orbfuzz-XXXXXX";
  char fallback[] = "/tmp/orbfuzz-XXXXXX";
  const char* made = ::mkdtemp(folder);
  if (made == nullptr) made = ::mkdtemp(fallback);
  if (made == nullptr) Fail("no folder for the machine root");
  ::setenv("ORB_MACHINE_ROOT", (std::string(made) + "/machine").c_str(), 1);
  orb::eventlog::ReadAll();  // lays the log out
  HKEY key;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kKey, &key) != ERROR_SUCCESS) Fail("cannot make the key");
  RegCloseKey(key);
  if (sqlite3_open(orb::machine::RegistryDatabasePath().c_str(), &g_raw) != SQLITE_OK) Fail("cannot open the registry");
  sqlite3_busy_timeout(g_raw, 20000);
  sqlite3_exec(g_raw, ("ATTACH '" + orb::machine::EventLogDatabasePath() + "' AS log").c_str(), nullptr, nullptr,
               nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  HKEY key;
  if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kKey, &key) != ERROR_SUCCESS) Fail("cannot open the key");
  const std::int64_t id = KeyId();
  std::map<std::string, std::pair<DWORD, std::string>> written;
  Input in(bytes, size);
  while (in.More()) {
    switch (in.Byte() & 3) {
      case 0: {
        const std::string name = ValueName(in.Counted());
        const DWORD type = in.Word();
        const std::string data = in.Counted();
        if (RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size())) == ERROR_SUCCESS) {
          Forget(written, name);
          written[name] = {type, data};
        }
        break;
      }
      case 1: {
        const std::string name = ValueName(in.Counted());
        const std::int64_t type = static_cast<std::int32_t>(in.Word());
        const std::string data = in.Counted();
        Forget(written, name);
        RawValue(id, name, type, data);
        break;
      }
      case 2: {
        const std::string source = in.Counted();
        const std::string strings = in.Counted();
        const std::string data = in.Counted();
        RawEntry(source, strings, data, in.Word());
        break;
      }
      default:
        ReadBack(key, in.Byte() | static_cast<DWORD>(in.Byte()) << 8, written);
        break;
    }
  }
  ReadBack(key, 1u << 16, written);
  std::vector<orb::eventlog::Entry> entries;
  orb::eventlog::ReadAll(entries);
  for (const auto& e : entries) (void)orb::eventlog::RecordSize(e);
  RegCloseKey(key);
  // The next input starts from an empty key and log.
  sqlite3_exec(g_raw, "DELETE FROM log.entries", nullptr, nullptr, nullptr);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey);
  return 0;
}
