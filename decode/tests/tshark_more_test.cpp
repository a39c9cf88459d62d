// The second decoder family checked against tshark on the same frames: the
// fields both decoders show must agree.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "golden.h"

namespace {

using Fields = std::map<std::string, std::string>;
using Frame = std::vector<BYTE>;

bool HaveTshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// Runs tshark over the frames written as a capture of the link type and
// returns, per frame, the values of the fields (the first occurrence each).
// With allOccurrences, a field that occurs more than once gives its values
// joined by commas.
std::vector<Fields> RunTshark(const std::vector<Frame>& frames, uint32_t linkType, const std::vector<std::string>& names,
                              const std::vector<std::string>& preferences = {}, bool allOccurrences = false) {
  std::string pcap;
  Put32(pcap, 0xA1B2C3D4);
  Put16(pcap, 2);
  Put16(pcap, 4);
  Put32(pcap, 0);
  Put32(pcap, 0);
  Put32(pcap, 65535);
  Put32(pcap, linkType);
  for (size_t i = 0; i < frames.size(); ++i) {
    Put32(pcap, static_cast<uint32_t>(i));
    Put32(pcap, 0);
    Put32(pcap, static_cast<uint32_t>(frames[i].size()));
    Put32(pcap, static_cast<uint32_t>(frames[i].size()));
    pcap.append(frames[i].begin(), frames[i].end());
  }
  char path[] = "/tmp/orb_tshark_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, pcap.data(), pcap.size()), static_cast<ssize_t>(pcap.size()));
  close(fd);
  std::string command = "tshark -r ";
  command += path;
  command += " -T fields -E separator=/t";
  command += allOccurrences ? " -E occurrence=a -E aggregator=," : " -E occurrence=f";
  for (const std::string& p : preferences) command += " -o '" + p + "'";
  for (const std::string& n : names) command += " -e " + n;
  command += " 2>/dev/null";
  std::vector<Fields> rows;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
      std::string line(buffer);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      Fields row;
      size_t start = 0;
      for (const std::string& n : names) {
        size_t tab = line.find('\t', start);
        row[n] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        start = tab == std::string::npos ? line.size() : tab + 1;
      }
      rows.push_back(row);
    }
    pclose(pipe);
  }
  unlink(path);
  EXPECT_EQ(rows.size(), frames.size()) << command;
  return rows;
}

// tshark's numbers in decimal ("" stays "").
std::string Num(const std::string& value) {
  if (value.empty()) return value;
  return std::to_string(std::stoul(value, nullptr, 0));
}

std::string Joined(const std::vector<std::string>& lines, char sep) {
  std::string all;
  for (const std::string& l : lines) all += l + sep;
  return all;
}

// The first match of a pattern in our lines, group by group.
bool Find(const std::string& text, const std::string& pattern, std::smatch& m) {
  static std::map<std::string, std::regex> cache;
  auto it = cache.find(pattern);
  if (it == cache.end()) it = cache.emplace(pattern, std::regex(pattern)).first;
  return std::regex_search(text, m, it->second);
}

std::string Dec(const std::string& digits, int base = 10) { return std::to_string(std::stoul(digits, nullptr, base)); }

Frame H(const std::string& hex) { return Hex(hex); }

// The bytes from start to the end less the two check sequence bytes.
Frame WithoutFcs(const Frame& f) { return Frame(f.begin(), f.end() - 2); }

// Compares the fields that tshark gave with ours, key by key, for every frame.
void Compare(const std::vector<Frame>& frames, const std::vector<Fields>& theirs,
             const std::vector<Fields>& ours) {
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    ASSERT_FALSE(ours[i].empty()) << "frame " << i << " gave nothing to compare";
    for (const auto& [key, value] : ours[i]) {
      auto it = theirs[i].find(key);
      ASSERT_NE(it, theirs[i].end()) << key;
      EXPECT_EQ(it->second, value) << "frame " << i << " field " << key;
    }
  }
}

