// The RAS WAN devices' co-installer: the values the WAN miniport reads and
// the device's caller-identification stacks.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "callsetup/dialplan.h"
#include "rassetup/cvnrasinst.h"
#include "setuplib/coi.h"
#include "setuplib/dlg.h"
#include "setuplib/reg.h"
#include "ui/windows.h"
#include "win32/error.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace {

constexpr DWORD kT1Line = 0x400000;

// Set while a quiet installation (DI_QUIETINSTALL) runs: its messages are
// not shown, as no one is there to answer them (the errors are still the
// installation's result).
bool g_quiet = false;

// ISDN: any port of the card, further parameters, then 64 kbit/s
// unrestricted (profile 0) or 56 kbit/s rate-adapted (profile 1) and an
// empty called number. Digital modems: speech and 3.1 kHz audio, no local
// number, the initialization string AT%C0.
void IsdnTags(DWORD port, DWORD profile, BYTE* out, DWORD* length) {
  const BYTE head[] = {0x41, 2, static_cast<BYTE>(port), 0xFF, 0x44, 1, 0x01, 0x45, 1, 0x06, 0x46, 1, 0x06, 0x47, 1, 0x03};
  const BYTE data64[] = {0x21, 7, 0x04, 2, 0x88, 0x90, 0x70, 1, 0x80};
  const BYTE data56[] = {0x21, 9, 0x04, 4, 0x88, 0x90, 0x21, 0x8F, 0x70, 1, 0x80};
  std::memcpy(out, head, sizeof head);
  const BYTE* filter = profile == 0 ? data64 : data56;
  const DWORD n = profile == 0 ? sizeof data64 : sizeof data56;
  std::memcpy(out + sizeof head, filter, n);
  *length = static_cast<DWORD>(sizeof head + n);
}
const BYTE kDmTags[] = {0x09, 1, 0x00, 0x0D, 2, 0x01, 0x00, 0x27, 1, 0x01, 0x15, 1, 0x08, 0x16, 1,
                        0x08, 0x20, 1, 0x04, 0x12, 0, 0x0C, 7, 'A', 'T', '%', 'C', '0', '\r', '\n'};
static_assert(sizeof kDmTags == 30);

bool CardDesc(DWORD card, CFGC_CARD_DESC* desc) {
  std::memset(desc, 0, sizeof *desc);
  return CFGCGetCardDesc(desc, CFGC_CARD_DESC_SIZE, static_cast<INT>(card)) != FALSE;
}

// The number of the stack names: the one FilterStack0 already carries when
// it is a name of this scheme, else the adapter number.
DWORD StackNumber(const RAS_DEVICE* d) {
  const char* first = d->FilterStack[0];
  if (first[0] != '\0' && std::strlen(first) > 12 && first[10] == '_') {
    const char digits[3] = {first[11], first[12], 0};
    return static_cast<DWORD>(std::strtoul(digits, nullptr, 16));
  }
  return d->AdapterNumber;
}

}  // namespace

const char* RASCaption(DWORD kind) { return kind == RAS_KIND_DM ? "DM RAS Support" : "ISDN RAS Support"; }

void RASBuildStack(DWORD kind, DWORD number, DWORD port, CS_STACK* s) {
  std::memset(s, 0, sizeof *s);
  const bool dm = kind == RAS_KIND_DM;
  const unsigned n = static_cast<unsigned>(number & RAS_MAX_NUMBER);
  char stack[32];
  std::snprintf(stack, sizeof stack, dm ? "SDM___CNDI_%02X%01u%01u" : "SISDN_CNDI_%02X%01u%01u", n,
                static_cast<unsigned>(dm ? 0 : port), 0u);
  std::snprintf(s->Definition, sizeof s->Definition, "%s=", stack);
  s->ProfileCount = dm ? 1 : 2;
  for (DWORD i = 0; i < s->ProfileCount; ++i) {
    CS_PROFILE_SLOT& p = s->Profiles[i];
    char name[32];
    std::snprintf(name, sizeof name, dm ? "PDM___CNDI_%02X%01u%01u" : "PISDN_CNDI_%02X%01u%01u", n,
                  static_cast<unsigned>(dm ? 0 : port), static_cast<unsigned>(i));
    std::memcpy(p.Buffer, name, std::min<size_t>(std::strlen(name), CS_NAME - 1));
    p.Buffer[22] = 0x00;
    p.Buffer[23] = dm ? 0x22 : 0x10;  // module id, big-endian
    p.Buffer[24] = 3;
    p.Buffer[25] = 1;  // incoming
    if (dm) {
      std::memcpy(p.Buffer + CS_PROFILE_HEAD, kDmTags, sizeof kDmTags);
      p.TagLength = sizeof kDmTags;
    } else {
      IsdnTags(port, i, p.Buffer + CS_PROFILE_HEAD, &p.TagLength);
    }
    if (i) std::strncat(s->Definition, "|", sizeof s->Definition - std::strlen(s->Definition) - 1);
    std::strncat(s->Definition, name, sizeof s->Definition - std::strlen(s->Definition) - 1);
  }
  s->StoredCount = s->ProfileCount;
}

