// Card profiles for tests and machines.
//
// Choices made where the host's readers leave the boards open:
// - 0x9022 (a K511 with four basic-rate ports and a digital-modem bank) has
//   60 modems, the bank's full size, whatever its ports carry; the other
//   modem cards keep one modem per B channel (lines.cpp).
// - An absent adapter is a slot without a board; an inactive one is a board
//   whose firmware never writes its ready word (the board fault neverReady),
//   so that the kernel finds the board but never gets it running.
// - The unknown card type is 0x90FF: no reader has it in its tables, the line
//   world gives it no ports and its firmware answers its type as any other.
#include "board/profiles.h"

#include "board/board.h"
#include "board/network.h"
#include "lines.h"

namespace orb::board {

const std::vector<CardProfile>& CardProfiles() {
  static const std::vector<CardProfile> profiles = {
      {"bri4", "four basic-rate ISDN ports", CardProfile::kPresent, 0x9003, 0, {}},
      {"pri2", "two primary-rate ISDN ports (E1)", CardProfile::kPresent, 0x9013, 0, {}},
      {"channelised-atm", "an E1 channelised line and an E1 ATM line with connections 1-3 up",
       CardProfile::kPresent, 0x9013, 0, {"channelised", "atm"}},
      {"bri4-modems", "four basic-rate ISDN ports and 60 digital modems", CardProfile::kPresent, 0x9022, 0, {}},
      {"pri2-modems", "two primary-rate ISDN ports (E1) and 60 digital modems", CardProfile::kPresent, 0x9033, 0, {}},
      {"sr", "one synchronous port", CardProfile::kPresent, 0x9008, 0, {}},
      {"unknown", "a card type no program knows", CardProfile::kPresent, 0x90FF, 0, {}},
      {"absent", "no board in the slot", CardProfile::kAbsent, 0, 0, {}},
      {"inactive", "a board that never gets ready", CardProfile::kInactive, 0x9003, 0, {}},
  };
  return profiles;
}

const CardProfile* FindCardProfile(const std::string& name) {
  for (const CardProfile& p : CardProfiles())
    if (p.name == name) return &p;
  return nullptr;
}

bool PlugProfile(const CardProfile& profile, ULONG* slot) {
  if (profile.presence == CardProfile::kAbsent) return false;
  BoardConfig config;
  config.deviceId = profile.cardType;
  config.t1Ports = profile.t1Ports;
  *slot = Plug(config);
  std::string error;
  net::SetLineUses(*slot, profile.lines, &error);
  if (profile.presence == CardProfile::kInactive) {
    Faults f = GetFaults(*slot);
    f.neverReady = true;
    SetFaults(*slot, f);
  }
  return true;
}

}  // namespace orb::board
