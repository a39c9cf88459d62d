#include "win32/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/machine_root.h"
#include "testsupport/registry.h"
#include "win32/eventlog.h"
#include "win32/machine_paths.h"
#include "win32/scoped_key.h"

namespace {

const BYTE* Bytes(const void* p) { return static_cast<const BYTE*>(p); }

HKEY Create(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
  HKEY k = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, path, 0, nullptr, 0, access, nullptr, &k, disposition)) << path;
  return k;
}

LONG SetString(HKEY k, const char* name, const std::string& s, DWORD type = REG_SZ) {
  return RegSetValueExA(k, name, 0, type, Bytes(s.c_str()), static_cast<DWORD>(s.size() + 1));
}

LONG SetDword(HKEY k, const char* name, DWORD v) { return RegSetValueExA(k, name, 0, REG_DWORD, Bytes(&v), 4); }

std::string Query(HKEY k, const char* name, DWORD* type = nullptr) {
  DWORD size = 0;
  if (RegQueryValueExA(k, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return "<missing>";
  std::string v(size, '\0');
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(v.data()), &size));
  v.resize(size);
  return v;
}

// Runs fn in a child process; returns its exit status (0 when fn returned true).
template <class Fn>
int InChild(Fn fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// A scoped key closes what it holds exactly once: when it goes, when it is
// reset or receives another key, and never after it was moved or released.
TEST(ScopedKey, ClosesTheKeyItHoldsOnce) {
  orb::test::TempMachineRoot root;
  using orb::registry::ScopedKey;
  auto closed = [](HKEY k) { return RegCloseKey(k) == ERROR_INVALID_HANDLE; };
  HKEY held;
  {
    ScopedKey k;
    ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Scoped"), ERROR_SUCCESS);
    held = k.get();
    EXPECT_EQ(SetDword(k.get(), "v", 1), ERROR_SUCCESS);
  }
  EXPECT_TRUE(closed(held)) << "closed when the holder goes";

  ScopedKey first;
  ASSERT_EQ(first.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Scoped"), ERROR_SUCCESS);
  held = first.get();
  ScopedKey second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), held);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, second.Receive()), ERROR_SUCCESS);
  EXPECT_TRUE(closed(held)) << "closed when the holder receives another key";
  held = second.get();
  ScopedKey third;
  third = std::move(second);
  third.Reset();
  EXPECT_TRUE(closed(held)) << "closed on a reset";

  ASSERT_EQ(third.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Scoped"), ERROR_SUCCESS);
  held = third.Release();
  third.Reset();
  EXPECT_EQ(RegCloseKey(held), ERROR_SUCCESS) << "a released key stays open for its new owner";
}

