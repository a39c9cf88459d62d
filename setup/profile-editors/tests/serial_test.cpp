#include "stkforms/serial.h"

#include "profile.h"

#include <gtest/gtest.h>

namespace {

using prftest::Bytes;
using prftest::Profile;
using namespace stkforms;

TEST(SerialLine, RecordsInAndOut) {
  struct Case {
    Bytes in;
    DWORD rate;
    BYTE coding;
    DWORD dsr;
  };
  const Case cases[] = {
      {{}, 0, 0, 180000},
      {{76, 4, 0, 0, 0x25, 0x80, 71, 1, 1, 84, 4, 0, 0, 0x75, 0x30}, 9600, 1, 30000},
      {{76, 4, 0, 0, 0x03, 0xE8}, 1200, 0, 180000},  // 1000 is not in the list
  };
  for (const Case& c : cases) {
    Profile p(c.in);
    LsLine l;
    ASSERT_FALSE(LsLineRead(&p.p, l));
    EXPECT_EQ(l.rate, c.rate);
    EXPECT_EQ(l.coding, c.coding);
    EXPECT_EQ(l.dsr, c.dsr);
  }
  Profile p;
  LsLine l;
  ASSERT_FALSE(LsLineRead(&p.p, l));
  LsLineSetDsrSeconds(l, 45);
  ASSERT_EQ(CommitEdit(&p.p, [&](PRFPROFILE* w) { return LsLineWrite(w, l); }), 0u);
  EXPECT_EQ(p.bytes(), (Bytes{76, 4, 0, 0, 0, 0, 75, 4, 0, 0, 0, 0, 71, 1, 0, 84, 4, 0, 0, 0xAF, 0xC8}));
  for (const Bytes& bad : {Bytes{76, 2, 0, 0}, Bytes{71, 0}, Bytes{84, 1, 9}}) {
    Profile q(bad);
    EXPECT_EQ(LsLineRead(&q.p, l).message, PRF_MSG_BAD_LENGTH);
  }
}

TEST(SerialPort, OneBytePerPort) {
  Profile p({}, 256, 2);
  LsPort s;
  ASSERT_FALSE(LsPortRead(&p.p, s));
  EXPECT_EQ(s.interface, 1);
  EXPECT_EQ(s.signals, 2);
  s.interface = 4;
  s.signals = 1;
  ASSERT_EQ(CommitEdit(&p.p, [&](PRFPROFILE* w) { return LsPortWrite(w, s); }), 0u);
  EXPECT_EQ(p.bytes(), (Bytes{3, 3, 1, 1, 4, 4, 3, 2, 2, 1}));
  // Another port of the same profile keeps the first one's bytes.
  p.p.flags = 0 | PRF_LS_FULL_INTERFACES;
  ASSERT_FALSE(LsPortRead(&p.p, s));
  s.interface = 6;
  ASSERT_EQ(CommitEdit(&p.p, [&](PRFPROFILE* w) { return LsPortWrite(w, s); }), 0u);
  EXPECT_EQ(p.bytes(), (Bytes{3, 3, 6, 1, 4, 4, 3, 2, 2, 1}));
  // EIA530 is not in the short list: it shows as Detect.
  p.p.flags = 0;
  ASSERT_FALSE(LsPortRead(&p.p, s));
  EXPECT_EQ(s.interface, 1);

  Profile shortRec({3, 1, 1}, 256, 2);
  EXPECT_EQ(LsPortRead(&shortRec.p, s).recordName, 14579u);
  Profile empty({3, 0}, 256, 0);
  EXPECT_EQ(LsPortRead(&empty.p, s).message, PRF_MSG_BAD_LENGTH);
}

TEST(DigitalModemPort, SpeechCoding) {
  Profile mu({5, 3, 6, 1, 1});
  EXPECT_FALSE(DmPortReadALaw(&mu.p));
  Profile none;
  EXPECT_TRUE(DmPortReadALaw(&none.p));
  ASSERT_EQ(CommitEdit(&none.p, [](PRFPROFILE* w) { return DmPortWrite(w, true); }), 0u);
  EXPECT_EQ(none.bytes(), (Bytes{5, 3, 6, 1, 0}));
  // Other items of the record stay; an item running past the record is not read.
  Profile more({5, 6, 1, 1, 0, 6, 1, 1});
  ASSERT_EQ(CommitEdit(&more.p, [](PRFPROFILE* w) { return DmPortWrite(w, true); }), 0u);
  EXPECT_EQ(more.bytes(), (Bytes{5, 6, 1, 1, 0, 6, 1, 0}));
  Profile cut({5, 3, 6, 5, 1});
  EXPECT_TRUE(DmPortReadALaw(&cut.p));
}

} // namespace
