// ModemVw.exe: the digital modem monitor on the machine's display.
#include <cstdio>
#include <string>

#include "modemview/frame.h"
#include "ui/display.h"
#include "win32/process.h"
#include "win32/version.h"

ORB_VERSION_RECORD(
    "FileVersionNumbers=1.5.0.0\n"
    "CompanyName=Corvane Corporation\n"
    "FileDescription=K510, K511 Digital Modem Monitor\n"
    "FileVersion=1.05\n"
    "OriginalFilename=ModemVw.exe\n"
    "LegalCopyright=Copyright \xA9 Corvane Corporation\n");

int main() {
  if (!orb::ui::display::Start()) {
    std::fprintf(stderr, "ModemVw: no display\n");
    return 1;
  }
  // The arguments, as the program's WinMain gets them: its own path is none.
  std::string arguments = orb::win32::WinMainCommandLine(GetCommandLineA());
  int code = ModemViewMain(arguments.data(), SW_SHOWNORMAL);
  orb::ui::display::Stop();
  return code;
}
