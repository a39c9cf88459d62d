// The COM ports' co-installer: the values the COM-port driver reads, the
// port's stack in its card's store, its friendly name, the stack deleted
// with the port.
#include <cstdio>
#include <cstring>
#include <string>

#include "agenda/agenda.h"
#include "callsetup/dialplan.h"
#include "comsetup/cvncominst.h"
#include "setuplib/coi.h"
#include "setuplib/reg.h"
#include "setuplib/tlv.h"
#include "ui/windows.h"
#include "win32/error.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace {

// The modem settings of the port's calls: further parameters as stored,
// speech and 3.1 kHz audio, no local number, no initialization string.
const BYTE kTags[] = {0x07, 1, 0x01, 0x09, 1, 0x01, 0x0A, 1, 0x01, 0x0B, 1, 0x00, 0x27, 1, 0x01, 0x15,
                      1,    0x08, 0x16, 1, 0x08, 0x20, 1, 0x04, 0x0D, 2, 0x01, 0x00, 0x12, 0, 0x0C, 0};
static_assert(sizeof kTags == 32);

// Set while a quiet installation (DI_QUIETINSTALL) runs: its messages are
// not shown, as no one is there to answer them (the errors are still the
// installation's result).
bool g_quiet = false;

// The card's description through ORBSET's configuration interface; FALSE
// (the card type then stays 0) when ORBSET is older than 1.12 or the card
// cannot be read.
BOOL PortsLoadAdapters(DWORD card, CFGC_CARD_DESC* desc) {
  std::memset(desc, 0, sizeof *desc);
  const DWORD version = CFGCGetVersion();
  if (version < 0x1000C) {
    CSInstallerMessage(g_quiet, nullptr, PORTS_CAPTION,
                       "The version %d.%d of ORBSET.CPL is invalid.\nPlease update this file with the version %d.%d "
                       "or higher.",
                       static_cast<int>(HIWORD(version)), static_cast<int>(LOWORD(version)), 1, 12);
    return FALSE;
  }
  return CFGCRefreshConfig() && CFGCGetCardDesc(desc, CFGC_CARD_DESC_SIZE, static_cast<INT>(card));
}

}  // namespace

void PortsBuildStack(DWORD number, CS_STACK* s) {
  std::memset(s, 0, sizeof *s);
  char stack[CS_NAME], profile[CS_NAME];
  std::snprintf(stack, sizeof stack, "SDM___CFGC_S%03X", static_cast<unsigned>(number & PORTS_MAX_NUMBER));
  std::snprintf(profile, sizeof profile, "PDM___CFGC_S%03X", static_cast<unsigned>(number & PORTS_MAX_NUMBER));
  std::snprintf(s->Definition, sizeof s->Definition, "%s=%s", stack, profile);
  CS_PROFILE_SLOT& p = s->Profiles[0];
  std::memcpy(p.Buffer, profile, std::strlen(profile));
  p.Buffer[22] = 0x00;  // module id 0x0022 (digital modems), big-endian
  p.Buffer[23] = 0x22;
  p.Buffer[24] = 0;
  p.Buffer[25] = 2;  // outgoing
  std::memcpy(p.Buffer + CS_PROFILE_HEAD, kTags, sizeof kTags);
  p.TagLength = sizeof kTags;
  s->ProfileCount = s->StoredCount = 1;
}

DWORD PortsMakeStack(DWORD card, DWORD number, BOOL load) {
  CS_STACK* s = new CS_STACK;
  PortsBuildStack(number, s);
  const CS_STORE_OPS* ops = CSStoreOps();
  GT4_HANDLE client = ops->Open();
  if (!client) {
    const DWORD error = GetLastError();
    delete s;
    return error ? error : ERROR_GEN_FAILURE;
  }
  DWORD status = 0;
  // A profile that cannot be added leaves the stack out.
  CSAddStack(client, card, s, load, [&](DWORD) {
    status = GetLastError();
    return false;
  });
  ops->Close(client);
  delete s;
  SetLastError(status);
  return status;
}

BOOL PortsImportUpgrade(DWORD card, char* name, DWORD size) {
  orb::registry::ScopedKey cardKey, upgrade;
  if (!CSOpenUpgrade(card, "UpgradeCVNSERIAL", &cardKey, &upgrade)) return FALSE;
  char value[256] = {};
  BYTE data[261] = {};
  DWORD valueSize = sizeof value, dataSize = 260, type = 0;
  const bool taken = RegEnumValueA(upgrade.get(), 0, value, &valueSize, nullptr, &type, data, &dataSize) == 0;
  char second[256] = {};
  DWORD secondSize = sizeof second;
  const bool more =
      taken && RegEnumValueA(upgrade.get(), 1, second, &secondSize, nullptr, nullptr, nullptr, nullptr) == 0;
  if (more) RegDeleteValueA(upgrade.get(), value);
  upgrade.Reset();
  if (!more) REGDeleteTree(cardKey.get(), "UpgradeCVNSERIAL");
  cardKey.Reset();
  if (!taken) return FALSE;
  std::memset(name, 0, size);
  std::memcpy(name, data, strnlen(reinterpret_cast<const char*>(data), size - 1));
  return TRUE;
}

