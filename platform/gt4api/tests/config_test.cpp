// The configuration calls of the host-API library against card keys written
// here, with no kernel running.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "gt4api/gt4api.h"
#include "testsupport/machine_root.h"
#include "win32/error.h"
#include "win32/registry.h"

namespace {

const std::string kParams = "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters";
const std::string kClass = "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";

void SetDword(const std::string& path, const char* name, DWORD v) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k), 0);
  RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  RegCloseKey(k);
}
void SetString(const std::string& path, const char* name, const std::string& v) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k), 0);
  RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>(v.size() + 1));
  RegCloseKey(k);
}
DWORD Word(const std::vector<BYTE>& b, size_t at) { return orb::bytes::GetLe32(&b[at]); }
std::string Text(const std::vector<BYTE>& b, size_t at) { return reinterpret_cast<const char*>(&b[at]); }

// A card key bound to an installed adapter whose driver key names `matching`.
void Card(DWORD n, DWORD type, DWORD matching, const char* driver) {
  std::string card = kParams + "\\Card" + std::to_string(n);
  if (type) SetDword(card, "CardType", type);
  SetString(card, "Driver", std::string("{4D36E972-E325-11CE-BFC1-08002BE10318}\\") + driver);
  SetDword(kClass + driver, "MatchingCardId", matching);
}

class Gt4Config : public ::testing::Test {
 protected:
  void SetUp() override {
    Card(0, 0x9013, 0, "0000");
    SetString(kParams + "\\Card0", "BinPathName", "\\DosDevices\\D:\\fw\\card.bin");
    SetDword(kParams + "\\Card0", "IoPort", 0xD000);
    SetDword(kParams + "\\Card0", "DigitalModems", 30);
    SetDword(kParams + "\\Card0", "ShareOnMVIP", 1);
    SetDword(kParams + "\\Card0", "SerialNumber", 0x12345);
    Card(1, 0, 1, "0001");       // no card type: state 1
    Card(2, 0x9013, 3, "0002");  // bound to another slot: state 0
    Card(3, 0x1234, 3, "0003");  // unknown type: state 1
    SetString(kParams + "\\Card3", "BinPathName", "\\SystemRoot\\System32\\Drivers\\CVNX.BIN");
    SetDword("System\\CurrentControlSet\\Services\\OrbGT4", "Start", 1);
    SetString("Software\\Corvane\\OrbCORE\\CurrentVersion", "PathName", "C:\\Program Files\\Orb");
  }
  orb::test::TempMachineRoot root;
};

TEST_F(Gt4Config, ConfigRecordFollowsTheCardKeys) {
  std::vector<BYTE> b(GT4_CONFIG_SIZE, 0xEE);
  ASSERT_TRUE(GT4GetConfig(b.data(), GT4_CONFIG_SIZE));
  EXPECT_EQ(Word(b, 0), 0u) << "no kernel: ORBCORE does not run";
  EXPECT_EQ(Word(b, 4), 0u);
  EXPECT_EQ(Word(b, 8), 3u) << "cards 0, 1 and 3 are bound to their slots";
  EXPECT_EQ(Text(b, 12), "C:\\Program Files\\Orb");
  EXPECT_EQ(Word(b, 272), 0x11u) << "the keys of OrbCORE and OrbGT4 exist, neither runs";
  char windows[MAX_PATH] = {}, system[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, sizeof windows);
  GetSystemDirectoryA(system, sizeof system);
  struct Want {
    DWORD state;
    std::string directory, file;
  } want[8] = {
      {2, "D:\\fw\\", "card.bin"},
      {1, std::string(system) + "\\Drivers", "CVNCARD1.BIN"},
      {0, std::string(system) + "\\Drivers", "CVNCARD2.BIN"},
      {1, std::string(windows) + "\\System32\\Drivers\\", "CVNX.BIN"},
  };
  for (DWORD n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    size_t r = 304 + 564 * n;
    EXPECT_EQ(Word(b, r), n);
    EXPECT_EQ(Word(b, r + 4), n < 4 ? want[n].state : 0u);
    EXPECT_EQ(Word(b, r + 8), 0u);
    if (n < 4) {
      EXPECT_EQ(Text(b, r + 12), want[n].directory);
      EXPECT_EQ(Text(b, r + 272), want[n].file);
    }
    for (size_t i = r + 532; i < r + 564; ++i) ASSERT_EQ(b[i], 0) << "reserved bytes are zero";
  }
  for (size_t i = 4816; i < 4848; ++i) ASSERT_EQ(b[i], 0);
  EXPECT_FALSE(GT4GetConfig(b.data(), GT4_CONFIG_SIZE - 1));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_ENTRY);
}

