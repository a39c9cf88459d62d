// Port parameter profiles without a board store: the defaults of every port
// kind byte for byte, the names, the line selection records, the editing seam.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agenda/ports.h"
#include "agenda/store.h"
#include "testsupport/machine_root.h"
#include "win32/error.h"

namespace {

std::unique_ptr<CARD_SLOT> Card(DWORD typeId, DWORD n = 0) {
  auto s = std::make_unique<CARD_SLOT>();
  std::memset(s.get(), 0, sizeof *s);
  s->Card.Slot = n;
  s->Card.State = 2;
  s->TypeIndex = static_cast<DWORD>(CFGFindCardType(typeId));
  return s;
}

// The profile as the store keeps it: name field, module byte, tag list.
std::vector<BYTE> Bytes(const PPF_PORT& r, DWORD i) {
  return std::vector<BYTE>(r.Buffer[i], r.Buffer[i] + r.Length[i]);
}
std::vector<BYTE> Record(const char* name, const std::vector<BYTE>& body) {
  std::vector<BYTE> b(AGD_NAME + body.size(), 0);
  std::memcpy(b.data(), name, std::strlen(name));
  for (size_t i = 0; i < body.size(); ++i) b[AGD_NAME + i] = body[i];
  return b;
}

struct Freed {
  CARD_SLOT* s;
  ~Freed() { PPFFreeCard(s); }
};

TEST(PortDefaults, EveryPortKindByteForByte) {
  struct Case {
    DWORD type;
    DWORD kind, port, variant;
    const char* name0;
    std::vector<BYTE> first;
    const char* name1;
    std::vector<BYTE> second;
  };
  const std::vector<Case> cases = {
      {0x9008, CFG_KIND_SR, 0, 0, "LS___PORT", {0x19, 0x03, 1, 0x03, 0x04, 1, 0x01}, nullptr, {}},
      {0x9006, CFG_KIND_BRI, 2, 0, "ISDN_PORT_BRI2",
       {0x10, 0x11, 0x05, 0x02, 0x21, 0x01, 0x00, 0x00, 0x15, 0x02, 0x02, 0x00}, "S16__PORT_BRI2", {0x18}},
      {0x9003, CFG_KIND_BRI, 1, 0, "ISDN_PORT_BRI1",
       {0x10, 0x11, 0x05, 0x01, 0x20, 0x01, 0x00, 0x00, 0x15, 0x02, 0x01, 0x00}, "S16__PORT_BRI1", {0x18}},
      {0x9013, CFG_KIND_PRI, 1, 0, "ISDN_PORT_PRI1",
       {0x10, 0x11, 5, 1, 0x30, 0x01, 0x00, 0x02, 0x13, 3, 1, 0, 0, 0x15, 2, 1, 0}, "CSU__PORT_PRI1",
       {0xFF, 0x03, 2, 0x00, 0x10}},
      {0x9010, CFG_KIND_PRI, 0, 1, "ATM__PORT_PRI0",
       {0x24, 0x11, 0x2B, 0x01, 1, 0,    0x04, 1,    0x02, 0x0C, 4, 0,    0, 0,    0,    0x0D,
        2,    0,    0,    0x0E, 4, 0,    0,    0, 5, 0x03, 1,    0x01, 0x06, 1, 0x01, 0x07, 1,
        0x02, 0x05, 1,    0x01, 0x08, 1, 0x01, 0x09, 1,    0x01, 0x0A, 1,    0x01},
       "CSU__PORT_PRI0", {0xFF}},
      {0x9033, CFG_KIND_PRI, 1, 2, "DDS__PORT_PRI1",
       {0x23, 0x11, 0x1F, 0x01, 1, 1, 0x04, 1, 0x02, 0x03, 1, 0x01, 0x06, 1, 0x01, 0x07, 1, 0x02,
        0x05, 1,    0x01, 0x08, 1, 0x01, 0x09, 1, 0x01, 0x0A, 1, 0x01, 0x0F, 2, 0x10, 0x00, 0x11,
        0x0F, 0x01, 1,    1,    0x10, 1, 0x00, 0x12, 1, 0x02, 0x11, 4, 0x00, 0xFF, 0xFF, 0xFF},
       "CSU__PORT_PRI1", {0xFF, 0x03, 2, 0x00, 0x23}},
      {0x9033, CFG_KIND_DM, 0, 0, "DM___PORT", {0x22, 0x05, 3, 0x06, 0x01, 0x00}, nullptr, {}},
      {0x9027, CFG_KIND_DM, 0, 0, "DM___PORT", {0x22, 0x05, 3, 0x06, 0x01, 0x01}, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name0);
    auto s = Card(c.type);
    Freed f{s.get()};
    s->Ports[c.kind][c.port].Variant = c.variant;
    PPFLoadPort(nullptr, s.get(), FALSE, FALSE, c.kind, c.port);
    const PPF_PORT& r = s->Ports[c.kind][c.port];
    EXPECT_EQ(r.Changed, 1u) << "defaults are to be written";
    ASSERT_NE(r.Buffer[0], nullptr);
    EXPECT_EQ(r.Capacity[0], PPF_CAPACITY);
    EXPECT_EQ(Bytes(r, 0), Record(c.name0, c.first));
    if (c.name1) {
      ASSERT_NE(r.Buffer[1], nullptr);
      EXPECT_EQ(Bytes(r, 1), Record(c.name1, c.second));
    } else {
      EXPECT_EQ(r.Buffer[1], nullptr);
    }
  }
}

TEST(PortDefaults, ABasicRatePortOnAUInterfaceCardIs28BytesLong) {
  auto s = Card(0x9006);
  Freed f{s.get()};
  PPFLoadPort(nullptr, s.get(), FALSE, FALSE, CFG_KIND_BRI, 2);
  EXPECT_EQ(s->Ports[CFG_KIND_BRI][2].Length[0], 28u);
}

TEST(PortDefaults, TheSerialPortsShareOneRecordSizedByTheirCount) {
  auto s = Card(0x900C);  // one serial port and one basic-rate port
  Freed f{s.get()};
  ASSERT_TRUE(PPFLoadCard(s.get(), FALSE, FALSE));  // no host API: the defaults
  EXPECT_EQ(PPFRecord(s.get(), CFG_KIND_SR, 3), &s->Ports[CFG_KIND_SR][0]) << "port 0's record serves them all";
  ASSERT_NE(s->Ports[CFG_KIND_BRI][0].Buffer[0], nullptr);
  EXPECT_EQ(s->Ports[CFG_KIND_BRI][1].Buffer[0], nullptr) << "the card has one basic-rate port";
  // The name of a shared row carries no port number.
  char name[AGD_NAME];
  ASSERT_TRUE(PPFProfileName(s.get(), CFG_KIND_SR, 2, 0, name));
  EXPECT_STREQ(name, "LS___PORT");
  PPFFreeCard(s.get());
  PPFLoadPort(nullptr, s.get(), TRUE, FALSE, CFG_KIND_SR, 0);
  EXPECT_EQ(Bytes(s->Ports[CFG_KIND_SR][0], 0), Record("LS___PORT", {0x19, 0x03, 1, 0x03, 0x04, 1, 0x01}));
  PPFLoadPort(nullptr, s.get(), TRUE, FALSE, CFG_KIND_SR, 1);
  EXPECT_EQ(s->Ports[CFG_KIND_SR][1].Buffer[0], nullptr) << "nothing built for the other ports";
}

TEST(PortDefaults, KindsWithoutProfilesAndUnknownCardsGetNone) {
  auto s = Card(0x9013);
  Freed f{s.get()};
  for (DWORD kind : {static_cast<DWORD>(CFG_KIND_PSTN), static_cast<DWORD>(CFG_KIND_ADSL)}) {
    PPFLoadPort(nullptr, s.get(), TRUE, FALSE, kind, 0);
    EXPECT_EQ(s->Ports[kind][0].Buffer[0], nullptr);
  }
  s->Ports[CFG_KIND_SR][0].Variant = CFG_VARIANT_ATM;  // not configurable in that variant
  PPFLoadPort(nullptr, s.get(), TRUE, FALSE, CFG_KIND_SR, 0);
  EXPECT_EQ(s->Ports[CFG_KIND_SR][0].Buffer[0], nullptr);
  s->TypeIndex = 0;
  EXPECT_FALSE(PPFLoadCard(s.get(), TRUE, FALSE));
  EXPECT_FALSE(PPFLoadPortOpen(s.get(), TRUE, FALSE, CFG_KIND_PRI, 0));
}

// A primary-rate port given the leased line, or ATM, keeps the line its
// ISDN profile runs on (record 17, byte 1, bit 6: T1), DS1 settings and full
// bandwidth of that line included.
TEST(PortDefaults, ALeasedLineOrAtmPortKeepsTheLineOfThePortsIsdnProfile) {
  struct Case {
    const char* line;
    DWORD type, variant;
    BYTE isdnConfig;  // byte 1 of the ISDN software config
    const char* name;
    std::vector<BYTE> profile;
  } cases[] = {
      {"leased line, E1, ETSI", 0x9013, CFG_VARIANT_LEASED, 0x30, "DDS__PORT_PRI0",
       {0x23, 0x11, 0x1F, 0x01, 1,    0,    0x04, 1, 0x01, 0x03, 1, 0x01, 0x06, 1, 0x01, 0x07, 1, 0x01,
        0x05, 1,    0x03, 0x08, 1,    0x01, 0x09, 1, 0x01, 0x0A, 1, 0x01, 0x0F, 2, 0x10, 0x00, 0x11,
        0x0F, 0x01, 1,    0,    0x10, 1,    0x00, 0x12, 1, 0x02, 0x11, 4, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"leased line, T1, NI1", 0x9013, CFG_VARIANT_LEASED, 0x71, "DDS__PORT_PRI0",
       {0x23, 0x11, 0x1F, 0x01, 1,    0,    0x04, 1, 0x02, 0x03, 1, 0x01, 0x06, 1, 0x01, 0x07, 1, 0x02,
        0x05, 1,    0x01, 0x08, 1,    0x01, 0x09, 1, 0x01, 0x0A, 1, 0x01, 0x0F, 2, 0x10, 0x00, 0x11,
        0x0F, 0x01, 1,    0,    0x10, 1,    0x00, 0x12, 1, 0x02, 0x11, 4, 0x00, 0xFF, 0xFF, 0xFF}},
      // The whole line (slots mask 0) on E1: line type 1, HDB3, CRC4.
      {"ATM, E1, ETSI", 0x9010, CFG_VARIANT_ATM, 0x30, "ATM__PORT_PRI0",
       {0x24, 0x11, 0x2B, 0x01, 1, 0,    0x04, 1,    0x01, 0x0C, 4, 0,    0, 0,    0,    0x0D,
        2,    0,    0,    0x0E, 4, 0,    0,    0, 5, 0x03, 1,    0x01, 0x06, 1, 0x01, 0x07, 1,
        0x01, 0x05, 1,    0x03, 0x08, 1, 0x01, 0x09, 1,    0x01, 0x0A, 1,    0x01}},
      {"ATM, T1, NI1", 0x9010, CFG_VARIANT_ATM, 0x71, "ATM__PORT_PRI0",
       {0x24, 0x11, 0x2B, 0x01, 1, 0,    0x04, 1,    0x02, 0x0C, 4, 0,    0, 0,    0,    0x0D,
        2,    0,    0,    0x0E, 4, 0,    0,    0, 5, 0x03, 1,    0x01, 0x06, 1, 0x01, 0x07, 1,
        0x02, 0x05, 1,    0x01, 0x08, 1, 0x01, 0x09, 1,    0x01, 0x0A, 1,    0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto s = Card(c.type);
    Freed f{s.get()};
    PPFLoadPort(nullptr, s.get(), FALSE, FALSE, CFG_KIND_PRI, 0);
    PPF_PORT& r = s->Ports[CFG_KIND_PRI][0];
    ASSERT_EQ(r.Buffer[0][PPF_HEAD], 0x11);
    r.Buffer[0][PPF_HEAD + 3] = c.isdnConfig;
    // As the Line Properties dialog, or the firmware's identification, switches it.
    r.Variant = c.variant;
    PPFFreePort(&r);
    PPFLoadPort(nullptr, s.get(), TRUE, TRUE, CFG_KIND_PRI, 0);
    EXPECT_EQ(Bytes(r, 0), Record(c.name, c.profile));
  }
}

TEST(LineSelection, VariantAndShowFlagInTheSecondProfile) {
  auto s = Card(0x9013);
  Freed f{s.get()};
  PPFLoadPort(nullptr, s.get(), FALSE, FALSE, CFG_KIND_PRI, 0);
  EXPECT_EQ(PPFGetLineVariant(s.get(), CFG_KIND_PRI, 0), static_cast<DWORD>(CFG_VARIANT_ISDN));
  PPF_PORT& r = s->Ports[CFG_KIND_PRI][0];
  r.Changed = 0;
  ASSERT_TRUE(PPFSetLineVariant(s.get(), CFG_KIND_PRI, 0, CFG_VARIANT_LEASED));
  EXPECT_EQ(r.Changed, 1u);
  EXPECT_EQ(Bytes(r, 1), Record("CSU__PORT_PRI0", {0xFF, 0x03, 2, 0x00, 0x23}));
  EXPECT_EQ(PPFGetLineVariant(s.get(), CFG_KIND_PRI, 0), static_cast<DWORD>(CFG_VARIANT_LEASED));
  EXPECT_FALSE(PPFSetLineVariant(s.get(), CFG_KIND_PRI, 0, CFG_VARIANT_ATM)) << "ATM is never written";
  EXPECT_EQ(PPFGetLineVariant(s.get(), CFG_KIND_PRI, 0), static_cast<DWORD>(CFG_VARIANT_LEASED));

  ASSERT_TRUE(PPFSetShowLineDialog(s.get(), CFG_KIND_PRI, 0, 0));
  EXPECT_EQ(Bytes(r, 1), Record("CSU__PORT_PRI0", {0xFF, 0x03, 2, 0x00, 0x23, 0x04, 1, 0x00}));
  // Without both the ISDN and the leased line module in the firmware the
  // dialog is not offered, whatever the profile says.
  EXPECT_EQ(PPFGetShowLineDialog(s.get(), CFG_KIND_PRI, 0), 0u);
  for (const char* text : {"ISDN VERSION 1", "DDS VERSION 1"}) {
    FWM_NODE* n = FWMAppend(&s->Modules, nullptr);
    std::snprintf(n->Protocol.Text, sizeof n->Protocol.Text, "%s", text);
    n->Row = CFGFindModule(text);
    n->Protocol.ModuleId = CFGModule(static_cast<DWORD>(n->Row))->ModuleId;
  }
  EXPECT_EQ(PPFGetShowLineDialog(s.get(), CFG_KIND_PRI, 0), 0u) << "tag 4 says 0";
  ASSERT_TRUE(PPFSetShowLineDialog(s.get(), CFG_KIND_PRI, 0, 1));
  EXPECT_EQ(PPFGetShowLineDialog(s.get(), CFG_KIND_PRI, 0), 1u);
  EXPECT_EQ(r.ShowLineDialog, 1u);
  FWMFreeList(&s->Modules);
}

// The editing seam: the editor gets the tag lists behind the 17-byte heads,
// its changes come back into the record.
TEST(PortEditing, TheEditorWorksOnTheTagListsAndMarksTheRecord) {
  static PPF_EDIT_PROFILE seen[2];
  static bool secondGiven;
  PPFSetPortEditor(PPF_EDITOR_ISDN, [](HWND, PPF_EDIT_PROFILE* a, PPF_EDIT_PROFILE* b) -> INT {
    seen[0] = *a;
    secondGiven = b != nullptr;
    if (b) seen[1] = *b;
    a->Data[a->Used] = 0x16;  // one record more: tag 0x16, length 1, value 7
    a->Data[a->Used + 1] = 1;
    a->Data[a->Used + 2] = 7;
    a->Used = static_cast<WORD>(a->Used + 3);
    a->Changed = 1;
    return 1;
  });
  auto s = Card(0x9003);
  Freed f{s.get()};
  PPFLoadPort(nullptr, s.get(), FALSE, FALSE, CFG_KIND_BRI, 1);
  PPF_PORT& r = s->Ports[CFG_KIND_BRI][1];
  r.Changed = 0;
  DWORD before = r.Length[0];
  EXPECT_EQ(PPFEditPort(nullptr, s.get(), CFG_KIND_BRI, 1, FALSE), 1);
  EXPECT_TRUE(secondGiven);
  EXPECT_EQ(seen[0].Data, r.Buffer[0] + PPF_HEAD);
  EXPECT_EQ(seen[0].Used, before - PPF_HEAD);
  EXPECT_EQ(seen[0].Capacity, PPF_CAPACITY - PPF_HEAD);
  EXPECT_EQ(seen[0].Flags, 0x100F0100u);
  EXPECT_STREQ(seen[0].Title, "ISDN BRI Port [1] Properties ");
  EXPECT_EQ(seen[1].Title, nullptr);
  EXPECT_EQ(r.Length[0], before + 3);
  EXPECT_EQ(r.Changed, 1u);
  PPFSetPortEditor(PPF_EDITOR_ISDN, nullptr);
  // No editor linked in: nothing edited.
  EXPECT_EQ(PPFEditPort(nullptr, s.get(), CFG_KIND_BRI, 1, FALSE), 0);
}

}  // namespace

namespace {

struct LineDialog {
  static inline INT answer = 1;
  static inline DWORD variant = 0, show = 1;
  static inline int shown = 0;
  static INT Run(HWND, DWORD, DWORD, DWORD, DWORD* v, DWORD* s) {
    ++shown;
    if (answer == 1) {
      *v = variant;
      *s = show;
    }
    return answer;
  }
};
struct Editor {
  static inline int opened = 0;
  static inline DWORD flags = 0;
  static INT Run(HWND, PPF_EDIT_PROFILE* profile, PPF_EDIT_PROFILE*) {
    flags = profile->Flags;
    return ++opened, 1;
  }
};

class LineProperties : public ::testing::Test {
 protected:
  // Loading a card asks the machine's store: this one's, never the user's.
  orb::test::TempMachineRoot root;

  void SetUp() override {
    PPFSetLineDialog(LineDialog::Run);
    for (DWORD e : {PPF_EDITOR_ISDN, PPF_EDITOR_DDS}) PPFSetPortEditor(e, Editor::Run);
    LineDialog::shown = Editor::opened = 0;
    LineDialog::answer = 1;
    PPFLoadCard(s.get(), FALSE, FALSE);
  }
  void TearDown() override {
    PPFSetLineDialog(nullptr);
    for (DWORD e : {PPF_EDITOR_ISDN, PPF_EDITOR_DDS}) PPFSetPortEditor(e, nullptr);
    PPFFreeCard(s.get());
  }
  std::unique_ptr<CARD_SLOT> s = Card(0x9013);
};

TEST_F(LineProperties, TheDialogComesOnlyWhenAskedForOrFlagged) {
  s->Ports[CFG_KIND_PRI][0].ShowLineDialog = 0;
  EXPECT_EQ(PPFEditPort(nullptr, s.get(), CFG_KIND_PRI, 0, FALSE), 1);
  EXPECT_EQ(LineDialog::shown, 0);
  EXPECT_EQ(Editor::opened, 1);
  // Asked for with nothing changed: the editor does not open.
  LineDialog::variant = CFG_VARIANT_ISDN;
  LineDialog::show = 0;
  EXPECT_EQ(PPFEditPort(nullptr, s.get(), CFG_KIND_PRI, 0, TRUE), 0);
  EXPECT_EQ(LineDialog::shown, 1);
  EXPECT_EQ(Editor::opened, 1);
  // Cancel keeps the line settings, and the editor still opens.
  LineDialog::answer = ERROR_CANCELLED;
  LineDialog::variant = CFG_VARIANT_LEASED;
  EXPECT_EQ(PPFEditPort(nullptr, s.get(), CFG_KIND_PRI, 0, TRUE), 1);
  EXPECT_EQ(Editor::opened, 2);
  EXPECT_EQ(s->Ports[CFG_KIND_PRI][0].Variant, static_cast<DWORD>(CFG_VARIANT_ISDN));
}

// The ISDN port editor gets its switch type, SPIDs and directory numbers
// locked (the platform's ISDN configuration gives them); the leased-line
// editor, whose same bits are its channel arrows, frame size and DS1
// button, gets only the line standard locked.
TEST_F(LineProperties, OnlyTheIsdnPortEditorGetsItsNetworkFieldsLocked) {
  s->Ports[CFG_KIND_PRI][0].ShowLineDialog = 0;
  EXPECT_EQ(PPFEditPort(nullptr, s.get(), CFG_KIND_PRI, 0, FALSE), 1);
  EXPECT_EQ(Editor::flags, 0x100F0100u) << "ISDN PRI";
  LineDialog::variant = CFG_VARIANT_LEASED;
  LineDialog::show = 1;
  EXPECT_EQ(PPFEditPort(nullptr, s.get(), CFG_KIND_PRI, 1, TRUE), 1);
  EXPECT_EQ(Editor::flags, 0x10000100u) << "T1/E1 leased line";
  EXPECT_EQ(Editor::opened, 2);
}

TEST_F(LineProperties, ANewVariantRebuildsThePortAndTheCardsVariant) {
  static int invalidated = 0;
  PPF_INTERFACE hooks = {nullptr, [] { ++invalidated; }};
  PPFSetInterface(&hooks);
  LineDialog::variant = CFG_VARIANT_LEASED;
  LineDialog::show = 1;
  EXPECT_EQ(PPFEditPort(nullptr, s.get(), CFG_KIND_PRI, 1, TRUE), 1);
  const PPF_PORT& r = s->Ports[CFG_KIND_PRI][1];
  EXPECT_EQ(r.Variant, static_cast<DWORD>(CFG_VARIANT_LEASED));
  EXPECT_STREQ(reinterpret_cast<const char*>(r.Buffer[0]), "DDS__PORT_PRI1");
  EXPECT_EQ(PPFGetLineVariant(s.get(), CFG_KIND_PRI, 1), static_cast<DWORD>(CFG_VARIANT_LEASED));
  EXPECT_EQ(r.Changed, 1u);
  EXPECT_EQ(s->LineVariant, 3u) << "port 0 is still ISDN";
  EXPECT_EQ(invalidated, 1);
  EXPECT_EQ(Editor::opened, 1);
  PPFSetInterface(nullptr);
}

}  // namespace
