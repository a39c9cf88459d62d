// Why the registry could not be used, for a caller that must say so.
#pragma once

#include <string>

namespace orb::registry {

// Why the database was not used by this thread's last registry call that
// failed with ERROR_REGISTRY_IO_FAILED for it: its path, what was being done
// and SQLite's words ("damaged: ..." when damage was found); empty when it
// was opened.
std::string OpenFailure();

}  // namespace orb::registry
