#include "views/help.h"

#include "ui/user.h"
#include "ui/winconst.h"

namespace orb::analyzer {

namespace {
const char* g_helpFile = nullptr;
}  // namespace

const char* ProgramHelpFile() { return g_helpFile; }
void SetProgramHelpFile(const char* file) { g_helpFile = file; }

const DWORD kPropertySheetHelp[] = {
    6027, 0x81990403, 6029, 0x81990405, 6025, 0x81990401, 6022, 0x819103FE, 6040, 0x81910410,
    6047, 0x81910417, 6021, 0x819103FD, 6041, 0x81910411, 6063, 0x81950427, 6062, 0x81950426,
    6085, 0x8FB017C5, 6084, 0x8FB017C4, 0,    0,
};

const DWORD kOptionsSheetHelp[] = {
    6060, 0x81970424, 6054, 0x8197041E, 6058, 0x81970422, 6051, 0x8197041B, 0, 0,
};

void ShowHelpContext(HWND owner, DWORD context) { WinHelpA(owner, g_helpFile, HELP_CONTEXT, context); }

void ShowContextMenuHelp(HWND window, const DWORD* table) {
  WinHelpA(window, g_helpFile, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(table));
}

bool ShowControlHelp(HWND sheet, const HELPINFO* info, DWORD fallback) {
  if (!info || info->iContextType != HELPINFO_WINDOW) return false;
  if (info->dwContextId == 0 && fallback) {
    WinHelpA(sheet, g_helpFile, HELP_CONTEXT, fallback);
  } else {
    WinHelpA(static_cast<HWND>(info->hItemHandle), g_helpFile, HELP_CONTEXTPOPUP, info->dwContextId);
  }
  return true;
}

}  // namespace orb::analyzer
