// Channelised and ATM lines (BEHAVIOUR.md, "Channelised and ATM lines").
#include <algorithm>
#include <cstring>

#include "board/protocol.h"
#include "bytes/bytes.h"
#include "trunks.h"
#include "win32/clock.h"

namespace orb::board::detail::lines {

using namespace orb::board::proto;

namespace {

constexpr ULONG kGroupMasks[] = {0x000000FF, 0x00007F00, 0x000F0000, 0};
constexpr UCHAR kGroupRates[] = {2, 2, 1, 2};
constexpr ULONG kConnections = 128;
constexpr ULONG kConnectionsPerLine = 4;
constexpr UCHAR kModeData = 3, kModeState = 2, kModeAlarms = 1;

bool ZeroFrom(const UCHAR* a, int i) {
  return std::all_of(a + i, a + 8, [](UCHAR c) { return c == 0; });
}

// A connection number in the board's coding at a[at]; 0 when it is none.
// `next` gets the index after it.
ULONG ConnectionAt(const UCHAR* a, int at, int* next) {
  if (a[at] < 0x80) {
    *next = at + 1;
    return a[at];
  }
  *next = at + 2;
  return (a[at] & 0x3Fu) * 128 + (a[at + 1] & 0x7Fu);
}

std::vector<UCHAR> Be(ULONG v, int bytes) {
  std::vector<UCHAR> b;
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<UCHAR>(v >> (8 * i)));
  return b;
}

}  // namespace

// ---- line profiles --------------------------------------------------------------------------------------

std::vector<ULONG> Trunks::Apply(ULONG slot, std::vector<Port>& isdn) {
  Card& b = cards_[slot];
  // Every line back in its place, then split by the profile.
  std::vector<Port> all;
  const size_t total = isdn.size() + b.trunks.size();
  for (ULONG i = 0, n = 0; i < total; ++i) {
    auto t = std::find_if(b.trunks.begin(), b.trunks.end(), [&](const Trunk& x) { return x.physical == i; });
    if (t != b.trunks.end()) all.push_back(t->line);
    else if (n < isdn.size()) all.push_back(isdn[n++]);
  }
  isdn.clear();
  b.trunks.clear();
  b.connections.clear();
  const std::vector<std::string>* uses = nullptr;
  if (auto u = uses_.find(slot); u != uses_.end()) uses = &u->second;
  UCHAR channelised = 0, atm = 0;
  size_t primary = 0;
  std::vector<ULONG> taken;
  for (ULONG i = 0; i < all.size(); ++i) {
    Port& p = all[i];
    std::string use = "isdn";
    if (p.plan.channels != 2 && uses && primary < uses->size()) use = (*uses)[primary];
    if (p.plan.channels != 2) ++primary;
    p.place = i;
    if (use == "isdn") {
      isdn.push_back(p);
      continue;
    }
    Trunk t;
    t.line = p;
    t.physical = i;
    t.atm = use == "atm";
    t.ordinal = t.atm ? ++atm : ++channelised;
    if (use == "channelised-full") {
      // One group of every timeslot: 1-24 on T1, 1-31 on E1.
      t.masks = {p.plan.line & 0x40 ? 0x00FFFFFFu : 0x7FFFFFFFu, 0, 0, 0};
      t.rates = {2, 2, 2, 2};
    } else if (!t.atm) {
      t.masks.assign(std::begin(kGroupMasks), std::end(kGroupMasks));
      t.rates.assign(std::begin(kGroupRates), std::end(kGroupRates));
    }
    b.trunks.push_back(t);
    taken.push_back(i);
  }
  if (atm) {
    b.connections.resize(kConnections);
    for (UCHAR k = 1; k <= atm && k * kConnectionsPerLine <= kConnections; ++k) {
      for (ULONG j = 0; j < kConnectionsPerLine; ++j) {
        Connection& c = b.connections[(k - 1u) * kConnectionsPerLine + j];
        c.port = k;
        c.vpi = static_cast<USHORT>(k - 1);
        c.vci = 32 + j;
        c.up = j + 1 < kConnectionsPerLine;
      }
    }
  }
  return taken;
}

