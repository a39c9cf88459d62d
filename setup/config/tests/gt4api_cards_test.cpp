// The host-API library carries its own description of the card types (it
// sits below the setup); each of them must be the setup's row byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "config/cards.h"
#include "gt4api/gt4api.h"

namespace {

// The setup's row as the host-API's 108-byte record lays it out.
std::vector<BYTE> Record(const CFGC_CARD_DESC& d) {
  std::vector<BYTE> r(GT4_CARD_DESC_SIZE, 0);
  auto put = [&](size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<BYTE>(v >> (8 * i));
  };
  put(0, d.TypeId);
  std::memcpy(&r[4], d.ModelName, sizeof d.ModelName);
  for (int k = 0; k < CFG_PORT_KINDS; ++k) put(52 + 4 * k, d.Ports[k]);
  put(84, d.Flags);
  return r;
}

TEST(Gt4ApiCardTypes, EveryTypeIsDescribedAsTheSetupDescribesIt) {
  for (DWORD row = 0; row < CFG_CARD_TYPES; ++row) {
    const CFGC_CARD_DESC& d = CFGCardType(row)->Desc;
    SCOPED_TRACE(d.TypeId);
    std::vector<BYTE> got(GT4_CARD_DESC_SIZE, 0xEE);
    ASSERT_TRUE(GT4GetCardDesc(got.data(), GT4_CARD_DESC_SIZE, d.TypeId | 0x80000000u));
    EXPECT_EQ(got, Record(d));
  }
  // A type the setup does not know is none to the library either.
  for (DWORD id : {0x9001u, 0x9030u, 0xFFFFu}) {
    ASSERT_LT(CFGFindCardType(id), 0);
    std::vector<BYTE> got(GT4_CARD_DESC_SIZE);
    EXPECT_FALSE(GT4GetCardDesc(got.data(), GT4_CARD_DESC_SIZE, id | 0x80000000u)) << id;
  }
}

}  // namespace
