// The default machine as `orb-kernel-host --default-machine --call-manager`
// installs it on the current machine root, the kernel host a process of its
// own for the length of a test, its output kept in a file.
#pragma once

#include <string>

#include "testsupport/program.h"

namespace orb::test {

// The kernel host program on the default machine (`--default-machine`, its
// output kept by `host`): true once it says that it runs (waited for up to
// 120 s); false when it ended first or never said so.
bool StartDefaultMachineHost(Program& host, const std::string& hostProgram);

// Start waits (up to 180 s) until its call manager has started and every
// child device of the default machine (a bearer device on cards 0 and 1, the
// modem device and eight COM ports on card 2) has ended its installation.
class InstalledMachine {
 public:
  bool Start(const std::string& hostProgram, const std::string& output);
  std::string Said() { return host_.Out(); }
  // The kernel host's process, to signal or stop it.
  Program& Host() { return host_; }

 private:
  Program host_;
};

}  // namespace orb::test
