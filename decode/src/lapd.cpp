// LAP-D frames and TEI management.
#include "decode/isdn.h"
#include "hdlc_control.h"

namespace {

constexpr BYTE kSapiTeiManagement = 63;
constexpr BYTE kTeiGroup = 127;
constexpr BYTE kSapiPacket = 16;

bool Full() { return GetProtocolCode() != PC_Q931; }

const PairEntry kSupervisoryNames[] = {
    {0x00, "RR"}, {0x04, "RNR"}, {0x08, "REJ"},
    PairTableEnd(),
};

// Unnumbered frames other than UI.
const PairEntry kUnnumberedNames[] = {
    {0x0C, "DM"}, {0x40, "DISC"}, {0x60, "UA"}, {0x6C, "SABME"}, {0x84, "FRMR"}, {0xAC, "XID"},
    PairTableEnd(),
};

void PutUnprocessedAi(BYTE ai) { PutFormat("(Unprocessed Ai: %02X)", ai); }

// The TEI management message starting at byte 3.
void DecodeTeiManagement(const FrameReader& frame) {
  FrameReader m = frame.From(3);
  const size_t n = m.Size();
  EndLine(2);
  if (n <= 4) {
    PutString("Invalid TEI management message (size too short)");
    EndLine(2);
    DumpRawData(m, 0, static_cast<long>(n));
    return;
  }
  PutString("Reference number Ri: ");
  PutDecimal(m.U16(1));
  EndLine(2);
  const BYTE type = m.U8(3);
  const BYTE ai = m.U8(4) >> 1;
  switch (type) {
    case 1:
      PutString("Id request: ");
      if (ai == 127) PutString("Any TEI value acceptable");
      else PutUnprocessedAi(ai);
      break;
    case 2:
      PutString("Id assigned: ");
      if (ai >= 64 && ai <= 126) PutDecimal(ai);
      else PutUnprocessedAi(ai);
      break;
    case 3:
      PutString("Id denied: ");
      if (ai >= 64 && ai <= 126) PutDecimal(ai);
      else if (ai == 127) PutString("No TEI value available");
      else PutUnprocessedAi(ai);
      break;
    case 4:
    case 6:
      PutString(type == 4 ? "Id check request: " : "Id remove: ");
      if (ai == 127) PutString("All TEI values");
      else PutDecimal(ai);
      break;
    case 5:
      PutString("Id check response (TEI value in use): ");
      for (size_t i = 4; i < n; ++i) {
        const BYTE octet = m.U8(i);
        if (i > 4) PutString(", ");
        if ((octet >> 1) > 126) PutUnprocessedAi(octet >> 1);
        else PutDecimal(octet >> 1);
        if (octet & 1) break;
      }
      break;
    case 7:
      PutString("Id verify: ");
      if (ai < 127) PutDecimal(ai);
      else PutUnprocessedAi(ai);
      break;
    default:
      PutFormat("Unknonw TEI Management message %02Xh", type);
      EndLine(4);
      DumpRawData(m, 4, static_cast<long>(n) - 4);
      break;
  }
  EndLine(0);
}

void InvalidFrame(const FrameReader& frame) {
  PutString("Invalid frame");
  if (Full()) {
    EndLine(2);
    DumpRawData(frame, 0, static_cast<long>(frame.Size()));
  } else {
    EndLine(0);
  }
}

}  // namespace

WORD DecodeLapD(const BYTE* bytes, WORD length) {
  const bool full = Full();
  FrameReader frame(bytes, length);
  if (full) {
    PutString("- LAP-D");
    EndLine(2);
  }
  // Supervisory and information frames carry a second control octet.
  HdlcControl control;
  if (!ReadHdlcControl(frame, 2, true, control)) {
    InvalidFrame(frame);
    return length;
  }

  LapdContext context;
  context.frame = frame;
  context.frameLength = length;
  context.cr = (frame.U8(0) >> 1) & 1;
  context.sapi = frame.U8(0) >> 2;
  context.tei = frame.U8(1) >> 1;
  context.kind = control.first & 3;
  context.nr = control.nr;
  context.ns = control.ns;
  context.pf = control.pf;
  // The busiest lines are written straight, without a format.
  if (full) {
    PutString("cr:");
    PutPaddedDecimal(context.cr, 1, ' ');
    PutString(" SAPI:");
    PutPaddedDecimal(context.sapi, 2, '0');
    PutString(" TEI:");
    PutPaddedDecimal(context.tei, 3, '0');
    PutChar(' ');
  }

  if (control.kind == HDLC_S) {
    if (full) {
      PutString("N(R):");
      PutPaddedDecimal(context.nr, 3, '0');
      PutString(" pf:");
      PutPaddedDecimal(context.pf, 1, ' ');
      PutChar(' ');
    }
    if (LPCSTR name = FindName(control.supervisory, kSupervisoryNames)) {
      PutString(name);
      EndLine(0);
      return length;
    }
    PutFormat("Unknown SFrm #%02Xh", control.supervisory);
    if (full) {
      EndLine(2);
      DumpRawData(frame, 4, static_cast<long>(length) - 4);
    } else {
      EndLine(0);
    }
    return length;
  }

  if (control.kind == HDLC_U) {
    context.unnumberedType = control.unnumbered;
    context.information = 3;
    if (full) {
      PutString("pf:");
      PutPaddedDecimal(context.pf, 1, ' ');
      PutChar(' ');
    }
    if (context.unnumberedType == 0x00) {
      PutString("UI");
      if (context.sapi == kSapiTeiManagement && context.tei == kTeiGroup) {
        PutString(" TEI Mngt");
        if (full) DecodeTeiManagement(frame);
        else EndLine(0);
      } else {
        PutChar(' ');
        DecodeQ931(context);
      }
      return length;
    }
    // FRMR and XID information, and any frame of an unknown type, is dumped.
    LPCSTR name = FindName(context.unnumberedType, kUnnumberedNames);
    bool dump = context.unnumberedType == 0x84 || context.unnumberedType == 0xAC || !name;
    if (name)
      PutString(name);
    else
      PutFormat("Unknown UFrm #%02Xh", context.unnumberedType);
    if (dump && full) {
      EndLine(2);
      DumpRawData(frame, 3, static_cast<long>(length) - 3);
    } else {
      EndLine(0);
    }
    return length;
  }

  // Information frame.
  context.information = 4;
  if (full) {
    PutString("N(R):");
    PutPaddedDecimal(context.nr, 3, '0');
    PutString(" N(S):");
    PutPaddedDecimal(context.ns, 3, '0');
    PutString(" pf:");
    PutPaddedDecimal(context.pf, 1, ' ');
    PutChar(' ');
    EndLine(2);
  }
  if (context.sapi == kSapiPacket) {
    if (full) DumpRawData(frame, 4, static_cast<long>(length) - 4);
    else EndLine(0);
    return length;
  }
  DecodeQ931(context);
  return length;
}
