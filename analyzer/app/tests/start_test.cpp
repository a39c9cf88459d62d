#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/start.h"
#include "testsupport/machine_root.h"
#include "ui/types.h"
#include "ui/winconst.h"

namespace orb::analyzer {
namespace {

struct Parsed {
  int result;
  StartOptions o;
  std::vector<DWORD> pools;
  int statistics = 0, uninstalls = 0;
};

Parsed Parse(const char* text, bool statisticsAccepted = true) {
  Parsed r{};
  StartActions a;
  a.setPoolSize = [&](DWORD n) {
    r.pools.push_back(n);
    return BOOL{1};
  };
  a.enableStatistics = [&] {
    ++r.statistics;
    return BOOL{statisticsAccepted};
  };
  a.uninstall = [&] { ++r.uninstalls; };
  r.result = ParseCommandLine(text, &r.o, a);
  return r;
}

TEST(CommandLine, SwitchesAndArguments) {
  struct Case {
    const char* text;
    int result;
    WORD adapter;
    DWORD flags;
    DWORD ms;
    const char* file;
    DWORD kind;
  };
  const Case cases[] = {
      {nullptr, 1, 0, 0, 500, "", 0},
      {"", 1, 0, 0, 500, "", 0},
      {"  \t ", 1, 0, 0, 500, "", 0},
      {"3 C:\\logs\\call.olf", 1, 3, kStartAdapterGiven, 500, "C:\\logs\\call.olf", kStartFileLog},
      {"notes.TXT", 1, 0, 0, 500, "notes.TXT", kStartFileText},
      {"a.txt.olf", 1, 0, 0, 500, "a.txt.olf", kStartFileLog},
      {"\"C:\\my logs\\a.olf\" 2", 1, 2, kStartAdapterGiven, 500, "C:\\my logs\\a.olf", kStartFileLog},
      // A quoted number is a file, the next unquoted one the adapter.
      {"\"5\" 4", 1, 4, kStartAdapterGiven, 500, "5", kStartFileLog},
      // Only the first of each is taken.
      {"1 a.olf 2 b.olf", 1, 1, kStartAdapterGiven, 500, "a.olf", kStartFileLog},
      {"/STAT:0", 1, 0, kStartStatistics, 500, "", 0},
      {"-stat:250 1", 1, 1, kStartStatistics | kStartAdapterGiven, 250, "", 0},
      {"-stat", 1, 0, kStartStatistics, 500, "", 0},
      {"/EDIT 2", 1, 2, kStartEditFrames | kStartAdapterGiven, 500, "", 0},
      // A known letter whose word is not the switch ends the reading.
      {"-E 2 a.olf", 1, 0, 0, 500, "", 0},
      {"/ex 2", 1, 0, 0, 500, "", 0},
      {"-ux 2", 1, 0, 0, 500, "", 0},
      {"-bufer:100 2", 1, 0, 0, 500, "", 0},
      // Another character after a dash drops the dash.
      {"-3", 1, 3, kStartAdapterGiven, 500, "", 0},
      {"--edit", 1, 0, kStartEditFrames, 500, "", 0},
      {"-x.olf", 1, 0, 0, 500, "x.olf", kStartFileLog},
  };
  for (const Case& c : cases) {
    Parsed r = Parse(c.text);
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.o.adapter, c.adapter);
    EXPECT_EQ(r.o.flags, c.flags);
    EXPECT_EQ(r.o.statisticsMs, c.ms);
    EXPECT_EQ(r.o.startFile, c.file);
    EXPECT_EQ(r.o.startFileKind, c.kind);
    EXPECT_EQ(r.uninstalls, 0);
  }
}

TEST(CommandLine, PoolStatisticsRegisterAndUninstall) {
  Parsed r = Parse("-buffer:65536 -BUFFER: 1");
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.pools, (std::vector<DWORD>{65536, 0}));
  EXPECT_EQ(r.o.adapter, 1);

  // Refused statistics (the engine runs) set no flag.
  r = Parse("-stat:300", false);
  EXPECT_EQ(r.statistics, 1);
  EXPECT_EQ(r.o.flags, 0u);
  EXPECT_EQ(r.o.statisticsMs, 300u);

