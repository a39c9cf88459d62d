// The plug and play manager as the machine's processes see it
// (\\.\PlugPlay): present-only device sets, and a board plugged into the
// running machine, installed, restarted, removed and unplugged through the
// class installer.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "host/host.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "win32/device.h"
#include "win32/error.h"
#include "win32/handle.h"
#include "win32/pnpwire.h"
#include "win32/registry.h"
#include "win32/setupapi.h"

namespace {

const char kNet[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
const std::string kEnum = "System\\CurrentControlSet\\Enum\\";
const std::string kCardKeys = "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters\\Card";

std::vector<std::string> Ids(HDEVINFO set) {
  std::vector<std::string> ids;
  SP_DEVINFO_DATA d{sizeof d};
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &d); ++i) {
    char id[256];
    EXPECT_TRUE(SetupDiGetDeviceInstanceIdA(set, &d, id, sizeof id, nullptr));
    ids.emplace_back(id);
  }
  return ids;
}

std::vector<std::string> PresentNet() {
  GUID net{};
  EXPECT_TRUE(GuidFromString(kNet, &net));
  HDEVINFO set = SetupDiGetClassDevsA(&net, nullptr, nullptr, DIGCF_PRESENT);
  EXPECT_NE(set, reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE));
  std::vector<std::string> ids = Ids(set);
  SetupDiDestroyDeviceInfoList(set);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string Text(const std::string& path, const char* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != 0) return "<no key>";
  char text[256] = {};
  DWORD type = 0, size = sizeof text - 1;
  LONG e = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(k);
  return e == 0 ? std::string(text) : "<none>";
}

void PutDword(const std::string& path, const char* name, DWORD v) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k), 0);
  RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  RegCloseKey(k);
}
void PutBytes(const std::string& path, const char* name, const std::string& v, DWORD type) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k), 0);
  RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(v.data()), static_cast<DWORD>(v.size()));
  RegCloseKey(k);
}

// The hardware wizard's request: plug (slot, id) or unplug (slot).
bool Wizard(ULONG code, std::vector<ULONG> in, std::string* instance = nullptr) {
  HANDLE h = CreateFileA(orb::win32::pnpwire::kDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::vector<BYTE> bytes(in.size() * 4);
  for (size_t i = 0; i < in.size(); ++i) orb::bytes::PutLe32(bytes.data() + 4 * i, in[i]);
  char out[256] = {};
  DWORD got = 0;
  BOOL ok = DeviceIoControl(h, code, bytes.data(), static_cast<DWORD>(bytes.size()), out, sizeof out, &got, nullptr);
  CloseHandle(h);
  if (ok && instance != nullptr) *instance = std::string(out, got);
  return ok != FALSE;
}

// A copy: the list is a temporary.
std::optional<orb::host::BoardInfo> InSlot(const std::vector<orb::host::BoardInfo>& boards, ULONG slot) {
  for (const auto& b : boards)
    if (b.slot == slot) return b;
  return std::nullopt;
}

class PlugPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::host::Options o;
    o.defaultMachine = true;
    if (getenv("ORB_HOST_REPORT")) o.report = stderr;
    ASSERT_TRUE(orb::host::Start(o));
    // The default machine's eleven child devices have come.
    ASSERT_TRUE(orb::test::Eventually([] { return orb::host::ChildDrivers().size() == 11; }));
  }
  void TearDown() override { orb::host::Stop(); }
  DWORD Call(DI_FUNCTION f, HDEVINFO set, SP_DEVINFO_DATA* d) {
    return SetupDiCallClassInstaller(f, set, d) ? NO_ERROR : GetLastError();
  }
  orb::test::TempMachineRoot root;
};

TEST_F(PlugPlay, PresentSetsFollowTheDeviceTree) {
  std::vector<std::string> boards = {orb::host::BoardInstancePath(0, 0x9003), orb::host::BoardInstancePath(1, 0x9013),
                                     orb::host::BoardInstancePath(2, 0x9033)};
  std::sort(boards.begin(), boards.end());
  EXPECT_EQ(PresentNet(), boards);
  HDEVINFO children = SetupDiGetClassDevsA(nullptr, "CVN_BASE", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  std::vector<std::string> ids = Ids(children);
  SetupDiDestroyDeviceInfoList(children);
  EXPECT_EQ(ids.size(), 11u);
  EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [](const std::string& s) { return s.find("CVN_BASE\\CVNSERIAL\\") == 0; }),
            8);
  // Each child's instance key names its driver key and parent as the setup reads them.
  for (const std::string& id : ids) {
    EXPECT_NE(Text(kEnum + id, "Driver"), "<none>") << id;
    EXPECT_NE(Text(kEnum + id, "ClassGUID"), "<none>") << id;
  }
}

