// Channelised and ATM lines: the primary-rate lines a card's line profile
// gives to the channelised T1/E1 module (0x23) or the ATM module (0x24)
// instead of the ISDN module, their objects for line discovery and the
// watches, and the ATM connections (BEHAVIOUR.md, "Channelised and ATM lines").
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tap.h"
#include "world.h"

namespace orb::board::detail::lines {

class Trunks {
 public:
  struct Trunk {
    Port line;                 // the line itself (plan, place, cable)
    bool atm = false;
    UCHAR ordinal = 0;         // the port number of its class, from 1
    ULONG physical = 0;        // its place among the card's ports
    std::vector<ULONG> masks;  // channelised: timeslot mask per channel group (id = index + 1)
    std::vector<UCHAR> rates;  // channelised: 1 56 kbit/s, 2 64 kbit/s per timeslot
  };
  struct Connection {  // an ATM virtual connection
    UCHAR port = 0;    // ATM port (class ordinal), 0: not configured
    USHORT vpi = 0;
    ULONG vci = 0;
    bool up = false;
  };

  Trunks(CaptureTap& tap, Events& events) : tap_(tap), events_(events) {}

  // The line profile of a card: per primary-rate port "isdn", "channelised"
  // or "atm"; kept over resets and removals. `isdn` the card's ISDN ports
  // while it has a board (a change is refused while a call holds one of
  // their channels).
  bool SetUses(ULONG card, const std::vector<std::string>& uses, const std::vector<Port>* isdn, std::string* error);
  // Every line of the card back in its place, then split by the profile:
  // `isdn` keeps the ISDN module's; the places of the lines the other
  // modules took.
  std::vector<ULONG> Apply(ULONG slot, std::vector<Port>& isdn);
  // The card starts again with no line of its own (its lines as they were
  // first); a removed card forgets its lines.
  std::vector<Port> Restart(ULONG slot);
  void BoardDown(ULONG slot, bool removed);

  Trunk* TrunkOf(ULONG slot, bool atm, ULONG ordinal);
  // The card's lines that the other modules have; null without any.
  const std::vector<Trunk>* TrunksOf(ULONG slot) const;
  const std::vector<Connection>* Connections(ULONG slot) const;
  // The line at a place of the card when another module has it, and the
  // address of its alarms; null otherwise.
  Port* LineAt(ULONG slot, ULONG place, Address* alarms);

  UCHAR ObjectMode(ULONG slot, const Address& a) const;
  bool Variable(const SessionKey& key, const UCHAR* a, std::vector<Msg>& out);
  // An ATM connection (1-128) comes up or goes down; its state watches hear it.
  bool SetConnection(ULONG card, ULONG connection, bool up, std::string* error, std::vector<Msg>& out);
  std::vector<std::string> Lines() const;

 private:
  struct Card {
    std::vector<Trunk> trunks;
    std::vector<Connection> connections;  // 128 on a card with ATM lines
  };

  CaptureTap& tap_;
  Events& events_;
  std::map<ULONG, Card> cards_;
  std::map<ULONG, std::vector<std::string>> uses_;
};

}  // namespace orb::board::detail::lines
