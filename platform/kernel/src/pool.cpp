// The kernel pools: one arena with 32-bit pseudo-physical addresses.
#include <sys/mman.h>

#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include "kernel/mm.h"

namespace {

constexpr SIZE_T kArenaSize = SIZE_T{256} << 20;
constexpr ULONG kPhysicalBase = 0x10000000u;
constexpr SIZE_T kAlign = 64;

struct Arena {
  std::mutex m;
  unsigned char* base = nullptr;
  std::map<SIZE_T, SIZE_T> free;  // offset -> size, coalesced
  std::map<SIZE_T, SIZE_T> used;  // offset -> size
  SIZE_T inUse = 0;
  SIZE_T limit = 0;

  Arena() {
    void* p = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p != MAP_FAILED) {
      base = static_cast<unsigned char*>(p);
      free[0] = kArenaSize;
    }
  }

  PVOID Allocate(SIZE_T bytes) {
    if (bytes == 0) bytes = 1;
    SIZE_T size = (bytes + kAlign - 1) & ~(kAlign - 1);
    std::lock_guard<std::mutex> lk(m);
    if (!base || (limit && inUse + size > limit)) return nullptr;
    for (auto it = free.begin(); it != free.end(); ++it) {
      if (it->second < size) continue;
      SIZE_T offset = it->first;
      SIZE_T rest = it->second - size;
      free.erase(it);
      if (rest) free[offset + size] = rest;
      used[offset] = size;
      inUse += size;
      return base + offset;
    }
    return nullptr;
  }

  void Release(PVOID p) {
    if (!p) return;
    std::lock_guard<std::mutex> lk(m);
    auto* bytes = static_cast<unsigned char*>(p);
    if (!base || bytes < base || bytes >= base + kArenaSize) return;
    auto u = used.find(static_cast<SIZE_T>(bytes - base));
    if (u == used.end()) return;
    SIZE_T offset = u->first;
    SIZE_T size = u->second;
    used.erase(u);
    inUse -= size;
    auto next = free.lower_bound(offset);
    if (next != free.end() && offset + size == next->first) {
      size += next->second;
      next = free.erase(next);
    }
    if (next != free.begin()) {
      auto prev = std::prev(next);
      if (prev->first + prev->second == offset) {
        prev->second += size;
        return;
      }
    }
    free[offset] = size;
  }
};

Arena& Pool() {
  static Arena* arena = new Arena;  // lives for the whole process
  return *arena;
}

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T NumberOfBytes, ULONG) {
  return Pool().Allocate(NumberOfBytes);
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
  return ExAllocatePoolWithTag(PoolType, NumberOfBytes, 0);
}

void ExFreePool(PVOID P) { Pool().Release(P); }
void ExFreePoolWithTag(PVOID P, ULONG) { Pool().Release(P); }

PVOID MmAllocateContiguousMemory(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS) {
  return Pool().Allocate(NumberOfBytes);
}

void MmFreeContiguousMemory(PVOID BaseAddress) { Pool().Release(BaseAddress); }

PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID BaseAddress) {
  PHYSICAL_ADDRESS pa;
  pa.QuadPart = 0;
  Arena& a = Pool();
  auto* p = static_cast<unsigned char*>(BaseAddress);
  if (a.base && p >= a.base && p < a.base + kArenaSize) {
    pa.QuadPart = kPhysicalBase + static_cast<LONGLONG>(p - a.base);
  }
  return pa;
}

namespace orb::kernel {

PVOID PhysicalToVirtual(ULONG PhysicalAddress) {
  Arena& a = Pool();
  if (!a.base || PhysicalAddress < kPhysicalBase || PhysicalAddress - kPhysicalBase >= kArenaSize) {
    return nullptr;
  }
  return a.base + (PhysicalAddress - kPhysicalBase);
}

void SetPoolLimit(SIZE_T Bytes) {
  Arena& a = Pool();
  std::lock_guard<std::mutex> lk(a.m);
  a.limit = Bytes;
}

SIZE_T PoolBytesInUse() {
  Arena& a = Pool();
  std::lock_guard<std::mutex> lk(a.m);
  return a.inUse;
}

}  // namespace orb::kernel
