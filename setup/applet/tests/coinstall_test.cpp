// The adapters' co-installer through the class installer on a machine that
// does not run (the default machine's registry and files, no kernel host):
// which card key an adapter is bound to and what is written into it, the
// removal with its child devices and card key, the instance lock, and the
// clean-up after an older installation. With no service manager answering,
// an installation ends in its post-pass with ERROR_BAD_SERVICE_INSTALLSECT
// after the pre-pass has done its work.
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "applet/coinstall.h"
#include "applet/orbset.h"
#include "cfgc_fixture.h"
#include "setuplib/inst.h"
#include "win32/file.h"
#include "win32/handle.h"
#include "win32/module.h"
#include "win32/setupapi.h"

namespace {

using namespace orbset_test;

const std::string kEnum = "System\\CurrentControlSet\\Enum\\";
const std::string kClassRoot = "System\\CurrentControlSet\\Control\\Class\\";
const char kNet[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}";

std::string Text(const std::string& path, const char* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != 0) return "<no key>";
  char text[300] = {};
  DWORD type = 0, size = sizeof text - 1;
  LONG e = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(k);
  return e == 0 ? std::string(text) : "<none>";
}
DWORD Dword(const std::string& path, const char* name) {
  HKEY k = nullptr;
  DWORD v = 0xDEADBEEF, type = 0, size = 4;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != 0) return v;
  RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
  RegCloseKey(k);
  return v;
}
std::string CardKey(int n) { return kParams + "\\Card" + std::to_string(n); }
bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// A Net-class adapter as plug and play leaves it before its installation.
std::string Adapter(DWORD deviceId, DWORD revision, int place, const std::string& driverNumber) {
  char id[128];
  std::snprintf(id, sizeof id, "PCI\\VEN_11F4&DEV_%04X&SUBSYS_00000000&REV_%02X\\3&11F4&0&%02X", deviceId, revision,
                place * 8);
  const std::string driver = std::string(kNet) + "\\" + driverNumber;
  SetString(kEnum + id, "ClassGUID", kNet);
  SetString(kEnum + id, "Driver", driver);
  SetString(kEnum + id, "DeviceDesc", "Corvane K511-2P-PRI");
  HKEY k;
  EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, (kClassRoot + driver).c_str(), &k), 0);
  const char coinstaller[] = "ORBSET.CPL,CvnBaseCoInstall\0";
  RegSetValueExA(k, "CoInstallers32", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(coinstaller), sizeof coinstaller);
  RegCloseKey(k);
  return id;
}

class CoInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::win32::RegisterModuleFile("ORBSET.CPL", ORB_ORBSET_MODULE);
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    for (const char* file : {"C:\\WINNT\\system32\\drivers\\OrbCORE.SYS", "C:\\WINNT\\system32\\drivers\\OrbGT4.SYS"}) {
      HANDLE h = CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE) << file;
      CloseHandle(h);
    }
  }
  void TearDown() override { CFGDetach(); }
  DWORD Run(DI_FUNCTION f, const std::string& instance, const SP_CLASSINSTALL_HEADER* params = nullptr,
            DWORD size = 0) {
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    SP_DEVINFO_DATA d{sizeof d};
    EXPECT_TRUE(SetupDiOpenDeviceInfoA(set, instance.c_str(), nullptr, 0, &d)) << instance;
    if (params != nullptr) {
      EXPECT_TRUE(SetupDiSetClassInstallParamsA(set, &d, params, size));
    }
    SetLastError(0);
    const DWORD r = SetupDiCallClassInstaller(f, set, &d) ? NO_ERROR : GetLastError();
    SetupDiDestroyDeviceInfoList(set);
    return r;
  }
  DWORD Remove(const std::string& instance, DWORD scope) {
    SP_REMOVEDEVICE_PARAMS p{{sizeof(SP_CLASSINSTALL_HEADER), DIF_REMOVE}, scope, 0};
    return Run(DIF_REMOVE, instance, &p.ClassInstallHeader, sizeof p);
  }
  orb::test::TempMachineRoot root;
};