bool Trunks::SetUses(ULONG card, const std::vector<std::string>& uses, const std::vector<Port>* isdn,
                     std::string* error) {
  for (const std::string& u : uses)
    if (u != "isdn" && u != "channelised" && u != "channelised-full" && u != "atm")
      return *error = "a line is isdn, channelised, channelised-full or atm", false;
  if (isdn) {
    auto c = cards_.find(card);
    size_t primary = std::count_if(isdn->begin(), isdn->end(), [](const Port& p) { return p.plan.channels != 2; }) +
                     (c == cards_.end() ? 0 : c->second.trunks.size());
    if (!uses.empty() && uses.size() != primary)
      return *error = "card " + std::to_string(card) + " has " + std::to_string(primary) + " primary-rate ports", false;
    for (const Port& p : *isdn)
      for (ULONG call : p.channelCall)
        if (call) return *error = "card " + std::to_string(card) + ": a call holds a channel", false;
  }
  if (uses.empty()) uses_.erase(card);
  else uses_[card] = uses;
  std::string text = "card " + std::to_string(card) + ": lines";
  for (const std::string& u : uses) text += " " + u;
  events_.Note(0, text);
  return true;
}

std::vector<Port> Trunks::Restart(ULONG slot) {
  std::vector<Port> lines;
  for (const Trunk& t : cards_[slot].trunks) lines.push_back(t.line);
  cards_[slot] = Card{};
  return lines;
}

void Trunks::BoardDown(ULONG slot, bool removed) {
  if (removed) cards_.erase(slot);
}

const std::vector<Trunks::Trunk>* Trunks::TrunksOf(ULONG slot) const {
  auto c = cards_.find(slot);
  return c == cards_.end() ? nullptr : &c->second.trunks;
}

Trunks::Trunk* Trunks::TrunkOf(ULONG slot, bool atm, ULONG ordinal) {
  auto bi = cards_.find(slot);
  if (bi == cards_.end()) return nullptr;
  for (Trunk& t : bi->second.trunks)
    if (t.atm == atm && t.ordinal == ordinal) return &t;
  return nullptr;
}

const std::vector<Trunks::Connection>* Trunks::Connections(ULONG slot) const {
  auto bi = cards_.find(slot);
  return bi == cards_.end() ? nullptr : &bi->second.connections;
}

Port* Trunks::LineAt(ULONG slot, ULONG place, Address* alarms) {
  auto bi = cards_.find(slot);
  if (bi == cards_.end()) return nullptr;
  for (Trunk& t : bi->second.trunks) {
    if (t.physical != place) continue;
    *alarms = {static_cast<UCHAR>(t.atm ? 0x24 : 0x23), 1, t.ordinal, 7, 0, 0, 0, 0};
    return &t.line;
  }
  return nullptr;
}

std::vector<std::string> Trunks::Lines() const {
  std::vector<std::string> list;
  for (const auto& [slot, b] : cards_) {
    for (const Trunk& t : b.trunks) {
      std::string text = "card " + std::to_string(slot) + " port " + std::to_string(t.physical) + ": " +
                         (t.line.plan.line & 0x40 ? "T1 " : "E1 ") + (t.atm ? "ATM port " : "channelised port ") +
                         std::to_string(t.ordinal);
      if (t.atm) {
        ULONG up = 0, configured = 0;
        for (const Connection& c : b.connections) {
          if (c.port != t.ordinal) continue;
          ++configured;
          up += c.up;
        }
        text += ", " + std::to_string(configured) + " connections, " + std::to_string(up) + " up";
      } else {
        text += ", " + std::to_string(std::count_if(t.masks.begin(), t.masks.end(), [](ULONG m) { return m != 0; })) +
                " channel groups";
      }
      list.push_back(text);
    }
  }
  return list;
}

bool Trunks::SetConnection(ULONG card, ULONG connection, bool up, std::string* error, std::vector<Msg>& out) {
  Card& b = cards_[card];
  if (b.connections.empty()) return *error = "card " + std::to_string(card) + " has no ATM line", false;
  if (connection == 0 || connection > b.connections.size())
    return *error = "a connection is 1 to " + std::to_string(b.connections.size()), false;
  Connection& c = b.connections[connection - 1];
  if (!c.port) return *error = "connection " + std::to_string(connection) + " is not configured", false;
  events_.Note(0, "card " + std::to_string(card) + ": ATM connection " + std::to_string(connection) + (up ? " up" : " down"));
  if (c.up == up) return true;
  c.up = up;
  Address a = {0x24, 5, 3, 0, 0, 0, 0, 0};
  if (connection < 128) a[3] = static_cast<UCHAR>(connection);
  else a[3] = static_cast<UCHAR>(0x80 | (connection >> 7)), a[4] = static_cast<UCHAR>(connection & 0x7F);
  tap_.Capture(card, a, {0, static_cast<UCHAR>(up)}, out);
  return true;
}

