// The front of the line world: ports per card type and the port map,
// stacks, calls and the data path of a connected call; it owns the parts
// (capture tap, D channel, DS1 lines, modem banks, channelised and ATM lines,
// generators) and routes the host's requests to them. BEHAVIOUR.md says what
// the line world does, section by section.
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
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <list>

#include "board/protocol.h"
#include "bytes/bytes.h"
#include "win32/clock.h"

namespace orb::board::detail::lines {

using namespace orb::board::proto;

namespace {

constexpr ULONG kMaxFrame = kOutboundSlotData - 4;
constexpr ULONG kTokenSize = 128;
const std::vector<UCHAR> kDefaultBearer = {0x04, 0x02, 0x88, 0x90};
const std::vector<UCHAR> kSpeech = {0x04, 0x03, 0x80, 0x90, 0xA3};
constexpr USHORT kModemModule = 0x0022;

using orb::bytes::PutBe16;
USHORT Be16(const UCHAR* p) { return orb::bytes::GetBe16(p); }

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
// The whole element (identifier and length included), empty when absent.
std::vector<UCHAR> WholeElement(const std::vector<UCHAR>& list, UCHAR id) {
  for (const Element& e : Elements(list)) {
    if (e.id != id) continue;
    std::vector<UCHAR> w = {id, static_cast<UCHAR>(e.content.size())};
    w.insert(w.end(), e.content.begin(), e.content.end());
    return w;
  }
  return {};
}
// Digits of a number element (0x70, 0x6C: after octet 3, and 3a when octet 3
// has no extension bit) or of a keypad element (0x2C); characters of a
// subaddress element (0x71, 0x6D: after its first octet). `found` tells.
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

void PutElement(std::vector<UCHAR>& b, UCHAR id, UCHAR first, const std::string& text) {
  b.push_back(id);
  b.push_back(static_cast<UCHAR>(text.size() + 1));
  b.push_back(first);
  b.insert(b.end(), text.begin(), text.end());
}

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

// ---- host requests ------------------------------------------------------------------------------

static bool Dialable(const std::string& n) {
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

// ---- the network peer ------------------------------------------------------------------------------

std::vector<net::PortInfo> Network::Ports() const {
  std::vector<net::PortInfo> list;
  for (auto& [slot, b] : boards_) {
    for (ULONG i = 0; i < b.ports.size(); ++i) {
      const Port& p = b.ports[i];
      ULONG busy = static_cast<ULONG>(p.channelCall.size() - std::count(p.channelCall.begin(), p.channelCall.end(), 0u));
      list.push_back({slot, i, p.plan.name, p.plan.kind, p.plan.line, p.plan.channels, busy, p.cabled, NumberOf(slot, i),
                      ds1_.FarLoop(slot, p)});
    }
  }
  return list;
}

std::vector<net::CallInfo> Network::Calls() const {
  std::vector<net::CallInfo> list;
  for (auto& [id, c] : calls_) {
    const End& here = c.a.peer ? c.b : c.a;
    const char* state = c.phase == Phase::kConnected ? "connected" : c.phase == Phase::kAlerting ? "alerting" : "offered";
    list.push_back({id, state, c.a.peer, c.b.peer, c.calling, c.called, here.slot, here.port, here.channel,
                    c.toNetwork, c.fromNetwork});
  }
  return list;
}


ULONG Network::PlaceCall(ULONG card, ULONG port, const std::string& calling, const std::string& called,
                         const std::vector<UCHAR>& bearer, std::string* error, std::vector<Msg>& out) {
  std::string where = "card " + std::to_string(card) + " port " + std::to_string(port);
  Port* p = PortOf(card, port);
  if (!p) return *error = where + ": no such ISDN port", 0;
  if (!p->cabled) return *error = where + ": the cable is pulled", 0;
  if (called.empty() || !Dialable(called) || !Dialable(calling))
    return *error = "numbers are 1 to 20 digits (0-9, * and #); the called number is needed", 0;
  if (!bearer.empty() && (bearer.size() < 3 || bearer[0] != 0x04 || bearer[1] != bearer.size() - 2))
    return *error = "a bearer capability is one Q.931 element: 04, its length, its octets", 0;
  if (boards_[card].noFreeChannel || std::count(p->channelCall.begin(), p->channelCall.end(), 0u) == 0)
    return *error = where + ": no free B channel (cause 34, no circuit/channel available)", 0;
  Call call;
  call.id = nextCall_++;
  call.a.slot = card;
  call.a.port = port;
  call.calling = calling;
  call.called = called;
  call.bearer = bearer.empty() ? kSpeech : bearer;
  ULONG id = call.id;
  Call& c = calls_[id] = std::move(call);
  if (Arrive(c, card, port,
             "the network calls " + called + " from " + (calling.empty() ? "(no number)" : calling) + " on " + where +
                 " (bearer " + net::HexText(c.bearer) + ")",
             out))
    return id;
  calls_.erase(id);
  return *error = where + ": no session listens for " + called + " (cause 18, no user responding)", 0;
}

bool Network::AnswerCall(ULONG id, std::string* error, std::vector<Msg>& out) {
  auto it = calls_.find(id);
  if (it == calls_.end()) return *error = "no call " + std::to_string(id), false;
  if (!it->second.b.peer || it->second.phase == Phase::kConnected)
    return *error = "call " + std::to_string(id) + " does not ring at the network", false;
  Note(id, "answered by the network");
  Connect(it->second, out);
  return true;
}

bool Network::ClearCall(ULONG id, UCHAR cause, std::string* error, std::vector<Msg>& out) {
  auto it = calls_.find(id);
  if (it == calls_.end()) return *error = "no call " + std::to_string(id), false;
  if (cause == 0) return *error = "a cause is 1 to 255", false;
  End network;
  Clear(id, cause, &network, out);
  return true;
}

bool Network::SendData(ULONG id, const std::vector<UCHAR>& data, std::string* error, std::vector<Msg>& out) {
  auto it = calls_.find(id);
  if (it == calls_.end()) return *error = "no call " + std::to_string(id), false;
  Call& call = it->second;
  if (call.phase != Phase::kConnected || (!call.a.peer && !call.b.peer))
    return *error = "call " + std::to_string(id) + " is not connected to the network", false;
  if (data.empty()) return *error = "no data to send", false;
  End& here = call.a.peer ? call.b : call.a;
  const SessionKey* joined = JoinedData(here);
  SessionKey key = joined ? *joined : here.key;
  Stack* s = StackOf(key);
  if (!s) return *error = "call " + std::to_string(id) + " is ending", false;
  call.fromNetwork += data.size();
  Note(id, std::to_string(data.size()) + " bytes to the machine" +
               (joined ? " (through the modem of card " + std::to_string(key.slot) + ")" : ""));
  BData(here, true, data, out);
  ToSession(*s, key, data, false, {}, out);
  return true;
}

void Network::Tick(std::uint64_t now, std::vector<Msg>& out) {
  dchannel_.KeepAlive(now, out);
  tap_.ReleaseHeld(out);
  banks_.Watch(out);
  generators_.Run(now, out);
  ModemTimers(now, out);
  while (!answers_.empty() && answers_.begin()->first <= now) {
    ULONG id = answers_.begin()->second;
    answers_.erase(answers_.begin());
    auto it = calls_.find(id);
    if (it == calls_.end() || !it->second.b.peer || it->second.phase == Phase::kConnected) continue;
    Note(id, "answered by the network");
    Connect(it->second, out);
  }
}

std::uint64_t Network::NextDue() {
  if (!tap_.Held().empty() || banks_.Changed()) return 0;
  std::uint64_t due = std::min(dchannel_.NextKeepAlive(), generators_.NextDue());
  if (!timers_.empty()) due = std::min(due, timers_.begin()->first);
  if (!answers_.empty()) due = std::min(due, answers_.begin()->first);
  return due;
}

bool Network::DueBefore(std::uint64_t when) {
  if (!tap_.Held().empty() || banks_.Changed()) return when != 0;
  if (!timers_.empty() && timers_.begin()->first < when) return true;
  if (!answers_.empty() && answers_.begin()->first < when) return true;
  if (generators_.NextDue() < when) return true;
  // Last, as only the links due sooner need a look at their ports.
  return dchannel_.NextKeepAlive(when) < when;
}

std::vector<UCHAR> Network::TakeReceived(ULONG id) {
  std::vector<UCHAR> got;
  auto it = received_.find(id);
  if (it != received_.end()) {
    got = std::move(it->second);
    received_.erase(it);
  }
  return got;
}

bool Network::SetCable(ULONG card, ULONG port, bool plugged, std::string* error, std::vector<Msg>& out) {
  Port* p = PortOf(card, port);
  std::string where = "card " + std::to_string(card) + " port " + std::to_string(port);
  if (!p) return *error = where + ": no such ISDN port", false;
  bool changed = p->cabled != plugged;
  p->cabled = plugged;
  Note(0, where + (plugged ? ": cable plugged" : ": cable pulled"));
  dchannel_.LinkDown(card, port);
  if (changed) ds1_.AlarmChanged(card, p->place, out);
  if (plugged) return dchannel_.LinkUp(card, port, out), true;
  std::vector<ULONG> hit;
  for (auto& [id, c] : calls_) {
    for (const End* e : {&c.a, &c.b})
      if (e->channel && e->slot == card && e->port == port) hit.push_back(id);
  }
  for (ULONG id : hit) Clear(id, 132, nullptr, out);
  return true;
}

// ---- the lines of a card, whichever module has them ----------------------------------------------

void Network::ApplyLineUses(ULONG slot) {
  auto bi = boards_.find(slot);
  if (bi == boards_.end()) return;
  for (ULONG place : trunks_.Apply(slot, bi->second.ports)) dchannel_.Forget(slot, place);
  tap_.LinesChanged(slot);  // the capture window and queue are sized from them
}

bool Network::SetLineUses(ULONG card, const std::vector<std::string>& uses, std::string* error) {
  auto bi = boards_.find(card);
  if (!trunks_.SetUses(card, uses, bi == boards_.end() ? nullptr : &bi->second.ports, error)) return false;
  ApplyLineUses(card);
  // Watches of objects the card no longer has end, each with its signal-off.
  tap_.DropVanished(card);
  return true;
}

bool Network::SetConnection(ULONG card, ULONG connection, bool up, std::string* error, std::vector<Msg>& out) {
  if (!boards_.count(card)) return *error = "no card " + std::to_string(card), false;
  return trunks_.SetConnection(card, connection, up, error, out);
}

bool Network::GenerateOn(ULONG card, const std::string& place, const std::string& protocol, ULONG rate,
                         std::string* error) {
  if (!boards_.count(card)) return *error = "no card " + std::to_string(card), false;
  return generators_.Start(card, place, protocol, rate, error);
}

Port* Network::Ds1PortOf(ULONG slot, UCHAR module, UCHAR port) {
  if (port == 0) return nullptr;
  if (module == 0x10) {
    Port* p = PortOf(slot, port - 1u);
    return p && p->plan.channels != 2 ? p : nullptr;
  }
  if (module != 0x23 && module != 0x24) return nullptr;
  Trunks::Trunk* t = trunks_.TrunkOf(slot, module == 0x24, port);
  return t ? &t->line : nullptr;
}

Port* Network::LineAt(ULONG slot, ULONG place, Address* alarms) {
  auto bi = boards_.find(slot);
  if (bi == boards_.end()) return nullptr;
  if (Port* t = trunks_.LineAt(slot, place, alarms)) return t;
  std::vector<Port>& ports = bi->second.ports;
  for (ULONG i = 0; i < ports.size(); ++i) {
    if (ports[i].place != place) continue;
    *alarms = {0x10, 1, static_cast<UCHAR>(i + 1), 7, 0, 0, 0, 0};
    return &ports[i];
  }
  return nullptr;
}

// ---- glue --------------------------------------------------------------------------------------------

Network& World() {
  static Network n;
  return n;
}
std::mutex& WorldLock() {
  static std::mutex m;
  return m;
}

namespace {

std::mutex g_deliver;                 // one delivery at a time, in order
std::deque<Msg> g_pending;            // WorldLock
std::map<ULONG, SimBoard*> g_boards;  // WorldLock
std::atomic<bool> g_hasPending{false};
// The ticker's: the machine clock it sleeps until (kForever: until a
// change; 0: it is awake, or none runs), and its wake-up when something
// falls due sooner.
std::uint64_t g_tickerSleepsUntil = 0;  // WorldLock
std::condition_variable g_tickerWake;   // WorldLock
// The event waiters' wake-up, when the event one of them waits for came.
std::condition_variable g_events;  // WorldLock
// WorldLock: whether the ticker is to be woken once the change under way
// lets go of the lock.
bool g_wakeTicker = false;

// WorldLock held, after a change: the ticker is to be woken when the
// change brought something due before it means to wake.
void WakeTickerIfDue() {
  if (g_tickerSleepsUntil != 0 && World().DueBefore(g_tickerSleepsUntil)) {
    g_tickerSleepsUntil = 0;
    g_wakeTicker = true;
  }
}

// WorldLock held: where the reader reads next (a new one starts after what
// readers have taken), and its move to `next`.
std::uint64_t PlaceOf(net::EventReader& r) {
  const Network& n = World();
  if (!r.placed) r = {true, n.takenEvents};
  return std::max(r.next, n.firstEvent);
}
void Read(net::EventReader& r, std::uint64_t next) {
  r.next = next;
  World().takenEvents = std::max(World().takenEvents, next);
}

// One waiting in WaitForEvent: what it waits for, and once an event matched
// (whichever thread brought it), that event.
struct Waiter {
  const std::function<bool(const net::Event&)>& match;
  net::EventReader& reader;
  bool done = false;
  net::Event found;
};
std::list<Waiter*> g_waiters;  // WorldLock

// WorldLock held: the waiter looks at the events from its place on, up to
// the first it waits for.
bool LookAtEvents(Waiter& w) {
  const Network& n = World();
  for (std::uint64_t at = PlaceOf(w.reader), end = n.firstEvent + n.events.size(); at < end; ++at) {
    const net::Event& e = n.events[static_cast<size_t>(at - n.firstEvent)];
    Read(w.reader, at + 1);
    if (w.match(e)) {
      w.found = e;
      w.done = true;
      break;
    }
  }
  return w.done;
}

// Holds the line world's lock while it changes (every change of the world
// is made under one); the events that came meanwhile are looked at for the
// waiters before it lets go (most changes bring none, and there is mostly
// no waiter), and only a waiter whose event came is woken, after the
// unlock, so that it does not find the lock still held and sleep again at
// once. So is the ticker when the change brought something due sooner.
class Changing {
 public:
  Changing() : lk_(WorldLock()) {}
  ~Changing() {
    bool found = false;
    for (Waiter* w : g_waiters) found |= !w->done && LookAtEvents(*w);
    const bool ticker = g_wakeTicker;
    g_wakeTicker = false;
    lk_.unlock();
    if (found) g_events.notify_all();
    if (ticker) g_tickerWake.notify_all();
  }
  Changing(const Changing&) = delete;
  Changing& operator=(const Changing&) = delete;

 private:
  std::unique_lock<std::mutex> lk_;
};

// WorldLock: per slot, the primitives routed through g_pending and not yet
// delivered (a batch that Flush is delivering included).
std::map<ULONG, ULONG> g_inFlight;

// WorldLock held, within a Changing, after the change made `out`: the
// modem watches add what it changed, so that the ticker is not woken for
// them; `self` (its lock held) takes its own primitives at once, unless
// earlier ones for it are still on their way: those go first.
void Route(SimBoard* self, std::vector<Msg>& out) {
  World().WatchModems(out);
  for (Msg& m : out) {
    if (self && m.slot == self->slot && !g_inFlight[m.slot]) {
      self->Indicate(m.index, m.code, m.session, m.param, std::move(m.data), std::move(m.pieces));
    } else {
      ++g_inFlight[m.slot];
      g_pending.push_back(std::move(m));
      g_hasPending = true;
    }
  }
  WakeTickerIfDue();
}

}  // namespace

bool Request(SimBoard& b, UCHAR index, USHORT code, USHORT session, const UCHAR* param,
             const std::vector<UCHAR>& data, bool serverOpen) {
  Changing lk;
  std::vector<Msg> out;
  USHORT hostModule = index < kModuleSlots ? b.modules[index] : 0;
  if (!World().Request({b.slot, index, session}, code, param, data, b.names, serverOpen, hostModule, out))
    return false;
  Route(&b, out);
  return true;
}

void BoardUp(SimBoard& b) {
  Changing lk;
  g_boards[b.slot] = &b;
  World().BoardUp(b.slot, b.cardType ? b.cardType : b.config.deviceId, b.config.t1Ports);
  std::vector<Msg> out;
  Route(&b, out);
}

void BoardReset(SimBoard& b) {
  Changing lk;
  std::vector<Msg> out;
  World().BoardDown(b.slot, false, out);
  std::erase_if(g_pending, [&](const Msg& m) { return m.slot == b.slot; });
  Route(&b, out);
}

void SessionGone(SimBoard& b, UCHAR index, USHORT session) {
  Changing lk;
  std::vector<Msg> out;
  World().SessionGone({b.slot, index, session}, out);
  Route(&b, out);
}

void ModuleGone(SimBoard& b, UCHAR index) {
  Changing lk;
  std::vector<Msg> out;
  World().ModuleGone(b.slot, index, out);
  Route(&b, out);
}

void BoardGone(SimBoard& b) {
  {
    std::lock_guard<std::mutex> dl(g_deliver);
    Changing lk;
    g_boards.erase(b.slot);
    std::vector<Msg> out;
    World().BoardDown(b.slot, true, out);
    std::erase_if(g_pending, [&](const Msg& m) { return m.slot == b.slot; });
    g_inFlight.erase(b.slot);  // no batch is on its way while g_deliver is held
    Route(nullptr, out);
  }
  Flush();
}

bool Pending() { return g_hasPending; }

void Flush(bool firmware) {
  // The boards whose pass this thread runs once g_deliver is free (a pass
  // may flush again): each claimed (busy) under its lock meanwhile.
  std::vector<SimBoard*> claimed;
  std::unique_lock<std::mutex> dl(g_deliver);
  std::deque<Msg> batch;
  // The board of each primitive (null: gone), looked up under the world's
  // lock; none goes away while g_deliver is held.
  std::vector<SimBoard*> to;
  {
    std::lock_guard<std::mutex> lk(WorldLock());
    batch.swap(g_pending);
    g_hasPending = false;
    to.reserve(batch.size());
    for (const Msg& m : batch) {
      auto it = g_boards.find(m.slot);
      to.push_back(it == g_boards.end() ? nullptr : it->second);
    }
  }
  // The primitives that follow one another for one board go in under one
  // hold of its lock; its firmware is woken once the lock is free, so that
  // it does not at once wait for it again.
  for (size_t i = 0, end = 0; i < batch.size(); i = end) {
    SimBoard* b = to[i];
    for (end = i + 1; end < batch.size() && to[end] == b;) ++end;
    if (!b) continue;
    {
      std::lock_guard<std::mutex> lk(b->m);
      if (b->state != State::kRunning) continue;
      for (size_t k = i; k < end; ++k) {
        Msg& m = batch[k];
        b->Indicate(m.index, m.code, m.session, m.param, std::move(m.data), std::move(m.pieces));
      }
      if (firmware && std::find(claimed.begin(), claimed.end(), b) != claimed.end()) continue;
      if (firmware && b->ClaimIdle()) {
        claimed.push_back(b);
        continue;
      }
      b->wake = true;
    }
    b->cv.notify_all();
  }
  {
    std::lock_guard<std::mutex> lk(WorldLock());
    for (const Msg& m : batch)
      if (auto it = g_inFlight.find(m.slot); it != g_inFlight.end() && it->second && --it->second == 0)
        g_inFlight.erase(it);
  }
  dl.unlock();
  for (SimBoard* b : claimed) b->RunClaimed();
}

}  // namespace orb::board::detail::lines

// ---- the board's side of the primitives -----------------------------------------------------------

namespace orb::board::detail {

void SimBoard::Indicate(UCHAR index, USHORT code, USHORT session, const UCHAR* param, std::vector<UCHAR> data,
                        std::vector<ULONG> pieces) {
  Answer(index, code, session, param, std::move(data));
  out.back().pieces = std::move(pieces);
}

}  // namespace orb::board::detail

// ---- the network peer's calls ------------------------------------------------------------------------

namespace orb::board::net {

using namespace orb::board::detail::lines;

namespace {
template <class F>
auto Do(F f) {
  std::vector<Msg> out;
  auto result = [&] {
    Changing lk;
    auto r = f(World(), out);
    Route(nullptr, out);
    return r;
  }();
  Flush(true);
  return result;
}
}  // namespace

std::vector<PortInfo> Ports() {
  std::lock_guard<std::mutex> lk(WorldLock());
  return World().Ports();
}

std::vector<CallInfo> Calls() {
  std::lock_guard<std::mutex> lk(WorldLock());
  return World().Calls();
}

std::string HexText(const std::vector<UCHAR>& bytes) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 3);
  for (UCHAR c : bytes) {
    if (!s.empty()) s += ' ';
    s += kDigits[c >> 4];
    s += kDigits[c & 0x0F];
  }
  return s;
}

void SetAnswerRule(const AnswerRule& rule) {
  Changing lk;
  World().rule = rule;
}
AnswerRule GetAnswerRule() {
  std::lock_guard<std::mutex> lk(WorldLock());
  return World().rule;
}
void SetEcho(bool on) {
  Changing lk;
  World().echo = on;
}
ULONG PlaceCall(ULONG card, ULONG port, const std::string& calling, const std::string& called,
                const std::vector<UCHAR>& bearer, std::string* error) {
  std::string e;
  ULONG id = Do([&](Network& n, std::vector<Msg>& out) { return n.PlaceCall(card, port, calling, called, bearer, &e, out); });
  if (error) *error = e;
  return id;
}
bool AnswerCall(ULONG call, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>& out) { return n.AnswerCall(call, &e, out); });
  if (error) *error = e;
  return ok;
}
bool ClearCall(ULONG call, UCHAR cause, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>& out) { return n.ClearCall(call, cause, &e, out); });
  if (error) *error = e;
  return ok;
}
bool SendData(ULONG call, const std::vector<UCHAR>& data, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>& out) { return n.SendData(call, data, &e, out); });
  if (error) *error = e;
  return ok;
}
std::vector<UCHAR> TakeReceived(ULONG call) {
  Changing lk;
  return World().TakeReceived(call);
}
bool SetCable(ULONG card, ULONG port, bool plugged, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>& out) { return n.SetCable(card, port, plugged, &e, out); });
  if (error) *error = e;
  return ok;
}
bool RemoveTei(ULONG card, ULONG port, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>& out) { return n.RemoveTei(card, port, &e, out); });
  if (error) *error = e;
  return ok;
}
bool SetClockFault(ULONG card, bool bad, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>&) { return n.SetClockFault(card, bad, &e); });
  if (error) *error = e;
  return ok;
}
bool SetFault(ULONG card, const std::string& fault, bool on, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>&) { return n.SetFault(card, fault, on, &e); });
  if (error) *error = e;
  return ok;
}
std::vector<std::string> Modems() {
  std::lock_guard<std::mutex> lk(WorldLock());
  return World().Modems();
}
bool ModemDial(ULONG card, const std::string& number, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>& out) { return n.ModemDial(card, number, &e, out); });
  if (error) *error = e;
  return ok;
}
bool ModemHangUp(ULONG card, UCHAR callId, UCHAR cause, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>& out) { return n.ModemHangUp(card, callId, cause, &e, out); });
  if (error) *error = e;
  return ok;
}
bool PathJoined(ULONG netCard, ULONG port, ULONG channel, ULONG modemCard, ULONG modemSlot, std::string* why) {
  std::lock_guard<std::mutex> lk(WorldLock());
  std::string w;
  bool ok = World().PathJoined(netCard, port, channel, modemCard, modemSlot, &w);
  if (why) *why = w;
  return ok;
}
void SetCaptureWindow(ULONG window) {
  Changing lk;
  World().SetCaptureWindow(window);
}
bool SetAlarm(ULONG card, ULONG port, UCHAR bits, bool on, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>& out) { return n.SetAlarm(card, port, bits, on, &e, out); });
  if (error) *error = e;
  return ok;
}
bool SetLoop(ULONG card, ULONG port, bool on, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>&) { return n.SetLoop(card, port, on, &e); });
  if (error) *error = e;
  return ok;
}
bool InjectErrors(ULONG card, ULONG port, ULONG count, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>&) { return n.InjectErrors(card, port, count, &e); });
  if (error) *error = e;
  return ok;
}
bool Generate(ULONG card, ULONG port, const std::string& protocol, ULONG rate, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>&) { return n.Generate(card, port, protocol, rate, &e); });
  if (error) *error = e;
  return ok;
}
bool DropWatches(ULONG card, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>& out) { return n.DropWatches(card, &e, out); });
  if (error) *error = e;
  return ok;
}
std::vector<std::string> Watches() {
  std::lock_guard<std::mutex> lk(WorldLock());
  return World().Watches();
}
void Tick() {
  Do([&](Network& n, std::vector<Msg>& out) {
    n.Tick(orb::clk::Now(), out);
    return true;
  });
}

