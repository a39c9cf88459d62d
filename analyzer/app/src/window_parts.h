// What the main window's sources share beside the window's class.
#pragma once

#include <string>

#include "win32/types.h"

namespace orb::analyzer::window {

// A text of the program's resource library ("" when it has none).
std::string Loaded(UINT id);
// The version the per-card files are written with.
WORD CardVersion();
// The program's file version (0 where unknown).
int ProgramMajor();
int ProgramMinor();

}  // namespace orb::analyzer::window
