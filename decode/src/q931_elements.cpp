// Q.931 element decoders: bearer capability, high layer compatibility,
// cause, facility and the management information element.
#include "decode/isdn.h"

// Causes 2, 3, 57, 58, 63 and 98 carry their ITU-T meaning.
const PairEntry Q931Causes[] = {
    {1, "Unallocated number"},
    {2, "No route to specified transit network"},
    {3, "No route to destination"},
    {6, "Channel unacceptable"},
    {7, "Call awarded & being delivered..."},
    {16, "Normal call clearing"},
    {17, "User busy"},
    {18, "No user responding"},
    {19, "No answer from user"},
    {21, "Call rejected"},
    {22, "Number changed"},
    {26, "Non-selected user clearing"},
    {27, "Destination out of order"},
    {28, "Invalid format number"},
    {29, "Facility rejected"},
    {30, "Response to STATUS ENQUIRY"},
    {31, "Normal, unspecified"},
    {34, "No channel available"},
    {38, "Network out of order"},
    {41, "Temporary failure"},
    {42, "Switching equipment congestion"},
    {43, "Access infos discarded"},
    {44, "Requested circuit not available"},
    {47, "Resources unavailable"},
    {49, "Quality of service unavailable"},
    {50, "Requested facility not subscribed"},
    {57, "Bearer capability not authorized"},
    {58, "Bearer capability not presently available"},
    {63, "Service or option not available, unspecified"},
    {65, "Bearer capability not implemented"},
    {66, "Channel type not implemented"},
    {69, "Requested facility not implemented"},
    {70, "Only restricted digital information bearer"},
    {79, "Service not implemented"},
    {81, "Invalid call reference value"},
    {82, "Channel does not exist"},
    {83, "This call identity doesn't exist"},
    {84, "Call identity in use"},
    {86, "Call with this identity cleared"},
    {88, "Incompatible destination"},
    {91, "Invalid transit network selection"},
    {95, "Invalid message"},
    {96, "Mandatory IE is missing"},
    {97, "Message type non existent"},
    {98, "Message not compatible with call state or message type non-existent or not implemented"},
    {99, "IE non existent"},
    {100, "Invalid IE contents"},
    {101, "Message not compatible with call state"},
    {102, "Recovery on timer expiry"},
    {111, "Protocol error"},
    {127, "Interworking unspecified"},
    PairTableEnd(),
};
const WORD Q931CauseCount = sizeof Q931Causes / sizeof Q931Causes[0] - 1;

const PairEntry MimParameterNames[] = {
    {0x01, "Service profile Identifier"},
    {0x02, "Endpoint Identifier"},
    {0x03, "Port Identifier"},
    {0x08, "Call Reference Identifier"},
    {0x09, "Call State Identifier"},
    {0x0A, "Channel Identifier"},
    {0x0B, "Logical Link Identifier"},
    {0x10, "Unit Identifier"},
    {0x11, "Service State"},
    {0x12, "Service Message Error Code"},
    {0x13, "Loopback Location"},
    {0x14, "Diagnostic Test Type Specifier"},
    {0x15, "Diagnostic Test Identity Number"},
    {0x16, "Diagnostic Test Result"},
    {0x17, "Diagnostic Test Error Code"},
    {0x18, "Error Type"},
    {0x19, "Error Specifier"},
    {0x1A, "Error Report Auxiliary Data"},
    {0x20, "Endpoint Equipment Identification"},
    {0x21, "Peripheral Equipment Identification"},
    {0x22, "All"},
    {0x23, "Mode 0"},
    {0x24, "Mode 1"},
    {0x25, "Mode 2"},
    {0x26, "Mode 3"},
    {0x27, "X.25"},
    {0x2F, "Null"},
    {0x2A, "Supplementary Capabilities"},
    {0x30, "EIA Interface Id"},
    {0x31, "RS-232C"},
    {0x32, "RS-449"},
    {0x33, "V.35"},
    {0x50, "Threshold Identifier"},
    {0x52, "Counter Identifier"},
    {0x70, "Cause Identifier"},
    PairTableEnd("Unknown MIM Parameter Identifier %02Xh")};