// Unnumbered and supervisory codes as tshark shows them: the modifier bits
// shifted down.
std::string Modifier(unsigned control) { return std::to_string((control & 0xEC) >> 2); }

const std::map<std::string, unsigned> kX25Types = {
    {"DATA PACKET", 0x00},
    {"RECEIVE READY PACKET", 0x01},
    {"RECEIVE NOT READY PACKET", 0x05},
    {"REJECT PACKET", 0x09},
    {"CALL REQUEST PACKET", 0x0B},
    {"INCOMING CALL PACKET", 0x0B},
    {"CALL ACCEPTED PACKET", 0x0F},
    {"CALL CONNECTED PACKET", 0x0F},
    {"CLEAR REQUEST PACKET", 0x13},
    {"CLEAR INDICATION PACKET", 0x13},
    {"CLEAR CONFIRMATION PACKET", 0x17},
    {"RESET REQUEST PACKET", 0x1B},
    {"RESET INDICATION PACKET", 0x1B},
    {"RESET CONFIRMATION PACKET", 0x1F},
    {"INTERRUPT PACKET", 0x23},
    {"INTERRUPT CONFIRMATION PACKET", 0x27},
    {"DIAGNOSTIC PACKET", 0xF1},
    {"RESTART REQUEST PACKET", 0xFB},
    {"RESTART INDICATION PACKET", 0xFB},
    {"RESTART CONFIRMATION PACKET", 0xFF},
};

// The X.25 fields of our text. P(S) and P(R) of modulo 128 data packets are
// left out when tshark reads them swapped.
void X25Fields(const std::string& text, Fields& f, bool modulo128Data) {
  std::smatch m;
  if (Find(text, R"(GFI=\d LCGN=(\d+) LCN=(\d+) ([A-Z ]+ PACKET))", m)) {
    unsigned type = kX25Types.at(m[3]);
    // Restart and diagnostic packets have no logical channel for tshark.
    if (type != 0xFB && type != 0xFF && type != 0xF1)
      f["x25.lcn"] = std::to_string(std::stoul(m[1]) << 8 | std::stoul(m[2]));
    f["x25.type"] = std::to_string(type);
  }
  if (Find(text, R"(Q=(\d) D=(\d) P\(R\)=(\d+) M=(\d) P\(S\)=(\d+))", m)) {
    f["x25.q"] = m[1];
    f["x25.d"] = m[2];
    f["x25.m"] = m[4];
    if (!modulo128Data) {
      f["x25.p_r"] = m[3];
      f["x25.p_s"] = m[5];
    }
  } else if (Find(text, R"(\n    P\(R\)=(\d+))", m)) {
    f["x25.p_r"] = m[1];
  }
  if (Find(text, R"(Addresses: Called=(\d*) Calling=(\d*))", m)) {
    f["x25.called_address"] = m[1];
    f["x25.calling_address"] = m[2];
  }
  if (Find(text, R"(Packet Size: Called=(\d+) Calling=(\d+))", m)) {
    f["x25.facility.packet_size.called_dte"] = m[1];
    f["x25.facility.packet_size.calling_dte"] = m[2];
  }
  if (Find(text, R"(Window Size: Called=(\d+) Calling=(\d+))", m)) {
    f["x25.window_size.called_dte"] = m[1];
    f["x25.window_size.calling_dte"] = m[2];
  }
  if (Find(text, R"(Throughput Class: Called=.*?\[([0-9A-F]{2})h\]\n *Calling=.*?\[([0-9A-F]{2})h\])", m)) {
    f["x25.facility.throughput.called_dte"] = Dec(m[1], 16);
    f["x25.facility.throughput.calling_dte"] = Dec(m[2], 16);
  }
  if (Find(text, R"(Bit 1 = [01]: Charging Information (Not )?Requested)", m))
    f["x25.charging_info"] = m[1].matched ? "0" : "1";
  if (Find(text, R"(Clearing Cause: .*\[([0-9A-F]{2})h\])", m)) f["x25.clear_cause"] = Dec(m[1], 16);
  if (Find(text, R"(Reseting Cause: .*\[([0-9A-F]{2})h\])", m)) f["x25.reset_cause"] = Dec(m[1], 16);
  if (Find(text, R"(Restarting Cause: .*\[([0-9A-F]{2})h\])", m)) f["x25.restart_cause"] = Dec(m[1], 16);
  if (Find(text, R"(Diagnostic Code: .*\[([0-9A-F]{2})h\])", m)) f["x25.diagnostic"] = Dec(m[1], 16);
}

