#include "stkforms/t1e1.h"

#include "profile.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using prftest::Bytes;
using prftest::Cat;
using prftest::Profile;
using namespace stkforms;

Bytes PortRecord(BYTE port, BYTE type, WORD frame) {
  return {17, 10, 1, 1, port, 4, 1, type, 15, 2, BYTE(frame >> 8), BYTE(frame)};
}
Bytes Channel(BYTE port, BYTE number, BYTE rate, DWORD mask) {
  return {17, 15, 1, 1, port, 16, 1, number, 18, 1, rate, 17, 4, BYTE(mask >> 24), BYTE(mask >> 16), BYTE(mask >> 8), BYTE(mask)};
}

TEST(T1E1Protocol, RecordsInAndOut) {
  Profile p;
  DdsProtocol d;
  ASSERT_FALSE(DdsProtocolRead(&p.p, d));
  EXPECT_EQ(d.idle, 2);
  EXPECT_EQ(d.crc, 3);
  d.channel = 5;
  ASSERT_EQ(CommitEdit(&p.p, [&](PRFPROFILE* w) { return DdsProtocolWrite(w, d); }), 0u);
  EXPECT_EQ(p.bytes(), (Bytes{2, 1, 5, 10, 1, 2, 11, 1, 3}));
  for (const Bytes& in : {Bytes{2, 2, 0, 0}, Bytes{10, 0}, Bytes{11, 2, 1, 1}}) {
    Profile bad(in);
    EXPECT_EQ(DdsProtocolRead(&bad.p, d).message, PRF_MSG_BAD_LENGTH);
  }
}

TEST(T1E1Port, BandwidthChoiceAndThroughputFromTheChannels) {
  Profile full(Cat({PortRecord(0, 2, 2048), Channel(0, 0, 2, 0x00FFFFFF)}));
  DdsPort s;
  ASSERT_FALSE(DdsPortRead(&full.p, s));
  EXPECT_EQ(s.bandwidth, 0);
  EXPECT_FALSE(s.userDefined);
  EXPECT_EQ(DdsThroughput(s), 0u);
  EXPECT_EQ(s.maxFrame, 2048);

  for (BYTE rate : {BYTE(2), BYTE(1)}) {
    Profile three(Cat({PortRecord(0, 2, 100), Channel(0, 0, rate, 0x7)}));
    ASSERT_FALSE(DdsPortRead(&three.p, s));
    EXPECT_TRUE(s.userDefined);
    EXPECT_EQ(DdsThroughput(s), rate == 2 ? 192u : 168u);
    EXPECT_EQ(s.maxFrame, 4096);  // 100 is out of range
  }
}

TEST(T1E1Port, ReaderRefusals) {
  struct Case {
    const char* what;
    Bytes in;
    DWORD message, name;
  };
  const Case cases[] = {
      {"no port record", {}, PRF_MSG_MISSING, 14687},
      {"no port number", Cat({{17, 3, 4, 1, 2}, Channel(0, 0, 2, 1)}), PRF_MSG_BAD_PORT, 14685},
      {"no channel", PortRecord(0, 2, 2048), PRF_MSG_MISSING, 14692},
      {"channels 0 and 2", Cat({PortRecord(0, 2, 2048), Channel(0, 0, 2, 1), Channel(0, 2, 2, 2)}), PRF_MSG_MISSING, 14692},
      {"channel 24 on T1", Cat({PortRecord(0, 2, 2048), Channel(0, 24, 2, 1)}), PRF_MSG_MISSING, 14692},
      {"mask of 2 bytes", Cat({PortRecord(0, 2, 2048), {17, 10, 16, 1, 0, 18, 1, 2, 17, 2, 0, 1}}), PRF_MSG_BAD_LENGTH, 14691},
      {"frame of 1 byte", Cat({{17, 6, 1, 1, 0, 15, 1, 9}, Channel(0, 0, 2, 1)}), PRF_MSG_BAD_LENGTH, 14689},
      {"nested record running past its record", Cat({{17, 4, 1, 1, 0, 4}, {9, 9}}), PRF_MSG_BAD_LENGTH, 14687},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Profile p(c.in);
    DdsPort s;
    const Refusal r = DdsPortRead(&p.p, s);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.recordName, c.name);
  }
}

