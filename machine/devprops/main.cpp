// orb-devprops: the machine's device properties, the property sheet of one
// device (devprops/devprops.h).
//
//   orb-devprops INSTANCE-ID
//
// Exit status 0 when the sheet was shown, 1 with the reason otherwise, 2 for
// a usage error.
#include <cstdio>

#include "devprops/devprops.h"
#include "win32/module.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: orb-devprops INSTANCE-ID\n");
    return 2;
  }
#if defined(ORB_DEVPROPS_CVNRASINST) && defined(ORB_DEVPROPS_CVNCOMINST)
  // The child devices' page providers of this build (an adapter's sheet
  // carries its children's pages), unless the module path names others.
  if (orb::win32::LocateModuleFile("CVNRASINST.DLL").empty())
    orb::win32::RegisterModuleFile("CVNRASINST.DLL", ORB_DEVPROPS_CVNRASINST);
  if (orb::win32::LocateModuleFile("CVNCOMINST.DLL").empty())
    orb::win32::RegisterModuleFile("CVNCOMINST.DLL", ORB_DEVPROPS_CVNCOMINST);
#endif
  return orb::devprops::ShowDeviceProperties(argv[1], stderr);
}
