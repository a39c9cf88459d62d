// A profile over a buffer with guard bytes behind its capacity.
#pragma once

#include "stkforms/prf.h"

#include <vector>

namespace prftest {

using Bytes = std::vector<BYTE>;

struct Profile {
  explicit Profile(Bytes init = {}, WORD cap = 256, DWORD flags = 0) : buf(cap + 16u, 0xEE) {
    std::copy(init.begin(), init.end(), buf.begin());
    p = PRFPROFILE{WORD(init.size()), cap, buf.data(), 0, nullptr, flags};
  }
  Bytes bytes() const { return Bytes(buf.begin(), buf.begin() + p.used); }
  bool guardIntact() const {
    for (std::size_t i = p.capacity; i < buf.size(); ++i)
      if (buf[i] != 0xEE) return false;
    return true;
  }
  Bytes buf;
  PRFPROFILE p;
};

inline Bytes Str(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

} // namespace prftest
