#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "bytes/bytes.h"
#include "enginetypes/engine_error.h"
#include "log_io.h"
#include "logfile/log_file.h"
#include "logfile/tlv_buffer.h"
#include "model/config_store.h"

namespace orb::logfile {

using orb::bytes::PutLe16;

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

// A number of a packed record written as one item: the item's tag, the
// number's width (1, 2 or 4 bytes) and its offset in the record. The tables
// below list each record's items in the order they are written.
struct NumberItem {
  BYTE tag;
  BYTE width;
  WORD offset;
};

consteval NumberItem MakeNumberItem(BYTE tag, std::size_t width, std::size_t offset) {
  // std::abort is no constant: a table with another width does not compile.
  if (width != 1 && width != 2 && width != 4) std::abort();
  return NumberItem{tag, static_cast<BYTE>(width), static_cast<WORD>(offset)};
}

#define ITEM(Record, tag, field) MakeNumberItem(tag, sizeof(Record::field), offsetof(Record, field))

constexpr NumberItem kChannelItems[] = {
    ITEM(ChannelRecord, 1, index),      ITEM(ChannelRecord, 2, kind),
    ITEM(ChannelRecord, 3, flags),      ITEM(ChannelRecord, 4, channelId),
    ITEM(ChannelRecord, 5, sendColour), ITEM(ChannelRecord, 6, receiveColour),
    ITEM(ChannelRecord, 7, backColour), ITEM(ChannelRecord, 8, protocol),
    ITEM(ChannelRecord, 9, watchSize),  ITEM(ChannelRecord, 10, charset),
    ITEM(ChannelRecord, 11, rate),
};
// Only a modem channel has these.
constexpr NumberItem kModemChannelItems[] = {
    ITEM(ChannelRecord, 12, rs232Colour),      ITEM(ChannelRecord, 13, rs232BackColour),
    ITEM(ChannelRecord, 14, lastRs232),        ITEM(ChannelRecord, 15, dciSendColour),
    ITEM(ChannelRecord, 16, dciReceiveColour), ITEM(ChannelRecord, 17, dciBackColour),
};
constexpr NumberItem kLineItems[] = {
    ITEM(LineRecord, 1, index), ITEM(LineRecord, 6, channelCount),
    ITEM(LineRecord, 2, type),  ITEM(LineRecord, 3, flags),
    ITEM(LineRecord, 4, port),  ITEM(LineRecord, 5, interfaceCode),
};
constexpr NumberItem kBoardItems[] = {
    ITEM(BoardConfig, 5, lineCount), ITEM(BoardConfig, 1, boardNumber),
    ITEM(BoardConfig, 2, version),   ITEM(BoardConfig, 3, boardType),
    ITEM(BoardConfig, 4, features),
};
// Only a frame of an ATM packet object has these.
constexpr NumberItem kAtmItems[] = {
    ITEM(AtmSnapshot, 6, state),
    ITEM(AtmSnapshot, 7, port),
    ITEM(AtmSnapshot, 8, vpi),
    ITEM(AtmSnapshot, 9, vci),
};
constexpr NumberItem kEventItems[] = {
    ITEM(TraceEventFields, 1, code),
    ITEM(TraceEventFields, 2, a),
    ITEM(TraceEventFields, 3, b),
};
// Only when the host record's version fields hold values.
constexpr NumberItem kHostVersionItems[] = {
    ITEM(HostInfo, 3, majorVersion), ITEM(HostInfo, 4, minorVersion), ITEM(HostInfo, 5, buildNumber), ITEM(HostInfo, 6, platformId),
};

#undef ITEM

// Adds the listed numbers of a record (in memory, so in the host's order;
// the items hold them little-endian).
template <class Record>
void AddNumbers(TlvBuffer* t, const Record& record, std::span<const NumberItem> items) {
  const BYTE* base = reinterpret_cast<const BYTE*>(&record);
  for (const NumberItem& item : items) {
    const BYTE* at = base + item.offset;
    if (item.width == 1) {
      TlvAddU8(t, item.tag, *at);
    } else if (item.width == 2) {
      WORD v;
      std::memcpy(&v, at, sizeof v);
      TlvAddU16(t, item.tag, v);
    } else {
      DWORD v;
      std::memcpy(&v, at, sizeof v);
      TlvAddU32(t, item.tag, v);
    }
  }
}

void AddChannel(TlvBuffer* t, const ChannelRecord& c) {
  AddNumbers(t, c, kChannelItems);
  if (c.kind == kChannelModem) AddNumbers(t, c, kModemChannelItems);
}

void AddLine(TlvBuffer* t, TlvBuffer* channels, const LineRecord& l) {
  int count = l.channelCount > kMaxChannels ? kMaxChannels : l.channelCount;
  AddNumbers(t, l, kLineItems);
  if (l.Kind() == kKindT1E1) {
    // Whether the last alarm byte is known is not part of the file.
    TlvAddU32(t, 19, AlarmFlags(&l) & ~DWORD{kAlarmLastKnown});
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
    if (IsAtmPacketObject(f.object)) AddNumbers(t, f.atm, kAtmItems);
  } else {
    AddNumbers(t, r->event, kEventItems);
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
  AddNumbers(&board.b, *config, kBoardItems);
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
  if (host->versionValid == 1) AddNumbers(&t.b, *host, kHostVersionItems);
  return WriteTlvRecord(kRecHostInfo, &t.b);
}

BOOL SaveLogFile(LPCSTR path, const TraceRecord* first) {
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
    for (const TraceRecord* r = first; r; r = r->next) {
      if (!WriteTraceItems(&t.b, r)) break;
    }
  }
  DWORD error = GetEngineError();
  CloseLogFile();
  if (error) SetEngineError(error);
  return GetEngineError() == 0;
}

}  // namespace orb::logfile
