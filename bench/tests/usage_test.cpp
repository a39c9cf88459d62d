// Every benchmark program, and the machine's idle scripts, take their
// command line before they start anything: --help prints the usage once on
// standard output with status 0, an argument they do not take is refused
// with the usage on standard error and status 2. Neither starts a machine,
// a run pinned to some cores or anything else that makes a file: nothing
// is made in the temporary folder (where machine roots and scratch folders
// go) while the program runs, not even for a moment.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/machine_root.h"  // TempDir
#include "testsupport/program.h"

namespace {

std::vector<std::string> Programs() { return orb::test::ProgramList(ORB_BENCH_PROGRAMS); }

std::string NameOf(const std::string& path) { return orb::test::ProgramName(path); }

// The names made in a folder (directly in it) while it is watched.
class Made {
 public:
  explicit Made(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    watching_ = fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
  }
  ~Made() {
    if (fd_ >= 0) close(fd_);
  }
  Made(const Made&) = delete;
  Made& operator=(const Made&) = delete;
  bool watching() const { return watching_; }
  // What was made so far, a name a line.
  std::string Names() {
    std::string names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        names += std::string(e->len ? e->name : "?") + "\n";
        at += sizeof(inotify_event) + e->len;
      }
    }
    return names;
  }

 private:
  int fd_;
  bool watching_ = false;
};

// The program a usage names: the word after "usage: " (a script's path), its
// file name.
std::string NamedBy(const std::string& usage) {
  const size_t at = usage.find("usage: ");
  if (at == std::string::npos) return "";
  const size_t from = at + 7;
  return NameOf(usage.substr(from, usage.find_first_of(" \n", from) - from));
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// A variable of the environment set for one test, and put back afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) previous_ = v, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (had_)
      setenv(name_, previous_.c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::string previous_;
  bool had_ = false;
};

class BenchUsage : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    unsetenv("ORB_BENCH_PINNING");
  }
  orb::test::TempDir scratch;
  // The program's temporary folder and machine root are the watched folder.
  ScopedVariable tmp{"TMPDIR", scratch.path()};
  ScopedVariable machineRoot{"ORB_MACHINE_ROOT", scratch.path() + "/machine"};
};

TEST_P(BenchUsage, HelpOnStandardOutputAndAnUnknownArgumentRefusedBeforeAnythingStarts) {
  const std::string name = NameOf(GetParam());
  struct Case {
    const char* argument;
    int status;
    bool usageOnOutput;
  } cases[] = {{"--help", 0, true}, {"--bogus", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(name + " " + c.argument);
    Made made(scratch.path());
    ASSERT_TRUE(made.watching());
    orb::test::Program program;
    ASSERT_TRUE(program.Start({GetParam(), c.argument}));
    const int status = program.Wait();
    ASSERT_NE(status, -1) << "not ended: " << program.State() << " output: " << program.Out() << program.Err();
    EXPECT_EQ(status, c.status) << program.Out() << program.Err();
    const std::string usage = c.usageOnOutput ? program.Out() : program.Err();
    if (c.usageOnOutput) {
      EXPECT_EQ(usage.rfind("usage: ", 0), 0u) << "the usage first: " << usage;
    }
    EXPECT_EQ(NamedBy(usage), name) << usage;
    EXPECT_EQ(Count(usage, "usage: "), 1u) << "said once, by one process: " << usage;
    EXPECT_EQ(c.usageOnOutput ? program.Err() : program.Out(), "");
    EXPECT_EQ(made.Names(), "") << "made in the temporary folder: a machine or a scratch folder was started";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBenchmark, BenchUsage, ::testing::ValuesIn(Programs()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = NameOf(info.param);
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
