#include "logfile/tlv_buffer.h"
#include "bytes/bytes.h"

#include <cstdlib>
#include <cstring>


namespace orb::logfile {

using orb::bytes::GetLe16;
using orb::bytes::PutLe16;
using orb::bytes::PutLe32;

BOOL TlvInit(TlvBuffer* b) {
  b->itemCount = 0;
  b->used = 0;
  b->data = static_cast<BYTE*>(std::malloc(kTlvStep));
  if (!b->data) {
    b->flags = kTlvOverflow;
    b->capacity = 0;
    return 0;
  }
  b->flags = kTlvOwned;
  b->capacity = kTlvStep;
  return 1;
}

BOOL TlvAttach(TlvBuffer* b, const BYTE* bytes, DWORD length) {
  b->flags = kTlvOverflow;
  b->itemCount = 0;
  b->capacity = b->used = length;
  // A read-only view: the buffer never writes through it.
  b->data = const_cast<BYTE*>(bytes);
  return 1;
}

void TlvReset(TlvBuffer* b) {
  b->itemCount = 0;
  b->used = 0;
  if (b->data && (b->flags & kTlvOwned)) b->flags &= ~kTlvOverflow;
}

void TlvFree(TlvBuffer* b) {
  if (b->flags & kTlvOwned) std::free(b->data);
  *b = TlvBuffer{};
}

BOOL TlvAdd(TlvBuffer* b, BYTE tag, WORD length, const void* value) {
  if (!b->data || (b->flags & kTlvOverflow)) return 0;
  DWORD need = b->used + length + kTlvItemHeader;
  if (need > b->capacity) {
    if (!(b->flags & kTlvOwned)) {
      b->flags |= kTlvOverflow;
      return 0;
    }
    DWORD cap = b->capacity;
    while (cap < need) cap += kTlvStep;
    auto* grown = static_cast<BYTE*>(std::malloc(cap));
    if (!grown) {
      b->flags |= kTlvOverflow;
      return 0;
    }
    std::memcpy(grown, b->data, b->used);
    std::free(b->data);
    b->data = grown;
    b->capacity = cap;
  }
  BYTE* p = b->data + b->used;
  p[0] = tag;
  PutLe16(p + 1, length);
  if (length) std::memcpy(p + kTlvItemHeader, value, length);
  b->itemCount++;
  b->used = need;
  return 1;
}

BOOL TlvAddNested(TlvBuffer* outer, BYTE tag, const TlvBuffer* inner) {
  if (inner->used > 0xFFFF || (inner->flags & kTlvOverflow && inner->flags & kTlvOwned)) {
    outer->flags |= kTlvOverflow;
    return 0;
  }
  return TlvAdd(outer, tag, static_cast<WORD>(inner->used), inner->data);
}

BOOL TlvAddU8(TlvBuffer* b, BYTE tag, BYTE value) { return TlvAdd(b, tag, 1, &value); }

BOOL TlvAddU16(TlvBuffer* b, BYTE tag, WORD value) {
  BYTE v[2];
  PutLe16(v, value);
  return TlvAdd(b, tag, 2, v);
}

BOOL TlvAddU32(TlvBuffer* b, BYTE tag, DWORD value) {
  BYTE v[4];
  PutLe32(v, value);
  return TlvAdd(b, tag, 4, v);
}

BOOL TlvWalk(const TlvBuffer* b, TlvCallback callback, void* context) {
  if (!b->data) return 0;
  DWORD pos = 0;
  while (pos < b->used) {
    if (b->used - pos < kTlvItemHeader) return 0;
    const BYTE* p = b->data + pos;
    WORD length = GetLe16(p + 1);
    if (b->used - pos - kTlvItemHeader < length) return 0;
    if (!callback(p[0], length, p + kTlvItemHeader, &context)) return 0;
    pos += kTlvItemHeader + length;
  }
  return 1;
}

}  // namespace orb::logfile
