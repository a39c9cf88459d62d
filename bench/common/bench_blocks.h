#pragma once
// How often the threads of a process blocked: their voluntary context
// switches, each ended by a wake-up. Unlike a time, the count does not
// depend on the machine's load: it shows what an exchange between two
// processes costs in hand-offs from one thread to another. Beside it, how
// often their threads were taken off a core while they could still run
// (involuntary switches): on a shared core a hand-off counts as one or the
// other, depending on which thread the scheduler ran first.
#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace orb::bench {

struct Switches {
  double blocks = 0;     // voluntary: the thread waited
  double preempted = 0;  // involuntary: the thread could have run on
};

// The switches so far of the threads the process has now (those that ended
// are not counted).
inline Switches SwitchesOf(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  Switches sum;
  DIR* d = ::opendir(tasks.c_str());
  if (!d) return sum;
  constexpr char kVoluntary[] = "voluntary_ctxt_switches:", kInvoluntary[] = "nonvoluntary_ctxt_switches:";
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + e->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(kVoluntary, 0) == 0) sum.blocks += std::strtod(line.c_str() + sizeof kVoluntary - 1, nullptr);
      if (line.rfind(kInvoluntary, 0) == 0)
        sum.preempted += std::strtod(line.c_str() + sizeof kInvoluntary - 1, nullptr);
    }
  }
  ::closedir(d);
  return sum;
}

inline double Blocks(pid_t pid) { return SwitchesOf(pid).blocks; }

}  // namespace orb::bench
