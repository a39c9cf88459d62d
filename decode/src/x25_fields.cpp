// X.25 addresses, facilities, registration fields and diagnostic codes.
#include <cstdio>

#include "lapb_context.h"

namespace {

// ---------------------------------------------------------------------------
// Names.

const PairEntry kDiagnostics[] = {
    {0x00, "No Additional Information"},
    {0x01, "Invalid P(S)"},
    {0x02, "Invalid P(R)"},
    {0x10, "Packet type invalid "},
    {0x11, "For State r1"},
    {0x12, "For State r2"},
    {0x13, "For State r3"},
    {0x14, "For State P1"},
    {0x15, "For State P2"},
    {0x16, "For State P3"},
    {0x17, "For State P4"},
    {0x18, "For State P5"},
    {0x19, "For State P6"},
    {0x1A, "For State P7"},
    {0x1B, "For State D1"},
    {0x1C, "For State D2"},
    {0x1D, "For State D3"},
    {0x20, "Packet Not Allowed"},
    {0x21, "Unidentifiable Packet"},
    {0x22, "Call on One-Way Logical Channel"},
    {0x23, "Invalid Packet Type on a Permanent Virtual Circuit"},
    {0x24, "Packet on Unassigned Logical Channel"},
    {0x25, "Reject Not Subscribed to"},
    {0x26, "Packet Too Short"},
    {0x27, "Packet Too Long"},
    {0x28, "Invalid General Format Identifier"},
    {0x2A, "Packet Type Not Compatible With Facility"},
    {0x2B, "Unauthorized Interrupt Confirmation"},
    {0x2C, "Unauthorized Interrupt"},
    {0x2D, "Unauthorized Reject"},
    {0x30, "Time Expired"},
    {0x31, "For Incoming Call"},
    {0x32, "For Clear Indication"},
    {0x33, "For Reset Indication"},
    {0x34, "For Restart Indication"},
    {0x35, "For Call Deflection"},
    {0x40, "Call Setup/Call Clearing or Registration Problem"},
    {0x41, "Facility/Registration Code Not Allowed"},
    {0x42, "Facility Parameter Not Allowed"},
    {0x43, "Invalid Called DTE Address"},
    {0x44, "Invalid Calling DTE Address"},
    {0x45, "Invalid Facility/Registration Length"},
    {0x46, "Incoming Call Barred  "},
    {0x47, "No Logical Channel Available"},
    {0x48, "Call Collision"},
    {0x49, "Duplicate Facility Requested"},
    {0x4A, "Non Zero Address Length"},
    {0x4B, "Non Zero Facility Length"},
    {0x4C, "Facility Not Provided When Expected"},
    {0x4D, "Invalid CCITT Specified DTE Facility"},
    {0x4E, "Max Num of Call Redirections/Call Deflections Exceeded"},
    {0x50, "Miscellaneous"},
    {0x51, "Improper Cause Code From DTE"},
    {0x52, "Not Aligned Octet"},
    {0x53, "Inconsistent Q Bit Setting"},
    {0x54, "NUI Problem"},
    {0x60, "Not assigned"},
    {0x70, "International Problem"},
    {0x71, "Remote Network Problem"},
    {0x72, "International Protocol Problem"},
    {0x73, "International Link Out of Order"},
    {0x74, "International Link Busy"},
    {0x75, "Transit Network Facility Problem"},
    {0x76, "Remote Network Facility Problem"},
    {0x77, "International Routing Problem"},
    {0x78, "Temporary Routing Problem"},
    {0x79, "Unknown Called DNIC"},
    {0x7A, "Maintenance Action"},
    {0x80, "Reserved For Network Specific Diagnostic Information"},
    {0x90, "Reserved For Network Specific Diagnostic Information"},
    {0xA0, "Reserved For Network Specific Diagnostic Information"},
    {0xB0, "Reserved For Network Specific Diagnostic Information"},
    {0xC0, "Reserved For Network Specific Diagnostic Information"},
    {0xD0, "Reserved For Network Specific Diagnostic Information"},
    {0xE0, "Reserved For Network Specific Diagnostic Information"},
    {0xF0, "Reserved For Network Specific Diagnostic Information"},
    PairTableEnd(),
};

const PairEntry kCalledLineReasons[] = {
    {0x01, "Call Redirection: Originally-Called DTE Busy"},
    {0x07, "Call Distribution Within a Hunt Group"},
    {0x09, "Call Redirection: Originally-Called DTE Out of Order"},
    {0x0F, "Call Redirection: Systematic Call Redirection"},
    PairTableEnd(),
};

const PairEntry kRedirectionReasons[] = {
    {0x01, "Originally-Called DTE Busy"},
    {0x07, "Call Distribution Within a Hunt Group"},
    {0x09, "Originally-Called DTE Out of Order"},
    {0x0F, "Systematic Call Redirection"},
    PairTableEnd(),
};

// Throughput classes 0 to 44; the basic table is the first 16.
struct ThroughputNames {
  char text[45][24];
  PairEntry basic[17];
  PairEntry extended[46];
  ThroughputNames() {
    for (unsigned n = 0; n < 45; ++n) {
      if (n < 3)
        std::snprintf(text[n], sizeof text[n], "Reserved");
      else if (n <= 11)
        std::snprintf(text[n], sizeof text[n], "%u bits/s", 75u << (n - 3));
      else if (n == 12)
        std::snprintf(text[n], sizeof text[n], "48000 bits/s");
      else
        std::snprintf(text[n], sizeof text[n], "%u bits/s", 64000u * (n - 12));
      extended[n] = PairEntry{n, text[n]};
      if (n < 16) basic[n] = extended[n];
    }
    basic[16] = PairTableEnd();
    extended[45] = PairTableEnd();
  }
};
const ThroughputNames& Throughput() {
  static const ThroughputNames names;
  return names;
}
void PutThroughput(DisplayRecord* r, BYTE code, bool extended) {
  PutCodeName(r, extended ? Throughput().extended : Throughput().basic, code);
}

// ---------------------------------------------------------------------------
// Address digits.

// Writes count BCD digits starting at digit position first of the octets
// from start (high half first). False when a digit lies outside the packet.
bool PutDigits(DisplayRecord* r, const FrameReader& p, size_t start, unsigned first, unsigned count) {
  for (unsigned i = first; i < first + count; ++i) {
    BYTE octet;
    if (!p.Get8(start + i / 2, octet)) return false;
    PutRecordFormat(r, "%d", (i % 2 == 0) ? octet >> 4 : octet & 0x0F);
  }
  return true;
}

void PutDigitPairs(DisplayRecord* r, const FrameReader& f, size_t start, unsigned octets) {
  PutDigits(r, f, start, 0, octets * 2);
}

struct AddressFormat {
  bool twoLengthOctets;  // one length octet per address (A bit)
  WORD indent;
  LPCSTR first;   // text before the first address
  LPCSTR second;  // text before the second address
  LPCSTR warning;
};

constexpr AddressFormat kBasicAddresses = {
    false, 4, "Addresses: Called=", " Calling=",
    "Warning: Address: Bits 1 to 4 of the last octet shall be set to 0: [%02Xh]"};
constexpr AddressFormat kTonAddresses = {
    true, 0, "   Addresses: TOA/NPI: Called = ", "  Calling = ",
    "   Warning: Address: Bits 1 to 4 of the last octet shall be set to 0 : [%02Xh]"};
constexpr AddressFormat kRegistrationAddresses = {
    false, 0, "   Addresses:   DCE = ", " DTE = ",
    "   Warning: Address: Bits 1 to 4 of the last octet shall be set to 0: [%02Xh]"};

void PacketEndsEarly(LapbContext& c) {
  IndentRecordLine(c.record, 4);
  PutRecordFormat(c.record, "Warning: Too short packet size: %d", c.packetLength);
  CommitLine(c.record);
}

WORD DecodeAddressBlock(WORD offset, LapbContext& c, const AddressFormat& format) {
  DisplayRecord* r = c.record;
  FrameReader p = PacketOf(c);
  unsigned firstLength, secondLength;
  size_t digits;
  if (format.twoLengthOctets) {
    if (!p.Has(offset, 2)) {
      PacketEndsEarly(c);
      return c.packetLength;
    }
    firstLength = p.U8(offset);
    secondLength = p.U8(offset + 1);
    digits = offset + 2u;
  } else {
    if (!p.Has(offset, 1)) {
      PacketEndsEarly(c);
      return c.packetLength;
    }
    firstLength = p.U8(offset) & 0x0F;
    secondLength = p.U8(offset) >> 4;
    digits = offset + 1u;
  }
  unsigned total = firstLength + secondLength;
  size_t end = digits + (total + 1) / 2;
  IndentRecordLine(r, format.indent);
  PutRecordFormat(r, "%s", format.first);
  bool whole = PutDigits(r, p, digits, 0, firstLength);
  PutRecordFormat(r, "%s", format.second);
  whole = whole && PutDigits(r, p, digits, firstLength, secondLength);
  CommitLine(r);
  if (!whole || end > c.packetLength) {
    PacketEndsEarly(c);
    return c.packetLength;
  }
  if ((total & 1) && (p.U8(end - 1) & 0x0F)) {
    IndentRecordLine(r, format.indent);
    PutRecordFormat(r, format.warning, p.U8(end - 1) & 0x0F);
    CommitLine(r);
  }
  return static_cast<WORD>(end);
}

// ---------------------------------------------------------------------------
// Facility items.

// Bytes a facility takes by the class in the two high bits of its code; 0
// when the octets present do not hold it (class D length octet missing).
size_t ClassSize(const FrameReader& item) {
  switch (item.U8(0) & 0xC0) {
    case 0x00: return 2;
    case 0x40: return 3;
    case 0x80: return 4;
    default: return item.Has(1) ? item.U8(1) + 2u : 0;
  }
}

// The value of a facility by its class (after the length octet for class D).
void DumpClassValue(DisplayRecord* r, const FrameReader& item, BYTE level) {
  size_t from = (item.U8(0) & 0xC0) == 0xC0 ? 2 : 1;
  DumpIndented(r, item, from, static_cast<long>(ClassSize(item)) - static_cast<long>(from), level);
}

// An item whose size runs past the bytes left in its field.
void PutMalformedItem(DisplayRecord* r, const FrameReader& rest) {
  PutRecordFormat(r, "- [%02Xh] Warning: Malformed Facility: %u byte(s) left", rest.U8(0),
                  static_cast<unsigned>(rest.Size()));
  CommitLine(r);
  DumpIndented(r, rest, 0, static_cast<long>(rest.Size()), 5);
  CommitLine(r);
}

void Blanks(DisplayRecord* r, WORD n) { IndentRecordLine(r, n); }

// A line of n blanks and a text.
void Line(DisplayRecord* r, WORD n, LPCSTR text) {
  Blanks(r, n);
  PutRecordFormat(r, "%s", text);
  CommitLine(r);
}

// The DTE address of the redirection and deflection facilities: count o3
// digits from o4 on. False when the digits run past the facility.
bool PutFacilityAddress(DisplayRecord* r, const FrameReader& item) {
  BYTE count = item.U8(3);
  if (count == 0) {
    PutRecordFormat(r, "0");
    return true;
  }
  if (!item.Has(4, (count + 1u) / 2)) return false;
  return PutDigits(r, item, 4, 0, count);
}

// A line of n blanks, a label and the name of a throughput class.
void ThroughputLine(DisplayRecord* r, WORD n, LPCSTR label, BYTE code, bool extended) {
  Blanks(r, n);
  PutRecordFormat(r, "%s", label);
  PutThroughput(r, code, extended);
  CommitLine(r);
}

// Why a call was redirected or deflected (the two high bits of `code`, then
// the reason in `reasons`): a line of n blanks, `prefix` and the reason.
void RedirectionLine(DisplayRecord* r, WORD n, LPCSTR prefix, BYTE code, PairTable reasons) {
  Blanks(r, n);
  PutRecordFormat(r, "%s", prefix);
  if ((code & 0xC0) == 0x80) {
    PutRecordFormat(r, "Call Deflection: Originally-Called DTE");
  } else if ((code & 0xC0) == 0xC0) {
    PutRecordFormat(r, "Originally-Calling DTE");
  } else {
    PutCodeName(r, reasons, code);
  }
  CommitLine(r);
}

// The count line of a facility of tariff periods of `size` bytes each. When
// its length is no multiple of that: the warning `invalid` (its value dumped
// when `dumpInvalid`) and false.
bool TariffCount(DisplayRecord* r, const FrameReader& f, BYTE size, LPCSTR invalid, bool dumpInvalid) {
  BYTE m = f.U8(1);
  if (m % size != 0) {
    PutRecordFormat(r, invalid, f.U8(0), m);
    CommitLine(r);
    if (dumpInvalid) {
      DumpIndented(r, f, 2, m, 5);
      CommitLine(r);
    }
    return false;
  }
  PutRecordFormat(r, "- [%02Xh] Number of different tariff periods: %d", f.U8(0), m / size);
  CommitLine(r);
  return true;
}

using ItemDecoder = void (*)(DisplayRecord* r, const FrameReader& item);

void Fac01(DisplayRecord* r, const FrameReader& f) {
  BYTE o1 = f.U8(1);
  PutRecordFormat(r, "- [%02Xh] ", f.U8(0));
  PutRecordFormat(r, "%s", (o1 & 1) ? "Bit 1 = 1: Reverse Charging Requested" : "Bit 1 = 1: Reverse Charging Not Requested");
  CommitLine(r);
  switch (o1 & 0x30) {
    case 0x00: Line(r, 21, "Bits 5 & 6 = 0: ICDR State Not Chosen"); break;
    case 0x10: Line(r, 21, "Bits 5 = 1 & 6 = 0: ICDR State Requested Allowed"); break;
    case 0x20: Line(r, 21, "Bits 5 & 6 = 1: ICDR State Not Allowed"); break;
    default: Line(r, 21, "Bits 5 = 0 & 6 = 1: ICDR State Requested Not Allowed"); break;
  }
  switch (o1 & 0xC0) {
    case 0x00: Line(r, 21, "Bits 7 & 8 = 0: Fast Select Not Requested"); break;
    case 0x40: Line(r, 21, "Bits 7 = 0 & 8 = 1: Fast Select Not Requested"); break;
    case 0x80:
      Line(r, 21, "Bits 7 = 1 & 8 = 0: Fast Select Requested with no ");
      Line(r, 41, "Restriction on Response");
      break;
    default:
      Line(r, 21, "Bits 7 & 8 = 1: Fast Select Requested with ");
      Line(r, 37, "Restriction on Response");
      break;
  }
}

void Fac02(DisplayRecord* r, const FrameReader& f) {
  PutRecordFormat(r, "- [%02Xh] Throughput Class: Called=", f.U8(0));
  PutThroughput(r, f.U8(1) >> 4, false);
  CommitLine(r);
  ThroughputLine(r, 39, "Calling=", f.U8(1) & 0x0F, false);
}

void PutCodeAndDigits(DisplayRecord* r, const FrameReader& f, LPCSTR title, unsigned octets) {
  PutRecordFormat(r, "- [%02Xh] %s", f.U8(0), title);
  PutDigitPairs(r, f, 1, octets);
  CommitLine(r);
}

void Fac03(DisplayRecord* r, const FrameReader& f) { PutCodeAndDigits(r, f, "Closed User Group Selection: ", 1); }
void Fac05(DisplayRecord* r, const FrameReader& f) { PutCodeAndDigits(r, f, "Closed User Group With Outgoing: ", 1); }
void Fac41(DisplayRecord* r, const FrameReader& f) {
  PutCodeAndDigits(r, f, "Bilateral Closed User Group Selection: ", 2);
}
void Fac44(DisplayRecord* r, const FrameReader& f) { PutCodeAndDigits(r, f, "RPOA Selection: ", 2); }
void Fac47(DisplayRecord* r, const FrameReader& f) {
  PutCodeAndDigits(r, f, "Closed User Group Selection (EXT): ", 2);
}
void Fac48(DisplayRecord* r, const FrameReader& f) {
  PutCodeAndDigits(r, f, "Closed User Group With Outgoing (EXT): ", 2);
}

void Fac04(DisplayRecord* r, const FrameReader& f) {
  PutRecordFormat(r, (f.U8(1) & 1) ? "- [%02Xh] Bit 1 = 1: Charging Information Requested"
                                   : "- [%02Xh] Bit 1 = 0: Charging Information Not Requested",
                  f.U8(0));
  CommitLine(r);
}

void Fac08(DisplayRecord* r, const FrameReader& f) {
  BYTE o1 = f.U8(1);
  PutRecordFormat(r, "- [%02Xh] Called Line Address Modified Notification:", f.U8(0));
  CommitLine(r);
  RedirectionLine(r, 21, "", o1, kCalledLineReasons);
}

void Fac42(DisplayRecord* r, const FrameReader& f) {
  BYTE o1 = f.U8(1), o2 = f.U8(2);
  PutRecordFormat(r, "- [%02Xh] Packet Size: Called=%d Calling=%d", f.U8(0), o1 & 0x0F, o2 & 0x0F);
  CommitLine(r);
  if ((o1 | o2) & 0xF0) {
    PutRecordFormat(r, " (bits 5 to 8 shall be set to 0: [%02Xh] [%02Xh])", o1, o2);
    CommitLine(r);
  }
}

void Fac43(DisplayRecord* r, const FrameReader& f) {
  BYTE o1 = f.U8(1), o2 = f.U8(2);
  PutRecordFormat(r, "- [%02Xh] Window Size: Called=%d Calling=%d", f.U8(0), o1 & 0x7F, o2 & 0x7F);
  if ((o1 | o2) & 0x80) {
    PutRecordFormat(r, " (bit 8 shall be set to 0");
    if ((o1 & 0x80) && !(o2 & 0x80)) PutRecordFormat(r, " in octet 1");
    if (!(o1 & 0x80) && (o2 & 0x80)) PutRecordFormat(r, " in octet 2");
    PutRecordFormat(r, ")");
  }
  CommitLine(r);
}

void Fac49(DisplayRecord* r, const FrameReader& f) {
  PutRecordFormat(r, "- [%02Xh] Transit Delay : %d  milliseconds", f.U8(0), f.U16(1));
  CommitLine(r);
}

void Fac4C(DisplayRecord* r, const FrameReader& f) {
  BYTE o1 = f.U8(1), o2 = f.U8(2);
  PutRecordFormat(r, "- [%02Xh] Throughput Class (EXT): Called  = ", f.U8(0));
  PutThroughput(r, o2 & 0x3F, true);
  CommitLine(r);
  Blanks(r, 45);
  PutRecordFormat(r, "Calling = ");
  PutThroughput(r, o1 & 0x3F, true);
  CommitLine(r);
  if ((o1 | o2) & 0xC0) {
    Blanks(r, 21);
    PutRecordFormat(r, "Warning: Bits 7 and 8 shall be set to 0: [%02Xh] [%02Xh]", o1, o2);
    CommitLine(r);
  }
}

void DigitsLine(DisplayRecord* r, WORD blanks, LPCSTR title, const FrameReader& f, size_t at) {
  Blanks(r, blanks);
  PutRecordFormat(r, "%s", title);
  PutDigitPairs(r, f, at, 1);
  CommitLine(r);
}

void FacC1(DisplayRecord* r, const FrameReader& f) {
  if (!TariffCount(r, f, 4, "- [%02Xh] Warning: Invalid Indicating Call Duration Length: %02Xh", false)) return;
  BYTE m = f.U8(1);
  for (size_t at = 2; at + 4 <= m + 2u; at += 4) {
    Line(r, 22, "Tariff Periods:");
    DigitsLine(r, 23, "* Number of days = ", f, at);
    DigitsLine(r, 23, "* Number of hours = ", f, at + 1);
    DigitsLine(r, 23, "* Number of minutes = ", f, at + 2);
    DigitsLine(r, 23, "* Number of  = ", f, at + 3);
  }
}

void FacC2(DisplayRecord* r, const FrameReader& f) {
  if (!TariffCount(r, f, 8, "- [%02Xh] Warning: Invalid Indicating Segment Count Length: %02Xh", true)) return;
  BYTE m = f.U8(1);
  for (size_t at = 2; at + 8 <= m + 2u; at += 8) {
    Line(r, 21, "Tariff Period:");
    Blanks(r, 22);
    PutRecordFormat(r, "* Sent = ");
    PutDigitPairs(r, f, at, 4);
    Blanks(r, 2);
    PutRecordFormat(r, "Received = ");
    PutDigitPairs(r, f, at + 4, 4);
    CommitLine(r);
  }
}

// The value of a facility that its length octet does not hold.
void PutShortValue(DisplayRecord* r, const FrameReader& f) {
  Blanks(r, 21);
  PutRecordFormat(r, "Warning: Invalid Length: %02Xh", f.U8(1));
  CommitLine(r);
  DumpIndented(r, f, 2, f.U8(1), 5);
  CommitLine(r);
}

void FacC3(DisplayRecord* r, const FrameReader& f) {
  BYTE m = f.U8(1), o2 = f.U8(2), o3 = f.U8(3);
  PutRecordFormat(r, "- [%02Xh] Call Redirection or Call Deflection Notification:", f.U8(0));
  CommitLine(r);
  if (m < 2 || (o3 != 0 && m < 2 + (o3 + 1) / 2)) {
    PutShortValue(r, f);
    return;
  }
  RedirectionLine(r, 22, "- ", o2, kRedirectionReasons);
  Blanks(r, 22);
  PutRecordFormat(r, "- DTE Adresse = ");
  PutFacilityAddress(r, f);
  CommitLine(r);
  if (o3 > 17) Line(r, 21, "Warning: DTE Address Length exceed 17");
}

void FacC4(DisplayRecord* r, const FrameReader& f) {
  BYTE m = f.U8(1);
  PutRecordFormat(r, "- [%02Xh] RPOA Selection:", f.U8(0));
  if (m % 2 != 0) {
    PutRecordFormat(r, "Invalid Length: %02Xh", m);
    CommitLine(r);
    DumpIndented(r, f, 2, m, 5);
    CommitLine(r);
    return;
  }
  CommitLine(r);
  Blanks(r, 21);
  PutRecordFormat(r, "RPOA Transit Networks Number Selected: %d", m / 2);
  CommitLine(r);
  for (size_t at = 2; at + 2 <= m + 2u; at += 2) {
    Blanks(r, 22);
    PutRecordFormat(r, "* DNIC = ");
    PutDigitPairs(r, f, at, 2);
    CommitLine(r);
  }
}

void FacTitledDump(DisplayRecord* r, const FrameReader& f, LPCSTR title) {
  PutRecordFormat(r, title, f.U8(0));
  CommitLine(r);
  DumpIndented(r, f, 2, f.U8(1), 5);
  CommitLine(r);
}
void FacC5(DisplayRecord* r, const FrameReader& f) { FacTitledDump(r, f, "- [%02Xh] Indicating Monetary Unit"); }
void FacC6(DisplayRecord* r, const FrameReader& f) { FacTitledDump(r, f, "- [%02Xh] NUI Selection Facility "); }

void FacD1(DisplayRecord* r, const FrameReader& f) {
  BYTE m = f.U8(1), o3 = f.U8(3);
  PutRecordFormat(r, "- [%02Xh] Call Deflection Selection:", f.U8(0));
  CommitLine(r);
  if (m < 2 || (o3 != 0 && m < 2 + (o3 + 1) / 2)) {
    PutShortValue(r, f);
    return;
  }
  Blanks(r, 21);
  PutRecordFormat(r, "Reason: [%02Xh] DTE Address= ", f.U8(2));
  PutFacilityAddress(r, f);
  CommitLine(r);
}

// Registration items.

void Reg02(DisplayRecord* r, const FrameReader& f) {
  PutRecordFormat(r, "- [%02Xh] Default Throughput Class Assignment:", f.U8(0));
  CommitLine(r);
  ThroughputLine(r, 25, "- DTE = ", f.U8(1) >> 4, false);
  ThroughputLine(r, 25, "- DCE = ", f.U8(1) & 0x0F, false);
}

struct BitLine {
  BYTE octet;  // 1 or 2
  BYTE bit;
  WORD blanks;
  LPCSTR text;
};

void BitLines(DisplayRecord* r, const FrameReader& f, const BitLine* lines, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (f.U8(lines[i].octet) & lines[i].bit) Line(r, lines[i].blanks, lines[i].text);
}

void Reg05(DisplayRecord* r, const FrameReader& f) {
  static constexpr BitLine kLines[] = {
      {1, 0x01, 25, "- Extented Packet Sequence Numbering Facility"},
      {1, 0x02, 25, "- Packet Retransmission Facility  "},
      {1, 0x04, 24, "- D-bit Modification Facility  "},
  };
  PutRecordFormat(r, "- [%02Xh] Facilities That May Be Negociated Only When All", f.U8(0));
  CommitLine(r);
  Line(r, 24, "Logical Channels Used Virtual Calls are in State P1:");
  BitLines(r, f, kLines, std::size(kLines));
}

void Reg06(DisplayRecord* r, const FrameReader& f) {
  PutRecordFormat(r, "- [%02Xh] Non-Negociable Facilities Values:", f.U8(0));
  CommitLine(r);
  if (f.U8(1) & 0x01) Line(r, 25, "- Local Charging Prevention Facility  ");
}

// The title of a registration item and its DCE and DTE values (each
// octet's bits in `mask`).
void DceDteValues(DisplayRecord* r, const FrameReader& f, LPCSTR title, BYTE mask) {
  PutRecordFormat(r, title, f.U8(0));
  CommitLine(r);
  Blanks(r, 25);
  PutRecordFormat(r, "- DCE = %d   DTE = %d", f.U8(1) & mask, f.U8(2) & mask);
  CommitLine(r);
}

void Reg42(DisplayRecord* r, const FrameReader& f) {
  BYTE o1 = f.U8(1), o2 = f.U8(2);
  DceDteValues(r, f, "- [%02Xh] NonStandard Default Packet Sizes:", 0x0F);
  if ((o1 | o2) & 0xF0) {
    Blanks(r, 25);
    PutRecordFormat(r, "Warning: bits 5 to 8 shall be set to 0: [%02Xh] [%02Xh]", o1, o2);
    CommitLine(r);
  }
}

void Reg43(DisplayRecord* r, const FrameReader& f) {
  BYTE o1 = f.U8(1), o2 = f.U8(2);
  DceDteValues(r, f, "- [%02Xh] NonStandard Default Window Sizes:", 0x7F);
  if ((o1 | o2) & 0x80) Line(r, 25, "Warning: Bits 8 shall be set to 0");
}

void Reg45(DisplayRecord* r, const FrameReader& f) {
  static constexpr BitLine kLines[] = {
      {1, 0x01, 25, "- Incoming Calls Barred Facility ing Facility"},
      {1, 0x02, 25, "- Outgoing Calls Barred Facility"},
      {1, 0x04, 25, "- Fast Select Acceptance Facility"},
      {1, 0x08, 25, "- Reverse Charging Acceptance Facility"},
      {1, 0x10, 25, "- Flow Control Parameter Negociation Facility"},
      {1, 0x20, 25, "- Throughput Class Negotiation Facility"},
      {1, 0x40, 25, "- Charging Information Facility"},
      {2, 0x80, 25, "- Extended Throughput Class Negotiation Facility"},
  };
  PutRecordFormat(r, "- [%02Xh] Facilities That May Be Negociated At Any Time:", f.U8(0));
  CommitLine(r);
  BitLines(r, f, kLines, std::size(kLines));
}

void Reg46(DisplayRecord* r, const FrameReader& f) {
  static constexpr BitLine kLines[] = {
      {1, 0x01, 25, "- Extented Packet Sequence Numbering Facility"},
      {1, 0x02, 25, "- Packet Retransmission Facility"},
      {1, 0x04, 25, "- D-bit Modification Facility"},
      {1, 0x08, 25, "- Called Line Address Modified Notification "},
      {1, 0x10, 25, "- Charging Information Facility (Interface)"},
      {1, 0x20, 25, "- Charging Information Facility (VC) "},
      {1, 0x40, 25, "- Reverse Charging Acceptance Facility  "},
      {1, 0x80, 25, "- Reverse Charging Facility  "},
      {2, 0x01, 25, "- Default Throughput Class Assignment  "},
      {2, 0x02, 25, "- Nonstandard Default Window Sizes  "},
      {2, 0x04, 25, "- Nonstandard Default Packet Sizes  "},
      {2, 0x08, 25, "- Logical Channel Types Ranges Registration  "},
      {2, 0x10, 25, "- RPOA Selection Facility  "},
      {2, 0x20, 25, "- Extented Throughput Class Negociation  "},
  };
  PutRecordFormat(r, "- [%02Xh] Availability of Facilities:", f.U8(0));
  CommitLine(r);
  BitLines(r, f, kLines, std::size(kLines));
}

void Reg4C(DisplayRecord* r, const FrameReader& f) {
  PutRecordFormat(r, "- [%02Xh] Extented Throughput Class Assignment:", f.U8(0));
  CommitLine(r);
  ThroughputLine(r, 25, "- DTE = ", f.U8(2) & 0x3F, true);
  ThroughputLine(r, 25, "- DCE = ", f.U8(1) & 0x3F, true);
}

void RangeWarning(DisplayRecord* r, BYTE x) {
  if (x <= 15) return;
  Blanks(r, 25);
  PutRecordFormat(r, "Warning: Bits 5 to 8 Shall be set to 0: [%X]", x >> 4);
  CommitLine(r);
}

void RegC8(DisplayRecord* r, const FrameReader& f) {
  static constexpr LPCSTR kLabels[] = {"- LIC: ", "- HIC: ", "- LTC: ", "- HIC: ", "- LOC: ", "- HOC: "};
  BYTE m = f.U8(1);
  PutRecordFormat(r, "- [%02Xh] Logical Channel Types Ranges:", f.U8(0));
  CommitLine(r);
  if (m != 14) {
    Blanks(r, 25);
    PutRecordFormat(r, "Warning: Invalid Length: %d (shall be set to 14)", m);
    CommitLine(r);
    DumpIndented(r, f, 2, m, 3);
    CommitLine(r);
    return;
  }
  for (size_t i = 0; i < 6; ++i) {
    BYTE x = f.U8(2 + 2 * i), y = f.U8(3 + 2 * i);
    Blanks(r, 25);
    PutRecordFormat(r, "%s", kLabels[i]);
    PutRecordFormat(r, "LCGN = %d   LCN = %d", x & 0x0F, y);
    CommitLine(r);
    RangeWarning(r, x);
  }
  BYTE high = f.U8(14), low = f.U8(15);
  Blanks(r, 25);
  PutRecordFormat(r, "- Total Nb of Logical Channel High-order (VC): %d", high & 0x0F);
  CommitLine(r);
  RangeWarning(r, high);
  Blanks(r, 25);
  PutRecordFormat(r, "- Total Nb of Logical Channel Low-order (VC): %d", low);
  CommitLine(r);
}

// ---------------------------------------------------------------------------
// Marker and extension: the rest of the field.

// One item inside a marker or an extension walk; returns the bytes it takes.
size_t InnerItem(DisplayRecord* r, const FrameReader& rest, bool extension) {
  BYTE code = rest.U8(0);
  WORD lead = extension ? 16 : 0;
  if (code == 0x00) {
    if (!rest.Has(0, 2)) {
      PutMalformedItem(r, rest);
      return rest.Size();
    }
    Blanks(r, lead);
    PutRecordFormat(r, "- [%02Xh]  Marker Value: [%02Xh]", 0, rest.U8(1));
    CommitLine(r);
    return 2;
  }
  if (code == 0xFF) {
    Blanks(r, lead);
    PutRecordFormat(r, "- [%02Xh]  Extension: ", 0xFF);
    CommitLine(r);
    return 1;
  }
  size_t size = ClassSize(rest);
  if (size == 0 || size > rest.Size()) {
    PutMalformedItem(r, rest);
    return rest.Size();
  }
  FrameReader item = rest.Sub(0, static_cast<long>(size));
  Blanks(r, lead);
  if (!extension) {
    PutRecordFormat(r, "- Code: [%02Xh] Value: ", code);
    DumpClassValue(r, item, 0);
  } else if ((code & 0xC0) == 0xC0 && item.U8(1) >= 12) {
    PutRecordFormat(r, "- Code: [%02Xh] ", code);
    Blanks(r, 16);
    PutRecordFormat(r, "Value:");
    CommitLine(r);
    DumpClassValue(r, item, 2);
  } else {
    PutRecordFormat(r, "- Code: [%02Xh] ", code);
    Blanks(r, 2);
    PutRecordFormat(r, "Value: ");
    DumpClassValue(r, item, 0);
  }
  CommitLine(r);
  return size;
}

void InnerWalk(DisplayRecord* r, FrameReader rest, bool extension) {
  while (!rest.Empty()) {
    if (!extension) IndentRecordLine(r, 4);
    size_t size = InnerItem(r, rest, extension);
    rest = rest.From(size);
  }
}

void Marker(DisplayRecord* r, const FrameReader& f) {
  PutRecordFormat(r, "- [%02Xh] Marker Value: [%02Xh]", 0, f.U8(1));
  CommitLine(r);
  InnerWalk(r, f.From(2), false);
}

void Extension(DisplayRecord* r, const FrameReader& f) {
  PutRecordFormat(r, "- [%02Xh] Extention: ", 0xFF);
  CommitLine(r);
  InnerWalk(r, f.From(1), true);
}

struct ItemEntry {
  WORD code;
  ItemDecoder decoder;
};

constexpr ItemEntry kFacilityDecoders[] = {
    {0x01, Fac01}, {0x02, Fac02}, {0x03, Fac03}, {0x04, Fac04}, {0x05, Fac05}, {0x08, Fac08},
    {0x00, Marker}, {0x41, Fac41}, {0x42, Fac42}, {0x43, Fac43}, {0x44, Fac44}, {0x47, Fac47},
    {0x48, Fac48}, {0x49, Fac49}, {0x4C, Fac4C}, {0xC1, FacC1}, {0xC2, FacC2}, {0xC3, FacC3},
    {0xC4, FacC4}, {0xC5, FacC5}, {0xC6, FacC6}, {0xD1, FacD1}, {0xFF, Extension},
};
static_assert(std::size(kFacilityDecoders) == 23);

constexpr ItemEntry kRegistrationDecoders[] = {
    {0x05, Reg05}, {0x45, Reg45}, {0x46, Reg46}, {0x06, Reg06}, {0x02, Reg02}, {0x4C, Reg4C},
    {0x42, Reg42}, {0x43, Reg43}, {0xC8, RegC8}, {0x00, Marker}, {0xFF, Extension},
};

ItemDecoder FindDecoder(const ItemEntry* table, size_t count, BYTE code) {
  for (size_t i = 0; i < count; ++i)
    if (table[i].code == code) return table[i].decoder;
  return nullptr;
}

// Bytes an item of the field takes: the marker and the extension take all
// that remain; 0 when its octets are not all present.
size_t ItemSize(const FrameReader& rest) {
  BYTE code = rest.U8(0);
  if (code == 0x00) return rest.Has(0, 2) ? rest.Size() : 0;
  if (code == 0xFF) return rest.Size();
  size_t size = ClassSize(rest);
  return size <= rest.Size() ? size : 0;
}

void UnknownFacility(DisplayRecord* r, const FrameReader& item) {
  PutRecordFormat(r, "- [%02Xh] Unknown Code: ", item.U8(0));
  DumpClassValue(r, item, 0);
}

void UnknownRegistration(DisplayRecord* r, const FrameReader& item) {
  PutRecordFormat(r, "- [%02Xh] Unknown Code", item.U8(0));
  CommitLine(r);
  Blanks(r, 19);
  PutRecordFormat(r, "Value: ");
  if ((item.U8(0) & 0xC0) == 0xC0 && item.U8(1) >= 12) {
    CommitLine(r);
    DumpClassValue(r, item, 2);
  } else {
    DumpClassValue(r, item, 0);
  }
  CommitLine(r);
}

// Walks the items of a facility or registration field; between items the
// separator runs when bytes remain.
void WalkItems(DisplayRecord* r, FrameReader rest, const ItemEntry* table, size_t count,
               void (*unknown)(DisplayRecord*, const FrameReader&), void (*separator)(DisplayRecord*)) {
  while (!rest.Empty()) {
    size_t size = ItemSize(rest);
    if (size == 0) {
      PutMalformedItem(r, rest);
      return;
    }
    FrameReader item = rest.Sub(0, static_cast<long>(size));
    if (ItemDecoder decoder = FindDecoder(table, count, item.U8(0)))
      decoder(r, item);
    else
      unknown(r, item);
    rest = rest.From(size);
    if (!rest.Empty()) separator(r);
  }
}

// The field of length octet at offset: its items and the offset after it.
struct Field {
  FrameReader items;
  WORD end;
  bool cut;  // the length octet names more bytes than the packet holds
};

Field FieldAt(const LapbContext& c, WORD offset) {
  FrameReader p = PacketOf(c);
  BYTE n = p.U8(offset);
  FrameReader items = p.Sub(offset + 1u, n);
  return Field{items, static_cast<WORD>(offset + 1u + items.Size()), items.Size() < n};
}

void FieldCut(DisplayRecord* r, BYTE claimed) {
  IndentRecordLine(r, 4);
  PutRecordFormat(r, "Warning: Field Length Outside of Packet: %d", claimed);
  CommitLine(r);
}

}  // namespace

