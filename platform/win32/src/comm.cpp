// Communication ports over the serial interface's device requests.
#include "win32/comm.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "bytes/text_case.h"
#include "win32/device.h"
#include "win32/error.h"

namespace {

constexpr DWORD Serial(DWORD function) { return 0x1B0000u | (function << 2); }
constexpr DWORD kSetBaudRate = Serial(1), kSetQueueSize = Serial(2), kSetLineControl = Serial(3),
                kSetBreakOn = Serial(4), kSetBreakOff = Serial(5), kSetTimeouts = Serial(7),
                kGetTimeouts = Serial(8), kSetDtr = Serial(9), kClrDtr = Serial(10), kResetDevice = Serial(11),
                kSetRts = Serial(12), kClrRts = Serial(13), kSetXoff = Serial(14), kSetXon = Serial(15),
                kGetWaitMask = Serial(16), kSetWaitMask = Serial(17), kWaitOnMask = Serial(18), kPurge = Serial(19),
                kGetBaudRate = Serial(20), kGetLineControl = Serial(21), kGetChars = Serial(22),
                kSetChars = Serial(23), kGetHandflow = Serial(24), kSetHandflow = Serial(25),
                kGetModemStatus = Serial(26), kGetCommStatus = Serial(27), kGetProperties = Serial(29);

// Handshake and flow bits of the serial interface.
constexpr DWORD kDtrControl = 0x01, kDtrHandshake = 0x02, kCtsHandshake = 0x08, kDsrHandshake = 0x10,
                kDsrSensitivity = 0x40, kErrorAbort = 0x80000000u;
constexpr DWORD kAutoTransmit = 0x01, kAutoReceive = 0x02, kErrorChar = 0x04, kNullStripping = 0x08,
                kRtsControl = 0x40, kRtsHandshake = 0x80, kTransmitToggle = 0xC0, kXoffContinue = 0x80000000u;

BOOL Io(HANDLE h, DWORD code, const void* in, DWORD inSize, void* out = nullptr, DWORD outSize = 0) {
  DWORD returned = 0;
  return DeviceIoControl(h, code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr);
}

void Put32(BYTE* p, DWORD v) { std::memcpy(p, &v, 4); }
DWORD Get32(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}

BOOL Invalid() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // namespace

namespace orb::win32::comm {

SerialRecords FromDcb(const DCB& d, BYTE breakChar) {
  SerialRecords r{};
  r.BaudRate = d.BaudRate;
  r.StopBits = d.StopBits;
  r.Parity = d.Parity;
  r.WordLength = d.ByteSize;
  r.EofChar = static_cast<BYTE>(d.EofChar);
  r.ErrorChar = static_cast<BYTE>(d.ErrorChar);
  r.BreakChar = breakChar;
  r.EventChar = static_cast<BYTE>(d.EvtChar);
  r.XonChar = static_cast<BYTE>(d.XonChar);
  r.XoffChar = static_cast<BYTE>(d.XoffChar);
  if (d.fDtrControl == DTR_CONTROL_ENABLE) r.ControlHandShake |= kDtrControl;
  if (d.fDtrControl == DTR_CONTROL_HANDSHAKE) r.ControlHandShake |= kDtrHandshake;
  if (d.fOutxCtsFlow) r.ControlHandShake |= kCtsHandshake;
  if (d.fOutxDsrFlow) r.ControlHandShake |= kDsrHandshake;
  if (d.fDsrSensitivity) r.ControlHandShake |= kDsrSensitivity;
  if (d.fAbortOnError) r.ControlHandShake |= kErrorAbort;
  if (d.fOutX) r.FlowReplace |= kAutoTransmit;
  if (d.fInX) r.FlowReplace |= kAutoReceive;
  if (d.fErrorChar) r.FlowReplace |= kErrorChar;
  if (d.fNull) r.FlowReplace |= kNullStripping;
  if (d.fRtsControl == RTS_CONTROL_ENABLE) r.FlowReplace |= kRtsControl;
  if (d.fRtsControl == RTS_CONTROL_HANDSHAKE) r.FlowReplace |= kRtsHandshake;
  if (d.fRtsControl == RTS_CONTROL_TOGGLE) r.FlowReplace |= kTransmitToggle;
  if (d.fTXContinueOnXoff) r.FlowReplace |= kXoffContinue;
  r.XonLimit = d.XonLim;
  r.XoffLimit = d.XoffLim;
  return r;
}

DCB ToDcb(const SerialRecords& r) {
  DCB d{};
  d.DCBlength = sizeof(DCB);
  d.BaudRate = r.BaudRate;
  d.fBinary = 1;
  d.fParity = r.Parity != NOPARITY;
  d.StopBits = r.StopBits;
  d.Parity = r.Parity;
  d.ByteSize = r.WordLength;
  d.EofChar = static_cast<char>(r.EofChar);
  d.ErrorChar = static_cast<char>(r.ErrorChar);
  d.EvtChar = static_cast<char>(r.EventChar);
  d.XonChar = static_cast<char>(r.XonChar);
  d.XoffChar = static_cast<char>(r.XoffChar);
  DWORD c = r.ControlHandShake, f = r.FlowReplace;
  d.fDtrControl = (c & kDtrHandshake) ? DTR_CONTROL_HANDSHAKE : (c & kDtrControl) ? DTR_CONTROL_ENABLE : 0;
  d.fOutxCtsFlow = (c & kCtsHandshake) != 0;
  d.fOutxDsrFlow = (c & kDsrHandshake) != 0;
  d.fDsrSensitivity = (c & kDsrSensitivity) != 0;
  d.fAbortOnError = (c & kErrorAbort) != 0;
  d.fOutX = (f & kAutoTransmit) != 0;
  d.fInX = (f & kAutoReceive) != 0;
  d.fErrorChar = (f & kErrorChar) != 0;
  d.fNull = (f & kNullStripping) != 0;
  DWORD rts = f & kTransmitToggle;
  d.fRtsControl = rts == kTransmitToggle ? RTS_CONTROL_TOGGLE
                  : rts == kRtsHandshake ? RTS_CONTROL_HANDSHAKE
                  : rts == kRtsControl   ? RTS_CONTROL_ENABLE
                                         : RTS_CONTROL_DISABLE;
  d.fTXContinueOnXoff = (f & kXoffContinue) != 0;
  d.XonLim = static_cast<WORD>(r.XonLimit);
  d.XoffLim = static_cast<WORD>(r.XoffLimit);
  return d;
}

}  // namespace orb::win32::comm

using orb::win32::comm::SerialRecords;

extern "C" BOOL GetCommState(HANDLE h, LPDCB dcb) {
  if (!dcb) return Invalid();
  BYTE baud[4], line[3], chars[6], flow[16];
  if (!Io(h, kGetBaudRate, nullptr, 0, baud, 4) || !Io(h, kGetLineControl, nullptr, 0, line, 3) ||
      !Io(h, kGetChars, nullptr, 0, chars, 6) || !Io(h, kGetHandflow, nullptr, 0, flow, 16))
    return FALSE;
  SerialRecords r{};
  r.BaudRate = Get32(baud);
  r.StopBits = line[0];
  r.Parity = line[1];
  r.WordLength = line[2];
  r.EofChar = chars[0];
  r.ErrorChar = chars[1];
  r.BreakChar = chars[2];
  r.EventChar = chars[3];
  r.XonChar = chars[4];
  r.XoffChar = chars[5];
  r.ControlHandShake = Get32(flow);
  r.FlowReplace = Get32(flow + 4);
  r.XonLimit = static_cast<LONG>(Get32(flow + 8));
  r.XoffLimit = static_cast<LONG>(Get32(flow + 12));
  *dcb = orb::win32::comm::ToDcb(r);
  return TRUE;
}

extern "C" BOOL SetCommState(HANDLE h, LPDCB dcb) {
  if (!dcb) return Invalid();
  BYTE chars[6];
  if (!Io(h, kGetChars, nullptr, 0, chars, 6)) return FALSE;
  SerialRecords r = orb::win32::comm::FromDcb(*dcb, chars[2]);
  BYTE baud[4], line[3] = {r.StopBits, r.Parity, r.WordLength};
  Put32(baud, r.BaudRate);
  const BYTE newChars[6] = {r.EofChar, r.ErrorChar, r.BreakChar, r.EventChar, r.XonChar, r.XoffChar};
  BYTE flow[16];
  Put32(flow, r.ControlHandShake);
  Put32(flow + 4, r.FlowReplace);
  Put32(flow + 8, static_cast<DWORD>(r.XonLimit));
  Put32(flow + 12, static_cast<DWORD>(r.XoffLimit));
  if (!Io(h, kSetBaudRate, baud, 4) || !Io(h, kSetLineControl, line, 3) || !Io(h, kSetChars, newChars, 6) ||
      !Io(h, kSetHandflow, flow, 16))
    return FALSE;
  // The lines the DCB holds steady are set as it says.
  if (dcb->fDtrControl == DTR_CONTROL_ENABLE && !Io(h, kSetDtr, nullptr, 0)) return FALSE;
  if (dcb->fDtrControl == DTR_CONTROL_DISABLE && !Io(h, kClrDtr, nullptr, 0)) return FALSE;
  if (dcb->fRtsControl == RTS_CONTROL_ENABLE && !Io(h, kSetRts, nullptr, 0)) return FALSE;
  if (dcb->fRtsControl == RTS_CONTROL_DISABLE && !Io(h, kClrRts, nullptr, 0)) return FALSE;
  return TRUE;
}

extern "C" BOOL GetCommTimeouts(HANDLE h, LPCOMMTIMEOUTS t) {
  if (!t) return Invalid();
  return Io(h, kGetTimeouts, nullptr, 0, t, sizeof *t);
}

extern "C" BOOL SetCommTimeouts(HANDLE h, LPCOMMTIMEOUTS t) {
  if (!t) return Invalid();
  return Io(h, kSetTimeouts, t, sizeof *t);
}

extern "C" BOOL GetCommMask(HANDLE h, LPDWORD mask) {
  if (!mask) return Invalid();
  return Io(h, kGetWaitMask, nullptr, 0, mask, 4);
}

extern "C" BOOL SetCommMask(HANDLE h, DWORD mask) { return Io(h, kSetWaitMask, &mask, 4); }

extern "C" BOOL WaitCommEvent(HANDLE h, LPDWORD mask, LPOVERLAPPED overlapped) {
  if (!mask) return Invalid();
  DWORD returned = 0;
  return DeviceIoControl(h, kWaitOnMask, nullptr, 0, mask, 4, &returned, overlapped);
}

extern "C" BOOL PurgeComm(HANDLE h, DWORD flags) { return Io(h, kPurge, &flags, 4); }

extern "C" BOOL EscapeCommFunction(HANDLE h, DWORD function) {
  static const DWORD kCodes[] = {0,      kSetXoff, kSetXon,      kSetRts,    kClrRts,
                                 kSetDtr, kClrDtr, kResetDevice, kSetBreakOn, kSetBreakOff};
  if (function < 1 || function > 9) return Invalid();
  return Io(h, kCodes[function], nullptr, 0);
}

extern "C" BOOL GetCommModemStatus(HANDLE h, LPDWORD modemStat) {
  if (!modemStat) return Invalid();
  DWORD status = 0;
  if (!Io(h, kGetModemStatus, nullptr, 0, &status, 4)) return FALSE;
  *modemStat = status & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
  return TRUE;
}

extern "C" BOOL ClearCommError(HANDLE h, LPDWORD errors, LPCOMSTAT stat) {
  BYTE s[20];
  if (!Io(h, kGetCommStatus, nullptr, 0, s, 20)) return FALSE;
  if (errors) *errors = Get32(s);
  if (stat) {
    DWORD hold = Get32(s + 4);
    *stat = COMSTAT{};
    stat->fCtsHold = (hold & 0x01) != 0;
    stat->fDsrHold = (hold & 0x02) != 0;
    stat->fRlsdHold = (hold & 0x04) != 0;
    stat->fXoffHold = (hold & 0x08) != 0;
    stat->fXoffSent = (hold & 0x10) != 0;
    stat->fEof = s[16] != 0;
    stat->fTxim = s[17] != 0;
    stat->cbInQue = Get32(s + 8);
    stat->cbOutQue = Get32(s + 12);
  }
  return TRUE;
}

extern "C" BOOL GetCommProperties(HANDLE h, LPCOMMPROP prop) {
  if (!prop) return Invalid();
  static_assert(sizeof(COMMPROP) == 64);
  return Io(h, kGetProperties, nullptr, 0, prop, sizeof *prop);
}

extern "C" BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) {
  BYTE sizes[8];
  Put32(sizes, inQueue);
  Put32(sizes + 4, outQueue);
  return Io(h, kSetQueueSize, sizes, 8);
}

