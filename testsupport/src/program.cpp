#include "testsupport/program.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "testsupport/eventually.h"

extern char** environ;

namespace orb::test {

namespace {

// The test's environment less the names taken away or set anew, then those
// set anew.
std::vector<char*> Environment(const ProgramOptions& options) {
  std::vector<std::string> dropped = options.unset;
  for (const std::string& entry : options.set) dropped.push_back(entry.substr(0, entry.find('=')));
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool kept = true;
    for (const std::string& name : dropped)
      if (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=') kept = false;
    if (kept) env.push_back(*e);
  }
  for (const std::string& entry : options.set) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  return env;
}

// A file's whole text, "" when it cannot be read.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

bool Program::Start(const std::vector<std::string>& args, const ProgramOptions& options) {
  using Errors = ProgramOptions::Errors;
  const bool gather = options.outputFile.empty();
  outputFile_ = options.outputFile;
  int in[2], out[2] = {-1, -1}, err[2] = {-1, -1};
  if (options.terminal ? openpty(&in[1], &in[0], nullptr, nullptr, nullptr) != 0 : pipe2(in, O_CLOEXEC) != 0)
    return false;
  if (options.terminal && (fcntl(in[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(in[1], F_SETFD, FD_CLOEXEC) != 0))
    return false;
  if (gather && pipe2(out, O_CLOEXEC) != 0) return false;
  if (gather && options.errors == Errors::kApart && pipe2(err, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (gather) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (options.errors == Errors::kDiscarded) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else if (err[1] >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  } else {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env = Environment(options);
  int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  input_ = in[1];
  for (int* pipe : {out, err}) {
    if (pipe[1] < 0) continue;
    ::close(pipe[1]);
    readers_.emplace_back(&Program::Gather, this, pipe[0], pipe == out ? &out_ : &err_);
  }
  if (failed != 0) pid_ = -1;
  return failed == 0;
}

Program::~Program() {
  CloseInput();
  if (pid_ > 0 && !Ended()) {
    kill(pid_, SIGTERM);
    if (!Eventually([&] { return Ended(); })) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  JoinReaders();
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
  if (!outputFile_.empty()) return ReadFile(outputFile_);
  std::lock_guard<std::mutex> g(lock_);
  return out_;
}

std::string Program::Err() {
  std::lock_guard<std::mutex> g(lock_);
  return err_;
}

bool Program::Ended(int* status) {
  if (pid_ > 0 && !ended_) ended_ = waitpid(pid_, &status_, WNOHANG) == pid_;
  if (status != nullptr) *status = status_;
  return ended_;
}

int Program::Wait() {
  if (pid_ <= 0) return -1;
  if (!Eventually([&] { return Ended(); })) return -1;
  JoinReaders();
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

int Program::Stop() {
  Signal(SIGTERM);
  return Wait();
}

void Program::Signal(int signal) {
  if (pid_ > 0 && !Ended()) kill(pid_, signal);
}

std::string Program::State() {
  if (pid_ <= 0 || Ended()) return "ended";
  std::string state;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
    // The state follows the command's closing parenthesis in stat.
    const std::string stat = ReadFile(task.path() / "stat");
    const size_t close = stat.rfind(')');
    state += task.path().filename().string() + ":" + (close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?") +
             " in " + ReadFile(task.path() / "wchan") + "; ";
  }
  return state.empty() ? "unknown" : state;
}

void Program::JoinReaders() {
  for (std::thread& t : readers_) t.join();
  readers_.clear();
}

void Program::Gather(int fd, std::string* into) {
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    std::lock_guard<std::mutex> g(lock_);
    into->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
}

int RunProgram(const std::vector<std::string>& args, std::string* out, const ProgramOptions& options) {
  Program p;
  if (!p.Start(args, options)) return -1;
  p.CloseInput();
  int status = p.Wait();
  *out = p.Out() + p.Err();
  return status;
}

std::vector<std::string> CommandLine(const std::string& program, const std::string& words) {
  std::vector<std::string> args{program};
  std::istringstream in(words);
  for (std::string word; in >> word;) args.push_back(word);
  return args;
}

std::vector<std::string> ProgramList(const std::string& list) {
  std::vector<std::string> paths;
  std::istringstream in(list);
  for (std::string path; std::getline(in, path, '|');)
    if (!path.empty()) paths.push_back(path);
  return paths;
}

std::string ProgramName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace orb::test
