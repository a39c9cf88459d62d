#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cvntrunk/settings.h"
#include "cvntrunk/trace.h"
#include "cvntrunklog/messages.h"
#include "testsupport/machine_root.h"
#include "win32/win32.h"

namespace {

using namespace cvntrunk;

struct SettingsTest : ::testing::Test {
  orb::test::TempMachineRoot root;
  HKEY key = nullptr;
  void SetUp() override {
    Trace() = TraceSettings{};
    ASSERT_TRUE(cvntrunklog::RegisterMessages());
    ASSERT_EQ(orb::eventlog::RegisterSource("cvntrunk", "Application", "CVNTRUNKLOG.DLL"), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key);
    Trace() = TraceSettings{};
    Settings() = ServiceSettings{};
  }
  void Dword(const char* name, DWORD v) {
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v), ERROR_SUCCESS);
  }
  void Text(const char* name, const std::string& v) {
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                             static_cast<DWORD>(v.size() + 1)),
              ERROR_SUCCESS);
  }
  void Binary(const char* name, const std::vector<BYTE>& v) {
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_BINARY, v.data(), static_cast<DWORD>(v.size())), ERROR_SUCCESS);
  }
  // The texts of the log.
  std::vector<std::string> EventTexts() {
    std::vector<std::string> texts;
    for (const auto& e : orb::eventlog::ReadAll()) texts.push_back(e.strings.empty() ? "" : e.strings[0].substr(19));
    return texts;
  }
};

TEST_F(SettingsTest, DefaultsAndValues) {
  Settings().maxListen = 99;
  ASSERT_TRUE(bGetSrvCfg());
  EXPECT_STREQ(Settings().filteringStack, "");
  EXPECT_EQ(Settings().maxListen, 8);
  EXPECT_EQ(Settings().monCnctTimer, 30);
  EXPECT_EQ(Settings().sendAlert, 1);
  EXPECT_EQ(Trace().logLevel, 1);
  EXPECT_EQ(Trace().fileName, "cvntrunk.dbg");
  EXPECT_EQ(Trace().maxSize, 1000000u);
  EXPECT_FALSE(Trace().on);
  EXPECT_EQ(Settings().incoming.byType[CHAN_DATA_64K].length, 0);

  Text("FilteringStack", "SMY_STACK");
  Dword("MaxListen", 0x104);
  Dword("LogLevel", 2);
  Text("DebugFileName", "C:\\trace.dbg");
  Dword("DebugMaxSize", 0);
  Dword("DebugTrace", 1);
  Dword("MonCnctTimer", 0x1003C);
  Dword("SendAlert", 0);
  Binary("IBC_SPEECH_ALAW", {0x04, 0x03, 0x80});
  Binary("OBC_3KHZ", {0x04, 0x02, 0x90, 0x90});
  Binary("IBC_DATA_64K", std::vector<BYTE>(17, 0x04));  // too long: not configured
  ASSERT_TRUE(bGetSrvCfg());
  EXPECT_STREQ(Settings().filteringStack, "SMY_STACK");
  EXPECT_EQ(Settings().maxListen, 4) << "low byte kept";
  EXPECT_EQ(Settings().monCnctTimer, 60) << "low 16 bits kept";
  EXPECT_EQ(Settings().sendAlert, 0);
  EXPECT_EQ(Trace().logLevel, 2);
  EXPECT_EQ(Trace().fileName, "C:\\trace.dbg");
  EXPECT_EQ(Trace().maxSize, 0u);
  EXPECT_TRUE(Trace().on);
  EXPECT_EQ(Settings().incoming.byType[CHAN_SPEECH_ALAW].length, 3);
  EXPECT_EQ(Settings().incoming.byType[CHAN_SPEECH_ALAW].bytes[2], 0x80);
  EXPECT_EQ(Settings().outgoing.byType[CHAN_3KHZ].length, 4);
  EXPECT_EQ(Settings().incoming.byType[CHAN_DATA_64K].length, 0);
}

TEST_F(SettingsTest, WrongTypesFailTheRead) {
  struct Case {
    const char* name;
    bool asText;  // else as a DWORD
    const char* report;
  } cases[] = {
      {"MaxListen", true, "[bGetSrvCfg] : incorrect MaxListen parameter"},
      {"DebugMaxSize", true, "[bGetSrvCfg] : incorrect DebugMaxSize parameter"},
      {"FilteringStack", false, "[bGetSrvCfg] : incorrect FilteringStack parameter"},
      {"IBC_DATA_64K", false, "[bGetSrvCfg] : incorrect IBC_DATA_64 parameter"},
      {"OBC_SPEECH_ULAW", true, "[bGetSrvCfg] : incorrect OBC_SPEECH_ULAW parameter"},
  };
  Dword("LogLevel", 2);  // the level read applies to the reports after it
  for (const auto& c : cases) {
    Trace().logLevel = 2;
    if (c.asText) {
      Text(c.name, "1");
    } else {
      Dword(c.name, 1);
    }
    EXPECT_FALSE(bGetSrvCfg()) << c.name;
    auto texts = EventTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), c.report);
    RegDeleteValueA(key, c.name);
  }
  Text("FilteringStack", std::string(16, 'S'));  // 17 bytes with the terminator
  EXPECT_FALSE(bGetSrvCfg());
  RegDeleteValueA(key, "FilteringStack");
  Text("FilteringStack", std::string(15, 'S'));
  EXPECT_TRUE(bGetSrvCfg());
}

TEST_F(SettingsTest, TraceValuesBeforeTheServiceStarts) {
  Dword("DebugTrace", 1);
  Trace().logLevel = 0;
  ASSERT_TRUE(bGetLogDbgCfg());
  EXPECT_TRUE(Trace().on);
  EXPECT_EQ(Trace().logLevel, 1);
  Text("LogLevel", "0");
  Trace().logLevel = 0;
  EXPECT_FALSE(bGetLogDbgCfg());
  EXPECT_EQ(Trace().logLevel, 2);
  auto texts = EventTexts();
  ASSERT_EQ(texts.size(), 1u) << "the failure reaches the event log";
  EXPECT_EQ(texts[0], "[bGetLogDbgCfg] : incorrect LogLevel parameter");
  RegCloseKey(key);
  key = nullptr;
  ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kParametersKey), ERROR_SUCCESS);
  Trace().logLevel = 0;
  EXPECT_FALSE(bGetLogDbgCfg());
  EXPECT_EQ(EventTexts().back(), "[bGetLogDbgCfg] : Service parameters key not accessible");
}

}  // namespace
