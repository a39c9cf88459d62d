// The adaptive tree's lookup of a code's first bits, kept up by the updates: after every
// symbol of a long run it must say what walking the tree bit by bit says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "lzh_tree.h"

namespace {

using lzh::LOOKUP_BITS;
using lzh::R;
using lzh::T;
using lzh::Tree;

// The lookup entries and the record of the nodes in their reach, from walks of the tree.
void ExpectLookupLikeTheWalks(const Tree& tree) {
  for (unsigned pattern = 0; pattern < (1u << LOOKUP_BITS); ++pattern) {
    std::uint16_t path[LOOKUP_BITS + 1] = {R};
    int at = R;
    int depth = 0;
    while (depth < LOOKUP_BITS && tree.son[at] < T) {
      at = tree.son[at] + static_cast<int>((pattern >> (LOOKUP_BITS - 1 - depth)) & 1);
      path[++depth] = static_cast<std::uint16_t>(at);
    }
    const Tree::Lookup& e = tree.lookup[pattern];
    ASSERT_EQ(e.node, at) << "pattern " << pattern;
    ASSERT_EQ(e.bits, depth) << "pattern " << pattern;
    ASSERT_EQ(std::memcmp(e.path, path, sizeof(std::uint16_t) * (depth + 1)), 0) << "pattern " << pattern;
  }
  // Depth and code of every node less than LOOKUP_BITS deep; the others out of the record.
  int depthOf[T];
  unsigned codeOf[T];
  std::fill(std::begin(depthOf), std::end(depthOf), -1);
  depthOf[R] = 0;
  codeOf[R] = 0;
  for (int x = R; x >= 0; --x) {  // parents come after their sons
    if (depthOf[x] < 0 || depthOf[x] + 1 >= LOOKUP_BITS || tree.son[x] >= T) continue;
    for (int b = 0; b < 2; ++b) {
      depthOf[tree.son[x] + b] = depthOf[x] + 1;
      codeOf[tree.son[x] + b] = codeOf[x] << 1 | static_cast<unsigned>(b);
    }
  }
  for (int x = 0; x < T; ++x) {
    if (depthOf[x] < 0) {
      ASSERT_EQ(tree.lookDepth[x], Tree::kOut) << "node " << x;
    } else {
      ASSERT_EQ(tree.lookDepth[x], depthOf[x]) << "node " << x;
      ASSERT_EQ(tree.lookCode[x], codeOf[x]) << "node " << x;
    }
  }
}

TEST(LzhTree, LookupKeptByTheUpdatesSaysWhatTheWalksSay) {
  // Symbols drawn from a handful at a time, the handful changing often and now and then
  // drawn from all: exchanges reach the top of the tree, frequent symbols become rare, and
  // the root's count reaches the rebuild many times.
  auto tree = std::make_unique<Tree>();
  tree->Start();
  std::mt19937 rng(59);
  int favourites[6] = {};
  int rebuilds = 0;
  int patched = 0;  // symbols after which the table changed without a rebuild
  auto before = std::make_unique<Tree::Lookup[]>(1u << LOOKUP_BITS);
  for (int k = 0; k < 80000; ++k) {
    if (k % 700 == 0)
      for (int& f : favourites) f = static_cast<int>(rng() % lzh::N_CHAR);
    const int symbol = rng() % 4 == 0 ? static_cast<int>(rng() % lzh::N_CHAR) : favourites[rng() % 6];
    if (tree->lookupStale) {
      tree->BuildLookup();
      ++rebuilds;
    }
    std::memcpy(before.get(), tree->lookup, sizeof tree->lookup);
    // The nodes from the root to the symbol's leaf, as a walk down finds them.
    std::uint16_t path[lzh::MAX_DEPTH + 1];
    int n = 0;
    for (int x = tree->up[T + symbol]; x != R; x = tree->up[x]) path[n++] = static_cast<std::uint16_t>(x);
    path[n++] = R;
    std::reverse(path, path + n);
    tree->Update(symbol, path, n);
    if (tree->lookupStale) continue;  // rebuilt: built whole before the next symbol
    if (std::memcmp(before.get(), tree->lookup, sizeof tree->lookup) != 0) ++patched;
    SCOPED_TRACE("symbol " + std::to_string(k));
    ExpectLookupLikeTheWalks(*tree);
    if (HasFatalFailure()) return;
  }
  // The run went through what it is for: rebuilds, and many tables kept by patching.
  EXPECT_GE(rebuilds, 4) << rebuilds;  // the first and three after the root's count halved
  EXPECT_GT(patched, 3000) << patched;
}

}  // namespace