TEST_F(CoInstaller, ANewModemCardTakesTheFirstMissingKeyWithItsRevisionsModems) {
  const std::string id = Adapter(0x9033, 12, 3, "0007");
  EXPECT_EQ(Run(DIF_INSTALLDEVICE, id), ERROR_BAD_SERVICE_INSTALLSECT) << "no service manager answers";
  const std::string card = CardKey(3);
  EXPECT_EQ(Text(card, "Driver"), std::string(kNet) + "\\0007");
  EXPECT_EQ(Text(card, "MatchingDeviceId"), id);
  EXPECT_EQ(Dword(kClassRoot + kNet + "\\0007", "MatchingCardId"), 3u);
  EXPECT_EQ(Dword(card, "CardType"), 0x9033u);
  EXPECT_EQ(Dword(card, "DigitalModems"), 12u);
  EXPECT_EQ(Dword(card, "COMPorts"), 8u) << "at most 8";
  EXPECT_EQ(Dword(kParams, "NbCards"), 4u);
  EXPECT_TRUE(Exists("C:\\WINNT\\system32\\drivers\\CVNCARD3.BIN")) << "the type's default image";
}

TEST_F(CoInstaller, ReinstallingTheSameAdapterKeepsItsSlotAndValues) {
  const std::string id = Adapter(0x9033, 8, 3, "0007");
  ASSERT_EQ(Run(DIF_INSTALLDEVICE, id), ERROR_BAD_SERVICE_INSTALLSECT);
  ASSERT_EQ(Dword(CardKey(3), "ShareOnMVIP"), 0u) << "a new slot's default";
  SetDword(CardKey(3), "ShareOnMVIP", 1);
  EXPECT_EQ(Run(DIF_INSTALLDEVICE, id), ERROR_BAD_SERVICE_INSTALLSECT);
  EXPECT_EQ(Dword(CardKey(3), "ShareOnMVIP"), 1u) << "no defaults for its own slot";
  EXPECT_EQ(Dword(kParams, "NbCards"), 4u) << "counted once";
  EXPECT_EQ(Text(CardKey(4), "Driver"), "<no key>");
}

TEST_F(CoInstaller, AnOlderInstallationsKeyOfTheSameTypeIsTakenOver) {
  struct Case {
    DWORD olderPci;
    int taken;
    DWORD upgradeAfter;
  } cases[] = {{0x9033, 5, 0}, {0x9003, 3, 1}};
  int place = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.olderPci);
    for (int n : {3, 5}) RegDeleteTreeA(HKEY_LOCAL_MACHINE, CardKey(n).c_str());
    SetDword(CardKey(5), "Upgrade", 1);
    SetDword(CardKey(5), "PCIDeviceId", c.olderPci);
    SetDword(CardKey(5), "DigitalModems", 4);
    const std::string driver = "000" + std::to_string(place);
    const std::string id = Adapter(0x9033, 8, place++, driver);
    EXPECT_EQ(Run(DIF_INSTALLDEVICE, id), ERROR_BAD_SERVICE_INSTALLSECT);
    EXPECT_EQ(Dword(kClassRoot + kNet + "\\" + driver, "MatchingCardId"), static_cast<DWORD>(c.taken));
    EXPECT_EQ(Dword(CardKey(5), "Upgrade"), c.upgradeAfter);
    EXPECT_EQ(Dword(CardKey(c.taken), "DigitalModems"), c.taken == 5 ? 4u : 8u) << "an upgrade keeps the older counts";
  }
}

