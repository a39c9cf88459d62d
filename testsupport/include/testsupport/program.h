// A program of the machine run by a test as a user runs it: its standard
// input a pipe (or a pseudo-terminal), what it writes on its standard output
// and error gathered by threads (or kept in a file), its end waited for with
// a bound. A program still running when the object goes is asked to end
// (SIGTERM) and killed when it has not ended within 60 s.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orb::test {

struct ProgramOptions {
  // Standard input a pseudo-terminal instead of a pipe.
  bool terminal = false;
  // Where standard error goes: gathered apart (Err), into the output in the
  // order written (as 2>&1), or nowhere.
  enum class Errors { kApart, kWithOutput, kDiscarded } errors = Errors::kApart;
  // Environment variables the program does not get.
  std::vector<std::string> unset;
  // Environment variables the program gets besides the test's, "NAME=VALUE"
  // each (in place of the test's own value of NAME).
  std::vector<std::string> set;
  // Output and errors written to this file (created or emptied) instead of
  // gathered, for a program that runs in the background of a test; Out reads
  // the file.
  std::string outputFile;
};

// A program's output and errors as one stream in the order written.
inline const ProgramOptions kErrorsWithOutput{.errors = ProgramOptions::Errors::kWithOutput};

class Program {
 public:
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();
  // args[0] is the program's path. False when it cannot be started.
  bool Start(const std::vector<std::string>& args, const ProgramOptions& options = {});
  bool Write(const std::string& bytes);
  void CloseInput();
  // What it wrote so far on its standard output (all it wrote with
  // kWithOutput or an output file), and on its standard error.
  std::string Out();
  std::string Err();
  // The exit status (128 + the signal when a signal ended it), -1 when the
  // program does not end within the common bound; once it ended, all it
  // wrote has been gathered.
  int Wait();
  // Asks the program to end (SIGTERM) and waits for it, as Wait.
  int Stop();
  // Whether it has ended, without waiting; its wait status in `status` then.
  bool Ended(int* status = nullptr);
  // Sends a signal (nothing once it has ended).
  void Signal(int signal);
  // What a program that has not ended is doing, for a failure message: each
  // thread's scheduling state (R running, S sleeping, D waiting on a device
  // or the disk, T stopped...) and the kernel function it waits in; "ended"
  // once it has ended.
  std::string State();
  pid_t pid() const { return pid_; }

 private:
  void Gather(int fd, std::string* into);
  void JoinReaders();
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  int input_ = -1;
  std::string outputFile_;
  std::mutex lock_;
  std::string out_, err_;
  std::vector<std::thread> readers_;
};

// Runs the program to its end with nothing on its standard input: its exit
// status (as Wait) and, in `out`, its standard output then its standard error
// (as the options put them).
int RunProgram(const std::vector<std::string>& args, std::string* out, const ProgramOptions& options = {});

// The program and its arguments, given as words separated by blanks.
std::vector<std::string> CommandLine(const std::string& program, const std::string& words);

// The programs' paths a build hands a test as one text, separated by '|'.
std::vector<std::string> ProgramList(const std::string& list);

// A program's file name, without its folders.
std::string ProgramName(const std::string& path);

// A file of /proc, whole ("" when it cannot be read). A process may end while
// its files are read: what was read by then is answered, and nothing throws
// (a stream would throw on the read's ESRCH).
std::string ReadProcFile(const std::string& path);

}  // namespace orb::test
