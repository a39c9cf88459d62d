#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "bytes/bytes.h"
#include "enginetypes/engine_error.h"
#include "analyzertest/engine_fixture.h"
#include "log_fixtures.h"
#include "logfile/log_file.h"
#include "logfile/tlv_buffer.h"
#include "testsupport/machine_root.h"
#include "win32/file.h"
#include "win32/machine_paths.h"

namespace orb::logfile {
namespace {

using namespace orb::analyzer;
using analyzer::test::Addr;
using analyzer::test::MakeEvent;
using analyzer::test::MakeFrame;
using analyzer::test::RecordingHooks;
using fixtures::Bytes;

// A board of every line kind the file treats apart: an HDLC port, a T1 line
// (kind 3), an ATM line and the modem bank (class 0x20).
BoardConfig* SampleBoard() {
  BoardConfig* c = analyzer::test::BuildBoard({{0x81, 1, 3}, {0x83, 2, 24}, {0x13, 1, 1}, {0x20, 1, 5}});
  c->boardNumber = 2;
  c->version = 0x0203;
  c->boardType = 0x9031;
  c->features = 0x0A31;
  for (BYTE i = 0; i < 4; ++i) {
    Lines(c)[i].interfaceCode = static_cast<BYTE>(i + 1);
    Lines(c)[i].flags = 0x100;
  }
  SetAlarmFlags(&Lines(c)[1], 0x80000003);
  SetLastAlarmByte(&Lines(c)[1], 0x21);
  SetLineDword(&Lines(c)[1], kStatusColourOffset, 0x0000FF);
  SetLineDword(&Lines(c)[1], kStatusBackColourOffset, 0xFFFFFF);
  Lines(c)[3].modemFlags = 1;
  Lines(c)[0].channels[0].protocol = 1;
  Lines(c)[0].channels[1].protocol = 4;
  Lines(c)[0].channels[1].watchSize = 100;
  Lines(c)[1].channels[5].charset = 1;
  Lines(c)[2].channels[0].protocol = kProtocolAtmPackets;
  Lines(c)[3].channels[2].lastRs232 = 0x33;
  Lines(c)[3].channels[2].flags = kChannelRs232Watch | kChannelDciWatch;
  return c;
}

struct LogTest : ::testing::Test {
  orb::test::TempMachineRoot root;
  RecordingHooks hooks;
  TraceList list;
  TraceListSink sink{&list};
  std::string path = "C:\\captures\\one.olf";

