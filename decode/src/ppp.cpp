// PPP frames: address, control and protocol fields, and the dispatch to the
// packet decoders.
#include "decode/ppp.h"

const PairEntry PppProtocolNames[] = {
    {0x0001, "Padding Protocol"},
    {0x0021, "Internet Protocol"},
    {0x0023, "OSI Network Layer"},
    {0x0025, "Xerox NS IDP"},
    {0x0027, "DECnet Phase IV"},
    {0x0029, "Appletalk"},
    {0x002B, "Novell IPX"},
    {0x002D, "Van Jacobson Compressed TCP/IP"},
    {0x002F, "Van Jacobson Uncompressed TCP/IP"},
    {0x0031, "Bridging PDU"},
    {0x0033, "Stream Protocol (ST-II)"},
    {0x0035, "Banyan Vines"},
    {0x0037, "Reserved (until 1993)"},
    {0x0039, "AppleTalk EDDP"},
    {0x003B, "AppleTalk SmartBuffered"},
    {0x003D, "Multi-Link [RFC1717]"},
    {0x003F, "NETBIOS Framing"},
    {0x0041, "Cisco Systems"},
    {0x0043, "Ascom Timeplex"},
    {0x0045, "Fujitsu Link Backup and Load Balancing (LBLB)"},
    {0x0047, "DCA Remote Lan"},
    {0x0049, "Serial Data Transport Protocol (PPP-SDTP)"},
    {0x004B, "SNA over 802.2"},
    {0x004D, "SNA"},
    {0x004F, "IP6 Header Compression"},
    {0x0051, "KNX Bridging Data"},
    {0x0053, "Encryption"},
    {0x0055, "Individual Link Encryption"},
    {0x006F, "Stampede Bridging"},
    {0x007D, "Reserved (Control Escape) [RFC1661]"},
    {0x007F, "Reserved (compression inefficient) [RFC1662]"},
    {0x00CF, "Reserved (PPP NLPID)"},
    {0x00FB, "Compression on single link in multilink group"},
    {0x00FD, "First choice compression"},
    {0x00FF, "Reserved (compression inefficient)"},
    {0x0201, "802.1d Hello Packets"},
    {0x0203, "Vorlan Source Routing BPDU"},
    {0x0205, "DEC LANBridge100 Spanning Tree"},
    {0x0207, "Cisco Discovery Protocol"},
    {0x0209, "Netcs Twin Routing"},
    {0x0231, "Luxcom"},
    {0x0233, "Sigma Network Systems"},
    {0x0235, "Apple Client Server Protocol"},
    {0x4001, "Cray Communications Control Protocol"},
    {0x4003, "CDPD Mobile Network Registration Protocol"},
    {0x4021, "Stacker LZS"},
    {0x8001, "Not Used - reserved [RFC1661]"},
    {0x8021, "Internet Protocol Control Protocol"},
    {0x8023, "OSI Network Layer Control Protocol"},
    {0x8025, "Xerox NS IDP Control Protocol"},
    {0x8027, "DECnet Phase IV Control Protocol"},
    {0x8029, "Appletalk Control Protocol"},
    {0x802B, "Novell IPX Control Protocol"},
    {0x802D, "Reserved"},
    {0x802F, "Reserved"},
    {0x8031, "Bridging NCP"},
    {0x8033, "Stream Protocol Control Protocol"},
    {0x8035, "Banyan Vines Control Protocol"},
    {0x8037, "Reserved till 1993"},
    {0x8039, "Reserved"},
    {0x803B, "Reserved"},
    {0x803D, "Multi-Link Control Protocol"},
    {0x803F, "NETBIOS Framing Control Protocol"},
    {0x8041, "Cisco Systems Control Protocol"},
    {0x8043, "Ascom Timeplex"},
    {0x8045, "Fujitsu LBLB Control Protocol"},
    {0x8047, "DCA Remote Lan Network Control Protocol (RLNCP)"},
    {0x8049, "Serial Data Control Protocol (PPP-SDCP)"},
    {0x804B, "SNA over 802.2 Control Protocol"},
    {0x804D, "SNA Control Protocol"},
    {0x804F, "IP6 Header Compression Control Protocol"},
    {0x8051, "KNX Bridging Control Protocol"},
    {0x8053, "Encryption Control Protocol"},
    {0x8055, "Individual Link Encryption Control Protocol"},
    {0x806F, "Stampede Bridging Control Protocol"},
    {0x807D, "Not Used - reserved [RFC1661]"},
    {0x80CF, "Not Used - reserved [RFC1661]"},
    {0x80FB, "compression on single link in multilink group control"},
    {0x80FD, "Compression Control Protocol"},
    {0x80FF, "Not used - reserved [RFC1661]"},
    {0x8207, "Cisco Discovery Protocol Control"},
    {0x8209, "Netcs Twin Routing"},
    {0x8235, "Apple Client Server Protocol Control"},
    {0xC021, "Link Control Protocol"},
    {0xC023, "Password Authentication Protocol"},
    {0xC025, "Link Quality Report"},
    {0xC027, "Shiva Password Authentication Protocol"},
    {0xC029, "CallBack Control Protocol (CBCP)"},
    {0xC081, "Container Control Protocol"},
    {0xC223, "Challenge Handshake Authentication Protocol"},
    {0xC225, "RSA Authentication Protocol"},
    {0xC26F, "Stampede Bridging Authorization Protocol"},
    {0xC281, "Proprietary Authentication Protocol"},
    {0xC283, "Proprietary Authentication Protocol"},
    {0xC481, "Proprietary Node ID Authentication Protocol"},
    PairTableEnd("Unrecognized PPP DLL Protocol #%04xh")};

