// LAPB link layer (modulo 8 and 128): address, control field, frame reject;
// the information field of I frames goes to the X.25 packet decoder.
#include "decode/decoders.h"
#include "lapb_context.h"

namespace {

bool IsLapbAddress(BYTE a) { return a == 1 || a == 3 || a == 7 || a == 15; }

// Indent 4 and the address of a command (I, SABM, DISC) or a response (DM,
// UA, FRMR); sets the DTE flag.
void PutAddress(LapbContext& c, bool command) {
  BYTE a = FrameOf(c).U8(0);
  bool dte = (a == 1 || a == 7) == command;
  IndentRecordLine(c.record, 4);
  PutRecordFormat(c.record, dte ? "DTE Address: %02Xh" : "DCE Address: %02Xh", a);
  c.dteFlag = dte ? 1 : 0;
}

// A frame that ends inside its own control field.
void PutShortFrame(LapbContext& c) {
  IndentRecordLine(c.record, 4);
  PutRecordFormat(c.record, "Warning: Too short frame size: %d", c.frameLength);
  CommitLine(c.record);
  DumpIndented(c.record, FrameOf(c), 0, c.frameLength, 1);
}

LPCSTR SupervisoryName(BYTE type) {
  switch (type) {
    case 0x01: return "RR";
    case 0x05: return "RNR";
    case 0x09: return "REJ";
    default: return nullptr;
  }
}

// Unnumbered frames: the name written after the address and whether the
// address is named as for a command.
struct UnnumberedType {
  BYTE type;
  LPCSTR text;   // as " %s=%1d" in the frame line
  LPCSTR name;   // as in a rejected control field
  bool command;
};
constexpr UnnumberedType kUnnumbered[] = {
    {0x0F, "DM F", " DM", false},  {0x2F, "SABM P", " SABM", true}, {0x43, "DISC P", " DISC", true},
    {0x63, "UA F", " UA", false},  {0x87, "FRMR F", " FRMR", false},
};
// SABME sets up a modulo 128 link; a modulo 8 link has no such frame.
constexpr UnnumberedType kSabme = {0x6F, "SABME P", " SABME", true};

const UnnumberedType* FindUnnumbered(BYTE type) {
  for (const UnnumberedType& u : kUnnumbered)
    if (u.type == type) return &u;
  return nullptr;
}

// The unnumbered type of a frame's own control octet on a link of the
// modulo.
const UnnumberedType* FindFrameUnnumbered(BYTE type, bool extended) {
  if (extended && type == kSabme.type) return &kSabme;
  return FindUnnumbered(type);
}

// A rejected unnumbered control octet (both moduli).
void PutRejectedUnnumbered(LapbContext& c, BYTE i0) {
  const UnnumberedType* u = FindUnnumbered(i0 & 0xEF);
  if (!u) {
    PutRecordFormat(c.record, " Unknown Unnumbered Frame: %02Xh", i0 & 0xEF);
    return;
  }
  PutAddress(c, u->command);
  PutRecordFormat(c.record, "%s", u->name);
  PutRecordFormat(c.record, u->command ? " P=%1d" : " F=%1d", (i0 >> 4) & 1);
}

// A frame reject whose information field is shorter than its layout.
bool FrmrFieldPresent(LapbContext& c, WORD needed) {
  if (c.packetLength >= needed) return true;
  PutRecordFormat(c.record, "  Warning: Too short FRMR information field: %d", c.packetLength);
  CommitLine(c.record);
  DumpIndented(c.record, PacketOf(c), 0, c.packetLength, 1);
  return false;
}

}  // namespace