namespace {

// Names of the element fields: a value without a name is shown reserved.
// Information transfer structures other than the default (0).
const PairEntry kStructures[] = {
    {1, "8 kHz integrity"},
    {4, "Service Data Unit integrity"},
    {7, "Unstructured"},
    PairTableEnd("%02Xh (Reserved)"),
};

const PairEntry kLocations[] = {
    {0, "User"},
    {1, "Private net for local user"},
    {2, "Public net for local user"},
    {3, "Transit net"},
    {4, "Public net for remote user"},
    {5, "Private net for remote user"},
    {7, "International net"},
    {10, "Net beyond interworking point"},
    PairTableEnd("%02Xh (Unknown)"),
};

const PairEntry kTransferRates[] = {
    {16, "64 Kbps"},
    {17, "2x64 Kbps"},
    {19, "384 Kbps"},
    {21, "1536 Kbps"},
    {23, "1920 Kbps"},
    PairTableEnd("%02Xh (Reserved)"),
};

const PairEntry kUserRates[] = {
    {0, "See E-bits (I.460)"},
    {1, "0.6 Kbps (V.6 and X.1)"},
    {2, "1.2 Kbps (V.6)"},
    {3, "2.4 Kbps (V.6 and X.1)"},
    {4, "3.6 Kbps (V.6)"},
    {5, "4.8 Kbps (V.6 and X.1)"},
    {6, "7.2 Kbps (V.6)"},
    {7, "8 Kbps (I.460)"},
    {8, "9.6 Kbps (V.6 and X.1)"},
    {9, "14.4 Kbps (V.6)"},
    {10, "16 Kbps (I.420)"},
    {11, "19.2 Kbps (V.6)"},
    {12, "32 Kbps (I.460)"},
    {14, "48 Kbps (V.6 and X.1)"},
    {15, "56 Kbps (V.6)"},
    {16, "64 Kbps (X.1)"},
    {21, "0.1345 Kbps (X.1)"},
    {22, "0.100 Kbps (X.1)"},
    {23, "0.075/1.2 Kbps (V.6 and X.1)"},
    {24, "1.2/0.075 Kbps (V.6 and X.1)"},
    {25, "0.050 Kbps (V.6 and X.1)"},
    {26, "0.075 Kbps (V.6 and X.1)"},
    {27, "0.110 Kbps (V.6 and X.1)"},
    {28, "0.150 Kbps (V.6 and X.1)"},
    {29, "0.200 Kbps (V.6 and X.1)"},
    {30, "0.300 Kbps (V.6 and X.1)"},
    {31, "12 Kbps (V.6)"},
    PairTableEnd("%02Xh (Reserved)"),
};

const PairEntry kParities[] = {
    {0, "Odd"},
    {2, "Even"},
    {3, "None"},
    {4, "Forced to 0"},
    {5, "Forced to 1"},
    PairTableEnd("%02Xh (Reserved)"),
};

const PairEntry kModemTypes[] = {
    {17, "V.21"},
    {18, "V.22"},
    {19, "V.22 bis"},
    {20, "V.23"},
    {21, "V.26"},
    {22, "V.26 bis"},
    {23, "V.26 ter"},
    {24, "V.27"},
    {25, "V.27 bis"},
    {26, "V.27 ter"},
    {27, "V.29"},
    {28, "V.32"},
    PairTableEnd("%02Xh (Reserved)"),
};

const PairEntry kTransferCapabilities[] = {
    {0, "Speech"},
    {8, "Unrestricted digital"},
    {9, "Restricted digital"},
    {16, "3.1 kHz audio"},
    {17, "7 kHz audio"},
    {24, "Video"},
    PairTableEnd("%02Xh (Reserved)"),
};

const PairEntry kTypesOfNumber[] = {
    {0, "Unknown"},
    {1, "International"},
    {2, "National"},
    {3, "Network specific"},
    {4, "Subscriber"},
    {6, "Abbreviated"},
    {7, "Reserved for extension"},
    PairTableEnd("%02Xh (Reserved)"),
};

const PairEntry kNumberingPlans[] = {
    {0, "Unknown"},
    {1, "ISDN/Telephony"},
    {3, "Data"},
    {4, "Telex"},
    {8, "National"},
    {9, "Private"},
    {15, "Reserved for extension"},
    PairTableEnd("%02Xh (Reserved)"),
};

const PairEntry kTransferModes[] = {
    {0, "Circuit"},
    {2, "Packet"},
    PairTableEnd("%02Xh (Reserved)"),
};

const PairEntry kLayer1Protocols[] = {
    {1, "CCITT V.110/X.30"},
    {2, "G.711 \xB5-law"},
    {3, "G.711 A-law"},
    {4, "G.721 32 Kbps ADPCM and I.460"},
    {5, "G.722 and G.725 7 kHz audio"},
    {6, "G.7xx 384 Kbps video"},
    {7, "Non-CCITT"},
    {8, "CCITT V.120"},
    {9, "CCITT X.31"},
    PairTableEnd("%02Xh (Reserved)"),
};

const PairEntry kLayer2Protocols[] = {
    {1, "Basic mode ISO 1745"},
    {2, "Q.921 (I.441)"},
    {6, "X.25 link layer"},
    {7, "X.25 Multilink"},
    {8, "Extended LAPB (T.71)"},
    {9, "HDLC ARM (ISO 4335)"},
    {10, "HDLC NRM (ISO 4335)"},
    {11, "HDLC ABM (ISO 4335)"},
    {12, "LAN Logical link control (ISO 8802/2)"},
    {13, "X.75 SLP"},
    PairTableEnd("%02Xh (Reserved)"),
};

const PairEntry kLayer3Protocols[] = {
    {2, "Q.931 (I.451)"},
    {6, "X.25 packet layer"},
    {7, "ISO 8208"},
    {8, "ISO 8348"},
    {9, "ISO 8473"},
    {10, "T.70 minimum network layer"},
    PairTableEnd("%02Xh (Reserved)"),
};

const PairEntry kHighLayerNames[] = {
    {1, "Telephony"},
    {4, "Fax Group 2/3"},
    {33, "Fax Group 4 Class 1"},
    {36, "Teletex, basic & mixed mode of operation and Fax Group 4 Class 2 & 3"},
    {40, "Teletex, basic & processable mode of operation"},
    {49, "Teletex, basic mode of operation"},
    {50, "International interworking for Videotex services"},
    {53, "Telex"},
    {56, "Message Handling System"},
    {65, "OSI application"},
    {94, "Reserved for Maintenance"},
    {95, "Reserved for Management"},
    PairTableEnd("%02Xh (Reserved)"),
};

const PairEntry kComponentTags[] = {
    {1, "Invoke"},
    {2, "Return result"},
    {3, "Return error"},
    {4, "Reject"},
    PairTableEnd("%02Xh (Reserved)"),
};

void PutFlag(const char* label, bool set, const char* yes, const char* no) {
  PutString(label);
  PutString(set ? yes : no);
  EndLine(6);
}

void PutTransferRate(BYTE octet) {
  PutString("Transfer Rate: ");
  PutName(octet & 0x1F, kTransferRates);
  EndLine(4);
}

// Walks the octets of a group: returns the offset after the group's last
// octet (the one with bit 8 set), or 0 when an announced octet is missing.
// The octets after the first are handed to 'detail' with their position.
template <typename Detail>
size_t WalkGroup(const FrameReader& v, size_t first, Detail detail) {
  size_t at = first;
  int position = 0;
  while (!(v.U8(at) & 0x80)) {
    ++at;
    ++position;
    if (!v.Has(at)) return 0;
    detail(position, v.U8(at));
  }
  return at + 1;
}

void PutLayer1Detail(BYTE protocol, int position, BYTE octet) {
  const bool v120 = protocol == 8;
  switch (position) {
    case 1:  // octet 5a
      PutFlag("Asynchronous user rate: ", octet & 0x40, "Yes", "No");
      PutFlag("In-band negociation: ", octet & 0x20, "Possible", "Not possible");
      PutString("User rate (Recommendation): ");
      PutName(octet & 0x1F, kUserRates);
      EndLine(6);
      break;
    case 2:  // octet 5b
      if (v120) {
        PutFlag("Rate adaptation header: ", octet & 0x40, "Included", "Not included");
        PutFlag("Multiple frame establishment: ", octet & 0x20, "Supported", "Not supported");
        PutFlag("Mode of operation: ", octet & 0x10, "Protocol sensitive", "Bit transparent");
        PutFlag("Logical link identifier negociation: ", octet & 0x08, "Full protocol negociation",
                "Default, LLI=256 only");
        PutFlag("Message originator: ", octet & 0x04, "Assignor only", "Default Assignee");
        PutFlag("In-band/Out-band negociation: ", octet & 0x02, "In-band using logical link zero",
                "USER INFORMATION");
      } else {
        static const char* const kRates[] = {"Not used", "8 Kbps", "16 Kbps", "32 Kbps"};
        PutString("Intermediate rate: ");
        PutString(kRates[(octet >> 5) & 3]);
        EndLine(6);
        PutFlag("NIC on Tx: ", octet & 0x10, "Required", "Not required");
        PutFlag("NIC on Rx: ", octet & 0x08, "Can accept data", "Cannot accept data");
        PutFlag("Flow control on Tx: ", octet & 0x04, "Required", "Not required");
        PutFlag("Flow control on Rx: ", octet & 0x02, "Can accept data", "Cannot accept data");
      }
      break;
    case 3: {  // octet 5c
      static const char* const kStop[] = {"Not used", "1 bit", "1.5 bits", "2 bits"};
      static const char* const kData[] = {"Not used", "5 bits", "7 bits", "8 bits"};
      PutString("Stop bits: ");
      PutString(kStop[(octet >> 5) & 3]);
      EndLine(6);
      PutString("Data bits: ");
      PutString(kData[(octet >> 3) & 3]);
      EndLine(6);
      PutString("Parity: ");
      PutName(octet & 7, kParities);
      EndLine(6);
      break;
    }
    case 4: {  // octet 5d
      PutFlag("Duplex mode: ", octet & 0x40, "Full", "Half");
      const BYTE modem = octet & 0x3F;
      PutString("Modem type: ");
      if (modem <= 5 || (modem >= 32 && modem <= 47)) PutFormat("%02Xh (national use)", modem);
      else if (modem >= 48) PutFormat("%02Xh (user specified)", modem);
      else
        PutName(modem, kModemTypes);
      EndLine(6);
      break;
    }
    default:
      break;
  }
}

}  // namespace

