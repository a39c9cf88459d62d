// Every kind of frame the boards' line world puts on a watched D channel,
// through the analyzer's decoders and through tshark: the data link's set-up
// on basic and primary rate, the keep-alive, and the Q.931 exchanges of calls
// offered to and placed by the machine, cleared from either side.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/protocol.h"
#include "decode/dispatch.h"
#include "decode/testing/corpus.h"
#include "decode/testing/decode_text.h"
#include "lines.h"
#include "win32/clock.h"

namespace orb::board::detail::lines {
namespace {

using namespace orb::board::proto;
using Bytes = std::vector<UCHAR>;

Bytes Record(const std::string& name, const Bytes& items) {
  Bytes r(36 + items.size(), 0);
  std::memcpy(r.data(), name.data(), name.size());
  r[23] = 0x10;
  std::copy(items.begin(), items.end(), r.begin() + 36);
  return r;
}
Bytes Text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

class GeneratedFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    net.BoardUp(0, 0x9003, 0);  // basic rate
    net.BoardUp(1, 0x9013, 2);  // primary rate: E1, T1
    for (ULONG slot : {0u, 1u}) {
      names[slot]["PL"] = NamedObject{false, Record("PL", {0x41, 1, 0xFF, 0x21, 6, 0x70, 4, 0xC1, '2', '0', '0',
                                                          0x61, 1, 1})};
      names[slot]["SL"] = NamedObject{true, Text("SL=PL")};
      names[slot]["PC"] = NamedObject{false, Record("PC", {0x01, 6, 0x70, 4, 0x80, '7', '7', '7'})};
      names[slot]["SC"] = NamedObject{true, Text("SC=PC")};
      for (UCHAR port = 1; port <= 2; ++port)
        for (UCHAR direction : {1, 2}) Req({slot, 1, 9}, SVR_SIGNAL_ON, {0x10, 1, port, direction}, {0, 3, 3});
    }
    net.captureWindow = 1000;
  }
  std::vector<Msg> Req(const SessionKey& k, USHORT code, const Bytes& address = {}, const Bytes& data = {}) {
    UCHAR p[8] = {};
    if (!address.empty()) std::memcpy(p, address.data(), std::min<size_t>(8, address.size()));
    std::vector<Msg> out;
    net.Request(k, code, p, data, names[k.slot], true, REF_GT4, out);
    Keep(out);
    return out;
  }
  void Keep(const std::vector<Msg>& out) {
    for (const Msg& m : out)
      if (m.code == SVR_SIGNAL && m.param[1] == 1 && m.param[3] != 7) frames.push_back({PC_LAPD, m.data, false});
  }
  Network net;
  std::map<ULONG, Names> names;
  std::vector<CorpusFrame> frames;
};

TEST_F(GeneratedFrames, DecodeCleanlyHereAndInTshark) {
  std::string error;
  std::vector<Msg> out;
  for (ULONG slot : {0u, 1u}) {
    SessionKey l{slot, 0, 1}, c{slot, 0, 2};
    // Link set-up (TEI assignment on basic rate), then a keep-alive.
    ASSERT_TRUE(net.SetCable(slot, 0, false, &error, out));
    ASSERT_TRUE(net.SetCable(slot, 0, true, &error, out));
    net.Tick(orb::clk::Now() + 10000, out);
    // A call from the network, answered by the board, cleared by the network.
    Req(l, MGR_OPEN_STACK, {}, Text("SL"));
    Req(l, MGR_LINK_STACK, {}, {0, 1});
    ULONG id = net.PlaceCall(slot, 0, "5551234", "200", {}, &error, out);
    ASSERT_NE(id, 0u) << error;
    ASSERT_TRUE(net.ClearCall(id, 16, &error, out));
    // A call placed by the machine, with the network ringing first, cleared by the host.
    net.rule = {net::AnswerRule::kAnswerAfterRings, 0, 1};
    Req(c, MGR_OPEN_STACK, {}, Text("SC"));
    Req(c, MGR_LINK_STACK, {}, {0, 2});
    net.Tick(orb::clk::Now() + net::kRingMs, out);
    Req(c, MGR_UNLINK_STACK);
    // One the network refuses as busy.
    net.rule = {net::AnswerRule::kBusy, 0, 1};
    Req(c, MGR_LINK_STACK, {}, {0, 2});
    // Basic rate: the network removes the TEI under a call, which the board
    // clears by itself; the link comes up again.
    if (slot == 0) {
      Req(l, MGR_LINK_STACK, {}, {0, 1});
      ASSERT_NE(net.PlaceCall(slot, 0, "5551234", "200", {}, &error, out), 0u) << error;
      ASSERT_TRUE(net.RemoveTei(slot, 0, &error, out)) << error;
    }
  }
  Keep(out);
  // Basic rate: 4 of the set-up, 2 of the keep-alive, 8 + 8 + 5 of the calls; primary rate has no TEI assignment.
  ASSERT_GE(frames.size(), 27u + 25u);
  for (const CorpusFrame& f : frames) {
    auto lines = DecodeFrameToText(PC_LAPD, f.bytes.data(), static_cast<WORD>(f.bytes.size()));
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    for (const char* bad : {"Unknown", "Warning", "Invalid"}) EXPECT_EQ(all.find(bad), std::string::npos) << all;
  }

  // The DS1 state bytes of the primary-rate line's alarms, through the alarm decoder.
  std::vector<Bytes> states;
  SessionKey w{1, 1, 9};
  for (const Msg& m : Req(w, SVR_SIGNAL_ON, {0x10, 1, 2, 7}, {0, 3, 1})) states.push_back(m.data);
  for (UCHAR bit : {0x80, 0x40, 0x20, 0x10, 0x02}) {
    out.clear();
    ASSERT_TRUE(net.SetAlarm(1, 1, bit, true, &error, out)) << error;
    for (const Msg& m : out) states.push_back(m.data);
  }
  ASSERT_EQ(states.size(), 7u);  // the answer, the state, each alarm
  for (const Bytes& st : states) {
    if (st.empty()) continue;  // the switch-on answer
    DecodeTextOptions ds1;
    ds1.flags = DR_FLAG_DS1;
    auto lines = DecodeFrameToText(PC_LAPD, st.data(), static_cast<WORD>(st.size()), ds1);
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    EXPECT_NE(all.find("Interface type: T1"), std::string::npos) << all;  // port 2 of the board is T1
    for (const char* bad : {"Unknown", "Warning", "Invalid"}) EXPECT_EQ(all.find(bad), std::string::npos) << all;
  }

  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  std::string path = std::filesystem::temp_directory_path() / ("orb_generated_" + std::to_string(getpid()) + ".pcap");
  ASSERT_TRUE(WritePcap(path, PCAP_LINKTYPE_LAPD, frames));
  std::string command = "tshark -n -r '" + path + "' -T fields -E separator=/t -e lapd.sapi -e _ws.expert 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    pclose(pipe);
  }
  std::filesystem::remove(path);
  size_t rows = 0;
  for (size_t at = 0; at < output.size(); ++rows) {
    size_t end = output.find('\n', at);
    std::string row = output.substr(at, end - at);
    size_t tab = row.find('\t');
    EXPECT_TRUE(tab != std::string::npos && tab > 0) << "frame " << rows << " is no LAP-D frame to tshark: " << row;
    EXPECT_TRUE(tab != std::string::npos && tab + 1 == row.size()) << "frame " << rows << ": " << row;
    at = end == std::string::npos ? output.size() : end + 1;
  }
  EXPECT_EQ(rows, frames.size());
}

