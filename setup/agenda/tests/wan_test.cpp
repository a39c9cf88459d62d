// The ISDN WAN values of an adapter against its card's port profiles, with
// hand-made adapter keys and the working store's slots built from defaults.
#include "agenda/wan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agenda/ports.h"
#include "agenda/store.h"
#include "setuplib/tlv.h"
#include "testsupport/machine_root.h"
#include "testsupport/registry.h"
#include "win32/error.h"
#include "win32/registry.h"

namespace {

using orb::test::SetMachineDword;
using orb::test::SetMachineString;

const std::string kClass = "System\\CurrentControlSet\\Control\\Class\\";

std::string Driver(int n) {
  char text[64];
  std::snprintf(text, sizeof text, "%s\\%04d", CFG_NET_CLASS, n);
  return text;
}
std::string AdapterKey(int n) { return kClass + Driver(n); }

bool KeyExists(const std::string& path) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != 0) return false;
  RegCloseKey(k);
  return true;
}
DWORD Dword(const std::string& key, const char* name) {
  HKEY k = nullptr;
  DWORD v = 0xDEADBEEF, type = 0, size = 4;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != 0) return v;
  if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != 0) v = 0xDEADBEEF;
  RegCloseKey(k);
  return v;
}
std::string Text(const std::string& key, const char* name) {
  HKEY k = nullptr;
  char data[128] = {};
  DWORD type = 0, size = sizeof data - 1;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != 0) return "<no key>";
  bool ok = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) == 0;
  RegCloseKey(k);
  return ok ? data : "<none>";
}

class Wan : public ::testing::Test {
 protected:
  void TearDown() override { CFGFreeStore(CFGStore(CFG_WORKING)); }
  // Slot n of the working store holds a card of the type with default port
  // profiles; its adapter's driver key says so.
  CARD_SLOT* Card(int n, DWORD type) {
    CARD_SLOT* s = &CFGStore(CFG_WORKING)->Slots[n];
    PPFFreeCard(s);
    std::memset(s->Ports, 0, sizeof s->Ports);
    s->Card.Slot = static_cast<DWORD>(n);
    s->Card.State = 2;
    s->TypeIndex = static_cast<DWORD>(CFGFindCardType(type));
    PPFLoadCard(s, TRUE, FALSE);
    for (auto& kind : s->Ports)
      for (PPF_PORT& r : kind) r.Changed = 0;  // as if read from the board store
    EXPECT_TRUE(SetMachineDword(AdapterKey(n), "MatchingCardId", static_cast<DWORD>(n)));
    return s;
  }
  // Tag 17 of a port's first profile: switch code, T1 line, terminal sets.
  void SetSwitch(CARD_SLOT* s, DWORD kind, DWORD port, BYTE code, bool t1, BYTE sets) {
    PPF_PORT& r = s->Ports[kind][port];
    BYTE len = 0;
    BYTE* v = TLVFind(r.Buffer[0] + PPF_HEAD, 17, &len, r.Length[0] - PPF_HEAD);
    ASSERT_NE(v, nullptr);
    v[1] = static_cast<BYTE>((v[1] & 0xB0) | code | (t1 ? 0x40 : 0));
    v[2] = static_cast<BYTE>((v[2] & 0xFC) | sets);
  }
  std::vector<BYTE> Tag(CARD_SLOT* s, DWORD kind, DWORD port, BYTE tag, DWORD nth = 0) {
    PPF_PORT& r = s->Ports[kind][port];
    BYTE len = 0;
    BYTE* v = TLVFindNth(r.Buffer[0] + PPF_HEAD, tag, nth, &len, r.Length[0] - PPF_HEAD);
    return v ? std::vector<BYTE>(v, v + len) : std::vector<BYTE>{};
  }
  // A D channel with B-channel subkeys 0..n-1.
  void WriteChannels(int card, int d, DWORD n) {
    std::string dkey = AdapterKey(card) + "\\" + std::to_string(d);
    ASSERT_TRUE(SetMachineDword(dkey, "IsdnNumBChannels", n));
    for (DWORD b = 0; b < n; ++b) ASSERT_TRUE(SetMachineString(dkey + "\\" + std::to_string(b), "IsdnSpid", "x"));
  }
  orb::test::TempMachineRoot root;
};

