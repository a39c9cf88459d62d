// The analyzer's resource library as the program loads it: the object and
// error texts the engine builds from it, the protocol names and menu help of
// every protocol command, the menus and the accelerators.
#include <gtest/gtest.h>

#include <string>

#include "app/capture_commands.h"
#include "engine/object_texts.h"
#include "engine/ui_requests.h"
#include "analyzertest/engine_fixture.h"
#include "enginetypes/engine_error.h"
#include "ui/user.h"
#include "uikit/app.h"

namespace orb::analyzer {
namespace {

class AnalyzerResources : public ::testing::Test {
 protected:
  // A box (the library missing) fails the test instead of waiting for a user.
  static int Box(HWND, const char* text, const char*, UINT) {
    ADD_FAILURE() << text;
    return IDOK;
  }
  static void SetUpTestSuite() {
    SetMessageBoxProc(&Box);
    ASSERT_NE(LoadResourceLibrary("ORBS"), nullptr);
  }
  static void TearDownTestSuite() {
    FreeResourceLibrary();
    SetMessageBoxProc(nullptr);
  }
  void SetUp() override {
    SetTextSources({&LoadText, &FormatSystemError, [](int type) -> UINT { return type == 0x9003 ? 17111 : 17100; }});
  }
  void TearDown() override { SetTextSources({}); }
};

TEST_F(AnalyzerResources, ObjectTextsOfABoard) {
  // A basic-rate port, a channelised E1 line, the modems.
  BoardConfig* board = test::BuildBoard({{0x81, 1, 3}, {0x33, 1, 2}, {0x20, 1, 4}});
  board->boardType = 0x9003;
  SetAlarmFlags(&Lines(board)[1], 0x2);
  SetUiModel(board);
  auto object = [](DWORD id) {
    char b[256];
    return DescribeObject(b, sizeof b, id) ? std::string(b) : std::string();
  };
  EXPECT_EQ(object(MakeObjectId(0, -1, -1)), "K510-4P-BRI-ST");
  EXPECT_EQ(object(MakeObjectId(0, 0, -1)), "BRI S/T #0");
  EXPECT_EQ(object(MakeObjectId(0, 0, 0)), "D channel on line #0");
  EXPECT_EQ(object(MakeObjectId(0, 0, 2)), "B2 channel on line #0");
  EXPECT_EQ(object(MakeObjectId(0, 1, -1)), "E1 channelised #1");
  EXPECT_EQ(object(MakeObjectId(0, 2, -1)), "Digital modems");
  EXPECT_EQ(object(MakeObjectId(0, 2, 0)), "Modem 1 (digital modems)");
  SetUiModel(nullptr);
  FreeBoardConfig(board);
}

TEST_F(AnalyzerResources, EngineErrorTexts) {
  auto error = [](DWORD e, DWORD detail) {
    char b[256];
    return FormatEngineError(e, b, sizeof b, detail) ? std::string(b) : std::string();
  };
  EXPECT_EQ(error(EngineError(kErrNoAnswer), 5000), "Failed to dialog with the adapter. The adapter did not answer within 5000 ms.");
  EXPECT_EQ(error(EngineError(kErrSignalRefused, 0xEDFF), 0), "The object is already watched by another application.");
  EXPECT_EQ(error(EngineError(kErrNoDefaultLines, 0x9099), 0),
            "No default lines are known for adapter type 9099h. Capture is not possible.");
  EXPECT_EQ(error(EngineError(kErrFramesLost, 3), 250), "3 frames (250 bytes) were lost by the analyzer.");
  EXPECT_EQ(error(EngineError(kErrSendFailed, 0x7E14), 2),
            "Failed to dialog with the adapter. Review your installation  (error 7E14000Ah, detail 2)");
  EXPECT_EQ(error(EngineError(60), 1), "Capture engine error (error 0000003Ch, detail 1)");
}

// Every protocol command has a name, a help text and a place in the
// channel menu; the menus and accelerators load.
TEST_F(AnalyzerResources, ProtocolsMenusAndAccelerators) {
  HMENU context = LoadMenuRes(3001, GetResourceInstance());
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(GetMenuItemCount(context), 5);
  HMENU channel = GetSubMenu(context, 1);
  for (DWORD code = 1; code < 18; ++code) {
    int command = ProtocolCommand(code);
    if (command < 0) continue;
    SCOPED_TRACE(code);
    EXPECT_NE(LoadedText(static_cast<UINT>(ProtocolTextId(code))), "");
    EXPECT_NE(LoadedText(static_cast<UINT>(command)), "");
    if (code < 16) {
      EXPECT_NE(GetMenuState(channel, static_cast<UINT>(command), MF_BYCOMMAND), 0xFFFFFFFFu);
    }
  }
  for (UINT command : {8055u, 8056u}) EXPECT_NE(GetMenuState(GetSubMenu(context, 3), command, MF_BYCOMMAND), 0xFFFFFFFFu);
  // The modem menu: its watches after the first separator, as the capture
  // menu's marks expect of a modem line.
  HMENU modems = GetSubMenu(context, 2);
  EXPECT_EQ(GetMenuItemID(modems, 4), kCmdRs232Watch);
  EXPECT_EQ(GetMenuItemID(modems, 5), kCmdDciWatch);
  DestroyMenu(context);

  HMENU main = LoadMenuRes(3000, GetResourceInstance());
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(GetMenuItemCount(main), 6);
  for (UINT command : {8017u, 8019u, 8053u})
    EXPECT_NE(GetMenuState(GetSubMenu(main, 3), command, MF_BYCOMMAND), 0xFFFFFFFFu) << command;
  EXPECT_NE(GetMenuState(GetSubMenu(main, 5), 8049, MF_BYCOMMAND), 0xFFFFFFFFu);
  DestroyMenu(main);
  EXPECT_TRUE(LoadAccelTable(5000));
}

}  // namespace
}  // namespace orb::analyzer
