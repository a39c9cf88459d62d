// The adaptive Huffman tree of the LZHUF symbols, shared by the coder and the decoder.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace lzh {

constexpr int F = 60;                        // longest match
constexpr int THRESHOLD = 2;                 // longest string not worth a match
constexpr int N_CHAR = 256 - THRESHOLD + F;  // 314 symbols
constexpr int T = N_CHAR * 2 - 1;            // 627 tree nodes
constexpr int R = T - 1;                     // the root
constexpr unsigned MAX_FREQ = 0x8000;

// Bits of a symbol's code looked up at once by the decoder.
constexpr int LOOKUP_BITS = 7;

// Deepest a leaf can lie: below the root are at most the other inner nodes.
constexpr int MAX_DEPTH = N_CHAR;

// The adaptive Huffman tree. Nodes are kept in order of frequency: freq[] rises from node 0
// to the root, and freq[T] and the words after it hold kEnd, which no count reaches, so
// that a search for the end of a frequency's nodes stops there. son[k] of an inner node is
// the first of its two sons k and k + 1; of a leaf, its symbol + T. up[k] is the parent of
// node k, up[T + symbol] the leaf of a symbol: a son entry indexes up[] either way.
//
// A node is only ever counted as the last node of its frequency: one that is not is first
// exchanged with that last node (their subtrees are exchanged, each subtree's parent
// following it). The nodes of one frequency lie side by side, so the last is found by
// reading on from the node, four frequencies at a time.
//
// For the decoder, `lookup` gives for the next LOOKUP_BITS bits of the stream the node where
// the walk from the root ends after them (a leaf, or the node to go on from), how many bits
// it took and the nodes it went through. It depends only on son[] of the nodes the walks
// pass, those less than LOOKUP_BITS deep; lookDepth[] and lookCode[] give each such node's
// depth and code (the bits of the walk to it). An exchange of two leaves changes none of
// it (the walks end at the same positions); one that moves a subtree into or out of that
// reach takes the nodes below the two out of the record and fills the entries under the two
// again, each a range of the table. A rebuild of the tree leaves the table stale: it is
// built whole when next needed. The coder never builds it: nothing is in its reach.
struct Tree {
  struct Lookup {
    std::uint16_t node;                     // where the walk ends: a leaf, or a node to go on from
    std::uint8_t bits;                      // bits taken
    std::uint16_t path[LOOKUP_BITS + 1];    // the nodes from the root down to `node`
  };
  static constexpr std::uint16_t kEnd = 0xFFFF;  // above every frequency
  static constexpr int kEnds = 4;                // kEnd words from freq[T] on

  std::uint16_t freq[T + kEnds];
  std::uint16_t up[T + N_CHAR];
  std::uint16_t son[T];
  static constexpr std::uint8_t kOut = 0xFF;  // lookDepth of a node the walks do not read
  std::uint8_t lookDepth[T];
  std::uint16_t lookCode[T];
  bool lookupStale;
  Lookup lookup[1u << LOOKUP_BITS];

  // Makes p the parent of son entry k: a leaf, or the two nodes k and k + 1 (a leaf's
  // entry is written twice rather than tested).
  void Adopt(int k, int p) {
    up[k] = static_cast<std::uint16_t>(p);
    up[k + (k < T)] = static_cast<std::uint16_t>(p);
  }

  void Start() {
    for (int i = 0; i < N_CHAR; ++i) {
      freq[i] = 1;
      son[i] = static_cast<std::uint16_t>(i + T);
      up[i + T] = static_cast<std::uint16_t>(i);
    }
    for (int i = 0, j = N_CHAR; j <= R; i += 2, ++j) {
      freq[j] = static_cast<std::uint16_t>(freq[i] + freq[i + 1]);
      son[j] = static_cast<std::uint16_t>(i);
      up[i] = up[i + 1] = static_cast<std::uint16_t>(j);
    }
    for (int k = T; k < T + kEnds; ++k) freq[k] = kEnd;
    up[R] = 0;
    std::memset(lookDepth, kOut, sizeof lookDepth);
    lookupStale = true;
  }

  // Fills the lookup entries of the bit patterns that begin with `prefix` (`depth` bits),
  // whose walk has come to node `at` through path[0..depth - 1].
  void FillLookup(int at, int depth, unsigned prefix, std::uint16_t* path) {
    path[depth] = static_cast<std::uint16_t>(at);
    if (depth < LOOKUP_BITS) {
      lookDepth[at] = static_cast<std::uint8_t>(depth);
      lookCode[at] = static_cast<std::uint16_t>(prefix);
      int c = son[at];
      if (c < T) {
        FillLookup(c, depth + 1, prefix << 1, path);
        FillLookup(c + 1, depth + 1, (prefix << 1) | 1, path);
        return;
      }
    }
    Lookup e{static_cast<std::uint16_t>(at), static_cast<std::uint8_t>(depth), {}};
    std::memcpy(e.path, path, sizeof e.path);
    unsigned first = prefix << (LOOKUP_BITS - depth);
    unsigned count = 1u << (LOOKUP_BITS - depth);
    for (unsigned i = 0; i < count; ++i) lookup[first + i] = e;
  }

  void BuildLookup() {
    std::memset(lookDepth, kOut, sizeof lookDepth);
    std::uint16_t path[LOOKUP_BITS + 1] = {};
    FillLookup(R, 0, 0, path);
    lookupStale = false;
  }

