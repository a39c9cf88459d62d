#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "enginetypes/trace_record.h"

namespace orb::analyzer {
namespace {

// A record's contents, told from every other record's by its number.
void Fill(TraceRecord* r, DWORD n) {
  r->sequence = n;
  if (r->kind == kTraceEvent) {
    r->event.code = static_cast<WORD>(n);
    r->event.a = n * 3;
    r->event.b = ~n;
    return;
  }
  r->frame.frameLength = static_cast<WORD>(n);
  for (WORD i = 0; i < r->frame.storedLength; ++i) TraceData(r)[i] = static_cast<BYTE>(n + i * 7);
}

bool Intact(const TraceRecord* r, DWORD n, BYTE kind, WORD stored) {
  if (r->sequence != n || r->kind != kind || r->next != nullptr) return false;
  if (kind == kTraceEvent) return r->size == kTraceEventSize && r->event.code == static_cast<WORD>(n) && r->event.a == n * 3 && r->event.b == ~n;
  if (r->size != kTraceFrameHeaderSize + stored || r->frame.storedLength != stored || r->frame.frameLength != static_cast<WORD>(n))
    return false;
  for (WORD i = 0; i < stored; ++i)
    if (TraceData(r)[i] != static_cast<BYTE>(n + i * 7)) return false;
  return true;
}

struct Held {
  TraceRecord* record;
  DWORD n;
  BYTE kind;
  WORD stored;
};

// Frames of many sizes (one far larger than a block's share), events between.
Held Carve(TraceRecordArena& arena, DWORD n) {
  BYTE kind = n % 5 == 0 ? kTraceEvent : kTraceFrame;
  WORD stored = kind == kTraceEvent ? 0 : n % 97 == 1 ? 40000 : static_cast<WORD>((n * 37) % 300);
  TraceRecord* r = arena.Alloc(kind, stored);
  return {r, n, kind, stored};
}

TEST(TraceRecordArena, RecordsStayWholeWhileHeldAndGoBackInAnyOrder) {
  std::mt19937 rng(46);
  std::vector<Held> held;
  {
    TraceRecordArena arena;
    for (DWORD n = 1; n <= 3000; ++n) {
      Held h = Carve(arena, n);
      ASSERT_NE(h.record, nullptr);
      // Handed out zeroed but for its kind and sizes.
      ASSERT_TRUE(h.kind == kTraceEvent || std::all_of(TraceData(h.record), TraceData(h.record) + h.stored,
                                                       [](BYTE b) { return b == 0; }));
      ASSERT_EQ(DWORD{h.record->sequence}, 0u);
      Fill(h.record, n);
      held.push_back(h);
      // The record carved before is untouched by this one.
      if (held.size() > 1) {
        const Held& before = held[held.size() - 2];
        ASSERT_TRUE(Intact(before.record, before.n, before.kind, before.stored)) << "record " << before.n;
      }
      // Now and then some held records go back, in no order; new ones take
      // their memory while the others are held.
      if (n % 400 == 0) {
        std::shuffle(held.begin(), held.end(), rng);
        for (std::size_t k = 0; k < held.size() / 2; ++k) FreeTraceRecord(held[k].record);
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(held.size() / 2));
        for (const Held& h : held) ASSERT_TRUE(Intact(h.record, h.n, h.kind, h.stored)) << "record " << h.n;
      }
    }
  }
  // The arena is gone; what it handed out stays its owners'.
  for (const Held& h : held) ASSERT_TRUE(Intact(h.record, h.n, h.kind, h.stored)) << "record " << h.n;
  std::shuffle(held.begin(), held.end(), rng);
  for (const Held& h : held) FreeTraceRecord(h.record);
  FreeTraceRecord(nullptr);

