// GT4Scope's help: the program's help file and the help of its property
// sheets' controls. A sheet answers a right click with the help of the
// control clicked (WinHelp HELP_CONTEXTMENU with the sheet's table of
// control ids and help ids) and F1 with the help of the focused control
// (HELP_CONTEXTPOPUP with the control's context help id, which the dialog
// templates give the controls of the table).
#pragma once

#include "ui/windows.h"

namespace orb::analyzer {

// The help file of the running program (null outside AnalyzerMain).
const char* ProgramHelpFile();
void SetProgramHelpFile(const char* file);

// Help tables: pairs of control id and help id, ended by 0, 0.
extern const DWORD kPropertySheetHelp[];
extern const DWORD kOptionsSheetHelp[];

// WinHelp HELP_CONTEXT with the program's help file.
void ShowHelpContext(HWND owner, DWORD context);
// A right click on `window` (a control of a sheet or the sheet itself).
void ShowContextMenuHelp(HWND window, const DWORD* table);
// F1 in a sheet: the popup help of the focused control's context help id;
// `fallback` (nonzero) is shown with HELP_CONTEXT when it has none. True
// when help was asked for.
bool ShowControlHelp(HWND sheet, const HELPINFO* info, DWORD fallback);

}  // namespace orb::analyzer
