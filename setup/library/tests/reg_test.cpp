// Registry routines and event-log sources.
#include "setuplib/reg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testsupport/machine_root.h"
#include "win32/win32.h"

namespace {

std::string ReadText(HKEY root, const char* key, const char* name, DWORD* typeOut = nullptr) {
  HKEY k;
  if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
  char buf[512] = {};
  DWORD type = 0, size = sizeof buf - 1;
  const LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  if (typeOut) *typeOut = type;
  if (rc != ERROR_SUCCESS) return "<none>";
  if (type == REG_DWORD) {
    DWORD v = 0;
    std::memcpy(&v, buf, 4);
    return std::to_string(v);
  }
  return buf;
}

TEST(Registry, CreatePathExistsAndDeleteTree) {
  orb::test::TempMachineRoot root;
  HKEY key = nullptr;
  ASSERT_EQ(REGCreateKeyPath(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Test\\Deep\\", KEY_ALL_ACCESS, &key), 0);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), 0);  // the asked access
  RegCloseKey(key);
  ASSERT_EQ(REGCreateKeyPath(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Test\\Deep", KEY_READ, &key), 0);
  EXPECT_EQ(RegSetValueExA(key, "w", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  EXPECT_EQ(REGCreateKeyPath(HKEY_LOCAL_MACHINE, "", KEY_READ, &key), static_cast<LONG>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(REGKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\corvane\\test\\deep"));
  EXPECT_FALSE(REGKeyExists(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Other"));

  for (const char* k : {"Software\\Corvane\\Test\\A\\B\\C", "Software\\Corvane\\Test\\A\\B2", "Software\\Corvane\\Test\\Z"}) {
    ASSERT_EQ(REGCreateKeyPath(HKEY_LOCAL_MACHINE, k, KEY_ALL_ACCESS, &key), 0);
    RegCloseKey(key);
  }
  EXPECT_TRUE(REGDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Test"));
  EXPECT_FALSE(REGKeyExists(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Test"));
  EXPECT_TRUE(REGKeyExists(HKEY_LOCAL_MACHINE, "Software\\Corvane"));
  EXPECT_TRUE(REGDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Test"));  // missing: success
}

TEST(Registry, DeleteTreeEndsAtASubkeyThatCannotBeDeleted) {
  orb::test::TempMachineRoot root;
  HKEY key;
  for (const char* k : {"Software\\T\\A\\Locked\\Inner", "Software\\T\\B"}) {
    ASSERT_EQ(REGCreateKeyPath(HKEY_LOCAL_MACHINE, k, KEY_ALL_ACCESS, &key), 0);
    RegCloseKey(key);
  }
  ASSERT_EQ(orb::registry::SetKeyDenied(HKEY_LOCAL_MACHINE, "Software\\T\\A\\Locked"), 0);
  EXPECT_FALSE(REGDeleteTree(HKEY_LOCAL_MACHINE, "Software\\T"));  // returns instead of trying again forever
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(REGKeyExists(HKEY_LOCAL_MACHINE, "Software\\T\\B"));  // the walk stopped at A
  ASSERT_EQ(orb::registry::SetKeyDenied(HKEY_LOCAL_MACHINE, "Software\\T\\A\\Locked", 0), 0);
  EXPECT_TRUE(REGDeleteTree(HKEY_LOCAL_MACHINE, "Software\\T"));
  EXPECT_FALSE(REGKeyExists(HKEY_LOCAL_MACHINE, "Software\\T"));
}

TEST(Registry, ReadMultiSz) {
  orb::test::TempMachineRoot root;
  HKEY key;
  ASSERT_EQ(REGCreateKeyPath(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\S", KEY_ALL_ACCESS, &key), 0);
  const char list[] = "Tcpip\0OrbCORE\0";
  ASSERT_EQ(RegSetValueExA(key, "DependOnService", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list), sizeof list), 0);
  ASSERT_EQ(RegSetValueExA(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), 0);
  ASSERT_EQ(RegSetValueExA(key, "Empty", 0, REG_MULTI_SZ, nullptr, 0), 0);

  DWORD size = 0;
  BYTE* data = nullptr;
  ASSERT_TRUE(REGReadMultiSz(key, "DependOnService", &size, &data, 20));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, sizeof list);
  EXPECT_EQ(std::memcmp(data, list, sizeof list), 0);
  for (DWORD i = size; i < size + 20; ++i) EXPECT_EQ(data[i], 0) << i;  // the extra bytes are zero
  LocalFree(data);

  EXPECT_FALSE(REGReadMultiSz(key, "Text", &size, &data, 0));
  EXPECT_EQ(GetLastError(), ERROR_CANTREAD);
  EXPECT_EQ(data, nullptr);
  EXPECT_FALSE(REGReadMultiSz(key, "Missing", &size, &data, 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  size = 99;
  EXPECT_TRUE(REGReadMultiSz(key, "Empty", &size, &data, 8));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(data, nullptr);
  RegCloseKey(key);
}

TEST(Registry, WriteValues) {
  orb::test::TempMachineRoot root;
  HKEY key;
  ASSERT_EQ(REGCreateKeyPath(HKEY_LOCAL_MACHINE, "Software\\W", KEY_ALL_ACCESS, &key), 0);
  ASSERT_EQ(RegSetValueExA(key, "Kept", 0, REG_SZ, reinterpret_cast<const BYTE*>("old"), 4), 0);
  const std::string tooLong(17000, 'n');  // a value name the registry refuses
  const REG_WRITE_ENTRY entries[] = {
      {"Number", 0x1234, nullptr, REG_DWORD, 0},  {"Kept", 0, "new", REG_SZ, 1},
      {"Replaced", 0, "text", REG_SZ, 0},         {"Binary", 0, "skipped", REG_BINARY, 0},
      {tooLong.c_str(), 0, "x", REG_SZ, 0},       {"After", 7, nullptr, REG_DWORD, 0},
  };
  DWORD failed = 99;
  EXPECT_FALSE(REGWriteValues(key, entries, 6, TRUE, &failed));
  EXPECT_EQ(failed, 4u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "Software\\W", "Number"), std::to_string(0x1234));
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "Software\\W", "Kept"), "old");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "Software\\W", "Replaced"), "text");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "Software\\W", "Binary"), "<none>");
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "Software\\W", "After"), "<none>");
  // Without the stop switch the failing write is passed over.
  EXPECT_TRUE(REGWriteValues(key, entries, 6, FALSE, &failed));
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "Software\\W", "After"), "7");
  RegCloseKey(key);
}

TEST(EventSources, AddReportAndRemove) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(orb::eventlog::RegisterMessageTable("SETUPTEST.DLL", {{0x40000010u, "Card %1 restarted"}}));
  ASSERT_TRUE(EVTAddSource("SetupTest", "%SystemRoot%\\System32\\SETUPTEST.DLL", EVT_LOG_APPLICATION, 7));
  const char* key = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\SetupTest";
  DWORD type = 0;
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, key, "EventMessageFile", &type), "%SystemRoot%\\System32\\SETUPTEST.DLL");
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, key, "TypesSupported", &type), "7");
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));

  HANDLE source = RegisterEventSourceA(nullptr, "SetupTest");
  ASSERT_NE(source, nullptr);
  LPCSTR strings[] = {"2"};
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0x40000010u, nullptr, 1, 0, strings, nullptr));
  DeregisterEventSource(source);
  auto entries = orb::eventlog::ReadAll();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, "Card 2 restarted");
  EXPECT_EQ(entries[0].log, "Application");

  ASSERT_TRUE(EVTAddSource("SysTest", "X.DLL", EVT_LOG_SYSTEM, 1));
  EXPECT_TRUE(REGKeyExists(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\SysTest"));
  EXPECT_FALSE(EVTAddSource("Bad", "X.DLL", 3, 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(EVTRemoveSource("", EVT_LOG_APPLICATION));

  EXPECT_TRUE(EVTRemoveSource("SetupTest", EVT_LOG_APPLICATION));
  EXPECT_FALSE(REGKeyExists(HKEY_LOCAL_MACHINE, key));
  EXPECT_TRUE(REGKeyExists(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application"));
  EXPECT_TRUE(EVTRemoveSource("SetupTest", EVT_LOG_APPLICATION));  // already gone
}

}  // namespace