std::vector<std::string> X25Names() {
  return {"x25.lcn", "x25.type", "x25.q", "x25.d", "x25.m", "x25.p_r", "x25.p_s", "x25.called_address",
          "x25.calling_address", "x25.facility.packet_size.called_dte", "x25.facility.packet_size.calling_dte",
          "x25.window_size.called_dte", "x25.window_size.calling_dte", "x25.facility.throughput.called_dte",
          "x25.facility.throughput.calling_dte", "x25.charging_info", "x25.clear_cause", "x25.reset_cause",
          "x25.restart_cause", "x25.diagnostic"};
}

void Normalise(std::vector<Fields>& rows) {
  for (Fields& row : rows)
    for (auto& [key, value] : row)
      if (key != "x25.called_address" && key != "x25.calling_address" && !value.empty() &&
          value.find_first_not_of("0123456789abcdefx") == std::string::npos)
        value = Num(value);
}

}  // namespace

// tshark's LAPB fields, with the P/F bit and the unnumbered modifier each in
// one field (tshark names them by command or response).
std::vector<Fields> TsharkLapb(const std::vector<Frame>& frames) {
  std::vector<std::string> names = {"lapb.address", "lapb.control.n_r", "lapb.control.n_s", "lapb.control.p",
                                    "lapb.control.f", "lapb.control.s_ftype", "lapb.control.u_modifier_cmd",
                                    "lapb.control.u_modifier_resp"};
  for (const std::string& n : X25Names()) names.push_back(n);
  names.push_back("x25.x263_sec_protocol_id");
  auto theirs = RunTshark(frames, 147, names, {"uat:user_dlts:\"User 0 (DLT=147)\",\"lapb\",\"0\",\"\",\"0\",\"\""});
  Normalise(theirs);
  for (Fields& row : theirs) {
    row["pf"] = row["lapb.control.p"] == "1" || row["lapb.control.f"] == "1" ? "1" : "0";
    row["u"] = row["lapb.control.u_modifier_cmd"] + row["lapb.control.u_modifier_resp"];
  }
  return theirs;
}

// The LAPB and X.25 fields of our text for a frame on a channel.
Fields OurLapb(BYTE code, const Frame& frame) {
  auto lines = DecodeFrameToText(code, frame.data(), static_cast<WORD>(frame.size()));
  std::string text = Joined(lines, '\n');
  // The frame's own line; a frame reject repeats the rejected control later.
  std::string line = lines.size() > 1 ? lines[1] : "";
  Fields f;
  f["u"] = "";  // no unnumbered modifier unless the line names one
  std::smatch m;
  if (Find(line, R"(Address: ([0-9A-F]{2})h)", m)) f["lapb.address"] = Dec(m[1], 16);
  if (Find(line, R"(INFO P=(\d) N\(R\)=(\d+) N\(S\)=(\d+))", m)) {
    f["pf"] = m[1];
    f["lapb.control.n_r"] = m[2];
    f["lapb.control.n_s"] = m[3];
  } else if (Find(line, R"( (RR|RNR|REJ) P/F=(\d) N\(R\)=(\d+))", m)) {
    f["lapb.control.s_ftype"] = m[1] == "RR" ? "0" : m[1] == "RNR" ? "1" : "2";
    f["pf"] = m[2];
    f["lapb.control.n_r"] = m[3];
  } else if (Find(line, R"( (DM|SABME|SABM|DISC|UA|FRMR) [PF]=(\d))", m)) {
    static const std::map<std::string, unsigned> kU = {
        {"DM", 0x0F}, {"SABM", 0x2F}, {"SABME", 0x6F}, {"DISC", 0x43}, {"UA", 0x63}, {"FRMR", 0x87}};
    f["u"] = Modifier(kU.at(m[1]));
    f["pf"] = m[2];
  }
  X25Fields(text, f, false);
  // The first octet of call user data: the protocol identifier (none without
  // call user data).
  f["x25.x263_sec_protocol_id"] = "";
  if (Find(text, R"(\n    Call User Data:\n    ([0-9A-F]{2}))", m)) f["x25.x263_sec_protocol_id"] = Dec(m[1], 16);
  return f;
}

