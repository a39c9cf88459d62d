#include "stkforms/ds1.h"

#include "win32/error.h"

#include <cstring>

namespace stkforms {

namespace {

// A view over the nested list of record 17, in a buffer of its own.
struct NestedView {
  BYTE buf[256] = {};
  PRFPROFILE view{};
  bool Open(PRFPROFILE* port) {
    BYTE len = 0;
    const BYTE* val = PRFGetTag(port, PRF_PORT_SOFTWARE_CONFIG, &len, 0);
    if (val == nullptr) return false;
    std::memcpy(buf, val, len);
    view = PRFPROFILE{len, 256, buf, 0, port->title, port->flags};
    return true;
  }
  BYTE Get(BYTE tag, BYTE fallback) {
    BYTE len = 0;
    const BYTE* v = PRFGetTag(&view, tag, &len, 0);
    return v != nullptr && len >= 1 ? v[0] : fallback;
  }
};

} // namespace

Refusal Ds1ReadNested(PRFPROFILE* port, Ds1Block& b, DWORD configName) {
  NestedView n;
  if (!n.Open(port)) return Refusal{PRF_MSG_MISSING, configName};
  if (!PRFListIsSound(&n.view)) return Refusal{PRF_MSG_BAD_LENGTH, configName};
  b.port = n.Get(1, 0);
  b.clock = n.Get(3, 1);
  b.lineCode = n.Get(5, b.t1 ? 1 : 3);
  b.framing = n.Get(6, 1);
  b.crc = n.Get(7, b.t1 ? 2 : 1);
  b.csu = n.Get(8, 1);
  b.buildOut = n.Get(9, 1);
  b.fdl = n.Get(10, 1);
  return Refusal{};
}

DWORD Ds1WriteNested(PRFPROFILE* port, const Ds1Block& b) {
  NestedView n;
  if (!n.Open(port)) return ERROR_INVALID_PARAMETER;
  if (!PRFListIsSound(&n.view)) return ERROR_INVALID_DATA;
  const struct { BYTE tag; BYTE value; } subs[] = {
      {3, BYTE(b.clock)}, {6, BYTE(b.framing)}, {7, BYTE(b.crc)}, {5, BYTE(b.lineCode)},
      {8, b.csu},         {9, b.buildOut},      {10, b.fdl}};
  for (const auto& s : subs)
    if (DWORD rc = PRFSetTag(&n.view, s.tag, 1, &s.value, 0)) return rc;
  if (n.view.used > 255) return ERROR_INSUFFICIENT_BUFFER;
  if (!n.view.changed) return 0;
  return PRFSetTag(port, PRF_PORT_SOFTWARE_CONFIG, BYTE(n.view.used), n.buf, 0);
}

void Ds1ReadIsdn(PRFPROFILE* port, Ds1Block& b) {
  BYTE len = 0;
  const BYTE* cfg = PRFGetTag(port, PRF_PORT_SOFTWARE_CONFIG, &len, 0);
  b.clock = 1;
  b.framing = 1;
  b.lineCode = b.t1 ? 1 : 3;
  b.port = cfg != nullptr && len >= 1 ? cfg[0] : 0;
  b.crc = cfg == nullptr || len < 2 || (cfg[1] & 0x20) != 0 ? 3 : 1;
  b.csu = cfg != nullptr && len >= 3 && (cfg[2] & 0x80) != 0 ? 2 : 1;
  const BYTE* r = PRFGetTag(port, 23, &len, 0);
  b.buildOut = r != nullptr && len >= 2 ? r[1] : 1;
  r = PRFGetTag(port, 22, &len, 0);
  b.fdl = r != nullptr && len >= 2 ? r[1] : 4;
}

DWORD Ds1WriteIsdn(PRFPROFILE* port, const Ds1Block& b) {
  BYTE len = 0;
  const BYTE* found = PRFGetTag(port, PRF_PORT_SOFTWARE_CONFIG, &len, 0);
  if (found == nullptr || len < 3) return ERROR_INVALID_PARAMETER;
  BYTE cfg[255];
  std::memcpy(cfg, found, len);
  const bool on = b.csu == 2 && (cfg[1] & 0x10) != 0 && (cfg[1] & 0x0F) != 0;
  cfg[2] = BYTE(on ? cfg[2] | 0x80 : cfg[2] & 0x7F);
  if (DWORD rc = PRFSetTag(port, PRF_PORT_SOFTWARE_CONFIG, len, cfg, 0)) return rc;
  const BYTE lbo[2] = {cfg[0], b.buildOut};
  const BYTE fdl[2] = {cfg[0], b.fdl};
  if (DWORD rc = PRFSetTag(port, 23, on ? 2 : 0, lbo, 0)) return rc;
  return PRFSetTag(port, 22, on ? 2 : 0, fdl, 0);
}

} // namespace stkforms
