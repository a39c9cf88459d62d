#include "engine/trace_list.h"

#include <cstring>

#include "enginetypes/engine_codes.h"
#include "enginetypes/engine_error.h"
#include "enginetypes/engine_link.h"
#include "model/config_store.h"
#include "win32/error.h"

namespace orb::analyzer {

namespace {

DWORD StoredOf(const TraceRecord* r) { return r->kind == kTraceFrame ? r->frame.storedLength : 0; }

void DropHead(TraceList* list) {
  TraceRecord* r = list->head;
  list->head = r->next;
  if (!list->head) list->tail = nullptr;
  if (list->holdMark == r) list->holdMark = nullptr;
  if (list->cursor == r) list->cursor = list->head;
  list->storedBytes -= StoredOf(r);
  list->count--;
  FreeTraceRecord(r);
}

void FreeChain(TraceRecord* r) {
  while (r) {
    TraceRecord* next = r->next;
    FreeTraceRecord(r);
    r = next;
  }
}

}  // namespace

void InitTraceList(TraceList* list) {
  std::memset(list, 0, sizeof *list);
  list->flags = kListCircular;
  list->limit = 1000;
}

void FreeTraceRecords(TraceList* list) {
  FreeChain(list->head);
  list->head = list->tail = nullptr;
  list->count = list->storedBytes = list->lastSequence = list->rejected = 0;
  list->holdMark = list->cursor = nullptr;
}

BOOL AppendTraceRecord(TraceList* list, TraceRecord* record) {
  bool held = list->flags & kListHeld;
  if (!(list->flags & kListCircular)) {
    if (list->count >= list->limit) {
      if (held) list->rejected++;
      SetEngineError(kErrTraceListFull);
      return 0;
    }
  } else if (list->limit && list->count >= list->limit) {
    bool walkAtHead = (list->flags & kListWalk) && list->cursor == list->head;
    if (walkAtHead || held) {
      list->rejected++;
      SetEngineError(kErrTraceListFull);
      return 0;
    }
    while (list->head && list->count >= list->limit) DropHead(list);
  }
  record->next = nullptr;
  if (list->tail) {
    list->tail->next = record;
  } else {
    list->head = record;
  }
  list->tail = record;
  record->sequence = ++list->lastSequence;
  list->count++;
  list->storedBytes += StoredOf(record);
  return 1;
}

BOOL ClearTraceList(TraceList* list, DWORD onRequest) {
  if (list->flags & kListWalk) {
    SetEngineError(kErrTraceWalkRunning);
    return 0;
  }
  FreeTraceRecords(list);
  NeutraliseQueuedDisplayEvents();
  PostEngineEvent(onRequest ? EVT_CLEAR_DONE : EVT_TRACE_CLEARED, 0, 0);
  return 1;
}

BOOL SetTraceListMode(TraceList* list, BYTE mode, DWORD limit) {
  if (list->flags & kListHeld) {
    SetEngineError(kErrDisplayHeld);
    return 0;
  }
  if (list->flags & kListWalk) {
    SetEngineError(kErrTraceWalkRunning);
    return 0;
  }
  switch (mode) {
    case kModeStopWhenFull: {
      list->flags &= ~kListCircular;
      list->limit = limit;
      if (list->count <= limit) break;
      if (limit == 0) {
        DWORD last = list->lastSequence;
        FreeTraceRecords(list);
        list->lastSequence = last;
        break;
      }
      TraceRecord* keep = list->head;
      for (DWORD i = 1; i < limit; ++i) keep = keep->next;
      TraceRecord* rest = keep->next;
      keep->next = nullptr;
      for (TraceRecord* r = rest; r; r = r->next) list->storedBytes -= StoredOf(r);
      FreeChain(rest);
      list->tail = keep;
      list->count = limit;
      list->lastSequence = keep->sequence + 1;
      break;
    }
    case kModeNoLimit:
      // No limit: every record kept, whatever size came with it (the
      // display gives mode 1 the same meaning).
      list->flags |= kListCircular;
      list->limit = 0;
      break;
    case kModeCircular:
      list->flags |= kListCircular;
      list->limit = limit;
      while (limit && list->count > limit) DropHead(list);
      break;
    default:
      break;
  }
  return 1;
}

DWORD GetTraceRecordCount(const TraceList* list) { return list->count; }

BOOL IsTraceListStopped(const TraceList* list) {
  return !(list->flags & kListCircular) && list->count == list->limit;
}

DWORD GetTraceListMode(const TraceList* list) {
  return (list->flags & kListCircular) ? kModeCircular : kModeStopWhenFull;
}

TraceRecord* FindTraceRecord(const TraceList* list, DWORD index) {
  for (TraceRecord* r = list->head; r; r = r->next) {
    if (r->sequence >= index) return r;
  }
  return nullptr;
}

DWORD GetTraceRecordSize(const TraceList* list, DWORD index) {
  TraceRecord* r = FindTraceRecord(list, index);
  return r ? r->size : 0;
}

BOOL CopyTraceRecord(const TraceList* list, TraceRecord* buffer) {
  if (!buffer || buffer->size < kTraceEventSize) {
    SetEngineError(EngineError(kErrBadArgument, 2));
    return 0;
  }
  TraceRecord* r = FindTraceRecord(list, buffer->sequence);
  if (!r) {
    SetEngineError(kErrNoSuchRecord);
    return 0;
  }
  DWORD n = r->size < buffer->size ? r->size : buffer->size;
  std::memcpy(buffer, r, n);
  buffer->next = nullptr;  // the copy is not part of the list
  buffer->size = n;
  return 1;
}

BOOL ReplaceTraceRecord(TraceList* list, TraceRecord* record) {
  if (!list->tail || record->sequence > list->tail->sequence) {
    return AppendTraceRecord(list, record);
  }
  TraceRecord* prev = nullptr;
  TraceRecord* r = list->head;
  while (r && r->sequence < record->sequence) {
    prev = r;
    r = r->next;
  }
  // r exists: the tail's sequence is not below the record's.
  if (prev) {
    prev->next = record;
  } else {
    list->head = record;
  }
  list->storedBytes += StoredOf(record);
  if (r->sequence == record->sequence) {
    record->next = r->next;
    if (list->tail == r) list->tail = record;
    if (list->holdMark == r) list->holdMark = record;
    if (list->cursor == r) list->cursor = record;
    list->storedBytes -= StoredOf(r);
    FreeTraceRecord(r);
  } else {
    record->next = r;
    list->count++;
  }
  return 1;
}

DWORD CountHeldRecords(const TraceList* list) {
  if (!(list->flags & kListHeld)) return 0;
  DWORD n = 0;
  for (TraceRecord* r = list->holdMark ? list->holdMark->next : list->head; r; r = r->next) ++n;
  return n;
}

void RemoveTraceRecord(TraceList* list, TraceRecord* record) {
  TraceRecord* prev = nullptr;
  TraceRecord* r = list->head;
  while (r && r != record) {
    prev = r;
    r = r->next;
  }
  if (!r) return;
  if (prev) {
    prev->next = r->next;
  } else {
    list->head = r->next;
  }
  if (list->tail == r) list->tail = prev;
  if (list->holdMark == r) list->holdMark = prev;
  if (list->cursor == r) list->cursor = r->next;
  list->storedBytes -= StoredOf(r);
  list->count--;
  FreeTraceRecord(r);
}

// --- hold and walks ------------------------------------------------------------

BOOL HoldDisplay(TraceList* list, DWORD hold) {
  if (hold) {
    if (!(list->flags & kListHeld)) {
      list->flags |= kListHeld;
      if (!(list->flags & kListWalk)) list->rejected = 0;
      list->holdMark = list->tail;
    }
    PostEngineEvent(EVT_HOLD_STATE, 0, 1);
    return 1;
  }
  if (!(list->flags & kListHeld)) {
    PostEngineEvent(EVT_HOLD_STATE, 0, 0);
    return 1;
  }
  if (list->flags & kListWalk) {
    SetEngineError(kErrTraceWalkRunning);
    return 0;
  }
  list->cursor = list->holdMark ? list->holdMark->next : list->head;
  list->flags |= kListWalk;
  PostEngineRequest(REQ_RELEASE_STEP, 0, reinterpret_cast<ULONG_PTR>(list));
  return 1;
}

void ReleaseStep(TraceList* list) {
  if (!(list->flags & kListWalk) || !(list->flags & kListHeld)) return;
  DWORD error = 0;
  if (list->cursor) {
    if (!FormatFrame(list->cursor, kOriginRelease)) {
      error = GetEngineError();
    } else if (list->cursor->next) {
      list->cursor = list->cursor->next;
      PostEngineRequest(REQ_RELEASE_STEP, 0, reinterpret_cast<ULONG_PTR>(list));
      return;
    }
  }
  list->flags &= ~(kListWalk | kListHeld);
  list->cursor = list->holdMark = nullptr;
  if (list->rejected) {
    ReportEngineError(list, EVT_ERROR, kErrFramesNotShown, list->rejected);
    list->rejected = 0;
  }
  PostEngineEvent(EVT_HOLD_RELEASED, error, 0);
}

void RedisplayTraceList(TraceList* list) {
  if (list->flags & kListWalk) {
    PostEngineEvent(EVT_REDISPLAY_DONE, 0, 0);
    return;
  }
  PostEngineEvent(EVT_TRACE_CLEARED, 0, 0);
  bool held = list->flags & kListHeld;
  if (!list->head || (held && !list->holdMark)) {
    PostEngineEvent(EVT_REDISPLAY_DONE, 0, 0);
    return;
  }
  list->flags |= kListWalk;
  list->cursor = list->head;
  if (!held) list->rejected = 0;
  PostEngineRequest(REQ_REDISPLAY_STEP, 0, reinterpret_cast<ULONG_PTR>(list));
}

void RedisplayStep(TraceList* list) {
  if (!(list->flags & kListWalk)) return;
  bool held = list->flags & kListHeld;
  TraceRecord* r = list->cursor;
  DWORD error = 0;
  if (r) {
    if (!FormatFrame(r, kOriginRedisplay)) {
      error = GetEngineError();
    } else if (!(held && r == list->holdMark) && r->next) {
      list->cursor = r->next;
      PostEngineRequest(REQ_REDISPLAY_STEP, 0, reinterpret_cast<ULONG_PTR>(list));
      return;
    }
  }
  list->flags &= ~kListWalk;
  list->cursor = nullptr;
  if (list->rejected && !held) {
    ReportEngineError(list, EVT_ERROR, kErrFramesNotShown, list->rejected);
    list->rejected = 0;
  }
  PostEngineEvent(EVT_REDISPLAY_DONE, error, 0);
}

// --- storing -------------------------------------------------------------------

void PostFrameNotShown(const TraceRecord* record) {
  if (record->kind != kTraceFrame) return;
  BoardConfig* live = GetLiveBoardConfig();
  ChannelRecord* channel = nullptr;
  LineRecord* line = nullptr;
  BYTE type = 0;
  DWORD saved = GetEngineError();
  BOOL found = LookupObject(live, &record->frame.object, &channel, &line, &type);
  SetEngineError(saved);
  if (!found) return;
  switch (type) {
    case kObjDataSent:
    case kObjDataReceived:
    case kObjAsyncSent:
    case kObjAsyncReceived:
    case kObjAtmCellsSent:
    case kObjAtmCellsReceived:
      break;
    case kObjAtmPacketsSent:
    case kObjAtmPacketsReceived: {
      if (!(record->frame.atm.state & 0x04)) return;
      LineRecord* atm = FindLine(live, kClassAtm, record->frame.atm.port);
      if (!atm || atm->channelCount == 0) return;
      channel = &atm->channels[0];
      break;
    }
    default:
      return;
  }
  PostEngineEvent(EVT_FRAME_NOT_SHOWN, record->frame.storedLength,
                  ChannelObjectId(channel));
}

BOOL StoreTraceRecord(TraceList* list, TraceRecord* record, DWORD origin) {
  if (AppendTraceRecord(list, record)) {
    if (!(list->flags & (kListHeld | kListWalk))) {
      FormatFrame(record, origin);
    } else if (origin & kOriginLive) {
      PostFrameNotShown(record);
    }
    return 1;
  }
  DWORD error = GetEngineError();
  DWORD system = GetLastError();
  if (origin & kOriginLive) PostFrameNotShown(record);
  FreeTraceRecord(record);
  if (EngineErrorNumber(error) != kErrTraceListFull) PostEngineEvent(EVT_ERROR, error, system);
  SetEngineError(error);
  SetLastError(system);
  return 0;
}

BOOL TraceListSink::Restart() {
  if (!ClearTraceList(list_, 0)) return 0;
  if (list_->flags & kListHeld) {
    list_->flags &= ~kListHeld;
    PostEngineEvent(EVT_HOLD_STATE, 0, 0);
  }
  return 1;
}

BOOL TraceListSink::Store(TraceRecord* record) {
  return StoreTraceRecord(list_, record, kOriginStored);
}

void ReportEngineError(TraceList* list, WORD eventCode, DWORD error, DWORD detail) {
  DWORD savedError = GetEngineError();
  DWORD savedSystem = GetLastError();
  TraceRecord* r = AllocTraceRecord(kTraceEvent, 0);
  if (!r) {
    PostEngineEvent(EVT_ERROR, kErrNoMemory, 0);
  } else {
    r->event.code = eventCode;
    r->event.a = error;
    r->event.b = detail;
    if (AppendTraceRecord(list, r)) {
      if (!(list->flags & (kListHeld | kListWalk))) FormatFrame(r, kOriginStored);
    } else {
      DWORD listError = GetEngineError();
      FreeTraceRecord(r);
      if (EngineErrorNumber(listError) != kErrTraceListFull) {
        PostEngineEvent(EVT_ERROR, listError, GetLastError());
      }
    }
  }
  SetEngineError(savedError);
  SetLastError(savedSystem);
}

}  // namespace orb::analyzer
