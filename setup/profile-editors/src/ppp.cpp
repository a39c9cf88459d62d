#include "stkforms/ppp.h"

#include "setuplib/strings.h"
#include "win32/error.h"

#include <cstring>

namespace stkforms {

namespace {

struct SetRow {
  const char* name;
  bool remoteSide;
  bool chap;
  int localTag, remoteTag, passwordTag;  // -1: the set has no such identifier
};

const SetRow kSets[4] = {
    {"Remote PAP", true, false, -1, 200, 201},
    {"Local PAP", false, false, 136, -1, 137},
    {"Remote CHAP", true, true, 203, 202, 204},
    {"Local CHAP", false, true, 138, 139, 140},
};

std::string ToText(const std::vector<BYTE>& bytes) {
  BYTE list[256];
  list[0] = BYTE(bytes.size());
  if (!bytes.empty()) std::memcpy(list + 1, bytes.data(), bytes.size());
  char text[2048];
  if (!STRBytesToText(text, sizeof text, list)) return std::string();
  return text;
}

// 0, ERROR_BAD_LENGTH or another failure of the byte-list form.
DWORD ToBytes(const std::string& text, DWORD maximum, std::vector<BYTE>& out) {
  BYTE list[256];
  const DWORD rc = STRParseByteList(list, text.c_str(), maximum);
  if (rc != 0) return rc;
  out.assign(list + 1, list + 1 + list[0]);
  return 0;
}

void Wipe(std::vector<BYTE>& v) {
  volatile BYTE* p = v.data();
  for (std::size_t i = 0; i < v.size(); ++i) p[i] = 0;
  v.clear();
}

// Copies the identifiers and password of `from` into `to`, crosswise when
// they belong to opposite sides.
void CopyFields(PppSet& to, const PppSet& from, bool crosswise) {
  to.password = from.password;
  to.confirmation = from.confirmation;
  to.localId = crosswise ? from.remoteId : from.localId;
  to.remoteId = crosswise ? from.localId : from.remoteId;
}

bool Crosswise(int a, int b) { return kSets[a].remoteSide != kSets[b].remoteSide; }

// A CHAP set needs both identifiers: it never takes a PAP set's.
bool MayRefer(int set, int other) { return other != set && !(kSets[set].chap && !kSets[other].chap); }

bool Identical(const PppState& s, int a, int b) {
  const PppSet& x = s.set[a];
  const PppSet& y = s.set[b];
  const bool cross = Crosswise(a, b);
  const std::string& yLocal = cross ? y.remoteId : y.localId;
  const std::string& yRemote = cross ? y.localId : y.remoteId;
  return x.password == y.password && (!PppSetHasLocalId(a) || x.localId == yLocal) &&
         (!PppSetHasRemoteId(a) || x.remoteId == yRemote);
}

bool FindReference(PppState& s, int set) {
  for (int other = 3; other >= 0; --other) {
    if (!MayRefer(set, other) || !s.set[other].enabled || s.set[other].reference != PPP_NO_SET) continue;
    if (Identical(s, set, other)) {
      s.set[set].reference = other;
      return true;
    }
  }
  return false;
}

std::vector<BYTE> AuthCode(const PppSet& pap, const PppSet& chap) {
  if (chap.enabled) return {2, BYTE(chap.mandatory ? 2 : pap.enabled && pap.mandatory ? 1 : 0), 2};
  if (pap.enabled) return {1, BYTE(pap.mandatory ? 1 : 0), 1};
  return {0, 0, 0};
}

void ReadAuthCode(const BYTE* code, PppSet& pap, PppSet& chap) {
  for (int i = 0; i < 3; ++i) {
    if (code[i] == 1) pap.enabled = true;
    if (code[i] == 2) chap.enabled = true;
  }
  if (code[0] == 2 && code[1] == 1) pap.mandatory = true;
  if (code[0] == 2 && code[1] == 2) chap.mandatory = true;
}

void PutBE32(BYTE* p, DWORD v) {
  p[0] = BYTE(v >> 24);
  p[1] = BYTE(v >> 16);
  p[2] = BYTE(v >> 8);
  p[3] = BYTE(v);
}

DWORD GetBE32(const BYTE* p) { return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | p[3]; }

DWORD Put(PRFPROFILE* p, BYTE tag, const std::vector<BYTE>& v) {
  return PRFSetTag(p, tag, BYTE(v.size()), v.empty() ? nullptr : v.data(), 0);
}

} // namespace

const char* PppSetName(int set) { return set >= 0 && set < 4 ? kSets[set].name : "None"; }
bool PppSetHasLocalId(int set) { return set >= 0 && set < 4 && kSets[set].localTag >= 0; }
bool PppSetHasRemoteId(int set) { return set >= 0 && set < 4 && kSets[set].remoteTag >= 0; }

Refusal PppRead(PRFPROFILE* profile, PppState& s) {
  PppWipeSecrets(s);
  s = PppState{};
  s.multilink = (profile->flags & PRF_PPP_MULTILINK) != 0;
  if (!PRFListIsSound(profile)) return Refusal{PRF_MSG_BAD_LENGTH, PPP_LOCAL_AUTHENT_NAME};
  BYTE len = 0;
  const BYTE* v = PRFGetTag(profile, 3, &len, 0);
  if (v != nullptr) {
    if (len != 3) return Refusal{PRF_MSG_BAD_LENGTH, PPP_LOCAL_AUTHENT_NAME};
    ReadAuthCode(v, s.set[PPP_LOCAL_PAP], s.set[PPP_LOCAL_CHAP]);
  }
  if ((v = PRFGetTag(profile, 67, &len, 0)) != nullptr) {
    if (len != 3) return Refusal{PRF_MSG_BAD_LENGTH, PPP_REMOTE_AUTHENT_NAME};
    ReadAuthCode(v, s.set[PPP_REMOTE_PAP], s.set[PPP_REMOTE_CHAP]);
  }
  for (int i = 0; i < 4; ++i) {
    PppSet& set = s.set[i];
    const std::pair<int, std::vector<BYTE>*> fields[] = {
        {kSets[i].localTag, &set.localBytes}, {kSets[i].remoteTag, &set.remoteBytes},
        {kSets[i].passwordTag, &set.passwordBytes}};
    for (const auto& [tag, bytes] : fields) {
      if (tag < 0) continue;
      if ((v = PRFGetTag(profile, BYTE(tag), &len, 0)) != nullptr && len >= 1) {
        bytes->assign(v, v + len);
        set.enabled = true;
      }
    }
  }
  if ((v = PRFGetTag(profile, 5, &len, 0)) != nullptr) {
    if (len != 1) return Refusal{PRF_MSG_BAD_LENGTH, PPP_LOCAL_MAGICNUM_NAME};
    s.magic = v[0];
  }
  if ((v = PRFGetTag(profile, 4, &len, 0)) == nullptr) v = PRFGetTag(profile, 68, &len, 0);
  if (v != nullptr) {
    if (len != 15) return Refusal{PRF_MSG_BAD_LENGTH, PPP_LOCAL_LQM_NAME};
    s.lqm = v[0];
  }
  if ((v = PRFGetTag(profile, 132, &len, 0)) != nullptr) {
    if (len != 12) return Refusal{PRF_MSG_BAD_LENGTH, PPP_IDLE_NAME};
    for (int i = 0; i < 3; ++i) s.idle[i] = GetBE32(v + 4 * i);
  }
  if (s.multilink) {
    const struct { BYTE tag; DWORD name; std::vector<BYTE>* bytes; } discrims[] = {
        {19, PPP_LOCAL_DISCRIM_NAME, &s.localDiscrimBytes}, {83, PPP_REMOTE_DISCRIM_NAME, &s.remoteDiscrimBytes}};
    for (const auto& d : discrims) {
      if ((v = PRFGetTag(profile, d.tag, &len, 0)) == nullptr) continue;
      if (len > 21) return Refusal{PRF_MSG_BAD_LENGTH, d.name};
      d.bytes->assign(v, v + len);
    }
    s.localDiscrim = ToText(s.localDiscrimBytes);
    s.remoteDiscrim = ToText(s.remoteDiscrimBytes);
  }
  for (PppSet& set : s.set) {
    set.password.assign(set.passwordBytes.begin(), set.passwordBytes.end());
    set.confirmation = set.password;
    set.localId = set.localBytes.empty() ? std::string() : ToText(set.localBytes);
    set.remoteId = set.remoteBytes.empty() ? std::string() : ToText(set.remoteBytes);
  }
  const DWORD d = s.idle[0];
  s.idleMode = d == 0 ? 0 : d < 2000 ? 1 : 2;
  s.idleSeconds = s.idleMode == 2 ? WORD(d / 1000 > 0xFFFF ? 0xFFFF : d / 1000) : 0;
  // A set whose values equal another's opens naming it in "Same as ...".
  for (int i = 3; i >= 0; --i)
    if (s.set[i].enabled) FindReference(s, i);
  return Refusal{};
}

void PppEnableSet(PppState& s, int set, bool on) {
  if (set < 0 || set > 3) return;
  PppSet& me = s.set[set];
  if (on) {
    if (me.enabled) return;
    me.enabled = true;
    me.reference = PPP_NO_SET;
    if (!FindReference(s, set))
      for (int other = 3; other >= 0; --other)
        if (other != set && s.set[other].enabled && s.set[other].reference == PPP_NO_SET) FindReference(s, other);
    return;
  }
  me.enabled = false;
  me.reference = PPP_NO_SET;
  for (int other = 0; other < 4; ++other) {
    if (s.set[other].reference != set) continue;
    CopyFields(s.set[other], me, Crosswise(other, set));
    s.set[other].reference = PPP_NO_SET;
    FindReference(s, other);
  }
}

std::vector<int> PppSameAsChoices(const PppState& s, int set) {
  std::vector<int> out;
  for (int other = 3; other >= 0; --other)
    if (MayRefer(set, other) && s.set[other].enabled && s.set[other].reference == PPP_NO_SET) out.push_back(other);
  return out;
}

void PppSetReference(PppState& s, int set, int reference) {
  if (set < 0 || set > 3) return;
  if (reference < 0 || reference > 3 || !MayRefer(set, reference) || s.set[reference].reference != PPP_NO_SET)
    reference = PPP_NO_SET;
  if (reference != PPP_NO_SET) CopyFields(s.set[set], s.set[reference], Crosswise(set, reference));
  s.set[set].reference = reference;
  for (int other = 0; other < 4; ++other)
    if (other != set && s.set[other].reference == set) {
      s.set[other].reference = reference;
      if (reference == other) s.set[other].reference = PPP_NO_SET;
    }
}

Refusal PppCheck(PppState& s) {
  for (int i = 3; i >= 0; --i) {
    PppSet& set = s.set[i];
    if (!set.enabled) {
      WipeText(set.password);
      WipeText(set.confirmation);
      set.localId.clear();
      set.remoteId.clear();
      Wipe(set.passwordBytes);
      set.localBytes.clear();
      set.remoteBytes.clear();
      continue;
    }
    if (set.reference != PPP_NO_SET) CopyFields(set, s.set[set.reference], Crosswise(i, set.reference));
    const struct { bool has; const std::string* text; std::vector<BYTE>* bytes; DWORD empty; int control; } ids[] = {
        {PppSetHasLocalId(i), &set.localId, &set.localBytes, PPP_MSG_NO_LOCAL_ID, 257},
        {PppSetHasRemoteId(i), &set.remoteId, &set.remoteBytes, PPP_MSG_NO_REMOTE_ID, 259}};
    for (const auto& id : ids) {
      if (!id.has) continue;
      if (id.text->empty()) return Refusal{id.empty, 0, id.control, i};
      const DWORD rc = ToBytes(*id.text, 255, *id.bytes);
      if (rc != 0) return Refusal{rc == ERROR_BAD_LENGTH ? PPP_MSG_TOO_LONG : PPP_MSG_SYNTAX, 0, id.control, i};
    }
    if (set.password.empty()) return Refusal{PPP_MSG_NO_PASSWORD, 0, 261, i};
    if (set.password.size() > 255) return Refusal{PPP_MSG_TOO_LONG, 0, 261, i};
    if (set.confirmation.empty()) return Refusal{PPP_MSG_NO_CONFIRM, 0, 268, i};
    if (set.confirmation != set.password) return Refusal{PPP_MSG_NOT_CONFIRMED, 0, 268, -1};
    Wipe(set.passwordBytes);
    set.passwordBytes.assign(set.password.begin(), set.password.end());
  }
  s.idle[0] = s.idleMode == 0 ? 0 : s.idleMode == 1 ? 1999 : DWORD(s.idleSeconds) * 1000u;
  if (s.multilink) {
    const struct { const std::string* text; std::vector<BYTE>* bytes; int control; } discrims[] = {
        {&s.localDiscrim, &s.localDiscrimBytes, 1195}, {&s.remoteDiscrim, &s.remoteDiscrimBytes, 1196}};
    for (const auto& d : discrims) {
      const DWORD rc = ToBytes(*d.text, 21, *d.bytes);
      if (rc != 0) return Refusal{rc == ERROR_BAD_LENGTH ? PPP_MSG_TOO_LONG : PPP_MSG_SYNTAX, 0, d.control, -1};
    }
  }
  return Refusal{};
}

DWORD PppWrite(PRFPROFILE* p, const PppState& s) {
  const PppSet* set = s.set;
  if (DWORD rc = Put(p, 3, AuthCode(set[PPP_LOCAL_PAP], set[PPP_LOCAL_CHAP]))) return rc;
  if (DWORD rc = Put(p, 67, AuthCode(set[PPP_REMOTE_PAP], set[PPP_REMOTE_CHAP]))) return rc;
  const struct { BYTE tag; const std::vector<BYTE>* bytes; } records[] = {
      {136, &set[1].localBytes}, {137, &set[1].passwordBytes}, {200, &set[0].remoteBytes},
      {201, &set[0].passwordBytes}, {138, &set[3].localBytes}, {139, &set[3].remoteBytes},
      {140, &set[3].passwordBytes}, {203, &set[2].localBytes}, {202, &set[2].remoteBytes},
      {204, &set[2].passwordBytes}};
  for (const auto& r : records)
    if (DWORD rc = Put(p, r.tag, *r.bytes)) return rc;
  if (DWORD rc = PRFSetTag(p, 5, 1, &s.magic, 0)) return rc;
  const bool on = s.lqm == 1;
  for (const BYTE tag : {BYTE(68), BYTE(4)}) {
    BYTE lqm[15] = {BYTE(on ? 1 : 0), 0, BYTE(on ? 1 : 0)};
    PutBE32(lqm + 3, tag == 4 ? 5000 : 0);
    PutBE32(lqm + 11, 86400000);
    if (DWORD rc = PRFSetTag(p, tag, 15, lqm, 0)) return rc;
  }
  const DWORD d = s.idle[0];
  BYTE idle[12];
  PutBE32(idle, d);
  PutBE32(idle + 4, d >= s.idle[1] ? d : 0);
  PutBE32(idle + 8, s.idle[2] < d ? 86400000u : s.idle[2]);
  if (DWORD rc = PRFSetTag(p, 132, 12, idle, 0)) return rc;
  static const std::vector<BYTE> none;
  if (DWORD rc = Put(p, 19, s.multilink ? s.localDiscrimBytes : none)) return rc;
  return Put(p, 83, s.multilink ? s.remoteDiscrimBytes : none);
}

void PppWipeSecrets(PppState& s) {
  for (PppSet& set : s.set) {
    WipeText(set.password);
    WipeText(set.confirmation);
    Wipe(set.passwordBytes);
  }
}

Refusal PppCommit(PRFPROFILE* profile, PppState& s, DWORD* writerCode) {
  if (writerCode != nullptr) *writerCode = 0;
  if (Refusal r = PppCheck(s)) return r;
  const DWORD rc = CommitEdit(profile, [&](PRFPROFILE* w) { return PppWrite(w, s); });
  if (writerCode != nullptr) *writerCode = rc;
  PppWipeSecrets(s);
  return Refusal{};
}

} // namespace stkforms
