#pragma once
// What /proc tells of another process: a field of its stat line, the CPU it
// has spent so far.
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace orb::bench {

// The fields of /proc/PID/stat, numbered as proc(5) numbers them (1 the
// pid, 2 the command, 3 the state...): fields[n]. Empty when it cannot be read.
inline std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command may hold spaces and parentheses: the fields after it start
  // past its last closing parenthesis.
  const size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  std::vector<std::string> fields{"", text.substr(0, open == 0 ? 0 : open - 1), text.substr(open, close + 1 - open)};
  std::istringstream rest(text.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// Field n of /proc/PID/stat (as StatFields numbers them); "" when there is none.
inline std::string StatField(pid_t pid, size_t n) {
  std::vector<std::string> fields = StatFields(pid);
  return n < fields.size() ? fields[n] : "";
}

// CPU seconds (user and system, in the system's ticks) a process has spent so far.
inline double CpuSecondsOf(pid_t pid) {
  const std::vector<std::string> fields = StatFields(pid);
  if (fields.size() <= 15) return 0;
  const double ticks = std::strtod(fields[14].c_str(), nullptr) + std::strtod(fields[15].c_str(), nullptr);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace orb::bench
