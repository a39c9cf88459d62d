// The adapters' co-installer on the running default machine (its kernel
// host in this process): a board plugged into PCI slot 3 is installed by
// the class installer with ORBSET.CPL's co-installer around the machine's
// installer, comes up with the values its drivers read, is listed by the
// configuration interface, and leaves with its slot and child devices when
// it is removed.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <tuple>
#include <utility>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "host/host.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/program.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "agenda/agenda.h"
#include "agenda/store.h"
#include "applet/orbset.h"
#include "cfgc_fixture.h"
#include "machine_fixture.h"
#include "setuplib/svc.h"
#include "setuplib/sys.h"
#include "agenda/wan.h"
#include "win32/device.h"
#include "win32/file.h"
#include "win32/handle.h"
#include "win32/machine_paths.h"
#include "win32/module.h"
#include "win32/pnpwire.h"
#include "win32/setupapi.h"
#include "applet/mainwnd.h"
#include "applet/pages.h"
#include "ui/driver.h"
#include "ui/prsht.h"

namespace {

using namespace orbset_test;
namespace drv = orb::ui::driver;

const std::string kEnum = "System\\CurrentControlSet\\Enum\\";
const std::string kClassRoot = "System\\CurrentControlSet\\Control\\Class\\";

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

bool Wizard(unsigned long code, std::vector<DWORD> in, std::string* out = nullptr) {
  HANDLE h = CreateFileA(orb::win32::pnpwire::kDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::vector<BYTE> bytes(in.size() * 4);
  for (size_t i = 0; i < in.size(); ++i) orb::bytes::PutLe32(bytes.data() + 4 * i, in[i]);
  char answer[256] = {};
  DWORD got = 0;
  BOOL ok = DeviceIoControl(h, static_cast<DWORD>(code), bytes.data(), static_cast<DWORD>(bytes.size()), answer,
                            sizeof answer, &got, nullptr);
  CloseHandle(h);
  if (ok && out != nullptr) out->assign(answer, got);
  return ok != FALSE;
}

// A copy: the list is a temporary.
std::optional<orb::host::BoardInfo> InSlot(const std::vector<orb::host::BoardInfo>& boards, ULONG slot) {
  for (const auto& b : boards)
    if (b.slot == slot) return b;
  return std::nullopt;
}

class PluggedBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::win32::RegisterModuleFile("ORBSET.CPL", ORB_ORBSET_MODULE);
    orb::win32::RegisterModuleFile("DIALPLAN.DLL", ORB_DIALPLAN_MODULE);
    orb::host::Options o;
    o.defaultMachine = true;
    if (getenv("ORB_HOST_REPORT")) o.report = stderr;
    ASSERT_TRUE(orb::host::Start(o));
    ASSERT_TRUE(orb::test::Eventually([] { return orb::host::ChildDrivers().size() == 11; }));
  }
  void TearDown() override {
    CFGDetach();
    orb::host::Stop();
  }
  DWORD Call(DI_FUNCTION f, HDEVINFO set, SP_DEVINFO_DATA* d) {
    SetLastError(0);
    return SetupDiCallClassInstaller(f, set, d) ? NO_ERROR : GetLastError();
  }
  orb::test::TempMachineRoot root;
};

