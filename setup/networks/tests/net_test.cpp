#include "networks/net.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agenda/records.h"
#include "config/cards.h"

namespace {

using Bytes = std::vector<BYTE>;

void Put(char* field, const char* text, std::size_t room) {
  std::memcpy(field, text, std::min(std::strlen(text), room));
}

struct List {
  NET_RECORD* head = nullptr;
  ~List() { NETListFree(&head); }
  NET_RECORD* Add(const char* display = "", const char* stack = "", const char* dataLink = "") {
    NET_RECORD* r = NETListAppend(&head, TRUE, nullptr);
    Put(r->DisplayName, display, sizeof r->DisplayName - 1);
    Put(r->StackName, stack, 15);
    Put(NETProfileName(&r->Profile[0]), dataLink, 15);
    return r;
  }
  std::vector<NET_RECORD*> Forward() const {
    std::vector<NET_RECORD*> out;
    for (NET_RECORD* r = head; r; r = r->Next) out.push_back(r);
    return out;
  }
};

TEST(NetList, LinksInBothDirections) {
  List l;
  NET_RECORD* a = l.Add("a");
  NET_RECORD* b = l.Add("b");
  NET_RECORD* c = l.Add("c");
  EXPECT_EQ(l.Forward(), (std::vector<NET_RECORD*>{a, b, c}));
  EXPECT_EQ(c->Previous, b);
  EXPECT_EQ(a->Previous, nullptr);
  EXPECT_TRUE(NETListRemove(&l.head, TRUE, a));
  EXPECT_EQ(l.head, b);
  EXPECT_EQ(b->Previous, nullptr);
  NET_RECORD stranger{};
  EXPECT_FALSE(NETListRemove(&l.head, FALSE, &stranger));
  EXPECT_EQ(NETListAppend(&l.head, FALSE, nullptr), nullptr);

  List copy;
  copy.Add("stale");
  ASSERT_TRUE(NETListCopy(&copy.head, l.head));
  ASSERT_EQ(copy.Forward().size(), 2u);
  EXPECT_STREQ(copy.head->DisplayName, "b");
  EXPECT_NE(copy.head, b);
  EXPECT_EQ(copy.head->Next->Previous, copy.head);
}

TEST(NetList, LookUpsAndTheChangeTest) {
  List l;
  l.Add("Paris", "SX25B_CFGC_X000", "PLS___CFGC_X000");
  NET_RECORD* b = l.Add("Lyon", "SX25B_CFGC_X001", "PISDN_CFGC_X002");
  EXPECT_EQ(NETFindByDisplayName(l.head, "LYON", nullptr), b);
  EXPECT_EQ(NETFindByDisplayName(l.head, "lyon", b), nullptr);
  EXPECT_EQ(NETFindByObjectName(l.head, NET_NAME_DATALINK, "PISDN_CFGC_X002"), b);
  EXPECT_EQ(NETFindByObjectName(l.head, NET_NAME_DATALINK, "pisdn_cfgc_x002"), nullptr);
  EXPECT_EQ(NETFindByObjectName(l.head, NET_NAME_STACK, "SX25B_CFGC_X001"), b);

  List ref;
  ASSERT_TRUE(NETListCopy(&ref.head, l.head));
  EXPECT_FALSE(NETListChanged(l.head, ref.head));
  b->Changed = 1;
  EXPECT_TRUE(NETListChanged(l.head, ref.head));
  b->Changed = 0;
  // A network removed: a change although no remaining record is marked.
  NETListRemove(&l.head, TRUE, b);
  EXPECT_TRUE(NETListChanged(l.head, ref.head));
}

TEST(NetNames, NumbersAndFreeNumbers) {
  struct Case {
    const char* name;
    bool ok;
    DWORD number;
  };
  const Case cases[] = {{"PLS___CFGC_X042", true, 42}, {"PLS___CFGC_X42", false, 0}, {"PLS___CFGC_X0A1", false, 0},
                        {"PLS___CFGC_X0420", false, 0}, {"", false, 0}};
  for (const Case& c : cases) {
    DWORD n = 7;
    EXPECT_EQ(NETParseNameNumber(c.name, &n) != FALSE, c.ok) << c.name;
    EXPECT_EQ(n, c.ok ? c.number : 7u) << c.name;
  }
  List l;
  l.Add("", "SX25B_CFGC_X000", "PLS___CFGC_X000");
  l.Add("", "SX25B_CFGC_X001", "PLS___CFGC_X002");
  l.Add("", "SX25B_CFGC_X01", "PLS___CFGC_X004");
  l.Add("", "SX25B_CFGC_X0A2", "PLS___CFGC_X0A6");
  DWORD n = 0;
  ASSERT_TRUE(NETFreeNameNumber(l.head, NET_NAME_DATALINK, &n, TRUE));
  EXPECT_EQ(n, 6u);
  ASSERT_TRUE(NETFreeNameNumber(l.head, NET_NAME_STACK, &n, FALSE));
  EXPECT_EQ(n, 2u);

  List full;
  char name[32];
  for (int i = 0; i < 1000; ++i) {
    std::snprintf(name, sizeof name, "SX25B_CFGC_X%03d", i);
    full.Add("", name);
  }
  n = 12345;
  EXPECT_FALSE(NETFreeNameNumber(full.head, NET_NAME_STACK, &n, FALSE));
  EXPECT_EQ(n, 12345u);
}

Bytes Image(NET_RECORD* r, DWORD bytes) { return Bytes(r->Profile[0].Image, r->Profile[0].Image + bytes); }

TEST(NetDataLink, DefaultProfilesOfEachAccessType) {
  struct Case {
    DWORD access, protocol;
    INT port;
    const char* name;
    Bytes tags;
  };
  const Case cases[] = {
      {NET_ACCESS_SERIAL, NET_PROTOCOL_X25, 1, "PLS___CFGC_X002",
       {64, 2, 0, 1, 70, 1, 0, 73, 1, 4, 75, 4, 0, 0, 0, 0, 76, 4, 0, 0, 0, 0, 71, 1, 0, 84, 4, 0, 2, 0xBF, 0x20, 65, 2, 1, 5}},
      {NET_ACCESS_SERIAL, NET_PROTOCOL_FR, -1, "PLS___CFGC_F002",
       {64, 2, 0xFF, 0xFF, 70, 1, 0, 73, 1, 4, 75, 4, 0, 0, 0, 0, 76, 4, 0, 0, 0, 0, 71, 1, 0, 84, 4, 0, 2, 0xBF, 0x20, 65, 2, 1, 5}},
      {NET_ACCESS_ISDN_B, NET_PROTOCOL_X25, 3, "PISDN_CFGC_X002", {65, 2, 3, 0xFF}},
      {NET_ACCESS_ISDN_D, NET_PROTOCOL_FR, -1, "PS16__CFGC_F002", {1, 2, 0xFF, 0xFF}},
      {NET_ACCESS_T1E1, NET_PROTOCOL_X25, 0, "PDDS__CFGC_X002", {1, 1, 0, 2, 1, 0, 10, 1, 2, 11, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List l;
    l.Add("", "", "PLS___CFGC_X000");
    NET_RECORD* r = l.Add();
    r->AccessType = c.access;
    r->Port = c.port;
    ASSERT_TRUE(NETFormatDataLink(c.protocol, l.head, r, FALSE));
    EXPECT_STREQ(NETProfileName(&r->Profile[0]), c.name);
    EXPECT_EQ(r->Profile[0].Length, c.tags.size());
    EXPECT_EQ(Bytes(NETProfileTags(&r->Profile[0]), NETProfileTags(&r->Profile[0]) + c.tags.size()), c.tags);
    const NET_ACCESS_TYPE* a = NETAccessType(c.access);
    EXPECT_EQ(Image(r, 26)[22] << 8 | Image(r, 26)[23], a->Module);
    EXPECT_EQ(Image(r, 26)[25], a->Direction);
    EXPECT_EQ(r->Profile[0].Write, 1u);
    EXPECT_EQ(r->Changed, 1u);
    // The port read back: serial unsigned, the others a signed byte.
    EXPECT_EQ(NETDataLinkPort(r), c.access == NET_ACCESS_SERIAL && c.port < 0 ? 0xFFFF : c.port);
  }
  List l;
  NET_RECORD* r = l.Add();
  r->Port = 5;
  ASSERT_TRUE(NETFormatDataLink(NET_PROTOCOL_X25, l.head, r, TRUE));
  EXPECT_EQ(r->Port, -1);
}

TEST(NetStatus, WhatCountsAsSaved) {
  EXPECT_TRUE(NETStatusSaved(0, TRUE));
  EXPECT_TRUE(NETStatusSaved(0x40000000u, TRUE));
  EXPECT_TRUE(NETStatusSaved(0x10000000u, FALSE));
  EXPECT_FALSE(NETStatusSaved(0x10000000u, TRUE));
  EXPECT_FALSE(NETStatusSaved(0x20000001u, FALSE));
}

TEST(NetPortKind, FromTheAccessTypeAndTheCard) {
  auto slot = std::make_unique<CARD_SLOT>();
  std::memset(slot.get(), 0, sizeof *slot);
  EXPECT_EQ(NETPortKind(NET_ACCESS_SERIAL, slot.get()), 2u);
  EXPECT_EQ(NETPortKind(NET_ACCESS_T1E1, slot.get()), 4u);
  EXPECT_EQ(NETPortKind(9, slot.get()), 0u);
  bool basic = false, primary = false;
  for (DWORD row = 0; row < CFG_CARD_TYPES; ++row) {
    const CFG_CARD_TYPE* t = CFGCardType(row);
    if (t == nullptr || t->Desc.TypeId == 0) continue;
    slot->TypeIndex = row;
    const DWORD kind = NETPortKind(NET_ACCESS_ISDN_B, slot.get());
    EXPECT_EQ(kind, t->Desc.Ports[3] ? 3u : 4u) << t->Desc.ModelName;
    EXPECT_EQ(NETPortKind(NET_ACCESS_ISDN_D, slot.get()), kind);
    (kind == 3 ? basic : primary) = true;
  }
  EXPECT_TRUE(basic && primary);
}

} // namespace
