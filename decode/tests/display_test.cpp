// The working line, the two writing families and the code-to-name lookup.
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "decode/display.h"
#include "decode_fixture.h"
#include "decode_state.h"

using Display = RecordTest;

TEST_F(Display, EndLineKeepsNoBlankLineAndIndentsTheNext) {
  EndLine(2);
  EXPECT_EQ(record_->lineCount, 0);
  EXPECT_EQ(GetColumn(), 2);
  EXPECT_STREQ(GetWorkingLine(), "  ");
  PutBlanks(5);
  EndLine(2);
  EXPECT_EQ(record_->lineCount, 0);
  EXPECT_EQ(GetColumn(), 2);

  PutString("abc");
  EndLine(4);
  ASSERT_EQ(record_->lineCount, 1);
  EXPECT_EQ(Lines()[0], "  abc");
  EXPECT_EQ(record_->lines[0].length, 5);
  EXPECT_EQ(record_->lines[0].mark, 0);
  EXPECT_STREQ(GetWorkingLine(), "    ");
  EXPECT_EQ(record_->column, 4);
}

TEST_F(Display, CommitLineKeepsBlanksAndEmptiesTheLine) {
  EXPECT_EQ(CommitLine(record_), 0);  // nothing on the line
  PutBlanks(4);
  EXPECT_EQ(CommitLine(record_), 4);
  ASSERT_EQ(record_->lineCount, 1);
  EXPECT_EQ(Lines()[0], "    ");
  EXPECT_EQ(GetColumn(), 0);
  EXPECT_EQ(record_->column, 0);
}

TEST_F(Display, TheTableHoldsAtMost512Lines) {
  for (int i = 0; i < 600; ++i) {
    PutFormat("line %d", i);
    EndLine(0);
  }
  EXPECT_EQ(record_->lineCount, 512);
  EXPECT_EQ(Lines()[511], "line 511");
  // The 513th line stays on the working line, and further text is refused by
  // the record family.
  const std::string working = GetWorkingLine();
  EXPECT_EQ(PutRecordFormat(record_, "more"), 0);
  EXPECT_EQ(PutRecordString(record_, "more"), 0);
  EXPECT_EQ(PutRecordDecimal(record_, 7, 3, '0'), 0);
  EXPECT_EQ(GetWorkingLine(), working);
  EXPECT_EQ(CommitLine(record_), 0);
  EXPECT_EQ(record_->lineCount, 512);
}

// Lines at their widest: all 512 are kept in the scratch text, each whole.
TEST_F(Display, The512LinesFitAtTheirWidest) {
  const std::string wide(DR_MAX_WIDTH + 10, 'w');
  for (int i = 0; i < DR_MAX_LINES + 1; ++i) {
    PutFormat("%03d", i);
    PutString(wide.c_str());
    EndLine(0);
  }
  ASSERT_EQ(record_->lineCount, DR_MAX_LINES);
  for (WORD i = 0; i < record_->lineCount; ++i) {
    ASSERT_EQ(record_->lines[i].length, DR_MAX_WIDTH - 1) << i;
    char number[8];
    std::snprintf(number, sizeof number, "%03d", i);
    ASSERT_EQ(std::string(record_->lines[i].text, 3), number) << i;
    ASSERT_EQ(record_->lines[i].text[DR_MAX_WIDTH - 2], 'w') << i;
    ASSERT_EQ(record_->lines[i].text[DR_MAX_WIDTH - 1], '\0') << i;
  }
  EXPECT_EQ(GetColumn(), DR_MAX_WIDTH - 1);  // the last line stays on the working line
  EXPECT_EQ(std::string(GetWorkingLine(), 3), "512");
}

TEST_F(Display, TextPastColumn1023IsDropped) {
  std::string big(2000, 'x');
  EXPECT_EQ(PutString(big.c_str()), 1023);
  EXPECT_EQ(PutChar('y'), 1023);
  EXPECT_EQ(PutBlanks(10), 1023);
  EXPECT_EQ(PutFormat("%s", "zz"), 1023);
  EndLine(0);
  ASSERT_EQ(record_->lineCount, 1);
  EXPECT_EQ(Lines()[0], std::string(1023, 'x'));

  PutBlanks(1020);
  EXPECT_EQ(PutRecordFormat(record_, "%s", "abcdef"), 3);
  EXPECT_EQ(record_->column, 1023);
  EndLine(0);
  PutBlanks(1020);
  EXPECT_EQ(PutRecordString(record_, "abcdef"), 3);
  EXPECT_EQ(record_->column, 1023);
  EXPECT_EQ(std::string(GetWorkingLine() + 1020), "abc");
  EndLine(0);
  PutBlanks(1021);
  EXPECT_EQ(PutRecordDecimal(record_, 12345, 4, '0'), 2);
  EXPECT_EQ(std::string(GetWorkingLine() + 1021), "12");
  IndentRecordLine(record_, 5);
  EXPECT_EQ(GetColumn(), 1023);
}

