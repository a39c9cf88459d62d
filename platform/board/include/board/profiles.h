// Card profiles: the boards that tests and machines plug, by name. A profile
// names a card type and what the line world makes of it (T1 ports, the line
// profile of its primary-rate ports), or an adapter slot that has no board
// (absent) or a board that never comes up (inactive).
#pragma once

#include <string>
#include <vector>

#include "win32/types.h"

namespace orb::board {

struct CardProfile {
  enum Presence { kPresent, kAbsent, kInactive };
  std::string name;
  std::string what;               // in words
  Presence presence = kPresent;
  ULONG cardType = 0;             // 0 for an absent adapter
  ULONG t1Ports = 0;              // primary-rate ports (bit per port) that are T1
  std::vector<std::string> lines;  // line profile per primary-rate port; empty: all ISDN
};

// Every profile: "bri4" 0x9003, "pri2" 0x9013 as two ISDN lines,
// "channelised-atm" 0x9013 as a channelised and an ATM line, "bri4-modems"
// 0x9022, "pri2-modems" 0x9033, "sr" 0x9008, "unknown" (a card type no
// reader knows), "absent" and "inactive".
const std::vector<CardProfile>& CardProfiles();
// Null when there is no profile of that name.
const CardProfile* FindCardProfile(const std::string& name);

// Plugs the profile's board into the next free slot and gives the line world
// its line profile; an inactive board is plugged with a firmware that never
// gets ready. False for an absent adapter (nothing is plugged). `slot` gets
// the board's slot.
bool PlugProfile(const CardProfile& profile, ULONG* slot);

}  // namespace orb::board
