#include "cvntrunk/mvipswitch.h"

#include <algorithm>

#include "cvntrunk/network.h"
#include "cvntrunk/trace.h"
#include "cvntrunklog/messages.h"
#include "win32/win32.h"

namespace cvntrunk {
namespace {

constexpr DWORD kErr = cvntrunklog::MSG_EXECUTION_ERROR;
constexpr DWORD kInitErr = cvntrunklog::MSG_INIT_ERROR;
constexpr DWORD kClockMaster = 4, kClockSlave = 3;

HMODULE g_library = nullptr;
PFN_SWDEVCLOSE g_close = nullptr;

// Switch requests that go to the boards together: each block of 36 bytes
// with its command, carried in order; each result as SWDEVIOCTL gives it.
struct Outputs {
  static constexpr DWORD kMost = 4;
  DWORD blocks[kMost][9] = {};
  SWDEV_COMMAND commands[kMost] = {};
  DWORD count = 0;

  // Adds one MVIP95_CMD_SET_OUTPUT; its index.
  DWORD Set(BYTE adapter, DWORD outBus, DWORD outStream, DWORD outSlot, DWORD mode, DWORD fromBus, DWORD fromStream,
            DWORD fromSlot) {
    DWORD* b = blocks[count];
    const DWORD words[9] = {36, outBus, outStream, outSlot, mode, fromBus, fromStream, fromSlot, 0};
    std::copy(words, words + 9, b);
    commands[count] = SWDEV_COMMAND{adapter, MVIP95_CMD_SET_OUTPUT, b, SWDEV_ERR_FAILURE};
    return count++;
  }
  DWORD Result(DWORD i) const { return commands[i].Result; }

