#include "app/capture_commands.h"

#include "enginetypes/engine_codes.h"
#include "enginetypes/engine_link.h"
#include "ui/user.h"
#include "ui/winconst.h"

namespace orb::analyzer {

namespace {

bool Watched(const ChannelRecord* c) {
  return c->protocol != 0 || (c->flags & (kChannelRs232Watch | kChannelDciWatch)) != 0;
}

const LineRecord* LineOf(const ChannelRecord* c) {
  BoardConfig* model = GetUiModel();
  if (!model || c->lineIndex >= model->lineCount) return nullptr;
  return &Lines(model)[c->lineIndex];
}


UINT Mark(bool on) { return on ? MF_CHECKED : MF_UNCHECKED; }

}  // namespace

BOOL ApplyProtocol(ChannelRecord* channel, void* context) {
  auto* w = static_cast<ProtocolWalk*>(context);
  if (!w) return 1;
  BYTE code = w->code;
  if (channel->kind == kChannelD && code != 0 && code != 2 && code != 5) code = 1;
  if (channel->kind == kChannelModem && code != 0 && code != 5) code = 4;
  DWORD id = ObjectIdOfChannel(channel);
  if (channel->kind == kChannelModem && code == 0) {
    if ((channel->flags & kChannelRs232Watch) && RequestRs232Watch(id, 0)) {
      ++w->count;
      w->redisplay = true;
    }
    if ((channel->flags & kChannelDciWatch) && RequestDciWatch(id, 0)) {
      ++w->count;
      w->redisplay = true;
    }
  }
  if (channel->protocol != 0 && code != 0) w->redisplay = true;
  if (RequestProtocol(id, code)) ++w->count;
  return 1;
}

CaptureOrder ApplyProtocolCommand(DWORD id, UINT command, bool fileMode) {
  CaptureOrder order;
  int code = ProtocolOfCommand(command);
  if (code < 0) return order;
  ProtocolWalk w{static_cast<BYTE>(code), 0, false};
  WalkChannelRecords(id, &ApplyProtocol, &w);
  order.pending = w.count;
  order.redisplay = fileMode || w.redisplay;
  return order;
}

CaptureOrder ApplyWatchCommand(DWORD id, UINT command, bool fileMode) {
  CaptureOrder order;
  order.redisplay = fileMode;
  if (command == kCmdAlarmWatch) {
    AlarmLineCount c{0, 1};
    WalkLineRecords(id, &CountAlarmLineRecords, &c);
    RequestAlarmWatch(id, c.noAlarmWatch ? 1 : 0);
    order.pending = c.count;
    return order;
  }
  if (command != kCmdRs232Watch && command != kCmdDciWatch) return CaptureOrder{};
  ModemWatchCount c{0, 1, 1};
  WalkChannelRecords(id, &CountModemWatches, &c);
  if (command == kCmdRs232Watch)
    RequestRs232Watch(id, c.noRs232Watch ? 1 : 0);
  else
    RequestDciWatch(id, c.noDciWatch ? 1 : 0);
  order.pending = c.count;
  return order;
}

BOOL CheckChannelItems(ChannelRecord* channel, void* context) {
  auto* m = static_cast<ChannelItemMarks*>(context);
  if (!m) return 1;
  CheckMenuItem(m->menu, m->position++, MF_BYPOSITION | Mark(Watched(channel)));
  const LineRecord* line = LineOf(channel);
  if (!line) return 1;
  if (channel->index == 0 && line->Kind() == 3)
    CheckMenuItem(m->menu, kCmdAlarmWatch, MF_BYCOMMAND | Mark(AlarmFlags(line) & kAlarmWatch));
  if (line->type == 0x20) {
    m->rs232 |= (channel->flags & kChannelRs232Watch) != 0;
    m->dci |= (channel->flags & kChannelDciWatch) != 0;
    BYTE count = ChannelCount(line);
    if (channel->index + 1 == count) {
      CheckMenuItem(m->menu, count + 1u, MF_BYPOSITION | Mark(m->rs232));
      CheckMenuItem(m->menu, count + 2u, MF_BYPOSITION | Mark(m->dci));
      m->rs232 = m->dci = false;
    }
  }
  return 1;
}

BOOL CheckLineItems(ChannelRecord* channel, void* context) {
  auto* m = static_cast<LineItemMarks*>(context);
  if (!m) return 1;
  m->any |= Watched(channel);
  const LineRecord* line = LineOf(channel);
  if (line && channel->index + 1 == ChannelCount(line)) {
    CheckMenuItem(m->menu, line->index, MF_BYPOSITION | Mark(m->any));
    m->any = false;
  }
  return 1;
}

}  // namespace orb::analyzer
