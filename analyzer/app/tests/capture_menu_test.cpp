// The capture menu built from configurations, with the menus of the
// analyzer's resource library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/capture_commands.h"
#include "app/capture_menu.h"
#include "app/menu_checks.h"
#include "views/colour_page.h"
#include "engine/object_texts.h"
#include "analyzertest/engine_fixture.h"
#include "ui/user.h"
#include "ui/winconst.h"
#include "uikit/app.h"

namespace orb::analyzer {
namespace {

std::string Label(HMENU m, int i) {
  char text[256] = "";
  GetMenuStringA(m, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
  return text;
}

class CaptureMenuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(LoadResourceLibrary("ORBS"), nullptr); }
  static void TearDownTestSuite() { FreeResourceLibrary(); }
  void SetUp() override {
    SetTextSources({&LoadText, &FormatSystemError, [](int) -> UINT { return 17100; }});
    main = LoadMenuRes(3000, GetResourceInstance());
    context = LoadMenuRes(3001, GetResourceInstance());
    ASSERT_TRUE(main && context);
    capture = GetSubMenu(main, 3);
    fixed = GetMenuItemCount(capture);
  }
  void TearDown() override {
    SetTextSources({});
    DestroyMenu(main);
    DestroyMenu(context);
  }
  HMENU main = nullptr, context = nullptr, capture = nullptr;
  int fixed = 0;
};

TEST_F(CaptureMenuTest, SeveralLinesGiveOnePopupEach) {
  BoardConfig* board = test::BuildBoard({{0x81, 1, 3}, {0x81, 2, 3}, {0x20, 1, 4}});
  Lines(board)[2].modemFlags = 1;  // the modems have DCI
  SetUiModel(board);
  {
    CaptureMenu menu(capture, context);
    menu.Rebuild(board);
    ASSERT_EQ(GetMenuItemCount(capture), fixed + 4);  // three lines and a separator
    EXPECT_EQ(GetMenuItemID(capture, 4), kCmdHold);
    EXPECT_EQ(Label(capture, 0), "BRI S/T #0");
    EXPECT_EQ(Label(capture, 2), "Digital modems");
    HMENU port = GetSubMenu(capture, 0);
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(GetMenuItemCount(port), 5);  // D, B1, B2, separator, properties
    EXPECT_EQ(GetSubMenu(port, 0), GetSubMenu(context, 0)) << "the D channel's menu";
    EXPECT_EQ(GetSubMenu(port, 1), GetSubMenu(context, 1));
    EXPECT_EQ(GetMenuItemID(port, 4), kCmdProperties);
    HMENU modems = GetSubMenu(capture, 2);
    ASSERT_EQ(GetMenuItemCount(modems), 4 + 5);
    EXPECT_EQ(Label(modems, 0), "Modem 1");
    EXPECT_EQ(GetSubMenu(modems, 3), GetSubMenu(context, 2));
    EXPECT_EQ(GetMenuItemID(modems, 5), kCmdRs232Watch);
    EXPECT_EQ(GetMenuItemID(modems, 6), kCmdDciWatch);
    // Marks of a several-lines menu: a line with a captured channel.
    Lines(board)[1].channels[0].protocol = 1;
    LineItemMarks marks{capture, false};
    ASSERT_TRUE(WalkChannelRecords(MakeObjectId(0, -1, -1), &CheckLineItems, &marks));
    EXPECT_EQ(GetMenuState(capture, 1, MF_BYPOSITION) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
    EXPECT_EQ(GetMenuState(capture, 0, MF_BYPOSITION) & MF_CHECKED, 0u);
    // Rebuilt without a configuration: only the fixed items; the shared
    // object menus survive.
    menu.Rebuild(nullptr);
    EXPECT_EQ(GetMenuItemCount(capture), fixed);
    EXPECT_TRUE(IsMenu(GetSubMenu(context, 0)));
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(context, 2)), 8);
  }
  SetUiModel(nullptr);
  FreeBoardConfig(board);
}

