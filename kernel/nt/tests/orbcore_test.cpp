#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "kernel/iomgr.h"
#include "nt/orbcore.h"
#include "testsupport/machine_root.h"
#include "testsupport/registry.h"
#include "win32/eventlog.h"
#include "win32/registry.h"

namespace {

using namespace orb::nt;

// A scripted stand-in for the adapter code: remembers what it was asked.
struct FakeAdapters {
  bool open[8] = {};
  bool configured[8] = {};
  bool failOpen = false;
  std::vector<UCHAR> lastList;
  int closes = 0, shutdowns = 0;
  ULONG lastOut = 0;
  AdapterResources device[8];
  bool hasDevice[8] = {};
  // PCI configuration space of bus 0 by slot; what was written back.
  std::map<ULONG, std::vector<UCHAR>> pci;
  std::vector<ULONG> pciWrites;
};
FakeAdapters* fake = nullptr;

AdapterOps FakeOps() {
  AdapterOps o{};
  o.Startup = [] {};
  o.Shutdown = [] {};
  o.Open = [](Buffer* b, ULONG a) -> ULONG {
    fake->lastList.assign(b->DataPtr, b->DataPtr + b->Length);
    ReleaseBuffer(b);
    if (fake->failOpen) return 0xFFFF;
    fake->open[a] = true;
    return 0;
  };
  o.Close = [](ULONG a) -> ULONG {
    if (fake->open[a]) ++fake->closes;
    fake->open[a] = false;
    return 0;
  };
  o.Check = [](ULONG a) -> ULONG { return fake->open[a] ? 0 : 0xFFFF; };
  o.Dump = [](ULONG a, ULONG off, PVOID d, ULONG len) -> ULONG {
    if (!fake->open[a] || off + len > 0x400000) return 0xFFFF;
    for (ULONG i = 0; i < len; ++i) static_cast<UCHAR*>(d)[i] = static_cast<UCHAR>(off + i);
    return len << 16;
  };
  o.In = [](ULONG a, ULONG off, PULONG d) -> ULONG {
    if (!fake->open[a] || off > 252 || d == nullptr) return 0xFFFF;
    *d = 0xA0000000u + off;
    return 0;
  };
  o.Out = [](ULONG a, ULONG off, ULONG v) -> ULONG {
    if (!fake->open[a] || off > 252) return 0xFFFF;
    fake->lastOut = v;
    return 0;
  };
  o.ShutdownSessions = [](ULONG) { ++fake->shutdowns; };
  o.SetDevice = [](ULONG a, const AdapterResources* r) {
    fake->hasDevice[a] = r != nullptr;
    if (r != nullptr) fake->device[a] = *r;
  };
  o.SetReenumerate = [](void (*)(ULONG)) {};
  o.HasConfiguration = [](ULONG a) { return fake->configured[a]; };
  o.GetBusData = [](ULONG bus, ULONG slot, PVOID b, ULONG len) -> ULONG {
    auto it = fake->pci.find(slot);
    if (bus != 0 || it == fake->pci.end()) return 0;
    ULONG n = std::min<ULONG>(len, static_cast<ULONG>(it->second.size()));
    std::memcpy(b, it->second.data(), n);
    return n;
  };
  o.SetBusData = [](ULONG bus, ULONG slot, PVOID b, ULONG len) -> ULONG {
    auto it = fake->pci.find(slot);
    if (bus != 0 || it == fake->pci.end()) return 0;
    ULONG n = std::min<ULONG>(len, static_cast<ULONG>(it->second.size()));
    std::memcpy(it->second.data(), b, n);
    fake->pciWrites.push_back(slot);
    return n;
  };
  return o;
}

const char* kService = "System\\CurrentControlSet\\Services\\OrbCORE";

void SetDword(const std::string& path, const char* name, DWORD v) {
  ASSERT_TRUE(orb::test::SetMachineDword(path, name, v));
}
void SetString(const std::string& path, const char* name, const std::string& v, DWORD type = REG_SZ) {
  ASSERT_TRUE(orb::test::SetMachineString(path, name, v, type));
}

class OrbCore : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &adapters;
    std::string params = std::string(kService) + "\\Parameters";
    SetDword(params + "\\Card0", "CardType", 0x9013);
    SetString(params + "\\Card0", "BinPathName", "\\SystemRoot\\System32\\Drivers\\CVNCARD0.BIN");
    SetDword(params + "\\Card0", "PCIVendorId", 0x10B5);
    SetDword(params + "\\Card0", "PCIDeviceId", 0x9050);
    SetDword(params + "\\Card0", "NoResetOnError", 1);
    SetAdapterOps(FakeOps());
    driver = orb::kernel::CreateDriverObject("OrbCORE");
    std::string reg = std::string("\\Registry\\Machine\\") + kService;
    std::vector<WCHAR> w(reg.begin(), reg.end());
    w.push_back(0);
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, w.data());
    ASSERT_EQ(DriverEntry(driver, &path), STATUS_SUCCESS);
  }
  void TearDown() override {
    for (PDEVICE_OBJECT pdo : pdos) orb::kernel::RemoveDevice(pdo);
    orb::kernel::ResetPnp();
    orb::kernel::UnloadDriver(driver);
    orb::kernel::DeleteDriverObject(driver);
  }
  // A PCI board for adapter `number` (its MatchingCardId), added to ORBCORE.
  PDEVICE_OBJECT Board(ULONG number, ULONG memLength = 0x400000, bool translatedMemory = true) {
    orb::kernel::PciFunction f;
    f.instancePath = "PCI\\VEN_10B5&DEV_9050\\3&0&" + std::to_string(number);
    f.driverKey = "{50906CB8-BA12-11D1-BF5D-0000F805F530}\\000" + std::to_string(number);
    f.raw = {orb::kernel::PortResource(0xD000 + 0x100 * number, 256), orb::kernel::InterruptResource(10 + number, 10 + number, 0),
             orb::kernel::MemoryResource(0xF0000000 + 0x1000000 * number, memLength)};
    f.translated = f.raw;
    if (!translatedMemory) f.translated.pop_back();
    SetDword("System\\CurrentControlSet\\Control\\Class\\" + f.driverKey, "MatchingCardId", number);
    PDEVICE_OBJECT pdo = orb::kernel::CreatePciDevice(f);
    pdos.push_back(pdo);
    EXPECT_EQ(orb::kernel::AddDevice(driver, pdo), STATUS_SUCCESS);
    return pdo;
  }
  NTSTATUS Request(ULONG code, std::vector<UCHAR> in, std::vector<UCHAR>* out, ULONG_PTR* info = nullptr) {
    IO_STATUS_BLOCK iosb{};
    std::vector<UCHAR> none;
    std::vector<UCHAR>& o = out != nullptr ? *out : none;
    PIRP irp = IoBuildDeviceIoControlRequest(code, ControlDevice(), in.data(), static_cast<ULONG>(in.size()),
                                             o.data(), static_cast<ULONG>(o.size()), FALSE, nullptr, &iosb);
    EXPECT_NE(IoCallDriver(ControlDevice(), irp), STATUS_PENDING);
    if (info != nullptr) *info = iosb.Information;
    return iosb.Status;
  }
  orb::test::TempMachineRoot root;
  FakeAdapters adapters;
  PDRIVER_OBJECT driver = nullptr;
  std::vector<PDEVICE_OBJECT> pdos;
};

