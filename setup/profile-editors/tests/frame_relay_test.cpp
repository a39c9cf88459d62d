#include "stkforms/frame_relay.h"

#include "profile.h"

#include <gtest/gtest.h>

namespace {

using prftest::Bytes;
using prftest::Profile;
using namespace stkforms;

Refusal Ok(Profile& p, FrDataLink& r, const FrDataLinkFields& f) {
  const Refusal x = FrDataLinkCheck(r, f);
  if (!x) {
    EXPECT_EQ(CommitEdit(&p.p, [&](PRFPROFILE* w) { return FrDataLinkWrite(w, r); }), 0u);
  }
  return x;
}

TEST(FrameRelayDataLink, EmptyProfileOpensWithTheDefaultsAndWritesTheUiTags) {
  Profile p;
  FrDataLink r;
  ASSERT_FALSE(FrDataLinkRead(&p.p, r));
  const FrDataLinkFields f = FrDataLinkShow(r);
  EXPECT_EQ(f.n201, "2048");
  EXPECT_EQ(f.t391, "10");
  EXPECT_EQ(f.n391, "6");
  EXPECT_EQ(f.n392, "3");
  EXPECT_EQ(f.n393, "4");
  EXPECT_EQ(f.k, "");
  EXPECT_EQ(r.mode, 0);
  ASSERT_FALSE(Ok(p, r, f));
  EXPECT_EQ(p.bytes(), (Bytes{3, 2, 8, 0, 4, 2, 8, 0, 16, 1, 0, 17, 4, 0, 0, 0x27, 0x10, 18, 1, 6, 19, 1, 3, 20, 1, 4,
                              22, 4, 0, 0, 0, 0}));
}

TEST(FrameRelayDataLink, ITypeWritesItsTagsAndLeavesTheUiOnes) {
  Profile p({17, 4, 0, 0, 0x4E, 0x20});
  FrDataLink r;
  ASSERT_FALSE(FrDataLinkRead(&p.p, r));
  EXPECT_EQ(r.t391, 20000u);
  r.lmi = 2;
  FrDataLinkFields f = FrDataLinkShow(r);
  EXPECT_EQ(f.t391, "");
  EXPECT_EQ(f.k, "7");
  EXPECT_EQ(f.t200, "15");
  f.t203 = "45";
  ASSERT_FALSE(Ok(p, r, f));
  EXPECT_EQ(p.bytes(), (Bytes{17, 4, 0, 0, 0x4E, 0x20, 3, 2, 8, 0, 4, 2, 8, 0, 16, 1, 2, 6, 1, 7, 7, 1, 7,
                              8, 4, 0, 0, 0x05, 0xDC, 9, 4, 0, 0, 0xAF, 0xC8, 22, 4, 0, 0, 0, 0}));
}

TEST(FrameRelayDataLink, IdleTimeAndConnectionModes) {
  Profile p({22, 4, 0, 0, 0x05, 0xDC});  // 1500 ms
  FrDataLink r;
  ASSERT_FALSE(FrDataLinkRead(&p.p, r));
  EXPECT_EQ(r.mode, 1);
  FrDataLinkFields f = FrDataLinkShow(r);
  ASSERT_FALSE(FrDataLinkCheck(r, f));
  EXPECT_EQ(r.idle, 1999u);
  r.mode = 2;
  f.delay = "1";
  ASSERT_FALSE(FrDataLinkCheck(r, f));
  EXPECT_EQ(r.idle, 2000u);
  f.delay = "90";
  ASSERT_FALSE(FrDataLinkCheck(r, f));
  EXPECT_EQ(r.idle, 90000u);
  EXPECT_EQ(FrDataLinkShow(r).delay, "90");
  r.mode = 0;
  ASSERT_FALSE(FrDataLinkCheck(r, f));
  EXPECT_EQ(r.idle, 0u);
}

TEST(FrameRelayDataLink, RangesRefuseClampAndKeepTheFocus) {
  struct Case {
    const char* what;
    BYTE lmi;
    void (*edit)(FrDataLinkFields&);
    DWORD message;
    int control;
    const char* clamped;  // the field's value after the refusal
  };
  const Case cases[] = {
      {"N201 too small", 0, [](FrDataLinkFields& f) { f.n201 = "100"; }, 15048, 1109, "260"},
      {"N201 too large", 0, [](FrDataLinkFields& f) { f.n201 = "5000"; }, 15048, 1109, "4096"},
      {"N201 no number", 0, [](FrDataLinkFields& f) { f.n201 = "abc"; }, 0, 1109, "2048"},
      {"T391", 0, [](FrDataLinkFields& f) { f.t391 = "31"; }, 15049, 1105, "30"},
      {"N391", 1, [](FrDataLinkFields& f) { f.n391 = "0"; }, 15050, 1106, "1"},
      {"N392", 0, [](FrDataLinkFields& f) { f.n392 = "11"; }, 15051, 1107, "10"},
      {"N393", 0, [](FrDataLinkFields& f) { f.n393 = "0"; }, 15052, 1108, "1"},
      {"N393 not above N392", 0, [](FrDataLinkFields& f) { f.n392 = f.n393 = "4"; }, 15062, 1108, "4"},
      {"K", 2, [](FrDataLinkFields& f) { f.k = "128"; }, 15061, 1097, "127"},
      {"T200", 2, [](FrDataLinkFields& f) { f.t200 = "5"; }, 15053, 1099, "6"},
      {"T203", 2, [](FrDataLinkFields& f) { f.t203 = "61"; }, 15054, 1100, "60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Profile p({99, 1, 1});
    FrDataLink r;
    ASSERT_FALSE(FrDataLinkRead(&p.p, r));
    r.lmi = c.lmi;
    FrDataLinkFields f = FrDataLinkShow(r);
    c.edit(f);
    const Refusal x = Ok(p, r, f);
    EXPECT_EQ(x.message, c.message);
    EXPECT_EQ(x.control, c.control);
    const FrDataLinkFields shown = FrDataLinkShow(r);
    const std::string* field = c.control == 1109 ? &shown.n201 : c.control == 1105 ? &shown.t391
                             : c.control == 1106 ? &shown.n391 : c.control == 1107 ? &shown.n392
                             : c.control == 1108 ? &shown.n393 : c.control == 1097 ? &shown.k
                             : c.control == 1099 ? &shown.t200 : &shown.t203;
    EXPECT_EQ(*field, c.clamped);
    EXPECT_EQ(p.bytes(), (Bytes{99, 1, 1}));
  }
}

TEST(FrameRelayDataLink, TagsOfAnotherLengthAreRefusedByName) {
  struct Case {
    Bytes in;
    DWORD name;
  };
  const Case cases[] = {{{3, 1, 8}, 14608},          {{16, 2, 0, 0}, 14609}, {{17, 2, 0, 0}, 14610},
                        {{20, 0}, 14613},            {{6, 2, 0, 7}, 14614},  {{22, 1, 0}, 14617},
                        {{3, 2, 8, 0, 9, 9, 0}, 14608}};
  for (const Case& c : cases) {
    Profile p(c.in);
    FrDataLink r;
    const Refusal x = FrDataLinkRead(&p.p, r);
    EXPECT_EQ(x.message, PRF_MSG_BAD_LENGTH);
    EXPECT_EQ(x.recordName, c.name);
  }
}

} // namespace
