#include "model/board_config.h"

#include <cstdlib>
#include <cstring>

#include "bytes/bytes.h"
#include "enginetypes/engine_error.h"

namespace orb::analyzer {

using orb::bytes::GetLe16;
using orb::bytes::GetLe32;
using orb::bytes::PutLe16;
using orb::bytes::PutLe32;

namespace {

BYTE* LineBytes(LineRecord* l) { return reinterpret_cast<BYTE*>(l); }
const BYTE* LineBytes(const LineRecord* l) { return reinterpret_cast<const BYTE*>(l); }

}  // namespace

DWORD GetLineDword(const LineRecord* line, std::size_t offset) {
  return GetLe32(LineBytes(line) + offset);
}
void SetLineDword(LineRecord* line, std::size_t offset, DWORD value) {
  PutLe32(LineBytes(line) + offset, value);
}
BYTE GetLineByte(const LineRecord* line, std::size_t offset) { return LineBytes(line)[offset]; }
void SetLineByte(LineRecord* line, std::size_t offset, BYTE value) {
  LineBytes(line)[offset] = value;
}

BoardConfig* AllocBoardConfig(BYTE lineCount) {
  DWORD size = BoardConfigSize(lineCount);
  auto* c = static_cast<BoardConfig*>(std::calloc(1, size));
  if (!c) {
    SetEngineError(kErrNoMemory);
    return nullptr;
  }
  c->totalSize = size;
  c->lineCount = lineCount;
  return c;
}

void FreeBoardConfig(BoardConfig* config) { std::free(config); }

BoardConfigRef MakeBoardConfigRef(BoardConfig* config) {
  if (!config) return nullptr;
  return BoardConfigRef(config, FreeBoardConfig);
}

// --- image -----------------------------------------------------------------

void ParseChannelImage(const BYTE* p, DWORD n, ChannelRecord* c) {
  c->kind = p[0];
  c->index = p[1];
  c->flags = GetLe32(p + 2);
  c->lineIndex = p[6];
  c->sendColour = GetLe32(p + 7);
  c->receiveColour = GetLe32(p + 11);
  c->backColour = GetLe32(p + 15);
  c->protocol = p[19];
  c->watchSize = GetLe16(p + 20);
  c->charset = p[22];
  c->rs232Colour = GetLe32(p + 23);
  c->rs232BackColour = GetLe32(p + 27);
  c->lastRs232 = p[31];
  if (n < 35) return;
  c->rate = GetLe16(p + 32);
  c->channelId = p[34];
  if (n < kChannelRecordSize) return;
  c->dciSendColour = GetLe32(p + 35);
  c->dciReceiveColour = GetLe32(p + 39);
  c->dciBackColour = GetLe32(p + 43);
  c->signalStates = GetLe32(p + 47);
  c->pending = GetLe32(p + 51);
}

namespace {

void WriteChannel(const ChannelRecord* c, BYTE* p) {
  p[0] = c->kind;
  p[1] = c->index;
  PutLe32(p + 2, c->flags);
  p[6] = c->lineIndex;
  PutLe32(p + 7, c->sendColour);
  PutLe32(p + 11, c->receiveColour);
  PutLe32(p + 15, c->backColour);
  p[19] = c->protocol;
  PutLe16(p + 20, c->watchSize);
  p[22] = c->charset;
  PutLe32(p + 23, c->rs232Colour);
  PutLe32(p + 27, c->rs232BackColour);
  p[31] = c->lastRs232;
  PutLe16(p + 32, c->rate);
  p[34] = c->channelId;
  PutLe32(p + 35, c->dciSendColour);
  PutLe32(p + 39, c->dciReceiveColour);
  PutLe32(p + 43, c->dciBackColour);
  PutLe32(p + 47, c->signalStates);
  PutLe32(p + 51, c->pending);
}

}  // namespace

BoardConfig* ParseBoardConfigImage(const BYTE* bytes, std::size_t length) {
  if (!bytes || length < kBoardConfigHeaderSize) return nullptr;
  BYTE lines = bytes[18];
  if (length < BoardConfigSize(lines)) return nullptr;
  BoardConfig* c = AllocBoardConfig(lines);
  if (!c) return nullptr;
  c->reserved = GetLe16(bytes + 0);
  c->version = GetLe16(bytes + 2);
  c->boardType = GetLe32(bytes + 8);
  c->boardNumber = GetLe16(bytes + 12);
  c->features = GetLe32(bytes + 14);
  for (BYTE i = 0; i < lines; ++i) {
    const BYTE* p = bytes + kBoardConfigHeaderSize + std::size_t{i} * kLineRecordSize;
    LineRecord* l = &Lines(c)[i];
    l->type = p[0];
    l->index = p[1];
    l->flags = GetLe32(p + 2);
    l->interfaceCode = p[6];
    l->port = p[7];
    l->channelCount = p[8] > kMaxChannels ? kMaxChannels : p[8];
    for (int s = 0; s < kMaxChannels; ++s) {
      ParseChannelImage(p + 9 + s * kChannelRecordSize, kChannelRecordSize, &l->channels[s]);
    }
    l->modemFlags = GetLe32(p + 3309);
  }
  return c;
}

void WriteBoardConfigImage(const BoardConfig* c, BYTE* out) {
  std::memset(out, 0, BoardConfigSize(c->lineCount));
  PutLe16(out + 0, c->reserved);
  PutLe16(out + 2, c->version);
  PutLe32(out + 4, BoardConfigSize(c->lineCount));
  PutLe32(out + 8, c->boardType);
  PutLe16(out + 12, c->boardNumber);
  PutLe32(out + 14, c->features);
  out[18] = c->lineCount;
  for (BYTE i = 0; i < c->lineCount; ++i) {
    BYTE* p = out + kBoardConfigHeaderSize + std::size_t{i} * kLineRecordSize;
    const LineRecord* l = &Lines(c)[i];
    p[0] = l->type;
    p[1] = l->index;
    PutLe32(p + 2, l->flags);
    p[6] = l->interfaceCode;
    p[7] = l->port;
    p[8] = l->channelCount;
    for (int s = 0; s < kMaxChannels; ++s) WriteChannel(&l->channels[s], p + 9 + s * kChannelRecordSize);
    PutLe32(p + 3309, l->modemFlags);
    // Whether the last alarm byte is known is not part of the image.
    if (l->Kind() == kKindT1E1) PutLe32(p + kAlarmFlagsOffset, AlarmFlags(l) & ~DWORD{kAlarmLastKnown});
  }
}

// --- defaults and lookups ----------------------------------------------------

void InitChannels(LineRecord* line) {
  int count = ChannelCount(line);
  for (int i = 0; i < count; ++i) {
    ChannelRecord& c = line->channels[i];
    c.index = static_cast<BYTE>(i);
    c.lineIndex = line->index;
    c.sendColour = 0x008000;
    c.receiveColour = 0xFF0000;
    c.backColour = 0xFFFFFF;
    switch (line->Class()) {
      case kClassAtm:
        c.kind = kChannelAtm;
        c.rate = 1984;
        c.channelId = 1;
        break;
      case kClassModem:
        c.kind = kChannelModem;
        c.rate = 0;
        c.channelId = static_cast<BYTE>(i + 1);
        c.rs232Colour = 0x0000FF;
        c.rs232BackColour = 0xFFFFFF;
        c.dciSendColour = c.sendColour;
        c.dciReceiveColour = c.receiveColour;
        c.dciBackColour = 0xFFFF00;
        break;
      case kClassChannelised:
        c.kind = kChannelGroup;
        break;
      case kClassSr:
        c.kind = kChannelSr;
        c.rate = 0;
        c.channelId = 1;
        c.rs232Colour = 0x0000FF;
        c.rs232BackColour = 0xFFFFFF;
        break;
      case kClassHdlc:
        if (i == 0) {
          c.kind = kChannelD;
          c.rate = 16;
          c.channelId = 1;
          c.backColour = 0xC0C0C0;
        } else {
          c.kind = kChannelB;
          c.rate = 64;
          c.channelId = static_cast<BYTE>(i);
        }
        break;
      default:
        break;
    }
  }
}

LineRecord* FindLine(BoardConfig* config, BYTE lineClass, BYTE port) {
  if (!config) return nullptr;
  for (BYTE i = 0; i < config->lineCount; ++i) {
    LineRecord* l = &Lines(config)[i];
    if (l->Class() == lineClass && l->port == port) return l;
  }
  return nullptr;
}

ChannelRecord* FindChannelById(LineRecord* line, BYTE id) {
  if (!line) return nullptr;
  int count = ChannelCount(line);
  for (int i = 0; i < count; ++i) {
    if (line->channels[i].channelId == id) return &line->channels[i];
  }
  return nullptr;
}

WORD ReadChannelNumber(const BYTE* b) {
  if (b[0] < 0x80) return b[0];
  return static_cast<WORD>((b[0] & 0x3F) * 128 + (b[1] & 0x7F));
}

BYTE WriteChannelNumber(BYTE* out, WORD value) {
  if (value <= 127) {
    out[0] = static_cast<BYTE>(value);
    return 1;
  }
  out[0] = static_cast<BYTE>(0x80 | ((value >> 7) & 0x7F));
  out[1] = static_cast<BYTE>(value & 0x7F);
  return 2;
}

namespace {

void SetAddress(ObjectAddress* out, std::initializer_list<BYTE> bytes) {
  std::memset(out->bytes, 0, sizeof out->bytes);
  int i = 0;
  for (BYTE b : bytes) out->bytes[i++] = b;
}

}  // namespace

BOOL BuildChannelAddress(const BoardConfig* config, ObjectAddress* out,
                         const ChannelRecord* channel, BYTE type) {
  if (!config) {
    SetEngineError(kErrNoBoardConfig);
    return 0;
  }
  if (!channel || !out) {
    SetEngineError(EngineError(kErrBadArgument, 2));
    return 0;
  }
  if (channel->lineIndex >= config->lineCount) {
    SetEngineError(EngineError(kErrLineIndexRange, channel->lineIndex));
    return 0;
  }
  const LineRecord* line = &Lines(config)[channel->lineIndex];
  BYTE port = line->port;
  switch (line->type) {
    case 0x13:
      switch (type) {
        case kObjDataSent:
        case kObjAtmCellsSent: SetAddress(out, {0x24, 4, 2, port}); return 1;
        case kObjDataReceived:
        case kObjAtmCellsReceived: SetAddress(out, {0x24, 4, 1, port}); return 1;
        case kObjAtmPort: SetAddress(out, {0x24, 4, 3, port}); return 1;
        case kObjAtmConnection: SetAddress(out, {0x24, 5, 3, 1}); return 1;
        case kObjAtmPacketsSent: SetAddress(out, {0x24, 5, 2, 1}); return 1;
        case kObjAtmPacketsReceived: SetAddress(out, {0x24, 5, 1, 1}); return 1;
        default: return 0;
      }
    case 0x20: {
      BYTE object, direction;
      switch (type) {
        case kObjDataSent: object = 9; direction = 3; break;
        case kObjDataReceived: object = 9; direction = 2; break;
        case kObjAsyncSent: object = 10; direction = 3; break;
        case kObjAsyncReceived: object = 10; direction = 2; break;
        case kObjRs232: object = 11; direction = 2; break;
        case kObjDciTo: object = 12; direction = 3; break;
        case kObjDciFrom: object = 12; direction = 2; break;
        default: return 0;
      }
      SetAddress(out, {0x22, 9, 6, object, 1, direction, static_cast<BYTE>(channel->index + 1)});
      return 1;
    }
    case 0x33:
      if (type != kObjDataSent && type != kObjDataReceived) return 0;
      SetAddress(out, {0x23, 4, 3, 4, 1, static_cast<BYTE>(type == kObjDataSent ? 0x13 : 0x12), port,
                       channel->channelId});
      return 1;
    case 0x44:
    case 0x45:
      if (type != kObjDataSent && type != kObjDataReceived) return 0;
      SetAddress(out, {0x19, 2, static_cast<BYTE>(type == kObjDataSent ? 3 : 1), port});
      return 1;
    case 0x81:
    case 0x82:
    case 0x83: {
      if (type != kObjDataSent && type != kObjDataReceived) return 0;
      BYTE direction = type == kObjDataSent ? 2 : 1;
      if (channel->index == 0) {
        SetAddress(out, {0x10, 1, port, direction});
      } else {
        SetAddress(out, {0x10, 2, port, channel->index, direction});
      }
      return 1;
    }
    default:
      SetEngineError(EngineError(kErrLineHasNoAddress, line->type));
      return 0;
  }
}

BOOL BuildLineAddress(const BoardConfig* config, ObjectAddress* out, const LineRecord* line,
                      BYTE type) {
  if (!line || !out) {
    SetEngineError(EngineError(kErrBadArgument, 2));
    return 0;
  }
  if (!config) {
    SetEngineError(kErrNoBoardConfig);
    return 0;
  }
  BYTE port = line->port;
  switch (line->Class()) {
    case kClassAtm:
      switch (type) {
        case kObjDataSent:
        case kObjAtmCellsSent: SetAddress(out, {0x24, 4, 2, port}); return 1;
        case kObjDataReceived:
        case kObjAtmCellsReceived: SetAddress(out, {0x24, 4, 1, port}); return 1;
        case kObjAlarms: SetAddress(out, {0x24, 1, port, 7}); return 1;
        case kObjAtmPort: SetAddress(out, {0x24, 4, 3, port}); return 1;
        default: return 0;
      }
    case kClassChannelised:
      if (type != kObjAlarms) return 0;
      SetAddress(out, {0x23, 1, port, 7});
      return 1;
    case kClassHdlc:
      if (type != kObjAlarms) return 0;
      SetAddress(out, {0x10, 1, port, 7});
      return 1;
    default:
      return 0;
  }
}

namespace {

// Finds the line of a class and port: error 9 (class byte × 256 + port).
LineRecord* LineFor(BoardConfig* config, BYTE addressClass, BYTE lineClass, BYTE port) {
  LineRecord* l = FindLine(config, lineClass, port);
  if (!l) SetEngineError(EngineError(kErrNoSuchLine, addressClass * 256u + port));
  return l;
}

// Channel by index: error 4 (the index) when not below the count.
ChannelRecord* ChannelAt(LineRecord* line, unsigned index) {
  if (index >= ChannelCount(line)) {
    SetEngineError(EngineError(kErrChannelNotInLine, index));
    return nullptr;
  }
  return &line->channels[index];
}

}  // namespace

BOOL LookupObject(BoardConfig* config, const ObjectAddress* address, ChannelRecord** channelOut,
                  LineRecord** lineOut, BYTE* typeOut) {
  ChannelRecord* channel = nullptr;
  LineRecord* line = nullptr;
  BYTE type = 0;
  if (channelOut) *channelOut = nullptr;
  if (lineOut) *lineOut = nullptr;
  if (typeOut) *typeOut = 0;
  if (!address) {
    SetEngineError(EngineError(kErrBadArgument, 1));
    return 0;
  }
  if (!config) {
    SetEngineError(kErrNoBoardConfig);
    return 0;
  }
  const BYTE* a = address->bytes;
  switch (a[0]) {
    case 0x10: {
      if (a[1] != 1 && a[1] != 2) {
        SetEngineError(EngineError(kErrBadLayoutByte, a[1]));
        return 0;
      }
      BYTE direction = a[1] == 1 ? a[3] : a[4];
      if (a[1] == 1 && direction == 7) {
        type = kObjAlarms;
      } else if (direction == 2) {
        type = kObjDataSent;
      } else if (direction == 1) {
        type = kObjDataReceived;
      } else {
        return 0;
      }
      if (!(line = LineFor(config, a[0], kClassHdlc, a[2]))) return 0;
      if (type != kObjAlarms && !(channel = ChannelAt(line, a[1] == 1 ? 0 : a[3]))) return 0;
      break;
    }
    case 0x19:
      if (a[2] == 3) {
        type = kObjDataSent;
      } else if (a[2] == 1) {
        type = kObjDataReceived;
      } else {
        return 0;
      }
      if (!(line = LineFor(config, a[0], kClassSr, a[3]))) return 0;
      if (!(channel = ChannelAt(line, 0))) return 0;
      break;
    case 0x22: {
      bool send = a[5] == 3;
      if (!send && a[5] != 2) return 0;
      switch (a[3]) {
        case 9: type = send ? kObjDataSent : kObjDataReceived; break;
        case 10: type = send ? kObjAsyncSent : kObjAsyncReceived; break;
        case 11:
          if (send) return 0;
          type = kObjRs232;
          break;
        case 12: type = send ? kObjDciTo : kObjDciFrom; break;
        default: return 0;
      }
      if (config->lineCount == 0) {
        SetEngineError(EngineError(kErrNoSuchLine, a[0] * 256u));
        return 0;
      }
      line = &Lines(config)[config->lineCount - 1];
      if (!(channel = ChannelAt(line, static_cast<BYTE>(a[6] - 1)))) return 0;
      break;
    }
    case 0x23:
      if (a[1] == 1) {
        if (a[3] != 7) return 0;
        type = kObjAlarms;
        if (!(line = LineFor(config, a[0], kClassChannelised, a[2]))) return 0;
      } else if (a[1] == 4) {
        if (a[5] == 0x13) {
          type = kObjDataSent;
        } else if (a[5] == 0x12) {
          type = kObjDataReceived;
        } else {
          return 0;
        }
        if (!(line = LineFor(config, a[0], kClassChannelised, a[6]))) return 0;
        if (!(channel = FindChannelById(line, a[7]))) {
          SetEngineError(kErrChannelNotInLine);
          return 0;
        }
      } else {
        return 0;
      }
      break;
    case 0x24:
      if (a[1] == 1) {
        if (a[3] != 7) return 0;
        type = kObjAlarms;
        if (!(line = LineFor(config, a[0], kClassAtm, a[2]))) return 0;
      } else if (a[1] == 4) {
        switch (a[2]) {
          case 2: type = kObjAtmCellsSent; break;
          case 1: type = kObjAtmCellsReceived; break;
          case 3: type = kObjAtmPort; break;
          default: return 0;
        }
        if (!(line = LineFor(config, a[0], kClassAtm, a[3]))) return 0;
        if (type != kObjAtmPort && !(channel = ChannelAt(line, 0))) return 0;
      } else if (a[1] == 5) {
        switch (a[2]) {
          case 2: type = kObjAtmPacketsSent; break;
          case 1: type = kObjAtmPacketsReceived; break;
          case 3: type = kObjAtmConnection; break;
          default: return 0;
        }
      } else {
        return 0;
      }
      break;
    default:
      SetEngineError(EngineError(kErrNoLookupRule, a[0]));
      return 0;
  }
  if (channelOut) *channelOut = channel;
  if (lineOut) *lineOut = line;
  if (typeOut) *typeOut = type;
  return 1;
}

}  // namespace orb::analyzer
