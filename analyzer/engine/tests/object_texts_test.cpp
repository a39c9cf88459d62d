#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "analyzerres/resource.h"
#include "engine/object_texts.h"
#include "engine/ui_requests.h"
#include "analyzertest/engine_fixture.h"

namespace orb::analyzer {
namespace {

// Stand-ins for the resource library's texts: each names its id and shows
// its arguments, so that a result shows which texts were joined.
const std::map<UINT, const char*> kTexts = {
    {IDS_SR, "SR%u"},
    {IDS_LINE_BRI_ST, "HDLC"},
    {IDS_LINE_PRI, "HDLC T1"},
    {IDS_LINE_BRI_U, "HDLC U"},
    {IDS_LINE, "Line"},
    {IDS_D_CHANNEL, "D%u"},
    {IDS_B_CHANNEL, "B%u"},
    {IDS_MODEM, "Modem %u"},
    {IDS_CHANNEL, "Channel %u"},
    {IDS_SR_U, "SR U%u"},
    {IDS_ON_LINE, " on line %u"},
    {IDS_MODEMS, "Modems"},
    {IDS_OF_MODEMS, " (modems)"},
    {IDS_ATM, "ATM%u"},
    {IDS_CHANNELISED, "channels"},
    {IDS_GROUP, "Group %u"},
    {IDS_E1, "E1"},
    {IDS_T1, "T1"},
    {IDS_KBIT_S, "%u kbit/s"},
    {IDS_ERR_DETAIL, "[%08lX %lu]"},
    {IDS_ERR_REFUSED, "refused %u %d %d"},
    {IDS_ERR_EMPTY_INDICATION, "empty"},
    {IDS_ERR_NO_LINE_RULE, "class %u"},
    {IDS_ERR_CHANNEL_NOT_ON_LINE, "channel %u"},
    {IDS_ERR_NO_SUCH_LINE, "no line %u"},
    {IDS_ERR_LINE_LAYOUT, "layout %u"},
    {IDS_ERR_NO_DEFAULT_LINES, "type %04X"},
    {IDS_ERR_LINE_NO_ADDRESS, "line type %u"},
    {IDS_ERR_OBJECT_CLASS, "26:%u"},
    {IDS_ERR_LINE_INDEX, "index %u"},
    {IDS_ERR_FRAMES_LOST, "lost %u frames, %u bytes"},
    {IDS_ERR_DATA_LOST, "data lost"},
    {IDS_ERR_NO_CAPTURE, "!"},
    {IDS_ERR_RECEIVE_THREAD, "receive"},
    {IDS_ERR_REQUEST_QUEUE, "request queue"},
    {IDS_ERR_ENGINE_THREAD, "thread"},
    {IDS_ERR_EVENT_QUEUE, "event queue"},
    {IDS_ERR_NO_MEMORY, "memory"},
    {IDS_ERR_NOT_LOG_FILE, "36"},
    {IDS_ERR_NO_BOARD_CONFIG, "no config"},
    {IDS_ERR_ENGINE, "error "},
    {IDS_ERR_HOST_API, "client: "},
    {IDS_ERR_NO_ANSWER, "timeout %u ms"},
    {IDS_ERR_USER_CLOSED, "closed"},
    {IDS_ERR_WATCHED_ELSEWHERE, "busy"},
    {IDS_ERR_INVALID_ADAPTER, "21"},
    {IDS_ERR_INACTIVE_ADAPTER, "22"},
    {IDS_ERR_ADAPTER_TYPE, "type"},
    {IDS_ERR_TRACE_LIST_FULL, "full"},
    {IDS_ERR_WALK_RUNNING, "walk"},
    {IDS_ERR_FRAMES_NOT_SHOWN, "%u not shown"},
    {IDS_ERR_DISPLAY_HELD, "held"},
    {IDS_ERR_ATM_ACTIVE, "%u active"},
    {IDS_ERR_ATM_NOT_ACTIVATED, "%u inactive"},
    {IDS_ERR_EVENTS_LOST, "%u events"},
    {IDS_ERR_REQUESTS_LOST, "%u frames"},
    {IDS_KIT_FAILED_TO_DIALOG, "Failed. "},
    {IDS_KIT_REVIEW_INSTALLATION, "Review. "},
    {17113, "K510-2P-PRI"},
};

int LoadFake(UINT id, char* out, int max) {
  auto it = kTexts.find(id);
  if (it == kTexts.end()) return 0;
  return std::snprintf(out, static_cast<std::size_t>(max), "%s", it->second);
}
int SystemFake(DWORD code, char* out, int size) { return std::snprintf(out, static_cast<std::size_t>(size), "sys%lu", static_cast<unsigned long>(code)); }
UINT AdapterFake(int type) { return type == 0x9013 ? 17113 : 17100; }

std::string Text(int (*fn)(char*, int, const LineRecord*), const LineRecord* l) {
  char b[256];
  return fn(b, sizeof b, l) ? b : "";
}
std::string Text(int (*fn)(char*, int, const ChannelRecord*), const ChannelRecord* c) {
  char b[256];
  return fn(b, sizeof b, c) ? b : "";
}
std::string Object(DWORD id) {
  char b[256];
  return DescribeObject(b, sizeof b, id) ? b : "";
}
std::string Error(DWORD error, DWORD detail) {
  char b[256];
  return FormatEngineError(error, b, sizeof b, detail) ? b : "";
}

struct TextsTest : ::testing::Test {
  BoardConfigRef board;
  void SetUp() override { SetTextSources({&LoadFake, &SystemFake, &AdapterFake}); }
  void TearDown() override {
    SetUiModel(nullptr);
    SetTextSources({});
  }
  void Model(std::initializer_list<test::LineSpec> lines) {
    board = MakeBoardConfigRef(test::BuildBoard(lines));
    board->boardType = 0x9013;
    SetUiModel(board.get());
  }
  LineRecord* Line(int i) { return &Lines(board.get())[i]; }
};

TEST_F(TextsTest, LinesAreNumberedOnlyWhereTheBoardNeedsIt) {
  // Two lines, the second the modem bank: no numbers.
  Model({{0x81, 1, 3}, {0x20, 1, 4}});
  EXPECT_EQ(Text(DescribeLine, Line(0)), "HDLC");
  EXPECT_EQ(Text(DescribeLine, Line(1)), "Modems");
  EXPECT_EQ(Text(DescribeChannel, &Line(0)->channels[1]), "B1");
  EXPECT_EQ(Text(DescribeChannel, &Line(1)->channels[0]), "Modem 1 (modems)");
  // Three lines: every line but the modem bank.
  Model({{0x81, 1, 3}, {0x33, 1, 24}, {0x20, 1, 4}});
  SetAlarmFlags(Line(1), kAlarmE1);
  EXPECT_EQ(Text(DescribeLine, Line(0)), "HDLC #0");
  EXPECT_EQ(Text(DescribeLine, Line(1)), "E1 channels #1");
  EXPECT_EQ(Text(DescribeLine, Line(2)), "Modems");
  EXPECT_EQ(Text(DescribeChannel, &Line(0)->channels[0]), "D0 on line 0");
  EXPECT_EQ(Text(DescribeChannel, &Line(2)->channels[3]), "Modem 4 (modems)");
  // Two lines, neither the modem bank.
  Model({{0x13, 1, 1}, {0x44, 1, 1}});
  EXPECT_EQ(Text(DescribeLine, Line(0)), "ATM0 #0");
  EXPECT_EQ(Text(DescribeLine, Line(1)), "SR1 #1");
}

TEST_F(TextsTest, ChannelKindsAndTheirNumbers) {
  Model({{0x81, 1, 3}});
  ChannelRecord c{};
  struct Case {
    BYTE kind, index;
    const char* text;
  } cases[] = {{1, 0, "D0"}, {2, 2, "B2"},  {3, 0, "SR0"},      {4, 1, "SR U1"},
               {5, 0, "Modem 1"}, {6, 0, "ATM0"}, {9, 3, "Channel 3"}};
  for (const Case& k : cases) {
    c.kind = k.kind;
    c.index = k.index;
    EXPECT_EQ(Text(DescribeChannelKind, &c), k.text);
  }
  c.kind = 7;
  c.rate = 384;
  c.channelId = 5;
  EXPECT_EQ(Text(DescribeChannelKind, &c), "384 kbit/s Group 4");
}

TEST_F(TextsTest, ObjectsByTheirIds) {
  Model({{0x81, 1, 3}, {0x33, 1, 24}, {0x20, 1, 4}});
  EXPECT_EQ(Object(0x00000001), "K510-2P-PRI");
  EXPECT_EQ(Object(0x00000201), "T1 channels #1");
  EXPECT_EQ(Object(0x00030101), "B2 on line 0");
  EXPECT_EQ(Object(0x00000501), "");  // no line 5
  EXPECT_EQ(Object(0x00050101), "");  // no channel 5 on the HDLC port
  SetUiModel(nullptr);
  EXPECT_EQ(Object(0x00000001), "");
}

TEST_F(TextsTest, EngineErrorTexts) {
  struct Case {
    DWORD error, detail;
    const char* text;
  } cases[] = {
      {0x90130001, 0, "type 9013!"},
      {2, 0, "memory"},
      {3, 0, "no config!"},
      {0x00070004, 0, "channel 7"},
      {0x00830005, 0, "line type 131"},
      {0x00050008, 0, "class 5"},
      {0x00240009, 0, "no line 36"},
      {0x12340010, 7, "Failed. Review. [12340010 7]"},
      {21, 5, "Failed. client: sys5"},
      {25, 0, "Failed. type"},
      {0x7F010027, 0x00030015, "Failed. 21"},
      {0x7F010027, 0x00030016, "Failed. 22"},
      {0x7F020027, 0x00030015, "Failed. Review. [7F020027 196629]"},
      {41, 5000, "Failed. timeout 5000 ms"},
      {12, 0, "receive!"},
      {0x0003000D, 900, "lost 3 frames, 900 bytes"},
      {0xEDFF0012, 0, "busy"},
      {0x01FF0012, 0, "refused 511 511 -255"},
      {20, 0, "request queue!"},
      {23, 0, "empty"},
      {24, 0, "full"},
      {0x0004001A, 0, "26:4"},
      {0x0009001B, 0, "index 9"},
      {28, 0, "event queue!"},
      {29, 0, "thread!"},
      {35, 2, "sys2"},
      {36, 0, "36"},
      {43, 0, "closed"},
      {50, 0, "walk"},
      {51, 0, "held"},
      {52, 12, "12 not shown"},
      {0x00020035, 0, "2 active"},
      {0x00800036, 0, "128 inactive"},
      {55, 8, "8 events"},
      {56, 9, "9 frames"},
      {0, 0, "error [00000000 0]"},
      {14, 0xA105, "error [0000000E 41221]"},
      {57, 1, "error [00000039 1]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.error);
    EXPECT_EQ(Error(k.error, k.detail), k.text);
  }
  DWORD before = GetDataLostTextCount();
  EXPECT_EQ(Error(17, 0), "data lost");
  EXPECT_EQ(GetDataLostTextCount(), before + 1);
}

// A text that does not fit leaves the caller's buffer alone; without a
// resource library every text is empty.
TEST_F(TextsTest, TextsThatDoNotFitAreNotWritten) {
  char b[16];
  std::memset(b, '*', sizeof b);
  EXPECT_EQ(FormatEngineError(12, b, 8, 0), 0);  // "receive!" needs 9
  EXPECT_EQ(b[0], '*');
  EXPECT_EQ(FormatEngineError(12, b, 9, 0), 8);
  EXPECT_STREQ(b, "receive!");
  Model({{0x81, 1, 3}});
  std::memset(b, '*', sizeof b);
  EXPECT_EQ(DescribeLine(b, 4, Line(0)), 0);
  EXPECT_EQ(b[0], '*');
  SetTextSources({});
  EXPECT_EQ(FormatEngineError(12, b, 8, 0), 0);
  EXPECT_EQ(Text(DescribeLine, Line(0)), "");
}

}  // namespace
}  // namespace orb::analyzer
