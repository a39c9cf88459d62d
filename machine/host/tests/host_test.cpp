// The kernel host in this process: the default machine, boards from card
// keys, NoPNP, the device map and module drivers from service keys.
#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "board/board.h"
#include "board/image.h"
#include "board/network.h"
#include "config/cards.h"
#include "firmware/fwm.h"
#include "firmware/spk_file.h"
#include "host/host.h"
#include "kernel/iomgr.h"
#include "nt/orbcore.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/registry.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "win32/file.h"
#include "win32/machine_paths.h"
#include "win32/module.h"
#include "win32/registry.h"

namespace {

const std::string kServices = "System\\CurrentControlSet\\Services";
const std::string kParameters = kServices + "\\OrbCORE\\Parameters";

void SetDword(const std::string& path, const char* name, DWORD v) {
  ASSERT_TRUE(orb::test::SetMachineDword(path, name, v));
}
void SetString(const std::string& path, const char* name, const std::string& v, DWORD type = REG_SZ) {
  ASSERT_TRUE(orb::test::SetMachineString(path, name, v, type));
}
bool GetDword(const std::string& path, const char* name, DWORD* v) {
  HKEY k;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k) != 0) return false;
  DWORD type = 0, size = 4;
  bool ok = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(v), &size) == 0 && type == REG_DWORD;
  RegCloseKey(k);
  return ok;
}
std::string GetString(const std::string& path, const char* name) {
  HKEY k;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k) != 0) return "<no key>";
  char text[512] = {};
  DWORD type = 0, size = sizeof text - 1;
  LONG r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(k);
  return r == 0 ? std::string(text) : "<none>";
}

std::vector<BYTE> ReadWholeFile(const std::string& path) {
  std::vector<BYTE> data;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return data;
  BYTE chunk[4096];
  DWORD got = 0;
  while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) data.insert(data.end(), chunk, chunk + got);
  CloseHandle(h);
  return data;
}

