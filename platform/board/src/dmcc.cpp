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

std::map<UCHAR, std::vector<UCHAR>> Items(const std::vector<UCHAR>& d) {
  std::map<UCHAR, std::vector<UCHAR>> items;
  for (size_t at = 0; at + 2 <= d.size() && at + 2 + d[at + 1] <= d.size(); at += 2 + d[at + 1])
    items.emplace(d[at], std::vector<UCHAR>(d.begin() + at + 2, d.begin() + at + 2 + d[at + 1]));
  return items;
}

int One(const std::map<UCHAR, std::vector<UCHAR>>& items, UCHAR tag) {
  auto it = items.find(tag);
  return it == items.end() || it->second.empty() ? -1 : it->second[0];
}

Msg Indication(const SessionKey& k, USHORT code, std::vector<UCHAR> items) {
  return Msg{k.slot, k.index, code, k.session, {}, std::move(items), {}};
}

std::string Id(UCHAR id) {
  char t[8];
  std::snprintf(t, sizeof t, "0x%02X", id);
  return t;
}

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
  if (code < DM_CC_CONN_IND || code > DM_CC_DISC_CNF) return false;
  Board& b = boards_[key.slot];
  auto items = Items(data);
  int id = One(items, 0x10);
  std::string card = "card " + std::to_string(key.slot);
  auto find = [&](Board::BankModem::State state) -> Board::BankModem* {
    for (auto& m : b.bank)
      if (m.state == state && m.callId == id && m.control == key) return &m;
    return nullptr;
  };
  switch (code) {
    case DM_CC_CONN_REQ: {
      UCHAR cid = id < 0 ? 0xFF : static_cast<UCHAR>(id);
      bool used = false;
      for (auto& m : b.bank) used |= m.state != Board::BankModem::kFree && m.callId == id && m.control == key;
      Board::BankModem* free = nullptr;
      for (auto& m : b.bank)
        if (!free && m.state == Board::BankModem::kFree) free = &m;
      UCHAR cause = id < 0 || used ? 1 : (b.noFreeModem || !free) ? 34 : 0;
      if (cause == 0) {
        *free = Board::BankModem{};
        free->state = Board::BankModem::kOffered;
        free->callId = cid;
        free->control = key;
        auto number = items.find(0x0E);
        free->number = number == items.end() ? "" : std::string(number->second.begin(), number->second.end());
        auto calling = items.find(0x23);
        free->calling = calling == items.end() ? "" : std::string(calling->second.begin(), calling->second.end());
        free->channelType = static_cast<UCHAR>(std::max(0, One(items, 0x0D)));
        Note(0, card + " modem " + std::to_string(free - b.bank.data()) + " takes call id " + Id(cid));
      } else {
        Note(0, card + ": call id " + Id(cid) + " refused with cause " + std::to_string(cause) +
                    (cause == 34 ? " (no free modem)" : ""));
      }
      out.push_back(Indication(key, DM_CC_CONN_CNF, {0x10, 1, cid, 0x11, 1, cause}));
      return true;
    }
    case DM_CC_TIMESLOT: {
      Board::BankModem* m = find(Board::BankModem::kOffered);
      int slot = One(items, 0x12);
      if (!m || slot < 0) return true;
      m->state = Board::BankModem::kConnected;
      m->timeslot = static_cast<UCHAR>(slot);
      Note(0, card + " modem " + std::to_string(m - b.bank.data()) + " connected (call id " + Id(m->callId) +
                  ", resource slot " + std::to_string(slot / 2) + ")");
      ModemToData(key.slot, static_cast<size_t>(m - b.bank.data()), out);
      return true;
    }
    case DM_CC_DISC_REQ: {
      UCHAR cid = id < 0 ? 0xFF : static_cast<UCHAR>(id);
      Board::BankModem* m = nullptr;
      for (auto& x : b.bank)
        if (!m && x.state != Board::BankModem::kFree && x.callId == id && x.control == key) m = &x;
      if (m) {
        Note(0, card + " modem " + std::to_string(m - b.bank.data()) + " cleared (call id " + Id(cid) + ")");
        int cause = One(items, 0x11);
        if (Stack* d = m->hasData ? StackOf(m->data) : nullptr) DataDown(m->data, *d, cause > 0 ? cause : 16, out);
        *m = Board::BankModem{};
      }
      out.push_back(Indication(key, DM_CC_DISC_CNF, {0x10, 1, cid, 0x11, 1, static_cast<UCHAR>(m ? 0 : 1)}));
      return true;
    }
    case DM_CC_DISC_ACK: {
      if (Board::BankModem* m = find(Board::BankModem::kClearing)) *m = Board::BankModem{};
      return true;
    }
    case DM_CC_CONN_ACK: {
      Board::BankModem* m = find(Board::BankModem::kDialling);
      if (!m) return true;
      int cause = One(items, 0x11), slot = One(items, 0x12);
      Stack* d = m->hasData ? StackOf(m->data) : nullptr;
      if (cause == 0 && slot >= 0) {
        m->state = Board::BankModem::kConnected;
        m->timeslot = static_cast<UCHAR>(slot);
        Note(0, card + " modem " + std::to_string(m - b.bank.data()) + " connected to " + m->number);
        if (d) DataUp(m->data, *d, ModemRate(m->channelType), out);
      } else {
        Note(0, card + " modem " + std::to_string(m - b.bank.data()) + ": the call to " + m->number + " failed");
        if (d) DataDown(m->data, *d, cause > 0 ? cause : 31, out);
        *m = Board::BankModem{};
      }
      return true;
    }
    default: return true;  // indications have no business coming from the host
  }
}

