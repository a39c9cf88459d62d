// GT4Scope.exe: the line analyzer on the machine's display.
//
//   GT4Scope [ADAPTER] [FILE] [-edit] [-stat[:MS]] [-buffer:BYTES] [-register] [-uninstall]
#include <cstdio>

#include "app/analyzer_window.h"
#include "ui/display.h"
#include "ui/session.h"
#include "win32/process.h"
#include "win32/usage.h"
#include "win32/version.h"

// The settings key and the per-card files carry the major version.
ORB_VERSION_RECORD(
    "FileVersionNumbers=6.24.0.0\n"
    "FileVersion=6.24\n"
    "CompanyName=Corvane\n"
    "FileDescription=OrbScope line analyzer\n"
    "OriginalFileName=GT4Scope.exe\n"
    "ProductName=OrbScope\n");

int main(int argc, char** argv) {
  // Its Windows switches (/x or -x) are its own; a --option is asked of it.
  constexpr const char* kUsage =
      "usage: GT4Scope [ADAPTER] [FILE.olf | FILE.txt] [-edit] [-stat[:MS]] [-buffer:BYTES] [-u]\n"
      "  the line analyzer OrbScope (needs a display): captures from the adapter's lines and shows each\n"
      "  frame decoded, or shows a saved capture; -u removes its settings\n";
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage); status >= 0) return status;
  if (!orb::ui::display::Start()) {
    std::fprintf(stderr, "GT4Scope: no display\n");
    return 1;
  }
  // Its machine gone for good (not restarted in place), it says so and closes.
  orb::ui::CloseWithMachine("GT4Scope");
  // The command line without the program's name, as the program's entry
  // gets it.
  const char* p = orb::win32::WinMainCommandLine(GetCommandLineA());
  int code = orb::analyzer::AnalyzerMain(nullptr, p, SW_SHOWNORMAL);
  orb::ui::display::Stop();
  return code;
}
