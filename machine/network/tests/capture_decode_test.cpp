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

std::string Decoded(BYTE code, const Bytes& f, WORD flags = 0) {
  DecodeTextOptions o;
  o.flags = flags;
  std::string all;
  for (const std::string& l : DecodeFrameToText(code, f.data(), static_cast<WORD>(f.size()), o)) all += l + "\n";
  return all;
}

void ExpectClean(const std::string& text) {
  for (const char* bad : {"Unknown", "Warning", "Invalid", "Reserved"})
    EXPECT_EQ(text.find(bad), std::string::npos) << text;
}

// tshark's fields per frame of a capture (empty when tshark is missing).
// What tshark writes for a capture of the frames with the options given.
std::string TsharkText(const std::vector<Bytes>& frames, DWORD linkType, const std::string& options) {
  std::vector<CorpusFrame> corpus;
  for (const Bytes& f : frames) corpus.push_back({0, f, false});
  std::string path =
      std::filesystem::temp_directory_path() / ("orb_generator_" + std::to_string(getpid()) + ".pcap");
  EXPECT_TRUE(WritePcap(path, linkType, corpus));
  std::string command = "tshark -n -r '" + path + "' " + options + " 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    pclose(pipe);
  }
  std::filesystem::remove(path);
  return output;
}

std::vector<std::vector<std::string>> Tshark(const std::vector<Bytes>& frames, DWORD linkType,
                                             const std::vector<std::string>& fields,
                                             const std::vector<std::string>& preferences = {}) {
  std::string options = "-T fields -E separator=/t -E occurrence=f";
  for (const std::string& p : preferences) options += " -o '" + p + "'";
  for (const std::string& f : fields) options += " -e " + f;
  std::string output = TsharkText(frames, linkType, options);
  std::vector<std::vector<std::string>> rows;
  for (size_t at = 0; at < output.size();) {
    size_t end = output.find('\n', at);
    std::string row = output.substr(at, end - at);
    std::vector<std::string> cells;
    for (size_t from = 0;;) {
      size_t tab = row.find('\t', from);
      cells.push_back(row.substr(from, tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    cells.resize(fields.size());
    rows.push_back(cells);
    at = end == std::string::npos ? output.size() : end + 1;
  }
  return rows;
}

bool HaveTshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

// The generators and the line world's timers run on the machine clock, read
// both by the network and by the test: on the real clock the time between the
// two readings (long on a loaded machine) would add frames to the minute the
// test counts. The virtual clock stands still between them.
class GeneratedFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::clk::UseVirtual(100000);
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
    net.SetCaptureWindow(1000);
  }
  void TearDown() override { orb::clk::UseReal(); }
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

  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  std::vector<Bytes> lapd;
  for (const CorpusFrame& f : frames) lapd.push_back(f.bytes);
  auto rows = Tshark(lapd, PCAP_LINKTYPE_LAPD, {"lapd.sapi", "_ws.expert"});
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_FALSE(rows[i][0].empty()) << "frame " << i << " is no LAP-D frame to tshark";
    EXPECT_TRUE(rows[i][1].empty()) << "frame " << i << ": " << rows[i][1];
  }
  EXPECT_EQ(rows.size(), frames.size());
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
  std::vector<Bytes> stripped;
  for (const CorpusFrame& f : fr) stripped.emplace_back(f.bytes.begin(), f.bytes.end() - 2);  // the FCS
  auto rows = Tshark(stripped, 107, {"fr.dlci", "_ws.expert"});
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(rows[i][0] == "0" || rows[i][0] == "16") << "frame " << i << ": " << rows[i][0];
    EXPECT_TRUE(rows[i][1].empty()) << "frame " << i << ": " << rows[i][1];
  }
  EXPECT_EQ(rows.size(), fr.size());
}

}  // namespace
}  // namespace orb::board::detail::lines

// ---- the generators of the leased lines -----------------------------------------------------------------

namespace orb::board::detail::lines {
namespace {

using namespace orb::board::proto;
using Bytes = std::vector<UCHAR>;

// On the virtual clock, as GeneratedFrames.
class Generators : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::clk::UseVirtual(100000);
    std::string error;
    ASSERT_TRUE(net.SetLineUses(1, {"channelised", "atm"}, &error)) << error;
    net.BoardUp(1, 0x9013, 0);
    net.BoardUp(3, 0x9008, 0);
    net.SetCaptureWindow(100000);
  }
  void TearDown() override { orb::clk::UseReal(); }
  // What a generator makes in a minute on its place, as {sent by the board, frame} per watched address.
  std::vector<std::pair<Bytes, Bytes>> Run(ULONG card, const std::string& place, const std::string& protocol,
                                           ULONG rate, const std::vector<Bytes>& watch) {
    for (const Bytes& a : watch) {
      UCHAR p[8] = {};
      std::memcpy(p, a.data(), std::min<size_t>(8, a.size()));
      std::vector<Msg> out;
      net.Request({card, 1, 9}, SVR_SIGNAL_ON, p, {0, 3, static_cast<UCHAR>(3)}, names, true, REF_GT4, out);
      EXPECT_EQ(out.at(0).code, SVR_SIGNAL_STAT_ON);
    }
    std::string error;
    EXPECT_TRUE(net.GenerateOn(card, place, protocol, rate, &error)) << error;
    std::vector<Msg> out;
    std::uint64_t now = orb::clk::Now();
    for (std::uint64_t t = 0; t <= 60000; t += 1000) net.Tick(now + t, out);
    std::vector<std::pair<Bytes, Bytes>> frames;
    for (const Msg& m : out)
      if (m.code == SVR_SIGNAL) frames.push_back({Bytes(m.param, m.param + 8), m.data});
    return frames;
  }
  static std::vector<Bytes> WithoutFcs(const std::vector<std::pair<Bytes, Bytes>>& frames) {
    std::vector<Bytes> r;
    for (auto& [a, f] : frames) r.emplace_back(f.begin(), f.end() - 2);
    return r;
  }
  Network net;
  Names names;
};

