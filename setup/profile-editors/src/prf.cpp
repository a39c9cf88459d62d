#include "stkforms/prf.h"

#include "win32/error.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Walk {
  bool found = false;
  bool malformed = false;
  DWORD offset = 0;  // the record found, or the end of the sound records
};

// Steps through the records, checking each one's length against the used
// bytes; a record that runs past them ends the walk as malformed.
Walk WalkRecords(const PRFPROFILE* p, BYTE tag, BYTE occurrence) {
  Walk w;
  unsigned seen = 0;
  DWORD off = 0;
  while (off < p->used) {
    if (off + 2u > p->used || off + 2u + p->data[off + 1] > p->used) {
      w.malformed = true;
      break;
    }
    // The counter is eight bits wide: occurrence 255 is never reached.
    if (p->data[off] == tag && occurrence != 255 && ++seen == unsigned(occurrence) + 1u) {
      w.found = true;
      w.offset = off;
      return w;
    }
    off += 2u + p->data[off + 1];
  }
  w.offset = off;
  return w;
}

} // namespace

BYTE* PRFGetTag(PRFPROFILE* profile, BYTE tag, BYTE* length, BYTE occurrence) {
  if (profile == nullptr || profile->data == nullptr) return nullptr;
  const Walk w = WalkRecords(profile, tag, occurrence);
  if (!w.found) {
    if (length != nullptr) *length = 0;
    if (w.malformed) SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  if (length != nullptr) *length = profile->data[w.offset + 1];
  return profile->data + w.offset + 2;
}

DWORD PRFSetTag(PRFPROFILE* profile, BYTE tag, BYTE length, const void* value, BYTE occurrence) {
  if (profile == nullptr || profile->data == nullptr) return ERROR_INSUFFICIENT_BUFFER;
  if (value == nullptr) length = 0;
  const Walk w = WalkRecords(profile, tag, occurrence);
  BYTE* d = profile->data;
  if (w.found) {
    const BYTE old = d[w.offset + 1];
    BYTE* val = d + w.offset + 2;
    if (old == length && length != 0) {
      if (std::memcmp(val, value, length) != 0) profile->changed = 1;
      std::memmove(val, value, length);
      return 0;
    }
    const DWORD newUsed = DWORD(profile->used) - old + length;
    if (newUsed > profile->capacity) return ERROR_INSUFFICIENT_BUFFER;
    const DWORD tail = w.offset + 2u + old;
    // Take the old record out, then open a gap for the new one at its place.
    std::memmove(d + w.offset, d + tail, profile->used - tail);
    DWORD used = profile->used - old - 2u;
    if (length != 0) {
      std::memmove(d + w.offset + 2u + length, d + w.offset, used - w.offset);
      d[w.offset] = tag;
      d[w.offset + 1] = length;
      std::memcpy(d + w.offset + 2, value, length);
      used += 2u + length;
    }
    profile->used = WORD(used);
    profile->changed = 1;
    return 0;
  }
  if (length == 0) return 0;
  // Appending behind a record that runs past the used bytes would bury the
  // new record inside it: refuse.
  if (w.malformed) return ERROR_INVALID_DATA;
  if (DWORD(profile->used) + length + 2u >= profile->capacity) return ERROR_INSUFFICIENT_BUFFER;
  d[profile->used] = tag;
  d[profile->used + 1] = length;
  std::memcpy(d + profile->used + 2, value, length);
  profile->used = WORD(profile->used + length + 2u);
  profile->changed = 1;
  return 0;
}

BOOL PRFListIsSound(const PRFPROFILE* profile) {
  if (profile == nullptr || profile->data == nullptr) return profile != nullptr && profile->used == 0;
  return WalkRecords(profile, 0, 255).malformed ? FALSE : TRUE;
}

namespace stkforms {

namespace {
void Wipe(volatile BYTE* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) p[i] = 0;
}
} // namespace

void WipeText(std::string& text) {
  Wipe(reinterpret_cast<volatile BYTE*>(text.data()), text.size());
  text.clear();
}

DWORD CommitEdit(PRFPROFILE* caller, const std::function<DWORD(PRFPROFILE*)>& writer) {
  PRFPROFILE copy = *caller;
  copy.data = nullptr;
  if (caller->data != nullptr && caller->capacity != 0) {
    copy.data = static_cast<BYTE*>(std::calloc(caller->capacity, 1));
    if (copy.data != nullptr) std::memcpy(copy.data, caller->data, caller->used);
  }
  const DWORD rc = writer(&copy);
  if (rc == 0) {
    const bool equal = copy.used == caller->used &&
                       ((copy.data == nullptr && caller->data == nullptr) ||
                        (copy.data != nullptr && caller->data != nullptr &&
                         std::memcmp(copy.data, caller->data, copy.used) == 0));
    caller->changed = equal ? 0 : 1;
    if (!equal && copy.data != nullptr) {
      std::memcpy(caller->data, copy.data, copy.used);
      caller->used = copy.used;
    }
  } else {
    caller->changed = 0;
  }
  if (copy.data != nullptr) {
    Wipe(copy.data, copy.capacity);
    std::free(copy.data);
  }
  copy = PRFPROFILE{};
  return rc;
}

} // namespace stkforms
