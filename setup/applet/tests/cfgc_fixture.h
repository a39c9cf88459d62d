// Helpers of the configuration interface's tests: registry values of
// hand-made roots and the comparison with the host-API library's records.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "applet/orbset.h"
#include "gt4api/gt4api.h"
#include "win32/error.h"
#include "win32/registry.h"

namespace orbset_test {

inline const std::string kParams = "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters";
inline const std::string kClass = "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
inline const std::string kRegistration = "Software\\Corvane\\OrbCORE\\CurrentVersion";

inline void SetDword(const std::string& path, const char* name, DWORD v) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k), 0);
  RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  RegCloseKey(k);
}
inline void SetString(const std::string& path, const char* name, const std::string& v) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k), 0);
  RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>(v.size() + 1));
  RegCloseKey(k);
}

// A card key bound to an installed adapter whose driver key names `matching`.
inline void Card(DWORD n, DWORD type, DWORD matching, const char* driver) {
  const std::string card = kParams + "\\Card" + std::to_string(n);
  if (type) SetDword(card, "CardType", type);
  SetString(card, "Driver", std::string("{4D36E972-E325-11CE-BFC1-08002BE10318}\\") + driver);
  SetDword(kClass + driver, "MatchingCardId", matching);
}

struct Answer {
  BOOL ok;
  DWORD error;
  std::vector<BYTE> bytes;
};

template <typename Call>
inline Answer Ask(DWORD size, Call call) {
  Answer a{FALSE, 0, std::vector<BYTE>(size, 0xEE)};
  SetLastError(0);
  a.ok = call(a.bytes.data());
  a.error = a.ok ? 0 : GetLastError();
  if (!a.ok) a.bytes.clear();
  return a;
}

// Every record of the interface equals the host-API library's, byte for
// byte, and both refuse the same slots (each with its own error code). Its
// one exception is told by `servicesAnswer`: the setup counts a service as
// existing when the service manager answers for it, the host-API library
// when its key exists, so on a machine that is not running the setup's
// services word is 0.
inline void ExpectSameAsHostApi(bool servicesAnswer, int* knownCards) {
  ASSERT_TRUE(CFGCRefreshConfig());
  Answer mine = Ask(CFGC_CONFIG_SIZE, [](BYTE* b) { return CFGCGetConfig(b, CFGC_CONFIG_SIZE); });
  Answer theirs = Ask(GT4_CONFIG_SIZE, [](BYTE* b) { return GT4GetConfig(b, GT4_CONFIG_SIZE); });
  ASSERT_TRUE(mine.ok);
  ASSERT_TRUE(theirs.ok);
  ASSERT_EQ(mine.bytes.size(), theirs.bytes.size());
  constexpr size_t kServicesAt = offsetof(CFG_STORE_HEADER, Services);
  if (!servicesAnswer) {
    DWORD services = 0;
    std::memcpy(&services, &mine.bytes[kServicesAt], 4);
    EXPECT_EQ(services, 0u) << "no service manager answers";
    std::memcpy(&mine.bytes[kServicesAt], &theirs.bytes[kServicesAt], 4);
  }
  for (size_t at = 0; at < mine.bytes.size(); ++at)
    if (mine.bytes[at] != theirs.bytes[at]) {
      ADD_FAILURE() << "the configuration records differ first at byte " << at;
      break;
    }
  *knownCards = 0;
  for (DWORD card = 0; card < CFG_SLOTS; ++card) {
    SCOPED_TRACE("card " + std::to_string(card));
    const Answer hres = Ask(CFGC_CARD_HRES_SIZE, [&](BYTE* b) { return CFGCGetCardHRes(b, CFGC_CARD_HRES_SIZE, card); });
    const Answer gtHres = Ask(CFGC_CARD_HRES_SIZE, [&](BYTE* b) { return GT4GetCardHRes(b, CFGC_CARD_HRES_SIZE, card); });
    EXPECT_EQ(hres.ok, gtHres.ok);
    EXPECT_EQ(hres.bytes, gtHres.bytes);
    const Answer desc = Ask(CFGC_CARD_DESC_SIZE, [&](BYTE* b) { return CFGCGetCardDesc(b, CFGC_CARD_DESC_SIZE, static_cast<INT>(card)); });
    const Answer gtDesc = Ask(CFGC_CARD_DESC_SIZE, [&](BYTE* b) { return GT4GetCardDesc(b, CFGC_CARD_DESC_SIZE, card); });
    EXPECT_EQ(desc.ok, gtDesc.ok);
    EXPECT_EQ(desc.bytes, gtDesc.bytes);
    if (desc.ok) ++*knownCards;
  }
}

}  // namespace orbset_test