TEST_F(Generators, X25AndQllcDecodeCleanlyHereAndInTshark) {
  for (const char* protocol : {"x25", "qllc"}) {
    bool qllc = std::string(protocol) == "qllc";
    // X.25 on the synchronous port, QLLC on a channel group of the channelised line.
    auto frames = qllc ? Run(1, "group 1 2", protocol, 2, {{0x23, 4, 3, 4, 1, 0x13, 1, 2}, {0x23, 4, 3, 4, 1, 0x12, 1, 2}})
                       : Run(3, "sr 0", protocol, 2, {{0x19, 2, 3, 1}, {0x19, 2, 1, 1}});
    ASSERT_EQ(frames.size(), 6u + (qllc ? 2 : 0) + 14 + 120) << protocol;
    size_t qualified = 0;
    for (auto& [a, f] : frames) {
      ExpectClean(Decoded(PC_LAPB, f));
      // The QLLC inside qualified data packets, through the QLLC decoder.
      if (f.size() > 6 && (f[1] & 1) == 0 && f[2] == 0x90) {
        ++qualified;
        std::string q = Decoded(PC_QLLC, Bytes(f.begin() + 5, f.end()));
        ExpectClean(q);
        EXPECT_NE(q.find(f[6] == 0x93 ? "QSM" : "QUA"), std::string::npos) << q;
      }
    }
    EXPECT_EQ(qualified, qllc ? 2u : 0u);
    EXPECT_NE(Decoded(PC_LAPB, frames[0].second).find("SABM"), std::string::npos) << Decoded(PC_LAPB, frames[0].second);
    if (!HaveTshark()) continue;
    std::vector<std::string> prefs = {"uat:user_dlts:\"User 0 (DLT=147)\",\"lapb\",\"0\",\"\",\"0\",\"\""};
    if (qllc) prefs.push_back("x25.payload_is_qllc_sna:TRUE");
    std::vector<Bytes> lapb;
    for (auto& [a, f] : frames) lapb.push_back(f);
    auto rows = Tshark(lapb, 147, {"lapb.address", "x25.type", "ip.dst", "qllc.control", "_ws.expert"}, prefs);
    ASSERT_EQ(rows.size(), frames.size()) << protocol;
    size_t packets = 0, ip = 0, controls = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_FALSE(rows[i][0].empty()) << protocol << " frame " << i << " is no LAPB frame to tshark";
      EXPECT_TRUE(rows[i][4].empty()) << protocol << " frame " << i << ": " << rows[i][4];
      packets += !rows[i][1].empty();
      ip += rows[i][2] == "10.0.0.2";
      controls += !rows[i][3].empty();
    }
    EXPECT_EQ(packets, 4u + (qllc ? 2 : 0) + 120u) << protocol;
    EXPECT_EQ(ip, qllc ? 0u : 120u);
    EXPECT_EQ(controls, qllc ? 2u : 0u);
  }
}

TEST_F(Generators, SdlcDecodesCleanlyHereAndInTshark) {
  auto frames = Run(3, "sr 0", "sdlc", 2, {{0x19, 2, 3, 1}, {0x19, 2, 1, 1}});
  ASSERT_EQ(frames.size(), 2u + 14 + 120);
  size_t information = 0;
  for (auto& [a, f] : frames) {
    std::string t = Decoded(PC_SDLC, f);
    ExpectClean(t);
    information += t.find("Ns=") != std::string::npos;
  }
  EXPECT_EQ(information, 120u);
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  auto rows = Tshark(WithoutFcs(frames), 268, {"sdlc.address", "sna.th.fid", "_ws.expert"});
  ASSERT_EQ(rows.size(), frames.size());
  size_t piu = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], "0xc1") << "frame " << i;
    EXPECT_TRUE(rows[i][2].empty()) << "frame " << i << ": " << rows[i][2];
    piu += rows[i][1] == "0x02";  // FID2
  }
  EXPECT_EQ(piu, 120u);
}