LPCSTR Q931CauseName(BYTE value) {
  LPCSTR name = FindPair(value, Q931Causes)->name;
  return name ? name : "Unknown";
}

void PutTransferCapability(BYTE octet) {
  PutString("Transfer capability: ");
  PutName(octet & 0x1F, kTransferCapabilities);
  EndLine(4);
}

void PutTypeOfNumber(BYTE octet) {
  PutString("Type: ");
  PutName((octet >> 4) & 7, kTypesOfNumber);
  EndLine(4);
}

void PutNumberingPlan(BYTE octet) {
  PutString("Plan: ");
  PutName(octet & 0x0F, kNumberingPlans);
  EndLine(4);
}

BOOL DecodeBearerCapability(const FrameReader& v) {
  if (v.Empty()) return FALSE;
  const BYTE octet4 = v.U8(0);
  const BYTE mode = (octet4 >> 5) & 3;
  const bool circuit = mode == 0;
  PutString("Transfer mode: ");
  PutName(mode, kTransferModes);
  EndLine(4);
  if (circuit) PutTransferRate(octet4);
  // Octets 4a and 4b.
  size_t at = 0;
  if (!(octet4 & 0x80)) {
    if (!v.Has(++at)) return FALSE;
    const BYTE octet4a = v.U8(at);
    PutString("Structure: ");
    const BYTE structure = (octet4a >> 4) & 7;
    if (structure == 0) {
      PutString("Default ");
      PutString(circuit ? "(8 kHz integrity)" : "(Service Data Unit integrity)");
    } else {
      PutName(structure, kStructures);
    }
    EndLine(4);
    PutString("Configuration: ");
    if (((octet4a >> 2) & 3) == 0) PutString("Point-to-Point");
    else PutReserved((octet4a >> 2) & 3);
    EndLine(4);
    PutString("Establishment: ");
    if ((octet4a & 3) == 0) PutString("Demand");
    else PutReserved(octet4a & 3);
    EndLine(4);
    if (!(octet4a & 0x80)) {
      if (!v.Has(++at)) return FALSE;
      const BYTE octet4b = v.U8(at);
      PutString("Symmetry: ");
      if (((octet4b >> 5) & 3) == 0) PutString("Bi-directionnal");
      else PutReserved((octet4b >> 5) & 3);
      EndLine(4);
      if (circuit) PutTransferRate(octet4b);
      // Octets that octet 4b announces belong to no field shown here.
      while (!(v.U8(at) & 0x80)) {
        if (!v.Has(++at)) return FALSE;
      }
    }
  }
  ++at;

  // Layer groups.
  while (v.Has(at)) {
    const BYTE octet = v.U8(at);
    const BYTE layer = (octet >> 5) & 3;
    const BYTE protocol = octet & 0x1F;
    PutString("User information layer ");
    size_t next = 0;
    switch (layer) {
      case 1:
        PutString("1 Protocol: ");
        PutName(protocol, kLayer1Protocols);
        EndLine(6);
        next = WalkGroup(v, at, [protocol](int position, BYTE detail) {
          if (protocol == 1 || protocol == 7 || protocol == 8) PutLayer1Detail(protocol, position, detail);
        });
        break;
      case 2:
        PutString("2 Protocol: ");
        PutName(protocol, kLayer2Protocols);
        EndLine(6);
        next = WalkGroup(v, at, [](int position, BYTE detail) {
          if (position == 1) {
            PutFormat("Optional layer 2 protocol information: %02Xh", detail & 0x7F);
            EndLine(6);
          }
        });
        break;
      case 3:
        PutString("3 Protocol: ");
        PutName(protocol, kLayer3Protocols);
        EndLine(6);
        next = WalkGroup(v, at, [](int position, BYTE detail) {
          if (position == 1) {
            PutFormat("Optional layer 3 protocol information: %02Xh", detail & 0x7F);
            EndLine(6);
          }
        });
        break;
      default:
        PutUnknown(octet);
        EndLine(4);
        return FALSE;
    }
    EndLine(4);
    if (next == 0) return FALSE;
    at = next;
  }
  return TRUE;
}

