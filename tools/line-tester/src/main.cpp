// PortProbe.exe: the line tester on the machine's display.
#include <cstdio>
#include <string>

#include "portprobe/portprobe.h"
#include "ui/display.h"
#include "ui/session.h"
#include "win32/module.h"
#include "win32/process.h"
#include "win32/usage.h"
#include "win32/version.h"

ORB_VERSION_RECORD(
    "FileVersionNumbers=1.16.0.0\n"
    "CompanyName=Corvane Corporation\n"
    "FileDescription=K410, K510, K511 Family Line Tester\n"
    "FileVersion=1.16\n"
    "OriginalFilename=PortProbe.exe\n"
    "LegalCopyright=Copyright \xA9 Corvane Corporation\n");

MonitorApp* CreateMonitorApp() { return new PortProbeApp; }

int main(int argc, char** argv) {
  // Its Windows switches (/x or -x) are its own; a --option is asked of it.
  constexpr const char* kUsage =
      "usage: PortProbe [ADAPTER] [/U] [/?]\n"
      "  the line tester: sends a test pattern on an adapter's port (needs a display); /U removes its\n"
      "  settings, /? shows its version\n";
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage); status >= 0) return status;
  if (!orb::ui::display::Start()) {
    std::fprintf(stderr, "PortProbe: no display\n");
    return 1;
  }
  // Its machine gone for good (not restarted in place), it says so and closes.
  orb::ui::CloseWithMachine("PortProbe");
  // The arguments, as the program's WinMain gets them: its own path is none.
  std::string arguments = orb::win32::WinMainCommandLine(GetCommandLineA());
  int code = MonitorMain(GetModuleHandleA(nullptr), nullptr, arguments.data(), SW_SHOWNORMAL);
  orb::ui::display::Stop();
  return code;
}
