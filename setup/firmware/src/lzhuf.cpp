// LZHUF coder and decoder.
//
// Ring of N bytes, look-ahead F, matches of THRESHOLD + 1 to F bytes. The symbols (256
// literals and F - THRESHOLD match lengths) are coded with an adaptive Huffman tree; a
// match's distance back from the coding position follows: its upper 6 bits with a static
// prefix code, its lower 6 bits as they are. Bits go out most significant first.
#include "firmware/lzhuf.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "lzh_tree.h"
#include "win32/error.h"

namespace {

using namespace lzh;

constexpr int N = 4096;
constexpr int NIL = N;
constexpr int HASH_ROOTS = 32768;

// Ring contents at the start, the same for coder and decoder: every byte value 13 times in
// a row, the values upwards, the values downwards, 128 zeros and 128 blanks.
void FillRing(BYTE* ring) {
  int i = 0;
  for (int v = 0; v < 256; ++v)
    for (int k = 0; k < 13; ++k) ring[i++] = static_cast<BYTE>(v);
  for (int v = 0; v < 256; ++v) ring[i++] = static_cast<BYTE>(v);
  for (int v = 255; v >= 0; --v) ring[i++] = static_cast<BYTE>(v);
  for (int k = 0; k < 128; ++k) ring[i++] = 0;
  for (int k = 0; k < 128; ++k) ring[i++] = 0x20;
}

// Static code of the upper 6 bits of a position: 0 has 3 bits, 1-3 four, 4-11 five,
// 12-23 six, 24-47 seven and 48-63 eight; codes assigned in increasing order of value.
struct PositionCode {
  BYTE len[64];
  BYTE code[64];     // left-aligned in 8 bits
  BYTE value[256];   // by the next 8 bits of the stream
  BYTE valueLen[256];
  PositionCode() {
    for (int v = 0; v < 64; ++v) len[v] = v < 1 ? 3 : v < 4 ? 4 : v < 12 ? 5 : v < 24 ? 6 : v < 48 ? 7 : 8;
    unsigned c = 0;
    for (int v = 0; v < 64; ++v) {
      if (v > 0) c = (c + 1) << (len[v] - len[v - 1]);
      code[v] = static_cast<BYTE>(c << (8 - len[v]));
      for (unsigned b = 0; b < (1u << (8 - len[v])); ++b) {
        value[code[v] | b] = static_cast<BYTE>(v);
        valueLen[code[v] | b] = len[v];
      }
    }
  }
};
const PositionCode kPosition;

class BitWriter {
 public:
  explicit BitWriter(std::vector<BYTE>* out) : out_(out) {}
  // Writes the low `len` bits of `bits`, most significant first (len <= 32).
  void Put(int len, std::uint32_t bits) {
    acc_ = (acc_ << len) | (bits & ((len == 32) ? 0xFFFFFFFFu : ((1u << len) - 1)));
    n_ += len;
    while (n_ >= 8) {
      n_ -= 8;
      out_->push_back(static_cast<BYTE>(acc_ >> n_));
    }
  }
  void Flush() {
    if (n_ > 0) out_->push_back(static_cast<BYTE>(acc_ << (8 - n_)));
    n_ = 0;
  }