TEST(Tshark, LapbModulo8AndX25) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  std::vector<Frame> frames = {
      H("01 00 10 01 0B 23 12 34 56 06 42 07 07 43 02 02"),
      H("03 22 10 05 0B 45 12 34 56 78 90 00 06 42 08 08 43 03 03"),
      H("01 00 10 01 0B 00 04 04 01 02 A7"),
      H("03 2F"),
      H("01 73"),
      H("03 29"),
      H("01 45"),
      H("03 53"),
      H("01 0F"),
      H("01 87 20 22 01"),
      H("01 00 10 05 46 41 42"),
      H("01 02 50 05 5A 41 42 43"),
      H("01 00 10 05 A1"),
      H("03 00 10 05 65"),
      H("03 00 10 05 13 09 00"),
      H("03 00 10 05 13 11 43"),
      H("01 00 10 05 17"),
      H("01 00 10 05 1B 07 00"),
      H("01 00 10 05 1F"),
      H("01 00 10 05 23 41"),
      H("03 00 10 00 FB 07 00"),
      H("01 00 10 00 FF"),
      // Call user data of one and of two octets: IP over X.25.
      H("01 00 10 01 0B 23 12 34 56 06 42 07 07 43 02 02 CC"),
      H("01 00 10 01 0B 23 12 34 56 06 42 07 07 43 02 02 CC 41"),
      H("03 00 10 01 0B 00 00 CC"),
  };
  auto theirs = TsharkLapb(frames);
  std::vector<Fields> ours;
  for (const Frame& frame : frames) ours.push_back(OurLapb(PC_LAPB, frame));
  Compare(frames, theirs, ours);
}

TEST(Tshark, LapbModulo128SetUp) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  // Unnumbered frames have one control octet in both moduli, so tshark's
  // modulo 8 reading names them as a modulo 128 link does.
  std::vector<Frame> frames = {H("01 7F"), H("01 6F"), H("03 7F"), H("03 6F"), H("01 1F"), H("03 53")};
  auto theirs = TsharkLapb(frames);
  std::vector<Fields> ours;
  for (const Frame& frame : frames) ours.push_back(OurLapb(PC_LAPB_EXT, frame));
  Compare(frames, theirs, ours);
}

TEST(Tshark, X25Modulo128Packets) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  // Modulo 128 frames; tshark sees the packets with address and control
  // stripped.
  std::vector<Frame> frames = {
      H("01 04 0B 20 01 04 06 41 42"),
      H("01 04 0B 20 01 01 0A"),
      H("01 04 0B 21 FF 05 14"),
      H("01 04 0B 60 02 0E 07 43"),
      H("01 04 0B 20 01 0B 23 12 34 56 03 42 0A 0A"),
      H("03 04 0B 20 01 13 05 00"),
  };
  std::vector<Frame> packets;
  for (const Frame& f : frames) packets.emplace_back(f.begin() + 3, f.end());
  auto theirs = RunTshark(packets, 148, X25Names(), {"uat:user_dlts:\"User 1 (DLT=148)\",\"x.25\",\"0\",\"\",\"0\",\"\""});
  Normalise(theirs);
  std::vector<Fields> ours;
  for (const Frame& frame : frames) {
    std::string text = Joined(DecodeFrameToText(PC_LAPB_EXT, frame.data(), static_cast<WORD>(frame.size())), '\n');
    Fields f;
    X25Fields(text, f, (frame[5] & 1) == 0);
    ours.push_back(f);
  }
  Compare(packets, theirs, ours);
}