TEST(ScopedKey, AFailedOpenLeavesItEmpty) {
  orb::test::TempMachineRoot root;
  orb::registry::ScopedKey k;
  ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Scoped"), ERROR_SUCCESS);
  EXPECT_EQ(k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(k);
  EXPECT_EQ(k.get(), nullptr);

  // What SetupDiOpenDevRegKey gives for a key it could not open.
  orb::registry::ScopedKey invalid(reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(invalid);
  EXPECT_EQ(invalid.get(), nullptr);
}

// The typed reads take only their own types and sizes, and leave what they
// read into alone when they fail.
TEST(ScopedKey, TypedReadsTakeTheirTypeAndNothingElse) {
  orb::test::TempMachineRoot root;
  orb::registry::ScopedKey k;
  ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Typed"), ERROR_SUCCESS);
  const BYTE four[4] = {0x78, 0x56, 0x34, 0x12};
  const char unended[3] = {'a', 'b', 'c'};
  ASSERT_EQ(SetDword(k.get(), "dword", 0x12345678), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k.get(), "binary", 0, REG_BINARY, four, sizeof four), ERROR_SUCCESS);
  ASSERT_EQ(SetString(k.get(), "text", "COM3"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(k.get(), "expand", "%SystemRoot%\\x", REG_EXPAND_SZ), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k.get(), "multi", 0, REG_MULTI_SZ, Bytes("a\0b\0"), 5), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k.get(), "inner", 0, REG_SZ, Bytes("ab\0cd"), 6), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k.get(), "unended", 0, REG_SZ, Bytes(unended), sizeof unended), ERROR_SUCCESS);

  struct DwordCase {
    const char* name;
    LONG rc;
    DWORD value;
  } dwords[] = {{"dword", ERROR_SUCCESS, 0x12345678},
                {"binary", ERROR_INVALID_DATATYPE, 7},
                {"text", ERROR_INVALID_DATATYPE, 7},
                {"missing", ERROR_FILE_NOT_FOUND, 7}};
  for (const DwordCase& c : dwords) {
    DWORD v = 7;
    EXPECT_EQ(orb::registry::QueryDword(k.get(), c.name, &v), c.rc) << c.name;
    EXPECT_EQ(v, c.value) << c.name;
  }

  struct TextCase {
    const char* name;
    DWORD limit;
    LONG rc;
    std::string text;
  } texts[] = {{"text", 5, ERROR_SUCCESS, "COM3"},         {"text", 4, ERROR_MORE_DATA, "kept"},
               {"expand", 64, ERROR_SUCCESS, "%SystemRoot%\\x"}, {"multi", 64, ERROR_INVALID_DATATYPE, "kept"},
               {"dword", 64, ERROR_INVALID_DATATYPE, "kept"}, {"inner", 64, ERROR_SUCCESS, "ab"},
               {"unended", 64, ERROR_SUCCESS, "abc"},        {"missing", 64, ERROR_FILE_NOT_FOUND, "kept"}};
  for (const TextCase& c : texts) {
    std::string s = "kept";
    EXPECT_EQ(orb::registry::QueryText(k.get(), c.name, c.limit, &s), c.rc) << c.name << " " << c.limit;
    EXPECT_EQ(s, c.text) << c.name << " " << c.limit;
  }
}

