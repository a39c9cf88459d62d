// The line status's rules: what each DS1 variable's answer shows (indicator
// cells, uptime, statistics, CSU text), the poll order, the tooltips; the
// indicator control's cells and flash; every id the program uses resolving.
#include <gtest/gtest.h>

#include <string>

#include "portgauge/portgauge.h"
#include "ui/resources.h"
#include "uikit/app.h"
#include "win32/module.h"

MonitorApp* CreateMonitorApp() { return new PortGaugeApp; }

namespace {

int CellOf(const GaugeEffect& e, int n) {
  for (const auto& [item, cell] : e.leds)
    if (item == n) return cell;
  return -1;
}
std::string TextOf(const GaugeEffect& e, int n) {
  for (const auto& [item, text] : e.texts)
    if (item == n) return text;
  return "(none)";
}

TEST(GaugeRules, AlarmAndLoopbackBitsToIndicatorCells) {
  struct Case {
    BYTE variable;
    WORD value;
    int los, lof, ais, rai, payload, line;
  } cases[] = {
      {10, 1, 0, 0, 0, 0, -1, -1},      {10, 0x40, 2, 0, 0, 0, -1, -1}, {10, 0x20, 0, 2, 0, 0, -1, -1},
      {10, 0x08, 0, 0, 3, 0, -1, -1},   {10, 0x02, 0, 0, 0, 4, -1, -1}, {10, 0x6A | 0x80, 2, 2, 3, 4, -1, -1},
      {9, 1, -1, -1, -1, -1, 0, 0},     {9, 2, -1, -1, -1, -1, 4, 0},   {9, 3, -1, -1, -1, -1, 0, 4},
      {9, 4, -1, -1, -1, -1, 0, 0},
  };
  for (const Case& c : cases) {
    CsuValues v;
    GaugeEffect e = ApplyGaugeValue(v, 6, c.variable, c.value);
    std::string where = "6." + std::to_string(c.variable) + " = " + std::to_string(c.value);
    EXPECT_EQ(c.los, CellOf(e, kLos)) << where;
    EXPECT_EQ(c.lof, CellOf(e, kLof)) << where;
    EXPECT_EQ(c.ais, CellOf(e, kAis)) << where;
    EXPECT_EQ(c.rai, CellOf(e, kRai)) << where;
    EXPECT_EQ(c.payload, CellOf(e, kPayload)) << where;
    EXPECT_EQ(c.line, CellOf(e, kLine)) << where;
  }
}

TEST(GaugeRules, UptimeIsThirtyTwoBits) {
  struct Case {
    WORD seconds, intervals;
    const char* shown;
  } cases[] = {{10, 80, "20:00:10"}, {0, 96, "24:00:00"}, {59, 0, "00:00:59"}, {899, 95, "23:59:59"}};
  for (const Case& c : cases) {
    CsuValues v;
    v.uptime = 12345;  // the last poll's value is replaced, not added to
    ApplyGaugeValue(v, 6, 3, c.seconds);
    GaugeEffect e = ApplyGaugeValue(v, 6, 4, c.intervals);
    EXPECT_EQ(c.shown, TextOf(e, kUptime)) << c.seconds << "+" << c.intervals;
  }
  EXPECT_EQ("100:00:00", FormatUptime(360000));
}

TEST(GaugeRules, CountersLightWhileTheyChange) {
  CsuValues v;
  EXPECT_EQ(0, CellOf(ApplyGaugeValue(v, 7, 7, 0), kPcv)) << "no violation yet";
  EXPECT_EQ(2, CellOf(ApplyGaugeValue(v, 7, 7, 5), kPcv));
  EXPECT_EQ(0, CellOf(ApplyGaugeValue(v, 7, 7, 5), kPcv)) << "the same count turns it dark again";
  EXPECT_EQ(2, CellOf(ApplyGaugeValue(v, 7, 11, 5), kBpv)) << "each counter has its own last value";
  EXPECT_EQ(2, CellOf(ApplyGaugeValue(v, 7, 6, 1), kCs));
  EXPECT_EQ(2, CellOf(ApplyGaugeValue(v, 7, 7, 0), kPcv)) << "a new interval's count";
}

TEST(GaugeRules, StatisticsAddTheCurrentIntervalUnsigned) {
  CsuValues v;
  ApplyGaugeValue(v, 7, 5, 7);
  ApplyGaugeValue(v, 7, 2, 0xFFFF);
  ApplyGaugeValue(v, 7, 3, 1);
  EXPECT_EQ("10", TextOf(ApplyGaugeValue(v, 9, 5, 3), kUnavailable));
  EXPECT_EQ("131070", TextOf(ApplyGaugeValue(v, 9, 2, 0xFFFF), kErrored)) << "beyond 16 bits";
  EXPECT_EQ("1", TextOf(ApplyGaugeValue(v, 9, 3, 0), kSeverely));
}

TEST(GaugeRules, LineTypeCsuAndPollOrder) {
  CsuValues e1;
  GaugeEffect e = ApplyGaugeValue(e1, 6, 5, 4);
  EXPECT_EQ(0, e.bpvEnabled) << "E1 has no BPV";
  EXPECT_TRUE(e.becameReady);
  EXPECT_FALSE(ApplyGaugeValue(e1, 6, 5, 4).becameReady) << "ready once";
  using Order = std::vector<std::pair<BYTE, BYTE>>;
  const Order e1Order = {{6, 10}, {6, 9}, {6, 3}, {6, 4}, {7, 7}, {7, 6}, {7, 5}, {7, 2}, {7, 3}, {9, 5}, {9, 2}, {9, 3}};
  EXPECT_EQ(e1Order, GaugePollOrder(e1));
  CsuValues t1;
  EXPECT_EQ(1, ApplyGaugeValue(t1, 6, 5, 2).bpvEnabled);
  Order t1Order = e1Order;
  t1Order.insert(t1Order.begin() + 4, {7, 11});
  EXPECT_EQ(t1Order, GaugePollOrder(t1));
  EXPECT_EQ(UINT{IDS_CSU_ENABLED}, ApplyGaugeValue(t1, 6, 100, 1).csuText);
  EXPECT_EQ(UINT{IDS_CSU_DISABLED}, ApplyGaugeValue(t1, 6, 100, 2).csuText);
  EXPECT_EQ(UINT{IDS_CSU_ENABLED}, ApplyGaugeValue(t1, 6, 100, 0).csuText);
}

class GaugeTexts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    orb::win32::RegisterModuleFile("PortGenu.dll", ORB_PORTG_RES);
    ASSERT_NE(nullptr, LoadResourceLibrary("%s", "PortG"));
  }
  static void TearDownTestSuite() { FreeResourceLibrary(); }
};

