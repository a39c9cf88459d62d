// PPP frames and their control, authentication and link quality packets.
#include "decode/ppp.h"
#include "golden.h"

namespace {

std::string Lcp(const std::string& packet) { return "FF 03 C0 21 " + packet; }

std::string LqrReport() {
  std::string hex;
  for (int i = 1; i <= 12; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "00 00 00 %02X ", i);
    hex += buf;
  }
  return hex;
}

}  // namespace

TEST(Ppp, FrameFields) {
  CheckGolden({
      {"configure-request without options", PC_PPP, "FF 03 C0 21 01 05 00 04",
       {"- PPP", "  LCP Configure-Request Id: 5 Length: 4"}},
      {"address and control field compressed", PC_PPP, "C0 21 01 05 00 04",
       {"- PPP", "  Compressed Address-And-Control Field", "  LCP Configure-Request Id: 5 Length: 4"}},
      {"protocol field compressed", PC_PPP,
       "FF 03 21 45 00 00 15 00 00 00 00 40 06 00 00 0A 00 00 01 0A 00 00 02 00",
       {"- PPP", "  Compressed Protocol Field", "  Internet Protocol Length: 21",
        Row(2, "45 00 00 15 00 00 00 00 40 06 00 00 0A 00 00 01", "E.......@......."),
        Row(2, "0A 00 00 02 00", ".....")}},
      {"both compressed", PC_PPP, "21 45",
       {"- PPP", "  Compressed Address-And-Control Field", "  Compressed Protocol Field", "  Internet Protocol Length: 1",
        Row(2, "45", "E")}},
      {"protocol without a name", PC_PPP, "FF 03 00 57 01 02 03 04 05 06",
       {"- PPP", "  Unrecognized PPP DLL Protocol #0057h Length: 6", Row(2, "01 02 03 04 05 06", "......")}},
      {"frame ending inside the protocol field", PC_PPP, "FF 03 C0",
       {"- PPP", "  Length outside of frame. Analysis stopped", Row(2, "FF 03 C0", "...")}},
      {"empty frame", PC_PPP, "", {"- PPP", "  Compressed Address-And-Control Field", "  Length outside of frame. Analysis stopped"}},
      {"control packet cut inside its header", PC_PPP, "FF 03 C0 21 01 05",
       {"- PPP", "  Length outside of frame. Analysis stopped", Row(4, "01 05", "..")}},
  });
}

TEST(Ppp, LinkQualityReportIsRecognisedByItsPacketLength) {
  const std::string report = LqrReport();
  const std::vector<std::string> decoded = {
      "    Magic-Number  : 00000001  ",
      "    LastOutLQRs   : 2          LastOutPackets: 3          LastOutOctets : 4         ",
      "    PeerOutLQRs   : 10         PeerOutPackets: 11         PeerOutOctets : 12        ",
      "    PeerInLQRs    : 5          PeerInPackets : 6          PeerInOctets  : 9         ",
      "    PeerInErrors  : 8          PeerInDiscards: 7         "};
  for (const std::string& frame : {"FF 03 C0 25 " + report, "C0 25 " + report}) {
    auto lines = Decode(PC_PPP, frame);
    ASSERT_EQ(lines.size(), 2u + (frame[0] == 'C' ? 1 : 0) + decoded.size()) << Joined(lines);
    EXPECT_EQ(lines[lines.size() - 6], "  Link Quality Monitoring");
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()), decoded);
    ExpectPrefixesStayInside({{"link quality report", PC_PPP, frame, {}}}, "", "Hdr ");
  }
  auto lines = Decode(PC_PPP, "FF 03 C0 25 " + report + "00");
  ASSERT_EQ(lines.size(), 6u) << Joined(lines);
  EXPECT_EQ(lines[1], "  Warning: Invalid Link Quality Monitoring length: 49");
  EXPECT_EQ(lines[2].substr(0, 16), "    FF 03 C0 25 ");
}

