#include "stkforms/x25.h"

#include "profile.h"

#include <gtest/gtest.h>

namespace {

using prftest::Bytes;
using prftest::Cat;
using prftest::Profile;
using prftest::Str;
using namespace stkforms;

Bytes Commit(Profile& p, X25Call& c) {
  EXPECT_FALSE(X25CallCheck(c));
  EXPECT_EQ(CommitEdit(&p.p, [&](PRFPROFILE* w) { return X25CallWrite(w, c); }), 0u);
  return p.bytes();
}

TEST(X25Call, EmptyProfileWritesTheFlagsAndNoCug) {
  Profile p;
  X25Call c;
  ASSERT_FALSE(X25CallRead(&p.p, c));
  EXPECT_EQ(c.cugFormat, 1);
  EXPECT_EQ(c.proposeReverse, 3);
  EXPECT_EQ(Commit(p, c), (Bytes{35, 1, 3, 67, 1, 7, 51, 1, 3}));
}

TEST(X25Call, CugFormats) {
  struct Case {
    BYTE format;
    const char* digits;
    Bytes tag;
  };
  const Case cases[] = {{1, "7", {1, 0, 7}}, {2, "7", {2, 0, 0, 0, 7}}, {3, "42", {3, 4, 2}},
                        {9, "5", {1, 0, 5}}, {1, "123", {1, 1, 2}},     {5, "", {7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    Profile p(Cat({{67, 1}, {c.format}}));
    X25Call x;
    ASSERT_FALSE(X25CallRead(&p.p, x));
    x.cug = c.digits;
    Commit(p, x);
    BYTE len = 0;
    const BYTE* v = PRFGetTag(&p.p, 67, &len, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Bytes(v, v + len), c.tag);
  }
}

TEST(X25Call, AddressesUserDataAndRefusals) {
  Profile p;
  X25Call c;
  ASSERT_FALSE(X25CallRead(&p.p, c));
  c.outRemote = "12345";
  c.inLocalSub = "9*";
  c.outUserData = "0x33,255,\"ASCII\",0x00";  // the example of the syntax message: 8 bytes
  c.proposeReverse = 2;
  Commit(p, c);
  X25Call back;
  ASSERT_FALSE(X25CallRead(&p.p, back));
  EXPECT_EQ(back.outRemote, "12345");
  EXPECT_EQ(back.inLocalSub, "9*");
  EXPECT_EQ(back.outUserBytes, (Bytes{0x33, 255, 'A', 'S', 'C', 'I', 'I', 0}));
  EXPECT_EQ(back.proposeReverse, 2);
  BYTE len = 0;
  const BYTE* v = PRFGetTag(&p.p, 33, &len, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(Bytes(v, v + len), Cat({Str("12345"), {0}}));

  back.inUserData = "\"" + std::string(17, 'u') + "\"";
  Refusal r = X25CallCheck(back);
  EXPECT_EQ(r.message, 15037u);
  EXPECT_EQ(r.control, 184);
  back.inUserData = "0x";
  back.outUserData = "\"open";
  r = X25CallCheck(back);
  EXPECT_EQ(r.message, 15036u);
  EXPECT_EQ(r.control, 183);

  Profile bad({51, 2, 2, 2});
  EXPECT_EQ(X25CallRead(&bad.p, c).tag, 51);
}

} // namespace