namespace {

constexpr size_t kLqrPacketLength = 48;

void LengthOutsideFrame(const FrameReader& frame, size_t from, WORD indent) {
  PutString("Length outside of frame. Analysis stopped");
  EndLine(indent);
  if (frame.Remaining(from) > 0) DumpRawData(frame, from, static_cast<long>(frame.Remaining(from)));
}

void DecodeChapPacket(PppContext& context) {
  const FrameReader& f = context.frame;
  const size_t p = context.packet;
  const BYTE code = f.U8(p);
  const unsigned id = f.U8(p + 1), length = f.U16(p + 2);
  context.field = p + 4;
  switch (code) {
    case 1:
      PutFormat("CHAP Challenge Id: %u Length: %u", id, length);
      DecodeChap(context);
      break;
    case 2:
      PutFormat("CHAP Response Id: %u Length: %u", id, length);
      DecodeChap(context);
      break;
    case 3:
      PutFormat("CHAP Success Id: %u Length: %u", id, length);
      DecodeChapMessage(context);
      break;
    case 4:
      PutFormat("CHAP Failure Id: %u Length: %u", id, length);
      DecodeChapMessage(context);
      break;
    default:
      PutFormat("Unknown CHAP Code #%u", code);
      DumpRawData(f, p, static_cast<long>(f.Remaining(p)));
      break;
  }
}

}  // namespace

bool PppPacketHolds(const PppContext& context, size_t offset, size_t count) {
  if (context.frame.Has(offset, count)) return true;
  LengthOutsideFrame(context.frame, context.packet, 4);
  return false;
}

WORD DecodePpp(const BYTE* bytes, WORD length) {
  PppContext context;
  context.frameLength = length;
  context.frame = FrameReader(bytes, length);
  const FrameReader& f = context.frame;
  PutString("- PPP");

  size_t start = 2;
  if (!(f.Has(1) && f.U8(0) == 0xFF && f.U8(1) == 0x03)) {
    EndLine(2);
    PutString("Compressed Address-And-Control Field");
    start = 0;
  }
  if (!f.Has(start)) {
    EndLine(2);
    LengthOutsideFrame(f, 0, 2);
    EndLine(0);
    return length;
  }
  const BYTE first = f.U8(start);
  if (first & 1) {
    context.protocol = first;
    context.headerLength = static_cast<WORD>(start + 1);
    EndLine(2);
    PutString("Compressed Protocol Field");
  } else {
    if (!f.Has(start + 1)) {
      EndLine(2);
      LengthOutsideFrame(f, 0, 2);
      EndLine(0);
      return length;
    }
    context.protocol = f.U16(start);
    context.headerLength = static_cast<WORD>(start + 2);
  }
  EndLine(2);
  context.packet = context.headerLength;
  const long packetLength = static_cast<long>(length) - context.headerLength;

  switch (context.protocol) {
    case PPP_LCP:
    case PPP_IPCP:
    case PPP_IPXCP:
      DecodePppControlPacket(context);
      break;
    case PPP_PAP:
      if (PppPacketHolds(context, context.packet, 4)) DecodePap(context);
      break;
    case PPP_LQR:
      if (packetLength == static_cast<long>(kLqrPacketLength)) {
        DecodeLqr(context);
      } else {
        PutString("Warning: Invalid Link Quality Monitoring length: ");
        PutDecimal(static_cast<WORD>(packetLength));
        EndLine(4);
        DumpRawData(f, 0, length);
      }
      break;
    case PPP_SPAP:
      if (PppPacketHolds(context, context.packet, 4)) DecodeShivaPap(context);
      break;
    case PPP_CHAP:
      if (PppPacketHolds(context, context.packet, 4)) DecodeChapPacket(context);
      break;
    default:
      PutFormat("%s Length: %u", LookupName(context.protocol, PppProtocolNames),
                static_cast<unsigned>(packetLength));
      EndLine(2);
      DumpRawData(f, context.headerLength, packetLength);
      break;
  }
  EndLine(0);
  return length;
}