TEST(Ppp, LcpPackets) {
  CheckGolden({
      {"MRU and magic number", PC_PPP, Lcp("01 01 00 0E 01 04 05 DC 05 06 12 34 56 78").c_str(),
       {"- PPP", "  LCP Configure-Request Id: 1 Length: 14", "    Options:", "      MRU: 1500",
        "      Magic-Number: 12345678"}},
      {"CHAP with MD5", PC_PPP, Lcp("01 01 00 09 03 05 C2 23 05").c_str(),
       {"- PPP", "  LCP Configure-Request Id: 1 Length: 9", "    Options:", "      Authentication-Prot: CHAP(Algorithm MD5)"}},
      {"CHAP with another algorithm", PC_PPP, Lcp("02 01 00 09 03 05 C2 23 80").c_str(),
       {"- PPP", "  LCP Configure-Ack Id: 1 Length: 9", "    Options:", "      Authentication-Prot: CHAP"}},
      {"PAP of a wrong length", PC_PPP, Lcp("03 01 00 0A 03 06 C0 23 AA BB").c_str(),
       {"- PPP", "  LCP Configure-Nack Id: 1 Length: 10", "    Options:", "      Authentication-Prot: PAP",
        "      Warning: Invalid PAP Length 6 Field Value:", Row(6, "C0 23", ".#")}},
      {"unknown option type", PC_PPP, Lcp("04 01 00 08 1E 04 AA BB").c_str(),
       {"- PPP", "  LCP Configure-Reject Id: 1 Length: 8", "    Options:", "      Unknown LCP Code Option: 30 Length: 2",
        Row(6, "AA BB", "..")}},
      {"zero option length ends the list", PC_PPP, Lcp("01 01 00 0B 01 04 05 DC 07 00 08").c_str(),
       {"- PPP", "  LCP Configure-Request Id: 1 Length: 11", "    Options:", "      MRU: 1500",
        "      Warning: NULL LCP option length:", Row(6, "07 00 08", "...")}},
      {"option past the packet shows its length less 2", PC_PPP, Lcp("01 01 00 0A 01 04 05 DC 02 07 00 00").c_str(),
       {"- PPP", "  LCP Configure-Request Id: 1 Length: 10", "    Options:", "      MRU: 1500",
        "      Warning: Option length 5 outside of frame:", Row(6, "02 07", "..")}},
      {"options stop at the packet length, not the frame end", PC_PPP, Lcp("01 01 00 08 01 04 05 DC 07 02").c_str(),
       {"- PPP", "  LCP Configure-Request Id: 1 Length: 8", "    Options:", "      MRU: 1500"}},
      {"packet length below its header", PC_PPP, Lcp("01 01 00 02 01 04 05 DC").c_str(),
       {"- PPP", "  LCP Configure-Request Id: 1 Length: 2", "    Warning: Bad frame size -2"}},
      {"flags, padding, callback and named options", PC_PPP,
       Lcp("01 02 00 1A 07 02 08 02 09 03 02 0A 03 10 0D 04 01 41 11 04 05 DC 0F 02 06 02").c_str(),
       {"- PPP", "  LCP Configure-Request Id: 2 Length: 26", "    Options:", "      Prot-Field-Compression",
        "      Address-and-Control-Field-Compression", "      FCS-Alternatives Option: CCITT 16-bit FCS",
        "      Self-Describing-Padding Maximum: 16", "      Callback: Dialing string", "      Message:",
        Row(6, "41", "A"), "      Multilink-MRRU [RFC1717] Length: 2", Row(6, "05 DC", ".."), "      Compound-Frames",
        "      Reserved LCP Code Option: 6", "      No data dumped"}},
      {"bad lengths", PC_PPP, Lcp("01 02 00 0F 01 03 05 07 03 00 05 05 01 02 03").c_str(),
       {"- PPP", "  LCP Configure-Request Id: 2 Length: 15", "    Options:", "      Warning: Invalid MRU Length 3 MRU: ",
        Row(6, "05", "."), "      Warning: Invalid Prot-Field-Compression Length 3 Field Value:", Row(6, "00", "."),
        "      Warning: Invalid Magic-Number Length 5 Field Value:", Row(6, "01 02 03", "...")}},
      {"quality protocol", PC_PPP, Lcp("01 02 00 0C 04 08 C0 25 00 00 03 E8").c_str(),
       {"- PPP", "  LCP Configure-Request Id: 2 Length: 12", "    Options:",
        "      Quality-Prot LQR Reporting Period: 1000"}},
      {"code-reject decodes the rejected packet", PC_PPP, Lcp("07 02 00 0C 01 05 00 08 01 04 05 DC").c_str(),
       {"- PPP", "  LCP Code-Reject Id: 2 Length: 12 Rejected-Packet:", "  LCP Configure-Request Id: 5 Length: 8",
        "    Options:", "      MRU: 1500"}},
      {"code-reject inside code-reject ends at the frame", PC_PPP, Lcp("07 01 00 0C 07 02 00 08 07 03 00 04").c_str(),
       {"- PPP", "  LCP Code-Reject Id: 1 Length: 12 Rejected-Packet:",
        "  LCP Code-Reject Id: 2 Length: 8 Rejected-Packet:", "  LCP Code-Reject Id: 3 Length: 4 Rejected-Packet:",
        "  Length outside of frame. Analysis stopped"}},
      {"terminate-request with data", PC_PPP, Lcp("05 03 00 06 41 42").c_str(),
       {"- PPP", "  LCP Terminate-Request Id: 3 Length: 6", "    Data:", Row(6, "41 42", "AB")}},
      {"protocol-reject", PC_PPP, Lcp("08 04 00 08 80 57 01 02").c_str(),
       {"- PPP", "  LCP Prot-Reject Id: 4 Length: 8", "    Rejected-Prot: Unrecognized PPP DLL Protocol #8057h",
        "    Rejected-Info: ", Row(6, "01 02", "..")}},
      {"echo-request with data", PC_PPP, Lcp("09 05 00 0A 01 02 03 04 41 42").c_str(),
       {"- PPP", "  LCP Echo-Request Id: 5 Length: 10", "    Magic-Number: 01020304", "    Data:", Row(6, "41 42", "AB")}},
      {"echo-reply cut inside its magic number", PC_PPP, Lcp("0A 05 00 08 01 02").c_str(),
       {"- PPP", "  LCP Echo-Reply Id: 5 Length: 8", "    Length outside of frame. Analysis stopped",
        Row(4, "0A 05 00 08 01 02", "......")}},
      {"identification", PC_PPP, Lcp("0C 06 00 09 00 00 00 00 48").c_str(),
       {"- PPP", "  LCP Identification Id: 6 Length: 9", "    Magic-Number: 00000000", "    Message:", Row(6, "48", "H")}},
      {"time-remaining without timeout", PC_PPP, Lcp("0D 01 00 0C 00 00 00 01 FF FF FF FF").c_str(),
       {"- PPP", "  LCP Time-Remaining Id: 1 Length: 12", "    Magic-Number: 00000001",
        "    Seconds-Remaining: no timeout"}},
      {"time-remaining", PC_PPP, Lcp("0D 01 00 0C 00 00 00 01 00 00 0E 10").c_str(),
       {"- PPP", "  LCP Time-Remaining Id: 1 Length: 12", "    Magic-Number: 00000001", "    Seconds-Remaining: 3600"}},
      {"unknown code", PC_PPP, Lcp("20 01 00 05 33").c_str(),
       {"- PPP", "  Unknown LCP Code: 32 Length: 5", Row(4, "33", "3")}},
  });
}

