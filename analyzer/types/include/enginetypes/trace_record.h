// Trace records: the captured frames and engine events of the trace list.
//
// In memory the records are packed, fields in order; the link is a real
// pointer, so the list header is 17 bytes on a 64-bit host. The log file never
// holds these images: it is written and read field by field.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "enginetypes/engine_error.h"
#include "enginetypes/object_address.h"
#include "win32/types.h"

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

// Allocates a zeroed record with kind and size set: data length + the frame
// header for frames, the event size for any other kind. Null with engine
// error 2 when out of memory.
inline TraceRecord* AllocTraceRecord(BYTE kind, WORD dataLength) {
  DWORD size = kind == kTraceFrame ? kTraceFrameHeaderSize + dataLength : kTraceEventSize;
  // Never less than the whole struct, so that every field name stays inside.
  std::size_t bytes = size < sizeof(TraceRecord) ? sizeof(TraceRecord) : size;
  auto* r = static_cast<TraceRecord*>(std::calloc(1, bytes));
  if (!r) {
    SetEngineError(kErrNoMemory);
    return nullptr;
  }
  r->size = size;
  r->kind = kind;
  if (kind == kTraceFrame) r->frame.storedLength = dataLength;
  return r;
}

inline void FreeTraceRecord(TraceRecord* record) { std::free(record); }

}  // namespace orb::analyzer
