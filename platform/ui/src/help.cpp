// WinHelp. The help files of the programs are not delivered with this
// system and there is no help viewer: each request is kept (for the caller
// and its tests), written to the machine's event log, and the user is told
// in a message box.
#include <cstring>
#include <string>

#include "internal.h"
#include "win32/eventlog.h"

namespace orb::ui {

namespace {

std::string CommandName(UINT cmd) {
  switch (cmd) {
    case HELP_CONTEXT: return "HELP_CONTEXT";
    case HELP_QUIT: return "HELP_QUIT";
    case HELP_INDEX: return "HELP_INDEX";
    case HELP_HELPONHELP: return "HELP_HELPONHELP";
    case HELP_CONTEXTPOPUP: return "HELP_CONTEXTPOPUP";
    case HELP_FINDER: return "HELP_FINDER";
    case HELP_WM_HELP: return "HELP_WM_HELP";
    case HELP_CONTEXTMENU: return "HELP_CONTEXTMENU";
    default: return "command " + std::to_string(cmd);
  }
}

// The source's message file, as the help program's installation registers
// it (again at each request: the machine may be another since the last one):
// entry 1 is a request that found no help file.
void RegisterHelpSource() {
  orb::eventlog::RegisterMessageTable("winhlp32.exe",
                                      {{1, "Help was asked for with %2 (%3), but the help file %1 is not installed."}});
  orb::eventlog::RegisterSource("WinHelp", "Application", "%SystemRoot%\\winhlp32.exe");
}

void LogRequest(const std::string& file, UINT cmd, ULONG_PTR data) {
  RegisterHelpSource();
  HANDLE log = RegisterEventSourceA(nullptr, "WinHelp");
  if (!log) return;
  std::string command = CommandName(cmd), value = std::to_string(data);
  LPCSTR strings[] = {file.c_str(), command.c_str(), value.c_str()};
  ReportEventA(log, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 3, 0, strings, nullptr);
  DeregisterEventSource(log);
}

}  // namespace

}  // namespace orb::ui

using namespace orb::ui;

extern "C" BOOL WinHelpA(HWND hwnd, LPCSTR file, UINT cmd, ULONG_PTR data) {
  std::string name = file ? std::string(file, strnlen(file, MAX_PATH)) : std::string();
  {
    Lock l(Mx());
    Input().lastHelp = HelpRequest{hwnd, name, cmd, data};
    ++Input().helpCalls;
  }
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Closing the help of a window: there is nothing to close.
  if (cmd == HELP_QUIT) return TRUE;
  LogRequest(name, cmd, data);
  // A long name is cut so that the box stays readable; a window name after
  // ">" is not part of the file.
  std::string shown = name.substr(0, name.find('>'));
  if (shown.size() > 60) shown = "..." + shown.substr(shown.size() - 57);
  std::string text = "Help is not available.\n\nThe help file \"" + shown + "\" is not installed on this system.";
  HWND owner = hwnd && IsWindow(hwnd) ? GetAncestor(hwnd, GA_ROOT) : nullptr;
  MessageBoxA(owner, text.c_str(), "Help", MB_OK | MB_ICONINFORMATION);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}
