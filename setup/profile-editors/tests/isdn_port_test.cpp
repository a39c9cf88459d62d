#include "stkforms/isdn_port.h"

#include "profile.h"
#include "win32/error.h"

#include <gtest/gtest.h>

namespace {

using prftest::Bytes;
using prftest::Cat;
using prftest::Profile;
using prftest::Str;
using stkforms::IsdnPortState;

IsdnPortState Read(Profile& p, Profile* second = nullptr) {
  IsdnPortState s;
  const stkforms::Refusal r = stkforms::IsdnPortRead(&p.p, second ? &second->p : nullptr, s);
  EXPECT_FALSE(r) << r.message << " " << r.recordName;
  return s;
}

TEST(IsdnPortProfile, MissingConfigOpensAsBasicRateEtsiAndWritesFiveBytes) {
  Profile p;
  IsdnPortState s = Read(p);
  EXPECT_FALSE(s.primary);
  EXPECT_EQ(s.port, 0);
  EXPECT_EQ(stkforms::IsdnPortSwitchItem(s), 0);
  EXPECT_EQ(s.ds1.crc, 3u);
  EXPECT_EQ(s.ds1.csu, 1);
  ASSERT_EQ(stkforms::IsdnPortCommit(&p.p, nullptr, s), 0u);
  EXPECT_EQ(p.bytes(), (Bytes{17, 5, 0, 0x20, 1, 0, 0, 21, 2, 0, 0}));
  EXPECT_EQ(p.p.changed, 1u);
  // Read back and OK again: nothing changes.
  IsdnPortState again = Read(p);
  ASSERT_EQ(stkforms::IsdnPortCommit(&p.p, nullptr, again), 0u);
  EXPECT_EQ(p.p.changed, 0u);
}

TEST(IsdnPortProfile, SwitchTypesOfABasicRatePort) {
  struct Case {
    int item;
    Bytes out;
  };
  // Port 2, with SPIDs (their bit set only where a SPID record is written), directory numbers and both TEIs fixed at 5 and 6.
  const Case cases[] = {
      {1, Cat({{17, 6, 2, 0x21, 2, 0, 3, 3}, {21, 6, 2, 1}, Str("123"), {0},
               {19, 3, 2, 0, 5, 19, 3, 2, 1, 6},
               {18, 8, 2, 0}, Str("11"), {0}, Str("22"), {0}, {18, 8, 2, 1}, Str("33"), {0}, Str("44"), {0}})},
      {2, Cat({{17, 5, 2, 0x21, 1, 0, 3}, {21, 6, 2, 1}, Str("123"), {0}, {19, 3, 2, 0, 5},
               {18, 8, 2, 0}, Str("11"), {0}, Str("22"), {0}})},
      {3, Cat({{17, 5, 2, 0x22, 1, 0, 3}, {21, 6, 2, 1}, Str("123"), {0}, {19, 3, 2, 0, 5},
               {18, 8, 2, 0}, Str("11"), {0}, Str("22"), {0}})},
      {4, Cat({{17, 5, 2, 0x23, 1, 0, 2}, {21, 6, 2, 1}, Str("123"), {0}, {19, 3, 2, 0, 5}})},
      {5, Cat({{17, 5, 2, 0x24, 1, 0, 2}, {21, 6, 2, 1}, Str("123"), {0}, {19, 3, 2, 0, 5}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Profile p({17, 5, 2, 0x20, 1, 0, 0});
    IsdnPortState s = Read(p);
    stkforms::IsdnPortSelectSwitch(s, c.item);
    s.nds1 = "123";
    s.terminal[0] = {true, 5, "11", "22"};
    s.terminal[1] = {true, 6, "33", "44"};
    ASSERT_EQ(stkforms::IsdnPortCommit(&p.p, nullptr, s), 0u);
    EXPECT_EQ(p.bytes(), c.out);
    IsdnPortState back = Read(p);
    EXPECT_EQ(stkforms::IsdnPortSwitchItem(back), c.item);
    EXPECT_EQ(back.nds1, "123");
    EXPECT_EQ(back.terminal[0].tei, 5);
    EXPECT_TRUE(back.terminal[0].fixedTei);
    if (c.item == 1) {
      EXPECT_EQ(back.terminal[1].spid, "33");
      EXPECT_EQ(back.terminal[1].directory, "44");
      EXPECT_EQ(back.terminal[1].tei, 6);
    }
  }
}

TEST(IsdnPortProfile, PrimaryRateT1PortDropsSpidsFixesTeisAndWritesTheCsuRecords) {
  // Primary rate T1, National ISDN-1, an old SPID record and a floating TEI.
  Profile p(Cat({{17, 5, 1, 0x51, 1, 0, 0}, {18, 4, 1, 0}, Str("9"), {0}, {19, 3, 1, 0, 7}}));
  IsdnPortState s = Read(p);
  EXPECT_TRUE(s.primary);
  EXPECT_TRUE(s.t1);
  EXPECT_EQ(stkforms::IsdnPortSwitchItem(s), 2);
  EXPECT_EQ(stkforms::IsdnPortSwitchText(1, true), nullptr);
  EXPECT_STREQ(stkforms::IsdnPortSwitchText(2, true), "NI1 (NT DMS100 or AT&T)");
  EXPECT_EQ(s.ds1.crc, 1u);
  s.ds1.csu = 2;
  s.ds1.buildOut = 3;
  s.ds1.fdl = 2;
  ASSERT_EQ(stkforms::IsdnPortCommit(&p.p, nullptr, s), 0u);
  EXPECT_EQ(p.bytes(), (Bytes{17, 5, 1, 0x51, 0x81, 0, 2, 19, 3, 1, 0, 0, 21, 2, 1, 0, 23, 2, 1, 3, 22, 2, 1, 2}));
  IsdnPortState back = Read(p);
  EXPECT_EQ(back.ds1.csu, 2);
  EXPECT_EQ(back.ds1.buildOut, 3);
  EXPECT_EQ(back.ds1.fdl, 2);
  // Switching the CSU off clears the bit and deletes records 23 and 22.
  back.ds1.csu = 1;
  ASSERT_EQ(stkforms::IsdnPortCommit(&p.p, nullptr, back), 0u);
  EXPECT_EQ(p.bytes(), (Bytes{17, 5, 1, 0x51, 0x01, 0, 2, 19, 3, 1, 0, 0, 21, 2, 1, 0}));
  // An ETSI primary rate port never gets them.
  IsdnPortState etsi = Read(p);
  stkforms::IsdnPortSelectSwitch(etsi, 0);
  etsi.ds1.csu = 2;
  ASSERT_EQ(stkforms::IsdnPortCommit(&p.p, nullptr, etsi), 0u);
  EXPECT_EQ(p.bytes(), (Bytes{17, 5, 1, 0x10, 0x01, 0, 2, 19, 3, 1, 0, 0, 21, 2, 1, 0}));
}

TEST(IsdnPortProfile, X25OverTheDChannelGoesToTheSecondProfile) {
  Profile port({17, 5, 3, 0x20, 1, 1, 0});
  Profile dch({19, 3, 3, 0, 0x4C, 7, 1, 1});
  IsdnPortState s = Read(port, &dch);
  EXPECT_TRUE(s.x25OverD);
  EXPECT_EQ(s.x25Tei, 0x0C);
  s.x25Tei = 21;
  ASSERT_EQ(stkforms::IsdnPortCommit(&port.p, &dch.p, s), 0u);
  EXPECT_EQ(dch.bytes(), (Bytes{19, 3, 3, 0, 21, 7, 1, 1}));
  EXPECT_EQ(dch.p.changed, 1u);
  s.x25OverD = false;
  ASSERT_EQ(stkforms::IsdnPortCommit(&port.p, &dch.p, s), 0u);
  EXPECT_EQ(dch.bytes(), (Bytes{7, 1, 1}));
  EXPECT_EQ(port.bytes()[5], 0);  // byte 3 of the software config
}

TEST(IsdnPortProfile, RefusesRecordsItCannotShow) {
  struct Case {
    const char* what;
    Bytes port;
    Bytes second;
    DWORD message, name;
  };
  const Case cases[] = {
      {"six config bytes with one terminal set", {17, 6, 0, 0x20, 1, 0, 0, 0}, {}, 15045, ISDN_SOFTWARE_CONFIG_NAME},
      {"five config bytes with two sets", {17, 5, 0, 0x21, 2, 0, 0}, {}, 15045, ISDN_SOFTWARE_CONFIG_NAME},
      {"config shorter than four bytes", {17, 3, 0, 0x20, 1}, {}, 15045, ISDN_SOFTWARE_CONFIG_NAME},
      {"numbers of another port", {17, 5, 1, 0x20, 1, 0, 0, 21, 2, 0, 0}, {}, 15046, ISDN_SET_NDS_NAME},
      {"numbers record too short", {21, 1, 0}, {}, 15045, ISDN_SET_NDS_NAME},
      {"two empty numbers", {21, 4, 0, 2, 0, 0}, {}, 15045, ISDN_SET_NDS_NAME},
      {"TEI of another port", {19, 3, 4, 0, 1}, {}, 15046, ISDN_SET_TEI_NAME},
      {"TEI record of 4 bytes", {19, 4, 0, 0, 1, 0}, {}, 15045, ISDN_SET_TEI_NAME},
      {"SPID record of 2 bytes", {18, 2, 0, 0}, {}, 15045, ISDN_SET_SPID_NAME},
      {"D-channel TEI of 2 bytes", {}, {19, 2, 0, 0}, 15045, ISDN_SET_TEI_NAME},
      {"a record running past the profile", {17, 5, 0, 0x20, 1, 0, 0, 21, 9, 0}, {}, 15045, ISDN_SOFTWARE_CONFIG_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Profile port(c.port), second(c.second);
    IsdnPortState s;
    const stkforms::Refusal r = stkforms::IsdnPortRead(&port.p, &second.p, s);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.recordName, c.name);
  }
}

TEST(IsdnPortProfile, StringsAreReadWithinTheirRecord) {
  // Numbers and SPIDs without their NULs stop at the record's end and never
  // take the following record's bytes.
  Profile p(Cat({{21, 5, 0, 2}, Str("123"), {18, 4, 0, 0}, Str("45"), {7, 2}, Str("99")}));
  IsdnPortState s = Read(p);
  EXPECT_EQ(s.nds1, "123");
  EXPECT_EQ(s.nds2, "");
  EXPECT_EQ(s.terminal[0].spid, "45");
  EXPECT_EQ(s.terminal[0].directory, "");
}

TEST(IsdnPortProfile, OnlyTheSecondNumberIsStoredAsTheFirst) {
  Profile p({17, 5, 6, 0x20, 1, 0, 0});
  IsdnPortState s = Read(p);
  s.nds2 = "77";
  ASSERT_EQ(stkforms::IsdnPortCommit(&p.p, nullptr, s), 0u);
  EXPECT_EQ(p.bytes(), (Bytes{17, 5, 6, 0x20, 1, 0, 0, 21, 5, 6, 1, '7', '7', 0}));
  EXPECT_EQ(Read(p).nds1, "77");
}

TEST(IsdnPortProfile, AWriterThatDoesNotFitLeavesBothProfiles) {
  Profile port({17, 5, 0, 0x20, 1, 0, 0}, 12);
  Profile dch({}, 16);
  IsdnPortState s = Read(port, &dch);
  s.nds1 = "123456";
  s.x25OverD = true;
  s.x25Tei = 3;
  EXPECT_EQ(stkforms::IsdnPortCommit(&port.p, &dch.p, s), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(port.bytes(), (Bytes{17, 5, 0, 0x20, 1, 0, 0}));
  EXPECT_EQ(port.p.changed, 0u);
  EXPECT_TRUE(port.guardIntact());
  // The second profile is still written: its writer is its own.
  EXPECT_EQ(dch.bytes(), (Bytes{19, 3, 0, 0, 3}));
}

} // namespace