  // Rebuilds the tree from its leaves with every frequency halved, rounded up.
  void Reconstruct() {
    int j = 0;
    for (int i = 0; i < T; ++i) {
      if (son[i] >= T) {
        freq[j] = static_cast<std::uint16_t>((freq[i] + 1) / 2);
        son[j] = son[i];
        ++j;
      }
    }
    for (int i = 0, j2 = N_CHAR; j2 < T; i += 2, ++j2) {
      // The new node goes after the last node with at most its frequency: the nodes so
      // far are in order, so it is found by halving.
      unsigned f = static_cast<unsigned>(freq[i] + freq[i + 1]);
      int k = i + 2;  // node i + 1 has at most f
      int hi = j2;
      while (k < hi) {
        int mid = k + (hi - k) / 2;
        if (freq[mid] <= f)
          k = mid + 1;
        else
          hi = mid;
      }
      std::memmove(&freq[k + 1], &freq[k], sizeof freq[0] * (j2 - k));
      freq[k] = static_cast<std::uint16_t>(f);
      std::memmove(&son[k + 1], &son[k], sizeof son[0] * (j2 - k));
      son[k] = static_cast<std::uint16_t>(i);
    }
    for (int i = 0; i < T; ++i) Adopt(son[i], i);
    up[R] = 0;
    std::memset(lookDepth, kOut, sizeof lookDepth);
    lookupStale = true;
  }

  // Takes node x and the nodes below it in the lookup's reach out of its record.
  void Unmark(int x) {
    if (lookDepth[x] == kOut) return;
    lookDepth[x] = kOut;
    if (const int s = son[x]; s < T) {
      Unmark(s);
      Unmark(s + 1);
    }
  }

  // Exchanges the subtrees of nodes c and l when the lookup reads son[] of either: the
  // entries under each are filled again from the walk to it, taken from its first entry.
  [[gnu::noinline]] void ExchangeInLookup(int c, int l) {
    const int dc = lookDepth[c];
    const int dl = lookDepth[l];
    const unsigned codeC = lookCode[c];
    const unsigned codeL = lookCode[l];
    std::uint16_t pathC[LOOKUP_BITS + 1];
    std::uint16_t pathL[LOOKUP_BITS + 1];
    if (dc != kOut) std::memcpy(pathC, lookup[codeC << (LOOKUP_BITS - dc)].path, sizeof pathC);
    if (dl != kOut) std::memcpy(pathL, lookup[codeL << (LOOKUP_BITS - dl)].path, sizeof pathL);
    const int i = son[c];
    const int j = son[l];
    for (const int s : {i, j}) {
      if (s < T) {
        Unmark(s);
        Unmark(s + 1);
      }
    }
    Exchange(c, l, i, j);
    if (dc != kOut) FillLookup(c, dc, codeC, pathC);
    if (dl != kOut) FillLookup(l, dl, codeL, pathL);
  }

  // Gives node c the sons j and node l the sons i, each subtree's parent following it.
  void Exchange(int c, int l, int i, int j) {
    Adopt(i, l);
    son[l] = static_cast<std::uint16_t>(i);
    Adopt(j, c);
    son[c] = static_cast<std::uint16_t>(j);
  }

  // The last node of frequency f, which node c and the node after it have.
  int LastOf(int c, unsigned f) const {
    const std::uint64_t all = f * 0x0001000100010001ull;
    for (int k = c + 2;; k += 4) {  // freq[T] ends it: k <= T
      std::uint64_t w;
      std::memcpy(&w, &freq[k], 8);
      if (std::uint64_t x = w ^ all) {
        int lane = (std::endian::native == std::endian::little ? std::countr_zero(x) : std::countl_zero(x)) / 16;
        return k + lane - 1;
      }
    }
  }

  // Counts node c of frequency f: when it is not the last node of f, it first takes the
  // place of the last one, l, and l takes c's. Returns the node counted.
  int Count(int c, unsigned f) {
    if (f == freq[c + 1]) {
      const int l = LastOf(c, f);
      const int i = son[c];
      const int j = son[l];
      // Both outside the lookup's reach (kOut & kOut), or two leaves: it stands.
      if ((lookDepth[c] & lookDepth[l]) != kOut && (i < T || j < T)) [[unlikely]]
        ExchangeInLookup(c, l);
      else
        Exchange(c, l, i, j);
      c = l;
    }
    freq[c] = static_cast<std::uint16_t>(f + 1);
    return c;
  }

  // Counts node c and every node above it.
  void Climb(int c) {
    do {
      c = Count(c, freq[c]);
    } while ((c = up[c]) != 0);
  }

  // Counts one more occurrence of a symbol and restores the order of the frequencies.
  // path[0..n - 1] are the nodes from the root down to the symbol's leaf: up to the first
  // exchange the climb takes them from there rather than from each node's parent.
  // Kept inline in the coder's loop too: called, it costs the coder about 5% more
  // instructions.
  [[gnu::always_inline]] void Update(int symbol, const std::uint16_t* path, int n) {
    if (freq[R] == MAX_FREQ) {
      Reconstruct();
      Climb(up[T + symbol]);
      return;
    }
    for (int i = n - 1; i >= 0; --i) {
      const int c = path[i];
      const unsigned f = freq[c];
      if (f == freq[c + 1]) {
        Climb(c);
        return;
      }
      freq[c] = static_cast<std::uint16_t>(f + 1);
    }
  }
};

}  // namespace lzh