TEST_F(Wan, ABasicRateCardGivesItsSwitchTypeChannelsAndSpids) {
  CARD_SLOT* s = Card(0, 0x9003);
  SetSwitch(s, CFG_KIND_BRI, 0, 1, false, 2);
  PPF_PORT& r = s->Ports[CFG_KIND_BRI][0];
  DWORD used = r.Length[0] - PPF_HEAD;
  const BYTE spid0[] = {0, 0, '0', '1', 0, '5', '5', '5', 0};
  const BYTE spid1[] = {0, 1, '0', '2', 0, 0};
  ASSERT_TRUE(TLVUpdate(r.Buffer[0] + PPF_HEAD, &used, 1000, 18, sizeof spid0, spid0, TLV_APPEND));
  ASSERT_TRUE(TLVUpdate(r.Buffer[0] + PPF_HEAD, &used, 1000, 18, sizeof spid1, spid1, TLV_APPEND));
  r.Length[0] = used + PPF_HEAD;
  WAN_ENDPOINT_DESC d;
  ASSERT_TRUE(WANReadCardEndpoints(Driver(0).c_str(), &d)) << GetLastError();
  EXPECT_EQ(d.SwitchType, 8u);
  EXPECT_EQ(d.Ports, 4u);
  EXPECT_EQ(d.Total, 8u);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(d.Port[p].Endpoints, 2u);
  EXPECT_STREQ(d.Port[0].Spid1, "01");
  EXPECT_STREQ(d.Port[0].Phone1, "555");
  EXPECT_STREQ(d.Port[0].Spid2, "02");
  EXPECT_STREQ(d.Port[0].Phone2, "");
  EXPECT_STREQ(d.Port[1].Spid1, "");

  // Without an ISDN port, or without a known card, there is nothing to read.
  Card(1, 0x9008);
  EXPECT_FALSE(WANReadCardEndpoints(Driver(1).c_str(), &d));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
  CFGStore(CFG_WORKING)->Slots[1].Card.State = 1;
  EXPECT_FALSE(WANReadCardEndpoints(Driver(1).c_str(), &d));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
}

TEST_F(Wan, PrimaryRatePortsCountTheirOwnLines) {
  CARD_SLOT* s = Card(1, 0x9013);
  SetSwitch(s, CFG_KIND_PRI, 1, 1, true, 1);  // port 0 stays E1
  WAN_ENDPOINT_DESC d;
  ASSERT_TRUE(WANReadCardEndpoints(Driver(1).c_str(), &d));
  EXPECT_EQ(d.Total, 53u);
  EXPECT_EQ(d.Port[0].Endpoints, 30u);
  EXPECT_EQ(d.Port[1].Endpoints, 23u);
  EXPECT_EQ(d.SwitchType, 128u) << "port 0's switch code 0";
  EXPECT_FALSE(KeyExists(AdapterKey(1) + "\\0")) << "a key without WanEndPoints is left alone";
}

