// The drivers of the boards' child devices in the kernel host: the COM-port
// driver on the modem card's COM ports, reached by a program through the
// device server, and the WAN miniport's instances on the RAS devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "kernel/iomgr.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "win32/comm.h"
#include "win32/file.h"
#include "win32/handle.h"
#include "win32/registry.h"
#include "win32/setupapi.h"

namespace {

using orb::host::ChildDriverInfo;

class ChildDrivers : public ::testing::Test {
 protected:
  void TearDown() override { orb::host::Stop(); }

  // Starts the default machine and waits until every child has been given
  // its driver (running or not).
  std::vector<ChildDriverInfo> StartDefault(size_t expected = 11) {
    orb::host::Options o;
    o.defaultMachine = true;
    EXPECT_TRUE(orb::host::Start(o));
    std::vector<ChildDriverInfo> children;
    orb::test::Eventually([&] {
      children = orb::host::ChildDrivers();
      return children.size() == expected;
    });
    return children;
  }

  static HKEY Open(PDEVICE_OBJECT pdo, ULONG which) {
    HKEY key = nullptr;
    EXPECT_EQ(IoOpenDeviceRegistryKey(pdo, which, KEY_READ, &key), STATUS_SUCCESS);
    return key;
  }
  static DWORD Dword(HKEY key, const char* name) {
    DWORD v = 0xFFFFFFFF, type = 0, size = 4;
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), 0) << name;
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD)) << name;
    return v;
  }
  static std::string Text(HKEY key, const char* name) {
    char text[128] = {};
    DWORD type = 0, size = sizeof text - 1;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != 0) return "<none>";
    return text;
  }

  // A REG_MULTI_SZ value's strings, joined by '|'.
  static std::string Multi(HKEY key, const char* name) {
    char data[256] = {};
    DWORD type = 0, size = sizeof data - 2;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != 0 || type != REG_MULTI_SZ)
      return "<none>";
    std::string out;
    for (const char* at = data; *at != 0; at += std::strlen(at) + 1) out += (out.empty() ? "" : "|") + std::string(at);
    return out;
  }
  // A value of the device's instance key.
  static std::string Instance(const std::string& instancePath, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("System\\CurrentControlSet\\Enum\\" + instancePath).c_str(), 0, KEY_READ,
                      &key) != 0)
      return "<no key>";
    std::string text = Text(key, name);
    RegCloseKey(key);
    return text;
  }
  // Whether the card's store (kept in the registry by the host-API driver)
  // holds an object of the kind ("Stacks", "Profiles") and name.
  static bool Stored(DWORD card, const char* kind, const std::string& name) {
    HKEY key = nullptr;
    const std::string path = "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters\\Card" + std::to_string(card) +
                             "\\" + kind + "\\" + name;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != 0) return false;
    RegCloseKey(key);
    return true;
  }

  orb::test::TempMachineRoot root;
};