TEST_F(PluggedBoard, IsInstalledThroughTheCoInstallerAndRemovedWithItsSlot) {
  std::string instance;
  ASSERT_TRUE(Wizard(orb::host::kPlugBoardControl, {3, 0x9033}, &instance));
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  SP_DEVINFO_DATA device{sizeof device};
  ASSERT_TRUE(SetupDiOpenDeviceInfoA(set, instance.c_str(), nullptr, 0, &device));
  ASSERT_EQ(Call(DIF_INSTALLDEVICE, set, &device), NO_ERROR);

  // The slot: the first free card key, bound both ways.
  const std::string driver = Text(kEnum + instance, "Driver");
  const std::string card = kParams + "\\Card3";
  EXPECT_EQ(Text(card, "Driver"), driver);
  EXPECT_EQ(Text(card, "MatchingDeviceId"), instance);
  EXPECT_EQ(Dword(kClassRoot + driver, "MatchingCardId"), 3u);
  // Filled: type, bus, the modem count from the board's revision, the
  // firmware of the type installed as the card's own file.
  EXPECT_EQ(Dword(card, "CardType"), 0x9033u);
  EXPECT_EQ(Dword(card, "BusType"), 5u);
  EXPECT_EQ(Dword(card, "PCIVendorId"), 0x11F4u);
  EXPECT_EQ(Dword(card, "PCIDeviceId"), 0x9033u);
  EXPECT_EQ(Dword(card, "DigitalModems"), 8u);
  EXPECT_EQ(Dword(card, "COMPorts"), 8u);
  EXPECT_EQ(strcasecmp(Text(card, "BinPathName").c_str(), "\\SystemRoot\\System32\\drivers\\CVNCARD3.BIN"), 0)
      << Text(card, "BinPathName");
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, sizeof system);
  EXPECT_NE(GetFileAttributesA((std::string(system) + "\\drivers\\CVNCARD3.BIN").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Text(kEnum + instance, "FriendlyName"), "Corvane [3] K511-2P-PRI");

  // The board came up with its children, whose drivers read their card.
  ASSERT_TRUE(orb::test::Eventually([] {
    const std::optional<orb::host::BoardInfo> b = InSlot(orb::host::Boards(), 3);
    return b.has_value() && b->card == 3 && b->open && b->childDevices == 9;
  }));
  std::vector<std::string> children = CFGFindChildDevices(3, driver.c_str());
  ASSERT_TRUE(orb::test::Eventually([&] {
    children = CFGFindChildDevices(3, driver.c_str());
    return children.size() == 9;
  }));
  // Their installations (which write the values) have ended.
  ASSERT_TRUE(orb::test::Eventually([] {
    size_t installed = 0;
    for (const orb::host::ChildDriverInfo& c : orb::host::ChildDrivers()) installed += c.card == 3;
    return installed == 9;
  }));
  for (const std::string& child : children) {
    const std::string childDriver = kClassRoot + Text(kEnum + child, "Driver");
    EXPECT_EQ(Dword(childDriver, "VAVCardId"), 3u) << child;
    EXPECT_EQ(Dword(childDriver, "CardType"), 0x9033u) << child;
  }
  // A card with digital modems: the call manager listens on it with the
  // stack the Call Setup edits, named in the service's Parameters key.
  GT4_HANDLE client = AGDOpenClient();
  ASSERT_TRUE(client);
  char stack[256] = "SISDN_TRNK_0000";
  EXPECT_TRUE(AGDRequest(client, 3, 0x201, stack, sizeof stack)) << std::hex << GetLastError();
  EXPECT_STREQ(stack, "SISDN_TRNK_0000=PISDN_TRNK_0000|PISDN_TRNK_0001|PISDN_TRNK_0002");
  AGDCloseClient(client);
  EXPECT_EQ(Text("System\\CurrentControlSet\\Services\\CVNTRUNK\\Parameters", "FilteringStack"), "SISDN_TRNK_0000");

  // The configuration interface lists it.
  ASSERT_TRUE(CFGCRefreshConfig());
  CFGC_CONFIG config{};
  ASSERT_TRUE(CFGCGetConfig(&config, sizeof config));
  EXPECT_EQ(config.Cards[3].State, 2u);
  EXPECT_EQ(config.Cards[3].Running, 1u);
  EXPECT_EQ(config.Header.CardsRead, 4u);

  // Removed: the slot is released, the card key and the children go.
  SP_REMOVEDEVICE_PARAMS removal{{sizeof(SP_CLASSINSTALL_HEADER), DIF_REMOVE}, DI_REMOVEDEVICE_GLOBAL, 0};
  ASSERT_TRUE(SetupDiSetClassInstallParamsA(set, &device, &removal.ClassInstallHeader, sizeof removal));
  ASSERT_EQ(Call(DIF_REMOVE, set, &device), NO_ERROR);
  SetupDiDestroyDeviceInfoList(set);
  EXPECT_EQ(Text(card, "Driver"), "<no key>");
  EXPECT_EQ(Dword(kParams, "NbCards"), 3u);
  EXPECT_TRUE(CFGFindChildDevices(3, driver.c_str()).empty());
  for (const std::string& child : children) EXPECT_EQ(Text(kEnum + child, "Driver"), "<no key>") << child;
  ASSERT_TRUE(Wizard(orb::host::kUnplugBoardControl, {3}));
  EXPECT_FALSE(InSlot(orb::host::Boards(), 3).has_value());
  for (const auto& b : orb::host::Boards()) EXPECT_TRUE(b.open) << "card " << b.card << " stays up";
}

