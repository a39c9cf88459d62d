// The dispatcher's choice of decoder and the hex and character dumps.
#include <string>

#include "decode/dispatch.h"
#include "decode_fixture.h"
#include "decode_state.h"

namespace {

std::string Hex16(BYTE first, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X ", static_cast<BYTE>(first + i));
    text += buf;
  }
  return text;
}

}  // namespace

TEST(Dispatch, UndecodedCodesShowRawData) {
  for (BYTE code : {0, 5, 15, 18, 200, 255}) {
    auto lines = Decode(code, "41 42", {.header = "Hdr "});
    std::vector<std::string> expected = {"Hdr - RAW DATA",
                                         "  41 42 " + std::string(49 - 6, ' ') + "@ AB"};
    EXPECT_EQ(lines, expected) << int(code) << "\n" << Joined(lines);
  }
}

TEST(Dispatch, AsynchronousDataIsRawWhateverTheCode) {
  auto lines = Decode(PC_PPP, "FF 03 C0 21 01 05 00 04", {.flags = DR_FLAG_ASYNC});
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "- RAW DATA");
}

TEST(Dispatch, SeventeenBytesMakeTwoRowsWithTheSeparatorInOneColumn) {
  std::string hex = Hex16(0x30, 17);
  auto lines = Decode(0, hex);
  ASSERT_EQ(lines.size(), 3u) << Joined(lines);
  EXPECT_EQ(lines[1], "  " + Hex16(0x30, 16) + " @ 0123456789:;<=>?");
  EXPECT_EQ(lines[2], "  40 " + std::string(49 - 3, ' ') + "@ @");
  EXPECT_EQ(lines[1].size(), 69u);
  EXPECT_EQ(lines[1].find('@'), lines[2].find('@'));
}

TEST(Dispatch, CharacterTables) {
  auto ebcdic = Decode(0, "C1 C2 40 00", {.characterSet = 1});
  ASSERT_EQ(ebcdic.size(), 2u);
  EXPECT_EQ(ebcdic[1], "  C1 C2 40 00 " + std::string(49 - 12, ' ') + "# AB  ");
  auto ascii = Decode(0, "41 42 7F 20", {.characterSet = 0});
  ASSERT_EQ(ascii.size(), 2u);
  EXPECT_EQ(ascii[1], "  41 42 7F 20 " + std::string(49 - 12, ' ') + "@ AB. ");
  EXPECT_EQ(EbcdicDisplayTable[0x81], 0x61);
  EXPECT_EQ(EbcdicDisplayTable[0x4A], 0xF8);
  EXPECT_EQ(EbcdicDisplayTable[0xFF], 0xFF);
  EXPECT_EQ(AsciiDisplayTable[0x7E], '~');
  EXPECT_EQ(AsciiDisplayTable[0x80], '.');
}

TEST(Dispatch, RecordWithoutChannelGetsNoDecoder) {
  auto lines = Decode(0, "41", {.header = "Hdr ", .hasChannel = false});
  EXPECT_TRUE(lines.empty()) << Joined(lines);  // the header line is not ended
}

TEST(Dispatch, Ds1RecordIsDecodedWithoutChannel) {
  auto lines = Decode(0, "01 00", {.flags = DR_FLAG_DS1, .hasChannel = false});
  EXPECT_FALSE(lines.empty());
}

using Dumps = RecordTest;

TEST_F(Dumps, NothingToDumpAndNoRoom) {
  EXPECT_EQ(DumpRawData(nullptr, 0), 0);
  PutBlanks(957);
  const BYTE b[] = {1};
  EXPECT_EQ(DumpRawData(b, 1), 0);
  PutBlanks(956);
  EXPECT_EQ(DumpRawData(b, 1), 1);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "No data dumped");
  EXPECT_EQ(lines[1], std::string(957, ' ') + "Not enough space to dump");
  EXPECT_EQ(lines[2].size(), 956u + 3 + 46 + 3);
  EXPECT_EQ(GetColumn(), 0);
}

TEST_F(Dumps, FrameDumpNeverShowsMoreThanStored) {
  record_->storedLength = 2;
  const BYTE b[] = {1, 2, 3};
  EXPECT_EQ(DumpFrameData(record_, b, 3), 0);
  EXPECT_EQ(DumpFrameData(record_, b, 2), 2);
  EXPECT_EQ(record_->column, 0);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "No data dumped");
}

TEST_F(Dumps, IndentedDumpStartsAtItsLevel) {
  const BYTE b[] = {0x41};
  PutString("x");
  DumpIndented(record_, b, 1, 2);  // column 1 -> 8
  PutString("0123456789");
  DumpIndented(record_, b, 1, 1);  // column 10 is past level 1: no indent
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "x       41 " + std::string(46, ' ') + "@ A");
  EXPECT_EQ(lines[1], "0123456789" "41 " + std::string(46, ' ') + "@ A");
}

TEST_F(Dumps, CheckedRangesAreCutAtTheFrameEnd) {
  const BYTE b[] = {0x41, 0x42, 0x43};
  FrameReader frame(b, 3);
  EXPECT_EQ(DumpRawData(frame, 1, 100), 2);
  EXPECT_EQ(DumpRawData(frame, 1, -4), 0);
  EXPECT_EQ(DumpRawData(frame, 7, 2), 0);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "42 43 " + std::string(43, ' ') + "@ BC");
  EXPECT_EQ(lines[1], "No data dumped");
}

TEST(FrameReaderTest, ReadsStayInside) {
  const BYTE b[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  FrameReader r(b, 5);
  EXPECT_EQ(r.U8(4), 0x9A);
  EXPECT_EQ(r.U8(5), 0);
  EXPECT_EQ(r.U16(3), 0x789A);
  EXPECT_EQ(r.U16(4), 0);
  EXPECT_EQ(r.U32(1), 0x3456789Au);
  EXPECT_EQ(r.U32(2), 0u);
  BYTE v = 7;
  EXPECT_FALSE(r.Get8(9, v));
  EXPECT_EQ(v, 7);
  EXPECT_TRUE(r.Has(5, 0));
  EXPECT_FALSE(r.Has(6, 0));
  EXPECT_FALSE(r.Has(1, SIZE_MAX));
  EXPECT_EQ(r.Clamp(3, 10), 2);
  EXPECT_EQ(r.Clamp(3, -1), 0);
  EXPECT_EQ(r.Remaining(9), 0u);
  FrameReader sub = r.Sub(2, 2);
  EXPECT_EQ(sub.Size(), 2u);
  EXPECT_EQ(sub.U16(0), 0x5678);
  EXPECT_EQ(r.From(9).Size(), 0u);
  FrameReader none(nullptr, 10);
  EXPECT_EQ(none.Size(), 0u);
  EXPECT_EQ(none.U8(0), 0);
}
