// SDLC (modulo 8 and 128) and QLLC.
#include "decode/decoders.h"
#include "hdlc_control.h"
#include "lapb_context.h"

namespace {

const PairEntry kSdlcSupervisoryNames[] = {
    {0x00, "RR     "}, {0x04, "RNR    "}, {0x08, "REJ    "},
    PairTableEnd("SDLC S #%02xh"),
};

const PairEntry kSdlcUnnumberedNames[] = {
    {0x00, "UI     "}, {0x80, "SNRM   "}, {0x20, "UP     "}, {0xCC, "SNRME  "}, {0x60, "UA     "},
    {0x6C, "SABME  "}, {0xE0, "TEST   "}, {0xEC, "BCN    "}, {0x04, "SIM/RIM"}, {0x40, "DISC/RD"},
    {0x84, "FRMR   "}, {0xC4, "CFGR   "}, {0x0C, "DM     "}, {0xAC, "XID    "},
    PairTableEnd("SDLC U #%02xh"),
};

// Searched in order: 0x53 is always "QRD  ".
const PairEntry kQllcControlNames[] = {
    {0xF1, "QRR  "}, {0x93, "QSM  "}, {0x73, "QUA  "}, {0x97, "QFRMR"}, {0x1F, "QDM  "},
    {0x53, "QRD  "}, {0x53, "QDISC"}, {0xF3, "QTEST"}, {0xBF, "QXID "},
    PairTableEnd("QLLC #%02xh"),
};

bool IsExtendedSdlc(BYTE code) { return code >= PC_SDLC_EXT && code <= PC_SDLC_EXT_PRIMARY; }

// A frame that ends inside the fields its decoder reads.
void PutShortFrame(DisplayRecord* r, const FrameReader& f) {
  CommitLine(r);
  PutRecordFormat(r, "    Warning: Too short frame size: %u", static_cast<unsigned>(f.Size()));
  CommitLine(r);
  DumpIndented(r, f, 0, static_cast<long>(f.Size()), 1);
}

void DecodeSdlcFrmr(DisplayRecord* r, const FrameReader& f, bool extended) {
  FrameReader info = f.From(2);
  CommitLine(r);
  if (!info.Has(0, extended ? 5 : 3)) {
    PutRecordFormat(r, "    Warning: Too short FRMR information field: %u", static_cast<unsigned>(info.Size()));
    CommitLine(r);
    DumpIndented(r, info, 0, static_cast<long>(info.Size()), 1);
    return;
  }
  BYTE reason;
  if (extended) {
    PutRecordFormat(r, "    rejected command: %02x", info.U8(0) | info.U8(1) << 8);
    CommitLine(r);
    PutRecordFormat(r, "    current Ns count: %03d", info.U8(2) >> 1);
    CommitLine(r);
    PutRecordFormat(r, "    current Nr count: %03d", info.U8(3) >> 1);
    reason = info.U8(4);
  } else {
    PutRecordFormat(r, "    rejected command: %01x", info.U8(0));
    CommitLine(r);
    PutRecordFormat(r, "    current Ns count: %03d", (info.U8(1) & 0x0E) >> 1);
    CommitLine(r);
    PutRecordFormat(r, "    current Nr count: %03d", info.U8(1) >> 5);
    reason = info.U8(2);
  }
  PutRejectReasons(r, reason);
}

// Information field of a frame whose header and check sequence take
// overhead bytes; nothing when the frame holds no more than that.
long InformationLength(const FrameReader& f, long overhead) {
  long n = static_cast<long>(f.Size()) - overhead;
  return n > 0 ? n : 0;
}

}  // namespace

// The reason lines of a frame reject.
void PutRejectReasons(DisplayRecord* r, BYTE reason) {
  static constexpr LPCSTR kReasons[] = {
      "    Invalid or non implemented command",
      "    Prohibited information field received",
      "    Buffer overrun (information field in too long",
      "    received Nr count is invalid",
  };
  for (int bit = 0; bit < 4; ++bit) {
    if (reason & (1 << bit)) {
      CommitLine(r);
      PutRecordFormat(r, "%s", kReasons[bit]);
    }
  }
}