// The record family's straight writers give what their formats give.
TEST_F(Display, RecordDecimalWritesWhatPrintfWrites) {
  for (DWORD value : {0u, 7u, 42u, 255u, 1000u, 65535u, 8388607u, 0xFFFFFFFFu})
    for (unsigned width : {0u, 1u, 3u, 4u, 12u})
      for (char pad : {' ', '0'}) {
        char expected[32];
        std::snprintf(expected, sizeof expected, pad == '0' ? "x%0*uy" : "x%*uy", static_cast<int>(width), value);
        BeginDisplayRecord(record_);
        PutRecordString(record_, "x");
        const WORD written = PutRecordDecimal(record_, value, width, pad);
        PutRecordText(record_, "yz", 1);
        EXPECT_STREQ(GetWorkingLine(), expected) << value << " " << width << pad;
        EXPECT_EQ(written, std::strlen(expected) - 2);
        EXPECT_EQ(record_->column, std::strlen(expected));
        BeginDisplayRecord(record_);
        PutChar('x');
        EXPECT_EQ(PutPaddedDecimal(value, width, pad), std::strlen(expected) - 1);
        PutChar('y');
        EXPECT_STREQ(GetWorkingLine(), expected) << value << " " << width << pad;
      }
}

TEST_F(Display, PutDecimalAndHex) {
  struct Case {
    WORD value;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {10, "10"}, {100, "100"}, {255, "255"}, {256, "256"}, {1000, "1000"},
               {10005, "10005"}, {0xFFFF, "65535"}};
  for (const Case& c : cases) {
    WORD start = GetColumn();
    PutDecimal(c.value);
    EXPECT_EQ(std::string(GetWorkingLine() + start), c.text) << c.value;
  }
  EndLine(0);
  PutHexByte(0x0A);
  PutHexByte(0xF5);
  EXPECT_STREQ(GetWorkingLine(), "0AF5");
}

TEST_F(Display, PutBitsWritesTheRunOfTheMask) {
  PutBits(0xA5, 0x0F);
  EXPECT_STREQ(GetWorkingLine(), "0101");
  EndLine(0);
  PutBits(0xFF, 0);
  EXPECT_STREQ(GetWorkingLine(), "");
  PutBits(0x50, 0x70);
  EXPECT_STREQ(GetWorkingLine(), "101");
  EndLine(0);
  PutBits(0xFF, 0xC3);  // the run stops at the first clear bit under the top
  EXPECT_STREQ(GetWorkingLine(), "11");
}

TEST_F(Display, ReservedUnknownAndLengthError) {
  PutReserved(0x0B);
  PutChar(' ');
  PutUnknown(0xC4);
  EXPECT_STREQ(GetWorkingLine(), "0Bh (Reserved) C4h (Unknown)");
  EndLine(0);
  PutLengthError(record_);
  EXPECT_STREQ(GetWorkingLine(), "Length outside of frame. Analysis stopped");
}

TEST_F(Display, DumpBinaryOfTwoBytesContinuesTheLine) {
  PutBlanks(10);
  const BYTE bytes[] = {0x81, 0x7E};
  EXPECT_EQ(DumpBinary(record_, bytes, 2), 2);
  ASSERT_EQ(record_->lineCount, 1);
  EXPECT_EQ(Lines()[0], std::string(10, ' ') + "1000000101111110");
  EXPECT_STREQ(GetWorkingLine(), "        ");
}

TEST_F(Display, DumpBinaryOfThreeBytesOneToALine) {
  PutString("Bits:");
  const BYTE bytes[] = {0x01, 0x02, 0x03};
  DumpBinary(record_, bytes, 3);
  CommitLine(record_);
  std::vector<std::string> expected = {"Bits:", "        00000001", "        00000010", "        ",
                                       "        00000011"};
  EXPECT_EQ(Lines(), expected) << Joined(Lines());
}