TEST(Tshark, FrameRelay) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  std::vector<Frame> frames = {
      H("18 41 03 CC 45 00 00 14 F1 F2"),
      H("1A 4F 03 CC 45 F1 F2"),
      H("18 41 03 80 00 80 C2 00 07 01 02 03 04 05 06 41 42 F1 F2"),
      H("18 41 03 80 00 00 00 08 00 45 00 F1 F2"),
      H("18 F1 03 CF C0 21 F1 F2"),
      H("00 01 03 08 00 7D 51 01 00 53 02 05 04 F1 F2"),
      H("00 01 03 08 00 7D 51 01 01 53 02 07 06 F1 F2"),
      H("00 01 03 08 00 75 51 01 01 53 02 05 04 F1 F2"),
      H("00 01 03 08 00 7D 57 03 01 81 0A F1 F2"),
      H("00 01 03 08 00 7D 57 03 3F F1 02 F1 F2"),
  };
  std::vector<Frame> stripped;
  for (const Frame& f : frames) stripped.push_back(WithoutFcs(f));
  std::vector<std::string> names = {"fr.dlci", "fr.becn", "fr.fecn", "fr.de", "fr.cr", "fr.nlpid", "fr.snap.oui",
                                    "fr.snap.pid", "fr.snaptype", "q933.message_type", "q933.report_type",
                                    "q933.link_verification.txseq", "q933.link_verification.rxseq", "q933.dlci",
                                    "q933.status"};
  auto theirs = RunTshark(stripped, 107, names);
  Normalise(theirs);
  static const std::map<std::string, unsigned> kNlpid = {{"Q933", 0x08}, {"CLNP", 0x81}, {"ESIS", 0x82},
                                                        {"ISIS", 0x83}, {"IP", 0xCC},   {"PPP", 0xCF}};
  static const std::map<std::string, unsigned> kEthertype = {{"IP", 0x0800}, {"IPX", 0x8137}, {"ARP", 0x0806}};
  static const std::map<std::string, unsigned> kBridged = {{"Ethernet w/ FCS ", 1}, {"Ethernet w/o FCS", 7}};
  static const std::map<std::string, unsigned> kMessages = {{"Status           ", 0x7D},
                                                           {"Status enquiry   ", 0x75}};
  static const std::map<std::string, unsigned> kReports = {
      {"Complete Status", 0}, {"Link Integrity", 1}, {"Individual Status", 2}};
  std::vector<Fields> ours;
  for (const Frame& frame : frames) {
    std::string text = Joined(DecodeFrameToText(PC_FRAME_RELAY, frame.data(), static_cast<WORD>(frame.size())), '\n');
    Fields f;
    std::smatch m;
    if (Find(text, R"(dlci=(\d+) becn=(\d) fecn=(\d) de=(\d) c/r=(\d))", m)) {
      f["fr.dlci"] = Dec(m[1]);
      f["fr.becn"] = m[2];
      f["fr.fecn"] = m[3];
      f["fr.de"] = m[4];
      f["fr.cr"] = m[5];
    }
    if (Find(text, R"(\n    Ethertype (\S+) routed frame)", m)) {
      f["fr.nlpid"] = "128";
      f["fr.snap.oui"] = "0";
      f["fr.snaptype"] = std::to_string(kEthertype.at(m[1]));
    } else if (Find(text, R"(\n    (\S+) routed frame)", m)) {
      f["fr.nlpid"] = std::to_string(kNlpid.at(m[1]));
    } else if (Find(text, R"(\n    (.*) bridged frame)", m)) {
      f["fr.nlpid"] = "128";
      f["fr.snap.oui"] = std::to_string(0x0080C2);
      f["fr.snap.pid"] = std::to_string(kBridged.at(m[1]));
    }
    if (Find(text, R"(Call reference   : [0-9a-f]{2}h \(\w+\)\n    (.{17}))", m))
      f["q933.message_type"] = std::to_string(kMessages.at(m[1]));
    if (Find(text, R"(Report type       \(  1 bytes\): (.*))", m))
      f["q933.report_type"] = std::to_string(kReports.at(m[1]));
    if (Find(text, R"(Ns=(\d+), Nr=(\d+))", m)) {
      f["q933.link_verification.txseq"] = Dec(m[1]);
      f["q933.link_verification.rxseq"] = Dec(m[2]);
    }
    if (Find(text, R"(PVC #(\d+), (new|already present) and (active|inactive))", m)) {
      f["q933.dlci"] = m[1];
      f["q933.status"] = std::to_string((m[2] == "new" ? 4 : 0) | (m[3] == "active" ? 1 : 0));
    }
    ours.push_back(f);
  }
  Compare(frames, theirs, ours);
}

