// orb-devprops: the machine's device properties, the property sheet of one
// device (devprops/devprops.h).
//
//   orb-devprops INSTANCE-ID
//
// Exit status 0 when the sheet was shown, 1 with the reason otherwise, 2 for
// a usage error.
#include <cstdio>

#include "devprops/devprops.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: orb-devprops INSTANCE-ID\n");
    return 2;
  }
  return orb::devprops::ShowDeviceProperties(argv[1], stderr);
}
