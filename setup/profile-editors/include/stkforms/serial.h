// The serial line profile of a session (clock, coding, DSR timer), a board's
// serial port profile (interface and modem signals, one byte per port) and
// the digital modem port profile (speech channel coding).
#pragma once

#include "stkforms/prf.h"

namespace stkforms {

struct LsLine {
  DWORD rate = 0;  // bit/s, 0 external clock
  BYTE coding = 0; // 0 NRZ, 1 NRZI
  DWORD dsr = 180000;  // ms
};
// A rate the clock list does not hold becomes its first item (1200), a
// coding other than NRZI becomes NRZ.
Refusal LsLineRead(PRFPROFILE* profile, LsLine& line);
// The DSR timer field's seconds.
void LsLineSetDsrSeconds(LsLine& line, DWORD seconds);
DWORD LsLineWrite(PRFPROFILE* profile, const LsLine& line);

#define PRF_LS_PORT_MASK 0xFu
#define PRF_LS_FULL_INTERFACES 0x100u

struct LsPort {
  BYTE interface = 1;  // 1 Detect, 2 V11, 3 V24, 4 V35, 5 V36, 6 EIA530/RS449, 7 EIA530A, 0 disabled
  BYTE signals = 2;    // 2 transparent, 0 ignored, 1 external modem
};
// The port is the low four bits of the profile's flags. A value the lists do
// not hold (the short interface list without flag 0x100) selects the first item.
Refusal LsPortRead(PRFPROFILE* profile, LsPort& port);
DWORD LsPortWrite(PRFPROFILE* profile, const LsPort& port);

// The digital modem port: item 6 of record 5's nested list, 0 A law, 1 µ law.
bool DmPortReadALaw(PRFPROFILE* profile);
DWORD DmPortWrite(PRFPROFILE* profile, bool aLaw);

} // namespace stkforms
