// The network peer's commands, run where the boards are: a table of them,
// each with its lines in the help beside its code.
#include <charconv>
#include <cstdio>

#include "board/board.h"
#include "board/network.h"
#include "network/peer.h"

namespace orb::network {

namespace net = orb::board::net;

namespace {

using Words = std::vector<std::string>;

// The line's words, split at white space (as a stream in the C locale
// splits them), without making a stream for each command.
Words Split(const std::string& line) {
  constexpr const char* kSpace = " \t\n\v\f\r";
  Words w;
  for (size_t at = line.find_first_not_of(kSpace); at != std::string::npos;) {
    const size_t end = line.find_first_of(kSpace, at);
    w.emplace_back(line, at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? end : line.find_first_not_of(kSpace, end);
  }
  return w;
}

bool Number(const std::string& s, unsigned long max, unsigned long* v) {
  if (s.empty() || s.size() > 10) return false;
  unsigned long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned long>(c - '0');
  }
  if (n > max) return false;
  *v = n;
  return true;
}

bool Hex(const Words& w, size_t from, std::vector<UCHAR>* bytes) {
  std::string digits;
  for (size_t i = from; i < w.size(); ++i) digits += w[i];
  if (digits.empty() || digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = digits[i + k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    bytes->push_back(static_cast<UCHAR>(v));
  }
  return true;
}

// A primitive code in hexadecimal (0x7F05 or 7F05).
bool Hex4(std::string s, unsigned long* v) {
  if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) s = s.substr(2);
  if (s.empty() || s.size() > 4) return false;
  unsigned long n = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    n = n * 16 + static_cast<unsigned long>(d);
  }
  *v = n;
  return true;
}

// The event's time in seconds with three decimals, ten characters wide at
// least, then its text (written from the whole milliseconds, digit by digit:
// a wait writes a line for every event it looked at).
std::string EventLine(const net::Event& e) {
  char seconds[24];
  const char* end = std::to_chars(seconds, seconds + sizeof seconds, e.ms / 1000).ptr;
  const size_t digits = static_cast<size_t>(end - seconds);
  const unsigned ms = static_cast<unsigned>(e.ms % 1000);
  std::string line;
  line.reserve(16 + e.text.size());
  if (digits < 6) line.append(6 - digits, ' ');
  line.append(seconds, digits);
  line += '.';
  line += static_cast<char>('0' + ms / 100);
  line += static_cast<char>('0' + ms / 10 % 10);
  line += static_cast<char>('0' + ms % 10);
  line += " s  ";
  line += e.text;
  return line;
}

bool Fail(std::vector<std::string>* answer, const std::string& why) {
  answer->assign(1, why);
  return false;
}

using Answer = std::vector<std::string>;

// The code of a command: the line's words (the first the command's), the
// line as it came, the answer it gives and the conversation's place in the
// events; true when it did what it says, false with the reason as its answer.
using Run = bool (*)(const Words& w, const std::string& line, Answer* answer, net::EventReader* events);

bool ListPorts(const Words&, const std::string&, Answer* answer, net::EventReader*) {
  for (const net::PortInfo& p : net::Ports()) {
    answer->push_back("card " + std::to_string(p.card) + " port " + std::to_string(p.port) + ": " + p.kind +
                      ", number " + p.number + ", " + std::to_string(p.channels) + " B channels (" +
                      std::to_string(p.busy) + " busy), cable " + (p.cabled ? "plugged" : "pulled") +
                      (p.looped ? ", looped back by the network" : ""));
  }
  if (answer->empty()) answer->push_back("no ISDN ports");
  return true;
}

bool ListCalls(const Words&, const std::string&, Answer* answer, net::EventReader*) {
  for (const net::CallInfo& i : net::Calls()) {
    std::string who = i.fromNetwork ? "from the network" : i.toNetwork ? "to the network" : "within the machine";
    answer->push_back("call " + std::to_string(i.id) + ": " + i.state + ", " +
                      (i.calling.empty() ? "(no number)" : i.calling) + " -> " + i.called + ", card " +
                      std::to_string(i.card) + " port " + std::to_string(i.port) + " channel " +
                      std::to_string(i.channel) + ", " + who + "; " + std::to_string(i.bytesToNetwork) +
                      " bytes to the network, " + std::to_string(i.bytesFromNetwork) + " from it");
  }
  if (answer->empty()) answer->push_back("no calls");
  return true;
}

bool PlaceCall(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0, b = 0;
  std::string error;
  if (w.size() < 4 || !Number(w[1], 7, &a) || !Number(w[2], 63, &b))
    return Fail(answer, "usage: call CARD PORT NUMBER [from NUMBER] [bearer HEX...]");
  std::string calling;
  std::vector<UCHAR> bearer;
  size_t i = 4;
  if (i + 1 < w.size() && w[i] == "from") calling = w[i + 1], i += 2;
  if (i < w.size() && w[i] == "bearer") {
    if (!Hex(w, i + 1, &bearer)) return Fail(answer, "bearer: hexadecimal bytes, such as 04 02 88 90");
    i = w.size();
  }
  if (i != w.size()) return Fail(answer, "usage: call CARD PORT NUMBER [from NUMBER] [bearer HEX...]");
  ULONG id = net::PlaceCall(a, b, calling, w[3], bearer, &error);
  if (!id) return Fail(answer, error);
  answer->push_back("call " + std::to_string(id) + " placed");
  return true;
}

bool SetRule(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0;
  net::AnswerRule r;
  if (w.size() == 2 && w[1] == "answer") r.kind = net::AnswerRule::kAnswer;
  else if (w.size() == 2 && w[1] == "busy") r.kind = net::AnswerRule::kBusy;
  else if (w.size() == 2 && w[1] == "noanswer") r.kind = net::AnswerRule::kNoAnswer;
  else if (w.size() == 3 && w[1] == "reject" && Number(w[2], 255, &a) && a > 0)
    r.kind = net::AnswerRule::kReject, r.cause = static_cast<UCHAR>(a);
  else if (w.size() == 3 && w[1] == "rings" && Number(w[2], 20, &a) && a > 0)
    r.kind = net::AnswerRule::kAnswerAfterRings, r.rings = a;
  else
    return Fail(answer, "usage: rule answer | busy | noanswer | reject CAUSE (1-255) | rings N (1-20)");
  net::SetAnswerRule(r);
  answer->push_back("calls from the machine: " + w[1] +
                    (w.size() == 3 ? (w[1] == "rings" ? " " + w[2] + ", then answer" : " with cause " + w[2]) : ""));
  return true;
}

bool AnswerCall(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0;
  std::string error;
  if (w.size() != 2 || !Number(w[1], 0xFFFFFFFF, &a)) return Fail(answer, "usage: answer CALL");
  if (!net::AnswerCall(a, &error)) return Fail(answer, error);
  answer->push_back("call " + w[1] + " answered");
  return true;
}

bool Send(const Words& w, const std::string& line, Answer* answer, net::EventReader*) {
  const std::string& c = w[0];
  unsigned long a = 0;
  std::string error;
  if (w.size() < 3 || !Number(w[1], 0xFFFFFFFF, &a)) return Fail(answer, "usage: " + c + " CALL " + (c == "send" ? "TEXT..." : "HEX..."));
  std::vector<UCHAR> data;
  if (c == "sendhex") {
    if (!Hex(w, 2, &data)) return Fail(answer, "sendhex: hexadecimal bytes, two digits each");
  } else {
    size_t at = line.find(w[1], line.find("send") + 4) + w[1].size();
    size_t from = line.find_first_not_of(" \t", at);
    data.assign(line.begin() + static_cast<std::ptrdiff_t>(from), line.end());
  }
  if (!net::SendData(a, data, &error)) return Fail(answer, error);
  answer->push_back("call " + w[1] + ": " + std::to_string(data.size()) + " bytes sent");
  return true;
}

bool Received(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0;
  if (w.size() != 2 || !Number(w[1], 0xFFFFFFFF, &a)) return Fail(answer, "usage: received CALL");
  std::vector<UCHAR> got = net::TakeReceived(a);
  answer->push_back("call " + w[1] + ": " + std::to_string(got.size()) + " bytes" + (got.empty() ? "" : ": " + net::HexText(got)));
  return true;
}

bool ClearCall(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0, b = 0;
  std::string error;
  if (w.size() != 3 || !Number(w[1], 0xFFFFFFFF, &a) || !Number(w[2], 255, &b) || b == 0)
    return Fail(answer, "usage: clear CALL CAUSE (1-255)");
  if (!net::ClearCall(a, static_cast<UCHAR>(b), &error)) return Fail(answer, error);
  answer->push_back("call " + w[1] + " cleared with cause " + w[2]);
  return true;
}

bool Cable(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0, b = 0;
  std::string error;
  if (w.size() != 4 || !Number(w[1], 7, &a) || !Number(w[2], 63, &b) || (w[3] != "pull" && w[3] != "plug"))
    return Fail(answer, "usage: cable CARD PORT pull | plug");
  if (!net::SetCable(a, b, w[3] == "plug", &error)) return Fail(answer, error);
  answer->push_back("card " + w[1] + " port " + w[2] + ": cable " + (w[3] == "plug" ? "plugged" : "pulled"));
  return true;
}

bool RemoveTei(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0, b = 0;
  std::string error;
  if (w.size() != 4 || !Number(w[1], 7, &a) || !Number(w[2], 63, &b) || w[3] != "remove")
    return Fail(answer, "usage: tei CARD PORT remove");
  if (!net::RemoveTei(a, b, &error)) return Fail(answer, error);
  answer->push_back("card " + w[1] + " port " + w[2] + ": TEI removed");
  return true;
}

bool Loop(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0, b = 0;
  std::string error;
  if (w.size() != 4 || !Number(w[1], 7, &a) || !Number(w[2], 63, &b) || (w[3] != "on" && w[3] != "off"))
    return Fail(answer, "usage: loop CARD PORT on | off");
  if (!net::SetLoop(a, b, w[3] == "on", &error)) return Fail(answer, error);
  answer->push_back("card " + w[1] + " port " + w[2] + ": " +
                    (w[3] == "on" ? "looped back by the network" : "no longer looped back"));
  return true;
}

bool Echo(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) return Fail(answer, "usage: echo on | off");
  net::SetEcho(w[1] == "on");
  answer->push_back(std::string("echo ") + w[1]);
  return true;
}

