#include <gtest/gtest.h>

#include <vector>

#include "cvntdm/codec.h"

namespace {

using Words = std::vector<DWORD>;

Words WireWords(const BYTE* p, DWORD length) {
  Words w;
  for (DWORD at = 0; at + 4 <= length; at += 4) {
    w.push_back(static_cast<DWORD>(p[at]) << 24 | static_cast<DWORD>(p[at + 1]) << 16 |
                static_cast<DWORD>(p[at + 2]) << 8 | p[at + 3]);
  }
  return w;
}

std::vector<BYTE> Wire(const Words& words) {
  std::vector<BYTE> b;
  for (DWORD w : words) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<BYTE>(w >> s));
  }
  return b;
}

// A switch entry: output bus, stream, slot, mode, source bus, stream, slot, last.
Words Entry(DWORD n) { return {0, n, n + 1, 2, 1, 7, n + 2, 0}; }
Words operator+(Words a, const Words& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(MvipRequest, EncodingsByCommand) {
  struct Case {
    DWORD command;
    Words block;
    DWORD result;
    DWORD length;
    Words wire;  // the request's words (command, result 0, then the block's)
  } cases[] = {
      {2, {40}, 0, 48, Words{2, 0, 40} + Words(9, 0)},
      {257, {}, 0, 8, {257, 0}},
      {259, Words{36} + Entry(3), 0, 44, Words{259, 0, 36} + Entry(3)},
      {260, Words{68} + Entry(1) + Entry(5), 0, 76, Words{260, 0, 68} + Entry(1) + Entry(5)},
      {259, Words{32} + Words(7, 0), 218, 0, {}},
      {261, {20, 1, 2, 3, 0xAA}, 0, 28, {261, 0, 20, 1, 2, 3, 0}},
      {261, {36, 1, 2, 3, 0xAA, 4, 5, 6, 0xBB}, 0, 44, {261, 0, 36, 1, 2, 3, 0, 4, 5, 6, 0}},
      {261, {16, 1, 2, 3}, 218, 0, {}},
      {273, {16, 1, 4, 9}, 0, 24, {273, 0, 16, 1, 4, 9}},
      {274, {8, 3}, 0, 16, {274, 0, 8, 3}},
      {368, {28, 1, 2, 3, 4, 5, 6}, 0, 36, Words{368, 0, 28, 1, 2, 3} + Words(3, 0)},
      {370, {4}, 0, 12, {370, 0, 4}},
      {418, {12, 7, 7}, 0, 20, {418, 0, 4, 0, 0}},
      {419, {8, 7}, 0, 16, {419, 0, 4, 0}},
      {512, {8, 1}, 0, 16, {512, 0, 8, 1}},
      {513, {8}, 0, 16, {513, 0, 8, 0}},
      {514, {}, 0, 12, {514, 0, 0}},
      {515, {4}, 0, 12, {515, 0, 4}},
      {516, {}, 0, 12, {516, 0, 0}},
      {999, {4}, 200, 0, {}},
      {2, {2041}, 218, 0, {}},
      {2, {0}, 218, 0, {}},
  };
  for (const auto& c : cases) {
    BYTE request[cvntdm::kRequestBufferSize];
    DWORD length = 0;
    Words block = c.block;
    ASSERT_EQ(cvntdm::MvipEncodeRequest(c.command, block.empty() ? nullptr : block.data(), request, length), c.result)
        << c.command << " size " << (block.empty() ? 0 : block[0]);
    if (c.result) continue;
    EXPECT_EQ(length, c.length) << c.command;
    EXPECT_EQ(WireWords(request, length), c.wire) << c.command;
  }
  BYTE request[cvntdm::kRequestBufferSize];
  DWORD length = 0;
  EXPECT_EQ(cvntdm::MvipEncodeRequest(259, nullptr, request, length), 218u) << "a command with a block needs one";
  Words largest = {2040};
  EXPECT_EQ(cvntdm::MvipEncodeRequest(2, largest.data(), request, length), 0u);
  EXPECT_EQ(length, cvntdm::kRequestBufferSize);
}

TEST(MvipReply, WordsReturnedByCommand) {
  struct Case {
    DWORD command;
    Words before;  // the block as the caller gives it
    Words reply;   // the reply's words from offset 8
    DWORD result;
    Words after;
  } cases[] = {
      // 2: what the caller's size covers, at most 26 words.
      {2, {12, 0, 0, 0xEE}, {12, 16, 32, 0, 0}, 0, {12, 16, 32, 0xEE}},
      {2, Words{200} + Words(30, 0), Words{200} + Words(35, 9), 0, Words{200} + Words(25, 9) + Words(5, 0)},
      // 259/260: the size and every entry.
      {260, Words{36} + Words(8, 0), Words{36} + Entry(4), 0, Words{36} + Entry(4)},
      {259, Words{36} + Words(8, 0), Words{32} + Words(8, 1), 218, Words{36} + Words(8, 0)},
      // ... never more entries than the caller's block holds.
      {260, Words{36} + Words(8, 0) + Words{0xEE}, Words{68} + Entry(1) + Entry(2), 0, Words{36} + Entry(1) + Words{0xEE}},
      {261, {20, 1, 2, 3, 0}, {20, 1, 2, 3, 0xFF}, 0, {20, 1, 2, 3, 0xFF}},
      // 273 and 368: words 0-3 and 0-6, fewer when the size is smaller.
      {273, {16, 0, 3, 0}, {16, 0, 4, 0}, 0, {16, 0, 4, 0}},
      {273, {8, 0, 0xEE, 0xEE}, {8, 5, 4, 4}, 0, {8, 5, 0xEE, 0xEE}},
      {368, Words{28} + Words(6, 0), Words{28} + Words(6, 3), 0, Words{28} + Words(6, 3)},
      {274, {8, 0}, {8, 1}, 0, {8, 1}},
      {370, {4}, {7}, 0, {7}},
      {513, {8, 0}, {8, 6}, 0, {8, 6}},
      {514, {0xEE}, {2}, 0, {2}},
      {516, {0xEE}, {1}, 0, {1}},
      {257, {0xEE}, {}, 0, {0xEE}},
      {419, {8, 0xEE}, {4, 4}, 0, {8, 0xEE}},
      // A reply too short for what the command returns.
      {514, {0xEE}, {}, 218, {0xEE}},
  };
  for (const auto& c : cases) {
    std::vector<BYTE> reply = Wire(Words{c.command, 0} + c.reply);
    Words block = c.before;
    EXPECT_EQ(cvntdm::MvipDecodeReply(c.command, reply.data(), static_cast<DWORD>(reply.size()), block.data()), c.result)
        << c.command;
    EXPECT_EQ(block, c.after) << c.command;
  }
  // The board's refusal is returned as it is and leaves the block alone.
  std::vector<BYTE> refused = Wire({514, 5, 1});
  Words block = {0xEE};
  EXPECT_EQ(cvntdm::MvipDecodeReply(514, refused.data(), static_cast<DWORD>(refused.size()), block.data()), 5u);
  EXPECT_EQ(block, Words{0xEE});
}

}  // namespace
