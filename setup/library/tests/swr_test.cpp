// Software registration records and the version information of modules.
#include "setuplib/swr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "setuplib/reg.h"
#include "testsupport/machine_root.h"
#include "win32/clock.h"
#include "win32/win32.h"

namespace {

template <class R>
R Named(const char* maker, const char* product) {
  R r;
  std::memset(&r, 0, sizeof r);
  std::strcpy(r.maker, maker);
  std::strcpy(r.product, product);
  return r;
}

const char* kCurrent = "Software\\Corvane\\OrbCORE\\CurrentVersion";
const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrbCORE";

void SetNumber(const char* key, const char* name, DWORD value) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, key, &k), 0);
  ASSERT_EQ(RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), 0);
  RegCloseKey(k);
}

TEST(Registration, WriteThenReadBothForms) {
  orb::test::TempMachineRoot root;
  auto full = Named<SWR_RECORD>("Corvane", "OrbCORE");
  std::strcpy(full.title, "OrbCORE");
  std::strcpy(full.description, "Corvane WAN adapters");
  std::strcpy(full.serviceName, "OrbCORE");
  std::strcpy(full.pathName, "C:\\Program Files\\Corvane");
  std::strcpy(full.sourcePath, "A:\\");
  full.majorVersion = 4;
  full.minorVersion = 16;
  full.oemVersion = 2;
  full.refCount = 1;
  DWORD error = 99;
  const long long before = orb::clk::WallMs() / 1000;
  ASSERT_TRUE(SWRWriteRegistration(&full, &error));
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(full.valid, 1u);

  auto back = Named<SWR_RECORD>("corvane", "ORBCORE");
  ASSERT_TRUE(SWRReadRegistration(&back, &error));
  EXPECT_EQ(back.valid, 1u);
  EXPECT_STREQ(back.title, "OrbCORE");
  EXPECT_STREQ(back.description, "Corvane WAN adapters");
  EXPECT_STREQ(back.serviceName, "OrbCORE");
  EXPECT_STREQ(back.pathName, "C:\\Program Files\\Corvane");
  EXPECT_STREQ(back.sourcePath, "A:\\");
  EXPECT_STREQ(back.softwareType, "");  // empty texts are not written
  EXPECT_EQ(back.majorVersion, 4u);
  EXPECT_EQ(back.minorVersion, 16u);
  EXPECT_EQ(back.oemVersion, 2u);
  EXPECT_EQ(back.refCount, 1u);
  EXPECT_GE(static_cast<long long>(back.installDate), before);
  EXPECT_LE(static_cast<long long>(back.installDate), orb::clk::WallMs() / 1000);
  EXPECT_EQ(back.setupFiles, 1u);  // missing: 1

  // The older form has no source path and neither reads nor writes it.
  auto older = Named<SWR_RECORD_V1>("Corvane", "CVNRAS");
  std::strcpy(older.softwareType, "Driver");
  ASSERT_TRUE(SWRWriteRegistration(&older, &error));
  auto olderBack = Named<SWR_RECORD_V1>("Corvane", "CVNRAS");
  ASSERT_TRUE(SWRReadRegistration(&olderBack, &error));
  EXPECT_STREQ(olderBack.softwareType, "Driver");
  EXPECT_EQ(olderBack.refCount, 0u);

  // A value of another type reads as empty or 0.
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCurrent, 0, KEY_ALL_ACCESS, &k), 0);
  ASSERT_EQ(RegSetValueExA(k, "Title", 0, REG_BINARY, reinterpret_cast<const BYTE*>("ab"), 2), 0);
  ASSERT_EQ(RegSetValueExA(k, "MajorVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>("4"), 2), 0);
  const DWORD zero = 0;
  ASSERT_EQ(RegSetValueExA(k, "SetupFiles", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4), 0);
  RegCloseKey(k);
  ASSERT_TRUE(SWRReadRegistration(&back, &error));
  EXPECT_STREQ(back.title, "");
  EXPECT_EQ(back.majorVersion, 0u);
  EXPECT_EQ(back.setupFiles, 0u);

  auto missing = Named<SWR_RECORD>("Corvane", "OrbMissing");
  missing.valid = 1;
  EXPECT_FALSE(SWRReadRegistration(&missing, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(missing.valid, 0u);
}

TEST(Registration, NamesThatWouldReachOtherKeysAreRefused) {
  orb::test::TempMachineRoot root;
  auto other = Named<SWR_RECORD>("Corvane", "OrbCORE");
  DWORD error = 0;
  ASSERT_TRUE(SWRWriteRegistration(&other, &error));
  const char* names[][2] = {{"Corvane", ""}, {"", "OrbCORE"}, {"Corvane\\OrbCORE", "CurrentVersion"},
                            {"Corvane", "..\\.."}};
  for (const auto& n : names) {
    auto r = Named<SWR_RECORD>(n[0], n[1]);
    EXPECT_FALSE(SWRRemoveRegistration(&r, &error)) << n[0] << "|" << n[1];
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SWRWriteRegistration(&r, &error));
    EXPECT_FALSE(SWRReadRegistration(&r, &error));
    EXPECT_FALSE(SWRWriteUninstall(&r, "x", &error));
  }
  EXPECT_TRUE(REGKeyExists(HKEY_LOCAL_MACHINE, kCurrent));
}

TEST(Registration, UninstallEntryAndReferenceCount) {
  orb::test::TempMachineRoot root;
  auto r = Named<SWR_RECORD>("Corvane", "OrbCORE");
  std::strcpy(r.description, "Corvane WAN adapters");
  DWORD error = 0;
  ASSERT_TRUE(SWRWriteUninstall(&r, "rundll32 orbset.dll,Uninstall", &error));
  EXPECT_EQ(r.valid, 1u);
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstall, 0, KEY_READ, &k), 0);
  char text[128];
  DWORD size = sizeof text;
  ASSERT_EQ(RegQueryValueExA(k, "DisplayName", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), 0);
  EXPECT_STREQ(text, "Corvane WAN adapters");
  size = sizeof text;
  ASSERT_EQ(RegQueryValueExA(k, "UninstallString", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), 0);
  EXPECT_STREQ(text, "rundll32 orbset.dll,Uninstall");
  RegCloseKey(k);

  r.refCount = 3;
  EXPECT_FALSE(SWRWriteRefCount(&r, &error));  // the key must exist
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(SWRWriteRegistration(&r, &error));
  r.refCount = 5;
  ASSERT_TRUE(SWRWriteRefCount(&r, &error));
  auto back = Named<SWR_RECORD>("Corvane", "OrbCORE");
  ASSERT_TRUE(SWRReadRegistration(&back, &error));
  EXPECT_EQ(back.refCount, 5u);
}

