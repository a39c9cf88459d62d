#include "profile.h"

#include "win32/error.h"

#include <gtest/gtest.h>


namespace {

using prftest::Bytes;
using prftest::Profile;

TEST(PrfGetTag, FindsOccurrencesWithinTheUsedBytesOnly) {
  Profile e({5, 1, 9}, 256);
  e.p.used = 0;  // the first buffer byte equals the tag, but nothing is used
  BYTE len = 0xAA;
  EXPECT_EQ(PRFGetTag(&e.p, 5, &len, 0), nullptr);
  EXPECT_EQ(len, 0);

  Profile p({1, 2, 0xA, 0xB, 2, 0, 1, 1, 0xC});
  ASSERT_NE(PRFGetTag(&p.p, 1, &len, 0), nullptr);
  EXPECT_EQ(len, 2);
  const BYTE* second = PRFGetTag(&p.p, 1, &len, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(*second, 0xC);
  EXPECT_EQ(PRFGetTag(&p.p, 1, &len, 2), nullptr);
  EXPECT_EQ(PRFGetTag(&p.p, 1, &len, 255), nullptr);  // never reached by the counter

  PRFPROFILE none{0, 0, nullptr, 0, nullptr, 0};
  len = 0x55;
  EXPECT_EQ(PRFGetTag(&none, 1, &len, 0), nullptr);
  EXPECT_EQ(len, 0x55);
}

// A length byte that runs past the used bytes must not let a reader walk
// beyond the record: the bad record and everything behind it are not found.
TEST(PrfGetTag, RecordRunningPastTheUsedBytesIsNotRead) {
  Profile p({1, 1, 7, 2, 40, 3, 0, 9, 9});
  BYTE len = 0;
  EXPECT_NE(PRFGetTag(&p.p, 1, &len, 0), nullptr);
  SetLastError(0);
  EXPECT_EQ(PRFGetTag(&p.p, 2, &len, 0), nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_EQ(PRFGetTag(&p.p, 3, &len, 0), nullptr);
  EXPECT_FALSE(PRFListIsSound(&p.p));
  // A lone tag byte at the end is no record either.
  Profile half({1, 1, 7, 4});
  EXPECT_FALSE(PRFListIsSound(&half.p));
  EXPECT_EQ(PRFGetTag(&half.p, 4, &len, 0), nullptr);
  Profile sound({1, 1, 7});
  EXPECT_TRUE(PRFListIsSound(&sound.p));
}

TEST(PrfSetTag, Cases) {
  struct Case {
    const char* what;
    Bytes in;
    WORD cap;
    BYTE tag, occurrence;
    Bytes value;
    bool nullValue;
    DWORD rc;
    Bytes out;
    DWORD changed;
  };
  const Case cases[] = {
      {"same bytes leave changed alone", {1, 2, 5, 6}, 256, 1, 0, {5, 6}, false, 0, {1, 2, 5, 6}, 0},
      {"other bytes of equal length", {1, 2, 5, 6}, 256, 1, 0, {5, 7}, false, 0, {1, 2, 5, 7}, 1},
      {"resize keeps the place", {1, 1, 5, 2, 1, 8}, 256, 1, 0, {4, 4, 4}, false, 0, {1, 3, 4, 4, 4, 2, 1, 8}, 1},
      {"length 0 deletes", {1, 1, 5, 2, 1, 8}, 256, 1, 0, {}, false, 0, {2, 1, 8}, 1},
      {"NULL value deletes", {1, 1, 5, 2, 1, 8}, 256, 2, 0, {1, 2, 3, 4, 5}, true, 0, {1, 1, 5}, 1},
      {"deleting what is absent", {1, 1, 5}, 256, 9, 0, {}, false, 0, {1, 1, 5}, 0},
      {"occurrence 1 appends a second record", {1, 1, 5}, 256, 1, 1, {6}, false, 0, {1, 1, 5, 1, 1, 6}, 1},
      {"occurrence 7 appends one record", {1, 1, 5}, 256, 1, 7, {6}, false, 0, {1, 1, 5, 1, 1, 6}, 1},
      {"growing to fill the capacity", {1, 1, 5, 2, 0}, 8, 1, 0, {1, 2, 3, 4}, false, 0, {1, 4, 1, 2, 3, 4, 2, 0}, 1},
      {"growing past the capacity", {1, 1, 5, 2, 0}, 8, 1, 0, {1, 2, 3, 4, 5}, false, 122, {1, 1, 5, 2, 0}, 0},
      {"an append must leave a byte free", {1, 1, 5}, 8, 2, 0, {1, 2, 3}, false, 122, {1, 1, 5}, 0},
      {"an append that leaves a byte free", {1, 1, 5}, 8, 2, 0, {1, 2}, false, 0, {1, 1, 5, 2, 2, 1, 2}, 1},
      {"no append behind a record running past the used bytes", {1, 9, 5}, 256, 2, 0, {1}, false, 13, {1, 9, 5}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Profile p(c.in, c.cap);
    EXPECT_EQ(PRFSetTag(&p.p, c.tag, BYTE(c.value.size()), c.nullValue ? nullptr : c.value.data(), c.occurrence),
              c.rc);
    EXPECT_EQ(p.bytes(), c.out);
    EXPECT_EQ(p.p.changed, c.changed);
    EXPECT_TRUE(p.guardIntact());
  }
  PRFPROFILE none{0, 256, nullptr, 0, nullptr, 0};
  const BYTE v = 1;
  EXPECT_EQ(PRFSetTag(&none, 1, 1, &v, 0), ERROR_INSUFFICIENT_BUFFER);
}

TEST(CommitEdit, CommitsOnlyChangedBytesAndDiscardsOnFailure) {
  // Deleting and re-adding the same records leaves the caller's flag 0.
  Profile same({1, 1, 5, 2, 1, 6});
  same.p.changed = 1;
  EXPECT_EQ(stkforms::CommitEdit(&same.p, [](PRFPROFILE* c) {
              const BYTE a = 5, b = 6;
              PRFSetTag(c, 1, 0, nullptr, 0);
              PRFSetTag(c, 2, 0, nullptr, 0);
              PRFSetTag(c, 1, 1, &a, 0);
              return PRFSetTag(c, 2, 1, &b, 0);
            }),
            0u);
  EXPECT_EQ(same.p.changed, 0u);
  EXPECT_EQ(same.bytes(), (Bytes{1, 1, 5, 2, 1, 6}));

  Profile changed({1, 1, 5});
  EXPECT_EQ(stkforms::CommitEdit(&changed.p, [](PRFPROFILE* c) { const BYTE v = 9; return PRFSetTag(c, 3, 1, &v, 0); }),
            0u);
  EXPECT_EQ(changed.p.changed, 1u);
  EXPECT_EQ(changed.bytes(), (Bytes{1, 1, 5, 3, 1, 9}));

  // A writer that fails half way leaves the caller's bytes as they were.
  Profile failed({1, 1, 5}, 8);
  failed.p.changed = 1;
  EXPECT_EQ(stkforms::CommitEdit(&failed.p, [](PRFPROFILE* c) {
              PRFSetTag(c, 1, 0, nullptr, 0);
              const Bytes big(7, 1);
              return PRFSetTag(c, 2, 7, big.data(), 0);
            }),
            ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(failed.p.changed, 0u);
  EXPECT_EQ(failed.bytes(), (Bytes{1, 1, 5}));
}

} // namespace