// With every card key bound to an adapter that is not present (no kernel
// host runs: none is), a new adapter takes the first such key: the absent
// adapter's device goes (its instance and driver keys, its children) and so
// does the key with the board store it held, the new adapter's slot being
// made afresh. The first orphan here is the default machine's card 0 as a
// machine that never ran leaves it: its device has no driver key yet, so it
// cannot be found and stays, while its key and child devices go. The second
// time it is the adapter that took card 0, whose removal runs through the
// co-installer.
TEST_F(CoInstaller, WithOnlyAbsentAdaptersKeysTheFirstOnesDeviceAndKeyGo) {
  for (int n = 3; n < 8; ++n) Card(static_cast<DWORD>(n), 0x9003, static_cast<DWORD>(n), ("000" + std::to_string(n)).c_str());
  struct Case {
    std::string absent;        // the instance of the adapter bound to card 0
    std::string absentDriver;  // its driver key
    std::string driver;        // the new adapter's driver key number
    bool found;                // the absent adapter's device is found by its driver key
  } cases[] = {{orb::host::BoardInstancePath(0, 0x9003), std::string(kNet) + "\\0000", "0012", false},
               {"", std::string(kNet) + "\\0012", "0013", true}};
  std::string previous;
  int place = 12;
  for (Case& c : cases) {
    if (c.absent.empty()) c.absent = previous;
    SCOPED_TRACE(c.absent);
    // The absent board's store, and its RAS device.
    SetDword(CardKey(0) + "\\SVRParameters\\ISDN_PORT_BRI0", "LoadStatus", 0);
    const std::string child = "CVN_BASE\\CVNBEARER\\8000000" + std::to_string(place);
    const std::string childDriver = "{4D36E97D-E325-11CE-BFC1-08002BE10318}\\00" + std::to_string(40 + place);
    SetString(kEnum + child, "Driver", childDriver);
    SetString(kEnum + child, "ClassGUID", "{4D36E97D-E325-11CE-BFC1-08002BE10318}");
    SetString(kEnum + child + "\\Device Parameters", "ParentDriver", c.absentDriver);
    SetDword(kClassRoot + childDriver, "VAVCardID", 0);

    const std::string id = Adapter(0x9033, 8, place++, c.driver);
    EXPECT_EQ(Run(DIF_INSTALLDEVICE, id), ERROR_BAD_SERVICE_INSTALLSECT) << "bound; no services";
    EXPECT_EQ(Text(CardKey(0), "Driver"), std::string(kNet) + "\\" + c.driver);
    EXPECT_EQ(Text(CardKey(0), "MatchingDeviceId"), id);
    EXPECT_EQ(Dword(kClassRoot + kNet + "\\" + c.driver, "MatchingCardId"), 0u);
    EXPECT_EQ(Dword(CardKey(0), "CardType"), 0x9033u);
    EXPECT_EQ(Dword(CardKey(0) + "\\SVRParameters\\ISDN_PORT_BRI0", "LoadStatus"), 0xDEADBEEFu)
        << "the absent board's store went with its key";
    if (c.found) {
      EXPECT_EQ(Text(kEnum + c.absent, "Driver"), "<no key>") << "the absent adapter is removed";
      EXPECT_EQ(Text(kClassRoot + c.absentDriver, "MatchingCardId"), "<no key>");
    } else {
      EXPECT_NE(Text(kEnum + c.absent, "UpperFilters"), "<no key>") << "a device without a driver key stays";
    }
    EXPECT_EQ(Text(kEnum + child, "Driver"), "<no key>") << "with its child device";
    for (int n = 1; n < 8; ++n) EXPECT_NE(Text(CardKey(n), "Driver"), "<no key>") << "card " << n << " stays";
    EXPECT_EQ(Text(CardKey(3), "Driver"), std::string(kNet) + "\\0003");
    EXPECT_EQ(Dword(kParams, "NbCards"), 8u);
    previous = id;
  }
}

// A property change carries the adapter's values into its card only through
// the setup context: without one the change is refused.
TEST_F(CoInstaller, APropertyChangeWithoutTheSetupIsRefused) {
  const std::string id = Adapter(0x9033, 8, 3, "0007");
  EXPECT_EQ(Run(DIF_INSTALLDEVICE, id), ERROR_BAD_SERVICE_INSTALLSECT) << "bound to its slot, no services";
  SP_PROPCHANGE_PARAMS change{{sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, DICS_PROPCHANGE, DICS_FLAG_GLOBAL, 0};
  EXPECT_EQ(Run(DIF_PROPERTYCHANGE, id, &change.ClassInstallHeader, sizeof change), NO_ERROR);
  CFGDetach();
  ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kRegistration.c_str()), 0) << "the software's registration gone";
  EXPECT_EQ(Run(DIF_PROPERTYCHANGE, id, &change.ClassInstallHeader, sizeof change), ERROR_NO_SUCH_DEVINST);
}