DWORD RASPortCount(const RAS_DEVICE* d) {
  if (d->Kind == RAS_KIND_DM) return 1;
  CFGC_CARD_DESC desc{};
  if (!CFGCGetCardDesc(&desc, CFGC_CARD_DESC_SIZE, static_cast<INT>(d->CardType | 0x80000000u))) return 0;
  const DWORD count = desc.Ports[CFG_KIND_BRI] != 0 ? desc.Ports[CFG_KIND_BRI] : desc.Ports[CFG_KIND_PRI];
  // The device's values hold four stacks.
  return count < RAS_PORTS ? count : RAS_PORTS;
}

void RASMakeStacks(HWND owner, RAS_DEVICE* d) {
  const DWORD number = StackNumber(d);
  if (number > RAS_MAX_NUMBER) {
    CSInstallerMessage(
        g_quiet, owner, RASCaption(d->Kind),
        "The adapter number %u does not fit the names of the device's stacks (at most %u).\rThe stacks are not made.",
        static_cast<unsigned>(number), static_cast<unsigned>(RAS_MAX_NUMBER));
    return;
  }
  const DWORD ports = RASPortCount(d);
  const CS_STORE_OPS* ops = CSStoreOps();
  GT4_HANDLE client = ops->Open();
  if (!client) {
    // The stack names stay as they were: nothing was written.
    CSInstallerMessage(g_quiet, owner, RASCaption(d->Kind),
                       "Error: 0x%0X\rUnable to update data, the driver ORBGT4 is missing or is not working properly.",
                       static_cast<unsigned>(GetLastError()));
    return;
  }
  CS_STACK* s = new CS_STACK;
  char names[RAS_PORTS][CS_NAME] = {};
  for (DWORD port = 0; port < RAS_PORTS; ++port) std::memcpy(names[port], d->FilterStack[port], CS_NAME);
  for (DWORD port = 0; port < ports; ++port) {
    RASBuildStack(d->Kind, number, port, s);
    char stack[CS_NAME] = {};
    std::memcpy(stack, s->Definition, std::strchr(s->Definition, '=') - s->Definition);
    const BOOL there = CSAddStack(client, d->VAVCardId, s, TRUE, [&](DWORD i) {
      if (i < s->ProfileCount)
        CSInstallerMessage(g_quiet, owner, RASCaption(d->Kind),
                           "Card\t[%d]\rError\t%s\rProfile\t%s\r\rUnable to save profile.",
                           static_cast<int>(d->VAVCardId), SYSErrorText(0),
                           reinterpret_cast<const char*>(s->Profiles[i].Buffer));
      else
        CSInstallerMessage(g_quiet, owner, RASCaption(d->Kind),
                           "Card\t[%d]\rError\t%s\rStack\t%s\r\rUnable to save stack.",
                           static_cast<int>(d->VAVCardId), SYSErrorText(0), s->Definition);
      return true;  // the other profiles and the stack are added still
    });
    // A port keeps its former stack name until a stack of the new one is stored.
    if (there) std::memcpy(names[port], stack, CS_NAME);
  }
  ops->Close(client);
  delete s;
  for (DWORD port = ports; port < RAS_PORTS; ++port) std::memset(names[port], 0, CS_NAME);
  std::memcpy(d->FilterStack, names, sizeof names);
}

