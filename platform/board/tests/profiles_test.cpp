// The card profiles: what line discovery finds on each (the port map's ISDN
// ports, the T1/E1 lines by the analyzer's walk, modems, synchronous ports),
// and how each is plugged on the bus.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/profiles.h"
#include "board/protocol.h"
#include "lines.h"

namespace orb::board::detail::lines {
namespace {

using namespace orb::board::proto;
using Bytes = std::vector<UCHAR>;

// What discovery finds on a card, in words.
struct Found {
  size_t isdnPorts = 0;
  std::vector<std::string> lines;  // T1/E1 lines of other modules, by the analyzer's walk
  int modems = -1;                 // -1: refused
  int srPorts = 0;
  bool operator==(const Found& o) const {
    return isdnPorts == o.isdnPorts && lines == o.lines && modems == o.modems && srPorts == o.srPorts;
  }
};
std::ostream& operator<<(std::ostream& os, const Found& f) {
  os << f.isdnPorts << " ISDN ports, lines";
  for (const std::string& l : f.lines) os << " [" << l << "]";
  return os << ", " << f.modems << " modems, " << f.srPorts << " SR ports";
}

// BEHAVIOUR.md, "Card profiles".
class Profiles : public ::testing::Test {
 protected:
  Bytes Ask(ULONG slot, USHORT code, const Bytes& address, const Bytes& data = {}) {
    UCHAR p[8] = {};
    std::memcpy(p, address.data(), std::min<size_t>(8, address.size()));
    std::vector<Msg> out;
    net.Request({slot, 1, 5}, code, p, data, names, true, REF_GT4, out);
    if (out.size() != 1 || (out[0].code & ERR_BIT)) return {};
    return out[0].data;
  }
  Found Discover(ULONG slot) {
    Found f;
    Bytes map = Ask(slot, SVR_PARAMETERS, {0x10}, {0x14, 2, 0, 0x40});
    f.isdnPorts = map.size() >= 3 ? map[2] & 7 : 0;
    UCHAR atm = 1, channelised = 1;
    for (bool more = true; more;) {
      more = false;
      Bytes v = Ask(slot, SVR_GET_VAR, {0x24, 4, 3, atm});
      if (v.size() == 2 && (v[0] || v[1])) {
        f.lines.push_back("atm " + std::to_string(atm++));
        more = true;
        continue;
      }
      v = Ask(slot, SVR_GET_VAR, {0x23, 4, 3, 2, 1, 2, channelised});
      if (v.size() == 2 && (v[0] << 8 | v[1]) > 3) {
        f.lines.push_back("channelised " + std::to_string(channelised++));
        more = true;
      }
    }
    Bytes modems = Ask(slot, SVR_GET_VAR, {0x22, 9, 6, 4});
    if (modems.size() == 2) f.modems = modems[0] << 8 | modems[1];
    while (Ask(slot, SVR_GET_VAR, {0x19, 2, 14, static_cast<UCHAR>(f.srPorts + 1)}).size() == 2) ++f.srPorts;
    return f;
  }
  Network net;
  Names names;
};

TEST_F(Profiles, DiscoveryFindsWhatEachProfileSays) {
  struct Case {
    const char* profile;
    Found found;
  } cases[] = {
      {"bri4", {4, {}, -1, 0}},
      {"pri2", {2, {}, -1, 0}},
      {"channelised-atm", {0, {"atm 1", "channelised 1"}, -1, 0}},
      {"bri4-modems", {4, {}, 60, 0}},
      {"pri2-modems", {2, {}, 60, 0}},
      {"sr", {0, {}, -1, 1}},
      {"unknown", {0, {}, -1, 0}},
      {"absent", {0, {}, -1, 0}},
      {"inactive", {0, {}, -1, 0}},
  };
  ASSERT_EQ(std::size(cases), orb::board::CardProfiles().size());
  ULONG slot = 0;
  for (const Case& c : cases) {
    const orb::board::CardProfile* p = orb::board::FindCardProfile(c.profile);
    ASSERT_NE(p, nullptr) << c.profile;
    std::string error;
    ASSERT_TRUE(net.SetLineUses(slot, p->lines, &error)) << error;
    // Only a board that comes up joins the line world.
    if (p->presence == orb::board::CardProfile::kPresent) net.BoardUp(slot, p->cardType, p->t1Ports);
    EXPECT_EQ(Discover(slot), c.found) << c.profile;
    ++slot;
  }
  EXPECT_EQ(orb::board::FindCardProfile("gremlin"), nullptr);
  // The ATM line has its first three connections up.
  slot = 2;
  EXPECT_EQ(Ask(slot, SVR_GET_VAR, {0x24, 5, 3, 3}), (Bytes{0, 1}));
  EXPECT_EQ(Ask(slot, SVR_GET_VAR, {0x24, 5, 3, 4}), (Bytes{0, 0}));
}

// BEHAVIOUR.md, "Card profiles".
TEST(ProfilesOnTheBus, AbsentPlugsNothingAndInactiveNeverGetsReady) {
  orb::board::UnplugAll();
  ULONG slot = 99;
  EXPECT_FALSE(orb::board::PlugProfile(*orb::board::FindCardProfile("absent"), &slot));
  EXPECT_EQ(orb::board::BoardCount(), 0u);
  ASSERT_TRUE(orb::board::PlugProfile(*orb::board::FindCardProfile("bri4"), &slot));
  EXPECT_EQ(slot, 0u);
  EXPECT_FALSE(orb::board::GetFaults(0).neverReady);
  ASSERT_TRUE(orb::board::PlugProfile(*orb::board::FindCardProfile("inactive"), &slot));
  EXPECT_EQ(slot, 1u);
  EXPECT_TRUE(orb::board::GetFaults(1).neverReady);
  ASSERT_TRUE(orb::board::PlugProfile(*orb::board::FindCardProfile("channelised-atm"), &slot));
  EXPECT_EQ(slot, 2u);
  EXPECT_EQ(orb::board::BoardCount(), 3u);
  // The PCI function carries the profile's card type as its device id.
  UCHAR config[4] = {};
  BoardAt(2)->ReadConfig(config, sizeof config);
  EXPECT_EQ(config[2] | config[3] << 8, 0x9013);
  orb::board::UnplugAll();
  std::string error;
  orb::board::net::SetLineUses(2, {}, &error);
}

}  // namespace
}  // namespace orb::board::detail::lines
