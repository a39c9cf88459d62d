// Trace records: the captured frames and engine events of the trace list.
//
// In memory the records are packed, fields in order; the link is a real
// pointer, so the list header is 17 bytes on a 64-bit host. The log file never
// holds these images: it is written and read field by field.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "enginetypes/engine_error.h"
#include "enginetypes/object_address.h"
#include "win32/memory.h"
#include "win32/types.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORB_TRACE_RECORD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORB_TRACE_RECORD_ASAN 1
#endif
#endif
#ifndef ORB_TRACE_RECORD_ASAN
#define ORB_TRACE_RECORD_ASAN 0
#endif
#if ORB_TRACE_RECORD_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace orb::analyzer {

enum : BYTE {
  kTraceFrame = 1,
  kTraceEvent = 2,
};

#pragma pack(push, 1)

struct TraceTime {
  WORD hour;
  WORD minute;
  WORD second;
  WORD millisecond;
};

// Copy of an ATM connection's table entry taken when the frame was stored.
struct AtmSnapshot {
  DWORD state;
  BYTE port;
  WORD vpi;
  DWORD vci;
};

struct TraceFrameFields {
  TraceTime time;
  ObjectAddress object;
  AtmSnapshot atm;
  WORD frameLength;   // length of the frame on the line
  WORD storedLength;  // data bytes held by this record
  // the stored bytes follow (TraceData)
};

struct TraceEventFields {
  WORD code;
  DWORD a;
  DWORD b;
  BYTE unused[22];
};

struct TraceRecord {
  TraceRecord* next;
  DWORD size;      // bytes of the whole record
  BYTE kind;       // kTraceFrame or kTraceEvent
  DWORD sequence;  // given when appended: 1, 2, ...
  union {
    TraceFrameFields frame;
    TraceEventFields event;
  };
};

#pragma pack(pop)

static_assert(sizeof(TraceTime) == 8);
static_assert(sizeof(AtmSnapshot) == 11);
static_assert(sizeof(TraceFrameFields) == 31);
static_assert(sizeof(TraceEventFields) == 32);

// Bytes of the list header, of a frame record without its data and of an
// event record.
constexpr DWORD kTraceHeaderSize = offsetof(TraceRecord, frame);
constexpr DWORD kTraceFrameHeaderSize = kTraceHeaderSize + sizeof(TraceFrameFields);
constexpr DWORD kTraceEventSize = kTraceHeaderSize + sizeof(TraceEventFields);
static_assert(kTraceHeaderSize == sizeof(void*) + 9);

// The stored bytes of a frame record.
inline BYTE* TraceData(TraceRecord* r) {
  return reinterpret_cast<BYTE*>(r) + kTraceFrameHeaderSize;
}
inline const BYTE* TraceData(const TraceRecord* r) {
  return reinterpret_cast<const BYTE*>(r) + kTraceFrameHeaderSize;
}

// True for the objects whose frames carry an ATM snapshot: class 0x24,
// form 5, direction 1 or 2 (packets of one ATM connection).
inline bool IsAtmPacketObject(const ObjectAddress& a) {
  return a.bytes[0] == 0x24 && a.bytes[1] == 5 && (a.bytes[2] == 1 || a.bytes[2] == 2);
}

// --- memory of the records -----------------------------------------------------
//
// A record is preceded by a hidden word naming the block it was carved from,
// or null when it is an allocation of its own; FreeTraceRecord gives any
// record back, in any order and on any thread. Records are packed, and no
// field of theirs needs more alignment than the link at their start: carved
// records lie a word apart, each costing its bytes rounded up to a word and
// the hidden word before it.
//
// A replay makes hundreds of thousands of records in a row: a
// TraceRecordArena carves them from blocks of kTraceRecordBlockBytes instead
// of one allocation each. A block goes back once the arena has moved on and
// every record carved from it is freed; blocks given back are kept (up to
// kTraceRecordKeptBytes) for the next arena, so that a replay after a clear
// reuses memory already in the process instead of asking the system for new
// pages. A block new to the process is one large page (win32/memory.h): its
// first records fault it in at once, where small pages would each cost a
// fault.

constexpr std::size_t kTraceRecordBlockBytes = orb::mem::kLargePageBytes;
constexpr std::size_t kTraceRecordKeptBytes = 32u << 20;
// A record of more bytes than this is an allocation of its own.
constexpr DWORD kTraceRecordLargestCarved = 16 * 1024;

struct TraceRecordMemory {
  DWORD blocksFromSystem;  // blocks ever asked of the system
  DWORD blocksKept;        // blocks free and kept for the next arena
};

