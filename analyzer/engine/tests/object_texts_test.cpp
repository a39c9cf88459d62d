#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "engine/object_texts.h"
#include "engine/ui_requests.h"
#include "analyzertest/engine_fixture.h"

namespace orb::analyzer {
namespace {

// Stand-ins for the resource library's texts: each names its id and shows
// its arguments, so that a result shows which texts were joined.
const std::map<UINT, const char*> kTexts = {
    {7067, "SR%u"},        {7119, "HDLC"},         {7120, "HDLC T1"},       {7121, "HDLC U"},
    {7122, "Line"},        {7133, "D%u"},          {7134, "B%u"},           {7135, "Modem %u"},
    {7136, "Channel %u"},  {7161, "SR U%u"},       {7172, " on line %u"},   {7179, "Modems"},
    {7180, " (modems)"},   {7183, "ATM%u"},        {7187, "channels"},      {7188, "Group %u"},
    {7189, "E1"},          {7190, "T1"},           {7192, "%u kbit/s"},     {7900, "[%08lX %lu]"},
    {7901, "refused %u %d %d"}, {7902, "empty"},   {7904, "class %u"},      {7905, "channel %u"},
    {7906, "no line %u"},  {7907, "layout %u"},    {7908, "type %04X"},     {7909, "line type %u"},
    {7910, "26:%u"},       {7911, "index %u"},     {7912, "lost %u frames, %u bytes"},
    {7913, "data lost"},   {7914, "!"},            {7915, "receive"},       {7916, "request queue"},
    {7917, "thread"},      {7918, "event queue"},  {7919, "memory"},        {7920, "36"},
    {7921, "no config"},   {7922, "error "},        {7923, "client: "},      {7925, "timeout %u ms"},
    {7926, "closed"},      {7927, "busy"},         {7928, "21"},            {7929, "22"},
    {7930, "type"},        {7931, "full"},         {7933, "walk"},          {7934, "%u not shown"},
    {7935, "held"},        {7936, "%u active"},    {7937, "%u inactive"},   {7938, "%u events"},
    {7939, "%u frames"},   {17003, "Failed. "},    {17005, "Review. "},     {17113, "K510-2P-PRI"},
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
