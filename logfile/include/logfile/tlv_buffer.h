// Lists of tag-length-value items: {u8 tag; u16 length, little-endian;
// value}, back to back. A TlvBuffer builds such a list in memory (growing in
// steps of 1024 bytes, nesting one list as an item of another) or walks a
// list read from a file.
#pragma once

#include "win32/types.h"

namespace orb::logfile {

enum : DWORD {
  kTlvOwned = 0x01,     // owns its bytes and may grow them
  kTlvOverflow = 0x02,  // refuses further items
};

struct TlvBuffer {
  DWORD flags;
  DWORD itemCount;
  DWORD capacity;
  DWORD used;
  BYTE* data;
};

constexpr DWORD kTlvStep = 1024;
constexpr DWORD kTlvItemHeader = 3;

BOOL TlvInit(TlvBuffer* buffer);
BOOL TlvAttach(TlvBuffer* buffer, const BYTE* bytes, DWORD length);
void TlvReset(TlvBuffer* buffer);
void TlvFree(TlvBuffer* buffer);
BOOL TlvAdd(TlvBuffer* buffer, BYTE tag, WORD length, const void* value);
BOOL TlvAddNested(TlvBuffer* outer, BYTE tag, const TlvBuffer* inner);

// Convenience adds of little-endian numbers.
BOOL TlvAddU8(TlvBuffer* buffer, BYTE tag, BYTE value);
BOOL TlvAddU16(TlvBuffer* buffer, BYTE tag, WORD value);
BOOL TlvAddU32(TlvBuffer* buffer, BYTE tag, DWORD value);

// Called with each item; may change the context. 0 stops the walk.
using TlvCallback = BOOL (*)(BYTE tag, WORD length, const BYTE* value, void** context);

// 1 when every item was handed over (an empty list included); 0 when a
// callback stopped the walk, the buffer has no bytes, or an item runs past
// the end of the list (a damaged list is never read past its bytes).
BOOL TlvWalk(const TlvBuffer* buffer, TlvCallback callback, void* context);

}  // namespace orb::logfile