TEST(Tshark, Q933InLapfIFrames) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  // tshark leaves LAPF I frames undecoded: it gets the Q.933 message alone
  // (without address, control field and check sequence).
  std::vector<Frame> frames = {
      H("00 01 00 02 08 02 00 01 05 04 03 88 A0 CE 19 02 06 80 70 05 A1 31 32 33 34 F1 F2"),
      H("00 01 00 02 08 02 80 01 07 19 02 06 80 F1 F2"),
      H("00 01 00 02 08 01 05 05 04 03 88 A0 CE F1 F2"),
      H("00 01 00 02 08 00 05 04 03 88 A0 CE F1 F2"),
      H("00 01 00 02 08 02 12 34 4D 08 02 80 90 F1 F2"),
  };
  std::vector<Frame> messages;
  for (const Frame& f : frames) messages.emplace_back(f.begin() + 4, f.end() - 2);
  auto theirs = RunTshark(messages, 147,
                          {"q933.call_ref_len", "q933.call_ref_flag", "q933.call_ref", "q933.message_type",
                           "q933.information_element"},
                          {"uat:user_dlts:\"User 0 (DLT=147)\",\"q933\",\"0\",\"\",\"0\",\"\""}, true);
  // The call reference value and the element list stay as tshark writes them.
  std::vector<Fields> raw = theirs;
  Normalise(theirs);
  for (size_t i = 0; i < theirs.size(); ++i) {
    theirs[i]["cref"] = raw[i]["q933.call_ref"];
    theirs[i]["q933.information_element"] = raw[i]["q933.information_element"];
  }
  static const std::map<std::string, unsigned> kMessages = {
      {"Setup            ", 0x05}, {"Connect          ", 0x07}, {"Release          ", 0x4D}};
  static const std::map<std::string, unsigned> kElements = {
      {"Bearer capability", 0x04}, {"Cause            ", 0x08}, {"DLCI             ", 0x19}, {"Called addr      ", 0x70}};
  std::vector<Fields> ours;
  for (const Frame& frame : frames) {
    std::string text = Joined(DecodeFrameToText(PC_FRAME_RELAY, frame.data(), static_cast<WORD>(frame.size())), '\n');
    Fields f;
    std::smatch m;
    if (Find(text, R"(\n    message type: (.{17}))", m)) f["q933.message_type"] = std::to_string(kMessages.at(m[1]));
    if (Find(text, R"(\n    disc\. \+ call ref: 08 ([0-9a-f]{2})((?: [0-9a-f]{2})*)\n)", m)) {
      unsigned length = std::stoul(m[1], nullptr, 16) & 0x0F;
      f["q933.call_ref_len"] = std::to_string(length);
      std::string octets = m[2], value;
      for (size_t i = 1; i < octets.size(); i += 3) value += octets.substr(i, 2);
      if (length > 0) {
        unsigned first = std::stoul(value.substr(0, 2), nullptr, 16);
        f["q933.call_ref_flag"] = std::to_string(first >> 7);
        char masked[3];
        std::snprintf(masked, sizeof masked, "%02x", first & 0x7F);
        f["cref"] = masked + value.substr(2);
      }
    }
    std::string elements;
    std::string rest = text;
    while (Find(rest, R"(\n    (.{17}) \(\s*\d+ bytes\): )", m)) {
      char id[8];
      std::snprintf(id, sizeof id, "0x%02x", kElements.at(m[1]));
      elements += (elements.empty() ? "" : ",") + std::string(id);
      rest = m.suffix();
    }
    f["q933.information_element"] = elements;
    ours.push_back(f);
  }
  Compare(messages, theirs, ours);
}