// A control request to ORBCORE's control device, as a process would send it.
NTSTATUS Control(ULONG code, std::vector<UCHAR> in, std::vector<UCHAR>* out = nullptr) {
  PDEVICE_OBJECT device = orb::kernel::FindDevice("\\??\\MGRDRV");
  if (device == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  std::vector<UCHAR> none;
  std::vector<UCHAR>& o = out != nullptr ? *out : none;
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildDeviceIoControlRequest(code, device, in.data(), static_cast<ULONG>(in.size()), o.data(),
                                           static_cast<ULONG>(o.size()), FALSE, nullptr, &iosb);
  IoCallDriver(device, irp);
  return iosb.Status;
}

// One board of a given type as card n, its image written by the image tool.
void WriteCard(ULONG n, ULONG type, const std::string& image = "") {
  std::string key = kParameters + "\\Card" + std::to_string(n);
  std::string path = image.empty() ? orb::board::DefaultImagePath(n) : image;
  orb::board::ImageDescription d;
  d.cardType = type;
  ASSERT_TRUE(orb::board::WriteImage(orb::board::DefaultImagePath(n), d));
  SetDword(key, "CardType", type);
  SetString(key, "BinPathName", path);
  SetDword(key, "PCIVendorId", orb::board::kVendorId);
  SetDword(key, "PCIDeviceId", type);
}

class Host : public ::testing::Test {
 protected:
  void TearDown() override { orb::host::Stop(); }
  bool StartQuiet() {
    orb::host::Options o;
    o.serveDevices = false;
    return orb::host::Start(o);
  }
  orb::test::TempMachineRoot root;
};

// A host that does not start says why, quiet or not: a caller that only
// learns "false" (a test, say) has the reason on standard error.
TEST_F(Host, AQuietHostThatDoesNotStartSaysWhyOnStandardError) {
  using orb::test::RegistryDamage;
  for (RegistryDamage damage : {RegistryDamage::kGarbageMainFileIntactLog, RegistryDamage::kDroppedValuesTable}) {
    SCOPED_TRACE(static_cast<int>(damage));
    orb::test::TempMachineRoot damaged;
    ASSERT_TRUE(orb::test::DamageRegistry(damage));
    ::testing::internal::CaptureStderr();
    const bool started = StartQuiet();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(started);
    EXPECT_NE(said.find("kernel host: the registry cannot be read"), std::string::npos) << said;
    EXPECT_NE(said.find(orb::machine::RegistryDatabasePath() + ": damaged: "), std::string::npos) << said;
  }
}

// The event log's and the file attributes' databases are checked as the
// registry's is: found damaged at the start (a main file of garbage with no
// log beside it), the machine does not start and says which and why.
TEST_F(Host, ADamagedEventLogOrFileAttributesDatabaseStopsTheHost) {
  struct Case {
    const char* what;
    std::string (*path)();
  } cases[] = {{"the event log", &orb::machine::EventLogDatabasePath},
               {"the file attributes", &orb::machine::FileAttributesDatabasePath}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    orb::test::TempMachineRoot damaged;
    const std::string path = c.path();
    {
      std::ofstream garbage(path, std::ios::binary | std::ios::trunc);
      for (unsigned i = 0; i < 8192; ++i) garbage.put(static_cast<char>((i * 2654435761u) >> 13));
    }
    ::testing::internal::CaptureStderr();
    const bool started = StartQuiet();
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (started) orb::host::Stop();
    EXPECT_FALSE(started);
    EXPECT_NE(said.find(std::string("kernel host: ") + c.what + " cannot be read"), std::string::npos) << said;
    EXPECT_NE(said.find(path + ": "), std::string::npos) << said;
    EXPECT_NE(said.find("the machine does not start"), std::string::npos) << said;
  }
}

TEST_F(Host, DefaultMachineBringsUpItsThreeBoards) {
  ASSERT_FALSE(orb::host::HasCardKeys());
  orb::host::Options o;
  o.serveDevices = false;
  o.defaultMachine = true;
  ASSERT_TRUE(orb::host::Start(o));

  struct Expect {
    ULONG type;
    const char* model;
    const char* container;
    DWORD mvip, modems;
  };
  const Expect expect[] = {{0x9003, "K510-4P-BRI-ST", "CVNPBT.~IN", 1, 0},
                           {0x9013, "K510-2P-PRI", "CVNPPR.~IN", 1, 0},
                           {0x9033, "K511-2P-PRI", "CVNPMP.~IN", 1, 8}};
  std::vector<orb::host::BoardInfo> boards = orb::host::Boards();
  ASSERT_EQ(boards.size(), 3u);
  for (ULONG n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const orb::host::BoardInfo& b = boards[n];
    EXPECT_EQ(b.card, n);
    EXPECT_EQ(b.cardType, expect[n].type);
    EXPECT_EQ(b.model, expect[n].model);
    EXPECT_TRUE(b.added);
    EXPECT_TRUE(b.open);
    EXPECT_EQ(b.image, "\\SystemRoot\\System32\\drivers\\CVNCARD" + std::to_string(n) + ".BIN");
    std::string card = kParameters + "\\Card" + std::to_string(n);
    DWORD v = 0;
    ASSERT_TRUE(GetDword(card, "ShareOnMVIP", &v));
    EXPECT_EQ(v, expect[n].mvip);
    ASSERT_TRUE(GetDword(card, "DigitalModems", &v));
    EXPECT_EQ(v, expect[n].modems);
    ASSERT_TRUE(GetDword(card, "PCIVendorId", &v));
    EXPECT_EQ(v, orb::board::kVendorId);
    // The board booted the image expanded from its type's container: the
    // container expands to the very bytes of the card's installed image.
    std::string drivers = "C:\\WINNT\\system32\\drivers\\";
    SPK_FILE record{};
    std::snprintf(record.SourcePath, sizeof record.SourcePath, "%s%s", drivers.c_str(), expect[n].container);
    ASSERT_TRUE(SPKIsContainer(&record));
    std::vector<BYTE> installed = ReadWholeFile(drivers + "CVNCARD" + std::to_string(n) + ".BIN");
    ASSERT_GT(installed.size(), 52u);
    EXPECT_EQ(record.Header.Size, installed.size());
    EXPECT_EQ(std::memcmp(installed.data(), "\x7F" "ELF", 4), 0);
    const orb::adp::AdapterRecord* a = orb::adp::Record(n);
    EXPECT_EQ(a->Modules[0], 0x40);
    EXPECT_EQ(orb::board::CountersOf(b.slot).boots, 1u);
  }
  // The host-API driver's service key is there for it to load.
  DWORD start = 9;
  ASSERT_TRUE(GetDword(kServices + "\\OrbGT4", "Start", &start));
  EXPECT_EQ(start, 2u);
  // The modem card lists its COM ports as child devices of the serial driver.
  std::string dev = "System\\CurrentControlSet\\Enum\\" + orb::host::BoardInstancePath(2, 0x9033) + "\\Device Parameters";
  HKEY k;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, dev.c_str(), &k), 0);
  char flags[128] = {};
  DWORD type = 0, size = sizeof flags;
  ASSERT_EQ(RegQueryValueExA(k, "ChildDeviceFlag", nullptr, &type, reinterpret_cast<BYTE*>(flags), &size), 0);
  RegCloseKey(k);
  EXPECT_EQ(type, REG_MULTI_SZ);
  EXPECT_EQ(std::string(flags, size), std::string("0\0" "0x10000008\0\0", 14));

  // The host-API driver starts with the machine; once it has configured the
  // boards, their child devices come (bounded wait: its task runs on its own).
  // (The child devices' own drivers follow it as the children come.)
  std::vector<std::string> loaded = orb::host::LoadedServiceDrivers();
  ASSERT_FALSE(loaded.empty());
  EXPECT_EQ(loaded.front(), "OrbGT4");
  const char* children[] = {"CVN_BASE\\CVNBEARER", "CVN_BASE\\CVNBEARER", "CVN_BASE\\CVNMODEM, CVN_BASE\\CVNSERIAL x8"};
  orb::test::Eventually([&] {
    boards = orb::host::Boards();
    return orb::host::ChildList(boards[0]) == children[0] && orb::host::ChildList(boards[1]) == children[1] &&
           orb::host::ChildList(boards[2]) == children[2];
  });
  for (ULONG n = 0; n < 3; ++n) EXPECT_EQ(orb::host::ChildList(boards[n]), children[n]) << n;

  // A second start of a machine that has its cards keeps them as they are.
  orb::host::Stop();
  EXPECT_EQ(orb::board::BoardCount(), 0u);
  SetDword(kParameters + "\\Card1", "CardType", 0x9011);
  ASSERT_TRUE(orb::host::Start(o));
  boards = orb::host::Boards();
  ASSERT_EQ(boards.size(), 3u);
  EXPECT_EQ(boards[1].cardType, 0x9011u);
}

