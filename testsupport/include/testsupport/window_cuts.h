// What a user would see cut in a window: for the tests that look at the
// system's windows as their user sees them (the desktop test's inspector
// in a running program, the tests that keep a window's picture).
#pragma once

#include <string>
#include <vector>

#include "ui/types.h"

namespace orb::test {

// What is cut in a top-level window, a line each naming the control and
// why; none when nothing is: the window past the screen's edges, a visible
// control outside its parent's client area, a text wider or taller than its
// control shows it, or shown with a "?" for a character its font lacks.
std::vector<std::string> WhatIsCut(HWND top);

// The text of a tab control's tab.
std::string TabText(HWND tabs, int index);

}  // namespace orb::test
