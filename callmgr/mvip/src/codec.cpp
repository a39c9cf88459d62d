#include "cvntdm/codec.h"

#include <algorithm>
#include <cstring>

#include "bytes/bytes.h"

namespace cvntdm {
namespace {

using orb::bytes::GetBe32;
using orb::bytes::PutBe32;

// What a command sends and returns.
enum class Shape {
  SizeOnly,      // 2: the size word; returns what the size covers, at most 26 words
  Nothing,       // sends nothing beyond the header
  Switch,        // 259, 260: size and entries of 8 words
  Sample,        // 261: size and entries of 4 words, 3 of them sent
  Words,         // a fixed number of leading words
  ValueFour,     // 418, 419: the value 4 at offset 8
};

struct Command {
  DWORD code;
  Shape shape;
  DWORD sent;       // words sent (Words)
  bool sizeLength;  // data length = size + 8, else `length`
  DWORD length;
  DWORD returned;   // words returned (Words, Nothing); 0 none
  bool bySize;      // returned words limited by the caller's size word
};

constexpr Command kCommands[] = {
    {2, Shape::SizeOnly, 1, true, 0, 26, true},
    {257, Shape::Nothing, 0, false, 8, 0, false},
    {259, Shape::Switch, 0, true, 0, 0, false},
    {260, Shape::Switch, 0, true, 0, 0, false},
    {261, Shape::Sample, 0, true, 0, 0, false},
    {273, Shape::Words, 4, true, 0, 4, true},
    {274, Shape::Words, 2, false, 16, 2, false},
    {368, Shape::Words, 4, true, 0, 7, true},
    {370, Shape::Words, 1, false, 12, 1, false},
    {418, Shape::ValueFour, 0, true, 0, 0, false},
    {419, Shape::ValueFour, 0, true, 0, 0, false},
    {512, Shape::Words, 2, false, 16, 2, false},
    {513, Shape::Words, 1, false, 16, 2, false},
    {514, Shape::Nothing, 0, false, 12, 1, false},
    {515, Shape::Words, 1, false, 12, 1, false},
    {516, Shape::Nothing, 0, false, 12, 1, false},
};

const Command* Find(DWORD code) {
  for (const Command& c : kCommands) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

bool NeedsBlock(const Command& c) { return c.sizeLength || c.shape == Shape::Words; }

// Words of one entry and the least size of the switch commands.
DWORD EntryWords(const Command& c) { return c.shape == Shape::Sample ? 4 : 8; }
DWORD MinimumSize(const Command& c) { return c.shape == Shape::Sample ? 20 : 36; }

}  // namespace

DWORD MvipEncodeRequest(DWORD command, const SWDEVIOCTL_PARMS* block, BYTE* request, DWORD& length) {
  const Command* c = Find(command);
  if (!c) return SWDEV_ERR_COMMAND;
  if (NeedsBlock(*c) && !block) return SWDEV_ERR_BLOCK;
  DWORD size = NeedsBlock(*c) ? block[0] : 0;
  if (c->sizeLength) {
    // The request must fit its buffer; a block too small to hold its own
    // size word is refused as well.
    if (size < 4 || size > kRequestBufferSize - 8) return SWDEV_ERR_BLOCK;
  }
  if ((c->shape == Shape::Switch || c->shape == Shape::Sample) && size < MinimumSize(*c)) return SWDEV_ERR_BLOCK;
  std::memset(request, 0, kRequestBufferSize);
  PutBe32(request, command);
  PutBe32(request + 4, 0);
  length = c->sizeLength ? size + 8 : c->length;
  switch (c->shape) {
    case Shape::SizeOnly:
      PutBe32(request + 8, size);
      break;
    case Shape::Nothing:
      break;
    case Shape::Switch:
    case Shape::Sample: {
      DWORD per = EntryWords(*c);
      DWORD entries = (size - 4) / (4 * per);
      DWORD sent = c->shape == Shape::Sample ? 3 : per;
      PutBe32(request + 8, size);
      for (DWORD e = 0; e < entries; ++e) {
        for (DWORD w = 0; w < sent; ++w) PutBe32(request + 12 + 4 * (per * e + w), block[1 + per * e + w]);
      }
      break;
    }
    case Shape::Words:
      for (DWORD w = 0; w < c->sent; ++w) PutBe32(request + 8 + 4 * w, block[w]);
      break;
    case Shape::ValueFour:
      PutBe32(request + 8, 4);
      break;
  }
  return 0;
}

DWORD MvipDecodeReply(DWORD command, const BYTE* reply, DWORD replyLength, SWDEVIOCTL_PARMS* block) {
  const Command* c = Find(command);
  if (!c) return SWDEV_ERR_COMMAND;
  if (replyLength < 8) return SWDEV_ERR_BLOCK;
  if (DWORD result = GetBe32(reply + 4)) return result;
  DWORD available = (replyLength - 8) / 4;  // words the reply carries
  DWORD callerWords = block ? block[0] / 4 : 0;
  DWORD words = 0;
  switch (c->shape) {
    case Shape::ValueFour:
      return 0;
    case Shape::Switch:
    case Shape::Sample: {
      if (available < 1) return SWDEV_ERR_BLOCK;
      DWORD size = GetBe32(reply + 8);
      if (size < MinimumSize(*c)) return SWDEV_ERR_BLOCK;
      DWORD per = EntryWords(*c);
      DWORD entries = (std::min(size, block[0]) - 4) / (4 * per);
      words = 1 + per * entries;
      break;
    }
    default:
      words = c->returned;
      if (c->bySize) words = std::min(words, callerWords);
      break;
  }
  if (words == 0) return 0;
  if (!block) return SWDEV_ERR_BLOCK;
  if (words > available) return SWDEV_ERR_BLOCK;
  const DWORD callerSize = block[0];
  for (DWORD w = 0; w < words; ++w) block[w] = GetBe32(reply + 8 + 4 * w);
  // A reply with more entries than the caller's block holds gives only those
  // the block holds, and its size word says so.
  if ((c->shape == Shape::Switch || c->shape == Shape::Sample) && block[0] > callerSize) block[0] = callerSize;
  return 0;
}

}  // namespace cvntdm