// The setup identifies each default image, installed and in its container,
// as a firmware image holding the modules its card type runs.
TEST_F(Host, TheDefaultMachineCarriesTheInstalledProductsRegistration) {
  orb::host::Options o;
  o.serveDevices = false;
  o.defaultMachine = true;
  ASSERT_TRUE(orb::host::Start(o));
  const std::string key = "Software\\Corvane\\OrbCORE\\CurrentVersion";
  EXPECT_EQ(GetString(key, "Title"), "OrbCORE");
  EXPECT_EQ(GetString(key, "ServiceName"), "OrbCORE");
  EXPECT_EQ(GetString(key, "PathName"), "C:\\Program Files\\Corvane");
}

TEST_F(Host, TheSetupIdentifiesEveryDefaultImageWithItsModules) {
  ASSERT_TRUE(orb::host::WriteDefaultMachine());
  struct Expect {
    ULONG type;
    const char* container;
    std::vector<WORD> modules;  // in the module table's order
  };
  const std::vector<WORD> common = {0x0013, 0x001B, 0x0011, 0x0015, 0x0010, 0x001F};
  auto with = [&](std::vector<WORD> extra) {
    std::vector<WORD> all = common;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  const Expect expect[] = {{0x9003, "CVNPBT.~IN", with({0x8020})},
                           // Card 1's image carries the leased-line module beside the ISDN one.
                           {0x9013, "CVNPPR.~IN", {0x0013, 0x001B, 0x0011, 0x0015, 0x0010, 0x0023, 0x001F, 0x80FF, 0x8020}},
                           {0x9033, "CVNPMP.~IN", {0x0013, 0x001B, 0x0011, 0x0015, 0x0022, 0x0010, 0x001F, 0x80FF, 0x8020}}};
  const std::string drivers = "C:\\WINNT\\system32\\drivers\\";
  auto identify = [](ULONG type, const std::string& dir, const std::string& file, std::vector<WORD>* ids) {
    DWORD variant = 0, changed = 0;
    FWM_LIST modules{};
    FWMFreeList(&modules);
    FWM_CARD card{};
    card.TypeIndex = static_cast<DWORD>(CFGFindCardType(type));
    card.LineVariant = &variant;
    card.Changed = &changed;
    card.Modules = &modules;
    BOOL image = FWMReadFirmware(&card, dir.c_str(), file.c_str(), 0);
    EXPECT_EQ(modules.FirmwareState, static_cast<DWORD>(FWM_IMAGE_STOPPED));
    for (FWM_NODE* n = modules.First; n != nullptr; n = n->Next) ids->push_back(n->Protocol.ModuleId);
    FWMFreeList(&modules);
    return image != FALSE;
  };
  for (ULONG n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    std::vector<WORD> ids;
    EXPECT_TRUE(identify(expect[n].type, drivers, "CVNCARD" + std::to_string(n) + ".BIN", &ids));
    EXPECT_EQ(ids, expect[n].modules);
    // The container, expanded as the setup expands it, holds the same image.
    SPK_FILE unpack{};
    std::snprintf(unpack.SourcePath, sizeof unpack.SourcePath, "%s%s", drivers.c_str(), expect[n].container);
    unpack.Overwrite = 1;
    ASSERT_EQ(SPKExpandFile(&unpack), 0u);
    ids.clear();
    EXPECT_TRUE(identify(expect[n].type, "", unpack.OutputPath, &ids));
    EXPECT_EQ(ids, expect[n].modules);
  }
}

TEST_F(Host, ControlDeviceReachesTheBoard) {
  WriteCard(0, 0x9002);
  ASSERT_TRUE(StartQuiet());
  EXPECT_EQ(Control(orb::nt::IOCTL_MGR_CHECK_ADAPTER, {0, 0}), STATUS_SUCCESS);
  std::vector<UCHAR> out(4);
  // The ready signature in the control block, and the bridge's interrupt enables.
  ASSERT_EQ(Control(orb::nt::IOCTL_MGR_DUMP_ADAPTER, {0, 0, 0x08, 0x21, 0, 0}, &out), STATUS_SUCCESS);
  EXPECT_EQ(out, (std::vector<UCHAR>{'R', 'D', 'Y', '!'}));
  ASSERT_EQ(Control(orb::nt::IOCTL_MGR_READ_REGISTER, {0, 0, 0x68, 0, 0, 0}, &out), STATUS_SUCCESS);
  ULONG enables = out[0] | out[1] << 8 | out[2] << 16 | static_cast<ULONG>(out[3]) << 24;
  EXPECT_EQ(enables & 0x40300, 0x40300u);
  // A restart as the setup does it: shut down, close, open, check.
  ULONG slot = orb::host::Boards()[0].slot;
  EXPECT_EQ(Control(orb::nt::IOCTL_MGR_SHUTDOWN_ADAPTER, {0, 0}), STATUS_SUCCESS);
  EXPECT_EQ(Control(orb::nt::IOCTL_MGR_CLOSE_ADAPTER, {0, 0}), STATUS_SUCCESS);
  EXPECT_EQ(Control(orb::nt::IOCTL_MGR_CHECK_ADAPTER, {0, 0}), STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(Control(orb::nt::IOCTL_MGR_OPEN_ADAPTER, {0, 0}), STATUS_SUCCESS);
  EXPECT_EQ(Control(orb::nt::IOCTL_MGR_CHECK_ADAPTER, {0, 0}), STATUS_SUCCESS);
  EXPECT_EQ(orb::board::CountersOf(slot).boots, 2u);
}

TEST_F(Host, ControlRequestsWaitForTheAdaptersOwnLock) {
  WriteCard(0, 0x9002);
  ASSERT_TRUE(StartQuiet());
  // The lock that open, close, reset and the watchdog hold: while it is
  // held, a control request for the adapter waits; it goes on once released.
  std::recursive_mutex& serial = orb::adp::Record(0)->Serial;
  serial.lock();
  auto check = std::async(std::launch::async, [] { return Control(orb::nt::IOCTL_MGR_CHECK_ADAPTER, {0, 0}); });
  EXPECT_EQ(check.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  serial.unlock();
  EXPECT_EQ(check.get(), STATUS_SUCCESS);
}

TEST_F(Host, ABoardWithoutItsFirmwareStaysDown) {
  WriteCard(0, 0x9002, "\\SystemRoot\\System32\\drivers\\MISSING.BIN");
  WriteCard(1, 0x9013);
  ASSERT_TRUE(StartQuiet());
  std::vector<orb::host::BoardInfo> boards = orb::host::Boards();
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_TRUE(boards[0].added);
  EXPECT_FALSE(boards[0].open);
  EXPECT_TRUE(boards[1].open);
  bool logged = false;
  for (const auto& e : orb::kernel::ReadEventLog())
    for (const auto& s : e.strings) logged |= s == "<SYS> [MGRAdapterLoadElf] Elf File Open Error";
  EXPECT_TRUE(logged);
}

TEST_F(Host, NoPnpPlugsTheBoardsButStartsNone) {
  WriteCard(0, 0x9002);
  SetDword(kParameters, "NoPNP", 1);
  ASSERT_TRUE(StartQuiet());
  EXPECT_EQ(orb::board::BoardCount(), 1u);
  std::vector<orb::host::BoardInfo> boards = orb::host::Boards();
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_FALSE(boards[0].added);
  EXPECT_EQ(Control(orb::nt::IOCTL_MGR_OPEN_ADAPTER, {0, 0}), STATUS_DEVICE_DOES_NOT_EXIST);
  EXPECT_EQ(orb::board::CountersOf(boards[0].slot).boots, 0u);
}

TEST_F(Host, PrimaryRateLinesAreT1WhereTheAdaptersSwitchTypeIsAT1Switch) {
  // The ISDN switch type of each card's adapter (none for card 0): E1 for the
  // European switches and any value not in the table, T1 for the others.
  const DWORD types[] = {0, 128, 256, 64, 4, 8, 2048, 2};
  for (ULONG n = 0; n < 8; ++n) {
    WriteCard(n, 0x9013);
    char driver[64];
    std::snprintf(driver, sizeof driver, "{4D36E972-E325-11CE-BFC1-08002BE10318}\\%04u", static_cast<unsigned>(n));
    if (n > 0) SetDword(std::string("System\\CurrentControlSet\\Control\\Class\\") + driver, "IsdnSwitchType", types[n]);
  }
  ASSERT_TRUE(StartQuiet());
  std::vector<orb::board::net::PortInfo> ports;
  ASSERT_TRUE(orb::test::Eventually([&] { return (ports = orb::board::net::Ports()).size() == 16; }));
  for (const orb::board::net::PortInfo& p : ports) {
    bool t1 = p.card >= 4;
    EXPECT_EQ(p.kind, t1 ? "PRI T1" : "PRI E1") << "card " << p.card << " switch type " << types[p.card];
    EXPECT_EQ(p.channels, t1 ? 23u : 30u);
  }
}

TEST_F(Host, FileOperationsLeftForTheNextStartAreDoneFirst) {
  const std::string drivers = "C:\\WINNT\\system32\\drivers\\";
  WriteCard(0, 0x9002, "\\SystemRoot\\System32\\drivers\\CVNCARD0.BIN");
  // The new image waits beside the old one until the machine starts again.
  ASSERT_TRUE(MoveFileExA((drivers + "CVNCARD0.BIN").c_str(), (drivers + "NEW.BIN").c_str(), 0));
  ASSERT_TRUE(MoveFileExA((drivers + "NEW.BIN").c_str(), (drivers + "CVNCARD0.BIN").c_str(),
                          MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
  ASSERT_TRUE(StartQuiet());
  EXPECT_EQ(GetFileAttributesA((drivers + "NEW.BIN").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(orb::host::Boards()[0].open);
}

TEST_F(Host, DeviceMapNamesTheDevicesWhileTheHostRuns) {
  ASSERT_TRUE(StartQuiet());
  const std::string map = "HARDWARE\\DEVICEMAP\\KernelDevices";
  EXPECT_EQ(GetString(map, "MGRDRV"), "\\Device\\MGRDRV");
  orb::host::Stop();
  EXPECT_EQ(GetString(map, "MGRDRV"), "<no key>");
}

TEST_F(Host, ModuleDriversLoadFromTheirServiceKeys) {
  orb::win32::RegisterModuleFile("HostTest.sys", ORB_HOST_TEST_DRIVER);
  orb::win32::RegisterModuleFile("NotADriver.sys", ORB_NOT_A_DRIVER);
  const std::string test = kServices + "\\HostTest";
  SetDword(test, "Type", 1);
  SetDword(test, "Start", 2);
  SetString(test, "ImagePath", "System32\\DRIVERS\\HostTest.sys", REG_EXPAND_SZ);
  EXPECT_EQ(orb::host::LoadServiceDriver("HostTest"), STATUS_DEVICE_NOT_READY);  // no host yet

  // Automatic start: loaded with the host, attached to ORBCORE, in the device map.
  ASSERT_TRUE(StartQuiet());
  EXPECT_EQ(orb::host::LoadedServiceDrivers(), std::vector<std::string>{"HostTest"});
  EXPECT_NE(orb::kernel::FindDevice("\\??\\HOSTTEST"), nullptr);
  EXPECT_EQ(GetString("HARDWARE\\DEVICEMAP\\KernelDevices", "HOSTTEST"), "\\Device\\HOSTTEST");
  PDRIVER_OBJECT orbcore = orb::kernel::FindDevice("\\??\\MGRDRV")->DriverObject;
  EXPECT_EQ(orbcore->DriverUnload, nullptr);  // a module is attached
  EXPECT_EQ(orb::host::LoadServiceDriver("hosttest"), static_cast<NTSTATUS>(0xC000010E));
  ASSERT_EQ(orb::host::UnloadServiceDriver("HostTest"), STATUS_SUCCESS);
  EXPECT_EQ(orb::kernel::FindDevice("\\??\\HOSTTEST"), nullptr);
  EXPECT_NE(orbcore->DriverUnload, nullptr);
  EXPECT_EQ(GetString("HARDWARE\\DEVICEMAP\\KernelDevices", "HOSTTEST"), "<none>");
  EXPECT_EQ(orb::host::UnloadServiceDriver("HostTest"), STATUS_OBJECT_NAME_NOT_FOUND);

  // On demand, as the service control manager starts a kernel-driver service.
  ASSERT_EQ(orb::host::LoadServiceDriver("HostTest"), STATUS_SUCCESS);
  EXPECT_NE(orb::kernel::FindDevice("\\??\\HOSTTEST"), nullptr);

  struct Row {
    const char* service;
    const char* image;  // null: no ImagePath
    NTSTATUS status;
  };
  const Row rows[] = {
      {"NoSuchService", nullptr, STATUS_OBJECT_NAME_NOT_FOUND},
      {"NoImage", nullptr, STATUS_OBJECT_NAME_NOT_FOUND},
      {"Missing", "System32\\DRIVERS\\Missing.sys", static_cast<NTSTATUS>(0xC0000135)},
      {"NoEntry", "System32\\DRIVERS\\NotADriver.sys", static_cast<NTSTATUS>(0xC000007A)},
  };
  SetDword(kServices + "\\NoImage", "Type", 1);
  for (const Row& r : rows) {
    if (r.image != nullptr) SetString(kServices + "\\" + r.service, "ImagePath", r.image, REG_EXPAND_SZ);
    EXPECT_EQ(orb::host::LoadServiceDriver(r.service), r.status) << r.service;
  }
  EXPECT_EQ(orb::host::LoadedServiceDrivers(), std::vector<std::string>{"HostTest"});
  // Stop unloads it before ORBCORE, which may then go.
  orb::host::Stop();
  EXPECT_EQ(orb::kernel::FindDevice("\\??\\MGRDRV"), nullptr);
  EXPECT_EQ(orb::kernel::FindDevice("\\??\\HOSTTEST"), nullptr);
}

// The board's physical device on the PCI bus, by its instance path.
PDEVICE_OBJECT BoardDevice(ULONG card, ULONG deviceId) {
  for (const orb::kernel::NodeInfo& n : orb::kernel::DeviceNodes())
    if (n.instancePath == orb::host::BoardInstancePath(card, deviceId)) return n.pdo;
  return nullptr;
}

// How often a service driver appears among the loaded ones.
long LoadCount(const std::string& service) {
  const std::vector<std::string> loaded = orb::host::LoadedServiceDrivers();
  return std::count(loaded.begin(), loaded.end(), service);
}

TEST_F(Host, TheDefaultMachinesAdaptersCarryTheHostApiFilter) {
  orb::host::Options o;
  o.serveDevices = false;
  o.defaultMachine = true;
  ASSERT_TRUE(orb::host::Start(o));
  const std::vector<std::string> gt4 = {"OrbGT4"};
  std::vector<orb::host::BoardInfo> boards = orb::host::Boards();
  ASSERT_EQ(boards.size(), 3u);
  for (const auto& b : boards) {
    EXPECT_EQ(b.filters, gt4) << b.card;
    EXPECT_TRUE(b.open) << b.card;
  }
  // The child devices' drivers load on their own once the boards are
  // configured; the host-API driver is loaded once, whenever they come.
  EXPECT_EQ(LoadCount("OrbGT4"), 1);

  // A restart through plug and play passes the filter: the board boots again.
  PDEVICE_OBJECT pdo = BoardDevice(1, 0x9013);
  ASSERT_NE(pdo, nullptr);
  ASSERT_EQ(orb::kernel::StopDevice(pdo), STATUS_SUCCESS);
  EXPECT_FALSE(orb::host::Boards()[1].open);
  EXPECT_EQ(orb::nt::ViewAdapter(1).pnpState, orb::nt::kStopped);
  ASSERT_EQ(orb::kernel::StartDevice(pdo), STATUS_SUCCESS);
  boards = orb::host::Boards();
  EXPECT_TRUE(boards[1].open);
  EXPECT_EQ(boards[1].filters, gt4);
  EXPECT_EQ(orb::board::CountersOf(boards[1].slot).boots, 2u);

  // Removal takes the filter and the adapter device off the stack; the
  // other boards keep theirs.
  pdo = BoardDevice(2, 0x9033);
  ASSERT_NE(pdo, nullptr);
  ASSERT_EQ(orb::kernel::RemoveDevice(pdo), STATUS_SUCCESS);
  boards = orb::host::Boards();
  EXPECT_FALSE(boards[2].added);
  EXPECT_TRUE(boards[2].filters.empty());
  EXPECT_EQ(pdo->AttachedDevice, nullptr);
  EXPECT_EQ(boards[0].filters, gt4);

  // Stopping the host-API driver's service takes its filters off the stacks
  // still up; the boards go on without them.
  ASSERT_EQ(orb::host::UnloadServiceDriver("OrbGT4"), STATUS_SUCCESS);
  pdo = BoardDevice(0, 0x9003);
  EXPECT_EQ(IoGetAttachedDeviceReference(pdo), orb::nt::AdapterDevice(0));
  EXPECT_TRUE(orb::host::Boards()[0].filters.empty());
  ASSERT_EQ(orb::kernel::StopDevice(pdo), STATUS_SUCCESS);
  ASSERT_EQ(orb::kernel::StartDevice(pdo), STATUS_SUCCESS);
  EXPECT_TRUE(orb::host::Boards()[0].open);
  orb::host::Stop();

  // Started without plug and play, the host-API driver filters nothing.
  SetDword(kServices + "\\OrbGT4\\Parameters", "NoPNP", 1);
  ASSERT_TRUE(orb::host::Start(o));
  for (const auto& b : orb::host::Boards()) {
    EXPECT_TRUE(b.filters.empty()) << b.card;
    EXPECT_TRUE(b.open) << b.card;
  }
  EXPECT_EQ(LoadCount("OrbGT4"), 1);
}

TEST_F(Host, UpperFiltersComeFromTheDeviceAndClassKeys) {
  WriteCard(0, 0x9002);
  WriteCard(1, 0x9013);
  // Started on demand only: plug and play loads it for the boards.
  SetDword(kServices + "\\OrbGT4", "Type", 1);
  SetDword(kServices + "\\OrbGT4", "Start", 3);
  SetString(kServices + "\\OrbGT4", "ImagePath", "System32\\DRIVERS\\OrbGT4.sys", REG_EXPAND_SZ);
  const std::string enumKey = "System\\CurrentControlSet\\Enum\\";
  // Card 0's own list names a driver that does not exist; the class's list
  // applies to both; card 1 names the class's filter again.
  auto multi = [](const char* name) { return std::string(name) + '\0'; };
  SetString(enumKey + orb::host::BoardInstancePath(0, 0x9002), "UpperFilters", multi("Missing"), REG_MULTI_SZ);
  SetString("System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}", "UpperFilters",
            multi("OrbGT4"), REG_MULTI_SZ);
  SetString(enumKey + orb::host::BoardInstancePath(1, 0x9013), "UpperFilters", multi("orbgt4"), REG_MULTI_SZ);
  ASSERT_TRUE(StartQuiet());
  std::vector<orb::host::BoardInfo> boards = orb::host::Boards();
  ASSERT_EQ(boards.size(), 2u);
  for (const auto& b : boards) {
    EXPECT_EQ(b.filters, std::vector<std::string>{"OrbGT4"}) << b.card;
    EXPECT_TRUE(b.open) << b.card;
  }
  // (The child devices' own drivers follow it as the children come.)
  std::vector<std::string> loaded = orb::host::LoadedServiceDrivers();
  ASSERT_FALSE(loaded.empty());
  EXPECT_EQ(loaded.front(), "OrbGT4");
}

}  // namespace