namespace record_memory {

struct Block {
  // Records carved and not yet freed, plus one while an arena carves from it.
  std::atomic<std::uint32_t> holders;
  std::uint32_t used;  // bytes from the block's start given out
  Block* nextKept;
};

constexpr std::size_t kWord = sizeof(void*);
constexpr std::size_t kPrefixBytes = kWord;
constexpr std::size_t RoundToWord(std::size_t n) { return (n + kWord - 1) & ~(kWord - 1); }
constexpr std::size_t kBlockStart = RoundToWord(sizeof(Block));

struct Prefix {
  Block* block;
};
static_assert(sizeof(Prefix) == kPrefixBytes);

// Never destroyed: records may be freed by static destructors.
struct Kept {
  std::mutex lock;
  Block* first = nullptr;
  DWORD count = 0;
  DWORD fromSystem = 0;
};
inline Kept& TheKept() {
  static Kept* kept = new Kept;
  return *kept;
}

inline void Poison(void* p, std::size_t n) {
#if ORB_TRACE_RECORD_ASAN
  __asan_poison_memory_region(p, n);
#else
  (void)p;
  (void)n;
#endif
}
inline void Unpoison(void* p, std::size_t n) {
#if ORB_TRACE_RECORD_ASAN
  __asan_unpoison_memory_region(p, n);
#else
  (void)p;
  (void)n;
#endif
}

// A kept block, else a new one; null without memory.
inline Block* TakeBlock() {
  Kept& k = TheKept();
  Block* b = nullptr;
  {
    std::lock_guard<std::mutex> lock(k.lock);
    if ((b = k.first) != nullptr) {
      k.first = b->nextKept;
      k.count--;
    } else {
      k.fromSystem++;
    }
  }
  if (!b) {
    b = static_cast<Block*>(orb::mem::AllocLargeBlock(kTraceRecordBlockBytes));
    if (!b) return nullptr;
    new (b) Block{};
  }
  b->holders.store(1, std::memory_order_relaxed);  // the arena's
  b->used = kBlockStart;
  b->nextKept = nullptr;
  Poison(reinterpret_cast<BYTE*>(b) + kBlockStart, kTraceRecordBlockBytes - kBlockStart);
  return b;
}

// One holder lets go; the last one keeps the block or frees it.
inline void Release(Block* b) {
  if (b->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  Kept& k = TheKept();
  {
    std::lock_guard<std::mutex> lock(k.lock);
    if (k.count * kTraceRecordBlockBytes < kTraceRecordKeptBytes) {
      b->nextKept = k.first;
      k.first = b;
      k.count++;
      return;
    }
  }
  b->~Block();
  std::free(b);
}

// Sets a zeroed record's kind and sizes.
inline TraceRecord* Start(void* at, DWORD size, BYTE kind, WORD dataLength) {
  auto* r = static_cast<TraceRecord*>(at);
  r->size = size;
  r->kind = kind;
  if (kind == kTraceFrame) r->frame.storedLength = dataLength;
  return r;
}

inline DWORD SizeOf(BYTE kind, WORD dataLength) {
  return kind == kTraceFrame ? kTraceFrameHeaderSize + dataLength : kTraceEventSize;
}
// Never less than the whole struct, so that every field name stays inside.
inline std::size_t BytesOf(DWORD size) { return size < sizeof(TraceRecord) ? sizeof(TraceRecord) : size; }

}  // namespace record_memory

inline TraceRecordMemory GetTraceRecordMemory() {
  record_memory::Kept& k = record_memory::TheKept();
  std::lock_guard<std::mutex> lock(k.lock);
  return {k.fromSystem, k.count};
}

// A zeroed record of `size` bytes (never less than the whole struct) of its
// own allocation, for a copy of a record's image; null with engine error 2
// when out of memory.
inline TraceRecord* AllocTraceRecordBytes(DWORD size) {
  using namespace record_memory;
  void* p = std::calloc(1, kPrefixBytes + BytesOf(size));
  if (!p) {
    SetEngineError(kErrNoMemory);
    return nullptr;
  }
  return reinterpret_cast<TraceRecord*>(static_cast<BYTE*>(p) + kPrefixBytes);
}

// Allocates a zeroed record with kind and size set: data length + the frame
// header for frames, the event size for any other kind. Null with engine
// error 2 when out of memory.
inline TraceRecord* AllocTraceRecord(BYTE kind, WORD dataLength) {
  DWORD size = record_memory::SizeOf(kind, dataLength);
  TraceRecord* r = AllocTraceRecordBytes(size);
  return r ? record_memory::Start(r, size, kind, dataLength) : nullptr;
}

inline void FreeTraceRecord(TraceRecord* record) {
  using namespace record_memory;
  if (!record) return;
  auto* prefix = reinterpret_cast<Prefix*>(reinterpret_cast<BYTE*>(record) - kPrefixBytes);
  Block* b = prefix->block;
  if (!b) {
    std::free(prefix);
    return;
  }
  Poison(prefix, kPrefixBytes + BytesOf(record->size));
  Release(b);
}

// Carves records from blocks for one thread (a replay); the records outlive
// it, owned by whoever they were handed to.
class TraceRecordArena {
 public:
  TraceRecordArena() = default;
  TraceRecordArena(const TraceRecordArena&) = delete;
  TraceRecordArena& operator=(const TraceRecordArena&) = delete;
  ~TraceRecordArena() {
    if (block_) record_memory::Release(block_);
  }

  // As AllocTraceRecord.
  TraceRecord* Alloc(BYTE kind, WORD dataLength) {
    using namespace record_memory;
    const DWORD size = SizeOf(kind, dataLength);
    const std::size_t bytes = BytesOf(size);
    if (bytes > kTraceRecordLargestCarved) return AllocTraceRecord(kind, dataLength);
    const std::size_t need = kPrefixBytes + RoundToWord(bytes);
    if (!block_ || block_->used + need > kTraceRecordBlockBytes) {
      Block* next = TakeBlock();
      if (!next) {
        SetEngineError(kErrNoMemory);
        return nullptr;
      }
      if (block_) Release(block_);
      block_ = next;
    }
    BYTE* at = reinterpret_cast<BYTE*>(block_) + block_->used;
    block_->used += static_cast<std::uint32_t>(need);
    block_->holders.fetch_add(1, std::memory_order_relaxed);
    Unpoison(at, kPrefixBytes + bytes);
    reinterpret_cast<Prefix*>(at)->block = block_;
    std::memset(at + kPrefixBytes, 0, bytes);
    return Start(at + kPrefixBytes, size, kind, dataLength);
  }

 private:
  record_memory::Block* block_ = nullptr;
};

}  // namespace orb::analyzer
