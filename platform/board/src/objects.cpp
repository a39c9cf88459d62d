// The front's routing of capture objects and line discovery's variables by
// their class byte: 0x10 the ISDN ports (their D and B channels, the DS1
// lines' alarms), 0x19 the synchronous ports, 0x22 the modem banks, 0x23 and
// 0x24 the channelised and ATM lines (BEHAVIOUR.md, "Capture tap" and "Line
// discovery's variables").
#include <algorithm>
#include <cstring>

#include "board/protocol.h"
#include "bytes/bytes.h"
#include "lines.h"
#include "win32/clock.h"

namespace orb::board::detail::lines {

using namespace orb::board::proto;

namespace {

constexpr UCHAR kModeData = 3, kModeAlarms = 1;

}  // namespace

// ---- watches ------------------------------------------------------------------------------------------

ULONG SrPorts(ULONG cardType) { return cardType == 0x9008 || cardType == 0x900C || cardType == 0x900E ? 1 : 0; }

UCHAR Network::ObjectMode(ULONG slot, const Address& a) const {
  auto b = boards_.find(slot);
  if (b == boards_.end()) return 0;
  if (a[0] == 0x19 && a[1] == 2 && (a[2] == 1 || a[2] == 3) && a[3] >= 1 && a[3] <= SrPorts(b->second.cardType) &&
      std::all_of(a.begin() + 4, a.end(), [](UCHAR c) { return c == 0; }))
    return kModeData;
  if (a[0] == 0x22) return banks_.ObjectMode(slot, a);
  if (a[0] == 0x23 || a[0] == 0x24) return trunks_.ObjectMode(slot, a);
  if (a[0] != 0x10) return 0;
  const std::vector<Port>& ports = b->second.ports;
  auto zeroFrom = [&](size_t i) { return std::all_of(a.begin() + static_cast<long>(i), a.end(), [](UCHAR c) { return c == 0; }); };
  if (a[2] == 0 || a[2] > ports.size()) return 0;
  const Port& p = ports[a[2] - 1];
  if (a[1] == 1 && zeroFrom(4)) {
    if (a[3] == 1 || a[3] == 2) return kModeData;
    if (a[3] == 7 && p.plan.channels != 2) return kModeAlarms;
    return 0;
  }
  if (a[1] == 2 && zeroFrom(5) && (a[4] == 1 || a[4] == 2)) {
    for (ULONG i = 0; i < p.plan.channels; ++i)
      if ((p.plan.channels == 30 && i >= 15 ? i + 2 : i + 1) == a[3]) return kModeData;
  }
  return 0;
}

ULONG Network::LineBytes(ULONG slot) const {
  auto b = boards_.find(slot);
  if (b == boards_.end()) return 0;
  // Each way: 2B+D on basic rate, 1.544 Mbit/s on T1, 2.048 Mbit/s on E1.
  auto bytes = [](const Port& p) -> ULONG { return p.plan.channels == 2 ? 18000 : p.plan.line & 0x40 ? 193000 : 256000; };
  ULONG total = 0;
  for (const Port& p : b->second.ports) total += 2 * bytes(p);
  if (const std::vector<Trunks::Trunk>* trunks = trunks_.TrunksOf(slot))
    for (const Trunks::Trunk& t : *trunks) total += 2 * bytes(t.line);
  return total;
}

bool Network::StateOf(ULONG slot, const Address& a, std::vector<UCHAR>* state) {
  if (ObjectMode(slot, a) != kModeAlarms || a[3] != 7) return false;
  // An ISDN port's alarms by its number among the ISDN ports; the other
  // modules' by their lines' numbers.
  Port* p = a[0] != 0x10 ? Ds1PortOf(slot, a[0], a[2]) : a[2] != 0 ? PortOf(slot, a[2] - 1u) : nullptr;
  if (p && p->plan.channels == 2) p = nullptr;
  if (p) *state = {ds1_.AlarmByte(slot, *p)};
  return p != nullptr;
}

bool Network::DropWatches(ULONG card, std::string* error, std::vector<Msg>& out) {
  if (!boards_.count(card)) return *error = "no card " + std::to_string(card), false;
  ULONG dropped = tap_.DropWatches(card, out);
  Note(0, "card " + std::to_string(card) + ": " + std::to_string(dropped) + " watches dropped");
  return true;
}

std::vector<std::string> Network::Watches() const { return tap_.Watches(); }

// ---- B channels ------------------------------------------------------------------------------------

void Network::BData(const End& e, bool received, const std::vector<UCHAR>& data, std::vector<Msg>& out) {
  if (e.peer || data.empty()) return;
  tap_.Capture(e.slot,
          {0x10, 2, static_cast<UCHAR>(e.port + 1), static_cast<UCHAR>(e.channel), static_cast<UCHAR>(received ? 1 : 2),
           0, 0, 0},
          data, out);
}

// ---- line discovery's variables --------------------------------------------------------------------

bool Network::Variable(const SessionKey& key, const UCHAR* param, bool serverOpen, std::vector<Msg>& out) {
  if (!serverOpen || param[0] == 0x7F) return false;  // the firmware answers or refuses
  auto b = boards_.find(key.slot);
  auto answer = [&](std::vector<UCHAR> value) { return out.push_back(Make(key, SVR_VAR_IS, param, std::move(value))), true; };
  auto zeroFrom = [&](int i) { return std::all_of(param + i, param + 8, [](UCHAR c) { return c == 0; }); };
  if (banks_.Variable(key, param, out)) return true;
  if (b != boards_.end()) {
    const Board& board = b->second;
    if (param[0] == 0x19 && param[1] == 2 && param[2] == 14 && param[3] >= 1 && param[3] <= SrPorts(board.cardType) &&
        zeroFrom(4))
      return answer({0, 1});
  }
  if ((param[0] == 0x10 || param[0] == 0x23 || param[0] == 0x24) && param[1] == 3) return ds1_.Get(key, param, out);
  if ((param[0] == 0x23 || param[0] == 0x24) && trunks_.Variable(key, param, out)) return true;
  return out.push_back(Refused(key, SVR_GET_VAR, param, UNKNOWN_OBJECT)), true;
}

}  // namespace orb::board::detail::lines