TEST(Registry, KeysAndValuesIgnoreCaseAndKeepTheirTypes) {
  orb::test::TempMachineRoot root;
  DWORD disp = 0;
  HKEY k = Create(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters", KEY_ALL_ACCESS,
                  &disp);
  EXPECT_EQ(REG_CREATED_NEW_KEY, disp);
  HKEY again = Create(HKEY_LOCAL_MACHINE, "SYSTEM\\currentcontrolset\\SERVICES\\orbcore\\parameters", KEY_READ, &disp);
  EXPECT_EQ(REG_OPENED_EXISTING_KEY, disp);

  const char multi[] = "one\0two\0";
  const BYTE bin[] = {0, 1, 2, 0xFF};
  ASSERT_EQ(ERROR_SUCCESS, SetString(k, "BinPathName", "\\SystemRoot\\System32\\drivers\\CVNCARD0.BIN"));
  ASSERT_EQ(ERROR_SUCCESS, SetString(k, "ImagePath", "%SystemRoot%\\x.sys", REG_EXPAND_SZ));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "List", 0, REG_MULTI_SZ, Bytes(multi), sizeof multi));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(k, "NbCards", 3));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "Blob", 0, REG_BINARY, bin, sizeof bin));
  ASSERT_EQ(ERROR_SUCCESS, SetString(k, nullptr, "default"));

  struct Case {
    const char* name;
    DWORD type;
    std::string data;
  } cases[] = {
      {"binpathname", REG_SZ, std::string("\\SystemRoot\\System32\\drivers\\CVNCARD0.BIN") + '\0'},
      {"IMAGEPATH", REG_EXPAND_SZ, std::string("%SystemRoot%\\x.sys") + '\0'},
      {"list", REG_MULTI_SZ, std::string(multi, sizeof multi)},
      {"nbcards", REG_DWORD, std::string("\3\0\0\0", 4)},
      {"BLOB", REG_BINARY, std::string(reinterpret_cast<const char*>(bin), sizeof bin)},
      {"", REG_SZ, std::string("default") + '\0'},
  };
  for (const Case& c : cases) {
    DWORD type = 0;
    EXPECT_EQ(c.data, Query(again, c.name, &type)) << c.name;
    EXPECT_EQ(c.type, type) << c.name;
  }

  // A buffer too small gets ERROR_MORE_DATA and the size needed.
  char small[4];
  DWORD size = sizeof small;
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(k, "BinPathName", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size));
  EXPECT_EQ(42u, size);
  DWORD dw = 0;
  size = 4;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "NbCards", nullptr, nullptr, reinterpret_cast<BYTE*>(&dw), &size));
  EXPECT_EQ(3u, dw);

  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(k, "Absent", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueExA(k, "Short", 0, REG_DWORD, bin, 2));
  // Writing through a read-only handle is refused.
  EXPECT_EQ(ERROR_ACCESS_DENIED, SetDword(again, "NbCards", 4));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\Nope", 0, KEY_READ, &again));
  EXPECT_EQ(ERROR_BAD_PATHNAME, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\System", 0, KEY_READ, &again));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(again));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(again));
  EXPECT_EQ(ERROR_INVALID_HANDLE, SetDword(again, "x", 1));

  // Drivers name the same key by its kernel path.
  HKEY kernel = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, orb::registry::OpenKernelKey(
                               "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\OrbCore\\Parameters",
                               KEY_READ, false, &kernel));
  EXPECT_EQ(std::string("\3\0\0\0", 4), Query(kernel, "NbCards"));
  RegCloseKey(kernel);
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, orb::registry::OpenKernelKey("\\Registry\\MachineX\\System", KEY_READ, false, &kernel));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, orb::registry::OpenKernelKey("\\Registry\\User\\x", KEY_READ, false, &kernel));

  // HKEY_CURRENT_USER is a tree of its own.
  HKEY user = Create(HKEY_CURRENT_USER, "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters");
  EXPECT_EQ("<missing>", Query(user, "NbCards"));
  RegCloseKey(user);
  RegCloseKey(k);
}

TEST(Registry, EnumeratesKeysByNameAndValuesInOrderSet) {
  orb::test::TempMachineRoot root;
  HKEY k = Create(HKEY_CURRENT_USER, "Software\\Corvane\\EchoBench");
  for (const char* sub : {"Card2", "card0", "Card1"}) RegCloseKey(Create(k, sub));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(k, "Zeta", 1));
  ASSERT_EQ(ERROR_SUCCESS, SetString(k, "Alpha", "a much longer text"));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(k, "Zeta", 2));  // rewriting keeps the place

  std::vector<std::string> keys;
  char name[64];
  for (DWORD i = 0;; ++i) {
    DWORD chars = sizeof name;
    LONG rc = RegEnumKeyExA(k, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(ERROR_SUCCESS, rc);
    EXPECT_EQ(std::strlen(name), chars);
    keys.push_back(name);
  }
  EXPECT_EQ((std::vector<std::string>{"card0", "Card1", "Card2"}), keys);
  DWORD chars = 3;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExA(k, 0, name, &chars, nullptr, nullptr, nullptr, nullptr));

  std::vector<std::string> values;
  for (DWORD i = 0;; ++i) {
    DWORD nameChars = sizeof name, type = 0, size = 0;
    LONG rc = RegEnumValueA(k, i, name, &nameChars, nullptr, &type, nullptr, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(ERROR_SUCCESS, rc);
    values.push_back(std::string(name) + ":" + std::to_string(type) + ":" + std::to_string(size));
  }
  EXPECT_EQ((std::vector<std::string>{"Zeta:4:4", "Alpha:1:19"}), values);
  BYTE data[4];
  DWORD nameChars = sizeof name, size = sizeof data;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueA(k, 1, name, &nameChars, nullptr, nullptr, data, &size));
  EXPECT_EQ(19u, size);

  DWORD subKeys = 0, maxSub = 0, nValues = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &nValues,
                                            &maxName, &maxData, nullptr, nullptr));
  EXPECT_EQ(3u, subKeys);
  EXPECT_EQ(5u, maxSub);
  EXPECT_EQ(2u, nValues);
  EXPECT_EQ(5u, maxName);
  EXPECT_EQ(19u, maxData);
  RegCloseKey(k);
}

