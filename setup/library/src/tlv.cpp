#include "setuplib/tlv.h"

#include "win32/error.h"

#include <cstring>

namespace {

// Offset of the record that holds occurrence `nth` of `tag` within
// list[0..used), or -1. A record whose header or value would run past `used`
// stops the scan and sets *bad.
long FindRecord(const BYTE* list, DWORD used, BYTE tag, DWORD nth, bool* bad) {
  DWORD pos = 0;
  while (pos < used) {
    if (used - pos < 2 || list[pos + 1] > used - pos - 2) {
      if (bad) *bad = true;
      return -1;
    }
    if (list[pos] == tag) {
      if (nth == 0) return static_cast<long>(pos);
      --nth;
    }
    pos += list[pos + 1] + 2u;
  }
  return -1;
}

// True when every record of list[0..used) lies inside it.
bool WellFormed(const BYTE* list, DWORD used) {
  bool bad = false;
  FindRecord(list, used, 0, 0xFFFFFFFFu, &bad);
  return !bad;
}

BYTE* FindValue(BYTE* list, BYTE tag, DWORD nth, BYTE* len, DWORD used) {
  if (list == nullptr || used == 0) return nullptr;
  bool bad = false;
  long at = FindRecord(list, used, tag, nth, &bad);
  if (at < 0) {
    if (bad) SetLastError(ERROR_INVALID_DATA);
    if (len) *len = 0;
    return nullptr;
  }
  if (len) *len = list[at + 1];
  return list + at + 2;
}

// Moves the tail list[at..used) by `grow` bytes (down when negative).
void Shift(BYTE* list, DWORD used, DWORD at, long grow) {
  if (grow != 0) std::memmove(list + at + grow, list + at, used - at);
}

}  // namespace

BYTE* TLVFind(BYTE* list, BYTE tag, BYTE* len, DWORD used) {
  return FindValue(list, tag, 0, len, used);
}

BYTE* TLVFindNth(BYTE* list, BYTE tag, DWORD nth, BYTE* len, DWORD used) {
  return FindValue(list, tag, nth, len, used);
}

BYTE* TLVFindNested(BYTE* list, BYTE outer, BYTE inner, BYTE* len, DWORD used) {
  if (list == nullptr || used == 0) return nullptr;
  BYTE outerLen = 0;
  BYTE* value = TLVFind(list, outer, &outerLen, used);
  if (value == nullptr || outerLen == 0) {
    if (len) *len = 0;
    return nullptr;
  }
  return FindValue(value, inner, 0, len, outerLen);
}

