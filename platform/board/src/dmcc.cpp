// The digital-modem banks of the modem cards and their call control: the
// call manager's resource-card session offers calls to the bank's modems,
// hands over their timeslots and clears them; a modem asks for outgoing
// calls (played by the network peer) and hangs up.
//
// Choices made where the call manager leaves the bank open:
// - The cards with modems (0x9023, 0x9027, 0x9031, 0x9033) have one modem
//   per B channel of their ports (8 on the basic-rate cards, 30 or 60 on the
//   primary-rate ones).
// - The call-control primitives are served on a session whose linked stack is
//   of the digital-modem module (0x0022) and is no COM-port modem session.
//   Items are read up to the first that overruns the data.
// - DM_CC_CONN_REQ takes the first free modem and answers DM_CC_CONN_CNF with
//   cause 0; a full bank (or the fault switch "nomodem") answers cause 34, a
//   request without a call id or with an id already in use on the session
//   cause 1 (its id item 0xFF when it had none). DM_CC_TIMESLOT connects the
//   offered modem on its resource slot (value / 2; stream 6 when the value is
//   odd, else 7) and has no answer. DM_CC_DISC_REQ frees the modem and
//   answers DM_CC_DISC_CNF with cause 0, or 1 for an id the bank does not
//   hold. DM_CC_DISC_ACK ends a modem's own clearing. DM_CC_CONN_ACK answers a
//   modem's DM_CC_CONN_IND: cause 0 connects it (item 0x12 its timeslot),
//   another frees it. Primitives for ids nobody holds change nothing.
// - A modem's own call ids are its place in the bank + 1 (below 0x80, where
//   the call manager's ids for offered calls start); a dialling modem asks with
//   channel type 0 (3.1 kHz).
// - Sessions of a modem card's stacks of the digital-modem module: a profile
//   item 0x07 of 0 makes a call-control session (the call manager's), any
//   other value or none a data session; a data session of the COM-port module
//   (0x48) is the modem with its command interpreter (modem.cpp). Data
//   sessions of other modules (the WAN driver's modem links) carry a bank
//   modem's user data.
// - A bank modem that DM_CC_TIMESLOT connects gives its call to the first
//   data session of its card that listens (linked 1, in session order): as
//   MGR_SUBMIT_IDENT when the session's profile asks for identification (item
//   0x61 = 0), else at once. The offer's three fragments are {u16 0x0022, u16
//   the modem's place in the bank + 1}, a 128-byte token ("ORBMODEM", the
//   card, the modem) and a Q.931 SETUP with the bearer of the call's channel
//   type (2: 04 02 88 90; 3: 04 04 88 90 21 8F; else 3.1 kHz audio 04 03 90
//   90 A3), the calling number (item 0x23) and the called number (0x0E).
//   Accepted (or not asked): MGR_STACK_ACTIVE, MGR_STACK_TRAFFIC_ON, then
//   DM_PARAMETERS with the one item {0x35, 4, the rate, u32 big-endian}: 64000
//   for channel type 2 (or an unrestricted digital bearer), 56000 for type 3
//   (or the bearer's 56 kbit/s rate adaption), else 33600. Rejected: the modem
//   hangs up (DM_CC_DISC_IND cause 21) and the session listens again. No data
//   session listening: the modem stays connected and its data goes nowhere.
// - A data session linked for a call (2) dials the digits of its profile's
//   item 0x0E (1 to 20 of 0-9, * and #; none or others: MGR_USER_ERR
//   INVALID_PARAMETER). With a call-control session running on the card, the
//   first free bank modem asks it for the call (DM_CC_CONN_IND with channel
//   type 0, the number and the modem's call id); DM_CC_CONN_ACK cause 0
//   connects the session as above (33600 bit/s), another cause unlinks it
//   with that cause (31 when none is given). No free modem (or the fault
//   switch "nomodem"): unlinked with cause 34. Without a call-control session
//   the card places the call itself as an ISDN call of 3.1 kHz audio (04 03 90
//   90 A3) from its first port with a free B channel, routed as any other
//   (the session is that call's end: connected with DM_PARAMETERS of the
//   bearer's rate, cleared with the ISDN causes, unlinked with module
//   0x0022). Likewise a call from the network to a modem card's port that no
//   ISDN session listens for goes to the card's first listening data session
//   (before a COM-port modem), offered as any ISDN call with module word
//   0x0022 in its first fragment. Such calls take no bank modem.
// - The data path: what the network sends on a B channel joined both ways
//   over the MVIP bus to a bank modem whose data session is connected goes to
//   that session, not to the B channel's own ISDN session, and the session's
//   STD_DATA_REQ goes out on that B channel (to the network peer or to the
//   session at the call's other end). Joins inside one board (no bus
//   switching) are not followed. A data session whose modem has no joined
//   line has its data confirmed and dropped.
// - The data session lets its modem go when it unlinks, closes its stack or
//   its user, or goes away: the modem hangs up with DM_CC_DISC_IND cause 16 to
//   the call-control session. DM_CC_DISC_REQ (or the network peer's modem
//   hang-up) unlinks the data session with {0x0022, 0, 6, the cause, 16 when
//   it is 0}; an offer not yet answered is withdrawn (MGR_IDENT_CANCELED).
// - ACCM: the modem passes bytes through unchanged until the data session
//   sets an ACCM (DM_SET_SEND_ACCM with the one item {0x28, 4, u32},
//   DM_SET_RECV_ACCM with {0x29, 4, u32}; both start as all ones). From then
//   it frames PPP asynchronously (RFC 1662): each STD_DATA_REQ is one frame,
//   sent as flag 0x7E, the frame and its FCS-16 with 0x7E, 0x7D and the
//   control characters of the send map escaped (0x7D, c ^ 0x20), flag; bytes
//   from the line are unframed: control characters of the receive map are
//   dropped, escapes undone, frames with a bad FCS or longer than a board
//   frame dropped, each good frame one STD_DATA_IND. Other data in those
//   requests changes nothing; they have no answer.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/protocol.h"
#include "bytes/bytes.h"
#include "lines.h"

namespace orb::board::detail::lines {

using namespace orb::board::proto;

namespace {

constexpr USHORT kModemModule = 0x0022;

}  // namespace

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
