// Raw records of older versions, parsed by explicit offsets into the
// current records.
#include <cstring>

#include "bytes/bytes.h"
#include "enginetypes/engine_error.h"
#include "logfile/log_file.h"

namespace orb::logfile {

using orb::bytes::GetLe16;
using orb::bytes::GetLe32;

using namespace orb::analyzer;

namespace {

constexpr DWORD kV1LineSize = 854;
constexpr DWORD kV0LineSize = 858;
constexpr DWORD kV40LineSize = 1928;
constexpr DWORD kV413LineSize = 2109;
constexpr DWORD kOldChannelSize = 27;
constexpr int kOldSlots = 31;

bool TooShort(DWORD length, DWORD need) {
  if (length >= need) return false;
  SetEngineError(kErrLogShortRead);
  return true;
}

BYTE CountOf(BYTE count, int slots) { return count > slots ? static_cast<BYTE>(slots) : count; }

// Channel id and the u16 at offset 32 of a converted channel (numbered from 1).
void NumberChannel(ChannelRecord* c, int position, const LineRecord* line) {
  c->channelId = static_cast<BYTE>(position + 1);
  if (c->kind == kChannelD) {
    c->rate = line->Kind() == kKindT1E1 ? 0x40 : 0x10;
  } else if (c->kind == kChannelB) {
    c->rate = 0x40;
  } else {
    c->rate = 0;
  }
}

// Kinds of the version 1 and 0-3 layouts follow from the line type.
void DeriveKind(ChannelRecord* c, int position, const LineRecord* line) {
  if (line->Class() == kClassSr) {
    if (line->type == 0x44) c->kind = 3;
    if (line->type == 0x45) c->kind = 4;
  } else if (line->Class() == kClassHdlc) {
    c->kind = position == 0 ? kChannelD : kChannelB;
  }
}

DWORD DeriveFeatures(const BoardConfig* c) {
  DWORD f = 0;
  for (BYTE i = 0; i < c->lineCount; ++i) {
    const LineRecord* l = &Lines(c)[i];
    if (l->Class() == kClassModem) f |= kFeatureModems;
    if (l->Class() == kClassSr) f |= kFeatureSr;
    if (l->Class() == kClassHdlc) f |= kFeaturePortMap;
    if (l->Kind() == 1 || l->Kind() == 2) f |= kFeatureHdlc;
    if (l->Kind() == kKindT1E1) f |= kFeatureT1E1;
  }
  return f;
}

DWORD V1BoardType(BYTE code, BYTE lines) {
  switch (code) {
    case 1:
    case 2: return 0x300;
    case 3: return lines == 2 ? 0x9000 : lines == 4 ? 0x9002 : 0xFFFFFFFF;
    case 4: return lines == 1 ? 0x9010 : lines == 2 ? 0x9012 : 0xFFFFFFFF;
    case 5: return lines == 2 ? 0x9004 : lines == 4 ? 0x9006 : 0xFFFFFFFF;
    case 6: return 0x1C;
    case 7: return lines == 1 ? 0x9008 : 0xFFFFFFFF;
    case 8: return 0x9002;
    case 9: return 0x204;
    default: return 0xFFFFFFFF;
  }
}

BYTE V1LineType(BYTE code) {
  switch (code) {
    case 1: return 0x81;
    case 2: return 0x82;
    case 3: return 0x83;
    case 4: return 0x44;
    case 5: return 0x45;
    default: return 0;
  }
}

WORD V1WatchSize(BYTE code) {
  switch (code) {
    case 1: return 128;
    case 2: return 256;
    case 3: return 512;
    case 4: return 1024;
    default: return 0;
  }
}

// The 19-byte header of the 4.x layouts.
void ReadHeader(const BYTE* p, BoardConfig* c) {
  c->reserved = GetLe16(p);
  c->version = GetLe16(p + 2);
  c->boardType = GetLe32(p + 8);
  c->boardNumber = GetLe16(p + 12);
  c->features = GetLe32(p + 14);
}

void ReadOldAlarms(const BYTE* p, LineRecord* l, bool invertBack) {
  if (GetLe32(p)) SetAlarmFlags(l, AlarmFlags(l) | kAlarmWatch);
  SetLastAlarmByte(l, p[4]);
  SetLineDword(l, kStatusColourOffset, GetLe32(p + 5));
  DWORD back = GetLe32(p + 9);
  SetLineDword(l, kStatusBackColourOffset, invertBack ? (~back & 0xFFFFFF) : back);
}

}  // namespace

BoardConfig* UpgradeBoardConfigV1(const BYTE* p, DWORD length, BYTE major, BYTE minor) {
  if (TooShort(length, 2)) return nullptr;
  BYTE n = p[1];
  if (TooShort(length, 2 + DWORD{n} * kV1LineSize)) return nullptr;
  BoardConfig* c = AllocBoardConfig(n);
  if (!c) return nullptr;
  c->version = static_cast<WORD>((major << 8) | minor);
  c->boardType = V1BoardType(p[0], n);
  for (BYTE i = 0; i < n; ++i) {
    const BYTE* lp = p + 2 + DWORD{i} * kV1LineSize;
    LineRecord* l = &Lines(c)[i];
    l->type = V1LineType(lp[0]);
    l->interfaceCode = lp[1];
    l->index = lp[2];
    l->port = static_cast<BYTE>(lp[2] + 1);
    l->channelCount = CountOf(lp[3], kOldSlots);
    for (int s = 0; s < l->channelCount; ++s) {
      const BYTE* cp = lp + 4 + s * kOldChannelSize;
      ChannelRecord* ch = &l->channels[s];
      ch->protocol = cp[1];
      ch->sendColour = GetLe32(cp + 2);
      ch->receiveColour = GetLe32(cp + 6);
      ch->backColour = ~GetLe32(cp + 10) & 0xFFFFFF;
      ch->charset = cp[18];
      ch->watchSize = V1WatchSize(cp[19]);
      ch->lineIndex = cp[25];
      ch->index = cp[26];
      DeriveKind(ch, s, l);
      NumberChannel(ch, s, l);
    }
    if (l->type == 0x83) ReadOldAlarms(lp + 841, l, true);
  }
  c->features = DeriveFeatures(c);
  return c;
}

BoardConfig* UpgradeBoardConfigV0(const BYTE* p, DWORD length, BYTE major, BYTE minor) {
  if (TooShort(length, 15)) return nullptr;
  DWORD type = GetLe32(p + 10);
  BYTE n = p[14];
  if (TooShort(length, 15 + DWORD{n} * kV0LineSize)) return nullptr;
  bool addModems = (type == 0x9022 || type == 0x9023 || type == 0x9027 || type == 0x9031 ||
                    type == 0x9033) &&
                   n < 255;
  BoardConfig* c = AllocBoardConfig(static_cast<BYTE>(n + (addModems ? 1 : 0)));
  if (!c) return nullptr;
  c->version = static_cast<WORD>((major << 8) | minor);
  c->boardType = type;
  for (BYTE i = 0; i < n; ++i) {
    const BYTE* lp = p + 15 + DWORD{i} * kV0LineSize;
    LineRecord* l = &Lines(c)[i];
    l->port = lp[0];
    l->type = lp[4];
    l->interfaceCode = lp[5];
    l->index = lp[6];
    l->channelCount = CountOf(lp[7], kOldSlots);
    for (int s = 0; s < l->channelCount; ++s) {
      const BYTE* cp = lp + 8 + s * kOldChannelSize;
      ChannelRecord* ch = &l->channels[s];
      ch->flags = GetLe32(cp);
      ch->protocol = cp[4];
      ch->sendColour = GetLe32(cp + 5);
      ch->receiveColour = GetLe32(cp + 9);
      ch->backColour = GetLe32(cp + 13);
      ch->watchSize = GetLe16(cp + 17);
      ch->charset = cp[19];
      ch->lineIndex = cp[20];
      ch->index = cp[21];
      DeriveKind(ch, s, l);
      NumberChannel(ch, s, l);
    }
    if (l->type == 0x83) ReadOldAlarms(lp + 845, l, false);
  }
  if (addModems) {
    LineRecord* l = &Lines(c)[n];
    l->type = 0x20;
    l->index = n;
    l->interfaceCode = 3;
    l->channelCount = 30;
    l->port = 1;
    l->flags = 0x100;
    for (int s = 0; s < 30; ++s) {
      ChannelRecord* ch = &l->channels[s];
      ch->kind = kChannelModem;
      ch->index = static_cast<BYTE>(s);
      ch->lineIndex = n;
      ch->channelId = static_cast<BYTE>(s + 1);
      ch->sendColour = 0x8000;
      ch->receiveColour = 0xFF0000;
      ch->backColour = 0xFFFFFF;
      ch->rs232Colour = 0xFF;
      ch->rs232BackColour = 0xFFFFFF;
    }
  }
  c->features = DeriveFeatures(c);
  return c;
}

BoardConfig* UpgradeBoardConfigV40(const BYTE* p, DWORD length) {
  if (TooShort(length, kBoardConfigHeaderSize)) return nullptr;
  BYTE n = p[18];
  if (TooShort(length, kBoardConfigHeaderSize + DWORD{n} * kV40LineSize)) return nullptr;
  BoardConfig* c = AllocBoardConfig(n);
  if (!c) return nullptr;
  ReadHeader(p, c);
  for (BYTE i = 0; i < n; ++i) {
    const BYTE* lp = p + kBoardConfigHeaderSize + DWORD{i} * kV40LineSize;
    LineRecord* l = &Lines(c)[i];
    l->type = lp[0];
    l->index = lp[1];
    l->port = lp[2];
    l->interfaceCode = lp[6];
    l->channelCount = CountOf(lp[7], kMaxChannels);
    for (int s = 0; s < kMaxChannels; ++s) {
      ChannelRecord* ch = &l->channels[s];
      ParseChannelImage(lp + 8 + s * 32, 32, ch);
      NumberChannel(ch, s, l);
    }
  }
  return c;
}

BoardConfig* UpgradeBoardConfigV413(const BYTE* p, DWORD length) {
  if (TooShort(length, kBoardConfigHeaderSize)) return nullptr;
  BYTE n = p[18];
  if (TooShort(length, kBoardConfigHeaderSize + DWORD{n} * kV413LineSize)) return nullptr;
  BoardConfig* c = AllocBoardConfig(n);
  if (!c) return nullptr;
  ReadHeader(p, c);
  for (BYTE i = 0; i < n; ++i) {
    const BYTE* lp = p + kBoardConfigHeaderSize + DWORD{i} * kV413LineSize;
    LineRecord* l = &Lines(c)[i];
    l->type = lp[0];
    l->index = lp[1];
    l->flags = GetLe32(lp + 2);
    l->interfaceCode = lp[6];
    l->port = lp[7];
    l->channelCount = CountOf(lp[8], kMaxChannels);
    for (int s = 0; s < kMaxChannels; ++s) ParseChannelImage(lp + 9 + s * 35, 35, &l->channels[s]);
    if (l->Kind() == kKindT1E1) {
      // Files of these versions hold no line status: it starts out zero.
      SetAlarmFlags(l, 0);
      SetLastAlarmByte(l, 0);
      SetLineDword(l, kStatusColourOffset, 0);
      SetLineDword(l, kStatusBackColourOffset, 0);
    }
  }
  return c;
}

HostInfoRef UpgradeHostInfoV1(const BYTE* p, DWORD length) {
  if (TooShort(length, 33)) return nullptr;
  HostInfoRef h = NewHostInfo();
  if (!h) return nullptr;
  std::memcpy(h->computerName, p, 15);
  h->versionValid = p[16];
  if (h->versionValid == 1) {
    h->majorVersion = GetLe32(p + 17);
    h->minorVersion = GetLe32(p + 21);
    h->buildNumber = GetLe32(p + 25);
    h->platformId = GetLe32(p + 29);
  }
  return h;
}

HostInfoRef ReadHostInfoImage(const BYTE* p, DWORD length) {
  if (TooShort(length, kHostInfoSize)) return nullptr;
  HostInfoRef h = NewHostInfo();
  if (!h) return nullptr;
  std::memcpy(h->computerName, p + 4, 15);
  h->versionValid = p[20];
  h->majorVersion = GetLe32(p + 21);
  h->minorVersion = GetLe32(p + 25);
  h->buildNumber = GetLe32(p + 29);
  h->platformId = GetLe32(p + 33);
  return h;
}

namespace {

TraceTime ReadTime(const BYTE* p) {
  return TraceTime{GetLe16(p), GetLe16(p + 2), GetLe16(p + 4), GetLe16(p + 6)};
}

// A frame record of n bytes; the bytes present in the payload are copied,
// the rest stay zero.
TraceRecord* FrameWithData(WORD n, const BYTE* data, std::size_t available) {
  TraceRecord* r = AllocTraceRecord(kTraceFrame, n);
  if (!r) return nullptr;
  std::size_t copy = available < n ? available : n;
  if (copy) std::memcpy(TraceData(r), data, copy);
  return r;
}

AtmSnapshot ReadAtm(const BYTE* p) {
  return AtmSnapshot{GetLe32(p), p[4], GetLe16(p + 5), GetLe32(p + 7)};
}

// The 32-bit image of a trace record: next 0, size 4, kind 8, sequence 9,
// time 13, object 21, ATM block 29.
void ReadImageHeader(const BYTE* p, TraceRecord* r) {
  r->sequence = GetLe32(p + 9);
  r->frame.time = ReadTime(p + 13);
  std::memcpy(r->frame.object.bytes, p + 21, 8);
}

}  // namespace

TraceRecord* UpgradeFrameV1(const BYTE* p, DWORD length, const BoardConfig* selected) {
  if (TooShort(length, 15)) return nullptr;
  WORD n = GetLe16(p + 8);
  WORD c = GetLe16(p + 10);
  WORD code = GetLe16(p + 12);
  std::size_t available = length - 15;
  if (c < available) available = c;
  TraceRecord* r = FrameWithData(n, p + 15, available);
  if (!r) return nullptr;
  r->frame.time = ReadTime(p);
  r->frame.frameLength = n;
  BYTE* a = r->frame.object.bytes;
  DWORD type = selected ? selected->boardType : 0;
  switch (type) {
    case 0x300: case 0x9000: case 0x9002: case 0x9004: case 0x9006: case 0x9010: case 0x9012: {
      BYTE low = code & 0x3F;
      a[0] = 0x10;
      a[2] = static_cast<BYTE>((code >> 6) + 1);
      if (low == 0) {
        a[1] = 1;
        a[3] = 1;
      } else if (low == 1) {
        a[1] = 1;
        a[3] = 2;
      } else if (low < 32) {
        a[1] = 2;
        a[3] = low >> 1;
        a[4] = (code & 1) ? 2 : 1;
      } else {
        a[1] = 1;
        a[3] = 7;
      }
      break;
    }
    case 0x1C:
    case 0x9008:
      a[0] = 0x19;
      a[1] = 2;
      a[2] = (code & 1) ? 3 : 1;
      a[3] = static_cast<BYTE>((code >> 1) + 1);
      break;
    default:
      break;
  }
  return r;
}

TraceRecord* UpgradeFrameShort(const BYTE* p, DWORD length) {
  if (TooShort(length, 31)) return nullptr;
  WORD n = GetLe16(p + 29);
  TraceRecord* r = FrameWithData(n, p + 31, length - 31);
  if (!r) return nullptr;
  ReadImageHeader(p, r);
  r->frame.frameLength = n;
  return r;
}

TraceRecord* UpgradeFrameV41(const BYTE* p, DWORD length) {
  if (TooShort(length, 42)) return nullptr;
  WORD n = GetLe16(p + 40);
  TraceRecord* r = FrameWithData(n, p + 42, length - 42);
  if (!r) return nullptr;
  ReadImageHeader(p, r);
  r->frame.atm = ReadAtm(p + 29);
  r->frame.frameLength = n;
  return r;
}

TraceRecord* ReadTraceImage(const BYTE* p, DWORD length) {
  if (TooShort(length, 9)) return nullptr;
  if (p[8] == kTraceFrame) {
    if (TooShort(length, 44)) return nullptr;
    WORD n = GetLe16(p + 42);
    TraceRecord* r = FrameWithData(n, p + 44, length - 44);
    if (!r) return nullptr;
    ReadImageHeader(p, r);
    r->frame.atm = ReadAtm(p + 29);
    r->frame.frameLength = GetLe16(p + 40);
    return r;
  }
  if (p[8] == kTraceEvent) {
    if (TooShort(length, 23)) return nullptr;
    TraceRecord* r = AllocTraceRecord(kTraceEvent, 0);
    if (!r) return nullptr;
    r->sequence = GetLe32(p + 9);
    r->event.code = GetLe16(p + 13);
    r->event.a = GetLe32(p + 15);
    r->event.b = GetLe32(p + 19);
    return r;
  }
  // The trace list holds frames and events only.
  SetEngineError(kErrLogRead);
  return nullptr;
}

DWORD UpgradeEventObjectId(DWORD v) {
  DWORD out = (((v >> 4) & 0xF) + 1) | ((((v >> 8) & 0xF) + 1) << 8);
  if ((v & 0x0C) == 4) out |= (((v >> 12) & 0x1F) + 1) << 16;
  return out;
}

}  // namespace orb::logfile