TEST_F(CoInstaller, AnotherProcessEditingTheSetupRefusesTheInstallation) {
  INST_HANDLE registry = INSTOpen("ORBSET");
  ASSERT_NE(registry, nullptr);
  registry->table->slots[0].processId = static_cast<DWORD>(getppid());  // stands for the applet
  ++registry->table->used;
  const std::string id = Adapter(0x9033, 8, 3, "0007");
  EXPECT_EQ(Run(DIF_INSTALLDEVICE, id), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(Text(CardKey(3), "Driver"), "<no key>") << "nothing written behind the other's back";
  registry->table->slots[0] = INST_SLOT{};
  --registry->table->used;
  INSTClose(registry);
  EXPECT_EQ(Run(DIF_INSTALLDEVICE, id), ERROR_BAD_SERVICE_INSTALLSECT);
  EXPECT_EQ(Text(CardKey(3), "Driver"), std::string(kNet) + "\\0007");
  registry = INSTOpen("ORBSET");
  DWORD holder = 1;
  EXPECT_FALSE(INSTQueryHolder(registry, &holder, nullptr) && holder != 0) << "the lock is given back";
  INSTClose(registry);
}

TEST_F(CoInstaller, RemovalReleasesTheSlotAndItsOwnChildrenOnly) {
  const std::string id = Adapter(0x9033, 8, 3, "0007");
  ASSERT_EQ(Run(DIF_INSTALLDEVICE, id), ERROR_BAD_SERVICE_INSTALLSECT);
  // Its children, and a stale one of another adapter that had slot 3.
  struct Child {
    const char* instance;
    const char* parent;
    const char* driver;
  } children[] = {{"CVN_BASE\\CVNMODEM\\80030000", "0007", "{4D36E97D-E325-11CE-BFC1-08002BE10318}\\0040"},
                  {"CVN_BASE\\CVNSERIAL\\80030001", "0007", "{4D36E97D-E325-11CE-BFC1-08002BE10318}\\0041"},
                  {"CVN_BASE\\CVNSERIAL\\80030009", "0099", "{4D36E97D-E325-11CE-BFC1-08002BE10318}\\0042"}};
  for (const Child& c : children) {
    SetString(kEnum + c.instance, "Driver", c.driver);
    SetString(kEnum + c.instance, "ClassGUID", "{4D36E97D-E325-11CE-BFC1-08002BE10318}");
    SetString(kEnum + c.instance + "\\Device Parameters", "ParentDriver", std::string(kNet) + "\\" + c.parent);
    SetDword(kClassRoot + c.driver, "VAVCardID", 3);
  }
  EXPECT_EQ(Remove(id, DI_REMOVEDEVICE_CONFIGSPECIFIC), NO_ERROR);
  EXPECT_EQ(Text(CardKey(3), "Driver"), std::string(kNet) + "\\0007") << "a per-profile removal keeps the card key";
  EXPECT_EQ(Remove(id, DI_REMOVEDEVICE_GLOBAL), NO_ERROR);
  EXPECT_EQ(Text(CardKey(3), "Driver"), "<no key>");
  EXPECT_EQ(Dword(kParams, "NbCards"), 3u);
  EXPECT_EQ(Text(kEnum + children[0].instance, "Driver"), "<no key>");
  EXPECT_EQ(Text(kEnum + children[1].instance, "Driver"), "<no key>");
  EXPECT_EQ(Text(kEnum + children[2].instance, "Driver"), children[2].driver) << "another adapter's child stays";
  EXPECT_EQ(Text(kEnum + id, "Driver"), "<no key>") << "the adapter itself is gone";
}

TEST_F(CoInstaller, ARemovalWithoutItsParametersOrCardIsRefused) {
  const std::string id = Adapter(0x9033, 8, 3, "0007");
  EXPECT_EQ(Run(DIF_REMOVE, id), ERROR_NO_CLASSINSTALL_PARAMS);
  EXPECT_EQ(Remove(id, DI_REMOVEDEVICE_GLOBAL), ERROR_NO_SUCH_DEVINST) << "never bound to a slot";
  EXPECT_EQ(Text(kEnum + id, "Driver"), std::string(kNet) + "\\0007") << "the removal did not happen";
}

TEST(CoInstallerPieces, PciIdsFriendlyNamesAndFolders) {
  DWORD v = 0, d = 0, r = 0;
  CVNReadPciIds("PCI\\VEN_11F4&DEV_9033&SUBSYS_00000000&REV_0C\\3&11F4&0&18", &v, &d, &r);
  EXPECT_EQ(v, 0x11F4u);
  EXPECT_EQ(d, 0x9033u);
  EXPECT_EQ(r, 12u);
  CVNReadPciIds("ROOT\\NET\\0000", &v, &d, &r);
  EXPECT_EQ(v + d + r, 0u);
  EXPECT_EQ(CVNFriendlyName(3, "Corvane K511-2P-PRI"), "Corvane [3] K511-2P-PRI");
  EXPECT_EQ(CVNFriendlyName(0, "  CORVANE  K510"), "Corvane [0] K510");
  EXPECT_EQ(CVNFriendlyName(1, "K510 by Corvane"), "Corvane [1] K510 by ");
  struct Case {
    const char* path;
    const char* root;
    BOOL inside;
  } cases[] = {{"C:\\Program Files\\Corvane\\Old", "C:\\Program Files\\Corvane", TRUE},
               {"c:\\program files\\corvane\\old\\", "C:\\Program Files\\Corvane\\", TRUE},
               {"C:\\Program Files\\Corvane", "C:\\Program Files\\Corvane", FALSE},
               {"C:\\Program Files\\CorvaneX", "C:\\Program Files\\Corvane", FALSE},
               {"C:\\Program Files\\Corvane\\..\\..\\WINNT", "C:\\Program Files\\Corvane", FALSE},
               {"C:\\Program Files\\Corvane\\.\\x", "C:\\Program Files\\Corvane", FALSE},
               {"", "C:\\Program Files\\Corvane", FALSE},
               {"C:\\WINNT", "C:\\", FALSE},
               {"C:\\WINNT", "", FALSE},
               {"D:\\Program Files\\Corvane\\Old", "C:\\Program Files\\Corvane", FALSE}};
  for (const Case& c : cases) EXPECT_EQ(CVNInsideFolder(c.path, c.root), c.inside) << c.path << " in " << c.root;
}

TEST_F(CoInstaller, TheOlderInstallationsCleanUpStaysInsideItsFolders) {
  ASSERT_TRUE(CreateDirectoryA("C:\\Program Files\\Corvane\\Old", nullptr));
  ASSERT_TRUE(CreateDirectoryA("C:\\Users", nullptr));
  ASSERT_TRUE(CreateDirectoryA("C:\\Users\\Startup", nullptr));
  ASSERT_TRUE(CreateDirectoryA("C:\\Users\\Startup\\Corvane Tools", nullptr));
  const std::string shell = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  struct Case {
    const char* upgradePath;
    const char* survivor;  // must still be there
  } cases[] = {{"C:\\WINNT", "C:\\WINNT\\system32"}, {"C:\\Program Files\\Corvane\\..\\..", "C:\\WINNT"},
               {"C:\\Program Files\\Corvane\\Old", "C:\\Program Files\\Corvane"}};
  // A shell folder at the drive's root would find the install directory
  // itself: it is not searched; the user's Startup folder is.
  HKEY user;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, shell.c_str(), &user), 0);
  for (const auto& [name, value] : {std::pair<const char*, const char*>{"Programs", "C:\\"},
                                    {"Desktop", "C:\\Program Files"}, {"Startup", "C:\\Users\\Startup"}})
    RegSetValueExA(user, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), static_cast<DWORD>(strlen(value) + 1));
  RegCloseKey(user);
  int upgrade = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upgradePath);
    SetString("Software\\Corvane\\OrbCORE\\CurrentVersion", "UpgradePathName", c.upgradePath);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, CardKey(5).c_str());
    SetDword(CardKey(5), "Upgrade", 1);
    SetDword(CardKey(5), "PCIDeviceId", 0x9033);
    const std::string id = Adapter(0x9033, 8, 5, "001" + std::to_string(upgrade++));
    EXPECT_EQ(Run(DIF_INSTALLDEVICE, id), ERROR_BAD_SERVICE_INSTALLSECT);
    EXPECT_EQ(Dword(CardKey(5), "Upgrade"), 0u) << "taken over";
    EXPECT_TRUE(Exists(c.survivor));
    EXPECT_TRUE(Exists("C:\\Program Files\\Corvane")) << "the installation stays";
    EXPECT_EQ(Text("Software\\Corvane\\OrbCORE\\CurrentVersion", "UpgradePathName"), "<none>");
  }
  EXPECT_FALSE(Exists("C:\\Program Files\\Corvane\\Old"));
  EXPECT_FALSE(Exists("C:\\Users\\Startup\\Corvane Tools")) << "the shortcut folder below a known folder";
}

}  // namespace