TEST_F(Display, LookupNameAndFallbacks) {
  static const PairEntry table[] = {{1, "one"}, {0x20, "thirty-two"}, PairTableEnd("Reserved Function Code %04Xh")};
  static const PairEntry bare[] = {{1, "one"}, PairTableEnd()};
  static const PairEntry empty[] = {PairTableEnd("Nothing %u")};
  EXPECT_STREQ(LookupName(0x20, table), "thirty-two");
  EXPECT_STREQ(LookupName(0x2B, table), "Reserved Function Code 002Bh");
  EXPECT_STREQ(LookupName(0xAB, bare), "??? abh");
  EXPECT_STREQ(LookupName(1, empty), "Nothing 1");
  // A caller's fallback stands in for the table's; a named code keeps its name.
  EXPECT_STREQ(LookupName(0x2B, table, "CFGR #%02xh"), "CFGR #2bh");
  EXPECT_STREQ(LookupName(0x20, table, "CFGR #%02xh"), "thirty-two");
  EXPECT_STREQ(FindName(0x20, table), "thirty-two");
  EXPECT_EQ(FindName(0x2B, table), nullptr);
}

TEST_F(Display, PutNameAndPutCodeName) {
  static const PairEntry table[] = {{1, "one"}, PairTableEnd("%02Xh (Unknown)")};
  PutName(1, table);
  PutChar(' ');
  PutName(7, table);
  CommitLine(record_);
  PutCodeName(record_, table, 1);
  CommitLine(record_);
  PutCodeName(record_, table, 0x7F);
  CommitLine(record_);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"one 07h (Unknown)", "one [01h]", "Unknown Code: [7Fh]"}))
      << Joined(Lines());
}

TEST_F(Display, FinishMovesTheLinesToAnExactTable) {
  PutString("one");
  EndLine(0);
  PutString("two");
  EndLine(0);
  PutString("left on the working line");
  ASSERT_TRUE(FinishDisplayRecord(record_));
  EXPECT_NE(record_->lines, TheDecodeState().scratch);
  EXPECT_TRUE(record_->flags & DR_FLAG_COMPLETE);
  std::vector<std::string> expected = {"one", "two"};
  EXPECT_EQ(Lines(), expected);
}

// A finished record is full: its packed table has room for no more lines,
// nor has one made by hand, and text put into either is refused.
TEST_F(Display, NoLineIsStoredIntoAFinishedRecord) {
  PutString("one");
  EndLine(0);
  ASSERT_TRUE(FinishDisplayRecord(record_));
  EXPECT_EQ(record_->maxLines, 1);
  DisplayRecord byHand{};
  byHand.lines = new LineEntry[2]{LineEntry{0, 2, new char[3]{'h', 'i', '\0'}}, LineEntry{}};
  byHand.lineCount = 1;
  byHand.maxLines = 2;  // a table made with room to spare
  for (DisplayRecord* record : {record_, &byHand}) {
    SetCurrentRecord(record);
    EXPECT_EQ(PutRecordFormat(record, "more"), 0);
    PutString("more");
    EXPECT_EQ(CommitLine(record), 0);
    PutString("more");
    EndLine(0);
    EXPECT_EQ(record->lineCount, 1);
  }
  EXPECT_EQ(Lines(), (std::vector<std::string>{"one"}));
  delete[] byHand.lines[0].text;
  delete[] byHand.lines;
  SetCurrentRecord(nullptr);
}

// A record left unfinished when the next is begun still points at the
// scratch table, whose texts the next one now writes: lines put into either
// in turns stop where the scratch text ends, never past it.
TEST_F(Display, RecordsBegunInTurnsKeepTheWorkingLineInTheScratchText) {
  const DecodeState& state = TheDecodeState();
  const std::string wide(DR_MAX_WIDTH - 1, 'w');
  auto fill = [&](DisplayRecord* record, int lines) {
    SetCurrentRecord(record);
    for (int i = 0; i < lines; ++i) {
      PutString(wide.c_str());
      EndLine(0);
      ASSERT_LE(GetWorkingLine() + DR_MAX_WIDTH, state.scratchText + sizeof state.scratchText) << i;
    }
  };
  fill(record_, 400);
  auto* next = new DisplayRecord{};
  BeginDisplayRecord(next);
  fill(next, 400);
  fill(record_, 111);  // the first record's 511th line
  fill(next, 111);
  EXPECT_EQ(record_->lineCount, 511);
  EXPECT_EQ(next->lineCount, 401) << "one line more while the scratch text had room";
  FreeDisplayRecord(next);
  SetCurrentRecord(record_);
}

// The finished record owns its lines: the next record decoded on the same
// scratch table and text leaves them as they were, and it frees as one
// block, as a table built line by line frees line by line.
TEST_F(Display, AFinishedRecordKeepsItsLinesWhileTheNextIsDecoded) {
  PutString("first record");
  EndLine(0);
  PutBlanks(3);
  CommitLine(record_);
  ASSERT_TRUE(FinishDisplayRecord(record_));
  EXPECT_TRUE(record_->flags & DR_FLAG_PACKED);

  auto* next = new DisplayRecord{};
  BeginDisplayRecord(next);
  PutString("second record, a longer line");
  EndLine(0);
  PutString("x");
  EndLine(0);
  ASSERT_EQ(next->lineCount, 2);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"first record", "   "}));
  EXPECT_EQ(record_->lines[1].length, 3);
  EXPECT_EQ(record_->lines[0].text[12], '\0');
  FreeDisplayRecord(next);  // not finished: its lines are the scratch table's

  auto* built = new DisplayRecord{};
  built->lines = new LineEntry[1];
  built->lineCount = 1;
  built->lines[0] = LineEntry{0, 2, new char[3]{'h', 'i', '\0'}};
  FreeDisplayRecord(built);
}

