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

namespace stkforms {

// A Frame Relay virtual circuit profile: connection type, DLCI and the
// traffic contract (CIR, Bc, Be stored; EIR and T derived).
struct FrCircuit {
  BYTE type = 0;  // 0 PVC, 1 SVC
  bool autoDlci = false;
  WORD dlci = 16;
  bool traffic = false;
  int mode = 0;  // 0 edit CIR, Bc and Be; 1 edit CIR, EIR and T
  DWORD cir = 0, eir = 0, bc = 0, be = 0, t = 0;
};

// Tags 0 (1 byte), 1, 33, 35, 37 (4 bytes); a DLCI of 0 is automatic and
// shows 16 to edit; traffic control is on with CIR and Bc both non-zero.
Refusal FrCircuitRead(PRFPROFILE* profile, FrCircuit& circuit);
// The traffic computation after a change; `eirChanging` when the EIR field
// is the one being typed in (mode 1 then fits the CIR to it).
void FrCircuitCompute(FrCircuit& circuit, bool eirChanging = false);
// The bounds of T for the current CIR and EIR.
void FrCircuitTBounds(const FrCircuit& circuit, DWORD& low, DWORD& high);
// Controls of the circuit dialog's fields.
#define FR_CIRCUIT_TYPE 1143
#define FR_CIRCUIT_CIR 1094
#define FR_CIRCUIT_EIR 1095
#define FR_CIRCUIT_DLCI_FIELD 1144
#define FR_CIRCUIT_BC 1145
#define FR_CIRCUIT_BE 1146
#define FR_CIRCUIT_T 1147
#define FR_CIRCUIT_AUTO_DLCI 1154
#define FR_CIRCUIT_TRAFFIC 1163
#define FR_CIRCUIT_MODE_BC 1150
#define FR_CIRCUIT_MODE_EIR 1151

// A field's text checked while it is typed in (`leaving` false) or when it
// loses the focus: an accepted value goes into the circuit; one out of its
// range is clamped to the nearer end, which becomes the value and the
// field's text, and the message names the range. The traffic values are
// then computed again for that field (the DLCI has no traffic part).
struct FrTyped {
  DWORD message = 0;  // 0 accepted
  DWORD low = 0, high = 0;  // the range the message names
  DWORD shown = 0;    // the clamped value the field gets
};
FrTyped FrCircuitTyped(FrCircuit& circuit, int control, const std::string& text, bool leaving);

// OK: the DLCI must be 16-991 unless automatic (15055, the focus on the DLCI
// field).
Refusal FrCircuitCheck(FrCircuit& circuit, const std::string& dlciText);
// Tags 0, 1, then 32/33 CIR, 34/35 Bc, 36/37 Be (0 without traffic control).
DWORD FrCircuitWrite(PRFPROFILE* profile, const FrCircuit& circuit);

} // namespace stkforms
