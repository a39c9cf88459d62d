// DS1 line settings of the ports on a T1 or E1 line: the block the port
// editors keep, read from and written to the port profile in its two forms
// (sub-records of the software config of ATM and T1/E1 ports; software config
// bits and records 23 and 22 of ISDN ports).
#pragma once

#include "stkforms/prf.h"

namespace stkforms {

// Disable bits of the DS1 Properties dialog.
enum : DWORD {
  DS1_NO_FRAMING = 0x100,
  DS1_NO_CRC = 0x200,
  DS1_NO_LINE_CODE = 0x400,
  DS1_NO_CSU = 0x800,
  DS1_NO_BUILD_OUT = 0x1000,
  DS1_NO_ANSI = 0x2000,
  DS1_NO_ATT = 0x4000,
  DS1_NO_CLOCK = 0x8000,
};

struct Ds1Block {
  DWORD disable = 0;
  DWORD t1 = 0;
  BYTE port = 0;
  DWORD clock = 1;     // 1 slave, 2 master
  DWORD lineCode = 1;  // T1: 1 B8ZS, 2 AMI; E1: 3 HDB3, 2 AMI
  DWORD framing = 1;   // 1 ESF, 2 F4, 3 F12, 4 F72
  DWORD crc = 2;       // T1: 3 none, 2 CRC6; E1: 3 none, 1 CRC4
  BYTE csu = 1;        // 1 off, 2 active
  BYTE buildOut = 1;   // 1 0 dB .. 4 22.5 dB
  BYTE fdl = 1;        // 1 none, 2 ANSI T1.403, 3 AT&T 54016, 4 both
};

#define PRF_PORT_SOFTWARE_CONFIG 17

// From the nested software config (record 17) of an ATM or T1/E1 port; the
// block's t1 must be set. 15064 when record 17 is missing, 15045 when its
// nested list runs past the record.
Refusal Ds1ReadNested(PRFPROFILE* port, Ds1Block& block, DWORD configName);
// Writes sub-records 3, 6, 7, 5, 8, 9, 10 into record 17's nested list, the
// bytes behind record 17 kept. 87 when record 17 is missing, 13 when its
// nested list is not sound, 122 when it does not fit (the nested list, like
// any record, holds at most 255 bytes).
DWORD Ds1WriteNested(PRFPROFILE* port, const Ds1Block& block);

// From an ISDN port's software config and records 23 and 22 (nothing refused).
void Ds1ReadIsdn(PRFPROFILE* port, Ds1Block& block);
// CSU bit of record 17 and records 23 and 22 (only on a primary rate port of
// a switch other than ETSI with the CSU active). 87 when record 17 is missing.
DWORD Ds1WriteIsdn(PRFPROFILE* port, const Ds1Block& block);

} // namespace stkforms
