// The frame buffer pool: one fixed block used as a ring of variable-size
// buffers. The receive thread stores each captured frame in it; the engine
// thread builds trace records from the buffer and gives it back.
//
// Buffers may come back out of order (a queue compaction drops frame
// requests from the middle of the request queue): the pool notes a buffer
// returned early beside the ring (the buffer keeps its 33-byte header), and
// the ring's read position moves over every returned buffer at its head, so
// space is reused only once all older buffers are back.
#pragma once

#include <mutex>

#include "enginetypes/trace_record.h"
#include "win32/types.h"

namespace orb::analyzer {

#pragma pack(push, 1)
struct PoolBuffer {
  WORD size;      // bytes of the whole buffer: header + stored bytes
  DWORD number;   // frames stored counter after the increment
  TraceTime time; // local time when stored
  ObjectAddress object;
  AtmSnapshot atm;  // only for ATM packet objects
};
#pragma pack(pop)

constexpr DWORD kPoolBufferHeader = sizeof(PoolBuffer);
static_assert(kPoolBufferHeader == 33);
constexpr DWORD kMinPoolSize = 2048;

inline BYTE* PoolData(PoolBuffer* b) { return reinterpret_cast<BYTE*>(b) + kPoolBufferHeader; }
inline WORD PoolStoredLength(const PoolBuffer* b) {
  return static_cast<WORD>(b->size - kPoolBufferHeader);
}

struct PoolStatistics {
  DWORD size, bytesInUse, buffersInUse, failedStores, lostBytes, framesStored;
};

// Fills an ATM snapshot for an ATM packet object (the ATM connection table
// installs it); without one the snapshot stays zero.
using AtmSnapshotSource = BOOL (*)(AtmSnapshot* out, const ObjectAddress& address);
void SetAtmSnapshotSource(AtmSnapshotSource source);

BOOL CreateFramePool(DWORD size);
void FreeFramePool();
PoolBuffer* StoreFrame(const ObjectAddress& address, const BYTE* data, WORD length);
void ReleaseFrame(PoolBuffer* buffer);
void DiscardFrame(PoolBuffer* buffer, DWORD first);
void GetPoolStatistics(PoolStatistics* out);

}  // namespace orb::analyzer