// ---- BuildCommDCB ----------------------------------------------------------------------

namespace {

using orb::bytes::Lower;

bool Number(const std::string& s, DWORD* out) {
  if (s.empty() || s.size() > 9) return false;
  DWORD v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + static_cast<DWORD>(c - '0');
  }
  *out = v;
  return true;
}

bool ParityOf(const std::string& s, BYTE* out) {
  static const char kLetters[] = "noems";
  if (s.size() != 1) return false;
  const char* at = std::strchr(kLetters, s[0]);
  if (!at || !*at) return false;
  *out = static_cast<BYTE>(at - kLetters);
  return true;
}

bool StopOf(const std::string& s, BYTE* out) {
  if (s == "1") *out = ONESTOPBIT;
  else if (s == "1.5") *out = ONE5STOPBITS;
  else if (s == "2") *out = TWOSTOPBITS;
  else return false;
  return true;
}

bool DataOf(const std::string& s, BYTE* out) {
  DWORD v = 0;
  if (!Number(s, &v) || v < 5 || v > 8) return false;
  *out = static_cast<BYTE>(v);
  return true;
}

// The mode command's two-digit rates stand for their full values.
DWORD BaudOf(DWORD v) {
  switch (v) {
    case 11: return 110;
    case 15: return 150;
    case 30: return 300;
    case 60: return 600;
    case 12: return 1200;
    case 24: return 2400;
    case 48: return 4800;
    case 96: return 9600;
    case 19: return 19200;
    default: return v;
  }
}