namespace {
void* NoMemory(size_t) { return nullptr; }
}  // namespace

TEST_F(Display, NoMemoryForTheFinishedTableLeavesTheRecordWithoutLines) {
  DecodeState& state = TheDecodeState();
  PutString("hello");
  EndLine(2);
  ASSERT_EQ(record_->lineCount, 1);
  state.allocate = NoMemory;
  const BOOL finished = FinishDisplayRecord(record_);
  state.allocate = nullptr;
  EXPECT_FALSE(finished);
  EXPECT_EQ(record_->lineCount, 0);
  EXPECT_EQ(record_->lines, nullptr);
  EXPECT_FALSE(record_->flags & (DR_FLAG_COMPLETE | DR_FLAG_PACKED));
}

// The working line's formatting writes what printf writes, for every kind
// of conversion the decoders use and the cut at the line's end.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#pragma GCC diagnostic ignored "-Wformat-overflow"
#endif
TEST_F(Display, FormatWritesWhatPrintfWrites) {
  auto expectSame = [&](const char* format, auto... args) {
    char expected[DR_MAX_WIDTH];
    const int wanted = std::snprintf(expected, sizeof expected, format, args...);
    BeginDisplayRecord(record_);
    const WORD written = PutRecordFormat(record_, format, args...);
    EXPECT_STREQ(GetWorkingLine(), expected) << format;
    EXPECT_EQ(written, std::min(wanted, DR_MAX_WIDTH - 1)) << format;
  };
  const int ints[] = {0, 1, -1, 7, 42, -42, 255, 1000, -32768, 65535, 2147483647, -2147483647 - 1};
  for (const char* format : {"%d", "%i", "%1d", "%03d", "%02d", "%1.1d", "% d", "%+d", "%-5d|", "%5d", "%05d",
                             "%.0d", "%.3d", "%8.3d", "%08.3d", "%-8.3d|", "%+05d", "%hd", "%hhd", "x%dy%dz"})
    for (int v : ints) expectSame(format, v, v);
  const unsigned uints[] = {0, 1, 9, 10, 15, 16, 255, 256, 0xABCD, 0xFFFFFFFF};
  for (const char* format : {"%u", "%x", "%X", "%02X", "%02x", "%04X", "%04x", "%08X", "%01x", "%03u", "%3u",
                             "%04u", "%+u", "% x", "%-6X|", "%.0x", "%.5u", "%hX", "%hhu", "%lu", "%zu"})
    for (unsigned v : uints) expectSame(format, v);
  for (unsigned long v : {0ul, 12ul, 4000000000ul, ~0ul}) {
    expectSame("%-10lu|", v);
    expectSame("%lx", v);
    expectSame("%llu", static_cast<unsigned long long>(v));
  }
  expectSame("%ld %lld %zd", -5l, -6ll, static_cast<ssize_t>(-7));
  expectSame("%c|%3c|%-3c|%c", 'a', 'b', 'c', 0);
  const char* null = nullptr;
  expectSame("%s|% s|%5s|%-5s|%.2s|%6.1s|%s", "abc", "d", "ef", "gh", "ijkl", "mn", "");
  expectSame("%s|%.3s|%.6s", null, null, null);
  expectSame("100%% %s%%", "x");
  expectSame("%+.1f %5.2f", 1.25, -3.5);  // what is not its own goes to the library
  const std::string wide(1500, 'w');
  expectSame("%s%d", wide.c_str(), 12345);
  expectSame("%2000d|", 7);
  // Each kind cut at the line's end, a few columns before it or at it.
  for (size_t used = DR_MAX_WIDTH - 8; used < DR_MAX_WIDTH; ++used) {
    const std::string before(used, 'b');
    for (const char* format : {"%s%05d|", "%s%3d|", "%s%d|", "%s%u|", "%s%-4d|"})
      expectSame(format, before.c_str(), -42);
    for (const char* format : {"%s%02X%02x", "%s%3u", "%s%08x"}) expectSame(format, before.c_str(), 0xAB, 0xCD);
    expectSame("%s run of text %s", before.c_str(), "abc");
  }
}
#pragma GCC diagnostic pop
