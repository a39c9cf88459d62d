// Q.931 messages and their information elements.
#include "decode/isdn.h"
#include "golden.h"

namespace {

// An I frame on SAPI 0 around a Q.931 message.
std::string IFrame(const std::string& message) { return "00 01 00 02 " + message; }

const std::string kIHeader = "  cr:0 SAPI:00 TEI:000 N(R):001 N(S):000 pf:0 ";

}  // namespace

TEST(Q931, Header) {
  CheckGolden({
      {"two-octet call reference", PC_LAPD, IFrame("08 02 81 02 05").c_str(),
       {"- LAP-D", kIHeader, "  Q931 cref:258 f:1 SETUP"}},
      {"the call reference length is the low four bits", PC_LAPD, IFrame("08 F1 85 4D").c_str(),
       {"- LAP-D", kIHeader, "  Q931 cref:005 f:1 RELEASE"}},
      {"dummy call reference", PC_LAPD, IFrame("08 00 7D").c_str(), {"- LAP-D", kIHeader, "  Q931 cref:000 f:0 STATUS"}},
      {"a protocol discriminator other than 08 is refused", PC_LAPD, IFrame("0A 01 05 05").c_str(),
       {"- LAP-D", kIHeader, "  IFrmBadProt #0Ah", Row(2, "0A 01 05 05", "....")}},
      {"bad protocol discriminator, short form", PC_Q931, IFrame("41 01 05 05").c_str(), {"IFrmBadProt #41h"}},
      {"unknown message type", PC_LAPD, IFrame("08 01 05 33 04").c_str(),
       {"- LAP-D", kIHeader, "  Q931 Bad Message Type", Row(2, "33 04", "3.")}},
      {"unknown message type, short form", PC_Q931, IFrame("08 01 05 33 04").c_str(), {"Q931 Bad Message Type"}},
      {"message cut inside its call reference", PC_LAPD, IFrame("08 02 81").c_str(),
       {"- LAP-D", kIHeader, "  Length outside of frame. Analysis stopped"}},
      {"UI frame with a message other than SETUP gets the name alone", PC_LAPD, "02 FF 03 08 01 05 7B",
       {"- LAP-D", "  cr:1 SAPI:00 TEI:127 pf:0 UI INFO"}},
      {"UI frame with a SETUP has its elements", PC_LAPD, "02 FF 03 08 01 05 05 A1",
       {"- LAP-D", "  cr:1 SAPI:00 TEI:127 pf:0 UI Q931 cref:005 f:0 SETUP", "  Sending Complete",
        Row(4, "A1", ".")}},
      {"escape to the management message", PC_LAPD, IFrame("08 01 05 00 F7 7A 05 03 81 81 82 00").c_str(),
       {"- LAP-D", kIHeader, "  Q931 cref:005 f:0 Management Information Message",
        "  Management Information Element (5 bytes)", "    Management protocol discriminator: AT&T ISDN Management protocol",
        "    Transaction reference: Non-synchronous operation #1", "    Operation class: Unconfirmed operation",
        "    Operation type: Event report", "    Code: Endpoint service state change"}},
  });
}

