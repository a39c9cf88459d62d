// The Call Setup's stacks against a store kept by the test: reading, the
// editable cells, the rebuilt profiles, the order of a save, the list texts,
// and the call manager's listening stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "callsetup/callmgr.h"
#include "callsetup/stacks.h"
#include "fake_store.h"
#include "setuplib/tlv.h"

namespace {

using Bytes = std::vector<BYTE>;

// ISDN_FILTER_BUF holding the given elements.
Bytes Filter(const Bytes& elements) {
  Bytes b{CS_TAG_ISDN_FILTER_BUF, static_cast<BYTE>(elements.size())};
  b.insert(b.end(), elements.begin(), elements.end());
  return b;
}
Bytes Element(BYTE id, const Bytes& value) {
  Bytes b{id, static_cast<BYTE>(value.size())};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
const Bytes kCommon = {0x61, 1, 0x00, 0x41, 2, 0xFF, 0xFF};
const Bytes k64k = {0x88, 0x90};
const Bytes kALaw = {0x80, 0x90, 0xA3};
const Bytes kMuLaw = {0x80, 0x90, 0xA1};

// The bearer capability of a stored profile, empty when none.
Bytes BearerOf(const Bytes& tags) {
  Bytes copy = tags;
  BYTE len = 0;
  const BYTE* v = TLVFindNested(copy.data(), CS_TAG_ISDN_FILTER_BUF, CS_IE_BEARER, &len, static_cast<DWORD>(copy.size()));
  return v ? Bytes(v, v + len) : Bytes{};
}

class Stacks : public ::testing::Test {
 protected:
  cstest::UseFakeStore fake;
  cstest::FakeStore& store = fake.store;
  // The call manager's stack of card 1 with one profile accepting 64k calls.
  void OneProfileStack() {
    store.PutProfile(1, "PISDN_CFGC_CM00", Join({kCommon, Filter(Element(4, k64k))}));
    store.cards[1].stacks["SISDN_CFGC_CM00"] = "SISDN_CFGC_CM00=PISDN_CFGC_CM00";
  }
};

TEST_F(Stacks, AStackIsReadWithItsProfilesAndRefusedWhenAnyIsMissing) {
  store.PutProfile(0, "PX0", {1, 1, 7});
  store.PutProfile(0, "PX1", {2, 0});
  store.cards[0].stacks["SX"] = "SX=PX0|PX1";
  CS_STACK s;
  ASSERT_TRUE(CSReadStack("SX", 0, &s));
  EXPECT_STREQ(s.Definition, "SX=PX0|PX1");
  EXPECT_EQ(s.ProfileCount, 2u);
  EXPECT_EQ(s.StoredCount, 2u);
  EXPECT_EQ(s.Profiles[0].TagLength, 3u);
  EXPECT_EQ(s.Profiles[1].TagLength, 2u);
  EXPECT_EQ(Bytes(s.Profiles[0].Buffer + CS_PROFILE_HEAD, s.Profiles[0].Buffer + CS_PROFILE_HEAD + 3), (Bytes{1, 1, 7}));

  store.cards[0].profiles.erase("PX1");
  EXPECT_FALSE(CSReadStack("SX", 0, &s));
  EXPECT_EQ(GetLastError(), GT4_ERR_DATA_NOT_FOUND);
  EXPECT_FALSE(CSReadStack("SNONE", 0, &s));
  store.refuseOpen = true;
  EXPECT_FALSE(CSReadStack("SX", 0, &s));
}

TEST_F(Stacks, DataAndSpeechMakeThreeAlternativeProfilesCopiedFromTheFirst) {
  OneProfileStack();
  CS_STACK s;
  ASSERT_TRUE(CSReadStack("SISDN_CFGC_CM00", 1, &s));
  CS_ISDN_CELL cell;
  ASSERT_TRUE(CSParseIsdnStack(&cell, &s));
  EXPECT_EQ(cell.Present, 1u);
  EXPECT_EQ(std::vector<DWORD>(cell.Bearer, cell.Bearer + 5), (std::vector<DWORD>{1, 0, 0, 0, 0}));
  cell.Bearer[2] = cell.Bearer[3] = 1;  // "Speech"
  ASSERT_TRUE(CSBuildIsdnStack(&cell, &s));
  ASSERT_TRUE(CSSaveStack(1, &s));
  EXPECT_EQ(store.cards[1].stacks["SISDN_CFGC_CM00"],
            "SISDN_CFGC_CM00=PISDN_CFGC_CM00|PISDN_CFGC_CM01|PISDN_CFGC_CM02");
  EXPECT_EQ(BearerOf(store.Tags(1, "PISDN_CFGC_CM00")), k64k);
  EXPECT_EQ(BearerOf(store.Tags(1, "PISDN_CFGC_CM01")), kALaw);
  EXPECT_EQ(BearerOf(store.Tags(1, "PISDN_CFGC_CM02")), kMuLaw);
  // The new profiles are copies of the first: its other tags came along.
  const Bytes copied = store.Tags(1, "PISDN_CFGC_CM02");
  EXPECT_TRUE(std::equal(kCommon.begin(), kCommon.end(), copied.begin()));
  EXPECT_EQ(store.cards[1].profiles["PISDN_CFGC_CM02"][23], 0x10);
}

TEST_F(Stacks, ClearingEveryBearerLeavesOneProfileAndTheDefinitionIsWrittenBeforeTheSurplusGoes) {
  OneProfileStack();
  CS_STACK s;
  CS_ISDN_CELL cell;
  ASSERT_TRUE(CSReadStack("SISDN_CFGC_CM00", 1, &s));
  CSParseIsdnStack(&cell, &s);
  cell.Bearer[2] = cell.Bearer[3] = 1;
  CSBuildIsdnStack(&cell, &s);
  ASSERT_TRUE(CSSaveStack(1, &s));

  ASSERT_TRUE(CSReadStack("SISDN_CFGC_CM00", 1, &s));
  ASSERT_EQ(s.ProfileCount, 3u);
  CSParseIsdnStack(&cell, &s);
  std::fill(cell.Bearer, cell.Bearer + 5, 0u);
  ASSERT_TRUE(CSBuildIsdnStack(&cell, &s));
  EXPECT_EQ(s.ProfileCount, 1u);
  EXPECT_STREQ(s.Definition, "SISDN_CFGC_CM00=PISDN_CFGC_CM00");

  // A definition that cannot be written leaves the profiles it still names.
  store.failCode = CS_WRITE_STACK;
  store.log.clear();
  EXPECT_FALSE(CSSaveStack(1, &s));
  EXPECT_EQ(GetLastError(), store.failStatus);
  EXPECT_EQ(store.cards[1].profiles.count("PISDN_CFGC_CM01"), 1u);
  EXPECT_EQ(store.cards[1].profiles.count("PISDN_CFGC_CM02"), 1u);
  EXPECT_EQ(store.cards[1].stacks["SISDN_CFGC_CM00"],
            "SISDN_CFGC_CM00=PISDN_CFGC_CM00|PISDN_CFGC_CM01|PISDN_CFGC_CM02");

  // Saved again: the definition first, then the surplus profiles deleted.
  store.failCode = 0;
  store.log.clear();
  ASSERT_TRUE(CSSaveStack(1, &s));
  EXPECT_EQ(store.log, (std::vector<std::string>{"100 PISDN_CFGC_CM00", "100104 PISDN_CFGC_CM00",
                                                 "200 SISDN_CFGC_CM00", "100204 SISDN_CFGC_CM00",
                                                 "102 PISDN_CFGC_CM01", "102 PISDN_CFGC_CM02"}));
  EXPECT_EQ(store.cards[1].stacks["SISDN_CFGC_CM00"], "SISDN_CFGC_CM00=PISDN_CFGC_CM00");
  EXPECT_EQ(store.cards[1].profiles.size(), 1u);
  EXPECT_TRUE(BearerOf(store.Tags(1, "PISDN_CFGC_CM00")).empty());
  EXPECT_EQ(s.StoredCount, 1u);
}

TEST_F(Stacks, TheCalledNumberGoesIntoEveryProfileAndOnlyOneToEighteenDigitsAreRead) {
  OneProfileStack();
  CS_STACK s;
  CS_ISDN_CELL cell;
  CSReadStack("SISDN_CFGC_CM00", 1, &s);
  CSParseIsdnStack(&cell, &s);
  cell.Bearer[4] = 1;
  std::strcpy(cell.Number, "0145");
  CSBuildIsdnStack(&cell, &s);
  ASSERT_EQ(s.ProfileCount, 2u);
  for (DWORD p = 0; p < 2; ++p) {
    BYTE len = 0;
    const BYTE* v = TLVFindNested(s.Profiles[p].Buffer + CS_PROFILE_HEAD, CS_TAG_ISDN_FILTER_BUF, CS_IE_CALLED, &len,
                                  s.Profiles[p].TagLength);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Bytes(v, v + len), (Bytes{0x80, '0', '1', '4', '5'}));
  }
  CS_ISDN_CELL back;
  CSParseIsdnStack(&back, &s);
  EXPECT_STREQ(back.Number, "0145");
  EXPECT_EQ(back.Bearer[4], 1u);

  // Nineteen digits stored by another tool are not shown.
  Bytes called{0x80};
  called.insert(called.end(), 19, '7');
  store.PutProfile(2, "PLONG", Filter(Element(0x70, called)));
  store.cards[2].stacks["SLONG"] = "SLONG=PLONG";
  ASSERT_TRUE(CSReadStack("SLONG", 2, &s));
  CSParseIsdnStack(&back, &s);
  EXPECT_STREQ(back.Number, "");
  called.pop_back();
  store.PutProfile(2, "PLONG", Filter(Element(0x70, called)));
  ASSERT_TRUE(CSReadStack("SLONG", 2, &s));
  CSParseIsdnStack(&back, &s);
  EXPECT_EQ(std::string(back.Number), std::string(18, '7'));
}

TEST_F(Stacks, AStackWithoutProfilesIsNeitherBuiltNorWritten) {
  CS_STACK s{};
  CS_ISDN_CELL cell{};
  CS_DM_CELL dm{};
  EXPECT_FALSE(CSParseIsdnStack(&cell, &s));
  EXPECT_EQ(cell.Present, 0u);
  EXPECT_FALSE(CSBuildIsdnStack(&cell, &s));
  EXPECT_FALSE(CSBuildDmStack(&dm, &s));
  EXPECT_TRUE(CSSaveStack(0, &s));
  EXPECT_TRUE(store.log.empty());
}

// Adding a stack the store does not have: what goes to the store in which
// order, what the caller is told of a failed add, and whether the stack is
// there afterwards.
TEST_F(Stacks, AnAddedStackGoesProfilesFirstAndOnlyWhenItIsNotThere) {
  const std::vector<std::string> all = {"201 SX",  "10100 PX0", "100104 PX0", "10100 PX1",
                                        "100104 PX1", "10200 SX", "100204 SX"};
  struct Case {
    const char* name;
    bool stackThere, profileThere, load, goOn;
    DWORD failCode;
    std::vector<std::string> log;
    std::vector<DWORD> failed;
    BOOL result;
  } cases[] = {
      {"there already", true, false, true, true, 0, {"201 SX"}, {}, TRUE},
      {"added and loaded", false, false, true, true, 0, all, {}, TRUE},
      {"added only", false, false, false, true, 0, {"201 SX", "10100 PX0", "10100 PX1", "10200 SX"}, {}, TRUE},
      {"a profile there counts as added", false, true, true, true, 0, all, {}, TRUE},
      {"failed profiles, going on",
       false, false, true, true, CS_ADD_PROFILE,
       {"201 SX", "10100 PX0", "10100 PX1", "10200 SX", "100204 SX"}, {0, 1}, TRUE},
      {"a failed profile ends it", false, false, true, false, CS_ADD_PROFILE, {"201 SX", "10100 PX0"}, {0}, FALSE},
      {"a failed definition",
       false, false, true, true, CS_ADD_STACK,
       {"201 SX", "10100 PX0", "100104 PX0", "10100 PX1", "100104 PX1", "10200 SX"}, {CS_MAX_PROFILES}, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.cards.clear();
    store.log.clear();
    store.failCode = c.failCode;
    if (c.stackThere) store.cards[3].stacks["SX"] = "SX=PX0|PX1";
    if (c.profileThere) store.PutProfile(3, "PX1", {9, 1, 9});
    CS_STACK s{};
    std::snprintf(s.Definition, sizeof s.Definition, "SX=PX0|PX1");
    s.ProfileCount = 2;
    for (DWORD i = 0; i < 2; ++i) {
      std::snprintf(reinterpret_cast<char*>(s.Profiles[i].Buffer), CS_NAME, "PX%u", static_cast<unsigned>(i));
      s.Profiles[i].Buffer[CS_PROFILE_HEAD] = 7;
      s.Profiles[i].TagLength = 1;
    }
    GT4_HANDLE client = CSStoreOps()->Open();
    std::vector<DWORD> failed;
    EXPECT_EQ(CSAddStack(client, 3, &s, c.load ? TRUE : FALSE,
                         [&](DWORD index) {
                           failed.push_back(index);
                           EXPECT_EQ(GetLastError(), store.failStatus);
                           return c.goOn;
                         }),
              c.result);
    CSStoreOps()->Close(client);
    EXPECT_EQ(store.log, c.log);
    EXPECT_EQ(failed, c.failed);
    if (c.profileThere) {
      EXPECT_EQ(store.Tags(3, "PX1"), Bytes({9, 1, 9})) << "a profile there stays as it was";
    }
  }
}

TEST_F(Stacks, DigitalModemCellsReadAndWriteChannelsNumbersAndInitStrings) {
  Bytes longNumber(130, '5');
  Bytes tags = {CS_TAG_DM_CHANNEL_TYPE, 2, 0x01, 0x00, CS_TAG_DM_LOCAL_NUMBER, 0};
  tags.push_back(CS_TAG_DM_LOCAL_NUMBER);
  tags.push_back(130);
  tags.insert(tags.end(), longNumber.begin(), longNumber.end());
  for (int i = 1; i <= 9; ++i) {
    tags.push_back(CS_TAG_DM_LOCAL_NUMBER);
    tags.push_back(1);
    tags.push_back(static_cast<BYTE>('0' + i));
  }
  for (const char* line : {"AT%C0\r\n", "ATS0=1\r\n"}) {
    tags.push_back(CS_TAG_DM_INIT_STRING);
    tags.push_back(static_cast<BYTE>(std::strlen(line)));
    tags.insert(tags.end(), line, line + std::strlen(line));
  }
  store.PutProfile(2, "PDM___CFGC_S003", tags, 0x0022);
  store.cards[2].stacks["SDM___CFGC_S003"] = "SDM___CFGC_S003=PDM___CFGC_S003";
  CS_STACK s;
  ASSERT_TRUE(CSReadStack("SDM___CFGC_S003", 2, &s));
  CS_DM_CELL cell;
  ASSERT_TRUE(CSParseDmStack(&cell, &s));
  EXPECT_EQ(std::vector<DWORD>(cell.Channel, cell.Channel + 4), (std::vector<DWORD>{1, 1, 0, 0}));
  ASSERT_EQ(cell.NumberCount, 8u) << "the empty and the 130-byte records are skipped, the ninth is ignored";
  EXPECT_STREQ(cell.Numbers[0], "1");
  EXPECT_STREQ(cell.Numbers[7], "8");
  EXPECT_STREQ(cell.Init, "AT%C0\r\nATS0=1\r\n");
  char text[64];
  CSDmCellText(&cell, text, sizeof text);
  EXPECT_STREQ(text, "Speech 3Khz");
  CSJoinNumbers(&cell, text, sizeof text);
  EXPECT_STREQ(text, "1,2,3,4,5,6,7,8");

  // The last string without its CR LF is not stored.
  cell.Channel[0] = cell.Channel[1] = 0;
  cell.Channel[CS_CHANNEL_56K] = 1;
  cell.NumberCount = 2;
  std::strcpy(cell.Numbers[0], "100");
  std::strcpy(cell.Numbers[1], "200");
  std::strcpy(cell.Init, "ATZ\r\n\r\nAT&F");
  ASSERT_TRUE(CSBuildDmStack(&cell, &s));
  ASSERT_TRUE(CSSaveStack(2, &s));
  const Bytes stored = store.Tags(2, "PDM___CFGC_S003");
  EXPECT_EQ(stored, (Bytes{CS_TAG_DM_CHANNEL_TYPE, 1, 0x03, CS_TAG_DM_LOCAL_NUMBER, 3, '1', '0', '0',
                           CS_TAG_DM_LOCAL_NUMBER, 3, '2', '0', '0', CS_TAG_DM_INIT_STRING, 5, 'A', 'T', 'Z', '\r',
                           '\n'}));
  std::strcpy(cell.Init, "ATZ\r\nAT&F\r\n");
  CSBuildDmStack(&cell, &s);
  CS_DM_CELL back;
  CSParseDmStack(&back, &s);
  EXPECT_STREQ(back.Init, "ATZ\r\nAT&F\r\n");
  CSDmCellText(&back, text, sizeof text);
  EXPECT_STREQ(text, "56k");
  // No channel type: the tag goes.
  cell.Channel[CS_CHANNEL_56K] = 0;
  CSBuildDmStack(&cell, &s);
  BYTE len = 0;
  EXPECT_EQ(TLVFind(s.Profiles[0].Buffer + CS_PROFILE_HEAD, CS_TAG_DM_CHANNEL_TYPE, &len, s.Profiles[0].TagLength),
            nullptr);
}

TEST(StackTexts, BearersAndChannelsInTheirListOrder) {
  struct Case {
    std::vector<DWORD> bearer;
    const char* text;
  };
  const Case cases[] = {{{1, 1, 1, 0, 1}, "64k 56k Speech 3Khz"},
                        {{0, 0, 0, 1, 0}, "Speech"},
                        {{0, 0, 0, 0, 0}, ""},
                        {{1, 0, 0, 0, 0}, "64k"}};
  for (const Case& c : cases) {
    CS_ISDN_CELL cell{};
    cell.Present = 1;
    std::copy(c.bearer.begin(), c.bearer.end(), cell.Bearer);
    char text[64];
    CSIsdnCellText(&cell, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
  CS_ISDN_CELL absent{};
  char text[64];
  CSIsdnCellText(&absent, text, sizeof text);
  EXPECT_STREQ(text, "??????????????");
  CS_DM_CELL dm{};
  CSDmCellText(&dm, text, sizeof text);
  EXPECT_STREQ(text, "??????????????");
  dm.Present = 1;
  std::fill(dm.Channel, dm.Channel + 4, 1u);
  CSDmCellText(&dm, text, sizeof text);
  EXPECT_STREQ(text, "64k 56k Speech 3Khz");
}

TEST(TrunkStack, ThreeVoiceBandProfilesAsTheCallManagerListensWithThem) {
  CS_STACK s;
  CSBuildTrunkStack(&s);
  EXPECT_STREQ(s.Definition, "SISDN_TRNK_0000=PISDN_TRNK_0000|PISDN_TRNK_0001|PISDN_TRNK_0002");
  ASSERT_EQ(s.ProfileCount, 3u);
  const Bytes bearers[3] = {{0x90, 0x90}, kALaw, kMuLaw};
  for (DWORD i = 0; i < 3; ++i) {
    const CS_PROFILE_SLOT& p = s.Profiles[i];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.Buffer)), "PISDN_TRNK_000" + std::to_string(i));
    EXPECT_EQ(p.Buffer[22], 0x00);
    EXPECT_EQ(p.Buffer[23], 0x10);
    EXPECT_EQ(p.Buffer[24], 3);
    EXPECT_EQ(p.Buffer[25], 1);
    Bytes tags(p.Buffer + CS_PROFILE_HEAD, p.Buffer + CS_PROFILE_HEAD + p.TagLength);
    EXPECT_EQ(tags, Join({{0x61, 1, 0x00, 0x41, 2, 0xFF, 0xFF, 0x42, 1, 0x04}, Filter(Element(4, bearers[i]))}));
  }
  // The Call Setup reads it as a stack of its own.
  CS_ISDN_CELL cell;
  ASSERT_TRUE(CSParseIsdnStack(&cell, &s));
  EXPECT_EQ(std::vector<DWORD>(cell.Bearer, cell.Bearer + 5), (std::vector<DWORD>{0, 0, 1, 1, 1}));
}

}  // namespace
