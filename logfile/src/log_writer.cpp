#include <cstdio>
#include <cstring>

#include "engine/engine_error.h"
#include "log_io.h"
#include "logfile/log_file.h"
#include "logfile/tlv_buffer.h"
#include "model/config_store.h"
#include "model/le_bytes.h"

namespace orb::logfile {

using namespace orb::analyzer;

namespace {

// A TLV buffer that frees itself.
struct Tlv {
  TlvBuffer b{};
  Tlv() { TlvInit(&b); }
  ~Tlv() { TlvFree(&b); }
  Tlv(const Tlv&) = delete;
  Tlv& operator=(const Tlv&) = delete;
};

void AddChannel(TlvBuffer* t, const ChannelRecord& c) {
  TlvAddU8(t, 1, c.index);
  TlvAddU8(t, 2, c.kind);
  TlvAddU32(t, 3, c.flags);
  TlvAddU8(t, 4, c.channelId);
  TlvAddU32(t, 5, c.sendColour);
  TlvAddU32(t, 6, c.receiveColour);
  TlvAddU32(t, 7, c.backColour);
  TlvAddU8(t, 8, c.protocol);
  TlvAddU16(t, 9, c.watchSize);
  TlvAddU8(t, 10, c.charset);
  TlvAddU16(t, 11, c.rate);
  if (c.kind == kChannelModem) {
    TlvAddU32(t, 12, c.rs232Colour);
    TlvAddU32(t, 13, c.rs232BackColour);
    TlvAddU8(t, 14, c.lastRs232);
    TlvAddU32(t, 15, c.dciSendColour);
    TlvAddU32(t, 16, c.dciReceiveColour);
    TlvAddU32(t, 17, c.dciBackColour);
  }
}

void AddLine(TlvBuffer* t, TlvBuffer* channels, const LineRecord& l) {
  int count = l.channelCount > kMaxChannels ? kMaxChannels : l.channelCount;
  TlvAddU8(t, 1, l.index);
  TlvAddU8(t, 6, l.channelCount);
  TlvAddU8(t, 2, l.type);
  TlvAddU32(t, 3, l.flags);
  TlvAddU8(t, 4, l.port);
  TlvAddU8(t, 5, l.interfaceCode);
  if (l.Kind() == kKindT1E1) {
    TlvAddU32(t, 19, AlarmFlags(&l));
    TlvAddU8(t, 22, LastAlarmByte(&l));
    TlvAddU32(t, 20, GetLineDword(&l, kStatusColourOffset));
    TlvAddU32(t, 21, GetLineDword(&l, kStatusBackColourOffset));
  }
  if (l.Class() == kClassModem) TlvAddU32(t, 23, l.modemFlags);
  for (int i = 0; i < count; ++i) {
    AddChannel(channels, l.channels[i]);
    TlvAddNested(t, 18, channels);
    TlvReset(channels);
  }
}

// The TLV lists of a frame or event record (reset first).
void BuildTraceItems(TlvBuffer* t, const TraceRecord* r) {
  TlvReset(t);
  if (r->kind == kTraceFrame) {
    const TraceFrameFields& f = r->frame;
    TlvAddU16(t, 4, f.storedLength);
    TlvAdd(t, 5, f.storedLength, TraceData(r));
    TlvAddU16(t, 3, f.frameLength);
    TlvAdd(t, 2, 8, f.object.bytes);
    BYTE time[8];
    PutLe16(time, f.time.hour);
    PutLe16(time + 2, f.time.minute);
    PutLe16(time + 4, f.time.second);
    PutLe16(time + 6, f.time.millisecond);
    TlvAdd(t, 1, 8, time);
    if (IsAtmPacketObject(f.object)) {
      TlvAddU32(t, 6, f.atm.state);
      TlvAddU8(t, 7, f.atm.port);
      TlvAddU16(t, 8, f.atm.vpi);
      TlvAddU32(t, 9, f.atm.vci);
    }
  } else {
    TlvAddU16(t, 1, r->event.code);
    TlvAddU32(t, 2, r->event.a);
    TlvAddU32(t, 3, r->event.b);
  }
}

BOOL WriteTlvRecord(BYTE type, const TlvBuffer* t) {
  if (t->flags & kTlvOverflow) {
    SetEngineError(kErrNoMemory);
    return 0;
  }
  return WriteLogRecord(type, t->data, t->used);
}

BOOL WriteTraceItems(TlvBuffer* t, const TraceRecord* r) {
  if (r->kind != kTraceFrame && r->kind != kTraceEvent) return 1;  // never in the list
  BuildTraceItems(t, r);
  if (!WriteTlvRecord(r->kind == kTraceFrame ? kRecFrame : kRecEvent, t)) return 0;
  io::NoteRecordWritten();
  return 1;
}

}  // namespace

BOOL WriteBoardConfigRecord(const BoardConfig* config) {
  Tlv board, line, channel;
  TlvAddU8(&board.b, 5, config->lineCount);
  TlvAddU16(&board.b, 1, config->boardNumber);
  TlvAddU16(&board.b, 2, config->version);
  TlvAddU32(&board.b, 3, config->boardType);
  TlvAddU32(&board.b, 4, config->features);
  for (BYTE i = 0; i < config->lineCount; ++i) {
    AddLine(&line.b, &channel.b, Lines(config)[i]);
    TlvAddNested(&board.b, 6, &line.b);
    TlvReset(&line.b);
  }
  return WriteTlvRecord(kRecConfig, &board.b);
}

BOOL WriteTraceRecord(const TraceRecord* record) {
  Tlv t;
  return WriteTraceItems(&t.b, record);
}

BOOL WriteHostInfoRecord(const HostInfo* host) {
  Tlv t;
  TlvAddU8(&t.b, 1, host->versionValid);
  WORD nameLength = static_cast<WORD>(strnlen(host->computerName, sizeof host->computerName - 1));
  char name[16] = {};
  std::memcpy(name, host->computerName, nameLength);
  TlvAdd(&t.b, 2, static_cast<WORD>(nameLength + 1), name);
  if (host->versionValid == 1) {
    TlvAddU32(&t.b, 3, host->majorVersion);
    TlvAddU32(&t.b, 4, host->minorVersion);
    TlvAddU32(&t.b, 5, host->buildNumber);
    TlvAddU32(&t.b, 6, host->platformId);
  }
  return WriteTlvRecord(kRecHostInfo, &t.b);
}

BOOL SaveLogFile(LPCSTR path, const TraceList* list) {
  if (!OpenLogFile(path, 0, nullptr)) return 0;
  SetEngineError(0);
  char text[40];
  int n = std::snprintf(text, sizeof text, "%c(%c)OrbScope V%u.%02u log file (TLV)", '@', '#',
                        unsigned{kLogMajor}, unsigned{kLogMinor});
  bool ok = WriteLogRecord(kRecVersionText, text, static_cast<DWORD>(n + 1));
  BoardConfigRef config = AcquireSelectedBoardConfig();
  if (ok && config) ok = WriteBoardConfigRecord(config.get());
  HostInfoRef host = AcquireHostInfo();
  if (ok && host) ok = WriteHostInfoRecord(host.get());
  if (ok) {
    Tlv t;
    for (const TraceRecord* r = list->head; r; r = r->next) {
      if (!WriteTraceItems(&t.b, r)) break;
    }
  }
  DWORD error = GetEngineError();
  CloseLogFile();
  if (error) SetEngineError(error);
  return GetEngineError() == 0;
}

}  // namespace orb::logfile