TEST(Tshark, SdlcModulo8) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  std::vector<Frame> frames = {
      H("C1 03 F1 F2"),       H("C1 93 F1 F2"),       H("C1 10 41 F1 F2"), H("C1 A5 F1 F2"),
      H("C1 D7 09 F1 F2"),    H("C2 3E 41 42 F1 F2"), H("C1 E9 F1 F2"),    H("C1 53 F1 F2"),
      H("C1 73 F1 F2"),       H("C1 1F F1 F2"),       H("FF 03 41 F1 F2"), H("C1 BF 41 F1 F2"),
  };
  std::vector<Frame> stripped;
  for (const Frame& f : frames) stripped.push_back(WithoutFcs(f));
  std::vector<std::string> names = {"sdlc.address", "sdlc.control.n_r", "sdlc.control.n_s", "sdlc.control.p",
                                    "sdlc.control.f", "sdlc.control.s_ftype", "sdlc.control.u_modifier_cmd",
                                    "sdlc.control.u_modifier_resp"};
  auto theirs = RunTshark(stripped, 268, names);
  Normalise(theirs);
  for (Fields& row : theirs) {
    row["pf"] = row["sdlc.control.p"] == "1" || row["sdlc.control.f"] == "1" ? "1" : "0";
    row["u"] = row["sdlc.control.u_modifier_cmd"] + row["sdlc.control.u_modifier_resp"];
  }
  static const std::map<std::string, unsigned> kU = {
      {"UI", 0x00},   {"SNRM", 0x80}, {"UP", 0x20},      {"SNRME", 0xCC}, {"UA", 0x60},      {"SABME", 0x6C},
      {"TEST", 0xE0}, {"BCN", 0xEC},  {"SIM/RIM", 0x04}, {"DISC/RD", 0x40}, {"FRMR", 0x84}, {"CFGR", 0xC4},
      {"DM", 0x0C},   {"XID", 0xAC}};
  std::vector<Fields> ours;
  for (const Frame& frame : frames) {
    std::string text = Joined(DecodeFrameToText(7, frame.data(), static_cast<WORD>(frame.size())), '\n');
    Fields f;
    std::smatch m;
    if (Find(text, R"(station ([0-9A-F]{2}) Nr=(\d+) Ns=(\d+) P/F=(\d))", m)) {
      f["sdlc.address"] = Dec(m[1], 16);
      f["sdlc.control.n_r"] = Dec(m[2]);
      f["sdlc.control.n_s"] = Dec(m[3]);
      f["pf"] = m[4];
    } else if (Find(text, R"(station ([0-9A-F]{2}) (RR|RNR|REJ) +Nr=(\d+) P/F=(\d))", m)) {
      f["sdlc.address"] = Dec(m[1], 16);
      f["sdlc.control.s_ftype"] = m[2] == "RR" ? "0" : m[2] == "RNR" ? "1" : "2";
      f["sdlc.control.n_r"] = Dec(m[3]);
      f["pf"] = m[4];
    } else if (Find(text, R"(station ([0-9A-F]{2}) (\S+) +P/F=(\d))", m)) {
      f["sdlc.address"] = Dec(m[1], 16);
      f["u"] = std::to_string(kU.at(m[2]) >> 2);
      f["pf"] = m[3];
    } else if (Find(text, R"(broadcast Nr=(\d+) Ns=(\d+) P/F=(\d))", m)) {
      f["sdlc.address"] = "255";
      f["sdlc.control.n_r"] = Dec(m[1]);
      f["sdlc.control.n_s"] = Dec(m[2]);
      f["pf"] = m[3];
    }
    ours.push_back(f);
  }
  Compare(frames, theirs, ours);
}