TEST(Ppp, NetworkControlPackets) {
  CheckGolden({
      {"IP address and VJ compression", PC_PPP, "FF 03 80 21 01 01 00 10 03 06 C0 A8 00 01 02 06 00 2D 0F 01",
       {"- PPP", "  IPCP Configure-Request Id: 1 Length: 16", "    Options:", "      IP-Address: 192.168.0.1",
        "      IP-Compression-Prot: Van Jacobson Compressed TCP/IP", "        Max-Slot-Id : 15",
        "        Comp-Slot-Id: The slot identifier may be compressed"}},
      {"IP addresses and bad lengths", PC_PPP, "FF 03 80 21 02 01 00 14 01 0A 0A 00 00 01 0A 00 00 02 03 05 01 02 03",
       {"- PPP", "  IPCP Configure-Ack Id: 1 Length: 20", "    Options:", "      IP-Addresses: ", "        Source: 10.0.0.1",
        "        Destination: 10.0.0.2", "      Warning: Invalid IP-Address Length: 5",
        Row(8, "03 05 01 02 03", ".....")}},
      {"IPCP option past the packet shows the whole length", PC_PPP, "FF 03 80 21 01 01 00 0A 03 07 C0 A8 00 01",
       {"- PPP", "  IPCP Configure-Request Id: 1 Length: 10", "    Options:",
        "      Warning: Option length 7 outside of frame:", Row(6, "03 07 C0 A8 00 01", "......")}},
      {"IPCP unknown code is code-rejected and decoded again", PC_PPP, "FF 03 80 21 09 02 00 0C 01 05 00 08 03 06 0A 00",
       {"- PPP", "  IPCP Unrecognized Code: Code-Reject Id: 2 Length: 12 Rejected-Packet:",
        "    IPCP Configure-Request Id: 5 Length: 8", "    Options:", "      Warning: Option length 6 outside of frame:",
        Row(6, "03 06 0A 00", "....")}},
      {"IPCP terminate-ack", PC_PPP, "FF 03 80 21 06 07 00 04", {"- PPP", "  IPCP Terminate-Ack Id: 7 Length: 4"}},
      {"IPXCP options", PC_PPP, "FF 03 80 2B 01 01 00 1D 01 06 00 00 00 0A 02 08 00 00 00 00 00 01 04 04 00 03 03 05 00 02 09 06 02",
       {"- PPP", "  IPXCP Configure-Request Id: 1 Length: 29", "    Options:",
        "      IPX-Network-Number: " + Row(0, "00 00 00 0A", "...."),
        "      IPX-Node-Number: " + Row(0, "00 00 00 00 00 01", "......"), "      IPX-Routing-Prot: 0003h (Unknown)",
        "      IPX-Compression-Prot: Telebit Compressed IPX", "      Data: " + Row(0, "09", "."),
        "      IPX-Configuration-Complete: No data dumped"}},
  });
}

