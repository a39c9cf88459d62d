// The ISDN call profile: called and calling numbers and subaddresses of the
// outgoing call (record 1) and of the incoming call filter (record 33), kept
// as Q.931 information elements.
#pragma once

#include "stkforms/prf.h"

#include <string>

#define ISDN_IE_BUF 1
#define ISDN_FILTER_BUF 33
#define ISDN_IE_BUF_NAME 14555u
#define ISDN_FILTER_BUF_NAME 14556u

// Descriptor flags of the ISDN call editor.
#define PRF_ISDN_SWITCH_SHIFT 16
#define PRF_ISDN_SWITCH_MASK 0xF0000u  // 0 ETSI, 1 National ISDN-1, 2 AT&T custom, 3 NTT, 4 AUSTEL
#define PRF_ISDN_PRIMARY_RATE 0x100000u

namespace stkforms {

struct IsdnCallFields {
  std::string outRemote;     // control 214
  std::string outRemoteSub;  // control 267
  std::string outLocalSub;   // control 222
  std::string inRemote;      // control 269
  std::string inRemoteSub;   // control 271
  std::string inLocalSub;    // control 226
};

// Fills the six fields from the profile; a refusal names the record at fault
// (15045: an empty record, an element running past its record, or a list
// whose records run past its used bytes).
Refusal IsdnCallRead(PRFPROFILE* profile, IsdnCallFields& fields);

// Builds records 1 and 33 from the fields on `profile` (an empty record is
// deleted); 0 or the record routines' code (122: it does not fit).
DWORD IsdnCallWrite(PRFPROFILE* profile, const IsdnCallFields& fields);

} // namespace stkforms
