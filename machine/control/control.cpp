// orb-control: the machine's control panel for one applet library. It
// loads the library and runs its "CPlApplet" entry as the control panel
// does: init, count, inquire, select and double-click on the chosen applet,
// stop, exit.
//
//   orb-control LIBRARY [APPLET]
//
// LIBRARY is a Windows module name ("ORBSET.CPL") found by the module
// loader, or a host path. The applet's answer to the double-click is
// printed; a library that cannot be run is reported with the system's error
// text and exit status 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "setuplib/dlg.h"
#include "setuplib/sys.h"
#include "win32/error.h"
#include "win32/module.h"
#include "win32/usage.h"

namespace {

constexpr const char* kUsage =
    "usage: orb-control LIBRARY [APPLET]\n"
    "  runs a control-panel applet library (ORBSET.CPL, the adapter setup) as the control panel does\n";

int Usage() { return orb::win32::RefuseUsage(kUsage); }

}  // namespace

int main(int argc, char** argv) {
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage); status >= 0) return status;
  if (argc < 2 || argc > 3) return Usage();
  DWORD applet = 0;
  if (argc == 3) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || n > 0xFFFF) return Usage();
    applet = static_cast<DWORD>(n);
  }
#ifdef ORB_CONTROL_ORBSET
  // The adapter setup's applet of this build, unless the module path names another.
  if (orb::win32::LocateModuleFile("ORBSET.CPL").empty())
    orb::win32::RegisterModuleFile("ORBSET.CPL", ORB_CONTROL_ORBSET);
#endif
#ifdef ORB_CONTROL_DIALPLAN
  // The Call Setup's library, which ORBSET loads by name.
  if (orb::win32::LocateModuleFile("DIALPLAN.DLL").empty())
    orb::win32::RegisterModuleFile("DIALPLAN.DLL", ORB_CONTROL_DIALPLAN);
#endif
  if (!SYSRunApplet(nullptr, argv[1], applet)) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, "orb-control: %s: %s\n", argv[1], SYSErrorText(error));
    return 1;
  }
  std::printf("orb-control: %s: applet %u answered %u\n", argv[1], static_cast<unsigned>(applet),
              static_cast<unsigned>(GetLastError()));
  return 0;
}
