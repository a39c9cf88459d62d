// The two rings in board memory, the interrupt routine and the DMA of
// board-to-host data.
#include <cstring>

#include "adapter_internal.h"
#include "manager/manager.h"
#include "runtime/locks.h"
#include "runtime/primcodes.h"
#include "runtime/prims.h"

namespace orb::adp::detail {
namespace {

constexpr ULONG kQueueWaitMs = 1000;

ULONG SlotAt(ULONG ring, ULONG index) { return ring + index * kSlotSize; }

using bytes::GetBe16;
using bytes::GetLe32;
using bytes::PutBe16;
using bytes::PutLe32;
using rtm::ReleasePrimAndData;

// The module that sent the slot's primitive. Read while the slot is still
// the host's: once it is marked done the board may fill it again.
UCHAR SenderOf(const AdapterRecord* a, ULONG slot) {
  UCHAR index = a->Memory[slot + kSlotIndex];
  return index < kModuleSlots ? static_cast<UCHAR>(a->Modules[index]) : 0;
}

void Deliver(AdapterRecord* a, ULONG slot, Prim* p) { orb::mgr::DeliverFromBoard(a->Number, SenderOf(a, slot), p); }

// Marks the slot at the read index done and moves on.
void Advance(AdapterRecord* a, ULONG slot) {
  SetSlotState(a, slot, kSlotTaken);
  a->B2HRead = static_cast<USHORT>((a->B2HRead + 1) % kRingSlots);
}

void BuffersFreed(PKDPC, PVOID, PVOID, PVOID);

// Queued by the runtime when a system buffer is freed after a walk found
// none for a primitive.
KDPC g_buffersFreed = [] {
  KDPC dpc{};
  KeInitializeDpc(&dpc, BuffersFreed, nullptr);
  return dpc;
}();

// Takes in the filled board-to-host slots from the read index on while no
// transfer is under way. A slot whose primitive finds no system buffer stays
// filled and the walk stops there: it is taken up when a buffer is freed,
// or at the board's next interrupt.
void WalkSlots(AdapterRecord* a) {
  while (!a->Pending) {
    ULONG slot = SlotAt(kBoardToHostRing, a->B2HRead);
    if (SlotState(a, slot) != kSlotFilled) break;
    PUCHAR s = a->Memory + slot;
    Prim* p = rtm::NewPrimOrNotify(GetBe16(s + kSlotCode), GetBe16(s + kSlotSession), &g_buffersFreed);
    if (!p) break;
    std::memcpy(p->Param, s + kSlotParam, 8);
    Buffer* last = nullptr;
    ULONG total = 0;
    bool failed = false;
    for (ULONG e = 0; e < kScatterEntries; ++e) {
      PUCHAR entry = s + kSlotEntries + kEntrySize * e;
      ULONG length = GetLe32(entry + kEntryLength);
      if (length == 0) break;
      ULONG skew = GetLe32(entry + kEntryBoard) & 3;
      Buffer* b = CreateBuffer(length + skew);
      if (!b) {
        failed = true;
        break;
      }
      b->DataPtr += skew;
      b->Length = length;
      if (last) {
        last->Next = b;
      } else {
        p->Data = b;
      }
      last = b;
      total += length;
      PutLe32(entry + kEntryHost, HWPhysicalAddress(b->DataPtr));
    }
    if (failed) {
      if (p->Data) ReleaseBufferChain(p->Data);
      p->Data = nullptr;
      // Bytes 6-7 keep the slot's parameters.
      p->Code = MGR_USER_ERR;
      p->Param[0] = s[kSlotCode];
      p->Param[1] = s[kSlotCode + 1];
      p->Param[2] = 0;
      p->Param[3] = MGR_ERR_MEM_ALLOC;
      p->Param[4] = 0;
      p->Param[5] = 0;
      Deliver(a, slot, p);
      Advance(a, slot);
      continue;
    }
    if (total) {
      p->Data->ChainTotal = total;
      Out32(a, kRegDmaDescriptor, slot + kSlotEntries);
      a->Pending = p;
      SetSlotState(a, slot, kSlotInTransfer);
      Out8(a, kRegDmaCommand0, kDmaEnable);
      Out8(a, kRegDmaCommand0, kDmaStart);
      break;
    }
    Deliver(a, slot, p);
    Advance(a, slot);
  }
}

// Board-to-host walk; 0 when the interrupt was the adapter's.
ULONG Walk(AdapterRecord* a) {
  if (!a->Open) return 0xFFFF;
  ULONG status = In32(a, kRegInterruptControl);
  if (!(status & (kIntDoorbell | kIntDmaDone))) return 0xFFFF;
  if (status & kIntDoorbell) Out32(a, kRegDoorbellFromBoard, In32(a, kRegDoorbellFromBoard));
  if (status & kIntDmaDone) {
    Out8(a, kRegDmaCommand0, kDmaClearDone);
    if (a->Pending) {
      ULONG slot = SlotAt(kBoardToHostRing, a->B2HRead);
      Prim* p = a->Pending;
      a->Pending = nullptr;
      UCHAR module = SenderOf(a, slot);
      Advance(a, slot);
      orb::mgr::DeliverFromBoard(a->Number, module, p);
    }
  }
  WalkSlots(a);
  orb::rtm::UnderLock([a] { ReclaimLocked(a); });
  return 0;
}

// The walk taken up at the interrupt's level, as the interrupt routine runs.
BOOLEAN TakeUpWalk(PVOID context) {
  auto* a = static_cast<AdapterRecord*>(context);
  if (a->Open) WalkSlots(a);
  return TRUE;
}

// A close clears the open flag under the lock and waits for this call before
// it disconnects the interrupt. Each call begins with the open adapter after
// the one that went first in the last, so that the open adapters take turns
// at the freed buffers whatever their numbers.
void BuffersFreed(PKDPC, PVOID, PVOID, PVOID) {
  static ULONG first = 0;  // deferred calls run one at a time
  const ULONG start = first;
  bool went = false;
  for (ULONG n = 0; n < kAdapters; ++n) {
    const ULONG number = (start + n) % kAdapters;
    AdapterRecord* a = Record(number);
    PKINTERRUPT in = orb::rtm::UnderLock([a] { return a->Open ? a->Interrupt : nullptr; });
    if (!in) continue;
    if (!went) first = (number + 1) % kAdapters;
    went = true;
    KeSynchronizeExecution(in, TakeUpWalk, a);
  }
}

BOOLEAN Isr(PKINTERRUPT, PVOID context) { return Walk(static_cast<AdapterRecord*>(context)) == 0; }

}  // namespace

void ReclaimLocked(AdapterRecord* a) {
  // The lock is given up while a chain is released: a close may have begun
  // since, and then the window is not touched again.
  while (a->Open && a->Memory) {
    ULONG slot = SlotAt(kHostToBoardRing, a->H2BReclaim);
    if (SlotState(a, slot) != kSlotTaken) break;
    Buffer* held = a->H2BData[a->H2BReclaim];
    a->H2BData[a->H2BReclaim] = nullptr;
    SetSlotState(a, slot, kSlotFree);
    a->H2BReclaim = static_cast<USHORT>((a->H2BReclaim + 1) % kRingSlots);
    if (held) {
      UnLock();
      ReleaseBufferChain(held);
      Lock();
    }
  }
}

void StopWalks() { rtm::ForgetNotify(&g_buffersFreed); }

void ReleaseRings(AdapterRecord* a) {
  for (ULONG i = 0; i < kRingSlots; ++i) {
    if (a->H2BData[i]) ReleaseBufferChain(a->H2BData[i]);
    a->H2BData[i] = nullptr;
  }
  if (a->Pending) ReleasePrimAndData(a->Pending);
  a->Pending = nullptr;
}

ULONG InstallHandler(AdapterRecord* a) {
  for (ULONG i = 0; i < HW_ADAPTER_DEVICES; ++i) {
    const HW_ADAPTER_DEVICE* d = HWAdapterDevice(i);
    if (!d || d->RawVector != a->Vector) continue;
    bool level = a->BusType == 5 || a->BusType == 3;
    NTSTATUS status = IoConnectInterrupt(&a->Interrupt, Isr, a, nullptr, d->TranslatedVector, d->Irql, d->Irql,
                                         level ? LevelSensitive : Latched, level, d->Affinity, FALSE);
    if (!NT_SUCCESS(status)) {
      a->Interrupt = nullptr;
      orb::rtm::PrintStatus("[InstallHandler] IoConnectInt Error ", static_cast<ULONG>(status));
      return 0xFFFF;
    }
    return 0;
  }
  return 0xFFFF;
}

namespace {

// Fills the next host-to-board slot, free and under the global lock. The
// slot keeps the data chain until the board took it. The board is rung once
// the lock is given up.
void FillSlot(AdapterRecord* a, ULONG slot, UCHAR BoardIndex, const Prim* P) {
  a->H2BData[a->H2BWrite] = P->Data;
  a->H2BWrite = static_cast<USHORT>((a->H2BWrite + 1) % kRingSlots);
  PUCHAR s = a->Memory + slot;
  s[2] = 0;
  s[kSlotIndex] = BoardIndex;
  PutBe16(s + kSlotCode, P->Code);
  PutBe16(s + kSlotSession, P->Session);
  std::memcpy(s + kSlotParam, P->Param, 8);
  ULONG e = 0;
  for (Buffer* b = P->Data; b && e < kScatterEntries; b = b->Next) {
    if (!b->Length) continue;
    PUCHAR entry = s + kSlotEntries + kEntrySize * e;
    PutLe32(entry + kEntryHost, HWPhysicalAddress(b->DataPtr));
    PutLe32(entry + kEntryLength, b->Length);
    ++e;
  }
  SetSlotState(a, slot, kSlotFilled);
}

enum class Offer { kPlaced, kDropped, kRingFull };

// One try to place the primitive, under the global lock: dropped when the
// adapter closed or its firmware is not ready; *slot is the slot looked at.
Offer TryPlace(AdapterRecord* a, UCHAR BoardIndex, const Prim* P, ULONG* slot) {
  rtm::GlobalLock held;
  if (!a->Open) return Offer::kDropped;
  ReclaimLocked(a);
  if (BoardWord(a, kReadySignature) != kReady) return Offer::kDropped;
  *slot = SlotAt(kHostToBoardRing, a->H2BWrite);
  if (SlotState(a, *slot) != kSlotFree) return Offer::kRingFull;
  FillSlot(a, *slot, BoardIndex, P);
  return Offer::kPlaced;
}

}  // namespace

}  // namespace orb::adp::detail