BOOL TLVUpdate(BYTE* list, DWORD* used, DWORD capacity, BYTE tag, BYTE n, const BYTE* value,
               DWORD flags) {
  if (list == nullptr || used == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const DWORD u = *used;
  if (u > capacity || !WellFormed(list, u)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const bool hasValue = value != nullptr && n > 0;
  long at = -1;
  if (!((flags & TLV_APPEND) && hasValue)) at = FindRecord(list, u, tag, 0, nullptr);

  if (at >= 0) {
    if (flags & TLV_NO_REPLACE) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    const DWORD stored = list[at + 1];
    BYTE* old = list + at + 2;
    if (stored == n && n > 0) {
      if (value == nullptr || std::memcmp(old, value, n) == 0) {
        SetLastError(ERROR_SUCCESS);
        return FALSE;
      }
      std::memcpy(old, value, n);
      return TRUE;
    }
    if (u - stored + n > capacity) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    const DWORD behind = static_cast<DWORD>(at) + stored + 2;
    if (hasValue) {
      Shift(list, u, behind, static_cast<long>(n) - static_cast<long>(stored));
      list[at + 1] = n;
      std::memcpy(list + at + 2, value, n);
      *used = u - stored + n;
    } else {
      Shift(list, u, behind, -static_cast<long>(stored + 2));
      *used = u - stored - 2;
    }
    return TRUE;
  }

  if (!hasValue) {
    return (flags & TLV_DELETE_MUST_EXIST) ? FALSE : TRUE;
  }
  // An inserted record always leaves at least one byte of the capacity free.
  if (u + n + 2 >= capacity) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  list[u] = tag;
  list[u + 1] = n;
  std::memcpy(list + u + 2, value, n);
  *used = u + n + 2;
  return TRUE;
}

BOOL TLVUpdateByMode(BYTE* list, DWORD* used, DWORD capacity, BYTE tag, BYTE n, const BYTE* value, DWORD mode) {
  const DWORD flags = mode == 1 ? TLV_NO_REPLACE : (mode == 2 ? TLV_APPEND : 0u);
  return TLVUpdate(list, used, capacity, tag, n, value, flags);
}

BOOL TLVUpdateNested(BYTE* list, DWORD* used, DWORD capacity, BYTE outer, BYTE inner, BYTE n,
                     const BYTE* value, DWORD noReplace) {
  if (list == nullptr || used == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const DWORD u = *used;
  if (u > capacity || !WellFormed(list, u)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const bool hasValue = value != nullptr && n > 0;
  const long o = FindRecord(list, u, outer, 0, nullptr);

  if (o < 0) {
    if (!hasValue) return TRUE;
    if (n > 253 || u + n + 4 > capacity) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    list[u] = outer;
    list[u + 1] = static_cast<BYTE>(n + 2);
    list[u + 2] = inner;
    list[u + 3] = n;
    std::memcpy(list + u + 4, value, n);
    *used = u + n + 4;
    return TRUE;
  }

  const DWORD outerLen = list[o + 1];
  BYTE* body = list + o + 2;
  if (!WellFormed(body, outerLen)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const DWORD outerEnd = static_cast<DWORD>(o) + 2 + outerLen;
  const long i = FindRecord(body, outerLen, inner, 0, nullptr);

  if (i < 0) {
    if (!hasValue) return TRUE;
    if (u + n + 2 > capacity || outerLen + n + 2 > 255) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    Shift(list, u, outerEnd, n + 2);
    list[outerEnd] = inner;
    list[outerEnd + 1] = n;
    std::memcpy(list + outerEnd + 2, value, n);
    list[o + 1] = static_cast<BYTE>(outerLen + n + 2);
    *used = u + n + 2;
    return TRUE;
  }

  const DWORD stored = body[i + 1];
  const DWORD innerAt = static_cast<DWORD>(o) + 2 + static_cast<DWORD>(i);
  if (hasValue) {
    if (noReplace) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    if (u - stored + n > capacity || outerLen - stored + n > 255) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    const long grow = static_cast<long>(n) - static_cast<long>(stored);
    Shift(list, u, innerAt + 2 + stored, grow);
    list[innerAt + 1] = n;
    std::memcpy(list + innerAt + 2, value, n);
    list[o + 1] = static_cast<BYTE>(outerLen + grow);
    *used = static_cast<DWORD>(static_cast<long>(u) + grow);
    return TRUE;
  }
  if (outerLen == stored + 2) {
    Shift(list, u, outerEnd, -static_cast<long>(outerLen + 2));
    *used = u - outerLen - 2;
  } else {
    Shift(list, u, innerAt + 2 + stored, -static_cast<long>(stored + 2));
    list[o + 1] = static_cast<BYTE>(outerLen - stored - 2);
    *used = u - stored - 2;
  }
  return TRUE;
}

namespace {

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

BOOL PutToken(const char* from, std::size_t len, char* out, std::size_t outSize) {
  while (len > 0 && *from == ' ') ++from, --len;
  while (len > 0 && from[len - 1] == ' ') --len;
  if (len == 0) return FALSE;
  if (len >= outSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(out, from, len);
  out[len] = '\0';
  return TRUE;
}

}  // namespace

BOOL STRGetDefToken(const char* def, DWORD k, char* out, std::size_t outSize) {
  if (out == nullptr || outSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  out[0] = '\0';
  if (def == nullptr) return FALSE;
  const char* eq = std::strchr(def, '=');
  if (eq == nullptr) return FALSE;
  if (k == 0) return PutToken(def, static_cast<std::size_t>(eq - def), out, outSize);
  // After "=": runs of name characters are the tokens; every other character
  // (the separators "=()+| " and anything unexpected) separates them.
  const char* p = eq + 1;
  DWORD index = 0;
  while (*p) {
    while (*p && !IsNameChar(*p)) ++p;
    if (!*p) break;
    const char* start = p;
    while (IsNameChar(*p)) ++p;
    if (++index == k) return PutToken(start, static_cast<std::size_t>(p - start), out, outSize);
  }
  return FALSE;
}