std::vector<std::string> Network::Modems() const {
  std::vector<std::string> lines;
  static const char* kState[] = {"free", "offered", "connected", "dialling", "clearing"};
  for (auto& [slot, b] : boards_) {
    if (b.bank.empty()) continue;
    size_t busy = 0;
    for (auto& m : b.bank) busy += m.state != Board::BankModem::kFree;
    lines.push_back("card " + std::to_string(slot) + ": " + std::to_string(b.bank.size()) + " modems, " +
                    std::to_string(busy) + " in use" + (b.noFreeModem ? " (fault: no free modem)" : ""));
    for (size_t i = 0; i < b.bank.size(); ++i) {
      const Board::BankModem& m = b.bank[i];
      if (m.state == Board::BankModem::kFree) continue;
      lines.push_back("  modem " + std::to_string(i) + ": " + kState[m.state] + ", call id " + Id(m.callId) +
                      (m.state == Board::BankModem::kConnected ? ", resource slot " + std::to_string(m.timeslot / 2)
                                                               : "") +
                      (m.number.empty() ? "" : ", number " + m.number) +
                      (m.hasData ? ", data with session " + std::to_string(m.data.session) : ""));
    }
  }
  return lines;
}

bool Network::ModemDial(ULONG card, const std::string& number, std::string* error, std::vector<Msg>& out) {
  auto b = boards_.find(card);
  if (b == boards_.end() || b->second.bank.empty()) return *error = "card " + std::to_string(card) + " has no modems", false;
  if (number.empty() || number.size() > 20 || number.find_first_not_of("0123456789") != std::string::npos)
    return *error = "a number is 1 to 20 digits", false;
  const SessionKey* control = nullptr;
  for (auto& [k, s] : stacks_)
    if (!control && k.slot == card && IsControl(s) && s.state == StackState::kActive)
      control = &k;
  if (!control) return *error = "card " + std::to_string(card) + ": no call-control session is open", false;
  auto& bank = b->second.bank;
  for (size_t i = 0; i < bank.size(); ++i) {
    if (bank[i].state != Board::BankModem::kFree) continue;
    bank[i] = {Board::BankModem::kDialling, static_cast<UCHAR>(i + 1), *control, 0, number};
    std::vector<UCHAR> items = {0x0D, 1, 0, 0x0E, static_cast<UCHAR>(number.size())};
    items.insert(items.end(), number.begin(), number.end());
    items.insert(items.end(), {0x10, 1, static_cast<UCHAR>(i + 1)});
    out.push_back(Indication(*control, DM_CC_CONN_IND, std::move(items)));
    Note(0, "card " + std::to_string(card) + " modem " + std::to_string(i) + " dials " + number + " (call id " +
                Id(static_cast<UCHAR>(i + 1)) + ")");
    return true;
  }
  return *error = "card " + std::to_string(card) + ": no free modem", false;
}

bool Network::ModemHangUp(ULONG card, UCHAR callId, UCHAR cause, std::string* error, std::vector<Msg>& out) {
  auto b = boards_.find(card);
  if (b != boards_.end()) {
    for (size_t i = 0; i < b->second.bank.size(); ++i) {
      Board::BankModem& m = b->second.bank[i];
      if (m.state == Board::BankModem::kFree || m.state == Board::BankModem::kClearing || m.callId != callId) continue;
      m.state = Board::BankModem::kClearing;
      out.push_back(Indication(m.control, DM_CC_DISC_IND, {0x10, 1, callId, 0x11, 1, cause}));
      if (Stack* d = m.hasData ? StackOf(m.data) : nullptr) DataDown(m.data, *d, cause ? cause : 16, out);
      m.hasData = false;
      Note(0, "card " + std::to_string(card) + " modem " + std::to_string(i) + " hangs up (call id " + Id(callId) +
                  ", cause " + std::to_string(cause) + ")");
      return true;
    }
  }
  return *error = "card " + std::to_string(card) + ": no modem holds call id " + Id(callId), false;
}