// ---- objects ------------------------------------------------------------------------------------------

UCHAR Trunks::ObjectMode(ULONG slot, const Address& a) const {
  auto bi = cards_.find(slot);
  if (bi == cards_.end()) return 0;
  const Card& b = bi->second;
  auto trunk = [&](bool atm, UCHAR ordinal) -> const Trunk* {
    for (const Trunk& t : b.trunks)
      if (t.atm == atm && t.ordinal == ordinal) return &t;
    return nullptr;
  };
  const UCHAR* p = a.data();
  if ((p[0] == 0x23 || p[0] == 0x24) && p[1] == 1 && p[3] == 7 && ZeroFrom(p, 4) && trunk(p[0] == 0x24, p[2]))
    return kModeAlarms;
  if (p[0] == 0x23 && p[1] == 4 && p[2] == 3 && p[3] == 4 && p[4] == 1 && (p[5] == 0x13 || p[5] == 0x12)) {
    const Trunk* t = trunk(false, p[6]);
    return t && p[7] >= 1 && p[7] <= t->masks.size() && t->masks[p[7] - 1u] ? kModeData : 0;
  }
  if (p[0] != 0x24) return 0;
  if (p[1] == 4 && (p[2] == 1 || p[2] == 2) && ZeroFrom(p, 4) && trunk(true, p[3])) return kModeData;
  if (p[1] == 5 && p[2] >= 1 && p[2] <= 3 && !b.connections.empty()) {
    int next = 0;
    ULONG c = ConnectionAt(p, 3, &next);
    if (c >= 1 && c <= b.connections.size() && ZeroFrom(p, next)) return p[2] == 3 ? kModeState : kModeData;
  }
  return 0;
}

bool Trunks::Variable(const SessionKey& key, const UCHAR* a, std::vector<Msg>& out) {
  auto bi = cards_.find(key.slot);
  if (bi == cards_.end()) return false;
  Card& b = bi->second;
  auto answer = [&](std::vector<UCHAR> v) { return out.push_back(Make(key, SVR_VAR_IS, a, std::move(v))), true; };
  if (a[0] == 0x23 && a[1] == 4) {
    ULONG lines = 0;
    for (const Trunk& t : b.trunks) lines += !t.atm;
    if (!lines) return false;
    Trunk* t = nullptr;
    if (a[2] == 3 && a[3] == 2 && a[4] == 1 && a[5] == 2 && a[7] == 0 && (t = TrunkOf(key.slot, false, a[6])))
      return answer({0, 4});
    if (a[2] != 2) return false;
    if (a[3] == 2 && a[4] == 1 && a[5] == 3 && a[7] == 0 && (t = TrunkOf(key.slot, false, a[6])))
      return answer({static_cast<UCHAR>(t->line.plan.line & 0x40 ? 2 : 1)});
    if (a[3] == 1 && ZeroFrom(a, 4)) return answer(Be(lines, 4));
    if (a[3] == 3 && ZeroFrom(a, 4)) return answer(Be(lines * std::size(kGroupMasks), 4));
    if (a[3] == 4 && a[4] == 1 && (a[5] == 2 || a[5] == 3) && (t = TrunkOf(key.slot, false, a[6])) && a[7] >= 1 &&
        a[7] <= t->masks.size())
      return a[5] == 2 ? answer(Be(t->masks[a[7] - 1u], 4)) : answer({t->rates[a[7] - 1u]});
    return false;
  }
  if (a[0] != 0x24 || b.connections.empty()) return false;
  if (a[1] == 4 && a[2] == 3 && ZeroFrom(a, 4) && TrunkOf(key.slot, true, a[3])) return answer({0, 4});
  if (a[1] == 5 && a[2] >= 3 && a[2] <= 6) {
    int next = 0;
    ULONG n = ConnectionAt(a, 3, &next);
    if (n < 1 || n > b.connections.size() || !ZeroFrom(a, next)) return false;
    const Connection& c = b.connections[n - 1];
    switch (a[2]) {
      case 3: return answer({0, static_cast<UCHAR>(c.up)});
      case 4: return answer({c.port});
      case 5: return answer(Be(c.vpi, 2));
      default: return answer(Be(c.vci, 4));
    }
  }
  return false;
}

}  // namespace orb::board::detail::lines
