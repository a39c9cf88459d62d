// Frame Relay, RFC 1490 and Q.933 against tshark on frames written here.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tshark.h"

TEST(FrameRelayTshark, FrameRelay) {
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
  std::vector<FieldRow> ours;
  for (const Frame& frame : frames) {
    std::string text = Joined(DecodeFrameToText(PC_FRAME_RELAY, frame.data(), static_cast<WORD>(frame.size())), '\n');
    FieldRow f;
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
  CompareRows(theirs, ours);
}

TEST(FrameRelayTshark, Q933InLapfIFrames) {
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
  std::vector<FieldRow> raw = theirs;
  Normalise(theirs);
  for (size_t i = 0; i < theirs.size(); ++i) {
    theirs[i]["cref"] = raw[i]["q933.call_ref"];
    theirs[i]["q933.information_element"] = raw[i]["q933.information_element"];
  }
  static const std::map<std::string, unsigned> kMessages = {
      {"Setup            ", 0x05}, {"Connect          ", 0x07}, {"Release          ", 0x4D}};
  static const std::map<std::string, unsigned> kElements = {
      {"Bearer capability", 0x04}, {"Cause            ", 0x08}, {"DLCI             ", 0x19}, {"Called addr      ", 0x70}};
  std::vector<FieldRow> ours;
  for (const Frame& frame : frames) {
    std::string text = Joined(DecodeFrameToText(PC_FRAME_RELAY, frame.data(), static_cast<WORD>(frame.size())), '\n');
    FieldRow f;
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
  CompareRows(theirs, ours);
}
