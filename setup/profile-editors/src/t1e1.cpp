#include "stkforms/t1e1.h"

#include "win32/error.h"

#include <cstring>
#include <vector>

namespace stkforms {

namespace {

#define DDS_SOFTWARE_CONFIG_NAME 14687u
#define DDS_SC_PORT_NUMBER_NAME 14685u
#define DDS_SC_CSU_PCM_NAME 14686u
#define DDS_SC_MAX_FRAME_NAME 14689u
#define DDS_SC_TIMESLOT_RATE_NAME 14690u
#define DDS_SC_CHANNEL_DEFINITION_NAME 14691u
#define DDS_SC_CHANNEL_NUMBER_NAME 14692u

const DWORD kMasks[6][2] = {{0x7FFFFFFF, 0x00FFFFFF}, {0x3, 0x3}, {0xF, 0xF}, {0x3F, 0x3F}, {0xFF, 0xFF}, {0xFFF, 0xFFF}};

// A view over one record 17's nested list.
struct Nested {
  BYTE buf[256] = {};
  PRFPROFILE view{};
  bool Open(PRFPROFILE* p, BYTE occurrence) {
    BYTE len = 0;
    const BYTE* v = PRFGetTag(p, 17, &len, occurrence);
    if (v == nullptr) return false;
    std::memcpy(buf, v, len);
    view = PRFPROFILE{len, 256, buf, 0, nullptr, 0};
    return true;
  }
  const BYTE* Get(BYTE tag, BYTE* len) { return PRFGetTag(&view, tag, len, 0); }
};

BYTE CountBits(DWORD m) {
  BYTE n = 0;
  for (; m; m &= m - 1) ++n;
  return n;
}

DWORD FullMask(const DdsPort& s) { return s.t1 ? 0x00FFFFFFu : 0x7FFFFFFFu; }

void RebuildOwners(DdsPort& s) {
  std::memset(s.owner, DDS_FREE_SLOT, sizeof s.owner);
  for (BYTE c = 0; c < s.channels; ++c) {
    s.channel[c].slots = CountBits(s.channel[c].mask);
    for (int slot = 0; slot < 31; ++slot)
      if (s.channel[c].mask >> slot & 1) s.owner[slot] = c;
  }
}

void SetLineType(DdsPort& s, bool t1) {
  s.t1 = t1;
  s.highest = t1 ? 23 : 30;
  s.lineSlots = t1 ? 24 : 31;
}

} // namespace

Refusal DdsProtocolRead(PRFPROFILE* p, DdsProtocol& d) {
  d = DdsProtocol{};
  if (!PRFListIsSound(p)) return Refusal{PRF_MSG_BAD_LENGTH, 14693};
  const struct { BYTE tag; DWORD name; BYTE* value; } records[] = {
      {2, 14693, &d.channel}, {10, 14694, &d.idle}, {11, 14695, &d.crc}};
  for (const auto& r : records) {
    BYTE len = 0;
    const BYTE* v = PRFGetTag(p, r.tag, &len, 0);
    if (v == nullptr) continue;
    if (len != 1) return Refusal{PRF_MSG_BAD_LENGTH, r.name};
    *r.value = v[0];
  }
  return Refusal{};
}

DWORD DdsProtocolWrite(PRFPROFILE* p, const DdsProtocol& d) {
  DWORD rc = PRFSetTag(p, 2, 1, &d.channel, 0);
  if (rc == 0) rc = PRFSetTag(p, 10, 1, &d.idle, 0);
  if (rc == 0) rc = PRFSetTag(p, 11, 1, &d.crc, 0);
  return rc;
}

Refusal DdsPortRead(PRFPROFILE* p, DdsPort& s) {
  s = DdsPort{};
  std::memset(s.owner, DDS_FREE_SLOT, sizeof s.owner);
  if (!PRFListIsSound(p)) return Refusal{PRF_MSG_BAD_LENGTH, DDS_SOFTWARE_CONFIG_NAME};
  Nested n;
  if (!n.Open(p, 0)) return Refusal{PRF_MSG_MISSING, DDS_SOFTWARE_CONFIG_NAME};
  if (!PRFListIsSound(&n.view)) return Refusal{PRF_MSG_BAD_LENGTH, DDS_SOFTWARE_CONFIG_NAME};
  BYTE len = 0;
  const BYTE* v = n.Get(1, &len);
  if (v == nullptr) return Refusal{PRF_MSG_BAD_PORT, DDS_SC_PORT_NUMBER_NAME};
  if (len != 1) return Refusal{PRF_MSG_BAD_LENGTH, DDS_SC_PORT_NUMBER_NAME};
  s.port = v[0];
  if ((v = n.Get(4, &len)) != nullptr) {
    if (len != 1) return Refusal{PRF_MSG_BAD_LENGTH, DDS_SC_CSU_PCM_NAME};
    SetLineType(s, v[0] != 1);
  }
  if ((v = n.Get(15, &len)) != nullptr) {
    if (len != 2) return Refusal{PRF_MSG_BAD_LENGTH, DDS_SC_MAX_FRAME_NAME};
    const WORD m = WORD(v[0] << 8 | v[1]);
    s.maxFrame = m >= 128 && m <= 8192 ? m : 4096;
  }
  for (BYTE occ = 1; occ < 255; ++occ) {
    Nested c;
    if (!c.Open(p, occ)) break;
    if (!PRFListIsSound(&c.view)) return Refusal{PRF_MSG_BAD_LENGTH, DDS_SOFTWARE_CONFIG_NAME};
    const BYTE* number = c.Get(16, &len);
    if (number == nullptr) return Refusal{PRF_MSG_MISSING, DDS_SC_CHANNEL_NUMBER_NAME};
    if (len != 1) return Refusal{PRF_MSG_BAD_LENGTH, DDS_SC_CHANNEL_NUMBER_NAME};
    if (number[0] > s.highest) return Refusal{PRF_MSG_MISSING, DDS_SC_CHANNEL_NUMBER_NAME};
    if (occ == 1) {
      s.current = number[0];
      if ((v = c.Get(18, &len)) != nullptr) {
        if (len != 1) return Refusal{PRF_MSG_BAD_LENGTH, DDS_SC_TIMESLOT_RATE_NAME};
        s.rate = v[0];
      }
    }
    const BYTE* mask = c.Get(17, &len);
    if (mask == nullptr) return Refusal{PRF_MSG_MISSING, DDS_SC_CHANNEL_DEFINITION_NAME};
    if (len != 4) return Refusal{PRF_MSG_BAD_LENGTH, DDS_SC_CHANNEL_DEFINITION_NAME};
    DdsChannel& ch = s.channel[number[0]];
    ch.defined = true;
    ch.mask = DWORD(mask[0]) << 24 | DWORD(mask[1]) << 16 | DWORD(mask[2]) << 8 | mask[3];
    ch.slots = CountBits(ch.mask);
    for (int slot = 0; slot < 31; ++slot)
      if (ch.mask >> slot & 1) s.owner[slot] = number[0];
    ++s.channels;
  }
  if (s.channels == 0) return Refusal{PRF_MSG_MISSING, DDS_SC_CHANNEL_NUMBER_NAME};
  for (BYTE c = 0; c < 31; ++c)
    if (s.channel[c].defined && c >= s.channels) return Refusal{PRF_MSG_MISSING, DDS_SC_CHANNEL_NUMBER_NAME};
  if (s.channels == 1)
    for (int item = 0; item < 6; ++item)
      if (s.channel[0].mask == kMasks[item][s.t1 ? 1 : 0]) {
        s.bandwidth = item;
        s.userDefined = false;
        break;
      }
  s.ds1.t1 = s.t1 ? 1 : 0;
  Ds1ReadNested(p, s.ds1, DDS_SOFTWARE_CONFIG_NAME);
  return Refusal{};
}

DWORD DdsBandwidthMask(int item, bool t1) { return item >= 0 && item < 6 ? kMasks[item][t1 ? 1 : 0] : 0; }

DWORD DdsThroughput(const DdsPort& s) {
  if (!s.userDefined || s.channel[s.current].mask == FullMask(s)) return 0;
  return DWORD(CountBits(s.channel[s.current].mask)) * (s.rate == 1 ? 56u : 64u);
}

void DdsSetBandwidth(DdsPort& s, int item) {
  if (item == DDS_USER_DEFINED) {
    s.bandwidth = item;
    s.userDefined = true;
    return;
  }
  if (item < 0 || item > 5) return;
  s.bandwidth = item;
  s.userDefined = false;
  for (DdsChannel& c : s.channel) c = DdsChannel{};
  s.channel[0] = DdsChannel{true, DdsBandwidthMask(item, s.t1), 0};
  s.channels = 1;
  s.current = 0;
  RebuildOwners(s);
}

Refusal DdsSetLineType(DdsPort& s, bool t1, int* slotOut, int* ownerOut) {
  if (t1 == s.t1) return Refusal{};
  if (t1 && s.userDefined)
    for (int slot = 24; slot < 31; ++slot)
      if (s.owner[slot] != DDS_FREE_SLOT) {
        if (slotOut != nullptr) *slotOut = slot + 1;
        if (ownerOut != nullptr) *ownerOut = s.owner[slot];
        return Refusal{15008, 0, 1326};
      }
  SetLineType(s, t1);
  s.ds1.t1 = t1 ? 1 : 0;
  if (s.ds1.crc != 3) s.ds1.crc = t1 ? 2 : 1;
  if (s.ds1.lineCode != 2) s.ds1.lineCode = t1 ? 1 : 3;
  if (!t1) {
    s.ds1.framing = 1;
    s.ds1.csu = 1;
  }
  if (!s.userDefined) {
    s.channel[s.current].mask = s.bandwidth == 0 ? FullMask(s) : DdsBandwidthMask(s.bandwidth, t1);
    RebuildOwners(s);
  }
  return Refusal{};
}

bool DdsNewChannel(DdsPort& s) {
  if (s.channels > s.highest) return false;
  for (int slot = 0; slot < s.lineSlots; ++slot)
    if (s.owner[slot] == DDS_FREE_SLOT) {
      const BYTE c = s.channels++;
      s.channel[c] = DdsChannel{true, 1u << slot, 1};
      s.owner[slot] = c;
      s.current = c;
      return true;
    }
  return false;
}

void DdsDeleteChannel(DdsPort& s, BYTE c) {
  if (c >= s.channels) return;
  for (BYTE k = c; k + 1 < s.channels; ++k) s.channel[k] = s.channel[k + 1];
  s.channel[s.channels - 1] = DdsChannel{};
  --s.channels;
  RebuildOwners(s);
  if (s.current >= s.channels) s.current = s.channels ? BYTE(s.channels - 1) : 0;
  if (s.channels == 1) s.current = 0;
}

DWORD DdsMoveSlots(DdsPort& s, const BYTE* slots, int count, bool intoCurrent, DdsAskDelete ask, void* context) {
  bool marked[31] = {};
  int markedCount = 0;
  bool asked = false;
  DWORD stoppedBy = 0;
  // Slots counted by the owner table (a later channel may have taken a slot
  // that an earlier one's mask still names).
  for (BYTE c = 0; c < s.channels; ++c) {
    s.channel[c].slots = 0;
    for (int slot = 0; slot < s.lineSlots; ++slot)
      if (s.owner[slot] == c) ++s.channel[c].slots;
  }
  for (int i = 0; i < count; ++i) {
    const BYTE slot = slots[i];
    if (slot >= s.lineSlots) continue;
    const BYTE owner = intoCurrent ? s.owner[slot] : s.current;
    if (intoCurrent ? owner == s.current : s.owner[slot] != s.current) continue;  // nothing to move
    if (owner != DDS_FREE_SLOT && s.channel[owner].slots == 1 && !marked[owner]) {
      if (s.channels - markedCount - 1 <= 0) {
        stoppedBy = DDS_MSG_LAST_CHANNEL;
        break;
      }
      if (!asked) {
        asked = true;
        if (ask == nullptr || !ask(context, owner, slot + 1)) break;
      }
      marked[owner] = true;
      ++markedCount;
    }
    if (owner != DDS_FREE_SLOT) {
      s.channel[owner].mask &= ~(1u << slot);
      --s.channel[owner].slots;
    }
    if (intoCurrent) {
      s.channel[s.current].mask |= 1u << slot;
      ++s.channel[s.current].slots;
      s.owner[slot] = s.current;
    } else {
      s.owner[slot] = DDS_FREE_SLOT;
    }
  }
  // The marked channels go in ascending order; each deletion moves the later
  // numbers down by one.
  int deleted = 0;
  for (int c = 0; c < 31; ++c) {
    if (!marked[c]) continue;
    const BYTE at = BYTE(c - deleted);
    const bool currentGoes = at == s.current;
    const BYTE current = s.current > at ? BYTE(s.current - 1) : s.current;
    DdsDeleteChannel(s, at);
    if (!currentGoes) s.current = current;
    ++deleted;
  }
  return stoppedBy;
}

DWORD DdsPortWrite(PRFPROFILE* p, const DdsPort& s) {
  BYTE len = 0;
  if (PRFGetTag(p, 17, &len, 0) == nullptr) return ERROR_INVALID_PARAMETER;
  while (PRFGetTag(p, 17, &len, 1) != nullptr)
    if (DWORD rc = PRFSetTag(p, 17, 0, nullptr, 1)) return rc;
  Nested n;
  n.Open(p, 0);
  if (!PRFListIsSound(&n.view)) return ERROR_INVALID_DATA;
  const BYTE type = s.t1 ? 2 : 1;
  const BYTE frame[2] = {BYTE(s.maxFrame >> 8), BYTE(s.maxFrame)};
  DWORD rc = PRFSetTag(&n.view, 4, 1, &type, 0);
  if (rc == 0) rc = PRFSetTag(&n.view, 15, 2, frame, 0);
  if (rc != 0) return rc;
  if (n.view.used > 255) return ERROR_INSUFFICIENT_BUFFER;
  if ((rc = PRFSetTag(p, 17, BYTE(n.view.used), n.buf, 0)) != 0) return rc;
  // Channels numbered as the reader wants them, 0 to n-1: a channel left
  // without slots is not written and the ones after it move down.
  BYTE written = 0;
  for (BYTE c = 0; c < 31 && s.channel[c].defined; ++c) {
    const DWORD m = s.channel[c].mask;
    if (m == 0) continue;
    const BYTE rec[] = {1, 1, s.port, 16, 1, written, 18, 1, s.rate, 17, 4, BYTE(m >> 24), BYTE(m >> 16), BYTE(m >> 8), BYTE(m)};
    if ((rc = PRFSetTag(p, 17, sizeof rec, rec, BYTE(written + 1))) != 0) return rc;
    ++written;
  }
  return 0;
}

DWORD DdsPortCommit(PRFPROFILE* p, const DdsPort& s) {
  DWORD rc = CommitEdit(p, [&](PRFPROFILE* w) { return DdsPortWrite(w, s); });
  if (rc != 0) return rc;
  const DWORD before = p->changed;
  p->changed = 0;
  rc = Ds1WriteNested(p, s.ds1);
  p->changed |= before;
  return rc;
}

} // namespace stkforms
