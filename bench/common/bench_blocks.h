#pragma once
// How often the threads of a process blocked: their voluntary context
// switches, each ended by a wake-up. Unlike a time, the count does not
// depend on the machine's load: it shows what an exchange between two
// processes costs in hand-offs from one thread to another.
#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace orb::bench {

// The blocks so far of the threads the process has now (those that ended
// are not counted).
inline double Blocks(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double sum = 0;
  DIR* d = ::opendir(tasks.c_str());
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + e->d_name + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sum += std::strtod(line.c_str() + 24, nullptr);
  }
  ::closedir(d);
  return sum;
}

}  // namespace orb::bench