WORD DecodeLapb(DisplayRecord* record, const BYTE* frame, WORD length) {
  LapbContext c{};
  c.protocolCode = GetProtocolCode();
  c.characterSet = CurrentCharacterSet();
  c.record = record;
  c.frameLength = length;
  c.frame = frame;
  PutRecordFormat(record, "- X.25");
  CommitLine(record);
  FrameReader f = FrameOf(c);
  if (f.Empty()) {
    PutShortFrame(c);
  } else if (IsLapbAddress(f.U8(0))) {
    DecodeLapbFrame(c);
  } else {
    IndentRecordLine(record, 4);
    PutRecordFormat(record, "Wrong Address: %d", f.U8(0));
    CommitLine(record);
    DumpIndented(record, f, 0, length, 1);
  }
  CommitLine(record);
  return length;
}

void DecodeLapbFrame(LapbContext& c) {
  FrameReader f = FrameOf(c);
  bool extended = c.protocolCode != PC_LAPB;
  BYTE c1 = 0, c2 = 0;
  if (!f.Get8(1, c1)) {
    PutShortFrame(c);
    return;
  }
  bool twoOctets = (c1 & 3) != 3;  // I and S frames of modulo 128
  if (extended && twoOctets && !f.Get8(2, c2)) {
    PutShortFrame(c);
    return;
  }
  WORD header = (extended && twoOctets) ? 3 : 2;
  DisplayRecord* r = c.record;

  if ((c1 & 1) == 0) {  // I frame
    BYTE ns = extended ? c1 >> 1 : (c1 >> 1) & 7;
    BYTE p = extended ? c2 & 1 : (c1 >> 4) & 1;
    BYTE nr = extended ? c2 >> 1 : c1 >> 5;
    PutAddress(c, true);
    PutRecordFormat(r, " INFO P=%1d N(R)=%d N(S)=%d", p, nr, ns);
    CommitLine(r);
    c.packetLength = static_cast<WORD>(c.frameLength - header);
    c.packet = f.Data(header);
    if (c.packetLength > 2) {
      DecodeX25Packet(c);
    } else {
      PutRecordFormat(r, "Warning: Too short packet size: %d", c.packetLength);
      CommitLine(r);
      DumpIndented(r, f, header, c.packetLength, 1);
      CommitLine(r);
    }
    return;
  }

  if ((c1 & 3) == 1) {  // S frame
    BYTE type = c1 & 0x0F;
    BYTE pf = extended ? c2 & 1 : (c1 >> 4) & 1;
    BYTE nr = extended ? c2 >> 1 : c1 >> 5;
    IndentRecordLine(r, 4);
    PutRecordFormat(r, "Address: %02Xh", f.U8(0));
    if (LPCSTR name = SupervisoryName(type)) {
      PutRecordFormat(r, " %s P/F=%1d N(R)=%d", name, pf, nr);
    } else {
      PutRecordFormat(r, " Unknown Supervisory Frame (Control field=%02Xh)", c1);
      CommitLine(r);
      if (f.Size() > header) DumpIndented(r, f, header, static_cast<long>(f.Size()) - header, 1);
    }
    CommitLine(r);
    return;
  }

  // U frame: one control octet in both moduli.
  BYTE pf = (c1 >> 4) & 1;
  const UnnumberedType* u = FindFrameUnnumbered(c1 & 0xEF, extended);
  if (!u) {
    PutRecordFormat(r, " Unknown Unnumbered Frame (Control field=%02Xh)", c1);
    CommitLine(r);
    if (f.Size() > 2) DumpIndented(r, f, 2, static_cast<long>(f.Size()) - 2, 1);
    CommitLine(r);
    return;
  }
  PutAddress(c, u->command);
  PutRecordFormat(r, " %s=%1d", u->text, pf);
  if (u->type == 0x87) {
    CommitLine(r);
    c.packet = f.Data(2);
    c.packetLength = f.Clamp(2, static_cast<long>(f.Size()) - 2);
    if (extended)
      DecodeLapbFrmr128(c);
    else
      DecodeLapbFrmr8(c);
  }
  CommitLine(r);
}