bool Clock(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0;
  std::string error;
  if (w.size() != 3 || !Number(w[1], 7, &a) || (w[2] != "bad" && w[2] != "good"))
    return Fail(answer, "usage: clock CARD bad | good");
  if (!net::SetClockFault(a, w[2] == "bad", &error)) return Fail(answer, error);
  answer->push_back("card " + w[1] + ": MVIP clock " + w[2]);
  return true;
}

bool Path(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0, b = 0;
  unsigned long channel = 0, modemCard = 0, slot = 0;
  if (w.size() != 6 || !Number(w[1], 7, &a) || !Number(w[2], 63, &b) || !Number(w[3], 31, &channel) ||
      !Number(w[4], 7, &modemCard) || !Number(w[5], 31, &slot))
    return Fail(answer, "usage: path CARD PORT CHANNEL MODEMCARD SLOT");
  std::string why;
  bool joined = net::PathJoined(a, b, channel, modemCard, slot, &why);
  answer->push_back(std::string(joined ? "joined: " : "not joined: ") + why);
  return true;
}

bool ListModems(const Words&, const std::string&, Answer* answer, net::EventReader*) {
  *answer = net::Modems();
  if (answer->empty()) answer->push_back("no modem cards");
  return true;
}

bool Modem(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0, b = 0;
  std::string error;
  unsigned long cause = 0;
  if (w.size() == 4 && w[1] == "dial" && Number(w[2], 7, &a)) {
    if (!net::ModemDial(a, w[3], &error)) return Fail(answer, error);
    answer->push_back("card " + w[2] + ": a modem dials " + w[3]);
    return true;
  }
  if (w.size() == 5 && w[1] == "hangup" && Number(w[2], 7, &a) && Number(w[3], 255, &b) && Number(w[4], 255, &cause)) {
    if (!net::ModemHangUp(a, static_cast<UCHAR>(b), static_cast<UCHAR>(cause), &error)) return Fail(answer, error);
    answer->push_back("card " + w[2] + ": the modem of call id " + w[3] + " hangs up");
    return true;
  }
  return Fail(answer, "usage: modem dial CARD NUMBER | modem hangup CARD CALLID CAUSE");
}

