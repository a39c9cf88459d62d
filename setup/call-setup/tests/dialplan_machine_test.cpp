// What the Call Setup loads on the default machine: the adapters and their
// children through ORBSET's configuration interface, the call manager's
// listening stack on the cards it uses, the RAS devices and the COM ports
// with their stacks;
// and the refusals of DialPlanRun before any window opens.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testsupport/callsetup_machine.h"
#include "ui/windows.h"

namespace {

using cstest::CallSetupMachine;
using cstest::ClassKey;
using cstest::kNetClass;
using cstest::kPortsClass;
using cstest::PutDword;
using cstest::PutText;

class DialPlanData : public CallSetupMachine {
 protected:
  DialPlanData() { keepMachineChildren = true; }
  CS_DATA& d = *CSData();
};

TEST_F(DialPlanData, RequestsOfAnotherSizeAreRefusedBeforeAnythingIsShown) {
  CALLSETUPINFO info{};
  info.Size = 279;
  SetLastError(0);
  EXPECT_FALSE(DialPlanRun(&info));
  EXPECT_EQ(GetLastError(), 1784u);
  EXPECT_FALSE(DialPlanRun(nullptr));
  EXPECT_EQ(GetLastError(), 1784u);
}

// The callers' way to the Call Setup: DIALPLAN.DLL found by name, its own
// DialPlanRun refusing the request of another size; a library that cannot
// be loaded is told with the loader's error.
TEST(DialPlanLibrary, IsFoundByNameOrReportedWithTheLoadersError) {
  CALLSETUPINFO info{};
  info.Size = 279;
  orb::win32::RegisterModuleFile("DIALPLAN.DLL", "/nonexistent/libdialplan.so");
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("DIALPLAN.DLL"), nullptr);
  EXPECT_NE(GetLastError(), 0u);
  orb::win32::RegisterModuleFile("DIALPLAN.DLL", ORB_DIALPLAN_MODULE);
  HMODULE library = LoadLibraryA("DIALPLAN.DLL");
  ASSERT_NE(library, nullptr);
  for (const char* entry : {"DialPlanRun", "DialPlanGetVersion", "CSInstallCallManager"})
    EXPECT_NE(GetProcAddress(library, entry), nullptr) << entry;
  auto run = reinterpret_cast<BOOL (*)(CALLSETUPINFO*)>(GetProcAddress(library, "DialPlanRun"));
  ASSERT_NE(run, nullptr);
  SetLastError(0);
  EXPECT_FALSE(run(&info));
  EXPECT_EQ(GetLastError(), 1784u);
  FreeLibrary(library);
}

TEST_F(DialPlanData, TheCallManagerGetsItsListeningStackOnTheCardsItUses) {
  ASSERT_TRUE(CSInstallCallManager()) << std::hex << GetLastError();
  ASSERT_TRUE(CSLoadAdapters(nullptr, &d.Adapters));
  for (DWORD n = 0; n < 3; ++n) {
    SCOPED_TRACE("card " + std::to_string(n));
    EXPECT_EQ(d.Adapters.Config.Cards[n].State, 2u);
    ASSERT_TRUE(CSCardInUse(&d.Adapters, n)) << "every card of the default machine is on the MVIP bus";
    CS_STACK s;
    ASSERT_TRUE(CSReadStack(CS_TRUNK_STACK, n, &s)) << std::hex << GetLastError();
    EXPECT_STREQ(s.Definition, "SISDN_TRNK_0000=PISDN_TRNK_0000|PISDN_TRNK_0001|PISDN_TRNK_0002");
    EXPECT_EQ(s.ProfileCount, 3u);
  }
  EXPECT_FALSE(CSCardInUse(&d.Adapters, 3));
  char value[32] = {};
  DWORD type = 0, size = sizeof value;
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\CvnTrunk\\Parameters", 0, KEY_READ,
                          &k),
            0);
  ASSERT_EQ(RegQueryValueExA(k, "FilteringStack", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), 0);
  RegCloseKey(k);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_STREQ(value, "SISDN_TRNK_0000");

  // The call manager's cells as the dialog shows them.
  ASSERT_TRUE(CSLoadCallManager(&d.CallMgr, &d.Adapters));
  EXPECT_EQ(d.CallMgr.Installed, 1u);
  EXPECT_STREQ(d.CallMgr.StackName, "SISDN_TRNK_0000");
  EXPECT_EQ(d.CallMgr.InUse[1], 1u);
  EXPECT_EQ(d.CallMgr.Cell[1].Present, 1u);
  EXPECT_EQ(std::vector<DWORD>(d.CallMgr.Cell[1].Bearer, d.CallMgr.Cell[1].Bearer + 5),
            (std::vector<DWORD>{0, 0, 1, 1, 1}));

  // A stack edited later is kept: installing again writes nothing over it.
  CS_STACK s;
  ASSERT_TRUE(CSReadStack(CS_TRUNK_STACK, 1, &s));
  CS_ISDN_CELL cell = d.CallMgr.Cell[1];
  cell.Bearer[4] = 0;
  CSBuildIsdnStack(&cell, &s);
  ASSERT_TRUE(CSSaveStack(1, &s));
  ASSERT_TRUE(CSInstallCallManager());
  ASSERT_TRUE(CSReadStack(CS_TRUNK_STACK, 1, &s));
  EXPECT_EQ(s.ProfileCount, 2u);
  CSFreeAdapters(&d.Adapters);
}