TEST_F(PlugPlay, APluggedBoardIsInstalledRestartedRemovedAndUnplugged) {
  std::string instance;
  ASSERT_TRUE(Wizard(orb::host::kPlugBoardControl, {3, 0x9033}, &instance));
  EXPECT_EQ(instance, orb::host::BoardInstancePath(3, 0x9033, 8));
  EXPECT_FALSE(Wizard(orb::host::kPlugBoardControl, {3, 0x9003})) << "the slot holds a board";
  // A card type the machine does not know is not plugged.
  EXPECT_FALSE(Wizard(orb::host::kPlugBoardControl, {4, 0x1234}));
  EXPECT_FALSE(InSlot(orb::host::Boards(), 4).has_value());
  const std::string driver = std::string(kNet) + "\\0003";  // the first free one
  EXPECT_EQ(Text(kEnum + instance, "Driver"), driver);
  EXPECT_EQ(Text(kEnum + instance, "ClassGUID"), kNet);
  EXPECT_EQ(Text(kEnum + instance, "Service"), "OrbCORE");
  EXPECT_EQ(PresentNet().size(), 4u);
  std::optional<orb::host::BoardInfo> b = InSlot(orb::host::Boards(), 3);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->card, orb::host::kNoCard);

  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  SP_DEVINFO_DATA d{sizeof d};
  ASSERT_TRUE(SetupDiOpenDeviceInfoA(set, instance.c_str(), nullptr, 0, &d));
  EXPECT_NE(Call(DIF_INSTALLDEVICE, set, &d), NO_ERROR) << "no adapter bound to its driver key";

  // The machine's installer alone (the adapters' co-installer is the
  // setup's); what the co-installer writes: the card key and the binding
  // (card 2's image serves the new modem card).
  HKEY drv = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("System\\CurrentControlSet\\Control\\Class\\" + driver).c_str(), 0,
                          KEY_ALL_ACCESS, &drv),
            0);
  EXPECT_EQ(Text("System\\CurrentControlSet\\Control\\Class\\" + driver, "EnumPropPages32"),
            "ORBSET.CPL,WanSetupPropPage");
  EXPECT_EQ(RegDeleteValueA(drv, "CoInstallers32"), 0);
  RegCloseKey(drv);
  const std::string card = kCardKeys + "3";
  PutDword(card, "CardType", 0x9033);
  PutDword(card, "PCIDeviceId", 0x9033);
  PutDword(card, "PCIVendorId", 0x11F4);
  PutBytes(card, "BinPathName", std::string("\\SystemRoot\\System32\\drivers\\CVNCARD2.BIN") + '\0', REG_SZ);
  PutDword(card, "DigitalModems", 8);
  PutDword(card, "COMPorts", 8);
  PutDword("System\\CurrentControlSet\\Control\\Class\\" + driver, "MatchingCardId", 3);
  EXPECT_EQ(Text(kEnum + instance + "\\Device Parameters", "ChildDeviceID"), "CVN_BASE\\CVNMODEM");
  ASSERT_EQ(Call(DIF_INSTALLDEVICE, set, &d), NO_ERROR);
  ASSERT_TRUE(orb::test::Eventually([] {
    const std::optional<orb::host::BoardInfo> b = InSlot(orb::host::Boards(), 3);
    return b.has_value() && b->card == 3 && b->open && b->childDevices == 9;
  }));
  EXPECT_EQ(InSlot(orb::host::Boards(), 3)->filters, std::vector<std::string>{"OrbGT4"});

  SP_PROPCHANGE_PARAMS change{{sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, DICS_PROPCHANGE, DICS_FLAG_GLOBAL, 0};
  ASSERT_TRUE(SetupDiSetClassInstallParamsA(set, &d, &change.ClassInstallHeader, sizeof change));
  ASSERT_EQ(Call(DIF_PROPERTYCHANGE, set, &d), NO_ERROR);
  ASSERT_TRUE(orb::test::Eventually([] {
    const std::optional<orb::host::BoardInfo> b = InSlot(orb::host::Boards(), 3);
    return b.has_value() && b->open && b->childDevices == 9;
  })) << "up again after the restart";

  ASSERT_TRUE(SetupDiSetClassInstallParamsA(set, &d, nullptr, 0));
  ASSERT_EQ(Call(DIF_REMOVE, set, &d), NO_ERROR);
  b = InSlot(orb::host::Boards(), 3);
  ASSERT_TRUE(b.has_value()) << "the board is still on the bus";
  EXPECT_FALSE(b->added);
  EXPECT_EQ(b->childDevices, 0u);
  EXPECT_EQ(PresentNet().size(), 3u);
  EXPECT_EQ(Text(kEnum + instance, "Driver"), "<no key>") << "a global removal takes its keys";
  SetupDiDestroyDeviceInfoList(set);

  ASSERT_TRUE(Wizard(orb::host::kUnplugBoardControl, {3}));
  EXPECT_FALSE(InSlot(orb::host::Boards(), 3).has_value());
  EXPECT_FALSE(Wizard(orb::host::kUnplugBoardControl, {3}));
  // The other adapters stay up.
  for (const auto& other : orb::host::Boards()) EXPECT_TRUE(other.open) << other.card;
}

TEST_F(PlugPlay, AStartedBoardUnpluggedGoesWithItsChildren) {
  std::string instance;
  ASSERT_TRUE(Wizard(orb::host::kPlugBoardControl, {5, 0x9003}, &instance));
  ASSERT_TRUE(Wizard(orb::host::kUnplugBoardControl, {5}));
  EXPECT_EQ(PresentNet().size(), 3u);
  // The adapter of card 2 is surprise-removed with its children.
  ASSERT_TRUE(Wizard(orb::host::kUnplugBoardControl, {2}));
  EXPECT_EQ(PresentNet().size(), 2u);
  ASSERT_TRUE(orb::test::Eventually([] { return orb::host::ChildDrivers().size() == 2; }));
}

}  // namespace