// The machine's hardware wizard, orb-machine, run as a user runs it: its
// exit status and what it said.
std::pair<int, std::string> RunWizard(const std::string& args) {
  std::string output;
  const int status = orb::test::RunProgram(orb::test::CommandLine(ORB_WIZARD_PROGRAM, args), &output,
                                           orb::test::kErrorsWithOutput);
  return {status, output};
}

// The adapters the applet's main window lists, as the control panel opens
// it; the window is cancelled.
std::vector<std::string> AppletAdapters() {
  std::atomic<bool> done{false};
  std::thread applet([&] {
    CPlApplet(nullptr, CPL_DBLCLK, 0, 0);
    done = true;
  });
  std::vector<std::string> adapters;
  HWND window = drv::WaitForWindow({-1, "", "WAN Setup"}, 20000);
  EXPECT_NE(window, nullptr);
  if (window != nullptr) {
    adapters = drv::ListItems(drv::FindById(window, IDC_MAIN_ADAPTER));
    drv::Click(drv::FindById(window, IDCANCEL));
  }
  // A window left open by a failure is cancelled until the applet ends.
  EXPECT_TRUE(orb::test::Eventually([&] {
    if (!done)
      orbset_test::CancelVisibleWindows();
    return done.load();
  }));
  applet.join();
  return adapters;
}

// Eight card keys, each bound to a present adapter (the default machine's
// three and five boards plugged into PCI slots 3 to 7): a ninth adapter
// finds no key to take and its installation fails with 85, taking none.
TEST_F(PluggedBoard, WithEveryKeyBoundToAPresentAdapterTheNinthFails) {
  for (ULONG n = 3; n < 8; ++n) {
    std::string instance;
    ASSERT_TRUE(Wizard(orb::host::kPlugBoardControl, {n, 0x9003}, &instance)) << n;
    const std::string driver = Text(kEnum + instance, "Driver");
    ASSERT_NE(driver, "<none>");
    const std::string card = kParams + "\\Card" + std::to_string(n);
    SetString(card, "Driver", driver);
    SetString(card, "MatchingDeviceId", instance);
    SetDword(card, "CardType", 0x9003);
    SetDword(kClassRoot + driver, "MatchingCardId", n);
  }
  // The ninth, as plug and play leaves a device it found before its
  // installation (not on the bus: the bus has eight slots).
  const std::string ninth = "PCI\\VEN_11F4&DEV_9033&SUBSYS_00000000&REV_08\\3&11F4&0&60";
  const std::string driver = "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0042";
  SetString(kEnum + ninth, "ClassGUID", "{4D36E972-E325-11CE-BFC1-08002BE10318}");
  SetString(kEnum + ninth, "Driver", driver);
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, (kClassRoot + driver).c_str(), &k), 0);
  const char coinstaller[] = "ORBSET.CPL,CvnBaseCoInstall\0";
  RegSetValueExA(k, "CoInstallers32", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(coinstaller), sizeof coinstaller);
  RegCloseKey(k);
  std::vector<std::string> before;
  for (int n = 0; n < 8; ++n) before.push_back(Text(kParams + "\\Card" + std::to_string(n), "Driver"));

  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  SP_DEVINFO_DATA device{sizeof device};
  ASSERT_TRUE(SetupDiOpenDeviceInfoA(set, ninth.c_str(), nullptr, 0, &device));
  EXPECT_EQ(Call(DIF_INSTALLDEVICE, set, &device), 85u);
  SetupDiDestroyDeviceInfoList(set);
  for (int n = 0; n < 8; ++n) EXPECT_EQ(Text(kParams + "\\Card" + std::to_string(n), "Driver"), before[n]) << n;
  EXPECT_EQ(Dword(kClassRoot + driver, "MatchingCardId"), 0xDEADBEEFu);
  for (const auto& b : orb::host::Boards()) EXPECT_TRUE(b.slot >= 3 || b.open) << "card " << b.card << " runs on";
}

