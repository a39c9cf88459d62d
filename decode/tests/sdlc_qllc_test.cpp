// SDLC (modulo 8 and 128) and QLLC.
#include "golden.h"

namespace {

std::string Bytes(BYTE first, int count) {
  std::string hex;
  for (int i = 0; i < count; ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X ", static_cast<BYTE>(first + i));
    hex += buf;
  }
  if (!hex.empty()) hex.pop_back();
  return hex;
}

const std::string kSixteen = Bytes(0x41, 16);

std::vector<GoldenFrame> SdlcCases() {
  return {
      {"UI of 4 bytes", 7, "C1 03 F1 F2", {"- SDLC", "station C1 UI      P/F=0", "no associated data"}},
      {"UI of 10 bytes",
       7,
       "C1 03 01 02 03 04 05 06 F1 F2",
       {"- SDLC", "station C1 UI      P/F=0", DumpRow(B(4), "01 02 03 04 05 06", "......")}},
      {"SNRM command", 7, "C1 93 F1 F2", {"- SDLC", "station C1 SNRM    P/F=1"}},
      {"I frame of 20 bytes on code 7",
       7,
       "C1 10 " + kSixteen + " F1 F2",
       {"- SDLC DATA", "station C1 Nr=000 Ns=000 P/F=1", DumpRow(B(4), kSixteen, "ABCDEFGHIJKLMNOP")}},
      {"the same on code 6 shows no information", 6, "C1 10 " + kSixteen + " F1 F2",
       {"- SDLC DATA", "station C1 Nr=000 Ns=000 P/F=1"}},
      {"no station", 8, "00 E4 F1 F2", {"- SDLC DATA", "no station Nr=007 Ns=002 P/F=0"}},
      {"broadcast", 8, "FF 00 F1 F2", {"- SDLC DATA", "broadcast Nr=000 Ns=000 P/F=0"}},
      {"I frame without information", 7, "C1 00 F1 F2",
       {"- SDLC DATA", "station C1 Nr=000 Ns=000 P/F=0", B(4) + "No data dumped"}},
      {"modulo 128 I frame",
       10,
       "C1 10 05 01 02 F1 F2",
       {"- SDLC DATA", "station C1 Nr=002 Ns=008 P/F=1", DumpRow(B(4), "01 02", "..")}},
      {"RNR", 7, "C1 A5 F1 F2", {"- SDLC", "station C1 RNR     Nr=005 P/F=0"}},
      {"modulo 128 REJ", 11, "C1 09 0B F1 F2", {"- SDLC", "station C1 REJ     Nr=005 P/F=1"}},
      {"unnamed supervisory", 7, "C1 0D F1 F2", {"- SDLC", "station C1 SDLC S #0ch Nr=000 P/F=0"}},
      {"unnamed unnumbered", 7, "C1 2F F1 F2", {"- SDLC", "station C1 SDLC U #2ch P/F=0"}},
      {"frame reject",
       7,
       "C1 97 01 02 03 F1 F2",
       {"- SDLC", "station C1 FRMR    P/F=1", "    rejected command: 1", "    current Ns count: 001",
        "    current Nr count: 000", "    Invalid or non implemented command",
        "    Prohibited information field received"}},
      {"modulo 128 frame reject",
       10,
       "C1 97 34 12 06 08 0C F1 F2",
       {"- SDLC", "station C1 FRMR    P/F=1", "    rejected command: 1234", "    current Ns count: 003",
        "    current Nr count: 004", "    Buffer overrun (information field in too long",
        "    received Nr count is invalid"}},
      {"modulo 128 frame reject cut short",
       10,
       "C1 97 01 02 F1 F2",
       {"- SDLC", "station C1 FRMR    P/F=1", "    Warning: Too short FRMR information field: 4",
        DumpRow(B(4), "01 02 F1 F2", "....")}},
      {"frame reject without information", 7, "C1 97 F1 F2", {"- SDLC", "station C1 FRMR    P/F=1"}},
      {"configure", 7, "C1 D7 09 F1 F2", {"- SDLC", "station C1 CFGR    P/F=1", "configure command: Start Wrap"}},
      {"configure without data", 7, "C1 D7 F1 F2", {"- SDLC", "station C1 CFGR    P/F=1", "no associated data"}},
      {"too short", 7, "C1", {"- SDLC", "    Warning: Too short frame size: 1", DumpRow(B(4), "C1", ".")}},
      {"modulo 128 S frame cut", 12, "C1 01", {"- SDLC", "    Warning: Too short frame size: 2", DumpRow(B(4), "C1 01", "..")}},
  };
}

std::vector<GoldenFrame> QllcCases() {
  return {
      {"QRD command", PC_QLLC, "FF 53", {"- QLLC", "    ffh: QLLC command QRD  "}},
      {"0x53 is QRD whatever the address", PC_QLLC, "01 53", {"- QLLC", "    01h: QLLC response QRD  "}},
      {"QRR", PC_QLLC, "FF F1", {"- QLLC", "    ffh: QLLC command QRR  "}},
      {"QXID without data", PC_QLLC, "FF BF", {"- QLLC", "    ffh: QLLC command QXID ", "no associated data"}},
      {"QTEST with data", PC_QLLC, "01 F3 41 42",
       {"- QLLC", "    01h: QLLC response QTEST", DumpRow(B(4), "41 42", "AB")}},
      {"QFRMR",
       PC_QLLC,
       "FF 97 01 12 0F",
       {"- QLLC", "    ffh: QLLC command QFRMR", "    rejected command: 1", "    current Vs count: 001",
        "    current Vr count: 000", "    Invalid or non implemented command",
        "    Prohibited information field received", "    Buffer overrun (information field in too long",
        "    received Nr count is invalid"}},
      {"QFRMR cut short",
       PC_QLLC,
       "FF 97 01 12",
       {"- QLLC", "    ffh: QLLC command QFRMR", "    Warning: Too short QFRMR information field: 2",
        DumpRow(B(4), "01 12", "..")}},
      {"unknown control", PC_QLLC, "FF 00", {"- QLLC", "    ffh: QLLC command (Unknown Control: 00h)"}},
      {"too short", PC_QLLC, "FF", {"- QLLC", "    Warning: Too short frame size: 1", DumpRow(B(4), "FF", ".")}},
  };
}

}  // namespace

TEST(Sdlc, Golden) { ExpectGolden(SdlcCases()); }
TEST(Qllc, Golden) { ExpectGolden(QllcCases()); }

TEST(Sdlc, EveryPrefixStaysInsideTheFrame) { ExpectPrefixesStayInside(SdlcCases(), "- SDLC"); }
TEST(Qllc, EveryPrefixStaysInsideTheFrame) { ExpectPrefixesStayInside(QllcCases(), "- QLLC"); }

TEST(Qllc, LongTestFrameDumpsItsWholeField) {
  std::string hex = "FF F3";
  for (int i = 0; i < 298; ++i) hex += " 41";
  auto lines = Decode(PC_QLLC, hex);
  // 298 bytes in rows of 16: 18 full rows and one of 10.
  ASSERT_EQ(lines.size(), 2u + 19u) << Joined(lines);
  const std::string sixteen = "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41";
  EXPECT_EQ(lines[2], DumpRow(B(4), sixteen, std::string(16, 'A')));
  EXPECT_EQ(lines.back(), DumpRow(B(4), "41 41 41 41 41 41 41 41 41 41", std::string(10, 'A')));
}
