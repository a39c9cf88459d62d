// The user interface's side of the capture engine: the model it shows, the
// packed object ids and the walks over an object's lines and channels, one
// wrapper per engine request, the protocol table and the small per-record
// callbacks that the walks run. Everything here runs on the UI thread.
#pragma once

#include "model/board_config.h"
#include "win32/types.h"

namespace orb::analyzer {

// The one value for "no configured board type" everywhere in the engine.
constexpr DWORD kNoConfiguredType = 0;

// --- model access --------------------------------------------------------------

// The configuration the main window shows (none: every operation that needs
// it returns 0 or nothing).
void SetUiModel(BoardConfig* config);
BoardConfig* GetUiModel();
// The live configuration that the per-card file mirrors.
void SetCardFileConfig(BoardConfig* config);
BoardConfig* GetCardFileConfig();

// Object ids (MakeObjectId, board_config.h): from the model's board number
// and the channel's line and channel indexes; 0 without a model or channel.
DWORD ObjectIdOfChannel(const ChannelRecord* channel);
// The records an id names in the model: the line byte must not be above
// the line count and the channel byte not above that line's channel count
// (the adapter byte is not compared). Null when they are, or are 0.
ChannelRecord* ChannelOfObject(DWORD id);
LineRecord* LineOfObject(DWORD id);
ChannelRecord* ChannelAndLineOfObject(DWORD id, LineRecord** line);

// Walks: the callback gets each record and the context and returns nonzero
// to go on. The result is 1 when every callback went on.
using LineCallback = BOOL (*)(LineRecord* line, void* context);
using ChannelCallback = BOOL (*)(ChannelRecord* channel, void* context);
// The one line of id when it has a line byte (0 at once when that byte is
// above the line count), else every line in order; 0 without a model.
BOOL WalkLineRecords(DWORD id, LineCallback callback, void* context);
// Over id's lines, and in each over the one channel of id when it has a
// channel byte (the walk stops with 0 when that byte is above the line's
// channel count), else every channel in order.
BOOL WalkChannelRecords(DWORD id, ChannelCallback callback, void* context);

// --- requests ------------------------------------------------------------------
// Each posts one engine request; nonzero when queued.

BOOL StopEngine();
BOOL RequestProtocol(DWORD id, BYTE code);
BOOL RequestAlarmWatch(DWORD id, DWORD on);
BOOL RequestRs232Watch(DWORD id, DWORD on);
BOOL RequestEcho();
BOOL RequestWatchSize(DWORD id, WORD size);
BOOL RequestCharset(DWORD id, BYTE set);
BOOL RequestBufferMode(BYTE mode, DWORD limit);
// The path travels as a heap copy of its own (b), which the engine frees
// with std::free when it has handled the request; it is freed here when the
// request could not be queued.
BOOL RequestSaveLog(const char* path);
BOOL RequestOpenLog(const char* path);
BOOL RequestClear();
// A record-shaped buffer: its size field holds its capacity, its sequence
// field the wanted index.
BOOL RequestRecord(void* buffer);
BOOL RequestReplaceRecord(void* record);
BOOL RequestRediscover(DWORD reopen);
// type: a preset board type, or none (kNoConfiguredType; 0xFFFFFFFF, the
// window's "none", is passed on as that).
BOOL RequestAdapter(WORD adapter, DWORD type);
BOOL RequestHold(DWORD hold, DWORD b);
BOOL RequestRedisplay();
BOOL RequestBackToLive();
BOOL RequestDciWatch(DWORD id, DWORD on);

// --- protocol table ------------------------------------------------------------

// Command id of a protocol code (0: capture off), or -1.
int ProtocolCommand(DWORD code);
// Protocol code of a command id, or -1.
int ProtocolOfCommand(DWORD command);
// Text id of a protocol's name, or -1 (also for code 0).
int ProtocolTextId(DWORD code);
bool IsProtocolCommand(DWORD command);

// --- walk callbacks (a null context goes on at once) ---------------------------

struct ModemWatchCount {
  DWORD count;
  BOOL noRs232Watch;  // cleared when a channel has its RS-232 watch on
  BOOL noDciWatch;    // cleared when a channel has its DCI watch on
};
struct AlarmLineCount {
  DWORD count;
  BOOL noAlarmWatch;  // cleared when a line has its alarm watch on
};
BOOL CountModemWatches(ChannelRecord* channel, void* context);    // ModemWatchCount
BOOL CountAlarmLineRecords(LineRecord* line, void* context);      // AlarmLineCount
// Context: a DWORD, WORD or BYTE value, as named.
BOOL SetRs232Flag(ChannelRecord* channel, void* context);         // DWORD on
BOOL SetDciFlag(ChannelRecord* channel, void* context);           // DWORD on
BOOL SetWatchSizeField(ChannelRecord* channel, void* context);    // WORD
BOOL SetCharsetField(ChannelRecord* channel, void* context);      // BYTE
BOOL SetProtocolField(ChannelRecord* channel, void* context);     // BYTE
BOOL SetAlarmFlag(LineRecord* line, void* context);               // DWORD on

}  // namespace orb::analyzer