TEST_F(PluggedBoard, TheAppletListsABoardTheWizardPluggedAndForgetsItWhenUnplugged) {
  const std::vector<std::string> three = {"[0] K510-4P-BRI-ST", "[1] K510-2P-PRI", "[2] K511-2P-PRI"};
  EXPECT_EQ(AppletAdapters(), three);
  auto [status, said] = RunWizard("plug 3 0x9033");
  ASSERT_EQ(status, 0) << said;
  ASSERT_TRUE(orb::test::Eventually([] {
    const std::optional<orb::host::BoardInfo> b = InSlot(orb::host::Boards(), 3);
    return b.has_value() && b->card == 3 && b->open;
  }));
  std::vector<std::string> four = three;
  four.push_back("[3] K511-2P-PRI");
  EXPECT_EQ(AppletAdapters(), four);
  std::tie(status, said) = RunWizard("unplug 3");
  ASSERT_EQ(status, 0) << said;
  EXPECT_EQ(AppletAdapters(), three);
}

// The pages of an adapter of the default machine, made by the provider and
// shown in a property sheet on a thread of their own.
struct Sheet {
  std::vector<HPROPSHEETPAGE> pages;
  std::thread ui;
  HWND window = nullptr;
  static BOOL Add(PropSheetPage__* page, LPARAM self) {
    reinterpret_cast<Sheet*>(self)->pages.push_back(page);
    return TRUE;
  }
  void Show() {
    ui = std::thread([this] {
      PROPSHEETHEADERA h{};
      h.dwSize = sizeof h;
      h.dwFlags = PSH_PROPTITLE;
      h.pszCaption = "Adapter";
      h.nPages = static_cast<UINT>(pages.size());
      h.phpage = pages.data();
      PropertySheetA(&h);
    });
    window = drv::WaitForDialog();
  }
  void Close() {
    // The sheet's own Cancel (the main page has a hidden one of its own).
    if (window != nullptr) drv::Click(GetDlgItem(window, IDCANCEL));
    window = nullptr;
    if (ui.joinable()) ui.join();
  }
  ~Sheet() { Close(); }
};

HDEVINFO Adapter(ULONG card, ULONG type, SP_DEVINFO_DATA* device) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  EXPECT_TRUE(SetupDiOpenDeviceInfoA(set, orb::host::BoardInstancePath(card, type).c_str(), nullptr, 0, device));
  return set;
}

