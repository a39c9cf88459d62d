// What the page's Call Setup button calls until RASSetDialPlanRun replaces
// it. The page's code is the same in the static library and in
// CVNRASINST.DLL; only this choice differs: the static library calls the
// Call Setup linked with it (link/direct.cpp), the library loads DIALPLAN.DLL
// (link/library.cpp).
#pragma once

#include "rassetup/cvnrasinst.h"

extern const RAS_DIALPLAN_RUN kRasDialPlanRun;
