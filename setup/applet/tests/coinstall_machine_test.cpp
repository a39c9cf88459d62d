// The adapters' co-installer on the running default machine (its kernel
// host in this process): a board plugged into PCI slot 3 is installed by
// the class installer with ORBSET.CPL's co-installer around the machine's
// installer, comes up with the values its drivers read, is listed by the
// configuration interface, and leaves with its slot and child devices when
// it is removed.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "host/host.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "agenda/store.h"
#include "applet/orbset.h"
#include "cfgc_fixture.h"
#include "win32/device.h"
#include "win32/file.h"
#include "win32/handle.h"
#include "win32/module.h"
#include "win32/pnpwire.h"
#include "win32/setupapi.h"

namespace {

using namespace orbset_test;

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

const orb::host::BoardInfo* InSlot(const std::vector<orb::host::BoardInfo>& boards, ULONG slot) {
  for (const auto& b : boards)
    if (b.slot == slot) return &b;
  return nullptr;
}

class PluggedBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::win32::RegisterModuleFile("ORBSET.CPL", ORB_ORBSET_MODULE);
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
    const orb::host::BoardInfo* b = InSlot(orb::host::Boards(), 3);
    return b != nullptr && b->card == 3 && b->open && b->childDevices == 9;
  }));
  std::vector<std::string> children = CFGFindChildDevices(3, driver.c_str());
  ASSERT_TRUE(orb::test::Eventually([&] {
    children = CFGFindChildDevices(3, driver.c_str());
    return children.size() == 9;
  }));
  for (const std::string& child : children) {
    const std::string childDriver = kClassRoot + Text(kEnum + child, "Driver");
    EXPECT_EQ(Dword(childDriver, "VAVCardId"), 3u) << child;
    EXPECT_EQ(Dword(childDriver, "CardType"), 0x9033u) << child;
  }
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
  EXPECT_EQ(InSlot(orb::host::Boards(), 3), nullptr);
  for (const auto& b : orb::host::Boards()) EXPECT_TRUE(b.open) << "card " << b.card << " stays up";
}

}  // namespace