TEST_F(Wan, TheBChannelsFollowEachPortsLine) {
  CARD_SLOT* s = Card(1, 0x9013);
  ASSERT_TRUE(SetMachineDword(AdapterKey(1), "WanEndPoints", 60));
  ASSERT_TRUE(SetMachineDword(AdapterKey(1), "IsdnNumDChannels", 2));
  WriteChannels(1, 0, 30);
  WriteChannels(1, 1, 30);
  // E1 to T1 on both ports: 60 to 46.
  SetSwitch(s, CFG_KIND_PRI, 0, 1, true, 1);
  SetSwitch(s, CFG_KIND_PRI, 1, 1, true, 1);
  WAN_ENDPOINT_DESC d;
  ASSERT_TRUE(WANReadCardEndpoints(Driver(1).c_str(), &d));
  EXPECT_EQ(Dword(AdapterKey(1), "WanEndPoints"), 46u);
  for (int dch = 0; dch < 2; ++dch) {
    std::string dkey = AdapterKey(1) + "\\" + std::to_string(dch);
    EXPECT_EQ(Dword(dkey, "IsdnNumBChannels"), 23u);
    EXPECT_TRUE(KeyExists(dkey + "\\22"));
    for (int b = 23; b < 30; ++b) EXPECT_FALSE(KeyExists(dkey + "\\" + std::to_string(b))) << b;
  }
  // Back to E1: created with empty strings; the others keep their values.
  SetSwitch(s, CFG_KIND_PRI, 0, 0, false, 1);
  SetSwitch(s, CFG_KIND_PRI, 1, 0, false, 1);
  ASSERT_TRUE(WANReadCardEndpoints(Driver(1).c_str(), &d));
  EXPECT_EQ(Dword(AdapterKey(1), "WanEndPoints"), 60u);
  std::string dkey = AdapterKey(1) + "\\1";
  EXPECT_EQ(Dword(dkey, "IsdnNumBChannels"), 30u);
  EXPECT_EQ(Text(dkey + "\\29", "IsdnSpid"), "");
  EXPECT_EQ(Text(dkey + "\\29", "IsdnSubAddress"), "");
  EXPECT_EQ(Text(dkey + "\\22", "IsdnSpid"), "x");
}

// A card whose two ports swap E1 and T1 keeps its total: each D channel must
// still get its own port's B channels.
TEST_F(Wan, MixedLinesAndASwapThatKeepsTheTotal) {
  CARD_SLOT* s = Card(1, 0x9013);
  ASSERT_TRUE(SetMachineDword(AdapterKey(1), "WanEndPoints", 53));
  ASSERT_TRUE(SetMachineDword(AdapterKey(1), "IsdnNumDChannels", 2));
  WriteChannels(1, 0, 23);
  WriteChannels(1, 1, 30);
  SetSwitch(s, CFG_KIND_PRI, 1, 1, true, 1);  // now port 0 is E1, port 1 T1: still 53
  WAN_ENDPOINT_DESC d;
  ASSERT_TRUE(WANReadCardEndpoints(Driver(1).c_str(), &d));
  EXPECT_EQ(d.Total, 53u);
  std::string d0 = AdapterKey(1) + "\\0", d1 = AdapterKey(1) + "\\1";
  EXPECT_EQ(Dword(d0, "IsdnNumBChannels"), 30u);
  EXPECT_TRUE(KeyExists(d0 + "\\29"));
  EXPECT_EQ(Dword(d1, "IsdnNumBChannels"), 23u);
  EXPECT_FALSE(KeyExists(d1 + "\\23"));
  EXPECT_FALSE(KeyExists(d1 + "\\29"));
}