using namespace orb::adp;
using namespace orb::adp::detail;

extern "C" void MGRAdapterSend(Prim* P, ULONG Adapter, UCHAR BoardIndex) {
  AdapterRecord* a = Record(Adapter & 0xFF);
  if (!a || !a->Open || a->DiagMode) {
    ReleasePrimAndData(P);
    return;
  }
  // The chain must fit the slot's scatter entries: a longer one is refused
  // as a whole rather than cut.
  ULONG needed = 0;
  for (Buffer* b = P->Data; b; b = b->Next) needed += b->Length ? 1 : 0;
  if (needed > kScatterEntries) {
    Print("<SYS> [MGRAdapterSend] Too Many Data Buffers");
    UCHAR module = BoardIndex < kModuleSlots ? static_cast<UCHAR>(a->Modules[BoardIndex]) : 0;
    USHORT code = P->Code;
    P->Code = MGR_USER_ERR;
    std::memset(P->Param, 0, 8);
    PutBe16(P->Param, code);
    P->Param[3] = MGR_ERR_BUFFER_LENGTH;
    orb::mgr::DeliverFromBoard(a->Number, module, P);
    return;
  }
  // The wait for a free slot runs on the machine's clock, so that it ends
  // whatever the caller's level.
  std::uint64_t start = orb::clk::Now();
  for (;;) {
    ULONG slot = 0;
    Offer offer = TryPlace(a, BoardIndex, P, &slot);
    if (offer == Offer::kPlaced) {
      P->Data = nullptr;  // the ring holds the chain now
      ReleasePrim(P);
      // Rung outside the lock: the bridge's register write may wait for the
      // board, and the interrupt routine and the other senders need the lock
      // meanwhile. A bell that reaches the board after a close finds no
      // filled slot: the next boot clears the rings.
      Out32(a, kRegDoorbellToBoard, kBellSlot);
      return;
    }
    if (offer == Offer::kDropped) {
      ReleasePrimAndData(P);
      return;
    }
    if (orb::clk::Now() - start >= kQueueWaitMs) {
      Print("<SYS> [MGRAdapterSend] Adapter Queue Overflow");
      if (P->Data) ReleaseBufferChain(P->Data);
      P->Data = nullptr;
      orb::rtm::UnderLock([a] {
        if (a->Open) PutBoardWord(a, kReadySignature, kQueueOverflow);
      });
      P->Code = kResetRequest;
      P->Session = a->Number;
      SendPrim(WatchdogQueue(), P);
      return;
    }
    // The slot is looked at under the lock: a close clears the open flag
    // under it before the window goes away.
    WaitForBoard(start + kQueueWaitMs, [a, slot] {
      return orb::rtm::UnderLock([a, slot] {
        return !a->Open || (SlotState(a, slot) != kSlotFilled && SlotState(a, slot) != kSlotInTransfer);
      });
    });
  }
}
