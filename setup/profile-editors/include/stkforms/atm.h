// The ATM port profile: line type, the time slots carrying the cells, the
// signalling default's virtual path and channel, and the DS1 line settings,
// all inside record 17's nested list.
#pragma once

#include "stkforms/ds1.h"

namespace stkforms {

#define ATM_USER_DEFINED 6

struct AtmPort {
  BYTE port = 0;
  bool t1 = true;
  DWORD mask = 0;  // bit 0 = slot 1; 0 = the whole line
  bool predefined = true;
  WORD path = 0;
  WORD channel = 5;
  Ds1Block ds1;
};

Refusal AtmPortRead(PRFPROFILE* profile, AtmPort& port);
// The bandwidth list's item for the mask (0-5, or 6 user defined); clears
// the predefined flag when the mask is none of the six.
int AtmBandwidthItem(AtmPort& port);
// Whether a slot box (1-31) is checked, and the rate shown (0 when none).
bool AtmSlotChecked(const AtmPort& port, int slot);
DWORD AtmRate(AtmPort& port);
void AtmSelectBandwidth(AtmPort& port, int item);
void AtmToggleSlot(AtmPort& port, int slot);
void AtmSetLineType(AtmPort& port, bool t1);
// Sub-records 4, 12, 13, 14 into record 17 (87 without it; 122 when the
// nested list would pass 255 bytes or the capacity).
DWORD AtmPortWrite(PRFPROFILE* profile, const AtmPort& port);
DWORD AtmPortCommit(PRFPROFILE* profile, const AtmPort& port);

} // namespace stkforms
