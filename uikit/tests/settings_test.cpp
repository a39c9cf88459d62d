// The kit's registry layer on a fresh machine: key objects and their last
// result, settings paths, typed reads with defaults, tables, removal of a
// settings key with its empty parents, and file-type registration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testsupport/machine_root.h"
#include "uikit/settings.h"
#include "uikit/util.h"
#include "win32/module.h"

namespace {

bool KeyExists(const char* path) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

std::string DefaultValue(HKEY root, const char* path) {
  HKEY k;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
  char buffer[600] = {};
  DWORD size = sizeof buffer - 1, type = 0;
  LONG rc = RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? std::string(buffer) : "<no value>";
}

TEST(RegKeyTest, CallsKeepTheirLastResultAndTypedQueriesCheckTheType) {
  orb::test::TempMachineRoot root;
  RegKey key(HKEY_LOCAL_MACHINE, "Software\\Test", KEY_ALL_ACCESS);
  ASSERT_TRUE(key.IsOpen());
  EXPECT_EQ(REG_CREATED_NEW_KEY, key.Disposition());
  EXPECT_EQ(0, key.Create(HKEY_LOCAL_MACHINE, "Software\\Other", KEY_ALL_ACCESS));  // already open

  EXPECT_EQ(1, key.WriteString("text", "S"));
  EXPECT_EQ(1, key.WriteString(nullptr, "Empty"));
  EXPECT_EQ(1, key.WriteDword(0x12345678, "D"));
  const BYTE blob[3] = {1, 2, 3};
  EXPECT_EQ(1, key.WriteBinary(blob, 3, "B"));

  DWORD type = 0, size = 0;
  EXPECT_EQ(1, key.Query("Empty", &type, nullptr, &size));
  EXPECT_EQ(REG_SZ, type);
  EXPECT_EQ(0u, size);

  char text[16];
  EXPECT_EQ(4u, key.QueryString(text, sizeof text, "S"));
  EXPECT_STREQ("text", text);
  EXPECT_EQ(0u, key.QueryString(text, sizeof text, "D"));
  DWORD d = 0;
  EXPECT_EQ(4u, key.QueryDword(&d, "D"));
  EXPECT_EQ(0x12345678u, d);
  EXPECT_EQ(0u, key.QueryDword(&d, "S"));
  BYTE got[8];
  EXPECT_EQ(3u, key.QueryBinary(got, sizeof got, "B"));
  EXPECT_EQ(0, std::memcmp(blob, got, 3));
  EXPECT_EQ(0u, key.QueryBinary(got, sizeof got, "S"));

  EXPECT_EQ(0, key.DeleteValue("Missing"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), RegKey::LastResult());
  EXPECT_EQ(1, key.DeleteValue("S"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), RegKey::LastResult());

  // A key taken from a handle is not closed by the object.
  {
    RegKey borrowed = RegKey::FromHandle(key.Handle());
    EXPECT_EQ(1, borrowed.Close(TRUE));
    EXPECT_TRUE(borrowed.IsOpen());
  }
  EXPECT_EQ(1, key.WriteDword(1, "StillOpen"));
  EXPECT_EQ(1, key.Close(FALSE));
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(1, key.Close(FALSE));
}

TEST(SettingsKeyTest, PathsFollowCompanyProductVersionAndSubKey) {
  orb::test::TempMachineRoot root;
  struct Case {
    const char* company;
    const char* product;
    WORD major, minor;
    const char* subKey;
    const char* path;
  };
  const Case cases[] = {
      {"Corvane", "PortGauge", 4, 2, nullptr, "Software\\Corvane\\PortGauge\\4.02"},
      {"Corvane", "PortGauge", 0, 2, nullptr, "Software\\Corvane\\PortGauge"},
      {"Corvane", "PortGauge", 1, 10, "Windows", "Software\\Corvane\\PortGauge\\1.10\\Windows"},
      {"Corvane", nullptr, 4, 2, "Windows", "Software\\Corvane"},
  };
  for (const Case& c : cases) {
    SettingsKey key(c.company, c.product, c.major, c.minor, c.subKey);
    ASSERT_NE(nullptr, key.Path());
    EXPECT_STREQ(c.path, key.Path());
    EXPECT_TRUE(KeyExists(c.path)) << c.path;
  }
  SettingsKey again("Corvane", "PortGauge", 4, 2, nullptr);
  EXPECT_FALSE(again.IsNew());
  SettingsKey fresh("Corvane", "Other", 1, 0, nullptr);
  EXPECT_TRUE(fresh.IsNew());

  std::string longName(1100, 'x');
  SettingsKey tooLong("Corvane", longName.c_str(), 1, 0, nullptr);
  EXPECT_EQ(0, tooLong.Open("Corvane", longName.c_str(), 1, 0, nullptr));
  EXPECT_FALSE(tooLong.Key().IsOpen());
}

TEST(SettingsKeyTest, ValuesOfTheWrongTypeReadAsTheirDefaults) {
  orb::test::TempMachineRoot root;
  SettingsKey key("Software\\Corvane\\LineStatus");
  key.Key().WriteString("12", "Number");
  key.Key().WriteDword(7, "Text");
  BYTE blob[4] = {9, 8, 7, 6};
  key.Key().WriteBinary(blob, 4, "Blob");

  EXPECT_EQ(55u, key.ReadDword("Number", 55));
  EXPECT_EQ(55u, key.ReadDword("Missing", 55));
  EXPECT_EQ(7u, key.ReadDword("Text", 0));

  char* s = key.ReadString("Number", "dflt");
  EXPECT_STREQ("12", s);
  std::free(s);
  s = key.ReadString("Text", "dflt");
  EXPECT_STREQ("dflt", s);
  std::free(s);
  EXPECT_EQ(nullptr, key.ReadString("Missing", nullptr));

  DWORD size = 0;
  void* b = key.ReadBinary("Blob", &size);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(4u, size);
  EXPECT_EQ(0, std::memcmp(blob, b, 4));
  std::free(b);
  size = 3;
  EXPECT_EQ(nullptr, key.ReadBinary("Blob", &size));
  size = 0;
  EXPECT_EQ(nullptr, key.ReadBinary("Number", &size));
}

TEST(SettingsKeyTest, TablesReadDefaultsAndWriteOrDeleteValues) {
  orb::test::TempMachineRoot root;
  SettingsKey key("Corvane", "Scope", 2, 0, nullptr);
  char* name = nullptr;
  void* block = nullptr;
  DWORD count = 0;
  SettingsTable table[] = {
      {SETTING_STRING, "Name", &name, "unnamed", 0},
      {SETTING_BINARY, "Placement", &block, {}, 8},
      {SETTING_DWORD, "Count", &count, 3, 0},
      {0, nullptr, nullptr, {}, 0},
  };
  EXPECT_EQ(1, key.ReadTable(table));
  EXPECT_STREQ("unnamed", name);
  EXPECT_EQ(nullptr, block);
  EXPECT_EQ(3u, count);

  std::free(name);
  name = DupString("board 2", -1);
  BYTE placement[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  block = placement;
  count = 9;
  EXPECT_EQ(1, key.WriteTable(table));
  std::free(name);
  name = nullptr;
  block = nullptr;
  count = 0;
  EXPECT_EQ(1, key.ReadTable(table));
  EXPECT_STREQ("board 2", name);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(0, std::memcmp(placement, block, 8));
  EXPECT_EQ(9u, count);
  std::free(block);

  // An empty string and a null block delete their values.
  std::free(name);
  name = DupString("", -1);
  block = nullptr;
  EXPECT_EQ(1, key.WriteTable(table));
  DWORD type, size = 0;
  EXPECT_EQ(0, key.Key().Query("Name", &type, nullptr, &size));
  EXPECT_EQ(0, key.Key().Query("Placement", &type, nullptr, &size));
  std::free(name);
}

TEST(SettingsKeyTest, RemoveDeletesEmptyParentsButNeverTheFirstComponent) {
  orb::test::TempMachineRoot root;
  {
    SettingsKey key("Corvane", "PortGauge", 4, 2, nullptr);
    RegKey child(key.Key().Handle(), "Windows", KEY_ALL_ACCESS);
    ASSERT_TRUE(child.IsOpen());
    child.Close(FALSE);
    EXPECT_EQ(1, key.Remove());
  }
  EXPECT_FALSE(KeyExists("Software\\Corvane"));
  EXPECT_TRUE(KeyExists("Software"));

  // A parent that still has another product stays.
  { SettingsKey other("Corvane", "LineTester", 1, 0, nullptr); }
  {
    SettingsKey key("Corvane", "PortGauge", 4, 2, nullptr);
    EXPECT_EQ(1, key.Remove());
  }
  EXPECT_FALSE(KeyExists("Software\\Corvane\\PortGauge"));
  EXPECT_TRUE(KeyExists("Software\\Corvane\\LineTester\\1.00"));

  // A sub-key that cannot be deleted (it has sub-keys of its own) ends the
  // removal instead of being tried for ever.
  SettingsKey deep("Corvane", "Deep", 1, 0, nullptr);
  RegKey grandchild(deep.Key().Handle(), "A\\B", KEY_ALL_ACCESS);
  grandchild.Close(FALSE);
  EXPECT_EQ(0, deep.Remove());
  EXPECT_TRUE(KeyExists("Software\\Corvane\\Deep\\1.00\\A\\B"));
}

TEST(FileTypeTest, RegistersAndUnregistersTheTypeWithItsIconAndCommand) {
  orb::test::TempMachineRoot root;
  char program[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, program, sizeof program), 0u);
  ASSERT_EQ(1, RegisterFileType(".olf", "Analyzer Log File", 3));
  EXPECT_EQ("AnalyzerLogFile", DefaultValue(HKEY_CLASSES_ROOT, ".olf"));
  EXPECT_EQ("Analyzer Log File", DefaultValue(HKEY_CLASSES_ROOT, "AnalyzerLogFile"));
  EXPECT_EQ(std::string(program) + ",3", DefaultValue(HKEY_CLASSES_ROOT, "AnalyzerLogFile\\DefaultIcon"));
  EXPECT_EQ(std::string(program) + " \"%1\"", DefaultValue(HKEY_CLASSES_ROOT, "AnalyzerLogFile\\Shell\\open\\command"));

  ASSERT_EQ(1, UnregisterFileType(".olf"));
  EXPECT_FALSE(KeyExists("SOFTWARE\\Classes\\.olf"));
  EXPECT_FALSE(KeyExists("SOFTWARE\\Classes\\AnalyzerLogFile"));
  EXPECT_EQ(0, UnregisterFileType(".olf"));
}

TEST(FileTypeTest, AFailedStepRemovesWhatTheEarlierStepsMade) {
  orb::test::TempMachineRoot root;
  ASSERT_EQ(ERROR_SUCCESS, orb::registry::SetKeyDenied(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\LogFile\\Shell",
                                                      KEY_CREATE_SUB_KEY));
  EXPECT_EQ(0, RegisterFileType(".log2", "Log File", 0));
  EXPECT_FALSE(KeyExists("SOFTWARE\\Classes\\.log2"));
  EXPECT_FALSE(KeyExists("SOFTWARE\\Classes\\LogFile\\DefaultIcon"));
}

}  // namespace
