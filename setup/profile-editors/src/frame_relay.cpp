#include "stkforms/frame_relay.h"

#include <algorithm>


namespace stkforms {

namespace {

struct Tag {
  BYTE tag;
  BYTE length;
  DWORD name;
};
// The tags read, with the string ids of their names.
const Tag kTags[] = {{3, 2, 14608},  {16, 1, 14609}, {17, 4, 14610}, {18, 1, 14611}, {19, 1, 14612},
                     {20, 1, 14613}, {6, 1, 14614},  {8, 4, 14615},  {9, 4, 14616},  {22, 4, 14617}};

DWORD BE(const BYTE* v, BYTE n) {
  DWORD x = 0;
  for (BYTE i = 0; i < n; ++i) x = x << 8 | v[i];
  return x;
}

// An unsigned decimal number filling the whole text.
bool Number(const std::string& text, DWORD& out) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  out = DWORD(v);
  return true;
}

// The ranged field reader: a number becomes the value, one out of range is
// clamped with its message; text that is no number keeps the value and the
// focus without a message.
Refusal Ranged(const std::string& text, DWORD& value, DWORD min, DWORD max, DWORD message, int control) {
  const bool number = Number(text, value);
  if (value < min || value > max) {
    value = value < min ? min : max;
    return Refusal{message, 0, control};
  }
  return number ? Refusal{} : Refusal{0, 0, control};
}

std::string Text(DWORD v) { return std::to_string(v); }

DWORD Put(PRFPROFILE* p, BYTE tag, DWORD value, BYTE length) {
  BYTE b[4];
  for (BYTE i = 0; i < length; ++i) b[i] = BYTE(value >> (8 * (length - 1 - i)));
  return PRFSetTag(p, tag, length, b, 0);
}

} // namespace

Refusal FrDataLinkRead(PRFPROFILE* profile, FrDataLink& r) {
  r = FrDataLink{};
  if (!PRFListIsSound(profile)) return Refusal{PRF_MSG_BAD_LENGTH, kTags[0].name};
  for (const Tag& t : kTags) {
    BYTE len = 0;
    const BYTE* v = PRFGetTag(profile, t.tag, &len, 0);
    if (v == nullptr) continue;
    if (len != t.length) return Refusal{PRF_MSG_BAD_LENGTH, t.name};
    const DWORD x = BE(v, len);
    switch (t.tag) {
    case 3: r.n201 = WORD(x); break;
    case 16: r.lmi = BYTE(x); break;
    case 17: r.t391 = x; break;
    case 18: r.n391 = BYTE(x); break;
    case 19: r.n392 = BYTE(x); break;
    case 20: r.n393 = BYTE(x); break;
    case 6: r.k = BYTE(x); break;
    case 8: r.t200 = x; break;
    case 9: r.t203 = x; break;
    default: r.idle = x; break;
    }
  }
  if (r.lmi > 2) r.lmi = 0;
  r.mode = r.idle == 0 ? 0 : r.idle < 2000 ? 1 : 2;
  return Refusal{};
}

FrDataLinkFields FrDataLinkShow(const FrDataLink& r) {
  FrDataLinkFields f;
  f.n201 = Text(r.n201);
  if (FrLmiIsUi(r.lmi)) {
    f.t391 = Text(r.t391 / 1000);
    f.n391 = Text(r.n391);
    f.n392 = Text(r.n392);
    f.n393 = Text(r.n393);
  } else {
    f.k = Text(r.k);
    f.t200 = Text(r.t200 / 100);
    f.t203 = Text(r.t203 / 1000);
  }
  if (r.mode == 2) f.delay = Text(r.idle / 1000);
  return f;
}

Refusal FrDataLinkCheck(FrDataLink& r, const FrDataLinkFields& f) {
  DWORD v = r.n201;
  Refusal x = Ranged(f.n201, v, 260, 4096, 15048, 1109);
  r.n201 = WORD(v);
  if (x) return x;
  if (FrLmiIsUi(r.lmi)) {
    v = r.t391 / 1000;
    x = Ranged(f.t391, v, 5, 30, 15049, 1105);
    r.t391 = v * 1000;
    if (x) return x;
    struct { const std::string* text; BYTE* value; DWORD max, message; int control; } const counts[] = {
        {&f.n391, &r.n391, 255, 15050, 1106}, {&f.n392, &r.n392, 10, 15051, 1107}, {&f.n393, &r.n393, 10, 15052, 1108}};
    for (const auto& c : counts) {
      v = *c.value;
      x = Ranged(*c.text, v, 1, c.max, c.message, c.control);
      *c.value = BYTE(v);
      if (x) return x;
    }
    if (r.n393 <= r.n392) return Refusal{15062, 0, 1108};
  } else {
    v = r.k;
    x = Ranged(f.k, v, 1, 127, 15061, 1097);
    r.k = BYTE(v);
    if (x) return x;
    v = r.t200 / 100;
    x = Ranged(f.t200, v, 6, 50, 15053, 1099);
    r.t200 = v * 100;
    if (x) return x;
    v = r.t203 / 1000;
    x = Ranged(f.t203, v, 5, 60, 15054, 1100);
    r.t203 = v * 1000;
    if (x) return x;
  }
  if (r.mode == 0) {
    r.idle = 0;
  } else if (r.mode == 1) {
    r.idle = 1999;
  } else {
    DWORD seconds = 0;
    // The field holds at most six digits.
    if (!Number(f.delay, seconds) || seconds > 999999) seconds = 0;
    r.idle = seconds * 1000 < 2000 ? 2000 : seconds * 1000;
  }
  return Refusal{};
}