TEST(T1E1Port, ChannelsEditedAndWrittenInNumberOrder) {
  Profile p(Cat({PortRecord(3, 1, 2048), Channel(3, 0, 2, 0x3), Channel(3, 1, 2, 0xC), Channel(3, 2, 2, 0x30)}));
  DdsPort s;
  ASSERT_FALSE(DdsPortRead(&p.p, s));
  EXPECT_FALSE(s.t1);
  EXPECT_EQ(s.channels, 3);
  ASSERT_TRUE(DdsNewChannel(s));
  EXPECT_EQ(s.current, 3);
  EXPECT_EQ(s.channel[3].mask, 0x40u);
  DdsDeleteChannel(s, 1);  // channel 2 becomes 1, 3 becomes 2
  EXPECT_EQ(s.channels, 3);
  EXPECT_EQ(s.owner[4], 1);
  EXPECT_EQ(s.owner[2], DDS_FREE_SLOT);
  ASSERT_EQ(DdsPortCommit(&p.p, s), 0u);
  EXPECT_EQ(p.p.changed, 1u);
  DdsPort back;
  ASSERT_FALSE(DdsPortRead(&p.p, back));
  EXPECT_EQ(back.channels, 3);
  EXPECT_EQ(back.channel[0].mask, 0x3u);
  EXPECT_EQ(back.channel[1].mask, 0x30u);
  EXPECT_EQ(back.channel[2].mask, 0x40u);
  // The DS1 settings joined the port record.
  EXPECT_EQ(back.ds1.lineCode, 3u);
  EXPECT_EQ(back.ds1.crc, 1u);
}

// A channel whose slots were all taken away is not written, and the channels
// after it move down, so that the reader finds the numbers 0 to n-1.
TEST(T1E1Port, AChannelLeftWithoutSlotsIsDroppedAndTheRestRenumbered) {
  Profile p(Cat({PortRecord(0, 2, 2048), Channel(0, 0, 2, 0x1), Channel(0, 1, 2, 0x2), Channel(0, 2, 2, 0x4)}));
  DdsPort s;
  ASSERT_FALSE(DdsPortRead(&p.p, s));
  s.channel[1].mask = 0;
  s.owner[1] = DDS_FREE_SLOT;
  ASSERT_EQ(DdsPortCommit(&p.p, s), 0u);
  DdsPort back;
  const Refusal r = DdsPortRead(&p.p, back);
  ASSERT_FALSE(r) << r.message;
  EXPECT_EQ(back.channels, 2);
  EXPECT_EQ(back.channel[1].mask, 0x4u);
}

TEST(T1E1Port, PredefinedBandwidthKeepsChannelZero) {
  Profile p(Cat({PortRecord(0, 2, 2048), Channel(0, 0, 2, 0x1), Channel(0, 1, 2, 0x2), Channel(0, 2, 2, 0x4)}));
  DdsPort s;
  ASSERT_FALSE(DdsPortRead(&p.p, s));
  DdsSetBandwidth(s, 2);
  EXPECT_EQ(s.channels, 1);
  EXPECT_EQ(s.channel[0].mask, 0xFu);
  EXPECT_FALSE(s.channel[1].defined);
  EXPECT_EQ(s.owner[3], 0);
  EXPECT_EQ(s.owner[4], DDS_FREE_SLOT);
  ASSERT_EQ(DdsPortCommit(&p.p, s), 0u);
  EXPECT_EQ(p.bytes(), Cat({{17, 31, 1, 1, 0, 4, 1, 2, 15, 2, 8, 0, 3, 1, 1, 6, 1, 1, 7, 1, 2, 5, 1, 1, 8, 1, 1,
                              9, 1, 1, 10, 1, 1},
                             Channel(0, 0, 2, 0xF)}));
}

TEST(T1E1Port, LineTypeChanges) {
  // Full bandwidth on E1 switched to T1: slots 25 to 31 become free.
  Profile p(Cat({PortRecord(0, 1, 2048), Channel(0, 0, 2, 0x7FFFFFFF)}));
  DdsPort s;
  ASSERT_FALSE(DdsPortRead(&p.p, s));
  EXPECT_EQ(s.bandwidth, 0);
  ASSERT_FALSE(DdsSetLineType(s, true));
  EXPECT_EQ(s.channel[0].mask, 0x00FFFFFFu);
  EXPECT_EQ(s.owner[24], DDS_FREE_SLOT);
  EXPECT_EQ(s.ds1.lineCode, 1u);
  EXPECT_EQ(s.ds1.crc, 2u);
  // User-defined channels on slot 28 keep the line on E1.
  Profile q(Cat({PortRecord(0, 1, 2048), Channel(0, 0, 2, 0x1), Channel(0, 1, 2, 1u << 27)}));
  ASSERT_FALSE(DdsPortRead(&q.p, s));
  int slot = 0, owner = 0;
  EXPECT_EQ(DdsSetLineType(s, true, &slot, &owner).message, 15008u);
  EXPECT_EQ(slot, 28);
  EXPECT_EQ(owner, 1);
  EXPECT_FALSE(s.t1);
}

