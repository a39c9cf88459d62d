#include "testsupport/program_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "testsupport/eventually.h"

extern char** environ;

namespace orb::test {

bool ProgramProcess::Start(const std::string& program, const std::vector<std::string>& args,
                           const std::string& output) {
  output_ = output;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, program.c_str(), &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) pid_ = -1;
  return spawned == 0;
}

std::string ProgramProcess::Said() const {
  std::ifstream in(output_);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool ProgramProcess::Ended(int* status) {
  if (pid_ > 0 && !ended_) ended_ = waitpid(pid_, &status_, WNOHANG) == pid_;
  if (status != nullptr) *status = status_;
  return ended_;
}

void ProgramProcess::Signal(int signal) {
  if (pid_ > 0 && !Ended()) kill(pid_, signal);
}

ProgramProcess::~ProgramProcess() {
  if (pid_ <= 0 || Ended()) return;
  kill(pid_, SIGTERM);
  if (!Eventually([&] { return Ended(); })) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
}

bool InstalledMachine::Start(const std::string& hostProgram, const std::string& output) {
  if (!host_.Start(hostProgram, {hostProgram, "--default-machine", "--call-manager"}, output)) return false;
  return Eventually(
      [&] {
        std::istringstream lines(host_.Said());
        size_t ended = 0;
        bool started = false;
        for (std::string line; std::getline(lines, line);) {
          started = started || line.find("kernel host: call manager: CvnTrunk started") != std::string::npos;
          if (line.rfind("kernel host: adapter ", 0) == 0 &&
              (line.find(" started with ") != std::string::npos || line.find(" not installed ") != std::string::npos))
            ++ended;
        }
        return started && ended == 11;
      },
      std::chrono::seconds(180));
}

}  // namespace orb::test