bool LineFault(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0;
  std::string error;
  if (w.size() != 4 || !Number(w[1], 7, &a) || (w[3] != "on" && w[3] != "off"))
    return Fail(answer,
                "usage: fault CARD nomodem | nochannel | refusesignal | silence | losedata | emptysignal on | off "
                "(or refuse, late, silent)");
  if (!net::SetFault(a, w[2], w[3] == "on", &error)) return Fail(answer, error);
  answer->push_back("card " + w[1] + ": fault " + w[2] + " " + w[3]);
  return true;
}

bool BoardFault(const Words& w, const std::string& line, Answer* answer, net::EventReader*) {
  unsigned long a = 0;
  // The board's own switches, for every service it answers.
  const char* usage = "usage: fault CARD refuse CODE ERROR | refuse off | late MS | silent on | off";
  if (!Number(w[1], 7, &a)) return Fail(answer, usage);
  if (a >= orb::board::kSlots || orb::board::ResourcesOf(a).memoryLength == 0) return Fail(answer, "no card " + w[1]);
  orb::board::Faults f = orb::board::GetFaults(a);
  unsigned long code = 0, err = 0;
  if (w[2] == "refuse" && w.size() == 4 && w[3] == "off") {
    f.refuseCode = 0xFFFF;
  } else if (w[2] == "refuse" && w.size() == 5 && Hex4(w[3], &code) && Number(w[4], 0xFFFF, &err)) {
    f.refuseCode = static_cast<USHORT>(code);
    f.refuseError = static_cast<USHORT>(err);
  } else if (w[2] == "late" && w.size() == 4 && Number(w[3], 600000, &code)) {
    f.answerDelayMs = code;
  } else if (w[2] == "silent" && w.size() == 4 && (w[3] == "on" || w[3] == "off")) {
    f.neverAnswer = w[3] == "on";
  } else {
    return Fail(answer, usage);
  }
  orb::board::SetFaults(a, f);
  std::string said = line.substr(line.find(w[2]));
  answer->push_back("card " + w[1] + ": " + said);
  return true;
}