// The "<-" and "->" moves: the questions they ask and the channels they
// delete.
struct Asked {
  std::vector<std::pair<int, int>> questions;  // channel, slot number
  bool answer = true;
  static bool Ask(void* context, int channel, int slot) {
    auto* a = static_cast<Asked*>(context);
    a->questions.emplace_back(channel, slot);
    return a->answer;
  }
};

TEST(T1E1Port, SlotMoves) {
  const Bytes four = Cat({PortRecord(0, 1, 2048), Channel(0, 0, 2, 0x1), Channel(0, 1, 2, 0x6),
                          Channel(0, 2, 2, 0x8), Channel(0, 3, 2, 0x30)});
  {
    // Slot 5 (channel 3's, which keeps slot 6) and slot 7 (free) join
    // channel 1 without a question.
    Profile p(four);
    DdsPort s;
    ASSERT_FALSE(DdsPortRead(&p.p, s));
    s.current = 1;
    Asked a;
    const BYTE slots[] = {4, 6};
    EXPECT_EQ(DdsMoveSlots(s, slots, 2, true, Asked::Ask, &a), 0u);
    EXPECT_TRUE(a.questions.empty());
    EXPECT_EQ(s.channel[1].mask, 0x56u);
    EXPECT_EQ(s.channel[3].mask, 0x20u);
    EXPECT_EQ(s.owner[6], 1);
    EXPECT_EQ(s.channels, 4);
  }
  {
    // The only slot of channel 2 of 4 into channel 0: asked once, Yes deletes
    // channel 2 and channel 3 becomes 2 with its slots.
    Profile p(four);
    DdsPort s;
    ASSERT_FALSE(DdsPortRead(&p.p, s));
    s.current = 0;
    Asked a;
    const BYTE slots[] = {3};
    EXPECT_EQ(DdsMoveSlots(s, slots, 1, true, Asked::Ask, &a), 0u);
    EXPECT_EQ(a.questions, (std::vector<std::pair<int, int>>{{2, 4}}));
    EXPECT_EQ(s.channels, 3);
    EXPECT_EQ(s.channel[0].mask, 0x9u);
    EXPECT_EQ(s.channel[2].mask, 0x30u);
    EXPECT_FALSE(s.channel[3].defined);
    EXPECT_EQ(s.owner[4], 2);
    EXPECT_EQ(s.current, 0);
    ASSERT_EQ(DdsPortCommit(&p.p, s), 0u);
    DdsPort back;
    ASSERT_FALSE(DdsPortRead(&p.p, back));
    EXPECT_EQ(back.channels, 3);
  }
  {
    // No keeps everything from the slot asked about on; the slot moved before
    // it stays moved.
    Profile p(four);
    DdsPort s;
    ASSERT_FALSE(DdsPortRead(&p.p, s));
    s.current = 3;
    Asked a;
    a.answer = false;
    const BYTE slots[] = {2, 0, 1};
    EXPECT_EQ(DdsMoveSlots(s, slots, 3, true, Asked::Ask, &a), 0u);
    EXPECT_EQ(a.questions, (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_EQ(s.channels, 4);
    EXPECT_EQ(s.channel[3].mask, 0x34u);
    EXPECT_EQ(s.channel[1].mask, 0x2u);
    EXPECT_EQ(s.channel[0].mask, 0x1u);
  }
  {
    // Two single-slot channels taken by one move: one question, both go, the
    // current channel keeps its identity under its new number.
    Profile p(four);
    DdsPort s;
    ASSERT_FALSE(DdsPortRead(&p.p, s));
    s.current = 3;
    Asked a;
    const BYTE slots[] = {0, 3};
    EXPECT_EQ(DdsMoveSlots(s, slots, 2, true, Asked::Ask, &a), 0u);
    EXPECT_EQ(a.questions.size(), 1u);
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.current, 1);
    EXPECT_EQ(s.channel[0].mask, 0x6u);
    EXPECT_EQ(s.channel[1].mask, 0x39u);
  }
  {
    // "->" frees slots; the last channel is never emptied.
    Profile p(Cat({PortRecord(0, 1, 2048), Channel(0, 0, 2, 0x3)}));
    DdsPort s;
    ASSERT_FALSE(DdsPortRead(&p.p, s));
    Asked a;
    const BYTE slots[] = {0, 1};
    EXPECT_EQ(DdsMoveSlots(s, slots, 2, false, Asked::Ask, &a), DDS_MSG_LAST_CHANNEL);
    EXPECT_TRUE(a.questions.empty());
    EXPECT_EQ(s.channel[0].mask, 0x2u);
    EXPECT_EQ(s.owner[0], DDS_FREE_SLOT);
    EXPECT_EQ(s.owner[1], 0);
    EXPECT_EQ(s.channels, 1);
  }
}

} // namespace
