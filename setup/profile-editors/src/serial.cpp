#include "stkforms/serial.h"

#include "win32/error.h"

#include <cstring>
#include <vector>

namespace stkforms {

namespace {

const DWORD kRates[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400, 64000, 128000, 256000, 512000, 1024000, 2048000, 0};
const BYTE kFullInterfaces[] = {1, 2, 3, 4, 5, 6, 7, 0};
const BYTE kShortInterfaces[] = {1, 2, 3, 4, 0};
const BYTE kSignals[] = {2, 0, 1};

DWORD BE4(const BYTE* v) { return DWORD(v[0]) << 24 | DWORD(v[1]) << 16 | DWORD(v[2]) << 8 | v[3]; }

DWORD Put4(PRFPROFILE* p, BYTE tag, DWORD v) {
  const BYTE b[4] = {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)};
  return PRFSetTag(p, tag, 4, b, 0);
}

template <std::size_t N>
BYTE Listed(const BYTE (&list)[N], BYTE value) {
  for (BYTE v : list)
    if (v == value) return value;
  return list[0];
}

DWORD WritePortByte(PRFPROFILE* p, BYTE tag, BYTE port, BYTE fill, BYTE value) {
  BYTE len = 0;
  const BYTE* v = PRFGetTag(p, tag, &len, 0);
  std::vector<BYTE> bytes;
  if (v != nullptr && len > port) bytes.assign(v, v + len);
  else bytes.assign(port + 1u, fill);
  bytes[port] = value;
  return PRFSetTag(p, tag, BYTE(bytes.size()), bytes.data(), 0);
}

} // namespace

Refusal LsLineRead(PRFPROFILE* p, LsLine& l) {
  l = LsLine{};
  if (!PRFListIsSound(p)) return Refusal{PRF_MSG_BAD_LENGTH, 14546};
  BYTE len = 0;
  const BYTE* v;
  if ((v = PRFGetTag(p, 76, &len, 0)) != nullptr) {
    if (len != 4) return Refusal{PRF_MSG_BAD_LENGTH, 14546};
    l.rate = BE4(v);
  }
  if ((v = PRFGetTag(p, 71, &len, 0)) != nullptr) {
    if (len != 1) return Refusal{PRF_MSG_BAD_LENGTH, 14547};
    l.coding = v[0];
  }
  if ((v = PRFGetTag(p, 84, &len, 0)) != nullptr) {
    if (len != 4) return Refusal{PRF_MSG_BAD_LENGTH, 14568};
    l.dsr = BE4(v);
  }
  bool listed = false;
  for (DWORD r : kRates) listed = listed || r == l.rate;
  if (!listed) l.rate = kRates[0];
  if (l.coding > 1) l.coding = 0;
  return Refusal{};
}

void LsLineSetDsrSeconds(LsLine& l, DWORD seconds) { l.dsr = (seconds > 600 ? 600 : seconds) * 1000; }

DWORD LsLineWrite(PRFPROFILE* p, const LsLine& l) {
  DWORD rc = Put4(p, 76, l.rate);
  if (rc == 0) rc = Put4(p, 75, l.rate);
  if (rc == 0) rc = PRFSetTag(p, 71, 1, &l.coding, 0);
  if (rc == 0) rc = Put4(p, 84, l.dsr);
  return rc;
}

Refusal LsPortRead(PRFPROFILE* p, LsPort& s) {
  s = LsPort{};
  if (!PRFListIsSound(p)) return Refusal{PRF_MSG_BAD_LENGTH, 14579};
  const BYTE k = BYTE(p->flags & PRF_LS_PORT_MASK);
  BYTE len = 0;
  const BYTE* v;
  if ((v = PRFGetTag(p, 3, &len, 0)) != nullptr) {
    if (len <= k) return Refusal{PRF_MSG_BAD_LENGTH, 14579};
    s.interface = v[k];
  }
  if ((v = PRFGetTag(p, 4, &len, 0)) != nullptr) {
    if (len <= k) return Refusal{PRF_MSG_BAD_LENGTH, 14580};
    s.signals = v[k];
  }
  s.interface = (p->flags & PRF_LS_FULL_INTERFACES) ? Listed(kFullInterfaces, s.interface)
                                                     : Listed(kShortInterfaces, s.interface);
  s.signals = Listed(kSignals, s.signals);
  return Refusal{};
}

DWORD LsPortWrite(PRFPROFILE* p, const LsPort& s) {
  const BYTE k = BYTE(p->flags & PRF_LS_PORT_MASK);
  DWORD rc = WritePortByte(p, 3, k, 1, s.interface);
  if (rc == 0) rc = WritePortByte(p, 4, k, 2, s.signals);
  return rc;
}

bool DmPortReadALaw(PRFPROFILE* p) {
  BYTE len = 0;
  const BYTE* v = PRFGetTag(p, 5, &len, 0);
  if (v == nullptr || len < 3) return true;
  // Every item must lie inside the record.
  for (DWORD off = 0; off + 2 <= len && off + 2u + v[off + 1] <= len; off += 2u + v[off + 1])
    if (v[off] == 6 && v[off + 1] >= 1) return v[off + 2] == 0;
  return true;
}

DWORD DmPortWrite(PRFPROFILE* p, bool aLaw) {
  // Item 6 is set in the nested list; the other items of the record stay.
  BYTE len = 0;
  const BYTE* v = PRFGetTag(p, 5, &len, 0);
  BYTE buf[256] = {};
  PRFPROFILE view{0, 256, buf, 0, nullptr, 0};
  if (v != nullptr) {
    std::memcpy(buf, v, len);
    view.used = len;
    if (!PRFListIsSound(&view)) view.used = 0;  // an unreadable record is replaced
  }
  const BYTE coding = aLaw ? 0 : 1;
  if (DWORD rc = PRFSetTag(&view, 6, 1, &coding, 0)) return rc;
  if (view.used > 255) return ERROR_INSUFFICIENT_BUFFER;
  return PRFSetTag(p, 5, BYTE(view.used), buf, 0);
}

} // namespace stkforms