TEST(Registry, DeletesKeysValuesAndTrees) {
  orb::test::TempMachineRoot root;
  HKEY base = Create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application");
  HKEY src = Create(base, "cvntrunk\\Deeper\\Deepest");
  ASSERT_EQ(ERROR_SUCCESS, SetDword(src, "TypesSupported", 7));

  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(base, "cvntrunk"));  // it has subkeys
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(base, "other"));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(src, "typessupported"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(src, "TypesSupported"));

  long long before = orb::registry::CountKeys();
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(base, "CVNTRUNK"));
  EXPECT_EQ(before - 3, orb::registry::CountKeys());
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeA(base, "cvntrunk"));
  // A handle to a deleted key reports it.
  EXPECT_EQ(ERROR_KEY_DELETED, SetDword(src, "x", 1));
  HKEY k;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(base, "cvntrunk\\Deeper", 0, KEY_READ, &k));
  RegCloseKey(src);

  // RegDeleteKey removes a leaf with its values.
  HKEY leaf = Create(base, "Leaf");
  ASSERT_EQ(ERROR_SUCCESS, SetDword(leaf, "v", 1));
  RegCloseKey(leaf);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(base, "leaf"));
  leaf = Create(base, "Leaf");
  EXPECT_EQ("<missing>", Query(leaf, "v"));
  RegCloseKey(leaf);

  // With no subkey, the tree below the key goes and the key stays.
  RegCloseKey(Create(base, "A\\B"));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(base, "v", 1));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(base, nullptr));
  DWORD subKeys = 9, values = 9;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(base, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                            nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0u, subKeys);
  EXPECT_EQ(0u, values);
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, nullptr));
  RegCloseKey(base);
}

TEST(Registry, DeniedKeyRefusesTheDeniedAccessInEveryProcess) {
  orb::test::TempMachineRoot root;
  ASSERT_EQ(ERROR_SUCCESS, orb::registry::SetKeyDenied(HKEY_LOCAL_MACHINE, "Software", KEY_SET_VALUE));
  HKEY k;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software", 0, KEY_ALL_ACCESS, &k));
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software", 0, KEY_READ, &k));
  RegCloseKey(k);
  // Keys below it are not affected.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &k, nullptr));
  RegCloseKey(k);

  ASSERT_EQ(ERROR_SUCCESS, orb::registry::SetKeyDenied(HKEY_LOCAL_MACHINE, "Software\\Corvane"));
  EXPECT_EQ(0, InChild([] {
    HKEY c;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\CORVANE", 0, KEY_READ, &c) == ERROR_ACCESS_DENIED;
  }));
  ASSERT_EQ(ERROR_SUCCESS, orb::registry::SetKeyDenied(HKEY_LOCAL_MACHINE, "Software\\Corvane", 0));
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\CORVANE", 0, KEY_ALL_ACCESS, &k));
  RegCloseKey(k);
}

TEST(Registry, TwoProcessesShareTheRegistry) {
  orb::test::TempMachineRoot root;
  HKEY k = Create(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\CvnTrunk\\Parameters");
  ASSERT_EQ(ERROR_SUCCESS, SetDword(k, "MaxListen", 30));

  constexpr int kEach = 150;
  pid_t pid = fork();
  if (pid == 0) {
    bool ok = true;
    HKEY c;
    ok &= RegOpenKeyExA(HKEY_LOCAL_MACHINE, "system\\currentcontrolset\\services\\cvntrunk\\parameters", 0,
                        KEY_ALL_ACCESS, &c) == ERROR_SUCCESS;
    ok &= Query(c, "MaxListen") == std::string("\x1e\0\0\0", 4);
    for (int i = 0; i < kEach && ok; ++i) ok &= SetDword(c, ("child" + std::to_string(i)).c_str(), i) == ERROR_SUCCESS;
    _exit(ok ? 0 : 1);
  }
  bool ok = true;
  for (int i = 0; i < kEach; ++i) ok &= SetDword(k, ("parent" + std::to_string(i)).c_str(), i) == ERROR_SUCCESS;
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(ok);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  DWORD values = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                            nullptr, nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(2 * kEach + 1), values);
  EXPECT_EQ(std::string("\x95\0\0\0", 4), Query(k, "child149"));
  RegCloseKey(k);
}

