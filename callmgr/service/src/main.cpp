// CVNTRUNK.EXE, the call manager service.
#include "cvntrunk/frame.h"
#include "win32/usage.h"

int main(int argc, char** argv) {
  // Its Windows switches (-x) are its own; a --option is asked of it.
  constexpr const char* kUsage =
      "usage: CVNTRUNK [-m] [-on | -off] [-dbg [FILE]]\n"
      "  the call manager, run as the machine's service CvnTrunk (-m: on a console instead);\n"
      "  -on, -off: tracing; -dbg: tracing into FILE\n";
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage); status >= 0) return status;
  return cvntrunk::TrunkMain(argc, argv);
}