TEST(Tshark, AtmCells) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  std::vector<Frame> cells;
  for (const char* header : {"12 34 56 7A BB", "FF FF FF FF 00", "00 00 00 10 11", "A5 5A C3 3C 77", "0F F0 0F F3 01"}) {
    Frame cell = H(header);
    for (int i = 0; i < 48; ++i) cell.push_back(static_cast<BYTE>(i));
    cells.push_back(cell);
  }
  // ERF records of type ATM: the cell without its HEC.
  std::vector<Frame> records;
  for (const Frame& cell : cells) {
    Frame erf(8, 0);
    size_t length = 52;
    erf.push_back(3);
    erf.push_back(0);
    erf.push_back(static_cast<BYTE>((16 + length) >> 8));
    erf.push_back(static_cast<BYTE>(16 + length));
    erf.push_back(0);
    erf.push_back(0);
    erf.push_back(static_cast<BYTE>(length >> 8));
    erf.push_back(static_cast<BYTE>(length));
    erf.insert(erf.end(), cell.begin(), cell.begin() + 4);
    erf.insert(erf.end(), cell.begin() + 5, cell.end());
    records.push_back(erf);
  }
  auto theirs = RunTshark(records, 197, {"atm.GFC", "atm.vpi", "atm.vci", "atm.payload_type", "atm.cell_loss_priority"});
  Normalise(theirs);
  std::vector<Fields> ours;
  for (const Frame& cell : cells) {
    std::string text = Joined(DecodeFrameToText(PC_ATM_CELL, cell.data(), static_cast<WORD>(cell.size())), '\n');
    Fields f;
    std::smatch m;
    if (Find(text, R"(GFC:([01]{4}) VPI:(\d+) VCI:(\d+) PT:([01]{3}) CLP:([01]) HEC:)", m)) {
      f["atm.GFC"] = Dec(m[1], 2);
      f["atm.vpi"] = m[2];
      f["atm.vci"] = m[3];
      f["atm.payload_type"] = Dec(m[4], 2);
      f["atm.cell_loss_priority"] = m[5];
    }
    ours.push_back(f);
  }
  Compare(cells, theirs, ours);
}

TEST(Tshark, QllcInsideX25) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  std::vector<Frame> frames = {H("FF 53"), H("01 53"), H("FF 97 01 12 0F"), H("FF F3 41 42"), H("01 BF"),
                               H("FF F1"), H("01 73"), H("FF 93"), H("01 1F")};
  // Each in a LAPB I frame and an X.25 data packet with Q set.
  std::vector<Frame> wrapped;
  for (const Frame& f : frames) {
    Frame w = H("01 00 90 01 00");
    w.insert(w.end(), f.begin(), f.end());
    wrapped.push_back(w);
  }
  auto theirs = RunTshark(wrapped, 147, {"qllc.address", "qllc.control"},
                          {"uat:user_dlts:\"User 0 (DLT=147)\",\"lapb\",\"0\",\"\",\"0\",\"\"",
                           "x25.payload_is_qllc_sna:TRUE"});
  Normalise(theirs);
  static const std::map<std::string, unsigned> kControls = {{"QRR", 0xF1},  {"QSM", 0x93},   {"QUA", 0x73},
                                                           {"QFRMR", 0x97}, {"QDM", 0x1F},  {"QRD", 0x53},
                                                           {"QTEST", 0xF3}, {"QXID", 0xBF}};
  std::vector<Fields> ours;
  for (const Frame& frame : frames) {
    std::string text = Joined(DecodeFrameToText(PC_QLLC, frame.data(), static_cast<WORD>(frame.size())), '\n');
    Fields f;
    std::smatch m;
    if (Find(text, R"(([0-9a-f]{2})h: QLLC (command|response) (\w+))", m)) {
      f["qllc.address"] = Dec(m[1], 16);
      f["qllc.control"] = std::to_string(kControls.at(m[3]));
    }
    ours.push_back(f);
  }
  Compare(frames, theirs, ours);
}
