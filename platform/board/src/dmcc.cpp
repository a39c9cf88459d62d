// The data sessions of the modem cards: the calls their bank modems give
// them, the calls they place, and the modem's asynchronous PPP framing
// (BEHAVIOUR.md, "Data sessions of the modem cards"); the modems themselves
// are the banks' (banks.h).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/protocol.h"
#include "bytes/bytes.h"
#include "lines.h"

namespace orb::board::detail::lines {

using namespace orb::board::proto;

bool Network::IsControl(const Stack& s) {
  return s.profile.module == kModemModule && !s.modem && s.profile.sessionType == 0;
}
bool Network::IsData(const Stack& s) {
  return s.profile.module == kModemModule && !s.modem && s.profile.sessionType != 0;
}

bool Network::CallControl(const SessionKey& key, USHORT code, const std::vector<UCHAR>& data, std::vector<Msg>& out) {
  Stack* s = StackOf(key);
  if (!s || !IsControl(*s) || s->state == StackState::kOpen) return false;
  return banks_.CallControl(key, code, data, out);
}

const SessionKey* Network::ControlOf(ULONG slot) const {
  for (auto& [k, s] : stacks_)
    if (k.slot == slot && IsControl(s) && s.state == StackState::kActive) return &k;
  return nullptr;
}

bool Network::ModemDial(ULONG card, const std::string& number, std::string* error, std::vector<Msg>& out) {
  if (!banks_.HasModems(card)) return *error = "card " + std::to_string(card) + " has no modems", false;
  if (number.empty() || number.size() > 20 || number.find_first_not_of("0123456789") != std::string::npos)
    return *error = "a number is 1 to 20 digits", false;
  const SessionKey* control = ControlOf(card);
  if (!control) return *error = "card " + std::to_string(card) + ": no call-control session is open", false;
  if (banks_.Dial(card, *control, number, nullptr, out) < 0)
    return *error = "card " + std::to_string(card) + ": no free modem", false;
  return true;
}

void Network::CallUp(const SessionKey& data, ULONG rate, std::vector<Msg>& out) {
  if (Stack* d = StackOf(data)) DataUp(data, *d, rate, out);
}

void Network::CallDown(const SessionKey& data, UCHAR cause, std::vector<Msg>& out) {
  if (Stack* d = StackOf(data)) DataDown(data, *d, cause, out);
}

// ---- data sessions ------------------------------------------------------------------------------

ULONG RateOf(const std::vector<UCHAR>& bearer) {
  if (bearer.size() < 3 || (bearer[2] & 0x1F) != 0x08) return 33600;  // not unrestricted digital
  return bearer.size() >= 6 && (bearer[5] & 0x1F) == 0x0F ? 56000 : 64000;
}

USHORT Fcs16(const UCHAR* data, size_t length, USHORT fcs) {
  for (size_t i = 0; i < length; ++i) {
    fcs ^= data[i];
    for (int b = 0; b < 8; ++b) fcs = static_cast<USHORT>(fcs & 1 ? (fcs >> 1) ^ 0x8408 : fcs >> 1);
  }
  return fcs;
}

void Network::Connected(ULONG slot, size_t index, std::vector<Msg>& out) {
  ModemBanks::Modem& m = *banks_.At(slot, index);
  std::string modem = "card " + std::to_string(slot) + " modem " + std::to_string(index);
  for (auto& [k, s] : stacks_) {
    if (k.slot != slot || !IsData(s) || s.state != StackState::kListening) continue;
    m.hasData = true;
    m.data = k;
    s.bank = static_cast<int>(index);
    Note(0, modem + " gives its call to session " + std::to_string(k.session));
    if (!s.profile.ident) return DataUp(k, s, ModemRate(m.channelType), out);
    s.state = StackState::kOffered;
    auto ref = static_cast<USHORT>(index + 1);
    std::vector<UCHAR> part1 = {0, 0, 0, 0};
    orb::bytes::PutBe16(&part1[0], kModemModule);
    orb::bytes::PutBe16(&part1[2], ref);
    s.token.assign(128, 0);
    std::memcpy(s.token.data(), "ORBMODEM", 8);
    s.token[8] = static_cast<UCHAR>(slot);
    orb::bytes::PutBe16(&s.token[10], ref);
    std::vector<UCHAR> setup = {0x08, 0x01, static_cast<UCHAR>(ref), 0x05};
    static const std::vector<UCHAR> kBearers[] = {{0x04, 0x03, 0x90, 0x90, 0xA3}, {0x04, 0x02, 0x88, 0x90},
                                                  {0x04, 0x04, 0x88, 0x90, 0x21, 0x8F}};
    const auto& bearer = kBearers[m.channelType == 2 ? 1 : m.channelType == 3 ? 2 : 0];
    setup.insert(setup.end(), bearer.begin(), bearer.end());
    auto number = [&](UCHAR id, const std::string& digits) {
      if (digits.empty() || digits.size() > 32) return;
      setup.insert(setup.end(), {id, static_cast<UCHAR>(digits.size() + 1), 0x80});
      setup.insert(setup.end(), digits.begin(), digits.end());
    };
    number(0x6C, m.calling);
    number(0x70, m.number);
    std::vector<UCHAR> all = part1;
    all.insert(all.end(), s.token.begin(), s.token.end());
    all.insert(all.end(), setup.begin(), setup.end());
    Msg offer{k.slot, k.index, MGR_SUBMIT_IDENT, k.session, {}, std::move(all),
              {static_cast<ULONG>(part1.size()), 128, static_cast<ULONG>(setup.size())}};
    out.push_back(std::move(offer));
    return;
  }
  Note(0, modem + ": no data session listens; its data goes nowhere");
}

void Network::DataDial(const SessionKey& key, Stack& s, std::vector<Msg>& out) {
  std::string card = "card " + std::to_string(key.slot);
  const SessionKey* control = ControlOf(key.slot);
  if (!control) {  // nobody places the modem's calls: the card places it on its own ports
    Note(0, card + " session " + std::to_string(key.session) + ": a modem dials " + s.profile.dial +
                " on the card's own lines");
    StartCall(key, s, s.profile.dial, "", "", {0x04, 0x03, 0x90, 0x90, 0xA3}, 0xFF, out);
    AwaitCarrier(key, s, kWaitCarrierS);
    return;
  }
  int modem = banks_.Dial(key.slot, *control, s.profile.dial, &key, out);
  if (modem >= 0) {
    s.bank = modem;
    s.state = StackState::kCalling;
    return;
  }
  Note(0, card + " session " + std::to_string(key.session) + " cannot dial " + s.profile.dial + ": no free modem");
  s.state = StackState::kCalling;  // DataDown reports it as the end of a call
  DataDown(key, s, 34, out);
}

void Network::DataUp(const SessionKey& key, Stack& s, ULONG rate, std::vector<Msg>& out) {
  s.state = StackState::kConnected;
  s.outstanding = 0;
  s.rx.clear();
  s.token.clear();
  s.ppp = Ppp{};
  Msg active{key.slot, key.index, MGR_STACK_ACTIVE, key.session, {}, {}, {}};
  Msg on = active;
  on.code = MGR_STACK_TRAFFIC_ON;
  Msg parameters = active;
  parameters.code = DM_PARAMETERS;
  parameters.data = {0x35, 4, 0, 0, 0, 0};
  orb::bytes::PutBe32(&parameters.data[2], rate);
  out.push_back(std::move(active));
  out.push_back(std::move(on));
  out.push_back(std::move(parameters));
  Note(s.call, "the data session " + std::to_string(key.session) + " of card " + std::to_string(key.slot) +
                   " is connected at " + std::to_string(rate) + " bit/s");
}

void Network::DataDown(const SessionKey& key, Stack& s, UCHAR cause, std::vector<Msg>& out) {
  s.bank = -1;
  s.rx.clear();
  s.token.clear();
  if (s.state == StackState::kOffered) {
    out.push_back(Msg{key.slot, key.index, MGR_IDENT_CANCELED, key.session, {}, {}, {}});
    s.state = StackState::kListening;
    return;
  }
  Msg m{key.slot, key.index, MGR_STACK_UNLINKED, key.session, {}, {}, {}};
  orb::bytes::PutBe16(&m.param[0], kModemModule);
  orb::bytes::PutBe16(&m.param[4], 6);
  orb::bytes::PutBe16(&m.param[6], cause);
  out.push_back(std::move(m));
  s.state = StackState::kOpen;
}

void Network::DataHangUp(const SessionKey& key, Stack& s, UCHAR cause, std::vector<Msg>& out) {
  if (s.bank < 0) return;
  auto modem = static_cast<size_t>(s.bank);
  s.bank = -1;
  s.token.clear();
  banks_.LetGo(key.slot, modem, key, cause, out);
}

bool Network::DataRequest(const SessionKey& key, Stack& s, USHORT code, const UCHAR* param,
                          const std::vector<UCHAR>& data, std::vector<Msg>& out) {
  (void)key, (void)param, (void)out;
  if (code != DM_SET_SEND_ACCM && code != DM_SET_RECV_ACCM) return false;
  UCHAR tag = code == DM_SET_SEND_ACCM ? 0x28 : 0x29;
  if (data.size() != 6 || data[0] != tag || data[1] != 4) return true;  // not the item: nothing changes
  (code == DM_SET_SEND_ACCM ? s.ppp.sendAccm : s.ppp.recvAccm) = orb::bytes::GetBe32(&data[2]);
  s.ppp.on = true;
  return true;
}

const SessionKey* Network::JoinedData(const End& e) {
  if (e.peer || !e.channel) return nullptr;
  std::string why;
  for (auto [slot, m] : banks_.Carrying(e.slot)) {
    const Stack* d = StackOf(m->data);
    if (!d || d->state != StackState::kConnected) continue;
    if (PathJoined(e.slot, e.port, e.channel, slot, m->timeslot / 2u, &why)) return &m->data;
  }
  return nullptr;
}

End* Network::JoinedEnd(const SessionKey& data, Call** call) {
  Stack* s = StackOf(data);
  const ModemBanks::Modem* m = s && s->bank >= 0 ? banks_.At(data.slot, static_cast<size_t>(s->bank)) : nullptr;
  if (!m || m->state != ModemBanks::Modem::kConnected) return nullptr;
  std::string why;
  for (auto& [id, c] : calls_) {
    if (c.phase != Phase::kConnected) continue;
    for (End* e : {&c.a, &c.b}) {
      if (e->peer || !e->channel || e->slot == data.slot) continue;
      if (PathJoined(e->slot, e->port, e->channel, data.slot, m->timeslot / 2u, &why)) {
        *call = &c;
        return e;
      }
    }
  }
  return nullptr;
}

std::vector<UCHAR> Network::ToLine(Stack& s, const std::vector<UCHAR>& frame) {
  if (!IsData(s) || !s.ppp.on) return frame;
  std::vector<UCHAR> line = {0x7E};
  auto put = [&](UCHAR c) {
    if (c == 0x7E || c == 0x7D || (c < 0x20 && (s.ppp.sendAccm >> c & 1))) {
      line.push_back(0x7D);
      line.push_back(static_cast<UCHAR>(c ^ 0x20));
    } else {
      line.push_back(c);
    }
  };
  for (UCHAR c : frame) put(c);
  auto fcs = static_cast<USHORT>(~Fcs16(frame.data(), frame.size()));
  put(static_cast<UCHAR>(fcs));
  put(static_cast<UCHAR>(fcs >> 8));
  line.push_back(0x7E);
  return line;
}

std::vector<std::vector<UCHAR>> Network::FromLine(Stack& s, const std::vector<UCHAR>& bytes) {
  if (!IsData(s) || !s.ppp.on) return Frames(bytes);
  constexpr size_t kLongest = kOutboundSlotData - 4 + 2;  // a board frame and its FCS
  std::vector<std::vector<UCHAR>> frames;
  Ppp& p = s.ppp;
  for (UCHAR c : bytes) {
    if (c == 0x7E) {
      if (!p.hunting && p.partial.size() > 2 && Fcs16(p.partial.data(), p.partial.size()) == 0xF0B8)
        frames.emplace_back(p.partial.begin(), p.partial.end() - 2);
      p.partial.clear();
      p.escaped = false;
      p.hunting = false;
      continue;
    }
    if (p.hunting || (c < 0x20 && (p.recvAccm >> c & 1))) continue;
    if (c == 0x7D) {
      p.escaped = true;
      continue;
    }
    if (p.escaped) c ^= 0x20, p.escaped = false;
    if (p.partial.size() >= kLongest) {  // too long: dropped up to the next flag
      p.partial.clear();
      p.hunting = true;
      continue;
    }
    p.partial.push_back(c);
  }
  return frames;
}

bool Network::SetFault(ULONG card, const std::string& fault, bool on, std::string* error) {
  auto b = boards_.find(card);
  if (b == boards_.end()) return *error = "no card " + std::to_string(card), false;
  if (fault == "nochannel") b->second.noFreeChannel = on;
  else if (!banks_.SetFault(card, fault, on) && !tap_.SetFault(card, fault, on)) return *error = "faults: nomodem, nochannel, refusesignal, silence, losedata, emptysignal", false;
  Note(0, "card " + std::to_string(card) + ": fault " + fault + (on ? " on" : " off"));
  return true;
}

}  // namespace orb::board::detail::lines