TEST_F(ChildDrivers, EveryChildOfTheDefaultMachineRunsItsDriver) {
  std::vector<ChildDriverInfo> children = StartDefault();
  ASSERT_EQ(children.size(), 11u);
  std::vector<std::string> ports;
  int bearers = 0, modems = 0;
  for (const ChildDriverInfo& c : children) {
    SCOPED_TRACE(c.deviceId + " " + c.portName);
    EXPECT_TRUE(c.running) << std::hex << c.status;
    if (c.service == "Cvnserial") ports.push_back(c.portName);
    // Each WAN instance has a link per B channel of its card's ISDN ports
    // (the board's port map: four basic-rate ports, two E1 ports), the
    // modem card's one per digital modem.
    ULONG links = c.service == "CVNMODEM" ? 8 : c.service == "CVNBEARER" ? (c.card == 0 ? 8 : 60) : 0;
    EXPECT_EQ(c.links, links);
    EXPECT_EQ(c.card, c.service == "CVNBEARER" ? (c.card == 0 ? 0u : 1u) : 2u);
    bearers += c.service == "CVNBEARER";
    modems += c.service == "CVNMODEM";
  }
  EXPECT_EQ(bearers, 2);
  EXPECT_EQ(modems, 1);
  std::vector<std::string> expected;
  for (int n = 3; n <= 10; ++n) expected.push_back("COM" + std::to_string(n));
  std::sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  EXPECT_EQ(ports, expected);
  std::vector<std::string> loaded = orb::host::LoadedServiceDrivers();
  for (const char* driver : {"Cvnserial", "CVNBEARER", "CVNMODEM"})
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), driver), loaded.end()) << driver;

  // Each child was installed through the class installer with its
  // co-installer, which wrote the values its driver reads and made its
  // stacks in the card's store.
  std::vector<orb::host::BoardInfo> boards = orb::host::Boards();
  ASSERT_EQ(boards.size(), 3u);
  int checked = 0;
  for (const orb::kernel::NodeInfo& n : orb::kernel::DeviceNodes()) {
    if (n.parent == nullptr) continue;
    SCOPED_TRACE(n.instancePath);
    WCHAR wide[128] = {};
    ULONG got = 0;
    ASSERT_EQ(IoGetDeviceProperty(n.pdo, DevicePropertyDriverKeyName, sizeof wide, wide, &got), STATUS_SUCCESS);
    std::string driverKey;
    for (const WCHAR* c = wide; *c; ++c) driverKey.push_back(static_cast<char>(*c));
    DWORD number = static_cast<DWORD>(std::stoul(driverKey.substr(driverKey.find_last_of('\\') + 1)));
    HKEY driver = Open(n.pdo, PLUGPLAY_REGKEY_DRIVER);
    HKEY device = Open(n.pdo, PLUGPLAY_REGKEY_DEVICE);
    if (n.deviceId == "CVN_BASE\\CVNSERIAL") {
      EXPECT_EQ(Multi(driver, "CoInstallers32"), "CVNCOMINST.DLL,CVNPortsCoInstall");
      EXPECT_EQ(Dword(driver, "VAVCardId"), 2u);
      EXPECT_EQ(Dword(driver, "CardType"), 0x9033u);
      char stack[16];
      std::snprintf(stack, sizeof stack, "SDM___CFGC_S%03X", static_cast<unsigned>(number));
      EXPECT_EQ(Text(driver, "StackName"), stack);
      EXPECT_TRUE(Stored(2, "Stacks", stack));
      EXPECT_TRUE(Stored(2, "Profiles", "P" + std::string(stack + 1)));
      const std::string port = Text(device, "PortName");
      EXPECT_EQ(port.rfind("COM", 0), 0u);
      EXPECT_EQ(Instance(n.instancePath, "FriendlyName"), "[2] K511-2P-PRI (" + port + ")");
      ++checked;
    } else {
      bool modem = n.deviceId == "CVN_BASE\\CVNMODEM";
      DWORD card = modem ? 2 : Dword(driver, "VAVCardId");
      ASSERT_LT(card, 3u);
      EXPECT_EQ(Dword(driver, "VAVCardId"), card);
      EXPECT_EQ(Dword(driver, "CardType"), boards[card].cardType);
      EXPECT_EQ(Dword(driver, "AdapterNumber"), number);
      EXPECT_EQ(Dword(driver, "DigitalModem"), modem ? 8u : 0u);
      EXPECT_EQ(Dword(driver, "IdleTimeout"), 0u);
      char first[20], last[20];
      std::snprintf(first, sizeof first, "%s_CNDI_%02X00", modem ? "SDM__" : "SISDN", static_cast<unsigned>(number));
      std::snprintf(last, sizeof last, "SISDN_CNDI_%02X30", static_cast<unsigned>(number));
      EXPECT_EQ(Text(driver, "FilterStack0"), first);
      EXPECT_EQ(Text(driver, "FilterStack3"), card == 0 ? std::string(last) : std::string());
      EXPECT_TRUE(Stored(card, "Stacks", first));
      EXPECT_EQ(Multi(driver, "CoInstallers32"), "CVNRASINST.DLL,CVNWanCoInstall");
      // Two per basic-rate port, 30 per E1 port, a digital modem each.
      EXPECT_EQ(Dword(driver, "WanEndpoints"), card == 0 ? 8u : card == 1 ? 60u : 8u);
      EXPECT_EQ(Text(driver, "DriverDesc"), "[" + std::to_string(card) + "] " + boards[card].model + (modem ? " DM" : " "));
      ++checked;
    }
    RegCloseKey(driver);
    RegCloseKey(device);
  }
  EXPECT_EQ(checked, 11);
}

