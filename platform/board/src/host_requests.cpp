// The host's requests of the line world: a session's stacks opened, linked,
// unlinked and closed, the call a stack linked for an outgoing call places,
// the identification of offered calls, alerting and the port map; the
// requests of other modules go on to the parts. Also what ends with a
// session, a host module or a board (BEHAVIOUR.md, "Ports and the port
// map" and "Calls").
#include <algorithm>

#include "board/protocol.h"
#include "bytes/bytes.h"
#include "lines.h"

namespace orb::board::detail::lines {

using namespace orb::board::proto;

namespace {

const std::vector<UCHAR> kDefaultBearer = {0x04, 0x02, 0x88, 0x90};

using orb::bytes::PutBe16;
USHORT Be16(const UCHAR* p) { return orb::bytes::GetBe16(p); }

Profile ParseProfile(const std::vector<UCHAR>& record) {
  Profile p;
  if (record.size() < 36) return p;
  p.module = Be16(&record[22]);
  bool windowSet = false, identItem = false;
  ULONG window45 = 0, window15 = 0;
  for (size_t at = 36; at + 2 <= record.size();) {
    UCHAR tag = record[at], length = record[at + 1];
    if (at + 2 + length > record.size()) break;
    const UCHAR* v = &record[at + 2];
    switch (tag) {
      case 0x41:
        if (length >= 1) p.port = v[0];
        break;
      case 0x01: p.elements.insert(p.elements.end(), v, v + length); break;
      case 0x21: p.filter.insert(p.filter.end(), v, v + length); break;
      case 0x61:
        if (length >= 1) p.ident = v[0] == 0;
        identItem = true;
        break;
      case 0x07:
        if (length >= 1) p.sessionType = v[0];
        break;
      case 0x0E: p.dial.assign(v, v + length); break;
      case 0x44:
      case 0x27:
        if (length >= 1) p.flow = v[0] != 0;
        break;
      case 0x46:
        if (length >= 1 && v[0]) p.window = v[0], windowSet = true;
        break;
      case 0x45:
        if (length >= 1) window45 = v[0];
        break;
      case 0x15:
        if (length >= 1) window15 = v[0];
        break;
      default: break;
    }
    at += 2 + length;
  }
  if (!windowSet && window45) p.window = window45;
  else if (!windowSet && window15) p.window = window15;
  // An ISDN profile without the item leaves the offered calls to the host (the
  // RAS setup's listening profiles carry none and the WAN driver screens them).
  if (!identItem && p.module == MOD_ISDN) p.ident = true;
  return p;
}

Msg Refusal(const SessionKey& k, USHORT refused, USHORT error) {
  UCHAR p[8] = {};
  PutBe16(p, refused);
  PutBe16(p + 2, error);
  return Make(k, MGR_USER_ERR, p);
}
Msg Unlinked(const SessionKey& k, USHORT reason, UCHAR cause, USHORT module = MOD_ISDN) {
  UCHAR p[8] = {};
  PutBe16(p, module);
  PutBe16(p + 4, reason);
  PutBe16(p + 6, cause);
  return Make(k, MGR_STACK_UNLINKED, p);
}

// A NUL-terminated name of at most 15 characters at the start of the data.
bool NameIn(const std::vector<UCHAR>& data, std::string* name) {
  for (size_t i = 0; i < data.size() && i < 16; ++i) {
    if (data[i] == 0) {
      *name = std::string(data.begin(), data.begin() + i);
      return i > 0;
    }
  }
  return false;
}

}  // namespace

bool Dialable(const std::string& n) {
  if (n.size() > 20) return false;
  return std::all_of(n.begin(), n.end(), [](char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; });
}

bool Network::OpenStack(const SessionKey& key, const UCHAR* param, const std::vector<UCHAR>& data,
                        const Names& names, USHORT hostModule, std::vector<Msg>& out) {
  if (StackOf(key)) return out.push_back(Refusal(key, MGR_OPEN_STACK, MGR_ERR_STACK_OPENED)), true;
  std::string name;
  if (!NameIn(data, &name)) return out.push_back(Refusal(key, MGR_OPEN_STACK, MGR_ERR_INVALID_NAME)), true;
  auto it = names.find(name);
  if (it == names.end()) return out.push_back(Refusal(key, MGR_OPEN_STACK, MGR_ERR_UNKNOWN_NAME)), true;
  Stack st;
  st.name = name;
  if (!it->second.stack) {
    st.alternatives.push_back(ParseProfile(it->second.record));
  } else {
    // Chains ("|") of layers ("+"): each chain's call profile is its first
    // ISDN profile, else its first profile.
    std::string text(it->second.record.begin(), it->second.record.end());
    text = text.c_str();
    size_t at = text.find('=') + 1;
    std::vector<Profile> chain;
    while (at <= text.size()) {
      size_t end = text.find_first_of("+|", at);
      if (end == std::string::npos) end = text.size();
      auto used = names.find(text.substr(at, end - at));
      if (used != names.end() && !used->second.stack) chain.push_back(ParseProfile(used->second.record));
      if ((end == text.size() || text[end] == '|') && !chain.empty()) {
        auto isdn = std::find_if(chain.begin(), chain.end(), [](const Profile& p) { return p.module == MOD_ISDN; });
        st.alternatives.push_back(isdn != chain.end() ? *isdn : chain.front());
        chain.clear();
      }
      at = end + 1;
    }
  }
  if (st.alternatives.empty()) return out.push_back(Refusal(key, MGR_OPEN_STACK, MGR_ERR_UNKNOWN_NAME)), true;
  st.profile = Primary(st);
  st.modem = st.profile.module == kModemModule && hostModule == REF_SRD;
  stacks_[key] = std::move(st);
  out.push_back(Make(key, MGR_STACK_OPENED, param));
  return true;
}

bool Network::LinkStack(const SessionKey& key, const UCHAR* param, const std::vector<UCHAR>& data,
                        std::vector<Msg>& out) {
  Stack* s = StackOf(key);
  if (!s) return out.push_back(Refusal(key, MGR_LINK_STACK, MGR_ERR_STACK_CLOSED)), true;
  if (s->state != StackState::kOpen) return out.push_back(Refusal(key, MGR_LINK_STACK, MGR_ERR_STACK_LINKED)), true;
  if (data.size() < 2) return out.push_back(Refusal(key, MGR_LINK_STACK, MGR_ERR_BUFFER_LENGTH)), true;
  USHORT direction = Be16(data.data());
  s->profile = Primary(*s);
  const Profile& p = s->profile;
  auto b = boards_.find(key.slot);
  size_t ports = b == boards_.end() ? 0 : b->second.ports.size();
  bool found = false;
  std::string called = CalledNumber(p.elements, &found);
  bool isdn = p.module == MOD_ISDN;
  bool dials = IsData(*s) && direction == 2;
  if ((direction != 1 && direction != 2) || (isdn && p.port != 0xFF && p.port >= ports) ||
      (isdn && direction == 2 && called.empty()) || (dials && !Dialable(p.dial)) || (dials && p.dial.empty()))
    return out.push_back(Refusal(key, MGR_LINK_STACK, MGR_ERR_INVALID_PARAMETER)), true;
  out.push_back(Make(key, MGR_STACK_LINKED, param));
  if (direction == 1) {
    s->state = StackState::kListening;
    return true;
  }
  if (dials) return DataDial(key, *s, out), true;
  if (!isdn) {  // a stack of another module (MVIP, modem) runs at once, without a call
    s->state = StackState::kActive;
    out.push_back(Make(key, MGR_STACK_ACTIVE));
    out.push_back(Make(key, MGR_STACK_TRAFFIC_ON));
    if (s->modem) out.push_back(Make(key, DM_RS232_DTE_ASK));  // the modem asks for DTR and RTS
    return true;
  }
  StartCall(key, *s, called, Digits(p.elements, 0x71, &found), Digits(p.elements, 0x6D, &found),
            WholeElement(p.elements, 0x04), p.port, out);
  return true;
}

void Network::StartCall(const SessionKey& key, Stack& s, const std::string& called, const std::string& calledSub,
                        const std::string& callingSub, const std::vector<UCHAR>& bearer, UCHAR portWanted,
                        std::vector<Msg>& out) {
  Call call;
  call.id = nextCall_++;
  call.a.peer = false;
  call.a.key = key;
  call.a.slot = key.slot;
  call.called = called;
  call.calledSub = calledSub;
  call.callingSub = callingSub;
  call.bearer = bearer.empty() ? kDefaultBearer : bearer;
  UCHAR cause = 0;
  if (!PickPort(key.slot, portWanted, &call.a.port, &cause)) {
    Note(call.id, "card " + std::to_string(key.slot) + " cannot call " + called + ": cause " +
                      std::to_string(cause) + " (" + CauseName(cause) + ")");
    Ended(key, s, cause, out);
    return;
  }
  call.a.channel = TakeChannel(key.slot, call.a.port, call.id);
  call.calling = NumberOf(key.slot, call.a.port);
  s.state = StackState::kCalling;
  s.call = call.id;
  Call& c = calls_[call.id] = std::move(call);
  Note(c.id, "card " + std::to_string(key.slot) + " port " + std::to_string(c.a.port) + " channel " +
                 std::to_string(c.a.channel) + " calls " + c.called + " from " + c.calling + " (bearer " +
                 net::HexText(c.bearer) + ")");
  dchannel_.Setup(c, c.a, true, out);
  ULONG slot = 0, port = 0;
  if (!PortOfNumber(c.called, &slot, &port)) return ToNetwork(c, out);
  // The called end is a port of this machine, reached as the network would
  // reach it.
  Port* to = PortOf(slot, port);
  bool free = !boards_[slot].noFreeChannel && std::count(to->channelCall.begin(), to->channelCall.end(), 0u) > 0;
  cause = !to->cabled ? 27 : !free ? 17 : 0;
  if (cause == 0 && Arrive(c, slot, port, "", out)) return;
  if (cause == 0) cause = 18;
  Note(c.id, "card " + std::to_string(slot) + " port " + std::to_string(port) + " does not take it: cause " +
                 std::to_string(cause) + " (" + CauseName(cause) + ")");
  End network;
  Clear(c.id, cause, &network, out);
}

void Network::Ended(const SessionKey& key, Stack& s, UCHAR cause, std::vector<Msg>& out) {
  if (!s.modem) {
    out.push_back(Unlinked(key, 6, cause, IsData(s) ? kModemModule : MOD_ISDN));
    s.state = StackState::kOpen;
    return;
  }
  s.state = StackState::kActive;
  s.m.online = false;
  ModemSay(key, s, cause == 17 ? "BUSY" : cause == 18 || cause == 19 ? "NO ANSWER" : "NO CARRIER", out);
  ModemSignals(key, s, false, out);
}

bool Network::Identified(const SessionKey& key, USHORT code, const UCHAR* param, const std::vector<UCHAR>& data,
                         std::vector<Msg>& out) {
  (void)param;
  Stack* s = StackOf(key);
  if (!s || s->state != StackState::kOffered) return out.push_back(Refusal(key, code, MGR_ERR_IDENT_PHASE)), true;
  if (s->bank >= 0) {  // a bank modem's call offered to a data session
    if (data.size() < 4 + kTokenSize || !std::equal(s->token.begin(), s->token.end(), data.begin() + 4))
      return out.push_back(Refusal(key, code, MGR_ERR_INVALID_PARAMETER)), true;
    const ModemBanks::Modem* m = banks_.At(key.slot, static_cast<size_t>(s->bank));
    if (code == MGR_IDENT_ACCEPT) return DataUp(key, *s, ModemRate(m ? m->channelType : 0), out), true;
    DataHangUp(key, *s, 21, out);
    s->state = StackState::kListening;
    return true;
  }
  Call& call = calls_[s->call];
  if (data.size() < 4 + kTokenSize || !std::equal(call.token.begin(), call.token.end(), data.begin() + 4))
    return out.push_back(Refusal(key, code, MGR_ERR_INVALID_PARAMETER)), true;
  if (code == MGR_IDENT_ACCEPT) {
    Note(call.id, "accepted by card " + std::to_string(key.slot) + " session " + std::to_string(key.session));
    Connect(call, out);
    return true;
  }
  Note(call.id, "rejected by card " + std::to_string(key.slot) + " session " + std::to_string(key.session));
  End by = call.b;
  Clear(call.id, 21, &by, out);
  s->state = StackState::kListening;
  return true;
}

bool Network::Alert(const SessionKey& key, const UCHAR* param, bool serverOpen, std::vector<Msg>& out) {
  if (!serverOpen) return out.push_back(Refused(key, ISDN_ALERT, param, SESSION_ERR)), true;
  auto b = boards_.find(key.slot);
  auto ref = param[0] == MOD_ISDN && b != boards_.end() ? b->second.refs.find(param[1]) : std::map<UCHAR, ULONG>::iterator{};
  if (param[0] != MOD_ISDN || b == boards_.end() || ref == b->second.refs.end())
    return out.push_back(Refused(key, ISDN_ALERT, param, UNKNOWN_OBJECT)), true;
  Call& call = calls_[ref->second];
  Stack* l = call.b.peer ? nullptr : StackOf(call.b.key);
  if (call.phase != Phase::kRinging || !l || l->state != StackState::kOffered)
    return out.push_back(Refused(key, ISDN_ALERT, param, BAD_STATE_ERR)), true;
  call.phase = Phase::kAlerting;
  dchannel_.Alert(call.b, false, out);
  if (!call.a.peer) dchannel_.Alert(call.a, true, out);
  Note(call.id, "alerting");
  return true;
}

bool Network::PortMap(const SessionKey& key, const UCHAR* param, const std::vector<UCHAR>& data, bool serverOpen,
                      std::vector<Msg>& out) {
  if (data.size() != 4 || data[0] != PORT_MAP_QUERY_TAG || data[1] != 2) return false;
  if (!serverOpen) return out.push_back(Refused(key, SVR_PARAMETERS, param, SESSION_ERR)), true;
  if (param[0] != MOD_ISDN) return out.push_back(Refused(key, SVR_PARAMETERS, param, UNKNOWN_OBJECT)), true;
  auto b = boards_.find(key.slot);
  std::vector<UCHAR> map = {PORT_MAP_HEADER, 1, 0};
  if (b != boards_.end()) {
    const std::vector<Port>& ports = b->second.ports;
    map[2] = static_cast<UCHAR>(ports.size());
    for (ULONG i = 0; i < ports.size(); ++i) {
      const Port& p = ports[i];
      map.insert(map.end(), {PORT_MAP_PORT, 6, static_cast<UCHAR>(i), static_cast<UCHAR>(p.cabled ? 2 : 1),
                             p.plan.kind, p.plan.line, 0, 0});
    }
  }
  out.push_back(Make(key, SVR_PARAMETERS, param, std::move(map)));
  return true;
}

bool Network::Request(const SessionKey& key, USHORT code, const UCHAR* param, const std::vector<UCHAR>& data,
                      const Names& names, bool serverOpen, USHORT hostModule, std::vector<Msg>& out) {
  Stack* modem = StackOf(key);
  if (modem && modem->modem && modem->state != StackState::kOpen && ModemRequest(key, *modem, code, param, data, out))
    return true;
  if (modem && IsData(*modem) && DataRequest(key, *modem, code, param, data, out)) return true;
  switch (code) {
    case MGR_OPEN_STACK: return OpenStack(key, param, data, names, hostModule, out);
    case MGR_CLOSE_STACK:
    case MGR_UNLINK_STACK: {
      Stack* s = StackOf(key);
      if (!s) return out.push_back(Refusal(key, code, MGR_ERR_STACK_CLOSED)), true;
      if (code == MGR_UNLINK_STACK && s->state == StackState::kOpen)
        return out.push_back(Refusal(key, code, MGR_ERR_STACK_UNLINKED)), true;
      if (s->bank >= 0) DataHangUp(key, *s, 16, out);
      if (s->call) {
        Call& call = calls_[s->call];
        End by = *EndOf(call, key);
        Clear(call.id, 16, &by, out);
      }
      s->state = StackState::kOpen;
      if (code == MGR_CLOSE_STACK) {
        stacks_.erase(key);
        out.push_back(Make(key, MGR_STACK_CLOSED, param));
      } else {
        out.push_back(Unlinked(key, 6, 16, s->profile.module == kModemModule ? kModemModule : MOD_ISDN));
      }
      return true;
    }
    case MGR_LINK_STACK: return LinkStack(key, param, data, out);
    case MGR_IDENT_ACCEPT:
    case MGR_IDENT_REJECT: return Identified(key, code, param, data, out);
    case ISDN_ALERT: return Alert(key, param, serverOpen, out);
    case SVR_PARAMETERS: return PortMap(key, param, data, serverOpen, out);
    case SVR_SIGNAL_ON:
    case SVR_SIGNAL_OFF:
    case SVR_DATA_ACK: return tap_.Signal(key, code, param, data, serverOpen, out);
    case SVR_CLOSE_USER: tap_.UserGone(key); return false;  // the firmware answers
    case SVR_GET_VAR: return Variable(key, param, serverOpen, out);
    case SVR_SET_VAR: return ds1_.Set(key, param, data, serverOpen, out);
    case STD_DATA_REQ:
    case STD_DATA_ACK: return Data(key, code, param, data, out);
    case MVIP_REQUEST: return Mvip(key, data, out);
    case DM_CC_CONN_ACK:
    case DM_CC_CONN_REQ:
    case DM_CC_TIMESLOT:
    case DM_CC_DISC_ACK:
    case DM_CC_DISC_REQ: return CallControl(key, code, data, out);
    default: return false;
  }
}

void Network::SessionGone(const SessionKey& key, std::vector<Msg>& out) {
  tap_.UserGone(key);
  Stack* s = StackOf(key);
  if (!s) return;
  if (s->bank >= 0) DataHangUp(key, *s, 16, out);
  if (s->call) {
    Call& call = calls_[s->call];
    End by = *EndOf(call, key);
    Clear(call.id, 16, &by, out);
  }
  stacks_.erase(key);
}

void Network::ModuleGone(ULONG slot, UCHAR index, std::vector<Msg>& out) {
  std::vector<SessionKey> gone;
  for (auto& [k, s] : stacks_)
    if (k.slot == slot && k.index == index) gone.push_back(k);
  for (const SessionKey& k : gone) SessionGone(k, out);
}

void Network::BoardDown(ULONG slot, bool removed, std::vector<Msg>& out) {
  std::vector<SessionKey> gone;
  for (auto& [k, s] : stacks_)
    if (k.slot == slot) gone.push_back(k);
  for (const SessionKey& k : gone) {
    Stack& s = stacks_[k];
    if (s.call) {
      Call& call = calls_[s.call];
      End by = *EndOf(call, k);
      Clear(call.id, 41, &by, out);
    }
    stacks_.erase(k);
  }
  tap_.BoardDown(slot, removed);
  boards_[slot];  // a card once reset is known from then on
  dchannel_.BoardDown(slot, removed);
  ds1_.BoardDown(slot, removed);
  banks_.BoardDown(slot, removed);
  trunks_.BoardDown(slot, removed);
  generators_.BoardDown(slot, removed);
  if (removed) boards_.erase(slot);
}

}  // namespace orb::board::detail::lines
