// System buffers: six size classes of pre-claimed blocks with a mark and a
// guard word.
#include <algorithm>
#include <cstring>
#include <vector>

#include "rt_internal.h"

using namespace orb::rtm;
using namespace orb::rtm::detail;

namespace {

constexpr ULONG kPoolTag = 0x5342524Fu;  // "ORBS"

ULONG MarkOf(const char (&text)[5]) {
  ULONG m;
  std::memcpy(&m, text, 4);
  return m;
}
const ULONG kUsed = MarkOf("USED");
const ULONG kFree = MarkOf("FREE");

struct SizeClass {
  QueueHead inUse;
  QueueHead free;
  SysBufStats stats;
};

SizeClass g_classes[kClassCount];

// The deferred calls of those who found no buffer for a primitive, in the
// order they asked, queued when the next buffer is freed; under the lock. The
// list grows with the number of distinct calls waiting and keeps its room
// once emptied. Never destroyed: a buffer freed late in the process's end
// still finds it.
std::vector<PKDPC>& Waiting() {
  static auto* waiting = new std::vector<PKDPC>();
  return *waiting;
}

// Under the lock: a buffer can be had again; the waiting calls are queued.
// They are queued before the lock is given up, so that once ForgetNotify has
// taken a call off the list no buffer freed later queues it.
void QueueNotifiedLocked() {
  for (PKDPC dpc : Waiting()) KeInsertQueueDpc(dpc, nullptr, nullptr);
  Waiting().clear();
}

int FirstFit(ULONG size) {
  for (ULONG c = 0; c < kClassCount; ++c) {
    if (kClassSizes[c] >= size) return static_cast<int>(c);
  }
  return -1;
}

PUCHAR DataOf(SysBuf* b) { return reinterpret_cast<PUCHAR>(b) + sizeof(SysBuf); }

ULONG GuardOf(SysBuf* b) {
  ULONG g;
  std::memcpy(&g, DataOf(b) + kClassSizes[b->Class], sizeof g);
  return g;
}

void RecordCaller(SysBuf* b, PVOID caller) {
  b->Callers[0] = caller;
  b->Callers[1] = b->Callers[2] = b->Callers[3] = nullptr;
}

}  // namespace