TEST_F(CaptureMenuTest, OneLineOfManyChannelsStartsAColumnEvery19Items) {
  BoardConfig* board = test::BuildBoard({{0x83, 1, 24}});
  SetUiModel(board);
  CaptureMenu menu(capture, context);
  menu.Rebuild(board);
  // 24 channels, separator and alarms, separator and properties, separator.
  ASSERT_EQ(GetMenuItemCount(capture), fixed + 24 + 5);
  for (int i = 0; i < 24; ++i) {
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_TYPE;
    ASSERT_TRUE(GetMenuItemInfoA(capture, static_cast<UINT>(i), TRUE, &info));
    EXPECT_EQ((info.fType & MF_MENUBARBREAK) != 0, i == 19) << i;
  }
  EXPECT_EQ(GetMenuItemID(capture, 25), kCmdAlarmWatch);
  EXPECT_EQ(GetMenuItemID(capture, 27), kCmdProperties);
  menu.Rebuild(board);
  EXPECT_EQ(GetMenuItemCount(capture), fixed + 24 + 5) << "a rebuild replaces the items";
  SetUiModel(nullptr);
  FreeBoardConfig(board);
}

TEST_F(CaptureMenuTest, MenuChecksAndTheMarksOfAnObjectMenu) {
  // A command in a submenu checks the item that opens the submenu too.
  ASSERT_TRUE(CheckMenuCommand(context, kCmdProperties));
  EXPECT_NE(GetMenuState(context, 0, MF_BYPOSITION) & MF_CHECKED, 0u);
  EXPECT_NE(GetMenuState(GetSubMenu(context, 0), kCmdProperties, MF_BYCOMMAND) & MF_CHECKED, 0u);
  EXPECT_FALSE(CheckMenuCommand(context, 4242));
  HMENU three = CreatePopupMenu();
  for (UINT i = 0; i < 3; ++i) AppendMenuA(three, MF_STRING, 900 + i, "item");
  EXPECT_FALSE(RadioCheckMenuCommand(three, 901, -1, 5)) << "no position to look at";
  ASSERT_TRUE(RadioCheckMenuCommand(three, 901, -1, 0));
  EXPECT_NE(GetMenuState(three, 1, MF_BYPOSITION) & MF_CHECKED, 0u);
  ClearMenuChecks(context);
  ClearMenuChecks(three);
  EXPECT_EQ(GetMenuState(three, 1, MF_BYPOSITION) & MF_CHECKED, 0u);
  EXPECT_EQ(GetMenuState(context, 0, MF_BYPOSITION) & MF_CHECKED, 0u);
  HMENU copy = CreatePopupMenu();
  ASSERT_TRUE(CopyMenuItems(copy, context));
  ASSERT_EQ(GetMenuItemCount(copy), 5);
  EXPECT_NE(GetSubMenu(copy, 0), GetSubMenu(context, 0)) << "a copy has popups of its own";
  EXPECT_EQ(GetMenuItemCount(GetSubMenu(copy, 1)), GetMenuItemCount(GetSubMenu(context, 1)));
  DestroyMenu(copy);
  DisableMenuItems(three);
  EXPECT_NE(GetMenuState(three, 2, MF_BYPOSITION) & MF_GRAYED, 0u);
  DestroyMenu(three);

  // The D channel's menu for the channel captured as LAP-D: its item
  // radio-checked, capture off allowed; uncaptured: capture off grayed.
  BoardConfig* board = test::BuildBoard({{0x81, 1, 3}, {0x20, 1, 2}});
  SetUiModel(board);
  Lines(board)[0].channels[0].protocol = 1;
  HMENU d = GetSubMenu(context, 0);
  MarkObjectMenu(d, MakeObjectId(0, 0, 0));
  EXPECT_NE(GetMenuState(d, 8023, MF_BYCOMMAND) & MF_CHECKED, 0u);
  EXPECT_EQ(GetMenuState(d, 8024, MF_BYCOMMAND) & MF_CHECKED, 0u);
  EXPECT_EQ(GetMenuState(d, kCmdCaptureOff, MF_BYCOMMAND) & MF_GRAYED, 0u);
  MarkObjectMenu(d, MakeObjectId(0, 0, 1));
  EXPECT_EQ(GetMenuState(d, 8023, MF_BYCOMMAND) & MF_CHECKED, 0u);
  EXPECT_NE(GetMenuState(d, kCmdCaptureOff, MF_BYCOMMAND) & MF_GRAYED, 0u);
  // The modems' menu: the RS-232 watch checked, DCI grayed without DCI.
  Lines(board)[1].channels[1].flags |= kChannelRs232Watch;
  HMENU modems = GetSubMenu(context, 2);
  MarkObjectMenu(modems, MakeObjectId(0, 1, -1));
  EXPECT_NE(GetMenuState(modems, kCmdRs232Watch, MF_BYCOMMAND) & MF_CHECKED, 0u);
  EXPECT_NE(GetMenuState(modems, kCmdDciWatch, MF_BYCOMMAND) & MF_GRAYED, 0u);
  Lines(board)[1].modemFlags = 1;
  MarkObjectMenu(modems, MakeObjectId(0, 1, -1));
  EXPECT_EQ(GetMenuState(modems, kCmdDciWatch, MF_BYCOMMAND) & MF_GRAYED, 0u);
  SetUiModel(nullptr);
  FreeBoardConfig(board);
}

