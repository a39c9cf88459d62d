// What the Call Setup shows, loaded for one run: the adapters through
// ORBSET's configuration interface, the call manager's stacks, the RAS
// devices of both services and the COM ports, each with its stacks.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agenda/store.h"
#include "agenda/wan.h"
#include "callsetup/dialplan.h"
#include "setuplib/dlg.h"
#include "setuplib/svc.h"
#include "win32/error.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace {

constexpr const char* kClassKey = "System\\CurrentControlSet\\Control\\Class\\";
constexpr DWORD kRequiredVersion = 0x1000C;  // ORBSET 1.12
constexpr DWORD kMaxPortsPerKind = 64;

// A REG_SZ of at most `limit` bytes with its NUL, not empty.
bool ReadText(HKEY key, const char* name, char* out, DWORD limit) {
  char value[300] = {};
  DWORD type = 0, size = sizeof value - 1;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != 0 || type != REG_SZ ||
      size > limit || value[0] == '\0')
    return false;
  std::memset(out, 0, limit);
  std::memcpy(out, value, strnlen(value, limit - 1));
  return true;
}

bool IsService(const CFGC_DEVICE_DRV& child, const char* service) {
  return strncasecmp(child.Service, service, sizeof child.Service) == 0;
}

}  // namespace

// In the library's own storage: the library is loaded for each Call Setup
// and unloaded after it, which must leave nothing behind.
CS_DATA* CSData() {
  static CS_DATA data;
  return &data;
}

BOOL CSLoadAdapters(HWND owner, CS_ADAPTERS* a) {
  const DWORD version = CFGCGetVersion();
  if (version < kRequiredVersion) {
    CSMessage(owner, 15045, MB_OK | MB_ICONSTOP, static_cast<int>(HIWORD(version)), static_cast<int>(LOWORD(version)),
              1, 12);
    return FALSE;
  }
  std::memset(a, 0, sizeof *a);
  if (!CFGCRefreshConfig()) return TRUE;
  if (!CFGCGetConfig(&a->Config, CFGC_CONFIG_SIZE)) {
    std::memset(a, 0, sizeof *a);
    return TRUE;
  }
  for (DWORD n = 0; n < CFG_SLOTS; ++n) {
    if (a->Config.Cards[n].State != 2) continue;
    if (!CFGCGetCardDesc(&a->Desc[n], CFGC_CARD_DESC_SIZE, static_cast<INT>(n))) continue;
    CFGCGetCardHRes(&a->HRes[n], CFGC_CARD_HRES_SIZE, n);
    for (DWORD k = 0; k < CFG_PORT_KINDS; ++k) {
      const DWORD count = a->Desc[n].Ports[k] < kMaxPortsPerKind ? a->Desc[n].Ports[k] : kMaxPortsPerKind;
      if (count == 0) continue;
      a->Ports[n][k] = static_cast<CFGC_PORT_DESC*>(std::calloc(count, sizeof(CFGC_PORT_DESC)));
      for (DWORD p = 0; a->Ports[n][k] && p < count; ++p)
        CFGCGetPortDesc(&a->Ports[n][k][p], CFGC_PORT_DESC_SIZE, n, k, p);
    }
    if (!CFGCGetDeviceDrv(&a->Adapter[n], CFGC_DEVICE_DRV_SIZE, n, nullptr)) continue;
    const DWORD children = a->Adapter[n].ChildCount;
    if (children == 0) continue;
    a->Children[n] = static_cast<CFGC_DEVICE_DRV*>(std::calloc(children, sizeof(CFGC_DEVICE_DRV)));
    if (a->Children[n] == nullptr) {
      a->Adapter[n].ChildCount = 0;  // no room for them: the card is shown without its children
      continue;
    }
    CFGCGetDeviceDrv(a->Children[n], children * CFGC_DEVICE_DRV_SIZE, n, &a->Adapter[n]);
  }
  return TRUE;
}

