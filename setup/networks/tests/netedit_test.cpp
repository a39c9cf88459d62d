#include "networks/netedit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agenda/records.h"
#include "config/cards.h"
#include "setuplib/tlv.h"

namespace {

using Bytes = std::vector<BYTE>;

struct Slot {
  std::unique_ptr<CARD_SLOT> slot = std::make_unique<CARD_SLOT>();
  explicit Slot(DWORD typeId) {
    std::memset(slot.get(), 0, sizeof *slot);
    const INT row = CFGFindCardType(typeId);
    EXPECT_GE(row, 0);
    slot->TypeIndex = DWORD(row);
  }
  CARD_SLOT* get() { return slot.get(); }
};

struct List {
  NET_RECORD* head = nullptr;
  ~List() { NETListFree(&head); }
};

Bytes Tags(const NET_PROFILE& p) {
  return Bytes(p.Image + AGD_PROFILE_HEAD, p.Image + AGD_PROFILE_HEAD + p.Length);
}

DWORD Tag(const NET_PROFILE& p, BYTE tag, BYTE* length = nullptr) {
  BYTE len = 0;
  const BYTE* v = TLVFind(const_cast<BYTE*>(p.Image + AGD_PROFILE_HEAD), tag, &len, p.Length);
  if (length) *length = v ? len : 0;
  DWORD x = 0;
  for (BYTE i = 0; v && i < len && i < 4; ++i) x = x << 8 | v[i];
  return x;
}

std::string Name(const NET_PROFILE& p) { return reinterpret_cast<const char*>(p.Image); }

TEST(FrameRelayNetworks, NewNetworksOnABasicRateCardAndTheirAccessChange) {
  Slot bri(0x9003);
  List l;
  NET_RECORD* a = NETListAppend(&l.head, TRUE, nullptr);
  ASSERT_TRUE(NETFrNewNetwork(l.head, a, bri.get()));
  EXPECT_STREQ(a->DisplayName, "Frame Relay Network");
  EXPECT_STREQ(a->StackName, "SFRB__CFGC_F000");
  EXPECT_EQ(a->AccessType, NET_ACCESS_ISDN_B);
  EXPECT_EQ(a->PortKind, 3u);
  EXPECT_EQ(a->Port, -1);
  EXPECT_EQ(a->Changed, 1u);
  EXPECT_EQ(Name(a->Profile[0]), "PISDN_CFGC_F000");
  EXPECT_EQ(Name(a->Profile[1]), "PFRB__CFGC_F000");
  EXPECT_EQ(a->Profile[1].Image[23], NET_FR_MODULE);
  EXPECT_EQ(a->Profile[1].Image[25], 3);
  EXPECT_EQ(Tags(a->Profile[1]),
            (Bytes{0, 1, 0, 1, 4, 0, 0, 0, 16, 2, 4, 0, 0, 2, 0, 3, 2, 8, 0, 4, 2, 8, 0, 16, 1, 0, 17, 4, 0, 0, 0x27,
                   0x10, 18, 1, 6, 19, 1, 3, 20, 1, 4, 21, 4, 0, 0, 0x3A, 0x98, 22, 4, 0, 0, 0x07, 0xD0}));
  EXPECT_TRUE(a->Profile[0].Write && a->Profile[1].Write);

  NET_RECORD* b = NETListAppend(&l.head, TRUE, nullptr);
  ASSERT_TRUE(NETFrNewNetwork(l.head, b, bri.get()));
  EXPECT_STREQ(b->DisplayName, "Frame Relay Network (2)");
  EXPECT_STREQ(b->StackName, "SFRB__CFGC_F001");
  EXPECT_EQ(Name(b->Profile[0]), "PISDN_CFGC_F002");
  EXPECT_EQ(Name(b->Profile[1]), "PFRB__CFGC_F002");

  // To serial: a permanent connection and the line's frame fitted to N201.
  ASSERT_TRUE(NETFrSetAccess(l.head, a, NET_ACCESS_SERIAL, bri.get()));
  EXPECT_EQ(Tag(a->Profile[1], 22), 0u);
  EXPECT_EQ(Tag(a->Profile[0], 65), 2064u);
  EXPECT_EQ(Name(a->Profile[0]), "PLS___CFGC_F000");
  EXPECT_EQ(a->PortKind, 2u);
  EXPECT_FALSE(NETFrSetAccess(l.head, a, NET_ACCESS_SERIAL, bri.get())) << "the same type changes nothing";

  char definition[128];
  ASSERT_TRUE(NETStackDefinition(NET_PROTOCOL_FR, a, definition, sizeof definition));
  EXPECT_STREQ(definition, "SFRB__CFGC_F000=PLS___CFGC_F000+PFRB__CFGC_F000");
}

TEST(FrameRelayNetworks, ACardWithLeasedLinePortsStartsOnT1E1) {
  Slot pri(0x9013);
  pri.slot->Ports[4][0].Variant = 2;
  List l;
  NET_RECORD* a = NETListAppend(&l.head, TRUE, nullptr);
  ASSERT_TRUE(NETFrNewNetwork(l.head, a, pri.get()));
  EXPECT_EQ(a->AccessType, NET_ACCESS_T1E1);
  pri.slot->Ports[4][0].Variant = 0;
  NET_RECORD* b = NETListAppend(&l.head, TRUE, nullptr);
  ASSERT_TRUE(NETFrNewNetwork(l.head, b, pri.get()));
  EXPECT_EQ(b->AccessType, NET_ACCESS_ISDN_B);
  EXPECT_EQ(b->PortKind, 4u);
}

TEST(X25Networks, ANewNetworkOnASerialCard) {
  Slot sr(0x9008);
  List l;
  NET_RECORD* a = NETListAppend(&l.head, TRUE, nullptr);
  ASSERT_TRUE(NETX25NewNetwork(l.head, a, sr.get()));
  EXPECT_STREQ(a->DisplayName, "X.25 Network");
  EXPECT_STREQ(a->StackName, "SX25B_CFGC_X000");
  EXPECT_EQ(a->AccessType, NET_ACCESS_SERIAL);
  EXPECT_EQ(Name(a->Profile[0]), "PLS___CFGC_X000");
  EXPECT_EQ(Name(a->Profile[1]), "PLAPB_CFGC_X000");
  EXPECT_EQ(Name(a->Profile[2]), "PX25B_CFGC_X000");
  EXPECT_EQ(Tags(a->Profile[1]), (Bytes{0, 1, 1, 1, 1, 0, 2, 1, 7, 3, 2, 1, 3, 4, 2, 1, 3, 5, 1, 7, 6, 1, 7, 7, 1,
                                        10, 8, 4, 0, 0, 0x0B, 0xB8, 9, 4, 0, 0, 0x03, 0xE8, 10, 4, 0, 0, 0x27, 0x10}));
  EXPECT_EQ(a->Profile[2].Length, 67u);
  EXPECT_EQ(Tag(a->Profile[0], 65), 261u);
  EXPECT_EQ(Tag(a->Profile[2], 0), 1u);
  BYTE len = 0;
  const BYTE* timers = TLVFind(a->Profile[2].Image + AGD_PROFILE_HEAD, 1, &len, a->Profile[2].Length);
  ASSERT_EQ(len, 35);
  EXPECT_EQ(Bytes(timers + 30, timers + 35), (Bytes{0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(timers, timers + 30), Bytes(30, 0xFF));
  EXPECT_FALSE(NETX25IsDual(a));
  char definition[128];
  ASSERT_TRUE(NETStackDefinition(NET_PROTOCOL_X25, a, definition, sizeof definition));
  EXPECT_STREQ(definition, "SX25B_CFGC_X000=PLS___CFGC_X000+PLAPB_CFGC_X000+PX25B_CFGC_X000");

  // Modulo 128 packets of 4096 bytes: LAPB frames of 4100, the line's 4103.
  const BYTE seq = 4, modulo = 127, sizes[2] = {12, 7};
  DWORD used = a->Profile[2].Length;
  ASSERT_TRUE(TLVUpdate(a->Profile[2].Image + AGD_PROFILE_HEAD, &used, NET_TAGS_MAX, 3, 1, &seq, 0));
  ASSERT_TRUE(TLVUpdate(a->Profile[2].Image + AGD_PROFILE_HEAD, &used, NET_TAGS_MAX, 5, 2, sizes, 0));
  used = a->Profile[1].Length;
  ASSERT_TRUE(TLVUpdate(a->Profile[1].Image + AGD_PROFILE_HEAD, &used, NET_TAGS_MAX, 2, 1, &modulo, 0));
  a->Profile[1].Write = 0;
  EXPECT_TRUE(NETX25FitLapb(a));
  EXPECT_EQ(Tag(a->Profile[1], 4), 4100u);
  EXPECT_EQ(Tag(a->Profile[1], 3), 260u);
  EXPECT_EQ(a->Profile[1].Write, 1u);
  EXPECT_TRUE(NETX25FitLineFrame(a));
  EXPECT_EQ(Tag(a->Profile[0], 65), 4103u);
  EXPECT_FALSE(NETX25FitLapb(a)) << "fitted already";
}

TEST(X25Networks, AccessChangesDropAndRebuildTheFrameLevel) {
  Slot mixed(0x900C);  // a serial port and a basic rate port
  List l;
  NET_RECORD* a = NETListAppend(&l.head, TRUE, nullptr);
  ASSERT_TRUE(NETX25NewNetwork(l.head, a, mixed.get()));
  ASSERT_EQ(a->AccessType, NET_ACCESS_SERIAL);
  ASSERT_TRUE(NETX25SetAccess(l.head, a, NET_ACCESS_ISDN_D, mixed.get()));
  EXPECT_EQ(Name(a->Profile[1]), "");
  EXPECT_EQ(a->Profile[1].Length, 0u);
  EXPECT_EQ(Name(a->Profile[0]), "PS16__CFGC_X000");
  char definition[128];
  ASSERT_TRUE(NETStackDefinition(NET_PROTOCOL_X25, a, definition, sizeof definition));
  EXPECT_STREQ(definition, "SX25B_CFGC_X000=PS16__CFGC_X000+PX25B_CFGC_X000");

  // A second network holds LAPB 000 meanwhile: the rebuilt one takes 002.
  NET_RECORD* b = NETListAppend(&l.head, TRUE, nullptr);
  ASSERT_TRUE(NETX25NewNetwork(l.head, b, mixed.get()));
  EXPECT_EQ(Name(b->Profile[1]), "PLAPB_CFGC_X000");
  ASSERT_TRUE(NETX25SetAccess(l.head, a, NET_ACCESS_SERIAL, mixed.get()));
  EXPECT_EQ(Name(a->Profile[1]), "PLAPB_CFGC_X002");
  EXPECT_EQ(a->Profile[1].Write, 1u);

  // ISDN B: X.32 form (DXE), the circuit used and released 2 s after.
  ASSERT_TRUE(NETX25SetAccess(l.head, a, NET_ACCESS_ISDN_B, mixed.get()));
  EXPECT_TRUE(NETX25IsDual(a));
  EXPECT_EQ(Tag(a->Profile[1], 0), 0xFFu);
  BYTE len = 0;
  const BYTE* timers = TLVFind(a->Profile[2].Image + AGD_PROFILE_HEAD, 1, &len, a->Profile[2].Length);
  ASSERT_EQ(len, 35);
  EXPECT_EQ(Bytes(timers + 30, timers + 35), (Bytes{1, 0, 0, 0x07, 0xD0}));
}

TEST(Networks, NextNameAndPortChoice) {
  char next[AGD_NAME];
  ASSERT_TRUE(NETNextName("PLAPB_CFGC_X002", next));
  EXPECT_STREQ(next, "PLAPB_CFGC_X003");
  EXPECT_FALSE(NETNextName("PLAPB_CFGC_X999", next));
  EXPECT_FALSE(NETNextName("SHORT", next));

  Slot bri(0x9003);
  List l;
  NET_RECORD* a = NETListAppend(&l.head, TRUE, nullptr);
  ASSERT_TRUE(NETX25NewNetwork(l.head, a, bri.get()));
  a->Changed = 0;
  a->Profile[0].Write = 0;
  NETSetPort(a, 2);
  EXPECT_EQ(Tags(a->Profile[0]), (Bytes{65, 2, 2, 0xFF}));
  EXPECT_EQ(NETDataLinkPort(a), 2);
  EXPECT_EQ(a->Changed, 1u);
  EXPECT_EQ(a->Profile[0].Write, 1u);
  EXPECT_EQ(NETPortCount(NET_ACCESS_ISDN_B, bri.get()), 4u);
  EXPECT_EQ(NETPortCount(NET_ACCESS_ISDN_D, bri.get()), 4u);
  EXPECT_EQ(NETPortCount(NET_ACCESS_SERIAL, bri.get()), 0u);
  Slot pri(0x9013);
  EXPECT_EQ(NETPortCount(NET_ACCESS_ISDN_D, pri.get()), 0u);
  EXPECT_EQ(NETPortCount(NET_ACCESS_T1E1, pri.get()), 2u);
}

// A name typed for a network: trimmed, refused when empty (each editor with
// its own protocol's text), with a path character or another network's name.
TEST(Networks, NamesTyped) {
  List l;
  NET_RECORD* a = NETListAppend(&l.head, TRUE, nullptr);
  std::strcpy(a->DisplayName, "Paris");
  NET_RECORD* b = NETListAppend(&l.head, TRUE, nullptr);
  std::strcpy(b->DisplayName, "Lyon");
  struct Case {
    DWORD protocol;
    const char* text;
    DWORD message;
    const char* stored;
  };
  const Case cases[] = {
      {NET_PROTOCOL_X25, "   ", NET_MSG_NO_X25_NAME, nullptr},
      {NET_PROTOCOL_FR, "", NET_MSG_NO_FR_NAME, nullptr},
      {NET_PROTOCOL_FR, "  Nice  ", 0, "Nice"},
      {NET_PROTOCOL_X25, "a/b", NET_MSG_BAD_CHARACTERS, nullptr},
      {NET_PROTOCOL_X25, "a|b", NET_MSG_BAD_CHARACTERS, nullptr},
      {NET_PROTOCOL_X25, "LYON", NET_MSG_NAME_EXISTS, nullptr},
      {NET_PROTOCOL_X25, "paris", 0, "paris"},  // its own name in other letters
      {NET_PROTOCOL_X25, "0123456789012345678901234567890123", 0, "0123456789012345678901234567890"},
  };
  for (const Case& c : cases) {
    char out[sizeof(NET_RECORD::DisplayName)] = "untouched";
    EXPECT_EQ(NETCheckName(c.protocol, l.head, a, c.text, out), c.message) << c.text;
    EXPECT_STREQ(out, c.stored ? c.stored : "untouched") << c.text;
  }
  EXPECT_STREQ(NETText(NET_MSG_NO_FR_NAME), "You must give a Frame Relay network name.");
  EXPECT_STREQ(NETText(NET_MSG_NO_X25_NAME), "You must give an X.25 network name.");
}

// The ISDN call editor of an ISDN B network gets the port's switch, rate and
// terminal sets; the terminal sets stay clear of the editors' message bit.
TEST(Networks, IsdnEditorFlagsFromThePortRecord) {
  Slot bri(0x9003);
  BYTE profile[PPF_HEAD + 8] = {};
  const BYTE tags[] = {17, 3, 1, 0x11, 0x03};
  std::memcpy(profile + PPF_HEAD, tags, sizeof tags);
  PPF_PORT& port = bri.slot->Ports[3][1];
  port.Buffer[0] = profile;
  port.Length[0] = PPF_HEAD + sizeof tags;
  NET_RECORD r{};
  r.AccessType = NET_ACCESS_ISDN_B;
  r.PortKind = 3;
  r.Port = 1;
  const DWORD flags = NETIsdnEditorFlags(&r, bri.get(), 0);
  EXPECT_EQ(flags, 0x110000u | 1u << 24 | 3u << NET_ISDN_TERMINAL_SHIFT);
  EXPECT_EQ(flags & 0x10000000u, 0u) << "no message bit from the terminal sets";
  EXPECT_EQ(NETIsdnEditorFlags(&r, bri.get(), 0x10000000u) & 0x10000000u, 0x10000000u);
  r.Port = -1;  // any port: port 0's record, which has no profile
  EXPECT_EQ(NETIsdnEditorFlags(&r, bri.get(), 0x100u), 0x100u);
}

}  // namespace