TEST_F(DialPlanData, AnEmptyFilteringStackLeavesEveryCardOutOfUse) {
  ASSERT_TRUE(CSInstallCallManager());
  PutText("System\\CurrentControlSet\\Services\\CvnTrunk\\Parameters", "FilteringStack", "");
  ASSERT_TRUE(CSLoadAdapters(nullptr, &d.Adapters));
  EXPECT_FALSE(CSLoadCallManager(&d.CallMgr, &d.Adapters));
  for (DWORD n = 0; n < CFG_SLOTS; ++n) EXPECT_EQ(d.CallMgr.InUse[n], 0u);
  PutDword("System\\CurrentControlSet\\Services\\CvnTrunk\\Parameters", "FilteringStack", 7);
  EXPECT_FALSE(CSLoadCallManager(&d.CallMgr, &d.Adapters));
  CSFreeAdapters(&d.Adapters);
}

// The number of a RAS device: the number plug and play gave its driver key.
// The children of the three cards come up in any order and are numbered as
// they are found (card 1's device may be found before card 0's), so the
// number is read from the key, never taken from the card.
DWORD DriverKeyNumber(const char* driverKey) {
  const char* slash = std::strrchr(driverKey, '\\');
  return slash != nullptr && slash[1] != '\0' ? static_cast<DWORD>(std::strtoul(slash + 1, nullptr, 10)) : ~0u;
}
// The RAS setup's name of a device's stack on a port: "S", the five
// characters of the protocol, "CNDI_", the device's number in two
// hexadecimal digits, the port and 0.
std::string RasStackName(const char* protocol, DWORD number, DWORD port) {
  char name[32];
  std::snprintf(name, sizeof name, "S%sCNDI_%02X%u0", protocol, static_cast<unsigned>(number),
                static_cast<unsigned>(port));
  return name;
}

