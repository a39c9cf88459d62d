// A child device told that its stack changed, by the Call Setup's Apply and
// by the RAS page's.
#include <strings.h>

#include "agenda/store.h"
#include "callsetup/dialplan.h"
#include "win32/error.h"

namespace {

CS_PROPCHANGE_ROUTINE g_propertyChange = nullptr;

}  // namespace

HDEVINFO CSFindDevice(SP_DEVINFO_DATA* data, const char* enumerator, const char* driverKey) {
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, enumerator, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  // Until the machine tells which devices are present, every registered
  // device is looked at.
  if (set == reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE) && GetLastError() == ERROR_NOT_SUPPORTED)
    set = SetupDiGetClassDevsA(nullptr, enumerator, nullptr, DIGCF_ALLCLASSES);
  if (set == reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE)) return set;
  SP_DEVINFO_DATA device{sizeof device, {}, 0, 0};
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    char key[260] = {};
    if (!SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(key),
                                           sizeof key, nullptr))
      continue;
    if (strcasecmp(key, driverKey) == 0) {
      *data = device;
      return set;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  SetLastError(ERROR_NO_SUCH_DEVINST);
  return reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE);
}

void CSSetPropertyChangeRoutine(CS_PROPCHANGE_ROUTINE routine) { g_propertyChange = routine; }

BOOL CSPropertyChange(const char* driverKey) {
  SP_DEVINFO_DATA device{sizeof device, {}, 0, 0};
  HDEVINFO set = CSFindDevice(&device, CFG_CHILD_ENUMERATOR, driverKey);
  if (set == reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE)) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
  }
  BOOL ok = FALSE;
  if (g_propertyChange != nullptr) {
    ok = g_propertyChange(set, &device);
  } else {
    SP_DEVINSTALL_PARAMS_A params{};
    params.cbSize = sizeof params;
    if (SetupDiGetDeviceInstallParamsA(set, &device, &params)) {
      // A property change already pending is sent by whoever set it.
      ok = (params.FlagsEx & DI_FLAGSEX_PROPCHANGE_PENDING) != 0;
      if (!ok) {
        SP_PROPCHANGE_PARAMS change{{sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, DICS_PROPCHANGE,
                                    DICS_FLAG_GLOBAL, 0};
        ok = SetupDiSetClassInstallParamsA(set, &device, &change.ClassInstallHeader, sizeof change) &&
             SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set, &device);
      }
    }
  }
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  SetupDiDestroyDeviceInfoList(set);
  SetLastError(error);
  return ok;
}
