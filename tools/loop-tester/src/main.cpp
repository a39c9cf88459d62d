// EchoBench.exe: the loop tester on the machine's display.
#include <cstdio>

#include "echobench/window.h"
#include "ui/display.h"
#include "win32/process.h"

int main() {
  if (!orb::ui::display::Start()) {
    std::fprintf(stderr, "EchoBench: no display\n");
    return 1;
  }
  int code = EchoBenchMain(GetCommandLineA(), SW_SHOWNORMAL);
  orb::ui::display::Stop();
  return code;
}
