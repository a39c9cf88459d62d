#include "capture/discovery.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "bytes/bytes.h"
#include "decode/atm_table.h"
#include "engine/atm_snapshots.h"
#include "enginetypes/engine_codes.h"
#include "enginetypes/engine_error.h"
#include "enginetypes/engine_link.h"
#include "capture/switching.h"
#include "model/config_store.h"

namespace orb::analyzer {

namespace {

enum : DWORD {
  kStepPresent = 0x1,
  kStepAbsent = 0x2,
  // Channelised class.
  kChanLineCountKnown = 0x80000000,
  kChanGroupTotalKnown = 0x40000000,
  kChanMasksDone = 0x20000000,
  kChanRatesDone = 0x10000000,
  // Digital modems.
  kModemDciAnswered = 0x80000000,
  kModemDci = 0x40000000,
};

constexpr DWORD kLineDiscovered = 0x100;

struct ClassState {
  DWORD flags = 0;
  BYTE linesFound = 0;
  BYTE nextPort = 1;
  LineRecord* current = nullptr;
  // Channelised.
  DWORD lineCount = 0;
  DWORD groupTotal = 0;
  BYTE groupsPerLine = 0;
  BYTE lineNumber = 1;
  BYTE groupNumber = 1;
  // HDLC.
  BYTE portCount = 0;
};

enum StepIndex { kStepAtm, kStepChannelised, kStepSr, kStepHdlc, kStepModems, kStepCount };

struct Discovery {
  BoardConfig* building = nullptr;
  ClassState classes[kStepCount];
  bool done[kStepCount] = {};
};

Discovery& D() {
  static Discovery d;
  return d;
}

ClassState& Atm() { return D().classes[kStepAtm]; }
ClassState& Chan() { return D().classes[kStepChannelised]; }
ClassState& Sr() { return D().classes[kStepSr]; }
ClassState& Hdlc() { return D().classes[kStepHdlc]; }
ClassState& Modems() { return D().classes[kStepModems]; }

using orb::bytes::GetBe16;
using orb::bytes::GetBe32;

// The data's first u32, 0 when shorter.
DWORD FirstU32(const BYTE* data, WORD length) { return length >= 4 ? GetBe32(data) : 0; }

bool Matches(const ObjectAddress& a, std::initializer_list<BYTE> prefix) {
  std::size_t i = 0;
  for (BYTE b : prefix) {
    if (a.bytes[i++] != b) return false;
  }
  return true;
}

BOOL GetVar(std::initializer_list<BYTE> bytes) {
  ObjectAddress a{};
  std::size_t i = 0;
  for (BYTE b : bytes) a.bytes[i++] = b;
  return SendEnginePrimitive(SVR_GET_VAR, &a);
}

void AccessError(DWORD error, DWORD detail) { PostEngineRequest(REQ_ACCESS_ERROR, error, detail); }

void FreeBuilding() {
  FreeBoardConfig(D().building);
  D().building = nullptr;
}

struct DefaultLines {
  std::initializer_list<DWORD> types;
  std::initializer_list<BYTE> lines;
};

const DefaultLines kDefaultLines[] = {
    {{0x001C}, {0x45}},
    {{0x0111, 0x0200, 0x9008}, {0x44}},
    {{0x0141, 0x9002, 0x9003}, {0x81, 0x81, 0x81, 0x81}},
    {{0x0201, 0x900C}, {0x44, 0x81}},
    {{0x0204, 0x0300}, {0x81}},
    {{0x0301, 0x0303}, {0x82}},
    {{0x9000, 0x9001}, {0x81, 0x81}},
    {{0x9004}, {0x82, 0x82}},
    {{0x9006, 0x9007}, {0x82, 0x82, 0x82, 0x82}},
    {{0x900E}, {0x44, 0x82}},
    {{0x9010, 0x9011}, {0x03}},
    {{0x9012, 0x9013, 0x9052, 0x9053, 0x9057}, {0x03, 0x03}},
    {{0x9022, 0x9023}, {0x81, 0x81, 0x81, 0x81, 0x20}},
    {{0x9027}, {0x82, 0x82, 0x82, 0x82, 0x20}},
    {{0x9031}, {0x03, 0x20}},
    {{0x9033}, {0x03, 0x03, 0x20}},
};

// A new configuration of these line types, being built.
BOOL CreateBoardConfig(std::initializer_list<BYTE> types) {
  FreeBuilding();
  BoardConfig* c = AllocBoardConfig(static_cast<BYTE>(types.size()));
  if (!c) return 0;
  DWORD configured = GetReceiveBoardType();
  BYTE srPort = 1;
  BYTE hdlcPort = 1;
  BYTE i = 0;
  for (BYTE type : types) {
    LineRecord* l = &Lines(c)[i];
    l->type = type;
    l->index = i++;
    switch (type) {
      case 0x03:
        c->features |= kFeatureT1E1;
        SetLineDword(l, kStatusColourOffset, 0x0000FF);
        SetLineDword(l, kStatusBackColourOffset, 0xFFFFFF);
        break;
      case 0x20:
        c->features |= kFeatureModems;
        l->channelCount = kMaxChannels;
        break;
      case 0x44:
      case 0x45:
        c->features |= kFeatureSr;
        l->channelCount = 1;
        break;
      case 0x81:
      case 0x82:
        c->features |= 0x0120;
        l->channelCount = 3;
        break;
      default: break;
    }
    if (configured == kNoBoardType) continue;
    InitChannels(l);
    BYTE cls = l->Class();
    if (cls == kClassModem || cls == kClassSr || cls == kClassHdlc) {
      l->flags |= kLineDiscovered;
      if (cls == kClassSr) {
        l->port = srPort++;
        l->interfaceCode = 3;
      } else if (cls == kClassHdlc) {
        l->port = hdlcPort++;
        l->interfaceCode = 3;
        c->features |= kFeaturePortMap;
      }
    }
  }
  D().building = c;
  return 1;
}

void DiscoverNextLine();
void RunDiscoverySteps();

void LineDiscovered(LineRecord* line) {
  line->flags |= kLineDiscovered;
  InitChannels(line);
  DiscoverNextLine();
}

BOOL SendPortMapQuery() {
  static const BYTE kQuery[4] = {0x14, 0x02, 0x00, 0x40};
  return SendEnginePrimitive(SVR_PARAMETERS, nullptr, 0, kQuery, 4, 0x10);
}

// Sends the query of one line; 0 when none goes out for it.
BOOL DiscoverLine(LineRecord* line) {
  switch (line->Kind()) {
    case 0:
      if (Modems().flags & kStepAbsent) return 0;
      return GetVar({0x22, 9, 6, 4});
    case 1:
    case 2: return SendPortMapQuery();
    case 3:
      // ATM first: a port that answers with connections makes the line an
      // ATM line; a refusal ends the search for ATM ports.
      if (!(EngineAtmTable().StepFlags() & ATM_STEP_NO_MORE_PORTS) && Atm().current != line) {
        Atm().current = line;
        if (EngineAtmTable().QueryAtmPort(reinterpret_cast<::LineRecord*>(line), EngineAtmTable().NextPort())) {
          return 1;
        }
      }
      if (!(Chan().flags & kStepAbsent) && Chan().current != line) {
        Chan().current = line;
        return GetVar({0x23, 4, 3, 2, 1, 2, Chan().nextPort});
      }
      return SendPortMapQuery();
    case 4:
    case 5:
      if (Sr().flags & kStepAbsent) return 0;
      Sr().current = line;
      return GetVar({0x19, 2, 14, Sr().nextPort});
    default: return 0;
  }
}

// The first line not discovered is asked about. A line that no query can
// be sent for (its class absent, or the send failed) is left as it is and
// the next one is taken, so that discovery never waits for an answer that
// cannot come.
void DiscoverNextLine() {
  BoardConfig* c = D().building;
  if (!c) return;
  for (BYTE i = 0; i < c->lineCount; ++i) {
    LineRecord* l = &Lines(c)[i];
    if (l->flags & kLineDiscovered) continue;
    if (DiscoverLine(l)) return;
    l->flags |= kLineDiscovered;
    InitChannels(l);
  }
  RunDiscoverySteps();
}

LineRecord* ChannelisedLine(BYTE port) {
  BoardConfig* c = D().building;
  for (BYTE i = 0; c && i < c->lineCount; ++i) {
    LineRecord* l = &Lines(c)[i];
    if (l->Class() == kClassChannelised && l->port == port) return l;
  }
  return nullptr;
}

// The channel group walk; 0 when a query was sent.
BOOL StartChannelised() {
  ClassState& s = Chan();
  if (!(s.flags & kStepPresent)) return 1;
  if (!(s.flags & kChanLineCountKnown)) return !GetVar({0x23, 4, 2, 1});
  if (s.lineCount == 0 || s.lineCount > 255) return 1;  // no channelised line: nothing to walk
  if (!(s.flags & kChanGroupTotalKnown)) return !GetVar({0x23, 4, 2, 3});
  if (s.groupsPerLine == 0) return 1;
  BYTE sub = (s.flags & kChanMasksDone) ? 3 : 2;
  if (s.flags & kChanRatesDone) return 1;
  return !GetVar({0x23, 4, 2, 4, 1, sub, s.lineNumber, s.groupNumber});
}

// The modems' Device Control Interface; 0 when a query was sent.
BOOL StartModems() {
  ClassState& s = Modems();
  if (!(s.flags & kStepPresent) || (s.flags & kModemDciAnswered)) return 1;
  return !GetVar({0x22, 9, 6, 12, 1, 2, 1});
}

void RunDiscoverySteps() {
  Discovery& d = D();
  if (!d.building) return;
  for (int i = 0; i < kStepCount; ++i) {
    if (d.done[i]) continue;
    BOOL finished = 1;
    if (i == kStepAtm) finished = EngineAtmTable().StartAtmDiscovery();
    if (i == kStepChannelised) finished = StartChannelised();
    if (i == kStepModems) finished = StartModems();
    if (!finished) return;
    d.done[i] = true;
  }
  // Complete: it becomes the live configuration.
  BoardConfig* c = d.building;
  d.building = nullptr;
  SetLiveBoardConfig(MakeBoardConfigRef(c));
  PostEngineRequest(REQ_DISCOVERY_DONE, 0, reinterpret_cast<ULONG_PTR>(c));
}

// Moves the channel group walk to the next group, or ends its pass.
void NextGroup() {
  ClassState& s = Chan();
  if (++s.groupNumber > s.groupsPerLine) {
    s.groupNumber = 1;
    if (++s.lineNumber > s.lineCount) {
      s.lineNumber = 1;
      s.flags |= (s.flags & kChanMasksDone) ? kChanRatesDone : kChanMasksDone;
    }
  }
}

void OnAdapterVarAnswer(const ObjectAddress& a, const BYTE* data, WORD length, DWORD ok) {
  if (a.bytes[1] != 1) return;
  WORD adapter = static_cast<WORD>(GetReceiveFlags() & 0xFFFF);
  DWORD configured = GetReceiveBoardType();
  if (ok) {
    DWORD type = FirstU32(data, length);
    if (!CreateDefaultLines(type, adapter)) {
      AccessError(GetEngineError(), type);
      return;
    }
    DiscoverNextLine();
  } else if (configured == kNoBoardType) {
    AccessError(kErrBoardTypeUnknown, FirstU32(data, length));
  } else if (!CreateDefaultLines(configured, adapter)) {
    AccessError(GetEngineError(), configured);
  } else {
    DiscoverNextLine();
  }
}

void OnChannelisedVarAnswer(const ObjectAddress& a, const BYTE* data, WORD length, DWORD ok) {
  ClassState& s = Chan();
  BoardConfig* c = D().building;
  if (!c) return;
  if (Matches(a, {0x23, 4, 3, 2, 1, 2})) {
    if (!ok) {
      s.flags |= kStepAbsent;
      DiscoverNextLine();
      return;
    }
    if (!(s.flags & kStepPresent)) c->features |= kFeatureChannelised;
    s.flags |= kStepPresent;
    if (length < 2 || !s.current) {
      // Nothing to learn of the line: it is left as it is.
      if (s.current) LineDiscovered(s.current);
      return;
    }
    if (GetBe16(data) > 3) {
      ++s.linesFound;
      s.current->port = a.bytes[6];
      s.current->type = kClassChannelised | (s.current->type & 0x0F);
      s.current->interfaceCode = data[1];
      GetVar({0x23, 4, 2, 2, 1, 3, a.bytes[6]});
    } else {
      DiscoverNextLine();
    }
  } else if (Matches(a, {0x23, 4, 2, 2, 1, 3})) {
    if (!s.current) return;
    if (ok && length >= 1 && data[0] == 1) {
      SetAlarmFlags(s.current, AlarmFlags(s.current) | kAlarmE1);
      s.current->channelCount = 31;
    }
    ++s.nextPort;
    LineDiscovered(s.current);
  } else if (Matches(a, {0x23, 4, 2, 1})) {
    s.lineCount = ok ? FirstU32(data, length) : 0;
    s.flags |= kChanLineCountKnown;
    for (BYTE i = 0; i < c->lineCount; ++i) {
      if (Lines(c)[i].Class() == kClassChannelised) Lines(c)[i].channelCount = 0;
    }
    RunDiscoverySteps();
  } else if (Matches(a, {0x23, 4, 2, 3})) {
    s.groupTotal = ok ? FirstU32(data, length) : 0;
    DWORD perLine = s.lineCount ? s.groupTotal / s.lineCount : 0;
    s.groupsPerLine = static_cast<BYTE>(perLine > kMaxChannels ? kMaxChannels : perLine);
    s.lineNumber = s.groupNumber = 1;
    s.flags |= kChanGroupTotalKnown;
    RunDiscoverySteps();
  } else if (Matches(a, {0x23, 4, 2, 4, 1, 2})) {
    LineRecord* l = ChannelisedLine(a.bytes[6]);
    if (!l) {
      s.flags |= kChanMasksDone | kChanRatesDone;  // the walk ends
    } else if (l->channelCount < kMaxChannels) {
      DWORD mask = ok ? FirstU32(data, length) : 0;
      ChannelRecord* ch = &l->channels[l->channelCount];
      ch->rate = 0;
      if (mask) {
        ch->channelId = a.bytes[7];
        ch->lineIndex = l->index;
        ch->rate = static_cast<WORD>(__builtin_popcount(mask));
        ++l->channelCount;
      }
      NextGroup();
    } else {
      NextGroup();
    }
    RunDiscoverySteps();
  } else if (Matches(a, {0x23, 4, 2, 4, 1, 3})) {
    LineRecord* l = ChannelisedLine(a.bytes[6]);
    ChannelRecord* ch = l ? FindChannelById(l, a.bytes[7]) : nullptr;
    if (ch) {
      BYTE kind = ok && length >= 1 ? data[0] : 0;
      ch->rate = static_cast<WORD>(kind == 1 ? ch->rate * 56 : kind == 2 ? ch->rate * 64 : 0);
    }
    NextGroup();
    RunDiscoverySteps();
  }
}

void OnModemVarAnswer(const ObjectAddress& a, const BYTE* data, WORD length, DWORD ok) {
  if (Matches(a, {0x22, 9, 6, 11})) {
    OnRs232StateAnswer(a, data, length, ok);  // after an RS-232 watch was switched on
    return;
  }
  ClassState& s = Modems();
  BoardConfig* c = D().building;
  if (!c) return;
  if (Matches(a, {0x22, 9, 6, 4})) {
    LineRecord* last = &Lines(c)[c->lineCount - 1];
    if (!ok) {
      s.flags |= kStepAbsent;
      DiscoverNextLine();
      return;
    }
    c->features |= kFeatureModems;
    s.flags |= kStepPresent;
    BYTE n = length >= 2 ? data[1] : 0;
    if (n > kMaxChannels) {
      AccessError(EngineError(kErrTooManyModems, n), 0);
      FreeBuilding();
      return;
    }
    last->channelCount = n;
    LineDiscovered(last);
  } else if (Matches(a, {0x22, 9, 6, 12, 1, 2, 1})) {
    for (BYTE i = 0; i < c->lineCount; ++i) {
      LineRecord* l = &Lines(c)[i];
      if (l->Class() != kClassModem) continue;
      l->modemFlags = ok ? (l->modemFlags | 1) : (l->modemFlags & ~DWORD{1});
    }
    s.flags = (ok ? (s.flags | kModemDci) : (s.flags & ~DWORD{kModemDci})) | kModemDciAnswered;
    RunDiscoverySteps();
  }
}

void OnSrVarAnswer(const ObjectAddress& a, const BYTE*, WORD, DWORD ok) {
  ClassState& s = Sr();
  if (!D().building || !Matches(a, {0x19, 2, 14})) return;
  if (!ok) {
    s.flags |= kStepAbsent;
    DiscoverNextLine();
    return;
  }
  s.flags |= kStepPresent;
  if (D().done[kStepSr] || !s.current) return;
  ++s.nextPort;
  ++s.linesFound;
  s.current->port = a.bytes[3];
  s.current->interfaceCode = 3;
  LineDiscovered(s.current);
}

BOOL BadPortMap(DWORD value, DWORD check) {
  SetEngineError(EngineError(kErrBadPortMap, value * 256 + check));
  return 0;
}


// The ATM connection table's view of the analyzer: its queries and signal
// requests go to the board through the receive thread's client, its
// requests to the engine, and the ATM lines it finds into the configuration
// being discovered.
class EngineAtmHost final : public ::AtmHost {
 public:
  BOOL SendGetVar(const BYTE address[8]) override { return Send(SVR_GET_VAR, address, 0); }
  BOOL SendSignalOn(const BYTE address[8], BYTE mode) override { return Send(SVR_SIGNAL_ON, address, mode); }
  BOOL SendSignalOff(const BYTE address[8]) override { return Send(SVR_SIGNAL_OFF, address, 0); }
  void PostRequest(WORD code, DWORD a, DWORD b) override { PostEngineRequest(code, a, b); }
  // The configuration being discovered counts: the table's answers arrive
  // while it is built, before it becomes the live one.
  BOOL HasLiveConfig() override { return D().building != nullptr || GetLiveBoardConfig() != nullptr; }
  void MarkBoardHasAtm() override {
    if (D().building) D().building->features |= kFeatureAtm;
  }
  void MakeAtmPortLine(::LineRecord* given, BYTE port, BYTE interfaceByte) override {
    BoardConfig* c = D().building;
    auto* line = reinterpret_cast<LineRecord*>(given);
    if (!c || line < Lines(c) || line >= Lines(c) + c->lineCount) return;
    line->type = static_cast<BYTE>(kClassAtm | line->Kind());
    line->port = port;
    line->interfaceCode = interfaceByte;
    line->channelCount = 1;
    LineDiscovered(line);
  }
  void ContinueLineDiscovery() override { DiscoverNextLine(); }
  void RunRemainingDiscoverySteps() override { RunDiscoverySteps(); }

