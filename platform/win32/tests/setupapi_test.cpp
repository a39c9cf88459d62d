// Device information sets over devices written into the registry's Enum
// tree: by class, by enumerator, their properties and keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testsupport/machine_root.h"
#include "win32/error.h"
#include "win32/registry.h"
#include "win32/setupapi.h"

namespace {

const char kNet[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
const char kPorts[] = "{4d36e978-e325-11ce-bfc1-08002be10318}";

void Put(const std::string& path, const char* name, const std::string& value) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k), 0);
  RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
}

void Device(const std::string& id, const char* cls, const char* driver, const char* service) {
  const std::string key = "System\\CurrentControlSet\\Enum\\" + id;
  Put(key, "ClassGUID", cls);
  if (driver) Put(key, "Driver", driver);
  if (service) Put(key, "Service", service);
}

std::vector<std::string> Ids(HDEVINFO set) {
  std::vector<std::string> ids;
  SP_DEVINFO_DATA d{sizeof d};
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &d); ++i) {
    char id[256];
    EXPECT_TRUE(SetupDiGetDeviceInstanceIdA(set, &d, id, sizeof id, nullptr));
    ids.emplace_back(id);
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  return ids;
}

class SetupApi : public ::testing::Test {
 protected:
  void SetUp() override {
    Device("PCI\\VEN_11F4&DEV_9013\\3&0&0", kNet, "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0001", nullptr);
    Device("CVN_BASE\\CVNSERIAL\\1&0", kPorts, "{4D36E978-E325-11CE-BFC1-08002BE10318}\\0000", "CVNSERIAL");
    Device("CVN_BASE\\CVNWAN\\1&1", kNet, "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0002", "CVNWAN");
    Put("System\\CurrentControlSet\\Enum\\CVN_BASE\\CVNSERIAL\\1&0\\Device Parameters", "PortName", "COM3");
    Put("System\\CurrentControlSet\\Control\\Class\\{4D36E978-E325-11CE-BFC1-08002BE10318}\\0000", "VAVCardID", "1");
  }
  orb::test::TempMachineRoot root;
};

TEST_F(SetupApi, SetsByClassAndByEnumerator) {
  GUID net{};
  ASSERT_TRUE(GuidFromString(kNet, &net));
  HDEVINFO byClass = SetupDiGetClassDevsA(&net, nullptr, nullptr, 0);
  ASSERT_NE(byClass, reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE));
  EXPECT_EQ(Ids(byClass), (std::vector<std::string>{"CVN_BASE\\CVNWAN\\1&1", "PCI\\VEN_11F4&DEV_9013\\3&0&0"}));
  SP_DEVINFO_DATA d{sizeof d};
  ASSERT_TRUE(SetupDiEnumDeviceInfo(byClass, 0, &d));
  EXPECT_EQ(std::memcmp(&d.ClassGuid, &net, sizeof net), 0);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(byClass));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(byClass));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  HDEVINFO children = SetupDiGetClassDevsA(nullptr, "CVN_BASE", nullptr, DIGCF_ALLCLASSES);
  EXPECT_EQ(Ids(children), (std::vector<std::string>{"CVN_BASE\\CVNSERIAL\\1&0", "CVN_BASE\\CVNWAN\\1&1"}));
  SetupDiDestroyDeviceInfoList(children);
  HDEVINFO none = SetupDiGetClassDevsA(nullptr, "ROOT", nullptr, DIGCF_ALLCLASSES);
  EXPECT_TRUE(Ids(none).empty());
  SetupDiDestroyDeviceInfoList(none);
}

TEST_F(SetupApi, RefusedSets) {
  const auto invalid = reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE);
  EXPECT_EQ(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, 0), invalid);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetupDiGetClassDevsA(nullptr, "CVN_BASE\\CVNWAN", nullptr, DIGCF_ALLCLASSES), invalid);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(SetupApi, PropertiesAndKeys) {
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, "CVN_BASE", nullptr, DIGCF_ALLCLASSES);
  SP_DEVINFO_DATA serial{sizeof serial};
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &serial));
  char text[128];
  DWORD type = 0, need = 0;
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &serial, SPDRP_SERVICE, &type, reinterpret_cast<BYTE*>(text),
                                                sizeof text, &need));
  EXPECT_STREQ(text, "CVNSERIAL");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &serial, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(text),
                                                 10, &need));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(need, sizeof "{4D36E978-E325-11CE-BFC1-08002BE10318}\\0000");
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &serial, SPDRP_FRIENDLYNAME, nullptr,
                                                 reinterpret_cast<BYTE*>(text), sizeof text, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << "the device has no friendly name";

  HKEY dev = SetupDiOpenDevRegKey(set, &serial, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  ASSERT_NE(dev, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  DWORD size = sizeof text;
  EXPECT_EQ(RegQueryValueExA(dev, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), 0);
  EXPECT_STREQ(text, "COM3");
  RegCloseKey(dev);
  HKEY drv = SetupDiOpenDevRegKey(set, &serial, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
  ASSERT_NE(drv, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExA(drv, "VAVCardID", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), 0);
  RegCloseKey(drv);

  SP_DEVINFO_DATA wan{sizeof wan};
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 1, &wan));
  EXPECT_EQ(SetupDiOpenDevRegKey(set, &wan, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ),
            reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), ERROR_KEY_DOES_NOT_EXIST) << "no device key was made";
  SP_DEVINFO_DATA past{sizeof past, {}, 2, 0};
  EXPECT_FALSE(SetupDiGetDeviceInstanceIdA(set, &past, text, sizeof text, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetupDiDestroyDeviceInfoList(set);
}

TEST(Guid, TextRoundTripAndRefusals) {
  GUID g{};
  ASSERT_TRUE(GuidFromString("{4d36e972-e325-11ce-bfc1-08002be10318}", &g));
  EXPECT_EQ(g.Data1, 0x4D36E972u);
  EXPECT_EQ(g.Data4[7], 0x18);
  char text[39];
  GuidToString(g, text);
  EXPECT_STREQ(text, "{4D36E972-E325-11CE-BFC1-08002BE10318}");
  for (const char* bad : {"", "{4D36E972-E325-11CE-BFC1-08002BE1031}", "{4D36E972-E325-11CE-BFC1+08002BE10318}",
                          "{4D36E972-E325-11CE-BFC1-08002BE1031G}", "4D36E972-E325-11CE-BFC1-08002BE10318"})
    EXPECT_FALSE(GuidFromString(bad, &g)) << bad;
}

}  // namespace