TEST(Registration, Removal) {
  orb::test::TempMachineRoot root;
  DWORD error = 0;
  auto core = Named<SWR_RECORD>("Corvane", "OrbCORE");
  auto scope = Named<SWR_RECORD>("Corvane", "OrbScope");
  ASSERT_TRUE(SWRWriteRegistration(&core, &error));
  ASSERT_TRUE(SWRWriteRegistration(&scope, &error));
  ASSERT_TRUE(SWRWriteUninstall(&core, "x", &error));
  SetNumber(kCurrent, "RefCount", 2);

  // In use: the key stays, the uninstall entry goes all the same.
  EXPECT_FALSE(SWRRemoveRegistration(&core, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_CAN_NOT_COMPLETE));
  EXPECT_EQ(core.valid, 1u);
  EXPECT_TRUE(REGKeyExists(HKEY_LOCAL_MACHINE, kCurrent));
  EXPECT_FALSE(REGKeyExists(HKEY_LOCAL_MACHINE, kUninstall));

  SetNumber(kCurrent, "RefCount", 0);
  EXPECT_TRUE(SWRRemoveRegistration(&core, &error));
  EXPECT_EQ(core.valid, 0u);
  EXPECT_FALSE(REGKeyExists(HKEY_LOCAL_MACHINE, "Software\\Corvane\\OrbCORE"));
  EXPECT_TRUE(REGKeyExists(HKEY_LOCAL_MACHINE, "Software\\Corvane"));  // another product is left

  // The maker's last product takes the maker with it; a second removal finds nothing.
  EXPECT_TRUE(SWRRemoveRegistration(&scope, &error));
  EXPECT_FALSE(REGKeyExists(HKEY_LOCAL_MACHINE, "Software\\Corvane"));
  EXPECT_TRUE(REGKeyExists(HKEY_LOCAL_MACHINE, "Software"));
  scope.valid = 1;
  EXPECT_TRUE(SWRRemoveRegistration(&scope, &error));
  EXPECT_EQ(scope.valid, 0u);
}

// A product never installed is not registered: removing it on a fresh
// machine succeeds (the machine's Software key is always there).
TEST(Registration, RemovalOfAProductNeverInstalled) {
  orb::test::TempMachineRoot root;
  DWORD error = 0;
  auto never = Named<SWR_RECORD>("Corvane", "OrbScope");
  never.valid = 1;
  EXPECT_TRUE(SWRRemoveRegistration(&never, &error)) << error;
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(never.valid, 0u);
}