BOOL RASReadDevice(RAS_DEVICE* d) {
  const orb::registry::ScopedKey held(SetupDiOpenDevRegKey(d->Set, &d->Data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ));
  if (!held) return FALSE;
  const HKEY key = held.get();
  using orb::registry::QueryDwordOr;
  d->AdapterNumber = QueryDwordOr(key, "AdapterNumber", 0);
  d->DigitalModem = QueryDwordOr(key, "DigitalModem", 0);
  d->Kind = d->DigitalModem != 0 ? RAS_KIND_DM : RAS_KIND_ISDN;
  d->IdleTimeout = QueryDwordOr(key, "IdleTimeout", 0);
  d->VAVCardId = QueryDwordOr(key, "VAVCardId", 0);
  d->CardType = QueryDwordOr(key, "CardType", 0);
  std::free(d->CallingFilterList);
  d->CallingFilterList = nullptr;
  d->CallingFilterSize = 0;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, "CallingFilterList", nullptr, &type, nullptr, &size) == 0 && type == REG_MULTI_SZ &&
      size > 2) {
    d->CallingFilterList = static_cast<BYTE*>(std::calloc(1, size + 2));
    if (d->CallingFilterList &&
        RegQueryValueExA(key, "CallingFilterList", nullptr, &type, d->CallingFilterList, &size) == 0) {
      d->CallingFilterSize = size;
    } else {
      std::free(d->CallingFilterList);
      d->CallingFilterList = nullptr;
    }
  }
  for (DWORD i = 0; i < RAS_PORTS; ++i) {
    char name[24], value[CS_NAME + 4] = {};
    std::snprintf(name, sizeof name, "FilterStack%u", static_cast<unsigned>(i));
    DWORD got = CS_NAME;
    std::memset(d->FilterStack[i], 0, CS_NAME);
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &got) == 0 && type == REG_SZ)
      std::memcpy(d->FilterStack[i], value, strnlen(value, CS_NAME - 1));
  }
  return TRUE;
}

BOOL RASWriteDevice(RAS_DEVICE* d) {
  RASMakeStacks(nullptr, d);
  const orb::registry::ScopedKey held(
      SetupDiOpenDevRegKey(d->Set, &d->Data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_ALL_ACCESS));
  if (!held) return FALSE;
  const HKEY key = held.get();
  CSSetDword(key, "IdleTimeout", d->IdleTimeout);
  if (d->CallingFilterList != nullptr && d->CallingFilterSize > 2)
    RegSetValueExA(key, "CallingFilterList", 0, REG_MULTI_SZ, d->CallingFilterList, d->CallingFilterSize);
  else
    RegSetValueExA(key, "CallingFilterList", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(""), 1);
  for (DWORD i = 0; i < RAS_PORTS; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "FilterStack%u", static_cast<unsigned>(i));
    CSSetText(key, name, d->FilterStack[i]);
  }
  return TRUE;
}

void RASFreeDevice(RAS_DEVICE* d) {
  std::free(d->CallingFilterList);
  d->CallingFilterList = nullptr;
  d->CallingFilterSize = 0;
}

DWORD RASEndpointCount(DWORD card, DWORD kind) {
  CFGC_CARD_DESC desc;
  if (!CardDesc(card, &desc)) return 0;
  if (kind == RAS_KIND_DM) {
    CFGC_CARD_HRES hres{};
    if ((desc.Flags & CFG_CAP_MODEMS) == 0 || !CFGCGetCardHRes(&hres, CFGC_CARD_HRES_SIZE, card)) return 0;
    return hres.DigitalModems;
  }
  DWORD endpoints = 2 * desc.Ports[CFG_KIND_BRI];
  for (DWORD p = 0; p < desc.Ports[CFG_KIND_PRI] && p < CFG_MAX_PORTS; ++p) {
    CFGC_PORT_DESC port{};
    CFGCGetPortDesc(&port, CFGC_PORT_DESC_SIZE, card, CFG_KIND_PRI, p);
    endpoints += (port.LineWord & kT1Line) != 0 ? 23 : 30;
  }
  return endpoints;
}

void RASImportUpgrade(DWORD card, DWORD kind, HKEY driverKey) {
  const char* name = kind == RAS_KIND_DM ? "UpgradeCVNMODEM" : "UpgradeCVNBEARER";
  orb::registry::ScopedKey cardKey, upgrade;
  if (!CSOpenUpgrade(card, name, &cardKey, &upgrade)) return;
  for (const char* value : {"IdleTimeout", "DigitalModem"}) {
    DWORD v = 0;
    if (orb::registry::QueryDword(upgrade.get(), value, &v) == ERROR_SUCCESS) CSSetDword(driverKey, value, v);
  }
  for (DWORD i = 0; i < RAS_PORTS; ++i) {
    char value[24], text[261] = {};
    std::snprintf(value, sizeof value, "FilterStack%u", static_cast<unsigned>(i));
    DWORD type = 0, size = 260;
    if (RegQueryValueExA(upgrade.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == 0 &&
        type == REG_SZ)
      CSSetText(driverKey, value, text);
  }
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(upgrade.get(), "CallingFilterList", nullptr, &type, nullptr, &size) == 0 && size > 0) {
    std::string data(size, '\0');
    if (RegQueryValueExA(upgrade.get(), "CallingFilterList", nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &size) == 0)
      RegSetValueExA(driverKey, "CallingFilterList", 0, type, reinterpret_cast<const BYTE*>(data.data()), size);
  }
  upgrade.Reset();
  REGDeleteTree(cardKey.get(), name);
}

