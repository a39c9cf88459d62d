// ATM cells and packets, and the connection table with its capture chains.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "decode/atm_table.h"
#include "decode/decoders.h"
#include "golden.h"

namespace {

std::vector<GoldenFrame> CellCases() {
  std::string payload;
  for (int i = 0; i < 48; ++i) payload += " 41";
  const std::string row = "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41";
  return {
      {"cell of 53 bytes", PC_ATM_CELL, "12 34 56 7A BB" + payload,
       {"  GFC:0001 VPI:35 VCI:17767 PT:101 CLP:0 HEC:BB", DumpRow(B(2), row, std::string(16, 'A')),
        DumpRow(B(2), row, std::string(16, 'A')), DumpRow(B(2), row, std::string(16, 'A'))}},
      {"header bits", PC_ATM_CELL, "FF FF FF FF 00",
       {"  GFC:1111 VPI:255 VCI:65535 PT:111 CLP:1 HEC:00", B(2) + "No data dumped"}},
      {"cell shorter than its header", PC_ATM_CELL, "12 34",
       {"  Too short cell header: 2 bytes", DumpRow(B(2), "12 34", ".4")}},
  };
}

class AtmPacketTest : public RecordTest {};

TEST(AtmCell, Golden) { ExpectGolden(CellCases()); }
TEST(AtmCell, EveryPrefixStaysInsideTheCell) { ExpectPrefixesStayInside(CellCases(), ""); }

TEST_F(AtmPacketTest, UnknownVciShowsQuestionMarks) {
  BYTE data[] = {0x41};
  AtmSnapshot connection{ATM_VPI_KNOWN, 1, 5, 77};
  DecodeAtmPacket(data, 1, connection);
  std::vector<std::string> expected = {"  VPI: 5 VCI: ???", DumpRow(B(2), "41", "A")};
  EXPECT_EQ(Lines(), expected) << Joined(Lines());
}

TEST_F(AtmPacketTest, KnownConnection) {
  BYTE data[] = {0x41, 0x42};
  AtmSnapshot connection{ATM_VPI_KNOWN | ATM_VCI_KNOWN, 1, 5, 70000};
  DecodeAtmPacket(data, 2, connection);
  std::vector<std::string> expected = {"  VPI: 5 VCI: 70000", DumpRow(B(2), "41 42", "AB")};
  EXPECT_EQ(Lines(), expected) << Joined(Lines());
}

// ---------------------------------------------------------------------------
// The connection table.

struct Sent {
  std::string what;  // "get", "on" or "off"
  BYTE sub;
  WORD number;
  BYTE mode;
  bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << s.what << " 5." << int(s.sub) << " " << s.number << " mode " << int(s.mode);
}

struct Posted {
  WORD code;
  DWORD a, b;
  bool operator==(const Posted&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Posted& p) {
  return os << std::hex << p.code << " (" << p.a << ", " << p.b << ")";
}

WORD Number(const BYTE address[8]) {
  return address[3] < 0x80 ? address[3] : static_cast<WORD>((address[3] & 0x3F) * 128 + (address[4] & 0x7F));
}

class FakeHost : public AtmHost {
 public:
  BOOL SendGetVar(const BYTE address[8]) override {
    sent.push_back({"get", address[2], Number(address), 0});
    addresses.emplace_back(address, address + 8);
    return TRUE;
  }
  BOOL SendSignalOn(const BYTE address[8], BYTE mode) override {
    sent.push_back({"on", address[2], Number(address), mode});
    return TRUE;
  }
  BOOL SendSignalOff(const BYTE address[8]) override {
    sent.push_back({"off", address[2], Number(address), 0});
    return TRUE;
  }
  void PostRequest(WORD code, DWORD a, DWORD b) override { posted.push_back({code, a, b}); }
  BOOL HasLiveConfig() override { return live; }
  void MarkBoardHasAtm() override { ++atmMarks; }
  void MakeAtmPortLine(LineRecord* line, BYTE port, BYTE interfaceByte) override {
    lines.push_back({port, interfaceByte});
  }
  void ContinueLineDiscovery() override { ++continued; }
  void RunRemainingDiscoverySteps() override { ++steps; }

  std::vector<Sent> sent;
  std::vector<std::vector<BYTE>> addresses;
  std::vector<Posted> posted;
  std::vector<std::pair<BYTE, BYTE>> lines;
  BOOL live = TRUE;
  int atmMarks = 0, continued = 0, steps = 0;
};

class AtmTableTest : public ::testing::Test {
 protected:
  static void Address(BYTE sub, WORD number, BYTE out[8]) { AtmObjectAddress(5, sub, number, out); }