DWORD FrDataLinkWrite(PRFPROFILE* p, const FrDataLink& r) {
  DWORD rc = Put(p, 3, r.n201, 2);
  if (rc == 0) rc = Put(p, 4, r.n201, 2);
  if (rc == 0) rc = Put(p, 16, r.lmi, 1);
  if (FrLmiIsUi(r.lmi)) {
    if (rc == 0) rc = Put(p, 17, r.t391, 4);
    if (rc == 0) rc = Put(p, 18, r.n391, 1);
    if (rc == 0) rc = Put(p, 19, r.n392, 1);
    if (rc == 0) rc = Put(p, 20, r.n393, 1);
  } else {
    if (rc == 0) rc = Put(p, 6, r.k, 1);
    if (rc == 0) rc = Put(p, 7, r.k, 1);
    if (rc == 0) rc = Put(p, 8, r.t200, 4);
    if (rc == 0) rc = Put(p, 9, r.t203, 4);
  }
  if (rc == 0) rc = Put(p, 22, r.idle, 4);
  return rc;
}

} // namespace stkforms

namespace stkforms {

namespace {

DWORD MulDivRound(DWORD a, DWORD b, DWORD c) {
  if (c == 0) return 0;
  const unsigned long long v = (static_cast<unsigned long long>(a) * b + c / 2) / c;
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : DWORD(v);
}

DWORD CeilDiv(unsigned long long a, DWORD b) { return b == 0 ? 0 : DWORD((a + b - 1) / b); }

} // namespace

Refusal FrCircuitRead(PRFPROFILE* p, FrCircuit& c) {
  c = FrCircuit{};
  if (!PRFListIsSound(p)) return Refusal{PRF_MSG_BAD_LENGTH, 14618};
  const struct { BYTE tag; BYTE length; DWORD name; } tags[] = {
      {0, 1, 14618}, {1, 4, 14619}, {33, 4, 14620}, {35, 4, 14621}, {37, 4, 14622}};
  DWORD value[5] = {};
  for (int i = 0; i < 5; ++i) {
    BYTE len = 0;
    const BYTE* v = PRFGetTag(p, tags[i].tag, &len, 0);
    if (v == nullptr) continue;
    if (len != tags[i].length) return Refusal{PRF_MSG_BAD_LENGTH, tags[i].name};
    value[i] = BE(v, len);
  }
  c.type = BYTE(value[0]);
  const WORD dlci = WORD(value[1]);
  c.autoDlci = dlci == 0;
  c.dlci = dlci == 0 ? 16 : dlci;
  c.cir = value[2];
  c.bc = value[3];
  c.be = value[4];
  c.traffic = c.cir != 0 && c.bc != 0;
  FrCircuitCompute(c);
  return Refusal{};
}

void FrCircuitTBounds(const FrCircuit& c, DWORD& low, DWORD& high) {
  high = c.cir ? DWORD(2048000000ull / c.cir) : 0;
  low = CeilDiv(2048000ull, c.cir);
  if (c.eir > c.cir) {
    const DWORD excess = c.eir - c.cir;
    high = std::min(high, DWORD(2048000000ull / excess));
    low = std::max(low, CeilDiv(2048000ull, excess));
  }
}

void FrCircuitCompute(FrCircuit& c, bool eirChanging) {
  if (!c.traffic) {
    c.cir = c.eir = c.bc = c.be = c.t = 0;
    return;
  }
  if (c.cir == 0 || c.bc == 0) {
    c.cir = 16000;
    c.eir = 64000;
    c.bc = 2000;
    c.be = 6000;
    c.t = 1000;
  }
  if (c.mode == 0) {
    c.eir = MulDivRound(c.cir, c.bc + c.be, c.bc);
    c.t = MulDivRound(c.bc, 8000, c.cir);
    return;
  }
  if (!eirChanging) {
    const unsigned long long top = static_cast<unsigned long long>(c.cir) * 1001;
    if (c.eir > top) c.eir = DWORD(top);
    if (c.eir < c.cir) c.eir = c.cir;
  } else {
    if (c.cir > c.eir) c.cir = c.eir;
    const DWORD bottom = CeilDiv(c.eir, 1001);
    if (c.cir < bottom) c.cir = bottom;
  }
  DWORD low = 0, high = 0;
  FrCircuitTBounds(c, low, high);
  if (c.t < low) c.t = low;
  if (c.t > high) c.t = high;
  c.bc = MulDivRound(c.t, c.cir, 8000);
  c.be = c.eir > c.cir ? MulDivRound(c.t, c.eir - c.cir, 8000) : 0;
}

namespace {

// The leading decimal digits of a field's text (0 for none), held below 2^32.
DWORD Leading(const std::string& text) {
  unsigned long long v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') break;
    v = v * 10 + unsigned(ch - '0');
    if (v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return DWORD(v);
}

} // namespace

FrTyped FrCircuitTyped(FrCircuit& c, int control, const std::string& text, bool leaving) {
  const DWORD v = Leading(text);
  FrTyped answer;
  auto clamp = [&](DWORD message, DWORD low, DWORD high, DWORD& field) {
    answer = FrTyped{message, low, high, v > high ? high : low};
    field = answer.shown;
  };
  switch (control) {
    case FR_CIRCUIT_CIR:
      if (v <= 1024000 && (!leaving || v >= 1200)) {
        if (v >= 1200) c.cir = v;
      } else {
        clamp(15056, 1200, 1024000, c.cir);
      }
      FrCircuitCompute(c);
      break;
    case FR_CIRCUIT_EIR:
      if (v <= 1025024000 && (!leaving || v >= 1200)) {
        if (v >= 1200) c.eir = v;
      } else {
        clamp(15057, 1200, 1025024000, c.eir);
      }
      FrCircuitCompute(c, true);
      break;
    case FR_CIRCUIT_BC:
      if (v <= 256000 && (!leaving || v >= 256)) {
        if (v >= 256) c.bc = v;
      } else {
        clamp(15058, 256, 256000, c.bc);
      }
      FrCircuitCompute(c);
      break;
    case FR_CIRCUIT_BE:
      if (v <= 256000 && (!leaving || v == 0 || v >= 256)) {
        if (v == 0 || v >= 256) c.be = v;
      } else {
        clamp(15059, 256, 256000, c.be);
      }
      FrCircuitCompute(c);
      break;
    case FR_CIRCUIT_T: {
      DWORD low = 0, high = 0;
      FrCircuitTBounds(c, low, high);
      if (v <= high && (!leaving || v >= low)) {
        if (v >= low) c.t = v;
      } else {
        clamp(15060, low, high, c.t);
      }
      // The burst sizes follow the time unit (edited in mode 1).
      FrCircuitCompute(c);
      break;
    }
    case FR_CIRCUIT_DLCI_FIELD:
      if (!leaving) break;
      if (v < 16 || v > 527) {
        DWORD dlci = c.dlci;
        clamp(15055, 16, 527, dlci);
        c.dlci = WORD(dlci);
      } else {
        c.dlci = WORD(v);
      }
      break;
    default:
      break;
  }
  return answer;
}

Refusal FrCircuitCheck(FrCircuit& c, const std::string& dlciText) {
  if (c.autoDlci) return Refusal{};
  DWORD v = c.dlci;
  const Refusal r = Ranged(dlciText, v, 16, 991, 15055, FR_CIRCUIT_DLCI_FIELD);
  c.dlci = WORD(v);
  return r;
}

DWORD FrCircuitWrite(PRFPROFILE* p, const FrCircuit& c) {
  const DWORD cir = c.traffic ? c.cir : 0, bc = c.traffic ? c.bc : 0, be = c.traffic ? c.be : 0;
  DWORD rc = Put(p, 0, c.type, 1);
  if (rc == 0) rc = Put(p, 1, c.autoDlci ? 0 : c.dlci, 4);
  if (rc == 0) rc = Put(p, 32, cir, 4);
  if (rc == 0) rc = Put(p, 33, cir, 4);
  if (rc == 0) rc = Put(p, 34, bc, 4);
  if (rc == 0) rc = Put(p, 35, bc, 4);
  if (rc == 0) rc = Put(p, 36, be, 4);
  if (rc == 0) rc = Put(p, 37, be, 4);
  return rc;
}

} // namespace stkforms
