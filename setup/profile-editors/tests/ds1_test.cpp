#include "stkforms/ds1.h"

#include "profile.h"
#include "win32/error.h"

#include <gtest/gtest.h>

namespace {

using prftest::Bytes;
using prftest::Cat;
using prftest::Profile;
using stkforms::Ds1Block;

TEST(Ds1Nested, DefaultsByLineTypeAndTheSevenSubRecordsWritten) {
  for (DWORD t1 : {1u, 0u}) {
    SCOPED_TRACE(t1);
    Profile p({17, 3, 1, 1, 4, 30, 1, 9});
    Ds1Block b;
    b.t1 = t1;
    ASSERT_FALSE(stkforms::Ds1ReadNested(&p.p, b, 14001));
    EXPECT_EQ(b.port, 4);
    EXPECT_EQ(b.clock, 1u);
    EXPECT_EQ(b.framing, 1u);
    EXPECT_EQ(b.csu, 1);
    EXPECT_EQ(b.buildOut, 1);
    EXPECT_EQ(b.lineCode, t1 ? 1u : 3u);
    EXPECT_EQ(b.crc, t1 ? 2u : 1u);
    p.p.changed = 0;
    ASSERT_EQ(stkforms::Ds1WriteNested(&p.p, b), 0u);
    // Sub-records in writing order; the record behind record 17 is kept.
    EXPECT_EQ(p.bytes(), Cat({{17, 24, 1, 1, 4, 3, 1, 1, 6, 1, 1, 7, 1, BYTE(t1 ? 2 : 1), 5, 1, BYTE(t1 ? 1 : 3)},
                              {8, 1, 1, 9, 1, 1, 10, 1, 1},
                              {30, 1, 9}}));
    EXPECT_EQ(p.p.changed, 1u);
    p.p.changed = 0;
    ASSERT_EQ(stkforms::Ds1WriteNested(&p.p, b), 0u);
    EXPECT_EQ(p.p.changed, 0u);
  }
}

TEST(Ds1Nested, RefusalsAndBounds) {
  Profile none({30, 1, 9});
  Ds1Block b;
  EXPECT_EQ(stkforms::Ds1ReadNested(&none.p, b, 14001).message, PRF_MSG_MISSING);
  EXPECT_EQ(stkforms::Ds1WriteNested(&none.p, b), ERROR_INVALID_PARAMETER);
  // A nested list whose inner record runs past the outer one.
  Profile bad({17, 3, 3, 5, 1, 30, 1, 9});
  EXPECT_EQ(stkforms::Ds1ReadNested(&bad.p, b, 14001).message, PRF_MSG_BAD_LENGTH);
  EXPECT_EQ(stkforms::Ds1WriteNested(&bad.p, b), ERROR_INVALID_DATA);
  EXPECT_EQ(bad.bytes(), (Bytes{17, 3, 3, 5, 1, 30, 1, 9}));
  // A nested list that the seven sub-records would take past 255 bytes.
  Bytes big{17, 250, 40, 248};
  big.resize(252, 0);
  Profile full(big, 1024);
  EXPECT_EQ(stkforms::Ds1WriteNested(&full.p, b), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(full.bytes(), big);
}

} // namespace
