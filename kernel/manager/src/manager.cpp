// Module table, registration and the routing of primitives between the host
// modules and the boards.
#include "manager/manager.h"

#include <cstring>
#include <utility>

#include "bytes/bytes.h"
#include "runtime/locks.h"
#include "runtime/primcodes.h"
#include "runtime/prims.h"

namespace orb::mgr {
namespace {

struct ModuleSlot {
  USHORT Id;
  UCHAR BoardIndex[kAdapters];
  void (*Send)(Prim* P);
  void (*Receive)(Prim* P);
  USHORT MapSize;
  UCHAR* Map;
  // Per session: the module's MGR_CLOSE_USER went to the board since the
  // session was opened. Only then does the board's refusal of a close as
  // "user closed" answer this session's close (a module may send its close
  // again, and the refusal of the second close then follows the session's
  // next open in the ring).
  UCHAR* ClosePlaced;
};

constexpr ULONG kSlots = 10;
constexpr USHORT kMapSizes[kSlots] = {1024, 256, 512, 256, 2, 256, 256, 256, 256, 256};
constexpr ULONG kLargestMap = 1024;

UCHAR g_maps[kSlots][kLargestMap];
UCHAR g_closesPlaced[kSlots][kLargestMap];
ModuleSlot g_slots[kSlots];
Buffer* g_configured[kAdapters];
BoardSide* g_board = nullptr;

void Route(ModuleSlot& slot, Prim* p);

template <ULONG I>
void SendEntry(Prim* p) {
  Route(g_slots[I], p);
}

using SendRoutine = void (*)(Prim*);
constexpr SendRoutine kSendEntries[kSlots] = {
    SendEntry<0>, SendEntry<1>, SendEntry<2>, SendEntry<3>, SendEntry<4>,
    SendEntry<5>, SendEntry<6>, SendEntry<7>, SendEntry<8>, SendEntry<9>,
};

ModuleSlot* SlotOf(ULONG id) {
  if (id < 0x40 || id >= 0x40 + kSlots) return nullptr;
  return &g_slots[id - 0x40];
}

using bytes::GetBe16;
using bytes::PutBe16;
using rtm::GlobalLock;
using rtm::NewPrim;
using rtm::ReleasePrimAndData;
using rtm::UnderLock;

// Hands the primitive to the slot's module, or frees it when none listens.
void Deliver(ModuleSlot& slot, Prim* p) {
  auto receive = UnderLock([&] { return slot.Receive; });
  if (receive) {
    receive(p);
  } else {
    ReleasePrimAndData(p);
  }
}

// Copies up to size bytes from the start of a data chain; returns the count.
ULONG ReadChain(const Buffer* b, UCHAR* out, ULONG size) {
  ULONG n = 0;
  for (; b && n < size; b = b->Next) {
    ULONG take = b->Length < size - n ? b->Length : size - n;
    std::memcpy(out + n, b->DataPtr, take);
    n += take;
  }
  return n;
}

// Refuses a module's request with MGR_USER_ERR back to that module.
void Refuse(ModuleSlot& slot, Prim* p, USHORT error) {
  USHORT refused = p->Code;
  p->Code = MGR_USER_ERR;
  PutBe16(p->Param, refused);
  PutBe16(p->Param + 2, error);
  PutBe16(p->Param + 4, 0);
  Deliver(slot, p);
}

// MGR_ADAPTER_ACTIVE or MGR_ADAPTER_INACT: the adapter as a tag-0 item.
void AnnounceAdapter(ModuleSlot& slot, USHORT code, ULONG adapter) {
  Prim* p = NewPrim(code, kAdapterSession);
  if (!p) return;
  Buffer* b = CreateBuffer(4);
  if (!b) {
    ReleasePrim(p);
    return;
  }
  const UCHAR item[4] = {0, 2, 0, static_cast<UCHAR>(adapter)};
  std::memcpy(b->DataPtr, item, sizeof item);
  p->Data = b;
  Deliver(slot, p);
}

void AnnounceConfigured(ModuleSlot& slot, Buffer* data) {
  Buffer* dup = DupBufferChain(data);
  if (!dup) return;
  Prim* p = NewPrim(MGR_ADAPTER_CONFIGURED, kAdapterSession);
  if (!p) {
    ReleaseBufferChain(dup);
    return;
  }
  p->Data = dup;
  Deliver(slot, p);
}

// Sends a board registration primitive; false (after logging and resetting
// the adapter) when no primitive can be had.
[[nodiscard]] bool TellBoard(ULONG adapter, UCHAR index, USHORT code) {
  Prim* p = NewPrim(code, 0);
  if (!p) {
    Print(code == kBoardRegister ? "<SYS> [MGRAdapterRegisterClient] Primitive Allocation Error"
                                 : "<SYS> [MGRAdapterDeregisterClient] Primitive Allocation Error");
    g_board->ResetAdapter(adapter);
    return false;
  }
  g_board->PlaceInRing(adapter, index, p);
  return true;
}

// Registers the slot's module with an open board that lists it, and tells
// the module the adapter is active.
void Attach(ModuleSlot& slot, ULONG adapter) {
  LONG index = g_board->ModuleIndex(adapter, static_cast<UCHAR>(slot.Id));
  if (index < 0 || index >= kNoIndex) return;
  if (!TellBoard(adapter, static_cast<UCHAR>(index), kBoardRegister)) return;
  UnderLock([&] { slot.BoardIndex[adapter] = static_cast<UCHAR>(index); });
  AnnounceAdapter(slot, MGR_ADAPTER_ACTIVE, adapter);
}

// The adapter a configuration names: the value of the last tag-0 item among
// the tag-length-value items (values of 1, 2 or 4 bytes; others skipped).
ULONG ConfiguredAdapter(const UCHAR* data, ULONG size) {
  ULONG adapter = 0;
  ULONG at = 0;
  while (at + 2 <= size) {
    UCHAR tag = data[at];
    UCHAR length = data[at + 1];
    at += 2;
    if (at + length > size) break;
    if (tag == 0 && (length == 1 || length == 2 || length == 4)) {
      ULONG v = 0;
      for (UCHAR i = 0; i < length; ++i) v = v << 8 | data[at + i];
      adapter = v;
    }
    at += length;
  }
  return adapter;
}

void KeepConfiguration(ModuleSlot& sender, Prim* p) {
  if (!p->Data) {
    Refuse(sender, p, MGR_ERR_NO_BUFFER);
    return;
  }
  UCHAR bytes[4096];
  ULONG size = ReadChain(p->Data, bytes, sizeof bytes);
  ULONG adapter = ConfiguredAdapter(bytes, size);
  if (adapter >= kAdapters) {
    Refuse(sender, p, MGR_ERR_INVALID_ADAPTER);
    return;
  }
  Buffer* data = p->Data;
  p->Data = nullptr;
  ReleasePrim(p);
  Buffer* old = UnderLock([&] { return std::exchange(g_configured[adapter], data); });
  if (old) ReleaseBufferChain(old);
  for (auto& slot : g_slots) {
    bool served = UnderLock([&] { return slot.Receive && slot.BoardIndex[adapter] != kNoIndex; });
    if (served) AnnounceConfigured(slot, data);
  }
  g_board->ReenumerateChildren(adapter);
}

void RouteAddressed(ModuleSlot& slot, Prim* p) {
  ULONG adapter = p->Session & 0xFF;
  UCHAR index = kNoIndex;
  if (adapter < kAdapters && g_board->IsOpen(adapter)) index = UnderLock([&] { return slot.BoardIndex[adapter]; });
  if (index == kNoIndex) {
    USHORT refused = p->Code;
    p->Code = kAddressedRefusal;
    PutBe16(p->Param + 4, refused);
    PutBe16(p->Param + 6, kAddressedRefusalReason);
    Deliver(slot, p);
    return;
  }
  g_board->PlaceInRing(adapter, index, p);
}

// Maps a free session of the slot to the adapter; 0 with the module's board
// index, or the error to refuse the opening with.
USHORT MapSession(ModuleSlot& slot, USHORT session, ULONG adapter, UCHAR* index) {
  GlobalLock held;
  if (slot.Map[session] != kUnmapped) return MGR_ERR_USER_OPENED;
  if (adapter >= kAdapters) return MGR_ERR_INVALID_ADAPTER;
  *index = slot.BoardIndex[adapter];
  if (*index == kNoIndex) return g_board->IsPresent(adapter) ? MGR_ERR_ADAPTER_INACT : MGR_ERR_INVALID_ADAPTER;
  slot.Map[session] = static_cast<UCHAR>(adapter);
  slot.ClosePlaced[session] = 0;
  return 0;
}

void OpenUser(ModuleSlot& slot, Prim* p) {
  ULONG adapter = 0;
  UCHAR head[4];
  if (ReadChain(p->Data, head, sizeof head) == sizeof head) adapter = GetBe16(head + 2);
  UCHAR index = kNoIndex;
  if (USHORT error = MapSession(slot, p->Session, adapter, &index)) {
    Refuse(slot, p, error);
    return;
  }
  g_board->PlaceInRing(adapter, index, p);
}

void Route(ModuleSlot& slot, Prim* p) {
  if (slot.Id == REF_ADAPTER_ADDRESSED) {
    RouteAddressed(slot, p);
    return;
  }
  if (p->Session == kAdapterSession) {
    if (p->Code == MGR_ADAPTER_CONFIGURED) {
      KeepConfiguration(slot, p);
    } else {
      Refuse(slot, p, MGR_ERR_UNKNOWN_PRIMID);
    }
    return;
  }
  if (p->Session >= slot.MapSize) {
    Refuse(slot, p, MGR_ERR_INVALID_SESSION);
    return;
  }
  if (p->Code == MGR_OPEN_USER) {
    OpenUser(slot, p);
    return;
  }
  UCHAR adapter = kUnmapped, index = kNoIndex;
  {
    GlobalLock held;
    adapter = slot.Map[p->Session];
    if (adapter != kUnmapped) index = slot.BoardIndex[adapter];
    if (index != kNoIndex && p->Code == MGR_CLOSE_USER) slot.ClosePlaced[p->Session] = 1;
  }
  if (adapter == kUnmapped) {
    if (p->Code >= 0x7F00 && p->Code <= 0x7FFF) {
      Refuse(slot, p, MGR_ERR_USER_CLOSED);
    } else {
      ReleasePrimAndData(p);
    }
    return;
  }
  if (index == kNoIndex) {
    ReleasePrimAndData(p);
    return;
  }
  g_board->PlaceInRing(adapter, index, p);
}

// Closes every module's sessions on the adapter and announces it inactive;
// with deregister, each module is first deregistered from the board.
void CloseAdapter(ULONG adapter, bool deregister) {
  if (adapter >= kAdapters) return;
  for (auto& slot : g_slots) {
    UCHAR index = UnderLock([&] { return slot.BoardIndex[adapter]; });
    if (index == kNoIndex) continue;
    // A failed deregistration resets the adapter: its sessions close all the same.
    if (deregister) static_cast<void>(TellBoard(adapter, index, kBoardDeregister));
    UnderLock([&] { slot.BoardIndex[adapter] = kNoIndex; });
    for (USHORT s = 0; s < slot.MapSize; ++s) {
      bool lost = UnderLock([&] {
        if (slot.Map[s] != adapter) return false;
        slot.Map[s] = kUnmapped;
        return true;
      });
      if (!lost) continue;
      Prim* p = NewPrim(MGR_USER_CLOSED, s);
      if (!p) continue;
      PutBe16(p->Param + 2, 0xFFFF);
      PutBe16(p->Param + 4, MGR_DISC_ADAPTER_INACT);
      Deliver(slot, p);
    }
    AnnounceAdapter(slot, MGR_ADAPTER_INACT, adapter);
  }
  Buffer* kept = UnderLock([&] { return std::exchange(g_configured[adapter], nullptr); });
  if (kept) ReleaseBufferChain(kept);
}

}  // namespace

void Initialise(BoardSide* Board) {
  g_board = Board;
  for (ULONG i = 0; i < kSlots; ++i) {
    ModuleSlot& s = g_slots[i];
    s.Id = static_cast<USHORT>(0x40 + i);
    std::memset(s.BoardIndex, kNoIndex, sizeof s.BoardIndex);
    s.Send = kSendEntries[i];
    s.Receive = nullptr;
    s.MapSize = kMapSizes[i];
    s.Map = g_maps[i];
    std::memset(s.Map, kUnmapped, kLargestMap);
    s.ClosePlaced = g_closesPlaced[i];
    std::memset(s.ClosePlaced, 0, kLargestMap);
  }
  for (auto& c : g_configured) c = nullptr;
}

void Terminate() {
  for (auto& c : g_configured) {
    if (c) ReleaseBufferChain(c);
    c = nullptr;
  }
}

void AdapterOpened(ULONG Adapter) {
  if (Adapter >= kAdapters) return;
  for (auto& slot : g_slots) {
    bool registered = UnderLock([&] { return slot.Receive != nullptr; });
    if (registered) Attach(slot, Adapter);
  }
}

void DeliverFromBoard(ULONG Adapter, UCHAR ModuleId, Prim* P) {
  ModuleSlot* slot = SlotOf(ModuleId);
  if (!slot || Adapter >= kAdapters) {
    ReleasePrimAndData(P);
    return;
  }
  if (slot->Id == REF_ADAPTER_ADDRESSED) {
    P->Session = static_cast<USHORT>((P->Session & 0xFF00) | Adapter);
    Deliver(*slot, P);
    return;
  }
  const USHORT refused = P->Code == MGR_USER_ERR ? GetBe16(P->Param) : 0;
  // A close refused as "user closed": the board has no such user, the session is closed.
  const bool closedAlready = refused == MGR_CLOSE_USER && GetBe16(P->Param + 2) == MGR_ERR_USER_CLOSED;
  const bool unmap = P->Code == MGR_USER_CLOSED || refused == MGR_OPEN_USER;
  bool ours = UnderLock([&] {
    // Only the sessions open on this adapter: a board cannot touch another's.
    bool open = slot->Receive && P->Session < slot->MapSize && slot->Map[P->Session] == Adapter;
    if (open && (unmap || (closedAlready && slot->ClosePlaced[P->Session]))) slot->Map[P->Session] = kUnmapped;
    return open;
  });
  if (!ours) {
    ReleasePrimAndData(P);
    return;
  }
  Deliver(*slot, P);
}

void DropAdapter(ULONG Adapter) { CloseAdapter(Adapter, false); }

void ShutdownAdapterSessions(ULONG Adapter) { CloseAdapter(Adapter, true); }

void ForgetSession(UCHAR ModuleId, USHORT Session) {
  ModuleSlot* slot = SlotOf(ModuleId);
  if (!slot || Session >= slot->MapSize) return;
  UnderLock([&] { slot->Map[Session] = kUnmapped; });
}

// Read under the global lock that guards what the routing and the adapters'
// interrupt routines change.
UCHAR SessionAdapter(UCHAR ModuleId, USHORT Session) {
  ModuleSlot* slot = SlotOf(ModuleId);
  if (!slot || Session >= slot->MapSize) return kUnmapped;
  return UnderLock([&] { return slot->Map[Session]; });
}

UCHAR BoardIndex(UCHAR ModuleId, ULONG Adapter) {
  ModuleSlot* slot = SlotOf(ModuleId);
  if (!slot || Adapter >= kAdapters) return kNoIndex;
  return UnderLock([&] { return slot->BoardIndex[Adapter]; });
}

bool HasConfiguration(ULONG Adapter) {
  return Adapter < kAdapters && UnderLock([&] { return g_configured[Adapter] != nullptr; });
}

}  // namespace orb::mgr

