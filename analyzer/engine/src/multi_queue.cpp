#include "engine/multi_queue.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "win32/clock.h"

namespace orb::analyzer {

namespace {

// Per thread: the items that its last dropping put dropped, per queue.
thread_local std::unordered_map<const MultiQueue*, DWORD> tLostCounts;

void Signal(MultiQueue* q) {
  q->signalled = true;
  q->wake.notify_one();
}

DWORD Next(const QueueHead& h, DWORD slot) { return slot + 1 == h.capacity ? 0 : slot + 1; }

// Compaction under the lock: returns the number dropped.
DWORD CompactLocked(QueueHead& h, QueueItemFn callback, void* context) {
  if (!callback || h.count == 0) return 0;
  DWORD slot = h.read;
  DWORD target = 0;
  bool dropping = false;
  DWORD kept = 0;
  for (DWORD i = 0; i < h.count; ++i) {
    EngineItem* item = &h.base[slot];
    if (callback(item, context)) {
      if (!dropping) {
        dropping = true;
        target = slot;
      }
    } else {
      ++kept;
      if (dropping) {
        h.base[target] = *item;
        target = Next(h, target);
      }
    }
    slot = Next(h, slot);
  }
  if (!dropping) return 0;
  DWORD dropped = h.count - kept;
  h.write = target;
  h.count = kept;
  return dropped;
}

}  // namespace

BOOL CreateMultiQueue(MultiQueue* q, BYTE count, const DWORD* capacities) {
  q->queueCount = 0;
  q->compaction = nullptr;
  q->compactionContext = nullptr;
  q->signalled = false;
  q->heads = nullptr;
  if (count == 0 || !capacities) return 0;
  auto* heads = static_cast<QueueHead*>(std::calloc(count, sizeof(QueueHead)));
  if (!heads) return 0;
  for (BYTE i = 0; i < count; ++i) {
    DWORD cap = capacities[i] ? capacities[i] : 1;
    heads[i].base = static_cast<EngineItem*>(std::calloc(cap, sizeof(EngineItem)));
    heads[i].capacity = cap;
    if (!heads[i].base) {
      for (BYTE j = 0; j < i; ++j) std::free(heads[j].base);
      std::free(heads);
      return 0;
    }
  }
  std::lock_guard<std::mutex> g(q->lock);
  q->heads = heads;
  q->queueCount = count;
  return 1;
}

BOOL DestroyMultiQueue(MultiQueue* q) {
  std::lock_guard<std::mutex> g(q->lock);
  if (q->heads) {
    for (BYTE i = 0; i < q->queueCount; ++i) std::free(q->heads[i].base);
    std::free(q->heads);
  }
  q->heads = nullptr;
  q->queueCount = 0;
  q->compaction = nullptr;
  tLostCounts.erase(q);
  return 1;
}

BOOL SetCompaction(MultiQueue* q, QueueItemFn callback, void* context) {
  std::lock_guard<std::mutex> g(q->lock);
  q->compaction = callback;
  q->compactionContext = context;
  return 1;
}

DWORD PutItem(MultiQueue* q, BYTE index, const EngineItem& item) {
  std::lock_guard<std::mutex> g(q->lock);
  if (!q->heads || index >= q->queueCount) return 0;
  QueueHead& h = q->heads[index];
  DWORD result = 1;
  if (h.count == h.capacity && q->compaction) {
    DWORD dropped = CompactLocked(h, q->compaction, q->compactionContext);
    if (dropped) {
      tLostCounts[q] = dropped;
      result = 2;
    }
  }
  if (h.count == h.capacity) {
    if (h.capacity > 0x7FFFFFFF / sizeof(EngineItem)) return 0;
    DWORD cap = h.capacity * 2;
    auto* ring = static_cast<EngineItem*>(std::calloc(cap, sizeof(EngineItem)));
    if (!ring) return 0;
    DWORD slot = h.read;
    for (DWORD i = 0; i < h.count; ++i) {
      ring[i] = h.base[slot];
      slot = Next(h, slot);
    }
    std::free(h.base);
    h.base = ring;
    h.read = 0;
    h.write = h.count;
    h.capacity = cap;
  }
  h.base[h.write] = item;
  h.write = Next(h, h.write);
  h.count++;
  Signal(q);
  return result;
}

BOOL TakeItem(MultiQueue* q, EngineItem* out) {
  std::lock_guard<std::mutex> g(q->lock);
  if (!q->heads) return 0;
  for (BYTE i = 0; i < q->queueCount; ++i) {
    QueueHead& h = q->heads[i];
    if (h.count == 0) continue;
    *out = h.base[h.read];
    h.read = Next(h, h.read);
    h.count--;
    for (BYTE j = i; j < q->queueCount; ++j) {
      if (q->heads[j].count) {
        Signal(q);
        break;
      }
    }
    return 1;
  }
  return 0;
}

BOOL WaitMultiQueue(MultiQueue* q, DWORD timeoutMs) {
  std::unique_lock<std::mutex> lk(q->lock);
  bool ok = clk::WaitUntil(q->wake, lk, clk::DeadlineAfter(timeoutMs), [q] { return q->signalled; });
  if (ok) q->signalled = false;
  return ok ? 1 : 0;
}

DWORD WalkNewestFirst(MultiQueue* q, BYTE index, QueueItemFn fn, void* context) {
  std::lock_guard<std::mutex> g(q->lock);
  if (!q->heads || index >= q->queueCount) return 0;
  QueueHead& h = q->heads[index];
  if (h.count == 0) return 1;
  DWORD slot = h.write;
  DWORD result = 1;
  for (DWORD i = 0; i < h.count; ++i) {
    slot = slot == 0 ? h.capacity - 1 : slot - 1;
    result = fn(&h.base[slot], context);
    if (!result) break;
  }
  return result;
}

DWORD GetLostCount(MultiQueue* q) {
  auto it = tLostCounts.find(q);
  return it == tLostCounts.end() ? 0 : it->second;
}

DWORD GetQueueLength(MultiQueue* q, BYTE index) {
  std::lock_guard<std::mutex> g(q->lock);
  if (!q->heads || index >= q->queueCount) return 0;
  return q->heads[index].count;
}

DWORD GetQueueCapacity(MultiQueue* q, BYTE index) {
  std::lock_guard<std::mutex> g(q->lock);
  if (!q->heads || index >= q->queueCount) return 0;
  return q->heads[index].capacity;
}

void ClearQueue(MultiQueue* q, BYTE index) {
  std::lock_guard<std::mutex> g(q->lock);
  if (!q->heads || index >= q->queueCount) return;
  QueueHead& h = q->heads[index];
  h.read = h.write = 0;
  h.count = 0;
}

BOOL IsQueueFull(MultiQueue* q, BYTE index) {
  std::lock_guard<std::mutex> g(q->lock);
  if (!q->heads || index >= q->queueCount) return 0;
  return q->heads[index].count >= q->heads[index].capacity;
}

DWORD ApplyToHead(MultiQueue* q, BYTE index, QueueHeadFn fn, void* context) {
  std::lock_guard<std::mutex> g(q->lock);
  if (!q->heads || index >= q->queueCount) return 0;
  return fn(&q->heads[index], context);
}

DWORD CompactQueue(MultiQueue* q, BYTE index, QueueItemFn callback, void* context) {
  std::lock_guard<std::mutex> g(q->lock);
  if (!q->heads || index >= q->queueCount) return 0;
  return CompactLocked(q->heads[index], callback, context);
}

}  // namespace orb::analyzer
