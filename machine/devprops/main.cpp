// orb-devprops: the machine's device properties, the property sheet of one
// device (devprops/devprops.h).
//
//   orb-devprops INSTANCE-ID
//
// Exit status 0 when the sheet was shown, 1 with the reason otherwise, 2 for
// a usage error.
#include <cstdio>

#include "devprops/devprops.h"
#include "ui/session.h"
#include "win32/usage.h"

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: orb-devprops INSTANCE-ID\n"
      "  shows the property sheet of the machine's device INSTANCE-ID (needs a display)\n";
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage); status >= 0) return status;
  if (argc != 2 || argv[1][0] == '\0') return orb::win32::RefuseUsage(kUsage);
  // Its machine gone for good (not restarted in place), it says so and closes.
  orb::ui::CloseWithMachine("orb-devprops");
  return orb::devprops::ShowDeviceProperties(argv[1], stderr);
}