void CSFreeAdapters(CS_ADAPTERS* a) {
  for (DWORD n = 0; n < CFG_SLOTS; ++n) {
    for (DWORD k = 0; k < CFG_PORT_KINDS; ++k) std::free(a->Ports[n][k]);
    std::free(a->Children[n]);
  }
  std::memset(a, 0, sizeof *a);
}

BOOL CSCardInUse(const CS_ADAPTERS* a, DWORD card) {
  return card < CFG_SLOTS && a->Config.Cards[card].State == 2 &&
         (a->HRes[card].DigitalModems != 0 || a->HRes[card].ShareOnMvip != 0);
}

BOOL CSLoadCallManager(CS_CALLMGR* c, const CS_ADAPTERS* a) {
  std::memset(c, 0, sizeof *c);
  c->Installed = (a->Config.Header.Services & CFG_SVC_TRUNK) != 0;
  if (!c->Installed) return FALSE;
  orb::registry::ScopedKey held;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CS_CALLMGR_PARAMETERS, 0, KEY_READ, held.Receive()) != 0) return FALSE;
  const HKEY key = held.get();
  const bool named = ReadText(key, "FilteringStack", c->StackName, CS_NAME);
  if (!named) std::memset(c->StackName, 0, sizeof c->StackName);
  for (DWORD n = 0; named && n < CFG_SLOTS; ++n) {
    c->InUse[n] = CSCardInUse(a, n);
    if (c->InUse[n] && CSReadStack(c->StackName, n, &c->Stack[n])) CSParseIsdnStack(&c->Cell[n], &c->Stack[n]);
  }
  return named;
}

void CSPortCount(CS_RAS_DEVICE* d, DWORD kind) {
  d->PortCount = 0;
  d->PortKind = 0;
  if (kind == CS_RAS_DM) {
    d->PortCount = 1;
    d->PortKind = CFG_KIND_DM;
    return;
  }
  CFGC_CARD_DESC desc{};
  if (!CFGCGetCardDesc(&desc, CFGC_CARD_DESC_SIZE, static_cast<INT>(d->CardType | 0x80000000u))) return;
  if (desc.Ports[CFG_KIND_BRI] != 0) {
    d->PortCount = desc.Ports[CFG_KIND_BRI];
    d->PortKind = CFG_KIND_BRI;
  } else if (desc.Ports[CFG_KIND_PRI] != 0) {
    d->PortCount = desc.Ports[CFG_KIND_PRI];
    d->PortKind = CFG_KIND_PRI;
  }
  // The device's values hold four stacks.
  if (d->PortCount > CS_RAS_PORTS) d->PortCount = CS_RAS_PORTS;
}

BOOL CSReadRasDevice(const char* path, CS_RAS_DEVICE* d, DWORD kind) {
  orb::registry::ScopedKey held;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, held.Receive()) != 0) return FALSE;
  const HKEY key = held.get();
  using orb::registry::QueryDwordOr;
  d->AdapterNumber = QueryDwordOr(key, "AdapterNumber", 0);
  d->IdleTimeout = QueryDwordOr(key, "IdleTimeout", 0);
  d->VAVCardId = QueryDwordOr(key, "VAVCardId", 0);
  d->CardType = QueryDwordOr(key, "CardType", 0);
  d->DigitalModem = QueryDwordOr(key, "DigitalModem", 0);
  DWORD type = 0, size = 0;
  std::free(d->CallingFilterList);
  d->CallingFilterList = nullptr;
  d->CallingFilterSize = 0;
  if (RegQueryValueExA(key, "CallingFilterList", nullptr, &type, nullptr, &size) == 0 && type == REG_MULTI_SZ &&
      size > 2) {
    d->CallingFilterList = static_cast<BYTE*>(std::calloc(1, size));
    if (d->CallingFilterList &&
        RegQueryValueExA(key, "CallingFilterList", nullptr, &type, d->CallingFilterList, &size) == 0 &&
        type == REG_MULTI_SZ) {
      d->CallingFilterSize = size;
    } else {
      std::free(d->CallingFilterList);
      d->CallingFilterList = nullptr;
    }
  }
  CSPortCount(d, kind);
  for (DWORD i = 0; i < d->PortCount; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "FilterStack%u", static_cast<unsigned>(i));
    if (!ReadText(key, name, d->FilterStack[i], CS_NAME)) continue;
    if (!CSReadStack(d->FilterStack[i], d->VAVCardId, &d->Stack[i])) continue;
    if (kind == CS_RAS_ISDN)
      CSParseIsdnStack(&d->Isdn[i], &d->Stack[i]);
    else
      CSParseDmStack(&d->Dm, &d->Stack[i]);
  }
  return TRUE;
}

