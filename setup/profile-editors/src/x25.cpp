#include "stkforms/x25.h"

#include "setuplib/strings.h"
#include "win32/error.h"

#include <cstring>

namespace stkforms {

namespace {

const DWORD kT1[] = {100, 200, 400, 800, 1600, 2550, 3000};

DWORD BE(const BYTE* v, BYTE n) {
  DWORD x = 0;
  for (BYTE i = 0; i < n; ++i) x = x << 8 | v[i];
  return x;
}

void PutBE(BYTE* out, DWORD value, BYTE n) {
  for (BYTE i = 0; i < n; ++i) out[i] = BYTE(value >> (8 * (n - 1 - i)));
}

DWORD Put(PRFPROFILE* p, BYTE tag, DWORD value, BYTE n) {
  BYTE b[4];
  PutBE(b, value, n);
  return PRFSetTag(p, tag, n, b, 0);
}

// Fetches a tag of a fixed length; a wrong length is remembered as the refusal.
const BYTE* Get(PRFPROFILE* p, BYTE tag, BYTE length, Refusal& refusal) {
  BYTE len = 0;
  const BYTE* v = PRFGetTag(p, tag, &len, 0);
  if (v == nullptr) return nullptr;
  if (len != length) {
    if (!refusal) refusal = Refusal{PRF_MSG_BAD_LENGTH, 0, 0, -1, tag};
    return nullptr;
  }
  return v;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

} // namespace

BYTE X25FrameMaxWindow(BYTE modulo) { return modulo == 7 ? 7 : 127; }

Refusal X25FrameRead(PRFPROFILE* p, X25Frame& f) {
  f = X25Frame{};
  Refusal r;
  if (!PRFListIsSound(p)) return Refusal{PRF_MSG_BAD_LENGTH, 0, 0, -1, 2};
  const BYTE* v;
  if ((v = Get(p, 2, 1, r)) != nullptr) f.modulo = v[0];
  if ((v = Get(p, 5, 1, r)) != nullptr) f.window = v[0];
  if ((v = Get(p, 1, 1, r)) != nullptr) f.x32 = v[0] == 1 ? 1 : 0;
  if ((v = Get(p, 8, 4, r)) != nullptr) f.t1 = BE(v, 4);
  if ((v = Get(p, 7, 1, r)) != nullptr) f.n2 = v[0];
  if ((v = Get(p, 11, 64, r)) != nullptr)
    for (int i = 0; i < 4; ++i) {
      std::memcpy(f.xid.field[i], v + 16 * i, 16);
      f.xid.count[i] = 16;
    }
  if (r) return r;
  bool listed = false;
  for (DWORD t : kT1) listed = listed || t == f.t1;
  if (!listed) f.t1 = kT1[0];
  if (f.n2 < 2 || f.n2 > 15) f.n2 = 2;
  if (f.window < 1 || f.window > X25FrameMaxWindow(f.modulo)) f.window = 1;
  return Refusal{};
}

void X25FrameSetModulo(X25Frame& f, BYTE modulo) {
  f.modulo = modulo;
  if (f.window < 1 || f.window > X25FrameMaxWindow(modulo)) f.window = 1;
}

DWORD X25FrameWrite(PRFPROFILE* p, const X25Frame& f) {
  DWORD rc = Put(p, 2, f.modulo, 1);
  if (rc == 0) rc = Put(p, 5, f.window, 1);
  if (rc == 0) rc = Put(p, 1, f.x32 ? 1 : 0, 1);
  if (rc == 0) rc = Put(p, 8, f.t1, 4);
  if (rc == 0) rc = Put(p, 7, f.n2, 1);
  if (rc == 0 && f.xidEdited) {
    BYTE xid[64];
    for (int i = 0; i < 4; ++i) std::memcpy(xid + 16 * i, f.xid.field[i], 16);
    rc = PRFSetTag(p, 11, 64, xid, 0);
  }
  return rc;
}

std::string X25X32Text(const X25X32& x, int field) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (BYTE i = 0; i < x.count[field] && i < 16; ++i) {
    s.push_back(digits[x.field[field][i] >> 4]);
    s.push_back(digits[x.field[field][i] & 15]);
  }
  return s;
}

void X25X32SetText(X25X32& x, int field, const std::string& text) {
  std::memset(x.field[field], 0, 16);
  // Hexadecimal digits only, at most 32 of them.
  std::string hex;
  for (char c : text)
    if (HexDigit(c) >= 0 && hex.size() < 32) hex.push_back(c);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    x.field[field][i / 2] = BYTE(HexDigit(hex[i]) << 4 | HexDigit(hex[i + 1]));
  x.count[field] = BYTE(hex.size() / 2);
}

BYTE X25X32Check(const X25X32& x, int field) {
  BYTE c = 0;
  for (BYTE i = 0; i < x.count[field] && i < 16; ++i) c ^= x.field[field][i];
  return c;
}

Refusal X25X32Ok(X25Frame& f, const X25X32& x) {
  Refusal r;
  for (int i = 0; i < 4; ++i)
    if (x.count[i] != 16) r = Refusal{X25_MSG_X32_SHORT, 0, 1040 + i};
  if (r) return r;
  f.xid = x;
  f.xidEdited = true;
  return Refusal{};
}

BYTE X25PacketMaxWindow(BYTE sequence) { return sequence == 3 ? 7 : 127; }

Refusal X25PacketRead(PRFPROFILE* p, X25Packet& k) {
  k = X25Packet{};
  for (int i = 0; i < 30; ++i) k.timers[i] = 0xFF;
  k.timers[30] = 1;
  PutBE(k.timers + 31, 1999, 4);
  if (!PRFListIsSound(p)) return Refusal{PRF_MSG_BAD_LENGTH, 0, 0, -1, 2};
  Refusal r;
  const BYTE* v;
  if ((v = Get(p, 2, 14, r)) != nullptr) {
    for (int i = 0; i < 7; ++i) k.grid[i + 1] = WORD(BE(v + 2 * i, 2));
    k.grid[X25_PVC_BASE] = WORD(k.grid[X25_IN_BASE] - k.grid[X25_PVC_NUMBER]);
  }
  if ((v = Get(p, 3, 1, r)) != nullptr) k.sequence = v[0];
  if ((v = Get(p, 5, 2, r)) != nullptr) k.size = v[1];
  if ((v = Get(p, 6, 2, r)) != nullptr) k.window = v[1];
  if ((v = Get(p, 0, 1, r)) != nullptr) k.equipment = v[0];
  if ((v = Get(p, 1, 35, r)) != nullptr) std::memcpy(k.timers, v, 35);
  if (r) return r;
  const DWORD value = BE(k.timers + 31, 4);
  k.mode = k.timers[30] == 0 ? 0 : value < 2000 ? 1 : 2;
  k.delay = value;
  if (k.size < 4 || k.size > 12) k.size = 4;
  if (k.window < 1 || k.window > X25PacketMaxWindow(k.sequence)) k.window = 1;
  return Refusal{};
}

void X25PacketSetSequence(X25Packet& k, BYTE sequence) {
  k.sequence = sequence;
  if (sequence == 3 && k.window > 7) k.window = BYTE(k.window >> 4);
  if (k.window < 1 || k.window > X25PacketMaxWindow(sequence)) k.window = 1;
}

void X25PacketNormalize(X25Packet& k) {
  int g[8];
  for (int i = 0; i < 8; ++i) g[i] = k.grid[i];
  bool skip = false;
  if (g[X25_PVC_NUMBER] == 0) {
    g[X25_PVC_BASE] = g[X25_IN_BASE] != 0 && g[X25_TW_BASE] != 0 && g[X25_OUT_BASE] != 0 ? 1 : 0;
  } else if (g[X25_PVC_BASE] > 1) {
    g[X25_PVC_BASE] = 1;
  } else if (g[X25_PVC_BASE] == 0) {
    g[X25_IN_BASE] = g[X25_PVC_NUMBER];
    skip = true;
  }
  if (!skip && (g[X25_IN_BASE] < g[X25_PVC_BASE] + g[X25_PVC_NUMBER] || g[X25_IN_NUMBER] == 0))
    g[X25_IN_BASE] = g[X25_PVC_BASE] + g[X25_PVC_NUMBER];
  const int inTop = 4096 - g[X25_TW_NUMBER] - g[X25_OUT_NUMBER] - g[X25_IN_NUMBER];
  if (g[X25_IN_BASE] > inTop) g[X25_IN_BASE] = inTop;
  if (g[X25_TW_BASE] < g[X25_IN_BASE] + g[X25_IN_NUMBER] || g[X25_TW_NUMBER] == 0)
    g[X25_TW_BASE] = g[X25_IN_BASE] + g[X25_IN_NUMBER];
  if (g[X25_TW_BASE] > 4096 - g[X25_OUT_NUMBER] - g[X25_TW_NUMBER]) g[X25_TW_BASE] = 4096 - g[X25_OUT_NUMBER] - g[X25_TW_NUMBER];
  if (g[X25_OUT_BASE] < g[X25_TW_BASE] + g[X25_TW_NUMBER] || g[X25_OUT_NUMBER] == 0)
    g[X25_OUT_BASE] = g[X25_TW_BASE] + g[X25_TW_NUMBER];
  if (g[X25_OUT_BASE] > 4096 - g[X25_OUT_NUMBER]) g[X25_OUT_BASE] = 4096 - g[X25_OUT_NUMBER];
  // Numbers above the field maxima never reach here; negative sums cannot
  // arise from them, but the fields hold no negative values either way.
  for (int i = 0; i < 8; ++i) k.grid[i] = WORD(g[i] < 0 ? 0 : g[i]);
}

void X25PacketSetDelaySeconds(X25Packet& k, DWORD seconds) {
  if (seconds > 999999) seconds = 999999;
  k.delay = seconds * 1000 < 2000 ? 2000 : seconds * 1000;
}

DWORD X25PacketWrite(PRFPROFILE* p, const X25Packet& k) {
  BYTE grid[14];
  for (int i = 0; i < 7; ++i) PutBE(grid + 2 * i, k.grid[i + 1], 2);
  BYTE timers[35];
  std::memcpy(timers, k.timers, 35);
  timers[30] = k.mode == 0 ? 0 : 1;
  PutBE(timers + 31, k.mode == 0 ? 0 : k.mode == 1 ? 1999 : (k.delay < 2000 ? 2000 : k.delay), 4);
  const BYTE size[2] = {k.size, k.size};
  const BYTE window[2] = {k.window, k.window};
  DWORD rc = PRFSetTag(p, 2, 14, grid, 0);
  if (rc == 0) rc = Put(p, 3, k.sequence, 1);
  if (rc == 0) rc = PRFSetTag(p, 5, 2, size, 0);
  if (rc == 0) rc = PRFSetTag(p, 6, 2, window, 0);
  if (rc == 0) rc = Put(p, 0, k.equipment, 1);
  if (rc == 0) rc = PRFSetTag(p, 1, 35, timers, 0);
  return rc;
}

} // namespace stkforms