BOOL DecodeCause(const FrameReader& v) {
  if (v.Empty()) return FALSE;
  const BYTE octet3 = v.U8(0);
  static const char* const kStandards[] = {"CCITT coding", "International standards", "National",
                                           "Location specific"};
  PutString("Standard: ");
  PutString(kStandards[(octet3 >> 5) & 3]);
  EndLine(4);
  PutString("Location: ");
  PutName(octet3 & 0x0F, kLocations);
  EndLine(4);
  size_t at = 1;
  if (!(octet3 & 0x80)) {
    if (!v.Has(at)) return FALSE;
    const BYTE recommendation = v.U8(at) & 0x7F;
    PutString("Recommendation: ");
    if (recommendation == 0) PutString("Q.931");
    else if (recommendation == 3) PutString("X.21");
    else if (recommendation == 4) PutString("X.25");
    else PutUnknown(recommendation);
    EndLine(4);
    ++at;
  }
  if (!v.Has(at)) return FALSE;
  const BYTE cause = v.U8(at) & 0x7F;
  PutFormat("Cause: %u (", cause);
  PutString(Q931CauseName(cause));
  PutString(")");
  EndLine(4);
  if (v.Has(at + 1)) {
    PutFormat("Diagnostic: %02Xh", v.U8(at + 1));
    EndLine(4);
  }
  return TRUE;
}

