#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "engine/card_config.h"
#include "enginetypes/engine_codes.h"
#include "analyzertest/engine_fixture.h"
#include "testsupport/machine_root.h"
#include "win32/file.h"
#include "win32/machine_paths.h"

namespace orb::analyzer {

using orb::bytes::GetLe16;
using orb::bytes::PutLe16;
using orb::bytes::PutLe32;

namespace {

constexpr WORD kVersion = CardFileVersion(6, 2);
constexpr DWORD kBoardType = 0x9033;

// Records what applying a file asks for, one text per request, in order.
struct RecordingTarget : CardConfigTarget {
  std::vector<std::string> calls;
  void Add(const char* what, DWORD a, DWORD b) {
    char t[64];
    std::snprintf(t, sizeof t, "%s %06X %u", what, a, b);
    calls.emplace_back(t);
  }
  void AlarmWatch(DWORD id, DWORD on) override { Add("alarm", id, on); }
  void WatchSize(DWORD id, WORD size) override { Add("size", id, size); }
  void Charset(DWORD id, BYTE set) override { Add("charset", id, set); }
  void ProtocolCommand(int command, BYTE line, BYTE channel) override {
    char t[64];
    std::snprintf(t, sizeof t, "protocol %d %u.%u", command, line, channel);
    calls.emplace_back(t);
  }
  void Rs232Watch(DWORD id, DWORD on) override { Add("rs232", id, on); }
  void DciWatch(DWORD id, DWORD on) override { Add("dci", id, on); }
};

// A board 2 as the discovery makes it: a channelised T1 line (0x33, two
// channels), the modem bank with DCI (0x20, two modems) and an HDLC port
// (0x81, one channel).
BoardConfigRef Board(BYTE lineCount = 3) {
  BoardConfig* c = AllocBoardConfig(lineCount);
  c->boardType = kBoardType;
  c->boardNumber = 2;
  const BYTE types[] = {0x33, 0x20, 0x81, 0x81};
  const BYTE counts[] = {2, 2, 1, 1};
  for (BYTE i = 0; i < lineCount; ++i) {
    LineRecord* l = &Lines(c)[i];
    l->type = types[i];
    l->index = i;
    l->channelCount = counts[i];
    InitChannels(l);
  }
  if (lineCount > 1) Lines(c)[1].modemFlags = 1;
  return MakeBoardConfigRef(c);
}

// The settings a previous run left: captured objects, watches and colours.
BoardConfigRef CapturedBoard() {
  BoardConfigRef b = Board();
  LineRecord* t1 = &Lines(b.get())[0];
  SetAlarmFlags(t1, kAlarmWatch);
  SetLineDword(t1, kStatusColourOffset, 0x111111);
  SetLineDword(t1, kStatusBackColourOffset, 0x222222);
  t1->channels[1].protocol = 2;
  t1->channels[1].watchSize = 64;
  t1->channels[1].sendColour = 0x0A0A0A;
  LineRecord* modems = &Lines(b.get())[1];
  modems->channels[0].protocol = 0;
  modems->channels[0].flags = kChannelRs232Watch | kChannelDciWatch;
  modems->channels[0].dciBackColour = 0x00ABCD;
  modems->channels[1].protocol = 5;
  modems->channels[1].charset = 1;
  modems->channels[1].rs232Colour = 0x123456;
  LineRecord* hdlc = &Lines(b.get())[2];
  hdlc->channels[0].protocol = 3;
  hdlc->channels[0].backColour = 0xC0FFEE;
  return b;
}

std::vector<BYTE> Image(const BoardConfig* c, WORD version = kVersion) {
  std::vector<BYTE> v(BoardConfigSize(c->lineCount));
  WriteBoardConfigImage(c, v.data());
  PutLe16(v.data() + 2, version);
  return v;
}

struct CardConfigTest : ::testing::Test {
  orb::test::TempMachineRoot root;
  RecordingTarget target;
  void SetUp() override { ASSERT_TRUE(machine::EnsureLayout()); }
  std::string Path(DWORD adapter) {
    char p[MAX_PATH];
    EXPECT_GT(CardConfigPath(p, sizeof p, adapter), 0u);
    return p;
  }
  std::vector<BYTE> FileBytes(DWORD adapter) {
    std::vector<BYTE> v;
    if (FILE* f = std::fopen(machine::MapPath(Path(adapter)).host.c_str(), "rb")) {
      int ch;
      while ((ch = std::fgetc(f)) != EOF) v.push_back(static_cast<BYTE>(ch));
      std::fclose(f);
    }
    return v;
  }
  void PutFile(DWORD adapter, const std::vector<BYTE>& bytes) {
    FILE* f = std::fopen(machine::MapPath(Path(adapter)).host.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
};

TEST_F(CardConfigTest, PathIsInTheSystemDirectoryAndChecksItsBuffer) {
  char p[MAX_PATH];
  ASSERT_EQ(CardConfigPath(p, sizeof p, 3), 29u);
  EXPECT_STREQ(p, "C:\\WINNT\\system32\\oscard3.cfg");
  char small[29];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(CardConfigPath(small, sizeof small, 3), 0u);  // no room for the NUL
  EXPECT_EQ(small[0], 'x');
}

// A previous run's settings come back: colours are copied, the watches,
// protocols, sizes and character sets are asked of the engine in order.
TEST_F(CardConfigTest, SavedSettingsAreAppliedToTheNextLiveConfiguration) {
  BoardConfigRef before = CapturedBoard();
  ASSERT_TRUE(SaveCardConfig(before.get(), 2, kVersion));
  std::vector<BYTE> file = FileBytes(2);
  ASSERT_EQ(file.size(), BoardConfigSize(3));
  EXPECT_EQ(GetLe16(file.data() + 2), kVersion);
  EXPECT_EQ(file, Image(before.get()));

  BoardConfigRef live = Board();
  ASSERT_TRUE(ApplyCardConfig(live.get(), 2, kVersion, target));
  EXPECT_EQ(target.calls, (std::vector<std::string>{
                              "alarm 000103 1",
                              "size 010103 0", "charset 010103 0", "protocol 8021 0.0",
                              "size 020103 64", "charset 020103 0", "protocol 8024 0.1",
                              // a kind-5 channel without a protocol: capture off, then its watches
                              "size 010203 0", "charset 010203 0", "protocol 8021 1.0",
                              "rs232 010203 1", "dci 010203 1",
                              "size 020203 0", "charset 020203 1", "protocol 8022 1.1",
                              "rs232 020203 0", "dci 020203 0",
                              "size 010303 0", "charset 010303 0", "protocol 8025 2.0",
                          }));
  const LineRecord* t1 = &Lines(live.get())[0];
  EXPECT_EQ(GetLineDword(t1, kStatusColourOffset), 0x111111u);
  EXPECT_EQ(GetLineDword(t1, kStatusBackColourOffset), 0x222222u);
  EXPECT_EQ(AlarmFlags(t1), 0u);  // the watch comes with the engine's answer
  EXPECT_EQ(+t1->channels[1].sendColour, 0x0A0A0Au);
  EXPECT_EQ(+t1->channels[1].protocol, 0u);
  EXPECT_EQ(+Lines(live.get())[1].channels[0].dciBackColour, 0x00ABCDu);
  EXPECT_EQ(+Lines(live.get())[1].channels[0].flags, 0u);
  EXPECT_EQ(+Lines(live.get())[1].channels[1].rs232Colour, 0x123456u);
  EXPECT_EQ(+Lines(live.get())[2].channels[0].backColour, 0xC0FFEEu);
}

// The window's target sends the requests to the engine.
TEST_F(CardConfigTest, RequestTargetPostsTheEngineRequests) {
  struct WindowTarget : CardConfigRequests {
    std::vector<int> commands;
    void ProtocolCommand(int command, BYTE, BYTE) override { commands.push_back(command); }
  } window;
  test::RecordingHooks hooks;
  BoardConfigRef before = CapturedBoard();
  ASSERT_TRUE(SaveCardConfig(before.get(), 2, kVersion));
  BoardConfigRef live = Board();
  ASSERT_TRUE(ApplyCardConfig(live.get(), 2, kVersion, window));
  EXPECT_EQ(window.commands, (std::vector<int>{8021, 8024, 8021, 8022, 8025}));
  std::vector<std::string> posted;
  for (const test::Posted& p : hooks.requests) {
    char t[48];
    std::snprintf(t, sizeof t, "%04X %u %06X", p.code, p.a, static_cast<DWORD>(p.b));
    posted.emplace_back(t);
  }
  EXPECT_EQ(posted, (std::vector<std::string>{
                        "A103 1 000103",
                        "A108 0 010103", "A109 0 010103", "A108 64 020103", "A109 0 020103",
                        "A108 0 010203", "A109 0 010203", "A104 1 010203", "A129 1 010203",
                        "A108 0 020203", "A109 1 020203", "A104 0 020203", "A129 0 020203",
                        "A108 0 010303", "A109 0 010303",
                    }));
}

// A board that gained a line, a line whose type changed (both of kind 3:
// colours only) and a line with more channels than the file knows.
TEST_F(CardConfigTest, OnlyWhatBothConfigurationsHaveIsApplied) {
  BoardConfigRef before = CapturedBoard();
  Lines(before.get())[0].type = 0x13;  // an ATM line then, kind 3 as well
  ASSERT_TRUE(SaveCardConfig(before.get(), 0, kVersion));
  BoardConfigRef live = Board(4);
  Lines(live.get())[2].channelCount = 3;
  InitChannels(&Lines(live.get())[2]);
  Lines(live.get())[2].channels[1].backColour = 0x777777;
  ASSERT_TRUE(ApplyCardConfig(live.get(), 0, kVersion, target));
  ASSERT_FALSE(target.calls.empty());
  EXPECT_EQ(target.calls.front(), "alarm 000103 1");
  for (const std::string& c : target.calls) {
    for (const char* id : {"010103", "020103"})  // no channel of line 0
      EXPECT_EQ(c.find(id), std::string::npos) << c;
    EXPECT_EQ(c.find("0403 "), std::string::npos) << c;  // nothing on the new line
  }
  EXPECT_EQ(GetLineDword(&Lines(live.get())[0], kStatusColourOffset), 0x111111u);
  EXPECT_EQ(+Lines(live.get())[0].channels[1].sendColour, 0x008000u);
  EXPECT_EQ(+Lines(live.get())[2].channels[0].backColour, 0xC0FFEEu);
  EXPECT_EQ(+Lines(live.get())[2].channels[1].backColour, 0x777777u);
}

// Files that are not applied, each leaving the live configuration and the
// engine alone: another program version, board type or size, and counts or
// offsets that do not agree with the size.
TEST_F(CardConfigTest, DamagedOrForeignFilesAreRefused) {
  BoardConfigRef before = CapturedBoard();
  std::vector<BYTE> good = Image(before.get());
  auto with = [&](auto change) {
    std::vector<BYTE> v = good;
    change(v);
    return v;
  };
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"version 6.1", Image(before.get(), CardFileVersion(6, 1))},
      {"version 7.2", Image(before.get(), CardFileVersion(7, 2))},
      {"leading word", with([](std::vector<BYTE>& v) { v[0] = 1; })},
      {"board type", with([](std::vector<BYTE>& v) { PutLe32(v.data() + 8, 0x9013); })},
      {"size word", with([](std::vector<BYTE>& v) { PutLe32(v.data() + 4, DWORD(v.size()) + 1); })},
      {"more lines than bytes", with([](std::vector<BYTE>& v) { v[18] = 4; })},
      {"255 lines", with([](std::vector<BYTE>& v) { v[18] = 255; })},
      {"fewer lines than bytes", with([](std::vector<BYTE>& v) { v[18] = 2; })},
      {"61 channels", with([](std::vector<BYTE>& v) { v[19 + kLineRecordSize + 8] = 61; })},
      {"255 channels", with([](std::vector<BYTE>& v) { v[19 + 8] = 255; })},
      {"cut", with([](std::vector<BYTE>& v) {
         v.resize(v.size() - 1);
         PutLe32(v.data() + 4, DWORD(v.size()));
       })},
      {"header only", std::vector<BYTE>(good.begin(), good.begin() + 19)},
      {"short header", std::vector<BYTE>(good.begin(), good.begin() + 18)},
      {"empty", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PutFile(1, k.bytes);
    BoardConfigRef live = Board(4);  // a line more than the file holds
    std::vector<BYTE> unchanged = Image(live.get());
    target.calls.clear();
    EXPECT_FALSE(ApplyCardConfig(live.get(), 1, kVersion, target));
    EXPECT_TRUE(target.calls.empty());
    EXPECT_EQ(Image(live.get()), unchanged);
  }
  // The good file itself is taken; no file, or no configuration, is nothing.
  PutFile(1, good);
  BoardConfigRef live = Board();
  EXPECT_TRUE(ApplyCardConfig(live.get(), 1, kVersion, target));
  EXPECT_FALSE(ApplyCardConfig(live.get(), 5, kVersion, target));
  EXPECT_FALSE(ApplyCardConfig(nullptr, 1, kVersion, target));
  EXPECT_FALSE(SaveCardConfig(nullptr, 1, kVersion));
}

// Saving goes through the machine's file API: a read-only file stays as it is.
TEST_F(CardConfigTest, SaveRespectsAReadOnlyFile) {
  PutFile(4, {1, 2, 3});
  ASSERT_TRUE(SetFileAttributesA(Path(4).c_str(), FILE_ATTRIBUTE_READONLY));
  BoardConfigRef b = CapturedBoard();
  EXPECT_FALSE(SaveCardConfig(b.get(), 4, kVersion));
  EXPECT_EQ(FileBytes(4), (std::vector<BYTE>{1, 2, 3}));
  ASSERT_TRUE(SetFileAttributesA(Path(4).c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(SaveCardConfig(b.get(), 4, kVersion));
  EXPECT_EQ(FileBytes(4).size(), BoardConfigSize(3));
}

}  // namespace
}  // namespace orb::analyzer