  // Records of their own allocation go back the same way.
  TraceRecord* own = AllocTraceRecord(kTraceFrame, 3);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(+own->frame.storedLength, 3);
  FreeTraceRecord(own);
}

// The block a carved record lies in (blocks are aligned to their size).
std::uintptr_t BlockOf(const TraceRecord* r) {
  return reinterpret_cast<std::uintptr_t>(r) / kTraceRecordBlockBytes;
}

// A replay's memory is its records' bytes and one word beside each: a block
// holds as many as that allows, the last one whole up to the block's end.
TEST(TraceRecordArena, ABlockHoldsAsManyRecordsAsTheirBytesAllow) {
  for (WORD stored : {0, 1, 7, 8, 120, 1000}) {
    const std::size_t bytes = std::max<std::size_t>(kTraceFrameHeaderSize + stored, sizeof(TraceRecord));
    const std::size_t each = (bytes + 7) / 8 * 8 + sizeof(void*);
    std::vector<TraceRecord*> records;
    {
      TraceRecordArena arena;
      do {
        TraceRecord* r = arena.Alloc(kTraceFrame, stored);
        ASSERT_NE(r, nullptr);
        Fill(r, static_cast<DWORD>(records.size()));
        records.push_back(r);
      } while (BlockOf(records.back()) == BlockOf(records.front()));
    }
    const std::size_t inFirst = records.size() - 1;
    // A block's own bookkeeping takes no more than 64 bytes of it.
    EXPECT_GE(inFirst, (kTraceRecordBlockBytes - 64) / each) << "stored " << stored;
    for (std::size_t n = 0; n < records.size(); ++n)
      ASSERT_TRUE(Intact(records[n], static_cast<DWORD>(n), kTraceFrame, stored)) << "stored " << stored << " record " << n;
    for (TraceRecord* r : records) FreeTraceRecord(r);
  }
}

// Records up to kTraceRecordLargestCarved bytes are carved; a larger one is
// an allocation of its own, up to the largest frame, and the arena carves on
// from the same block after it.
TEST(TraceRecordArena, RecordsUpToTheCarvedLimitAreCarvedLargerOnesAllocatedAlone) {
  TraceRecordArena arena;
  TraceRecord* first = arena.Alloc(kTraceFrame, 1);
  ASSERT_NE(first, nullptr);
  Fill(first, 1);
  std::vector<Held> held{{first, 1, kTraceFrame, 1}};
  const DWORD limit = kTraceRecordLargestCarved;
  for (DWORD size : {limit, limit + 1, limit - 1, kTraceFrameHeaderSize + DWORD{65535}, DWORD{kTraceFrameHeaderSize}}) {
    const WORD stored = static_cast<WORD>(size - kTraceFrameHeaderSize);
    TraceRecord* r = arena.Alloc(kTraceFrame, stored);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->size, size);
    EXPECT_EQ(BlockOf(r) == BlockOf(first), size <= limit) << size;
    held.push_back({r, size, kTraceFrame, stored});
    Fill(r, size);
  }
  for (const Held& h : held) EXPECT_TRUE(Intact(h.record, h.n, h.kind, h.stored)) << h.n;
  for (const Held& h : held) FreeTraceRecord(h.record);
}

TEST(TraceRecordArena, MemoryGivenBackIsTakenAgainBeforeAskingTheSystem) {
  // Records filling three blocks and some.
  constexpr DWORD kRecords = 3 * kTraceRecordBlockBytes / 200;
  auto carveAll = [] {
    std::vector<TraceRecord*> records;
    TraceRecordArena arena;
    for (DWORD n = 0; n < kRecords; ++n) records.push_back(arena.Alloc(kTraceFrame, 200));
    return records;
  };
  std::vector<TraceRecord*> first = carveAll();
  const TraceRecordMemory afterFirst = GetTraceRecordMemory();
  for (TraceRecord* r : first) FreeTraceRecord(r);
  EXPECT_GE(GetTraceRecordMemory().blocksKept, 3u);
  std::vector<TraceRecord*> second = carveAll();
  EXPECT_EQ(GetTraceRecordMemory().blocksFromSystem, afterFirst.blocksFromSystem);
  for (TraceRecord* r : second) FreeTraceRecord(r);
}

// The engine thread carves while the window's thread gives records back.
TEST(TraceRecordArena, RecordsFreedOnAnotherThread) {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Held> handed;
  bool done = false;
  int bad = 0;
  std::thread owner([&] {
    for (;;) {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return done || !handed.empty(); });
      if (handed.empty()) return;
      Held h = handed.front();
      handed.pop_front();
      lock.unlock();
      if (!Intact(h.record, h.n, h.kind, h.stored)) ++bad;
      FreeTraceRecord(h.record);
    }
  });
  {
    TraceRecordArena arena;
    for (DWORD n = 1; n <= 20000; ++n) {
      Held h = Carve(arena, n);
      Fill(h.record, n);
      std::lock_guard<std::mutex> lock(m);
      handed.push_back(h);
      cv.notify_one();
    }
  }
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_one();
  owner.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace orb::analyzer
