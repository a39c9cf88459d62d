// The emulated machine's root folder.
//
// One folder holds a whole machine: its registry database, drives, system,
// drivers and install directories, event log and sockets. It is chosen by the
// environment variable ORB_MACHINE_ROOT; without it the default is
// $XDG_STATE_HOME/orbhost/machine (or ~/.local/state/orbhost/machine).
#pragma once

#include <string>

namespace orb::machine {

inline constexpr const char* kRootVariable = "ORB_MACHINE_ROOT";

// The root folder (absolute, without a trailing slash). Read from the
// environment each time, so a test may point it at a fresh folder.
std::string Root();

// Closes this process's databases of a machine root it no longer uses (a
// test's root about to be removed): its registry, event log and file
// attributes. A database still in use closes once its user is done; a later
// use of that root opens it again.
void CloseRoot(const std::string& root);

}  // namespace orb::machine