TEST_F(PluggedBoard, TheToolsPageOffersTheCardsToolsAndReportsOneThatCannotStart) {
  // The default machine has its programs in the install directory; the
  // analyzer's is taken away.
  const std::string analyzer = orb::machine::MapPathEx("C:\\Program Files\\Corvane\\GT4Scope.exe", false).host;
  struct stat st;
  ASSERT_EQ(lstat(analyzer.c_str(), &st), 0) << analyzer;
  ASSERT_EQ(unlink(analyzer.c_str()), 0);
  struct Case {
    ULONG card, type;
    bool loop, pri, modems;
  } cases[] = {{0, 0x9003, true, false, false}, {2, 0x9033, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    SP_DEVINFO_DATA device{sizeof device};
    HDEVINFO set = Adapter(c.card, c.type, &device);
    Sheet sheet;
    SP_PROPSHEETPAGE_REQUEST request{sizeof request, SPPSR_ENUM_ADV_DEVICE_PROPERTIES, set, &device};
    ASSERT_TRUE(WanSetupPropPage(&request, Sheet::Add, reinterpret_cast<LPARAM>(&sheet)));
    // The main page, then the Tools page, then the pages of the card's
    // children (its RAS device, a modem card's eight COM ports).
    ASSERT_EQ(sheet.pages.size(), c.modems ? 11u : 3u);
    sheet.Show();
    ASSERT_NE(sheet.window, nullptr);
    SendMessageA(sheet.window, PSM_SETCURSEL, 1, 0);
    drv::Settle(sheet.window);
    ASSERT_NE(drv::FindById(sheet.window, 310), nullptr);
    EXPECT_TRUE(drv::Enabled(drv::FindById(sheet.window, 310))) << "the analyzer, always";
    EXPECT_EQ(drv::Enabled(drv::FindById(sheet.window, 309)), c.loop);
    EXPECT_EQ(drv::Enabled(drv::FindById(sheet.window, 311)), c.pri);
    EXPECT_EQ(drv::Enabled(drv::FindById(sheet.window, 312)), c.pri);
    EXPECT_EQ(drv::Enabled(drv::FindById(sheet.window, 313)), c.modems);
    // The analyzer's file is missing: the system's text, never a fake start.
    drv::Click(drv::FindById(sheet.window, 310));
    HWND box = drv::WaitForDialog(sheet.window);
    ASSERT_NE(box, nullptr);
    const std::string text = drv::MessageBoxText(box);
    EXPECT_NE(text.find("Unable to run program: GT4Scope.exe"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("Error :(0x2)", 0), 0u) << text;
    drv::AnswerMessageBox(box, "OK");
    sheet.Close();
    SetupDiDestroyDeviceInfoList(set);
  }
  // The tools start with an argument vector: the path as one argument.
  std::vector<std::string> args;
  ASSERT_TRUE(WSPToolArguments(1, 3, "C:\\Program Files\\Corvane", &args));
  EXPECT_EQ(args, (std::vector<std::string>{"C:\\Program Files\\Corvane\\EchoBench.exe", "/c:3"}));
  ASSERT_TRUE(WSPToolArguments(0, 2, "C:\\Program Files\\Corvane\\", &args));
  EXPECT_EQ(args, (std::vector<std::string>{"C:\\Program Files\\Corvane\\GT4Scope.exe", "2"}));
  EXPECT_FALSE(WSPToolArguments(5, 0, "C:\\", &args));
}

// Whether a card shares the MVIP bus, as its card key says (a store loaded
// afresh).
DWORD StoredMvip(DWORD card) {
  auto store = std::make_unique<CFG_STORE>();
  CFGLoadStore(store.get(), "C:\\Program Files\\Corvane");
  const DWORD shared = store->Slots[card].HRes.ShareOnMvip;
  CFGFreeStore(store.get());
  return shared;
}

TEST_F(PluggedBoard, TheMainPageComesFirstAndItsApplyAsksForTheAdaptersPropertyChange) {
  SP_DEVINFO_DATA device{sizeof device};
  HDEVINFO set = Adapter(1, 0x9013, &device);
  auto pending = [&] {
    SP_DEVINSTALL_PARAMS_A install{};
    install.cbSize = sizeof install;
    return SetupDiGetDeviceInstallParamsA(set, &device, &install) && (install.FlagsEx & DI_FLAGSEX_PROPCHANGE_PENDING);
  };
  const DWORD before = StoredMvip(1);
  {
    Sheet sheet;
    SP_PROPSHEETPAGE_REQUEST request{sizeof request, SPPSR_ENUM_ADV_DEVICE_PROPERTIES, set, &device};
    ASSERT_TRUE(WanSetupPropPage(&request, Sheet::Add, reinterpret_cast<LPARAM>(&sheet)));
    ASSERT_EQ(sheet.pages.size(), 3u) << "the main page, the Tools page, the RAS device's page";
    sheet.Show();
    ASSERT_NE(sheet.window, nullptr);
    // The "WAN Setup" window of the adapter, without the applet's own controls.
    HWND tree = drv::FindById(sheet.window, IDC_MAIN_TREE);
    ASSERT_NE(tree, nullptr);
    EXPECT_FALSE(drv::Visible(drv::FindById(sheet.window, IDC_MAIN_ADAPTER)));
    EXPECT_FALSE(drv::Visible(drv::FindById(sheet.window, IDC_MAIN_APPLY)));
    HWND apply = drv::FindById(sheet.window, ID_APPLY_NOW);
    ASSERT_NE(apply, nullptr);
    EXPECT_FALSE(drv::Enabled(apply)) << "nothing to apply yet";
    // The adapter's MVIP sharing turned over in the adapter dialog.
    SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(TreeView_GetRoot(tree)));
    drv::Settle(sheet.window);
    drv::Click(drv::FindById(sheet.window, IDC_MAIN_PROPERTIES));
    HWND dialog = drv::WaitForWindow({-1, "", "Adapter [1] Properties"}, 10000);
    ASSERT_TRUE(dialog);
    HWND mvip = drv::FindById(dialog, IDC_ADAPTER_MVIP);
    EXPECT_TRUE(drv::Enabled(mvip));
    drv::Click(mvip);
    drv::Click(drv::FindById(dialog, IDOK));
    EXPECT_TRUE(drv::WaitGone(dialog));
    drv::Settle(sheet.window);
    EXPECT_TRUE(drv::Enabled(apply));
    EXPECT_FALSE(pending());
    EXPECT_EQ(StoredMvip(1), before) << "nothing written before Apply";

    drv::Click(apply);
    drv::Settle(sheet.window);
    EXPECT_NE(StoredMvip(1), before) << "the card key holds the new sharing";
    EXPECT_TRUE(pending()) << "the system is to send the adapter its property change";
  }
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(PluggedBoard, ChildPagesComeOnlyFromTheMachinesOwnLibraries) {
  orb::win32::RegisterModuleFile("TESTCOIN.DLL", ORB_TEST_COINSTALLER);
  HMODULE test = LoadLibraryA("TESTCOIN.DLL");
  ASSERT_NE(test, nullptr);
  auto log = reinterpret_cast<const char* (*)(int)>(GetProcAddress(test, "TestCoInstallerLog"));
  log(1);
  // Card 2's children: the modem device names a provider of the machine,
  // two COM ports name libraries by path, a third is not hidden.
  HDEVINFO children = SetupDiGetClassDevsA(nullptr, "CVN_BASE", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  std::vector<std::string> ids;
  SP_DEVINFO_DATA d{sizeof d};
  for (DWORD i = 0; SetupDiEnumDeviceInfo(children, i, &d); ++i) {
    char id[256];
    SetupDiGetDeviceInstanceIdA(children, &d, id, sizeof id, nullptr);
    if (std::string(id).find("CVNMODEM") != std::string::npos || std::string(id).find("CVNSERIAL") != std::string::npos)
      ids.push_back(id);
  }
  SetupDiDestroyDeviceInfoList(children);
  ASSERT_GE(ids.size(), 4u);
  std::sort(ids.begin(), ids.end());  // CVNMODEM first
  const std::string entries[] = {"TESTCOIN.DLL,TestPropPages", std::string(ORB_TEST_COINSTALLER) + ",TestPropPages",
                                 "..\\TESTCOIN.DLL,TestPropPages", "TESTCOIN.DLL,TestPropPages"};
  const DWORD hidden[] = {8, 8, 8, 0};
  for (int i = 0; i < 4; ++i) {
    const std::string driver = kClassRoot + Text(kEnum + ids[static_cast<size_t>(i)], "Driver");
    SetString(driver, "EnumPropPages32", entries[i]);
    SetDword(driver, "Characteristics", hidden[i]);
  }
  SP_DEVINFO_DATA device{sizeof device};
  HDEVINFO set = Adapter(2, 0x9033, &device);
  Sheet sheet;
  SP_PROPSHEETPAGE_REQUEST request{sizeof request, SPPSR_ENUM_ADV_DEVICE_PROPERTIES, set, &device};
  ASSERT_TRUE(WanSetupPropPage(&request, Sheet::Add, reinterpret_cast<LPARAM>(&sheet)));
  EXPECT_EQ(std::string(log(1)), "pages 3 " + ids[0] + ";") << "only the hidden child with a machine library";
  for (HPROPSHEETPAGE p : sheet.pages) DestroyPropertySheetPage(p);
  SetupDiDestroyDeviceInfoList(set);
  FreeLibrary(test);
}

TEST_F(PluggedBoard, AStartedModemAdapterStartsTheCallManagerWithTheStoreLoadedFirst) {
  orb::win32::RegisterModuleFile("orbtestsvc.exe", ORB_TEST_SERVICE);
  ASSERT_TRUE(SVCCreate("CVNTRUNK", "C:\\Program Files\\Corvane\\orbtestsvc.exe normal CVNTRUNK", nullptr,
                        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START));
  BOOL running = TRUE;
  ASSERT_TRUE(SVCExists("CVNTRUNK", &running));
  ASSERT_FALSE(running);
  // The co-installer's library is loaded afresh by the class installer: its
  // store is not loaded when the private data is destroyed.
  SP_DEVINFO_DATA device{sizeof device};
  HDEVINFO set = Adapter(2, 0x9033, &device);
  SP_PROPCHANGE_PARAMS start{{sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, DICS_START, DICS_FLAG_GLOBAL, 0};
  ASSERT_TRUE(SetupDiSetClassInstallParamsA(set, &device, &start.ClassInstallHeader, sizeof start));
  HMODULE orbset = LoadLibraryA("ORBSET.CPL");  // one load of the library across both calls, as one installation
  ASSERT_NE(orbset, nullptr);
  ASSERT_EQ(Call(DIF_PROPERTYCHANGE, set, &device), NO_ERROR);
  ASSERT_EQ(Call(DIF_DESTROYPRIVATEDATA, set, &device), NO_ERROR);
  EXPECT_TRUE(SVCExists("CVNTRUNK", &running));
  EXPECT_TRUE(running) << "the modem card needs the call manager";
  EXPECT_TRUE(SVCStop("CVNTRUNK"));
  // Without an enable or start before it, nothing is started.
  ASSERT_EQ(Call(DIF_DESTROYPRIVATEDATA, set, &device), NO_ERROR);
  EXPECT_TRUE(SVCExists("CVNTRUNK", &running));
  EXPECT_FALSE(running);
  FreeLibrary(orbset);
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(PluggedBoard, APropertyChangeCarriesTheAdaptersWanValuesIntoTheCard) {
  const std::string driver = std::string(CFG_NET_CLASS) + "\\0000";  // card 0: four basic-rate ports
  auto cardValues = [&] {
    CFGLoadStore(CFGStore(CFG_WORKING), "C:\\Program Files\\Corvane");
    WAN_ENDPOINT_DESC d{};
    EXPECT_TRUE(WANReadCardEndpoints(driver.c_str(), &d));
    return d;
  };
  const WAN_ENDPOINT_DESC before = cardValues();
  ASSERT_NE(before.SwitchType, 8u);
  // The platform's ISDN configuration: two terminal sets, a SPID on port 1.
  const std::string key = kClassRoot + driver;
  SetDword(key, "WanEndPoints", 8);
  SetDword(key, "IsdnSwitchType", 8);
  SetDword(key, "IsdnNumDChannels", 4);
  for (int d = 0; d < 4; ++d) {
    const std::string channel = key + "\\" + std::to_string(d);
    SetDword(channel, "IsdnNumBChannels", 2);
    for (int b = 0; b < 2; ++b) {
      SetString(channel + "\\" + std::to_string(b), "IsdnSpid", d == 1 && b == 0 ? "0123" : "");
      SetString(channel + "\\" + std::to_string(b), "IsdnPhoneNumber", d == 1 && b == 0 ? "5551234" : "");
    }
  }
  SP_DEVINFO_DATA device{sizeof device};
  HDEVINFO set = Adapter(0, 0x9003, &device);
  SP_PROPCHANGE_PARAMS change{{sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, DICS_PROPCHANGE, DICS_FLAG_GLOBAL, 0};
  ASSERT_TRUE(SetupDiSetClassInstallParamsA(set, &device, &change.ClassInstallHeader, sizeof change));
  ASSERT_EQ(Call(DIF_PROPERTYCHANGE, set, &device), NO_ERROR);
  SetupDiDestroyDeviceInfoList(set);
  ASSERT_TRUE(orb::test::Eventually([] {
    const std::optional<orb::host::BoardInfo> b = InSlot(orb::host::Boards(), 0);
    return b.has_value() && b->open;
  })) << "up again after the restart";
  const WAN_ENDPOINT_DESC after = cardValues();
  EXPECT_EQ(after.SwitchType, 8u) << "in the board store's port profiles";
  EXPECT_STREQ(after.Port[1].Spid1, "0123");
  EXPECT_STREQ(after.Port[1].Phone1, "5551234");
}

}  // namespace
