// The network peer's side of the front: the ports and calls it lists, the
// calls it places, answers and clears, the data it sends and takes, the
// cables it pulls and plugs, and the tick that runs the line world's
// timers (BEHAVIOUR.md, "Calls"). Its calls, under the world's lock, are
// network.cpp's.
#include <algorithm>

#include "lines.h"

namespace orb::board::detail::lines {

namespace {

const std::vector<UCHAR> kSpeech = {0x04, 0x03, 0x80, 0x90, 0xA3};

}  // namespace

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

}  // namespace orb::board::detail::lines