TEST_F(GaugeTexts, ToolTips) {
  std::vector<CsuValues> panels(2);
  panels[0].framing = 2;
  panels[0].fdl = 0x06;
  panels[1].framing = 9;
  panels[1].fdl = 0x0A;
  struct Case {
    UINT id;
    const char* text;
  } cases[] = {
      {100, "Line type: ESF (T1)"},
      {200, "Line type: 9"},
      {101, "Channel Service Unit (provides DS1 monitoring and reporting)"},
      {102, "Facility Data Link: ANSI T1-403, ATT 54016"},
      {202, "Port does not use Facility Data Link"},
      {203, "Port #1 alarms"},
      {112, "Port #0 errors"},
      {119, "State of transmission in which received signal is returned towards sender"},
      {124, "Statistics on port #0"},
      {104, "Loss Of Signal (electrical signal is not detected)"},
      {105, "Loss Of Signal (electrical signal is not detected)"},
      {111, "Remote Alarm Indication (TELCO has lost the incoming signal)"},
      {115, "Path Coding Violation (CRC error)"},
      {123, "Returned signal = full signal received"},
      {126, "Time since interface on port #0 has been online (< 24 hours)"},
      {127, ""},
      {132, ""},
      {300, ""},
      {42, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, GaugeToolTip(c.id, panels)) << c.id;
  panels[0].framing = 0;
  panels[0].fdl = 0;
  EXPECT_EQ("", GaugeToolTip(100, panels)) << "no line type yet";
  EXPECT_EQ("", GaugeToolTip(102, panels)) << "no facility data link yet";
  panels[0].fdl = 0x01;
  EXPECT_EQ("Facility Data Link: other", GaugeToolTip(102, panels));
  // Every tooltip fits in 79 characters; a longer text is cut with "...".
  for (UINT n = 0; n < 27; ++n) EXPECT_LE(GaugeToolTip(100 + n, panels).size(), 79u) << n;
}

// The bits per pixel of a bitmap resource of the module, as its file says.
int BitsPerPixel(HINSTANCE module, WORD id) {
  const orb::rc::ResourceTable* table = orb::rc::TableOf(module);
  for (int i = 0; table != nullptr && i < table->bitmapCount; ++i)
    if (table->bitmaps[i].id == id && table->bitmaps[i].size > 30)
      return table->bitmaps[i].data[28] | table->bitmaps[i].data[29] << 8;
  return 0;
}

TEST_F(GaugeTexts, EveryIdResolves) {
  char text[300];
  std::vector<UINT> ids = {17003, 17010, 17011, 17021, 17023, 17032, 65000, 65002, 17100};
  for (UINT id = IDS_CSU_DISABLED; id <= IDS_LINE; ++id) ids.push_back(id);
  for (UINT id = IDS_LOS_TIP; id <= IDS_CSU_TIP; ++id) ids.push_back(id);
  for (UINT id = IDS_CSU_UNREADABLE; id <= IDS_NO_T1E1_ADAPTER; ++id) ids.push_back(id);
  for (UINT id : ids) {
    text[0] = '\0';
    EXPECT_GT(LoadText(id, text, sizeof text), 0) << id;
  }
  FormatText(text, IDS_PORTGAUGE_TITLE, "K511-2P-PRI", 2u);
  EXPECT_STREQ("K511-2P-PRI Adapter #2 Line Status", text);
  const orb::rc::ResourceTable* table = orb::rc::TableOf(GetResourceInstance());
  ASSERT_NE(nullptr, table);
  bool adapters = false;
  for (int i = 0; i < table->bitmapCount; ++i) adapters = adapters || table->bitmaps[i].id == 12000;
  EXPECT_TRUE(adapters) << "the adapter list's images";
  BITMAP info{};
  HBITMAP leds = LoadBitmapRes(IDB_LEDS, &info, GetModuleInstance());
  ASSERT_NE(nullptr, leds);
  EXPECT_EQ(60, info.bmWidth);
  EXPECT_EQ(12, info.bmHeight);
  EXPECT_EQ(4, BitsPerPixel(GetModuleInstance(), IDB_LEDS)) << "16 colours";
  DeleteObject(leds);
  EXPECT_NE(nullptr, LoadIconRes(IDI_PORTGAUGE, 32, GetModuleInstance()));
  // The library's version: its description and file version.
  const orb::rc::VersionRes* version = orb::rc::VersionOf(GetResourceInstance());
  ASSERT_NE(nullptr, version);
  std::string description, fileVersion;
  for (int i = 0; i < version->stringCount; ++i) {
    if (std::string(version->strings[i].key) == "FileDescription") description = version->strings[i].value;
    if (std::string(version->strings[i].key) == "FileVersion") fileVersion = version->strings[i].value;
  }
  EXPECT_EQ("K410, K510, K511 Family Line Status", description);
  EXPECT_EQ("1.16", fileVersion);
}

TEST(BlinkingLedTest, CellsAndFlashStayInRange) {
  HBITMAP bitmap = LoadBitmapRes(IDB_LEDS, nullptr, GetModuleInstance());
  ASSERT_NE(nullptr, bitmap);
  BlinkingLed led(nullptr, 7);
  EXPECT_EQ(FALSE, led.SetCell(1, 0)) << "no bitmap, no cells";
  EXPECT_EQ(FALSE, led.SetBitmap(nullptr, 5, 1));
  ASSERT_EQ(TRUE, led.SetBitmap(bitmap, 5, 1));
  EXPECT_EQ(12, led.CellWidth());
  EXPECT_EQ(12, led.CellHeight());
  EXPECT_EQ(TRUE, led.SetCell(4, 0));
  EXPECT_EQ(4, led.Column());
  EXPECT_EQ(TRUE, led.SetCell(4, 0)) << "unchanged";
  EXPECT_EQ(FALSE, led.SetCell(5, 0));
  EXPECT_EQ(FALSE, led.SetCell(0, 1));
  EXPECT_EQ(4, led.Column());
  EXPECT_EQ(FALSE, led.SetFlash(500, 5, 0));
  EXPECT_EQ(TRUE, led.SetFlash(500, 0, 0));
  EXPECT_EQ(TRUE, led.SetFlash(0, 0, 0));
  DeleteObject(bitmap);
}

}  // namespace
