// LAP-D and Q.931 against tshark: every frame of the corpus and cut copies of
// it, in the full form and in the one-line form.
#include <regex>
#include <string>
#include <vector>

#include "decode/isdn.h"
#include "tshark.h"

namespace {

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
void NormaliseLapd(const FieldValues& ours, FieldValues& t) {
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

FieldValues ExtractLapd(const std::vector<std::string>& lines) {
  FieldValues f;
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

FieldValues ExtractShort(const std::vector<std::string>& lines) {
  static const std::map<std::string, int> sTypes = {{"RR", 0}, {"RNR", 1}, {"REJ", 2}};
  static const std::map<std::string, int> uTypes = {{"UI", 0x00}, {"DM", 0x03},    {"DISC", 0x10}, {"UA", 0x18},
                                                    {"SABME", 0x1B}, {"FRMR", 0x21}, {"XID", 0x2B}};
  FieldValues f;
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

}  // namespace

TEST(LapdTshark, LapdAndQ931AgreeWithTshark) {
  CheckAgainstTshark("lapd.hex", PCAP_LINKTYPE_LAPD, kLapdFields, NormaliseLapd, ExtractLapd);
}

TEST(LapdTshark, ShortFormQ931AgreesWithTshark) {
  CheckAgainstTshark("lapd.hex", PCAP_LINKTYPE_LAPD, kShortFields, NormaliseLapd, ExtractShort, PC_Q931);
}
