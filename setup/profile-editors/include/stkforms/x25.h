// The X.25 frame-level (LAPB) profile with its X.32 identity and signature,
// and the X.25 packet-level profile.
#pragma once

#include "stkforms/prf.h"

#include <string>

namespace stkforms {

#define X25_MSG_X32_SHORT 15044u  // "This parameter is not long enough!"

struct X25X32 {
  BYTE field[4][16] = {};
  BYTE count[4] = {};
};

struct X25Frame {
  BYTE modulo = 7;  // 7 modulo 8, 127 modulo 128
  BYTE window = 7;
  BYTE x32 = 0;
  DWORD t1 = 3000;
  BYTE n2 = 10;
  X25X32 xid;              // tag 11, 64 bytes
  bool xidEdited = false;  // the X.32 dialog ended with OK
};

// 15045 with the tag for a wrong length (2, 5, 1, 7: 1 byte; 8: 4; 11: 64).
// Values the lists do not hold select their first item (T1 100 ms, N2 2,
// window 1).
Refusal X25FrameRead(PRFPROFILE* profile, X25Frame& frame);
// The largest window of a modulo (7 for modulo 8, else 127).
BYTE X25FrameMaxWindow(BYTE modulo);
// Numbering changed: the window is kept when the new list holds it, else 1.
void X25FrameSetModulo(X25Frame& frame, BYTE modulo);
// Tags 2, 5, 1, 8, 7 and, after the X.32 dialog's OK, 11.
DWORD X25FrameWrite(PRFPROFILE* profile, const X25Frame& frame);

// The X.32 dialog's fields: 32 capital hexadecimal digits each, refilled
// from typed text (two digits a byte), and the check character (the
// exclusive-or of a field's bytes).
std::string X25X32Text(const X25X32& x, int field);
void X25X32SetText(X25X32& x, int field, const std::string& text);
BYTE X25X32Check(const X25X32& x, int field);
// OK of the X.32 dialog: every field holds 16 bytes, else 15044 with the
// focus on the last short field (1040-1043). The values go to the frame
// record and are written with its OK.
Refusal X25X32Ok(X25Frame& frame, const X25X32& x);

struct X25Packet {
  BYTE equipment = 1;  // 1 DTE, 2 DCE, 3 DXE
  // PVC base, PVC number, incoming base and number, two-way base and
  // number, outgoing base and number.
  WORD grid[8] = {1, 0, 1, 0, 1, 0, 1, 0};
  BYTE sequence = 3;  // 3 modulo 8, 4 modulo 128
  BYTE size = 4;      // 2 to this power: 4 (16) .. 12 (4096)
  BYTE window = 1;
  BYTE timers[35] = {};
  int mode = 1;       // 0 permanent, 1 use VC, 2 use VC + delay
  DWORD delay = 1999; // ms, entry 6 of the timers
};

enum { X25_PVC_BASE, X25_PVC_NUMBER, X25_IN_BASE, X25_IN_NUMBER, X25_TW_BASE, X25_TW_NUMBER, X25_OUT_BASE, X25_OUT_NUMBER };

// Every tag is read; the first of a wrong length is refused (15045).
Refusal X25PacketRead(PRFPROFILE* profile, X25Packet& packet);
BYTE X25PacketMaxWindow(BYTE sequence);
// Numbering changed: modulo 8 with a window above 7 shifts it right by 4;
// a window the list does not hold becomes 1.
void X25PacketSetSequence(X25Packet& packet, BYTE sequence);
// The ranges set in order (PVC, incoming, two-way, outgoing) within 4096.
void X25PacketNormalize(X25Packet& packet);
// The delay field's seconds for mode 2 (raised to 2000 ms).
void X25PacketSetDelaySeconds(X25Packet& packet, DWORD seconds);
DWORD X25PacketWrite(PRFPROFILE* profile, const X25Packet& packet);

} // namespace stkforms