 private:
  static BOOL Send(WORD code, const BYTE address[8], BYTE mode) {
    ObjectAddress a{};
    std::memcpy(a.bytes, address, sizeof a.bytes);
    return SendEnginePrimitive(code, &a, mode);
  }
};

EngineAtmHost gAtmHost;
::AtmConnectionTable gAtmTable(gAtmHost);

BOOL OnAtmSignal(const ObjectAddress& address, const BYTE* data, WORD length) {
  return gAtmTable.OnAtmStateSignal(address.bytes, FrameReader(data, length));
}

}  // namespace

::AtmConnectionTable& EngineAtmTable() { return gAtmTable; }

BOOL CreateDefaultLines(DWORD boardType, WORD boardNumber) {
  for (const DefaultLines& d : kDefaultLines) {
    for (DWORD t : d.types) {
      if (t != boardType) continue;
      if (!CreateBoardConfig(d.lines)) return 0;
      BoardConfig* c = D().building;
      c->boardType = boardType;
      c->boardNumber = boardNumber;
      c->features |= boardType == 0x9052 ? kFeatureBoard9052 : kFeatureKnownBoard;
      return 1;
    }
  }
  FreeBuilding();
  SetEngineError(EngineError(kErrNoDefaultLines, boardType));
  return 0;
}

BoardConfig* DiscoveryConfig() { return D().building; }

void ResetDiscoverySteps() {
  Discovery& d = D();
  FreeBuilding();
  for (int i = 0; i < kStepCount; ++i) {
    d.classes[i] = ClassState{};
    d.done[i] = false;
  }
  gAtmTable.ResetAtmTable();
}

void OnDiscoveryVarAnswer(const ObjectAddress& address, const BYTE* data, WORD length, DWORD ok) {
  switch (address.bytes[0]) {
    case 0x7F: OnAdapterVarAnswer(address, data, length, ok); break;
    case 0x23: OnChannelisedVarAnswer(address, data, length, ok); break;
    case 0x22: OnModemVarAnswer(address, data, length, ok); break;
    case 0x19: OnSrVarAnswer(address, data, length, ok); break;
    case 0x24: gAtmTable.OnAtmVarAnswer(address.bytes, FrameReader(data, length), ok); break;
    default: break;
  }
}

BOOL OnPortMap(const BYTE* data, WORD length) {
  BoardConfig* c = D().building;
  if (!c) {
    SetEngineError(kErrNoBoardConfig);
    return 0;
  }
  if (!data || length == 0) {
    SetEngineError(EngineError(kErrBadArgument, 1));
    return 0;
  }
  // The records {tag, length, value}; one that runs past the data ends the list.
  std::size_t at = 0;
  auto next = [&](BYTE* tag, const BYTE** value, BYTE* size) {
    if (at + 2 > length || at + 2 + data[at + 1] > length) return false;
    *tag = data[at];
    *size = data[at + 1];
    *value = data + at + 2;
    at += 2 + std::size_t{*size};
    return true;
  };
  BYTE tag = 0, size = 0;
  const BYTE* v = nullptr;
  if (!next(&tag, &v, &size) || tag != 0x21 || size < 1) return BadPortMap(tag, 1);
  BYTE count = v[0] & 7;
  if (count > c->lineCount) return BadPortMap(count, 2);
  for (BYTE n = 0; n < count; ++n) {
    LineRecord* line = nullptr;
    for (BYTE i = 0; i < c->lineCount && !line; ++i) {
      LineRecord* l = &Lines(c)[i];
      BYTE cls = l->Class();
      if (l->Kind() >= 1 && l->Kind() <= 3 && (cls == 0 || cls == kClassHdlc) && !(l->flags & kLineDiscovered)) {
        line = l;
      }
    }
    if (!line) return BadPortMap(n, 2);
    if (!next(&tag, &v, &size) || tag != 0x22 || size < 6) break;
    BYTE p = v[0] & 7;
    if (p >= count) return BadPortMap(p, 3);
    if (p >= c->lineCount) return BadPortMap(p, 4);
    BYTE iface = v[1] & 7;
    line->interfaceCode = iface <= 3 ? static_cast<BYTE>(iface + 1) : 0;
    switch ((v[2] & 0x70) >> 4) {
      case 0:
      case 1:
      case 2:
      case 7:
        line->type = 0x81;
        line->channelCount = 3;
        break;
      case 4:
        line->type = 0x82;
        line->channelCount = 3;
        break;
      case 3:
        line->type = 0x83;
        if (v[3] & 0x40) {
          line->channelCount = 24;
        } else {
          line->channelCount = 31;
          SetAlarmFlags(line, AlarmFlags(line) | kAlarmE1);
        }
        break;
      default:
        line->type = 0x80;
        line->channelCount = 0;
        break;
    }
    line->flags |= kLineDiscovered;
    line->port = static_cast<BYTE>(p + 1);
    InitChannels(line);
    int skip = (v[4] & 3) + (v[5] & 7);
    for (int k = 0; k < skip && next(&tag, &v, &size); ++k) {
    }
  }
  c->features |= kFeaturePortMap;
  Hdlc().flags |= kStepPresent;
  Hdlc().portCount = count;
  DiscoverNextLine();
  return 1;
}

void UseLineDiscovery() {
  ReceiveHandlers h{};
  h.varAnswer = &OnDiscoveryVarAnswer;
  h.signalAnswer = &OnSignalAnswer;
  h.portMap = &OnPortMap;
  h.atmSignal = &OnAtmSignal;
  h.resetDiscovery = &ResetDiscoverySteps;
  SetReceiveHandlers(h);
  UseAtmConnectionTable(&gAtmTable);
}

}  // namespace orb::analyzer
