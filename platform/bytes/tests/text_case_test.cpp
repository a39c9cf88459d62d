// The header comes first and alone: it must stand on its own.
#include "bytes/text_case.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orb::bytes::Lower;
using orb::bytes::Upper;

static_assert(Upper('q') == 'Q' && Lower('Q') == 'q' && Upper('7') == '7');

// Every byte: only the 26 letters of each case change, and into each other.
TEST(TextCase, OnlyTheAsciiLettersChange) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool small = b >= 'a' && b <= 'z', capital = b >= 'A' && b <= 'Z';
    EXPECT_EQ(Upper(c), small ? static_cast<char>(b - 32) : c) << b;
    EXPECT_EQ(Lower(c), capital ? static_cast<char>(b + 32) : c) << b;
  }
}

TEST(TextCase, TextKeepsItsLengthAndEveryOtherByte) {
  const std::string mixed("Com3 \\Device\\Serial_0\xE9\xC9\0z", 25);
  EXPECT_EQ(Upper(mixed), std::string("COM3 \\DEVICE\\SERIAL_0\xE9\xC9\0Z", 25));
  EXPECT_EQ(Lower(mixed), std::string("com3 \\device\\serial_0\xE9\xC9\0z", 25));
  EXPECT_EQ(Upper(""), "");
}

}  // namespace
