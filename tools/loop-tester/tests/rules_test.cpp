// The command line's adapter switch and the parameters dialog's rules.
#include <gtest/gtest.h>

#include "echobench/echobench.h"

namespace {

TEST(CommandLine, AdapterSwitch) {
  struct Row {
    const char* line;
    int given, adapter;
  } rows[] = {
      {"\"C:\\Program Files\\Orb\\EchoBench.exe\" /c:3", 1, 3},
      {"\"C:\\Program Files\\Orb\\EchoBench.exe\" /c:9", 1, 0},
      {"\"C:\\Program Files\\Orb\\EchoBench.exe\" /x", 0, 0},
      {"EchoBench.exe   \\C:7", 1, 7},
      {"EchoBench.exe /C:", 1, 0},
      {"EchoBench.exe /c3", 0, 0},
      {"EchoBench.exe", 0, 0},
      {"\"C:\\a b\\EchoBench.exe", 0, 0},  // no closing quote: nothing behind the name
      {"EchoBench.exe /c:123456789012", 1, 0},
  };
  for (const Row& row : rows) {
    EchoBenchContext c{};
    c.forcedAdapter = 5;
    EchoBenchParseCmdLine(&c, row.line);
    EXPECT_EQ(row.given, c.forcedAdapterGiven) << row.line;
    EXPECT_EQ(row.adapter, c.forcedAdapter) << row.line;
  }
}

TEST(Iterations, DigitsAboveZeroCapped) {
  struct Row {
    const char* text;
    int expected;
  } rows[] = {{"0", 8}, {"", 8}, {"12a", 8}, {"-5", 8}, {"50000", 32000}, {"1", 1},
              {"32000", 32000}, {"000000007", 7}, {"1234567890", 32000}};
  for (const Row& row : rows) EXPECT_EQ(row.expected, ParseIterations(row.text, 8)) << row.text;
}

TEST(SubAddress, DigitsFromTheSecondCharacter) {
  struct Row {
    const char* text;
    int verdict;
  } rows[] = {{"P", SUBADDR_REFUSED},  {"", SUBADDR_REFUSED},   {"PX1", SUBADDR_REFUSED},
              {"910", SUBADDR_UNUSUAL}, {"P10", SUBADDR_OK},     {"P1", SUBADDR_OK},
              {"x12", SUBADDR_UNUSUAL}, {"P1 ", SUBADDR_REFUSED}};
  for (const Row& row : rows) EXPECT_EQ(row.verdict, CheckSubAddressText(row.text)) << row.text;
}

}  // namespace
