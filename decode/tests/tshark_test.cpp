// The decoders against an independent one: every corpus frame (and cut
// copies of it) goes into a capture file that tshark reads; the fields that
// both decode must agree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "decode/isdn.h"
#include "decode/ppp.h"
#include "decode/testing/corpus.h"
#include "decode/testing/decode_text.h"

namespace {

using Fields = std::map<std::string, std::vector<std::string>>;

constexpr DWORD kLinkTypeLapd = PCAP_LINKTYPE_LAPD;
constexpr DWORD kLinkTypePpp = PCAP_LINKTYPE_PPP;

bool HaveTshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

// Numbers as decimal text; other values as they stand.
std::string Number(const std::string& value) {
  static const std::regex hex("0x[0-9a-fA-F]+"), dec("[0-9]+");
  if (std::regex_match(value, hex)) return std::to_string(std::stoul(value, nullptr, 16));
  if (std::regex_match(value, dec)) return std::to_string(std::stoul(value));
  if (value == "True") return "1";
  if (value == "False") return "0";
  return value;
}

// Fields whose values are bytes or texts, kept as tshark writes them.
bool RawField(const std::string& field) {
  return field == "q931.call_ref" || field.find("digits") != std::string::npos ||
         field.find("address") != std::string::npos || field == "chap.value" || field == "chap.name" ||
         field == "chap.message" || field == "pap.peer_id" || field == "pap.password" || field == "pap.message";
}

std::vector<Fields> RunTshark(const std::string& path, const std::vector<std::string>& fields) {
  std::string command = "tshark -n -r '" + path + "' -T fields -E separator=/t -E occurrence=a -E aggregator=,";
  for (const std::string& field : fields) command += " -e " + field;
  command += " 2>/dev/null";
  std::vector<Fields> rows;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return rows;
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  for (const std::string& line : Split(output, '\n')) {
    if (line.empty()) continue;
    std::vector<std::string> columns = Split(line, '\t');
    Fields row;
    for (size_t i = 0; i < fields.size() && i < columns.size(); ++i) {
      if (columns[i].empty()) continue;
      for (const std::string& value : Split(columns[i], ','))
        row[fields[i]].push_back(RawField(fields[i]) ? value : Number(value));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Value of a "NNh (Reserved)" or "NNh (Unknown)" text, or of a name in a
// list; empty when neither.
std::string Coded(const std::string& text, const std::map<std::string, int>& names) {
  static const std::regex coded("([0-9A-F]{2})h \\((Reserved|Unknown)\\)");
  std::smatch m;
  if (std::regex_match(text, m, coded)) return std::to_string(std::stoul(m[1], nullptr, 16));
  auto it = names.find(text);
  return it == names.end() ? std::string("?" + text) : std::to_string(it->second);
}

DWORD CodeOf(PairTable table, const std::string& name) {
  for (const PairEntry* entry = table; entry->name; ++entry)
    if (name == entry->name) return static_cast<DWORD>(entry->code);
  return 0xFFFFFFFF;
}

// Bytes and characters of a dump that starts at a column of a line and may
// go on over the following rows.
struct Dump {
  std::string hex;    // lower-case digits without blanks
  std::string chars;  // the character part
};

Dump ReadDump(const std::vector<std::string>& lines, size_t index, size_t column) {
  Dump dump;
  for (size_t i = index; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (i > index && (line.size() <= column || line.compare(0, column, std::string(column, ' ')) != 0 ||
                      !std::isxdigit(static_cast<unsigned char>(line[column]))))
      break;
    size_t at = line.find('@', column);
    if (at == std::string::npos) break;
    std::istringstream tokens(line.substr(column, at - column));
    std::string token;
    while (tokens >> token)
      for (char c : token) dump.hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    dump.chars += line.size() > at + 2 ? line.substr(at + 2) : "";
  }
  return dump;
}

size_t Indent(const std::string& line) { return line.find_first_not_of(' '); }

// ---------------------------------------------------------------------------
// LAP-D and Q.931

const std::vector<std::string> kLapdFields = {
    "lapd.sapi", "lapd.tei", "lapd.cr", "lapd.control.n_r", "lapd.control.n_s", "lapd.control.p", "lapd.control.f",
    "lapd.control.s_ftype", "lapd.control.u_modifier_cmd", "lapd.control.u_modifier_resp", "tei.reference", "tei.msg",
    "tei.action", "q931.message_type", "q931.call_ref", "q931.call_ref_flag", "q931.information_element",
    "q931.cause_value", "q931.cause_location", "q931.coding_standard", "q931.information_transfer_capability",
    "q931.transfer_mode", "q931.information_transfer_rate", "q931.uil1", "q931.channel.interface_type",
    "q931.channel.exclusive", "q931.channel.dchan", "q931.channel.selection", "q931.channel.number",
    "q931.called_party_number.digits", "q931.calling_party_number.digits", "q931.number_type", "q931.numbering_plan",
    "q931.presentation_ind", "q931.screening_ind"};

// Brings tshark's row into the form the comparison uses.
void NormaliseLapd(const Fields& ours, Fields& t) {
  // A D channel is shown without the exclusive bit and the selection.
  if (ours.count("q931.channel.dchan") && ours.at("q931.channel.dchan")[0] == "1") {
    t.erase("q931.channel.exclusive");
    t.erase("q931.channel.selection");
  }
  if (t.count("lapd.sapi")) {
    bool set = (t.count("lapd.control.p") && t["lapd.control.p"][0] == "1") ||
               (t.count("lapd.control.f") && t["lapd.control.f"][0] == "1");
    t["pf"] = {set ? "1" : "0"};
  }
  t.erase("lapd.control.p");
  t.erase("lapd.control.f");
  for (const char* key : {"lapd.control.u_modifier_cmd", "lapd.control.u_modifier_resp"}) {
    if (t.count(key)) t["utype"] = t[key];
    t.erase(key);
  }
  if (t.count("lapd.control.s_ftype")) {
    t["stype"] = t["lapd.control.s_ftype"];
    t.erase("lapd.control.s_ftype");
  }
  if (t.count("q931.call_ref")) t["q931.call_ref"] = {std::to_string(std::stoul(t["q931.call_ref"][0], nullptr, 16))};
  if (t.count("tei.action")) t["tei.action"].resize(1);  // tshark shows the first value only
}

Fields ExtractLapd(const std::vector<std::string>& lines) {
  Fields f;
  std::smatch m;
  static const std::regex address("^  cr:(\\d) SAPI:(\\d+) TEI:(\\d+) (.*)$");
  static const std::regex nr("N\\(R\\):(\\d+)"), ns("N\\(S\\):(\\d+)"), pf("pf:(\\d)");
  static const std::regex cref("Q931 cref:(\\d+) f:(\\d) (.+)$");
  static const std::regex element("^  (.+) \\((\\d+) bytes\\)$");
  static const std::regex field("^    ([^:]+): (.*)$");
  static const std::map<std::string, int> sTypes = {{"RR", 0}, {"RNR", 1}, {"REJ", 2}};
  static const std::map<std::string, int> uTypes = {{"UI", 0x00},   {"DM", 0x03},   {"DISC", 0x10},
                                                    {"UA", 0x18},   {"SABME", 0x1B}, {"FRMR", 0x21},
                                                    {"XID", 0x2B}};
  static const std::map<std::string, int> teiMessages = {
      {"Id request", 1}, {"Id assigned", 2}, {"Id denied", 3}, {"Id check request", 4},
      {"Id check response (TEI value in use)", 5}, {"Id remove", 6}, {"Id verify", 7}};
  static const std::map<std::string, int> locations = {
      {"User", 0}, {"Private net for local user", 1}, {"Public net for local user", 2}, {"Transit net", 3},
      {"Public net for remote user", 4}, {"Private net for remote user", 5}, {"International net", 7},
      {"Net beyond interworking point", 10}};
  static const std::map<std::string, int> codings = {{"CCITT", 0}, {"Reserved", 1}, {"National", 2}, {"Network", 3},
                                                     {"CCITT coding", 0}, {"International standards", 1},
                                                     {"Location specific", 3}};
  static const std::map<std::string, int> capabilities = {{"Speech", 0}, {"Unrestricted digital", 8},
                                                          {"Restricted digital", 9}, {"3.1 kHz audio", 16},
                                                          {"7 kHz audio", 17}, {"Video", 24}};
  static const std::map<std::string, int> modes = {{"Circuit", 0}, {"Packet", 2}};
  static const std::map<std::string, int> rates = {
      {"64 Kbps", 16}, {"2x64 Kbps", 17}, {"384 Kbps", 19}, {"1536 Kbps", 21}, {"1920 Kbps", 23}};
  static const std::map<std::string, int> layer1 = {
      {"CCITT V.110/X.30", 1}, {"G.711 \xB5-law", 2}, {"G.711 A-law", 3}, {"G.721 32 Kbps ADPCM and I.460", 4},
      {"G.722 and G.725 7 kHz audio", 5}, {"G.7xx 384 Kbps video", 6}, {"Non-CCITT", 7}, {"CCITT V.120", 8},
      {"CCITT X.31", 9}};
  static const std::map<std::string, int> numberTypes = {{"Unknown", 0}, {"International", 1}, {"National", 2},
                                                         {"Network specific", 3}, {"Subscriber", 4},
                                                         {"Abbreviated", 6}, {"Reserved for extension", 7}};
  static const std::map<std::string, int> plans = {{"Unknown", 0}, {"ISDN/Telephony", 1}, {"Data", 3},
                                                   {"Telex", 4}, {"National", 8}, {"Private", 9},
                                                   {"Reserved for extension", 15}};
  static const std::map<std::string, int> presentations = {
      {"Allowed", 0}, {"Restricted", 1}, {"N/A due to interworking", 2}};
  static const std::map<std::string, int> screenings = {
      {"User-provided, not screened", 0}, {"User-provided, verified and passed", 1},
      {"User-provided, verified and failed", 2}, {"Network provided", 3}};

  std::string currentElement;
  for (const std::string& line : lines) {
    if (std::regex_match(line, m, address)) {
      f["lapd.cr"] = {m[1]};
      f["lapd.sapi"] = {std::to_string(std::stoul(m[2]))};
      f["lapd.tei"] = {std::to_string(std::stoul(m[3]))};
      const std::string rest = m[4];
      std::smatch v;
      if (std::regex_search(rest, v, nr)) f["lapd.control.n_r"] = {std::to_string(std::stoul(v[1]))};
      if (std::regex_search(rest, v, ns)) f["lapd.control.n_s"] = {std::to_string(std::stoul(v[1]))};
      if (std::regex_search(rest, v, pf)) f["pf"] = {v[1]};
      std::istringstream words(rest);
      std::string word;
      while (words >> word) {
        if (sTypes.count(word)) f["stype"] = {std::to_string(sTypes.at(word))};
        if (uTypes.count(word)) f["utype"] = {std::to_string(uTypes.at(word))};
      }
      // A UI frame with a message other than SETUP shows the name alone.
      const size_t ui = rest.find("UI ");
      if (ui != std::string::npos && rest.find("Q931") == std::string::npos) {
        DWORD type = CodeOf(Q931MessageTypes, rest.substr(ui + 3));
        if (type != 0xFFFFFFFF) f["q931.message_type"] = {std::to_string(type)};
      }
    }
    if (std::regex_search(line, m, cref)) {
      f["q931.call_ref"] = {std::to_string(std::stoul(m[1]))};
      f["q931.call_ref_flag"] = {m[2]};
      DWORD type = CodeOf(Q931MessageTypes, m[3]);
      if (type != 0xFFFFFFFF) f["q931.message_type"] = {std::to_string(type)};
    }
    if (line.rfind("  Reference number Ri: ", 0) == 0) f["tei.reference"] = {line.substr(23)};
    for (const auto& [text, code] : teiMessages) {
      const std::string prefix = "  " + text + ": ";
      if (line.rfind(prefix, 0) != 0) continue;
      f["tei.msg"] = {std::to_string(code)};
      std::string ai = line.substr(prefix.size());
      ai = ai.substr(0, ai.find(", "));
      static const std::regex unprocessed("\\(Unprocessed Ai: ([0-9A-F]{2})\\)");
      std::smatch a;
      if (std::regex_match(ai, a, unprocessed)) ai = std::to_string(std::stoul(a[1], nullptr, 16));
      else if (ai.find("TEI value") != std::string::npos) ai = "127";
      f["tei.action"] = {ai};
    }
    if (std::regex_match(line, m, element)) {
      currentElement = m[1];
      DWORD id = CodeOf(Q931ElementNamesCodeset0, currentElement);
      if (id != 0xFFFFFFFF) f["q931.information_element"].push_back(std::to_string(id));
      continue;
    }
    if (!std::regex_match(line, m, field)) continue;
    const std::string name = m[1], value = m[2];
    if (name == "Cause") f["q931.cause_value"].push_back(std::to_string(std::stoul(value)));
    else if (name == "Location") f["q931.cause_location"].push_back(Coded(value, locations));
    else if (name == "Coding standard" || name == "Standard") f["q931.coding_standard"].push_back(Coded(value, codings));
    else if (name == "Transfer capability") f["q931.information_transfer_capability"].push_back(Coded(value, capabilities));
    else if (name == "Transfer mode") f["q931.transfer_mode"].push_back(Coded(value, modes));
    else if (name == "Transfer Rate") f["q931.information_transfer_rate"].push_back(Coded(value, rates));
    else if (name == "User information layer 1 Protocol") f["q931.uil1"].push_back(Coded(value, layer1));
    else if (name == "Interface type") f["q931.channel.interface_type"] = {value == "Primary rate" ? "1" : "0"};
    else if (name == "Type") f["q931.number_type"].push_back(Coded(value, numberTypes));
    else if (name == "Plan") f["q931.numbering_plan"].push_back(Coded(value, plans));
    else if (name == "Presentation") f["q931.presentation_ind"].push_back(Coded(value, presentations));
    else if (name == "Screening") f["q931.screening_ind"].push_back(Coded(value, screenings));
    else if (name == "Digits" && currentElement == "Called Party Number") f["q931.called_party_number.digits"] = {value};
    else if (name == "Digits" && currentElement == "Calling Party Number") f["q931.calling_party_number.digits"] = {value};
    else if (name == "Channel selection") {
      f["q931.channel.dchan"] = {value == "D channel" ? "1" : "0"};
      if (value == "D channel") continue;
      f["q931.channel.exclusive"] = {value.rfind("Exclusive", 0) == 0 ? "1" : "0"};
      const std::string channel = value.substr(value.find("; ") + 2);
      static const std::map<std::string, int> selections = {
          {"No channel", 0}, {"B1", 1}, {"B2", 2}, {"Reserved", 2}, {"Any channel", 3}};
      if (selections.count(channel)) {
        f["q931.channel.selection"] = {std::to_string(selections.at(channel))};
      } else {
        // The list is shown only for CCITT coding of octet 3.2.
        f["q931.coding_standard"].push_back("0");
        f["q931.channel.selection"] = {"1"};
        for (const std::string& b : Split(channel, ','))
          f["q931.channel.number"].push_back(std::to_string(std::stoul(b.substr(b.find('B') + 1))));
      }
    }
  }
  return f;
}

// The short form: one line a frame with the frame type names and the
// message name.
const std::vector<std::string> kShortFields = {"lapd.control.s_ftype", "lapd.control.u_modifier_cmd",
                                               "lapd.control.u_modifier_resp", "q931.message_type"};

Fields ExtractShort(const std::vector<std::string>& lines) {
  static const std::map<std::string, int> sTypes = {{"RR", 0}, {"RNR", 1}, {"REJ", 2}};
  static const std::map<std::string, int> uTypes = {{"UI", 0x00}, {"DM", 0x03},    {"DISC", 0x10}, {"UA", 0x18},
                                                    {"SABME", 0x1B}, {"FRMR", 0x21}, {"XID", 0x2B}};
  Fields f;
  if (lines.empty()) return f;
  std::string line = lines[0];
  for (const auto& [name, code] : sTypes)
    if (line == name) f["stype"] = {std::to_string(code)};
  for (const auto& [name, code] : uTypes)
    if (line == name || line.rfind(name + " ", 0) == 0) f["utype"] = {std::to_string(code)};
  if (line.rfind("UI ", 0) == 0) line = line.substr(3);
  if (line.rfind("Q931 ", 0) == 0) line = line.substr(5);
  DWORD type = CodeOf(Q931MessageTypes, line);
  if (type != 0xFFFFFFFF) f["q931.message_type"] = {std::to_string(type)};
  return f;
}

// ---------------------------------------------------------------------------
// PPP

const std::vector<std::string> kPppFields = {
    "ppp.protocol", "ppp.code", "ppp.identifier", "ppp.length", "lcp.opt.type", "lcp.opt.mru",
    "lcp.opt.magic_number", "lcp.opt.auth_protocol", "lcp.opt.algorithm", "lcp.opt.quality_protocol",
    "lcp.magic_number", "lcp.rej_proto", "ipcp.opt.type", "ipcp.opt.ip_address", "ipcp.opt.compress_proto",
    "ipcp.opt.max_slot_id", "pap.code", "pap.identifier", "pap.length", "pap.peer_id", "pap.password", "pap.message",
    "chap.code", "chap.identifier", "chap.length", "chap.value", "chap.name", "chap.message"};

std::string HexNumber(const std::string& digits) { return std::to_string(std::stoul(digits, nullptr, 16)); }

Fields ExtractPpp(const std::vector<std::string>& lines) {
  Fields f;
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

// ---------------------------------------------------------------------------

// Compares the fields of one frame. A complete frame must show the same
// fields on both sides; a cut one is compared where both decode something,
// lists and texts as far as the shorter goes.
void Compare(const Fields& ours, const Fields& theirs, bool truncated, const std::string& what) {
  for (const auto& [key, values] : theirs) {
    auto it = ours.find(key);
    if (it == ours.end()) {
      if (!truncated) ADD_FAILURE() << what << ": tshark decodes " << key << " = " << values[0] << ", we do not";
      continue;
    }
    const std::vector<std::string>& mine = it->second;
    if (!truncated) {
      EXPECT_EQ(mine, values) << what << ": " << key;
      continue;
    }
    for (size_t i = 0; i < mine.size() && i < values.size(); ++i) {
      const std::string &a = mine[i], &b = values[i];
      const bool prefix = a.compare(0, b.size(), b) == 0 || b.compare(0, a.size(), a) == 0;
      const bool text = key.find("digits") != std::string::npos || key.find("pap.") == 0 || key.find("chap.") == 0;
      EXPECT_TRUE(text ? prefix : a == b) << what << ": " << key << "[" << i << "] ours " << a << " tshark " << b;
    }
  }
  if (!truncated) {
    for (const auto& [key, values] : ours)
      EXPECT_TRUE(theirs.count(key)) << what << ": we decode " << key << " = " << values[0] << ", tshark does not";
  }
}

std::string Hex(const std::vector<BYTE>& bytes) {
  std::string text;
  char buf[4];
  for (BYTE b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    text += buf;
  }
  return text;
}

void CheckAgainstTshark(const char* corpus, DWORD linkType, const std::vector<std::string>& fields,
                        const std::function<void(const Fields&, Fields&)>& normalise,
                        const std::function<Fields(const std::vector<std::string>&)>& extract, BYTE code = 0) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  std::vector<CorpusFrame> frames = LoadCorpus(std::string(ORB_DECODE_CORPUS) + "/" + corpus);
  ASSERT_GE(frames.size(), 10u) << corpus;
  frames = WithTruncatedVariants(frames);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("orb_decode_" + std::to_string(getpid()) + "_" + corpus + ".pcap"))
          .string();
  ASSERT_TRUE(WritePcap(path, linkType, frames));
  std::vector<Fields> theirs = RunTshark(path, fields);
  std::filesystem::remove(path);
  ASSERT_EQ(theirs.size(), frames.size()) << "tshark gave no line per frame";
  size_t compared = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const CorpusFrame& frame = frames[i];
    std::vector<std::string> lines =
        DecodeFrameToText(code ? code : frame.code, frame.bytes.data(), static_cast<WORD>(frame.bytes.size()));
    Fields ours = extract(lines);
    normalise(ours, theirs[i]);
    std::string what = std::string(frame.truncated ? "cut frame " : "frame ") + Hex(frame.bytes);
    std::string text;
    for (const std::string& line : lines) text += "\n  | " + line;
    SCOPED_TRACE(what + text);
    Compare(ours, theirs[i], frame.truncated, what);
    if (!frame.truncated && !ours.empty()) ++compared;
  }
  // The comparison is not empty: most complete frames have fields on both
  // sides (a frame that tshark decodes and we do not fails above).
  const size_t complete = static_cast<size_t>(
      std::count_if(frames.begin(), frames.end(), [](const CorpusFrame& f) { return !f.truncated; }));
  EXPECT_GE(compared * 4, complete * 3) << compared << " of " << complete << " frames compared";
}

}  // namespace

TEST(Tshark, LapdAndQ931AgreeWithTshark) {
  CheckAgainstTshark("lapd.hex", kLinkTypeLapd, kLapdFields, NormaliseLapd, ExtractLapd);
}

TEST(Tshark, ShortFormQ931AgreesWithTshark) {
  CheckAgainstTshark("lapd.hex", kLinkTypeLapd, kShortFields, NormaliseLapd, ExtractShort, PC_Q931);
}

TEST(Tshark, PppAgreesWithTshark) {
  CheckAgainstTshark("ppp.hex", kLinkTypePpp, kPppFields, [](const Fields&, Fields&) {}, ExtractPpp);
}
