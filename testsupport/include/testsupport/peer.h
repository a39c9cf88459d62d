// Two-process tests: the test binary starts itself again as a peer process
// whose role is named by an environment variable.
#pragma once

#include <sys/types.h>

#include <string>

namespace orb::test {

// Starts this test binary again with the environment of this process plus
// variable=part; returns the peer's process id, or -1.
pid_t StartSelfAsPeer(const char* variable, const std::string& part);

// The descriptors the process has open now (with pid 0, this process's own,
// without the one that lists them).
int OpenDescriptors(pid_t pid = 0);

}  // namespace orb::test
