// The ISDN port profile: software config (record 17), network directory
// numbers (21), fixed TEIs (19), US SPIDs and directory numbers (18), the DS1
// line settings of a primary rate port, and the TEI of X.25 over the D
// channel kept in the port's second (D-channel) profile.
#pragma once

#include "stkforms/ds1.h"

#include <string>
#include <vector>

#define ISDN_SOFTWARE_CONFIG_NAME 14524u
#define ISDN_SET_NDS_NAME 14525u
#define ISDN_SET_TEI_NAME 14526u
#define ISDN_SET_SPID_NAME 14527u

namespace stkforms {

struct IsdnPortState {
  std::vector<BYTE> raw;  // record 17 as read
  BYTE port = 0;
  BYTE switchCode = 0;    // 0 ETSI, 1 National ISDN-1, 2 AT&T custom, 3 NTT, 4 AUSTEL
  bool primary = false;
  bool t1 = false;
  BYTE sets = 1;          // terminal sets
  bool x25OverD = false;
  BYTE x25Tei = 0;
  std::string nds1, nds2;
  struct Terminal {
    bool fixedTei = false;
    BYTE tei = 0;
    std::string spid, directory;
  } terminal[2];
  Ds1Block ds1;
};

// Reads the port profile and, when given, the second profile; a refusal names
// the record (and, for the second profile, `second` is the profile at fault).
Refusal IsdnPortRead(PRFPROFILE* port, PRFPROFILE* second, IsdnPortState& state);

// The switch type list (combo box 1206): its items and the item of a state.
// Item 1 ("NT DMS100 NI1") is offered on basic rate ports only.
const char* IsdnPortSwitchText(int item, bool primary);
int IsdnPortSwitchItem(const IsdnPortState& state);
// Choosing an item sets the switch code, terminal sets, T1 flag and DS1 presets.
void IsdnPortSelectSwitch(IsdnPortState& state, int item);

// The writers of the OK step: the port profile's records (on a working copy),
// the DS1 settings (on the committed profile), the second profile's record 19.
DWORD IsdnPortWrite(PRFPROFILE* port, const IsdnPortState& state);
DWORD IsdnPortWriteSecond(PRFPROFILE* second, const IsdnPortState& state);

// The whole OK: commit the port profile, write its DS1 part, then commit the
// second profile. Returns the first failure (0 when all succeeded).
DWORD IsdnPortCommit(PRFPROFILE* port, PRFPROFILE* second, const IsdnPortState& state);

} // namespace stkforms
