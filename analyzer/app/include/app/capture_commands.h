// The main window's capture commands over the selected object (the adapter
// with a line and channel, or all of them): the protocol commands, the
// RS-232, DCI and alarm watch commands, and the marks of the capture menu.
// They work on the UI model (ui_requests.h) and post engine requests; the
// window waits for the answers they counted.
#pragma once

#include "analyzerres/resource.h"
#include "engine/ui_requests.h"
#include "ui/types.h"

namespace orb::analyzer {

// Commands of the capture menu and the object menus.
constexpr UINT kCmdDciWatch = IDM_WATCH_DCI;
constexpr UINT kCmdCaptureOff = IDM_CAPTURE_OFF;
constexpr UINT kCmdAlarmWatch = IDM_WATCH_ALARMS;
constexpr UINT kCmdRs232Watch = IDM_WATCH_RS232;

struct CaptureOrder {
  DWORD pending = 0;       // engine answers to wait for
  bool redisplay = false;  // redisplay everything once they are in (flag B 0x0800)
};

// A protocol command (IsProtocolCommand) over the channels of id, in walk
// order: a D channel takes LAP-D unless the code is 0, 2 or 5; a modem
// channel takes code 4 unless the code is 0 or 5, and capture off first
// switches its RS-232 and DCI watches off. Each channel gets one
// REQ_SET_PROTOCOL. In file mode, or when a captured channel changes its
// decoder or loses a watch, everything is shown again once the answers are in.
CaptureOrder ApplyProtocolCommand(DWORD id, UINT command, bool fileMode);
// The watch commands (DCI and RS-232 over the modem channels, alarms over
// the DS1 lines): on when none of the object's is on, else off,
// one request for the object; the answers are one per channel or line.
CaptureOrder ApplyWatchCommand(DWORD id, UINT command, bool fileMode);

// Walk callbacks of the protocol command (context: ProtocolWalk).
struct ProtocolWalk {
  BYTE code;
  DWORD count;
  bool redisplay;
};
BOOL ApplyProtocol(ChannelRecord* channel, void* context);

// The marks of a one-line capture menu (context: ChannelItemMarks, position
// 0 at the start): each channel's item (by position, in walk order) is
// checked when the channel is captured or watched; the first channel of a
// DS1 line sets IDM_WATCH_ALARMS from the line's alarm watch; on a modem line the RS-232
// and DCI items after the channels' separator (positions count + 1 and
// count + 2) are checked when any channel has that watch.
struct ChannelItemMarks {
  HMENU menu;
  UINT position;
  bool rs232;
  bool dci;
};
BOOL CheckChannelItems(ChannelRecord* channel, void* context);
// The marks of a several-lines capture menu (context: LineItemMarks): a
// line's item (position = line index) is checked when any of its channels is
// captured or watched.
struct LineItemMarks {
  HMENU menu;
  bool any;
};
BOOL CheckLineItems(ChannelRecord* channel, void* context);

}  // namespace orb::analyzer
