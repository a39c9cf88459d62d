// A program of the machine run by a test as a user runs it: its standard
// input a pipe (or a pseudo-terminal), what it writes on its standard output
// and error gathered by two threads, its exit status waited for with a
// bound. A program still running when the object goes is killed.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orb::test {

class Program {
 public:
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();
  // args[0] is the program's path. Standard input is a pipe, or with
  // `terminal` a pseudo-terminal. False when it cannot be started.
  bool Start(const std::vector<std::string>& args, bool terminal = false);
  bool Write(const std::string& bytes);
  void CloseInput();
  std::string Out();
  std::string Err();
  // The exit status (128 + the signal when a signal ended it), -1 when the
  // program does not end within the common bound; once it ended, all it
  // wrote has been gathered.
  int Wait();
  // Asks the program to end (SIGTERM) and waits for it, as Wait.
  int Stop();

 private:
  void Gather(int fd, std::string* into);
  pid_t pid_ = -1;
  int input_ = -1;
  std::mutex lock_;
  std::string out_, err_;
  std::vector<std::thread> readers_;
};

// Runs the program to its end with nothing on its standard input: its exit
// status (as Wait) and, in `out`, its standard output then its standard error.
int RunProgram(const std::vector<std::string>& args, std::string* out);

}  // namespace orb::test