TEST(Q931, ElementWalk) {
  CheckGolden({
      {"non-locking shift names only the next element from codeset 6", PC_LAPD,
       IFrame("08 01 05 05 9E 24 01 00 24 01 00").c_str(),
       {"- LAP-D", kIHeader, "  Q931 cref:005 f:0 SETUP", "  Locking Shift Procedure: codeset 6 (national network specific)",
        "  User Capability (1 bytes)", Row(4, "00", "."), "  Unknown codeset 0 IE: 24 (1 bytes)", Row(4, "00", ".")}},
      {"locking shift lasts", PC_LAPD, IFrame("08 01 05 05 95 19 00 19 00").c_str(),
       {"- LAP-D", kIHeader, "  Q931 cref:005 f:0 SETUP", "  Locking Shift Procedure: codeset 5 (ETSI)",
        "  Reserved (0 bytes)", "    No data dumped", "  Reserved (0 bytes)", "    No data dumped"}},
      {"unknown codeset ends the walk", PC_LAPD, IFrame("08 01 05 05 93 04 01").c_str(),
       {"- LAP-D", kIHeader, "  Q931 cref:005 f:0 SETUP", "  Locking Shift Procedure: Unknown IE Table #3",
        Row(2, "04 01", "..")}},
      {"single-octet elements", PC_LAPD, IFrame("08 01 05 05 A0 B0 BF B3 D1 83").c_str(),
       {"- LAP-D", kIHeader, "  Q931 cref:005 f:0 SETUP", "  More Data", Row(4, "A0", "."),
        "  Congestion Level: Receiver ready", "  Congestion Level: Receiver not ready",
        "  Congestion Level: 03h (Reserved)", "  RepInd", Row(4, "D1", "."), "  Reserved", Row(4, "83", ".")}},
      {"last element claims more than remains", PC_LAPD, IFrame("08 01 05 05 70 09 81 31").c_str(),
       {"- LAP-D", kIHeader, "  Q931 cref:005 f:0 SETUP", "  Called Party Number (9 bytes)", "    Type: Unknown",
        "    Plan: ISDN/Telephony", "    Digits: 1", "    Warning: Invalid IE size: 9"}},
      {"element without its length octet", PC_LAPD, IFrame("08 01 05 05 18").c_str(),
       {"- LAP-D", kIHeader, "  Q931 cref:005 f:0 SETUP", "  Channel Identification (missing IE size)"}},
      {"element without decoder is dumped", PC_LAPD, IFrame("08 01 05 05 1E 02 80 88").c_str(),
       {"- LAP-D", kIHeader, "  Q931 cref:005 f:0 SETUP", "  Progress Indicator (2 bytes)", Row(4, "80 88", "..")}},
      {"wrong coding dumps the element", PC_LAPD, IFrame("08 01 05 05 04 01 80").c_str(),
       {"- LAP-D", kIHeader, "  Q931 cref:005 f:0 SETUP", "  Bearer Capability (1 bytes)", "    Wrong coding, IE dumped:",
        Row(4, "80", ".")}},
  });
}

