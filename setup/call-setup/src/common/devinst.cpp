#include "callsetup/devinst.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "callsetup/dialplan.h"
#include "ui/windows.h"
#include "win32/error.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

DWORD CSDeviceText(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD keyType, const char* name, char* out, DWORD size) {
  orb::registry::ScopedKey key(SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, keyType, KEY_READ));
  if (!key) return CVN_ERROR_KEY_DOES_NOT_EXIST;
  std::memset(out, 0, size);
  DWORD type = 0, got = size - 1;
  const LONG e = RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(out), &got);
  key.Reset();
  if (e != 0 || type != REG_SZ) {
    std::memset(out, 0, size);
    return CVN_ERROR_INVALID_VALUE;
  }
  out[size - 1] = '\0';
  return 0;
}

DWORD CSParentCard(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD* card) {
  char parent[260];
  if (const DWORD e = CSDeviceText(set, device, DIREG_DEV, "ParentDriver", parent, sizeof parent)) return e;
  SP_DEVINFO_DATA adapter{sizeof adapter, {}, 0, 0};
  HDEVINFO adapters = CSFindDevice(&adapter, nullptr, parent);
  if (adapters == reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE)) return CVN_ERROR_PARENT_NOT_FOUND;
  orb::registry::ScopedKey key(SetupDiOpenDevRegKey(adapters, &adapter, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ));
  DWORD value = 0;
  const bool read = key && orb::registry::QueryDword(key.get(), "MatchingCardId", &value) == ERROR_SUCCESS;
  key.Reset();
  SetupDiDestroyDeviceInfoList(adapters);
  // A card slot: 0 to 7 (the drivers refuse any other).
  if (!read || value >= CFG_SLOTS) return CVN_ERROR_INVALID_VALUE;
  *card = value;
  return 0;
}

DWORD CSDriverKeyNumber(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD* number) {
  char driver[260] = {};
  if (!SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(driver),
                                         sizeof driver, nullptr))
    return CVN_ERROR_DRIVER_KEY_NAME;
  const char* slash = std::strrchr(driver, '\\');
  *number = static_cast<DWORD>(std::strtoul(slash ? slash + 1 : driver, nullptr, 10));
  return 0;
}

DWORD CSInstallCard(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD* card, orb::registry::ScopedKey* driverKey) {
  if (const DWORD e = CSParentCard(set, device, card)) return e;
  // SetupDiOpenDevRegKey's INVALID_HANDLE_VALUE holds no key.
  *driverKey =
      orb::registry::ScopedKey(SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_ALL_ACCESS));
  if (!*driverKey) return CVN_ERROR_KEY_DOES_NOT_EXIST;
  CSSetDword(driverKey->get(), "VAVCardId", *card);
  return 0;
}

LONG CSSetDword(HKEY key, const char* name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG CSSetText(HKEY key, const char* name, const char* text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        static_cast<DWORD>(std::strlen(text) + 1));
}

BOOL CSSetFriendlyName(HDEVINFO set, SP_DEVINFO_DATA* device, const char* name) {
  return SetupDiSetDeviceRegistryPropertyA(set, device, SPDRP_FRIENDLYNAME, reinterpret_cast<const BYTE*>(name),
                                           static_cast<DWORD>(std::strlen(name) + 1));
}

BOOL CSOpenUpgrade(DWORD card, const char* name, orb::registry::ScopedKey* cardKey,
                   orb::registry::ScopedKey* upgrade) {
  const std::string path = "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters\\Card" + std::to_string(card);
  return cardKey->Open(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS) == 0 &&
         upgrade->Open(cardKey->get(), name, KEY_ALL_ACCESS) == 0;
}

void CSInstallerMessage(bool quiet, HWND owner, const char* caption, const char* format, ...) {
  if (quiet) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  CSShowMessage(owner, caption, text, MB_OK | MB_ICONSTOP);
}