extern "C" {

ULONG ClaimSysBuf(ULONG Count, ULONG Size) {
  int c = FirstFit(Size);
  if (c < 0) {
    FatalError();
    return 0;
  }
  SizeClass& cls = g_classes[c];
  ULONG got = 0;
  for (; got < Count; ++got) {
    auto* b = static_cast<SysBuf*>(ExAllocatePoolWithTag(
        NonPagedPoolCacheAligned, sizeof(SysBuf) + kClassSizes[c] + sizeof(ULONG), kPoolTag));
    if (!b) break;
    b->Class = static_cast<ULONG>(c);
    b->Mark = kFree;
    RecordCaller(b, __builtin_return_address(0));
    ULONG guard = kGuardWord;
    std::memcpy(DataOf(b) + kClassSizes[c], &guard, sizeof guard);
    Lock();
    ++cls.stats.Total;
    Append(&cls.free, b);
    ++cls.stats.Free;
    QueueNotifiedLocked();
    UnLock();
  }
  Lock();
  if (cls.stats.Total > cls.stats.PeakTotal) cls.stats.PeakTotal = cls.stats.Total;
  cls.stats.Failures += Count - got;
  UnLock();
  return got;
}

ULONG DisclaimSysBuf(ULONG Count, ULONG Size) {
  int c = FirstFit(Size);
  if (c < 0) {
    FatalError();
    return 0;
  }
  SizeClass& cls = g_classes[c];
  Lock();
  if (Count > cls.stats.Total) {
    UnLock();
    FatalError();
    return 0;
  }
  UnLock();
  ULONG given = 0;
  for (; given < Count; ++given) {
    Lock();
    if (IsEmpty(&cls.free)) {
      UnLock();
      break;
    }
    auto* b = static_cast<SysBuf*>(cls.free.First);
    Unlink(b);
    --cls.stats.Free;
    --cls.stats.Total;
    UnLock();
    ExFreePoolWithTag(b, kPoolTag);
  }
  return given;
}

PVOID GetSysBuf(PVOID* Data, ULONG Size) {
  int c = FirstFit(Size);
  if (c < 0) {
    FatalError();
    return nullptr;
  }
  Lock();
  while (c < static_cast<int>(kClassCount) && IsEmpty(&g_classes[c].free)) ++c;
  if (c == static_cast<int>(kClassCount)) {
    ++g_classes[kClassCount - 1].stats.Failures;
    UnLock();
    return nullptr;
  }
  SizeClass& cls = g_classes[c];
  auto* b = static_cast<SysBuf*>(cls.free.First);
  Unlink(b);
  --cls.stats.Free;
  Append(&cls.inUse, b);
  ++cls.stats.InUse;
  b->Mark = kUsed;
  RecordCaller(b, __builtin_return_address(0));
  if (cls.stats.InUse > cls.stats.PeakInUse) cls.stats.PeakInUse = cls.stats.InUse;
  UnLock();
  *Data = DataOf(b);
  return b;
}

void FreeSysBuf(PVOID Handle) {
  auto* b = static_cast<SysBuf*>(Handle);
  if (!b || b->Mark != kUsed || b->Class >= kClassCount || GuardOf(b) != kGuardWord) {
    FatalError();
    return;
  }
  SizeClass& cls = g_classes[b->Class];
  Lock();
  Unlink(b);
  --cls.stats.InUse;
  Append(&cls.free, b);
  ++cls.stats.Free;
  b->Mark = kFree;
  QueueNotifiedLocked();
  UnLock();
}

ULONG MaxSysBufSize() { return kClassSizes[kClassCount - 1]; }

}  // extern "C"

namespace orb::rtm {

namespace detail {
void NotifyWhenFreedLocked(PKDPC Dpc) {
  std::vector<PKDPC>& waiting = Waiting();
  if (std::find(waiting.begin(), waiting.end(), Dpc) == waiting.end()) waiting.push_back(Dpc);
}

void ResetSysBufs() {
  Waiting().clear();
  for (ULONG c = 0; c < kClassCount; ++c) {
    InitLinks(&g_classes[c].inUse);
    InitLinks(&g_classes[c].free);
    g_classes[c].stats = SysBufStats{};
    g_classes[c].stats.DataSize = kClassSizes[c];
  }
}

void ReleaseFreeSysBufs() {
  for (ULONG c = 0; c < kClassCount; ++c) {
    SizeClass& cls = g_classes[c];
    for (;;) {
      Lock();
      if (IsEmpty(&cls.free)) {
        UnLock();
        break;
      }
      auto* b = static_cast<SysBuf*>(cls.free.First);
      Unlink(b);
      --cls.stats.Free;
      --cls.stats.Total;
      UnLock();
      ExFreePoolWithTag(b, kPoolTag);
    }
  }
}
}  // namespace detail

void ForgetNotify(PKDPC WhenFreed) {
  Lock();
  std::erase(Waiting(), WhenFreed);
  UnLock();
  // Off the list, it is queued no more; taken out of the queue, and a run
  // already under way waited for.
  KeRemoveQueueDpc(WhenFreed);
  KeFlushQueuedDpcs();
}

void ReadSysBufStats(SysBufStats Out[kClassCount]) {
  Lock();
  for (ULONG c = 0; c < kClassCount; ++c) Out[c] = g_classes[c].stats;
  UnLock();
}

void ClaimStartupBuffers() {
  ClaimSysBuf(8, kClassSizes[0]);
  ClaimSysBuf(1024, sizeof(Buffer));
  ClaimSysBuf(128, sizeof(Prim));
  ClaimSysBuf(8, kClassSizes[1]);
  for (ULONG c = 2; c < kClassCount; ++c) ClaimSysBuf(4, kClassSizes[c]);
}

}  // namespace orb::rtm