namespace {

void PutHighLayerName(BYTE value, bool extended) {
  if ((value == 94 || value == 95) && extended) {
    PutString("Not available for assignement");
    return;
  }
  PutName(value, kHighLayerNames);
}

}  // namespace

BOOL DecodeHighLayerCompatibility(const FrameReader& v) {
  if (v.Size() < 2) return FALSE;
  const BYTE octet3 = v.U8(0);
  static const char* const kStandards[] = {"CCITT", "Reserved", "National", "Network"};
  PutString("Coding standard: ");
  PutString(kStandards[(octet3 >> 5) & 3]);
  EndLine(4);
  PutString("Interpretation: ");
  if (((octet3 >> 2) & 7) == 4) PutString("1st high layer characteristics id. to be used in the call");
  else PutReserved((octet3 >> 2) & 7);
  EndLine(4);
  PutString("Presentation method of protocol profile: ");
  if ((octet3 & 3) == 1) PutString("High layer");
  else PutReserved(octet3 & 3);
  EndLine(4);
  const BYTE octet4 = v.U8(1);
  const BYTE characteristics = octet4 & 0x7F;
  PutString("High layer characteristics: ");
  if (((octet3 >> 5) & 3) == 0 && (octet3 & 3) == 1) {
    PutHighLayerName(characteristics, false);
    EndLine(4);
    if ((characteristics == 94 || characteristics == 95) && !(octet4 & 0x80) && v.Has(2)) {
      PutString("Ext. high layer characteristics: ");
      PutHighLayerName(v.U8(2) & 0x7F, true);
      EndLine(4);
    }
  } else {
    PutUnknown(characteristics);
    EndLine(4);
  }
  return TRUE;
}

