// The class installer: co-installers registered for the class and for the
// device, their passes around the machine's installer, and what the
// machine's installer does without a running kernel host (no device is
// present then).
#include <gtest/gtest.h>

#include <string>

#include "testsupport/machine_root.h"
#include "win32/error.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/setupapi.h"

namespace {

const char kNet[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
const char kInstance[] = "PCI\\VEN_11F4&DEV_9013\\3&11F4&0&18";
const char kDriver[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0003";
const std::string kEnumKey = std::string("System\\CurrentControlSet\\Enum\\") + kInstance;
const std::string kDriverKey = std::string("System\\CurrentControlSet\\Control\\Class\\") + kDriver;
const std::string kDeviceIdKey = "System\\CurrentControlSet\\Enum\\PCI\\VEN_11F4&DEV_9013";

void PutString(const std::string& path, const char* name, const std::string& value, DWORD type = REG_SZ) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k), 0);
  RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(value.data()), static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
}

bool KeyExists(const std::string& path) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != 0) return false;
  RegCloseKey(k);
  return true;
}

class ClassInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::win32::RegisterModuleFile("TESTCOIN.DLL", ORB_TEST_COINSTALLER);
    library_ = LoadLibraryA("TESTCOIN.DLL");
    ASSERT_NE(library_, nullptr);
    set_ = reinterpret_cast<void (*)(int, DWORD, int, DWORD)>(GetProcAddress(library_, "TestCoInstallerSet"));
    log_ = reinterpret_cast<const char* (*)(int)>(GetProcAddress(library_, "TestCoInstallerLog"));
    ASSERT_TRUE(set_ && log_);
    set_(0, ERROR_DI_POSTPROCESSING_REQUIRED, 0, 0);
    set_(1, ERROR_DI_POSTPROCESSING_REQUIRED, 0, 0);
    log_(1);
    PutString(kEnumKey, "ClassGUID", kNet);
    PutString(kEnumKey, "Driver", kDriver);
    PutString(kDriverKey, "DriverDesc", "K510-2P-PRI");
    // A: the class's co-installer; B: the device's own (default entry name).
    PutString(REGSTR_PATH_CODEVICEINSTALLERS, kNet, std::string("TESTCOIN.DLL,FirstCoInstall") + '\0', REG_MULTI_SZ);
    PutString(kDriverKey, "CoInstallers32", std::string("testcoin.dll") + '\0', REG_MULTI_SZ);
    devices_ = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    ASSERT_TRUE(SetupDiOpenDeviceInfoA(devices_, kInstance, nullptr, 0, &device_));
  }
  void TearDown() override {
    if (devices_ != nullptr) SetupDiDestroyDeviceInfoList(devices_);
    if (library_ != nullptr) FreeLibrary(library_);
  }
  DWORD Call(DI_FUNCTION f) {
    SetLastError(0);
    return SetupDiCallClassInstaller(f, devices_, &device_) ? NO_ERROR : GetLastError();
  }
  void RemovalScope(DWORD scope) {
    SP_REMOVEDEVICE_PARAMS p{{sizeof(SP_CLASSINSTALL_HEADER), DIF_REMOVE}, scope, 0};
    ASSERT_TRUE(SetupDiSetClassInstallParamsA(devices_, &device_, &p.ClassInstallHeader, sizeof p));
  }

  orb::test::TempMachineRoot root_;
  HMODULE library_ = nullptr;
  void (*set_)(int, DWORD, int, DWORD) = nullptr;
  const char* (*log_)(int) = nullptr;
  HDEVINFO devices_ = nullptr;
  SP_DEVINFO_DATA device_{sizeof(SP_DEVINFO_DATA)};
};

TEST_F(ClassInstaller, PassesRunAroundTheInstallerInOrder) {
  EXPECT_EQ(Call(DIF_DESTROYPRIVATEDATA), NO_ERROR);
  EXPECT_STREQ(log_(1), "A pre 12;B pre 12;B post 12 result 0 private;A post 12 result 0 private;");
  // A co-installer that needs no post-pass is not called again.
  set_(1, NO_ERROR, 0, 0);
  EXPECT_EQ(Call(DIF_PROPERTIES), NO_ERROR);
  EXPECT_STREQ(log_(1), "A pre 4;B pre 4;A post 4 result 0 private;");
}