void CSLoadRasService(CS_RAS_SERVICE* s, DWORD kind, const CS_ADAPTERS* a) {
  CSFreeRasService(s);
  std::memset(s, 0, sizeof *s);
  s->Kind = kind;
  const char* service = kind == CS_RAS_DM ? "CVNMODEM" : "CVNBEARER";
  BOOL running = FALSE;
  if (SVCExists(service, &running)) {
    s->Exists = 1;
    s->Running = running ? 1 : 0;
  }
  for (DWORD n = 0; n < CFG_SLOTS; ++n) {
    if (a->Config.Cards[n].State != 2 || a->Children[n] == nullptr) continue;
    for (DWORD i = 0; i < a->Adapter[n].ChildCount; ++i) {
      const CFGC_DEVICE_DRV& child = a->Children[n][i];
      // Only eight devices of a service fit: the others are not shown.
      if (!IsService(child, service) || s->DeviceCount >= CS_RAS_DEVICES) continue;
      CS_RAS_DEVICE& d = s->Devices[s->DeviceCount];
      const std::string path = std::string(kClassKey) + child.DriverKey;
      if (!CSReadRasDevice(path.c_str(), &d, kind)) continue;
      std::snprintf(d.DriverKey, sizeof d.DriverKey, "%s", child.DriverKey);
      ++s->DeviceCount;
    }
  }
}

void CSFreeRasService(CS_RAS_SERVICE* s) {
  for (CS_RAS_DEVICE& d : s->Devices) {
    std::free(d.CallingFilterList);
    d.CallingFilterList = nullptr;
    d.CallingFilterSize = 0;
  }
}

BOOL CSLoadComPorts(CS_COM_PORTS* com, const CS_ADAPTERS* a) {
  std::memset(com, 0, sizeof *com);
  com->Installed = (a->Config.Header.Services & CFG_SVC_SERIAL) != 0;
  if (!com->Installed) return FALSE;
  com->Running = (a->Config.Header.Services & CFG_SVC_RUNNING(CFG_SVC_SERIAL)) != 0;
  for (DWORD n = 0; n < CFG_SLOTS; ++n) {
    if (a->Config.Cards[n].State != 2 || a->Children[n] == nullptr) continue;
    for (DWORD i = 0; i < a->Adapter[n].ChildCount; ++i) {
      const CFGC_DEVICE_DRV& child = a->Children[n][i];
      if (!IsService(child, "CVNSERIAL")) continue;
      orb::registry::ScopedKey key;
      if (key.Open(HKEY_LOCAL_MACHINE, std::string(kClassKey) + child.DriverKey) != 0) continue;
      char stack[17] = {};
      // Thirty ports of a card fit: the others are not shown.
      if (ReadText(key.get(), "StackName", stack, sizeof stack) && com->PortCount[n] < CS_COM_PER_CARD) {
        com->HasPorts[n] = 1;
        CS_COM_PORT& port = com->Ports[n][com->PortCount[n]++];
        port.Used = 1;
        std::snprintf(port.DriverKey, sizeof port.DriverKey, "%s", child.DriverKey);
        std::memcpy(port.PortName, child.PortName, strnlen(child.PortName, sizeof port.PortName - 1));
        std::memcpy(port.StackName, stack, sizeof stack);
        if (CSReadStack(port.StackName, n, &port.Stack)) CSParseDmStack(&port.Cell, &port.Stack);
      }
    }
  }
  return TRUE;
}
