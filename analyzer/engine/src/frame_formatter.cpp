#include "engine/frame_formatter.h"

#include <cstring>
#include <new>

#include "decode/dispatch.h"
#include "enginetypes/engine_codes.h"
#include "enginetypes/engine_error.h"
#include "enginetypes/engine_link.h"
#include "model/config_store.h"

namespace orb::analyzer {

namespace {

constexpr WORD kAtmCell = 53;

// The header line: direction, object, port, time, size.
void PutHeader(const TraceRecord* r, const ChannelRecord* ch, const LineRecord* line, BYTE type,
               WORD flags, const BoardConfig* selected) {
  switch (type) {
    case kObjDataSent: case kObjAsyncSent: case kObjAtmCellsSent: case kObjAtmPacketsSent:
      PutString("Snd ");
      break;
    case kObjDataReceived: case kObjAsyncReceived: case kObjAtmCellsReceived:
    case kObjAtmPacketsReceived:
      PutString("Rcv ");
      break;
    case kObjDciTo: PutString("To "); break;
    case kObjDciFrom: PutString("From "); break;
    default: break;
  }
  switch (type) {
    case kObjDataSent:
    case kObjDataReceived:
      switch (line->Class()) {
        case kClassModem:
          PutString("Sync DM #");
          PutDecimal(static_cast<WORD>(ch->index + 1));
          break;
        case kClassChannelised:
          PutString("Channel #");
          PutDecimal(static_cast<WORD>(ch->channelId - 1));
          break;
        case kClassSr: PutString("SR"); break;
        case kClassHdlc:
          if (ch->kind == kChannelD) {
            PutString("D Channel");
          } else {
            PutString("HDLC #");
            PutDecimal(ch->index);
          }
          break;
        default: break;
      }
      break;
    case kObjAsyncSent:
    case kObjAsyncReceived:
      PutString("Async DM #");
      PutDecimal(static_cast<WORD>(ch->index + 1));
      break;
    case kObjRs232:
      PutString("RS232 Signals DM #");
      PutDecimal(static_cast<WORD>(ch->index + 1));
      break;
    case kObjAlarms: PutString("DS1 Alarms"); break;
    case kObjDciTo:
    case kObjDciFrom: PutFormat("DM #%u Device Control Interface", ch->index + 1u); break;
    case kObjAtmCellsSent:
    case kObjAtmCellsReceived: PutString("ATM Cell"); break;
    case kObjAtmPacketsSent:
    case kObjAtmPacketsReceived: PutString("ATM Packet"); break;
    default:
      PutString("Object #");
      PutDecimal(type);
      break;
  }
  if (selected && selected->lineCount > 1 && line && line->Class() != kClassModem) {
    PutString(" port #");
    PutDecimal(line->index);
  }
  const TraceTime& t = r->frame.time;
  PutFormat(" - %2u:%02u:%02u.%03u", unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second},
            unsigned{t.millisecond});
  if (!(flags & (DR_FLAG_DS1 | DR_FLAG_RS232 | DR_FLAG_DCI))) {
    PutString(" - Size:");
    PutDecimal(r->frame.frameLength);
    if (ch && ch->watchSize) {
      PutString(" Watch:");
      PutDecimal(ch->watchSize);
    }
    PutChar(' ');
  }
}

}  // namespace

