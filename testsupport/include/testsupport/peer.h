// Two-process tests: the test binary starts itself again as a peer process
// whose role is named by an environment variable.
#pragma once

#include <sys/types.h>

#include <string>

namespace orb::test {

// Starts this test binary again with the environment of this process plus
// variable=part; returns the peer's process id, or -1.
pid_t StartSelfAsPeer(const char* variable, const std::string& part);

}  // namespace orb::test