WORD DecodeSdlc(DisplayRecord* r, const BYTE* frame, WORD length) {
  FrameReader f(frame, length);
  BYTE code = GetProtocolCode();
  bool extended = IsExtendedSdlc(code);
  PutRecordFormat(r, "- SDLC");
  BYTE a = f.U8(0);
  HdlcControl k;
  if (!ReadHdlcControl(f, 1, extended, k)) {
    PutShortFrame(r, f);
    CommitLine(r);
    return length;
  }

  if (k.kind == HDLC_I) {
    PutRecordFormat(r, " DATA");
    CommitLine(r);
    if (a == 0)
      PutRecordFormat(r, "no station ");
    else if (a == 0xFF)
      PutRecordFormat(r, "broadcast ");
    else
      PutRecordFormat(r, "station %02X ", a);
    PutRecordFormat(r, "Nr=%03d Ns=%03d P/F=%d", k.nr, k.ns, k.pf);
    if (code != PC_SDLC && code != PC_SDLC_PRIMARY) {
      CommitLine(r);
      WORD header = static_cast<WORD>(1 + k.octets);
      DumpIndented(r, f, header, InformationLength(f, header + 2), 1);
    }
  } else if (k.kind == HDLC_S) {
    CommitLine(r);
    PutRecordFormat(r, "station %02X %s Nr=%03d P/F=%d", a, LookupName(k.supervisory, kSdlcSupervisoryNames), k.nr,
                    k.pf);
  } else {
    CommitLine(r);
    PutRecordFormat(r, "station %02X %s P/F=%d", a, LookupName(k.unnumbered, kSdlcUnnumberedNames), k.pf);
    switch (k.unnumbered) {
      case 0x00:
      case 0xAC:
      case 0xE0:
        CommitLine(r);
        if (length > 4)
          DumpIndented(r, f, 2, InformationLength(f, 4), 1);
        else
          PutRecordFormat(r, "no associated data");
        break;
      case 0x84:
        if (length > 4) DecodeSdlcFrmr(r, f, extended);
        break;
      case 0xC4:
        CommitLine(r);
        if (length > 4)
          PutRecordFormat(r, "configure command: %s", LookupName(f.U8(2), HdlcConfigureCommands, "SDLC CFGR #%02xh"));
        else
          PutRecordFormat(r, "no associated data");
        break;
      default:
        break;
    }
  }
  CommitLine(r);
  return length;
}

WORD DecodeQllc(DisplayRecord* record, const BYTE* frame, WORD length) {
  LapbContext c{};
  c.protocolCode = GetProtocolCode();
  c.characterSet = CurrentCharacterSet();
  c.record = record;
  c.frameLength = length;
  c.frame = frame;
  DecodeQllcFrame(c);
  return length;
}

WORD DecodeQllcFrame(LapbContext& context) {
  DisplayRecord* r = context.record;
  FrameReader f = FrameOf(context);
  PutRecordFormat(r, "- QLLC");
  CommitLine(r);
  if (!f.Has(0, 2)) {
    PutShortFrame(r, f);
    return CommitLine(r);
  }
  BYTE a = f.U8(0), c = f.U8(1);
  PutRecordFormat(r, "    %02xh: QLLC %s ", a, a == 0xFF ? "command" : "response");
  LPCSTR name = LookupName(c, kQllcControlNames);
  if (c == 0x97) {
    PutRecordFormat(r, "%s", name);
    CommitLine(r);
    if (f.Size() > 2) {
      bool qllcChannel = context.protocolCode == PC_QLLC;
      WORD reasonAt = qllcChannel ? 4 : 3;
      if (!f.Has(0, reasonAt + 1u)) {
        PutRecordFormat(r, "    Warning: Too short QFRMR information field: %u", static_cast<unsigned>(f.Size() - 2));
        CommitLine(r);
        DumpIndented(r, f, 2, static_cast<long>(f.Size()) - 2, 1);
        return CommitLine(r);
      }
      BYTE b3 = f.U8(3);
      if (qllcChannel) PutRecordFormat(r, "    rejected %s: %01x", (b3 & 0x10) ? "command" : "response", f.U8(2));
      CommitLine(r);
      PutRecordFormat(r, "    current Vs count: %03d", (b3 & 0x0E) >> 1);
      CommitLine(r);
      PutRecordFormat(r, "    current Vr count: %03d", b3 >> 5);
      PutRejectReasons(r, f.U8(reasonAt));
    }
  } else if (c == 0xBF || c == 0xF3) {
    PutRecordFormat(r, "%s", name);
    CommitLine(r);
    if (f.Size() > 2)
      DumpIndented(r, f, 2, static_cast<long>(f.Size()) - 2, 1);
    else
      PutRecordFormat(r, "no associated data");
  } else if (c == 0xF1 || c == 0x93 || c == 0x73 || c == 0x1F || c == 0x53) {
    PutRecordFormat(r, "%s", name);
  } else {
    PutRecordFormat(r, "(Unknown Control: %02xh)", c);
  }
  return CommitLine(r);
}