// The machine's own children as their co-installers installed them: the
// ISDN RAS device of each ISDN card, the digital-modem RAS device and the
// eight COM ports of the K511, each with its stacks in its card's store.
TEST_F(DialPlanData, RasDevicesAndComPortsAreReadWithTheirStacks) {
  ASSERT_TRUE(CSLoadAdapters(nullptr, &d.Adapters));
  EXPECT_EQ(d.Adapters.Adapter[2].ChildCount, 9u);
  EXPECT_EQ(d.Adapters.Adapter[1].ChildCount, 1u);
  EXPECT_EQ(d.Adapters.Adapter[0].ChildCount, 1u);

  CSLoadRasService(&d.Ras[CS_RAS_DM], CS_RAS_DM, &d.Adapters);
  ASSERT_EQ(d.Ras[CS_RAS_DM].DeviceCount, 1u);
  const CS_RAS_DEVICE& modem = d.Ras[CS_RAS_DM].Devices[0];
  EXPECT_STREQ(modem.DriverKey, Present(2, "CVNMODEM").driverKey.c_str());
  ASSERT_NE(DriverKeyNumber(modem.DriverKey), ~0u) << modem.DriverKey;
  EXPECT_EQ(modem.AdapterNumber, DriverKeyNumber(modem.DriverKey)) << modem.DriverKey;
  EXPECT_EQ(modem.VAVCardId, 2u);
  EXPECT_EQ(modem.DigitalModem, 8u);
  EXPECT_EQ(modem.PortCount, 1u);
  EXPECT_EQ(modem.PortKind, 5u);
  EXPECT_EQ(modem.FilterStack[0], RasStackName("DM___", modem.AdapterNumber, 0));
  EXPECT_EQ(modem.CallingFilterList, nullptr);
  EXPECT_EQ(modem.Dm.Present, 1u);

  CSLoadRasService(&d.Ras[CS_RAS_ISDN], CS_RAS_ISDN, &d.Adapters);
  ASSERT_EQ(d.Ras[CS_RAS_ISDN].DeviceCount, 2u);
  const CS_RAS_DEVICE& bri = d.Ras[CS_RAS_ISDN].Devices[0];
  EXPECT_STREQ(bri.DriverKey, Present(0, "CVNBEARER").driverKey.c_str());
  ASSERT_NE(DriverKeyNumber(bri.DriverKey), ~0u) << bri.DriverKey;
  EXPECT_EQ(bri.AdapterNumber, DriverKeyNumber(bri.DriverKey)) << bri.DriverKey;
  EXPECT_EQ(bri.VAVCardId, 0u);
  EXPECT_EQ(bri.CardType, 0x9003u);
  EXPECT_EQ(bri.DigitalModem, 0u);
  EXPECT_EQ(bri.PortCount, 4u);
  EXPECT_EQ(bri.PortKind, 3u);
  for (DWORD p = 0; p < 4; ++p) {
    EXPECT_EQ(bri.FilterStack[p], RasStackName("ISDN_", bri.AdapterNumber, p)) << bri.DriverKey;
    EXPECT_EQ(bri.Isdn[p].Present, 1u) << p;
  }
  EXPECT_EQ(d.Ras[CS_RAS_ISDN].Devices[1].PortCount, 2u) << "the K510-2P-PRI's";

  ASSERT_TRUE(CSLoadComPorts(&d.Com, &d.Adapters));
  EXPECT_EQ(d.Com.Installed, 1u);
  EXPECT_EQ(d.Com.HasPorts[2], 1u);
  ASSERT_EQ(d.Com.PortCount[2], 8u);
  for (DWORD i = 0; i < 8; ++i) {
    const CS_COM_PORT& port = d.Com.Ports[2][i];
    SCOPED_TRACE(port.PortName);
    EXPECT_EQ(port.DriverKey, Present(2, "Cvnserial", port.PortName).driverKey);
    EXPECT_EQ(cstest::KeyValue(ClassKey(port.DriverKey), "StackName"), std::string(port.StackName) + '\0');
    EXPECT_EQ(port.Cell.Present, 1u);
    EXPECT_EQ(std::vector<DWORD>(port.Cell.Channel, port.Cell.Channel + 4), (std::vector<DWORD>{1, 1, 0, 0}));
  }
  EXPECT_STREQ(d.Com.Ports[2][0].PortName, "COM3");
  EXPECT_EQ(d.Com.PortCount[0], 0u);

  CSFreeRasService(&d.Ras[CS_RAS_DM]);
  CSFreeRasService(&d.Ras[CS_RAS_ISDN]);
  CSFreeAdapters(&d.Adapters);
  EXPECT_EQ(d.Adapters.Children[2], nullptr);
}

// Devices are found among those the machine has: the K511 and its COM3 are;
// the key of a COM port the card no longer has, left in the registry, is
// not, and no property change reaches it.
TEST_F(DialPlanData, OnlyPresentDevicesAreFoundByTheirDriverKeyAndToldOfAChange) {
  SP_DEVINFO_DATA device{sizeof device, {}, 0, 0};
  HDEVINFO set = CSFindDevice(&device, nullptr, AdapterDriverKey(2).c_str());
  ASSERT_NE(set, reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE));
  char id[256] = {};
  ASSERT_TRUE(SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr));
  EXPECT_EQ(std::string(id).rfind("PCI\\", 0), 0u) << id;
  SetupDiDestroyDeviceInfoList(set);
  const PresentChild com3 = Present(2, "Cvnserial", "COM3");
  ASSERT_FALSE(com3.driverKey.empty());
  set = CSFindDevice(&device, "CVN_BASE", com3.driverKey.c_str());
  ASSERT_NE(set, reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE));
  SetupDiDestroyDeviceInfoList(set);

  Child(2, "CVNSERIAL\\2&F", kPortsClass, kPortsClass + "\\0099", "Cvnserial", "COM11");
  EXPECT_EQ(CSFindDevice(&device, "CVN_BASE", (kPortsClass + "\\0099").c_str()),
            reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(CSPropertyChange((kPortsClass + "\\0099").c_str()));
  EXPECT_EQ(GetLastError(), 0xE000020Bu);
}

std::string g_told;
int Tell(HWND, const char* caption, const char* text, DWORD) {
  g_told = std::string(caption) + ": " + text;
  return IDOK;
}

TEST(DialPlanVersion, WindowsBeforeFourIsRefusedAndTheMessageSaysSo) {
  CSSetMessageHook(Tell);
  EXPECT_TRUE(CSCheckWindowsVersion(nullptr, 5, 0));
  EXPECT_TRUE(CSCheckWindowsVersion(nullptr, 4, 0));
  EXPECT_EQ(g_told, "");
  EXPECT_FALSE(CSCheckWindowsVersion(nullptr, 3, 51));
  EXPECT_EQ(g_told, "Call Setup: Windows NT version 3.51\rVersion 4.0 or higher required.");
  CSSetMessageHook(nullptr);
}

}  // namespace
