// The LZHUF coder and decoder against a plain model of the stream: generated data of many
// shapes round trips and is coded to the same bits as before, and any stream, good or not,
// decodes to the bytes the model makes of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "firmware/lzhuf.h"
#include "win32/error.h"

namespace {

using Bytes = std::vector<BYTE>;

// The decoder as plainly as it can be written: the tree counted one node at a time, the
// last node of a frequency found by reading on, a rebuild that inserts by reading back,
// one bit at a time from the root.
class Model {
 public:
  // Decodes until `size` bytes are out, a match would run past them or the bits run out.
  // True when all `size` bytes came out; `used` gets the bytes holding the bits read.
  bool Decode(const Bytes& stream, size_t size, Bytes* out, size_t* used) {
    Start();
    stream_ = &stream;
    bit_ = 0;
    int i = 0;
    for (int v = 0; v < 256; ++v)
      for (int k = 0; k < 13; ++k) ring_[i++] = static_cast<BYTE>(v);
    for (int v = 0; v < 256; ++v) ring_[i++] = static_cast<BYTE>(v);
    for (int v = 255; v >= 0; --v) ring_[i++] = static_cast<BYTE>(v);
    for (int k = 0; k < 128; ++k) ring_[i++] = 0;
    for (int k = 0; k < 128; ++k) ring_[i++] = 0x20;
    int r = kN - kF;
    out->clear();
    bool whole = true;
    while (out->size() < size) {
      int c = son_[kR];
      while (c < kT) {
        int b = Bit();
        if (b < 0) return Done(false, used);
        c = son_[c + b];
      }
      c -= kT;
      Update(c);
      if (c < 256) {
        out->push_back(static_cast<BYTE>(c));
        ring_[r] = static_cast<BYTE>(c);
        r = (r + 1) & (kN - 1);
        continue;
      }
      int hi = UpperPosition();
      if (hi < 0) return Done(false, used);
      int lo = 0;
      for (int k = 0; k < 6; ++k) {
        int b = Bit();
        if (b < 0) return Done(false, used);
        lo = lo << 1 | b;
      }
      size_t len = static_cast<size_t>(c - 253);
      if (len > size - out->size()) {
        whole = false;
        break;
      }
      int from = (r - (hi << 6 | lo) - 1) & (kN - 1);
      for (size_t k = 0; k < len; ++k) {
        BYTE x = ring_[(from + static_cast<int>(k)) & (kN - 1)];
        out->push_back(x);
        ring_[r] = x;
        r = (r + 1) & (kN - 1);
      }
    }
    return Done(whole, used);
  }

 private:
  static constexpr int kN = 4096;
  static constexpr int kF = 60;
  static constexpr int kChars = 314;
  static constexpr int kT = 2 * kChars - 1;
  static constexpr int kR = kT - 1;

  bool Done(bool whole, size_t* used) {
    *used = (bit_ + 7) / 8;
    return whole;
  }

  int Bit() {
    if (bit_ >= stream_->size() * 8) return -1;
    int b = ((*stream_)[bit_ / 8] >> (7 - bit_ % 8)) & 1;
    ++bit_;
    return b;
  }

  // The upper 6 bits of a position: 0 is 000, then codes of 4, 5, 6, 7 and 8 bits for 3,
  // 8, 12, 24 and 16 values, each length's codes following the shorter ones in order.
  int UpperPosition() {
    static const int counts[] = {1, 3, 8, 12, 24, 16};
    unsigned code = 0;
    int len = 0;
    unsigned first = 0;  // the first code of the length
    int value = 0;       // the value of that code
    for (int k = 0; k < 6; ++k) {
      int want = 3 + k;
      for (; len < want; ++len) {
        int b = Bit();
        if (b < 0) return -1;
        code = code << 1 | static_cast<unsigned>(b);
      }
      if (k > 0) first = first << 1;
      if (code - first < static_cast<unsigned>(counts[k])) return value + static_cast<int>(code - first);
      first += static_cast<unsigned>(counts[k]);
      value += counts[k];
    }
    return -1;  // not reached: the code is complete
  }

