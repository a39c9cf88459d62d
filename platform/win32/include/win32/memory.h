// Local memory blocks (LocalAlloc/LocalFree), as texts allocated by
// FormatMessage are handed out.
#pragma once

#include <cstddef>

#include "win32/types.h"

#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158u
#endif

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

using HLOCAL = void*;
using HGLOBAL = void*;

// Global blocks: fixed and moveable blocks alike are handed out as the
// address of their data, which GlobalLock returns again; the block keeps its
// size and lock count in front of the data.
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_DDESHARE 0x2000u
#define GMEM_SHARE GMEM_DDESHARE
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

extern "C" {
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Returns null on success, the block when it could not be freed.
HLOCAL LocalFree(HLOCAL block);

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Returns null on success, the block when it is not a global block.
HGLOBAL GlobalFree(HGLOBAL block);
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);
}

namespace orb::mem {

// Bytes of a large page: the size and alignment of a large block.
constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

// A heap block of `bytes` (a non-zero multiple of kLargePageBytes) aligned to
// kLargePageBytes, whose pages the system is asked to back with large pages
// and to bring in before it is handed out: filling it costs no page fault,
// and bringing it in costs a few large pages, or without them (only a wish)
// one call instead of a fault per small page. Null (ERROR_INVALID_PARAMETER,
// ERROR_NOT_ENOUGH_MEMORY) when it cannot be had. Given back with std::free.
void* AllocLargeBlock(std::size_t bytes);

}  // namespace orb::mem
