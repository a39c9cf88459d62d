// The child devices' property-page providers as an adapter's sheet finds
// them: the kernel host installs the default machine's children with their
// driver packages, which name CVNRASINST.DLL's CVNWanPropPage and
// CVNCOMINST.DLL's CVNPortsPropPage; each provider, loaded by that name,
// gives its device one page made from its own library's resources. And
// ConfNDISWanNTProc, the RAS library's installation check; and the
// configuration store that each co-installer shares with ORBSET.CPL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agenda/store.h"
#include "host/host.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/pictures.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "callsetup/dialplan.h"
#include "rassetup/cvnrasinst.h"
#include "ui/prsht.h"
#include "ui/windows.h"
#include "win32/error.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/setupapi.h"

namespace {

std::vector<HPROPSHEETPAGE>& Added() {
  static std::vector<HPROPSHEETPAGE> pages;
  return pages;
}
BOOL AddPage(PropSheetPage__* page, LPARAM) {
  Added().push_back(reinterpret_cast<HPROPSHEETPAGE>(page));
  return TRUE;
}

std::vector<std::string>& Shown() {
  static std::vector<std::string> shown;
  return shown;
}
int NoteMessage(HWND__*, const char* caption, const char* text, DWORD) {
  Shown().push_back(std::string(caption) + ": " + text);
  return IDOK;
}

void Registration(const char* product, bool present) {
  const std::string path = std::string("Software\\Corvane\\") + product + "\\CurrentVersion";
  if (!present) {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str());
    return;
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &key), 0);
  const std::string title = std::string("Corvane ") + product;
  RegSetValueExA(key, "Title", 0, REG_SZ, reinterpret_cast<const BYTE*>(title.c_str()),
                 static_cast<DWORD>(title.size() + 1));
  RegCloseKey(key);
}

class Providers : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::host::Options o;
    o.defaultMachine = true;
    ASSERT_TRUE(orb::host::Start(o));
    ASSERT_TRUE(orb::test::Eventually([] { return orb::host::ChildDrivers().size() == 11; }));
    // The RAS services as their installation registers them.
    Registration("CVNBEARER", true);
    Registration("CVNMODEM", true);
    Added().clear();
    Shown().clear();
  }
  void TearDown() override {
    for (HPROPSHEETPAGE p : Added()) DestroyPropertySheetPage(p);
    Added().clear();
    CSSetMessageHook(nullptr);
    orb::host::Stop();
  }

  orb::test::TempMachineRoot root;
};

TEST_F(Providers, EachChildGetsItsPageFromTheProviderItsPackageNames) {
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, "CVN_BASE", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  std::vector<SP_DEVINFO_DATA> devices;
  std::vector<std::string> entries;
  SP_DEVINFO_DATA device{sizeof device, {}, 0, 0};
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    ASSERT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    char entry[128] = {};
    DWORD type = 0, size = sizeof entry - 1, characteristics = 0;
    EXPECT_EQ(RegQueryValueExA(key, "EnumPropPages32", nullptr, &type, reinterpret_cast<BYTE*>(entry), &size), 0);
    size = sizeof characteristics;
    EXPECT_EQ(RegQueryValueExA(key, "Characteristics", nullptr, &type, reinterpret_cast<BYTE*>(&characteristics), &size),
              0);
    EXPECT_EQ(characteristics, 0x8u) << "hidden: its page comes with its adapter's";
    RegCloseKey(key);
    devices.push_back(device);
    entries.push_back(entry);
  }
  ASSERT_EQ(devices.size(), 11u);

  // Each provider, loaded by the name its package gives, adds one page.
  size_t ports = 0;
  for (size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(entries[i]);
    HMODULE library = nullptr;
    auto provider =
        reinterpret_cast<PropPageProviderProc>(orb::win32::LoadSystemEntry(entries[i].c_str(), nullptr, &library));
    ASSERT_NE(provider, nullptr);
    ports += entries[i] == "CVNCOMINST.DLL,CVNPortsPropPage";
    SP_PROPSHEETPAGE_REQUEST request{sizeof request, SPPSR_ENUM_ADV_DEVICE_PROPERTIES, set, &devices[i]};
    const size_t before = Added().size();
    EXPECT_TRUE(provider(&request, AddPage, 0));
    EXPECT_EQ(Added().size(), before + 1);
  }
  EXPECT_EQ(ports, 8u);

  // The pages in one sheet: each shows its own library's template, the RAS
  // pages with their icons on Up and Down.
  PROPSHEETHEADERA header{};
  header.dwSize = sizeof header;
  header.dwFlags = PSH_MODELESS;
  header.pszCaption = "Children";
  header.nPages = static_cast<UINT>(Added().size());
  header.phpage = Added().data();
  HWND sheet = reinterpret_cast<HWND>(PropertySheetA(&header));
  ASSERT_NE(sheet, nullptr);
  Added().clear();  // the sheet owns them now
  int ras = 0, advanced = 0;
  for (UINT i = 0; i < header.nPages; ++i) {
    SendMessageA(sheet, PSM_SETCURSEL, i, 0);
    HWND page = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    ASSERT_NE(page, nullptr);
    if (HWND up = GetDlgItem(page, 1017)) {
      ++ras;
      EXPECT_NE(SendMessageA(up, BM_GETIMAGE, IMAGE_ICON, 0), 0) << "page " << i;
      EXPECT_NE(GetDlgItem(page, 1012), nullptr);
    } else if (GetDlgItem(page, 1020) != nullptr) {
      ++advanced;
    }
  }
  EXPECT_EQ(ras, 3);
  EXPECT_EQ(advanced, 8);
  // How the first page (an ISDN device's) and the last (a COM port's) look.
  SendMessageA(sheet, PSM_SETCURSEL, 0, 0);
  orb::test::ExpectPicture("isdn_ras_page", sheet);
  SendMessageA(sheet, PSM_SETCURSEL, header.nPages - 1, 0);
  orb::test::ExpectPicture("com_port_page", sheet);
  DestroyWindow(sheet);
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(Providers, TheInstallationCheckNeedsTheProductAndTheIsdnService) {
  HMODULE library = LoadLibraryA("CVNRASINST.DLL");
  ASSERT_NE(library, nullptr);
  auto check = reinterpret_cast<BOOL (*)()>(GetProcAddress(library, "ConfNDISWanNTProc"));
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check());
  FreeLibrary(library);
  EXPECT_TRUE(Shown().empty());

  // This library's copy, whose messages the test takes.
  CSSetMessageHook(NoteMessage);
  EXPECT_TRUE(ConfNDISWanNTProc());
  Registration("CVNBEARER", false);
  EXPECT_FALSE(ConfNDISWanNTProc());
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Shown()[0], "ISDN RAS Support: Unable to configure Corvane RAS Support, no adapter found!");
}