bool Events(const Words&, const std::string&, Answer* answer, net::EventReader* events) {
  for (const net::Event& e : net::TakeEvents(events)) answer->push_back(EventLine(e));
  return true;
}

bool Wait(const Words& w, const std::string& line, Answer* answer, net::EventReader* events) {
  unsigned long within = 5000;
  size_t end = w.size();
  if (end >= 3 && w[end - 2] == "within") {
    if (!Number(w[end - 1], 600000, &within)) return Fail(answer, "wait: within MS, at most 600000");
    end -= 2;
  }
  if (end < 2) return Fail(answer, "usage: wait TEXT... [within MS]");
  std::string text = w[1];
  for (size_t i = 2; i < end; ++i) text += " " + w[i];
  // The match runs with the line world's lock held: it keeps the events
  // it looked at, whose lines are written once the wait is over.
  std::vector<net::Event> seen;
  bool found = net::WaitForEvent(
      [&](const net::Event& e) {
        seen.push_back(e);
        return e.text.find(text) != std::string::npos;
      },
      static_cast<std::uint32_t>(within), nullptr, events);
  answer->clear();
  for (const net::Event& e : seen) answer->push_back(EventLine(e));
  if (!found) answer->push_back("nothing with \"" + text + "\" within " + std::to_string(within) + " ms");
  return found;
}

