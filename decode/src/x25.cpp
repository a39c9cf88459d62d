// X.25 packet layer: header, packet types, causes.
#include "lapb_context.h"

namespace {

const PairEntry kClearingCauses[] = {
    {0x01, "Number Busy"},
    {0x09, "Out of Order"},
    {0x11, "Remote Procedure Error"},
    {0x19, "Reverse Charging Acceptance Not Subscribed"},
    {0x21, "Incompatible Destination"},
    {0x29, "Fast Select Acceptance Not Subscribed"},
    {0x39, "Ship Absent"},
    {0x03, "Invalid Facility Request"},
    {0x0B, "Acces Barred"},
    {0x13, "Local Procedure Error"},
    {0x05, "Network Congestion"},
    {0x0D, "Not Obtainable"},
    {0x15, "RPOA Out of Order"},
    {0x00, "DTE Originated"},
    PairTableEnd(),
};

const PairEntry kResettingCauses[] = {
    {0x01, "Out or Order"},
    {0x03, "Remote Procedure Error"},
    {0x05, "Local Procedure Error"},
    {0x07, "Network Congestion"},
    {0x09, "Remote DTE Operational"},
    {0x0F, "Network Operational"},
    {0x11, "Incompatible Destination"},
    {0x1D, "Network Out of Order"},
    {0x00, "DTE Originated"},
    PairTableEnd(),
};

const PairEntry kRestartingCauses[] = {
    {0x01, "Local Procedure Error"},
    {0x03, "Network Congestion"},
    {0x07, "Network Operational"},
    {0x7F, "Registration / Cancellation Confirmed "},
    {0x00, "DTE Originated"},
    PairTableEnd(),
};

const PairEntry kRegistrationCauses[] = {
    {0x13, "Local Procedure Error"},
    {0x05, "Network Congestion"},
    {0x03, "Invalid Facility Request"},
    {0x7F, "Registration / Cancellation Confirmed "},
    PairTableEnd(),
};

const PairEntry kExplainedPackets[] = {
    {0x0B, "Call Request Packet"},
    {0x0F, "Call Accepted Packet"},
    {0x13, "Clear Request Packet"},
    {0x17, "Clear Confirmation Packet"},
    {0x00, "Data Packet"},
    {0x23, "Interrupt Packet"},
    {0x27, "Interrupt Confirmation Packet"},
    {0x1B, "Reset Request Packet"},
    {0x1F, "Reset Confirmation Packet"},
    {0xFB, "Restart Request Packet"},
    {0xFF, "Restart Confirmation Request"},
    {0xF1, "Diagnostic Packet"},
    {0xF3, "Registration Request Packet"},
    {0xF7, "Registration Confirmation Packet"},
    PairTableEnd(),
};

const PairEntry kExplainedFlowPackets[] = {
    {0x01, "Receive Ready Packet"},
    {0x05, "Receive Not Ready Packet"},
    {0x09, "Reject Packet"},
    PairTableEnd(),
};

void TooShort(LapbContext& c) {
  DisplayRecord* r = c.record;
  PutRecordFormat(r, "Warning: Too short packet size: %d", c.packetLength);
  CommitLine(r);
  DumpIndented(r, PacketOf(c), 3, static_cast<long>(c.packetLength) - 3, 1);
  CommitLine(r);
}

// The bytes after the fixed part of a packet.
void TooLong(LapbContext& c, WORD fixed) {
  DisplayRecord* r = c.record;
  PutRecordFormat(r, "Warning: Too long packet size: %d", c.packetLength);
  CommitLine(r);
  DumpIndented(r, PacketOf(c), fixed, static_cast<long>(c.packetLength) - fixed, 1);
  CommitLine(r);
}

// Confirmations of a 3-byte fixed part.
void ConfirmationBody(LapbContext& c) {
  if (c.packetLength >= 4) TooLong(c, 3);
}

WORD AddressBlock(WORD offset, LapbContext& c) {
  return (PacketOf(c).U8(0) & 0x80) ? DecodeX25TonAddresses(offset, c) : DecodeX25Addresses(offset, c);
}

// Address block, facilities and user data from offset on. User data is
// shown from its first octet (a lone 0xCC names IP over X.25).
void CallFields(WORD offset, LapbContext& c, LPCSTR userDataTitle) {
  DisplayRecord* r = c.record;
  WORD length = c.packetLength;
  WORD a = AddressBlock(offset, c);
  if (a + 1 >= length) return;
  WORD f = DecodeX25Facilities(a, c);
  if (f >= length) return;
  IndentRecordLine(r, 4);
  PutRecordFormat(r, "%s", userDataTitle);
  CommitLine(r);
  DumpIndented(r, PacketOf(c), f, static_cast<long>(length) - f, 1);
  CommitLine(r);
}

// A cause octet: "DTE Originated [%02Xh]" when bit 7 is set, else the table's name.
void PutCause(DisplayRecord* r, LPCSTR title, PairTable names, BYTE cause) {
  if (cause & 0x80) {
    PutRecordFormat(r, "%sDTE Originated [%02Xh]", title, cause);
  } else {
    PutRecordFormat(r, "%s", title);
    PutCodeName(r, names, cause);
  }
}

void UserData(LapbContext& c) {
  DisplayRecord* r = c.record;
  long n = static_cast<long>(c.packetLength) - 3;
  if (n > 16) {
    CommitLine(r);
    DumpIndented(r, PacketOf(c), 3, n, 1);
  } else {
    DumpIndented(r, PacketOf(c), 3, n, 0);
  }
  CommitLine(r);
}

void RegistrationConfirmation(LapbContext& c) {
  DisplayRecord* r = c.record;
  FrameReader p = PacketOf(c);
  if (c.packetLength < 5) {
    TooShort(c);
    return;
  }
  PutRecordFormat(r, "   Registration Cause: ");
  PutCodeName(r, kRegistrationCauses, p.U8(3));
  CommitLine(r);
  DecodeX25Diagnostic(r, p.U8(4));
  WORD a = DecodeX25RegistrationAddresses(5, c);
  if (a + 1 < c.packetLength) DecodeX25RegistrationFacilities(a, c);
}

}  // namespace