// The Frame Relay generator of a synchronous port: a minute of status polls
// and data frames through the Frame Relay decoder and tshark (without FCS).
TEST_F(GeneratedFrames, FrameRelayGeneratorFramesDecodeCleanly) {
  net.BoardUp(3, 0x9008, 0);
  SessionKey w{3, 1, 9};
  for (UCHAR direction : {1, 3}) Req(w, SVR_SIGNAL_ON, {0x19, 2, direction, 1}, {0, 3, 3});
  std::string error;
  ASSERT_TRUE(net.Generate(3, 0, "fr", 5, &error)) << error;
  std::vector<Msg> out;
  net.Tick(orb::clk::Now() + 60000, out);
  std::vector<CorpusFrame> fr;
  size_t enquiries = 0, statuses = 0, full = 0;
  for (const Msg& m : out) {
    if (m.code != SVR_SIGNAL || m.param[0] != 0x19) continue;
    fr.push_back({PC_FRAME_RELAY, m.data, false});
    auto lines = DecodeFrameToText(PC_FRAME_RELAY, m.data.data(), static_cast<WORD>(m.data.size()));
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    for (const char* bad : {"Unknown", "Warning", "Invalid"}) EXPECT_EQ(all.find(bad), std::string::npos) << all;
    if (m.data.size() > 5 && m.data[0] == 0 && m.data[5] == 0x75) ++enquiries;
    if (m.data.size() > 5 && m.data[0] == 0 && m.data[5] == 0x7D) ++statuses, full += m.data[8] == 0;
  }
  EXPECT_EQ(enquiries, 7u);  // at the start and every 10 s
  EXPECT_EQ(statuses, 7u);
  EXPECT_EQ(full, 1u);
  EXPECT_EQ(fr.size(), 14u + 300u);
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  for (CorpusFrame& f : fr) f.bytes.resize(f.bytes.size() - 2);  // the FCS
  std::string path = std::filesystem::temp_directory_path() / ("orb_generated_fr_" + std::to_string(getpid()) + ".pcap");
  ASSERT_TRUE(WritePcap(path, 107, fr));
  std::string command = "tshark -n -r '" + path + "' -T fields -E separator=/t -e fr.dlci -e _ws.expert 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    pclose(pipe);
  }
  std::filesystem::remove(path);
  size_t rows = 0;
  for (size_t at = 0; at < output.size(); ++rows) {
    size_t end = output.find('\n', at);
    std::string row = output.substr(at, end - at);
    EXPECT_TRUE(row == "0\t" || row == "16\t") << "frame " << rows << ": " << row;
    at = end == std::string::npos ? output.size() : end + 1;
  }
  EXPECT_EQ(rows, fr.size());
}

}  // namespace
}  // namespace orb::board::detail::lines
