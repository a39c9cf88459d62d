// Kernel memory: the pools and physical addresses.
//
// Pool memory comes from one arena of the emulated machine whose blocks have
// 32-bit pseudo-physical addresses, as the boards' bus master DMA needs them.
#pragma once

#include "kernel/ntdef.h"

enum POOL_TYPE {
  NonPagedPool = 0,
  PagedPool = 1,
  NonPagedPoolMustSucceed = 2,
  NonPagedPoolCacheAligned = 4,
  PagedPoolCacheAligned = 5,
};

// Blocks are aligned on 64 bytes; null when the arena cannot serve the size.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes);
void ExFreePool(PVOID P);
void ExFreePoolWithTag(PVOID P, ULONG Tag);

PVOID MmAllocateContiguousMemory(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS HighestAcceptableAddress);
void MmFreeContiguousMemory(PVOID BaseAddress);

// The pseudo-physical address of a pool byte (HighPart always 0); 0 for memory
// outside the arena.
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID BaseAddress);

namespace orb::kernel {

// The pool byte at a pseudo-physical address, or null outside the arena
// (what a bus master sees when it reads or writes host memory).
PVOID PhysicalToVirtual(ULONG PhysicalAddress);

// Caps the bytes the pools may hand out (0: no cap beyond the arena), so that
// tests can exhaust them.
void SetPoolLimit(SIZE_T Bytes);
SIZE_T PoolBytesInUse();

}  // namespace orb::kernel
