// Local memory blocks (LocalAlloc/LocalFree), as texts allocated by
// FormatMessage are handed out.
#pragma once

#include "win32/types.h"

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

using HLOCAL = void*;

extern "C" {
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Returns null on success, the block when it could not be freed.
HLOCAL LocalFree(HLOCAL block);
}
