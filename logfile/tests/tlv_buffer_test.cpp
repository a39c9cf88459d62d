#include <gtest/gtest.h>

#include <vector>

#include "logfile/tlv_buffer.h"

namespace orb::logfile {
namespace {

struct Item {
  BYTE tag;
  std::vector<BYTE> value;
};

BOOL Collect(BYTE tag, WORD length, const BYTE* v, void** context) {
  static_cast<std::vector<Item>*>(*context)->push_back({tag, std::vector<BYTE>(v, v + length)});
  return 1;
}

TEST(TlvBuffer, GrowsInStepsAndNests) {
  TlvBuffer b;
  ASSERT_TRUE(TlvInit(&b));
  std::vector<BYTE> value(1021, 0x5A);
  ASSERT_TRUE(TlvAdd(&b, 7, 1021, value.data()));
  EXPECT_EQ(b.used, 1024u);
  EXPECT_EQ(b.capacity, 1024u);
  TlvReset(&b);
  BYTE* before = b.data;
  value.push_back(0x5A);
  ASSERT_TRUE(TlvAdd(&b, 7, 1022, value.data()));
  EXPECT_EQ(b.capacity, 2048u);
  EXPECT_NE(b.data, before);
  TlvReset(&b);
  EXPECT_EQ(b.used, 0u);
  ASSERT_TRUE(TlvAddU16(&b, 1, 0x1234));
  EXPECT_EQ(b.data[0], 1);
  EXPECT_EQ(b.data[1], 2);  // length, little-endian
  EXPECT_EQ(b.data[3], 0x34);

  TlvBuffer outer;
  ASSERT_TRUE(TlvInit(&outer));
  ASSERT_TRUE(TlvAddNested(&outer, 6, &b));
  std::vector<Item> items;
  ASSERT_TRUE(TlvWalk(&outer, Collect, &items));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].tag, 6);
  EXPECT_EQ(items[0].value, (std::vector<BYTE>{1, 2, 0, 0x34, 0x12}));
  TlvFree(&b);
  TlvFree(&outer);
  EXPECT_EQ(b.data, nullptr);
}

TEST(TlvBuffer, AttachedBuffersAreReadOnlyAndDamagedListsStop) {
  BYTE bytes[] = {1, 1, 0, 9, 2, 2, 0, 7, 8, 3, 5, 0, 1};  // the third item claims 5 bytes, has 1
  TlvBuffer b;
  TlvAttach(&b, bytes, sizeof bytes);
  BYTE x = 0;
  EXPECT_FALSE(TlvAdd(&b, 1, 1, &x));
  std::vector<Item> items;
  EXPECT_FALSE(TlvWalk(&b, Collect, &items));
  EXPECT_EQ(items.size(), 2u);
  // Every cut of the list stops cleanly at an item boundary or fails.
  for (DWORD cut = 0; cut <= 9; ++cut) {
    items.clear();
    TlvAttach(&b, bytes, cut);
    BOOL ok = TlvWalk(&b, Collect, &items);
    EXPECT_EQ(ok, cut == 0 || cut == 4 || cut == 9) << cut;
  }
  TlvAttach(&b, bytes, 0);
  items.clear();
  EXPECT_TRUE(TlvWalk(&b, Collect, &items));
  EXPECT_TRUE(items.empty());
  // A callback that says stop ends the walk with 0.
  TlvAttach(&b, bytes, 9);
  EXPECT_FALSE(TlvWalk(&b, [](BYTE, WORD, const BYTE*, void**) -> BOOL { return 0; }, nullptr));
}

}  // namespace
}  // namespace orb::logfile