// The core driver's record, as the applets' installation check reads it.
TEST(Registration, CoreRegistrationAsTheInstallationLeavesIt) {
  orb::test::TempMachineRoot root;
  DWORD error = 0;
  auto before = Named<SWR_RECORD>("Corvane", "OrbCORE");
  EXPECT_FALSE(SWRReadRegistration(&before, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  const long long when = orb::clk::WallMs() / 1000;
  ASSERT_TRUE(SWRWriteCoreRegistration(&error)) << error;
  auto core = Named<SWR_RECORD>("Corvane", "OrbCORE");
  ASSERT_TRUE(SWRReadRegistration(&core, &error));
  EXPECT_EQ(core.valid, 1u);
  EXPECT_STREQ(core.title, "OrbCORE");
  EXPECT_STREQ(core.serviceName, "OrbCORE");
  EXPECT_STREQ(core.description, "Corvane OrbCORE WAN adapter driver");
  EXPECT_STREQ(core.pathName, "C:\\Program Files\\Corvane");
  EXPECT_STREQ(core.sourcePath, "C:\\WINNT\\system32\\drivers");
  EXPECT_STREQ(core.softwareType, "driver");
  EXPECT_EQ(core.majorVersion, 1u);
  EXPECT_EQ(core.minorVersion, 0u);
  EXPECT_EQ(core.refCount, 0u);
  EXPECT_EQ(core.setupFiles, 1u);
  EXPECT_GE(static_cast<long long>(core.installDate), when) << "written now";
  EXPECT_LE(static_cast<long long>(core.installDate), orb::clk::WallMs() / 1000);
  // Both directories it names are on the machine.
  EXPECT_NE(GetFileAttributesA(core.pathName), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesA(core.sourcePath), INVALID_FILE_ATTRIBUTES);
}

TEST(VersionInfo, ChoosesTheUsersLanguageElseEnglishElseTheFirst) {
  const WORD germanEnglish[] = {0x0407, 1252, 0x0409, 1200};
  const WORD germanFrench[] = {0x0407, 1252, 0x040C, 1252};
  struct {
    const WORD* table;
    DWORD count;
    WORD user;
    DWORD pick;
  } cases[] = {
      {germanEnglish, 2, 0x040C, 1},  // French user: English
      {germanEnglish, 2, 0x0807, 0},  // Swiss German user: German (primary language)
      {germanFrench, 2, 0x0C0C, 1},   // Canadian French user: French
      {germanFrench, 2, 0x0411, 0},   // Japanese user, no English: the first
      {germanEnglish, 0, 0x0409, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(VERChooseTranslation(c.table, c.count, c.user), c.pick) << c.user;
}

// The texts come in the user's language, else in English, else in the first
// language of the module's table.
TEST(VersionInfo, ReadsTheTranslationOfTheUsersLanguage) {
  const char* previous = std::getenv(orb::win32::kUserLanguageVariable);
  const std::string saved = previous ? previous : "";
  struct {
    const char* language;
    const char* product;
    const char* description;
  } cases[] = {
      {"040C", "Orb adapter cards", "Setup"},        // French: English
      {"0807", "Orb-Adapterkarten", "Einrichtung"},  // Swiss German: German
      {"0409", "Orb adapter cards", "Setup"},
  };
  for (const auto& c : cases) {
    setenv(orb::win32::kUserLanguageVariable, c.language, 1);
    VERSION_INFO_REC info;
    ASSERT_TRUE(VERReadFileInfo(ORB_SETUPLIB_TRANSLATED_MODULE, &info)) << c.language;
    EXPECT_STREQ(info.productName, c.product) << c.language;
    EXPECT_STREQ(info.fileDescription, c.description) << c.language;
    EXPECT_STREQ(info.fileVersion, "4.16") << c.language;  // given once for both
    EXPECT_STREQ(info.legalCopyright, "") << c.language;
  }
  if (previous) {
    setenv(orb::win32::kUserLanguageVariable, saved.c_str(), 1);
  } else {
    unsetenv(orb::win32::kUserLanguageVariable);
  }
}

TEST(VersionInfo, ReadsTheModulesRecord) {
  VERSION_INFO_REC info;
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_TRUE(VERReadFileInfo(ORB_SETUPLIB_VERSIONED_MODULE, &info));
  EXPECT_EQ(info.fixed.dwSignature, VS_FFI_SIGNATURE);
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&info);
  EXPECT_EQ(bytes[8] | bytes[9] << 8 | bytes[10] << 16 | bytes[11] << 24, 4 << 16 | 16);
  EXPECT_STREQ(info.productName, "OrbCORE test applet");
  EXPECT_STREQ(info.legalCopyright, "Copyright (C) Corvane 2001");
  EXPECT_STREQ(info.originalFileName, "APPLET.CPL");
  EXPECT_STREQ(info.fileVersion, "4.16");
  EXPECT_STREQ(info.productVersion, "4.16 OEM");
  EXPECT_EQ(std::strlen(info.fileDescription), 100u);  // cut at 100 characters
  EXPECT_EQ(std::string(info.fileDescription, 14), "A description ");
  EXPECT_EQ(info.reserved[0], 0);
  EXPECT_EQ(info.reserved[1], 0);

  // A module without a version record leaves the record all zero.
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_FALSE(VERReadFileInfo(ORB_SETUPLIB_PLAIN_MODULE, &info));
  for (std::size_t i = 0; i < sizeof info; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_FALSE(VERReadFileInfo("no-such-module.dll", &info));
}

}  // namespace
