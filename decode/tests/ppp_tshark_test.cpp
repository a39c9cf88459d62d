// PPP and its control and authentication protocols against tshark: every
// frame of the corpus and cut copies of it.
#include <regex>
#include <string>
#include <vector>

#include "decode/ppp.h"
#include "tshark.h"

namespace {

const std::vector<std::string> kPppFields = {
    "ppp.protocol", "ppp.code", "ppp.identifier", "ppp.length", "lcp.opt.type", "lcp.opt.mru",
    "lcp.opt.magic_number", "lcp.opt.auth_protocol", "lcp.opt.algorithm", "lcp.opt.quality_protocol",
    "lcp.magic_number", "lcp.rej_proto", "ipcp.opt.type", "ipcp.opt.ip_address", "ipcp.opt.compress_proto",
    "ipcp.opt.max_slot_id", "pap.code", "pap.identifier", "pap.length", "pap.peer_id", "pap.password", "pap.message",
    "chap.code", "chap.identifier", "chap.length", "chap.value", "chap.name", "chap.message"};

std::string HexNumber(const std::string& digits) { return std::to_string(std::stoul(digits, nullptr, 16)); }

FieldValues ExtractPpp(const std::vector<std::string>& lines) {
  FieldValues f;
  std::smatch m;
  static const std::regex control("^  (LCP|IPCP|IPXCP) ([A-Za-z-]+) Id: (\\d+) Length: (\\d+)");
  static const std::regex terminate("^  (LCP|IPCP|IPXCP) Terminate-(Request|Ack) Id: (\\d+) Length: (\\d+)");
  static const std::regex auth("^  (PAP|CHAP) ([A-Za-z-]+) Id: (\\d+) +Length: (\\d+)");
  static const std::regex other("^  (.+) Length: (\\d+)$");
  static const std::regex fallback("#([0-9a-f]{4})h");
  static const std::map<std::string, int> controlCodes = {
      {"Configure-Request", 1}, {"Configure-Ack", 2}, {"Configure-Nack", 3}, {"Configure-Reject", 4},
      {"Code-Reject", 7}, {"Prot-Reject", 8}, {"Echo-Request", 9}, {"Echo-Reply", 10}, {"Discard-Request", 11},
      {"Identification", 12}, {"Time-Remaining", 13}};
  static const std::map<std::string, int> authCodes = {
      {"Authenticate-Request", 1}, {"Authenticate-ACK", 2}, {"Authenticate-NACK", 3},
      {"Challenge", 1}, {"Response", 2}, {"Success", 3}, {"Failure", 4}};
  static const std::map<std::string, int> protocols = {
      {"LCP", PPP_LCP}, {"IPCP", PPP_IPCP}, {"IPXCP", PPP_IPXCP}, {"PAP", PPP_PAP}, {"CHAP", PPP_CHAP}};

  bool packetSeen = false;
  std::string prefix;  // "pap." or "chap." for the authentication packets
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!packetSeen && Indent(line) == 2 && line.rfind("  Compressed", 0) != 0) {
      packetSeen = true;
      if (std::regex_search(line, m, terminate) || std::regex_search(line, m, control)) {
        f["ppp.protocol"] = {std::to_string(protocols.at(m[1]))};
        const std::string kind = m[2];
        f["ppp.code"] = {std::to_string(kind == "Request" ? 5 : kind == "Ack" ? 6 : controlCodes.count(kind) ? controlCodes.at(kind) : 0)};
        f["ppp.identifier"] = {m[3]};
        f["ppp.length"] = {m[4]};
      } else if (std::regex_search(line, m, auth)) {
        f["ppp.protocol"] = {std::to_string(protocols.at(m[1]))};
        prefix = m[1] == "PAP" ? "pap." : "chap.";
        f[prefix + "code"] = {std::to_string(authCodes.at(m[2]))};
        f[prefix + "identifier"] = {m[3]};
        f[prefix + "length"] = {m[4]};
      } else if (std::regex_search(line, m, other)) {
        const std::string name = m[1];
        std::smatch h;
        if (std::regex_search(name, h, fallback)) f["ppp.protocol"] = {HexNumber(h[1])};
        else if (CodeOf(PppProtocolNames, name) != 0xFFFFFFFF) f["ppp.protocol"] = {std::to_string(CodeOf(PppProtocolNames, name))};
      }
      continue;
    }
    const size_t indent = Indent(line);
    const std::string text = indent == std::string::npos ? "" : line.substr(indent);
    if (indent == 6 && f.count("ppp.protocol") && f["ppp.protocol"][0] == std::to_string(PPP_LCP)) {
      if (text.rfind("MRU: ", 0) == 0) {
        f["lcp.opt.type"].push_back("1");
        f["lcp.opt.mru"] = {text.substr(5)};
      } else if (text.rfind("Magic-Number: ", 0) == 0) {
        f["lcp.opt.type"].push_back("5");
        f["lcp.opt.magic_number"] = {HexNumber(text.substr(14))};
      } else if (text.rfind("Authentication-Prot: ", 0) == 0) {
        f["lcp.opt.type"].push_back("3");
        const std::string proto = text.substr(21);
        f["lcp.opt.auth_protocol"] = {std::to_string(proto.rfind("CHAP", 0) == 0 ? PPP_CHAP : PPP_PAP)};
        if (proto.find("(Algorithm MD5)") != std::string::npos) f["lcp.opt.algorithm"] = {"5"};
      } else if (text.rfind("Quality-Prot LQR", 0) == 0) {
        f["lcp.opt.type"].push_back("4");
        f["lcp.opt.quality_protocol"] = {std::to_string(PPP_LQR)};
      } else if (text == "Prot-Field-Compression") {
        f["lcp.opt.type"].push_back("7");
      } else if (text == "Address-and-Control-Field-Compression") {
        f["lcp.opt.type"].push_back("8");
      } else if (text.rfind("Async-Control-Character-Map: ", 0) == 0) {
        f["lcp.opt.type"].push_back("2");
      }
    }
    if (indent == 6 && f.count("ppp.protocol") && f["ppp.protocol"][0] == std::to_string(PPP_IPCP)) {
      if (text.rfind("IP-Address: ", 0) == 0) {
        f["ipcp.opt.type"].push_back("3");
        f["ipcp.opt.ip_address"].push_back(text.substr(12));
      } else if (text.rfind("IP-Compression-Prot: Van Jacobson", 0) == 0) {
        f["ipcp.opt.type"].push_back("2");
        f["ipcp.opt.compress_proto"] = {"45"};
      }
    }
    if (indent == 8 && text.rfind("Max-Slot-Id : ", 0) == 0) f["ipcp.opt.max_slot_id"] = {text.substr(14)};
    if (indent == 4 && text.rfind("Magic-Number: ", 0) == 0) f["lcp.magic_number"] = {HexNumber(text.substr(14))};
    if (indent == 4 && text.rfind("Rejected-Prot: ", 0) == 0) {
      std::smatch h;
      const std::string name = text.substr(15);
      if (std::regex_search(name, h, fallback)) f["lcp.rej_proto"] = {HexNumber(h[1])};
    }
    if (prefix == "pap." && indent == 4 && i + 1 < lines.size()) {
      const std::string key = text == "Peer-Id:" ? "pap.peer_id" : text == "Password:" ? "pap.password"
                              : text == "Message:" ? "pap.message" : "";
      if (!key.empty()) f[key] = {ReadDump(lines, i + 1, 6).chars};
    }
    if (prefix == "chap." && indent == 4) {
      if (text.rfind("Value: ", 0) == 0) f["chap.value"] = {ReadDump(lines, i, 11).hex};
      if (text.rfind("Name : ", 0) == 0 && text.find('@') != std::string::npos) f["chap.name"] = {ReadDump(lines, i, 11).chars};
      if (text.rfind("Message: ", 0) == 0) f["chap.message"] = {ReadDump(lines, i, 13).chars};
    }
  }
  return f;
}

}  // namespace

TEST(PppTshark, PppAgreesWithTshark) {
  CheckAgainstTshark("ppp.hex", PCAP_LINKTYPE_PPP, kPppFields, [](const FieldValues&, FieldValues&) {}, ExtractPpp);
}