std::vector<std::string> Split(const std::string& s, const char* separators) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (std::strchr(separators, c)) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// "9600,n,8,1[,x|p]"
bool OldForm(const std::string& text, DCB* d) {
  std::vector<std::string> f = Split(text, ",");
  if (f.size() < 1 || f.size() > 5) return false;
  for (auto& s : f) s = Trim(s);
  DWORD baud = 0;
  if (!Number(f[0], &baud)) return false;
  DCB n = *d;
  n.BaudRate = BaudOf(baud);
  if (f.size() > 1 && !f[1].empty() && !ParityOf(f[1], &n.Parity)) return false;
  if (f.size() > 2 && !f[2].empty() && !DataOf(f[2], &n.ByteSize)) return false;
  if (f.size() > 3 && !f[3].empty() && !StopOf(f[3], &n.StopBits)) return false;
  if (f.size() > 4) {
    if (f[4] == "x") {
      n.fOutX = n.fInX = 1;
      n.fOutxCtsFlow = n.fOutxDsrFlow = 0;
      n.fDtrControl = DTR_CONTROL_ENABLE;
      n.fRtsControl = RTS_CONTROL_ENABLE;
    } else if (f[4] == "p") {
      n.fOutX = n.fInX = 0;
      n.fOutxCtsFlow = n.fOutxDsrFlow = 1;
      n.fDtrControl = DTR_CONTROL_HANDSHAKE;
      n.fRtsControl = RTS_CONTROL_HANDSHAKE;
    } else if (!f[4].empty()) {
      return false;
    }
  }
  n.fParity = n.Parity != NOPARITY;
  *d = n;
  return true;
}