TEST_F(Wan, TheAdaptersIsdnRasDevicesLearnTheTotalTheModemDevicesDoNot) {
  CARD_SLOT* s = Card(1, 0x9033);
  ASSERT_TRUE(SetMachineDword(AdapterKey(1), "WanEndPoints", 60));
  ASSERT_TRUE(SetMachineDword(AdapterKey(1), "IsdnNumDChannels", 2));
  WriteChannels(1, 0, 30);
  WriteChannels(1, 1, 30);
  const std::string ras = "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0010",
                    modem = "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0011",
                    other = "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0012";
  struct Child {
    const char* instance;
    std::string driver, parent;
    DWORD modem;
  } children[] = {{"CVN_BASE\\CVNBEARER\\1", ras, Driver(1), 0},
                  {"CVN_BASE\\CVNMODEM\\1", modem, Driver(1), 1},
                  {"CVN_BASE\\CVNBEARER\\2", other, Driver(3), 0}};
  for (const Child& c : children) {
    std::string enumKey = std::string("System\\CurrentControlSet\\Enum\\") + c.instance;
    ASSERT_TRUE(SetMachineString(enumKey, "Driver", c.driver));
    ASSERT_TRUE(SetMachineString(enumKey + "\\Device Parameters", "ParentDriver", c.parent));
    ASSERT_TRUE(SetMachineDword(kClass + c.driver, "WanEndPoints", 60));
    ASSERT_TRUE(SetMachineDword(kClass + c.driver, "DigitalModem", c.modem));
  }
  SetSwitch(s, CFG_KIND_PRI, 0, 1, true, 1);
  WAN_ENDPOINT_DESC d;
  ASSERT_TRUE(WANReadCardEndpoints(Driver(1).c_str(), &d));
  EXPECT_EQ(Dword(kClass + ras, "WanEndPoints"), 53u);
  EXPECT_EQ(Dword(kClass + modem, "WanEndPoints"), 60u);
  EXPECT_EQ(Dword(kClass + other, "WanEndPoints"), 60u) << "another adapter's device";
}

TEST_F(Wan, AdapterValuesWrittenAndReadBack) {
  Card(0, 0x9003);
  for (int dch = 0; dch < 4; ++dch) WriteChannels(0, dch, 2);
  WAN_ENDPOINT_DESC w{};
  w.Total = 8;
  w.SwitchType = 8;
  w.Ports = 4;
  for (auto& p : w.Port) p.Endpoints = 2;
  std::snprintf(w.Port[0].Spid1, WAN_TEXT, "0155");
  std::snprintf(w.Port[0].Phone1, WAN_TEXT, "5550100");
  std::snprintf(w.Port[0].Spid2, WAN_TEXT, "0156");
  std::snprintf(w.Port[0].Phone2, WAN_TEXT, "5550101");
  ASSERT_TRUE(WANWriteAdapterValues(Driver(0).c_str(), &w));
  EXPECT_EQ(Dword(AdapterKey(0), "IsdnSwitchType"), 8u);
  WAN_ENDPOINT_DESC r;
  ASSERT_TRUE(WANReadAdapterValues(Driver(0).c_str(), &r));
  EXPECT_EQ(std::memcmp(&r, &w, sizeof r), 0);

  // Switch type 4 keeps only the first pair.
  w.SwitchType = 4;
  ASSERT_TRUE(WANWriteAdapterValues(Driver(0).c_str(), &w));
  ASSERT_TRUE(WANReadAdapterValues(Driver(0).c_str(), &r));
  EXPECT_STREQ(r.Port[0].Spid1, "0155");
  EXPECT_STREQ(r.Port[0].Spid2, "");
  // A value outside the table reads as 128, whose ports carry no SPIDs.
  ASSERT_TRUE(SetMachineDword(AdapterKey(0), "IsdnSwitchType", 64));
  ASSERT_TRUE(WANReadAdapterValues(Driver(0).c_str(), &r));
  EXPECT_EQ(r.SwitchType, 128u);
  EXPECT_STREQ(r.Port[0].Spid1, "");
  // Wrong type or range.
  ASSERT_TRUE(SetMachineDword(AdapterKey(0), "IsdnNumDChannels", 5));
  EXPECT_FALSE(WANReadAdapterValues(Driver(0).c_str(), &r));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
  ASSERT_TRUE(SetMachineString(AdapterKey(0), "WanEndPoints", "8"));
  EXPECT_FALSE(WANReadAdapterValues(Driver(0).c_str(), &r));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
  // A desc that cannot be right is not written.
  w.SwitchType = 64;
  EXPECT_FALSE(WANWriteAdapterValues(Driver(0).c_str(), &w));
}

