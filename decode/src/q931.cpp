// Q.931 messages: the header line and the walk over the information elements.
#include "decode/isdn.h"

const PairEntry Q931MessageTypes[] = {
    {0x01, "ALERTING"},   {0x02, "CALL PROC"},  {0x07, "CNX"},          {0x0F, "CNX ACK"},
    {0x03, "PROGRESS"},   {0x05, "SETUP"},      {0x0D, "SETUP ACK"},    {0x26, "RESUME"},
    {0x2E, "RESUME ACK"}, {0x22, "RESUME REJ"}, {0x25, "SUSPD"},        {0x2D, "SUSPD ACK"},
    {0x21, "SUSPD REJ"},  {0x20, "USR INFO"},   {0x45, "DCNX"},         {0x4D, "RELEASE"},
    {0x5A, "RELEASE CPLTE"}, {0x46, "RESTART"}, {0x4E, "RESTART ACK"},  {0x60, "SEGMENT"},
    {0x79, "CONGESTION CTRL"}, {0x7B, "INFO"},  {0x62, "FACILITY"},     {0x6E, "NOTIFY"},
    {0x7D, "STATUS"},     {0x75, "STATUS ENQ"}, PairTableEnd()};

const PairEntry Q931EscapeMessageTypes[] = {{0xF7, "Management Information Message"}, PairTableEnd()};

const PairEntry Q931ElementNamesCodeset0[] = {
    {0x00, "Segmented Message"},
    {0x04, "Bearer Capability"},
    {0x08, "Cause"},
    {0x10, "Call Identity"},
    {0x14, "Call State"},
    {0x18, "Channel Identification"},
    {0x1C, "Facility"},
    {0x1E, "Progress Indicator"},
    {0x20, "Network-Specific Facilities"},
    {0x27, "Notification Indicator"},
    {0x28, "Display"},
    {0x29, "Date/Time"},
    {0x2C, "Keypad Facility"},
    {0x34, "Signal"},
    {0x36, "SwitchHook"},
    {0x38, "Feature Activation"},
    {0x39, "Feature Indication"},
    {0x40, "Information Rate"},
    {0x42, "End-to-End Transit Delay"},
    {0x43, "Transmit Delay Selection and Indication"},
    {0x44, "Packet Layer Binary Parameters"},
    {0x45, "Packet Layer Window Size"},
    {0x46, "Packet Size"},
    {0x6C, "Calling Party Number"},
    {0x6D, "Calling Party Subaddress"},
    {0x70, "Called Party Number"},
    {0x71, "Called Party Subaddress"},
    {0x74, "Redirecting Number"},
    {0x78, "Transit Network Selection"},
    {0x79, "Restart Indicator"},
    {0x7C, "Low-Layer Compatibility"},
    {0x7D, "High-Layer Compatibility"},
    {0x7E, "User-User"},
    {0x7F, "Escape for Extension"},
    {0x3B, "Endpoint Identifier"},
    {0x2A, "Display Test"},
    {0x0D, "Extended Facility"},
    {0x32, "Information Request"},
    {0x3A, "Service Profile Identification"},
    {0x75, "Redirecting Subaddress"},
    {0x76, "Redirection Number"},
    PairTableEnd("Unknown codeset 0 IE: %02X")};

const PairEntry Q931ElementNamesCodeset5[] = {{0x19, "Reserved"}, PairTableEnd("Unknown codeset 5 IE: %02X")};

const PairEntry Q931ElementNamesCodeset6[] = {
    {0x24, "User Capability"}, {0x7A, "User-User Facility"}, PairTableEnd("Unknown codeset 6 IE: %02X")};