DWORD RASPreInstall(HDEVINFO set, SP_DEVINFO_DATA* device, char* description, DWORD size) {
  DWORD card = 0;
  orb::registry::ScopedKey held;
  if (const DWORD e = CSInstallCard(set, device, &card, &held)) return e;
  const HKEY key = held.get();
  char driver[260] = {};
  if (!SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(driver),
                                         sizeof driver, nullptr))
    return CVN_ERROR_DRIVER_KEY_NAME;
  char service[260] = {};
  const bool isdn = !SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_SERVICE, nullptr,
                                                       reinterpret_cast<BYTE*>(service), sizeof service, nullptr) ||
                    strcasestr(service, "CVNBEARER") != nullptr;
  const DWORD kind = isdn ? RAS_KIND_ISDN : RAS_KIND_DM;
  if (const char* slash = std::strrchr(driver, '\\')) {
    const DWORD number = static_cast<DWORD>(std::strtoul(slash + 1, nullptr, 10));
    if (number > RAS_MAX_NUMBER) {
      CSInstallerMessage(g_quiet, nullptr, RASCaption(kind),
                         "The adapter number %u does not fit the names of the device's stacks (at most %u).\rThe "
                         "device is not installed.",
                         static_cast<unsigned>(number), static_cast<unsigned>(RAS_MAX_NUMBER));
      return CVN_ERROR_NAME_TOO_LONG;
    }
    CSSetDword(key, "AdapterNumber", number);
  }
  CFGCRefreshConfig();
  CFGC_CARD_DESC desc;
  CardDesc(card, &desc);
  CSSetDword(key, "CardType", desc.TypeId);
  CFGC_CARD_HRES hres{};
  CFGCGetCardHRes(&hres, CFGC_CARD_HRES_SIZE, card);
  CSSetDword(key, "WanEndpoints", RASEndpointCount(card, kind));
  CSSetDword(key, "DigitalModem", kind == RAS_KIND_DM ? hres.DigitalModems : 0);
  RASImportUpgrade(card, kind, key);
  RAS_DEVICE d{};
  d.Set = set;
  d.Data = *device;
  if (!RASReadDevice(&d)) return CVN_ERROR_KEY_DOES_NOT_EXIST;
  d.Kind = kind;
  RASWriteDevice(&d);
  RASFreeDevice(&d);
  std::snprintf(description, size, "[%d] %s %s", static_cast<int>(card), desc.ModelName, kind == RAS_KIND_DM ? "DM" : "");
  return 0;
}

extern "C" DWORD CVNWanCoInstall(DI_FUNCTION function, HDEVINFO set, SP_DEVINFO_DATA* device,
                                 COINSTALLER_CONTEXT_DATA* context) {
  if (function != DIF_INSTALLDEVICE) return 0;  // the stacks stay in the store at a removal
  const COIQuietScope quiet(g_quiet, set, device);
  return COIPasses<COI_TEXT>(
      context, [&](COI_TEXT* t) { return RASPreInstall(set, device, t->Text, sizeof t->Text); },
      [&](COI_TEXT* t) {
        const orb::registry::ScopedKey key(
            SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_ALL_ACCESS));
        if (key) CSSetText(key.get(), "DriverDesc", t->Text);
      });
}

extern "C" BOOL ConfNDISWanNTProc() {
  if (!RASCheckSetup(TRUE, TRUE, RAS_KIND_ISDN)) return FALSE;
  // The adapter tables, read and let go.
  CFGCRefreshConfig();
  CFGC_CONFIG config{};
  if (CFGCGetConfig(&config, CFGC_CONFIG_SIZE)) {
    for (DWORD card = 0; card < CFG_SLOTS; ++card) {
      CFGC_CARD_DESC desc;
      CardDesc(card, &desc);
    }
  }
  // The Parameters of the ISDN service's numbered instances, read and let go.
  for (int n = 1; n <= 8; ++n) {
    orb::registry::ScopedKey key;
    const std::string path = "System\\CurrentControlSet\\Services\\CVNBEARER" + std::to_string(n) + "\\Parameters";
    if (key.Open(HKEY_LOCAL_MACHINE, path) != 0) continue;
    char name[256];
    BYTE data[512];
    for (DWORD i = 0;; ++i) {
      DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
      if (RegEnumValueA(key.get(), i, name, &nameSize, nullptr, &type, data, &dataSize) != 0) break;
    }
  }
  return TRUE;
}
