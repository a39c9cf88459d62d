#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "enginetypes/engine_error.h"
#include "model/board_config.h"
#include "model/config_store.h"

namespace orb::analyzer {
namespace {

ObjectAddress Addr(std::initializer_list<BYTE> b) {
  ObjectAddress a{};
  int i = 0;
  for (BYTE x : b) a.bytes[i++] = x;
  return a;
}

// A board with an HDLC port (0x81), a channelised T1 line (0x33), an ATM line
// (0x13), an SR line (0x44) and the modem bank (0x20) last.
BoardConfigRef SampleBoard() {
  BoardConfig* c = AllocBoardConfig(5);
  c->boardNumber = 0;
  struct L { BYTE type, port, count; } lines[] = {
      {0x81, 1, 3}, {0x33, 1, 24}, {0x13, 1, 1}, {0x44, 1, 1}, {0x20, 1, 30}};
  for (BYTE i = 0; i < 5; ++i) {
    LineRecord* l = &Lines(c)[i];
    l->type = lines[i].type;
    l->index = i;
    l->port = lines[i].port;
    l->channelCount = lines[i].count;
    InitChannels(l);
  }
  for (int i = 0; i < 24; ++i) Lines(c)[1].channels[i].channelId = static_cast<BYTE>(i + 1);
  return MakeBoardConfigRef(c);
}

TEST(BoardConfig, ObjectIdsOfChannelAndLine) {
  BoardConfig* c = AllocBoardConfig(3);
  LineRecord* l = &Lines(c)[2];
  l->index = 2;
  l->channelCount = 5;
  l->type = 0x83;
  InitChannels(l);
  SetLiveBoardConfig(MakeBoardConfigRef(c));
  SelectBoardConfig(1);
  EXPECT_EQ(ChannelObjectId(&l->channels[4]), 0x00050301u);
  EXPECT_EQ(LineObjectId(l), 0x00000301u);
  EXPECT_EQ(ChannelOfObjectId(0x00050301u), &l->channels[4]);
  EXPECT_EQ(ChannelOfObjectId(0x00060301u), nullptr);  // channel above the count
  EXPECT_EQ(ChannelOfObjectId(0x00010401u), nullptr);  // line above the count
  ResetBoardConfigStore();
  EXPECT_EQ(ChannelObjectId(&l->channels[4]), 0u);
}

TEST(BoardConfig, ChannelNumberCoding) {
  BYTE b[2] = {};
  EXPECT_EQ(WriteChannelNumber(b, 200), 2);
  EXPECT_EQ(b[0], 0x81);
  EXPECT_EQ(b[1], 0x48);
  EXPECT_EQ(ReadChannelNumber(b), 200);
  EXPECT_EQ(WriteChannelNumber(b, 127), 1);
  EXPECT_EQ(ReadChannelNumber(b), 127);
  EXPECT_EQ(WriteChannelNumber(b, 128), 2);
  EXPECT_EQ(b[0], 0x81);
  EXPECT_EQ(b[1], 0x00);
  for (WORD v = 0; v < 8192; ++v) {
    WriteChannelNumber(b, v);
    ASSERT_EQ(ReadChannelNumber(b), v);
  }
}

TEST(BoardConfig, LookupTable) {
  BoardConfigRef ref = SampleBoard();
  BoardConfig* c = ref.get();
  struct Case {
    ObjectAddress a;
    BOOL ok;
    BYTE type;
    int line;     // -1 none
    int channel;  // -1 none
    DWORD error;
  } cases[] = {
      {Addr({0x22, 9, 6, 11, 1, 2, 3}), 1, kObjRs232, 4, 2, 0},
      {Addr({0x22, 9, 6, 9, 1, 3, 1}), 1, kObjDataSent, 4, 0, 0},
      {Addr({0x22, 9, 6, 12, 1, 2, 30}), 1, kObjDciFrom, 4, 29, 0},
      {Addr({0x22, 9, 6, 9, 1, 3, 31}), 0, 0, -1, -1, EngineError(kErrChannelNotInLine, 30)},
      {Addr({0x24, 5, 2, 7}), 1, kObjAtmPacketsSent, -1, -1, 0},
      {Addr({0x24, 5, 1, 7}), 1, kObjAtmPacketsReceived, -1, -1, 0},
      {Addr({0x24, 4, 2, 1}), 1, kObjAtmCellsSent, 2, 0, 0},
      {Addr({0x24, 1, 1, 7}), 1, kObjAlarms, 2, -1, 0},
      {Addr({0x24, 4, 2, 9}), 0, 0, -1, -1, EngineError(kErrNoSuchLine, 0x24 * 256 + 9)},
      {Addr({0x10, 1, 1, 2}), 1, kObjDataSent, 0, 0, 0},
      {Addr({0x10, 2, 1, 2, 1}), 1, kObjDataReceived, 0, 2, 0},
      {Addr({0x10, 2, 1, 3, 1}), 0, 0, -1, -1, EngineError(kErrChannelNotInLine, 3)},
      {Addr({0x10, 3, 1, 2}), 0, 0, -1, -1, EngineError(kErrBadLayoutByte, 3)},
      {Addr({0x19, 2, 3, 1}), 1, kObjDataSent, 3, 0, 0},
      {Addr({0x23, 4, 3, 4, 1, 0x13, 1, 7}), 1, kObjDataSent, 1, 6, 0},
      {Addr({0x23, 4, 3, 4, 1, 0x12, 1, 99}), 0, 0, -1, -1, kErrChannelNotInLine},
      {Addr({0x23, 1, 1, 7}), 1, kObjAlarms, 1, -1, 0},
      {Addr({0x23, 2, 1, 7}), 0, 0, -1, -1, 0},  // unknown form: refused, no error
      {Addr({0x55, 1}), 0, 0, -1, -1, EngineError(kErrNoLookupRule, 0x55)},
  };
  for (const Case& k : cases) {
    SetEngineError(0);
    ChannelRecord* ch = reinterpret_cast<ChannelRecord*>(1);
    LineRecord* ln = reinterpret_cast<LineRecord*>(1);
    BYTE type = 99;
    SCOPED_TRACE(testing::Message() << std::hex << int(k.a.bytes[0]) << "." << int(k.a.bytes[1])
                                    << "." << int(k.a.bytes[2]) << "." << int(k.a.bytes[3]));
    EXPECT_EQ(LookupObject(c, &k.a, &ch, &ln, &type), k.ok);
    EXPECT_EQ(type, k.type);
    EXPECT_EQ(ln, k.line < 0 ? nullptr : &Lines(c)[k.line]);
    EXPECT_EQ(ch, k.channel < 0 ? nullptr : &Lines(c)[k.line].channels[k.channel]);
    EXPECT_EQ(GetEngineError(), k.error);
  }
  SetEngineError(0);
  EXPECT_EQ(LookupObject(c, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(GetEngineError(), EngineError(kErrBadArgument, 1));
}

TEST(BoardConfig, BuildAddressesRoundTripThroughLookup) {
  BoardConfigRef ref = SampleBoard();
  BoardConfig* c = ref.get();
  ObjectAddress a{};
  ASSERT_TRUE(BuildChannelAddress(c, &a, &Lines(c)[1].channels[6], kObjDataSent));
  ObjectAddress want = Addr({0x23, 4, 3, 4, 1, 0x13, 1, 7});
  EXPECT_EQ(std::memcmp(&a, &want, 8), 0);
  // Every form a line offers looks up to the same channel and type.
  struct { int line, channel; BYTE type; } forms[] = {
      {0, 0, 1}, {0, 0, 2}, {0, 2, 1}, {0, 1, 2}, {1, 23, 2}, {3, 0, 1}, {3, 0, 2},
      {4, 0, 1}, {4, 5, 2}, {4, 7, 3}, {4, 8, 4}, {4, 9, 5}, {4, 10, 7}, {4, 29, 8}, {2, 0, 10}, {2, 0, 11}};
  for (auto f : forms) {
    SCOPED_TRACE(testing::Message() << f.line << "/" << f.channel << " type " << int(f.type));
    ChannelRecord* ch = &Lines(c)[f.line].channels[f.channel];
    ASSERT_TRUE(BuildChannelAddress(c, &a, ch, f.type));
    ChannelRecord* gotCh = nullptr;
    LineRecord* gotLine = nullptr;
    BYTE type = 0;
    ASSERT_TRUE(LookupObject(c, &a, &gotCh, &gotLine, &type));
    EXPECT_EQ(gotCh, ch);
    EXPECT_EQ(gotLine, &Lines(c)[f.line]);
    EXPECT_EQ(type, f.type);
  }
  // Refusals.
  SetEngineError(0);
  EXPECT_EQ(BuildChannelAddress(c, &a, &Lines(c)[1].channels[0], kObjRs232), 0);
  EXPECT_EQ(GetEngineError(), 0u);  // no form, no error
  EXPECT_EQ(BuildChannelAddress(nullptr, &a, &Lines(c)[1].channels[0], 1), 0);
  EXPECT_EQ(GetEngineError(), DWORD{kErrNoBoardConfig});
  ChannelRecord stray = Lines(c)[1].channels[0];
  stray.lineIndex = 9;
  EXPECT_EQ(BuildChannelAddress(c, &a, &stray, 1), 0);
  EXPECT_EQ(GetEngineError(), EngineError(kErrLineIndexRange, 9));
  Lines(c)[1].type = 0x03;
  EXPECT_EQ(BuildChannelAddress(c, &a, &Lines(c)[1].channels[0], 1), 0);
  EXPECT_EQ(GetEngineError(), EngineError(kErrLineHasNoAddress, 0x03));
  // Line addresses.
  ASSERT_TRUE(BuildLineAddress(c, &a, &Lines(c)[2], kObjAlarms));
  want = Addr({0x24, 1, 1, 7});
  EXPECT_EQ(std::memcmp(&a, &want, 8), 0);
  EXPECT_EQ(BuildLineAddress(c, &a, &Lines(c)[3], kObjAlarms), 0);
}

TEST(BoardConfig, ImageRoundTripAndShortImagesRefused) {
  BoardConfigRef ref = SampleBoard();
  BoardConfig* c = ref.get();
  c->boardType = 0x9031;
  c->features = 0x0A30;
  SetAlarmFlags(&Lines(c)[1], 0x80000003);
  SetLastAlarmByte(&Lines(c)[1], 0x5A);
  Lines(c)[4].modemFlags = 1;
  std::vector<BYTE> image(BoardConfigSize(c->lineCount));
  WriteBoardConfigImage(c, image.data());
  // The image is the in-memory record byte for byte.
  EXPECT_EQ(std::memcmp(image.data(), c, image.size()), 0);
  EXPECT_EQ(image[1714 + 19 + 3313], 0x03);
  BoardConfig* back = ParseBoardConfigImage(image.data(), image.size());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::memcmp(back, c, image.size()), 0);
  EXPECT_EQ(AlarmFlags(&Lines(back)[1]), 0x80000003u);
  FreeBoardConfig(back);
  EXPECT_EQ(ParseBoardConfigImage(image.data(), image.size() - 1), nullptr);
  EXPECT_EQ(ParseBoardConfigImage(image.data(), 18), nullptr);
  // Whether the last alarm byte is known is the running analyzer's own
  // affair: the image (the per-card file) does not change with it.
  SetAlarmFlags(&Lines(c)[1], AlarmFlags(&Lines(c)[1]) | kAlarmLastKnown);
  std::vector<BYTE> again(image.size());
  WriteBoardConfigImage(c, again.data());
  EXPECT_EQ(again, image);
}

TEST(BoardConfigStore, ReplacedRecordStaysValidForAReader) {
  BoardConfig* first = AllocBoardConfig(1);
  first->boardType = 0x1111;
  SetLiveBoardConfig(MakeBoardConfigRef(first));
  SelectBoardConfig(1);
  BoardConfigRef reader = AcquireSelectedBoardConfig();
  ASSERT_EQ(reader.get(), first);
  // The engine replaces the live record (a rediscovery) and selects again.
  BoardConfig* second = AllocBoardConfig(2);
  SetLiveBoardConfig(MakeBoardConfigRef(second));
  SelectBoardConfig(1);
  EXPECT_EQ(GetSelectedBoardConfig(), second);
  // The reader's record is still whole (under ASan a freed one would trap).
  EXPECT_EQ(+reader->boardType, 0x1111u);
  EXPECT_EQ(reader.use_count(), 1);
  // Loaded selection and its drop.
  BoardConfig* loaded = AllocBoardConfig(0);
  SetLoadedBoardConfig(MakeBoardConfigRef(loaded));
  SelectBoardConfig(2);
  EXPECT_EQ(GetSelectedBoardConfig(), loaded);
  SelectBoardConfig(1);
  EXPECT_EQ(GetLoadedBoardConfig(), nullptr);
  EXPECT_EQ(GetSelectedBoardConfig(), second);
  ResetBoardConfigStore();
}

}  // namespace
}  // namespace orb::analyzer
