#include "win32/memory.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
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

namespace {

struct GlobalHeader {
  std::uint64_t magic;
  SIZE_T size;
  std::uint64_t locks;
  std::uint64_t pad;  // keeps the data 16-byte aligned
};
constexpr std::uint64_t kGlobalMagic = 0x4F52424C4F42414Cull;

GlobalHeader* HeaderOf(HGLOBAL block) {
  if (!block || (reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t)) != 0) return nullptr;
  auto* h = reinterpret_cast<GlobalHeader*>(static_cast<unsigned char*>(block) - sizeof(GlobalHeader));
  return h->magic == kGlobalMagic ? h : nullptr;
}

}  // namespace

extern "C" HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (bytes > static_cast<SIZE_T>(-1) / 2) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* h = static_cast<GlobalHeader*>(std::malloc(sizeof(GlobalHeader) + (bytes ? bytes : 1)));
  if (!h) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  h->magic = kGlobalMagic;
  h->size = bytes;
  h->locks = 0;
  h->pad = 0;
  unsigned char* data = reinterpret_cast<unsigned char*>(h + 1);
  if (flags & GMEM_ZEROINIT) std::memset(data, 0, bytes ? bytes : 1);
  return data;
}

extern "C" HGLOBAL GlobalFree(HGLOBAL block) {
  if (!block) return nullptr;
  GlobalHeader* h = HeaderOf(block);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return block;
  }
  h->magic = 0;
  std::free(h);
  return nullptr;
}

extern "C" LPVOID GlobalLock(HGLOBAL block) {
  GlobalHeader* h = HeaderOf(block);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++h->locks;
  return block;
}

extern "C" BOOL GlobalUnlock(HGLOBAL block) {
  GlobalHeader* h = HeaderOf(block);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (h->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  --h->locks;
  if (h->locks == 0) {
    SetLastError(ERROR_SUCCESS);
    return FALSE;
  }
  return TRUE;
}

extern "C" SIZE_T GlobalSize(HGLOBAL block) {
  GlobalHeader* h = HeaderOf(block);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return h->size;
}

void* orb::mem::AllocLargeBlock(std::size_t bytes) {
  if (bytes == 0 || bytes % kLargePageBytes != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* p = std::aligned_alloc(kLargePageBytes, bytes);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ::madvise(p, bytes, MADV_HUGEPAGE);  // refused where large pages are off: small ones then
  // Brought in now, in one call: without large pages that costs far less
  // than a fault at each small page's first use. Refused by older systems,
  // which then bring them in at first use.
  ::madvise(p, bytes, MADV_POPULATE_WRITE);
  return p;
}