TEST_F(Gt4Config, CardDescriptionAndHardwareRecords) {
  std::vector<BYTE> d(GT4_CARD_DESC_SIZE, 0xEE);
  ASSERT_TRUE(GT4GetCardDesc(d.data(), GT4_CARD_DESC_SIZE, 0));
  EXPECT_EQ(Word(d, 0), 0x9013u);
  EXPECT_EQ(Text(d, 4), "K510-2P-PRI");
  EXPECT_EQ(Word(d, 52 + 4 * 4), 2u) << "two primary rate ports";
  EXPECT_EQ(Word(d, 84), 1u) << "on the MVIP bus";
  for (size_t i = 88; i < 108; ++i) ASSERT_EQ(d[i], 0);

  std::vector<BYTE> byType(GT4_CARD_DESC_SIZE);
  ASSERT_TRUE(GT4GetCardDesc(byType.data(), GT4_CARD_DESC_SIZE, 0x9033 | 0x80000000u));
  EXPECT_EQ(Text(byType, 4), "K511-2P-PRI");
  EXPECT_EQ(Word(byType, 84), 3u) << "MVIP bus and digital modems";

  struct Refusal {
    const char* what;
    DWORD size, card, error;
  } refusals[] = {
      {"size", GT4_CARD_DESC_SIZE - 1, 0, GT4_ERR_BAD_ENTRY},
      {"card 8", GT4_CARD_DESC_SIZE, 8, GT4_ERR_BAD_ENTRY},
      {"state 1", GT4_CARD_DESC_SIZE, 1, GT4_ERR_BAD_ADAPTER},
      {"bound elsewhere", GT4_CARD_DESC_SIZE, 2, GT4_ERR_BAD_ADAPTER},
      {"unknown type id", GT4_CARD_DESC_SIZE, 0x80001234u, GT4_ERR_BAD_ADAPTER},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_FALSE(GT4GetCardDesc(d.data(), r.size, r.card));
    EXPECT_EQ(GetLastError(), r.error);
  }

  std::vector<BYTE> h(GT4_CARD_HRES_SIZE, 0xEE);
  ASSERT_TRUE(GT4GetCardHRes(h.data(), GT4_CARD_HRES_SIZE, 0));
  EXPECT_EQ(Word(h, 0), 0xD000u);
  EXPECT_EQ(Word(h, 4), 0xFFFFFFFFu) << "IoIrq not set";
  EXPECT_EQ(Word(h, 16), 0xFFFFFFFFu) << "IoCom not set";
  EXPECT_EQ(h[20], 30);
  EXPECT_EQ(h[21], 0);
  EXPECT_EQ(h[23], 1);
  EXPECT_EQ(Word(h, 24), 0x12345u);
  EXPECT_FALSE(GT4GetCardHRes(h.data(), GT4_CARD_HRES_SIZE, 1));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_ADAPTER);
  EXPECT_FALSE(GT4GetCardHRes(h.data(), GT4_CARD_HRES_SIZE, 8));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_ENTRY);
}

TEST_F(Gt4Config, WithoutTheDriverTheHostApiIsNotUsable) {
  EXPECT_EQ(GT4GetVersion(), 0u);
  EXPECT_EQ(GT4OpenClient(GT4_MODE_WAIT, 0, 0), nullptr);
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  GT4_CLIENT bogus{};
  GT4_PRIM_DESC desc{};
  EXPECT_FALSE(GT4SendPrim(&bogus, &desc, sizeof desc));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_CLIENT);
  EXPECT_FALSE(GT4GetPrim(&bogus, &desc, sizeof desc, nullptr));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_CLIENT);
  EXPECT_FALSE(GT4CloseClient(&bogus));
  EXPECT_EQ(GetLastError(), GT4_ERR_BAD_CLIENT);
}

}  // namespace