Ticker::Ticker() {
  {
    std::lock_guard<std::mutex> lk(WorldLock());
    g_tickerSleepsUntil = 0;
  }
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lk(WorldLock());
    while (!stopping_) {
      const std::uint64_t due = World().NextDue();
      if (due <= orb::clk::Now()) {
        g_tickerSleepsUntil = 0;
        lk.unlock();
        Tick();
        lk.lock();
        continue;
      }
      g_tickerSleepsUntil = due;
      orb::clk::WaitUntil(g_tickerWake, lk, due, [&] { return stopping_ || g_tickerSleepsUntil != due; });
    }
    g_tickerSleepsUntil = 0;
  });
}

Ticker::~Ticker() {
  {
    std::lock_guard<std::mutex> lk(WorldLock());
    stopping_ = true;
    g_tickerWake.notify_all();
  }
  thread_.join();
}

std::vector<Event> TakeEvents(EventReader* reader) {
  std::lock_guard<std::mutex> lk(WorldLock());
  EventReader own;
  EventReader& r = reader ? *reader : own;
  const Network& n = World();
  std::uint64_t at = PlaceOf(r), end = n.firstEvent + n.events.size();
  std::vector<Event> list(n.events.begin() + static_cast<std::ptrdiff_t>(at - n.firstEvent), n.events.end());
  Read(r, end);
  return list;
}
bool WaitForEvent(const std::function<bool(const Event&)>& match, std::uint32_t timeoutMs, Event* found,
                  EventReader* reader) {
  std::unique_lock<std::mutex> lk(WorldLock());
  std::uint64_t deadline = orb::clk::DeadlineAfter(timeoutMs);
  EventReader own;
  Waiter w{match, reader ? *reader : own};
  // The events so far are looked at here; those that come while it is
  // listed, by the change that brings them, before it lets go of the lock.
  if (!LookAtEvents(w)) {
    g_waiters.push_back(&w);
    orb::clk::WaitUntil(g_events, lk, deadline, [&] { return w.done; });
    g_waiters.remove(&w);
  }
  if (w.done && found) *found = w.found;
  return w.done;
}

namespace {
// Runs a change of the line world; what it sends goes out with the tick
// that follows at once.
template <class F>
bool Change(std::string* error, F f) {
  std::string e;
  bool ok;
  {
    Changing lk;
    ok = f(World(), &e, World().Held());
  }
  Tick();
  if (error) *error = e;
  return ok;
}
}  // namespace

bool GenerateOn(ULONG card, const std::string& place, const std::string& protocol, ULONG rate, std::string* error) {
  return Change(error, [&](Network& n, std::string* e, std::vector<Msg>&) { return n.GenerateOn(card, place, protocol, rate, e); });
}
bool SetLineUses(ULONG card, const std::vector<std::string>& uses, std::string* error) {
  return Change(error, [&](Network& n, std::string* e, std::vector<Msg>&) { return n.SetLineUses(card, uses, e); });
}
std::vector<std::string> Lines() {
  std::lock_guard<std::mutex> lk(WorldLock());
  return World().Lines();
}
bool SetConnection(ULONG card, ULONG connection, bool up, std::string* error) {
  return Change(error, [&](Network& n, std::string* e, std::vector<Msg>& out) { return n.SetConnection(card, connection, up, e, out); });
}

}  // namespace orb::board::net
