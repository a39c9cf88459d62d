// Device Control Interface records, RS-232 signal changes and DS1 line status.
#include "decode/dci.h"
#include "decode/decoders.h"
#include "golden.h"

namespace {

std::vector<GoldenFrame> DciCases() {
  const WORD f = DR_FLAG_DCI;
  return {
      {"register indication", 0, "01 00 02 03 01 00 0C 00 05 00",
       {"Index:001 Class:CNFG Type:S-Register #12 Indication: 0005h (5)"}, f},
      {"register query without its number", 0, "01 00 02 01 01 00 0C",
       {"Index:001 Class:CNFG Type:Query S-Register #???", "  Rest of information field (1 bytes)", DumpRow(B(2), "0C", ".")},
       f},
      {"query with a field left over", 0, "01 00 02 01 03 80 01 02 03 04",
       {"Index:001 Class:CNFG Type:Query Fax Options", "  Rest of information field (4 bytes)",
        DumpRow(B(2), "01 02 03 04", "....")},
       f},
      {"negative digital gain", 0, "01 00 02 00 05 80 F6 FF",
       {"Index:001 Class:CNFG Type:Change Digital Gain to: FFF6h (-1.0dB)"}, f},
      {"positive digital gain", 0, "01 00 02 00 05 80 19 00",
       {"Index:001 Class:CNFG Type:Change Digital Gain to: 0019h (+2.5dB)"}, f},
      {"RTCP statistics of an unknown format", 0,
       "02 00 02 04 0C 80 01 00 00 00 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C",
       {"Index:002 Class:CNFG Type:Response to Query RTCP Statistics: ",
        "  Unknown coding format 00000001h: Dump information field (28 bytes)",
        DumpRow(B(2), "11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20", "............... "),
        DumpRow(B(2), "21 22 23 24 25 26 27 28 29 2A 2B 2C", "!\"#$%&'()*+,")},
       f},
      {"status record of 8 bytes", 0, "01 00 01 00 00 00 AA BB",
       {"Index:001 Class:STAT Type:Data Transfer Information", "  Invalid information field (2 bytes)",
        DumpRow(B(2), "AA BB", "..")},
       f},
      {"status record in coding format 0", 0, "01 00 01 02 00 00 00 00 00 00 01 00 00 00 02 00 00 00",
       {"Index:001 Class:STAT Type:DSP Information", "  00000001 00000002 "}, f},
      {"status record of an unknown type and format", 0, "01 00 01 09 00 00 02 00 00 00 41",
       {"Index:001 Class:STAT Type:09h", "  Unknown coding format 00000002h: Dump information field (1 bytes)",
        DumpRow(B(2), "41", "A")},
       f},
      {"short header", 0, "01 02 03", {"Invalid command header:", DumpRow(B(2), "01 02 03", "...")}, f},
      {"voice options", 0, "01 00 02 00 01 80 C9 14",
       {"Index:001 Class:CNFG Type:Change Voice Options to: 14C9h", "  PCM coding standard: \xB5-law", "  Loopback: None",
        "  Frame generation: Disabled", "  G723.1 coding rate: Low",
        "  Decoder adaptive post-filter configuration: Disabled",
        "  Voice activity detector configuration: Enabled (no silence info. sent)",
        "  Voice packetisation interval: 20 ms."},
       f},
      {"tone detection", 0, "01 00 02 03 0D 80 0B 00 78 56 34 12 F6 FF",
       {"Index:001 Class:CNFG Type:Tone Detection Indication: 000Bh, 12345678h, FFF6h", "  Tone detected: DTMF digit # start",
        "  Timestamp: 12345678h", "  Power level: -10 dBm"},
       f},
      {"acknowledgment", 0, "01 00 02 02 06 80 00 00",
       {"Index:001 Class:CNFG Type:Echo Canceller change Acknowledgment: Success"}, f},
      {"fax options", 0, "01 00 02 04 03 80 43 00",
       {"Index:001 Class:CNFG Type:Response to Query Fax Options: 0043h", "  Coding standard: 03h (Unknown)",
        "  Connection speed limit: Use V.27ter (4800 bps max.)"},
       f},
      {"short field", 0, "01 00 02 00 02 80 01",
       {"Index:001 Class:CNFG Type:Change DTMF Options to: ", "  Invalid information field (1 bytes)",
        DumpRow(B(2), "01", ".")},
       f},
      {"terminate connection", 0, "01 00 02 00 02 00", {"Index:001 Class:CNFG Type:Terminate Connection"}, f},
      {"reserved function", 0, "01 00 02 05 34 12",
       {"Index:001 Class:CNFG Type:05h Function Code: Reserved Function Code 1234h"}, f},
      {"other class", 0, "01 00 07 05 34 12", {"Index:001 Class:07h Type:05h Function Code:1234h"}, f},
  };
}

std::vector<GoldenFrame> SignalCases() {
  return {
      {"DCD comes on", 0, "08 00", {"--CTS --DSR --RI -+DCD --DTR --RTS "}, DR_FLAG_RS232},
      {"one byte: previous marks are -", 0, "3F", {"-+CTS -+DSR -+RI -+DCD -+DTR -+RTS "}, DR_FLAG_RS232},
      {"E1 with CRC4 multiframe", 0, "04 00",
       {"Interface type: E1", "    --LOS    --AIS    --RAI    --LFA    --LMFA", "=> Layer 1 is up"}, DR_FLAG_DS1},
      {"T1 after LOS", 0, "01 80",
       {"Interface type: T1 (North American standard)",
        "    +-LOS(Red Al)    --AIS(Blue Al)    --RAI(Yel Al)    --LFA    --LMFA", "=> Layer 1 is up"},
       DR_FLAG_DS1},
      {"E1 without CRC4 is up with LMFA", 0, "02 00",
       {"Interface type: E1 without CRC4 multiframe (France Telecom standard)", "    --LOS    --AIS    --RAI    --LFA",
        "=> Layer 1 is up"},
       DR_FLAG_DS1},
      {"AIS", 0, "44 04",
       {"Interface type: E1", "    --LOS    -+AIS    --RAI    --LFA    --LMFA", "=> Layer 1 is down"}, DR_FLAG_DS1},
      {"LMFA with CRC4", 0, "06",
       {"Interface type: E1", "    --LOS    --AIS    --RAI    --LFA    -+LMFA", "=> Layer 1 is down"}, DR_FLAG_DS1},
  };
}

}  // namespace

