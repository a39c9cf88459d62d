// The header comes first and alone: it must stand on its own.
#include "pairs/pairs.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

const char kFallback[] = "unknown %x";

// Negative results, 32-bit codes with the top bit set, a number given twice
// (the first wins), an empty text (a text all the same), and an end entry
// whose number carries the reader's fallback.
const PairEntry kTable[] = {
    {0, "zero"},
    {-16, "minus sixteen"},
    {0x7F01, "first 7F01"},
    {0xFFFFFFFF, "all ones"},
    {0x7F01, "second 7F01"},
    {5, ""},
    {reinterpret_cast<std::intptr_t>(kFallback), nullptr},
};

TEST(FindPair, FindsTheFirstEntryOfANumberAndStopsAtTheEnd) {
  struct Case {
    std::intptr_t code;
    const char* name;  // null: not in the table
  } cases[] = {
      {0, "zero"},
      {-16, "minus sixteen"},
      {0x7F01, "first 7F01"},
      {0xFFFFFFFF, "all ones"},
      {5, ""},
      {16, nullptr},    // -16's magnitude
      {-1, nullptr},    // not 0xFFFFFFFF: the code is not cut to 32 bits
      {0x17F01, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const PairEntry* entry = FindPair(c.code, kTable);
    if (c.name) {
      ASSERT_NE(entry->name, nullptr);
      EXPECT_STREQ(entry->name, c.name);
      EXPECT_EQ(entry->code, c.code);
    } else {
      EXPECT_EQ(entry, &kTable[6]);
      EXPECT_EQ(reinterpret_cast<const char*>(entry->code), kFallback);
    }
  }
}

// An empty table is its end entry; the lookup works where constants are computed.
constexpr PairEntry kEmpty[] = {PairTableEnd()};
constexpr PairEntry kNames[] = {{1, "one"}, {2, "two"}, PairTableEnd()};
static_assert(FindPair(2, kNames) == &kNames[1]);
static_assert(FindPair(3, kNames) == &kNames[2] && FindPair(3, kNames)->name == nullptr);

TEST(FindPair, AnEmptyTableFindsNothing) {
  EXPECT_EQ(FindPair(0, kEmpty), &kEmpty[0]);
  EXPECT_EQ(FindPair(0, kEmpty)->name, nullptr);
}

}  // namespace
