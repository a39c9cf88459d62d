// orb-control: the machine's control panel for one applet library. It
// loads the library and runs its "CPlApplet" entry as the control panel
// does: init, count, inquire, select and double-click on the chosen applet,
// stop, exit.
//
//   orb-control LIBRARY [APPLET]
//
// LIBRARY is a Windows module name ("ORBSET.CPL") found by the module
// loader, or a host path. An applet that ends as it should (its answer to
// the double-click 0 or IDOK) or that the user cancelled (ERROR_CANCELLED)
// says nothing; one that could not open (ERROR_DLL_INIT_FAILED) or failed
// is told in words with exit status 1: the adapter setup open in another
// program names that program. A library that cannot be run is reported with
// the system's error text and exit status 1.
//
// An applet run while the machine runs belongs to that machine: when its
// kernel host ends, the control panel says so and closes with the applet's
// windows instead of outliving it.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/setup_lock.h"
#include "setuplib/dlg.h"
#include "setuplib/sys.h"
#include "ui/session.h"
#include "win32/error.h"
#include "win32/module.h"
#include "win32/usage.h"

namespace {

constexpr const char* kUsage =
    "usage: orb-control LIBRARY [APPLET]\n"
    "  runs a control-panel applet library (ORBSET.CPL, the adapter setup) as the control panel does\n";

int Usage() { return orb::win32::RefuseUsage(kUsage); }

constexpr DWORD kOk = 1;  // IDOK: the applet's dialog ended with OK

bool IsAdapterSetup(const char* library) {
  const char* name = std::strrchr(library, '/');
  name = name != nullptr ? name + 1 : library;
  return strcasecmp(name, "ORBSET.CPL") == 0;
}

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
  // The machine the applet belongs to gone, nothing it shows can be carried
  // out any more.
  orb::ui::CloseWithMachine(std::string("orb-control: ") + argv[1]);
  if (!SYSRunApplet(nullptr, argv[1], applet)) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, "orb-control: %s: %s\n", argv[1], SYSErrorText(error));
    return 1;
  }
  const DWORD answer = GetLastError();
  if (answer == 0 || answer == kOk || answer == ERROR_CANCELLED) return 0;
  if (answer == ERROR_DLL_INIT_FAILED) {
    // The adapter setup does not open while another program has it open.
    const std::string holder = IsAdapterSetup(argv[1]) ? orb::host::SetupLockHolder() : "";
    if (!holder.empty())
      std::fprintf(stderr, "orb-control: %s: the adapter setup is already open in %s\n", argv[1], holder.c_str());
    else
      std::fprintf(stderr, "orb-control: %s: applet %u could not open: %s\n", argv[1], static_cast<unsigned>(applet),
                   orb::win32::ErrorText(answer).c_str());
    return 1;
  }
  std::fprintf(stderr, "orb-control: %s: applet %u failed: %s\n", argv[1], static_cast<unsigned>(applet),
               orb::win32::ErrorText(answer).c_str());
  return 1;
}