TEST(Dci, Golden) { ExpectGolden(DciCases()); }
TEST(Dci, EveryPrefixStaysInsideTheRecord) { ExpectPrefixesStayInside(DciCases(), ""); }

TEST(StateRecords, Golden) { ExpectGolden(SignalCases()); }
TEST(StateRecords, EveryPrefixStaysInsideTheRecord) { ExpectPrefixesStayInside(SignalCases(), ""); }

class DciArrayTest : public RecordTest {};

TEST_F(DciArrayTest, ElementsPerLineFollowTheStartColumn) {
  std::vector<BYTE> bytes(40);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i);
  PutBlanks(2);
  EXPECT_EQ(DumpDciArray(bytes.data(), 40, 2), 40);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "  0100 0302 0504 0706 0908 0B0A 0D0C 0F0E 1110 1312 1514 1716 1918 1B1A 1D1C ");
  EXPECT_EQ(lines[1], "  1F1E 2120 2322 2524 2726 ");
}

TEST_F(DciArrayTest, BigEndianElementsAndARemainder) {
  BYTE bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  PutBlanks(4);
  DumpDciArray(bytes, 5, static_cast<signed char>(0x82));
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "    1234 5678 ");
  EXPECT_EQ(lines[1], "    Not a 2 bytes array. Dump of remaining 1 byte(s):");
  EXPECT_EQ(lines[2], DumpRow(B(4), "9A", "."));
}

TEST_F(DciArrayTest, FarRightStartStillMakesProgress) {
  BYTE bytes[] = {1, 2, 3};
  PutBlanks(100);
  DumpDciArray(bytes, 3, 1);
  EXPECT_EQ(Lines().size(), 3u);
}

class Ds1FlagTest : public RecordTest {};

TEST_F(Ds1FlagTest, LayerOneFlagFollowsTheState) {
  BYTE up[] = {0x04, 0x00};
  DecodeDs1Alarms(record_, up, 2);
  EXPECT_TRUE(record_->flags & DR_FLAG_DS1_UP);
  BYTE down[] = {0x84, 0x04};
  DecodeDs1Alarms(record_, down, 2);
  EXPECT_FALSE(record_->flags & DR_FLAG_DS1_UP);
}