// ---- data sessions ------------------------------------------------------------------------------

ULONG ModemRate(UCHAR channelType) { return channelType == 2 ? 64000 : channelType == 3 ? 56000 : 33600; }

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

void Network::ModemToData(ULONG slot, size_t index, std::vector<Msg>& out) {
  Board::BankModem& m = boards_[slot].bank[index];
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
  const SessionKey* control = nullptr;
  for (auto& [k, c] : stacks_)
    if (!control && k.slot == key.slot && IsControl(c) && c.state == StackState::kActive) control = &k;
  if (!control) {  // nobody places the modem's calls: the card places it on its own ports
    Note(0, card + " session " + std::to_string(key.session) + ": a modem dials " + s.profile.dial +
                " on the card's own lines");
    StartCall(key, s, s.profile.dial, "", "", {0x04, 0x03, 0x90, 0x90, 0xA3}, 0xFF, out);
    AwaitCarrier(key, s, kWaitCarrierS);
    return;
  }
  Board& b = boards_[key.slot];
  for (size_t i = 0; i < b.bank.size() && !b.noFreeModem; ++i) {
    Board::BankModem& m = b.bank[i];
    if (m.state != Board::BankModem::kFree) continue;
    m = Board::BankModem{};
    m.state = Board::BankModem::kDialling;
    m.callId = static_cast<UCHAR>(i + 1);
    m.control = *control;
    m.number = s.profile.dial;
    m.hasData = true;
    m.data = key;
    s.bank = static_cast<int>(i);
    s.state = StackState::kCalling;
    std::vector<UCHAR> items = {0x0D, 1, 0, 0x0E, static_cast<UCHAR>(m.number.size())};
    for (char c : m.number) items.push_back(static_cast<UCHAR>(c));
    for (UCHAR c : {UCHAR{0x10}, UCHAR{1}, m.callId}) items.push_back(c);
    out.push_back(Indication(*control, DM_CC_CONN_IND, std::move(items)));
    Note(0, card + " modem " + std::to_string(i) + " dials " + m.number + " for session " +
                std::to_string(key.session) + " (call id " + Id(m.callId) + ")");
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
  Board::BankModem& m = boards_[key.slot].bank[static_cast<size_t>(s.bank)];
  s.bank = -1;
  s.token.clear();
  if (!m.hasData || !(m.data == key)) return;
  m.hasData = false;
  if (m.state == Board::BankModem::kFree || m.state == Board::BankModem::kClearing) return;
  m.state = Board::BankModem::kClearing;
  out.push_back(Indication(m.control, DM_CC_DISC_IND, {0x10, 1, m.callId, 0x11, 1, cause}));
  Note(0, "card " + std::to_string(key.slot) + " modem " + std::to_string(&m - boards_[key.slot].bank.data()) +
              " hangs up: its data session let it go (call id " + Id(m.callId) + ", cause " +
              std::to_string(cause) + ")");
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
  for (auto& [slot, b] : boards_) {
    if (slot == e.slot) continue;
    for (const Board::BankModem& m : b.bank) {
      if (m.state != Board::BankModem::kConnected || !m.hasData) continue;
      const Stack* d = StackOf(m.data);
      if (!d || d->state != StackState::kConnected) continue;
      if (PathJoined(e.slot, e.port, e.channel, slot, m.timeslot / 2u, &why)) return &m.data;
    }
  }
  return nullptr;
}

End* Network::JoinedEnd(const SessionKey& data, Call** call) {
  Stack* s = StackOf(data);
  auto b = boards_.find(data.slot);
  if (!s || s->bank < 0 || b == boards_.end()) return nullptr;
  const Board::BankModem& m = b->second.bank[static_cast<size_t>(s->bank)];
  if (m.state != Board::BankModem::kConnected) return nullptr;
  std::string why;
  for (auto& [id, c] : calls_) {
    if (c.phase != Phase::kConnected) continue;
    for (End* e : {&c.a, &c.b}) {
      if (e->peer || !e->channel || e->slot == data.slot) continue;
      if (PathJoined(e->slot, e->port, e->channel, data.slot, m.timeslot / 2u, &why)) {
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
  if (fault == "nomodem") b->second.noFreeModem = on;
  else if (fault == "nochannel") b->second.noFreeChannel = on;
  else if (!tap_.SetFault(card, fault, on)) return *error = "faults: nomodem, nochannel, refusesignal, silence, losedata, emptysignal", false;
  Note(0, "card " + std::to_string(card) + ": fault " + fault + (on ? " on" : " off"));
  return true;
}

}  // namespace orb::board::detail::lines