TEST_F(Generators, AtmCellsAndPacketsDecodeCleanlyHereAndInTshark) {
  auto frames = Run(1, "atm 1", "atm", 3, {{0x24, 4, 2, 1}, {0x24, 4, 1, 1}, {0x24, 5, 2, 1}, {0x24, 5, 1, 1},
                                          {0x24, 5, 2, 2}, {0x24, 5, 1, 2}, {0x24, 5, 2, 3}, {0x24, 5, 1, 3}});
  std::vector<Bytes> cells;
  size_t packets = 0;
  std::map<ULONG, size_t> perConnection;
  for (auto& [a, f] : frames) {
    if (a[1] == 4) {
      ASSERT_EQ(f.size(), 53u);
      ExpectClean(Decoded(PC_ATM_CELL, f));
      cells.push_back(f);
      continue;
    }
    ++packets;
    ++perConnection[a[3]];
    ExpectClean(Decoded(PC_ATM_PACKET, f));
    ASSERT_EQ(f.size() % 48, 0u);
    // The trailer: the payload's length, LLC/SNAP routed IP.
    size_t length = f[f.size() - 6] << 8 | f[f.size() - 5];
    EXPECT_EQ(length, 8u + 36u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 8), (Bytes{0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00}));
  }
  EXPECT_EQ(packets, 180u);
  EXPECT_EQ(cells.size(), 180u * 2);
  EXPECT_EQ(perConnection, (std::map<ULONG, size_t>{{1, 60}, {2, 60}, {3, 60}})) << "the connections that are up";
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  std::vector<Bytes> records;
  for (const Bytes& c : cells) records.push_back(ErfAtmCell(c));
  auto rows = Tshark(records, 197, {"atm.vpi", "atm.vci", "atm.payload_type", "_ws.expert"});
  ASSERT_EQ(rows.size(), cells.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], "0") << i;
    EXPECT_TRUE(rows[i][1] == "32" || rows[i][1] == "33" || rows[i][1] == "34") << i << ": " << rows[i][1];
    EXPECT_EQ(rows[i][2], i % 2 ? "1" : "0") << i;
    EXPECT_TRUE(rows[i][3].empty()) << i << ": " << rows[i][3];
  }
  // The packets as AAL5 records (ERF type 4: the connection's cell header
  // without HEC, then the frame): LLC/SNAP routed IP, the trailer's CRC right.
  std::vector<Bytes> aal5;
  for (auto& [a, f] : frames) {
    if (a[1] != 5) continue;
    Bytes r(16, 0);
    r[8] = 4;
    Bytes body = {0x00, 0x00, 0x02, static_cast<UCHAR>((31 + a[3]) << 4)};  // VPI 0, VCI 31 + connection
    body.insert(body.end(), f.begin(), f.end());
    r[10] = static_cast<UCHAR>((16 + body.size()) >> 8), r[11] = static_cast<UCHAR>(16 + body.size());
    r[14] = static_cast<UCHAR>(body.size() >> 8), r[15] = static_cast<UCHAR>(body.size());
    r.insert(r.end(), body.begin(), body.end());
    aal5.push_back(r);
  }
  rows = Tshark(aal5, 197, {"atm.vci", "ip.dst", "atm.aal5t_len", "_ws.expert"});
  ASSERT_EQ(rows.size(), aal5.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][1], "10.0.0.2") << i;
    EXPECT_EQ(rows[i][2], "44") << i;
    EXPECT_TRUE(rows[i][3].empty()) << i << ": " << rows[i][3];
  }
  std::string verbose = TsharkText(aal5, 197, "-V");
  size_t correct = 0;
  for (size_t at = 0; (at = verbose.find("(correct)", at)) != std::string::npos; ++at) ++correct;
  EXPECT_EQ(correct, aal5.size()) << "AAL5 CRC";
  EXPECT_EQ(verbose.find("incorrect"), std::string::npos);
}

// The records of the modems' watches and the channelised and ATM lines'
// alarms through their decoders.
TEST_F(Generators, ModemAndLineRecordsDecodeCleanly) {
  std::string error;
  net.BoardUp(2, 0x9033, 0);
  UCHAR p[8] = {0x24, 1, 1, 7};
  std::vector<Msg> out;
  net.Request({1, 1, 9}, SVR_SIGNAL_ON, p, {0, 3, 1}, names, true, REF_GT4, out);
  ASSERT_TRUE(net.SetAlarm(1, 1, 0x80, true, &error, out));
  size_t states = 0;
  for (const Msg& m : out) {
    if (m.code != SVR_SIGNAL) continue;
    ++states;
    std::string t = Decoded(PC_LAPD, m.data, DR_FLAG_DS1);
    ExpectClean(t);
    EXPECT_NE(t.find("E1"), std::string::npos) << t;
  }
  EXPECT_EQ(states, 2u);
  // A modem's DCI status records and RS-232 byte, as the modem watch makes them.
  Bytes connected = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xFA, 0, 0}, summary = {1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (const Bytes& r : {connected, summary}) {
    std::string t = Decoded(PC_LAPD, r, DR_FLAG_DCI);
    ExpectClean(t);
    EXPECT_NE(t.find(r[3] ? "Call Summary Information" : "Data Transfer Information"), std::string::npos) << t;
  }
  ExpectClean(Decoded(PC_LAPD, {0x0B}, DR_FLAG_RS232));
}

}  // namespace
}  // namespace orb::board::detail::lines
