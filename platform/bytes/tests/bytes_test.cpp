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

// The four forms, each with its width and order.
struct Form {
  const char* name;
  size_t width;
  bool bigEndian;
  void (*put)(u8*, u32);
  u32 (*get)(const u8*);
};
u32 Be16(const u8* p) { return GetBe16(p); }
u32 Le16(const u8* p) { return GetLe16(p); }
void PutBe16Of(u8* p, u32 v) { PutBe16(p, static_cast<u16>(v)); }
void PutLe16Of(u8* p, u32 v) { PutLe16(p, static_cast<u16>(v)); }
const Form kForms[] = {
    {"Be16", 2, true, PutBe16Of, Be16},
    {"Le16", 2, false, PutLe16Of, Le16},
    {"Be32", 4, true, PutBe32, GetBe32},
    {"Le32", 4, false, PutLe32, GetLe32},
};

// Every form at every alignment, written between guard bytes that must stay
// as they were, and read back from the same place.
TEST(Bytes, EachWidthAndOrderAtEveryAlignment) {
  for (const Form& form : kForms) {
    for (const Case& c : kCases) {
      const u32 value = form.width == 2 ? (c.value & 0xFFFF) : c.value;
      for (size_t at = 1; at <= 8; ++at) {
        SCOPED_TRACE(testing::Message() << form.name << " " << std::hex << c.value << " at " << at);
        std::array<u8, 16> b;
        b.fill(0x5A);
        form.put(&b[at], c.value);
        for (size_t i = 0; i < form.width; ++i) {
          // The i-th byte in memory is the value's i-th most (big-endian) or
          // least (little-endian) significant one.
          EXPECT_EQ(b[at + i], form.bigEndian ? c.be[4 - form.width + i] : c.be[3 - i]) << "byte " << i;
        }
        EXPECT_EQ(b[at - 1], 0x5A);
        EXPECT_EQ(b[at + form.width], 0x5A);
        EXPECT_EQ(form.get(&b[at]), value);
      }
    }
  }
}

}  // namespace