 private:
  std::vector<BYTE>* out_;
  std::uint64_t acc_ = 0;
  int n_ = 0;
};

// Reads the stream most significant bit first through a 64-bit buffer, topped up by a
// word at a time (a byte at a time near the end).
class BitReader {
 public:
  BitReader(const BYTE* data, size_t size) : data_(data), size_(size) {}
  // Tops the buffer up to at least 57 bits, or to the end of the stream. Bits below the
  // n_ counted ones may already hold the stream's next bits: topping up again puts the
  // same bits there.
  void Fill() {
    if (size_ - pos_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, data_ + pos_, 8);
      if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
      acc_ |= w >> n_;
      pos_ += static_cast<size_t>((63 - n_) >> 3);
      n_ |= 56;
      return;
    }
    while (n_ <= 56 && pos_ < size_) {
      acc_ |= static_cast<std::uint64_t>(data_[pos_++]) << (56 - n_);
      n_ += 8;
    }
  }
  // Bits in the buffer.
  int Count() const { return n_; }
  // The next LOOKUP_BITS bits, without taking them; valid as far as Count() goes.
  unsigned Peek() const { return static_cast<unsigned>(acc_ >> (64 - LOOKUP_BITS)); }
  // Takes `len` bits (len <= Count()).
  void Skip(int len) {
    acc_ <<= len;
    n_ -= len;
  }
  // Next bit, or -1 past the end of the stream.
  int Bit() {
    if (n_ == 0) {
      Fill();
      if (n_ == 0) return -1;
    }
    int b = static_cast<int>(acc_ >> 63);
    acc_ <<= 1;
    --n_;
    return b;
  }
  // The next `len` bits (len <= 8), or -1 when the stream ends before them.
  int Bits(int len) {
    if (n_ < len) {
      Fill();
      if (n_ < len) return -1;
    }
    int b = static_cast<int>(acc_ >> (64 - len));
    acc_ <<= len;
    n_ -= len;
    return b;
  }
  // Bytes holding the bits read so far.
  size_t BytesUsed() const { return pos_ - static_cast<size_t>(n_ / 8); }

 private:
  const BYTE* data_;
  size_t size_;
  size_t pos_ = 0;
  std::uint64_t acc_ = 0;  // the unread bits, left-aligned
  int n_ = 0;
};

// Match index: one binary search tree of positions per hash of their first three bytes,
// ordered by the F bytes that follow each position.
struct Coder {
  BYTE text[N + F - 1];
  int lson[N + 1 + HASH_ROOTS];
  int rson[N + 1 + HASH_ROOTS];
  int dad[N + 1];
  int matchPos = 0;
  int matchLen = 0;
  Tree tree;

