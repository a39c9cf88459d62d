// The header comes first and alone: it must stand on its own.
#include "bytes/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using namespace orb::bytes;

// Usable where constants are computed.
constexpr u8 kWord[4] = {0x12, 0x34, 0x56, 0x78};
static_assert(GetBe16(kWord) == 0x1234 && GetLe16(kWord) == 0x3412);
static_assert(GetBe32(kWord) == 0x12345678 && GetLe32(kWord) == 0x78563412);
constexpr std::array<u8, 4> Be(u32 v) {
  std::array<u8, 4> b{};
  PutBe32(b.data(), v);
  return b;
}
constexpr std::array<u8, 4> Le(u32 v) {
  std::array<u8, 4> b{};
  PutLe32(b.data(), v);
  return b;
}
static_assert(Be(0xA1B2C3D4) == std::array<u8, 4>{0xA1, 0xB2, 0xC3, 0xD4});
static_assert(Le(0xA1B2C3D4) == std::array<u8, 4>{0xD4, 0xC3, 0xB2, 0xA1});

struct Case {
  std::uint32_t value;
  std::array<u8, 4> be;  // the value's four bytes, most significant first
};
const Case kCases[] = {
    {0x00000000, {0x00, 0x00, 0x00, 0x00}}, {0x00000001, {0x00, 0x00, 0x00, 0x01}},
    {0x000000FF, {0x00, 0x00, 0x00, 0xFF}}, {0x00008000, {0x00, 0x00, 0x80, 0x00}},
    {0x0000FFFF, {0x00, 0x00, 0xFF, 0xFF}}, {0x12345678, {0x12, 0x34, 0x56, 0x78}},
    {0x80000000, {0x80, 0x00, 0x00, 0x00}}, {0xFEDCBA98, {0xFE, 0xDC, 0xBA, 0x98}},
    {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
};

// Every width and order, at every alignment, written between guard bytes
// that must stay as they were, and read back from the same place.
TEST(Bytes, EachWidthAndOrderAtEveryAlignment) {
  for (const Case& c : kCases) {
    for (size_t at = 1; at <= 8; ++at) {
      SCOPED_TRACE(testing::Message() << std::hex << c.value << " at " << at);
      const u16 low = static_cast<u16>(c.value);
      std::array<u8, 16> b;

      b.fill(0x5A);
      PutBe32(&b[at], c.value);
      EXPECT_EQ((std::array<u8, 4>{b[at], b[at + 1], b[at + 2], b[at + 3]}), c.be);
      EXPECT_EQ(GetBe32(&b[at]), c.value);
      EXPECT_EQ(b[at - 1], 0x5A);
      EXPECT_EQ(b[at + 4], 0x5A);

      b.fill(0x5A);
      PutLe32(&b[at], c.value);
      EXPECT_EQ((std::array<u8, 4>{b[at + 3], b[at + 2], b[at + 1], b[at]}), c.be);
      EXPECT_EQ(GetLe32(&b[at]), c.value);
      EXPECT_EQ(b[at - 1], 0x5A);
      EXPECT_EQ(b[at + 4], 0x5A);

      b.fill(0x5A);
      PutBe16(&b[at], low);
      EXPECT_EQ(b[at], c.be[2]);
      EXPECT_EQ(b[at + 1], c.be[3]);
      EXPECT_EQ(GetBe16(&b[at]), low);
      EXPECT_EQ(b[at - 1], 0x5A);
      EXPECT_EQ(b[at + 2], 0x5A);

      b.fill(0x5A);
      PutLe16(&b[at], low);
      EXPECT_EQ(b[at], c.be[3]);
      EXPECT_EQ(b[at + 1], c.be[2]);
      EXPECT_EQ(GetLe16(&b[at]), low);
      EXPECT_EQ(b[at - 1], 0x5A);
      EXPECT_EQ(b[at + 2], 0x5A);
    }
  }
}

}  // namespace
