#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "firmware/fwm.h"

namespace {

using Bytes = std::vector<BYTE>;

// An image: filler bytes with identification texts, each ended by a 0.
Bytes ImageWith(const std::vector<std::string>& texts, size_t gap = 300) {
  Bytes b;
  unsigned x = 7;
  for (const std::string& t : texts) {
    for (size_t i = 0; i < gap; ++i) b.push_back(static_cast<BYTE>((x = x * 1103515245 + 12345) >> 24 | 0x80));
    std::string m = "@(#)" + t;
    b.insert(b.end(), m.begin(), m.end());
    b.push_back(0);
  }
  b.insert(b.end(), 64, 0);
  return b;
}

std::vector<std::string> Fields(const char* text) {
  CHAR buf[CFGC_PROTOCOL_TEXT] = {};
  std::strncpy(buf, text, sizeof buf - 1);
  CHAR* f[FWM_FIELDS];
  FWMSplitFields(f, buf);
  std::vector<std::string> out;
  for (CHAR* p : f) out.push_back(p ? p : "<none>");
  return out;
}

std::vector<WORD> Ids(const FWM_LIST& list) {
  std::vector<WORD> ids;
  for (FWM_NODE* n = list.First; n; n = n->Next) ids.push_back(n->Protocol.ModuleId);
  return ids;
}

struct FakePorts {
  DWORD record[CFG_MAX_PORTS] = {};
  DWORD stored[CFG_MAX_PORTS] = {};
  std::vector<std::string> calls;
  FWM_PORTS api{};
  FakePorts() {
    api.Context = this;
    api.LoadCard = [](void* c, BOOL reload, BOOL mark) -> BOOL {
      static_cast<FakePorts*>(c)->calls.push_back("load " + std::to_string(reload) + std::to_string(mark));
      return TRUE;
    };
    api.FreeCard = [](void* c) { static_cast<FakePorts*>(c)->calls.push_back("free"); };
    api.RecordVariant = [](void* c, DWORD, DWORD p) { return static_cast<FakePorts*>(c)->record[p]; };
    api.SetRecordVariant = [](void* c, DWORD, DWORD p, DWORD v) { static_cast<FakePorts*>(c)->record[p] = v; };
    api.StoredVariant = [](void* c, DWORD, DWORD p) { return static_cast<FakePorts*>(c)->stored[p]; };
    api.WriteStoredVariant = [](void* c, DWORD, DWORD p, DWORD v) -> BOOL {
      auto* self = static_cast<FakePorts*>(c);
      self->stored[p] = v;
      self->calls.push_back("write " + std::to_string(p) + "=" + std::to_string(v));
      return TRUE;
    };
    api.RefreshShowLineDialog = [](void*, DWORD, DWORD) -> BOOL { return FALSE; };
  }
};

struct Slot {
  DWORD lineVariant = 0;
  DWORD changed = 0;
  FWM_LIST modules{};
  FakePorts ports;
  FWM_CARD card{};
  Slot(DWORD typeIndex, DWORD running = 0) {
    card.Slot = 2;
    card.Running = running;
    card.TypeIndex = typeIndex;
    card.LineVariant = &lineVariant;
    card.Changed = &changed;
    card.Modules = &modules;
    card.Ports = &ports.api;
    FWMFreeList(&modules);
  }
  ~Slot() { FWMFreeList(&modules); }
  BOOL Read(const Bytes& image, BYTE flags = 0, BOOL archive = FALSE) {
    return FWMReadFirmwareImage(&card, image.data(), image.size(), flags, archive);
  }
};

TEST(FwmFields, SplitByKeywords) {
  using V = std::vector<std::string>;
  const std::string none = "<none>";
  struct Case {
    const char* text;
    V fields;
  } cases[] = {
      {"FR LINK VERSION 2.1 ON BOARD FOR HOST WITH NONE", {"FR LINK", "2.1", "BOARD", "HOST", "NONE", none}},
      {"PPP V 1.2 ON K510", {"PPP", "1.2", "K510", none, none, none}},
      {"X.25 PLP VERS 3.0 (C) CORVANE 1999", {"X.25 PLP", "3.0", none, none, none, "CORVANE 1999"}},
      {"isdn q931 ver 2.0 on k510 for nt with net3 (c) x", {"isdn q931", "2.0", "k510", "nt", "net3", "x"}},
      {"ATM V X VERSION 2", {"ATM V X", "2", none, none, none, none}},
      {"FR VERSION 1", {"FR", "1", none, none, none, none}},
      {"ORBOS", {"ORBOS", none, none, none, none, none}},
      {"", {none, none, none, none, none, none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Fields(c.text), c.fields);
  }
}

TEST(FwmMarker, FoundAcrossBlocksAndAfterAStrayAt) {
  Bytes b(3000, 'x');
  std::memcpy(&b[FWM_BLOCK - 2], "@(#)", 4);
  EXPECT_EQ(FWMFindMarker(b.data(), b.size(), 0), FWM_BLOCK - 2);
  EXPECT_EQ(FWMFindMarker(b.data(), b.size(), FWM_BLOCK + 1), -1);
  std::memcpy(&b[2000], "@@(#)", 5);
  EXPECT_EQ(FWMFindMarker(b.data(), b.size(), FWM_BLOCK + 1), 2001);
  std::memcpy(&b[2500], "@(@(#)", 6);
  EXPECT_EQ(FWMFindMarker(b.data(), b.size(), 2005), 2502);
  EXPECT_EQ(FWMFindMarker(b.data(), 3, 0), -1);
}

TEST(FwmRead, ModulesInTableOrderWithStateAndColumns) {
  Slot slot(2);  // a BRI card: no line variants
  Bytes image = ImageWith({"ORBOS KERNEL VERSION 4.2 ON K510", "VENDOR TOOLBOX VERSION 1", "PPP LINK VERSION 2.0",
                           "FR LINK VERSION 2.1 ON BOARD FOR HOST WITH NONE", "X.25 PLP V 3 (C) CORVANE"});
  ASSERT_TRUE(slot.Read(image));
  EXPECT_EQ(slot.modules.FirmwareState, static_cast<DWORD>(FWM_IMAGE_STOPPED));
  EXPECT_EQ(Ids(slot.modules), (std::vector<WORD>{0x0013, 0x001B, 0x0015, 0x8020, CFG_NO_MODULE}));
  FWM_NODE* fr = FWMFind(slot.modules.First, 0x001B);
  ASSERT_NE(fr, nullptr);
  EXPECT_EQ(fr->Row, 1);
  EXPECT_STREQ(fr->Protocol.Field[0], "FR LINK");
  EXPECT_STREQ(fr->Protocol.Field[4], "NONE");
  EXPECT_EQ(fr->Protocol.State, static_cast<DWORD>(FWM_MODULE_STOPPED));
  // Found under the alternate id as well.
  EXPECT_EQ(FWMFind(slot.modules.First, 0x001A), fr);
  EXPECT_EQ(FWMFind(slot.modules.First, 0x0024), nullptr);
  // Each of the six fields occurs in some module.
  EXPECT_EQ(std::vector<INT>(slot.modules.Column, slot.modules.Column + 6), (std::vector<INT>{0, 1, 2, 3, 4, 5}));

  ASSERT_TRUE(slot.Read(ImageWith({"PPP AUTH VERSION 2.0", "LAPB FRAME (C) X"})));
  EXPECT_EQ(std::vector<INT>(slot.modules.Column, slot.modules.Column + 6),
            (std::vector<INT>{0, 1, -1, -1, -1, 2}));
}

TEST(FwmRead, RunningBoardStateFollowsTheArchiveAttribute) {
  Slot slot(2, /*running=*/1);
  Bytes image = ImageWith({"ISDN Q931 VERSION 1"});
  ASSERT_TRUE(slot.Read(image, 0, TRUE));
  EXPECT_EQ(slot.modules.FirmwareState, static_cast<DWORD>(FWM_IMAGE_CHANGED));
  ASSERT_TRUE(slot.Read(image, 0, FALSE));
  EXPECT_EQ(slot.modules.FirmwareState, static_cast<DWORD>(FWM_IMAGE_RUNNING));
  EXPECT_EQ(slot.modules.First->Protocol.State, static_cast<DWORD>(FWM_MODULE_RUNNING));
}

TEST(FwmRead, FilesWithoutKnownModulesAreNoImages) {
  Slot slot(2);
  // The version keyword's blank ends the name field: "PPP" is not "PPP ".
  EXPECT_FALSE(slot.Read(ImageWith({"FR VERSION 1", "PPP VERSION 2.0", "SOMETHING ELSE"})));
  EXPECT_EQ(slot.modules.FirmwareState, static_cast<DWORD>(FWM_NOT_IMAGE));
  EXPECT_EQ(Ids(slot.modules), (std::vector<WORD>{CFG_NO_MODULE, CFG_NO_MODULE, CFG_NO_MODULE}));
  EXPECT_FALSE(slot.Read(Bytes(5000, 0x41)));
  EXPECT_EQ(slot.modules.First, nullptr);
  EXPECT_FALSE(FWMReadFirmwareImage(&slot.card, nullptr, 0, 0, FALSE));
}

TEST(FwmRead, TextIsCutAt127CharactersAndAtTheImageEnd) {
  Slot slot(2);
  std::string longText = "DDS LINE VERSION 1 WITH " + std::string(200, 'P');
  Bytes image = ImageWith({longText});
  std::string tail = "@(#)LS SERIAL V 9";  // the image ends inside the text
  image.insert(image.end(), tail.begin(), tail.end());
  ASSERT_TRUE(slot.Read(image));
  FWM_NODE* dds = FWMFind(slot.modules.First, 0x0023);
  ASSERT_NE(dds, nullptr);
  EXPECT_EQ(std::strlen(dds->Protocol.Field[4]), 127u - std::strlen("DDS LINE VERSION 1 WITH "));
  FWM_NODE* ls = FWMFind(slot.modules.First, 0x0019);
  ASSERT_NE(ls, nullptr);
  EXPECT_STREQ(ls->Protocol.Field[1], "9");
}

int g_loads = 0, g_copies = 0, g_frees = 0;

TEST(FwmList, CopyRebasesFieldsAndNetworkListsFollowTheirRow) {
  g_loads = g_copies = g_frees = 0;
  CFGSetModuleNetworks(
      1, nullptr, [](void* dst, const void* src) -> BOOL { ++g_copies; *static_cast<void**>(dst) = *static_cast<void* const*>(src); return TRUE; },
      [](void* head) { ++g_frees; *static_cast<void**>(head) = nullptr; },
      [](void* head, CARD_SLOT*) -> BOOL { ++g_loads; *static_cast<void**>(head) = &g_loads; return TRUE; });
  {
    Slot slot(2);
    ASSERT_TRUE(slot.Read(ImageWith({"FR LINK VERSION 2.1 ON BOARD", "PPP LINK VERSION 2"})));
    EXPECT_EQ(g_loads, 1);
    FWM_LIST copy{};
    FWMFreeList(&copy);
    ASSERT_TRUE(FWMCopyList(&copy, &slot.modules));
    EXPECT_EQ(g_copies, 1);
    EXPECT_EQ(copy.FirmwareState, slot.modules.FirmwareState);
    FWM_NODE* a = FWMFind(copy.First, 0x001B);
    FWM_NODE* b = FWMFind(slot.modules.First, 0x001B);
    ASSERT_NE(a, b);
    EXPECT_STREQ(a->Protocol.Field[2], "BOARD");
    EXPECT_GE(a->Protocol.Field[2], a->Protocol.Text);
    EXPECT_LT(a->Protocol.Field[2], a->Protocol.Text + CFGC_PROTOCOL_TEXT);
    EXPECT_EQ(a->Networks, &g_loads);
    FWMFreeList(&copy);
    EXPECT_EQ(g_frees, 1);
    EXPECT_EQ(copy.First, nullptr);
    EXPECT_EQ(copy.Column[3], -1);
  }
  EXPECT_EQ(g_frees, 2);
  CFGSetModuleNetworks(1, nullptr, nullptr, nullptr, nullptr);
}

TEST(FwmList, SortKeepsEveryNode) {
  FWM_LIST list{};
  FWMFreeList(&list);
  for (WORD id : std::vector<WORD>{CFG_NO_MODULE, 0x0019, 0x0013, 0x0019}) {
    FWM_NODE* n = FWMAppend(&list, nullptr);
    n->Protocol.ModuleId = id;
    n->Row = CFGFindModuleById(id);
  }
  FWMSort(&list);
  EXPECT_EQ(Ids(list), (std::vector<WORD>{0x0013, 0x0019, CFG_NO_MODULE, 0x0019}));
  FWM_NODE* last = list.First;
  while (last->Next) last = last->Next;
  EXPECT_EQ(last->Prev->Protocol.ModuleId, CFG_NO_MODULE);
  EXPECT_EQ(FWMCount(&list), 4u);
  FWMUnlink(&list, list.First, TRUE);
  EXPECT_EQ(list.First->Prev, nullptr);
  FWMFreeList(&list);
}

struct FakeStore {
  struct Object {
    DWORD status, code;
    Bytes bytes;
  };
  std::map<DWORD, std::map<std::string, Object>> kinds;
  bool failList = false;
  int opens = 0, closes = 0;
  FWM_STORE api{};
  FakeStore() {
    api.Context = this;
    api.Open = [](void* c) -> BOOL { return ++static_cast<FakeStore*>(c)->opens; };
    api.Close = [](void* c) { ++static_cast<FakeStore*>(c)->closes; };
    api.List = [](void* c, DWORD, DWORD kind, std::vector<std::string>* names) -> BOOL {
      auto* self = static_cast<FakeStore*>(c);
      if (self->failList) return FALSE;
      for (auto& [name, o] : self->kinds[kind]) names->push_back(name);
      return TRUE;
    };
    api.Status = [](void* c, DWORD, DWORD kind, const char* name, DWORD* status, DWORD* code, DWORD* size) -> BOOL {
      auto& o = static_cast<FakeStore*>(c)->kinds[kind].at(name);
      *status = o.status;
      *code = o.code;
      *size = static_cast<DWORD>(o.bytes.size());
      return TRUE;
    };
    api.Read = [](void* c, DWORD, DWORD kind, const char* name, DWORD, Bytes* out) -> BOOL {
      *out = static_cast<FakeStore*>(c)->kinds[kind].at(name).bytes;
      return TRUE;
    };
  }
};

TEST(FwmLoadStates, FailedObjectsMarkTheirModule) {
  Bytes svr(20, 0);
  svr[16] = 0x19;  // serial line
  Bytes profile(30, 0);
  profile[22] = 0x00;
  profile[23] = 0x12;  // the X.25 module's alternate id
  Bytes isdnProfile(30, 0);
  isdnProfile[23] = 0x10;
  FakeStore store;
  store.kinds[FWM_KIND_SVR]["LS___PORT"] = {0x10000000, 0x020301, svr};
  store.kinds[FWM_KIND_PROFILE]["PX25B_CFGC_0001"] = {0x20000123, 0x020101, profile};
  // Never loaded on purpose, or loaded well: no mark.
  store.kinds[FWM_KIND_PROFILE]["PISDN_CFGC_0001"] = {0x10000000, 0x420101, isdnProfile};
  store.kinds[FWM_KIND_PROFILE]["PISDN_CFGC_0002"] = {0, 0x020101, isdnProfile};

  Slot slot(2, /*running=*/1);
  slot.card.Store = &store.api;
  ASSERT_TRUE(slot.Read(ImageWith({"X.25 PLP VERSION 1", "LS SERIAL VERSION 1", "ISDN Q931 VERSION 1"})));
  EXPECT_EQ(FWMFind(slot.modules.First, 0x0013)->Protocol.State, static_cast<DWORD>(FWM_MODULE_FAILED));
  EXPECT_EQ(FWMFind(slot.modules.First, 0x0019)->Protocol.State, static_cast<DWORD>(FWM_MODULE_FAILED));
  EXPECT_EQ(FWMFind(slot.modules.First, 0x0010)->Protocol.State, static_cast<DWORD>(FWM_MODULE_RUNNING));
  EXPECT_EQ(store.opens, store.closes);

  store.failList = true;
  ASSERT_TRUE(slot.Read(ImageWith({"X.25 PLP VERSION 1"})));
  EXPECT_EQ(slot.modules.First->Protocol.State, static_cast<DWORD>(FWM_MODULE_RUNNING));

  Slot stopped(2, 0);
  stopped.card.Store = &store.api;
  int opens = store.opens;
  ASSERT_TRUE(stopped.Read(ImageWith({"X.25 PLP VERSION 1"})));
  EXPECT_EQ(stopped.modules.First->Protocol.State, static_cast<DWORD>(FWM_MODULE_STOPPED));
  EXPECT_EQ(store.opens, opens);
}

TEST(FwmLineVariants, ChoiceByCardTypeFlagsAndImage) {
  struct Case {
    DWORD row;
    BYTE flags;
    BOOL image, atm;
    FWM_VARIANT_STEP step;
    DWORD variant;
  } cases[] = {
      // One-port PRI types with an ATM image.
      {9, 0x10, FALSE, FALSE, FWM_STEP_SET, 0},
      {10, 0x40, FALSE, FALSE, FWM_STEP_SET, 1},
      {13, 0x80, FALSE, FALSE, FWM_STEP_SET, 2},
      {14, 0x00, FALSE, FALSE, FWM_STEP_NONE, 0},
      {9, 0x20, TRUE, TRUE, FWM_STEP_EMPTY_AND_SET, 0},
      {9, 0xC0, TRUE, TRUE, FWM_STEP_SET, 2},
      {9, 0x40, TRUE, TRUE, FWM_STEP_SET, 1},
      {9, 0x00, TRUE, TRUE, FWM_STEP_SET, 1},
      {10, 0x40, TRUE, FALSE, FWM_STEP_EMPTY_AND_SET, 1},
      {10, 0x80, TRUE, FALSE, FWM_STEP_SET, 2},
      {10, 0x10, TRUE, FALSE, FWM_STEP_DERIVE, 0},
      // Two-port and K511 PRI types.
      {11, 0x80, TRUE, FALSE, FWM_STEP_SET, 2},
      {12, 0x40, TRUE, TRUE, FWM_STEP_DERIVE, 0},
      {15, 0x00, FALSE, FALSE, FWM_STEP_DERIVE, 0},
      {18, 0xFF, TRUE, FALSE, FWM_STEP_SET, 2},
      {19, 0x00, TRUE, FALSE, FWM_STEP_DERIVE, 0},
      // Everything else keeps its variant.
      {2, 0xFF, TRUE, TRUE, FWM_STEP_NONE, 0},
      {0, 0x40, FALSE, FALSE, FWM_STEP_NONE, 0},
      {16, 0x80, TRUE, FALSE, FWM_STEP_NONE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + " flags " + std::to_string(c.flags));
    FWM_VARIANT_CHOICE choice = FWMChooseLineVariant(c.row, c.flags, c.image, c.atm);
    EXPECT_EQ(choice.Step, c.step);
    if (c.step == FWM_STEP_SET || c.step == FWM_STEP_EMPTY_AND_SET) {
      EXPECT_EQ(choice.Variant, c.variant);
    }
  }
}

TEST(FwmLineVariants, AtmFlagEmptiesAnIsdnImageAndSetsEveryPort) {
  Slot slot(9);
  slot.lineVariant = 0;
  EXPECT_FALSE(slot.Read(ImageWith({"ISDN Q931 VERSION 1", "ORBOS KERNEL V 1"}), 0x40));
  EXPECT_EQ(slot.modules.First, nullptr);
  EXPECT_EQ(slot.lineVariant, 1u);
  EXPECT_EQ(slot.ports.record[0], 1u);
  EXPECT_EQ(slot.ports.calls, (std::vector<std::string>{"free", "load 11"}));
}

TEST(FwmLineVariants, PortStoredForAMissingModuleIsSwitchedAndWrittenBack) {
  Slot slot(11);  // two ports
  slot.ports.stored[0] = 0;
  slot.ports.stored[1] = 2;
  slot.ports.record[0] = 0;
  slot.ports.record[1] = 2;
  ASSERT_TRUE(slot.Read(ImageWith({"ISDN Q931 VERSION 1"})));
  EXPECT_EQ(slot.lineVariant, 0u);
  EXPECT_EQ(slot.changed, 1u);
  EXPECT_EQ(slot.ports.record[1], 0u);
  EXPECT_EQ(slot.ports.stored[1], 0u);
  EXPECT_EQ(slot.ports.calls, (std::vector<std::string>{"load 00", "free", "load 11", "write 1=0"}));
}

TEST(FwmLineVariants, DerivedVariantsWithBothModulesKeepTheStoredChoice) {
  Slot slot(19);
  slot.ports.stored[0] = 2;
  slot.ports.stored[1] = 2;
  ASSERT_TRUE(slot.Read(ImageWith({"ISDN Q931 VERSION 1", "DDS LINE VERSION 1"})));
  EXPECT_EQ(slot.lineVariant, 2u);
  EXPECT_EQ(slot.changed, 0u);
  EXPECT_EQ(slot.ports.record[0], 2u);
  EXPECT_EQ(slot.ports.record[1], 2u);

  // Neither line module: every port falls back to ISDN without touching the stored choice.
  Slot bare(19);
  bare.ports.stored[1] = 2;
  bare.ports.record[1] = 2;
  ASSERT_TRUE(bare.Read(ImageWith({"ORBOS KERNEL VERSION 1"})));
  EXPECT_EQ(bare.lineVariant, 0u);
  EXPECT_EQ(bare.ports.record[1], 0u);
  EXPECT_EQ(bare.ports.stored[1], 2u);

  // All ports on ATM: the card stays on the ATM variant.
  Slot atm(12);
  atm.lineVariant = 0;
  atm.ports.stored[0] = atm.ports.stored[1] = 1;
  atm.ports.record[0] = atm.ports.record[1] = 1;
  ASSERT_TRUE(atm.Read(ImageWith({"ISDN Q931 VERSION 1", "ATM CELL VERSION 1"})));
  EXPECT_EQ(atm.lineVariant, 1u);
}

}  // namespace