// A mark of the registry stays the same while nothing is written (what it
// guards is not read again), and moves with a write by this process, by a
// transaction another process commits, and with a write after a checkpoint
// folded the log back into the database; a new root's registry gives
// another mark.
TEST(Registry, TheChangeMarkMovesWithEveryCommitAndOnlyThen) {
  orb::test::TempMachineRoot root;
  HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Marked");
  ASSERT_NE(k, nullptr);
  auto mark = orb::registry::CurrentChangeMark();
  ASSERT_TRUE(mark == mark) << "the mark is invalid on a readable registry";
  DWORD type = 0, size = 0;
  RegQueryValueExA(k, "absent", nullptr, &type, nullptr, &size);  // reads write nothing
  EXPECT_TRUE(mark == orb::registry::CurrentChangeMark());
  struct Step {
    const char* what;
    std::function<bool()> change;
  };
  const Step steps[] = {
      {"a value set by this process", [&] { return SetDword(k, "here", 1) == ERROR_SUCCESS; }},
      {"a value set by another process",
       [&] {
         const pid_t pid = fork();
         if (pid == 0) _exit(orb::test::SetMachineDword("Software\\Marked", "there", 2) ? 0 : 1);
         int status = 0;
         return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
       }},
      {"a value set after the log was folded back into the database",
       [&] {
         sqlite3* other = nullptr;
         const bool folded =
             sqlite3_open(orb::machine::RegistryDatabasePath().c_str(), &other) == SQLITE_OK &&
             sqlite3_exec(other, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
         sqlite3_close(other);
         return folded && SetDword(k, "after", 3) == ERROR_SUCCESS;
       }},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(step.change()) << step.what;
    const auto moved = orb::registry::CurrentChangeMark();
    EXPECT_FALSE(moved == mark) << step.what;
    EXPECT_TRUE(moved == orb::registry::CurrentChangeMark()) << step.what << ": and then holds";
    mark = moved;
  }
  RegCloseKey(k);
  orb::test::TempMachineRoot next;
  EXPECT_FALSE(orb::registry::CurrentChangeMark() == mark) << "another root's registry";
}

TEST(Registry, AMachineRootMadeAfreshStartsEmpty) {
  orb::test::TempMachineRoot root;
  const long long fresh = orb::registry::CountKeys();
  HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Old");
  RegCloseKey(k);
  long long before = orb::registry::CountKeys();
  std::filesystem::remove_all(root.path());
  EXPECT_EQ(fresh + 1, before);
  EXPECT_EQ(fresh, orb::registry::CountKeys());  // a new registry with its standard keys only
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Old", 0, KEY_READ, &k));
  EXPECT_TRUE(std::filesystem::exists(root.path() + "/registry.db"));
}

// Descriptors of this process open on files below a folder.
int DescriptorsInto(const std::string& folder) {
  int n = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind(folder + "/", 0) == 0) ++n;
  }
  return n;
}

// Writes a key and an event into the current machine root.
void UseTheMachine(const char* key) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, key);
  EXPECT_EQ(ERROR_SUCCESS, SetString(k, "name", key));
  RegCloseKey(k);
  HANDLE log = RegisterEventSourceA(nullptr, "OrbTest");
  ASSERT_NE(log, nullptr);
  LPCSTR text[] = {key};
  EXPECT_TRUE(ReportEventA(log, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, text, nullptr));
  DeregisterEventSource(log);
}

