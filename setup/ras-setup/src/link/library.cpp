// CVNRASINST.DLL reaches the Call Setup in DIALPLAN.DLL, which shows its
// dialog from its own resources (their ids are also this library's: 11001 is
// the Call Setup dialog there and the About box here).
#include <cstdio>

#include "callsetup/dialplan.h"
#include "link/dialplan_run.h"
#include "setuplib/dlg.h"
#include "win32/module.h"

namespace {

BOOL RunDialPlanLibrary(CALLSETUPINFO* info) {
  HMODULE library = LoadLibraryA("DIALPLAN.DLL");
  auto run = library != nullptr ? reinterpret_cast<RAS_DIALPLAN_RUN>(GetProcAddress(library, "DialPlanRun")) : nullptr;
  if (run == nullptr) {
    const DWORD error = GetLastError();
    if (library != nullptr) FreeLibrary(library);
    char text[512];
    std::snprintf(text, sizeof text, "DIALPLAN.DLL: %s", SYSErrorText(error));
    CSShowMessage(nullptr, RASCaption(info->Kind == CS_KIND_DM_RAS ? RAS_KIND_DM : RAS_KIND_ISDN), text,
                  MB_OK | MB_ICONSTOP);
    SetLastError(error);
    return FALSE;
  }
  const BOOL result = run(info);
  FreeLibrary(library);
  return result;
}

}  // namespace

const RAS_DIALPLAN_RUN kRasDialPlanRun = RunDialPlanLibrary;