DWORD PortsPreInstall(HDEVINFO set, SP_DEVINFO_DATA* device, char* text, DWORD size) {
  DWORD card = 0;
  orb::registry::ScopedKey held;
  if (const DWORD e = CSInstallCard(set, device, &card, &held)) return e;
  const HKEY key = held.get();
  char stack[260] = {};
  if (!PortsImportUpgrade(card, stack, sizeof stack)) {
    DWORD number = 0;
    if (const DWORD e = CSDriverKeyNumber(set, device, &number)) return e;
    if (number > PORTS_MAX_NUMBER) {
      CSInstallerMessage(g_quiet, nullptr, PORTS_CAPTION,
                         "The COM port's number %u does not fit the names of its stack (at most %u).\rThe port is "
                         "not installed.",
                         static_cast<unsigned>(number), static_cast<unsigned>(PORTS_MAX_NUMBER));
      return CVN_ERROR_NAME_TOO_LONG;
    }
    std::snprintf(stack, sizeof stack, "SDM___CFGC_S%03X", static_cast<unsigned>(number));
    if (const DWORD e = PortsMakeStack(card, number, TRUE)) return e;
  }
  CSSetText(key, "StackName", stack);
  CFGC_CARD_DESC desc;
  PortsLoadAdapters(card, &desc);
  CSSetDword(key, "CardType", desc.TypeId);
  std::snprintf(text, size, "[%d] %s", static_cast<int>(card), desc.ModelName);
  return 0;
}

void PortsFriendlyName(HDEVINFO set, SP_DEVINFO_DATA* device, const char* text) {
  char port[64];
  if (CSDeviceText(set, device, DIREG_DEV, "PortName", port, sizeof port) != 0) return;
  const std::string name = std::string(text) + " (" + port + ")";
  CSSetFriendlyName(set, device, name.c_str());
}

DWORD PortsPreRemove(HDEVINFO set, SP_DEVINFO_DATA* device, PORTS_REMOVE* block) {
  std::memset(block, 0, sizeof *block);
  const orb::registry::ScopedKey held(SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ));
  if (!held) return GetLastError() ? GetLastError() : static_cast<DWORD>(ERROR_FILE_NOT_FOUND);
  const HKEY key = held.get();
  DWORD type = 0, size = sizeof block->VAVCardId;
  LONG e = RegQueryValueExA(key, "VAVCardId", nullptr, &type, reinterpret_cast<BYTE*>(&block->VAVCardId), &size);
  if (e == 0) {
    size = sizeof block->StackName - 1;
    e = RegQueryValueExA(key, "StackName", nullptr, &type, reinterpret_cast<BYTE*>(block->StackName), &size);
  }
  return static_cast<DWORD>(e);
}

void PortsPostRemove(const PORTS_REMOVE* block) {
  const CS_STORE_OPS* ops = CSStoreOps();
  GT4_HANDLE client = ops->Open();
  if (!client) return;
  char definition[CS_DEFINITION] = {};
  std::memcpy(definition, block->StackName, strnlen(block->StackName, CS_NAME - 1));
  if (ops->Request(client, block->VAVCardId, CS_READ_STACK, definition, sizeof definition, nullptr)) {
    definition[CS_DEFINITION - 1] = '\0';
    char token[CS_NAME];
    for (DWORD k = 0; STRGetDefToken(definition, k, token, sizeof token); ++k)
      ops->Request(client, block->VAVCardId, k == 0 ? CS_DELETE_STACK : CS_DELETE_PROFILE, token,
                   static_cast<DWORD>(std::strlen(token) + 1), nullptr);
  }
  ops->Close(client);
}

extern "C" DWORD CVNPortsCoInstall(DI_FUNCTION function, HDEVINFO set, SP_DEVINFO_DATA* device,
                                   COINSTALLER_CONTEXT_DATA* context) {
  const COIQuietScope quiet(g_quiet, set, device);
  switch (function) {
    case DIF_INSTALLDEVICE:
      return COIPasses<COI_TEXT>(
          context, [&](COI_TEXT* t) { return PortsPreInstall(set, device, t->Text, sizeof t->Text); },
          [&](COI_TEXT* t) { PortsFriendlyName(set, device, t->Text); });
    case DIF_REMOVE:
      return COIPasses<PORTS_REMOVE>(
          context, [&](PORTS_REMOVE* block) { return PortsPreRemove(set, device, block); },
          [](PORTS_REMOVE* block) { PortsPostRemove(block); });
    default:
      return 0;
  }
}
