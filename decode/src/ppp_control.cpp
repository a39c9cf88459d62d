// LCP, IPCP and IPXCP packets with their options; PAP, SPAP, CHAP and LQR.
#include <initializer_list>

#include "decode/ppp.h"

namespace {

const PairEntry kNetworkControlNames[] = {
    {PPP_IPCP, "IPCP"}, {PPP_IPXCP, "IPXCP"},
    PairTableEnd(),
};

// The short name of a control protocol: LCP unless a network control one.
const char* ShortName(WORD protocol) {
  LPCSTR name = FindName(protocol, kNetworkControlNames);
  return name ? name : "LCP";
}

const PairEntry kFcsAlternatives[] = {
    {1, "Null FCS"}, {2, "CCITT 16-bit FCS"}, {3, "CCITT 32-bit FCS"},
    PairTableEnd("Unknown Option %u"),
};

// LCP options shown by name with their value dumped.
const PairEntry kDumpedLcpOptions[] = {
    {11, "Numbered-Mode"},
    {12, "Multi-Link-Procedure"},
    {14, "Connect-Time"},
    {16, "Nominal-Data-Encapsulation"},
    {17, "Multilink-MRRU [RFC1717]"},
    {18, "Multilink-Short-Sequence-Number-Header [RFC1717]"},
    {19, "Multilink-Endpoint-Discriminator [RFC1717]"},
    {20, "Proprietary"},
    {21, "DCE-Identifier"},
    PairTableEnd(),
};

const PairEntry kIpxCompressionProtocols[] = {
    {0x0002, "Telebit Compressed IPX"}, {0x0235, "Shiva Compressed NCP/IPX"},
    PairTableEnd(),
};

const PairEntry kIpxRoutingProtocols[] = {
    {0, "No routing Prot required"}, {1, "RESERVED"}, {2, "NOVELL RIP/SAP required"}, {4, "NOVELL NLSP required"},
    PairTableEnd(),
};

// A dump of count bytes of the option from offset (cut at the option's end).
void DumpOption(const FrameReader& option, size_t offset, int count) { DumpRawData(option, offset, count); }

int OptionLength(const FrameReader& option) { return static_cast<int>(option.Size()); }

// ----- LCP options

void LcpBadLength(const FrameReader& o, const char* warning) {
  PutFormat(warning, OptionLength(o));
  EndLine(6);
  DumpOption(o, 2, OptionLength(o) - 2);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

void LcpMru(PppContext&, const FrameReader& o) {
  if (OptionLength(o) == 4) PutFormat("MRU: %u", o.U16(2));
  else LcpBadLength(o, "Warning: Invalid MRU Length %d MRU: ");
}

void LcpAccm(PppContext&, const FrameReader& o) {
  if (OptionLength(o) == 6)
    PutFormat("Async-Control-Character-Map: %02X %02X %02X %02X", o.U8(2), o.U8(3), o.U8(4), o.U8(5));
  else
    LcpBadLength(o, "Warning: Invalid Async-Control-Character-Map Length %d Field Value: ");
}

void LcpAuthentication(PppContext&, const FrameReader& o) {
  const int n = OptionLength(o);
  const WORD protocol = o.U16(2);
  PutString("Authentication-Prot: ");
  switch (protocol) {
    case PPP_PAP:
      PutString("PAP");
      if (n != 4) {
        EndLine(6);
        PutFormat("Warning: Invalid PAP Length %d Field Value:", n);
        EndLine(6);
        DumpOption(o, 2, n - 4);
      }
      break;
    case PPP_SPAP:
      PutString("Shiva PAP");
      EndLine(6);
      DumpOption(o, 4, n - 4);
      break;
    case PPP_CHAP:
      PutString("CHAP");
      if (n != 5) {
        EndLine(6);
        PutFormat("Warning: Invalid CHAP Length %d Field Value:", n);
        EndLine(6);
        DumpOption(o, 2, n - 5);
      } else if (o.U8(4) == 5) {
        PutString("(Algorithm MD5)");
      }
      break;
    default:
      PutFormat("%04Xh (Unknown)", protocol);
      EndLine(6);
      DumpOption(o, 4, n - 4);
      break;
  }
}

void LcpQuality(PppContext&, const FrameReader& o) {
  const WORD protocol = o.U16(2);
  if (OptionLength(o) != 8) {
    LcpBadLength(o, "Warning: Invalid Quality-Prot Length %d Field Value:");
  } else if (protocol != PPP_LQR) {
    PutFormat("Unknown Quality-Prot Option: %04Xh", protocol);
    EndLine(6);
    DumpOption(o, 4, OptionLength(o) - 4);
  } else {
    PutFormat("Quality-Prot LQR Reporting Period: %lu", static_cast<unsigned long>(o.U32(4)));
  }
}

void LcpMagic(PppContext&, const FrameReader& o) {
  if (OptionLength(o) == 6) PutFormat("Magic-Number: %02X%02X%02X%02X", o.U8(2), o.U8(3), o.U8(4), o.U8(5));
  else LcpBadLength(o, "Warning: Invalid Magic-Number Length %d Field Value:");
}

void LcpReserved(PppContext&, const FrameReader& o) {
  PutString("Reserved LCP Code Option: ");
  PutDecimal(o.U8(0));
  EndLine(6);
  DumpOption(o, 2, OptionLength(o) - 2);
}

// An option that is only a flag (length 2).
template <const char* Name, const char* Warning>
void LcpFlag(PppContext&, const FrameReader& o) {
  if (OptionLength(o) == 2) PutString(Name);
  else LcpBadLength(o, Warning);
}

constexpr char kPfc[] = "Prot-Field-Compression";
constexpr char kPfcBad[] = "Warning: Invalid Prot-Field-Compression Length %d Field Value:";
constexpr char kAcfc[] = "Address-and-Control-Field-Compression";
constexpr char kAcfcBad[] = "Warning: Invalid Address-and-Control-Field-Compression Length %d Field Value:";
constexpr char kCompound[] = "Compound-Frames";
constexpr char kCompoundBad[] = "Warning: Invalid Compound-Frames Length %d Field Value:";

void LcpFcsAlternatives(PppContext&, const FrameReader& o) {
  if (OptionLength(o) != 3) {
    LcpBadLength(o, "Warning: Invalid FCS lternatives Length %d Field Value:");
    return;
  }
  PutString("FCS-Alternatives Option: ");
  PutName(o.U8(2), kFcsAlternatives);
}

void LcpPadding(PppContext&, const FrameReader& o) {
  if (OptionLength(o) == 3) PutFormat("Self-Describing-Padding Maximum: %u", o.U8(2));
  else LcpBadLength(o, "Warning: Invalid Self-Describing-Padding Length %d Field Value:");
}

void LcpNamed(PppContext&, const FrameReader& o) {
  LPCSTR name = FindName(o.U8(0), kDumpedLcpOptions);
  PutString(name ? name : "");
  PutFormat(" Length: %d", OptionLength(o) - 2);
  EndLine(6);
  DumpOption(o, 2, OptionLength(o) - 2);
}

void LcpCallback(PppContext&, const FrameReader& o) {
  static const char* const kOperations[] = {"Location is determined by user authentication",
                                            "Dialing string",
                                            "Location identifier",
                                            "E.164 number",
                                            "Distinguished name",
                                            "Unassigned",
                                            "Location is determined during CBCP negotiation"};
  const BYTE operation = o.U8(2);
  PutString("Callback: ");
  if (operation < 7) PutString(kOperations[operation]);
  else PutFormat("Unknown operation %u", operation);
  if (OptionLength(o) >= 4) {
    EndLine(6);
    PutString("Message:");
    EndLine(6);
    DumpOption(o, 3, OptionLength(o) - 3);
  }
}

#pragma GCC diagnostic pop

// ----- IPCP and IPXCP options

void NcpBadLength(const FrameReader& o, const char* text) {
  PutString(text);
  PutDecimal(static_cast<WORD>(OptionLength(o)));
  EndLine(8);
  DumpOption(o, 0, OptionLength(o));
}

void PutDotted(const FrameReader& o, size_t at) {
  for (size_t i = 0; i < 4; ++i) {
    if (i) PutChar('.');
    PutDecimal(o.U8(at + i));
  }
}

void DecodeIpcpOption(const FrameReader& o) {
  const int n = OptionLength(o);
  switch (o.U8(0)) {
    case 1:
      PutString("IP-Addresses: ");
      if (n < 10) {
        PutFormat("Warning: Invalid option length %d:", n);
        EndLine(6);
        DumpOption(o, 0, n);
      } else {
        EndLine(8);
        PutString("Source: ");
        PutDotted(o, 2);
        EndLine(8);
        PutString("Destination: ");
        PutDotted(o, 6);
      }
      break;
    case 2:
      if (n != 6) {
        NcpBadLength(o, "Warning: Invalid IP-Compression-Prot Length: ");
        break;
      }
      if (o.U16(2) == 0x002D) PutString("IP-Compression-Prot: Van Jacobson Compressed TCP/IP");
      EndLine(8);
      PutString("Max-Slot-Id : ");
      PutDecimal(o.U8(4));
      EndLine(8);
      PutString("Comp-Slot-Id: ");
      if (o.U8(5) == 0) {
        PutString("The slot identifier must not be compressed");
      } else if (o.U8(5) == 1) {
        PutString("The slot identifier may be compressed");
      } else {
        PutDecimal(o.U8(5));
        PutString("(Unknown)");
      }
      break;
    case 3:
      if (n == 6) {
        PutString("IP-Address: ");
        PutDotted(o, 2);
      } else {
        NcpBadLength(o, "Warning: Invalid IP-Address Length: ");
      }
      break;
    default:
      PutString("Unknown IPCP Code option: ");
      PutDecimal(o.U8(0));
      EndLine(8);
      DumpOption(o, 0, n);
      break;
  }
}

void PutIpxProtocol(const FrameReader& o, WORD protocol, const char* name) {
  if (name) {
    PutString(name);
  } else {
    PutHexByte(static_cast<BYTE>(protocol >> 8));
    PutHexByte(static_cast<BYTE>(protocol));
    PutString("h (Unknown)");
  }
  if (OptionLength(o) != 4) {
    EndLine(6);
    PutString("Data: ");
    DumpOption(o, 4, OptionLength(o) - 4);
  }
}

void DecodeIpxcpOption(const FrameReader& o) {
  const int n = OptionLength(o);
  const WORD protocol = o.U16(2);
  switch (o.U8(0)) {
    case 1:
      if (n == 6) {
        PutString("IPX-Network-Number: ");
        DumpOption(o, 2, 4);
      } else {
        NcpBadLength(o, "Warning: Invalid IPX-Network-Number Length: ");
      }
      break;
    case 2:
      if (n == 8) {
        PutString("IPX-Node-Number: ");
        DumpOption(o, 2, 6);
      } else {
        NcpBadLength(o, "Warning: Invalid IPX-Node-Number Length: ");
      }
      break;
    case 3:
      PutString("IPX-Compression-Prot: ");
      PutIpxProtocol(o, protocol, FindName(protocol, kIpxCompressionProtocols));
      break;
    case 4: {
      PutString("IPX-Routing-Prot: ");
      PutIpxProtocol(o, protocol, FindName(protocol, kIpxRoutingProtocols));
      break;
    }
    case 5:
      PutString("IPX-Router-Name:");
      DumpOption(o, 2, n - 2);
      break;
    case 6:
      if (n == 2) {
        PutString("IPX-Configuration-Complete: ");
        DumpOption(o, 2, 0);
      } else {
        NcpBadLength(o, "Warning: Invalid IPX-Configuration-Complete Length: ");
      }
      break;
    default:
      PutString("Unknown IPXCP Code option: ");
      PutDecimal(o.U8(0));
      EndLine(8);
      DumpOption(o, 0, n);
      break;
  }
}

// The option list of a configure packet: from the packet's field to the end
// of the packet (never past the frame).
template <typename DecodeOne>
void DecodeOptionList(PppContext& context, const char* nullWarning, bool lengthLessHeader, DecodeOne decodeOne) {
  const FrameReader& f = context.frame;
  const size_t first = context.packet + 4;
  const long inFrame = static_cast<long>(f.Size()) - static_cast<long>(first);
  const long inPacket = static_cast<long>(f.U16(context.packet + 2)) - 4;
  const long remaining = inPacket < inFrame ? inPacket : inFrame;
  if (remaining < 0) {
    EndLine(4);
    PutFormat("Warning: Bad frame size %d", static_cast<int>(remaining));
    return;
  }
  if (remaining != 0) {
    EndLine(4);
    PutString("Options:");
  }
  EndLine(6);
  const FrameReader options = f.Sub(first, remaining);
  size_t at = 0;
  long left = remaining;
  while (left > 0) {
    const BYTE n = options.U8(at + 1);
    if (n == 0) {
      PutString(nullWarning);
      EndLine(6);
      DumpRawData(options, at, left);
      return;
    }
    if (n > left) {
      PutFormat("Warning: Option length %u outside of frame:", lengthLessHeader ? n - 2u : n);
      EndLine(6);
      DumpRawData(options, at, left);
      return;
    }
    decodeOne(context, options.Sub(at, n));
    left -= n;
    at += n;
    EndLine(6);
  }
}

// The fixed fields of a packet from its start: false (with the warning and
// a dump) when the frame ends inside them.
bool Holds(const PppContext& context, size_t count) { return PppPacketHolds(context, context.packet, count); }

void PutData(const char* label, const FrameReader& f, size_t from, long count) {
  EndLine(4);
  PutString(label);
  EndLine(6);
  DumpRawData(f, from, count);
}

}  // namespace

const LcpOptionDecoder LcpOptionDecoders[22] = {
    nullptr,            LcpMru,
    LcpAccm,            LcpAuthentication,
    LcpQuality,         LcpMagic,
    LcpReserved,        LcpFlag<kPfc, kPfcBad>,
    LcpFlag<kAcfc, kAcfcBad>, LcpFcsAlternatives,
    LcpPadding,         LcpNamed,
    LcpNamed,           LcpCallback,
    LcpNamed,           LcpFlag<kCompound, kCompoundBad>,
    LcpNamed,           LcpNamed,
    LcpNamed,           LcpNamed,
    LcpNamed,           LcpNamed,
};

void DecodeLcpOptions(PppContext& context) {
  DecodeOptionList(context, "Warning: NULL LCP option length:", true, [](PppContext& c, const FrameReader& o) {
    const BYTE type = o.U8(0);
    if (type >= 1 && type <= 21) {
      LcpOptionDecoders[type](c, o);
      return;
    }
    PutFormat("Unknown LCP Code Option: %u", type);
    PutFormat(" Length: %d", OptionLength(o) - 2);
    EndLine(6);
    DumpOption(o, 2, OptionLength(o) - 2);
  });
}

void DecodeIpcpOptions(PppContext& context) {
  DecodeOptionList(context, "Warning: NULL IPCP option length:", false,
                   [](PppContext&, const FrameReader& o) { DecodeIpcpOption(o); });
}

void DecodeIpxcpOptions(PppContext& context) {
  DecodeOptionList(context, "Warning: NULL IPXCP option length:", false,
                   [](PppContext&, const FrameReader& o) { DecodeIpxcpOption(o); });
}

void DecodePppControlPacket(PppContext& context) {
  const FrameReader& f = context.frame;
  const char* name = ShortName(context.protocol);
  const bool lcp = context.protocol == PPP_LCP;
  // A rejected packet inside another is decoded in turn; each level moves
  // four bytes on, so the walk ends at the frame's end at the latest.
  for (;;) {
    if (!Holds(context, 4)) return;
    const size_t p = context.packet;
    const BYTE code = f.U8(p);
    const unsigned id = f.U8(p + 1), length = f.U16(p + 2);
    const long rest = static_cast<long>(length);
    context.field = p + 4;
    bool nested = false;
    if (code >= 1 && code <= 4) {
      static const char* const kKinds[] = {"Configure-Request", "Configure-Ack", "Configure-Nack", "Configure-Reject"};
      PutFormat("%s %s Id: %u Length: %u", name, kKinds[code - 1], id, length);
      if (context.protocol == PPP_IPCP) DecodeIpcpOptions(context);
      else if (context.protocol == PPP_IPXCP) DecodeIpxcpOptions(context);
      else DecodeLcpOptions(context);
    } else if (code == 5 || code == 6) {
      PutString(name);
      PutString(code == 5 ? " Terminate-Request Id: " : " Terminate-Ack Id: ");
      PutDecimal(static_cast<WORD>(id));
      PutString(" Length: ");
      PutDecimal(static_cast<WORD>(length));
      if (length > 4) PutData("Data:", f, p + 4, rest - 4);
    } else if (!lcp) {
      PutString(name);
      PutFormat(" Unrecognized Code: Code-Reject Id: %u Length: %u Rejected-Packet:", id, length);
      EndLine(4);
      nested = true;
    } else if (code == 7) {
      PutFormat("LCP Code-Reject Id: %u Length: %u Rejected-Packet:", id, length);
      EndLine(2);
      nested = true;
    } else if (code == 8) {
      PutFormat("LCP Prot-Reject Id: %u Length: %u", id, length);
      EndLine(4);
      if (!Holds(context, 6)) return;
      PutString("Rejected-Prot: ");
      PutString(LookupName(f.U16(p + 4), PppProtocolNames));
      EndLine(4);
      PutString("Rejected-Info: ");
      EndLine(6);
      DumpRawData(f, p + 6, rest - 6);
    } else if (code >= 9 && code <= 13) {
      static const char* const kKinds[] = {"Echo-Request", "Echo-Reply", "Discard-Request", "Identification",
                                           "Time-Remaining"};
      PutFormat("LCP %s Id: %u Length: %u", kKinds[code - 9], id, length);
      EndLine(4);
      if (!Holds(context, code == 13 ? 12 : 8)) return;
      PutFormat("Magic-Number: %02X%02X%02X%02X", f.U8(p + 4), f.U8(p + 5), f.U8(p + 6), f.U8(p + 7));
      if (code == 13) {
        EndLine(4);
        PutString("Seconds-Remaining: ");
        const DWORD seconds = f.U32(p + 8);
        if (seconds == 0xFFFFFFFFu) PutString("no timeout");
        else PutFormat("%lu", static_cast<unsigned long>(seconds));
        if (length >= 13) PutData("Message:", f, p + 12, rest - 12);
      } else if (length >= 9) {
        PutData(code == 12 ? "Message:" : "Data:", f, p + 8, rest - 8);
      }
    } else {
      PutFormat("Unknown LCP Code: %u Length: %u", code, length);
      EndLine(4);
      DumpRawData(f, p + 4, rest - 4);
    }
    if (!nested) {
      EndLine(4);
      return;
    }
    context.packet += 4;
  }
}

void DecodePap(PppContext& context) {
  const FrameReader& f = context.frame;
  const size_t p = context.packet;
  const BYTE code = f.U8(p);
  const unsigned id = f.U8(p + 1), length = f.U16(p + 2);
  switch (code) {
    case 1: {
      PutFormat("PAP Authenticate-Request Id: %u Length: %u", id, length);
      const BYTE peer = f.U8(p + 4);
      if (peer != 0) PutData("Peer-Id:", f, p + 5, peer);
      const size_t passwordAt = p + 5 + peer;
      const BYTE password = f.U8(passwordAt);
      if (password != 0) PutData("Password:", f, passwordAt + 1, password);
      break;
    }
    case 2:
    case 3:
      if (code == 2) PutFormat("PAP Authenticate-ACK Id: %u Length: %u", id, length);
      else PutFormat("PAP Authenticate-NACK Id: %u  Length: %u", id, length);
      if (f.U8(p + 4) != 0) PutData("Message:", f, p + 5, f.U8(p + 4));
      break;
    default:
      PutFormat("Unknown PAP Code #%u", code);
      EndLine(4);
      DumpRawData(f, p, static_cast<long>(f.Remaining(p)));
      break;
  }
}

void DecodeShivaPap(PppContext& context) {
  const FrameReader& f = context.frame;
  const size_t p = context.packet;
  const BYTE code = f.U8(p);
  const unsigned id = f.U8(p + 1), length = f.U16(p + 2);
  auto invalid = [&] {
    PutString("Warning: Invalid frame coding:");
    EndLine(2);
    DumpRawData(f, p, static_cast<long>(f.Remaining(p)));
  };
  if (length > 0 && !f.Has(p, length)) {
    invalid();
    return;
  }
  switch (code) {
    case 2:
    case 4:
      PutFormat(code == 2 ? "SPAP Authenticate-ACK Id: %u Length: %u" : "SPAP Authenticate-REJECT Id: %u Length: %u",
                id, length);
      if (length > 4) PutData("Data:", f, p + 4, static_cast<long>(length) - 4);
      break;
    case 6: {
      PutFormat("SPAP Authenticate-Request Id: %u Length: %u", id, length);
      if (!f.Has(p + 5)) {
        EndLine(2);
        invalid();
        return;
      }
      size_t item = p + 4;
      for (const char* label : {"Peer-Id:", "Encrypted Password:"}) {
        const BYTE m = f.U8(item + 1);
        if (m != 0) {
          PutData(label, f, item + 2, static_cast<long>(m) - 2);
          item += m;
        } else {
          item += 2;
        }
      }
      if (f.Remaining(item) > 0) PutData("Other data:", f, item, static_cast<long>(f.Remaining(item)));
      break;
    }
    default:
      PutFormat("Unknown SPAP Code #%u", code);
      EndLine(4);
      DumpRawData(f, p, static_cast<long>(f.Remaining(p)));
      break;
  }
}

void DecodeChap(PppContext& context) {
  const FrameReader& f = context.frame;
  const size_t p = context.packet;
  const BYTE size = f.U8(p + 4);
  const long length = f.U16(p + 2);
  EndLine(4);
  PutString("Value: ");
  DumpRawData(f, p + 5, size);
  EndLine(4);
  PutString("Name : ");
  DumpRawData(f, p + 5 + size, length - size - 5);
}

void DecodeChapMessage(PppContext& context) {
  const FrameReader& f = context.frame;
  const size_t p = context.packet;
  const long length = f.U16(p + 2);
  if (length != 4) {
    EndLine(4);
    PutString("Message: ");
    DumpRawData(f, p + 4, length - 4);
  }
}

void DecodeLqr(PppContext& context) {
  const FrameReader& f = context.frame;
  const size_t p = context.packet;
  auto u = [&](size_t at) { return static_cast<unsigned long>(f.U32(p + at)); };
  PutString("Link Quality Monitoring");
  EndLine(4);
  PutFormat("Magic-Number  : %02X%02X%02X%02X  ", f.U8(p), f.U8(p + 1), f.U8(p + 2), f.U8(p + 3));
  EndLine(4);
  PutFormat("LastOutLQRs   : %-10lu LastOutPackets: %-10lu LastOutOctets : %-10lu", u(4), u(8), u(12));
  EndLine(4);
  PutFormat("PeerOutLQRs   : %-10lu PeerOutPackets: %-10lu PeerOutOctets : %-10lu", u(36), u(40), u(44));
  EndLine(4);
  PutFormat("PeerInLQRs    : %-10lu PeerInPackets : %-10lu PeerInOctets  : %-10lu", u(16), u(20), u(32));
  EndLine(4);
  PutFormat("PeerInErrors  : %-10lu PeerInDiscards: %-10lu", u(28), u(24));
  EndLine(0);
}