  // How many of the F bytes from a and b are equal; *cmp gets the difference of the first
  // unequal ones, 0 when all are equal. Eight bytes are compared at a time.
  static int MatchLength(const BYTE* a, const BYTE* b, int* cmp) {
    int i = 0;
    if constexpr (std::endian::native == std::endian::little) {
      for (; i + 8 <= F; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
          i += std::countr_zero(x ^ y) / 8;  // the first unequal byte is the lowest
          *cmp = a[i] - b[i];
          return i;
        }
      }
    }
    for (; i < F; ++i) {
      if ((*cmp = a[i] - b[i]) != 0) return i;
    }
    *cmp = 0;
    return F;
  }

  static int Hash(const BYTE* k) { return (((k[1] & 0x7F) << 8) | k[0]) ^ ((k[2] & 0x7F) << 8); }

  void InitIndex() {
    for (int i = N + 1; i < N + 1 + HASH_ROOTS; ++i) rson[i] = lson[i] = NIL;
    for (int i = 0; i <= N; ++i) dad[i] = NIL;
  }

  void Insert(int r) {
    const BYTE* key = &text[r];
    int p = N + 1 + Hash(key);
    int cmp = 1;
    rson[r] = lson[r] = NIL;
    matchLen = 0;
    for (;;) {
      if (cmp >= 0) {
        if (rson[p] != NIL) {
          p = rson[p];
        } else {
          rson[p] = r;
          dad[r] = p;
          return;
        }
      } else {
        if (lson[p] != NIL) {
          p = lson[p];
        } else {
          lson[p] = r;
          dad[r] = p;
          return;
        }
      }
      int i = MatchLength(key, &text[p], &cmp);
      if (i > THRESHOLD) {
        int d = ((r - p) & (N - 1)) - 1;
        if (i > matchLen) {
          matchPos = d;
          if ((matchLen = i) >= F) break;
        } else if (i == matchLen && d < matchPos) {
          matchPos = d;
        }
      }
    }
    // A full-length match: the new position takes the older one's place in the tree.
    dad[r] = dad[p];
    lson[r] = lson[p];
    rson[r] = rson[p];
    dad[lson[p]] = r;
    dad[rson[p]] = r;
    if (rson[dad[p]] == p)
      rson[dad[p]] = r;
    else
      lson[dad[p]] = r;
    dad[p] = NIL;
  }

  void Delete(int p) {
    if (dad[p] == NIL) return;
    int q;
    if (rson[p] == NIL) {
      q = lson[p];
    } else if (lson[p] == NIL) {
      q = rson[p];
    } else {
      q = lson[p];
      if (rson[q] != NIL) {
        do {
          q = rson[q];
        } while (rson[q] != NIL);
        rson[dad[q]] = lson[q];
        dad[lson[q]] = dad[q];
        lson[q] = lson[p];
        dad[lson[p]] = q;
      }
      rson[q] = rson[p];
      dad[rson[p]] = q;
    }
    dad[q] = dad[p];
    if (rson[dad[p]] == p)
      rson[dad[p]] = q;
    else
      lson[dad[p]] = q;
    dad[p] = NIL;
  }

  void PutSymbol(BitWriter& w, int c) {
    // The low bits of the nodes from the leaf up to the root's son, last bit first; the
    // nodes, root first, for the update.
    std::uint16_t path[MAX_DEPTH + 1];
    int top = MAX_DEPTH;
    std::uint32_t code = 0;
    int depth = 0;
    int k = tree.up[T + c];
    do {
      path[top--] = static_cast<std::uint16_t>(k);
      code |= static_cast<std::uint32_t>(k & 1) << depth;
      ++depth;
    } while ((k = tree.up[k]) != R);
    path[top] = R;
    w.Put(depth, code);
    tree.Update(c, path + top, MAX_DEPTH + 1 - top);
  }

  static void PutPosition(BitWriter& w, int d) {
    int hi = d >> 6;
    w.Put(kPosition.len[hi], kPosition.code[hi] >> (8 - kPosition.len[hi]));
    w.Put(6, static_cast<std::uint32_t>(d & 0x3F));
  }

  void Encode(const BYTE* data, size_t size, std::vector<BYTE>* out, SPK_PROGRESS progress) {
    if (size == 0) return;
    BitWriter w(out);
    tree.Start();
    InitIndex();
    FillRing(text);
    std::memcpy(text + N, text, F - 1);
    size_t in = 0;
    size_t reported = 0;
    int s = 0;
    int r = N - F;
    int len = 0;
    while (len < F && in < size) text[r + len++] = data[in++];
    for (int i = 1; i <= F; ++i) Insert(r - i);
    Insert(r);
    do {
      if (matchLen > len) matchLen = len;
      if (matchLen <= THRESHOLD) {
        matchLen = 1;
        PutSymbol(w, text[r]);
      } else {
        PutSymbol(w, 255 - THRESHOLD + matchLen);
        PutPosition(w, matchPos);
      }
      int last = matchLen;
      int i = 0;
      for (; i < last && in < size; ++i) {
        Delete(s);
        BYTE c = data[in++];
        text[s] = c;
        if (s < F - 1) text[s + N] = c;
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        Insert(r);
      }
      for (; i < last; ++i) {
        Delete(s);
        s = (s + 1) & (N - 1);
        r = (r + 1) & (N - 1);
        if (--len) Insert(r);
      }
      if (progress && in - reported >= SPK_BLOCK) {
        reported = in - in % SPK_BLOCK;
        progress(static_cast<DWORD>(size), static_cast<DWORD>(reported));
      }
    } while (len > 0);
    w.Flush();
    if (progress && reported != size) progress(static_cast<DWORD>(size), static_cast<DWORD>(size));
  }
};

struct Decoder {
  BYTE ring[N];
  Tree tree;
  std::uint16_t path[MAX_DEPTH + 1];

