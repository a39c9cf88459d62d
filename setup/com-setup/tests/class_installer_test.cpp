// The COM-port co-installer as the class installer runs it: a COM port of
// the default machine's K511, which the machine installed with CVNCOMINST.DLL
// as its co-installer, installed again: it gets the values the COM-port
// driver reads, its stack in the board store and its friendly name, and
// runs on after the Call Setup's property change restarted it.
#include "testsupport/callsetup_machine.h"
#include "comsetup/cvncominst.h"

namespace {

using cstest::ClassKey;
using cstest::KeyValue;

class PortsClassInstaller : public cstest::CallSetupMachine {
 protected:
  void SetUp() override {
    keepMachineChildren = true;
    orb::win32::RegisterModuleFile("CVNCOMINST.DLL", ORB_CVNCOMINST_MODULE);
    CallSetupMachine::SetUp();
  }
  void TearDown() override {
    if (set != reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE)) SetupDiDestroyDeviceInfoList(set);
    CallSetupMachine::TearDown();
  }
  // The present COM port of that name.
  bool Port(const char* name) {
    set = SetupDiGetClassDevsA(nullptr, "CVN_BASE", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
      char port[64];
      if (CSDeviceText(set, &device, DIREG_DEV, "PortName", port, sizeof port) == 0 && std::strcmp(port, name) == 0)
        return true;
    }
    return false;
  }
  std::string DriverKey() {
    char driver[260] = {};
    SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(driver),
                                      sizeof driver, nullptr);
    return driver;
  }
  HDEVINFO set = reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA device{sizeof device, {}, 0, 0};
};

TEST_F(PortsClassInstaller, TheK511sComPortIsInstalledThroughItsCoInstaller) {
  ASSERT_TRUE(Port("COM3"));
  const std::string driver = DriverKey();
  ASSERT_FALSE(driver.empty());
  const std::string key = ClassKey(driver);
  // The machine installed the port with its driver package's co-installer.
  const char entry[] = "CVNCOMINST.DLL,CVNPortsCoInstall\0";
  EXPECT_EQ(KeyValue(key, "CoInstallers32"), std::string(entry, sizeof entry));
  // Its values gone, the port is installed again through the class installer.
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &k), 0);
  for (const char* value : {"StackName", "VAVCardId", "CardType"}) RegDeleteValueA(k, value);
  RegCloseKey(k);
  ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_FRIENDLYNAME, nullptr, 0));

  ASSERT_TRUE(SetupDiCallClassInstaller(DIF_INSTALLDEVICE, set, &device)) << std::hex << GetLastError();
  const DWORD number = static_cast<DWORD>(std::strtoul(driver.substr(driver.rfind('\\') + 1).c_str(), nullptr, 10));
  char stack[16];
  std::snprintf(stack, sizeof stack, "SDM___CFGC_S%03X", static_cast<unsigned>(number));
  EXPECT_EQ(KeyValue(key, "StackName"), std::string(stack) + '\0');
  EXPECT_EQ(KeyValue(key, "VAVCardId"), "2");
  EXPECT_EQ(KeyValue(key, "CardType"), std::to_string(0x9033));
  char friendly[128] = {};
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                                reinterpret_cast<BYTE*>(friendly), sizeof friendly, nullptr));
  EXPECT_STREQ(friendly, "[2] K511-2P-PRI (COM3)");
  CS_STACK s;
  ASSERT_TRUE(CSReadStack(stack, 2, &s));
  EXPECT_EQ(s.ProfileCount, 1u);

  // The Call Setup's property change restarts the port, which runs on.
  ASSERT_TRUE(CSPropertyChange(driver.c_str())) << std::hex << GetLastError();
  EXPECT_TRUE(orb::test::Eventually([] {
    for (const orb::host::ChildDriverInfo& c : orb::host::ChildDrivers())
      if (c.portName == "COM3") return c.running;
    return false;
  }));
}

}  // namespace