TEST_F(Wan, RegistryValuesGoIntoTheBasicRateProfiles) {
  CARD_SLOT* s = Card(0, 0x9003);
  WAN_ENDPOINT_DESC d{};
  d.SwitchType = 8;  // switch code 1, two terminal sets
  d.Ports = 4;
  for (auto& p : d.Port) p.Endpoints = 2;
  std::snprintf(d.Port[1].Spid1, WAN_TEXT, "11");
  std::snprintf(d.Port[1].Phone1, WAN_TEXT, "71");
  std::snprintf(d.Port[1].Spid2, WAN_TEXT, "12");
  std::snprintf(d.Port[1].Phone2, WAN_TEXT, "72");
  // The changed ports are saved at once: without the host API that fails.
  EXPECT_FALSE(WANApplyToCard(Driver(0).c_str(), &d));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
  EXPECT_EQ(d.Total, 8u);
  EXPECT_EQ(Tag(s, CFG_KIND_BRI, 1, 17), (std::vector<BYTE>{1, 0x21, 0x02, 0x00, 0x01, 0x01}));
  EXPECT_EQ(Tag(s, CFG_KIND_BRI, 1, 18, 0), (std::vector<BYTE>{1, 0, '1', '1', 0, '7', '1', 0}));
  EXPECT_EQ(Tag(s, CFG_KIND_BRI, 1, 18, 1), (std::vector<BYTE>{1, 1, '1', '2', 0, '7', '2', 0}));
  EXPECT_EQ(Tag(s, CFG_KIND_BRI, 0, 17), (std::vector<BYTE>{0, 0x21, 0x02, 0x00, 0x00, 0x00}));
  EXPECT_EQ(s->Ports[CFG_KIND_BRI][1].Changed, 1u);

  // EuroISDN: the SPIDs go.
  d.SwitchType = 128;
  EXPECT_FALSE(WANApplyToCard(Driver(0).c_str(), &d));
  EXPECT_EQ(Tag(s, CFG_KIND_BRI, 1, 17), (std::vector<BYTE>{1, 0x20, 0x01, 0x00, 0x00}));
  EXPECT_TRUE(Tag(s, CFG_KIND_BRI, 1, 18).empty());
}

// The registry's channel counts do not choose the port records: the card
// type does, and an entry it cannot have is refused before anything changes.
TEST_F(Wan, EntriesTheCardTypeCannotHaveAreRefused) {
  CARD_SLOT* s = Card(1, 0x9013);  // two primary-rate ports
  std::vector<BYTE> before = Tag(s, CFG_KIND_PRI, 0, 17);
  WAN_ENDPOINT_DESC d{};
  d.SwitchType = 4;
  d.Ports = 4;  // more D channels than the card has ports
  for (auto& p : d.Port) p.Endpoints = 23;
  EXPECT_FALSE(WANApplyToCard(Driver(1).c_str(), &d));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
  d.Ports = 2;
  d.Port[1].Endpoints = 2;  // a basic-rate entry on a primary-rate card
  EXPECT_FALSE(WANApplyToCard(Driver(1).c_str(), &d));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
  EXPECT_EQ(Tag(s, CFG_KIND_PRI, 0, 17), before);
  EXPECT_EQ(s->Ports[CFG_KIND_PRI][0].Changed, 0u);
  EXPECT_EQ(s->Ports[CFG_KIND_BRI][1].Buffer[0], nullptr) << "no record was built";

  Card(0, 0x9003);  // four basic-rate ports
  WAN_ENDPOINT_DESC b{};
  b.SwitchType = 8;
  b.Ports = 1;
  b.Port[0].Endpoints = 30;
  EXPECT_FALSE(WANApplyToCard(Driver(0).c_str(), &b));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
  // A switch type outside the table.
  d.Ports = 2;
  d.Port[1].Endpoints = 23;
  d.SwitchType = 64;
  EXPECT_FALSE(WANApplyToCard(Driver(1).c_str(), &d));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
}

}  // namespace
