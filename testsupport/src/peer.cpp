#include "testsupport/peer.h"

#include <spawn.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace orb::test {

pid_t StartSelfAsPeer(const char* variable, const std::string& part) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(variable) + "=" + part);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

}  // namespace orb::test