namespace {

constexpr BYTE kProtocolDiscriminator = 0x08;
constexpr BYTE kEscape = 0x00;
constexpr BYTE kSetup = 0x05;
constexpr BYTE kManagementEscape = 0xF7;
constexpr BYTE kManagementElement = 0x7A;

bool Full() { return GetProtocolCode() != PC_Q931; }

// Presentation indicators of a calling party number.
const PairEntry kPresentations[] = {
    {0, "Allowed"}, {1, "Restricted"}, {2, "N/A due to interworking"},
    PairTableEnd("%02Xh (Reserved)"),
};

// Protocol discriminators of user-user information with a name of their own.
const PairEntry kUserProtocols[] = {
    {0, "User specific"},
    {1, "OSI high layer protocol"},
    {2, "X.244"},
    {3, "Reserved for system management convergence function"},
    {4, "IA5 characters"},
    {7, "CCITT Recommendation V.120 rate adaptation"},
    {8, "Q.931 (I.451) user-network call control messages"},
    PairTableEnd(),
};

PairTable CodesetTable(BYTE codeset) {
  switch (codeset) {
    case 5: return Q931ElementNamesCodeset5;
    case 6: return Q931ElementNamesCodeset6;
    default: return Q931ElementNamesCodeset0;
  }
}

// Calling party number (0x6C) and called party number (0x70).
BOOL DecodePartyNumber(const FrameReader& v, bool calling) {
  if (v.Empty()) return FALSE;
  const BYTE octet3 = v.U8(0);
  PutTypeOfNumber(octet3);
  PutNumberingPlan(octet3);
  size_t digits = 1;
  if (calling && !(octet3 & 0x80)) {
    if (!v.Has(1)) return FALSE;
    const BYTE octet3a = v.U8(1);
    PutString("Presentation: ");
    PutName((octet3a >> 5) & 3, kPresentations);
    EndLine(4);
    static const char* const kScreening[] = {"User-provided, not screened", "User-provided, verified and passed",
                                             "User-provided, verified and failed", "Network provided"};
    PutString("Screening: ");
    PutString(kScreening[octet3a & 3]);
    EndLine(4);
    digits = 2;
  }
  PutString("Digits: ");
  for (size_t i = digits; i < v.Size(); ++i) {
    const BYTE c = v.U8(i);
    PutChar(c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.');
  }
  EndLine(4);
  return TRUE;
}

void PutCodingStandard(BYTE octet) {
  static const char* const kStandards[] = {"CCITT", "Reserved", "National", "Network"};
  PutString("Coding standard: ");
  PutString(kStandards[(octet >> 5) & 3]);
  EndLine(4);
}

BOOL DecodeBearerElement(const FrameReader& v) {
  if (v.Size() < 2) return FALSE;
  PutCodingStandard(v.U8(0));
  PutTransferCapability(v.U8(0));
  return DecodeBearerCapability(v.From(1));
}

BOOL DecodeLowLayerCompatibility(const FrameReader& v) {
  if (v.Size() < 2) return FALSE;
  const BYTE octet3 = v.U8(0);
  PutCodingStandard(octet3);
  PutTransferCapability(octet3);
  size_t next = 1;
  if (!(octet3 & 0x80)) {
    PutString("Out-band negociation: ");
    PutString((v.U8(1) & 0x40) ? "Possible" : "Not possible");
    EndLine(4);
    if (!v.Has(2)) return FALSE;
    next = 2;
  }
  return DecodeBearerCapability(v.From(next));
}

BOOL DecodeChannelIdentification(const FrameReader& v) {
  if (v.Empty()) return FALSE;
  const BYTE octet3 = v.U8(0);
  if (octet3 & 0x40) {  // interface identifier present
    DumpRawData(v, 0, static_cast<long>(v.Size()));
    return TRUE;
  }
  const bool primary = (octet3 & 0x20) != 0;
  PutString("Interface type: ");
  PutString(primary ? "Primary rate" : "Basic");
  EndLine(4);
  PutString("Channel selection: ");
  if (octet3 & 0x04) {
    PutString("D channel");
    EndLine(4);
    return TRUE;
  }
  PutString((octet3 & 0x08) ? "Exclusive; " : "Indicated; ");
  switch (octet3 & 3) {
    case 0:
      PutString("No channel");
      break;
    case 1:
      if (!primary) {
        PutString("B1");
        break;
      }
      if (v.Size() < 3) return FALSE;
      if ((v.U8(1) & 0x7F) == 3) {
        size_t i = 2;
        for (;; ++i) {
          if (!v.Has(i)) return FALSE;  // the list has no last octet
          if (i > 2) PutString(", ");
          PutChar('B');
          PutDecimal(v.U8(i) & 0x7F);
          if (v.U8(i) & 0x80) break;
        }
      } else {
        PutString("Unprocessed coding");
        EndLine(4);
        DumpRawData(v, 1, static_cast<long>(v.Size()) - 1);
      }
      break;
    case 2:
      PutString(primary ? "Reserved" : "B2");
      break;
    default:
      PutString("Any channel");
      break;
  }
  EndLine(4);
  return TRUE;
}

BOOL DecodeUserUser(const FrameReader& v) {
  if (v.Empty()) return FALSE;
  const BYTE pd = v.U8(0);
  PutString("Protocol discriminator: ");
  if (LPCSTR name = FindName(pd, kUserProtocols))
    PutString(name);
  else if ((pd >= 0x10 && pd <= 0x3F) || (pd >= 0x50 && pd <= 0xFE))
    PutString("Reserved for other network layer or layer 3 protocols");
  else if (pd >= 0x40 && pd <= 0x47)
    PutString("National use");
  else if (pd >= 0x48 && pd <= 0x4F)
    PutString("Reserved for ETSI use");
  else
    PutReserved(pd);
  EndLine(4);
  PutFormat("User information (%u bytes):", static_cast<unsigned>(v.Size() - 1));
  EndLine(6);
  DumpRawData(v, 1, static_cast<long>(v.Size()) - 1);
  return TRUE;
}

// Decodes the value of a variable-length element; -1 when the identifier
// has no decoder.
int DecodeElementValue(BYTE id, const FrameReader& v) {
  switch (id) {
    case 0x04: return DecodeBearerElement(v);
    case 0x08: return DecodeCause(v);
    case 0x18: return DecodeChannelIdentification(v);
    case 0x1C: return DecodeFacility(v);
    case 0x6C: return DecodePartyNumber(v, true);
    case 0x70: return DecodePartyNumber(v, false);
    case 0x7A: return DecodeManagementInfo(v);
    case 0x7C: return DecodeLowLayerCompatibility(v);
    case 0x7D: return DecodeHighLayerCompatibility(v);
    case 0x7E: return DecodeUserUser(v);
    default: return -1;
  }
}

// The message is too short for its own header.
void HeaderOutsideFrame() {
  PutString("Length outside of frame. Analysis stopped");
  EndLine(Full() ? 2 : 0);
}

}  // namespace

void DecodeQ931(LapdContext& context) {
  const bool full = Full();
  const FrameReader p = context.frame.From(context.information);
  if (p.Empty()) {
    HeaderOutsideFrame();
    return;
  }
  if (p.U8(0) != kProtocolDiscriminator) {
    PutFormat("IFrmBadProt #%02Xh", p.U8(0));
    EndLine(2);
    if (full) DumpRawData(p, 0, static_cast<long>(p.Size()));
    return;
  }
  const BYTE crLength = p.U8(1) & 0x0F;
  const size_t typeOffset = 2 + static_cast<size_t>(crLength);
  if (!p.Has(1) || !p.Has(typeOffset)) {
    HeaderOutsideFrame();
    return;
  }
  context.callReferenceLength = crLength;
  context.messageType = context.information + typeOffset;

  BYTE type = p.U8(typeOffset);
  PairTable table = Q931MessageTypes;
  if (type == kEscape) {
    if (!p.Has(typeOffset + 1)) {
      HeaderOutsideFrame();
      return;
    }
    type = p.U8(typeOffset + 1);
    table = Q931EscapeMessageTypes;
  }
  if (!FindName(type, table)) {
    PutString("Q931 Bad Message Type");
    if (full) {
      EndLine(2);
      DumpRawData(p, typeOffset, static_cast<long>(p.Remaining(typeOffset)));
    } else {
      EndLine(0);
    }
    return;
  }

  const bool normal = table == Q931MessageTypes;
  const bool ui = context.kind == LAPD_KIND_U;
  if (!(ui && normal && type != kSetup)) {
    if (full) {
      DWORD value = 0;
      BYTE flag = 0;
      if (crLength > 0) {
        value = p.U8(2) & 0x7F;
        flag = p.U8(2) >> 7;
        for (size_t i = 1; i < crLength; ++i) value = value * 256 + p.U8(2 + i);
      }
      PutString("Q931 cref:");
      PutPaddedDecimal(value, 3, '0');
      PutString(" f:");
      PutPaddedDecimal(flag, 1, ' ');
      PutChar(' ');
    } else {
      PutString("Q931 ");
    }
  }
  PutString(LookupName(type, table));
  if (full && (!ui || (normal && type == kSetup))) {
    DecodeQ931Elements(context, context.messageType + 1);
  } else {
    EndLine(0);
  }
}

void DecodeQ931Elements(LapdContext& context, size_t walkStart) {
  const FrameReader m = context.frame;
  const size_t end = m.Size();
  BYTE lockedCodeset = 0;
  BYTE codeset = 0;
  bool managementNames = false;
  EndLine(2);
  for (size_t at = walkStart; at < end;) {
    const BYTE id = m.U8(at);
    const PairTable names = CodesetTable(codeset);
    codeset = lockedCodeset;  // a non-locking shift lasts one element

    if (id & 0x80) {
      bool dump = true;
      switch (id & 0xF0) {
        case 0x80:
          PutString("Reserved");
          break;
        case 0x90: {
          dump = false;
          const BYTE target = id & 0x07;
          PutString("Locking Shift Procedure: ");
          if (target == 0) PutString("codeset 0 (Q.931)");
          else if (target == 5) PutString("codeset 5 (ETSI)");
          else if (target == 6) PutString("codeset 6 (national network specific)");
          else {
            PutFormat("Unknown IE Table #%u", target);
            EndLine(2);
            DumpRawData(m, at + 1, static_cast<long>(m.Remaining(at + 1)));
            return;
          }
          if (id & 0x08) {
            codeset = target;
          } else {
            lockedCodeset = target;
            codeset = target;
          }
          break;
        }
        case 0xA0:
          if (id == 0xA0) PutString("More Data");
          else if (id == 0xA1) PutString("Sending Complete");
          break;
        case 0xB0:
          dump = false;
          PutString("Congestion Level: ");
          if ((id & 0x0F) == 0) PutString("Receiver ready");
          else if ((id & 0x0F) == 0x0F) PutString("Receiver not ready");
          else PutReserved(id & 0x0F);
          break;
        case 0xD0:
          PutString("RepInd");
          break;
        default:
          if (id == kManagementEscape) {
            dump = false;
            managementNames = true;
          }
          break;
      }
      EndLine(4);
      if (dump) DumpRawData(m, at, 1);
      EndLine(2);
      ++at;
      continue;
    }

    if (id == kManagementElement && managementNames) PutString("Management Information Element");
    else PutString(LookupName(id, names));
    if (!m.Has(at + 1)) {
      PutString(" (missing IE size)");
      EndLine(2);
      return;
    }
    const BYTE claimed = m.U8(at + 1);
    const size_t valueAt = at + 2;
    const FrameReader value = m.Sub(valueAt, claimed);
    PutString(" (");
    PutDecimal(claimed);
    PutString(" bytes)");
    EndLine(4);
    const int understood = DecodeElementValue(id, value);
    if (understood < 0) {
      DumpRawData(value, 0, static_cast<long>(value.Size()));
    } else if (understood == 0) {
      EndLine(4);
      PutString("Wrong coding, IE dumped:");
      EndLine(4);
      DumpRawData(value, 0, static_cast<long>(value.Size()));
    }
    if (value.Size() < claimed) {
      EndLine(4);
      PutFormat("Warning: Invalid IE size: %u", claimed);
      EndLine(2);
      return;
    }
    EndLine(2);
    at = valueAt + claimed;
  }
}