  DWORD Decode(const BYTE* stream, size_t streamSize, DWORD size, std::vector<BYTE>* out, size_t room,
               SPK_PROGRESS progress) {
    BitReader in(stream, streamSize);
    tree.Start();
    FillRing(ring);
    int r = N - F;
    const size_t start = out->size();
    // Written through a pointer into room made ahead; the vector keeps what was produced.
    out->resize(start + room);
    BYTE* dst = out->data() + start;
    DWORD produced = 0;
    DWORD reported = 0;
    DWORD status = 0;
    while (produced < size) {
      if (produced == room && !Grow(out, start, &room, &dst, produced)) {
        status = ERROR_NOT_ENOUGH_MEMORY;
        break;
      }
      in.Fill();
      if (tree.lookupStale) tree.BuildLookup();
      // The walk from the root, the nodes it goes through kept in path[0..n - 1].
      int at = R;
      int n = 1;
      path[0] = R;
      const Tree::Lookup& e = tree.lookup[in.Peek()];
      if (e.bits <= in.Count()) {  // else the stream ends within them: bit by bit
        in.Skip(e.bits);
        std::memcpy(path, e.path, sizeof e.path);
        at = e.node;
        n = e.bits + 1;
      }
      int c = tree.son[at];
      while (c < T) {
        int b = in.Bit();
        if (b < 0) break;
        at = c + b;
        path[n++] = static_cast<std::uint16_t>(at);
        c = tree.son[at];
      }
      if (c < T) {
        status = SPK_ERR_DAMAGED;  // the stream ends early
        break;
      }
      c -= T;
      tree.Update(c, path, n);
      if (c < 256) {
        dst[produced++] = static_cast<BYTE>(c);
        if (produced <= N) {
          ring[r] = static_cast<BYTE>(c);
          r = (r + 1) & (N - 1);
        }
      } else {
        int i = in.Bits(8);
        if (i < 0) {
          status = SPK_ERR_DAMAGED;
          break;
        }
        int hi = kPosition.value[i];
        int more = kPosition.valueLen[i] - 2;
        if (more > 0) {
          int b = in.Bits(more);
          if (b < 0) {
            status = SPK_ERR_DAMAGED;
            break;
          }
          i = (i << more) | b;
        }
        int d = (hi << 6) | (i & 0x3F);
        DWORD len = static_cast<DWORD>(c - 255 + THRESHOLD);
        if (len > size - produced) {
          status = SPK_ERR_DAMAGED;  // the match runs past the size
          break;
        }
        if (room - produced < len && !Grow(out, start, &room, &dst, produced)) {
          status = ERROR_NOT_ENOUGH_MEMORY;
          break;
        }
        BYTE* o = dst + produced;
        if (produced >= N) {
          // The whole ring is in the output: copy from there, eight bytes at a time when
          // the match lies that far back and the room allows the last word's spill.
          const BYTE* from = o - d - 1;
          if (d + 1 >= 8 && room - produced >= len + 8) {
            for (DWORD k = 0; k < len; k += 8) std::memcpy(o + k, from + k, 8);
          } else {
            for (DWORD k = 0; k < len; ++k) o[k] = from[k];
          }
        } else {
          // Early on the match may reach into the ring's first contents.
          int p = (r - d - 1) & (N - 1);
          for (DWORD k = 0; k < len; ++k) {
            BYTE b = ring[(p + k) & (N - 1)];
            o[k] = b;
            ring[r] = b;
            r = (r + 1) & (N - 1);
          }
        }
        produced += len;
      }
      if (progress && produced - reported >= SPK_BLOCK) {
        reported = produced - produced % SPK_BLOCK;
        progress(size, reported);
      }
    }
    out->resize(start + produced);
    if (status != 0) return status;
    if (in.BytesUsed() != streamSize) return SPK_ERR_DAMAGED;  // bytes after the stream
    if (progress && reported != size) progress(size, size);
    return 0;
  }

  // Doubles the room for output (a stream that promised less than the header's size
  // may still hold it all). False without memory.
  static bool Grow(std::vector<BYTE>* out, size_t start, size_t* room, BYTE** dst, DWORD produced) {
    try {
      size_t more = *room < 4096 ? 4096 : *room;
      out->resize(start + *room + more);
      *room += more;
      *dst = out->data() + start;
      return true;
    } catch (const std::bad_alloc&) {
      out->resize(start + produced);
      return false;
    }
  }
};

}  // namespace

DWORD LZHEncode(const BYTE* data, size_t size, std::vector<BYTE>* out, SPK_PROGRESS progress) {
  try {
    auto coder = std::make_unique<Coder>();
    out->reserve(out->size() + size / 2 + 16);
    coder->Encode(data, size, out, progress);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return 0;
}

DWORD LZHDecode(const BYTE* stream, size_t streamSize, DWORD size, std::vector<BYTE>* out, SPK_PROGRESS progress) {
  try {
    auto decoder = std::make_unique<Decoder>();
    // A match costs at least 10 bits for 60 bytes, so the stream bounds the output.
    size_t bound = streamSize * 48 + F;
    return decoder->Decode(stream, streamSize, size, out, size < bound ? size : bound, progress);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}
