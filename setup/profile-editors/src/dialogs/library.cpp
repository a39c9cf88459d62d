// The library's entry and version.
#include "library.h"

#include "life.h"

#include "setuplib/dlg.h"
#include "setuplib/swr.h"
#include "stkforms/stkforms.h"
#include "ui/commctrl.h"
#include "ui/resources.h"
#include "win32/module.h"

void PRFSetModule(HINSTANCE module) { stkforms::dialogs::SetEditorsModule(module); }

BOOL PRFLibraryEntry(HINSTANCE instance, DWORD reason) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Every template and text comes from the library's own module.
    DLGSetModule(instance);
    PRFSetModule(instance);
    InitCommonControls();
  }
  return TRUE;
}

extern "C" DWORD PRFGetVersion() {
  char path[MAX_PATH] = "";
  const HINSTANCE self = orb::rc::InstanceOf(reinterpret_cast<const void*>(&PRFGetVersion));
  if (GetModuleFileNameA(reinterpret_cast<HMODULE>(self), path, sizeof path) == 0) return 0;
  VERSION_INFO_REC info{};
  if (!VERReadFileInfo(path, &info)) return 0;
  return info.fixed.dwFileVersionMS;
}