TEST_F(ClassInstaller, APrePassErrorSkipsTheInstallerAndReachesTheEarlierPostPasses) {
  set_(1, 5, 0, 0);  // B refuses the removal
  EXPECT_EQ(Call(DIF_REMOVE), 5u);
  EXPECT_STREQ(log_(1), "A pre 5;B pre 5;A post 5 result 5 private;");
  EXPECT_TRUE(KeyExists(kEnumKey)) << "the installer did not run";
  EXPECT_TRUE(KeyExists(kDriverKey));
}

TEST_F(ClassInstaller, APostPassGivesTheResult) {
  set_(0, ERROR_DI_POSTPROCESSING_REQUIRED, 1, 0xE0000217);
  EXPECT_EQ(Call(DIF_INSTALLDEVICE), 0xE0000217u);
  set_(0, ERROR_DI_POSTPROCESSING_REQUIRED, 0, 0);
  set_(1, ERROR_DI_POSTPROCESSING_REQUIRED, 1, 0x1234);
  EXPECT_EQ(Call(DIF_INSTALLDEVICE), 0x1234u) << "A passes on what B made of it";
  log_(1);
}

TEST_F(ClassInstaller, RemovalTakesTheKeysOnlyForAGlobalScope) {
  RemovalScope(DI_REMOVEDEVICE_CONFIGSPECIFIC);
  EXPECT_EQ(Call(DIF_REMOVE), NO_ERROR);
  EXPECT_TRUE(KeyExists(kEnumKey));
  RemovalScope(DI_REMOVEDEVICE_GLOBAL);
  EXPECT_EQ(Call(DIF_REMOVE), NO_ERROR);
  EXPECT_FALSE(KeyExists(kEnumKey));
  EXPECT_FALSE(KeyExists(kDriverKey));
  EXPECT_FALSE(KeyExists(kDeviceIdKey)) << "its last instance went";
  EXPECT_TRUE(KeyExists("System\\CurrentControlSet\\Enum\\PCI"));
  EXPECT_STREQ(log_(1),
               "A pre 5;B pre 5;B post 5 result 0 private;A post 5 result 0 private;"
               "A pre 5;B pre 5;B post 5 result 0 private;A post 5 result 0 private;");
}

// The machine's own removal, as the class installer's default: no
// co-installer runs; the instance's keys and driver key go, and the device
// id's key only with its last instance.
TEST_F(ClassInstaller, TheMachinesRemovalAloneRunsNoCoInstaller) {
  const std::string other = kDeviceIdKey + "\\3&11F4&0&20";
  PutString(other, "ClassGUID", kNet);
  ASSERT_TRUE(SetupDiRemoveDevice(devices_, &device_));
  EXPECT_STREQ(log_(1), "");
  EXPECT_FALSE(KeyExists(kEnumKey));
  EXPECT_FALSE(KeyExists(kDriverKey));
  EXPECT_TRUE(KeyExists(other)) << "another instance of the device id stays";
  SP_DEVINFO_DATA second{sizeof second};
  ASSERT_TRUE(SetupDiOpenDeviceInfoA(devices_, "PCI\\VEN_11F4&DEV_9013\\3&11F4&0&20", nullptr, 0, &second));
  ASSERT_TRUE(SetupDiRemoveDevice(devices_, &second));
  EXPECT_FALSE(KeyExists(kDeviceIdKey));
  SP_DEVINFO_DATA bogus{sizeof bogus, {}, 7, 0};
  EXPECT_FALSE(SetupDiRemoveDevice(devices_, &bogus));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ClassInstaller, OnlyTheMachinesOwnLibrariesAreLoaded) {
  for (const char* entry : {"/tmp/TESTCOIN.DLL,FirstCoInstall", "..\\TESTCOIN.DLL", "C:TESTCOIN.DLL", "NOSUCH.DLL",
                            "TESTCOIN.DLL,NoSuchEntry"}) {
    PutString(kDriverKey, "CoInstallers32", std::string(entry) + '\0', REG_MULTI_SZ);
    EXPECT_EQ(Call(DIF_REMOVE), ERROR_INVALID_COINSTALLER) << entry;
    EXPECT_STREQ(log_(1), "") << "nothing runs: " << entry;
    EXPECT_TRUE(KeyExists(kEnumKey));
  }
}

