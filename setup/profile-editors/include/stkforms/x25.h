// The X.25 frame-level (LAPB) profile with its X.32 identity and signature,
// and the X.25 packet-level profile.
#pragma once

#include "stkforms/prf.h"

#include <string>
#include <vector>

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

namespace stkforms {

// The X.25 call properties: addresses, sub-addresses and user data of the
// outgoing and incoming calls, closed user group and reverse charging.
struct X25Call {
  std::string outRemote, outLocalSub, inRemote, inLocalSub;  // at most 15 characters
  std::string outUserData, inUserData;  // byte-list texts, at most 16 bytes each
  std::vector<BYTE> outUserBytes, inUserBytes;
  BYTE proposeReverse = 3;  // 2 proposed, 3 not
  BYTE acceptReverse = 3;   // 2 accepted, 3 not
  BYTE cugFormat = 1;       // 1, 3: two digits; 2, 4, 5: four; 7 none
  std::string cug;          // the digits
};

// Tags 35 and 51 must be 1 byte (15045 with the tag); other tags are taken
// as they are, texts cut to their fields' widths.
Refusal X25CallRead(PRFPROFILE* profile, X25Call& call);
// The CUG field's width for the format.
int X25CugDigits(BYTE format);
// OK: the user data parsed (15036 syntax, 15037 more than 16 bytes, focus on
// 183 or 184).
Refusal X25CallCheck(X25Call& call);
DWORD X25CallWrite(PRFPROFILE* profile, const X25Call& call);

} // namespace stkforms