std::map<UCHAR, std::vector<UCHAR>> Items(const std::vector<UCHAR>& list) {
  std::map<UCHAR, std::vector<UCHAR>> m;
  for (size_t i = 0; i + 2 <= list.size() && i + 2 + list[i + 1] <= list.size(); i += 2 + list[i + 1])
    m[list[i]] = std::vector<UCHAR>(list.begin() + i + 2, list.begin() + i + 2 + list[i + 1]);
  return m;
}

TEST_F(OrbCore, StartOpensTheAdapterWithItsSettings) {
  PDEVICE_OBJECT pdo = Board(0);
  ASSERT_EQ(orb::kernel::StartDevice(pdo), STATUS_SUCCESS);
  EXPECT_TRUE(adapters.open[0]);
  EXPECT_EQ(ViewAdapter(0).pnpState, 1);
  auto items = Items(adapters.lastList);
  EXPECT_EQ(items[0], (std::vector<UCHAR>{0, 0, 0x90, 0x13}));
  EXPECT_EQ(items[2], (std::vector<UCHAR>{5}));
  EXPECT_EQ(items[1], (std::vector<UCHAR>{10}));
  EXPECT_EQ(items[4], (std::vector<UCHAR>{0xD0, 0x00}));
  EXPECT_EQ(items[5], (std::vector<UCHAR>{0xF0, 0, 0, 0, 0, 0x40, 0, 0}));
  EXPECT_EQ(items[19], (std::vector<UCHAR>{1}));
  EXPECT_EQ(items[16].size(), std::strlen("\\SystemRoot\\System32\\Drivers\\CVNCARD0.BIN") * 2);
  EXPECT_EQ(items[16][0], '\\');
  bool opened = false;
  for (const auto& e : orb::kernel::ReadEventLog())
    if (e.eventId == MSG_ADAPTER_OPENED && e.strings == std::vector<std::string>{"OrbCORE", "0"}) opened = true;
  EXPECT_TRUE(opened);
  // The driver's message table gives the entries their texts.
  std::vector<std::string> texts;
  for (const auto& e : orb::eventlog::ReadAll())
    if (e.eventId == MSG_DRIVER_LOADED || e.eventId == MSG_ADAPTER_OPENED) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"OrbCore Driver Loaded.\r\n", "Adapter 0 Opened.\r\n"}));
}

