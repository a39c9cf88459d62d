#include "views/help.h"

#include "analyzerres/resource.h"
#include "ui/user.h"
#include "ui/winconst.h"

namespace orb::analyzer {

namespace {
const char* g_helpFile = nullptr;
}  // namespace

const char* ProgramHelpFile() { return g_helpFile; }
void SetProgramHelpFile(const char* file) { g_helpFile = file; }

const DWORD kPropertySheetHelp[] = {
    IDC_CAPTURE_ASCII, 0x81990403,
    IDC_CAPTURE_EBCDIC, 0x81990405,
    IDC_CAPTURE_BYTES, 0x81990401,
    IDC_COLOUR_BACK, 0x819103FE,
    IDC_COLOUR_FONT, 0x81910410,
    IDC_COLOUR_RECEIVED, 0x81910417,
    IDC_COLOUR_SENT, 0x819103FD,
    IDC_COLOUR_SAMPLE, 0x81910411,
    IDC_COLOUR_DS1_BACK, 0x81950427,
    IDC_COLOUR_DS1_TEXT, 0x81950426,
    IDC_COLOUR_RS232_BACK, 0x8FB017C5,
    IDC_COLOUR_RS232_TEXT, 0x8FB017C4,
    0, 0,
};

const DWORD kOptionsSheetHelp[] = {
    IDC_BUFFER_DEFAULTS, 0x81970424,
    IDC_BUFFER_DROP_OLDEST, 0x8197041E,
    IDC_BUFFER_SIZE, 0x81970422,
    IDC_BUFFER_KEEP_FIRST, 0x8197041B,
    0, 0,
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
