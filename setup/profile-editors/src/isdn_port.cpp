#include "stkforms/isdn_port.h"

#include "win32/error.h"

namespace stkforms {

namespace {

// A NUL-terminated string starting at `off` of a record, bounded by it; the
// offset moves behind the NUL (or to the end when there is none).
std::string TakeString(const BYTE* rec, BYTE len, DWORD& off) {
  std::string s;
  while (off < len && rec[off] != 0) s.push_back(char(rec[off++]));
  if (off < len) ++off;
  return s;
}

void PutString(std::vector<BYTE>& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}

DWORD Put(PRFPROFILE* p, BYTE tag, const std::vector<BYTE>& v, BYTE occurrence) {
  if (v.size() > 255) return ERROR_INSUFFICIENT_BUFFER;
  return PRFSetTag(p, tag, BYTE(v.size()), v.empty() ? nullptr : v.data(), occurrence);
}

} // namespace

Refusal IsdnPortRead(PRFPROFILE* port, PRFPROFILE* second, IsdnPortState& s) {
  s = IsdnPortState{};
  if (!PRFListIsSound(port)) return Refusal{PRF_MSG_BAD_LENGTH, ISDN_SOFTWARE_CONFIG_NAME};
  BYTE len = 0;
  if (const BYTE* cfg = PRFGetTag(port, PRF_PORT_SOFTWARE_CONFIG, &len, 0)) {
    if (len < 4) return Refusal{PRF_MSG_BAD_LENGTH, ISDN_SOFTWARE_CONFIG_NAME};
    s.raw.assign(cfg, cfg + len);
    s.port = cfg[0];
    s.switchCode = cfg[1] & 0x0F;
    s.primary = (cfg[1] & 0x10) != 0;
    s.t1 = (cfg[1] & 0x40) != 0;
    s.sets = cfg[2] & 0x03;
    s.x25OverD = cfg[3] != 0;
    if (!((len == 5 && s.sets <= 1) || (len == 6 && s.sets == 2)))
      return Refusal{PRF_MSG_BAD_LENGTH, ISDN_SOFTWARE_CONFIG_NAME};
    if (s.sets == 0) s.sets = 1;
    s.terminal[0].fixedTei = (cfg[4] & 0x02) != 0;
    if (len == 6) s.terminal[1].fixedTei = (cfg[5] & 0x02) != 0;
  }
  if (const BYTE* nds = PRFGetTag(port, 21, &len, 0)) {
    if (len < 2) return Refusal{PRF_MSG_BAD_LENGTH, ISDN_SET_NDS_NAME};
    if (nds[0] != s.port) return Refusal{PRF_MSG_BAD_PORT, ISDN_SET_NDS_NAME};
    DWORD off = 2;
    if (nds[1] >= 1) s.nds1 = TakeString(nds, len, off);
    if (nds[1] >= 2) {
      s.nds2 = TakeString(nds, len, off);
      if (s.nds1.empty() && s.nds2.empty()) return Refusal{PRF_MSG_BAD_LENGTH, ISDN_SET_NDS_NAME};
    }
  }
  for (BYTE occ = 0; occ < 2; ++occ) {
    const BYTE* tei = PRFGetTag(port, 19, &len, occ);
    if (tei == nullptr) continue;
    if (len != 3) return Refusal{PRF_MSG_BAD_LENGTH, ISDN_SET_TEI_NAME};
    if (tei[0] != s.port) return Refusal{PRF_MSG_BAD_PORT, ISDN_SET_TEI_NAME};
    s.terminal[tei[1] == 0 ? 0 : 1].tei = tei[2] & 0x3F;
  }
  for (BYTE occ = 0; occ < 2; ++occ) {
    const BYTE* spid = PRFGetTag(port, 18, &len, occ);
    if (spid == nullptr) continue;
    if (len < 3) return Refusal{PRF_MSG_BAD_LENGTH, ISDN_SET_SPID_NAME};
    IsdnPortState::Terminal& t = s.terminal[spid[1] == 0 ? 0 : 1];
    DWORD off = 2;
    t.spid = TakeString(spid, len, off);
    t.directory = TakeString(spid, len, off);
  }
  s.ds1.t1 = s.t1 ? 1 : 0;
  Ds1ReadIsdn(port, s.ds1);
  if (second != nullptr) {
    if (const BYTE* tei = PRFGetTag(second, 19, &len, 0)) {
      if (len != 3) return Refusal{PRF_MSG_BAD_LENGTH, ISDN_SET_TEI_NAME};
      s.x25Tei = tei[2] & 0x3F;
    }
  }
  // A primary rate port has no X.25 over the D channel and both TEIs fixed at 0.
  if (s.primary) {
    s.x25OverD = false;
    s.x25Tei = 0;
    for (auto& t : s.terminal) {
      t.fixedTei = true;
      t.tei = 0;
    }
  }
  return Refusal{};
}

const char* IsdnPortSwitchText(int item, bool primary) {
  switch (item) {
  case 0: return "ETSI  EUROISDN";
  case 1: return primary ? nullptr : "NT DMS100 NI1";
  case 2: return primary ? "NI1 (NT DMS100 or AT&T)" : "AT&T 5ESS NI1";
  case 3: return "AT&T CUSTOM";
  case 4: return "NTT";
  case 5: return "AUSTEL";
  default: return nullptr;
  }
}

int IsdnPortSwitchItem(const IsdnPortState& s) {
  switch (s.switchCode) {
  case 1: return s.sets == 2 ? 1 : 2;
  case 2: return 3;
  case 3: return 4;
  case 4: return 5;
  default: return 0;
  }
}

void IsdnPortSelectSwitch(IsdnPortState& s, int item) {
  static const BYTE codes[] = {0, 1, 1, 2, 3, 4};
  if (item < 0 || item > 5 || (item == 1 && s.primary)) return;
  s.switchCode = codes[item];
  s.sets = item == 1 && !s.primary ? 2 : 1;
  s.t1 = item != 0 && item != 5 && s.primary;
  s.ds1.t1 = s.t1 ? 1 : 0;
  if (item >= 1 && item <= 4)
    s.ds1.crc = 3;
  else
    s.ds1.csu = 1;
}

DWORD IsdnPortWrite(PRFPROFILE* port, const IsdnPortState& s) {
  const BYTE len = s.sets == 2 ? 6 : 5;
  const bool second = s.switchCode == 1 && s.sets == 2;
  // SPIDs are kept on basic rate ports of National ISDN-1 and AT&T custom.
  const bool spids = !s.primary && (s.switchCode == 1 || s.switchCode == 2);
  std::vector<BYTE> cfg(s.raw);
  cfg.resize(len, 0);
  cfg[0] = s.port;
  cfg[1] = BYTE((cfg[1] & 0x90) | (s.t1 ? 0x40 : 0) | (s.switchCode & 0x0F) |
                (!s.primary || s.ds1.crc == 3 ? 0x20 : 0));
  cfg[2] = BYTE((cfg[2] & 0x7C) | s.sets);
  cfg[3] = s.x25OverD ? 1 : 0;
  for (int i = 0; i < (len == 6 ? 2 : 1); ++i)
    cfg[4 + i] = BYTE((cfg[4 + i] & 0xFC) | (s.terminal[i].fixedTei ? 2 : 0) | (spids && (i == 0 || second) && !s.terminal[i].spid.empty() ? 1 : 0));
  if (DWORD rc = Put(port, PRF_PORT_SOFTWARE_CONFIG, cfg, 0)) return rc;

  std::vector<BYTE> nds{s.port, 0};
  for (const std::string* n : {&s.nds1, &s.nds2})
    if (!n->empty()) {
      PutString(nds, *n);
      ++nds[1];
    }
  if (DWORD rc = Put(port, 21, nds, 0)) return rc;

  if (s.terminal[0].fixedTei)
    if (DWORD rc = Put(port, 19, {s.port, 0, s.terminal[0].tei}, 0)) return rc;
  if (second && s.terminal[1].fixedTei)
    if (DWORD rc = Put(port, 19, {s.port, 1, s.terminal[1].tei}, 1)) return rc;

  if (!spids) {
    for (int i = 0; i < 2; ++i)
      if (DWORD rc = PRFSetTag(port, 18, 0, nullptr, 0)) return rc;
    return 0;
  }
  for (BYTE t = 0; t < 2; ++t) {
    std::vector<BYTE> spid;
    if (t == 0 || second) {
      spid = {s.port, t};
      PutString(spid, s.terminal[t].spid);
      PutString(spid, s.terminal[t].directory);
    }
    if (DWORD rc = Put(port, 18, spid, t)) return rc;
  }
  return 0;
}

DWORD IsdnPortWriteSecond(PRFPROFILE* second, const IsdnPortState& s) {
  const bool on = !s.primary && s.x25OverD;
  const BYTE tei[3] = {s.port, 0, s.x25Tei};
  return PRFSetTag(second, 19, on ? 3 : 0, tei, 0);
}

DWORD IsdnPortCommit(PRFPROFILE* port, PRFPROFILE* second, const IsdnPortState& s) {
  DWORD rc = CommitEdit(port, [&](PRFPROFILE* w) { return IsdnPortWrite(w, s); });
  if (rc == 0) {
    // The DS1 part goes straight into the committed profile.
    const DWORD before = port->changed;
    rc = Ds1WriteIsdn(port, s.ds1);
    port->changed |= before;
  }
  if (second != nullptr) {
    const DWORD rc2 = CommitEdit(second, [&](PRFPROFILE* w) { return IsdnPortWriteSecond(w, s); });
    if (rc == 0) rc = rc2;
  }
  return rc;
}

} // namespace stkforms
