#include "stkforms/atm.h"

#include "win32/error.h"

#include <cstring>

namespace stkforms {

namespace {

#define ATM_SOFTWARE_CONFIG_NAME 14675u
const DWORD kAtmMasks[6] = {0, 0x3, 0xF, 0x3F, 0xFF, 0xFFF};
const struct { BYTE tag; BYTE length; DWORD name; } kAtmSubs[] = {
    {1, 1, 14670}, {4, 1, 14671}, {12, 4, 14672}, {13, 2, 14673}, {14, 4, 14674}};

DWORD LineMask(bool t1) { return t1 ? 0x00FFFFFFu : 0x7FFFFFFFu; }

DWORD BE(const BYTE* v, BYTE n) {
  DWORD x = 0;
  for (BYTE i = 0; i < n; ++i) x = x << 8 | v[i];
  return x;
}

void Cut(AtmPort& a) { a.mask &= LineMask(a.t1); }

} // namespace

Refusal AtmPortRead(PRFPROFILE* p, AtmPort& a) {
  a = AtmPort{};
  if (!PRFListIsSound(p)) return Refusal{PRF_MSG_BAD_LENGTH, ATM_SOFTWARE_CONFIG_NAME};
  BYTE len = 0;
  const BYTE* cfg = PRFGetTag(p, 17, &len, 0);
  if (cfg == nullptr) return Refusal{PRF_MSG_MISSING, ATM_SOFTWARE_CONFIG_NAME};
  BYTE buf[256];
  std::memcpy(buf, cfg, len);
  PRFPROFILE view{len, 256, buf, 0, nullptr, 0};
  if (!PRFListIsSound(&view)) return Refusal{PRF_MSG_BAD_LENGTH, ATM_SOFTWARE_CONFIG_NAME};
  DWORD value[5] = {};
  bool present[5] = {};
  for (int i = 0; i < 5; ++i) {
    const BYTE* v = PRFGetTag(&view, kAtmSubs[i].tag, &len, 0);
    if (v == nullptr) continue;
    if (len != kAtmSubs[i].length) return Refusal{PRF_MSG_BAD_LENGTH, kAtmSubs[i].name};
    present[i] = true;
    value[i] = BE(v, len);
  }
  if (!present[0]) return Refusal{PRF_MSG_BAD_PORT, kAtmSubs[0].name};
  a.port = BYTE(value[0]);
  if (present[1]) a.t1 = value[1] != 1;
  a.mask = value[2];
  Cut(a);
  a.path = present[3] && value[3] <= 255 ? WORD(value[3]) : 0;
  a.channel = present[4] ? (value[4] <= 0xFFFF ? WORD(value[4]) : 5) : 5;
  a.ds1.t1 = a.t1 ? 1 : 0;
  Ds1ReadNested(p, a.ds1, ATM_SOFTWARE_CONFIG_NAME);
  return Refusal{};
}

int AtmBandwidthItem(AtmPort& a) {
  Cut(a);
  if (a.predefined)
    for (int i = 0; i < 6; ++i)
      if (a.mask == kAtmMasks[i]) return i;
  a.predefined = false;
  return ATM_USER_DEFINED;
}

bool AtmSlotChecked(const AtmPort& a, int slot) {
  if (slot < 1 || slot > (a.t1 ? 24 : 31)) return false;
  return a.mask == 0 || (a.mask >> (slot - 1) & 1) != 0;
}

DWORD AtmRate(AtmPort& a) {
  if (AtmBandwidthItem(a) != ATM_USER_DEFINED) return 0;
  DWORD n = 0;
  for (int slot = 1; slot <= 31; ++slot) n += AtmSlotChecked(a, slot) ? 1 : 0;
  return 64 * n;
}

void AtmSelectBandwidth(AtmPort& a, int item) {
  if (item >= 0 && item < 6) {
    a.predefined = true;
    a.mask = kAtmMasks[item];
  } else if (item == ATM_USER_DEFINED) {
    a.predefined = false;
    if (a.mask == 0) a.mask = LineMask(a.t1);
  }
}

void AtmToggleSlot(AtmPort& a, int slot) {
  if (slot < 1 || slot > 31) return;
  a.mask ^= 1u << (slot - 1);
  Cut(a);
}

void AtmSetLineType(AtmPort& a, bool t1) {
  a.t1 = t1;
  Cut(a);
  a.ds1.t1 = t1 ? 1 : 0;
  if (a.ds1.crc != 3) a.ds1.crc = t1 ? 2 : 1;
  if (a.ds1.lineCode != 2) a.ds1.lineCode = t1 ? 1 : 3;
  if (!t1) {
    a.ds1.framing = 1;
    a.ds1.csu = 1;
  }
}

DWORD AtmPortWrite(PRFPROFILE* p, const AtmPort& a) {
  BYTE len = 0;
  const BYTE* cfg = PRFGetTag(p, 17, &len, 0);
  if (cfg == nullptr) return ERROR_INVALID_PARAMETER;
  BYTE buf[256];
  std::memcpy(buf, cfg, len);
  PRFPROFILE view{len, 256, buf, 0, nullptr, 0};
  if (!PRFListIsSound(&view)) return ERROR_INVALID_DATA;
  const BYTE type = a.t1 ? 2 : 1;
  const BYTE mask[4] = {BYTE(a.mask >> 24), BYTE(a.mask >> 16), BYTE(a.mask >> 8), BYTE(a.mask)};
  const BYTE path[2] = {BYTE(a.path >> 8), BYTE(a.path)};
  const BYTE channel[4] = {0, 0, BYTE(a.channel >> 8), BYTE(a.channel)};
  DWORD rc = PRFSetTag(&view, 4, 1, &type, 0);
  if (rc == 0) rc = PRFSetTag(&view, 12, 4, mask, 0);
  if (rc == 0) rc = PRFSetTag(&view, 13, 2, path, 0);
  if (rc == 0) rc = PRFSetTag(&view, 14, 4, channel, 0);
  if (rc != 0) return rc;
  // The nested list is one record's value: it cannot pass 255 bytes.
  if (view.used > 255) return ERROR_INSUFFICIENT_BUFFER;
  return PRFSetTag(p, 17, BYTE(view.used), buf, 0);
}

DWORD AtmPortCommit(PRFPROFILE* p, const AtmPort& a) {
  DWORD rc = CommitEdit(p, [&](PRFPROFILE* w) { return AtmPortWrite(w, a); });
  if (rc != 0) return rc;
  const DWORD before = p->changed;
  p->changed = 0;
  rc = Ds1WriteNested(p, a.ds1);
  p->changed |= before;
  return rc;
}

} // namespace stkforms
