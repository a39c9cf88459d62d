#include "stkforms/x25.h"

#include "profile.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using prftest::Bytes;
using prftest::Cat;
using prftest::Profile;
using namespace stkforms;

Bytes Tag(const Profile& p, BYTE tag) {
  PRFPROFILE view = p.p;
  BYTE len = 0;
  const BYTE* v = PRFGetTag(&view, tag, &len, 0);
  return v ? Bytes(v, v + len) : Bytes{0xEE};
}

TEST(X25FrameLevel, DefaultsListsAndTheWrittenTags) {
  // Tags this editor does not touch stay.
  Profile p({3, 1, 9});
  X25Frame f;
  ASSERT_FALSE(X25FrameRead(&p.p, f));
  EXPECT_EQ(f.modulo, 7);
  EXPECT_EQ(f.window, 7);
  EXPECT_EQ(f.t1, 3000u);
  EXPECT_EQ(f.n2, 10);
  ASSERT_EQ(CommitEdit(&p.p, [&](PRFPROFILE* w) { return X25FrameWrite(w, f); }), 0u);
  EXPECT_EQ(p.bytes(), (Bytes{3, 1, 9, 2, 1, 7, 5, 1, 7, 1, 1, 0, 8, 4, 0, 0, 0x0B, 0xB8, 7, 1, 10}));

  // Modulo 0 shows "Modulo 8" but lists windows 1-127; unlisted T1 and N2
  // select the first items.
  Profile odd({2, 1, 0, 5, 1, 100, 8, 4, 0, 0, 0, 50, 7, 1, 1});
  ASSERT_FALSE(X25FrameRead(&odd.p, f));
  EXPECT_EQ(X25FrameMaxWindow(f.modulo), 127);
  EXPECT_EQ(f.window, 100);
  EXPECT_EQ(f.t1, 100u);
  EXPECT_EQ(f.n2, 2);
  X25FrameSetModulo(f, 7);
  EXPECT_EQ(f.window, 1);
}

TEST(X25FrameLevel, WrongLengthsAreRefusedWithTheirTag) {
  for (const Bytes& in : {Bytes{2, 2, 7, 7}, Bytes{5, 0}, Bytes{1, 2, 0, 0}, Bytes{8, 2, 0, 1}, Bytes{7, 4, 0, 0, 0, 1},
                          Bytes{11, 1, 0}}) {
    Profile p(in);
    X25Frame f;
    const Refusal r = X25FrameRead(&p.p, f);
    EXPECT_EQ(r.message, PRF_MSG_BAD_LENGTH);
    EXPECT_EQ(r.tag, in[0]);
  }
}

// The X.32 values are kept with the frame-level record and written by its
// OK, so that the caller sees the profile changed and stores it.
TEST(X25FrameLevel, X32EditsAreSavedWithTheFrameLevelOk) {
  Profile p({2, 1, 7, 5, 1, 7, 1, 1, 0, 8, 4, 0, 0, 0x0B, 0xB8, 7, 1, 10});
  X25Frame f;
  ASSERT_FALSE(X25FrameRead(&p.p, f));
  f.x32 = 1;
  X25X32 x = f.xid;
  X25X32SetText(x, 0, "0102");
  EXPECT_EQ(x.count[0], 2);
  EXPECT_EQ(X25X32Check(x, 0), 0x03);
  Refusal r = X25X32Ok(f, x);
  EXPECT_EQ(r.message, X25_MSG_X32_SHORT);
  EXPECT_EQ(r.control, 1043);  // the last field found short
  for (int i = 0; i < 4; ++i) X25X32SetText(x, i, std::string(31, char('0' + i)) + "F");
  EXPECT_EQ(X25X32Text(x, 2), std::string(31, '2') + "F");
  ASSERT_FALSE(X25X32Ok(f, x));
  EXPECT_EQ(p.bytes().size(), 18u);  // nothing written before the frame-level OK
  ASSERT_EQ(CommitEdit(&p.p, [&](PRFPROFILE* w) { return X25FrameWrite(w, f); }), 0u);
  EXPECT_EQ(p.p.changed, 1u);
  EXPECT_EQ(Tag(p, 1), Bytes{1});
  const Bytes xid = Tag(p, 11);
  ASSERT_EQ(xid.size(), 64u);
  EXPECT_EQ(xid[0], 0x00);
  EXPECT_EQ(xid[15], 0x0F);
  EXPECT_EQ(xid[16], 0x11);
  EXPECT_EQ(xid[63], 0x3F);
  // Read back, the fields show the stored bytes.
  X25Frame back;
  ASSERT_FALSE(X25FrameRead(&p.p, back));
  EXPECT_EQ(X25X32Text(back.xid, 3), std::string(31, '3') + "F");
}

