// The loop tester's event list lines, its log file and its settings.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "echobench/window.h"
#include "testsupport/machine_root.h"
#include "ui/resources.h"
#include "win32/machine_paths.h"

namespace {

TEST(Resources, TheProgramIconAndVersionResolve) {
  EXPECT_NE(nullptr, LoadIconA(nullptr, MAKEINTRESOURCEA(139))) << "the main window class's icon";
  // The program's version: its description and file version.
  const orb::rc::VersionRes* version = orb::rc::VersionOf(orb::rc::InstanceOf(reinterpret_cast<const void*>(&EchoBenchMain)));
  ASSERT_NE(nullptr, version);
  std::string description, fileVersion, file;
  for (int i = 0; i < version->stringCount; ++i) {
    const std::string key = version->strings[i].key;
    if (key == "FileDescription") description = version->strings[i].value;
    if (key == "FileVersion") fileVersion = version->strings[i].value;
    if (key == "OriginalFilename") file = version->strings[i].value;
  }
  EXPECT_EQ("K510 Family Tester Utility", description);
  EXPECT_EQ("6.24", fileVersion);
  EXPECT_EQ("EchoBench.exe", file);
  EXPECT_EQ(0x00060018u, version->fileVersionMS);
}

TEST(EventList, LinesUnderConstruction) {
  std::string building;
  std::vector<std::string> done;
  const char* stamp = "12:34:56,789 ";
  EXPECT_TRUE(AppendEventText(building, stamp, "Call \"201", 160, &done));
  EXPECT_TRUE(done.empty());
  EXPECT_TRUE(AppendEventText(building, stamp, "\" on port 1\n", 160, &done));
  ASSERT_EQ(1u, done.size());
  EXPECT_EQ("12:34:56,789 Call \"20112:34:56,789 \" on port 1", done[0]);
  EXPECT_TRUE(building.empty());

  // Two line feeds make one line; a text is never cut.
  EXPECT_TRUE(AppendEventText(building, stamp, "ISDN Adapter not found !!!\n\n", 160, &done));
  EXPECT_EQ("12:34:56,789 ISDN Adapter not found !!!", done.back());
  EXPECT_TRUE(AppendEventText(building, stamp, "Test passed\n", 160, &done));
  EXPECT_EQ("12:34:56,789 Test passed", done.back());

  // The line with its stamp stays below 160 characters.
  std::string fits(160 - 13 - 1, 'x'), over(160 - 13, 'x');
  EXPECT_FALSE(AppendEventText(building, stamp, over.c_str(), 160, &done));
  EXPECT_TRUE(building.empty());
  EXPECT_TRUE(AppendEventText(building, stamp, fits.c_str(), 160, &done));
  EXPECT_EQ(159u, building.size());
  EXPECT_FALSE(AppendEventText(building, stamp, "\n", 160, &done));
}

TEST(EventList, LogFileHasCrLfLines) {
  orb::test::TempMachineRoot root;
  const char* path = "C:\\test.log";
  std::string host = orb::machine::MapPath(path).host;
  ASSERT_TRUE(WriteEventLog(path, {"first line", "", "---"}));
  std::ifstream in(host, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("first line\r\n\r\n---\r\n", all);
  ASSERT_TRUE(WriteEventLog(path, {"again"}));  // emptied first
  std::ifstream again(host, std::ios::binary);
  EXPECT_EQ("again\r\n", std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()));
  EXPECT_FALSE(WriteEventLog("C:\\missing\\test.log", {"x"}));
}

TEST(Settings, DefaultsRoundTripAndRemoval) {
  orb::test::TempMachineRoot root;
  EchoBenchContext c{};
  std::vector<std::string> history;
  std::string typed;
  int32_t showLog = 5;
  c.framesToSend = 99;
  LoadTesterSettings(&c, &history, &typed, &showLog);
  EXPECT_EQ(8, c.framesToSend);
  EXPECT_STREQ("P10", c.subAddress);
  EXPECT_EQ(0, showLog);
  EXPECT_TRUE(history.empty());

  c.currentAdapter = 2;
  c.framesToSend = 120;
  c.useSubAddress = 1;
  std::strcpy(c.subAddress, "P77");
  std::vector<std::string> numbers;
  for (int i = 1; i <= 12; ++i) numbers.push_back(std::to_string(200 + i));
  numbers[0] = std::string(40, '9');  // longer than a history entry holds
  SaveTesterSettings(&c, numbers, 3, "201", 1);

  EchoBenchContext back{};
  LoadTesterSettings(&back, &history, &typed, &showLog);
  EXPECT_EQ(2, back.savedAdapter);
  EXPECT_EQ(3, back.currentPort);
  EXPECT_EQ(120, back.framesToSend);
  EXPECT_EQ(1, back.useSubAddress);
  EXPECT_STREQ("P77", back.subAddress);
  EXPECT_EQ("201", typed);
  EXPECT_EQ(1, showLog);
  ASSERT_EQ(10u, history.size());  // the first ten only
  EXPECT_EQ(std::string(29, '9'), history[0]);
  EXPECT_EQ("210", history[9]);

  SaveTesterSettings(&c, {}, -4, "", 0);  // no selection: port 0
  LoadTesterSettings(&back, &history, &typed, &showLog);
  EXPECT_EQ(0, back.currentPort);

  RemoveTesterSettings();
  back.framesToSend = 1;
  LoadTesterSettings(&back, &history, &typed, &showLog);
  EXPECT_EQ(8, back.framesToSend);
  EXPECT_TRUE(history.empty());
}

}  // namespace
