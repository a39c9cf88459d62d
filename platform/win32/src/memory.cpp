#include "win32/memory.h"

#include <cstdlib>
#include <cstring>

#include "win32/error.h"

extern "C" HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  void* p = (flags & LMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

extern "C" HLOCAL LocalFree(HLOCAL block) {
  std::free(block);
  return nullptr;
}