TEST_F(OrbCore, ControlRequestTable) {
  ASSERT_EQ(orb::kernel::StartDevice(Board(0)), STATUS_SUCCESS);
  ASSERT_EQ(orb::kernel::StartDevice(Board(1)), STATUS_SUCCESS);  // no Card1 key: not opened
  EXPECT_FALSE(adapters.open[1]);
  struct Row {
    const char* what;
    ULONG code;
    std::vector<UCHAR> in;
    size_t outSize;
    NTSTATUS status;
  };
  const Row rows[] = {
      {"open, 3 bytes", IOCTL_MGR_OPEN_ADAPTER, {0, 0, 0}, 0, STATUS_BUFFER_TOO_SMALL},
      {"open, 7 bytes", IOCTL_MGR_OPEN_ADAPTER, {0, 0, 0, 0, 0, 0, 0}, 0, STATUS_BUFFER_TOO_SMALL},
      {"open, 9 bytes", IOCTL_MGR_OPEN_ADAPTER, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, STATUS_BUFFER_TOO_SMALL},
      {"open, 1 byte", IOCTL_MGR_OPEN_ADAPTER, {0}, 0, STATUS_BUFFER_TOO_SMALL},
      {"open, no device", IOCTL_MGR_OPEN_ADAPTER, {3, 0}, 0, STATUS_DEVICE_DOES_NOT_EXIST},
      {"open, no settings", IOCTL_MGR_OPEN_ADAPTER, {1, 0}, 0, STATUS_DEVICE_DOES_NOT_EXIST},
      {"open, adapter 8", IOCTL_MGR_OPEN_ADAPTER, {8, 0}, 0, STATUS_INVALID_PARAMETER},
      {"close, no device", IOCTL_MGR_CLOSE_ADAPTER, {5, 0}, 0, STATUS_SUCCESS},
      {"check, closed", IOCTL_MGR_CHECK_ADAPTER, {1, 0}, 0, STATUS_DEVICE_NOT_READY},
      {"check, open", IOCTL_MGR_CHECK_ADAPTER, {0, 0}, 0, STATUS_SUCCESS},
      {"check, 1 byte", IOCTL_MGR_CHECK_ADAPTER, {0}, 0, STATUS_BUFFER_TOO_SMALL},
      {"statistics, 399", IOCTL_MGR_GET_STATISTICS, {}, 399, STATUS_BUFFER_TOO_SMALL},
      {"dump, 5 bytes", IOCTL_MGR_DUMP_ADAPTER, {0, 0, 0, 0, 0}, 4, STATUS_BUFFER_TOO_SMALL},
      {"dump past the end", IOCTL_MGR_DUMP_ADAPTER, {0, 0, 0xFF, 0xFF, 0x3F, 0}, 2, STATUS_DEVICE_NOT_READY},
      {"dump, closed", IOCTL_MGR_DUMP_ADAPTER, {1, 0, 0, 0, 0, 0}, 2, STATUS_DEVICE_NOT_READY},
      {"read, 3-byte output", IOCTL_MGR_READ_REGISTER, {0, 0, 0x60, 0, 0, 0}, 3, STATUS_BUFFER_TOO_SMALL},
      {"read, outside window", IOCTL_MGR_READ_REGISTER, {0, 0, 0, 1, 0, 0}, 4, STATUS_DEVICE_NOT_READY},
      {"write, 9 bytes", IOCTL_MGR_WRITE_REGISTER, {0, 0, 0x78, 0, 0, 0, 1, 2, 3}, 0, STATUS_BUFFER_TOO_SMALL},
      {"unknown code", 0x80002020, {0, 0}, 0, STATUS_NOT_IMPLEMENTED},
  };
  for (const Row& r : rows) {
    std::vector<UCHAR> out(r.outSize);
    EXPECT_EQ(Request(r.code, r.in, &out), r.status) << r.what;
  }
  std::vector<UCHAR> out(8);
  ULONG_PTR info = 0;
  ASSERT_EQ(Request(IOCTL_MGR_DUMP_ADAPTER, {0, 0, 0x10, 0, 0, 0}, &out, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 8u);
  EXPECT_EQ(out, (std::vector<UCHAR>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
  out.assign(4, 0);
  ASSERT_EQ(Request(IOCTL_MGR_READ_REGISTER, {0, 0, 0x60, 0, 0, 0}, &out, &info), STATUS_SUCCESS);
  EXPECT_EQ(out, (std::vector<UCHAR>{0x60, 0, 0, 0xA0}));
  ASSERT_EQ(Request(IOCTL_MGR_WRITE_REGISTER, {0, 0, 0x78, 0, 0, 0, 4, 3, 2, 1}, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(adapters.lastOut, 0x01020304u);
  out.assign(400, 0xEE);
  ASSERT_EQ(Request(IOCTL_MGR_GET_STATISTICS, {}, &out, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 400u);
  EXPECT_EQ(std::vector<UCHAR>(out.begin(), out.begin() + 16),
            (std::vector<UCHAR>{0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 6, 0, 0, 0}));
  EXPECT_EQ(out[16 + 16], 64);          // first class: data size 64
  EXPECT_EQ(out[16 + 48 + 16], 0);      // second class: 256 = 0x100
  EXPECT_EQ(out[16 + 48 + 17], 1);
  EXPECT_EQ(out[399], 0);
  // Shut down, close, then the diagnostic open with its two extra items.
  EXPECT_EQ(Request(IOCTL_MGR_SHUTDOWN_ADAPTER, {0, 0}, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(adapters.shutdowns, 1);
  EXPECT_EQ(Request(IOCTL_MGR_CLOSE_ADAPTER, {0, 0}, nullptr), STATUS_SUCCESS);
  EXPECT_FALSE(adapters.open[0]);
  EXPECT_EQ(Request(IOCTL_MGR_SHUTDOWN_ADAPTER, {0, 0}, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(adapters.shutdowns, 1);
  EXPECT_EQ(Request(IOCTL_MGR_OPEN_ADAPTER, {0, 0, 1, 0, 0x78, 0x56, 0x34, 0x12}, nullptr), STATUS_SUCCESS);
  auto items = Items(adapters.lastList);
  EXPECT_EQ(items[17], (std::vector<UCHAR>{0, 1}));
  EXPECT_EQ(items[18], (std::vector<UCHAR>{0x12, 0x34, 0x56, 0x78}));
  adapters.failOpen = true;
  EXPECT_EQ(Request(IOCTL_MGR_OPEN_ADAPTER, {0, 0}, nullptr), STATUS_IO_DEVICE_ERROR);
}

TEST_F(OrbCore, RequestsToAStoppedAdapterAreRefused) {
  PDEVICE_OBJECT pdo = Board(0);
  EXPECT_EQ(Request(IOCTL_MGR_OPEN_ADAPTER, {0, 0}, nullptr), STATUS_DEVICE_NOT_READY);  // added, not started
  ASSERT_EQ(orb::kernel::StartDevice(pdo), STATUS_SUCCESS);
  ASSERT_EQ(orb::kernel::StopDevice(pdo), STATUS_SUCCESS);
  EXPECT_EQ(ViewAdapter(0).pnpState, 3);
  EXPECT_FALSE(adapters.open[0]);
  for (ULONG code : {IOCTL_MGR_OPEN_ADAPTER, IOCTL_MGR_CLOSE_ADAPTER, IOCTL_MGR_SHUTDOWN_ADAPTER})
    EXPECT_EQ(Request(code, {0, 0}, nullptr), STATUS_DEVICE_NOT_READY) << std::hex << code;
}

TEST_F(OrbCore, AdapterPlugAndPlayByState) {
  // From each state, one request: the status it completes with and the state after.
  struct Row {
    std::vector<UCHAR> path;  // requests leading to the state
    UCHAR request;
    NTSTATUS status;
    UCHAR after;
  };
  const UCHAR S = IRP_MN_START_DEVICE, QS = IRP_MN_QUERY_STOP_DEVICE, CS = IRP_MN_CANCEL_STOP_DEVICE,
              ST = IRP_MN_STOP_DEVICE, QR = IRP_MN_QUERY_REMOVE_DEVICE, CR = IRP_MN_CANCEL_REMOVE_DEVICE;
  const Row rows[] = {
      {{}, QS, STATUS_INVALID_DEVICE_STATE, 0},
      {{}, ST, STATUS_INVALID_DEVICE_STATE, 0},
      {{}, CS, STATUS_INVALID_DEVICE_STATE, 0},
      {{}, CR, STATUS_INVALID_DEVICE_STATE, 0},
      {{S}, S, STATUS_INVALID_DEVICE_STATE, 1},
      {{S}, QS, STATUS_SUCCESS, 2},
      {{S}, ST, STATUS_INVALID_DEVICE_STATE, 1},
      {{S}, QR, STATUS_SUCCESS, 4},
      {{S, QS}, CS, STATUS_SUCCESS, 1},
      {{S, QS}, ST, STATUS_SUCCESS, 3},
      {{S, QS}, S, STATUS_INVALID_DEVICE_STATE, 2},
      {{S, QS, ST}, S, STATUS_SUCCESS, 1},
      {{S, QS, ST}, QS, STATUS_INVALID_DEVICE_STATE, 3},
      {{S, QR}, CR, STATUS_SUCCESS, 1},
      {{S, QR}, QS, STATUS_INVALID_DEVICE_STATE, 4},
      {{S}, IRP_MN_SURPRISE_REMOVAL, STATUS_SUCCESS, 5},
  };
  PDEVICE_OBJECT pdo = Board(0);
  for (const Row& r : rows) {
    for (UCHAR step : r.path) {
      if (step == S)
        orb::kernel::StartDevice(pdo);
      else
        orb::kernel::SendPnp(pdo, step);
    }
    NTSTATUS status = r.request == S ? orb::kernel::StartDevice(pdo) : orb::kernel::SendPnp(pdo, r.request);
    EXPECT_EQ(status, r.status) << "request " << int(r.request) << " after " << r.path.size() << " steps";
    EXPECT_EQ(ViewAdapter(0).pnpState, r.after) << "request " << int(r.request);
    bool shouldBeOpen = r.after == 1 && !(r.request == CS || r.request == CR) ? true : r.after == 1 || r.after == 2 || r.after == 4;
    EXPECT_EQ(adapters.open[0], shouldBeOpen) << "request " << int(r.request);
    // Back to a fresh device for the next row.
    orb::kernel::SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
    EXPECT_FALSE(ViewAdapter(0).present);
    EXPECT_FALSE(adapters.open[0]);
    ASSERT_EQ(orb::kernel::AddDevice(driver, pdo), STATUS_SUCCESS);
  }
}

TEST_F(OrbCore, AddDeviceRefusesABadCardId) {
  orb::kernel::PciFunction f;
  f.instancePath = "PCI\\VEN_10B5&DEV_9050\\3&0&9";
  f.driverKey = "{50906CB8-BA12-11D1-BF5D-0000F805F530}\\0009";
  SetDword("System\\CurrentControlSet\\Control\\Class\\" + f.driverKey, "MatchingCardId", 9);
  PDEVICE_OBJECT pdo = orb::kernel::CreatePciDevice(f);
  EXPECT_EQ(orb::kernel::AddDevice(driver, pdo), static_cast<NTSTATUS>(0xC0000182));
  bool logged = false;
  for (const auto& e : orb::kernel::ReadEventLog())
    if (e.eventId == MSG_UNABLE_TO_OPEN && e.strings == std::vector<std::string>{"OrbCORE", "XX"}) logged = true;
  EXPECT_TRUE(logged);
}

TEST_F(OrbCore, StartWithoutTranslatedMemoryDoesNotOpen) {
  PDEVICE_OBJECT pdo = Board(0, 0x400000, false);
  EXPECT_EQ(orb::kernel::StartDevice(pdo), STATUS_SUCCESS);
  EXPECT_FALSE(adapters.open[0]);
  EXPECT_EQ(ViewAdapter(0).pnpState, 1);
  PDEVICE_OBJECT odd = Board(1, 0x200000);  // memory of neither 4 nor 8 MB
  SetString(std::string(kService) + "\\Parameters\\Card1", "BinPathName", "x");
  EXPECT_EQ(orb::kernel::StartDevice(odd), STATUS_SUCCESS);
  EXPECT_FALSE(adapters.open[1]);
  int translated = 0, raw = 0;
  for (const auto& e : orb::kernel::ReadEventLog()) {
    for (const auto& s : e.strings) {
      if (s.find("[WNTAdapterPreInit] Error reading translated resources") != std::string::npos) ++translated;
      if (s.find("[WNTAdapterPreInit] Error reading resources") != std::string::npos) ++raw;
    }
  }
  EXPECT_EQ(translated, 1);
  EXPECT_EQ(raw, 1);
}

TEST_F(OrbCore, ChildrenComeAfterConfigurationAndOnlyOnce) {
  PDEVICE_OBJECT pdo = Board(0);
  std::string dev = "System\\CurrentControlSet\\Enum\\PCI\\VEN_10B5&DEV_9050\\3&0&0\\Device Parameters";
  SetString(dev, "ChildDeviceID", std::string("ORB\\COMPORT\0ORB\\WANEP\0", 23), REG_MULTI_SZ);
  SetString(dev, "ChildDeviceDesc", std::string("Port\0Endpoint\0", 14), REG_MULTI_SZ);
  SetString(dev, "ChildDeviceFlag", std::string("0x10000003\0" "0x200\0", 17), REG_MULTI_SZ);
  ASSERT_EQ(orb::kernel::StartDevice(pdo), STATUS_SUCCESS);
  EXPECT_EQ(ViewAdapter(0).children, 0u);  // not configured yet
  adapters.configured[0] = true;
  ASSERT_EQ(orb::kernel::EnumerateDevice(pdo), STATUS_SUCCESS);
  EXPECT_EQ(ViewAdapter(0).children, 4u);
  ASSERT_EQ(orb::kernel::EnumerateDevice(pdo), STATUS_SUCCESS);
  EXPECT_EQ(ViewAdapter(0).children, 4u);
  std::vector<std::string> instances;
  std::vector<ULONG> addresses;
  for (const auto& n : orb::kernel::DeviceNodes()) {
    if (n.parent != pdo) continue;
    instances.push_back(n.deviceId + " " + n.instanceId + " " + n.description);
    addresses.push_back(n.address);
    EXPECT_EQ(n.state, orb::kernel::NodeState::kStarted);
    HKEY k;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE,
                          ("System\\CurrentControlSet\\Enum\\" + n.instancePath + "\\Device Parameters").c_str(), &k),
              0);
    char parent[128] = {};
    DWORD size = sizeof parent - 1, type = 0;
    EXPECT_EQ(RegQueryValueExA(k, "ParentDriver", nullptr, &type, reinterpret_cast<BYTE*>(parent), &size), 0);
    EXPECT_STREQ(parent, "{50906CB8-BA12-11D1-BF5D-0000F805F530}\\0000");
    RegCloseKey(k);
  }
  EXPECT_EQ(instances, (std::vector<std::string>{"ORB\\COMPORT 80000001 Port", "ORB\\COMPORT 80000002 Port",
                                                 "ORB\\COMPORT 80000003 Port", "ORB\\WANEP 80000001 Endpoint"}));
  EXPECT_EQ(addresses, (std::vector<ULONG>{1, 2, 3, 0x201}));
}

TEST_F(OrbCore, ARemovedChildStaysCountedUntilTheAdapterIsRemoved) {
  PDEVICE_OBJECT pdo = Board(0);
  std::string dev = "System\\CurrentControlSet\\Enum\\PCI\\VEN_10B5&DEV_9050\\3&0&0\\Device Parameters";
  SetString(dev, "ChildDeviceID", std::string("ORB\\COMPORT\0", 12), REG_MULTI_SZ);
  SetString(dev, "ChildDeviceFlag", std::string("0X10000002\0", 11), REG_MULTI_SZ);
  adapters.configured[0] = true;
  ASSERT_EQ(orb::kernel::StartDevice(pdo), STATUS_SUCCESS);
  auto children = [&] {
    std::vector<orb::kernel::NodeInfo> out;
    for (const auto& n : orb::kernel::DeviceNodes())
      if (n.parent == pdo) out.push_back(n);
    return out;
  };
  ASSERT_EQ(children().size(), 2u);
  ASSERT_EQ(orb::kernel::RemoveDevice(children()[0].pdo), STATUS_SUCCESS);
  ASSERT_EQ(orb::kernel::EnumerateDevice(pdo), STATUS_SUCCESS);
  EXPECT_EQ(ViewAdapter(0).children, 2u);
  EXPECT_EQ(children().size(), 2u);  // no third device made for the removed one
  // Only the adapter's removal deletes them; a new adapter device makes them again.
  ASSERT_EQ(orb::kernel::RemoveDevice(pdo), STATUS_SUCCESS);
  EXPECT_FALSE(ViewAdapter(0).present);
  EXPECT_TRUE(children().empty());
  ASSERT_EQ(orb::kernel::AddDevice(driver, pdo), STATUS_SUCCESS);
  ASSERT_EQ(orb::kernel::StartDevice(pdo), STATUS_SUCCESS);
  std::vector<std::string> instances;
  for (const auto& n : children()) instances.push_back(n.instanceId);
  EXPECT_EQ(instances, (std::vector<std::string>{"80000001", "80000002"}));
}

TEST_F(OrbCore, ChildFlagBeyondTheSlotTableIsRefused) {
  PDEVICE_OBJECT pdo = Board(0);
  std::string dev = "System\\CurrentControlSet\\Enum\\PCI\\VEN_10B5&DEV_9050\\3&0&0\\Device Parameters";
  SetString(dev, "ChildDeviceID", std::string("ORB\\A\0ORB\\B\0", 13), REG_MULTI_SZ);
  SetString(dev, "ChildDeviceFlag", std::string("0x10000041\0" "2\0", 13), REG_MULTI_SZ);
  adapters.configured[0] = true;
  ASSERT_EQ(orb::kernel::StartDevice(pdo), STATUS_SUCCESS);
  EXPECT_EQ(ViewAdapter(0).children, 1u);  // only ORB\B
}

TEST_F(OrbCore, HibernationClosesAndResumeReopens) {
  ASSERT_EQ(orb::kernel::StartDevice(Board(0)), STATUS_SUCCESS);
  orb::kernel::SetSystemPower(PowerSystemHibernate);
  EXPECT_FALSE(adapters.open[0]);
  EXPECT_EQ(ViewAdapter(0).powerState, 4u);
  EXPECT_EQ(ViewAdapter(0).pnpState, 3);
  orb::kernel::SetSystemPower(PowerSystemWorking);
  EXPECT_TRUE(adapters.open[0]);
  EXPECT_EQ(ViewAdapter(0).pnpState, 1);
  int opened = 0;
  for (const auto& e : orb::kernel::ReadEventLog()) opened += e.eventId == MSG_ADAPTER_OPENED;
  EXPECT_EQ(opened, 2);
}

TEST_F(OrbCore, TheLatencyTimerIsProgrammedIntoTheMatchingFunctions) {
  ASSERT_EQ(orb::kernel::StartDevice(Board(0)), STATUS_SUCCESS);
  std::string card = std::string(kService) + "\\Parameters\\Card0";
  // Slots 3 and 12 hold the board's functions (vendor 0x10B5, device 0x9050), slot 5 another device.
  auto function = [](ULONG vendor, ULONG device, UCHAR latency) {
    std::vector<UCHAR> c(64, 0);
    orb::bytes::PutLe16(&c[0], static_cast<USHORT>(vendor));
    orb::bytes::PutLe16(&c[2], static_cast<USHORT>(device));
    c[13] = latency;
    c[60] = 0x5A;
    return c;
  };
  struct Row {
    const char* what;
    bool set;  // PCILatencyTimer present
    DWORD value;
    UCHAR board;  // the functions' latency before
    UCHAR after;  // the board functions' latency after
    int updated;  // 0x6800000A entries
    int low;      // "PCI Latency Timer lower than 0x40" entries
  };
  const Row rows[] = {
      {"32 written", true, 32, 0x40, 32, 2, 0},
      {"0 written", true, 0, 0x40, 0, 2, 0},
      {"missing, board 0x20", false, 0, 0x20, 0x20, 0, 2},
      {"missing, board 0x40", false, 0, 0x40, 0x40, 0, 0},
      {"255 leaves it alone", true, 255, 0x20, 0x20, 0, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    adapters.pci = {{3, function(0x10B5, 0x9050, r.board)},
                    {5, function(0x10B5, 0x9051, r.board)},
                    {12, function(0x10B5, 0x9050, r.board)}};
    adapters.pciWrites.clear();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, card.c_str(), &key), 0);
    if (r.set) {
      DWORD v = r.value;
      RegSetValueExA(key, "PCILatencyTimer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    } else {
      RegDeleteValueA(key, "PCILatencyTimer");
    }
    RegCloseKey(key);
    size_t seen = orb::kernel::ReadEventLog().size();
    ASSERT_EQ(Request(IOCTL_MGR_OPEN_ADAPTER, {0, 0}, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(adapters.pci[3][13], r.after);
    EXPECT_EQ(adapters.pci[12][13], r.after);
    EXPECT_EQ(adapters.pci[5][13], r.board);  // another device is left alone
    EXPECT_EQ(adapters.pci[3][60], 0x5A);     // the rest of the 64 bytes written back unchanged
    EXPECT_EQ(adapters.pciWrites, r.updated ? (std::vector<ULONG>{3, 12}) : std::vector<ULONG>{});
    int updated = 0, low = 0;
    auto log = orb::kernel::ReadEventLog();
    for (size_t i = seen; i < log.size(); ++i) {
      updated += log[i].eventId == MSG_LATENCY_UPDATED && log[i].strings == std::vector<std::string>{"OrbCORE", "0"};
      low += log[i].strings == std::vector<std::string>{"OrbCORE", "PCI Latency Timer lower than 0x40"};
    }
    EXPECT_EQ(updated, r.updated);
    EXPECT_EQ(low, r.low);
  }
}

TEST(OrbCoreEntry, ALinkNameInUseFailsTheEntryAndTakesTheDeviceAway) {
  orb::test::TempMachineRoot root;
  FakeAdapters adapters;
  fake = &adapters;
  SetAdapterOps(FakeOps());
  // Another driver holds the link name.
  PDRIVER_OBJECT other = orb::kernel::CreateDriverObject("Other");
  std::vector<WCHAR> otherName = {'\\', 'D', 'e', 'v', 'i', 'c', 'e', '\\', 'O', 't', 'h', 'e', 'r', 0};
  std::vector<WCHAR> linkName = {'\\', 'D', 'o', 's', 'D', 'e', 'v', 'i', 'c', 'e', 's', '\\',
                                 'M', 'G', 'R', 'D', 'R', 'V', 0};
  UNICODE_STRING otherDevice, link;
  RtlInitUnicodeString(&otherDevice, otherName.data());
  RtlInitUnicodeString(&link, linkName.data());
  PDEVICE_OBJECT held = nullptr;
  ASSERT_EQ(IoCreateDevice(other, 0, &otherDevice, FILE_DEVICE_UNKNOWN, 0, FALSE, &held), STATUS_SUCCESS);
  ASSERT_EQ(IoCreateSymbolicLink(&link, &otherDevice), STATUS_SUCCESS);

  PDRIVER_OBJECT driver = orb::kernel::CreateDriverObject("OrbCORE");
  std::string reg = std::string("\\Registry\\Machine\\") + kService;
  std::vector<WCHAR> w(reg.begin(), reg.end());
  w.push_back(0);
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, w.data());
  EXPECT_EQ(DriverEntry(driver, &path), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(orb::kernel::FindDevice("\\Device\\MGRDRV"), nullptr);
  EXPECT_EQ(orb::kernel::FindDevice("\\DosDevices\\MGRDRV"), held);  // the other driver's link stays
  bool logged = false, loaded = false;
  for (const auto& e : orb::kernel::ReadEventLog()) {
    for (const auto& s : e.strings)
      logged |= s == "[DriverEntry] IoCreateSymbolicLink Error C0000035";  // name collision
    loaded |= e.eventId == MSG_DRIVER_LOADED;
  }
  EXPECT_TRUE(logged);
  EXPECT_FALSE(loaded);
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(held);
  orb::kernel::DeleteDriverObject(driver);
  orb::kernel::DeleteDriverObject(other);
}

TEST_F(OrbCore, UnloadIsWithheldWhileModulesAttachOrTheDeviceIsOpen) {
  EXPECT_NE(driver->DriverUnload, nullptr);
  PDRIVER_OBJECT module = orb::kernel::CreateDriverObject("OrbGT4");
  EXPECT_EQ(WNTSysInit(module) & 0xFFFF, 0u);
  EXPECT_EQ(driver->DriverUnload, nullptr);
  EXPECT_FALSE(orb::kernel::UnloadDriver(driver));
  WNTSysEnd(module);
  EXPECT_NE(driver->DriverUnload, nullptr);
  // An open handle on the control device holds it too.
  PIRP create = IoAllocateIrp(1, FALSE);
  IoGetNextIrpStackLocation(create)->MajorFunction = IRP_MJ_CREATE;
  EXPECT_EQ(orb::kernel::CallAndWait(ControlDevice(), create), STATUS_SUCCESS);
  IoFreeIrp(create);
  EXPECT_EQ(driver->DriverUnload, nullptr);
  PIRP close = IoAllocateIrp(1, FALSE);
  IoGetNextIrpStackLocation(close)->MajorFunction = IRP_MJ_CLOSE;
  EXPECT_EQ(orb::kernel::CallAndWait(ControlDevice(), close), STATUS_SUCCESS);
  IoFreeIrp(close);
  EXPECT_NE(driver->DriverUnload, nullptr);
  orb::kernel::DeleteDriverObject(module);
}

}  // namespace