using namespace orb::mgr;

extern "C" {

ULONG MGRRegisterModule(ULONG ModuleId, ModuleRecord* Record) {
  ModuleSlot* slot = ModuleId < 128 ? SlotOf(ModuleId) : nullptr;
  if (!slot || !Record || !Record->Interface) return MGR_ERR_INVALID_MODULE;
  {
    GlobalLock held;
    if (slot->Receive) return MGR_ERR_INVALID_MODULE;
    slot->Receive = Record->Interface->Receive;
  }
  Record->Interface->Send = slot->Send;
  for (ULONG adapter = 0; adapter < kAdapters; ++adapter) {
    if (!g_board->IsOpen(adapter)) continue;
    Attach(*slot, adapter);
    Buffer* kept = UnderLock([&] { return slot->BoardIndex[adapter] != kNoIndex ? g_configured[adapter] : nullptr; });
    if (kept) AnnounceConfigured(*slot, kept);
  }
  return 0;
}

ULONG MGRDeregisterModule(ULONG ModuleId) {
  ModuleSlot* slot = ModuleId < 128 ? SlotOf(ModuleId) : nullptr;
  if (!slot) return MGR_ERR_INVALID_MODULE;
  {
    GlobalLock held;
    if (!slot->Receive) return MGR_ERR_INVALID_MODULE;
    slot->Receive = nullptr;
    std::memset(slot->Map, kUnmapped, slot->MapSize);
  }
  for (ULONG adapter = 0; adapter < kAdapters; ++adapter) {
    UCHAR index = UnderLock([&] { return std::exchange(slot->BoardIndex[adapter], kNoIndex); });
    // A failed deregistration resets the adapter; the module is gone either way.
    if (index != kNoIndex) static_cast<void>(TellBoard(adapter, index, kBoardDeregister));
  }
  return 0;
}

ULONG PNPRegisterModule(ULONG_PTR) { return 0; }
ULONG PNPDeregisterModule(ULONG_PTR) { return 0; }

}  // extern "C"
