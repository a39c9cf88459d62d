// Frame Relay: Q.922 address, multiprotocol encapsulation on user DLCIs,
// LAPF with Q.933 signalling and link management on DLCI 0.
#include "decode/decoders.h"
#include "hdlc_control.h"
#include "lapb_context.h"

namespace {

struct FrameRelayContext {
  BYTE protocolCode;  // 13; 15 in the copy handed to the LAPF decoders
  BYTE characterSet;
  DisplayRecord* record;
  WORD frameLength;
  const BYTE* frame;
  const BYTE* data;   // first byte after the address
  WORD remaining;     // frame length; in the LAPF copy, less the address
  BYTE addressLength;
  DWORD dlci;
  BYTE cr, fecn, becn, de;
  BYTE dlCoreFlag;    // 3 when the last address octet carries DL-CORE control
  BYTE dlCore;
};

const PairEntry kNlpidNames[] = {
    {0x08, "Q933"}, {0x80, "SNAP"}, {0x81, "CLNP"}, {0x82, "ESIS"}, {0x83, "ISIS"}, {0xCC, "IP"}, {0xCF, "PPP"},
    PairTableEnd("NLPID #%02xh"),
};

const PairEntry kBridgedPids[] = {
    {0x0001, "Ethernet w/ FCS "}, {0x0002, "802.4 w/ FCS"},    {0x0003, "802.5 w/ FCS"},
    {0x0004, "FDDI w/ FCS"},      {0x0007, "Ethernet w/o FCS"}, {0x0008, "802.4 w/o FCS"},
    {0x0009, "802.5 w/o FCS"},    {0x000A, "FDDI w/o FCS"},    {0x000B, "802.6 w/o FCS"},
    {0x000E, "BPDU"},
    PairTableEnd("PID #%04xh"),
};

const PairEntry kEthertypes[] = {
    {0x0800, "IP"}, {0x8137, "IPX"}, {0x0806, "ARP"},
    PairTableEnd("PID #%04xh"),
};

const PairEntry kLapfSupervisory[] = {
    {0x00, "RR"}, {0x04, "RNR"}, {0x08, "REJ"},
    PairTableEnd("LAPF #%02xh"),
};

const PairEntry kLapfCommands[] = {
    {0x00, "UI"},  {0x20, "UP"},   {0x80, "SNRM"}, {0xCC, "SNRME"}, {0x6C, "SABME"}, {0x40, "DISC"}, {0x04, "SIM"},
    {0x60, "UA"},  {0xE0, "TEST"}, {0x84, "FRMR"}, {0x0C, "DM"},    {0xEC, "BCN"},   {0xC4, "CFGR"}, {0xAC, "XID"},
    PairTableEnd("Cmd #%02xh"),
};

const PairEntry kLapfResponses[] = {
    {0x00, "UI"},   {0x60, "UA"}, {0x04, "RIM"},  {0x0C, "DM"},   {0x84, "FRMR"},
    {0xAC, "XID"},  {0xE0, "TEST"}, {0x40, "RD"}, {0xC4, "CFGR"}, {0xEC, "BCN"},
    PairTableEnd("Rsp #%02xh"),
};

const PairEntry kQ933MessageTypes[] = {
    {0x00, "Escape           "}, {0x01, "Alerting         "}, {0x02, "Call proceeding  "},
    {0x07, "Connect          "}, {0x0F, "Cnct ack         "}, {0x03, "Progress         "},
    {0x05, "Setup            "}, {0x45, "Deconnection     "}, {0x4D, "Release          "},
    {0x5A, "Release complete "}, {0x60, "Segment          "}, {0x7D, "Status           "},
    {0x75, "Status enquiry   "},
    PairTableEnd("Q.933 #%02xh"),
};

const PairEntry kQ933Elements[] = {
    {0x80, "Reserved         "}, {0x90, "Shift            "}, {0xD0, "Repeat ind       "},
    {0x00, "Segmented message"}, {0x04, "Bearer capability"}, {0x08, "Cause            "},
    {0x14, "Call state       "}, {0x18, "Channel ID       "}, {0x19, "DLCI             "},
    {0x1E, "Progress ind     "}, {0x20, "NW spec.facil.   "}, {0x28, "Display          "},
    {0x42, "End-to-end delay "}, {0x44, "Bin params (L3)  "}, {0x48, "Core params(L2)  "},
    {0x49, "Prot params(L2)  "}, {0x4C, "Connected addr   "}, {0x4D, "Connected subaddr"},
    {0x50, "X213 priority    "}, {0x51, "Report type      "}, {0x01, "Report type      "},
    {0x53, "Lnk integrity chk"}, {0x03, "Lnk integrity chk"}, {0x57, "PVC Status       "},
    {0x07, "PVC Status       "}, {0x6C, "Calling addr     "}, {0x6D, "Calling subaddr  "},
    {0x70, "Called addr      "}, {0x71, "Called subaddr   "}, {0x78, "Transit NW select"},
    {0x7C, "Low  layer comp. "}, {0x7D, "High layer comp. "}, {0x7E, "User-user        "},
    {0x7F, "Extension escape "},
    PairTableEnd("Q.933 EI #%02xh    "),
};

const PairEntry kReportTypes[] = {
    {0x00, "Complete Status"}, {0x01, "Link Integrity"}, {0x02, "Individual Status"},
    PairTableEnd("Q.933 Rapport #%02xh"),
};

FrameReader FrameOf(const FrameRelayContext& c) { return FrameReader(c.frame, c.frameLength); }

// Decodes the Q.922 address; false when the frame ends inside it.
bool DecodeAddressFields(FrameRelayContext& c) {
  FrameReader f = FrameOf(c);
  if (!f.Has(0, 2)) return false;
  BYTE o1 = f.U8(0), o2 = f.U8(1);
  c.dlci = (o1 >> 2) << 4 | o2 >> 4;
  c.cr = (o1 >> 1) & 1;
  c.fecn = (o2 >> 3) & 1;
  c.becn = (o2 >> 2) & 1;
  c.de = (o2 >> 1) & 1;
  c.addressLength = 2;
  if (!(o2 & 1)) {
    BYTE o3;
    if (!f.Get8(2, o3)) return false;
    if (o3 & 1) {  // three octets
      c.addressLength = 3;
      if (o3 & 2) {
        c.dlCoreFlag = 3;
        c.dlCore = o3 >> 2;
      } else {
        c.dlci = c.dlci << 6 | o3 >> 2;
      }
    } else {
      BYTE o4;
      if (!f.Get8(3, o4)) return false;
      c.addressLength = 4;
      c.dlci = c.dlci << 7 | o3 >> 1;
      if (o4 & 2) {
        c.dlCoreFlag = 3;
        c.dlCore = o4 >> 2;
      } else {
        c.dlci = c.dlci << 6 | o4 >> 2;
      }
    }
  }
  c.data = f.Data(c.addressLength);
  return true;
}

void DumpFrom(const FrameRelayContext& c, size_t offset) {
  FrameReader f = FrameOf(c);
  DumpIndented(c.record, f, offset, static_cast<long>(f.Size()) - static_cast<long>(offset), 1);
}

void DecodeRfc1490(FrameRelayContext& c) {
  DisplayRecord* r = c.record;
  FrameReader f = FrameOf(c);
  size_t q = c.addressLength;
  if (f.U8(q) != 0x03 || !f.Has(q)) {
    CommitLine(r);
    DumpFrom(c, 0);
    return;
  }
  PutRecordString(r, " RFC1490 UI");
  size_t at = q + 1;
  if (f.Has(at) && f.U8(at) == 0) ++at;  // padding octet
  BYTE nlpid;
  if (!f.Get8(at, nlpid)) {
    CommitLine(r);
    DumpFrom(c, q);
    return;
  }
  auto title = [&](LPCSTR before, LPCSTR name, LPCSTR after) {
    CommitLine(r);
    IndentRecordLine(r, 4);
    PutRecordString(r, before);
    PutRecordString(r, name);
    PutRecordString(r, after);
    CommitLine(r);
  };
  switch (nlpid) {
    case 0x08:
    case 0x81:
    case 0x82:
    case 0x83:
    case 0xCC:
    case 0xCF:
      title("", LookupName(nlpid, kNlpidNames), " routed frame");
      DumpFrom(c, at + 1);
      return;
    case 0x80:
      break;
    default:
      CommitLine(r);
      DumpFrom(c, at);
      return;
  }
  // SNAP: OUI and PID.
  if (!f.Has(at, 6)) {
    CommitLine(r);
    DumpFrom(c, at);
    return;
  }
  DWORD oui = f.U8(at + 1) << 16 | f.U16(at + 2);
  WORD pid = f.U16(at + 4);
  if (oui == 0x000000) {
    title("Ethertype ", LookupName(pid, kEthertypes), " routed frame");
    DumpFrom(c, at + 6);
  } else if (oui == 0x0080C2) {
    title("", LookupName(pid, kBridgedPids), " bridged frame");
    if ((pid == 0x0001 || pid == 0x0007) && f.Has(at + 6, 6)) {
      IndentRecordLine(r, 4);
      PutRecordFormat(r, "MAC dest addr: %02x%02x%02x%02x%02x%02x", f.U8(at + 6), f.U8(at + 7), f.U8(at + 8),
                      f.U8(at + 9), f.U8(at + 10), f.U8(at + 11));
      DumpFrom(c, at + 12);
    } else {
      DumpFrom(c, at + 6);
    }
  } else {
    CommitLine(r);
    DumpFrom(c, at + 4);
  }
}

// The DLCI of a PVC status element from its value octets other than the
// status octet; false when they do not hold it.
bool PvcDlci(const FrameReader& v, DWORD& dlci) {
  if (!v.Has(0, 2)) return false;
  dlci = (v.U8(0) & 0x3F) << 4 | ((v.U8(1) >> 3) & 0x0F);
  if (v.U8(1) & 0x80) return true;
  BYTE o3, o4;
  if (!v.Get8(2, o3)) return false;
  if (o3 & 0x80) {
    dlci = dlci << 6 | ((o3 >> 1) & 0x3F);
    return true;
  }
  if (!v.Get8(3, o4)) return false;
  dlci = (dlci << 7 | (o3 & 0x7F)) << 6 | ((o4 >> 1) & 0x3F);
  return true;
}

// Walks the information elements from start up to the message end (both
// offsets in the frame).
void WalkElements(const FrameRelayContext& c, long start, long messageEnd, bool ui) {
  DisplayRecord* r = c.record;
  FrameReader f = FrameOf(c);
  long at = start;
  while (at < messageEnd) {
    CommitLine(r);
    BYTE id = f.U8(at);
    if (id & 0x80) {
      PutRecordString(r, "    ");
      PutRecordString(r, LookupName(id & 0xF0, kQ933Elements));
      ++at;
      continue;
    }
    BYTE n = f.U8(at + 1);
    PutRecordString(r, "    ");
    PutRecordString(r, LookupName(id, kQ933Elements));
    PutRecordString(r, " (");
    PutRecordDecimal(r, n, 3, ' ');
    PutRecordString(r, " bytes): ");
    if (at + 1 >= messageEnd || at + n > messageEnd) {
      PutLengthError(r);
      return;
    }
    FrameReader value = f.Sub(at + 2, n);
    bool reportType = id == 0x51 || (ui && id == 0x01);
    bool integrity = id == 0x53 || (ui && id == 0x03);
    bool pvcStatus = id == 0x57 || (ui && id == 0x07);
    DWORD dlci = 0;
    if (reportType && n >= 1) {
      PutRecordString(r, LookupName(value.U8(0), kReportTypes));
    } else if (integrity && n >= 2) {
      PutRecordString(r, "Ns=");
      PutRecordDecimal(r, value.U8(0), 3, '0');
      PutRecordString(r, ", Nr=");
      PutRecordDecimal(r, value.U8(1), 3, '0');
    } else if (pvcStatus && PvcDlci(value.Sub(0, n - 1), dlci)) {
      BYTE status = value.U8(n - 1);
      LPCSTR isNew = (status & 0x08) ? "new" : "already present";
      LPCSTR active = (status & 0x02) ? "active" : "inactive";
      if (ui) {
        PutRecordString(r, "PVC #");
        PutRecordDecimal(r, dlci, 0, ' ');
        PutRecordString(r, ", ");
        PutRecordString(r, isNew);
        PutRecordString(r, " and ");
        PutRecordString(r, active);
      } else {
        PutRecordFormat(r, "PVC %s #%u, %s et %s", (value.U8(0) & 0x80) ? "exclusively" : "preferred", dlci, isNew,
                        active);
      }
    } else {
      DumpFrameData(r, value, 0, n);
    }
    at += n + 2;
  }
}

void DecodeLapfUnnumbered(const FrameRelayContext& c, const HdlcControl& k) {
  DisplayRecord* r = c.record;
  FrameReader f = FrameOf(c);
  long ctl = c.addressLength;
  BYTE type = k.unnumbered;
  long info = static_cast<long>(c.remaining) - 3;  // bytes after the control octet, check sequence excluded
  PutRecordString(r, " LAPF ");
  PutRecordString(r, LookupName(type, c.cr ? kLapfResponses : kLapfCommands));
  PutRecordString(r, " P/F=");
  PutRecordDecimal(r, k.pf, 0, ' ');
  switch (type) {
    case 0x00:
      CommitLine(r);
      if (info < 1) {
        PutRecordFormat(r, "    no associated data");
        return;
      }
      PutRecordFormat(r, "    Call reference   : %02xh (%s)", f.U8(ctl + 2), f.U8(ctl + 2) == 0 ? "PVC" : "SVC");
      CommitLine(r);
      PutRecordString(r, "    ");
      PutRecordString(r, LookupName(f.U8(ctl + 3), kQ933MessageTypes));
      WalkElements(c, ctl + 4, static_cast<long>(f.Size()) - 2, true);
      return;
    case 0x84:
      CommitLine(r);
      if (info < 5) {
        PutRecordFormat(r, "    Warning: Too short FRMR information field: %ld", info < 0 ? 0L : info);
        CommitLine(r);
        DumpIndented(r, f, ctl + 1, info, 1);
        return;
      }
      PutRecordFormat(r, "    rejected command: %04x", f.U8(ctl + 1) | f.U8(ctl + 2) << 8);
      CommitLine(r);
      PutRecordFormat(r, "    current Ns count: %03d", f.U8(ctl + 3) >> 1);
      CommitLine(r);
      PutRecordFormat(r, "    current Nr count: %03d", f.U8(ctl + 4) >> 1);
      PutRejectReasons(r, f.U8(ctl + 5));
      return;
    case 0xAC:
    case 0xE0:
      CommitLine(r);
      if (info >= 0)
        DumpIndented(r, f, ctl + 1, info, 1);
      else
        PutRecordFormat(r, "no associated data");
      return;
    case 0xC4:
      CommitLine(r);
      if (info >= 0)
        PutRecordFormat(r, "configure command: %s", LookupName(f.U8(ctl + 1), HdlcConfigureCommands, "CFGR #%02xh"));
      else
        PutRecordFormat(r, "configure command: no associated data");
      return;
    default:
      return;
  }
}

void DecodeLapfQ933(const FrameRelayContext& c) {
  DisplayRecord* r = c.record;
  FrameReader f = FrameOf(c);
  long ctl = c.addressLength;
  long length = c.remaining;
  HdlcControl k;
  if (!ReadHdlcControl(f, ctl, true, k)) {
    CommitLine(r);
    PutRecordFormat(r, "    Warning: Too short frame size: %u", c.frameLength);
    CommitLine(r);
    DumpFrom(c, 0);
    return;
  }
  if (k.kind == HDLC_U) {
    DecodeLapfUnnumbered(c, k);
    return;
  }
  if (k.kind == HDLC_I) {
    PutRecordFormat(r, " DATA");
    CommitLine(r);
    PutRecordFormat(r, "Nr=%03d, Ns=%03d, P/F=%d", k.nr, k.ns, k.pf);
    CommitLine(r);
    if (length <= 4) {
      PutRecordFormat(r, "    no associated data");
      return;
    }
    // The protocol discriminator, the call reference (its length in the low
    // four bits of its first octet), then the message type.
    long reference = ctl + 3;
    long type = reference + 1 + (f.U8(reference) & 0x0F);
    PutRecordFormat(r, "    message type: ");
    if (!f.Has(type)) {
      PutLengthError(r);
      return;
    }
    PutRecordString(r, LookupName(f.U8(type), kQ933MessageTypes));
    CommitLine(r);
    PutRecordFormat(r, "    disc. + call ref:");
    for (long at = ctl + 2; at < type; ++at) PutRecordFormat(r, " %02x", f.U8(at));
    WalkElements(c, type + 1, static_cast<long>(f.Size()) - 2, false);
    return;
  }
  CommitLine(r);
  PutRecordFormat(r, "%s with Nr=%03d, Ns=%03d, P/F=%d", LookupName(k.supervisory, kLapfSupervisory), k.nr, 0, k.pf);
}

void DecodeQ922Address(FrameRelayContext& c) {
  DisplayRecord* r = c.record;
  PutRecordString(r, "- Frame Relay");
  CommitLine(r);
  if (!DecodeAddressFields(c)) {
    PutRecordFormat(r, "    Warning: Too short frame size: %u", c.frameLength);
    CommitLine(r);
    DumpFrom(c, 0);
    CommitLine(r);
    return;
  }
  // The busiest line, written straight: the four flags are single bits.
  PutRecordString(r, "dlci=");
  PutRecordDecimal(r, c.dlci, 4, '0');
  char flags[] = " becn=0 fecn=0 de=0 c/r=0";
  flags[6] += c.becn;
  flags[13] += c.fecn;
  flags[18] += c.de;
  flags[24] += c.cr;
  PutRecordText(r, flags, sizeof flags - 1);
  if (c.dlCoreFlag == 3) PutRecordFormat(r, " dl-core=%d", c.dlCore);
  if (c.dlci == 0) {
    FrameRelayContext lapf = c;
    lapf.protocolCode = 15;
    lapf.remaining = static_cast<WORD>(c.frameLength - c.addressLength);
    DecodeLapfQ933(lapf);
  } else {
    DecodeRfc1490(c);
  }
  CommitLine(r);
}

}  // namespace

WORD DecodeFrameRelay(DisplayRecord* record, const BYTE* frame, WORD length) {
  FrameRelayContext c{};
  c.protocolCode = PC_FRAME_RELAY;
  c.characterSet = GetDumpTable() == EbcdicDisplayTable ? 1 : 0;
  c.record = record;
  c.frameLength = length;
  c.frame = frame;
  c.data = frame;
  c.remaining = length;
  DecodeQ922Address(c);
  return length;
}