bool Captures(const Words&, const std::string&, Answer* answer, net::EventReader*) {
  *answer = net::Watches();
  if (answer->empty()) answer->push_back("nothing is captured");
  return true;
}

bool Window(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0;
  if (w.size() != 2 || !Number(w[1], 1024, &a) || a == 0) return Fail(answer, "usage: window N (1-1024)");
  net::SetCaptureWindow(a);
  answer->push_back("capture window " + w[1] + " unacknowledged signals");
  return true;
}

bool DropWatches(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0;
  std::string error;
  if (w.size() != 3 || w[1] != "watches" || !Number(w[2], 7, &a)) return Fail(answer, "usage: drop watches CARD");
  if (!net::DropWatches(a, &error)) return Fail(answer, error);
  answer->push_back("card " + w[2] + ": watches dropped");
  return true;
}

bool Alarm(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0, b = 0;
  std::string error;
  static const std::pair<const char*, UCHAR> kAlarms[] = {
      {"los", 0x80}, {"ais", 0x40}, {"lfa", 0x20}, {"rai", 0x10}, {"lmfa", 0x02}};
  UCHAR bits = 0;
  for (auto& [name, bit] : kAlarms)
    if (w.size() == 5 && w[3] == name) bits = bit;
  if (w.size() != 5 || !Number(w[1], 7, &a) || !Number(w[2], 63, &b) || !bits || (w[4] != "on" && w[4] != "off"))
    return Fail(answer, "usage: alarm CARD PORT los | ais | lfa | rai | lmfa on | off");
  if (!net::SetAlarm(a, b, bits, w[4] == "on", &error)) return Fail(answer, error);
  answer->push_back("card " + w[1] + " port " + w[2] + ": " + w[3] + " " + w[4]);
  return true;
}

bool Errors(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0, b = 0;
  std::string error;
  unsigned long count = 0;
  if (w.size() != 4 || !Number(w[1], 7, &a) || !Number(w[2], 63, &b) || !Number(w[3], 65535, &count))
    return Fail(answer, "usage: errors CARD PORT COUNT (code violations, 1-65535)");
  if (!net::InjectErrors(a, b, count, &error)) return Fail(answer, error);
  answer->push_back("card " + w[1] + " port " + w[2] + ": " + w[3] + " code violations");
  return true;
}

bool Generate(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0;
  std::string error;
  // generate CARD PORT ... (a synchronous port) or generate CARD PLACE-WORDS ...
  const char* usage =
      "usage: generate CARD [sr] PORT | group LINE GROUP | atm LINE fr | x25 | qllc | sdlc | atm RATE (1-1000 frames "
      "per second, or line) | generate CARD PLACE stop";
  size_t placeEnd = 3;
  std::string place;
  if (w.size() >= 3 && (w[2] == "sr" || w[2] == "atm")) placeEnd = 4;
  if (w.size() >= 3 && w[2] == "group") placeEnd = 5;
  if (w.size() < placeEnd || !Number(w[1], 7, &a)) return Fail(answer, usage);
  place = placeEnd == 3 ? "sr " + w[2] : w[2];
  for (size_t i = 3; i < placeEnd; ++i) place += " " + w[i];
  unsigned long rate = 0;
  bool stop = w.size() == placeEnd + 1 && w[placeEnd] == "stop";
  const bool lineRate = !stop && w.size() == placeEnd + 2 && w[placeEnd + 1] == "line";
  if (lineRate) rate = net::kLineRate;
  else if (!stop && (w.size() != placeEnd + 2 || !Number(w[placeEnd + 1], 1000, &rate) || rate == 0))
    return Fail(answer, usage);
  if (!net::GenerateOn(a, place, stop ? "" : w[placeEnd], rate, &error)) return Fail(answer, error);
  answer->push_back("card " + w[1] + " " + place +
                    (stop       ? ": generator stopped"
                     : ": " + w[placeEnd] + (lineRate ? " at the line rate" : " at " + w[placeEnd + 1] + " frames per second")));
  return true;
}

