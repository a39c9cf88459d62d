#include <cstdlib>
#include <cstring>

#include "bytes/bytes.h"
#include "enginetypes/engine_codes.h"
#include "enginetypes/engine_error.h"
#include "enginetypes/engine_link.h"
#include "log_io.h"
#include "logfile/log_file.h"
#include "logfile/tlv_buffer.h"
#include "model/config_store.h"

namespace orb::logfile {

using orb::bytes::GetLe16;
using orb::bytes::GetLe32;

using namespace orb::analyzer;

namespace {

// --- TLV callbacks ---------------------------------------------------------------

BYTE U8(WORD length, const BYTE* v) { return length == 1 ? v[0] : 0; }
WORD U16(WORD length, const BYTE* v) { return length == 2 ? GetLe16(v) : 0; }
DWORD U32(WORD length, const BYTE* v) { return length == 4 ? GetLe32(v) : 0; }

// Marks the record being read as corrupt: an index or count beyond its table.
BOOL Corrupt() {
  SetEngineError(kErrLogRead);
  return 0;
}

struct ConfigState {
  BoardConfig* config = nullptr;
  LineRecord* line = nullptr;
  ChannelRecord* channel = nullptr;
};

int SlotsOf(const LineRecord* l) { return l->Kind() == kKindT1E1 ? 31 : kMaxChannels; }

BOOL ReadChannelItem(BYTE tag, WORD length, const BYTE* v, void** context) {
  auto* s = static_cast<ConfigState*>(*context);
  if (tag >= 18 && tag <= 34) tag = static_cast<BYTE>(tag - 17);
  ChannelRecord* c = s->channel;
  switch (tag) {
    case 1: {
      BYTE index = U8(length, v);
      if (index >= SlotsOf(s->line)) return Corrupt();
      s->channel = c = &s->line->channels[index];
      c->index = index;
      break;
    }
    case 2: c->kind = U8(length, v); break;
    case 3: c->flags = U32(length, v); break;
    case 4: c->channelId = U8(length, v); break;
    case 5: c->sendColour = U32(length, v); break;
    case 6: c->receiveColour = U32(length, v); break;
    case 7: c->backColour = U32(length, v); break;
    case 8: c->protocol = U8(length, v); break;
    case 9: c->watchSize = U16(length, v); break;
    case 10: c->charset = U8(length, v); break;
    case 11: c->rate = U16(length, v); break;
    case 12: c->rs232Colour = U32(length, v); break;
    case 13: c->rs232BackColour = U32(length, v); break;
    case 14: c->lastRs232 = U8(length, v); break;
    case 15: c->dciSendColour = U32(length, v); break;
    case 16: c->dciReceiveColour = U32(length, v); break;
    case 17: c->dciBackColour = U32(length, v); break;
    default: break;
  }
  return 1;
}

BOOL ReadLineItem(BYTE tag, WORD length, const BYTE* v, void** context) {
  auto* s = static_cast<ConfigState*>(*context);
  if (!s->line) return Corrupt();  // a configuration without lines has no line items
  if (tag >= 7 && tag <= 12) tag = static_cast<BYTE>(tag - 6);
  if (tag >= 19 && tag <= 22) tag = static_cast<BYTE>(tag - 5);
  LineRecord* l = s->line;
  switch (tag) {
    case 1: {
      BYTE index = U8(length, v);
      if (index >= s->config->lineCount) return Corrupt();
      s->line = l = &Lines(s->config)[index];
      l->index = index;
      break;
    }
    case 2: l->type = U8(length, v); break;
    case 3: l->flags = U32(length, v); break;
    case 4: l->port = U8(length, v); break;
    case 5: l->interfaceCode = U8(length, v); break;
    case 6: {
      BYTE count = U8(length, v);
      if (count > kMaxChannels) return Corrupt();
      l->channelCount = count;
      break;
    }
    case 13:
    case 18: {
      s->channel = &l->channels[0];
      TlvBuffer list;
      TlvAttach(&list, v, length);
      if (!TlvWalk(&list, ReadChannelItem, s)) return 0;
      s->channel->lineIndex = l->index;
      break;
    }
    case 14: SetAlarmFlags(l, U32(length, v)); break;
    case 15: SetLineDword(l, kStatusColourOffset, U32(length, v)); break;
    case 16: SetLineDword(l, kStatusBackColourOffset, U32(length, v)); break;
    case 17: SetLastAlarmByte(l, U8(length, v)); break;
    case 23: l->modemFlags = U32(length, v); break;
    default: break;
  }
  return 1;
}

BOOL ReadBoardConfigItem(BYTE tag, WORD length, const BYTE* v, void** context) {
  auto* s = static_cast<ConfigState*>(*context);
  BoardConfig* c = s->config;
  if (!c) {
    if (tag != 5) return 0;
    s->config = AllocBoardConfig(U8(length, v));
    return s->config != nullptr;
  }
  switch (tag) {
    case 1: c->boardNumber = U16(length, v); break;
    case 2: c->version = U16(length, v); break;
    case 3: c->boardType = U32(length, v); break;
    case 4: c->features = U32(length, v); break;
    case 6: {
      s->line = c->lineCount ? &Lines(c)[0] : nullptr;
      TlvBuffer list;
      TlvAttach(&list, v, length);
      if (!TlvWalk(&list, ReadLineItem, s)) return 0;
      break;
    }
    default: break;
  }
  return 1;
}

// Frame and event lists fill the record their context holds, carved from
// the replay's arena.
struct RecordState {
  TraceRecordArena* arena;
  TraceRecord* record = nullptr;
};

BOOL ReadFrameItem(BYTE tag, WORD length, const BYTE* v, void** context) {
  auto* s = static_cast<RecordState*>(*context);
  TraceRecord*& r = s->record;
  if (!r) {
    if (tag != 4) return 0;
    r = s->arena->Alloc(kTraceFrame, U16(length, v));
    return r != nullptr;
  }
  TraceFrameFields& f = r->frame;
  switch (tag) {
    case 1:
      f.time = length == 8 ? TraceTime{GetLe16(v), GetLe16(v + 2), GetLe16(v + 4), GetLe16(v + 6)}
                           : TraceTime{};
      break;
    case 2:
      if (length == 8) {
        std::memcpy(f.object.bytes, v, 8);
      } else {
        f.object = ObjectAddress{};
      }
      break;
    case 3: f.frameLength = U16(length, v); break;
    case 5: {
      // The bytes given, never more than the record holds; a short item
      // leaves the rest zero.
      WORD n = length < f.storedLength ? length : f.storedLength;
      if (n) std::memcpy(TraceData(r), v, n);
      break;
    }
    case 6: f.atm.state = U32(length, v); break;
    case 7: f.atm.port = U8(length, v); break;
    case 8: f.atm.vpi = U16(length, v); break;
    case 9: f.atm.vci = U32(length, v); break;
    default: break;
  }
  return 1;
}

BOOL ReadEventItem(BYTE tag, WORD length, const BYTE* v, void** context) {
  auto* s = static_cast<RecordState*>(*context);
  TraceRecord*& r = s->record;
  if (!r && !(r = s->arena->Alloc(kTraceEvent, 0))) return 0;
  switch (tag) {
    case 1: r->event.code = U16(length, v); break;
    case 2: r->event.a = U32(length, v); break;
    case 3: r->event.b = U32(length, v); break;
    default: break;
  }
  return 1;
}

struct HostState {
  HostInfoRef host;
};

BOOL ReadHostInfoItem(BYTE tag, WORD length, const BYTE* v, void** context) {
  auto* s = static_cast<HostState*>(*context);
  if (!s->host && !(s->host = NewHostInfo())) return 0;
  HostInfo* h = s->host.get();
  switch (tag) {
    case 1: h->versionValid = U8(length, v); break;
    case 2: {
      std::size_t n = 0;
      while (n < length && n < 15 && v[n]) ++n;
      std::memset(h->computerName, 0, sizeof h->computerName);
      std::memcpy(h->computerName, v, n);
      break;
    }
    case 3: h->majorVersion = U32(length, v); break;
    case 4: h->minorVersion = U32(length, v); break;
    case 5: h->buildNumber = U32(length, v); break;
    case 6: h->platformId = U32(length, v); break;
    default: break;
  }
  return 1;
}

// A configuration whose counts exceed what its line kinds hold is refused.
bool ConfigIsSound(const BoardConfig* c) {
  for (BYTE i = 0; i < c->lineCount; ++i) {
    const LineRecord* l = &Lines(c)[i];
    if (l->channelCount > SlotsOf(l)) return false;
  }
  return true;
}

// --- records -----------------------------------------------------------------------

struct Replay {
  TraceSink* sink;
  DWORD flags;
  BYTE major, minor;
  BYTE* payload = nullptr;
  DWORD capacity = 0;
  TraceRecordArena records;
  ~Replay() { std::free(payload); }
};

void LoadConfig(BoardConfig* c) {
  SetLoadedBoardConfig(MakeBoardConfigRef(c));
  DWORD error = GetEngineError();
  SelectBoardConfig(2);
  SetEngineError(error);
}

void LoadHost(HostInfoRef h) {
  SetLoadedHostInfo(std::move(h));
  DWORD error = GetEngineError();
  SelectHostInfo(2);
  SetEngineError(error);
}

// A converted configuration: out of memory hands on none; a short or unsound
// one ends the replay.
BOOL TakeConfig(BoardConfig* c) {
  if (!c) {
    if (EngineErrorNumber(GetEngineError()) != kErrNoMemory) return 0;
    LoadConfig(nullptr);
    return 1;
  }
  if (!ConfigIsSound(c)) {
    FreeBoardConfig(c);
    return Corrupt();
  }
  LoadConfig(c);
  return 1;
}

BOOL TakeHost(HostInfoRef h) {
  if (!h) {
    if (EngineErrorNumber(GetEngineError()) != kErrNoMemory) return 0;
    LoadHost(nullptr);
    return 1;
  }
  LoadHost(std::move(h));
  return 1;
}

BOOL RawConfig(const Replay& r, const BYTE* p, DWORD n) {
  BoardConfig* c;
  if (r.flags & kLayoutV1) {
    c = UpgradeBoardConfigV1(p, n, r.major, r.minor);
  } else if (r.flags & kLayoutV0Config) {
    c = UpgradeBoardConfigV0(p, n, r.major, r.minor);
  } else if (r.flags & kLayoutV40Config) {
    c = UpgradeBoardConfigV40(p, n);
  } else if (r.flags & kLayoutV413) {
    c = UpgradeBoardConfigV413(p, n);
  } else {
    c = ParseBoardConfigImage(p, n);
    if (!c && EngineErrorNumber(GetEngineError()) != kErrNoMemory) SetEngineError(kErrLogShortRead);
  }
  return TakeConfig(c);
}

TraceRecord* RawTrace(const Replay& r, const BYTE* p, DWORD n) {
  if (r.flags & kLayoutV1) return UpgradeFrameV1(p, n, GetSelectedBoardConfig());
  if (n > 8 && p[8] == kTraceFrame) {
    if (r.flags & kLayoutShortFrame) return UpgradeFrameShort(p, n);
    if (r.flags & kLayoutV413) return UpgradeFrameV41(p, n);
  }
  TraceRecord* t = ReadTraceImage(p, n);
  if (t && t->kind == kTraceEvent && (r.flags & kLayoutV0Config)) {
    t->event.b = UpgradeEventObjectId(t->event.b);
  }
  return t;
}

BOOL StoreReplayed(Replay& r, TraceRecord* t) {
  if (!t) return 0;
  return r.sink->Store(t);
}

BOOL HandleRecord(Replay& r, BYTE type, const BYTE* p, DWORD n) {
  TlvBuffer items;
  TlvAttach(&items, p, n);
  switch (type) {
    case kRecRawConfig: return RawConfig(r, p, n);
    case kRecRawHostInfo:
      return TakeHost((r.flags & kLayoutV1) ? UpgradeHostInfoV1(p, n) : ReadHostInfoImage(p, n));
    case kRecRawTrace: return StoreReplayed(r, RawTrace(r, p, n));
    case kRecConfig: {
      ConfigState s;
      if (!TlvWalk(&items, ReadBoardConfigItem, &s) || !s.config) {
        FreeBoardConfig(s.config);
        if (!GetEngineError()) SetEngineError(kErrLogRead);
        return 0;
      }
      return TakeConfig(s.config);
    }
    case kRecFrame:
    case kRecEvent: {
      RecordState s{&r.records};
      if (!TlvWalk(&items, type == kRecFrame ? ReadFrameItem : ReadEventItem, &s) || !s.record) {
        FreeTraceRecord(s.record);
        if (!GetEngineError()) SetEngineError(kErrLogRead);
        return 0;
      }
      return StoreReplayed(r, s.record);
    }
    case kRecHostInfo: {
      HostState s;
      if (!TlvWalk(&items, ReadHostInfoItem, &s) || !s.host) {
        if (!GetEngineError()) SetEngineError(kErrLogRead);
        return 0;
      }
      return TakeHost(std::move(s.host));
    }
    default:
      return 1;  // version text, unused and unknown types are skipped
  }
}

BOOL ReadPayload(Replay& r, DWORD length) {
  if (length > kMaxLogPayload) return Corrupt();
  if (length > io::Remaining()) {
    SetEngineError(kErrLogShortRead);
    return 0;
  }
  if (length > r.capacity) {
    void* grown = std::realloc(r.payload, length);
    if (!grown) {
      SetEngineError(kErrNoMemory);
      return 0;
    }
    r.payload = static_cast<BYTE*>(grown);
    r.capacity = length;
  }
  return io::Read(r.payload, length);
}

BOOL ReplayOpened(TraceSink* sink, DWORD flags) {
  if (!sink->Restart()) {
    CloseLogFile();
    return 0;
  }
  Replay r{sink, flags, 0, 0};
  io::Version(&r.major, &r.minor);
  for (;;) {
    SetEngineError(0);
    BYTE head[4];
    DWORD length = 0;
    do {
      if (!io::Read(head, 4)) {
        // No whole length word: the normal end of the file.
        if (EngineErrorNumber(GetEngineError()) == kErrLogShortRead) {
          CloseLogFile();
          SetEngineError(0);
          return 1;
        }
        CloseLogFile();
        return 0;
      }
      length = GetLe32(head);
    } while (length == 0);
    if (flags & kLayoutV1) length -= 1;
    BYTE type;
    if (!io::Read(&type, 1) || !ReadPayload(r, length) ||
        !HandleRecord(r, type, r.payload ? r.payload : &type, length)) {
      DWORD error = GetEngineError();
      CloseLogFile();
      SetEngineError(error);
      return 0;
    }
    if (flags & kLayoutV1) {
      BYTE trailer[4];
      DWORD error = GetEngineError();
      io::Read(trailer, 4);
      SetEngineError(error);
    }
  }
}

}  // namespace

BOOL ReplayLogFile(LPCSTR path, TraceSink* sink) {
  DWORD flags = 0;
  if (!OpenLogFile(path, 1, &flags)) return 0;
  return ReplayOpened(sink, flags);
}

BOOL ReplayLogBytes(const BYTE* bytes, std::size_t length, TraceSink* sink) {
  DWORD flags = 0;
  if (!OpenLogBytes(bytes, length, &flags)) return 0;
  return ReplayOpened(sink, flags);
}

}  // namespace orb::logfile
