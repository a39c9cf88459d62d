// GT4Scope.exe: the line analyzer on the machine's display.
//
//   GT4Scope [ADAPTER] [FILE] [-edit] [-stat[:MS]] [-buffer:BYTES] [-register] [-uninstall]
#include <cstdio>

#include "app/analyzer_window.h"
#include "ui/display.h"
#include "win32/process.h"
#include "win32/version.h"

// The settings key and the per-card files carry the major version.
ORB_VERSION_RECORD(
    "FileVersionNumbers=6.24.0.0\n"
    "FileVersion=6.24\n"
    "CompanyName=Corvane\n"
    "FileDescription=OrbScope line analyzer\n"
    "OriginalFileName=GT4Scope.exe\n"
    "ProductName=OrbScope\n");

int main() {
  if (!orb::ui::display::Start()) {
    std::fprintf(stderr, "GT4Scope: no display\n");
    return 1;
  }
  // The command line without the program's name, as the program's entry
  // gets it.
  const char* p = orb::win32::WinMainCommandLine(GetCommandLineA());
  int code = orb::analyzer::AnalyzerMain(nullptr, p, SW_SHOWNORMAL);
  orb::ui::display::Stop();
  return code;
}
