#include "testsupport/program.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport/eventually.h"

extern char** environ;

namespace orb::test {

bool Program::Start(const std::vector<std::string>& args, bool terminal) {
  int in[2], out[2], err[2];
  if (terminal ? openpty(&in[1], &in[0], nullptr, nullptr, nullptr) != 0 : pipe2(in, O_CLOEXEC) != 0) return false;
  if (terminal && (fcntl(in[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(in[1], F_SETFD, FD_CLOEXEC) != 0)) return false;
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  input_ = in[1];
  readers_.emplace_back(&Program::Gather, this, out[0], &out_);
  readers_.emplace_back(&Program::Gather, this, err[0], &err_);
  if (failed != 0) pid_ = -1;
  return failed == 0;
}

Program::~Program() {
  CloseInput();
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (std::thread& t : readers_) t.join();
}

bool Program::Write(const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = ::write(input_, bytes.data() + at, bytes.size() - at);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

void Program::CloseInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

std::string Program::Out() {
  std::lock_guard<std::mutex> g(lock_);
  return out_;
}

std::string Program::Err() {
  std::lock_guard<std::mutex> g(lock_);
  return err_;
}

int Program::Wait() {
  int status = 0;
  if (!Eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
  pid_ = -1;
  for (std::thread& t : readers_) t.join();
  readers_.clear();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Program::Stop() {
  if (pid_ > 0) kill(pid_, SIGTERM);
  return Wait();
}

void Program::Gather(int fd, std::string* into) {
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    std::lock_guard<std::mutex> g(lock_);
    into->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
}

int RunProgram(const std::vector<std::string>& args, std::string* out) {
  Program p;
  if (!p.Start(args)) return -1;
  p.CloseInput();
  int status = p.Wait();
  *out = p.Out() + p.Err();
  return status;
}

}  // namespace orb::test