bool OnOff(const std::string& v, DWORD* out) {
  if (v == "on") *out = 1;
  else if (v == "off") *out = 0;
  else return false;
  return true;
}

// "baud=9600 parity=n data=8 stop=1 to=off xon=off odsr=off octs=off dtr=on rts=on idsr=off"
bool NewForm(const std::string& text, DCB* d) {
  DCB n = *d;
  bool any = false;
  for (std::string item : Split(text, " \t")) {
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string::npos) return false;
    std::string key = item.substr(0, eq), v = item.substr(eq + 1);
    DWORD flag = 0;
    if (key == "baud") {
      DWORD b = 0;
      if (!Number(v, &b)) return false;
      n.BaudRate = BaudOf(b);
    } else if (key == "parity") {
      if (!ParityOf(v, &n.Parity)) return false;
    } else if (key == "data") {
      if (!DataOf(v, &n.ByteSize)) return false;
    } else if (key == "stop") {
      if (!StopOf(v, &n.StopBits)) return false;
    } else if (key == "xon") {
      if (!OnOff(v, &flag)) return false;
      n.fOutX = n.fInX = flag;
    } else if (key == "odsr") {
      if (!OnOff(v, &flag)) return false;
      n.fOutxDsrFlow = flag;
    } else if (key == "octs") {
      if (!OnOff(v, &flag)) return false;
      n.fOutxCtsFlow = flag;
    } else if (key == "idsr") {
      if (!OnOff(v, &flag)) return false;
      n.fDsrSensitivity = flag;
    } else if (key == "to") {
      if (!OnOff(v, &flag)) return false;  // the time-outs are not part of the DCB
    } else if (key == "dtr") {
      if (v == "hs") n.fDtrControl = DTR_CONTROL_HANDSHAKE;
      else if (OnOff(v, &flag)) n.fDtrControl = flag;
      else return false;
    } else if (key == "rts") {
      if (v == "hs") n.fRtsControl = RTS_CONTROL_HANDSHAKE;
      else if (v == "tg") n.fRtsControl = RTS_CONTROL_TOGGLE;
      else if (OnOff(v, &flag)) n.fRtsControl = flag;
      else return false;
    } else {
      return false;
    }
    any = true;
  }
  if (!any) return false;
  n.fParity = n.Parity != NOPARITY;
  *d = n;
  return true;
}

}  // namespace

extern "C" BOOL BuildCommDCBA(LPCSTR definition, LPDCB dcb) {
  if (!definition || !dcb) return Invalid();
  std::string text = Trim(Lower(definition));
  // A leading port name ("com1:" or "com1 ") is skipped.
  if (text.compare(0, 3, "com") == 0) {
    size_t i = 3;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == 3) return Invalid();
    if (i < text.size() && text[i] == ':') ++i;
    text = Trim(text.substr(i));
  }
  bool ok = text.find('=') != std::string::npos ? NewForm(text, dcb) : OldForm(text, dcb);
  if (!ok) return Invalid();
  dcb->DCBlength = sizeof(DCB);
  dcb->fBinary = 1;
  return TRUE;
}
