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
// - The modems carry no user data yet: what a connected modem's data session
//   would carry is not modelled.
#include <cstdio>

#include "board/protocol.h"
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

bool Network::CallControl(const SessionKey& key, USHORT code, const std::vector<UCHAR>& data, std::vector<Msg>& out) {
  Stack* s = StackOf(key);
  if (!s || s->profile.module != kModemModule || s->modem || s->state == StackState::kOpen) return false;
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
        free->state = Board::BankModem::kOffered;
        free->callId = cid;
        free->control = key;
        auto number = items.find(0x0E);
        free->number = number == items.end() ? "" : std::string(number->second.begin(), number->second.end());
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
      return true;
    }
    case DM_CC_DISC_REQ: {
      UCHAR cid = id < 0 ? 0xFF : static_cast<UCHAR>(id);
      Board::BankModem* m = nullptr;
      for (auto& x : b.bank)
        if (!m && x.state != Board::BankModem::kFree && x.callId == id && x.control == key) m = &x;
      if (m) {
        Note(0, card + " modem " + std::to_string(m - b.bank.data()) + " cleared (call id " + Id(cid) + ")");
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
      if (cause == 0 && slot >= 0) {
        m->state = Board::BankModem::kConnected;
        m->timeslot = static_cast<UCHAR>(slot);
        Note(0, card + " modem " + std::to_string(m - b.bank.data()) + " connected to " + m->number);
      } else {
        Note(0, card + " modem " + std::to_string(m - b.bank.data()) + ": the call to " + m->number + " failed");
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
                      (m.number.empty() ? "" : ", number " + m.number));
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
    if (!control && k.slot == card && s.profile.module == kModemModule && !s.modem && s.state == StackState::kActive)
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
      Note(0, "card " + std::to_string(card) + " modem " + std::to_string(i) + " hangs up (call id " + Id(callId) +
                  ", cause " + std::to_string(cause) + ")");
      return true;
    }
  }
  return *error = "card " + std::to_string(card) + ": no modem holds call id " + Id(callId), false;
}

bool Network::SetFault(ULONG card, const std::string& fault, bool on, std::string* error) {
  auto b = boards_.find(card);
  if (b == boards_.end()) return *error = "no card " + std::to_string(card), false;
  if (fault == "nomodem") b->second.noFreeModem = on;
  else if (fault == "nochannel") b->second.noFreeChannel = on;
  else if (fault == "refusesignal") b->second.refuseSignal = on;
  else if (fault == "silence") b->second.captureSilent = on;
  else if (fault == "losedata") b->second.loseCaptured = on;
  else if (fault == "emptysignal") b->second.emptySignal = on;
  else return *error = "faults: nomodem, nochannel, refusesignal, silence, losedata, emptysignal", false;
  Note(0, "card " + std::to_string(card) + ": fault " + fault + (on ? " on" : " off"));
  return true;
}

}  // namespace orb::board::detail::lines
