#include "testsupport/peer.h"

#include <dirent.h>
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

int OpenDescriptors(pid_t pid) {
  const std::string folder = pid == 0 ? "/proc/self/fd" : "/proc/" + std::to_string(pid) + "/fd";
  int n = 0;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return pid == 0 ? n - 1 : n;
}

}  // namespace orb::test
