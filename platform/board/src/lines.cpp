// The front of the line world: ports per card type, calls and the data path
// of a connected call; it owns the parts (capture tap, D channel, DS1 lines,
// modem banks, channelised and ATM lines, generators) and routes the host's
// requests to them. BEHAVIOUR.md says what the line world does, section by
// section. Beside it, each in a file of its own: the host's requests
// (host_requests.cpp), the network peer's side (network_peer.cpp), the lines
// of a card whichever module has them (card_lines.cpp), the glue to the
// boards (glue.cpp) and the network peer's calls (network.cpp).
//
// Calls route by number. A call that a session of this machine places goes
// where a telephone network sends it: to a port of this machine only when
// its called number is that port's own number (BEHAVIOUR.md, "Calls":
// Numbers), otherwise to
// the network peer, which answers by its rule (default: answer), whatever
// listeners of this machine would take it. A call to a port's number
// arrives on that port as a call from the network does (Listening); a
// port whose cable is pulled clears it with cause 27 (destination out of
// order), one without a free B channel with 17 (user busy), and nobody
// taking it with 18 (no user responding).
#include "lines.h"

#include <algorithm>
#include <cstring>

#include "board/protocol.h"
#include "bytes/bytes.h"
#include "win32/clock.h"

namespace orb::board::detail::lines {

using namespace orb::board::proto;

namespace {

constexpr ULONG kMaxFrame = kOutboundSlotData - 4;

using orb::bytes::PutBe16;

struct CardPorts {
  ULONG typeId;
  ULONG bri;
  ULONG pri;
  bool uInterface;
  bool modems = false;  // a digital-modem bank, one modem per B channel
};

// The ISDN ports of the card types (the same rows as the adapter setup's
// card-type table; serial ports and modem banks are not the ISDN module's).
constexpr CardPorts kCards[] = {
    {0x9002, 4, 0, false}, {0x9003, 4, 0, false}, {0x9006, 4, 0, true},  {0x9007, 4, 0, true},
    {0x900C, 1, 0, false}, {0x900E, 1, 0, true},  {0x9010, 0, 1, false}, {0x9011, 0, 1, false},
    {0x9012, 0, 2, false}, {0x9013, 0, 2, false}, {0x9052, 0, 2, false}, {0x9053, 0, 2, false},
    {0x9057, 0, 2, false}, {0x9022, 4, 0, false, true}, {0x9023, 4, 0, false, true}, {0x9027, 4, 0, true, true},
    {0x9031, 0, 1, false, true}, {0x9033, 0, 2, false, true},
};

// Q.931 elements: {identifier, contents}; single-octet elements have none.
struct Element {
  UCHAR id;
  std::vector<UCHAR> content;
};
std::vector<Element> Elements(const std::vector<UCHAR>& b) {
  std::vector<Element> out;
  size_t at = 0;
  while (at < b.size()) {
    UCHAR id = b[at];
    if (id & 0x80) {
      out.push_back({id, {}});
      ++at;
      continue;
    }
    if (at + 2 > b.size() || at + 2 + b[at + 1] > b.size()) break;
    out.push_back({id, std::vector<UCHAR>(b.begin() + at + 2, b.begin() + at + 2 + b[at + 1])});
    at += 2 + b[at + 1];
  }
  return out;
}

void PutElement(std::vector<UCHAR>& b, UCHAR id, UCHAR first, const std::string& text) {
  b.push_back(id);
  b.push_back(static_cast<UCHAR>(text.size() + 1));
  b.push_back(first);
  b.insert(b.end(), text.begin(), text.end());
}

}  // namespace

const char* CauseName(UCHAR cause) {
  switch (cause) {
    case 1: return "unallocated number";
    case 16: return "normal call clearing";
    case 17: return "user busy";
    case 18: return "no user responding";
    case 19: return "no answer from user";
    case 21: return "call rejected";
    case 27: return "destination out of order";
    case 31: return "normal, unspecified";
    case 34: return "no circuit/channel available";
    case 41: return "temporary failure";
    case 88: return "incompatible destination";
    case 102: return "recovery on timer expiry";
    case 129: return "TEI lost or refused";
    case 130: return "LAPD broken";
    case 131: return "no network response";
    case 132: return "physical level activation problem";
    default: return "cause without a name here";
  }
}
std::vector<UCHAR> WholeElement(const std::vector<UCHAR>& list, UCHAR id) {
  for (const Element& e : Elements(list)) {
    if (e.id != id) continue;
    std::vector<UCHAR> w = {id, static_cast<UCHAR>(e.content.size())};
    w.insert(w.end(), e.content.begin(), e.content.end());
    return w;
  }
  return {};
}
std::string Digits(const std::vector<UCHAR>& list, UCHAR id, bool* found) {
  for (const Element& e : Elements(list)) {
    if (e.id != id) continue;
    size_t skip = 0;
    if (id == 0x70 || id == 0x6C) skip = e.content.empty() || (e.content[0] & 0x80) ? 1 : 2;
    if (id == 0x71 || id == 0x6D) skip = 1;
    if (found) *found = true;
    if (skip >= e.content.size()) return "";
    return std::string(e.content.begin() + skip, e.content.end());
  }
  if (found) *found = false;
  return "";
}
std::string CalledNumber(const std::vector<UCHAR>& list, bool* found) {
  std::string n = Digits(list, 0x70, found);
  if (*found) return n;
  return Digits(list, 0x2C, found);
}

std::vector<PortPlan> PortsOfCardType(ULONG cardType, ULONG t1Ports) {
  std::vector<PortPlan> ports;
  for (const CardPorts& c : kCards) {
    if (c.typeId != cardType) continue;
    for (ULONG i = 0; i < c.bri; ++i)
      ports.push_back(c.uInterface ? PortPlan{0x80, 0x00, 2, "BRI U"} : PortPlan{0x20, 0x00, 2, "BRI S/T"});
    for (ULONG i = 0; i < c.pri; ++i)
      ports.push_back((t1Ports >> i) & 1 ? PortPlan{0x30, 0x51, 23, "PRI T1"} : PortPlan{0x30, 0x10, 30, "PRI E1"});
  }
  return ports;
}

// ---- ports and calls --------------------------------------------------------------------------

void Network::Note(ULONG call, const std::string& text) {
  events.push_back({orb::clk::Now(), call, call ? "call " + std::to_string(call) + ": " + text : text});
  for (; events.size() > 10000; ++firstEvent) events.pop_front();
}

void Network::BoardUp(ULONG slot, ULONG cardType, ULONG t1Ports) {
  Board& b = boards_[slot];
  // What the network side and the fault switches set outlives a restart of
  // the same card: pulled cables, the far end's alarms and loop-backs, the
  // bad MVIP clock, the switches and the traffic generators.
  bool sameCard = b.cardType == cardType;
  tap_.BoardUp(slot, sameCard);
  dchannel_.BoardUp(slot);
  Board kept = sameCard ? std::move(b) : Board{};
  b = Board{};
  b.cardType = cardType;
  b.clockFault = kept.clockFault;
  b.noFreeChannel = kept.noFreeChannel;
  generators_.BoardUp(slot, cardType, sameCard);
  // The lines as they were, whichever module had them.
  std::vector<const Port*> lines;
  for (const Port& p : kept.ports) lines.push_back(&p);
  std::vector<Port> trunkLines = trunks_.Restart(slot);
  if (sameCard)
    for (const Port& p : trunkLines) lines.push_back(&p);
  size_t channels = 0;
  for (const PortPlan& plan : PortsOfCardType(cardType, t1Ports)) {
    Port p;
    p.plan = plan;
    p.place = static_cast<ULONG>(b.ports.size());
    p.channelCall.assign(plan.channels, 0);
    for (const Port* was : lines) {
      if (was->place != p.place) continue;
      p.cabled = was->cabled;
    }
    b.ports.push_back(p);
    channels += plan.channels;
  }
  size_t modems = 0;
  for (const CardPorts& c : kCards)
    if (c.typeId == cardType && c.modems) modems = channels;
  banks_.BoardUp(slot, cardType, modems, sameCard);
  ds1_.BoardUp(slot, static_cast<ULONG>(b.ports.size()), sameCard);
  ApplyLineUses(slot);  // the card's profile: its channelised and ATM lines
  std::vector<Msg> none;  // nothing watches a board that is only starting
  for (ULONG i = 0; i < b.ports.size(); ++i) dchannel_.LinkUp(slot, i, none);
}

Port* Network::PortOf(ULONG slot, ULONG port) {
  auto b = boards_.find(slot);
  if (b == boards_.end() || port >= b->second.ports.size()) return nullptr;
  return &b->second.ports[port];
}

ULONG Network::PortCount(ULONG slot) const {
  auto b = boards_.find(slot);
  return b == boards_.end() ? 0 : static_cast<ULONG>(b->second.ports.size());
}

// The network removes a port's TEI; the board clears the port's calls and
// asks for a TEI again.
bool Network::RemoveTei(ULONG card, ULONG port, std::string* error, std::vector<Msg>& out) {
  if (!dchannel_.RemoveTei(card, port, error, out)) return false;
  std::vector<ULONG> hit;
  for (auto& [id, c] : calls_)
    for (const End* e : {&c.a, &c.b})
      if (e->channel && !e->peer && e->slot == card && e->port == port) hit.push_back(id);
  hit.erase(std::unique(hit.begin(), hit.end()), hit.end());
  for (ULONG id : hit) Clear(id, 129, nullptr, out);
  dchannel_.LinkUp(card, port, out);
  return true;
}

std::string Network::NumberOf(ULONG slot, ULONG port) const {
  return "2" + std::to_string(slot) + std::to_string(port);
}

// Channel numbers: 1-2 basic rate; timeslots 1-15, 17-31 on E1; 1-23 on T1.
static ULONG ChannelNumber(const PortPlan& plan, ULONG i) {
  return plan.channels == 30 && i >= 15 ? i + 2 : i + 1;
}

ULONG Network::TakeChannel(ULONG slot, ULONG port, ULONG call) {
  Port* p = PortOf(slot, port);
  if (!p || !p->cabled) return 0;
  for (ULONG i = 0; i < p->channelCall.size(); ++i) {
    if (p->channelCall[i] == 0) {
      p->channelCall[i] = call;
      return ChannelNumber(p->plan, i);
    }
  }
  return 0;
}

void Network::FreeEnd(End& e) {
  if (!e.channel) return;
  if (Port* p = PortOf(e.slot, e.port)) {
    for (ULONG i = 0; i < p->channelCall.size(); ++i)
      if (ChannelNumber(p->plan, i) == e.channel) p->channelCall[i] = 0;
  }
  e.channel = 0;
}

bool Network::PickPort(ULONG slot, UCHAR want, ULONG* port, UCHAR* cause) {
  auto b = boards_.find(slot);
  if (b == boards_.end() || b->second.ports.empty()) {
    *cause = 34;
    return false;
  }
  std::vector<Port>& ports = b->second.ports;
  bool none = b->second.noFreeChannel;
  auto free = [none](const Port& p) { return !none && std::count(p.channelCall.begin(), p.channelCall.end(), 0u) > 0; };
  if (want != 0xFF) {
    if (want >= ports.size()) {
      *cause = 34;
      return false;
    }
    *port = want;
    *cause = !ports[want].cabled ? 132 : 34;
    return ports[want].cabled && free(ports[want]);
  }
  bool anyCabled = false;
  for (ULONG i = 0; i < ports.size(); ++i) {
    anyCabled |= ports[i].cabled;
    if (ports[i].cabled && free(ports[i])) {
      *port = i;
      return true;
    }
  }
  *cause = anyCabled ? 34 : 132;
  return false;
}

const Profile& Network::Primary(const Stack& s) {
  auto isdn = std::find_if(s.alternatives.begin(), s.alternatives.end(),
                           [](const Profile& p) { return p.module == MOD_ISDN; });
  return isdn != s.alternatives.end() ? *isdn : s.alternatives.front();
}

Network::Stack* Network::StackOf(const SessionKey& key) {
  auto it = stacks_.find(key);
  return it == stacks_.end() ? nullptr : &it->second;
}

const Profile* Network::Takes(const Stack& listener, const Call& call, ULONG port) const {
  for (const Profile& p : listener.alternatives) {
    if (p.module != MOD_ISDN || (p.port != 0xFF && p.port != port)) continue;
    std::vector<UCHAR> want = p.elements;
    want.insert(want.end(), p.filter.begin(), p.filter.end());
    bool found = false;
    std::string called = CalledNumber(want, &found);
    if (found && !called.empty() && called != call.called) continue;
    std::string sub = Digits(want, 0x71, &found);
    if (found && sub != call.calledSub) continue;
    std::vector<UCHAR> bearer = WholeElement(want, 0x04);
    if (bearer.empty() || bearer == call.bearer) return &p;
  }
  return nullptr;
}

bool Network::PortOfNumber(const std::string& number, ULONG* slot, ULONG* port) const {
  for (const auto& [s, b] : boards_) {
    for (ULONG i = 0; i < b.ports.size(); ++i) {
      if (NumberOf(s, i) != number) continue;
      *slot = s;
      *port = i;
      return true;
    }
  }
  return false;
}

bool Network::Arrive(Call& c, ULONG card, ULONG port, const std::string& intro, std::vector<Msg>& out) {
  std::string how = intro.empty() ? "" : intro + ": ";
  for (auto& [k, l] : stacks_) {
    if (k.slot != card || l.state != StackState::kListening) continue;
    const Profile* taken = Takes(l, c, port);
    if (!taken) continue;
    l.profile = *taken;
    if (!intro.empty()) Note(c.id, intro);
    Offer(c, k, port, out);
    return true;
  }
  for (auto& [k, d] : stacks_) {  // a modem of the card answers for a data session
    if (k.slot != card || !IsData(d) || d.state != StackState::kListening) continue;
    Note(c.id, how + "a modem of card " + std::to_string(card) + " answers for session " + std::to_string(k.session));
    Offer(c, k, port, out);
    return true;
  }
  for (auto& [k, m] : stacks_) {
    if (k.slot != card || !m.modem || m.state != StackState::kActive || m.call || !m.m.dtr) continue;
    Note(c.id, how + "it rings at the modem of card " + std::to_string(k.slot) + " session " + std::to_string(k.session));
    c.b.peer = false;
    c.b.key = k;
    c.b.slot = card;
    c.b.port = port;
    c.b.channel = TakeChannel(card, port, c.id);
    dchannel_.Setup(c, c.b, false, out);
    m.state = StackState::kOffered;
    m.call = c.id;
    m.m.rings = 1;
    ModemSay(k, m, "RING", out);
    ModemSignals(k, m, true, out);
    if (m.m.autoAnswer == 1) Connect(c, out);
    else timers_.emplace(orb::clk::Now() + net::kRingMs, Timer{Timer::kRing, c.id, k});
    return true;
  }
  return false;
}

void Network::Offer(Call& call, const SessionKey& key, ULONG port, std::vector<Msg>& out) {
  Stack& l = stacks_[key];
  Board& board = boards_[key.slot];
  call.b.peer = false;
  call.b.key = key;
  call.b.slot = key.slot;
  call.b.port = port;
  call.b.channel = TakeChannel(key.slot, port, call.id);
  dchannel_.Setup(call, call.b, false, out);
  l.call = call.id;
  Note(call.id, "offered to card " + std::to_string(key.slot) + " port " + std::to_string(port) + " channel " +
                    std::to_string(call.b.channel) + " (session " + std::to_string(key.session) + ")");
  if (!l.profile.ident) {
    Connect(call, out);
    return;
  }
  for (int i = 0; i < 255 && (board.refs.count(board.nextRef) || board.nextRef == 0); ++i) ++board.nextRef;
  call.ref = board.nextRef++;
  board.refs[call.ref] = call.id;
  l.state = StackState::kOffered;
  std::vector<UCHAR> part1(4);
  PutBe16(&part1[0], IsData(l) ? kModemModule : MOD_ISDN);
  PutBe16(&part1[2], call.ref);
  call.token.assign(kTokenSize, 0);
  std::memcpy(call.token.data(), "ORBCALL", 7);
  call.token[8] = call.ref;
  for (int i = 0; i < 4; ++i) call.token[12 + i] = static_cast<UCHAR>(call.id >> (24 - 8 * i));
  std::vector<UCHAR> setup = {0x08, 0x01, call.ref, 0x05};
  setup.insert(setup.end(), call.bearer.begin(), call.bearer.end());
  if (!call.calling.empty()) PutElement(setup, 0x6C, 0x81, call.calling);
  if (!call.callingSub.empty()) PutElement(setup, 0x6D, 0x80, call.callingSub);
  PutElement(setup, 0x70, 0x80, call.called);
  if (!call.calledSub.empty()) PutElement(setup, 0x71, 0x80, call.calledSub);
  std::vector<UCHAR> data = part1;
  data.insert(data.end(), call.token.begin(), call.token.end());
  data.insert(data.end(), setup.begin(), setup.end());
  Msg m = Make(key, MGR_SUBMIT_IDENT, nullptr, std::move(data));
  m.pieces = {static_cast<ULONG>(part1.size()), kTokenSize, static_cast<ULONG>(setup.size())};
  out.push_back(std::move(m));
}

void Network::Connect(Call& call, std::vector<Msg>& out) {
  call.phase = Phase::kConnected;
  for (End* e : {&call.b, &call.a}) {
    if (e->peer) continue;
    dchannel_.Connect(*e, e == &call.a, out);
    Stack& s = stacks_[e->key];
    s.state = StackState::kConnected;
    s.call = call.id;
    if (s.modem) {
      s.m.online = true;
      s.m.lastData = orb::clk::Now();
      ModemSay(e->key, s, "CONNECT 64000", out);
      ModemSignals(e->key, s, false, out);
      continue;
    }
    if (IsData(s)) {
      DataUp(e->key, s, RateOf(call.bearer), out);
      continue;
    }
    s.outstanding = 0;
    s.rx.clear();
    out.push_back(Make(e->key, MGR_STACK_ACTIVE));
    out.push_back(Make(e->key, MGR_STACK_TRAFFIC_ON));
    out.push_back(Make(e->key, ISDN_PARAMETERS, nullptr,
                       {0x01, 0x02, static_cast<UCHAR>(e->port), static_cast<UCHAR>(e->channel)}));
  }
  Note(call.id, "connected");
}

void Network::Clear(ULONG id, UCHAR cause, const End* by, std::vector<Msg>& out) {
  auto it = calls_.find(id);
  if (it == calls_.end()) return;
  Call call = std::move(it->second);
  calls_.erase(it);
  for (End* e : {&call.a, &call.b}) {
    if (!e->peer) dchannel_.Clear(*e, e == &call.a, by && !by->peer && by->key == e->key, cause, out);
    if (!e->peer) {
      Stack* s = StackOf(e->key);
      if (s && s->call == id) {
        bool self = by && !by->peer && by->key == e->key;
        s->call = 0;
        s->rx.clear();
        if (!self && s->state == StackState::kOffered && !s->modem) {
          out.push_back(Make(e->key, MGR_IDENT_CANCELED));
          s->state = StackState::kListening;
        } else if (!self) {
          Ended(e->key, *s, cause, out);
        } else {
          s->state = s->modem ? StackState::kActive : StackState::kOpen;
          if (s->modem) ModemSignals(e->key, *s, false, out);
        }
      }
    }
    FreeEnd(*e);
  }
  if (call.ref) boards_[call.b.slot].refs.erase(call.ref);
  std::string who = !by ? "" : by->peer ? " by the network" : " by card " + std::to_string(by->key.slot) +
                                                                  " session " + std::to_string(by->key.session);
  Note(id, "cleared" + who + " with cause " + std::to_string(cause) + " (" + CauseName(cause) + ")");
}

void Network::ToNetwork(Call& call, std::vector<Msg>& out) {
  End network;
  switch (rule.kind) {
    case net::AnswerRule::kAnswer:
      Note(call.id, "answered by the network");
      Connect(call, out);
      return;
    case net::AnswerRule::kBusy: Note(call.id, "the network says busy"); return Clear(call.id, 17, &network, out);
    case net::AnswerRule::kReject:
      Note(call.id, "the network rejects it");
      return Clear(call.id, rule.cause ? rule.cause : 21, &network, out);
    case net::AnswerRule::kAnswerAfterRings: {
      ULONG rings = rule.rings ? rule.rings : 1;
      Note(call.id, "ringing at the network, answered after " + std::to_string(rings) + " rings");
      answers_.emplace(orb::clk::Now() + rings * net::kRingMs, call.id);
      dchannel_.Alert(call.a, true, out);
      return;
    }
    case net::AnswerRule::kNoAnswer: {
      Note(call.id, "ringing at the network, nobody answers");
      dchannel_.Alert(call.a, true, out);
      return;
    }
  }
}

End* Network::EndOf(Call& call, const SessionKey& key) {
  if (!call.a.peer && call.a.key == key) return &call.a;
  if (!call.b.peer && call.b.key == key) return &call.b;
  return nullptr;
}

void Network::Pump(Stack& s, const SessionKey& key, std::vector<Msg>& out) {
  while (!s.rx.empty() && (!s.profile.flow || s.outstanding < s.profile.window)) {
    Frame f = std::move(s.rx.front());
    s.rx.pop_front();
    out.push_back(Make(key, STD_DATA_IND, nullptr, std::move(f.data)));
    if (s.profile.flow) ++s.outstanding;
    if (!f.fromHost || !f.confirm) continue;
    Stack* from = StackOf(f.from);
    if (from && from->state == StackState::kConnected) {
      UCHAR p[8] = {0, 0, 0, 0, 0, 0, 0, 1};
      out.push_back(Make(f.from, STD_DATA_CONF, p));
    }
  }
}

void Network::Deliver(Stack& to, const SessionKey& toKey, Frame f, std::vector<Msg>& out) {
  to.rx.push_back(std::move(f));
  Pump(to, toKey, out);
}

// Splits data into frames the board-to-host slot carries; the last confirms.
std::vector<std::vector<UCHAR>> Frames(const std::vector<UCHAR>& data) {
  std::vector<std::vector<UCHAR>> frames;
  for (size_t at = 0; at < data.size(); at += kMaxFrame)
    frames.emplace_back(data.begin() + at, data.begin() + std::min(data.size(), at + kMaxFrame));
  if (frames.empty()) frames.emplace_back();
  return frames;
}

bool Network::Data(const SessionKey& key, USHORT code, const UCHAR* param, const std::vector<UCHAR>& data,
                   std::vector<Msg>& out) {
  Stack* s = StackOf(key);
  if (!s || s->state != StackState::kConnected) return false;
  ULONG given = param[7];
  s->outstanding -= std::min(given, s->outstanding);
  if (code == STD_DATA_ACK) {
    Pump(*s, key, out);
    return true;
  }
  UCHAR confirm[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  // A data session's modem sends on the B channel its bank modem is joined
  // to; the call's own end is the one at that channel.
  Call* c = nullptr;
  End* me = nullptr;
  if (s->bank >= 0) {
    me = JoinedEnd(key, &c);
  } else if (auto it = calls_.find(s->call); it != calls_.end()) {
    c = &it->second;
    me = EndOf(*c, key);
  }
  if (!c || !me) {  // a modem without a line: the bytes go nowhere
    out.push_back(Make(key, STD_DATA_CONF, confirm));
    return true;
  }
  Call& call = *c;
  if (s->bank >= 0) ModemData(key.slot, static_cast<ULONG>(s->bank), s->ppp.on, true, data, out);
  std::vector<UCHAR> line = ToLine(*s, data);
  End& other = me == &call.a ? call.b : call.a;
  BData(*me, false, line, out);
  BData(other, true, line, out);
  if (other.peer && echo) BData(*me, true, line, out);
  if (other.peer) {
    call.toNetwork += line.size();
    std::vector<UCHAR>& got = received_[call.id];
    got.insert(got.end(), line.begin(), line.end());
    Note(call.id, std::to_string(line.size()) + " bytes from the machine");
    out.push_back(Make(key, STD_DATA_CONF, confirm));
    if (echo) {
      call.fromNetwork += line.size();
      ToSession(*s, key, line, false, {}, out);
    }
    Pump(*s, key, out);
    return true;
  }
  const SessionKey* joined = JoinedData(other);
  SessionKey toKey = joined ? *joined : other.key;
  Stack* to = StackOf(toKey);
  if (!to) return true;  // the other end is going away with its call
  ToSession(*to, toKey, line, true, key, out);
  Pump(*s, key, out);
  return true;
}

void Network::ToSession(Stack& to, const SessionKey& toKey, const std::vector<UCHAR>& bytes, bool fromHost,
                        const SessionKey& from, std::vector<Msg>& out) {
  auto frames = FromLine(to, bytes);
  if (frames.empty() && fromHost) {  // bytes of a frame not yet closed: confirmed as taken
    Stack* sender = StackOf(from);
    UCHAR p[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    if (sender && sender->state == StackState::kConnected) out.push_back(Make(from, STD_DATA_CONF, p));
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    if (to.bank >= 0) ModemData(toKey.slot, static_cast<ULONG>(to.bank), to.ppp.on, false, frames[i], out);
    to.rx.push_back({std::move(frames[i]), fromHost, from, fromHost && i + 1 == frames.size()});
  }
  Pump(to, toKey, out);
}

}  // namespace orb::board::detail::lines