  void Start() {
    for (int i = 0; i < kChars; ++i) {
      freq_[i] = 1;
      son_[i] = i + kT;
      prnt_[i + kT] = i;
    }
    for (int i = 0, j = kChars; j <= kR; i += 2, ++j) {
      freq_[j] = freq_[i] + freq_[i + 1];
      son_[j] = i;
      prnt_[i] = prnt_[i + 1] = j;
    }
    freq_[kT] = 0xFFFF;
    prnt_[kR] = 0;
  }

  void Rebuild() {
    int j = 0;
    for (int i = 0; i < kT; ++i) {
      if (son_[i] >= kT) {
        freq_[j] = (freq_[i] + 1) / 2;
        son_[j] = son_[i];
        ++j;
      }
    }
    for (int i = 0; j < kT; i += 2, ++j) {
      unsigned f = freq_[i] + freq_[i + 1];
      int k = j - 1;
      while (f < freq_[k]) --k;
      ++k;
      for (int m = j; m > k; --m) {
        freq_[m] = freq_[m - 1];
        son_[m] = son_[m - 1];
      }
      freq_[k] = f;
      son_[k] = i;
    }
    for (int i = 0; i < kT; ++i) {
      prnt_[son_[i]] = i;
      if (son_[i] < kT) prnt_[son_[i] + 1] = i;
    }
    prnt_[kR] = 0;
  }

  void Update(int symbol) {
    if (freq_[kR] == 0x8000) Rebuild();
    int c = prnt_[symbol + kT];
    do {
      unsigned k = ++freq_[c];
      int l = c + 1;
      if (k > freq_[l]) {
        while (k > freq_[++l]) {
        }
        --l;
        freq_[c] = freq_[l];
        freq_[l] = k;
        int i = son_[c];
        prnt_[i] = l;
        if (i < kT) prnt_[i + 1] = l;
        int j = son_[l];
        son_[l] = i;
        prnt_[j] = c;
        if (j < kT) prnt_[j + 1] = c;
        son_[c] = j;
        c = l;
      }
    } while ((c = prnt_[c]) != 0);
  }