// The host stopped while the machine installs the children (the installer
// thread amid its class installer's requests to the host) stops; the next
// start installs every child.
TEST_F(ChildDrivers, AStopAmidTheInstallationsEndsThemAndTheNextStartInstallsEveryChild) {
  orb::host::Options o;
  o.defaultMachine = true;
  for (int run = 0; run < 3; ++run) {
    ASSERT_TRUE(orb::host::Start(o));
    ASSERT_TRUE(orb::test::Eventually([] { return !orb::host::ChildDrivers().empty(); }));
    orb::host::Stop();
  }
  std::vector<ChildDriverInfo> children = StartDefault();
  ASSERT_EQ(children.size(), 11u);
  for (const ChildDriverInfo& c : children) EXPECT_TRUE(c.running && c.installError == 0) << c.instancePath;
}

// The machine started again (a restart in place, or another machine in the
// same process) finds its children in the same order and gives them the
// driver keys of its first start: a COM port keeps its stack and no new one
// is made in the card's store.
TEST_F(ChildDrivers, AMachineStartedAgainGivesItsChildrenTheirDriverKeys) {
  auto keys = [&](const std::vector<ChildDriverInfo>& children) {
    std::vector<std::string> out;
    for (const ChildDriverInfo& c : children) out.push_back(c.instancePath + " " + Instance(c.instancePath, "Driver"));
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> first = keys(StartDefault());
  ASSERT_EQ(first.size(), 11u);
  ASSERT_TRUE(orb::test::Eventually([] { return orb::host::ChildInstallationsEnded(); }));
  orb::host::Stop();
  EXPECT_EQ(keys(StartDefault()), first);
  ASSERT_TRUE(orb::test::Eventually([] { return orb::host::ChildInstallationsEnded(); }));
  for (const ChildDriverInfo& c : orb::host::ChildDrivers()) EXPECT_TRUE(c.running) << c.instancePath;
  EXPECT_FALSE(Stored(2, "Stacks", "SDM___CFGC_S00E")) << "no stack for a port numbered anew";
}

// A program opens a COM port through the device server: the driver opens
// its session on the board's modem (the stack active, traffic on) and
// answers the serial control requests.
TEST_F(ChildDrivers, AComPortOpensAndTakesItsSettings) {
  StartDefault();
  HANDLE port = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(port, &dcb)) << GetLastError();
  dcb.BaudRate = 57600;
  dcb.ByteSize = 7;
  dcb.Parity = EVENPARITY;
  dcb.StopBits = ONESTOPBIT;
  ASSERT_TRUE(SetCommState(port, &dcb)) << GetLastError();
  DCB back{};
  back.DCBlength = sizeof back;
  ASSERT_TRUE(GetCommState(port, &back));
  EXPECT_EQ(back.BaudRate, 57600u);
  EXPECT_EQ(back.ByteSize, 7);
  EXPECT_EQ(back.Parity, EVENPARITY);
  // The modem's signals: CTS and DSR on while linked, no carrier.
  DWORD status = 0;
  orb::test::Eventually([&] {
    return GetCommModemStatus(port, &status) && (status & (MS_CTS_ON | MS_DSR_ON)) == (MS_CTS_ON | MS_DSR_ON);
  });
  EXPECT_EQ(status & (MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON), static_cast<DWORD>(MS_CTS_ON | MS_DSR_ON));
  // The port is the program's alone while it is open.
  HANDLE second = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
  EXPECT_TRUE(CloseHandle(port));
  // Another port of the card opens as well; a port the card has not does not.
  port = CreateFileA("\\\\.\\COM10", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(CloseHandle(port));
  EXPECT_EQ(CreateFileA("\\\\.\\COM11", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

// A COM port keeps the name its device key has over a restart, and a driver
// whose service key is missing leaves its devices without a driver while the
// others run.
TEST_F(ChildDrivers, PortNamesStayAndAMissingServiceIsReported) {
  std::vector<ChildDriverInfo> children = StartDefault();
  PDEVICE_OBJECT first = nullptr;
  for (const orb::kernel::NodeInfo& n : orb::kernel::DeviceNodes())
    if (first == nullptr && n.deviceId == "CVN_BASE\\CVNSERIAL") first = n.pdo;
  ASSERT_NE(first, nullptr);
  std::string instance;
  for (const orb::kernel::NodeInfo& n : orb::kernel::DeviceNodes())
    if (n.pdo == first) instance = n.instancePath;
  orb::host::Stop();
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, ("System\\CurrentControlSet\\Enum\\" + instance + "\\Device Parameters").c_str(),
                          &key),
            0);
  ASSERT_EQ(RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>("COM42"), 6), 0);
  RegCloseKey(key);
  ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\CVNBEARER"), 0);

  children = StartDefault();
  int named = 0, bearers = 0;
  for (const ChildDriverInfo& c : children) {
    if (c.service == "CVNBEARER") {
      ++bearers;
      EXPECT_FALSE(c.running);
      EXPECT_EQ(c.status, STATUS_OBJECT_NAME_NOT_FOUND);
    } else {
      EXPECT_TRUE(c.running) << c.deviceId << " " << c.portName;
    }
    named += c.portName == "COM42";
  }
  EXPECT_EQ(bearers, 2);
  EXPECT_EQ(named, 1);
  HANDLE port = CreateFileA("\\\\.\\COM42", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(CloseHandle(port));
}

// The modem card's RAS device restarted on values its miniport refuses (its
// card type gone): the miniport's only instance halts, the driver is loaded
// again and gets no instance. The machine's stop still ends that driver, so
// that ORBCORE can go and the next start loads it again.
TEST_F(ChildDrivers, AWanDriverLeftWithoutAnInstanceIsEndedByTheStop) {
  std::vector<ChildDriverInfo> children = StartDefault();
  ASSERT_TRUE(orb::test::Eventually([] { return orb::host::ChildInstallationsEnded(); }));
  std::string modem;
  for (const ChildDriverInfo& c : children)
    if (c.service == "CVNMODEM") modem = c.instancePath;
  ASSERT_FALSE(modem.empty());
  std::string driverKey = Instance(modem, "Driver");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("System\\CurrentControlSet\\Control\\Class\\" + driverKey).c_str(), 0,
                          KEY_ALL_ACCESS, &key),
            0);
  ASSERT_EQ(RegDeleteValueA(key, "CardType"), 0);
  RegCloseKey(key);

  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  SP_DEVINFO_DATA d{sizeof d, {}, 0, 0};
  ASSERT_TRUE(SetupDiOpenDeviceInfoA(set, modem.c_str(), nullptr, 0, &d));
  SP_PROPCHANGE_PARAMS change{{sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, DICS_PROPCHANGE, DICS_FLAG_GLOBAL, 0};
  ASSERT_TRUE(SetupDiSetClassInstallParamsA(set, &d, &change.ClassInstallHeader, sizeof change));
  EXPECT_FALSE(SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set, &d)) << "the restart is refused";
  SetupDiDestroyDeviceInfoList(set);
  for (const ChildDriverInfo& c : orb::host::ChildDrivers()) {
    if (c.service == "CVNMODEM") {
      EXPECT_FALSE(c.running);
    }
  }

  orb::host::Stop();
  orb::host::Options o;
  o.defaultMachine = true;
  ASSERT_TRUE(orb::host::Start(o)) << "ORBCORE went with the stop";
  EXPECT_TRUE(orb::test::Eventually([] { return orb::host::ChildDrivers().size() == 11; }));
}

}  // namespace
