// MultiQueue: a set of ring buffers of engine items under one lock, with one
// auto-reset event that wakes the single consumer, strict priority between
// the queues (queue 0 first), growth by doubling and a compaction callback
// that lets a full queue drop items of one kind before it grows.
#pragma once

#include <condition_variable>
#include <mutex>

#include "enginetypes/engine_codes.h"
#include "win32/types.h"

namespace orb::analyzer {

// Returns non-zero for an item to drop (compaction) or to go on (walks).
using QueueItemFn = DWORD (*)(EngineItem* item, void* context);

struct QueueHead {
  DWORD write;     // slot of the next item
  DWORD read;      // slot of the oldest item
  DWORD count;
  DWORD capacity;  // items
  EngineItem* base;
};

using QueueHeadFn = DWORD (*)(QueueHead* head, void* context);

struct MultiQueue {
  BYTE queueCount = 0;
  // The auto-reset event: set by a put, and again by a take while items remain.
  bool signalled = false;
  std::condition_variable wake;
  std::mutex lock;  // guards every field and every item
  QueueItemFn compaction = nullptr;
  void* compactionContext = nullptr;
  QueueHead* heads = nullptr;
};

BOOL CreateMultiQueue(MultiQueue* q, BYTE count, const DWORD* capacities);
BOOL DestroyMultiQueue(MultiQueue* q);
BOOL SetCompaction(MultiQueue* q, QueueItemFn callback, void* context);

// 1 stored; 2 stored after the compaction dropped items; 0 not stored.
DWORD PutItem(MultiQueue* q, BYTE index, const EngineItem& item);
// Takes the oldest item of the lowest-numbered queue that holds one.
BOOL TakeItem(MultiQueue* q, EngineItem* out);
// Waits for the queue's event (auto-reset); INFINITE waits forever.
// 1 when signalled, 0 on time-out.
BOOL WaitMultiQueue(MultiQueue* q, DWORD timeoutMs);

DWORD WalkNewestFirst(MultiQueue* q, BYTE index, QueueItemFn fn, void* context);
// The calling thread's count of items dropped by its last dropping put.
DWORD GetLostCount(MultiQueue* q);
DWORD GetQueueLength(MultiQueue* q, BYTE index);
DWORD GetQueueCapacity(MultiQueue* q, BYTE index);
void ClearQueue(MultiQueue* q, BYTE index);
BOOL IsQueueFull(MultiQueue* q, BYTE index);
DWORD ApplyToHead(MultiQueue* q, BYTE index, QueueHeadFn fn, void* context);
// Drops the items the callback marks; the number dropped.
DWORD CompactQueue(MultiQueue* q, BYTE index, QueueItemFn callback, void* context);

}  // namespace orb::analyzer