  unsigned freq_[kT + 1];
  int prnt_[kT + kChars];
  int son_[kT];
  BYTE ring_[kN];
  const Bytes* stream_ = nullptr;
  size_t bit_ = 0;
};

// Data of one shape, or pieces of all of them: random bytes, runs, words, values climbing
// as in the ring's first contents, short periods, and copies of bytes from near or beyond
// the ring's reach.
Bytes Shaped(int shape, size_t n, unsigned seed) {
  static const char* words[] = {"ORBOS ", "@(#)", "VERSION ", "frame ", "0x1F ", "buffer ", "K510 ", "ring "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    int piece = shape < 6 ? shape : static_cast<int>(rng() % 6);
    size_t len = 1 + rng() % (piece == 0 ? 64 : 3000);
    switch (piece) {
      case 0:
        for (size_t i = 0; i < len; ++i) b.push_back(static_cast<BYTE>(rng()));
        break;
      case 1:
        b.insert(b.end(), len, static_cast<BYTE>(rng() % 4 == 0 ? 0 : rng()));
        break;
      case 2:
        for (size_t i = 0; i < len / 4; ++i) {
          const char* w = words[rng() % 8];
          b.insert(b.end(), w, w + std::strlen(w));
        }
        break;
      case 3: {
        BYTE v = static_cast<BYTE>(rng());
        int step = rng() % 2 ? 1 : -1;
        for (size_t i = 0; i < len; ++i) b.push_back(static_cast<BYTE>(v + step * static_cast<int>(i / (1 + rng() % 13))));
        break;
      }
      case 4: {
        size_t period = 1 + rng() % 9;
        for (size_t i = 0; i < len; ++i) b.push_back(static_cast<BYTE>('a' + i % period));
        break;
      }
      default:  // bytes to copy from come first
        if (b.size() < 16) {
          b.push_back(static_cast<BYTE>(rng()));
        } else {
          size_t reach = rng() % 2 ? b.size() : std::min<size_t>(b.size(), 4200);
          size_t back = 1 + rng() % reach;
          size_t from = b.size() - back;
          for (size_t i = 0; i < len; ++i) {
            BYTE x = b[from + i];
            b.push_back(x);
          }
        }
        break;
    }
  }
  b.resize(n);
  return b;
}

Bytes Encode(const Bytes& data) {
  Bytes stream;
  EXPECT_EQ(LZHEncode(data.data(), data.size(), &stream), 0u);
  return stream;
}

// LZHDecode and the model on one stream: the same status and the same bytes out.
void ExpectLikeTheModel(const Bytes& stream, size_t size) {
  Model model;
  Bytes want;
  size_t used = 0;
  bool whole = model.Decode(stream, size, &want, &used);
  Bytes got;
  DWORD status = LZHDecode(stream.data(), stream.size(), static_cast<DWORD>(size), &got);
  EXPECT_EQ(status, whole && used == stream.size() ? 0u : static_cast<DWORD>(SPK_ERR_DAMAGED));
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

// FNV-1a, 64 bits, of a stream.
std::uint64_t Fnv(const Bytes& b) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (BYTE x : b) h = (h ^ x) * 0x100000001B3ull;
  return h;
}

TEST(LzhStreams, EveryShapeRoundTripsAndReadsAsTheModelReadsIt) {
  // Shapes 0-5 alone and mixed (6), sizes from within the first ring's reach to ones that
  // rebuild the tree many times.
  const size_t sizes[] = {1, 2, 3, 59, 60, 61, 1000, 4035, 4036, 4096, 4097, 9000, 70000, 300000};
  for (int shape = 0; shape <= 6; ++shape) {
    for (size_t k = 0; k < std::size(sizes); ++k) {
      const unsigned seed = static_cast<unsigned>(shape * 100 + k);
      Bytes data = Shaped(shape, sizes[k], seed);
      SCOPED_TRACE("shape " + std::to_string(shape) + ", " + std::to_string(sizes[k]) + " bytes");
      Bytes stream = Encode(data);
      Bytes out;
      ASSERT_EQ(LZHDecode(stream.data(), stream.size(), static_cast<DWORD>(data.size()), &out), 0u);
      ASSERT_TRUE(out == data);
      ExpectLikeTheModel(stream, data.size());
    }
  }
}

TEST(LzhStreams, AnyBitsReadAsTheModelReadsThem) {
  // Random streams decode to what the model makes of them, up to where both stop: the end
  // of the bits, a match past the size, or the size with bytes left over. Skewed bits give
  // skewed symbols: deep leaves, long trees and rebuilds.
  std::mt19937 rng(58);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const unsigned ones = rng() % 9;  // of 8 bits, on average
    Bytes stream(1 + rng() % (round < 50 ? 3000 : 60000));
    for (BYTE& x : stream) {
      unsigned v = 0;
      for (int b = 0; b < 8; ++b) v = v << 1 | (rng() % 8 < ones ? 1u : 0u);
      x = static_cast<BYTE>(v);
    }
    const size_t size = rng() % 2 ? stream.size() * 8 : 1 + rng() % (stream.size() * 4);
    ExpectLikeTheModel(stream, size);
  }
}

TEST(LzhStreams, CodedBitsStayTheSame) {
  // Streams written by the coder of earlier releases: a coder made faster writes the same
  // bits, and they read back.
  struct Case {
    int shape;
    size_t size;
    unsigned seed;
    size_t streamSize;
    std::uint64_t fnv;
  } cases[] = {
      {0, 20000, 1, 20128, 0xB39E13FF363EBA0Full},
      {1, 200000, 2, 4531, 0x3A9BB267058C1904ull},
      {2, 150000, 3, 18822, 0x5A0E78A03DBFB7DEull},
      {3, 50000, 4, 50041, 0xB27D3A3B06B4B1AFull},
      {4, 40000, 5, 964, 0x31E64C0C9DE85F63ull},
      {6, 4000, 6, 536, 0xA3CD717A4A5466D7ull},
      {6, 600000, 7, 138600, 0x9662A6BF9DF08A3Bull},
      {6, 1500000, 8, 399922, 0xCAAC0B65A0467EBCull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("shape " + std::to_string(c.shape) + ", " + std::to_string(c.size) + " bytes");
    Bytes data = Shaped(c.shape, c.size, c.seed);
    Bytes stream = Encode(data);
    EXPECT_EQ(stream.size(), c.streamSize);
    EXPECT_EQ(Fnv(stream), c.fnv) << std::hex << Fnv(stream);
    Bytes out;
    ASSERT_EQ(LZHDecode(stream.data(), stream.size(), static_cast<DWORD>(data.size()), &out), 0u);
    EXPECT_TRUE(out == data);
  }
}

}  // namespace