namespace stkforms {

namespace {

std::string TextOf(const BYTE* v, BYTE len, std::size_t width) {
  std::string s;
  for (BYTE i = 0; i < len && v[i] != 0 && s.size() < width; ++i) s.push_back(char(v[i]));
  return s;
}

DWORD PutText(PRFPROFILE* p, BYTE tag, const std::string& text) {
  std::vector<BYTE> v(text.begin(), text.end());
  if (v.size() > 254) v.resize(254);
  if (!v.empty()) v.push_back(0);
  return PRFSetTag(p, tag, BYTE(v.size()), v.empty() ? nullptr : v.data(), 0);
}

} // namespace

int X25CugDigits(BYTE format) { return format == 2 || format == 4 || format == 5 ? 4 : 2; }

Refusal X25CallRead(PRFPROFILE* p, X25Call& c) {
  c = X25Call{};
  if (!PRFListIsSound(p)) return Refusal{PRF_MSG_BAD_LENGTH, 0, 0, -1, 33};
  BYTE len = 0;
  const BYTE* v;
  const struct { BYTE tag; std::string* text; } texts[] = {
      {33, &c.outRemote}, {32, &c.outLocalSub}, {48, &c.inRemote}, {49, &c.inLocalSub}};
  for (const auto& t : texts)
    if ((v = PRFGetTag(p, t.tag, &len, 0)) != nullptr) *t.text = TextOf(v, len, 15);
  const struct { BYTE tag; std::vector<BYTE>* bytes; std::string* text; } data[] = {
      {34, &c.outUserBytes, &c.outUserData}, {50, &c.inUserBytes, &c.inUserData}};
  for (const auto& d : data)
    if ((v = PRFGetTag(p, d.tag, &len, 0)) != nullptr && len > 0) {
      d.bytes->assign(v, v + len);
      BYTE list[256];
      list[0] = len;
      std::memcpy(list + 1, v, len);
      char text[2048];
      if (STRBytesToText(text, sizeof text, list)) *d.text = text;
    }
  const struct { BYTE tag; BYTE* value; } flags[] = {{35, &c.proposeReverse}, {51, &c.acceptReverse}};
  for (const auto& f : flags)
    if ((v = PRFGetTag(p, f.tag, &len, 0)) != nullptr) {
      if (len != 1) return Refusal{PRF_MSG_BAD_LENGTH, 0, 0, -1, f.tag};
      *f.value = v[0];
    }
  if ((v = PRFGetTag(p, 67, &len, 0)) != nullptr && len >= 1) {
    c.cugFormat = v[0];
    for (BYTE i = 1; i < len && int(c.cug.size()) < X25CugDigits(c.cugFormat); ++i)
      if (v[i] <= 9) c.cug.push_back(char('0' + v[i]));
  }
  return Refusal{};
}

Refusal X25CallCheck(X25Call& c) {
  const struct { const std::string* text; std::vector<BYTE>* bytes; int control; } data[] = {
      {&c.outUserData, &c.outUserBytes, 183}, {&c.inUserData, &c.inUserBytes, 184}};
  for (const auto& d : data) {
    BYTE list[256];
    const DWORD rc = STRParseByteList(list, d.text->c_str(), 16);
    if (rc == ERROR_BAD_LENGTH) return Refusal{15037, 0, d.control};
    if (rc != 0) return Refusal{15036, 0, d.control};
    d.bytes->assign(list + 1, list + 1 + list[0]);
  }
  return Refusal{};
}

DWORD X25CallWrite(PRFPROFILE* p, const X25Call& c) {
  DWORD rc = PutText(p, 33, c.outRemote);
  if (rc == 0) rc = PutText(p, 32, c.outLocalSub);
  if (rc == 0) rc = PRFSetTag(p, 34, BYTE(c.outUserBytes.size()), c.outUserBytes.data(), 0);
  if (rc == 0) rc = PRFSetTag(p, 35, 1, &c.proposeReverse, 0);
  if (rc == 0) {
    std::string digits;
    for (char ch : c.cug)
      if (ch >= '0' && ch <= '9') digits.push_back(ch);
    std::vector<BYTE> cug;
    if (digits.empty()) {
      cug = {7};
    } else {
      BYTE format = c.cugFormat;
      if (format < 1 || format > 5) format = 1;
      const std::size_t width = std::size_t(X25CugDigits(format));
      // The number with leading zeros to the format's width; a longer one
      // keeps its first digits.
      const std::size_t first = digits.find_first_not_of('0');
      std::string number = first == std::string::npos ? "0" : digits.substr(first);
      if (number.size() < width) number.insert(0, width - number.size(), '0');
      number.resize(width);
      cug.push_back(format);
      for (char ch : number) cug.push_back(BYTE(ch - '0'));
    }
    rc = PRFSetTag(p, 67, BYTE(cug.size()), cug.data(), 0);
  }
  if (rc == 0) rc = PutText(p, 48, c.inRemote);
  if (rc == 0) rc = PutText(p, 49, c.inLocalSub);
  if (rc == 0) rc = PRFSetTag(p, 50, BYTE(c.inUserBytes.size()), c.inUserBytes.data(), 0);
  if (rc == 0) rc = PRFSetTag(p, 51, 1, &c.acceptReverse, 0);
  return rc;
}

} // namespace stkforms
