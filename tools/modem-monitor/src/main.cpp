// ModemVw.exe: the digital modem monitor on the machine's display.
#include <cstdio>
#include <string>

#include "modemview/frame.h"
#include "ui/display.h"
#include "ui/session.h"
#include "win32/process.h"
#include "win32/usage.h"
#include "win32/version.h"

ORB_VERSION_RECORD(
    "FileVersionNumbers=1.5.0.0\n"
    "CompanyName=Corvane Corporation\n"
    "FileDescription=K510, K511 Digital Modem Monitor\n"
    "FileVersion=1.05\n"
    "OriginalFilename=ModemVw.exe\n"
    "LegalCopyright=Copyright \xA9 Corvane Corporation\n");

int main(int argc, char** argv) {
  // Its Windows switches (/x or -x) are its own; a --option is asked of it.
  constexpr const char* kUsage =
      "usage: ModemVw [ADAPTER] [/U] [/?]\n"
      "  the digital modem monitor: the calls the call manager answered with the modems (needs a display);\n"
      "  /U removes its settings, /? shows its version\n";
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage); status >= 0) return status;
  if (!orb::ui::display::Start()) {
    std::fprintf(stderr, "ModemVw: no display\n");
    return 1;
  }
  // Its machine gone for good (not restarted in place), it says so and closes.
  orb::ui::CloseWithMachine("ModemVw");
  // The arguments, as the program's WinMain gets them: its own path is none.
  std::string arguments = orb::win32::WinMainCommandLine(GetCommandLineA());
  int code = ModemViewMain(arguments.data(), SW_SHOWNORMAL);
  orb::ui::display::Stop();
  return code;
}
