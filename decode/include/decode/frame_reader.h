// The one way decoders read captured bytes.
//
// A FrameReader is a view of bytes that came from a line. Every read is
// checked against the view's end: a single read outside gives 0 (and the Get
// forms say whether the value was there), a range is cut to what the view
// holds, and a negative count becomes 0. Decoders never index raw pointers.
#pragma once

#include <cstddef>

#include "bytes/bytes.h"
#include "win32/types.h"

class FrameReader {
 public:
  FrameReader() = default;
  FrameReader(const BYTE* data, size_t length) : data_(data), size_(data ? length : 0) {}

  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

  // True when the count bytes from offset all lie inside the view.
  bool Has(size_t offset, size_t count = 1) const {
    return offset <= size_ && count <= size_ - offset;
  }
  // Bytes from offset to the end, 0 at or past the end.
  size_t Remaining(size_t offset) const { return offset < size_ ? size_ - offset : 0; }

  // Single values, big-endian; 0 when not wholly inside.
  BYTE U8(size_t offset) const { return Has(offset, 1) ? data_[offset] : 0; }
  WORD U16(size_t offset) const { return Has(offset, 2) ? orb::bytes::GetBe16(data_ + offset) : 0; }
  DWORD U32(size_t offset) const { return Has(offset, 4) ? orb::bytes::GetBe32(data_ + offset) : 0; }
  // The same, little-endian.
  WORD Le16(size_t offset) const { return Has(offset, 2) ? orb::bytes::GetLe16(data_ + offset) : 0; }
  DWORD Le32(size_t offset) const { return Has(offset, 4) ? orb::bytes::GetLe32(data_ + offset) : 0; }
  bool Get8(size_t offset, BYTE& out) const {
    if (!Has(offset, 1)) return false;
    out = U8(offset);
    return true;
  }
  bool Get16(size_t offset, WORD& out) const {
    if (!Has(offset, 2)) return false;
    out = U16(offset);
    return true;
  }
  bool Get32(size_t offset, DWORD& out) const {
    if (!Has(offset, 4)) return false;
    out = U32(offset);
    return true;
  }

  // A count of bytes from offset, cut to the view's end; negative counts give
  // 0 and the result never exceeds 0xFFFF.
  WORD Clamp(size_t offset, long count) const {
    if (count <= 0) return 0;
    size_t n = Remaining(offset);
    if (static_cast<size_t>(count) < n) n = static_cast<size_t>(count);
    return static_cast<WORD>(n > 0xFFFF ? 0xFFFF : n);
  }
  // Start of the bytes from offset (the end when offset is past it). Only
  // for handing a Clamp-ed range on, never for indexing.
  const BYTE* Data(size_t offset) const {
    if (!data_) return nullptr;
    return data_ + (offset < size_ ? offset : size_);
  }
  // A view of count bytes from offset, cut to this view.
  FrameReader Sub(size_t offset, long count) const { return FrameReader(Data(offset), Clamp(offset, count)); }
  // A view of everything from offset on.
  FrameReader From(size_t offset) const { return FrameReader(Data(offset), Remaining(offset)); }

 private:
  const BYTE* data_ = nullptr;
  size_t size_ = 0;
};