  void SetUp() override {
    ASSERT_TRUE(machine::EnsureLayout());
    std::string dir = machine::MapPath("C:\\captures").host;
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    InitTraceList(&list);
    SetTraceListMode(&list, kModeCircular, 0);
  }
  void TearDown() override {
    CloseLogFile();
    FreeTraceRecords(&list);
    ResetBoardConfigStore();
    ResetHostInfo();
  }
  std::string Host() { return machine::MapPath(path).host; }
  void WriteFile(const std::vector<BYTE>& bytes) {
    FILE* f = std::fopen(Host().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::vector<BYTE> FileBytes() { return fixtures::ReadFileBytes(Host()); }
  // Replays bytes through the file path, as the analyzer does.
  BOOL Replay(const std::vector<BYTE>& bytes) {
    WriteFile(bytes);
    FreeTraceRecords(&list);
    return ReplayLogFile(path.c_str(), &sink);
  }
};

// --- the written format -----------------------------------------------------------

TEST_F(LogTest, EmptyCaptureIsHeaderAndVersionText) {
  ASSERT_TRUE(SaveLogFile(path.c_str(), list.head));
  EXPECT_EQ(GetEngineError(), 0u);
  std::vector<BYTE> want = fixtures::Header(4, 16, 0);
  std::string text = "@(#)OrbScope V4.16 log file (TLV)";
  std::vector<BYTE> payload(text.begin(), text.end());
  payload.push_back(0);
  ASSERT_EQ(payload.size(), 34u);
  fixtures::AppendRecord(want, 4, payload);
  EXPECT_EQ(FileBytes(), want);
}

TEST_F(LogTest, FrameAndEventRecordsByteForByte) {
  TraceRecord* f = MakeFrame(Addr({0x10, 2, 1, 1, 2}), 3, 9);
  AppendTraceRecord(&list, f);
  TraceRecord* atm = MakeFrame(Addr({0x24, 5, 1, 7}), 0);
  atm->frame.atm = AtmSnapshot{0x17, 1, 0x0102, 0x03040506};
  AppendTraceRecord(&list, atm);
  AppendTraceRecord(&list, MakeEvent(EVT_ERROR, 13, 0x20001));
  ASSERT_TRUE(SaveLogFile(path.c_str(), list.head));
  std::vector<BYTE> file = FileBytes();
  std::vector<BYTE> want = fixtures::Header(4, 16, 3);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), file.begin()));
  std::vector<BYTE> expect = std::vector<BYTE>(file.begin(), file.begin() + 10 + 5 + 34);
  Bytes frame;
  frame.raw({4, 2, 0}).u16(3).raw({5, 3, 0, 0, 1, 2}).raw({3, 2, 0}).u16(9);
  frame.raw({2, 8, 0, 0x10, 2, 1, 1, 2, 0, 0, 0}).raw({1, 8, 0}).u16(9).u16(5).u16(7).u16(42);
  fixtures::AppendRecord(expect, 7, frame.v);
  Bytes packet;
  packet.raw({4, 2, 0}).u16(0).raw({5, 0, 0}).raw({3, 2, 0}).u16(0);
  packet.raw({2, 8, 0, 0x24, 5, 1, 7, 0, 0, 0, 0}).raw({1, 8, 0}).u16(9).u16(5).u16(7).u16(42);
  packet.raw({6, 4, 0}).u32(0x17).raw({7, 1, 0, 1}).raw({8, 2, 0}).u16(0x0102).raw({9, 4, 0}).u32(0x03040506);
  fixtures::AppendRecord(expect, 7, packet.v);
  Bytes event;
  event.raw({1, 2, 0}).u16(EVT_ERROR).raw({2, 4, 0}).u32(13).raw({3, 4, 0}).u32(0x20001);
  fixtures::AppendRecord(expect, 8, event.v);
  EXPECT_EQ(file, expect);
}

struct TagSets {
  std::vector<std::vector<BYTE>> lines;     // tags of each line list
  std::vector<std::vector<BYTE>> channels;  // tags of each channel list
};

BOOL CollectChannel(BYTE tag, WORD, const BYTE*, void** ctx) {
  static_cast<TagSets*>(*ctx)->channels.back().push_back(tag);
  return 1;
}
BOOL CollectLine(BYTE tag, WORD length, const BYTE* v, void** ctx) {
  auto* s = static_cast<TagSets*>(*ctx);
  s->lines.back().push_back(tag);
  if (tag == 18) {
    s->channels.emplace_back();
    TlvBuffer b;
    TlvAttach(&b, v, length);
    TlvWalk(&b, CollectChannel, s);
  }
  return 1;
}
BOOL CollectBoard(BYTE tag, WORD length, const BYTE* v, void** ctx) {
  auto* s = static_cast<TagSets*>(*ctx);
  if (tag == 6) {
    s->lines.emplace_back();
    TlvBuffer b;
    TlvAttach(&b, v, length);
    TlvWalk(&b, CollectLine, s);
  }
  return 1;
}

TEST_F(LogTest, ConfigurationItemsFollowTheLineAndChannelKinds) {
  SetLiveBoardConfig(MakeBoardConfigRef(SampleBoard()));
  SelectBoardConfig(1);
  ASSERT_TRUE(SaveLogFile(path.c_str(), list.head));
  std::vector<BYTE> file = FileBytes();
  std::size_t at = 10 + 5 + 34;
  ASSERT_EQ(file[at + 4], kRecConfig);
  DWORD length = orb::bytes::GetLe32(file.data() + at);
  TlvBuffer b;
  TlvAttach(&b, file.data() + at + 5, length);
  TagSets tags;
  ASSERT_TRUE(TlvWalk(&b, CollectBoard, &tags));
  ASSERT_EQ(tags.lines.size(), 4u);
  using V = std::vector<BYTE>;
  EXPECT_EQ(tags.lines[0], (V{1, 6, 2, 3, 4, 5, 18, 18, 18}));
  EXPECT_EQ(tags.lines[1].size(), 6u + 4 + 24);
  EXPECT_EQ(V(tags.lines[1].begin() + 6, tags.lines[1].begin() + 10), (V{19, 22, 20, 21}));
  EXPECT_EQ(V(tags.lines[3].begin(), tags.lines[3].begin() + 7), (V{1, 6, 2, 3, 4, 5, 23}));
  ASSERT_EQ(tags.channels.size(), 3u + 24 + 1 + 5);
  EXPECT_EQ(tags.channels[0], (V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(tags.channels.back(), (V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
  // No host record is in use and the list is empty: the file ends here.
  EXPECT_EQ(at + 5 + length, file.size());

  // Whether the line's last alarm byte is known stays in memory: the file's
  // alarm flags are the same with it.
  BoardConfig* live = GetLiveBoardConfig();
  SetAlarmFlags(&Lines(live)[1], AlarmFlags(&Lines(live)[1]) | kAlarmLastKnown);
  ASSERT_TRUE(SaveLogFile(path.c_str(), list.head));
  EXPECT_EQ(FileBytes(), file);
}

// --- save then replay --------------------------------------------------------------

void ExpectSameConfig(const BoardConfig* a, const BoardConfig* b) {
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(+a->boardNumber, +b->boardNumber);
  EXPECT_EQ(+a->version, +b->version);
  EXPECT_EQ(+a->boardType, +b->boardType);
  EXPECT_EQ(+a->features, +b->features);
  ASSERT_EQ(a->lineCount, b->lineCount);
  for (BYTE i = 0; i < a->lineCount; ++i) {
    const LineRecord &x = Lines(a)[i], &y = Lines(b)[i];
    SCOPED_TRACE(testing::Message() << "line " << int(i));
    EXPECT_EQ(x.type, y.type);
    EXPECT_EQ(x.index, y.index);
    EXPECT_EQ(+x.flags, +y.flags);
    EXPECT_EQ(x.interfaceCode, y.interfaceCode);
    EXPECT_EQ(x.port, y.port);
    ASSERT_EQ(x.channelCount, y.channelCount);
    EXPECT_EQ(AlarmFlags(&x), AlarmFlags(&y));
    EXPECT_EQ(LastAlarmByte(&x), LastAlarmByte(&y));
    EXPECT_EQ(GetLineDword(&x, kStatusColourOffset), GetLineDword(&y, kStatusColourOffset));
    EXPECT_EQ(GetLineDword(&x, kStatusBackColourOffset), GetLineDword(&y, kStatusBackColourOffset));
    EXPECT_EQ(+x.modemFlags, +y.modemFlags);
    for (int c = 0; c < x.channelCount; ++c) {
      ChannelRecord p = x.channels[c], q = y.channels[c];
      // Not written: the pending word and the board's signal states.
      p.pending = q.pending = 0;
      p.signalStates = q.signalStates = 0;
      EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0) << "channel " << c;
    }
  }
}

TEST_F(LogTest, SaveThenReplayGivesBackRecordsConfigurationAndHost) {
  BoardConfig* board = SampleBoard();
  SetLiveBoardConfig(MakeBoardConfigRef(board));
  SelectBoardConfig(1);
  ASSERT_TRUE(BuildLocalHostInfo());
  SelectHostInfo(1);
  TraceRecord* packet = MakeFrame(Addr({0x24, 5, 2, 3}), 40, 40);
  packet->frame.atm = AtmSnapshot{0x07, 1, 8, 35};
  AppendTraceRecord(&list, MakeFrame(Addr({0x10, 1, 1, 1}), 12, 5000));
  AppendTraceRecord(&list, packet);
  AppendTraceRecord(&list, MakeEvent(EVT_ERROR, 17, 0));
  AppendTraceRecord(&list, MakeFrame(Addr({0x22, 9, 6, 11, 1, 2, 3}), 0, 0));
  AppendTraceRecord(&list, MakeFrame(Addr({0x23, 4, 3, 4, 1, 0x13, 2, 6}), 4608, 4608));
  ASSERT_TRUE(SaveLogFile(path.c_str(), list.head));
  ASSERT_EQ(GetEngineError(), 0u);

  HostInfo localHost = *GetHostInfo();
  TraceList back;
  InitTraceList(&back);
  SetTraceListMode(&back, kModeCircular, 0);
  TraceListSink backSink(&back);
  hooks.Clear();
  ASSERT_TRUE(ReplayLogFile(path.c_str(), &backSink));
  EXPECT_EQ(GetEngineError(), 0u);
  ExpectSameConfig(board, GetSelectedBoardConfig());
  EXPECT_NE(GetSelectedBoardConfig(), board);  // the loaded one
  ASSERT_NE(GetHostInfo(), nullptr);
  EXPECT_EQ(std::memcmp(GetHostInfo(), &localHost, sizeof localHost), 0);

  ASSERT_EQ(back.count, list.count);
  for (TraceRecord *a = list.head, *b = back.head; a; a = a->next, b = b->next) {
    SCOPED_TRACE(testing::Message() << "record " << +a->sequence);
    ASSERT_EQ(a->kind, b->kind);
    EXPECT_EQ(+a->sequence, +b->sequence);
    ASSERT_EQ(+a->size, +b->size);
    if (a->kind == kTraceEvent) {
      EXPECT_EQ(+a->event.code, +b->event.code);
      EXPECT_EQ(+a->event.a, +b->event.a);
      EXPECT_EQ(+a->event.b, +b->event.b);
    } else {
      EXPECT_EQ(std::memcmp(&a->frame, &b->frame, sizeof a->frame), 0);
      EXPECT_EQ(std::memcmp(TraceData(a), TraceData(b), a->frame.storedLength), 0);
    }
  }
  // The replayed records were shown as stored records.
  EXPECT_FALSE(hooks.shown.empty());
  // Saving while the replay is shown writes the replayed host record.
  std::strcpy(GetHostInfo()->computerName, "REPLAYED");
  ASSERT_TRUE(SaveLogFile(path.c_str(), back.head));
  ASSERT_TRUE(ReplayLogFile(path.c_str(), &backSink));
  EXPECT_STREQ(GetHostInfo()->computerName, "REPLAYED");
  FreeTraceRecords(&back);
}

// A sink that keeps every record it is given, as an owner that holds them.
struct KeepingSink : TraceSink {
  std::vector<TraceRecord*> kept;
  std::vector<std::vector<BYTE>> images;  // each record's bytes when stored
  bool earlierChanged = false;
  BOOL Restart() override { return 1; }
  BOOL Store(TraceRecord* record) override {
    // The record read before this one is as it was when stored.
    if (!kept.empty() && !Unchanged(kept.size() - 1)) earlierChanged = true;
    kept.push_back(record);
    const BYTE* p = reinterpret_cast<const BYTE*>(record);
    images.emplace_back(p + sizeof(TraceRecord*), p + record->size);
    return 1;
  }
  bool Unchanged(std::size_t i) const {
    const BYTE* p = reinterpret_cast<const BYTE*>(kept[i]);
    return std::equal(images[i].begin(), images[i].end(), p + sizeof(TraceRecord*));
  }
};

TEST_F(LogTest, ReplayedRecordsStayWholeWhileHeldAndGoBackInAnyOrder) {
  // Frames of many sizes and events: records enough for many blocks.
  SetLiveBoardConfig(MakeBoardConfigRef(SampleBoard()));
  SelectBoardConfig(1);
  for (int i = 0; i < 3000; ++i) {
    TraceRecord* r = i % 7 == 0 ? MakeEvent(EVT_ERROR, static_cast<DWORD>(i), 3)
                                : MakeFrame(Addr({0x10, 1, 1, 2}), static_cast<WORD>(i * 13 % 500));
    if (r->kind == kTraceFrame && r->frame.storedLength) TraceData(r)[0] = static_cast<BYTE>(i);
    AppendTraceRecord(&list, r);
  }
  ASSERT_TRUE(SaveLogFile(path.c_str(), list.head));
  std::mt19937 rng(46);
  KeepingSink first;
  ASSERT_TRUE(ReplayLogFile(path.c_str(), &first));
  ASSERT_EQ(first.kept.size(), 3000u);
  EXPECT_FALSE(first.earlierChanged);
  // Half the records go back in no order; a second replay takes their memory
  // again while the other half is held.
  std::vector<std::size_t> order(first.kept.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  order.resize(order.size() / 2);
  for (std::size_t i : order) {
    FreeTraceRecord(first.kept[i]);
    first.kept[i] = nullptr;
  }
  KeepingSink second;
  ASSERT_TRUE(ReplayLogFile(path.c_str(), &second));
  EXPECT_FALSE(second.earlierChanged);
  ASSERT_EQ(second.kept.size(), 3000u);
  for (std::size_t i = 0; i < first.kept.size(); ++i) {
    if (!first.kept[i]) continue;
    EXPECT_TRUE(first.Unchanged(i)) << "record " << i;
    EXPECT_TRUE(second.Unchanged(i)) << "record " << i;
    FreeTraceRecord(first.kept[i]);
  }
  std::shuffle(second.kept.begin(), second.kept.end(), rng);
  for (TraceRecord* r : second.kept) FreeTraceRecord(r);
}

TEST_F(LogTest, ReplayAgainTakesTheMemoryTheFirstGaveBack) {
  SetLiveBoardConfig(MakeBoardConfigRef(SampleBoard()));
  SelectBoardConfig(1);
  for (int i = 0; i < 4000; ++i) AppendTraceRecord(&list, MakeFrame(Addr({0x10, 1, 1, 2}), 120));
  ASSERT_TRUE(SaveLogFile(path.c_str(), list.head));
  FreeTraceRecords(&list);
  ASSERT_TRUE(ReplayLogFile(path.c_str(), &sink));
  ASSERT_EQ(list.count, 4000u);
  FreeTraceRecords(&list);
  const DWORD taken = GetTraceRecordMemory().blocksFromSystem;
  ASSERT_TRUE(ReplayLogFile(path.c_str(), &sink));
  ASSERT_EQ(list.count, 4000u);
  EXPECT_EQ(GetTraceRecordMemory().blocksFromSystem, taken);
}

TEST_F(LogTest, HostSelectionAfterReplayAndBackToLive) {
  const char* previous = std::getenv("ORB_COMPUTER_NAME");
  std::string saved = previous ? previous : "";
  setenv("ORB_COMPUTER_NAME", "capture-station-seven", 1);
  ASSERT_TRUE(BuildLocalHostInfo());
  if (previous) {
    setenv("ORB_COMPUTER_NAME", saved.c_str(), 1);
  } else {
    unsetenv("ORB_COMPUTER_NAME");
  }
  SelectHostInfo(1);
  HostInfo* local = GetHostInfo();
  EXPECT_EQ(+local->majorVersion, 5u);
  EXPECT_EQ(+local->buildNumber, 2195u);
  EXPECT_EQ(local->versionValid, 1);
  EXPECT_EQ(+local->platformId, 2u);
  EXPECT_STREQ(local->computerName, "CAPTURE-STATION");
  HostInfoRef reader = AcquireHostInfo();
  hooks.Clear();
  ASSERT_TRUE(Replay(fixtures::Version0File()));
  HostInfoRef replayed = AcquireHostInfo();
  ASSERT_NE(replayed, nullptr);
  SelectHostInfo(1);
  std::vector<analyzer::test::Posted> sel;
  for (auto& e : hooks.events)
    if (e.code == EVT_HOST_INFO_SELECTED) sel.push_back(e);
  ASSERT_EQ(sel.size(), 2u);
  EXPECT_EQ(+sel[0].a, 2u);
  EXPECT_EQ(reinterpret_cast<HostInfo*>(sel[0].b), replayed.get());
  // Still whole after the engine dropped it: the window's reference keeps it.
  EXPECT_STREQ(replayed->computerName, "LAB-PC");
  EXPECT_EQ(+sel[1].a, 1u);
  EXPECT_EQ(reinterpret_cast<HostInfo*>(sel[1].b), local);
  // A record taken by another thread outlives its replacement.
  ASSERT_TRUE(BuildLocalHostInfo());
  EXPECT_EQ(+reader->buildNumber, 2195u);
}

// --- older layouts ----------------------------------------------------------------

TEST_F(LogTest, Version1File) {
  ASSERT_TRUE(Replay(fixtures::Version1File())) << GetEngineError();
  BoardConfig* c = GetSelectedBoardConfig();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(+c->boardType, 0x9000u);
  EXPECT_EQ(+c->version, (1 << 8) | 20);
  EXPECT_EQ(+c->boardNumber, 0);
  EXPECT_EQ(+c->features, DWORD{kFeaturePortMap | kFeatureHdlc});
  ASSERT_EQ(c->lineCount, 2);
  LineRecord& l = Lines(c)[1];
  EXPECT_EQ(l.type, 0x81);
  EXPECT_EQ(l.port, 2);
  EXPECT_EQ(l.interfaceCode, 2);
  EXPECT_EQ(+l.flags, 0u);
  ASSERT_EQ(l.channelCount, 3);
  EXPECT_EQ(l.channels[0].kind, kChannelD);
  EXPECT_EQ(+l.channels[0].rate, 0x10);
  EXPECT_EQ(l.channels[1].kind, kChannelB);
  EXPECT_EQ(+l.channels[1].rate, 0x40);
  EXPECT_EQ(+l.channels[1].watchSize, 256);
  EXPECT_EQ(l.channels[2].charset, 1);
  EXPECT_EQ(l.channels[2].channelId, 3);
  EXPECT_EQ(+l.channels[0].backColour, 0xFFFFu);  // stored inverted
  EXPECT_EQ(l.channels[0].protocol, 4);
  ASSERT_STREQ(GetHostInfo()->computerName, "OLDHOST");
  EXPECT_EQ(+GetHostInfo()->buildNumber, 1057u);
  ASSERT_EQ(list.count, 2u);
  TraceRecord* f = list.head;
  EXPECT_EQ(+f->frame.time.millisecond, 789);
  EXPECT_EQ(+f->frame.frameLength, 5);
  EXPECT_EQ(+f->frame.storedLength, 5);
  ObjectAddress want = Addr({0x10, 1, 2, 2});
  EXPECT_EQ(std::memcmp(&f->frame.object, &want, 8), 0);
  EXPECT_EQ(TraceData(f)[3], 0x03);
  EXPECT_EQ(TraceData(f)[4], 0x00);  // held 4 of 5: zero after
  TraceRecord* g = f->next;
  want = Addr({0x10, 2, 1, 2, 2});
  EXPECT_EQ(std::memcmp(&g->frame.object, &want, 8), 0);
  EXPECT_EQ(+g->frame.storedLength, 6);
}

TEST_F(LogTest, Versions0To3File) {
  ASSERT_TRUE(Replay(fixtures::Version0File())) << GetEngineError();
  BoardConfig* c = GetSelectedBoardConfig();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(+c->boardType, 0x9031u);
  EXPECT_EQ(+c->version, (3 << 8) | 10);
  ASSERT_EQ(c->lineCount, 6);  // the modem line is added
  LineRecord& m = Lines(c)[5];
  EXPECT_EQ(m.type, 0x20);
  EXPECT_EQ(m.index, 5);
  EXPECT_EQ(m.interfaceCode, 3);
  EXPECT_EQ(+m.flags, 0x100u);
  ASSERT_EQ(m.channelCount, 30);
  EXPECT_EQ(m.channels[29].kind, kChannelModem);
  EXPECT_EQ(m.channels[29].lineIndex, 5);
  EXPECT_EQ(+m.channels[29].rs232Colour, 0xFFu);
  EXPECT_EQ(+c->features, DWORD{kFeatureModems | kFeatureSr | kFeaturePortMap | kFeatureHdlc | kFeatureT1E1});
  LineRecord& t1 = Lines(c)[0];
  EXPECT_EQ(t1.type, 0x83);
  EXPECT_EQ(AlarmFlags(&t1), DWORD{kAlarmWatch});
  EXPECT_EQ(LastAlarmByte(&t1), 0x42);
  EXPECT_EQ(+t1.channels[0].flags, 0x100u);
  EXPECT_EQ(+t1.channels[0].watchSize, 64);
  EXPECT_EQ(Lines(c)[1].channels[0].kind, kChannelD);
  EXPECT_EQ(+Lines(c)[1].channels[0].rate, 0x10);
  EXPECT_EQ(Lines(c)[3].channels[0].kind, 3);
  EXPECT_EQ(Lines(c)[4].channels[0].kind, 4);
  EXPECT_STREQ(GetHostInfo()->computerName, "LAB-PC");
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(+list.head->frame.storedLength, 3);
  EXPECT_EQ(+list.head->frame.frameLength, 3);
  // The event's object id is rewritten: 0x1234 -> line 3+1, port 2+1, channel 1+1.
  EXPECT_EQ(+list.tail->event.code, 0xA202);
  EXPECT_EQ(+list.tail->event.b, 0x00020304u);
}

TEST_F(LogTest, Version40And41And413Files) {
  ASSERT_TRUE(Replay(fixtures::Version40File())) << GetEngineError();
  BoardConfig* c = GetSelectedBoardConfig();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(+c->boardType, 0x9012u);
  EXPECT_EQ(+c->features, 0x0120u);
  EXPECT_EQ(Lines(c)[0].port, 1);
  EXPECT_EQ(Lines(c)[0].channels[2].channelId, 3);
  EXPECT_EQ(+Lines(c)[0].channels[2].rate, 0x40);
  EXPECT_EQ(Lines(c)[0].channels[59].channelId, 60);
  ASSERT_EQ(list.count, 1u);
  EXPECT_EQ(+list.head->frame.storedLength, 3);
  EXPECT_EQ(+list.head->frame.atm.state, 0u);

  ASSERT_TRUE(Replay(fixtures::Version41File())) << GetEngineError();
  ASSERT_EQ(list.count, 1u);
  EXPECT_EQ(+list.head->frame.atm.state, 7u);
  EXPECT_EQ(list.head->frame.atm.port, 1);
  EXPECT_EQ(+list.head->frame.atm.vpi, 8);
  EXPECT_EQ(+list.head->frame.atm.vci, 35u);
  EXPECT_EQ(TraceData(list.head)[1], 0x66);

  ASSERT_TRUE(Replay(fixtures::Version413File())) << GetEngineError();
  c = GetSelectedBoardConfig();
  LineRecord& l = Lines(c)[0];
  EXPECT_EQ(+l.flags, 0x100u);
  EXPECT_EQ(l.port, 1);
  EXPECT_EQ(+l.channels[3].watchSize, 200);
  EXPECT_EQ(l.channels[3].channelId, 4);
  EXPECT_EQ(+l.channels[3].rate, 64);
  EXPECT_EQ(AlarmFlags(&l), 0u);
  EXPECT_EQ(+list.head->frame.storedLength, 1);

  ASSERT_TRUE(Replay(fixtures::Version415File())) << GetEngineError();
  c = GetSelectedBoardConfig();
  EXPECT_EQ(Lines(c)[0].channels[0].lastRs232, 0x11);
  EXPECT_EQ(Lines(c)[0].channels[1].channelId, 2);
  EXPECT_EQ(+Lines(c)[0].modemFlags, 1u);
  EXPECT_STREQ(GetHostInfo()->computerName, "K511-HOST");
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(+list.head->frame.frameLength, 9);
  EXPECT_EQ(+list.head->frame.storedLength, 3);
  EXPECT_EQ(+list.tail->event.a, 13u);
}

// --- header, framing and damaged files -----------------------------------------------

TEST_F(LogTest, VersionsAndHeaders) {
  struct Case {
    std::vector<BYTE> header;
    BOOL ok;
    DWORD error;
  } cases[] = {
      {fixtures::Header(1, 20, 0), 1, 0},
      {fixtures::Header(0, 16, 0), 1, 0},
      {fixtures::Header(4, 16, 0), 1, 0},
      {fixtures::Header(2, 17, 0), 0, EngineError(kErrLogBadVersion, 0x1102)},
      {fixtures::Header(5, 0, 0), 0, EngineError(kErrLogBadVersion, 0x0005)},
      {{0x54, 0x79, 0x46, 0x83, 0, 0, 0, 0, 4, 16}, 0, kErrLogBadMagic},
      {{0x54, 0x79, 0x46, 0x82, 0, 0, 0}, 0, kErrLogShortRead},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.header[8 < k.header.size() ? 8 : 0]));
    EXPECT_EQ(Replay(k.header), k.ok);
    EXPECT_EQ(GetEngineError(), k.error);
    EXPECT_FALSE(IsLogFileOpen());
  }
  SetEngineError(0);
  EXPECT_FALSE(ReplayLogFile("C:\\nowhere\\missing.olf", &sink));
  EXPECT_EQ(GetEngineError(), DWORD{kErrLogCannotOpen});
  // One log at a time.
  DWORD flags = 0;
  WriteFile(fixtures::Header(4, 16, 0));
  ASSERT_TRUE(OpenLogFile(path.c_str(), 1, &flags));
  EXPECT_FALSE(SaveLogFile("C:\\other.olf", list.head));
  EXPECT_EQ(GetEngineError(), DWORD{kErrLogAlreadyOpen});
  CloseLogFile();
}

// Saving over a file the machine marks read-only is refused and leaves the
// file as it was; so is saving onto a folder.
TEST_F(LogTest, SaveRefusesReadOnlyFileAndFolder) {
  std::vector<BYTE> before = fixtures::Header(4, 16, 0);
  WriteFile(before);
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  AppendTraceRecord(&list, MakeFrame(Addr({0x10, 1, 1, 1}), 20));
  SetEngineError(0);
  EXPECT_FALSE(SaveLogFile(path.c_str(), list.head));
  EXPECT_EQ(GetEngineError(), DWORD{kErrLogCannotOpen});
  EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
  EXPECT_FALSE(IsLogFileOpen());
  EXPECT_EQ(FileBytes(), before);
  // Once writable again the same save succeeds.
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(SaveLogFile(path.c_str(), list.head));
  EXPECT_GT(FileBytes().size(), before.size());

  SetEngineError(0);
  EXPECT_FALSE(SaveLogFile("C:\\captures", list.head));
  EXPECT_EQ(GetEngineError(), DWORD{kErrLogCannotOpen});
  EXPECT_FALSE(IsLogFileOpen());
}

TEST_F(LogTest, ZeroLengthWordsAreSkippedAndBadListsEndTheReplay) {
  std::vector<BYTE> f = fixtures::Header(4, 16, 1);
  f.insert(f.end(), {0, 0, 0, 0, 0, 0, 0, 0});
  Bytes ev;
  ev.raw({1, 2, 0}).u16(0xA422).raw({2, 4, 0}).u32(5);
  fixtures::AppendRecord(f, 8, ev.v);
  f.insert(f.end(), {0, 0});  // a length word cut to two bytes: the end
  ASSERT_TRUE(Replay(f));
  ASSERT_EQ(list.count, 1u);
  EXPECT_EQ(+list.head->event.a, 5u);

  // Event records from a file whose code would make the window take b as a
  // pointer are kept but never posted.
  std::vector<BYTE> pointers = fixtures::Header(4, 16, 3);
  for (WORD code : {WORD{EVT_DISPLAY_RECORD}, WORD{EVT_CONFIG_SELECTED}, WORD{EVT_QUEUE_OVERFLOW}}) {
    Bytes e;
    e.raw({1, 2, 0}).u16(code).raw({2, 4, 0}).u32(55).raw({3, 4, 0}).u32(0x41414141);
    fixtures::AppendRecord(pointers, 8, e.v);
  }
  hooks.Clear();
  ASSERT_TRUE(Replay(pointers));
  EXPECT_EQ(list.count, 3u);
  std::vector<WORD> posted;
  for (auto& e : hooks.events)
    if (e.code != EVT_TRACE_CLEARED) posted.push_back(e.code);
  EXPECT_EQ(posted, (std::vector<WORD>{EVT_QUEUE_OVERFLOW}));

  // A frame list whose first item is not tag 4.
  std::vector<BYTE> g = fixtures::Header(4, 16, 1);
  Bytes fr;
  fr.raw({3, 2, 0}).u16(9).raw({4, 2, 0}).u16(1);
  fixtures::AppendRecord(g, 7, fr.v);
  EXPECT_FALSE(Replay(g));
  EXPECT_EQ(list.count, 0u);
}

// Lengths, counts and indexes from the file are checked before use.
TEST_F(LogTest, CorruptCountsAndIndexesAreRefused) {
  auto config = [](std::initializer_list<BYTE> lineItems) {
    Bytes line;
    line.raw(lineItems);
    Bytes board;
    board.raw({5, 1, 0, 2}).u8(6).u16(static_cast<WORD>(line.v.size())).raw({});
    board.v.insert(board.v.end(), line.v.begin(), line.v.end());
    std::vector<BYTE> f = fixtures::Header(4, 16, 0);
    fixtures::AppendRecord(f, 6, board.v);
    return f;
  };
  struct Case {
    const char* what;
    std::vector<BYTE> file;
  } cases[] = {
      {"line index beyond the lines", config({1, 1, 0, 2})},
      {"channel count above 60", config({6, 1, 0, 61})},
      {"channel index beyond the slots", config({18, 4, 0, 1, 1, 0, 60})},
      {"channel index in the status of a T1 line", config({2, 1, 0, 0x83, 18, 4, 0, 1, 1, 0, 31})},
      {"T1 line with 32 channels", config({2, 1, 0, 0x83, 6, 1, 0, 32})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_FALSE(Replay(k.file));
    EXPECT_EQ(GetEngineError(), DWORD{kErrLogRead});
    EXPECT_EQ(GetLoadedBoardConfig(), nullptr);
  }
  // A sound one of the same shape loads.
  EXPECT_TRUE(Replay(config({1, 1, 0, 1, 6, 1, 0, 3, 18, 4, 0, 1, 1, 0, 2})));
  ASSERT_NE(GetLoadedBoardConfig(), nullptr);
  EXPECT_EQ(Lines(GetLoadedBoardConfig())[1].channels[2].lineIndex, 1);

  // A record length beyond any record, and beyond the file.
  std::vector<BYTE> huge = fixtures::Header(4, 16, 0);
  Bytes big;
  big.u32(0xFFFFFFF0).u8(7);
  huge.insert(huge.end(), big.v.begin(), big.v.end());
  EXPECT_FALSE(Replay(huge));
  EXPECT_EQ(GetEngineError(), DWORD{kErrLogRead});
  std::vector<BYTE> beyond = fixtures::Header(4, 16, 0);
  Bytes over;
  over.u32(1000).u8(7).zeros(10);
  beyond.insert(beyond.end(), over.v.begin(), over.v.end());
  EXPECT_FALSE(Replay(beyond));
  EXPECT_EQ(GetEngineError(), DWORD{kErrLogShortRead});
  // Raw payloads shorter than their layout.
  std::vector<BYTE> shortRaw = fixtures::Header(4, 0, 0);
  fixtures::AppendRecord(shortRaw, 1, std::vector<BYTE>(40, 0));
  shortRaw[10 + 5 + 18] = 1;  // one line of 1928 bytes claimed
  EXPECT_FALSE(Replay(shortRaw));
  EXPECT_EQ(GetEngineError(), DWORD{kErrLogShortRead});
}

// Cut a file at every offset: the replay ends cleanly only when the cut falls
// at a record boundary (or inside the next length word, or a version 1
// trailer); otherwise it fails with the short-read error.
void CutTable(LogTest& t, const std::vector<BYTE>& file, bool v1, const char* name) {
  std::vector<std::size_t> bounds = fixtures::RecordBoundaries(file, v1);
  ASSERT_EQ(bounds.back(), file.size()) << name;
  for (std::size_t cut = 0; cut <= file.size(); ++cut) {
    std::vector<BYTE> part(file.begin(), file.begin() + static_cast<long>(cut));
    bool clean = false;
    if (cut >= 10) {
      for (std::size_t b : bounds) {
        if (cut >= b && cut < b + 4) clean = true;
        // Version 1: the trailer after a record is read and its failure ignored.
        if (v1 && b > 10 && cut >= b - 4 && cut < b) clean = true;
      }
      if (cut == file.size()) clean = true;
    }
    BOOL ok = t.Replay(part);
    ASSERT_EQ(ok != 0, clean) << name << " cut at " << cut << " error " << GetEngineError();
    if (!ok) {
      ASSERT_EQ(GetEngineError(), DWORD{kErrLogShortRead}) << name << " cut at " << cut;
    }
    ASSERT_FALSE(IsLogFileOpen());
  }
}

TEST_F(LogTest, CutAtEveryOffset) {
  SetLiveBoardConfig(MakeBoardConfigRef(SampleBoard()));
  SelectBoardConfig(1);
  ASSERT_TRUE(BuildLocalHostInfo());
  SelectHostInfo(1);
  AppendTraceRecord(&list, MakeFrame(Addr({0x10, 1, 1, 1}), 20));
  AppendTraceRecord(&list, MakeEvent(EVT_ERROR, 2, 0));
  TraceRecord* p = MakeFrame(Addr({0x24, 5, 2, 3}), 5);
  p->frame.atm.state = 7;
  AppendTraceRecord(&list, p);
  ASSERT_TRUE(SaveLogFile(path.c_str(), list.head));
  std::vector<BYTE> current = FileBytes();
  CutTable(*this, current, false, "4.16");
  CutTable(*this, fixtures::Version1File(), true, "1.20");
  CutTable(*this, fixtures::Version0File(), false, "3.10");
}

}  // namespace
}  // namespace orb::logfile
