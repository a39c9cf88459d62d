// The trace list: the capture's memory of frame and event records, in
// capture order, with its stop-when-full and circular modes, the display's
// hold and the walks that show records again one request at a time.
#pragma once

#include "enginetypes/trace_record.h"
#include "enginetypes/trace_sink.h"
#include "win32/types.h"

namespace orb::analyzer {

enum : DWORD {
  kListCircular = 0x01,
  kListHeld = 0x10,
  kListWalk = 0x20,
};

struct TraceList {
  TraceRecord* head;
  TraceRecord* tail;
  DWORD flags;
  DWORD count;
  DWORD storedBytes;   // sum of the frames' stored lengths
  DWORD lastSequence;  // given to the newest record
  DWORD limit;         // most records kept; 0 in circular mode: no limit
  DWORD rejected;      // records refused while held or walked
  TraceRecord* holdMark;
  TraceRecord* cursor;
};

// Origins of a formatted record.
enum : DWORD {
  kOriginStored = 0,
  kOriginLive = 1,
  kOriginRedisplay = 4,
  kOriginRelease = 8,
};

// Buffer modes (circular with limit 0 keeps every record).
enum : BYTE {
  kModeNoLimit = 1,
  kModeStopWhenFull = 2,
  kModeCircular = 3,
};

void InitTraceList(TraceList* list);
void FreeTraceRecords(TraceList* list);
BOOL AppendTraceRecord(TraceList* list, TraceRecord* record);
BOOL ClearTraceList(TraceList* list, DWORD onRequest);
BOOL SetTraceListMode(TraceList* list, BYTE mode, DWORD limit);
DWORD GetTraceRecordCount(const TraceList* list);
BOOL IsTraceListStopped(const TraceList* list);
// 3 circular (any limit; mode 1 is circular without one), 2 stop when full.
DWORD GetTraceListMode(const TraceList* list);
DWORD GetTraceRecordSize(const TraceList* list, DWORD index);
BOOL CopyTraceRecord(const TraceList* list, TraceRecord* buffer);
BOOL ReplaceTraceRecord(TraceList* list, TraceRecord* record);
DWORD CountHeldRecords(const TraceList* list);
TraceRecord* FindTraceRecord(const TraceList* list, DWORD index);
void RemoveTraceRecord(TraceList* list, TraceRecord* record);

// Hold and walks.
BOOL HoldDisplay(TraceList* list, DWORD hold);
void ReleaseStep(TraceList* list);
void RedisplayTraceList(TraceList* list);
void RedisplayStep(TraceList* list);

// Appends a record and shows it (unless held or walked). Result 0 when the
// list refused it; the record is then freed.
BOOL StoreTraceRecord(TraceList* list, TraceRecord* record, DWORD origin);

// A replay's way into a list: Restart empties it (0 with the engine error
// when it cannot) and lifts a held display, posting EVT_HOLD_STATE; Store
// keeps each record as a stored one (StoreTraceRecord).
class TraceListSink final : public TraceSink {
 public:
  explicit TraceListSink(TraceList* list) : list_(list) {}
  BOOL Restart() override;
  BOOL Store(TraceRecord* record) override;

 private:
  TraceList* list_;
};

// Keeps an engine error in the capture: an event record (code, a = error,
// b = detail) appended and posted as that event. The thread's engine error
// and system last error are put back afterwards.
void ReportEngineError(TraceList* list, WORD eventCode, DWORD error, DWORD detail);

// Posts EVT_FRAME_NOT_SHOWN for a frame record whose object is shown.
void PostFrameNotShown(const TraceRecord* record);

// Formats a record for the window and posts it (frame_formatter.cpp).
BOOL FormatFrame(TraceRecord* record, DWORD origin);

}  // namespace orb::analyzer
