#include "engine/ui_requests.h"

#include <cstdlib>
#include <cstring>

#include "analyzerres/resource.h"
#include "enginetypes/engine_codes.h"
#include "enginetypes/engine_link.h"

namespace orb::analyzer {

namespace {

BoardConfig* gUiModel = nullptr;
BoardConfig* gCardFileConfig = nullptr;

BYTE LineByte(DWORD id) { return static_cast<BYTE>(id >> 8); }
BYTE ChannelByte(DWORD id) { return static_cast<BYTE>(id >> 16); }

BOOL Post(WORD code, DWORD a = 0, ULONG_PTR b = 0) { return PostEngineRequest(code, a, b); }

BOOL PostPath(WORD code, const char* path) {
  if (!path) return 0;
  std::size_t n = std::strlen(path) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (!copy) return 0;
  std::memcpy(copy, path, n);
  if (!Post(code, 0, reinterpret_cast<ULONG_PTR>(copy))) {
    std::free(copy);
    return 0;
  }
  return 1;
}

struct ProtocolRow {
  BYTE code;
  int command;
  int text;
};

constexpr ProtocolRow kProtocols[] = {
    {0, IDM_CAPTURE_OFF, -1},
    {1, IDM_PROTOCOL_LAPD_Q931, IDS_PROTOCOL_LAPD_Q931},
    {2, IDM_PROTOCOL_Q931, IDS_PROTOCOL_Q931},
    {3, IDM_PROTOCOL_LAPB, IDS_PROTOCOL_LAPB},
    {4, IDM_PROTOCOL_PPP, IDS_PROTOCOL_PPP},
    {5, IDM_PROTOCOL_ASYNC, IDS_PROTOCOL_ASYNC},
    {6, IDM_PROTOCOL_SDLC, IDS_PROTOCOL_SDLC},
    {7, IDM_PROTOCOL_SDLC_SECONDARY, IDS_PROTOCOL_SDLC_SECONDARY},
    {8, IDM_PROTOCOL_SDLC_PRIMARY, IDS_PROTOCOL_SDLC_PRIMARY},
    {9, IDM_PROTOCOL_LAPB_128, IDS_PROTOCOL_LAPB_128},
    {10, IDM_PROTOCOL_SDLC_128, IDS_PROTOCOL_SDLC_128},
    {11, IDM_PROTOCOL_SDLC_128_SECONDARY, IDS_PROTOCOL_SDLC_128_SECONDARY},
    {12, IDM_PROTOCOL_SDLC_128_PRIMARY, IDS_PROTOCOL_SDLC_128_PRIMARY},
    {13, IDM_PROTOCOL_FRAME_RELAY, IDS_PROTOCOL_FRAME_RELAY},
    {14, IDM_PROTOCOL_QLLC, IDS_PROTOCOL_QLLC},
    {16, IDM_PROTOCOL_ATM_CELLS, IDS_PROTOCOL_ATM_CELLS},
    {17, IDM_PROTOCOL_ATM_PACKETS, IDS_PROTOCOL_ATM_PACKETS},
};

const ProtocolRow* RowOfCode(DWORD code) {
  for (const ProtocolRow& r : kProtocols)
    if (r.code == code) return &r;
  return nullptr;
}

}  // namespace

// --- model access ------------------------------------------------------------------

void SetUiModel(BoardConfig* config) { gUiModel = config; }
BoardConfig* GetUiModel() { return gUiModel; }
void SetCardFileConfig(BoardConfig* config) { gCardFileConfig = config; }
BoardConfig* GetCardFileConfig() { return gCardFileConfig; }

DWORD ObjectIdOfChannel(const ChannelRecord* channel) {
  if (!gUiModel || !channel) return 0;
  return MakeObjectId(gUiModel->boardNumber, channel->lineIndex, channel->index);
}

LineRecord* LineOfObject(DWORD id) {
  BYTE line = LineByte(id);
  if (!gUiModel || line == 0 || line > gUiModel->lineCount) return nullptr;
  return &Lines(gUiModel)[line - 1];
}

ChannelRecord* ChannelAndLineOfObject(DWORD id, LineRecord** lineOut) {
  if (lineOut) *lineOut = nullptr;
  LineRecord* line = LineOfObject(id);
  BYTE channel = ChannelByte(id);
  if (!line || channel == 0 || channel > ChannelCount(line)) return nullptr;
  if (lineOut) *lineOut = line;
  return &line->channels[channel - 1];
}

ChannelRecord* ChannelOfObject(DWORD id) { return ChannelAndLineOfObject(id, nullptr); }

BOOL WalkLineRecords(DWORD id, LineCallback callback, void* context) {
  if (!gUiModel || !callback) return 0;
  BYTE line = LineByte(id);
  if (line) {
    if (line > gUiModel->lineCount) return 0;
    return callback(&Lines(gUiModel)[line - 1], context) ? 1 : 0;
  }
  for (BYTE i = 0; i < gUiModel->lineCount; ++i) {
    if (!callback(&Lines(gUiModel)[i], context)) return 0;
  }
  return 1;
}

namespace {

struct ChannelWalk {
  BYTE channel;
  ChannelCallback callback;
  void* context;
};

BOOL WalkChannelsOfLine(LineRecord* line, void* context) {
  auto* w = static_cast<ChannelWalk*>(context);
  if (w->channel) {
    if (w->channel > ChannelCount(line)) return 0;
    return w->callback(&line->channels[w->channel - 1], w->context) ? 1 : 0;
  }
  for (BYTE j = 0; j < ChannelCount(line); ++j) {
    if (!w->callback(&line->channels[j], w->context)) return 0;
  }
  return 1;
}

}  // namespace

BOOL WalkChannelRecords(DWORD id, ChannelCallback callback, void* context) {
  if (!callback) return 0;
  ChannelWalk w{ChannelByte(id), callback, context};
  return WalkLineRecords(id, &WalkChannelsOfLine, &w);
}

// --- requests ------------------------------------------------------------------------

BOOL StopEngine() {
  BOOL queued = Post(REQ_STOP_ENGINE);
  RaiseEngineThreadPriority();
  return queued;
}
BOOL RequestProtocol(DWORD id, BYTE code) { return Post(REQ_SET_PROTOCOL, code, id); }
BOOL RequestAlarmWatch(DWORD id, DWORD on) { return Post(REQ_LINE_ALARMS, on, id); }
BOOL RequestRs232Watch(DWORD id, DWORD on) { return Post(REQ_RS232_SIGNALS, on, id); }
BOOL RequestEcho() { return Post(REQ_ECHO); }
BOOL RequestWatchSize(DWORD id, WORD size) { return Post(REQ_WATCH_SIZE, size, id); }
BOOL RequestCharset(DWORD id, BYTE set) { return Post(REQ_CHARSET, set, id); }
BOOL RequestBufferMode(BYTE mode, DWORD limit) { return Post(REQ_BUFFER_MODE, mode, limit); }
BOOL RequestSaveLog(const char* path) { return PostPath(REQ_SAVE_LOG, path); }
BOOL RequestOpenLog(const char* path) { return PostPath(REQ_OPEN_LOG, path); }
BOOL RequestClear() { return Post(REQ_CLEAR_TRACE); }
BOOL RequestRecord(void* buffer) { return Post(REQ_GET_RECORD, 0, reinterpret_cast<ULONG_PTR>(buffer)); }
BOOL RequestReplaceRecord(void* record) {
  return Post(REQ_REPLACE_RECORD, 0, reinterpret_cast<ULONG_PTR>(record));
}
BOOL RequestRediscover(DWORD reopen) { return Post(REQ_REDISCOVER, reopen); }
BOOL RequestAdapter(WORD adapter, DWORD type) {
  return Post(REQ_SWITCH_ADAPTER, adapter, type == 0xFFFFFFFF ? kNoConfiguredType : type);
}
BOOL RequestHold(DWORD hold, DWORD b) { return Post(REQ_HOLD_DISPLAY, hold, b); }
BOOL RequestRedisplay() { return Post(REQ_REDISPLAY); }
BOOL RequestBackToLive() { return Post(REQ_BACK_TO_LIVE); }
BOOL RequestDciWatch(DWORD id, DWORD on) { return Post(REQ_DCI_WATCH, on, id); }

// --- protocol table --------------------------------------------------------------------

int ProtocolCommand(DWORD code) {
  const ProtocolRow* r = RowOfCode(code);
  return r ? r->command : -1;
}

int ProtocolOfCommand(DWORD command) {
  for (const ProtocolRow& r : kProtocols)
    if (DWORD(r.command) == command) return r.code;
  return -1;
}

int ProtocolTextId(DWORD code) {
  const ProtocolRow* r = RowOfCode(code);
  return r ? r->text : -1;
}

bool IsProtocolCommand(DWORD command) { return ProtocolOfCommand(command) >= 0; }

// --- walk callbacks ----------------------------------------------------------------------

BOOL CountModemWatches(ChannelRecord* channel, void* context) {
  auto* c = static_cast<ModemWatchCount*>(context);
  if (!c || channel->kind != kChannelModem) return 1;
  c->count++;
  if (channel->flags & kChannelRs232Watch) c->noRs232Watch = 0;
  if (channel->flags & kChannelDciWatch) c->noDciWatch = 0;
  return 1;
}

BOOL CountAlarmLineRecords(LineRecord* line, void* context) {
  auto* c = static_cast<AlarmLineCount*>(context);
  if (!c || line->Kind() != kKindT1E1) return 1;
  c->count++;
  if (AlarmFlags(line) & kAlarmWatch) c->noAlarmWatch = 0;
  return 1;
}

namespace {

void SetFlag(ChannelRecord* channel, DWORD flag, DWORD on) {
  channel->flags = on ? (channel->flags | flag) : (channel->flags & ~flag);
}

}  // namespace

BOOL SetRs232Flag(ChannelRecord* channel, void* context) {
  if (context) SetFlag(channel, kChannelRs232Watch, *static_cast<DWORD*>(context));
  return 1;
}

BOOL SetDciFlag(ChannelRecord* channel, void* context) {
  if (context) SetFlag(channel, kChannelDciWatch, *static_cast<DWORD*>(context));
  return 1;
}

BOOL SetWatchSizeField(ChannelRecord* channel, void* context) {
  if (context) channel->watchSize = *static_cast<WORD*>(context);
  return 1;
}

BOOL SetCharsetField(ChannelRecord* channel, void* context) {
  if (context) channel->charset = *static_cast<BYTE*>(context);
  return 1;
}

BOOL SetProtocolField(ChannelRecord* channel, void* context) {
  if (context) channel->protocol = *static_cast<BYTE*>(context);
  return 1;
}

BOOL SetAlarmFlag(LineRecord* line, void* context) {
  if (!context || line->Kind() != kKindT1E1) return 1;
  DWORD flags = AlarmFlags(line);
  SetAlarmFlags(line, *static_cast<DWORD*>(context) ? (flags | kAlarmWatch) : (flags & ~kAlarmWatch));
  return 1;
}

}  // namespace orb::analyzer