void DecodeX25Packet(LapbContext& c) {
  DisplayRecord* r = c.record;
  FrameReader p = PacketOf(c);
  BYTE gfi = p.U8(0);
  IndentRecordLine(r, 4);
  PutRecordFormat(r, "GFI=%d LCGN=%d LCN=%d", (gfi & 0x30) >> 4, gfi & 0x0F, p.U8(1));
  switch (gfi & 0x30) {
    case 0x10:
    case 0x20:
      c.packetModulo = gfi & 0x30;
      DecodeX25PacketType(c);
      break;
    case 0x00:
      PutRecordFormat(r, "   Reserved For Other Application");
      CommitLine(r);
      PutRecordFormat(r, "   Data: ");
      UserData(c);
      break;
    default:
      PutRecordFormat(r, " General Format Identifier Extension");
      CommitLine(r);
      IndentRecordLine(r, 4);
      PutRecordFormat(r, "Data: ");
      UserData(c);
      break;
  }
}

void DecodeX25PacketType(LapbContext& c) {
  DisplayRecord* r = c.record;
  FrameReader p = PacketOf(c);
  BYTE t = p.U8(2);
  bool dte = c.dteFlag != 0;
  auto name = [&](LPCSTR text) {
    PutRecordFormat(r, "%s", text);
    CommitLine(r);
  };
  if ((t & 1) == 0) {
    name(" DATA PACKET");
    DecodeX25Data(c);
    return;
  }
  switch (t) {
    case 0x0B:
      name(dte ? " CALL REQUEST PACKET" : " INCOMING CALL PACKET");
      DecodeX25Call(c);
      return;
    case 0x0F:
      name(dte ? " CALL ACCEPTED PACKET" : " CALL CONNECTED PACKET");
      DecodeX25CallAccepted(c);
      return;
    case 0x13:
      name(dte ? " CLEAR REQUEST PACKET" : " CLEAR INDICATION PACKET");
      DecodeX25Clear(c);
      return;
    case 0x17:
      name(" CLEAR CONFIRMATION PACKET");
      if (c.packetLength >= 5) {
        WORD a = AddressBlock(3, c);
        if (a + 1 < c.packetLength) DecodeX25Facilities(a, c);
      }
      return;
    case 0x1B:
      name(dte ? " RESET REQUEST PACKET" : " RESET INDICATION PACKET");
      DecodeX25Reset(c);
      return;
    case 0x1F:
      name(" RESET CONFIRMATION PACKET");
      ConfirmationBody(c);
      return;
    case 0x23:
      name(" INTERRUPT PACKET");
      PutRecordFormat(r, "   Interrupt User Data :");
      CommitLine(r);
      DumpIndented(r, p, 3, static_cast<long>(c.packetLength) - 3, 1);
      CommitLine(r);
      return;
    case 0x27:
      name(" INTERRUPT CONFIRMATION PACKET");
      ConfirmationBody(c);
      return;
    case 0xF1:
      name(" DIAGNOSTIC PACKET");
      DecodeX25DiagnosticPacket(c);
      return;
    case 0xF3: {
      name(" REGISTRATION REQUEST PACKET");
      WORD a = DecodeX25RegistrationAddresses(3, c);
      if (a + 1 < c.packetLength) DecodeX25RegistrationFacilities(a, c);
      return;
    }
    case 0xF7:
      name(" REGISTRATION CONFIRMATION PACKET");
      RegistrationConfirmation(c);
      return;
    case 0xFB:
      PutRecordFormat(r, "%s", dte ? " RESTART REQUEST PACKET" : " RESTART INDICATION PACKET");
      DecodeX25Restart(c);
      return;
    case 0xFF:
      name(" RESTART CONFIRMATION PACKET");
      ConfirmationBody(c);
      return;
    default:
      break;
  }
  // Flow control; modulo 8 packets carry P(R) in the high three bits.
  switch (t & 0x1F) {
    case 0x01:
      name(" RECEIVE READY PACKET");
      DecodeX25FlowControl(c);
      return;
    case 0x05:
      name(" RECEIVE NOT READY PACKET");
      DecodeX25FlowControl(c);
      return;
    case 0x09:
      name(" REJECT PACKET");
      DecodeX25FlowControl(c);
      return;
    default:
      break;
  }
  PutRecordFormat(r, " UNKNOWN PAQUET ID: %02Xh", t);
  CommitLine(r);
  DumpIndented(r, p, 2, static_cast<long>(c.packetLength) - 2, 1);
  CommitLine(r);
}

