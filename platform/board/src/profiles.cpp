// Card profiles for tests and machines (BEHAVIOUR.md, "Card profiles").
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
