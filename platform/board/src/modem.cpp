// The modem of a COM-port session: a modem data session of the COM-port
// module carries a modem's command interpreter in its byte stream
// (BEHAVIOUR.md, "COM-port modem").
#include <algorithm>
#include <cctype>

#include "board/protocol.h"
#include "bytes/text_case.h"
#include "lines.h"
#include "win32/clock.h"

namespace orb::board::detail::lines {

using namespace orb::board::proto;

namespace {
constexpr const char* kConnect = "CONNECT 64000";
constexpr std::uint64_t kGuardMs = 1000;
constexpr size_t kMaxLine = 80;
}  // namespace

void Network::ModemSay(const SessionKey& key, Stack& s, const std::string& text, std::vector<Msg>& out) {
  std::string t = "\r\n" + text + "\r\n";
  s.rx.push_back({std::vector<UCHAR>(t.begin(), t.end()), false, {}, false});
  Pump(s, key, out);
}

void Network::ModemSignals(const SessionKey& key, Stack& s, bool ring, std::vector<Msg>& out) {
  UCHAR v = 0x03;  // CTS, DSR
  if (ring) v |= 0x04;
  if (s.state == StackState::kConnected) v |= 0x08;
  Msg m{key.slot, key.index, DM_RS232_DCE_IND, key.session, {}, {0x14, 0x01, v}, {}};
  out.push_back(std::move(m));
}

bool Network::ModemRequest(const SessionKey& key, Stack& s, USHORT code, const UCHAR* param,
                           const std::vector<UCHAR>& data, std::vector<Msg>& out) {
  switch (code) {
    case DM_RS232_DCE_REQ: ModemSignals(key, s, s.state == StackState::kOffered, out); return true;
    case DM_RS232_DTE_SIG: {
      if (data.size() != 3 || data[0] != 0x13 || data[1] != 1) return true;  // not the item: nothing changes
      bool dtr = data[2] & 1;
      s.m.rts = data[2] & 2;
      if (s.m.dtr && !dtr && s.call) {
        Call& call = calls_[s.call];
        End by = *EndOf(call, key);
        Clear(call.id, 16, &by, out);
        ModemSay(key, s, "NO CARRIER", out);
      }
      s.m.dtr = dtr;
      return true;
    }
    case STD_DATA_ACK:
      s.outstanding -= std::min<ULONG>(param[7], s.outstanding);
      Pump(s, key, out);
      return true;
    case STD_DATA_REQ: break;
    default: return false;
  }
  std::uint64_t now = orb::clk::Now();
  if (s.state == StackState::kConnected && s.m.online) {
    bool escape = data.size() == 3 && data[0] == '+' && data[1] == '+' && data[2] == '+' &&
                  now - s.m.lastData >= kGuardMs;
    s.m.lastData = now;
    if (!escape) return false;  // online data goes to the call
    s.outstanding -= std::min<ULONG>(param[7], s.outstanding);
    out.push_back(Msg{key.slot, key.index, STD_DATA_CONF, key.session, {0, 0, 0, 0, 0, 0, 0, 1}, {}, {}});
    s.m.online = false;
    ModemSay(key, s, "OK", out);
    return true;
  }
  s.outstanding -= std::min<ULONG>(param[7], s.outstanding);
  Msg conf{key.slot, key.index, STD_DATA_CONF, key.session, {0, 0, 0, 0, 0, 0, 0, 1}, {}, {}};
  out.push_back(std::move(conf));
  if (s.m.echo && !data.empty()) s.rx.push_back({data, false, {}, false});
  Pump(s, key, out);
  for (UCHAR c : data) {
    if (c == '\r') {
      std::string line;
      line.swap(s.m.line);
      ModemCommand(key, s, line, out);
    } else if (c == 8 || c == 127) {
      if (!s.m.line.empty()) s.m.line.pop_back();
    } else if (c != '\n' && s.m.line.size() < kMaxLine) {
      s.m.line.push_back(static_cast<char>(c));
    }
  }
  return true;
}

void Network::ModemCommand(const SessionKey& key, Stack& s, const std::string& typed, std::vector<Msg>& out) {
  std::string c = orb::bytes::Upper(typed);
  size_t first = c.find_first_not_of(' ');
  if (first == std::string::npos) return;  // an empty line says nothing
  c = c.substr(first);
  if (c.compare(0, 2, "AT") != 0) return ModemSay(key, s, "ERROR", out);
  auto number = [&](size_t& i) {
    ULONG n = 0;
    bool any = false;
    while (i < c.size() && std::isdigit(static_cast<unsigned char>(c[i])) && n < 1000) n = n * 10 + (c[i++] - '0'), any = true;
    return any ? static_cast<long>(n) : -1L;
  };
  for (size_t i = 2; i < c.size();) {
    char command = c[i++];
    switch (command) {
      case ' ': break;
      case 'E': {
        long n = number(i);
        if (n > 1) return ModemSay(key, s, "ERROR", out);
        s.m.echo = n == 1;
        break;
      }
      case 'Z': s.m.echo = true, s.m.autoAnswer = 0, s.m.waitCarrier = kWaitCarrierS; break;
      case '&': {
        if (i >= c.size() || c[i] != 'F') return ModemSay(key, s, "ERROR", out);
        ++i;
        number(i);
        s.m.echo = true, s.m.autoAnswer = 0, s.m.waitCarrier = kWaitCarrierS;
        break;
      }
      case 'I': number(i), ModemSay(key, s, "orbhost digital modem", out); break;
      case 'H': {
        long n = number(i);
        if (n > 0) return ModemSay(key, s, "ERROR", out);
        if (s.call) {
          Call& call = calls_[s.call];
          End by = *EndOf(call, key);
          Clear(call.id, 16, &by, out);
        }
        break;
      }
      case 'A': {
        if (s.state != StackState::kOffered) return ModemSay(key, s, "ERROR", out);
        Note(s.call, "answered by the modem of card " + std::to_string(key.slot));
        Connect(calls_[s.call], out);
        return;  // CONNECT says it
      }
      case 'O': {
        if (s.state != StackState::kConnected) return ModemSay(key, s, "ERROR", out);
        s.m.online = true;
        s.m.lastData = orb::clk::Now();
        return ModemSay(key, s, kConnect, out);
      }
      case 'D': {
        std::string digits;
        for (; i < c.size(); ++i) {
          char d = c[i];
          if (std::isdigit(static_cast<unsigned char>(d)) || d == '*' || d == '#') digits.push_back(d);
          else if (d != 'T' && d != 'P' && d != 'W' && d != ',' && d != ' ') return ModemSay(key, s, "ERROR", out);
        }
        if (digits.empty() || digits.size() > 20 || s.call) return ModemSay(key, s, "ERROR", out);
        StartCall(key, s, digits, "", "", {0x04, 0x02, 0x90, 0x90}, 0xFF, out);
        AwaitCarrier(key, s, s.m.waitCarrier);
        return;  // the call's outcome answers
      }
      case 'S': {
        long reg = number(i);
        if (reg < 0 || reg > 255 || i >= c.size()) return ModemSay(key, s, "ERROR", out);
        if (c[i] == '?') {
          ++i;
          ModemSay(key, s, std::to_string(reg == 0 ? s.m.autoAnswer : reg == 7 ? s.m.waitCarrier : 0), out);
          break;
        }
        if (c[i] != '=') return ModemSay(key, s, "ERROR", out);
        ++i;
        long v = number(i);
        if (v < 0 || v > 255) return ModemSay(key, s, "ERROR", out);
        if (reg == 0) s.m.autoAnswer = static_cast<ULONG>(v);
        if (reg == 7) s.m.waitCarrier = static_cast<ULONG>(v);
        break;
      }
      default: return ModemSay(key, s, "ERROR", out);
    }
  }
  ModemSay(key, s, "OK", out);
}

void Network::AwaitCarrier(const SessionKey& key, const Stack& s, ULONG seconds) {
  if (!s.call || s.state != StackState::kCalling) return;
  timers_.emplace(orb::clk::Now() + std::uint64_t{seconds} * 1000, Timer{Timer::kCarrier, s.call, key});
}

void Network::ModemTimers(std::uint64_t now, std::vector<Msg>& out) {
  while (!timers_.empty() && timers_.begin()->first <= now) {
    Timer t = timers_.begin()->second;
    timers_.erase(timers_.begin());
    auto it = calls_.find(t.call);
    Stack* s = StackOf(t.key);
    if (it == calls_.end() || !s || s->call != t.call || it->second.phase == Phase::kConnected) continue;
    if (t.kind == Timer::kCarrier) {
      Note(t.call, "no carrier: the modem of card " + std::to_string(t.key.slot) + " session " +
                       std::to_string(t.key.session) + " gives up waiting");
      Clear(t.call, 102, nullptr, out);
      continue;
    }
    if (!s->modem || s->state != StackState::kOffered) continue;
    ++s->m.rings;
    ModemSay(t.key, *s, "RING", out);
    ModemSignals(t.key, *s, true, out);
    if (s->m.autoAnswer && s->m.rings >= s->m.autoAnswer) {
      Note(t.call, "answered by the modem of card " + std::to_string(t.key.slot) + " after " +
                       std::to_string(s->m.rings) + " rings");
      Connect(it->second, out);
      continue;
    }
    timers_.emplace(now + net::kRingMs, t);
  }
}

}  // namespace orb::board::detail::lines