TEST(Q931, Elements) {
  const std::string setup = "  Q931 cref:005 f:0 SETUP";
  CheckGolden({
      {"channel identification, basic, exclusive B1", PC_LAPD, IFrame("08 01 05 05 18 01 89").c_str(),
       {"- LAP-D", kIHeader, setup, "  Channel Identification (1 bytes)", "    Interface type: Basic",
        "    Channel selection: Exclusive; B1"}},
      {"channel identification, basic, indicated B1", PC_LAPD, IFrame("08 01 05 05 18 01 81").c_str(),
       {"- LAP-D", kIHeader, setup, "  Channel Identification (1 bytes)", "    Interface type: Basic",
        "    Channel selection: Indicated; B1"}},
      {"channel identification, primary rate list", PC_LAPD, IFrame("08 01 05 05 18 04 A9 83 05 97").c_str(),
       {"- LAP-D", kIHeader, setup, "  Channel Identification (4 bytes)", "    Interface type: Primary rate",
        "    Channel selection: Exclusive; B5, B23"}},
      {"channel identification, primary rate list without last octet", PC_LAPD,
       IFrame("08 01 05 05 18 03 A9 83 05").c_str(),
       {"- LAP-D", kIHeader, setup, "  Channel Identification (3 bytes)", "    Interface type: Primary rate",
        "    Channel selection: Exclusive; B5", "    Wrong coding, IE dumped:", Row(4, "A9 83 05", "...")}},
      {"channel identification, D channel, any, interface identifier", PC_LAPD,
       IFrame("08 01 05 05 18 01 8C 18 01 83 18 02 C1 01").c_str(),
       {"- LAP-D", kIHeader, setup, "  Channel Identification (1 bytes)", "    Interface type: Basic",
        "    Channel selection: D channel", "  Channel Identification (1 bytes)", "    Interface type: Basic",
        "    Channel selection: Indicated; Any channel", "  Channel Identification (2 bytes)", Row(4, "C1 01", "..")}},
      {"called party number with an unprintable digit", PC_LAPD, IFrame("08 01 05 05 70 05 A1 31 32 33 0A").c_str(),
       {"- LAP-D", kIHeader, setup, "  Called Party Number (5 bytes)", "    Type: National", "    Plan: ISDN/Telephony",
        "    Digits: 123."}},
      {"calling party number with octet 3a", PC_LAPD, IFrame("08 01 05 05 6C 04 11 A3 34 35").c_str(),
       {"- LAP-D", kIHeader, setup, "  Calling Party Number (4 bytes)", "    Type: International",
        "    Plan: ISDN/Telephony", "    Presentation: Restricted", "    Screening: Network provided", "    Digits: 45"}},
      {"calling party number missing octet 3a", PC_LAPD, IFrame("08 01 05 05 6C 01 11").c_str(),
       {"- LAP-D", kIHeader, setup, "  Calling Party Number (1 bytes)", "    Type: International",
        "    Plan: ISDN/Telephony", "    Wrong coding, IE dumped:", Row(4, "11", ".")}},
      {"bearer capability: speech, 64 Kbps, A-law", PC_LAPD, IFrame("08 01 05 05 04 03 80 90 A3").c_str(),
       {"- LAP-D", kIHeader, setup, "  Bearer Capability (3 bytes)", "    Coding standard: CCITT",
        "    Transfer capability: Speech", "    Transfer mode: Circuit", "    Transfer Rate: 64 Kbps",
        "    User information layer 1 Protocol: G.711 A-law"}},
      {"bearer capability: V.110 with rate and layers 2 and 3", PC_LAPD,
       IFrame("08 01 05 05 04 09 88 10 10 90 21 01 DA C2 E6").c_str(),
       {"- LAP-D", kIHeader, setup, "  Bearer Capability (9 bytes)", "    Coding standard: CCITT",
        "    Transfer capability: Unrestricted digital", "    Transfer mode: Circuit", "    Transfer Rate: 64 Kbps",
        "    Structure: 8 kHz integrity", "    Configuration: Point-to-Point", "    Establishment: Demand",
        "    Symmetry: Bi-directionnal", "    Transfer Rate: 64 Kbps",
        "    User information layer 1 Protocol: CCITT V.110/X.30", "      Asynchronous user rate: No",
        "      In-band negociation: Not possible", "      User rate (Recommendation): 0.6 Kbps (V.6 and X.1)",
        "      Intermediate rate: 16 Kbps", "      NIC on Tx: Required", "      NIC on Rx: Can accept data",
        "      Flow control on Tx: Not required", "      Flow control on Rx: Can accept data",
        "    User information layer 2 Protocol: Q.921 (I.441)", "    User information layer 3 Protocol: X.25 packet layer"}},
      {"bearer capability: announced octet missing", PC_LAPD, IFrame("08 01 05 05 04 02 88 10").c_str(),
       {"- LAP-D", kIHeader, setup, "  Bearer Capability (2 bytes)", "    Coding standard: CCITT",
        "    Transfer capability: Unrestricted digital", "    Transfer mode: Circuit", "    Transfer Rate: 64 Kbps",
        "    Wrong coding, IE dumped:", Row(4, "88 10", "..")}},
      {"cause without diagnostic", PC_LAPD, IFrame("08 01 05 4D 08 02 80 90").c_str(),
       {"- LAP-D", kIHeader, "  Q931 cref:005 f:0 RELEASE", "  Cause (2 bytes)", "    Standard: CCITT coding",
        "    Location: User", "    Cause: 16 (Normal call clearing)"}},
      {"cause with diagnostic", PC_LAPD, IFrame("08 01 05 4D 08 03 80 90 01").c_str(),
       {"- LAP-D", kIHeader, "  Q931 cref:005 f:0 RELEASE", "  Cause (3 bytes)", "    Standard: CCITT coding",
        "    Location: User", "    Cause: 16 (Normal call clearing)", "    Diagnostic: 01h"}},
      {"cause with recommendation", PC_LAPD, IFrame("08 01 05 4D 08 03 00 80 90").c_str(),
       {"- LAP-D", kIHeader, "  Q931 cref:005 f:0 RELEASE", "  Cause (3 bytes)", "    Standard: CCITT coding",
        "    Location: User", "    Recommendation: Q.931", "    Cause: 16 (Normal call clearing)"}},
      {"cause of one octet", PC_LAPD, IFrame("08 01 05 4D 08 01 82").c_str(),
       {"- LAP-D", kIHeader, "  Q931 cref:005 f:0 RELEASE", "  Cause (1 bytes)", "    Standard: CCITT coding",
        "    Location: Public net for local user", "    Wrong coding, IE dumped:", Row(4, "82", ".")}},
      {"high layer compatibility: telephony", PC_LAPD, IFrame("08 01 05 05 7D 02 91 81").c_str(),
       {"- LAP-D", kIHeader, setup, "  High-Layer Compatibility (2 bytes)", "    Coding standard: CCITT",
        "    Interpretation: 1st high layer characteristics id. to be used in the call",
        "    Presentation method of protocol profile: High layer", "    High layer characteristics: Telephony"}},
      {"high layer compatibility: maintenance with extension", PC_LAPD, IFrame("08 01 05 05 7D 03 91 5E 81").c_str(),
       {"- LAP-D", kIHeader, setup, "  High-Layer Compatibility (3 bytes)", "    Coding standard: CCITT",
        "    Interpretation: 1st high layer characteristics id. to be used in the call",
        "    Presentation method of protocol profile: High layer",
        "    High layer characteristics: Reserved for Maintenance", "    Ext. high layer characteristics: Telephony"}},
      {"low layer compatibility with octet 3a", PC_LAPD, IFrame("08 01 05 05 7C 03 08 C0 90").c_str(),
       {"- LAP-D", kIHeader, setup, "  Low-Layer Compatibility (3 bytes)", "    Coding standard: CCITT",
        "    Transfer capability: Unrestricted digital", "    Out-band negociation: Possible",
        "    Transfer mode: Circuit", "    Transfer Rate: 64 Kbps"}},
      {"facility component", PC_LAPD, IFrame("08 01 05 62 1C 06 91 A1 03 02 01 01").c_str(),
       {"- LAP-D", kIHeader, "  Q931 cref:005 f:0 FACILITY", "  Facility (6 bytes)",
        "    Service discriminator: Supplementary service applications", "    Class: Context-specific",
        "    Form: Constructor", "    Component tag: Invoke", "    Component contents (3 bytes):",
        Row(6, "02 01 01", "...")}},
      {"facility component longer than the element", PC_LAPD, IFrame("08 01 05 62 1C 04 91 A1 05 02").c_str(),
       {"- LAP-D", kIHeader, "  Q931 cref:005 f:0 FACILITY", "  Facility (4 bytes)",
        "    Service discriminator: Supplementary service applications", "    Class: Context-specific",
        "    Form: Constructor", "    Component tag: Invoke", "    Wrong coding, IE dumped:",
        Row(4, "91 A1 05 02", "....")}},
      {"user-user", PC_LAPD, IFrame("08 01 05 20 7E 03 04 48 49").c_str(),
       {"- LAP-D", kIHeader, "  Q931 cref:005 f:0 USR INFO", "  User-User (3 bytes)",
        "    Protocol discriminator: IA5 characters", "    User information (2 bytes):", Row(6, "48 49", "HI")}},
  });
}

TEST(Q931, CauseNamesAndLocationsFollowTheStandard) {
  EXPECT_STREQ(Q931CauseName(2), "No route to specified transit network");
  EXPECT_STREQ(Q931CauseName(3), "No route to destination");
  EXPECT_STREQ(Q931CauseName(57), "Bearer capability not authorized");
  EXPECT_STREQ(Q931CauseName(58), "Bearer capability not presently available");
  EXPECT_STREQ(Q931CauseName(63), "Service or option not available, unspecified");
  EXPECT_STREQ(Q931CauseName(98),
               "Message not compatible with call state or message type non-existent or not implemented");
  EXPECT_STREQ(Q931CauseName(101), "Message not compatible with call state");
  EXPECT_STREQ(Q931CauseName(41), "Temporary failure");
  EXPECT_STREQ(Q931CauseName(5), "Unknown");
  EXPECT_EQ(Q931CauseCount, 51);
  auto lines = Decode(PC_LAPD, IFrame("08 01 05 4D 08 02 85 90"));
  ASSERT_GE(lines.size(), 6u) << Joined(lines);
  EXPECT_EQ(lines[5], "    Location: Private net for remote user");
}