  // Carries them through SWDEVIOCTLS, or each alone when the library has
  // none. Alone, those from `gated` on go only when every one before it was
  // set: each would cost an exchange of its own, to be undone at once.
  void Carry(DWORD gated = kMost) {
    if (!count) return;
    SendPostedBeforeMvip();
    if (PFN_SWDEVIOCTLS many = MvipIoctls()) {
      many(commands, count);
      return;
    }
    PFN_SWDEVIOCTL one = MvipIoctl();
    bool refused = false;
    for (DWORD i = 0; i < count; ++i) {
      SWDEV_COMMAND& c = commands[i];
      if (i == gated && refused) return;
      c.Result = one ? one(c.Board, c.Command, c.Block) : SWDEV_ERR_FAILURE;
      refused = refused || c.Result != 0;
    }
  }
};

// The MVIP library's own client carries its requests: what the service holds
// that must reach the boards first goes first.
PFN_SWDEVIOCTL Ioctl() {
  SendPostedBeforeMvip();
  return MvipIoctl();
}

DWORD Clock(BYTE adapter, DWORD mode) {
  DWORD block[4] = {16, 0, mode, 0};
  PFN_SWDEVIOCTL ioctl = Ioctl();
  return ioctl ? ioctl(adapter, MVIP95_CMD_CONFIG_BOARD_CLOCK, block) : SWDEV_ERR_FAILURE;
}

bool SameBoard(const CallRecord& r) {
  const Records& t = Tables();
  return r.resourceIndex < kCards && t.res[r.resourceIndex].networkIndex == r.networkIndex;
}

}  // namespace

PFN_SWDEVIOCTL& MvipIoctl() {
  static PFN_SWDEVIOCTL ioctl = nullptr;
  return ioctl;
}

PFN_SWDEVIOCTLS& MvipIoctls() {
  static PFN_SWDEVIOCTLS ioctls = nullptr;
  return ioctls;
}

BOOL bInitMVIPDll() {
  g_library = LoadLibraryA("cvntdm.dll");
  if (!g_library) {
    bTrace(kInitErr, "[bInitMVIPDll] : Cannot find cvntdm.dll (%d)\n", static_cast<int>(GetLastError()));
    return 0;
  }
  MvipIoctl() = reinterpret_cast<PFN_SWDEVIOCTL>(GetProcAddress(g_library, "SWDEVIOCTL"));
  if (!MvipIoctl()) {
    bTrace(kInitErr, "[bInitMVIPDll] : Incomplete Dyna-link with cvntdm.dll (%d)\n", static_cast<int>(GetLastError()));
    FreeLibrary(g_library);
    g_library = nullptr;
    return 0;
  }
  // Commands that go together are carried by one call where the library can
  // (a library without it is called once per command).
  MvipIoctls() = reinterpret_cast<PFN_SWDEVIOCTLS>(GetProcAddress(g_library, "SWDEVIOCTLS"));
  // Closes the library's host-API client before the unload, which makes no
  // host call itself (a library without it is unloaded as it is).
  g_close = reinterpret_cast<PFN_SWDEVCLOSE>(GetProcAddress(g_library, "SWDEVCLOSE"));
  bTrace(TRACE_LINE, "[bInitMVIPDll] : cvntdm Library Opened\n");
  return 1;
}

void vFreeMVIPDll() {
  MvipIoctl() = nullptr;
  MvipIoctls() = nullptr;
  if (g_close) g_close();
  g_close = nullptr;
  if (g_library) FreeLibrary(g_library);
  g_library = nullptr;
}

BOOL gbConfigMVIP(CallRecord& r) {
  Records& t = Tables();
  if (r.resourceIndex >= kCards || r.networkIndex >= kCards) return 0;
  ResCardEntry& res = t.res[r.resourceIndex];
  const BYTE netBoard = t.net[r.networkIndex].adapter;
  const BYTE modemBoard = res.adapter;

  // Same board: the board joins channel and modem itself. A channel that
  // lands on resource stream 6 takes its slot in the card's map, so that no
  // bus join gives a modem the same timeslot.
  if (SameBoard(r)) {
    const BYTE stream = static_cast<BYTE>(r.localStream + 4);
    if (stream == 6) {
      if (r.localSlot >= 32 || res.slotMap[r.localSlot]) {
        bTrace(kErr, "[gbConfigMVIP] : resource slot %d on stream 6 is in use\n", r.localSlot);
        bTrace(TRACE_LINE, "[gbConfigMVIP] : return %d\n", 0);
        return 0;
      }
      res.slotMap[r.localSlot] = 1;
    }
    r.mvipStream = kNone;
    r.resourceStream = stream;
    r.resourceSlot = r.localSlot;
    bTrace(TRACE_LINE, "[gbConfigMVIP] : return %d\n", 1);
    return 1;
  }

  // The query goes alone, before the outputs: a batch carries each command
  // whatever an earlier one answers, so a refused query would still let the
  // outputs replace the line's source, which then could not be put back.
  DWORD query[9] = {36, 1, static_cast<DWORD>(r.localStream + 1), r.localSlot, 0, 0, 0, 0, 0};
  PFN_SWDEVIOCTL ioctl = Ioctl();
  if (!ioctl || ioctl(netBoard, MVIP95_CMD_QUERY_OUTPUT, query) != 0) {
    bTrace(kErr, "[gbConfigMVIP] : can't get current config on board %d (stream %d-slot %d)\n", netBoard,
           r.localStream + 1, r.localSlot);
    return 0;
  }
  if (query[4] == 2) {
    r.savedBus = static_cast<BYTE>(query[5]);
    r.savedStream = static_cast<BYTE>(query[6]);
    r.savedSlot = static_cast<BYTE>(query[7]);
  } else {
    r.savedStream = kNone;
  }

  bool found = false;
  for (int k = 0; k < 8 && !found; ++k) {
    for (int s = 0; s < 32 && !found; ++s) {
      if (t.mvipSlotMap[k][s]) continue;
      t.mvipSlotMap[k][s] = 1;
      r.mvipStream = static_cast<BYTE>(2 * k);
      r.mvipSlot = static_cast<BYTE>(s);
      found = true;
    }
  }
  if (!found) {
    bTrace(kErr, "[gbConfigMVIP] : can't get a free MVIP slot\n");
    r.savedStream = kNone;
    return 0;
  }
  bTrace(TRACE_LINE, "[gbConfigMVIP] : found MVIP slot %d on MVIP stream %d\n", r.mvipSlot, r.mvipStream);

  int slot = -1;
  for (int s = 0; s < 32; ++s) {
    if (!res.slotMap[s]) {
      slot = s;
      break;
    }
  }
  if (slot < 0) {
    bTrace(kErr, "[gbConfigMVIP] : can't get a free resource slot\n");
    gbRestoreMVIP(r);
    return 0;
  }
  res.slotMap[slot] = 1;
  r.resourceStream = 6;
  r.resourceSlot = static_cast<BYTE>(slot);
  bTrace(TRACE_LINE, "[gbConfigMVIP] : found slot %d on resource stream %d\n", slot, 6);

  // The four outputs go together, each whatever the others answer. The
  // modem board's count only once the network board's two are set: a refusal
  // of those undoes the join, the modem board's two disabled with the rest.
  const DWORD ls = r.localStream, lt = r.localSlot, ms = r.mvipStream, mt = r.mvipSlot;
  bool ok = true;
  Outputs join;
  const DWORD toBus = join.Set(netBoard, 0, ms + 1, mt, 2, 1, ls, lt);
  const DWORD toLine = join.Set(netBoard, 1, ls + 1, lt, 2, 0, ms, mt);
  const DWORD fromModem = join.Set(modemBoard, 0, ms, mt, 2, 1, 6, static_cast<DWORD>(slot));
  const DWORD toModem = join.Set(modemBoard, 1, 7, static_cast<DWORD>(slot), 2, 0, ms + 1, mt);
  join.Carry(fromModem);
  if (join.Result(toBus) != 0) {
    bTrace(kErr, "[gbConfigMVIP] : can't connect local S%d-T%d to MVIP S%d-T%d\n", static_cast<int>(ls),
           static_cast<int>(lt), static_cast<int>(ms + 1), static_cast<int>(mt));
    ok = false;
  }
  if (join.Result(toLine) != 0) {
    bTrace(kErr, "[gbConfigMVIP] : can't connect MVIP S%d-T%d to local S%d-T%d\n", static_cast<int>(ms),
           static_cast<int>(mt), static_cast<int>(ls + 1), static_cast<int>(lt));
    ok = false;
  }
  if (ok) {
    if (join.Result(fromModem) != 0) {
      bTrace(kErr, "[gbConfigMVIP] : can't connect local S%d-T%d to MVIP S%d-T%d\n", 6, slot, static_cast<int>(ms),
             static_cast<int>(mt));
      ok = false;
    }
    if (join.Result(toModem) != 0) {
      bTrace(kErr, "[gbConfigMVIP] : can't connect MVIP S%d-T%d to local S%d-T%d\n", static_cast<int>(ms + 1),
             static_cast<int>(mt), 7, slot);
      ok = false;
    }
  }
  if (!ok) gbRestoreMVIP(r);
  bTrace(TRACE_LINE, "[gbConfigMVIP] : return %d\n", ok ? 1 : 0);
  return ok ? 1 : 0;
}

BOOL gbRestoreMVIP(CallRecord& r) {
  Records& t = Tables();
  const BYTE netBoard = r.networkIndex < kCards ? t.net[r.networkIndex].adapter : kNone;
  const BYTE mvipStream = r.mvipStream, mvipSlot = r.mvipSlot;
  if (mvipStream != kNone) {
    if (mvipStream / 2 < 8 && mvipSlot < 32) t.mvipSlotMap[mvipStream / 2][mvipSlot] = 0;
    r.mvipStream = kNone;
  }
  // The undo's requests go together: a refusal stops none of them.
  Outputs undo;
  DWORD fromSaved = 0, toSaved = 0, modemBus = 0, modemLocal = 0;
  const bool restore = r.localStream != kNone && r.savedStream != kNone;
  const DWORD ls = r.localStream, lt = r.localSlot;
  const DWORD sb = r.savedBus, ss = r.savedStream, st = r.savedSlot;
  const DWORD partner = (ss & 1) ? ss - 1 : ss + 1;
  if (restore) {
    fromSaved = undo.Set(netBoard, 1, ls + 1, lt, 2, sb, ss, st);
    toSaved = undo.Set(netBoard, sb, partner, st, 2, 1, ls, lt);
    r.savedStream = kNone;
  }
  bool disable = false;
  const BYTE slot = r.resourceSlot;
  if (r.resourceStream != kNone && r.resourceIndex < kCards) {
    ResCardEntry& res = t.res[r.resourceIndex];
    if (r.resourceStream == 6 && slot < 32) res.slotMap[slot] = 0;
    if (!SameBoard(r) && mvipStream != kNone) {
      // The two outputs the join set on the modem board, disabled.
      disable = true;
      modemBus = undo.Set(res.adapter, 0, mvipStream, mvipSlot, 0, 1, 6, slot);
      modemLocal = undo.Set(res.adapter, 1, 7, slot, 0, 0, mvipStream + 1u, mvipSlot);
    }
    r.resourceStream = kNone;
  }
  undo.Carry();
  if (restore && undo.Result(fromSaved) != 0) {
    bTrace(kErr, "[gbRestoreMVIP] : can't restore B%d-S%d-T%d to local S%d-T%d\n", static_cast<int>(sb),
           static_cast<int>(ss), static_cast<int>(st), static_cast<int>(ls + 1), static_cast<int>(lt));
  }
  if (restore && undo.Result(toSaved) != 0) {
    bTrace(kErr, "[gbRestoreMVIP] : can't restore local S%d-T%d to B%d-S%d-T%d\n", static_cast<int>(ls),
           static_cast<int>(lt), static_cast<int>(sb), static_cast<int>(partner), static_cast<int>(st));
  }
  if (disable && undo.Result(modemBus) != 0) bTrace(kErr, "[gbRestoreMVIP] : can't disable local S%d-T%d\n", 6, slot);
  if (disable && undo.Result(modemLocal) != 0) {
    bTrace(kErr, "[gbRestoreMVIP] : can't disable local S%d-T%d\n", 7, slot);
  }
  bTrace(TRACE_LINE, "[gbRestoreMVIP] : return %d\n", 1);
  return 1;
}

BOOL gbSetMVIPClock(BYTE adapter, DWORD mode) {
  bTrace(TRACE_LINE, "[gbSetMVIPClock]\n");
  DWORD result = Clock(adapter, mode);
  if (result != 0) {
    bTrace(kInitErr, "[gbSetMVIPClock] : MvipIoctl failed on Board %d (return %d)\n", adapter,
           static_cast<int>(result));
    return 0;
  }
  return 1;
}

BOOL bInitMVIPClock() {
  Records& t = Tables();
  bTrace(TRACE_LINE, "[bInitMVIPClock]\n");
  bool triedShared = false;
  for (int i = 0; i < t.resCount && i < kCards && t.clockMaster == kNone; ++i) {
    ResCardEntry& res = t.res[i];
    if (res.state == CARD_FREE || !res.shared) continue;
    triedShared = true;
    DWORD result = Clock(res.adapter, kClockMaster);
    if (result == 0) {
      t.clockMaster = static_cast<BYTE>(i);
    } else {
      bTrace(kInitErr, "[bInitMVIPClock] : MvipIoctl failed on Board %d (return %d)\n", res.adapter,
             static_cast<int>(result));
    }
  }
  BOOL ok = 1;
  if (t.clockMaster == kNone) {
    if (triedShared) {
      bTrace(kInitErr, "[bInitMVIPClock] : no card can provide the MVIP clock!!!\n");
      ok = 0;
    }
  } else {
    auto slave = [&](BYTE adapter, BYTE& state) {
      DWORD result = Clock(adapter, kClockSlave);
      if (result != 0) {
        bTrace(kInitErr, "[bInitMVIPClock] : MvipIoctl failed on Board %d (return %d)\n", adapter,
               static_cast<int>(result));
        bTrace(kInitErr, "[bInitMVIPClock] : Board %d is failing!!\n", adapter);
        state = CARD_FAILING;
      }
    };
    for (int i = 0; i < t.resCount && i < kCards; ++i) {
      ResCardEntry& res = t.res[i];
      if (i != t.clockMaster && res.state != CARD_FREE && res.shared) slave(res.adapter, res.state);
    }
    for (int i = 0; i < t.netCount && i < kCards; ++i) {
      NetCardEntry& net = t.net[i];
      if (net.state != CARD_FREE && net.shared && net.resourceIndex == kNone) slave(net.adapter, net.state);
    }
  }
  bTrace(TRACE_LINE, "[bInitMVIPClock] : return %d\n", ok);
  return ok;
}

BOOL gbNewMVIPClock() {
  Records& t = Tables();
  bTrace(TRACE_LINE, "[gbNewMVIPClock]\n");
  const BYTE old = t.clockMaster;
  if (old != kNone) {
    ResCardEntry& res = t.res[old];
    DWORD result = Clock(res.adapter, kClockSlave);
    if (result != 0) {
      bTrace(kInitErr, "[gbNewMVIPClock] : MvipIoctl failed on Board %d (return %d)\n", res.adapter,
             static_cast<int>(result));
      bTrace(kInitErr, "[gbNewMVIPClock] : Board %d is failing!!\n", res.adapter);
      res.state = CARD_FAILING;
    }
    t.clockMaster = kNone;
  }
  for (int i = 0; i < t.resCount && i < kCards && t.clockMaster == kNone; ++i) {
    if (i == old) continue;
    ResCardEntry& res = t.res[i];
    if (res.state == CARD_FREE || !res.shared) continue;
    DWORD result = Clock(res.adapter, kClockMaster);
    if (result == 0) {
      t.clockMaster = static_cast<BYTE>(i);
    } else {
      bTrace(kInitErr, "[gbNewMVIPClock] : MvipIoctl failed on Board %d (return %d)\n", res.adapter,
             static_cast<int>(result));
    }
  }
  BOOL ok = t.clockMaster != kNone;
  if (!ok) bTrace(cvntrunklog::MSG_FATAL_ERROR, "[gbNewMVIPClock] : no card can provide the MVIP clock!!!\n");
  bTrace(TRACE_LINE, "[gbNewMVIPClock] : return %d\n", ok);
  return ok;
}

void vMonitorMVIPClock() {
  Records& t = Tables();
  if (t.clockMaster == kNone) return;
  const BYTE adapter = t.res[t.clockMaster].adapter;
  DWORD block[1] = {0};
  PFN_SWDEVIOCTL ioctl = Ioctl();
  DWORD result = ioctl ? ioctl(adapter, MVIP_CMD_CLOCK_STATUS, block) : SWDEV_ERR_FAILURE;
  if (result != 0) {
    bTrace(kErr, "[vMonitorMVIPClock] : MvipIoctl failed on Board %d (return %d)\n", adapter,
           static_cast<int>(result));
    return;
  }
  if (block[0] != 0) {
    bTrace(kErr, "[vMonitorMVIPClock] : bad clock status 0x%x on Board %d\n", static_cast<unsigned>(block[0]),
           adapter);
    gbNewMVIPClock();
  }
}

}  // namespace cvntrunk
