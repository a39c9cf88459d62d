// The call manager on the machine the kernel host program runs: its
// installation as the product's installer leaves it, and its start.
#pragma once

#include <cstdio>

namespace orb::host {

// Once the machine runs: when an installed card has digital modems, gives
// the call manager what its installation gives it where it is missing (the
// program CVNTRUNK.EXE in the install directory, the demand-start service
// CvnTrunk registered with the service manager, its Parameters key and its
// listening stack on the cards it serves) and starts the service. Waits
// (bounded) for the boards to be configured first. Says what it did on
// `report`; false when the call manager does not run for a card with modems.
// `program` is the host file the machine's CVNTRUNK.EXE stands for ("" when
// not built).
bool StartCallManager(const char* program, std::FILE* report);

}  // namespace orb::host
