// A program of the machine (the kernel host, say) run as a process of its
// own for the length of a test, its output kept in a file and read back.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orb::test {

class ProgramProcess {
 public:
  ProgramProcess() = default;
  // Ends the process: SIGTERM, then SIGKILL when it has not ended within 60 s.
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Starts `program` with `args` (argv[0] is the program), its standard
  // output and error written to `output`; false when it cannot be started.
  bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& output);
  // What the process has written so far.
  std::string Said() const;
  // Whether it has ended; its wait status in `status` then.
  bool Ended(int* status = nullptr);
  // Sends a signal (nothing once it has ended).
  void Signal(int signal);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  std::string output_;
};

// The default machine as `orb-kernel-host --default-machine --call-manager`
// installs it on the current machine root, the kernel host a process of its
// own. Start waits (up to 180 s) until its call manager has started and every
// child device of the default machine (a bearer device on cards 0 and 1, the
// modem device and eight COM ports on card 2) has ended its installation.
class InstalledMachine {
 public:
  bool Start(const std::string& hostProgram, const std::string& output);
  std::string Said() const { return host_.Said(); }

 private:
  ProgramProcess host_;
};

}  // namespace orb::test