  void Answer(BYTE sub, WORD c, std::vector<BYTE> value, DWORD ok = 1) {
    BYTE address[8];
    Address(sub, c, address);
    EXPECT_EQ(table.OnAtmVarAnswer(address, FrameReader(value.data(), value.size()), ok), 1);
  }
  void Signal(BYTE sub, WORD c, DWORD flags, std::vector<BYTE> value = {}) {
    BYTE address[8];
    Address(sub, c, address);
    EXPECT_EQ(table.OnAtmSignalAnswer(address, FrameReader(value.data(), value.size()), flags), 1);
  }
  // A connection whose state signal is on, that is up and whose port, VPI
  // and VCI are known.
  void MakeReady(WORD c, BYTE port) {
    Signal(3, c, ATM_ANSWER_SIGNAL_ON);
    Answer(3, c, {0x00, 0x01});
    Answer(4, c, {port});
    Answer(5, c, {0x01, 0x02});
    Answer(6, c, {0x00, 0x01, 0x00, 0x03});
  }

  FakeHost host;
  AtmConnectionTable table{host};
};

TEST(AtmAddress, ConnectionNumbersUseTheChannelCoding) {
  BYTE a[8];
  AtmObjectAddress(5, 3, 127, a);
  EXPECT_EQ(std::vector<BYTE>(a, a + 8), (std::vector<BYTE>{0x24, 5, 3, 0x7F, 0, 0, 0, 0}));
  AtmObjectAddress(5, 3, 128, a);
  EXPECT_EQ(std::vector<BYTE>(a, a + 8), (std::vector<BYTE>{0x24, 5, 3, 0x81, 0x00, 0, 0, 0}));
}

TEST_F(AtmTableTest, ConnectionIsLearnedFromItsAnswers) {
  Signal(3, 7, ATM_ANSWER_SIGNAL_ON);
  Answer(3, 7, {0x00, 0x01});
  EXPECT_EQ(host.sent.back(), (Sent{"get", 4, 7, 0}));
  Answer(4, 7, {2});
  EXPECT_EQ(host.sent.back(), (Sent{"get", 5, 7, 0}));
  Answer(5, 7, {0x01, 0x02});
  EXPECT_EQ(host.sent.back(), (Sent{"get", 6, 7, 0}));
  Answer(6, 7, {0x00, 0x01, 0x11, 0x70});
  AtmConnection e = table.Entry(6);
  EXPECT_EQ(e.state & (ATM_ACTIVE | ATM_UP | ATM_PORT_KNOWN | ATM_VPI_KNOWN | ATM_VCI_KNOWN),
            DWORD(ATM_ACTIVE | ATM_UP | ATM_PORT_KNOWN | ATM_VPI_KNOWN | ATM_VCI_KNOWN));
  EXPECT_EQ(e.port, 2);
  EXPECT_EQ(e.vpi, 0x0102);
  EXPECT_EQ(e.vci, 0x11170u);
  EXPECT_EQ(table.CountAtmConnections(), 1);
  AtmSnapshot s = table.Snapshot(6);
  EXPECT_EQ(s.vci, 0x11170u);
}

TEST_F(AtmTableTest, StateValueZeroForgetsOnlyUpAndNonZeroRelearns) {
  MakeReady(3, 1);
  Answer(3, 3, {0x00, 0x00});
  EXPECT_EQ(table.Entry(2).state & (ATM_UP | ATM_PORT_KNOWN), DWORD(ATM_PORT_KNOWN));
  size_t before = host.sent.size();
  BYTE address[8];
  AtmObjectAddress(5, 3, 3, address);
  BYTE one[] = {0x00, 0x01};
  EXPECT_EQ(table.OnAtmStateSignal(address, FrameReader(one, 2)), 1);
  EXPECT_EQ(table.Entry(2).state & (ATM_UP | ATM_PORT_KNOWN | ATM_VPI_KNOWN | ATM_VCI_KNOWN), DWORD(ATM_UP));
  ASSERT_EQ(host.sent.size(), before + 1);
  EXPECT_EQ(host.sent.back(), (Sent{"get", 4, 3, 0}));
}

TEST_F(AtmTableTest, SwitchingAPortOnAndOffRunsTheChains) {
  MakeReady(1, 2);
  MakeReady(2, 9);  // another port
  MakeReady(3, 2);
  MakeReady(4, 2);
  host.sent.clear();
  host.posted.clear();

  // On: the engine starts with the second direction of the first ready one.
  int first = table.FindAtmConnectionForLine(2, 1);
  ASSERT_EQ(first, 0);
  Signal(2, 1, ATM_ANSWER_SIGNAL_ON);
  Signal(1, 1, ATM_ANSWER_SIGNAL_ON);
  Signal(2, 3, ATM_ANSWER_SIGNAL_ON);
  Signal(1, 3, ATM_ANSWER_SIGNAL_ON);
  Signal(2, 4, ATM_ANSWER_SIGNAL_ON);
  Signal(1, 4, ATM_ANSWER_SIGNAL_ON);
  std::vector<Sent> on = {{"on", 1, 1, 3}, {"on", 2, 3, 3}, {"on", 1, 3, 3},
                          {"on", 2, 4, 3}, {"on", 1, 4, 3}};
  EXPECT_EQ(host.sent, on);
  EXPECT_EQ(host.posted, (std::vector<Posted>{{REQ_ATM_CAPTURE_ON_END, 0, 2}}));
  EXPECT_EQ(table.FindAtmConnectionForLine(2, 1), -1);
  EXPECT_EQ(table.FindAtmConnectionForLine(9, 1), 1);

  // Off runs backwards from the connection mode 0 names.
  host.sent.clear();
  host.posted.clear();
  ASSERT_EQ(table.FindAtmConnectionForLine(2, 0), 0);
  Signal(2, 1, 0);
  Signal(1, 1, 0);
  Signal(2, 3, 0);
  Signal(1, 3, 0);
  Signal(2, 4, 0);
  Signal(1, 4, 0);
  std::vector<Sent> off = {{"off", 1, 1, 0}, {"off", 2, 3, 0}, {"off", 1, 3, 0},
                           {"off", 2, 4, 0}, {"off", 1, 4, 0}};
  EXPECT_EQ(host.sent, off);
  EXPECT_EQ(host.posted, (std::vector<Posted>{{REQ_ATM_CAPTURE_OFF_END, 0, 2}}));
  EXPECT_EQ(table.FindAtmConnectionForLine(2, 0), -1);
}

TEST_F(AtmTableTest, RefusedSignalEndsTheChainWithTheError) {
  MakeReady(5, 3);
  host.posted.clear();
  Signal(2, 5, ATM_ANSWER_SIGNAL_ON | ATM_ANSWER_ERROR, {0xFF, 0xEB});
  EXPECT_EQ(host.posted, (std::vector<Posted>{{REQ_ATM_CAPTURE_ON_END, 18u | 0xFFEBu << 16, 3}}));
  EXPECT_EQ(table.Entry(4).state & ATM_SECOND_CAPTURED, 0u);
  // First direction refused while the second is captured: the second is switched off.
  Signal(2, 5, ATM_ANSWER_SIGNAL_ON);
  host.sent.clear();
  Signal(1, 5, ATM_ANSWER_SIGNAL_ON | ATM_ANSWER_ERROR, {0x00, 0x05});
  EXPECT_EQ(host.sent, (std::vector<Sent>{{"off", 2, 5, 0}}));
}

TEST_F(AtmTableTest, SignalOffNextWalksCapturedThenActive) {
  MakeReady(2, 1);
  MakeReady(6, 1);
  Signal(2, 6, ATM_ANSWER_SIGNAL_ON);
  host.sent.clear();
  EXPECT_EQ(table.SignalOffNextAtmConnection(), 1);
  EXPECT_EQ(host.sent.back(), (Sent{"off", 2, 6, 0}));
  Signal(2, 6, 0);
  EXPECT_EQ(table.SignalOffNextAtmConnection(), 1);
  EXPECT_EQ(host.sent.back(), (Sent{"off", 3, 2, 0}));
  // Each state signal switched off asks for the next active one.
  Signal(3, 2, 0);
  EXPECT_EQ(host.sent.back(), (Sent{"off", 3, 6, 0}));
  host.posted.clear();
  Signal(3, 6, 0);
  EXPECT_EQ(host.posted, (std::vector<Posted>{{REQ_ATM_SIGNALS_OFF, 0, 0}}));
  EXPECT_EQ(table.SignalOffNextAtmConnection(), 0);
}

TEST_F(AtmTableTest, PortDiscovery) {
  table.ResetAtmTable();
  LineRecord* line = reinterpret_cast<LineRecord*>(0x1000);
  table.QueryAtmPort(line, 1);
  ASSERT_EQ(host.addresses.size(), 1u);
  EXPECT_EQ(host.addresses[0], (std::vector<BYTE>{0x24, 4, 3, 1, 0, 0, 0, 0}));
  BYTE port1[8] = {0x24, 4, 3, 1};
  BYTE value[] = {0x00, 0x05};
  EXPECT_EQ(table.OnAtmVarAnswer(port1, FrameReader(value, 2), 1), 1);
  EXPECT_EQ(host.atmMarks, 1);
  EXPECT_EQ(host.lines, (std::vector<std::pair<BYTE, BYTE>>{{1, 5}}));
  EXPECT_EQ(table.NextPort(), 2);
  EXPECT_EQ(table.AtmLineCount(), 1);
  BYTE port2[8] = {0x24, 4, 3, 2};
  BYTE zero[] = {0x00, 0x00};
  EXPECT_EQ(table.OnAtmVarAnswer(port2, FrameReader(zero, 2), 1), 1);
  EXPECT_EQ(host.continued, 1);
  EXPECT_EQ(table.OnAtmVarAnswer(port2, FrameReader(), 0), 1);
  EXPECT_TRUE(table.StepFlags() & ATM_STEP_NO_MORE_PORTS);
  EXPECT_EQ(host.continued, 2);
  EXPECT_EQ(host.atmMarks, 1);
}

TEST_F(AtmTableTest, ConnectionDiscoverySignalsThenQueriesEveryConnection) {
  table.ResetAtmTable();
  EXPECT_EQ(table.StartAtmDiscovery(), 1);  // no ATM: nothing to do
  BYTE port1[8] = {0x24, 4, 3, 1};
  BYTE value[] = {0x00, 0x01};
  table.ResetAtmTable();
  table.OnAtmVarAnswer(port1, FrameReader(value, 2), 1);
  host.sent.clear();
  int waits = 0;
  while (table.StartAtmDiscovery() == 0) {
    ++waits;
    ASSERT_LE(waits, 2 * ATM_CONNECTIONS);
  }
  ASSERT_EQ(host.sent.size(), 2u * ATM_CONNECTIONS);
  EXPECT_EQ(host.sent[0], (Sent{"on", 3, 1, 2}));
  EXPECT_EQ(host.sent[127], (Sent{"on", 3, 128, 2}));
  EXPECT_EQ(host.sent[128], (Sent{"get", 3, 1, 0}));
  EXPECT_EQ(host.sent[255], (Sent{"get", 3, 128, 0}));
  EXPECT_EQ(host.posted, (std::vector<Posted>{{REQ_ATM_SIGNALS_ON, 0, 0}}));
  EXPECT_TRUE(table.StepFlags() & ATM_STEP_DONE);
}

TEST_F(AtmTableTest, VciAfterDiscoveryReportsTheConnectionUp) {
  table.ResetAtmTable();
  EXPECT_EQ(table.StartAtmDiscovery(), 1);
  MakeReady(9, 4);
  EXPECT_EQ(host.posted.back(), (Posted{REQ_ATM_CONNECTION_UP, 0, 4u | 9u << 16}));
}

TEST_F(AtmTableTest, AnswersWithoutALiveConfigurationAreRefused) {
  host.live = FALSE;
  BYTE address[8];
  AtmObjectAddress(5, 4, 1, address);
  BYTE port[] = {1};
  EXPECT_EQ(table.OnAtmVarAnswer(address, FrameReader(port, 1), 1), 0);
  EXPECT_EQ(host.posted, (std::vector<Posted>{{REQ_ATM_NO_CONFIG, 3, 0}}));
}

TEST_F(AtmTableTest, ForeignAndOutOfRangeAddressesAreNotHandled) {
  BYTE other[8] = {0x23, 5, 3, 1};
  BYTE zero[8] = {0x24, 5, 3, 0};
  BYTE big[8] = {0x24, 5, 3, 0x81, 0x01};  // connection 129
  BYTE v[] = {0, 1};
  EXPECT_EQ(table.OnAtmVarAnswer(other, FrameReader(v, 2), 1), 0);
  EXPECT_EQ(table.OnAtmVarAnswer(zero, FrameReader(v, 2), 1), 0);
  EXPECT_EQ(table.OnAtmSignalAnswer(big, FrameReader(v, 2), ATM_ANSWER_SIGNAL_ON), 0);
  EXPECT_EQ(table.OnAtmStateSignal(big, FrameReader(v, 2)), 0);
}

TEST_F(AtmTableTest, ReceiveAndEngineThreadsShareTheTable) {
  // The receive thread keeps changing entries while the engine thread reads
  // them; every copy the engine takes is a whole entry.
  std::thread receiver([&] {
    for (int round = 0; round < 200; ++round)
      for (WORD c = 1; c <= 16; ++c) {
        BYTE port = static_cast<BYTE>(round & 1 ? 7 : 8);
        Answer(4, c, {port});
        Answer(5, c, {port, port});
      }
  });
  for (int i = 0; i < 4000; ++i) {
    AtmConnection e = table.Entry(i % 16);
    if (e.state & ATM_VPI_KNOWN) {
      EXPECT_EQ(e.vpi, (e.vpi & 0xFF) * 0x101);
    }
  }
  receiver.join();
}

}  // namespace