// The colour page of a line whose channels differ in their send colour:
// that colour shows the default and stays unchosen; Apply writes only the
// colours chosen.
TEST_F(CaptureMenuTest, TheColourPageKeepsColoursThatDifferUnlessChosen) {
  BoardConfig* board = test::BuildBoard({{0x81, 1, 3}});
  SetUiModel(board);
  Lines(board)[0].channels[1].sendColour = 0x123456;
  {
    UiPropertySheet sheet(nullptr, "test", GetResourceInstance());
    sheet.SetOwnsPages(FALSE);
    ChannelColourPage page(&sheet, MakeObjectId(0, 0, -1), nullptr);
    EXPECT_FALSE(page.Same(0));
    EXPECT_TRUE(page.Same(1));
    EXPECT_EQ(+page.Image().sendColour, 0x008000u) << "the default where they differ";
    EXPECT_EQ(+page.Image().receiveColour, 0xFF0000u);
    page.OnApply(nullptr);  // no window: nothing chosen, the same colours written back
  }
  EXPECT_EQ(+Lines(board)[0].channels[1].sendColour, 0x123456u) << "an unchosen colour stays";
  EXPECT_EQ(+Lines(board)[0].channels[0].sendColour, 0x008000u);
  SetUiModel(nullptr);
  FreeBoardConfig(board);
}

// The RS-232 page covers the modems only; the line-status page the DS1
// lines, each once; Apply writes a chosen colour to what the page covers.
TEST_F(CaptureMenuTest, TheOtherColourPagesCoverTheirOwnObjects) {
  BoardConfig* board = test::BuildBoard({{0x83, 1, 24}, {0x83, 2, 24}, {0x20, 1, 2}});
  SetUiModel(board);
  SetLineDword(&Lines(board)[0], kStatusColourOffset, 0x000080);
  SetLineDword(&Lines(board)[1], kStatusColourOffset, 0x008080);
  SetLineDword(&Lines(board)[0], kStatusBackColourOffset, 0xFFFFFF);
  SetLineDword(&Lines(board)[1], kStatusBackColourOffset, 0xFFFFFF);
  {
    UiPropertySheet sheet(nullptr, "test", GetResourceInstance());
    sheet.SetOwnsPages(FALSE);
    ColourPage lines(&sheet, ColourKind::kLineStatus, MakeObjectId(0, -1, -1), nullptr);
    EXPECT_EQ(lines.Count(), 2);
    EXPECT_FALSE(lines.Same(0));
    EXPECT_EQ(lines.Colour(0), 0x0000FFu) << "red where the lines differ";
    EXPECT_TRUE(lines.Same(1));
    EXPECT_EQ(lines.Colour(1), 0xFFFFFFu);
    ColourPage rs232(&sheet, ColourKind::kRs232, MakeObjectId(0, -1, -1), nullptr);
    EXPECT_TRUE(rs232.Same(0));
    EXPECT_EQ(rs232.Colour(0), 0x0000FFu) << "the modems' own RS-232 colour";
    lines.OnApply(nullptr);  // only the background, which all lines share, is written
  }
  EXPECT_EQ(GetLineDword(&Lines(board)[1], kStatusColourOffset), 0x008080u);
  SetUiModel(nullptr);
  FreeBoardConfig(board);
}

}  // namespace
}  // namespace orb::analyzer