// The configuration store of a process is ORBSET.CPL's, whichever library
// reaches it: a co-installer's refresh of the store is what ORBSET's own
// interface hands out afterwards (the card key taken away before it is seen
// there too).
void ExpectOneConfigurationStore(const char* library, bool (*refresh)(HMODULE library)) {
  orb::win32::RegisterModuleFile("ORBSET.CPL", ORB_ORBSET_MODULE);
  HMODULE orbset = LoadLibraryA("ORBSET.CPL");
  ASSERT_NE(orbset, nullptr);
  HMODULE coinstaller = LoadLibraryA(library);
  ASSERT_NE(coinstaller, nullptr);
  auto getConfig = reinterpret_cast<BOOL (*)(void*, DWORD)>(GetProcAddress(orbset, "CFGCGetConfig"));
  auto refreshConfig = reinterpret_cast<BOOL (*)()>(GetProcAddress(orbset, "CFGCRefreshConfig"));
  ASSERT_NE(getConfig, nullptr);
  ASSERT_NE(refreshConfig, nullptr);
  CFGC_CONFIG config{};
  ASSERT_TRUE(refreshConfig());
  ASSERT_TRUE(getConfig(&config, CFGC_CONFIG_SIZE));
  EXPECT_EQ(config.Header.CardsRead, 3u);

  // Card 0's key goes; ORBSET hands out the store it read until it is refreshed.
  ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, CFG_PARAMETERS "\\Card0"), 0);
  ASSERT_TRUE(getConfig(&config, CFGC_CONFIG_SIZE));
  EXPECT_EQ(config.Header.CardsRead, 3u);
  ASSERT_TRUE(refresh(coinstaller));
  ASSERT_TRUE(getConfig(&config, CFGC_CONFIG_SIZE));
  EXPECT_EQ(config.Header.CardsRead, 2u) << "the co-installer refreshed a store of its own";
  FreeLibrary(coinstaller);
  FreeLibrary(orbset);
}

TEST_F(Providers, TheRasCoInstallerAndOrbsetInOneProcessShareOneConfigurationStore) {
  ExpectOneConfigurationStore("CVNRASINST.DLL", [](HMODULE library) {
    auto check = reinterpret_cast<BOOL (*)()>(GetProcAddress(library, "ConfNDISWanNTProc"));
    return check != nullptr && check() != FALSE;
  });
}

TEST_F(Providers, TheComPortCoInstallerAndOrbsetInOneProcessShareOneConfigurationStore) {
  ExpectOneConfigurationStore("CVNCOMINST.DLL", [](HMODULE library) {
    // A COM port installed again (its stack is left as it is).
    auto install = reinterpret_cast<CoInstallerProc>(GetProcAddress(library, "CVNPortsCoInstall"));
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, "CVN_BASE", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    SP_DEVINFO_DATA device{sizeof device, {}, 0, 0};
    bool done = false;
    for (DWORD i = 0; install != nullptr && !done && SetupDiEnumDeviceInfo(set, i, &device); ++i) {
      char name[64] = {};
      HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
      if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) continue;
      DWORD type = 0, size = sizeof name - 1;
      const bool port = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) == 0;
      RegCloseKey(key);
      if (!port) continue;
      COINSTALLER_CONTEXT_DATA context{FALSE, 0, nullptr};
      done = install(DIF_INSTALLDEVICE, set, &device, &context) == ERROR_DI_POSTPROCESSING_REQUIRED;
      context.PostProcessing = TRUE;
      if (done) done = install(DIF_INSTALLDEVICE, set, &device, &context) == NO_ERROR;
    }
    SetupDiDestroyDeviceInfoList(set);
    return done;
  });
}

}  // namespace