WORD DecodeX25Addresses(WORD offset, LapbContext& c) { return DecodeAddressBlock(offset, c, kBasicAddresses); }
WORD DecodeX25TonAddresses(WORD offset, LapbContext& c) { return DecodeAddressBlock(offset, c, kTonAddresses); }
WORD DecodeX25RegistrationAddresses(WORD offset, LapbContext& c) {
  return DecodeAddressBlock(offset, c, kRegistrationAddresses);
}

WORD DecodeX25Facilities(WORD offset, LapbContext& c) {
  DisplayRecord* r = c.record;
  FrameReader p = PacketOf(c);
  if (!p.Has(offset)) {
    PacketEndsEarly(c);
    return c.packetLength;
  }
  IndentRecordLine(r, 4);
  PutRecordFormat(r, "Facilities:");
  if (p.U8(offset) == 0) {
    PutRecordFormat(r, " None");
    CommitLine(r);
    return static_cast<WORD>(offset + 1);
  }
  CommitLine(r);
  IndentRecordLine(r, 4);
  Field field = FieldAt(c, offset);
  WalkItems(r, field.items, kFacilityDecoders, std::size(kFacilityDecoders), UnknownFacility,
            [](DisplayRecord* rec) { IndentRecordLine(rec, 4); });
  if (field.cut) FieldCut(r, p.U8(offset));
  return field.end;
}

