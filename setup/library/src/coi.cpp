#include "setuplib/coi.h"

BOOL COIIsQuiet(HDEVINFO set, SP_DEVINFO_DATA* device) {
  SP_DEVINSTALL_PARAMS_A params{};
  params.cbSize = sizeof params;
  return SetupDiGetDeviceInstallParamsA(set, device, &params) && (params.Flags & DI_QUIETINSTALL) != 0;
}
