#include "stkforms/isdn_call.h"

#include "profile.h"
#include "win32/error.h"

#include <gtest/gtest.h>

namespace {

using prftest::Bytes;
using prftest::Cat;
using prftest::Profile;
using prftest::Str;
using stkforms::IsdnCallFields;

DWORD Port(DWORD sw, bool primary) { return sw << PRF_ISDN_SWITCH_SHIFT | (primary ? PRF_ISDN_PRIMARY_RATE : 0u); }

// Fields written on a port, the bytes they give, and the fields read back.
TEST(IsdnCallProfile, RecordsOutAndBackIn) {
  struct Case {
    const char* what;
    DWORD flags;
    IsdnCallFields fields;
    Bytes out;
  };
  const Case cases[] = {
      {"nothing entered", Port(0, false), {}, {}},
      {"National ISDN-1 basic rate: keypad", Port(1, false), {"5551234", "12", "", "", "", ""},
       Cat({{1, 14, 0x2C, 7}, Str("5551234"), {0x71, 3, 0x80}, Str("12")})},
      {"AT&T custom basic rate: keypad", Port(2, false), {"42", "", "", "", "", ""}, Cat({{1, 4, 0x2C, 2}, Str("42")})},
      {"National ISDN-1 primary rate", Port(1, true), {"5551234", "", "", "", "", ""},
       Cat({{1, 10, 0x70, 8, 0x80}, Str("5551234")})},
      {"ETSI, every field", Port(0, false), {"1", "2", "3", "4", "5", "6"},
       Cat({{1, 12, 0x70, 2, 0x80}, Str("1"), {0x71, 2, 0x80}, Str("2"), {0x6D, 2, 0x80}, Str("3"),
            {33, 12, 0x6C, 2, 0x80}, Str("4"), {0x6D, 2, 0x80}, Str("5"), {0x71, 2, 0x80}, Str("6")})},
      {"AUSTEL codes both remote addresses with 0x81", Port(4, false), {"77", "", "", "88", "", ""},
       Cat({{1, 5, 0x70, 3, 0x81}, Str("77"), {33, 5, 0x6C, 3, 0x81}, Str("88")})},
      {"AUSTEL primary rate", Port(4, true), {"7", "", "", "", "", ""}, Cat({{1, 4, 0x70, 2, 0x81}, Str("7")})},
      {"NTT basic rate", Port(3, false), {"", "", "9", "", "", ""}, Cat({{1, 4, 0x6D, 2, 0x80}, Str("9")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Profile p({}, 256, c.flags);
    ASSERT_EQ(stkforms::CommitEdit(&p.p, [&](PRFPROFILE* w) { return stkforms::IsdnCallWrite(w, c.fields); }), 0u);
    EXPECT_EQ(p.bytes(), c.out);
    EXPECT_EQ(p.p.changed, c.out.empty() ? 0u : 1u);
    IsdnCallFields back;
    ASSERT_FALSE(stkforms::IsdnCallRead(&p.p, back));
    EXPECT_EQ(back.outRemote, c.fields.outRemote);
    EXPECT_EQ(back.outRemoteSub, c.fields.outRemoteSub);
    EXPECT_EQ(back.outLocalSub, c.fields.outLocalSub);
    EXPECT_EQ(back.inRemote, c.fields.inRemote);
    EXPECT_EQ(back.inRemoteSub, c.fields.inRemoteSub);
    EXPECT_EQ(back.inLocalSub, c.fields.inLocalSub);
  }
}

TEST(IsdnCallProfile, ClearingEveryFieldDeletesBothRecords) {
  Profile p(Cat({{7, 1, 1, 1, 4, 0x70, 2, 0x80}, Str("1"), {33, 4, 0x6C, 2, 0x80}, Str("2")}));
  ASSERT_EQ(stkforms::CommitEdit(&p.p, [](PRFPROFILE* w) { return stkforms::IsdnCallWrite(w, {}); }), 0u);
  EXPECT_EQ(p.bytes(), (Bytes{7, 1, 1}));
  EXPECT_EQ(p.p.changed, 1u);
}

TEST(IsdnCallProfile, ReaderTakesTheLaterElementAndSkipsOthers) {
  // A long called number, an unknown element, then a shorter keypad: the
  // field holds the keypad's digits alone, with nothing of the longer one.
  Profile p(Cat({{1, 20, 0x70, 7, 0x80}, Str("123456"), {0x04, 2, 0x88, 0x90}, {0x2C, 2}, Str("98"), {0x71, 1, 0x80}}));
  IsdnCallFields f;
  ASSERT_FALSE(stkforms::IsdnCallRead(&p.p, f));
  EXPECT_EQ(f.outRemote, "98");
  EXPECT_EQ(f.outRemoteSub, "");
}

TEST(IsdnCallProfile, RefusesRecordsItCannotShow) {
  struct Case {
    const char* what;
    Bytes in;
    DWORD name;
  };
  const Case cases[] = {
      {"empty outgoing record", {1, 0}, ISDN_IE_BUF_NAME},
      {"empty filter record", {33, 0}, ISDN_FILTER_BUF_NAME},
      {"element running past its record", Cat({{1, 4, 0x70, 9, 0x80}, Str("1")}), ISDN_IE_BUF_NAME},
      {"element header cut by its record", {33, 1, 0x6C}, ISDN_FILTER_BUF_NAME},
      {"record running past the profile", {1, 30, 0x70, 2, 0x80, '1'}, ISDN_IE_BUF_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Profile p(c.in);
    IsdnCallFields f;
    const stkforms::Refusal r = stkforms::IsdnCallRead(&p.p, f);
    EXPECT_EQ(r.message, PRF_MSG_BAD_LENGTH);
    EXPECT_EQ(r.recordName, c.name);
  }
}

TEST(IsdnCallProfile, ElementsThatDoNotFitAreRefusedAndChangeNothing) {
  IsdnCallFields f{"123456789012345678", "12345", "12345", "123456789012345678", "12345", "12345"};
  Profile p({9, 1, 1}, 40);
  EXPECT_EQ(stkforms::CommitEdit(&p.p, [&](PRFPROFILE* w) { return stkforms::IsdnCallWrite(w, f); }),
            ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(p.bytes(), (Bytes{9, 1, 1}));
  EXPECT_EQ(p.p.changed, 0u);
  EXPECT_TRUE(p.guardIntact());
  // A field longer than an element can carry is refused, not cut.
  IsdnCallFields huge;
  huge.outRemote.assign(255, '1');
  Profile q;
  EXPECT_EQ(stkforms::IsdnCallWrite(&q.p, huge), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(q.p.used, 0);
}

} // namespace