BOOL DecodeFacility(const FrameReader& v) {
  if (v.Size() < 3) return FALSE;
  const BYTE discriminator = v.U8(0) & 0x1F;
  PutString("Service discriminator: ");
  if (discriminator == 17) PutString("Supplementary service applications");
  else PutReserved(discriminator);
  EndLine(4);
  const BYTE component = v.U8(1);
  PutString("Class: ");
  if (((component >> 6) & 3) == 2) PutString("Context-specific");
  else PutReserved((component >> 6) & 3);
  EndLine(4);
  PutString("Form: ");
  if (component & 0x20) PutString("Constructor");
  else PutReserved((component >> 5) & 1);
  EndLine(4);
  PutString("Component tag: ");
  PutName(component & 0x1F, kComponentTags);
  EndLine(4);
  const BYTE length = v.U8(2);
  if (length & 0x80) {
    PutString("Length format: ");
    PutReserved(length);
    EndLine(4);
    return FALSE;
  }
  if (length > v.Size() - 3) return FALSE;
  PutFormat("Component contents (%u bytes):", length);
  EndLine(6);
  DumpRawData(v, 3, length);
  return TRUE;
}

BOOL DecodeManagementInfo(const FrameReader& v) {
  if (v.Size() < 4) return FALSE;
  PutString("Management protocol discriminator: ");
  if (v.U8(0) == 3) PutString("AT&T ISDN Management protocol");
  else PutUnknown(v.U8(0));
  EndLine(4);
  DWORD reference = 0;
  size_t at = 1;
  for (;; ++at) {
    if (!v.Has(at)) return FALSE;
    reference = (reference << 8) + (v.U8(at) & 0x7F);
    if (v.U8(at) & 0x80) break;
  }
  ++at;
  PutString("Transaction reference: ");
  if (reference == 0) PutString("Synchronous operation");
  else PutFormat("Non-synchronous operation #%lu", static_cast<unsigned long>(reference));
  EndLine(4);
  if (!v.Has(at)) return FALSE;
  const BYTE operation = v.U8(at++);
  static const char* const kClasses[] = {"Unconfirmed operation", "Confirmed operation", "Return result",
                                         "Return result continued", "Return error", "Reject"};
  PutString("Operation class: ");
  if (((operation >> 4) & 7) <= 5) PutString(kClasses[(operation >> 4) & 7]);
  else PutUnknown((operation >> 4) & 7);
  EndLine(4);
  static const char* const kTypes[] = {"Action", "Event report", "Get", "Set"};
  const BYTE type = operation & 3;
  PutString("Operation type: ");
  PutString(kTypes[type]);
  EndLine(4);
  if (!(operation & 0x80)) return FALSE;
  if (!v.Has(at)) return FALSE;
  const BYTE codeOctet = v.U8(at++);
  const BYTE code = codeOctet & 0x7F;
  static const char* const kCodes[12][3] = {
      {"Unspecified error", "Unspecified error", "Service profile information"},
      {"Protocol violation", "Initialization request", "Address information"},
      {"Unrecognized operation", "Endpoint service state change", "Unrecognized operation"},
      {"Active loopback", "Loopback activated", "Non-synchronous operation not supported"},
      {"Deactivate loopback", "Loopback deactivated", "Call status information"},
      {"Initiate error reporting", "Error report", "Unknown"},
      {"Terminate error reporting", "Diagnostic test report", "Unknown"},
      {"Diagnostic test", "Unknown", "Unknown"},
      {"Reset", "Threshold alarm", "Equipment information"},
      {"Unknown", "Unknown", "Peripheral information"},
      {"Unknown", "Unknown", "Interface information"},
      {"Unknown", "Unknown", "Counter information"},
  };
  PutString("Code: ");
  if (code < 12) PutString(kCodes[code][type < 2 ? type : 2]);
  else PutUnknown(code);
  if (!(codeOctet & 0x80)) return FALSE;
  while (v.Remaining(at) >= 2) {
    EndLine(4);
    const BYTE id = v.U8(at);
    const BYTE length = v.U8(at + 1);
    PutString("Parameter identifier: ");
    PutString(LookupName(id & 0x7F, MimParameterNames));
    PutFormat(" (%u bytes):", length);
    EndLine(6);
    DumpRawData(v, at + 2, length);
    at += 2 + static_cast<size_t>(length);
  }
  EndLine(4);
  return TRUE;
}