void DecodeLapbFrmr8(LapbContext& c) {
  DisplayRecord* r = c.record;
  if (!FrmrFieldPresent(c, 3)) return;
  FrameReader info = PacketOf(c);
  BYTE i0 = info.U8(0), i1 = info.U8(1), i2 = info.U8(2);
  PutRecordFormat(r, "  Rejected Frame Control Field: ");
  if ((i0 & 1) == 0) {
    PutAddress(c, true);
    PutRecordFormat(r, " INFO P=%1d N(R)=%d N(S)=%d", (i0 >> 4) & 1, i0 >> 5, (i0 >> 1) & 7);
  } else if ((i0 & 3) == 1) {
    PutRecordFormat(r, "Address: %02Xh", FrameOf(c).U8(0));
    BYTE type = i0 & 0x0F;
    if (LPCSTR name = SupervisoryName(type)) {
      PutRecordFormat(r, " %s ", name);
      PutRecordFormat(r, type == 0x09 ? "  P/F=%1.1d   N(R)=%d" : "  P/F=%1.1d   N(R)=%d  ", (i0 >> 4) & 1, i0 >> 5);
    } else {
      PutRecordFormat(r, " Unknown Supervisory Frame: %02Xh", type);
    }
  } else {
    PutRejectedUnnumbered(c, i0);
  }
  CommitLine(r);
  if (i1 & 1) {
    PutRecordFormat(r, "  Warning: Bit 9 shall be set to 0");
    CommitLine(r);
  }
  PutRecordFormat(r, "  V(S)=%d   V(R)=%d   C/R=%1.1d", (i1 >> 1) & 7, i1 >> 5, (i1 >> 4) & 1);
  CommitLine(r);
  PutRecordFormat(r, "  W=%1.1d   X=%1.1d   Y=%1.1d   Z=%1.1d ", i2 & 1, (i2 >> 1) & 1, (i2 >> 2) & 1, (i2 >> 3) & 1);
  CommitLine(r);
  if (i2 & 0xF0) {
    PutRecordFormat(r, "  Warning: Bits 21 to 24 shall be set to 0: [%02Xh]", i2);
    CommitLine(r);
  }
}

void DecodeLapbFrmr128(LapbContext& c) {
  DisplayRecord* r = c.record;
  if (!FrmrFieldPresent(c, 5)) return;
  FrameReader info = PacketOf(c);
  BYTE i0 = info.U8(0), i1 = info.U8(1), i2 = info.U8(2), i3 = info.U8(3), i4 = info.U8(4);
  PutRecordFormat(r, "  Rejected Frame Control Field: ");
  if ((i0 & 1) == 0) {
    PutAddress(c, true);
    PutRecordFormat(r, " INFO P=%1d N(R)=%d N(S)=%d", i1 & 1, i1 >> 1, i0 >> 1);
  } else if ((i0 & 3) == 1) {
    IndentRecordLine(r, 4);
    PutRecordFormat(r, "Address: %02Xh", FrameOf(c).U8(0));
    BYTE type = i0 & 0x0F;
    if (LPCSTR name = SupervisoryName(type)) {
      PutRecordFormat(r, " %s", name);
      PutRecordFormat(r, " P/F=%1d N(R)=%d", i1 & 1, i1 >> 1);
    } else {
      PutRecordFormat(r, " Unknown Supervisory Frame: %02Xh", type);
    }
  } else {
    PutRejectedUnnumbered(c, i0);
  }
  CommitLine(r);
  if (i2 & 1) {
    PutRecordFormat(r, " Warning: Bit 17 shall be set to 0");
    CommitLine(r);
  }
  PutRecordFormat(r, " V(S)=%d V(R)=%d C/R=%1d", i2 >> 1, i3 >> 1, i3 & 1);
  CommitLine(r);
  PutRecordFormat(r, " W=%1d X=%1d Y=%1d Z=%1d", i4 & 1, (i4 >> 1) & 1, (i4 >> 2) & 1, (i4 >> 3) & 1);
  CommitLine(r);
  if (i4 & 0xF0) {
    PutRecordFormat(r, " Warning: Bits 37 to 40 shall be set to 0: [%02Xh]", i4);
    CommitLine(r);
  }
}
