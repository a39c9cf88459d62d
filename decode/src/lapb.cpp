// LAPB link layer (modulo 8 and 128): address, control field, frame reject;
// the information field of I frames goes to the X.25 packet decoder.
#include "decode/decoders.h"
#include "hdlc_control.h"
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

const PairEntry kSupervisoryNames[] = {
    {0x00, "RR"}, {0x04, "RNR"}, {0x08, "REJ"},
    PairTableEnd(),
};

// Unnumbered frames by their modifier bits: the name written after the
// address and whether the address is named as for a command.
struct UnnumberedType {
  BYTE modifier;
  LPCSTR text;   // as " %s=%1d" in the frame line
  LPCSTR name;   // as in a rejected control field
  bool command;
};
constexpr UnnumberedType kUnnumbered[] = {
    {0x0C, "DM F", " DM", false},  {0x2C, "SABM P", " SABM", true}, {0x40, "DISC P", " DISC", true},
    {0x60, "UA F", " UA", false},  {0x84, "FRMR F", " FRMR", false},
};
// SABME sets up a modulo 128 link; a modulo 8 link has no such frame.
constexpr UnnumberedType kSabme = {0x6C, "SABME P", " SABME", true};

const UnnumberedType* FindUnnumbered(BYTE modifier) {
  for (const UnnumberedType& u : kUnnumbered)
    if (u.modifier == modifier) return &u;
  return nullptr;
}

// The unnumbered type of a frame's own control octet on a link of the
// modulo.
const UnnumberedType* FindFrameUnnumbered(BYTE modifier, bool extended) {
  if (extended && modifier == kSabme.modifier) return &kSabme;
  return FindUnnumbered(modifier);
}

// A rejected unnumbered control octet (both moduli).
void PutRejectedUnnumbered(LapbContext& c, const HdlcControl& rejected) {
  const UnnumberedType* u = FindUnnumbered(rejected.unnumbered);
  if (!u) {
    PutRecordFormat(c.record, " Unknown Unnumbered Frame: %02Xh", rejected.first & 0xEF);
    return;
  }
  PutAddress(c, u->command);
  PutRecordFormat(c.record, "%s", u->name);
  PutRecordFormat(c.record, u->command ? " P=%1d" : " F=%1d", rejected.pf);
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
  HdlcControl k;
  if (!ReadHdlcControl(f, 1, extended, k)) {
    PutShortFrame(c);
    return;
  }
  WORD header = static_cast<WORD>(1 + k.octets);
  DisplayRecord* r = c.record;

  if (k.kind == HDLC_I) {
    PutAddress(c, true);
    PutRecordFormat(r, " INFO P=%1d N(R)=%d N(S)=%d", k.pf, k.nr, k.ns);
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

  if (k.kind == HDLC_S) {
    IndentRecordLine(r, 4);
    PutRecordFormat(r, "Address: %02Xh", f.U8(0));
    if (LPCSTR name = FindName(k.supervisory, kSupervisoryNames)) {
      PutRecordFormat(r, " %s P/F=%1d N(R)=%d", name, k.pf, k.nr);
    } else {
      PutRecordFormat(r, " Unknown Supervisory Frame (Control field=%02Xh)", k.first);
      CommitLine(r);
      if (f.Size() > header) DumpIndented(r, f, header, static_cast<long>(f.Size()) - header, 1);
    }
    CommitLine(r);
    return;
  }

  // U frame: one control octet in both moduli.
  const UnnumberedType* u = FindFrameUnnumbered(k.unnumbered, extended);
  if (!u) {
    PutRecordFormat(r, " Unknown Unnumbered Frame (Control field=%02Xh)", k.first);
    CommitLine(r);
    if (f.Size() > 2) DumpIndented(r, f, 2, static_cast<long>(f.Size()) - 2, 1);
    CommitLine(r);
    return;
  }
  PutAddress(c, u->command);
  PutRecordFormat(r, " %s=%1d", u->text, k.pf);
  if (u->modifier == 0x84) {  // FRMR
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
  BYTE i1 = info.U8(1), i2 = info.U8(2);
  HdlcControl rejected;
  ReadHdlcControl(info, 0, false, rejected);
  PutRecordFormat(r, "  Rejected Frame Control Field: ");
  if (rejected.kind == HDLC_I) {
    PutAddress(c, true);
    PutRecordFormat(r, " INFO P=%1d N(R)=%d N(S)=%d", rejected.pf, rejected.nr, rejected.ns);
  } else if (rejected.kind == HDLC_S) {
    PutRecordFormat(r, "Address: %02Xh", FrameOf(c).U8(0));
    if (LPCSTR name = FindName(rejected.supervisory, kSupervisoryNames)) {
      PutRecordFormat(r, " %s ", name);
      PutRecordFormat(r, rejected.supervisory == 0x08 ? "  P/F=%1.1d   N(R)=%d" : "  P/F=%1.1d   N(R)=%d  ",
                      rejected.pf, rejected.nr);
    } else {
      PutRecordFormat(r, " Unknown Supervisory Frame: %02Xh", rejected.first & 0x0F);
    }
  } else {
    PutRejectedUnnumbered(c, rejected);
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
  BYTE i2 = info.U8(2), i3 = info.U8(3), i4 = info.U8(4);
  HdlcControl rejected;
  ReadHdlcControl(info, 0, true, rejected);
  PutRecordFormat(r, "  Rejected Frame Control Field: ");
  if (rejected.kind == HDLC_I) {
    PutAddress(c, true);
    PutRecordFormat(r, " INFO P=%1d N(R)=%d N(S)=%d", rejected.pf, rejected.nr, rejected.ns);
  } else if (rejected.kind == HDLC_S) {
    IndentRecordLine(r, 4);
    PutRecordFormat(r, "Address: %02Xh", FrameOf(c).U8(0));
    if (LPCSTR name = FindName(rejected.supervisory, kSupervisoryNames)) {
      PutRecordFormat(r, " %s", name);
      PutRecordFormat(r, " P/F=%1d N(R)=%d", rejected.pf, rejected.nr);
    } else {
      PutRecordFormat(r, " Unknown Supervisory Frame: %02Xh", rejected.first & 0x0F);
    }
  } else {
    PutRejectedUnnumbered(c, rejected);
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