// A test's machine root ends with the test: the process keeps none of its
// databases open (a test program repeated in one process gathered every
// earlier root's), while the root in use before it goes on working, the
// handles opened in it included.
TEST(Registry, AMachineRootThatEndsLeavesNoDescriptorOnItsFiles) {
  orb::test::TempMachineRoot outer;
  HKEY kept = Create(HKEY_LOCAL_MACHINE, "Software\\Outer");
  ASSERT_EQ(ERROR_SUCCESS, SetString(kept, "name", "outer"));
  std::string ended;
  {
    orb::test::TempMachineRoot root;
    ended = root.path();
    UseTheMachine("Software\\Inner");
    ASSERT_GT(DescriptorsInto(ended), 0) << "the databases are open while their root is in use";
  }
  EXPECT_EQ(DescriptorsInto(ended), 0) << "descriptors left on the files of the ended root " << ended;
  EXPECT_EQ(std::string("outer", 6), Query(kept, "name"));
  EXPECT_EQ(ERROR_SUCCESS, SetString(kept, "more", "written after"));
  RegCloseKey(kept);
  HKEY inner = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Inner", 0, KEY_READ, &inner));
  EXPECT_GT(DescriptorsInto(outer.path()), 0);
}

// A root's files removed while it is in use (a root made afresh at the same
// place): once a database of another root is opened, the removed root's
// databases are let go.
TEST(Registry, ARemovedMachineRootIsLetGoWhenTheNextRootIsUsed) {
  orb::test::TempMachineRoot removed;
  UseTheMachine("Software\\Gone");
  ASSERT_GT(DescriptorsInto(removed.path()), 0);
  std::filesystem::remove_all(removed.path());
  orb::test::TempMachineRoot next;
  UseTheMachine("Software\\Next");
  EXPECT_EQ(DescriptorsInto(removed.path()), 0) << "descriptors left on the removed files of " << removed.path();
}

// A new machine has the keys every Windows machine has, so that a program
// may open them without creating them.
TEST(Registry, AFreshMachineHasTheStandardKeys) {
  orb::test::TempMachineRoot root;
  struct Standard {
    HKEY root;
    const char* path;
  };
  const Standard keys[] = {
      {HKEY_LOCAL_MACHINE, "HARDWARE"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes"},
      {HKEY_LOCAL_MACHINE, "SYSTEM"},
      {HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet"},
      {HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control"},
      {HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services"},
      {HKEY_CURRENT_USER, "Software"},
  };
  for (const Standard& s : keys) {
    HKEY k = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(s.root, s.path, 0, KEY_READ, &k)) << s.path;
    if (k) RegCloseKey(k);
  }
}

// Reading through HKEY_CLASSES_ROOT creates nothing, on a fresh machine or
// on one whose classes key was taken away.
TEST(Registry, ReadingTheClassesRootCreatesNothing) {
  orb::test::TempMachineRoot root;
  const long long fresh = orb::registry::CountKeys();
  HKEY k = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CLASSES_ROOT, ".none", 0, KEY_READ, &k));
  char name[64];
  DWORD chars = sizeof name;
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExA(HKEY_CLASSES_ROOT, 0, name, &chars, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(fresh, orb::registry::CountKeys());

  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes"));
  EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CLASSES_ROOT, ".none", 0, KEY_READ, &k));
  chars = sizeof name;
  EXPECT_NE(ERROR_SUCCESS, RegEnumKeyExA(HKEY_CLASSES_ROOT, 0, name, &chars, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(fresh - 1, orb::registry::CountKeys());
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes", 0, KEY_READ, &k));
}

TEST(Registry, ClassesRootIsTheMachinesSoftwareClassesKey) {
  orb::test::TempMachineRoot root;
  HKEY ext = Create(HKEY_CLASSES_ROOT, ".olf");
  ASSERT_NE(nullptr, ext);
  EXPECT_EQ(ERROR_SUCCESS, SetString(ext, nullptr, "AnalyzerLog"));
  RegCloseKey(ext);
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CLASSES_ROOT));
  HKEY same = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.OLF", 0, KEY_READ, &same));
  EXPECT_EQ(std::string("AnalyzerLog", 12), Query(same, nullptr));
  RegCloseKey(same);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CLASSES_ROOT, ".olf"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\.olf", 0, KEY_READ, &same));
}

