// The call manager's listening stack and its restart.
#include <cstdio>
#include <cstring>

#include "agenda/agenda.h"
#include "callsetup/callmgr.h"
#include "callsetup/dialplan.h"
#include "setuplib/svc.h"
#include "win32/error.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace {

// The further parameters of each profile (any port of the card, incoming),
// then the bearer capability the call must carry.
const BYTE kCommon[] = {0x61, 1, 0x00, 0x41, 2, 0xFF, 0xFF, 0x42, 1, 0x04};
constexpr DWORD kBearerRows[CS_TRUNK_PROFILES] = {4, 2, 3};  // 3.1 kHz audio, speech A-law, speech mu-law

}  // namespace

void CSBuildTrunkStack(CS_STACK* s) {
  std::memset(s, 0, sizeof *s);
  std::snprintf(s->Definition, sizeof s->Definition, "%s=", CS_TRUNK_STACK);
  for (DWORD i = 0; i < CS_TRUNK_PROFILES; ++i) {
    CS_PROFILE_SLOT& p = s->Profiles[i];
    char name[CS_NAME];
    std::snprintf(name, sizeof name, "PISDN_TRNK_000%u", static_cast<unsigned>(i));
    std::memcpy(p.Buffer, name, std::strlen(name));
    p.Buffer[22] = 0x00;  // module id 0x0010 (ISDN), big-endian
    p.Buffer[23] = 0x10;
    p.Buffer[24] = 3;
    p.Buffer[25] = 1;  // incoming
    BYTE* tags = p.Buffer + CS_PROFILE_HEAD;
    std::memcpy(tags, kCommon, sizeof kCommon);
    const BYTE* bearer = CSBearerRow(kBearerRows[i]);
    BYTE* filter = tags + sizeof kCommon;
    filter[0] = CS_TAG_ISDN_FILTER_BUF;
    filter[1] = static_cast<BYTE>(bearer[0] + 2);
    filter[2] = CS_IE_BEARER;
    std::memcpy(filter + 3, bearer, bearer[0] + 1u);
    p.TagLength = static_cast<DWORD>(sizeof kCommon + 4 + bearer[0]);
    if (i) std::strncat(s->Definition, "|", sizeof s->Definition - std::strlen(s->Definition) - 1);
    std::strncat(s->Definition, name, sizeof s->Definition - std::strlen(s->Definition) - 1);
  }
  s->ProfileCount = s->StoredCount = CS_TRUNK_PROFILES;
}

BOOL CSInstallCallManager() {
  CS_ADAPTERS* a = new CS_ADAPTERS{};
  DWORD error = 0;
  if (!CSLoadAdapters(nullptr, a)) {
    delete a;
    return FALSE;
  }
  CS_STACK* stack = new CS_STACK;
  CSBuildTrunkStack(stack);
  const CS_STORE_OPS* ops = CSStoreOps();
  for (DWORD n = 0; n < CFG_SLOTS; ++n) {
    if (!CSCardInUse(a, n)) continue;
    GT4_HANDLE client = ops->Open();
    if (!client) {
      if (!error) error = GetLastError();
      continue;
    }
    CSAddStack(client, n, stack, TRUE, [&](DWORD) {
      if (!error) error = GetLastError();
      return true;
    });
    ops->Close(client);
  }
  CSFreeAdapters(a);
  delete a;
  delete stack;
  orb::registry::ScopedKey key;
  LONG e = RegCreateKeyExA(HKEY_LOCAL_MACHINE, CS_CALLMGR_PARAMETERS, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           key.Receive(), nullptr);
  if (e == 0) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key.get(), "FilteringStack", nullptr, &type, nullptr, &size) != 0)
      e = RegSetValueExA(key.get(), "FilteringStack", 0, REG_SZ, reinterpret_cast<const BYTE*>(CS_TRUNK_STACK),
                         sizeof CS_TRUNK_STACK);
    key.Reset();
  }
  if (!error && e != 0) error = static_cast<DWORD>(e);
  SetLastError(error);
  return error == 0;
}

BOOL CSStopCallManager() { return SVCStop(CS_CALLMGR_SERVICE); }
BOOL CSStartCallManager() { return SVCStart(CS_CALLMGR_SERVICE); }
