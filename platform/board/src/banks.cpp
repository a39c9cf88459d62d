// The digital-modem banks of the modem cards (BEHAVIOUR.md, "Modem banks").
#include "banks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/protocol.h"

namespace orb::board::detail::lines {

using namespace orb::board::proto;

namespace {

constexpr size_t kMostWatched = 60;  // modems with capture objects and variables
constexpr UCHAR kModeData = 3, kModeSignals = 1;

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

ULONG ModemRate(UCHAR channelType) { return channelType == 2 ? 64000 : channelType == 3 ? 56000 : 33600; }

void ModemBanks::BoardUp(ULONG slot, ULONG cardType, size_t modems, bool sameCard) {
  touched_ = true;
  bool noFreeModem = sameCard && cards_[slot].noFreeModem;
  Card& c = cards_[slot] = Card{};
  c.noFreeModem = noFreeModem;
  // The four-port basic-rate modem card carries the bank's full size, whatever its ports.
  c.bank.resize(cardType == 0x9022 ? 60 : modems);
}

void ModemBanks::BoardDown(ULONG slot, bool removed) {
  touched_ = true;
  if (removed) cards_.erase(slot);
}

bool ModemBanks::SetFault(ULONG slot, const std::string& fault, bool on) {
  if (fault != "nomodem") return false;
  cards_[slot].noFreeModem = on;
  return true;
}

bool ModemBanks::HasModems(ULONG slot) const {
  auto c = cards_.find(slot);
  return c != cards_.end() && !c->second.bank.empty();
}

ModemBanks::Modem* ModemBanks::At(ULONG slot, size_t modem) {
  touched_ = true;  // it hands out a modem the caller may change
  auto c = cards_.find(slot);
  return c == cards_.end() || modem >= c->second.bank.size() ? nullptr : &c->second.bank[modem];
}

int ModemBanks::Holding(ULONG slot, UCHAR timeslot) const {
  auto c = cards_.find(slot);
  if (c == cards_.end()) return -1;
  for (size_t i = 0; i < c->second.bank.size(); ++i) {
    const Modem& m = c->second.bank[i];
    if (m.state == Modem::kConnected && m.timeslot == timeslot) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::pair<ULONG, const ModemBanks::Modem*>> ModemBanks::Carrying(ULONG except) const {
  std::vector<std::pair<ULONG, const Modem*>> list;
  for (const auto& [slot, c] : cards_) {
    if (slot == except) continue;
    for (const Modem& m : c.bank)
      if (m.state == Modem::kConnected && m.hasData) list.emplace_back(slot, &m);
  }
  return list;
}

bool ModemBanks::CallControl(const SessionKey& key, USHORT code, const std::vector<UCHAR>& data,
                             std::vector<Msg>& out) {
  if (code < DM_CC_CONN_IND || code > DM_CC_DISC_CNF) return false;
  touched_ = true;
  Card& b = cards_[key.slot];
  auto items = Items(data);
  int id = One(items, 0x10);
  std::string card = "card " + std::to_string(key.slot);
  auto find = [&](Modem::State state) -> Modem* {
    for (auto& m : b.bank)
      if (m.state == state && m.callId == id && m.control == key) return &m;
    return nullptr;
  };
  switch (code) {
    case DM_CC_CONN_REQ: {
      UCHAR cid = id < 0 ? 0xFF : static_cast<UCHAR>(id);
      bool used = false;
      for (auto& m : b.bank) used |= m.state != Modem::kFree && m.callId == id && m.control == key;
      Modem* free = nullptr;
      for (auto& m : b.bank)
        if (!free && m.state == Modem::kFree) free = &m;
      UCHAR cause = id < 0 || used ? 1 : (b.noFreeModem || !free) ? 34 : 0;
      if (cause == 0) {
        *free = Modem{};
        free->state = Modem::kOffered;
        free->callId = cid;
        free->control = key;
        auto number = items.find(0x0E);
        free->number = number == items.end() ? "" : std::string(number->second.begin(), number->second.end());
        auto calling = items.find(0x23);
        free->calling = calling == items.end() ? "" : std::string(calling->second.begin(), calling->second.end());
        free->channelType = static_cast<UCHAR>(std::max(0, One(items, 0x0D)));
        events_.Note(0, card + " modem " + std::to_string(free - b.bank.data()) + " takes call id " + Id(cid));
      } else {
        events_.Note(0, card + ": call id " + Id(cid) + " refused with cause " + std::to_string(cause) +
                            (cause == 34 ? " (no free modem)" : ""));
      }
      out.push_back(Indication(key, DM_CC_CONN_CNF, {0x10, 1, cid, 0x11, 1, cause}));
      return true;
    }
    case DM_CC_TIMESLOT: {
      Modem* m = find(Modem::kOffered);
      int slot = One(items, 0x12);
      if (!m || slot < 0) return true;
      m->state = Modem::kConnected;
      m->timeslot = static_cast<UCHAR>(slot);
      events_.Note(0, card + " modem " + std::to_string(m - b.bank.data()) + " connected (call id " + Id(m->callId) +
                          ", resource slot " + std::to_string(slot / 2) + ")");
      calls_.Connected(key.slot, static_cast<size_t>(m - b.bank.data()), out);
      return true;
    }
    case DM_CC_DISC_REQ: {
      UCHAR cid = id < 0 ? 0xFF : static_cast<UCHAR>(id);
      Modem* m = nullptr;
      for (auto& x : b.bank)
        if (!m && x.state != Modem::kFree && x.callId == id && x.control == key) m = &x;
      if (m) {
        events_.Note(0, card + " modem " + std::to_string(m - b.bank.data()) + " cleared (call id " + Id(cid) + ")");
        int cause = One(items, 0x11);
        if (m->hasData) calls_.CallDown(m->data, static_cast<UCHAR>(cause > 0 ? cause : 16), out);
        *m = Modem{};
      }
      out.push_back(Indication(key, DM_CC_DISC_CNF, {0x10, 1, cid, 0x11, 1, static_cast<UCHAR>(m ? 0 : 1)}));
      return true;
    }
    case DM_CC_DISC_ACK: {
      if (Modem* m = find(Modem::kClearing)) *m = Modem{};
      return true;
    }
    case DM_CC_CONN_ACK: {
      Modem* m = find(Modem::kDialling);
      if (!m) return true;
      int cause = One(items, 0x11), slot = One(items, 0x12);
      if (cause == 0 && slot >= 0) {
        m->state = Modem::kConnected;
        m->timeslot = static_cast<UCHAR>(slot);
        events_.Note(0, card + " modem " + std::to_string(m - b.bank.data()) + " connected to " + m->number);
        if (m->hasData) calls_.CallUp(m->data, ModemRate(m->channelType), out);
      } else {
        events_.Note(0, card + " modem " + std::to_string(m - b.bank.data()) + ": the call to " + m->number +
                            " failed");
        if (m->hasData) calls_.CallDown(m->data, static_cast<UCHAR>(cause > 0 ? cause : 31), out);
        *m = Modem{};
      }
      return true;
    }
    default: return true;  // indications have no business coming from the host
  }
}

int ModemBanks::Dial(ULONG slot, const SessionKey& control, const std::string& number, const SessionKey* data,
                     std::vector<Msg>& out) {
  touched_ = true;
  Card& b = cards_[slot];
  for (size_t i = 0; i < b.bank.size() && !(data && b.noFreeModem); ++i) {
    Modem& m = b.bank[i];
    if (m.state != Modem::kFree) continue;
    m = Modem{};
    m.state = Modem::kDialling;
    m.callId = static_cast<UCHAR>(i + 1);
    m.control = control;
    m.number = number;
    if (data) m.hasData = true, m.data = *data;
    std::vector<UCHAR> items = {0x0D, 1, 0, 0x0E, static_cast<UCHAR>(number.size())};
    for (char c : number) items.push_back(static_cast<UCHAR>(c));
    for (UCHAR c : {UCHAR{0x10}, UCHAR{1}, m.callId}) items.push_back(c);
    out.push_back(Indication(control, DM_CC_CONN_IND, std::move(items)));
    events_.Note(0, "card " + std::to_string(slot) + " modem " + std::to_string(i) + " dials " + number +
                        (data ? " for session " + std::to_string(data->session) : "") + " (call id " + Id(m.callId) +
                        ")");
    return static_cast<int>(i);
  }
  return -1;
}

void ModemBanks::LetGo(ULONG slot, size_t modem, const SessionKey& data, UCHAR cause, std::vector<Msg>& out) {
  Modem* m = At(slot, modem);
  if (!m || !m->hasData || !(m->data == data)) return;
  m->hasData = false;
  if (m->state == Modem::kFree || m->state == Modem::kClearing) return;
  m->state = Modem::kClearing;
  touched_ = true;  // its call ends: the watches hear it, not only through At
  out.push_back(Indication(m->control, DM_CC_DISC_IND, {0x10, 1, m->callId, 0x11, 1, cause}));
  events_.Note(0, "card " + std::to_string(slot) + " modem " + std::to_string(modem) +
                      " hangs up: its data session let it go (call id " + Id(m->callId) + ", cause " +
                      std::to_string(cause) + ")");
}

bool ModemBanks::HangUp(ULONG card, UCHAR callId, UCHAR cause, std::string* error, std::vector<Msg>& out) {
  touched_ = true;
  auto b = cards_.find(card);
  if (b != cards_.end()) {
    for (size_t i = 0; i < b->second.bank.size(); ++i) {
      Modem& m = b->second.bank[i];
      if (m.state == Modem::kFree || m.state == Modem::kClearing || m.callId != callId) continue;
      m.state = Modem::kClearing;
      out.push_back(Indication(m.control, DM_CC_DISC_IND, {0x10, 1, callId, 0x11, 1, cause}));
      if (m.hasData) calls_.CallDown(m.data, cause ? cause : 16, out);
      m.hasData = false;
      events_.Note(0, "card " + std::to_string(card) + " modem " + std::to_string(i) + " hangs up (call id " +
                          Id(callId) + ", cause " + std::to_string(cause) + ")");
      return true;
    }
  }
  return *error = "card " + std::to_string(card) + ": no modem holds call id " + Id(callId), false;
}

std::vector<std::string> ModemBanks::Modems() const {
  std::vector<std::string> lines;
  static const char* kState[] = {"free", "offered", "connected", "dialling", "clearing"};
  for (auto& [slot, b] : cards_) {
    if (b.bank.empty()) continue;
    size_t busy = 0;
    for (auto& m : b.bank) busy += m.state != Modem::kFree;
    lines.push_back("card " + std::to_string(slot) + ": " + std::to_string(b.bank.size()) + " modems, " +
                    std::to_string(busy) + " in use" + (b.noFreeModem ? " (fault: no free modem)" : ""));
    for (size_t i = 0; i < b.bank.size(); ++i) {
      const Modem& m = b.bank[i];
      if (m.state == Modem::kFree) continue;
      lines.push_back("  modem " + std::to_string(i) + ": " + kState[m.state] + ", call id " + Id(m.callId) +
                      (m.state == Modem::kConnected ? ", resource slot " + std::to_string(m.timeslot / 2) : "") +
                      (m.number.empty() ? "" : ", number " + m.number) +
                      (m.hasData ? ", data with session " + std::to_string(m.data.session) : ""));
    }
  }
  return lines;
}

// ---- capture objects and variables ------------------------------------------------------------------

size_t ModemBanks::Watched(const Card& c) { return std::min(c.bank.size(), kMostWatched); }

UCHAR ModemBanks::Rs232Byte(const Card& c, size_t modem) {
  bool call = modem < c.bank.size() && c.bank[modem].state == Modem::kConnected;
  return static_cast<UCHAR>(0x03 | (call ? 0x08 : 0));
}

UCHAR ModemBanks::ObjectMode(ULONG slot, const Address& a) const {
  auto c = cards_.find(slot);
  if (c == cards_.end() || a[0] != 0x22 || a[1] != 9 || a[2] != 6 || a[4] != 1 || a[6] < 1 ||
      a[6] > Watched(c->second) || a[7] != 0)
    return 0;
  // Data (9 synchronous, 10 asynchronous) and DCI (12) both ways, RS-232
  // signals (11) from the modem.
  if ((a[3] == 9 || a[3] == 10 || a[3] == 12) && (a[5] == 2 || a[5] == 3)) return kModeData;
  if (a[3] == 11 && a[5] == 2) return kModeSignals;
  return 0;
}

bool ModemBanks::Variable(const SessionKey& key, const UCHAR* param, std::vector<Msg>& out) const {
  auto c = cards_.find(key.slot);
  if (c == cards_.end()) return false;
  auto modems = static_cast<ULONG>(Watched(c->second));
  if (!modems || param[0] != 0x22 || param[1] != 9 || param[2] != 6) return false;
  auto answer = [&](std::vector<UCHAR> value) { return out.push_back(Make(key, SVR_VAR_IS, param, std::move(value))), true; };
  if (param[3] == 4 && std::all_of(param + 4, param + 8, [](UCHAR b) { return b == 0; }))
    return answer({0, static_cast<UCHAR>(modems)});
  bool modem = param[4] == 1 && param[5] == 2 && param[6] >= 1 && param[6] <= modems && param[7] == 0;
  if (modem && param[3] == 12) return answer({0});
  if (modem && param[3] == 11) return answer({Rs232Byte(c->second, param[6] - 1u)});
  return false;
}

void ModemBanks::Data(ULONG slot, ULONG modem, bool async, bool sent, const std::vector<UCHAR>& data,
                      std::vector<Msg>& out) {
  if (data.empty() || modem >= kMostWatched) return;
  tap_.Capture(slot,
               {0x22, 9, 6, static_cast<UCHAR>(async ? 10 : 9), 1, static_cast<UCHAR>(sent ? 3 : 2),
                static_cast<UCHAR>(modem + 1), 0},
               data, out);
}

bool ModemBanks::Changed() const {
  if (!touched_) return false;
  for (const auto& [slot, c] : cards_) {
    size_t modems = Watched(c);
    if (c.seen.size() != modems) return true;
    for (size_t i = 0; i < modems; ++i)
      if (Rs232Byte(c, i) != c.seen[i]) return true;
  }
  return false;
}

void ModemBanks::Watch(std::vector<Msg>& out) {
  if (!touched_) return;
  touched_ = false;  // every modem's byte is told, or taken as it is
  for (auto& [slot, c] : cards_) {
    size_t modems = Watched(c);
    if (c.seen.size() != modems) {
      c.seen.resize(modems);
      for (size_t i = 0; i < modems; ++i) c.seen[i] = Rs232Byte(c, i);
      continue;
    }
    for (size_t i = 0; i < modems; ++i) {
      UCHAR now = Rs232Byte(c, i);
      if (now == c.seen[i]) continue;
      c.seen[i] = now;
      auto n = static_cast<UCHAR>(i + 1);
      tap_.Capture(slot, {0x22, 9, 6, 11, 1, 2, n, 0}, {now}, out);
      // A status record from the modem: data transfer information when the
      // call connects (its rate), the call summary when it ends.
      bool connected = now & 0x08;
      std::vector<UCHAR> dci = {n, 0, 1, static_cast<UCHAR>(connected ? 0 : 1), 0, 0, 0, 0, 0, 0};
      ULONG value = connected ? 64000 : 0;
      for (int k = 0; k < 4; ++k) dci.push_back(static_cast<UCHAR>(value >> (8 * k)));
      tap_.Capture(slot, {0x22, 9, 6, 12, 1, 2, n, 0}, dci, out);
    }
  }
}

}  // namespace orb::board::detail::lines