TEST(Ppp, Authentication) {
  CheckGolden({
      {"PAP ACK with a message", PC_PPP, "FF 03 C0 23 02 01 00 07 02 41 42",
       {"- PPP", "  PAP Authenticate-ACK Id: 1 Length: 7", "    Message:", Row(6, "41 42", "AB")}},
      {"PAP NACK", PC_PPP, "FF 03 C0 23 03 01 00 05 00", {"- PPP", "  PAP Authenticate-NACK Id: 1  Length: 5"}},
      {"PAP request with an empty peer id", PC_PPP, "FF 03 C0 23 01 01 00 08 00 02 41 42",
       {"- PPP", "  PAP Authenticate-Request Id: 1 Length: 8", "    Password:", Row(6, "41 42", "AB")}},
      {"PAP request", PC_PPP, "FF 03 C0 23 01 01 00 0A 02 75 31 02 70 77",
       {"- PPP", "  PAP Authenticate-Request Id: 1 Length: 10", "    Peer-Id:", Row(6, "75 31", "u1"), "    Password:",
        Row(6, "70 77", "pw")}},
      {"PAP unknown code", PC_PPP, "FF 03 C0 23 07 01 00 04",
       {"- PPP", "  Unknown PAP Code #7", Row(4, "07 01 00 04", "....")}},
      {"CHAP challenge", PC_PPP, "FF 03 C2 23 01 01 00 0D 04 01 02 03 04 6E 61 6D 65",
       {"- PPP", "  CHAP Challenge Id: 1 Length: 13", "    Value: " + Row(0, "01 02 03 04", "...."),
        "    Name : " + Row(0, "6E 61 6D 65", "name")}},
      {"CHAP response with a value past the frame", PC_PPP, "FF 03 C2 23 02 01 00 0D 10 01 02",
       {"- PPP", "  CHAP Response Id: 1 Length: 13", "    Value: " + Row(0, "01 02", ".."), "    Name : No data dumped"}},
      {"CHAP success", PC_PPP, "FF 03 C2 23 03 01 00 06 4F 4B",
       {"- PPP", "  CHAP Success Id: 1 Length: 6", "    Message: " + Row(0, "4F 4B", "OK")}},
      {"CHAP failure without message", PC_PPP, "FF 03 C2 23 04 01 00 04", {"- PPP", "  CHAP Failure Id: 1 Length: 4"}},
      {"CHAP unknown code", PC_PPP, "FF 03 C2 23 09 01 00 04 11 22",
       {"- PPP", "  Unknown CHAP Code #9" + Row(0, "09 01 00 04 11 22", ".....\"")}},
      {"SPAP past the frame", PC_PPP, "FF 03 C0 27 06 01 00 20 01 02",
       {"- PPP", "  Warning: Invalid frame coding:", Row(2, "06 01 00 20 01 02", "... ..")}},
      {"SPAP request", PC_PPP, "FF 03 C0 27 06 01 00 0C 01 04 75 31 02 03 70 FF",
       {"- PPP", "  SPAP Authenticate-Request Id: 1 Length: 12", "    Peer-Id:", Row(6, "75 31", "u1"),
        "    Encrypted Password:", Row(6, "70", "p"), "    Other data:", Row(6, "FF", ".")}},
      {"SPAP ACK", PC_PPP, "FF 03 C0 27 02 01 00 06 41 42",
       {"- PPP", "  SPAP Authenticate-ACK Id: 1 Length: 6", "    Data:", Row(6, "41 42", "AB")}},
      {"SPAP unknown code", PC_PPP, "FF 03 C0 27 09 01 00 04",
       {"- PPP", "  Unknown SPAP Code #9", Row(4, "09 01 00 04", "....")}},
  });
}