  r = Parse("2 /register a.olf");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.uninstalls, 0);
  for (const char* text : {"-u", "/U 2", "-Uninstall", "/uninstallnow"}) {
    r = Parse(text);
    EXPECT_EQ(r.result, 0) << text;
    EXPECT_EQ(r.uninstalls, 1) << text;
  }
}

TEST(CommandLine, AnOverlongWordIsCutAt255Characters) {
  std::string name(300, 'a');
  Parsed r = Parse(name.c_str());
  EXPECT_EQ(r.o.startFile, std::string(255, 'a'));
}

TEST(Settings, DefaultsRoundTripAndPlacement) {
  orb::test::TempMachineRoot root;
  {
    SettingsKey key("Corvane", "OrbScope", 6, 0, "Card0");
    ASSERT_TRUE(key.ReadTable(AnalyzerSettingsTable()));
  }
  AnalyzerSettings& s = Settings();
  EXPECT_EQ(s.x, 0x80000000u);
  EXPECT_EQ(s.viewMask, 0xFFFFFFFFu);
  EXPECT_EQ(s.bufferSize, 300u);
  EXPECT_EQ(s.bufferMode, 3u);
  EXPECT_EQ(s.refreshTimeout1, 100u);
  EXPECT_EQ(s.refreshTimeout2, 1000u);
  EXPECT_EQ(s.monitorFont, nullptr);
  s.x = 10;
  s.bufferSize = 1000;
  s.monitorFont = std::calloc(60, 1);
  static_cast<BYTE*>(s.monitorFont)[0] = 0xF4;
  {
    SettingsKey key("Corvane", "OrbScope", 6, 0, "Card0");
    ASSERT_TRUE(key.WriteTable(AnalyzerSettingsTable()));
  }
  std::free(s.monitorFont);
  s = AnalyzerSettings{};
  {
    SettingsKey key("Corvane", "OrbScope", 6, 0, "Card0");
    ASSERT_TRUE(key.ReadTable(AnalyzerSettingsTable()));
  }
  EXPECT_EQ(s.x, 10u);
  EXPECT_EQ(s.bufferSize, 1000u);
  ASSERT_NE(s.monitorFont, nullptr);
  EXPECT_EQ(static_cast<BYTE*>(s.monitorFont)[0], 0xF4);
  std::free(s.monitorFont);
  s = AnalyzerSettings{};
}

TEST(Settings, PlacementOnTheScreen) {
  struct Case {
    DWORD x, y, width, height;
    Placement want;
  };
  const int D = CW_USEDEFAULT;
  const Case cases[] = {
      {0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u, {D, 0, D, 0}},
      {100, 50, 640, 480, {100, 50, 640, 480}},
      {100, 900, 640, 0, {100, 0, 640, 384}},   // a bad top edge is 0, a bad height half the screen
      {1024, 50, 0, 480, {D, 0, D, 0}},          // off the screen; a width of 0
      {0, 0, 1025, 480, {0, 0, D, 0}},           // wider than the screen
      {0, 0, 1024, 768, {0, 0, 1024, 768}},
  };
  for (const Case& c : cases) {
    AnalyzerSettings s;
    s.x = c.x;
    s.y = c.y;
    s.width = c.width;
    s.height = c.height;
    Placement p = PlacementFor(s, 1024, 768);
    EXPECT_EQ(p.x, c.want.x);
    EXPECT_EQ(p.y, c.want.y);
    EXPECT_EQ(p.width, c.want.width);
    EXPECT_EQ(p.height, c.want.height);
  }
}

TEST(Settings, ShowCommandFromTheViewMask) {
  struct Case {
    DWORD mask;
    int show;
    DWORD maskAfter;
  };
  const Case cases[] = {
      {0xFFFFFFFFu, SW_SHOWNORMAL, 0xFFFFFF3Fu},  // never stored: a normal window with every view
      {0x87, SW_MAXIMIZE, 0x87},
      {0xC7, SW_MAXIMIZE, 0x87},
      {0x47, SW_MINIMIZE, 0x47},
      {0x07, SW_SHOWNORMAL, 0x07},
  };
  for (const Case& c : cases) {
    DWORD mask = c.mask;
    EXPECT_EQ(ShowCommandFor(&mask, SW_SHOWNORMAL), c.show) << std::hex << c.mask;
    EXPECT_EQ(mask, c.maskAfter) << std::hex << c.mask;
  }
}

}  // namespace
}  // namespace orb::analyzer