bool Lines(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0;
  std::string error;
  if (w.size() == 1) {
    *answer = net::Lines();
    if (answer->empty()) answer->push_back("no channelised or ATM lines");
    return true;
  }
  if (!Number(w[1], 7, &a)) return Fail(answer, "usage: lines | lines CARD isdn | channelised | channelised-full | atm ...");
  std::vector<std::string> uses(w.begin() + 2, w.end());
  if (!net::SetLineUses(a, uses, &error)) return Fail(answer, error);
  std::string text = "card " + w[1] + ":";
  for (const std::string& u : uses) text += " " + u;
  answer->push_back(text);
  return true;
}

bool Atm(const Words& w, const std::string&, Answer* answer, net::EventReader*) {
  unsigned long a = 0;
  std::string error;
  unsigned long connection = 0;
  if (w.size() != 4 || !Number(w[1], 7, &a) || !Number(w[2], 128, &connection) || (w[3] != "up" && w[3] != "down"))
    return Fail(answer, "usage: atm CARD CONNECTION (1-128) up | down");
  if (!net::SetConnection(a, connection, w[3] == "up", &error)) return Fail(answer, error);
  answer->push_back("card " + w[1] + ": ATM connection " + w[2] + " " + w[3]);
  return true;
}

bool Help(const Words&, const std::string&, Answer* answer, net::EventReader*) {
  *answer = HelpLines();
  return true;
}

// The command's word alone: a line with more after it is none of its.
bool Alone(const Words& w) { return w.size() == 1; }
// A switch of the board itself (refuse, late, silent), else of its lines.
bool BoardSwitch(const Words& w) { return w.size() >= 3 && (w[2] == "refuse" || w[2] == "late" || w[2] == "silent"); }
bool LineSwitch(const Words& w) { return !BoardSwitch(w); }

// A command: its word, the lines with it that are its (null: every one), its
// code, and its lines in the help: its words, then what it does and its
// defaults (on the next line after a long syntax).
struct Command {
  const char* word;
  bool (*takes)(const Words& w);
  Run run;
  const char* help[3];
};

