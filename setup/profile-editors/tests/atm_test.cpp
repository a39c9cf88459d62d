#include "stkforms/atm.h"

#include "profile.h"
#include "win32/error.h"

#include <gtest/gtest.h>

namespace {

using prftest::Bytes;
using prftest::Cat;
using prftest::Profile;
using namespace stkforms;

TEST(AtmPort, OnlyThePortNumberOpensOnT1WithTheWholeLine) {
  Profile p({17, 3, 1, 1, 2});
  AtmPort a;
  ASSERT_FALSE(AtmPortRead(&p.p, a));
  EXPECT_TRUE(a.t1);
  EXPECT_EQ(AtmBandwidthItem(a), 0);
  EXPECT_TRUE(AtmSlotChecked(a, 24));
  EXPECT_FALSE(AtmSlotChecked(a, 25));
  EXPECT_EQ(AtmRate(a), 0u);
  EXPECT_EQ(a.path, 0);
  EXPECT_EQ(a.channel, 5);
  ASSERT_EQ(AtmPortCommit(&p.p, a), 0u);
  EXPECT_EQ(p.p.changed, 1u);
  EXPECT_EQ(p.bytes(), (Bytes{17, 43, 1, 1, 2, 4, 1, 2, 12, 4, 0, 0, 0, 0, 13, 2, 0, 0, 14, 4, 0, 0, 0, 5,
                              3, 1, 1, 6, 1, 1, 7, 1, 2, 5, 1, 1, 8, 1, 1, 9, 1, 1, 10, 1, 1}));
  AtmPort back;
  ASSERT_FALSE(AtmPortRead(&p.p, back));
  ASSERT_EQ(AtmPortCommit(&p.p, back), 0u);
  EXPECT_EQ(p.p.changed, 0u);
}

TEST(AtmPort, MasksBandwidthsAndRates) {
  Profile p({17, 9, 1, 1, 0, 12, 4, 0, 0, 0, 0x3F});
  AtmPort a;
  ASSERT_FALSE(AtmPortRead(&p.p, a));
  EXPECT_EQ(AtmBandwidthItem(a), 3);
  Profile q({17, 9, 1, 1, 0, 12, 4, 0, 0, 0, 0x7});
  ASSERT_FALSE(AtmPortRead(&q.p, a));
  EXPECT_EQ(AtmBandwidthItem(a), ATM_USER_DEFINED);
  EXPECT_EQ(AtmRate(a), 192u);
  // "User defined" after "Full Bandwidth" checks every slot of the line.
  AtmSelectBandwidth(a, 0);
  AtmSelectBandwidth(a, ATM_USER_DEFINED);
  EXPECT_EQ(a.mask, 0x00FFFFFFu);
  EXPECT_EQ(AtmRate(a), 24u * 64u);
  AtmToggleSlot(a, 1);
  EXPECT_EQ(a.mask, 0x00FFFFFEu);
  // E1 slots 25 to 31 are dropped on the way to T1.
  AtmSetLineType(a, false);
  a.mask = 0x7F000001;
  AtmSetLineType(a, true);
  EXPECT_EQ(a.mask, 0x1u);
}

TEST(AtmPort, ReaderRefusalsAndBounds) {
  struct Case {
    Bytes in;
    DWORD message, name;
  };
  const Case cases[] = {{{}, PRF_MSG_MISSING, 14675},
                        {{17, 3, 4, 1, 2}, PRF_MSG_BAD_PORT, 14670},
                        {{17, 8, 1, 1, 0, 12, 3, 0, 0, 7}, PRF_MSG_BAD_LENGTH, 14672},
                        {{17, 4, 1, 2, 0, 0}, PRF_MSG_BAD_LENGTH, 14670},
                        {{17, 5, 1, 1, 0, 13, 9}, PRF_MSG_BAD_LENGTH, 14675}};
  for (const Case& c : cases) {
    Profile p(c.in);
    AtmPort a;
    const Refusal r = AtmPortRead(&p.p, a);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.recordName, c.name);
  }
  Profile big({17, 13, 1, 1, 0, 13, 2, 1, 0, 14, 4, 0, 1, 0, 0});
  AtmPort a;
  ASSERT_FALSE(AtmPortRead(&big.p, a));
  EXPECT_EQ(a.path, 0);
  EXPECT_EQ(a.channel, 5);
  // A nested list that the sub-records would take past 255 bytes.
  Bytes full{17, 250, 1, 1, 0, 40, 245};
  full.resize(252, 0);
  Profile over(full, 1024);
  ASSERT_FALSE(AtmPortRead(&over.p, a));
  EXPECT_EQ(AtmPortCommit(&over.p, a), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(over.bytes(), full);
}

} // namespace
