// The firmware model: what ORBOS does on a board, as far as the host relies on
// it. Boots from the description block at the image's entry point, then takes
// the host-to-board slots in order and answers through the board-to-host ring.
#include <cstring>

#include "board/image.h"
#include "board/protocol.h"
#include "bytes/bytes.h"
#include "board_internal.h"
#include "lines.h"
#include "kernel/mm.h"
#include "win32/clock.h"

namespace orb::board::detail {

using namespace orb::board::proto;
using bytes::GetBe16;
using bytes::GetBe32;
using bytes::GetLe32;
using bytes::PutBe16;
using bytes::PutBe32;
using bytes::PutLe32;

namespace {

inline UCHAR LoadState(const UCHAR* p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
inline void StoreState(UCHAR* p, UCHAR v) { __atomic_store_n(p, v, __ATOMIC_SEQ_CST); }

// A server result as a refusal carries it: the signed value, big-endian.
std::vector<UCHAR> Result(SHORT value) {
  std::vector<UCHAR> v(2);
  PutBe16(v.data(), static_cast<USHORT>(value));
  return v;
}

constexpr UCHAR kZero[8] = {};

// Board modules of the host's module ids; each is the one place where its
// own services go as they are added.
class HostApiModule : public FirmwareModule {};
class WanModule : public FirmwareModule {};
class ComPortModule : public FirmwareModule {};

std::unique_ptr<FirmwareModule> MakeModule(USHORT id) {
  switch (id) {
    case REF_GT4: return std::make_unique<HostApiModule>();
    case REF_OWAN:
    case REF_OWAN2: return std::make_unique<WanModule>();
    case REF_SRD: return std::make_unique<ComPortModule>();
    default: return std::make_unique<FirmwareModule>();
  }
}

std::string NameOf(const std::vector<UCHAR>& data, size_t max) {
  std::string s;
  for (size_t i = 0; i < data.size() && i < max && data[i]; ++i) s.push_back(static_cast<char>(data[i]));
  return s;
}

}  // namespace

// One look of the processor at its work (m held through lk, given up while
// primitives go to other boards and while the host is interrupted); true
// when it did something. here: the pass runs on a thread that brought the
// board its work (a host thread that rang it, the network's thread with its
// primitive), which takes the interrupt itself when its level allows.
bool SimBoard::Pass(std::unique_lock<std::mutex>& lk, bool here) {
  ++busy;
  wake = false;
  kicked.store(false);
  bool progress = false;
  if (state == State::kRunning) {
    if (!faults.ignoreHeartbeat) {
      std::lock_guard<RegisterLock> r(regs);
      if (bellTo & kBellHeartbeat) {
        bellTo &= ~kBellHeartbeat;
        ++counters.heartbeats;
      }
    }
    progress |= TakeSlots();
    if (lines::Pending()) {  // primitives for other boards go once this one's lock is free
      lk.unlock();
      lines::Flush();
      lk.lock();
    }
    bool signal = FlushOutbound();
    progress |= signal;
    if (signal && [&] {
          std::lock_guard<RegisterLock> r(regs);
          return Asserted();
        }()) {
      lk.unlock();
      if (here) {
        orb::kernel::TakeInterrupt(res.vector);
      } else {
        orb::kernel::SignalInterrupt(res.vector);
      }
      lk.lock();
    }
  }
  --busy;
  idle.notify_all();
  return progress;
}

void SimBoard::Run() {
  std::unique_lock<std::mutex> lk(m);
  while (!stop) {
    bool progress = Pass(lk, false);
    if (progress || wake || stop || kicked.load()) continue;
    if (state == State::kRunning && !out.empty()) {
      std::uint64_t due = out.front().due;
      if (due > orb::clk::Now()) {
        Doze(lk, due);
      } else {
        // The host has not yet given back a board-to-host slot: the firmware
        // watches the slot, woken by the host's next write into the window
        // (the slot is looked at again once the watch is set, so that a
        // write just before it is not missed).
        awaitingSlot = true;
        const UCHAR st = LoadState(&ram[kBoardToHostRing + b2hWrite * kSlotSize + kSlotState]);
        if (st != kSlotTaken && st != kSlotFree) Doze(lk);
        awaitingSlot = false;
      }
    } else {
      Doze(lk);
    }
  }
}

namespace {
// Set while this thread runs a board's pass for the host (AnswerAtOnce):
// a bell rung meanwhile goes to the processor's own thread.
thread_local bool t_answering = false;
}  // namespace

bool SimBoard::AnswerAtOnce() {
  if (t_answering || KeGetCurrentIrql() != PASSIVE_LEVEL) return false;
  std::unique_lock<std::mutex> lk(m, std::try_to_lock);
  // Busy: its own thread is at work, and looks at the bell before it sleeps.
  if (!lk.owns_lock() || !asleep.load() || busy != 0 || stop || state != State::kRunning) return false;
  t_answering = true;
  // A pass that did something is followed by one more look, as on the
  // processor's own thread; a third is left to that thread.
  bool more = Pass(lk, true);
  if (more && !stop) more = Pass(lk, true);
  t_answering = false;
  // What waits on the clock or on the host (answers not yet due, a full
  // ring) is the processor's own thread's to watch.
  if (more || stop || wake || kicked.load() || !out.empty()) {
    wake = true;
    lk.unlock();
    cv.notify_all();
  }
  return true;
}

bool SimBoard::ClaimIdle() {
  if (!asleep.load() || busy != 0 || stop || state != State::kRunning) return false;
  ++busy;
  return true;
}

void SimBoard::RunClaimed() {
  std::unique_lock<std::mutex> lk(m);
  --busy;  // the claim becomes the pass's own
  // As on the processor's own thread: a pass that did something is followed
  // by one more look; a third, and what waits on the clock or on the host,
  // are that thread's. The interrupt the pass raises is taken on this
  // thread, which holds nothing of the host.
  bool more = !stop && Pass(lk, true);
  if (more && !stop) more = Pass(lk, true);
  if (more || stop || wake || kicked.load() || !out.empty()) {
    wake = true;
    cv.notify_all();  // under m: the board may go once it is free
  }
  idle.notify_all();
}

void SimBoard::EnterReset() {
  lines::BoardReset(*this);
  state = State::kReset;
  ++counters.resets;
  out.clear();
  sessions.clear();
  names.clear();
  svrParameters.clear();
  moduleCode.clear();
  std::memset(registered, 0, sizeof registered);
  std::lock_guard<RegisterLock> r(regs);
  dmaDone = false;
  dmaHeld = false;
  bellFrom = 0;
  bellTo &= kBellBoot;  // the requests the firmware serves are gone with it
}

void SimBoard::Boot() {
  ULONG branch = GetBe32(&ram[0]);
  ULONG entry = branch & kBranchTargetMask;
  if ((branch & kBranchOpcodeMask) != kBranchOpcode || entry + kDescriptionSize > ram.size() ||
      GetBe32(&ram[entry]) != kDescriptionMagic) {
    state = State::kCrashed;
    return;
  }
  ULONG version = faults.interfaceVersion ? faults.interfaceVersion : GetBe32(&ram[entry + 4]);
  cardType = GetBe32(&ram[entry + 8]);
  serial = GetBe32(&ram[entry + 12]);
  ULONG count = GetBe32(&ram[entry + 20]);
  for (ULONG i = 0; i < kModuleSlots; ++i) {
    modules[i] = i < count ? GetBe16(&ram[entry + 24 + 2 * i]) : 0;
    if (i < count && modules[i]) moduleCode[modules[i]] = MakeModule(modules[i]);
  }
  std::memset(&ram[kHostToBoardRing], 0, 2 * kRingSlots * kSlotSize);
  PutBe32(&ram[kInterfaceVersion], version);
  PutBe32(&ram[kInformation], GetBe32(&ram[entry + 16]));
  for (ULONG i = 0; i < kModuleSlots; ++i) PutBe32(&ram[kModuleList + 4 * i], modules[i]);
  h2bRead = 0;
  b2hWrite = 0;
  state = State::kRunning;
  ++counters.boots;
  lines::BoardUp(*this);
  if (!faults.neverReady) PutBe32(&ram[kReadySignature], kReady);
}

bool SimBoard::TakeSlots() {
  if (faults.ringStalled) return false;
  {
    std::lock_guard<RegisterLock> r(regs);
    bellTo &= ~kBellSlot;
  }
  bool any = false;
  for (;;) {
    UCHAR* s = &ram[kHostToBoardRing + h2bRead * kSlotSize];
    if (LoadState(s + kSlotState) != kSlotFilled) break;
    any = true;
    UCHAR index = s[kSlotIndex];
    USHORT code = GetBe16(s + kSlotCode);
    USHORT session = GetBe16(s + kSlotSession);
    UCHAR param[8];
    std::memcpy(param, s + kSlotParam, 8);
    std::vector<UCHAR> data;
    for (ULONG e = 0; e < kScatterEntries; ++e) {
      const UCHAR* entry = s + kSlotEntries + kEntrySize * e;
      ULONG phys = GetLe32(entry + kEntryHost);
      ULONG length = GetLe32(entry + kEntryLength);
      if (length == 0) break;
      auto* from = static_cast<const UCHAR*>(orb::kernel::PhysicalToVirtual(phys));
      if (!from || !orb::kernel::PhysicalToVirtual(phys + length - 1)) {
        ++counters.badTransfers;
        continue;
      }
      data.insert(data.end(), from, from + length);
    }
    // The host writes no end to its list: clear the entries for the next use.
    std::memset(s + kSlotEntries, 0, kSlotSize - kSlotEntries);
    StoreState(s + kSlotState, kSlotTaken);
    h2bRead = (h2bRead + 1) % kRingSlots;
    ++counters.taken;
    Process(index, code, session, param, std::move(data));
  }
  return any;
}

bool SimBoard::FlushOutbound() {
  bool wrote = false;
  std::uint64_t now = orb::clk::Now();
  while (!out.empty() && out.front().due <= now) {
    UCHAR* s = &ram[kBoardToHostRing + b2hWrite * kSlotSize];
    UCHAR st = LoadState(s + kSlotState);
    if (st == kSlotTaken) StoreState(s + kSlotState, kSlotFree), st = kSlotFree;
    if (st != kSlotFree) break;
    Outbound& o = out.front();
    s[1] = 0;
    s[2] = 0;
    s[kSlotIndex] = o.index;
    PutBe16(s + kSlotCode, o.code);
    PutBe16(s + kSlotSession, o.session);
    std::memcpy(s + kSlotParam, o.param, 8);
    std::memset(s + kSlotEntries, 0, kSlotSize - kSlotEntries);
    ULONG area = kOutboundData + b2hWrite * kOutboundSlotData + (faults.outboundSkew & 3);
    size_t length = o.data.size() > kOutboundSlotData - 4 ? kOutboundSlotData - 4 : o.data.size();
    if (area + length <= ram.size() && length) std::memcpy(&ram[area], o.data.data(), length);
    ULONG e = 0;
    size_t piece = 0, pieceLeft = o.pieces.empty() ? 0 : o.pieces[0];
    for (size_t at = 0; at < length && e < kScatterEntries; ++e) {
      size_t n = length - at < kOutboundChunk ? length - at : kOutboundChunk;
      if (!o.pieces.empty()) {  // the fragments the firmware gave, each its own entry
        while (pieceLeft == 0 && piece + 1 < o.pieces.size()) pieceLeft = o.pieces[++piece];
        if (pieceLeft && pieceLeft < n) n = pieceLeft;
        pieceLeft -= pieceLeft ? n : 0;
      }
      ULONG entry = kBoardToHostRing + b2hWrite * kSlotSize + kSlotEntries + kEntrySize * e;
      PutLe32(&ram[entry + kEntryBoard], static_cast<ULONG>(area + at));
      PutLe32(&ram[entry + kEntryLength], static_cast<ULONG>(n));
      at += n;
    }
    StoreState(s + kSlotState, kSlotFilled);
    b2hWrite = (b2hWrite + 1) % kRingSlots;
    ++counters.sent;
    out.pop_front();
    wrote = true;
  }
  if (wrote) {
    std::lock_guard<RegisterLock> r(regs);
    bellFrom |= kBoardBellSlot;
  }
  return wrote;
}

void SimBoard::Answer(UCHAR index, USHORT code, USHORT session, const UCHAR* param, std::vector<UCHAR> data) {
  Outbound o;
  o.index = index;
  o.code = code;
  o.session = session;
  std::memcpy(o.param, param ? param : kZero, 8);
  o.data = std::move(data);
  o.due = orb::clk::Now() + faults.answerDelayMs;
  out.push_back(std::move(o));
}

void SimBoard::Refuse(UCHAR index, USHORT session, USHORT refused, USHORT error) {
  UCHAR p[8] = {};
  PutBe16(p, refused);
  PutBe16(p + 2, error);
  Answer(index, MGR_USER_ERR, session, p, {});
}

void SimBoard::Process(UCHAR index, USHORT code, USHORT session, const UCHAR* param, std::vector<UCHAR> data) {
  if (index >= kModuleSlots) return;
  if (code == BOARD_REGISTER || code == BOARD_DEREGISTER) {
    registered[index] = code == BOARD_REGISTER;
    if (code == BOARD_DEREGISTER) {
      lines::ModuleGone(*this, index);
      for (auto it = sessions.begin(); it != sessions.end();) {
        it = it->first.first == index ? sessions.erase(it) : std::next(it);
      }
    }
    return;
  }
  if (faults.neverAnswer) return;
  if (code == faults.refuseCode) {
    Refuse(index, session, code, faults.refuseError);
    return;
  }
  auto mod = moduleCode.find(modules[index]);
  if (mod != moduleCode.end() && mod->second->Handle(*this, index, code, session, param, data)) return;

  Session& s = sessions[{index, session}];
  if (code == MGR_OPEN_USER) {
    if (!registered[index]) return Refuse(index, session, code, MGR_ERR_ADAPTER_INACT);
    if (data.size() >= 4 && GetBe16(&data[2]) > 7) return Refuse(index, session, code, MGR_ERR_INVALID_ADAPTER);
    if (s.managerOpen) return Refuse(index, session, code, MGR_ERR_USER_OPENED);
    s.managerOpen = true;
    return Answer(index, MGR_USER_OPENED, session, param, {});
  }
  if (!s.managerOpen) {
    sessions.erase({index, session});
    if ((code & 0xFF00) == MGR_CLASS) return Refuse(index, session, code, MGR_ERR_USER_CLOSED);
    if ((code & 0xFF00) == SVR_CLASS) return Answer(index, code | ERR_BIT, session, param, Result(SESSION_ERR));
    return;  // data on a closed session is dropped
  }
  if (lines::Request(*this, index, code, session, param, data, s.serverOpen)) return;
  switch (code) {
    case MGR_CLOSE_USER: {
      lines::SessionGone(*this, index, session);
      sessions.erase({index, session});
      UCHAR p[8] = {0, 0, 0xFF, 0xFF, 0, MGR_DISC_SESSION_CLOSED, 0, 0};
      return Answer(index, MGR_USER_CLOSED, session, p, {});
    }
    case MGR_ADD_PROFILE:
    case MGR_ADD_PROFILE_STACK:
    case MGR_DELETE_NAME:
    case MGR_QUERY_NAME: return NameService(index, code, session, param, data);
    case SVR_OPEN_USER:
      s.serverOpen = true;
      return Answer(index, SVR_USER_OPENED, session, param, {});
    case SVR_CLOSE_USER:
      s.serverOpen = false;
      return Answer(index, SVR_USER_CLOSED, session, param, {});
    case SVR_GET_VAR: {
      ULONG value = 0;
      bool known = s.serverOpen;
      if (known && std::memcmp(param, VAR_CARD_TYPE, 8) == 0) {
        value = cardType;
      } else if (known && std::memcmp(param, VAR_SERIAL_NUMBER, 8) == 0) {
        value = serial;
      } else {
        return Answer(index, SVR_GET_VAR | ERR_BIT, session, param,
                      Result(s.serverOpen ? UNKNOWN_OBJECT : SESSION_ERR));
      }
      std::vector<UCHAR> v(4);
      PutBe32(v.data(), value);
      return Answer(index, SVR_VAR_IS, session, param, v);
    }
    case SVR_PARAMETERS: svrParameters[param[0]] = data; return;
    case STD_DATA_REQ: {
      UCHAR p[8] = {0, 0, 0, 0, 0, 0, 0, 1};
      Answer(index, STD_DATA_CONF, session, p, {});
      if (loopBack) Answer(index, STD_DATA_IND, session, nullptr, std::move(data));
      return;
    }
    default:
      if ((code & 0xFF00) == MGR_CLASS) return Refuse(index, session, code, MGR_ERR_UNKNOWN_PRIMID);
      if ((code & 0xFF00) == SVR_CLASS) return Answer(index, code | ERR_BIT, session, param, Result(CMD_ERR));
      return;
  }
}

void SimBoard::NameService(UCHAR index, USHORT code, USHORT session, const UCHAR* param,
                           const std::vector<UCHAR>& data) {
  if (code == MGR_ADD_PROFILE_STACK) {
    std::string text = NameOf(data, data.size());
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq > 15) return Refuse(index, session, code, MGR_ERR_SYNTAX);
    std::string name = text.substr(0, eq);
    if (name == faults.refuseName) return Refuse(index, session, code, MGR_ERR_UNKNOWN_NAME);
    if (names.count(name)) return Refuse(index, session, code, MGR_ERR_DUPLICATE_NAME);
    size_t at = eq + 1;
    while (at <= text.size()) {
      size_t end = text.find_first_of("+|", at);
      if (end == std::string::npos) end = text.size();
      std::string used = text.substr(at, end - at);
      if (used.empty()) return Refuse(index, session, code, MGR_ERR_SYNTAX);
      if (used == faults.refuseName || !names.count(used)) return Refuse(index, session, code, MGR_ERR_UNKNOWN_NAME);
      at = end + 1;
    }
    std::vector<UCHAR> record(text.begin(), text.end());
    record.push_back(0);
    names[name] = NamedObject{true, record};
    return Answer(index, MGR_PROFILE_STACK_ADDED, session, param, {});
  }
  std::string name = NameOf(data, 16);
  if (name.empty()) return Refuse(index, session, code, MGR_ERR_INVALID_NAME);
  if (name == faults.refuseName) return Refuse(index, session, code, MGR_ERR_UNKNOWN_NAME);
  auto it = names.find(name);
  switch (code) {
    case MGR_ADD_PROFILE:
      if (data.size() < 36) return Refuse(index, session, code, MGR_ERR_BUFFER_LENGTH);
      if (it != names.end()) return Refuse(index, session, code, MGR_ERR_DUPLICATE_NAME);
      names[name] = NamedObject{false, data};
      return Answer(index, MGR_PROFILE_ADDED, session, param, {});
    case MGR_DELETE_NAME:
      if (it == names.end()) return Refuse(index, session, code, MGR_ERR_UNKNOWN_NAME);
      names.erase(it);
      return Answer(index, MGR_NAME_DELETED, session, param, {});
    default:  // MGR_QUERY_NAME
      if (it == names.end()) return Refuse(index, session, code, MGR_ERR_UNKNOWN_NAME);
      return Answer(index, it->second.stack ? MGR_PROFILE_STACK_NAME : MGR_PROFILE_NAME, session, param,
                    it->second.record);
  }
}

}  // namespace orb::board::detail

namespace orb::board {

void Inject(ULONG slot, UCHAR boardIndex, USHORT code, USHORT session, const UCHAR param[8],
            const std::vector<UCHAR>& data) {
  detail::SimBoard* b = detail::BoardAt(slot);
  if (!b) return;
  std::lock_guard<std::mutex> lk(b->m);
  b->Answer(boardIndex, code, session, param, data);
  b->wake = true;
  b->cv.notify_all();
}

void Quiesce(ULONG slot) {
  detail::SimBoard* b = detail::BoardAt(slot);
  if (!b) return;
  std::unique_lock<std::mutex> lk(b->m);
  b->idle.wait(lk, [&] { return b->busy == 0 && !b->wake && !b->kicked.load(); });
}

}  // namespace orb::board