// The commands, in the order the help lists them.
const Command kCommands[] = {
    {"ports", Alone, ListPorts,
     {"ports                      the ISDN ports of every card: kind, own number, B channels in use, cable,"
      " loop-back"}},
    {"calls", Alone, ListCalls,
     {"calls                      the calls now: state, numbers, the machine's card, port and channel, bytes"
      " each way"}},
    {"call", nullptr, PlaceCall,
     {"call CARD PORT NUMBER [from NUMBER] [bearer HEX...]",
      "                           the network calls NUMBER on a card's port: speech (bearer 04 03 80 90 A3) unless a"
      " bearer is given, no calling number unless from"}},
    {"rule", nullptr, SetRule,
     {"rule answer | busy | noanswer | reject CAUSE | rings N",
      "                           how the network answers the calls the machine places (answer at start; rings N:"
      " after N rings of 5 s)"}},
    {"answer", nullptr, AnswerCall,
     {"answer CALL                the network answers a call of the machine left ringing (rule noanswer)"}},
    {"send", nullptr, Send,
     {"send CALL TEXT...          the network sends the text as one frame on a connected call"}},
    {"sendhex", nullptr, Send,
     {"sendhex CALL HEX...        the network sends the bytes (two hex digits each) as one frame on a connected call"}},
    {"received", nullptr, Received,
     {"received CALL              what the network received on a call since last asked, in hex"}},
    {"clear", nullptr, ClearCall,
     {"clear CALL CAUSE           the network clears a call with a Q.850 cause (16 normal, 17 busy, 21 rejected)"}},
    {"cable", nullptr, Cable,
     {"cable CARD PORT pull | plug  pulls or plugs a port's cable (all plugged at start; pulling clears its calls)"}},
    {"tei", nullptr, RemoveTei,
     {"tei CARD PORT remove       the network removes a basic-rate port's TEI: its calls clear with cause 129"}},
    {"loop", nullptr, Loop,
     {"loop CARD PORT on | off    the network loops a primary-rate line back at its end: the port's test pattern"
      " comes back (off at start)"}},
    {"echo", nullptr, Echo,
     {"echo on | off              data the network receives on a call goes back to the machine (on at start)"}},
    {"clock", nullptr, Clock,
     {"clock CARD bad | good      switches the card's MVIP clock status (good at start)"}},
    {"path", nullptr, Path,
     {"path CARD PORT CHANNEL MODEMCARD SLOT",
      "                           whether a B channel and a modem's resource slot are joined (over the MVIP bus, or on one card)"}},
    {"modems", Alone, ListModems,
     {"modems                     the modem banks of the cards and the modems in use"}},
    {"modem", nullptr, Modem,
     {"modem dial CARD NUMBER     a modem of the card asks the call manager for a call to NUMBER",
      "modem hangup CARD CALLID CAUSE  the modem holding the call id hangs up with the cause"}},
    {"fault", LineSwitch, LineFault,
     {"fault CARD nomodem | nochannel | refusesignal | silence | losedata | emptysignal on | off",
      "                           a fault switch of the card's lines, modems or capture (all off at start)"}},
    {"fault", BoardSwitch, BoardFault,
     {"fault CARD refuse CODE ERROR | refuse off | late MS | silent on | off",
      "                           the board refuses a request code (hex) with an MGR_ERR_* value, answers MS late,"
      " or never (all off at start)"}},
    {"events", Alone, Events,
     {"events                     what happened since this conversation last asked, with machine-clock times"}},
    {"wait", nullptr, Wait,
     {"wait TEXT... [within MS]   waits for an event that contains the text (within 5000 ms unless given)"}},
    {"captures", Alone, Captures,
     {"captures                   what the boards capture, per watch"}},
    {"window", nullptr, Window,
     {"window N                   the capture signals a watcher may leave unacknowledged (at start 8, or on a card",
      "                           whose lines carry over 128 KB in 1/4 s, 32-byte frames of 1/160 s: 200 on two E1 lines)"}},
    {"drop", nullptr, DropWatches,
     {"drop watches CARD          ends every capture watch of the card"}},
    {"alarm", nullptr, Alarm,
     {"alarm CARD PORT los | ais | lfa | rai | lmfa on | off",
      "                           raises or clears a far-end alarm of a primary-rate line (PORT: its place on the card)"}},
    {"errors", nullptr, Errors,
     {"errors CARD PORT COUNT     an error burst of COUNT code violations on a primary-rate line"}},
    {"generate", nullptr, Generate,
     {"generate CARD [sr] PORT | group LINE GROUP | atm LINE PROTOCOL RATE | ... stop",
      "                           starts (RATE frames a second, 1-1000, or line: as many as a channel group's"
      " timeslots carry) or stops a traffic generator: fr, x25, qllc, sdlc, or atm on an ATM line"}},
    {"lines", nullptr, Lines,
     {"lines                      the channelised and ATM lines of every card",
      "lines CARD isdn | channelised | channelised-full | atm ...",
      "                           the card's line profile, a word per primary-rate port (all isdn at start)"}},
    {"atm", nullptr, Atm,
     {"atm CARD CONNECTION up | down  an ATM connection (1-128) of the card comes up or goes down"}},
    {"help", nullptr, Help,
     {"help                       this list"}},
};

}  // namespace

std::vector<std::string> HelpLines() {
  std::vector<std::string> lines;
  for (const Command& c : kCommands)
    for (const char* l : c.help)
      if (l) lines.push_back(l);
  return lines;
}

bool Execute(const std::string& line, std::vector<std::string>* answer, net::EventReader* events) {
  answer->clear();
  Words w = Split(line);
  if (w.empty()) return Fail(answer, "no command");
  for (const Command& c : kCommands)
    if (w[0] == c.word && (!c.takes || c.takes(w))) return c.run(w, line, answer, events);
  return Fail(answer, "unknown command or arguments: " + line + " (try help)");
}

}  // namespace orb::network
