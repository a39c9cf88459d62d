#include "engine/frame_pool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "enginetypes/engine_error.h"
#include "win32/clock.h"

namespace orb::analyzer {

namespace {

struct Pool {
  std::mutex lock;
  BYTE* base = nullptr;
  DWORD size = 0;
  DWORD read = 0;   // offset of the oldest buffer in use
  DWORD write = 0;  // offset where the next buffer goes
  // When the newest buffers wrapped to the base, the offset where the data
  // before the wrap ends (the space after it is unused); size otherwise.
  DWORD wrapAt = 0;
  DWORD buffersInUse = 0;
  DWORD bytesInUse = 0;
  DWORD failedStores = 0;
  DWORD lostBytes = 0;
  DWORD framesStored = 0;
  // Offsets of buffers given back while an older one is still in use.
  std::vector<DWORD> returnedEarly;
};

Pool gPool;
std::atomic<AtmSnapshotSource> gAtmSource{nullptr};

PoolBuffer* At(DWORD offset) { return reinterpret_cast<PoolBuffer*>(gPool.base + offset); }

TraceTime LocalTimeNow() {
  std::int64_t ms = clk::WallMs();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return TraceTime{static_cast<WORD>(tm.tm_hour), static_cast<WORD>(tm.tm_min),
                   static_cast<WORD>(tm.tm_sec), static_cast<WORD>(ms % 1000)};
}

bool TakeReturned(DWORD offset) {
  std::vector<DWORD>& r = gPool.returnedEarly;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i] == offset) {
      r[i] = r.back();
      r.pop_back();
      return true;
    }
  }
  return false;
}

// Moves the read position past the oldest buffer and over every buffer
// already given back behind it (under the lock).
void AdvanceRead() {
  Pool& p = gPool;
  if (p.buffersInUse == 0) {
    p.read = p.write = 0;
    p.wrapAt = p.size;
    p.returnedEarly.clear();
    return;
  }
  do {
    p.read += At(p.read)->size;
    if (p.read == p.wrapAt) {
      p.read = 0;
      p.wrapAt = p.size;
    }
  } while (TakeReturned(p.read));
}

void GiveBack(PoolBuffer* buffer) {
  Pool& p = gPool;
  std::lock_guard<std::mutex> g(p.lock);
  if (!p.base || !buffer || !p.buffersInUse) return;
  DWORD offset = static_cast<DWORD>(reinterpret_cast<BYTE*>(buffer) - p.base);
  if (offset >= p.size) return;
  for (DWORD early : p.returnedEarly) {
    if (early == offset) return;  // given back twice
  }
  p.bytesInUse -= buffer->size;
  p.buffersInUse--;
  if (p.buffersInUse == 0 || offset == p.read) {
    AdvanceRead();
  } else {
    p.returnedEarly.push_back(offset);
  }
}

}  // namespace

void SetAtmSnapshotSource(AtmSnapshotSource source) { gAtmSource = source; }

BOOL CreateFramePool(DWORD size) {
  Pool& p = gPool;
  std::lock_guard<std::mutex> g(p.lock);
  std::free(p.base);
  if (size < kMinPoolSize) size = kMinPoolSize;
  p.base = static_cast<BYTE*>(std::malloc(size));
  p.read = p.write = 0;
  p.buffersInUse = p.bytesInUse = p.failedStores = p.lostBytes = p.framesStored = 0;
  p.returnedEarly.clear();
  if (!p.base) {
    p.size = p.wrapAt = 0;
    SetEngineError(kErrNoMemory);
    return 0;
  }
  p.size = p.wrapAt = size;
  return 1;
}

void FreeFramePool() {
  Pool& p = gPool;
  std::lock_guard<std::mutex> g(p.lock);
  std::free(p.base);
  p.base = nullptr;
  p.size = p.wrapAt = p.read = p.write = 0;
  p.buffersInUse = p.bytesInUse = p.failedStores = p.lostBytes = p.framesStored = 0;
  p.returnedEarly.clear();
}

PoolBuffer* StoreFrame(const ObjectAddress& address, const BYTE* data, WORD length) {
  Pool& p = gPool;
  std::lock_guard<std::mutex> g(p.lock);
  DWORD need = kPoolBufferHeader + DWORD{length};
  DWORD at = 0;
  bool fits = false;
  if (p.base && need <= 0xFFFF) {
    if (p.read == p.write && p.buffersInUse) {
      fits = false;  // full
    } else if (p.write < p.read) {
      fits = p.write + need <= p.read;
      at = p.write;
    } else if (p.write + need <= p.size) {
      fits = true;
      at = p.write;
    } else if (need <= p.read) {
      fits = true;
      at = 0;
      p.wrapAt = p.write;
    }
  }
  if (!fits) {
    p.failedStores++;
    p.lostBytes += length;
    return nullptr;
  }
  PoolBuffer* b = At(at);
  std::memset(b, 0, kPoolBufferHeader);
  b->size = static_cast<WORD>(need);
  b->number = ++p.framesStored;
  b->time = LocalTimeNow();
  b->object = address;
  if (IsAtmPacketObject(address)) {
    AtmSnapshotSource source = gAtmSource;
    if (source) source(&b->atm, address);
  }
  if (length) std::memcpy(PoolData(b), data, length);
  p.write = at + need;
  p.buffersInUse++;
  p.bytesInUse += need;
  return b;
}

void ReleaseFrame(PoolBuffer* buffer) { GiveBack(buffer); }

void DiscardFrame(PoolBuffer* buffer, DWORD /*first*/) { GiveBack(buffer); }

void GetPoolStatistics(PoolStatistics* out) {
  Pool& p = gPool;
  std::lock_guard<std::mutex> g(p.lock);
  *out = PoolStatistics{p.size, p.bytesInUse, p.buffersInUse, p.failedStores, p.lostBytes,
                        p.framesStored};
}

}  // namespace orb::analyzer