// A value written by the killed writer: its sequence number, then 4000 bytes
// derived from it.
std::string Record(std::uint32_t seq) {
  std::string r(4004, '\0');
  std::memcpy(r.data(), &seq, 4);
  for (std::size_t i = 4; i < r.size(); ++i) r[i] = static_cast<char>((seq * 131 + i * 7) & 0xFF);
  return r;
}

TEST(Registry, WriterKilledMidWriteLosesNothingAcknowledgedAndTearsNothing) {
  orb::test::TempMachineRoot root;
  constexpr std::uint32_t kSlots = 20;
  int ack[2];
  ASSERT_EQ(0, pipe(ack));
  pid_t pid = fork();
  if (pid == 0) {
    close(ack[0]);
    HKEY k;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Stress", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr) != ERROR_SUCCESS) {
      _exit(1);
    }
    for (std::uint32_t seq = 1;; ++seq) {
      std::string r = Record(seq);
      std::string name = "slot" + std::to_string(seq % kSlots);
      if (RegSetValueExA(k, name.c_str(), 0, REG_BINARY, Bytes(r.data()), static_cast<DWORD>(r.size())) !=
          ERROR_SUCCESS) {
        _exit(2);
      }
      if (write(ack[1], &seq, 4) != 4) _exit(3);  // acknowledged from here on
    }
  }
  close(ack[1]);
  std::vector<std::uint32_t> acked;
  std::uint32_t seq;
  while (acked.size() < 300 && read(ack[0], &seq, 4) == 4) acked.push_back(seq);
  ASSERT_EQ(0, kill(pid, SIGKILL));
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own with " << status;
  while (read(ack[0], &seq, 4) == 4) acked.push_back(seq);
  close(ack[0]);
  ASSERT_GE(acked.size(), 300u);

  ASSERT_TRUE(orb::registry::CheckIntegrity());
  HKEY k;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Stress", 0, KEY_READ, &k));
  std::uint32_t lastAcked = acked.back();
  for (std::uint32_t slot = 0; slot < kSlots; ++slot) {
    std::string v = Query(k, ("slot" + std::to_string(slot)).c_str());
    ASSERT_EQ(4004u, v.size()) << slot;
    std::uint32_t got;
    std::memcpy(&got, v.data(), 4);
    EXPECT_EQ(Record(got), v) << "torn value in slot " << slot;
    EXPECT_EQ(slot, got % kSlots);
    // The newest acknowledged write of this slot is there (or a later one).
    std::uint32_t newestAcked = lastAcked - ((lastAcked - slot) % kSlots);
    EXPECT_GE(got, newestAcked) << "slot " << slot << " lost an acknowledged write";
  }
  RegCloseKey(k);
}

}  // namespace

// A database damaged while no process had it open is found out when it is
// opened, and not used: neither read as if sound nor laid out again.
TEST(RegistryDamage, ADamagedDatabaseIsRefusedWhenOpened) {
  using orb::test::RegistryDamage;
  for (RegistryDamage damage : {RegistryDamage::kGarbageMainFileIntactLog, RegistryDamage::kDroppedValuesTable}) {
    SCOPED_TRACE(static_cast<int>(damage));
    orb::test::TempMachineRoot root;
    ASSERT_TRUE(orb::test::DamageRegistry(damage));
    HKEY k = nullptr;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System", 0, KEY_READ, &k));
    EXPECT_NE(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\After", &k));
    EXPECT_FALSE(orb::registry::CheckIntegrity());
  }
}
