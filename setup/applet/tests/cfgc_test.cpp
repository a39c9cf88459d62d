// The configuration interface on roots without a running kernel: hand-made
// card keys against the host-API library's records, the order of the
// refusals, the records of the default machine's ports and modules.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "applet/orbset.h"
#include "cfgc_fixture.h"
#include "testsupport/machine_root.h"
#include "win32/error.h"
#include "win32/registry.h"

namespace {

using namespace orbset_test;

class Cfgc : public ::testing::Test {
 protected:
  orb::test::TempMachineRoot root;
};

TEST_F(Cfgc, HandMadeRootRecordsEqualTheHostApiLibrarys) {
  Card(0, 0x9013, 0, "0000");
  SetString(kParams + "\\Card0", "BinPathName", "\\DosDevices\\D:\\fw\\card.bin");
  SetDword(kParams + "\\Card0", "IoPort", 0xD000);
  SetDword(kParams + "\\Card0", "DigitalModems", 30);
  SetDword(kParams + "\\Card0", "ShareOnMVIP", 1);
  Card(1, 0, 1, "0001");       // no card type: state 1
  Card(2, 0x9013, 3, "0002");  // bound to another slot: state 0
  Card(3, 0x1234, 3, "0003");  // unknown type: state 1
  SetString(kParams + "\\Card3", "BinPathName", "\\SystemRoot\\System32\\Drivers\\CVNX.BIN");
  Card(5, 0x9023, 5, "0005");
  SetDword(kParams + "\\Card5", "COMPorts", 4);
  SetDword(kParams + "\\Card5", "IoIrq", 11);
  SetDword("System\\CurrentControlSet\\Services\\OrbGT4", "Start", 1);
  SetString(kRegistration, "PathName", "C:\\Program Files\\Orb");
  int known = 0;
  ExpectSameAsHostApi(false, &known);
  EXPECT_EQ(known, 2) << "cards 0 and 5 have known types";
}

// Sizes and indexes first, then the installation, then the card's state.
TEST_F(Cfgc, RefusalsFollowTheirOrder) {
  ASSERT_TRUE(orb::host::WriteDefaultMachine());
  Card(4, 0, 4, "0004");  // bound, type unknown: state 1
  ASSERT_TRUE(CFGCRefreshConfig());
  BYTE b[CFGC_CONFIG_SIZE];
  DWORD index = 0;
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"desc of card 8", [&] { return CFGCGetCardDesc(b, CFGC_CARD_DESC_SIZE, 8); }, ERROR_INVALID_PARAMETER},
      {"desc with size 107", [&] { return CFGCGetCardDesc(b, 107, 0); }, ERROR_INVALID_PARAMETER},
      {"desc without a record", [&] { return CFGCGetCardDesc(nullptr, CFGC_CARD_DESC_SIZE, 0); },
       ERROR_INVALID_PARAMETER},
      {"desc of a card of unknown type", [&] { return CFGCGetCardDesc(b, CFGC_CARD_DESC_SIZE, 4); },
       ERROR_DEV_NOT_EXIST},
      {"desc of an empty slot", [&] { return CFGCGetCardDesc(b, CFGC_CARD_DESC_SIZE, 6); }, ERROR_DEV_NOT_EXIST},
      {"desc of a type id not in the table",
       [&] { return CFGCGetCardDesc(b, CFGC_CARD_DESC_SIZE, static_cast<INT>(0x80009999u)); }, ERROR_DEV_NOT_EXIST},
      {"hres of card 8", [&] { return CFGCGetCardHRes(b, CFGC_CARD_HRES_SIZE, 8); }, ERROR_INVALID_PARAMETER},
      {"hres with size 53", [&] { return CFGCGetCardHRes(b, 53, 0); }, ERROR_INVALID_PARAMETER},
      {"hres of a card of unknown type", [&] { return CFGCGetCardHRes(b, CFGC_CARD_HRES_SIZE, 4); },
       ERROR_DEV_NOT_EXIST},
      {"config with size 4847", [&] { return CFGCGetConfig(b, 4847); }, ERROR_INVALID_PARAMETER},
      {"protocol without an index, no record", [&] { return CFGCGetProtocol(nullptr, 0, 0, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"protocol with size 195", [&] { return CFGCGetProtocol(b, 195, 0, &index); }, ERROR_INVALID_PARAMETER},
      {"protocol of card 8", [&] { return CFGCGetProtocol(nullptr, 0, 8, &index); }, ERROR_INVALID_PARAMETER},
      {"protocol of a card of unknown type", [&] { return CFGCGetProtocol(nullptr, 0, 4, &index); },
       ERROR_DEV_NOT_EXIST},
      {"port of kind 6", [&] { return CFGCGetPortDesc(b, CFGC_PORT_DESC_SIZE, 0, 6, 0); }, ERROR_INVALID_PARAMETER},
      {"port 4", [&] { return CFGCGetPortDesc(b, CFGC_PORT_DESC_SIZE, 0, CFG_KIND_BRI, 4); },
       ERROR_INVALID_PARAMETER},
      {"port of card 4", [&] { return CFGCGetPortDesc(b, CFGC_PORT_DESC_SIZE, 4, CFG_KIND_BRI, 0); },
       ERROR_DEV_NOT_EXIST},
      {"port of a kind the card lacks", [&] { return CFGCGetPortDesc(b, CFGC_PORT_DESC_SIZE, 0, CFG_KIND_PRI, 0); },
       ERROR_INVALID_DRIVE},
      {"third port of a two-port card", [&] { return CFGCGetPortDesc(b, CFGC_PORT_DESC_SIZE, 1, CFG_KIND_PRI, 2); },
       ERROR_INVALID_DRIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// A type id with its top bit set needs no installation at all.
TEST_F(Cfgc, CardDescOfATypeIdNeedsNoStore) {
  CFGC_CARD_DESC desc{};
  ASSERT_TRUE(CFGCGetCardDesc(&desc, sizeof desc, static_cast<INT>(0x80009010u)));
  EXPECT_EQ(desc.TypeId, 0x9010u);
  EXPECT_STREQ(desc.ModelName, "K510-1P-PRI");
  EXPECT_EQ(desc.Ports[CFG_KIND_PRI], 1u);
  // Card 0 needs the installation: without the core driver's registration
  // the check fails with 55.
  EXPECT_FALSE(CFGCRefreshConfig());
  EXPECT_FALSE(CFGCGetCardDesc(&desc, sizeof desc, 0));
  EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
  BYTE config[CFGC_CONFIG_SIZE];
  EXPECT_FALSE(CFGCGetConfig(config, sizeof config));
  EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
}

// A child device of the bus enumerator with its parent's driver key.
void Child(const std::string& id, const char* parent, const char* driver, const char* service, const char* port) {
  const std::string key = "System\\CurrentControlSet\\Enum\\CVN_BASE\\" + id;
  SetString(key, "ClassGUID", "{4D36E978-E325-11CE-BFC1-08002BE10318}");
  if (driver) SetString(key, "Driver", driver);
  if (service) SetString(key, "Service", service);
  SetString(key + "\\Device Parameters", "ParentDriver", parent);
  if (port) SetString(key + "\\Device Parameters", "PortName", port);
}

// The children are the devices the machine has: on a machine that does not
// run, the keys that name the adapter as their parent are no children.
TEST_F(Cfgc, DeviceRecordsOfAnAdapterWithoutARunningMachine) {
  const char kAdapter[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000";
  Card(0, 0x9033, 0, "0000");
  Card(1, 0x9013, 1, "0001");
  SetString(kRegistration, "PathName", "C:\\Program Files\\Corvane");
  Child("CVNSERIAL\\1&0", kAdapter, "{4D36E978-E325-11CE-BFC1-08002BE10318}\\0000", "CVNSERIAL", "COM3");
  Child("CVNWAN\\1&1", kAdapter, "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0005", "CVNWAN", nullptr);
  ASSERT_TRUE(CFGCRefreshConfig());

  std::vector<CFGC_DEVICE_DRV> records(2);
  std::memset(records.data(), 0xEE, records.size() * sizeof(CFGC_DEVICE_DRV));
  ASSERT_TRUE(CFGCGetDeviceDrv(records.data(), CFGC_DEVICE_DRV_SIZE, 0, nullptr));
  const CFGC_DEVICE_DRV adapter = records[0];
  EXPECT_STREQ(adapter.DriverKey, kAdapter);
  EXPECT_STREQ(adapter.Service, "");
  EXPECT_EQ(adapter.ChildCount, 0u);
  const BYTE net[16] = {0x72, 0xE9, 0x36, 0x4D, 0x25, 0xE3, 0xCE, 0x11, 0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18};
  EXPECT_EQ(std::memcmp(adapter.ClassGuid, net, 16), 0);
  EXPECT_EQ(records[1].ChildCount, 0xEEEEEEEEu) << "one record only";
  std::memset(records.data(), 0xEE, records.size() * sizeof(CFGC_DEVICE_DRV));
  ASSERT_TRUE(CFGCGetDeviceDrv(records.data(), 2 * CFGC_DEVICE_DRV_SIZE, 0, &adapter));
  EXPECT_STREQ(records[0].DriverKey, "") << "zeroed, and nothing filled";
  EXPECT_STREQ(records[1].DriverKey, "");

  EXPECT_FALSE(CFGCGetDeviceDrv(records.data(), CFGC_DEVICE_DRV_SIZE - 1, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CFGCGetDeviceDrv(records.data(), CFGC_DEVICE_DRV_SIZE, 8, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CFGCGetDeviceDrv(records.data(), CFGC_DEVICE_DRV_SIZE, 2, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
}

TEST_F(Cfgc, VersionIsTheLibrarysOwn) {
  EXPECT_EQ(CFGCGetVersion(), 0x00040010u) << "read before the registration is looked for";
  ASSERT_TRUE(orb::host::WriteDefaultMachine());
  EXPECT_EQ(CFGCGetVersion(), 0x00040010u);
}

// The machine's co-installers ask for the version on their own thread while
// a program's thread does too (or shows it in the About box): neither ever
// reads the version as zero while the other reads it again.
TEST_F(Cfgc, TheVersionReadOnTwoThreadsAtOnceIsNeverZero) {
  ASSERT_TRUE(orb::host::WriteDefaultMachine());
  std::atomic<int> zeros{0};
  auto reads = [&] {
    for (int i = 0; i < 300; ++i)
      if (CFGCGetVersion() != 0x00040010u) ++zeros;
  };
  std::thread other(reads);
  reads();
  other.join();
  EXPECT_EQ(zeros.load(), 0);
}

// A co-installer's check on its own thread finds the installation moved
// while a program's thread reads where it is: the program reads either
// place whole, and the text it was handed stays as it was handed.
TEST_F(Cfgc, TheInstallDirectoryReadWhileAnotherThreadChecksIsWhole) {
  ASSERT_TRUE(orb::host::WriteDefaultMachine());
  const std::string places[] = {"C:\\Program Files\\Corvane", "D:\\Orb"};
  auto checkAt = [&](int place) {
    SetString(kRegistration, "PathName", places[place]);
    return CFGCheckInstall();
  };
  ASSERT_TRUE(checkAt(0));
  const char* handed = CFGInstallDirectory();
  std::thread([&] { checkAt(1); }).join();
  EXPECT_EQ(std::string(handed), places[0]) << "the text handed out changed under its holder";
  EXPECT_EQ(std::string(CFGInstallDirectory()), places[1]);

  std::atomic<bool> done{false};
  std::thread checks([&] {
    for (int i = 0; i < 100; ++i) checkAt(i % 2);
    done = true;
  });
  std::string torn;
  while (!done) {
    const std::string now = CFGInstallDirectory();
    if (now != places[0] && now != places[1]) torn = now;
  }
  checks.join();
  EXPECT_EQ(torn, "") << "a directory read while it was written";
  EXPECT_EQ(std::string(CFGInstallDirectory()), places[1]);  // the last check's
}

// A co-installer loads the interface store afresh on the installer's
// thread while a program's thread reads it and loads it too: every read
// finds the cards whole, as they are in the registry.
TEST_F(Cfgc, TheInterfaceStoreLoadedOnOneThreadIsReadWholeOnAnother) {
  ASSERT_TRUE(orb::host::WriteDefaultMachine());
  ASSERT_TRUE(CFGCRefreshConfig());
  struct Read {
    CFGC_CARD_HRES hres{};
    CFGC_PORT_DESC port{};
    DWORD modules = 0;
    bool Take() {
      return CFGCGetCardHRes(&hres, sizeof hres, 0) && CFGCGetPortDesc(&port, sizeof port, 0, CFG_KIND_BRI, 1) &&
             CFGCGetProtocol(nullptr, 0, 0, &modules);
    }
    bool operator==(const Read& o) const {
      return std::memcmp(&hres, &o.hres, sizeof hres) == 0 && std::memcmp(&port, &o.port, sizeof port) == 0 &&
             modules == o.modules;
    }
  };
  Read first;
  ASSERT_TRUE(first.Take());
  std::atomic<bool> done{false};
  std::thread loads([&] {
    for (int i = 0; i < 40; ++i) CFGCRefreshConfig();
    done = true;
  });
  int failed = 0, differed = 0;
  for (int i = 0; !done; ++i) {
    if (i % 8 == 7) CFGCRefreshConfig();
    Read now;
    if (!now.Take())
      ++failed;
    else if (!(now == first))
      ++differed;
  }
  loads.join();
  EXPECT_EQ(failed, 0) << "reads refused while the store was loaded";
  EXPECT_EQ(differed, 0) << "reads that found another card than the registry's";
}

TEST_F(Cfgc, PortDescriptionsOfTheDefaultMachine) {
  ASSERT_TRUE(orb::host::WriteDefaultMachine());
  ASSERT_TRUE(CFGCRefreshConfig());
  // Card 0: four basic-rate ports, each with its own profiles.
  std::vector<std::string> names;
  for (DWORD port = 0; port < 4; ++port) {
    CFGC_PORT_DESC d{};
    ASSERT_TRUE(CFGCGetPortDesc(&d, sizeof d, 0, CFG_KIND_BRI, port)) << port;
    EXPECT_NE(d.ProfileName[0][0], '\0');
    EXPECT_NE(d.ModuleId[0], 0u);
    for (BYTE b : d.Reserved1) EXPECT_EQ(b, 0);
    names.emplace_back(d.ProfileName[0], strnlen(d.ProfileName[0], 16));
  }
  for (DWORD port = 1; port < 4; ++port) EXPECT_NE(names[port], names[0]) << "port " << port << " has its own profile";
  // Card 2 (K511-2P-PRI) carries digital modems: a port of that kind.
  CFGC_PORT_DESC modem{};
  EXPECT_TRUE(CFGCGetPortDesc(&modem, sizeof modem, 2, CFG_KIND_DM, 0));
}

TEST_F(Cfgc, ProtocolCountWithoutARecord) {
  ASSERT_TRUE(orb::host::WriteDefaultMachine());
  ASSERT_TRUE(CFGCRefreshConfig());
  DWORD count = 99;
  ASSERT_TRUE(CFGCGetProtocol(nullptr, 0, 0, &count));
  CFGC_PROTOCOL p{};
  DWORD past = count;
  EXPECT_FALSE(CFGCGetProtocol(&p, sizeof p, 0, &past));
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  for (DWORD i = 0; i < count; ++i) {
    DWORD at = i;
    ASSERT_TRUE(CFGCGetProtocol(&p, sizeof p, 0, &at));
    for (CHAR* field : p.Field)
      if (field) {
        EXPECT_GE(field, p.Text);
        EXPECT_LT(field, p.Text + CFGC_PROTOCOL_TEXT) << "points into the caller's own record";
      }
  }
}

}  // namespace
