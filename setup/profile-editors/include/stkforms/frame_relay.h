// The Frame Relay data-link profile: maximum frame, the LMI protocol with
// its UI-type (T391, N391-N393) or I-type (K, T200, T203) parameters, and the
// idle time of the connection.
#pragma once

#include "stkforms/prf.h"

#include <string>

namespace stkforms {

// The LMI protocols of combo 1103: 0 ANSI T1.617 Annex D, 1 Q.933 Annex A
// (both UI type), 2 I type (numbered frames).
inline bool FrLmiIsUi(BYTE lmi) { return lmi == 0 || lmi == 1; }

struct FrDataLink {
  WORD n201 = 2048;
  BYTE lmi = 0;
  DWORD t391 = 10000;  // ms
  BYTE n391 = 6, n392 = 3, n393 = 4;
  BYTE k = 7;
  DWORD t200 = 1500;   // ms
  DWORD t203 = 30000;  // ms
  DWORD idle = 0;      // ms: 0 permanent, below 2000 use VC, else VC + delay
  int mode = 0;        // 0 permanent, 1 use VC, 2 use VC + delay
};

// The texts of the dialog's fields as OK finds them (T391 and T203 in
// seconds, T200 in tenths, the delay in seconds).
struct FrDataLinkFields {
  std::string n201, t391, n391, n392, n393, k, t200, t203, delay;
};

// Defaults for absent tags; 15045 naming the tag for a tag of another length.
// An LMI value outside the list becomes the first item's (0).
Refusal FrDataLinkRead(PRFPROFILE* profile, FrDataLink& record);
// The fields the dialog shows for a record (those of the other LMI type blank).
FrDataLinkFields FrDataLinkShow(const FrDataLink& record);
// OK's checks in the dialog's order; the first field out of its range is
// clamped, named with its message and keeps the focus. Writes the values
// into `record` as they are accepted.
Refusal FrDataLinkCheck(FrDataLink& record, const FrDataLinkFields& fields);
DWORD FrDataLinkWrite(PRFPROFILE* profile, const FrDataLink& record);

} // namespace stkforms