void DecodeX25RegistrationFacilities(WORD offset, LapbContext& c) {
  DisplayRecord* r = c.record;
  FrameReader p = PacketOf(c);
  if (!p.Has(offset)) {
    PacketEndsEarly(c);
    return;
  }
  PutRecordFormat(r, "   Registrations:");
  if (p.U8(offset) == 0) {
    PutRecordFormat(r, " None");
    CommitLine(r);
    return;
  }
  Field field = FieldAt(c, offset);
  WalkItems(r, field.items, kRegistrationDecoders, std::size(kRegistrationDecoders), UnknownRegistration,
            [](DisplayRecord* rec) { IndentRecordLine(rec, 17); });
  if (field.cut) FieldCut(r, p.U8(offset));
}

void DecodeX25Diagnostic(DisplayRecord* r, BYTE code) {
  IndentRecordLine(r, 4);
  PutRecordFormat(r, "Diagnostic Code: ");
  if (code == 0x29) {
    PutRecordFormat(r, "Restart or registration packet with nonzero in ");
    CommitLine(r);
    IndentRecordLine(r, 4);
    PutRecordFormat(r, "bits 1 to 4 of octet 1, or bits 1 to 8 of octet 2: [%02Xh]", 0x29);
    CommitLine(r);
    return;
  }
  BYTE group = code & 0xF0;
  BYTE key = code;
  if (group == 0x60 || (group >= 0x80 && group <= 0xD0)) key = group;
  PutCodeName(r, kDiagnostics, key);
  CommitLine(r);
}
