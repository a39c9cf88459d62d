// What the main window's sources share beside the window's class.
#pragma once

#include "win32/types.h"

namespace orb::analyzer::window {

// The version the per-card files are written with.
WORD CardVersion();
// The program's file version (0 where unknown).
int ProgramMajor();
int ProgramMinor();

}  // namespace orb::analyzer::window
