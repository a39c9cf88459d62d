// ModemVw.exe: the digital modem monitor on the machine's display.
#include <cstdio>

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
  int code = ModemViewMain(GetCommandLineA(), SW_SHOWNORMAL);
  orb::ui::display::Stop();
  return code;
}
