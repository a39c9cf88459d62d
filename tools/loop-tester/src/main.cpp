// EchoBench.exe: the loop tester on the machine's display.
#include <cstdio>

#include "echobench/window.h"
#include "ui/display.h"
#include "ui/session.h"
#include "win32/process.h"
#include "win32/usage.h"

int main(int argc, char** argv) {
  // Its Windows switches (/x or -x) are its own; a --option is asked of it.
  constexpr const char* kUsage =
      "usage: EchoBench [/c:ADAPTER] [/U]\n"
      "  the loop tester: sends frames over a call or a loop and counts them back (needs a display);\n"
      "  /U removes its settings\n";
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage); status >= 0) return status;
  if (!orb::ui::display::Start()) {
    std::fprintf(stderr, "EchoBench: no display\n");
    return 1;
  }
  // Its machine gone for good (not restarted in place), it says so and closes.
  orb::ui::CloseWithMachine("EchoBench");
  int code = EchoBenchMain(GetCommandLineA(), SW_SHOWNORMAL);
  orb::ui::display::Stop();
  return code;
}
