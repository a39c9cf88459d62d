// Capture switching: the user's capture settings become SVR_SIGNAL_ON and
// SVR_SIGNAL_OFF requests on the board's objects, the board's answers are
// followed through the chains of paired objects, and the engine's stop
// switches everything off one object at a time.
//
// ATM packets (protocol 17) are captured per virtual connection: the engine
// starts the chain of the ATM connection table on the first ready
// connection of the line's port, and the table's last answer comes back as
// REQ_PACKET_ON_ANSWER or REQ_PACKET_OFF_ANSWER for the line's channel.
#include <cstring>
#include <map>

#include "bytes/bytes.h"
#include "decode/atm_table.h"
#include "capture/discovery.h"
#include "capture/engine.h"
#include "capture/engine_core.h"
#include "engine/frame_pool.h"
#include "enginetypes/engine_error.h"
#include "capture/receive.h"
#include "capture/switching.h"
#include "model/config_store.h"
#include "win32/clock.h"

namespace orb::analyzer {

namespace {

enum : DWORD {
  kPendingData = 0x10000,
  kPendingRs232 = 0x20000,
  kPendingDci = 0x40000,
  kStateType1 = 0x80000000,
  kStateType2 = 0x40000000,
  kStateType3 = 0x20000000,
  kStateType4 = 0x10000000,
  kStateRs232 = 0x01000000,
  kStateDciTo = 0x08000000,
  kStateDciFrom = 0x04000000,
};

constexpr WORD kDeactivateError = 0xFFEC;
constexpr BYTE kAtmClassByte = 0x24;

DWORD StateBit(BYTE type) {
  switch (type) {
    case kObjDataSent:
    case kObjAtmCellsSent: return kStateType1;
    case kObjDataReceived:
    case kObjAtmCellsReceived: return kStateType2;
    case kObjAsyncSent: return kStateType3;
    case kObjAsyncReceived: return kStateType4;
    case kObjRs232: return kStateRs232;
    case kObjDciTo: return kStateDciTo;
    case kObjDciFrom: return kStateDciFrom;
    default: return 0;
  }
}

// Sends a signal request for an object of the live configuration.
BOOL Signal(const ChannelRecord* ch, BYTE type, bool on, BYTE mode = 3) {
  ObjectAddress a{};
  if (!BuildChannelAddress(GetLiveBoardConfig(), &a, ch, type)) return 0;
  return on ? SendEnginePrimitive(SVR_SIGNAL_ON, &a, mode) : SendEnginePrimitive(SVR_SIGNAL_OFF, &a);
}

// The error of a refused off that counted as done (DEACTIVATE_ERR), kept
// for the answer that ends its chain (receive thread only).
std::map<const ChannelRecord*, DWORD> gChainError;

DWORD TakeChainError(const ChannelRecord* ch, DWORD error) {
  auto it = gChainError.find(ch);
  if (it == gChainError.end()) return error;
  DWORD kept = it->second;
  gChainError.erase(it);
  return error ? error : kept;
}

// The alarm flags are written by both threads (the confirmation bit by the
// receive thread): every change is made under the lock.
DWORD UpdateAlarmFlags(LineRecord* line, DWORD set, DWORD clear) {
  std::lock_guard<std::mutex> g(LiveFieldsLock());
  DWORD f = (AlarmFlags(line) | set) & ~clear;
  SetAlarmFlags(line, f);
  return f;
}

// The first channel of the ATM line with this port.
ChannelRecord* AtmLineChannel(BoardConfig* c, DWORD port) {
  for (BYTE i = 0; c && i < c->lineCount; ++i) {
    LineRecord* l = &Lines(c)[i];
    if (l->Class() == kClassAtm && l->port == port && l->channelCount > 0) return &l->channels[0];
  }
  return nullptr;
}

// SVR_SIGNAL_ON (mode 3) or SVR_SIGNAL_OFF for the packets of connection
// index + 1 in the second direction, where each connection's chain starts.
BOOL SignalConnection(int index, bool on) {
  BYTE bytes[8];
  AtmObjectAddress(5, 2, static_cast<WORD>(index + 1), bytes);
  ObjectAddress a{};
  std::memcpy(a.bytes, bytes, sizeof a.bytes);
  return on ? SendEnginePrimitive(SVR_SIGNAL_ON, &a, 3) : SendEnginePrimitive(SVR_SIGNAL_OFF, &a);
}

bool Inside(const BoardConfig* c, const void* p) {
  auto* b = reinterpret_cast<const BYTE*>(c);
  auto* q = reinterpret_cast<const BYTE*>(p);
  return c && q >= b + kBoardConfigHeaderSize && q < b + BoardConfigSize(c->lineCount);
}

}  // namespace

// --- receive thread --------------------------------------------------------------

void OnSignalAnswer(WORD code, const ObjectAddress& address, const BYTE* data, WORD length) {
  bool on = code == SVR_SIGNAL_STAT_ON || code == SVR_SIGNAL_ON_REFUSED;
  bool refused = code == SVR_SIGNAL_ON_REFUSED || code == SVR_SIGNAL_OFF_REFUSED;
  DWORD error = 0;
  bool accepted = !refused;
  if (refused) {
    BYTE b0 = length > 0 ? data[0] : 0;
    BYTE b1 = length > 1 ? data[1] : 0;
    error = kErrSignalRefused | DWORD{b0} << 16 | DWORD{b1} << 24;
    // A refused off of an object that is off already counts as done.
    if (!on && length >= 2 && orb::bytes::GetBe16(data) == kDeactivateError) accepted = true;
  }
  // ATM connections belong to the ATM connection table, which follows
  // their chains itself.
  if (address.bytes[0] == kAtmClassByte) {
    DWORD flags = (on ? DWORD{ATM_ANSWER_SIGNAL_ON} : 0) | (accepted ? 0 : DWORD{ATM_ANSWER_ERROR});
    if (EngineAtmTable().OnAtmSignalAnswer(address.bytes, FrameReader(data, length), flags)) return;
  }
  BoardConfig* live = GetLiveBoardConfig();
  ChannelRecord* ch = nullptr;
  LineRecord* line = nullptr;
  BYTE type = 0;
  SetEngineError(0);
  if (!LookupObject(live, &address, &ch, &line, &type)) {
    PostEngineRequest(REQ_ACCESS_ERROR, GetEngineError(), 0);
    return;
  }
  auto b = reinterpret_cast<ULONG_PTR>(ch);
  if (type == kObjAlarms) {
    if (on ? accepted : !accepted) {
      UpdateAlarmFlags(line, kAlarmConfirmed, 0);
    } else {
      UpdateAlarmFlags(line, 0, kAlarmConfirmed);
    }
    PostEngineRequest(on ? REQ_ALARMS_ON_ANSWER : REQ_ALARMS_OFF_ANSWER, error, reinterpret_cast<ULONG_PTR>(line));
    return;
  }
  DWORD bit = StateBit(type);
  if (!bit || !ch) return;
  DWORD states;
  {
    std::lock_guard<std::mutex> g(LiveFieldsLock());
    if (on ? accepted : !accepted) {
      ch->signalStates |= bit;
    } else {
      ch->signalStates &= ~bit;
    }
    if (type == kObjAsyncSent && !on) ch->signalStates &= ~bit;  // cleared in both cases
    states = ch->signalStates;
  }
  bool modem = ch->kind == kChannelModem;
  BYTE first = type == kObjAtmCellsSent || type == kObjAtmCellsReceived ? kObjAtmCellsSent : kObjDataSent;
  BYTE second = first == kObjAtmCellsSent ? kObjAtmCellsReceived : kObjDataReceived;
  if (refused && accepted) gChainError[ch] = error;
  auto dataAnswer = [&](DWORD e) {
    PostEngineRequest(on ? REQ_DATA_ON_ANSWER : REQ_DATA_OFF_ANSWER, TakeChainError(ch, e), b);
  };
  auto dciAnswer = [&](DWORD e) {
    PostEngineRequest(on ? REQ_DCI_ON_ANSWER : REQ_DCI_OFF_ANSWER, TakeChainError(ch, e), b);
  };
  // A refused second half: the first object of the pair, when on, is
  // switched off again (its answer then finds nothing pending).
  auto undoFirst = [&](DWORD e, BYTE firstType, DWORD firstBit, auto answer) {
    if (states & firstBit) Signal(ch, firstType, false);
    answer(e);
  };
  // The next object of a chain; when it cannot be asked for, the chain ends
  // here with the reason (0 when the line has no such object).
  auto next = [&](BYTE nextType, bool nextOn, auto answer) {
    SetEngineError(0);
    if (!Signal(ch, nextType, nextOn)) answer(GetEngineError());
  };
  switch (type) {
    case kObjDataSent:
    case kObjAtmCellsSent:
      if (on) {
        if (accepted) {
          next(second, true, dataAnswer);
        } else {
          dataAnswer(error);
        }
      } else if ((states & kStateType2) && Signal(ch, second, false)) {
        return;
      } else {
        dataAnswer(error);
      }
      return;
    case kObjDataReceived:
    case kObjAtmCellsReceived:
      if (on) {
        if (accepted && modem) {
          next(kObjAsyncSent, true, dataAnswer);
          return;
        }
        if (accepted) {
          dataAnswer(0);
          return;
        }
        undoFirst(error, first, kStateType1, dataAnswer);
      } else if (modem && (states & kStateType3) && Signal(ch, kObjAsyncSent, false)) {
        return;
      } else {
        dataAnswer(error);
      }
      return;
    case kObjAsyncSent:
      if (on) {
        if (accepted) {
          next(kObjAsyncReceived, true, dataAnswer);
          return;
        }
        undoFirst(error, kObjDataSent, kStateType1, dataAnswer);
      } else if ((states & kStateType4) && Signal(ch, kObjAsyncReceived, false)) {
        return;
      } else {
        dataAnswer(error);
      }
      return;
    case kObjAsyncReceived:
      if (on && !accepted) {
        undoFirst(error, kObjDataSent, kStateType1, dataAnswer);
      } else {
        dataAnswer(on ? 0 : error);
      }
      return;
    case kObjRs232:
      if (on && accepted) {
        SendEnginePrimitive(SVR_GET_VAR, &address);  // its state; the answer completes the switch
      } else {
        PostEngineRequest(on ? REQ_RS232_ON_ANSWER : REQ_RS232_OFF_ANSWER, error, b);
      }
      return;
    case kObjDciTo:
      if (on) {
        if (accepted) {
          next(kObjDciFrom, true, dciAnswer);
        } else {
          dciAnswer(error);
        }
      } else if ((states & kStateDciFrom) && Signal(ch, kObjDciFrom, false)) {
        return;
      } else {
        dciAnswer(error);
      }
      return;
    case kObjDciFrom:
      if (on && accepted) {
        dciAnswer(0);
      } else if (on) {
        undoFirst(error, kObjDciTo, kStateDciTo, dciAnswer);
      } else if ((states & kStateDciTo) && Signal(ch, kObjDciTo, false)) {
        return;
      } else {
        dciAnswer(error);
      }
      return;
    default: return;
  }
}

void OnRs232StateAnswer(const ObjectAddress& address, const BYTE* data, WORD length, DWORD ok) {
  BoardConfig* live = GetLiveBoardConfig();
  ChannelRecord* ch = nullptr;
  BYTE type = 0;
  if (!LookupObject(live, &address, &ch, nullptr, &type) || type != kObjRs232 || !ch) return;
  {
    std::lock_guard<std::mutex> g(LiveFieldsLock());
    ch->lastRs232 = 0;
  }
  PostEngineRequest(REQ_RS232_ON_ANSWER, 0, reinterpret_cast<ULONG_PTR>(ch));
  if (ok && length) {
    {
      std::lock_guard<std::mutex> g(LiveFieldsLock());
      ch->lastRs232 = data[0];
    }
    StoreReceivedData(address, data, length);
  }
}

// --- engine thread ---------------------------------------------------------------

BOOL EngineCore::AnswerProtocol(DWORD error, DWORD id, BYTE protocol) {
  return PostEvent(EVT_PROTOCOL_SET, error, id, protocol, 0);
}

BOOL EngineCore::SetChannelProtocol(const BoardConfig* config, ChannelRecord* ch, BYTE p) {
  DWORD id = MakeObjectId(config->boardNumber, ch->lineIndex, ch->index);
  SetEngineError(0);
  BYTE now = ch->protocol;
  if (p == now || GetLoadedBoardConfig()) {
    ch->protocol = p;
    return AnswerProtocol(0, id, p);
  }
  BYTE type = kObjDataSent;
  bool on = true;
  if (p == kProtocolAtmPackets && now == 0) return SetPacketProtocol(config, ch, p, id);
  if (now == kProtocolAtmPackets && (p == 0 || p == kProtocolAtmCells)) return SetPacketProtocol(config, ch, p, id);
  if (now == 0) {
    if (p == kProtocolAtmCells) {
      type = kObjAtmCellsSent;
    } else if (ch->kind == kChannelAtm) {
      return AnswerProtocol(0, id, 0);
    }
  } else if (p == 0) {
    on = false;
    if (now == kProtocolAtmCells) type = kObjAtmCellsSent;
  } else if (p == kProtocolAtmCells) {
    type = kObjAtmCellsSent;
  } else if (p == kProtocolAtmPackets) {
    on = false;
    type = now == kProtocolAtmCells ? kObjAtmCellsSent : kObjDataSent;
  } else if (ch->kind == kChannelAtm) {
    return AnswerProtocol(0, id, 0);
  } else {
    ch->protocol = p;  // only the decoder changes
    return AnswerProtocol(0, id, p);
  }
  ObjectAddress a{};
  if (!BuildChannelAddress(GetLiveBoardConfig(), &a, ch, type)) return AnswerProtocol(GetEngineError(), id, p);
  if (on ? SendEnginePrimitive(SVR_SIGNAL_ON, &a, 3) : SendEnginePrimitive(SVR_SIGNAL_OFF, &a)) {
    ch->pending = (ch->pending & ~DWORD{0xFF}) | p | kPendingData;
  }
  return 1;
}

// Protocol 17 switched on from 0, or switched off (to 0, or to 16 in two
// steps: its connections off first, then the cells on).
BOOL EngineCore::SetPacketProtocol(const BoardConfig* config, ChannelRecord* ch, BYTE p, DWORD id) {
  ::AtmConnectionTable& table = EngineAtmTable();
  const LineRecord* line = ch->lineIndex < config->lineCount ? &Lines(config)[ch->lineIndex] : nullptr;
  bool on = p == kProtocolAtmPackets;
  if (on && table.CountAtmConnections() == 0) {
    ReportEngineError(&list_, EVT_PROTOCOL_SET, EngineError(kErrAtmNotAllActive, 128), id);
    return 1;
  }
  int index = line ? table.FindAtmConnectionForLine(line->port, on ? 1 : 0) : -1;
  if (index < 0) {
    if (on) {
      // No connection ready yet: it is switched on when it comes up.
      ch->protocol = p;
      return AnswerProtocol(0, id, p);
    }
    ch->protocol = 0;
    if (p == kProtocolAtmCells) return SetChannelProtocol(config, ch, p);
    return AnswerProtocol(0, id, 0);
  }
  if (SignalConnection(index, on)) ch->pending = (ch->pending & ~DWORD{0xFF}) | p | kPendingData;
  return 1;
}

// The ATM connection table's requests (engine thread).
void EngineCore::OnAtmRequest(WORD code, DWORD a, ULONG_PTR b) {
  BoardConfig* live = GetLiveBoardConfig();
  switch (code) {
    case REQ_PACKET_VC_ON: {
      ChannelRecord* ch = AtmLineChannel(live, static_cast<DWORD>(b & 0xFFFF));
      if (ch && ch->protocol == kProtocolAtmPackets && !(flags_ & kFlagSwitchingOff)) {
        SignalConnection(static_cast<int>((b >> 16) & 0xFFFF) - 1, true);
      }
      return;
    }
    case REQ_ATM_OFF_ANSWER:
      atmOffDone_ = true;
      if (live) {
        int active = EngineAtmTable().CountAtmConnections();
        if (active) ReportEngineError(&list_, EVT_ERROR, EngineError(kErrAtmStillActive, static_cast<DWORD>(active)), 0);
      }
      break;
    case REQ_PACKET_ON_ANSWER:
    case REQ_PACKET_OFF_ANSWER: {
      bool on = code == REQ_PACKET_ON_ANSWER;
      // A connection the board would not switch off stays first in the
      // table's search: the switch-off steps leave the ATM connections then.
      if (!on && a && (flags_ & kFlagSwitchingOff)) atmOffDone_ = true;
      ChannelRecord* ch = AtmLineChannel(live, static_cast<DWORD>(b));
      if (ch && (!on || (ch->pending & kPendingData))) {
        OnAnswerRequest(on ? REQ_DATA_ON_ANSWER : REQ_DATA_OFF_ANSWER, a, reinterpret_cast<ULONG_PTR>(ch));
        return;
      }
      if (on) return;
      break;
    }
    default: return;
  }
  if (flags_ & kFlagSwitchingOff) PostRequest(REQ_NEXT_WATCH_OFF, 0, 0);
}

BOOL EngineCore::SetWatch(const BoardConfig* config, ChannelRecord* ch, LineRecord* line, WORD code, bool on) {
  SetEngineError(0);
  DWORD id;
  bool now;
  BYTE type;
  DWORD pendingBit;
  WORD answer;
  BYTE mode = 1;
  if (code == REQ_LINE_ALARMS) {
    if (line->Kind() != kKindT1E1) return 1;
    id = (config->boardNumber + 1u) & 0xFF;
    id |= ((line->index + 1u) & 0xFF) << 8;
    now = AlarmFlags(line) & kAlarmWatch;
    type = kObjAlarms;
    pendingBit = kAlarmPending;
    answer = EVT_ALARMS_SET;
  } else {
    if (ch->kind != kChannelModem) return 1;
    id = MakeObjectId(config->boardNumber, ch->lineIndex, ch->index);
    bool rs232 = code == REQ_RS232_SIGNALS;
    now = ch->flags & (rs232 ? kChannelRs232Watch : kChannelDciWatch);
    type = rs232 ? kObjRs232 : kObjDciTo;
    pendingBit = rs232 ? kPendingRs232 : kPendingDci;
    answer = rs232 ? EVT_RS232_SET : EVT_DCI_SET;
    if (!rs232) mode = 3;
  }
  if (now == on) return PostEvent(answer, 0, id, on, 0);
  if (GetLoadedBoardConfig()) {
    if (line) {
      UpdateAlarmFlags(line, on ? DWORD{kAlarmWatch} : 0, on ? 0 : DWORD{kAlarmWatch});
    } else {
      DWORD flag = code == REQ_RS232_SIGNALS ? kChannelRs232Watch : kChannelDciWatch;
      ch->flags = on ? (ch->flags | flag) : (ch->flags & ~flag);
    }
    return PostEvent(answer, 0, id, on, 0);
  }
  ObjectAddress a{};
  BOOL built = line ? BuildLineAddress(GetLiveBoardConfig(), &a, line, type)
                    : BuildChannelAddress(GetLiveBoardConfig(), &a, ch, type);
  if (!built) return PostEvent(answer, GetEngineError(), id, on, 0);
  if (on ? SendEnginePrimitive(SVR_SIGNAL_ON, &a, mode) : SendEnginePrimitive(SVR_SIGNAL_OFF, &a)) {
    if (line) {
      UpdateAlarmFlags(line, pendingBit, 0);
    } else {
      ch->pending |= pendingBit;
    }
  }
  return 1;
}

void EngineCore::WalkObjects(WORD code, DWORD a, DWORD id) {
  BoardConfigRef config = AcquireSelectedBoardConfig();
  if (!config) return;
  BYTE lineNumber = static_cast<BYTE>(id >> 8);
  BYTE channelNumber = static_cast<BYTE>(id >> 16);
  if (lineNumber > config->lineCount) return;
  BYTE firstLine = lineNumber ? lineNumber - 1 : 0;
  BYTE endLine = lineNumber ? lineNumber : config->lineCount;
  for (BYTE i = firstLine; i < endLine; ++i) {
    LineRecord* l = &Lines(config.get())[i];
    if (code == REQ_LINE_ALARMS) {
      if (!SetWatch(config.get(), nullptr, l, code, a != 0)) return;
      continue;
    }
    BYTE count = ChannelCount(l);
    if (channelNumber > count) return;
    BYTE first = channelNumber ? channelNumber - 1 : 0;
    BYTE end = channelNumber ? channelNumber : count;
    for (BYTE j = first; j < end; ++j) {
      ChannelRecord* c = &l->channels[j];
      BOOL ok = code == REQ_SET_PROTOCOL ? SetChannelProtocol(config.get(), c, static_cast<BYTE>(a))
                                         : SetWatch(config.get(), c, nullptr, code, a != 0);
      if (!ok) return;
    }
  }
}

// The answer requests. The channel or line travels as a pointer into the
// live configuration; one that is no longer live (rediscovered meanwhile)
// is dropped.
void EngineCore::OnAnswerRequest(WORD code, DWORD error, ULONG_PTR b) {
  BoardConfig* live = GetLiveBoardConfig();
  if (!Inside(live, reinterpret_cast<const void*>(b))) return;
  bool off = code == REQ_DATA_OFF_ANSWER || code == REQ_ALARMS_OFF_ANSWER || code == REQ_RS232_OFF_ANSWER ||
             code == REQ_DCI_OFF_ANSWER;
  if (code == REQ_ALARMS_ON_ANSWER || code == REQ_ALARMS_OFF_ANSWER) {
    auto* line = reinterpret_cast<LineRecord*>(b);
    DWORD id = ((live->boardNumber + 1u) & 0xFF) | (((line->index + 1u) & 0xFF) << 8);
    if (off && !(AlarmFlags(line) & kAlarmPending)) {
      PostEvent(EVT_ALARMS_DROPPED, error, id, 0, 0);
    } else {
      bool watch = off ? error != 0 : error == 0;
      DWORD clear = kAlarmPending | (watch ? 0 : DWORD{kAlarmWatch});
      if (!off && !error) {
        // A new watch: the line's state is unknown until its first byte.
        std::lock_guard<std::mutex> g(LiveFieldsLock());
        SetLastAlarmByte(line, 0);
        clear |= kAlarmLastKnown;
      }
      UpdateAlarmFlags(line, watch ? DWORD{kAlarmWatch} : 0, clear);
      if (error) {
        ReportEngineError(&list_, EVT_ALARMS_SET, error, id);
      } else {
        PostEvent(EVT_ALARMS_SET, 0, id, off ? 0 : 1, 0);
      }
    }
  } else {
    auto* ch = reinterpret_cast<ChannelRecord*>(b);
    DWORD id = MakeObjectId(live->boardNumber, ch->lineIndex, ch->index);
    bool data = code == REQ_DATA_ON_ANSWER || code == REQ_DATA_OFF_ANSWER;
    bool rs232 = code == REQ_RS232_ON_ANSWER || code == REQ_RS232_OFF_ANSWER;
    DWORD pendingBit = data ? kPendingData : rs232 ? kPendingRs232 : kPendingDci;
    WORD dropped = data ? EVT_DATA_WATCH_DROPPED : rs232 ? EVT_RS232_DROPPED : EVT_DCI_DROPPED;
    WORD answer = data ? EVT_PROTOCOL_SET : rs232 ? EVT_RS232_SET : EVT_DCI_SET;
    if (off && !(ch->pending & pendingBit)) {
      PostEvent(dropped, error, id, 0, 0);
    } else if (data) {
      BYTE requested = static_cast<BYTE>(ch->pending & 0xFF);
      ch->pending &= ~(pendingBit | 0xFF);
      if (error) {
        ReportEngineError(&list_, EVT_PROTOCOL_SET, error, id);
      } else if (!off) {
        ch->protocol = requested;
        AnswerProtocol(0, id, requested);
      } else {
        ch->protocol = 0;
        if (requested) {
          SetChannelProtocol(live, ch, requested);
        } else {
          AnswerProtocol(0, id, 0);
        }
      }
    } else {
      ch->pending &= ~pendingBit;
      DWORD flag = rs232 ? kChannelRs232Watch : kChannelDciWatch;
      bool watch = off ? error != 0 : error == 0;
      ch->flags = watch ? (ch->flags | flag) : (ch->flags & ~flag);
      if (error) {
        ReportEngineError(&list_, answer, error, id);
      } else {
        PostEvent(answer, 0, id, off ? 0 : 1, 0);
      }
    }
  }
  if (off && (flags_ & kFlagSwitchingOff)) PostRequest(REQ_NEXT_WATCH_OFF, 0, 0);
}

void EngineCore::ReopenSession(WORD adapter) {
  // What the lost session had switched on; a session lost again before its
  // discovery ended keeps what the first one had.
  if (const BoardConfig* live = GetLiveBoardConfig(); live && lostSettings_.empty()) {
    for (BYTE i = 0; i < live->lineCount; ++i) {
      const LineRecord* l = &Lines(live)[i];
      if (l->Kind() == kKindT1E1 && (AlarmFlags(l) & kAlarmWatch))
        lostSettings_.push_back({REQ_LINE_ALARMS, i, 0, l->type, 1});
      BYTE count = ChannelCount(l);
      for (BYTE j = 0; j < count; ++j) {
        const ChannelRecord& c = l->channels[j];
        if (c.protocol) lostSettings_.push_back({REQ_SET_PROTOCOL, i, j, l->type, c.protocol});
        if (c.flags & kChannelRs232Watch) lostSettings_.push_back({REQ_RS232_SIGNALS, i, j, l->type, 1});
        if (c.flags & kChannelDciWatch) lostSettings_.push_back({REQ_DCI_WATCH, i, j, l->type, 1});
      }
    }
  }
  // A session opened again that failed before it was back, or one that
  // opened less than kClientRetryMs ago, is opened after a pause.
  const std::uint64_t now = clk::Now();
  const bool pause = reopening_ || now < nextReopen_;
  reopening_ = true;
  nextReopen_ = now + (pause ? 2 : 1) * std::uint64_t{kClientRetryMs};
  DWORD start = adapter | kStartOpenManager | kStartOpenServer | kStartWaitForHost |
                ((flags_ & kFlagStatistics) ? DWORD{kStartAccounting} : 0) | (pause ? DWORD{kStartAfterPause} : 0);
  if (!StartReceiveThread(start)) ReportEngineError(&list_, EVT_ERROR, GetEngineError(), GetLastError());
}

void EngineCore::RestoreCaptureSettings() {
  std::vector<CaptureSetting> settings;
  settings.swap(lostSettings_);
  BoardConfig* live = GetLiveBoardConfig();
  // Set on the board only while the live configuration is the one shown (a
  // replayed log's settings change no signal).
  if (!live || GetLoadedBoardConfig()) return;
  for (const CaptureSetting& s : settings) {
    // The lines found again are the same lines: a line or channel that is
    // not there, or is of another kind now, is left as it is.
    if (s.line >= live->lineCount) continue;
    LineRecord* l = &Lines(live)[s.line];
    if (l->type != s.lineType) continue;
    if (s.code == REQ_LINE_ALARMS) {
      SetWatch(live, nullptr, l, s.code, true);
      continue;
    }
    BYTE count = ChannelCount(l);
    if (s.channel >= count) continue;
    ChannelRecord* c = &l->channels[s.channel];
    if (s.code == REQ_SET_PROTOCOL) {
      SetChannelProtocol(live, c, s.value);
    } else {
      SetWatch(live, c, nullptr, s.code, true);
    }
  }
}

// One SVR_SIGNAL_OFF of the stop or switch sequence; 1 when one was sent.
BOOL EngineCore::SignalOffNext() {
  BoardConfig* live = GetLiveBoardConfig();
  if (!live || !(GetReceiveFlags() & kRecvServerOpen)) return 0;
  // ATM connections first: their capture, then their state signals.
  if ((live->features & kFeatureAtm) && !atmOffDone_ && EngineAtmTable().SignalOffNextAtmConnection()) return 1;
  for (BYTE i = 0; i < live->lineCount; ++i) {
    LineRecord* l = &Lines(live)[i];
    if (l->Kind() == kKindT1E1 && (AlarmFlags(l) & kAlarmWatch)) {
      UpdateAlarmFlags(l, 0, kAlarmWatch | kAlarmPending);
      ObjectAddress a{};
      if (BuildLineAddress(live, &a, l, kObjAlarms) && SendEnginePrimitive(SVR_SIGNAL_OFF, &a)) return 1;
    }
    BYTE count = ChannelCount(l);
    for (BYTE j = 0; j < count; ++j) {
      ChannelRecord* c = &l->channels[j];
      if (c->flags & kChannelRs232Watch) {
        c->pending &= ~DWORD{kPendingRs232};
        c->flags &= ~DWORD{kChannelRs232Watch};
        if (Signal(c, kObjRs232, false)) return 1;
      }
      if (c->flags & kChannelDciWatch) {
        c->pending &= ~DWORD{kPendingDci};
        c->flags &= ~DWORD{kChannelDciWatch};
        if (Signal(c, kObjDciTo, false)) return 1;
      }
      if (c->protocol == kProtocolAtmPackets) {
        c->protocol = 0;
      } else if (c->protocol) {
        c->pending &= ~DWORD{kPendingData};
        c->protocol = 0;
        if (Signal(c, kObjDataSent, false)) return 1;
      }
    }
  }
  return 0;
}

void GetEngineStatistics(EngineStatistics* out) {
  std::memset(out, 0, sizeof *out);
  out->tick = static_cast<DWORD>(clk::Now());
  EngineCore* core = GetEngine();
  if (core) {
    out->eventQueueLength = core->EventQueueLength();
    out->engineWaitedMs = core->TakeWaitedMs();
    out->requestQueue1Length = GetQueueLength(core->Requests(), 1);
    out->receiveWaitedMs = TakeReceiveWaitedMs();
  }
  PoolStatistics p{};
  GetPoolStatistics(&p);
  out->poolSize = p.size;
  out->bytesInUse = p.bytesInUse;
  out->buffersInUse = p.buffersInUse;
  out->failedStores = p.failedStores;
  out->lostBytes = p.lostBytes;
  out->framesStored = p.framesStored;
}

}  // namespace orb::analyzer