void DecodeX25Data(LapbContext& c) {
  DisplayRecord* r = c.record;
  FrameReader p = PacketOf(c);
  BYTE gfi = p.U8(0), t = p.U8(2);
  IndentRecordLine(r, 4);
  PutRecordFormat(r, "Q=%1d D=%1d", gfi >> 7, (gfi >> 6) & 1);
  WORD start = 3;
  if (c.packetModulo == 0x20) {
    if (c.packetLength < 4) {
      TooShort(c);
      return;
    }
    BYTE o3 = p.U8(3);
    PutRecordFormat(r, " P(R)=%d M=%1d P(S)=%d", o3 >> 1, o3 & 1, t >> 1);
    start = 4;
  } else {
    PutRecordFormat(r, " P(R)=%d M=%1d P(S)=%d", t >> 5, (t >> 4) & 1, (t >> 1) & 7);
  }
  CommitLine(r);
  IndentRecordLine(r, 4);
  PutRecordFormat(r, "User Data:");
  CommitLine(r);
  DumpIndented(r, p, start, static_cast<long>(c.packetLength) - start, 1);
  CommitLine(r);
}

void DecodeX25FlowControl(LapbContext& c) {
  DisplayRecord* r = c.record;
  FrameReader p = PacketOf(c);
  IndentRecordLine(r, 4);
  if (c.packetModulo == 0x20) {
    if (c.packetLength < 4) {
      TooShort(c);
      return;
    }
    BYTE o3 = p.U8(3);
    PutRecordFormat(r, "P(R)=%d", o3 >> 1);
    CommitLine(r);
    if (o3 & 1) {
      IndentRecordLine(r, 4);
      PutRecordFormat(r, " Warning: Bit 1 shall be set to 0 in octet 4");
      CommitLine(r);
    }
    if (c.packetLength > 4) {
      IndentRecordLine(r, 4);
      TooLong(c, 4);
    }
    return;
  }
  PutRecordFormat(r, "P(R)=%d", p.U8(2) >> 5);
  CommitLine(r);
  if (c.packetLength > 4) TooLong(c, 4);
}

