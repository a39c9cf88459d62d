// LZHUF coder and decoder.
//
// Ring of N bytes, look-ahead F, matches of THRESHOLD + 1 to F bytes. The symbols (256
// literals and F - THRESHOLD match lengths) are coded with an adaptive Huffman tree; a
// match's distance back from the coding position follows: its upper 6 bits with a static
// prefix code, its lower 6 bits as they are. Bits go out most significant first.
#include "firmware/lzhuf.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "win32/error.h"

namespace {

constexpr int N = 4096;
constexpr int F = 60;
constexpr int THRESHOLD = 2;
constexpr int NIL = N;
constexpr int N_CHAR = 256 - THRESHOLD + F;  // 314 symbols
constexpr int T = N_CHAR * 2 - 1;            // 627 tree nodes
constexpr int R = T - 1;                     // the root
constexpr unsigned MAX_FREQ = 0x8000;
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

// The adaptive Huffman tree. freq[T] is a sentinel; son[] of a leaf holds its symbol + T;
// prnt[symbol + T] is the leaf node of a symbol.
struct Tree {
  unsigned freq[T + 1];
  int prnt[T + N_CHAR];
  int son[T];

  void Start() {
    for (int i = 0; i < N_CHAR; ++i) {
      freq[i] = 1;
      son[i] = i + T;
      prnt[i + T] = i;
    }
    for (int i = 0, j = N_CHAR; j <= R; i += 2, ++j) {
      freq[j] = freq[i] + freq[i + 1];
      son[j] = i;
      prnt[i] = prnt[i + 1] = j;
    }
    freq[T] = 0xFFFF;
    prnt[R] = 0;
  }

  // Rebuilds the tree from its leaves with every frequency halved, rounded up.
  void Reconstruct() {
    int j = 0;
    for (int i = 0; i < T; ++i) {
      if (son[i] >= T) {
        freq[j] = (freq[i] + 1) / 2;
        son[j] = son[i];
        ++j;
      }
    }
    for (int i = 0, j2 = N_CHAR; j2 < T; i += 2, ++j2) {
      unsigned f = freq[j2] = freq[i] + freq[i + 1];
      int k = j2 - 1;
      while (f < freq[k]) --k;
      ++k;
      std::memmove(&freq[k + 1], &freq[k], sizeof freq[0] * (j2 - k));
      freq[k] = f;
      std::memmove(&son[k + 1], &son[k], sizeof son[0] * (j2 - k));
      son[k] = i;
    }
    for (int i = 0; i < T; ++i) {
      int k = son[i];
      if (k >= T)
        prnt[k] = i;
      else
        prnt[k] = prnt[k + 1] = i;
    }
  }

  // Counts one more occurrence of a symbol and restores the order of the frequencies.
  void Update(int c) {
    if (freq[R] == MAX_FREQ) Reconstruct();
    c = prnt[c + T];
    do {
      unsigned k = ++freq[c];
      int l = c + 1;
      if (k > freq[l]) {
        while (k > freq[++l]) {
        }
        --l;
        freq[c] = freq[l];
        freq[l] = k;
        int i = son[c];
        prnt[i] = l;
        if (i < T) prnt[i + 1] = l;
        int j = son[l];
        son[l] = i;
        prnt[j] = c;
        if (j < T) prnt[j + 1] = c;
        son[c] = j;
        c = l;
      }
    } while ((c = prnt[c]) != 0);
  }
};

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

class BitReader {
 public:
  BitReader(const BYTE* data, size_t size) : data_(data), size_(size) {}
  // Next bit, or -1 past the end of the stream.
  int Bit() {
    if (n_ == 0) {
      if (pos_ >= size_) return -1;
      cur_ = data_[pos_++];
      n_ = 8;
    }
    --n_;
    return (cur_ >> n_) & 1;
  }
  size_t BytesUsed() const { return pos_; }

 private:
  const BYTE* data_;
  size_t size_;
  size_t pos_ = 0;
  unsigned cur_ = 0;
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
      int i = 0;
      for (; i < F; ++i)
        if ((cmp = key[i] - text[p + i]) != 0) break;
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
    std::uint32_t code = 0;
    int depth = 0;
    int k = tree.prnt[c + T];
    do {
      code |= static_cast<std::uint32_t>(k & 1) << depth;
      ++depth;
    } while ((k = tree.prnt[k]) != R);
    w.Put(depth, code);
    tree.Update(c);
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

  DWORD Decode(const BYTE* stream, size_t streamSize, DWORD size, std::vector<BYTE>* out, SPK_PROGRESS progress) {
    BitReader in(stream, streamSize);
    tree.Start();
    FillRing(ring);
    int r = N - F;
    DWORD produced = 0;
    DWORD reported = 0;
    while (produced < size) {
      int c = tree.son[R];
      while (c < T) {
        int b = in.Bit();
        if (b < 0) return SPK_ERR_DAMAGED;  // the stream ends early
        c = tree.son[c + b];
      }
      c -= T;
      tree.Update(c);
      if (c < 256) {
        out->push_back(static_cast<BYTE>(c));
        ring[r] = static_cast<BYTE>(c);
        r = (r + 1) & (N - 1);
        ++produced;
      } else {
        int i = 0;
        for (int k = 0; k < 8; ++k) {
          int b = in.Bit();
          if (b < 0) return SPK_ERR_DAMAGED;
          i = (i << 1) | b;
        }
        int hi = kPosition.value[i];
        for (int more = kPosition.valueLen[i] - 2; more > 0; --more) {
          int b = in.Bit();
          if (b < 0) return SPK_ERR_DAMAGED;
          i = (i << 1) | b;
        }
        int d = (hi << 6) | (i & 0x3F);
        DWORD len = static_cast<DWORD>(c - 255 + THRESHOLD);
        if (len > size - produced) return SPK_ERR_DAMAGED;  // the match runs past the size
        int p = (r - d - 1) & (N - 1);
        for (DWORD k = 0; k < len; ++k) {
          BYTE b = ring[(p + k) & (N - 1)];
          out->push_back(b);
          ring[r] = b;
          r = (r + 1) & (N - 1);
        }
        produced += len;
      }
      if (progress && produced - reported >= SPK_BLOCK) {
        reported = produced - produced % SPK_BLOCK;
        progress(size, reported);
      }
    }
    if (in.BytesUsed() != streamSize) return SPK_ERR_DAMAGED;  // bytes after the stream
    if (progress && reported != size) progress(size, size);
    return 0;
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
    out->reserve(out->size() + (size < bound ? size : bound));
    return decoder->Decode(stream, streamSize, size, out, progress);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}