TEST(X25PacketLevel, DefaultsAndTheWrittenTags) {
  Profile p;
  X25Packet k;
  ASSERT_FALSE(X25PacketRead(&p.p, k));
  EXPECT_EQ(k.mode, 1);
  EXPECT_EQ(k.size, 4);
  k.mode = 0;
  ASSERT_EQ(CommitEdit(&p.p, [&](PRFPROFILE* w) { return X25PacketWrite(w, k); }), 0u);
  const Bytes timers = Cat({Bytes(30, 0xFF), {0, 0, 0, 0, 0}});
  EXPECT_EQ(p.bytes(), Cat({{2, 14, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 3, 1, 3, 5, 2, 4, 4, 6, 2, 1, 1, 0, 1, 1,
                             1, 35},
                            timers}));
  X25Packet back;
  ASSERT_FALSE(X25PacketRead(&p.p, back));
  EXPECT_EQ(back.mode, 0);
  back.mode = 2;
  X25PacketSetDelaySeconds(back, 1);
  ASSERT_EQ(CommitEdit(&p.p, [&](PRFPROFILE* w) { return X25PacketWrite(w, back); }), 0u);
  const Bytes timers1 = Tag(p, 1);
  ASSERT_EQ(timers1.size(), 35u);
  EXPECT_EQ(Bytes(timers1.begin() + 30, timers1.end()), (Bytes{1, 0, 0, 0x07, 0xD0}));
}

TEST(X25PacketLevel, GridPvcBaseReadsBackFromTheIncomingBase) {
  Profile p({2, 14, 0, 2, 0, 3, 0, 10, 0, 13, 0, 0, 0, 13, 0, 0});
  X25Packet k;
  ASSERT_FALSE(X25PacketRead(&p.p, k));
  EXPECT_EQ(k.grid[X25_PVC_BASE], 1);
  EXPECT_EQ(k.grid[X25_PVC_NUMBER], 2);
  EXPECT_EQ(k.grid[X25_IN_BASE], 3);
}

TEST(X25PacketLevel, RangesAreSetInOrder) {
  struct Case {
    const char* what;
    std::array<WORD, 8> in, out;
  };
  const Case cases[] = {
      {"incoming after the PVCs, two-way after incoming", {1, 2, 1, 10, 1, 0, 1, 0}, {1, 2, 3, 10, 13, 0, 13, 0}},
      {"an outgoing number of 64 limits its base", {0, 0, 1, 0, 1, 0, 4090, 64}, {1, 0, 1, 0, 1, 0, 4032, 64}},
      {"a PVC base of 0 puts the incoming base at the PVC number", {0, 5, 1, 4, 1, 0, 1, 0}, {0, 5, 5, 4, 9, 0, 9, 0}},
      {"no PVCs and a zero base", {1, 0, 0, 0, 1, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    X25Packet k;
    std::copy(c.in.begin(), c.in.end(), k.grid);
    X25PacketNormalize(k);
    EXPECT_EQ(std::vector<WORD>(k.grid, k.grid + 8), std::vector<WORD>(c.out.begin(), c.out.end()));
  }
}

TEST(X25PacketLevel, NumberingShiftsTheWindow) {
  X25Packet k;
  k.sequence = 4;
  k.window = 100;
  X25PacketSetSequence(k, 3);
  EXPECT_EQ(k.window, 6);
  k.window = 127;
  k.sequence = 4;
  X25PacketSetSequence(k, 3);
  EXPECT_EQ(k.window, 7);
}

TEST(X25PacketLevel, EveryTagIsReadAndTheFirstWrongOneNamed) {
  struct Case {
    Bytes in;
    int tag;
  };
  const Case cases[] = {{{2, 2, 0, 0}, 2}, {{3, 2, 0, 0}, 3}, {{5, 1, 4}, 5}, {{6, 1, 1}, 6},
                        {{0, 2, 1, 1}, 0}, {{1, 1, 0}, 1},    {{6, 1, 1, 5, 1, 4}, 5}};  // in reading order
  for (const Case& c : cases) {
    Profile p(c.in);
    X25Packet k;
    const Refusal r = X25PacketRead(&p.p, k);
    EXPECT_EQ(r.message, PRF_MSG_BAD_LENGTH);
    EXPECT_EQ(r.tag, c.tag);
  }
}

} // namespace
