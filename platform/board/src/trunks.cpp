// Channelised and ATM lines of the simulated boards: primary-rate ports that
// a card's line profile gives to the channelised T1/E1 module (0x23) or to the
// ATM module (0x24) instead of the ISDN module, with the objects line
// discovery asks about, the objects a watch can switch on, and the ATM
// connections.
//
// Choices made where the host's readers leave the board's behaviour open:
// - Line profile. Per primary-rate port of the card, in port order: "isdn"
//   (the default), "channelised" or "atm" (the network peer's "lines"
//   command, or a test); an empty profile makes them all ISDN again. It is
//   kept per card over resets and removals and applied at every start of the
//   board. A port given to another module
//   leaves the ISDN module: it is not in the port map, has no D channel and
//   takes no calls (a change is refused while a call holds a channel of the
//   card, since the ISDN ports' numbers move). A watch of an object that the
//   change takes away ends with an unsolicited SVR_SIGNAL_STAT_OFF (sent with
//   the network peer's next tick).
// - Port numbers. Each module counts its own ports from 1 in port order: the
//   first channelised line is channelised port 1, the first ATM line ATM
//   port 1, whatever their places on the card (line discovery asks each
//   class for its ports from 1 and only moves on when one is found). The
//   line tester's probe of port p therefore finds module 36 when the card has
//   at least p ATM lines, else 35 when it has p channelised lines; on a card
//   that mixes both, a panel shows the p-th line of the first class that has
//   one, not the card's p-th port.
// - Channelised objects. {0x23, 4, 3, 2, 1, 2, port} answers the u16 4 (a
//   value above 3: the port is channelised; its low byte, 4, is the line's
//   interface code). {0x23, 4, 2, 2, 1, 3, port}: one byte, 1 E1, 2 T1.
//   {0x23, 4, 2, 1}: u32 the channelised lines; {0x23, 4, 2, 3}: u32 their
//   channel groups, four per line. {0x23, 4, 2, 4, 1, 2, line, group}: u32 the
//   group's timeslot mask, bit n - 1 for timeslot n; {0x23, 4, 2, 4, 1, 3,
//   line, group}: one byte, 1 for 56 kbit/s timeslots, 2 for 64 kbit/s. The
//   groups of every line: 1 timeslots 1-8 at 64, 2 timeslots 9-15 at 64,
//   3 timeslots 17-20 at 56, 4 unused (mask 0). A port or group beyond them,
//   and any of these on a card without channelised lines: UNKNOWN_OBJECT.
//   Watches: a group's data {0x23, 4, 3, 4, 1, 0x13 sent or 0x12 received,
//   port, group} (mode 3; a group with mask 0 has none) and the line's alarms
//   {0x23, 1, port, 7} (mode 1, the DS1 state byte as on ISDN ports).
// - ATM objects. {0x24, 4, 3, port} answers the u16 4 (non-zero: the port is
//   an ATM port; interface code 4). A card with ATM lines has 128 connections
//   (numbers in the address as one byte up to 127, 0x81 0x00 for 128). ATM
//   line k has connections 4k-3 to 4k configured: VPI k - 1, VCI 32 to 35,
//   the first three up, the fourth down; the others are not configured (port,
//   VPI and VCI 0, down). {0x24, 5, 3, c}: u16 1 up, 0 down; {0x24, 5, 4, c}:
//   u8 the ATM port (0: none); {0x24, 5, 5, c}: u16 VPI; {0x24, 5, 6, c}:
//   u32 VCI. Watches: cells {0x24, 4, 2 sent or 1 received, port} (mode 3),
//   packets of a connection {0x24, 5, 2 or 1, c} (mode 3), a connection's
//   state {0x24, 5, 3, c} (mode 2: the u16 state at each change, nothing at
//   switch-on; the reader asks for it) and the line's alarms {0x24, 1, port,
//   7} (mode 1). The network peer brings connections up and down.
// - DS1 variables of these lines are those of the ISDN ports, with the
//   module's class byte and its port number: {35, 3, ...} channelised,
//   {36, 3, ...} ATM. The network peer's "alarm" and "errors" name a line by
//   its place on the card (the port number of "ports" on a card without
//   channelised or ATM lines).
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

Msg Answer(const SessionKey& k, const UCHAR* param, std::vector<UCHAR> value) {
  Msg m{k.slot, k.index, SVR_VAR_IS, k.session, {}, std::move(value), {}};
  std::memcpy(m.param, param, 8);
  return m;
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
    if (!t.atm) {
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
    if (u != "isdn" && u != "channelised" && u != "atm") return *error = "a line is isdn, channelised or atm", false;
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
  auto answer = [&](std::vector<UCHAR> v) { return out.push_back(Answer(key, a, std::move(v))), true; };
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