TEST_F(ClassInstaller, PropertyChangeNeedsItsParameters) {
  EXPECT_EQ(Call(DIF_PROPERTYCHANGE), ERROR_NO_CLASSINSTALL_PARAMS);
  SP_DEVINSTALL_PARAMS_A install{sizeof install};
  ASSERT_TRUE(SetupDiGetDeviceInstallParamsA(devices_, &device_, &install));
  install.FlagsEx |= DI_FLAGSEX_PROPCHANGE_PENDING;
  ASSERT_TRUE(SetupDiSetDeviceInstallParamsA(devices_, &device_, &install));
  SP_PROPCHANGE_PARAMS p{{sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, DICS_PROPCHANGE, DICS_FLAG_GLOBAL, 0};
  EXPECT_FALSE(SetupDiSetClassInstallParamsA(devices_, &device_, &p.ClassInstallHeader, sizeof p - 4));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(SetupDiSetClassInstallParamsA(devices_, &device_, &p.ClassInstallHeader, sizeof p));
  SP_PROPCHANGE_PARAMS back{};
  DWORD need = 0;
  ASSERT_TRUE(SetupDiGetClassInstallParamsA(devices_, &device_, &back.ClassInstallHeader, sizeof back, &need));
  EXPECT_EQ(need, sizeof back);
  EXPECT_EQ(back.StateChange, DICS_PROPCHANGE);
  EXPECT_EQ(Call(DIF_PROPERTYCHANGE), NO_ERROR) << "not present: nothing to restart";
  ASSERT_TRUE(SetupDiGetDeviceInstallParamsA(devices_, &device_, &install));
  EXPECT_EQ(install.FlagsEx & DI_FLAGSEX_PROPCHANGE_PENDING, 0u);
  EXPECT_NE(install.Flags & DI_CLASSINSTALLPARAMS, 0u);
  ASSERT_TRUE(SetupDiSetClassInstallParamsA(devices_, &device_, nullptr, 0));
  EXPECT_FALSE(SetupDiGetClassInstallParamsA(devices_, &device_, &back.ClassInstallHeader, sizeof back, &need));
  EXPECT_EQ(GetLastError(), ERROR_NO_CLASSINSTALL_PARAMS);
  log_(1);
}

TEST_F(ClassInstaller, DevicesOpenedByIdAndNamed) {
  SP_DEVINFO_DATA again{sizeof again};
  ASSERT_TRUE(SetupDiOpenDeviceInfoA(devices_, "pci\\ven_11f4&dev_9013\\3&11f4&0&18", nullptr, 0, &again));
  EXPECT_EQ(again.DevInst, device_.DevInst) << "the same device, spelled otherwise";
  char id[128];
  ASSERT_TRUE(SetupDiGetDeviceInstanceIdA(devices_, &again, id, sizeof id, nullptr));
  EXPECT_STREQ(id, kInstance);
  EXPECT_FALSE(SetupDiOpenDeviceInfoA(devices_, "PCI\\NOSUCH\\0", nullptr, 0, &again));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
  const char name[] = "Corvane [1] K510-2P-PRI";
  ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyA(devices_, &device_, SPDRP_FRIENDLYNAME,
                                                reinterpret_cast<const BYTE*>(name), sizeof name));
  char back[64];
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(devices_, &device_, SPDRP_FRIENDLYNAME, nullptr,
                                                reinterpret_cast<BYTE*>(back), sizeof back, nullptr));
  EXPECT_STREQ(back, name);
  EXPECT_FALSE(SetupDiSetDeviceRegistryPropertyA(devices_, &device_, SPDRP_DRIVER,
                                                 reinterpret_cast<const BYTE*>(name), sizeof name));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_REG_PROPERTY);
}

TEST_F(ClassInstaller, NothingIsPresentWhenTheMachineDoesNotRun) {
  HDEVINFO present = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  ASSERT_NE(present, reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE));
  SP_DEVINFO_DATA d{sizeof d};
  EXPECT_FALSE(SetupDiEnumDeviceInfo(present, 0, &d));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  SetupDiDestroyDeviceInfoList(present);
}

}  // namespace