BOOL FormatFrame(TraceRecord* record, DWORD origin) {
  if (record->kind == kTraceEvent) {
    // The engine keeps only errors and overflows as records; a record read
    // from a log may carry any code, and the window takes b of several
    // events as a pointer. Only the kept kinds, whose values are numbers,
    // are posted.
    WORD code = record->event.code;
    if (code != EVT_ERROR && code != EVT_QUEUE_OVERFLOW) return 1;
    return PostEngineEvent(code, record->event.a, record->event.b);
  }
  if (record->kind != kTraceFrame) return 1;

  WORD stored = record->frame.storedLength;
  WORD toDecode = stored;
  BoardConfig* selected = GetSelectedBoardConfig();
  ChannelRecord* ch = nullptr;
  LineRecord* line = nullptr;
  BYTE type = 0;
  DWORD savedError = GetEngineError();
  if (!LookupObject(selected, &record->frame.object, &ch, &line, &type)) {
    SetEngineError(savedError);
    return 1;
  }
  bool shown;
  switch (type) {
    case kObjRs232: shown = ch && (ch->flags & kChannelRs232Watch); break;
    case kObjAlarms: shown = line && (AlarmFlags(line) & kAlarmWatch); break;
    case kObjDciTo:
    case kObjDciFrom: shown = ch && (ch->flags & kChannelDciWatch); break;
    case kObjAtmCellsSent:
    case kObjAtmCellsReceived: shown = ch && ch->protocol == kProtocolAtmCells; break;
    case kObjAtmPacketsSent:
    case kObjAtmPacketsReceived: {
      if (!(record->frame.atm.state & 0x04)) return 0;
      BYTE port = record->frame.atm.port;
      line = FindLine(selected, kClassAtm, port);
      if (!line || line->channelCount == 0) {
        SetEngineError(EngineError(kErrNoSuchLine, 0x24 * 256u + port));
        return 0;
      }
      ch = &line->channels[0];
      shown = ch->protocol == kProtocolAtmPackets;
      break;
    }
    default: shown = ch && ch->protocol != kProtocolNone; break;
  }
  if (!shown) return 1;

  auto* dr = new (std::nothrow) DisplayRecord{};
  if (!dr) {
    SetEngineError(kErrNoMemory);
    return 0;
  }
  WORD flags = 0;
  switch (type) {
    case kObjDataSent: case kObjAtmCellsSent: case kObjAtmPacketsSent: flags |= DR_FLAG_SENT; break;
    case kObjAsyncSent: flags |= DR_FLAG_SENT | DR_FLAG_ASYNC; break;
    case kObjAsyncReceived: flags |= DR_FLAG_ASYNC; break;
    case kObjRs232: flags |= DR_FLAG_RS232; break;
    case kObjAlarms: flags |= DR_FLAG_DS1; break;
    case kObjDciTo: flags |= DR_FLAG_SENT | DR_FLAG_DCI; break;
    case kObjDciFrom: flags |= DR_FLAG_DCI; break;
    default: break;
  }
  if (type < kObjRs232 || type > kObjDciFrom) {
    if (ch && ch->watchSize && ch->watchSize < stored) toDecode = ch->watchSize;
  }
  dr->flags = flags;
  dr->sequence = record->sequence;
  dr->channel = reinterpret_cast<::ChannelRecord*>(ch);
  dr->line = reinterpret_cast<::LineRecord*>(line);
  BeginDisplayRecord(dr);
  PutHeader(record, ch, line, type, flags, selected);
  dr->column = GetColumn();
  dr->storedLength = stored;

  DecodeInput input;
  input.data = TraceData(record);
  input.storedLength = stored;
  input.protocolCode = ch ? ch->protocol : 0;
  input.characterSet = ch ? ch->charset : 0;
  input.atm = ::AtmSnapshot{record->frame.atm.state, record->frame.atm.port, record->frame.atm.vpi,
                            record->frame.atm.vci};
  DecodeFrame(dr, input, toDecode);
  SetCurrentRecord(dr);

  if (!(flags & (DR_FLAG_DS1 | DR_FLAG_RS232 | DR_FLAG_DCI)) && !(ch && ch->watchSize) &&
      stored < record->frame.frameLength) {
    EndLine(0);
    PutFormat("Frame size larger than %u bytes: %u bytes not processed", unsigned{stored},
              unsigned{record->frame.frameLength} - stored);
    EndLine(0);
  }
  if (!FinishDisplayRecord(dr)) {
    FreeDisplayRecord(dr);
    SetEngineError(kErrNoMemory);
    return 0;
  }
  PostEngineEvent(EVT_DISPLAY_RECORD, (origin << 16) | stored, reinterpret_cast<ULONG_PTR>(dr));
  return 1;
}

void BuildTraceRecords(TraceList* list, PoolBuffer* buffer, DWORD lengths) {
  if (!buffer) return;
  WORD stored = static_cast<WORD>(lengths >> 16);
  if (stored > PoolStoredLength(buffer)) stored = PoolStoredLength(buffer);
  WORD frameLength = static_cast<WORD>(lengths);
  const BYTE* data = PoolData(buffer);

  BoardConfig* live = GetLiveBoardConfig();
  ChannelRecord* ch = nullptr;
  LineRecord* line = nullptr;
  BYTE type = 0;
  if (!LookupObject(live, &buffer->object, &ch, &line, &type)) {
    PostEngineEvent(EVT_ERROR, GetEngineError(), 0);
    ReleaseFrame(buffer);
    return;
  }
  WORD pieces = 1;
  WORD pieceLength = stored;
  bool withPrevious = false;
  BYTE previous = 0;
  switch (type) {
    case kObjAtmCellsSent:
    case kObjAtmCellsReceived:
      pieces = stored / kAtmCell;
      pieceLength = kAtmCell;
      frameLength = kAtmCell;
      break;
    case kObjRs232: {
      std::lock_guard<std::mutex> g(LiveFieldsLock());
      withPrevious = true;
      previous = ch->lastRs232;
      break;
    }
    case kObjAlarms: {
      std::lock_guard<std::mutex> g(LiveFieldsLock());
      if (stored && (AlarmFlags(line) & kAlarmLastKnown) && data[0] == LastAlarmByte(line)) pieces = 0;
      withPrevious = true;
      previous = LastAlarmByte(line);
      break;
    }
    default:
      break;
  }
  for (WORD i = 0; i < pieces; ++i) {
    WORD length = static_cast<WORD>(pieceLength + (withPrevious ? 1 : 0));
    TraceRecord* r = AllocTraceRecord(kTraceFrame, length);
    if (!r) {
      ReportEngineError(list, EVT_ERROR, kErrNoMemory, length);
      break;
    }
    r->frame.time = buffer->time;
    r->frame.object = buffer->object;
    r->frame.atm = buffer->atm;
    r->frame.frameLength = frameLength;
    BYTE* out = TraceData(r);
    std::memcpy(out, data + std::size_t{i} * pieceLength, pieceLength);
    if (withPrevious) out[pieceLength] = previous;
    StoreTraceRecord(list, r, kOriginLive);
  }
  std::lock_guard<std::mutex> g(LiveFieldsLock());
  if (stored && type == kObjRs232) ch->lastRs232 = data[0];
  if (stored && type == kObjAlarms) {
    SetLastAlarmByte(line, data[0]);
    SetAlarmFlags(line, AlarmFlags(line) | kAlarmLastKnown);
  }
  ReleaseFrame(buffer);
}

}  // namespace orb::analyzer