void DecodeX25Call(LapbContext& c) { CallFields(3, c, "Call User Data:"); }

void DecodeX25CallAccepted(LapbContext& c) {
  if (c.packetLength == 3) return;
  DecodeX25Call(c);
}

void DecodeX25Clear(LapbContext& c) {
  DisplayRecord* r = c.record;
  FrameReader p = PacketOf(c);
  IndentRecordLine(r, 4);
  if (c.packetLength < 4) {
    TooShort(c);
    return;
  }
  PutCause(r, "Clearing Cause: ", kClearingCauses, p.U8(3));
  CommitLine(r);
  if (c.packetLength > 4) DecodeX25Diagnostic(r, p.U8(4));
  if (c.packetLength > 5) CallFields(5, c, "Clear User Data:");
}

void DecodeX25Reset(LapbContext& c) {
  DisplayRecord* r = c.record;
  FrameReader p = PacketOf(c);
  if (c.packetLength < 4) {
    TooShort(c);
    return;
  }
  PutCause(r, "   Reseting Cause: ", kResettingCauses, p.U8(3));
  CommitLine(r);
  if (c.packetLength > 4) DecodeX25Diagnostic(r, p.U8(4));
}

void DecodeX25Restart(LapbContext& c) {
  DisplayRecord* r = c.record;
  FrameReader p = PacketOf(c);
  CommitLine(r);
  IndentRecordLine(r, 4);
  if (c.packetLength < 4) {
    TooShort(c);
    return;
  }
  PutCause(r, "Restarting Cause: ", kRestartingCauses, p.U8(3));
  CommitLine(r);
  if (c.packetLength > 4) DecodeX25Diagnostic(r, p.U8(4));
}

void DecodeX25DiagnosticPacket(LapbContext& c) {
  DisplayRecord* r = c.record;
  FrameReader p = PacketOf(c);
  if (c.packetLength < 5) {
    TooShort(c);
    return;
  }
  DecodeX25Diagnostic(r, p.U8(3));
  WORD e = static_cast<WORD>(c.packetLength - 4);
  BYTE x = p.U8(4);
  switch (e) {
    case 1:
      PutRecordFormat(r, "   Diagnostic Explanation: Bits received: ");
      DumpBinary(r, p.Data(4), p.Clamp(4, 1));
      break;
    case 2:
      if (x & 0x0F) {
        PutRecordFormat(r, "   Diagnostic Explanation: Bits received: ");
        DumpBinary(r, p.Data(4), p.Clamp(4, 2));
      } else {
        PutRecordFormat(r, "   Diagnostic Explanation: GFI=%d ", (x & 0x30) >> 4);
        PutRecordFormat(r, "Expiration of Restart Timer");
        CommitLine(r);
      }
      break;
    case 3: {
      PutRecordFormat(r, "   Diagnostic Explanation: GFI=%d  LCGN=%d  LCN=%d ", (x & 0x30) >> 4, x & 0x0F, p.U8(5));
      BYTE type = p.U8(6);
      if (FindName(type, kExplainedPackets))
        PutCodeName(r, kExplainedPackets, type);
      else
        PutCodeName(r, kExplainedFlowPackets, type);
      CommitLine(r);
      break;
    }
    default:
      PutRecordFormat(r, "   Warning: Invalid Diagnostic Explanation Field Length: Too Long");
      CommitLine(r);
      DumpIndented(r, p, 4, e, 1);
      CommitLine(r);
      break;
  }
}
