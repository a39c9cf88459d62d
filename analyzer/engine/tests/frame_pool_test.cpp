#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "engine/frame_pool.h"
#include "engine/multi_queue.h"

namespace orb::analyzer {
namespace {

const ObjectAddress kAddr{{0x10, 1, 1, 2}};

std::vector<BYTE> Bytes(WORD n, BYTE seed) {
  std::vector<BYTE> v(n);
  for (WORD i = 0; i < n; ++i) v[i] = static_cast<BYTE>(seed + i);
  return v;
}

bool Intact(PoolBuffer* b, WORD n, BYTE seed) {
  if (PoolStoredLength(b) != n) return false;
  for (WORD i = 0; i < n; ++i)
    if (PoolData(b)[i] != static_cast<BYTE>(seed + i)) return false;
  return true;
}

TEST(FramePool, StoresUntilFullAndWrapsAfterReleases) {
  ASSERT_TRUE(CreateFramePool(100));  // raised to 2048
  PoolStatistics st{};
  GetPoolStatistics(&st);
  EXPECT_EQ(st.size, 2048u);
  const WORD n = 600;
  const DWORD need = n + kPoolBufferHeader;
  std::vector<PoolBuffer*> bufs;
  for (int i = 0; i < 3; ++i) {
    auto d = Bytes(n, static_cast<BYTE>(i));
    PoolBuffer* b = StoreFrame(kAddr, d.data(), n);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(+b->number, DWORD(i + 1));
    bufs.push_back(b);
  }
  auto d = Bytes(n, 9);
  EXPECT_EQ(StoreFrame(kAddr, d.data(), n), nullptr);  // 3 × 634 used, 146 left
  GetPoolStatistics(&st);
  EXPECT_EQ(st.failedStores, 1u);
  EXPECT_EQ(st.lostBytes, n);
  EXPECT_EQ(st.bytesInUse, 3 * need);
  // Releasing the oldest lets the next one wrap to the base.
  ReleaseFrame(bufs[0]);
  PoolBuffer* wrapped = StoreFrame(kAddr, d.data(), n);
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(reinterpret_cast<BYTE*>(wrapped), reinterpret_cast<BYTE*>(bufs[0]));
  EXPECT_TRUE(Intact(bufs[1], n, 1));
  EXPECT_TRUE(Intact(bufs[2], n, 2));
  ReleaseFrame(bufs[1]);
  ReleaseFrame(bufs[2]);
  ReleaseFrame(wrapped);
  GetPoolStatistics(&st);
  EXPECT_EQ(st.buffersInUse, 0u);
  EXPECT_EQ(st.bytesInUse, 0u);
  FreeFramePool();
}

// A buffer takes 33 bytes beside its frame: a 2048-byte pool holds exactly
// 32 frames of 31 bytes, and "bytes in use" counts 33 + length per frame.
TEST(FramePool, BufferOverheadIs33Bytes) {
  EXPECT_EQ(kPoolBufferHeader, 33u);
  ASSERT_TRUE(CreateFramePool(2048));
  auto d = Bytes(31, 5);
  std::vector<PoolBuffer*> bufs;
  while (PoolBuffer* b = StoreFrame(kAddr, d.data(), 31)) bufs.push_back(b);
  EXPECT_EQ(bufs.size(), 32u);
  PoolStatistics st{};
  GetPoolStatistics(&st);
  EXPECT_EQ(st.bytesInUse, 32u * 64u);
  EXPECT_EQ(st.failedStores, 1u);
  for (PoolBuffer* b : bufs) {
    EXPECT_EQ(+b->size, 64u);
    EXPECT_TRUE(Intact(b, 31, 5));
  }
  // Given back out of order, the space comes back once the oldest is back.
  DiscardFrame(bufs[1], 1);
  DiscardFrame(bufs[2], 0);
  EXPECT_EQ(StoreFrame(kAddr, d.data(), 31), nullptr);
  ReleaseFrame(bufs[0]);
  auto big = Bytes(127, 9);
  PoolBuffer* again = StoreFrame(kAddr, big.data(), 127);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(reinterpret_cast<BYTE*>(again), reinterpret_cast<BYTE*>(bufs[0]));
  EXPECT_TRUE(Intact(again, 127, 9));
  for (std::size_t i = 3; i < bufs.size(); ++i) EXPECT_TRUE(Intact(bufs[i], 31, 5));
  FreeFramePool();
}

// Buffers given back out of order (a compaction dropped frame requests from
// the middle of the queue) never let a new frame overwrite a buffer still in
// use, and all the space comes back once everything is returned.
TEST(FramePool, OutOfOrderReturnsNeverOverwriteLiveBuffers) {
  ASSERT_TRUE(CreateFramePool(4096));
  std::mt19937 rng(7);
  struct Live {
    PoolBuffer* b;
    WORD n;
    BYTE seed;
  };
  std::deque<Live> live;
  for (int step = 0; step < 20000; ++step) {
    if (live.empty() || rng() % 3) {
      WORD n = static_cast<WORD>(rng() % 400);
      BYTE seed = static_cast<BYTE>(rng());
      auto d = Bytes(n, seed);
      PoolBuffer* b = StoreFrame(kAddr, d.data(), n);
      if (b) live.push_back({b, n, seed});
    } else if (rng() % 2) {
      // The engine releases the oldest.
      ReleaseFrame(live.front().b);
      live.pop_front();
    } else {
      // Compaction drops one from the middle.
      size_t i = rng() % live.size();
      DiscardFrame(live[i].b, 1);
      live.erase(live.begin() + static_cast<long>(i));
    }
    for (const Live& l : live) ASSERT_TRUE(Intact(l.b, l.n, l.seed)) << "step " << step;
  }
  for (const Live& l : live) ReleaseFrame(l.b);
  PoolStatistics st{};
  GetPoolStatistics(&st);
  EXPECT_EQ(st.buffersInUse, 0u);
  EXPECT_EQ(st.bytesInUse, 0u);
  // The whole block is free again.
  auto d = Bytes(4096 - kPoolBufferHeader, 1);
  EXPECT_NE(StoreFrame(kAddr, d.data(), static_cast<WORD>(d.size())), nullptr);
  FreeFramePool();
}

// The request queue's compaction hands the dropped frames back to the pool.
TEST(FramePool, QueueCompactionGivesDroppedFramesBack) {
  ASSERT_TRUE(CreateFramePool(64 * 1024));
  MultiQueue q;
  DWORD caps[2] = {4, 8};
  ASSERT_TRUE(CreateMultiQueue(&q, 2, caps));
  struct Ctx {
    int first = 1;
  } ctx;
  SetCompaction(&q, [](EngineItem* item, void* c) -> DWORD {
    if (item->code != REQ_FRAME) return 0;
    auto* x = static_cast<Ctx*>(c);
    DiscardFrame(reinterpret_cast<PoolBuffer*>(item->b), x->first);
    x->first = 0;
    return 1;
  }, &ctx);
  auto d = Bytes(100, 0);
  for (int i = 0; i < 8; ++i) {
    PoolBuffer* b = StoreFrame(kAddr, d.data(), 100);
    WORD code = i % 2 ? REQ_FRAME : REQ_SERVER_OPENED;
    if (code != REQ_FRAME) ReleaseFrame(b);
    PutItem(&q, 1, EngineItem{code, (100u << 16) | 100u, reinterpret_cast<ULONG_PTR>(b), 0, 0});
  }
  EXPECT_EQ(PutItem(&q, 1, EngineItem{REQ_ECHO, 0, 0, 0, 0}), 2u);
  PoolStatistics st{};
  GetPoolStatistics(&st);
  EXPECT_EQ(st.buffersInUse, 0u);
  DestroyMultiQueue(&q);
  FreeFramePool();
}

}  // namespace
}  // namespace orb::analyzer
