// The lines of a card, whichever module has them: the card's line profile
// gives its primary-rate lines to the ISDN ports, the channelised module or
// the ATM module (BEHAVIOUR.md, "Channelised and ATM lines"); the DS1
// lines and the capture tap find them here.
#include "lines.h"

namespace orb::board::detail::lines {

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
    // The lines' interfaces by their place on the card, whichever module
    // runs each line now (BEHAVIOUR.md, "DS1 lines").
    Address alarms{};
    Port* p = LineAt(slot, port - 1u, &alarms);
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

}  // namespace orb::board::detail::lines
