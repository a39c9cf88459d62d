// scripts/run-program as a user runs it: a program already built in the
// build folder named by ORB_BUILD_DIR starts without configuring the build
// again, and its standard output carries only what the program writes; a
// build, when one is needed, speaks on standard error, and a folder not yet
// configured is said to be configured first. Every name the script knows
// starts its program, found where the build made it, which answers --help
// (the programs with windows too, without a display). A `cmake` of the
// test's own, first on PATH, notes each call; it hands a build to the real
// one and fails anything else. scripts/run-machine answers --help as well.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/machine_root.h"
#include "testsupport/program.h"

namespace {

class RunProgramScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // A build is noted when it starts and when it ends; it takes a second
    // longer once the file "slow" is there.
    const std::string cmake = tools.path() + "/cmake";
    std::ofstream(cmake) << "#!/bin/sh\necho \"$*\" >> '" << Called() << "'\n"
                         << "if [ \"$1\" = --build ]; then\n"
                         << "  echo start >> '" << Builds() << "'\n"
                         << "  [ -f '" << tools.path() << "/slow' ] && sleep 1\n"
                         << "  '" << CMAKE_COMMAND << "' \"$@\"; status=$?\n"
                         << "  echo end >> '" << Builds() << "'\n"
                         << "  exit $status\n"
                         << "fi\n"
                         << "echo \"cmake $*\"\nexit 1\n";
    ASSERT_EQ(chmod(cmake.c_str(), 0700), 0);
    const char* path = std::getenv("PATH");
    previousPath = path ? path : "";
    setenv("PATH", (tools.path() + ":" + previousPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", previousPath.c_str(), 1);
    unsetenv("ORB_BUILD_DIR");
  }
  std::string Called() const { return tools.path() + "/cmake.called"; }
  std::string Builds() const { return tools.path() + "/cmake.builds"; }
  // The arguments of each call of cmake, a line each.
  std::string Calls() const {
    std::ifstream in(Called());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The script run with its arguments to its end: its exit status.
  int Run(orb::test::Program& p, const std::string& buildDir) {
    setenv("ORB_BUILD_DIR", buildDir.c_str(), 1);
    if (!p.Start({"/bin/bash", ORB_RUN_PROGRAM, "network", "help"})) return -1;
    return p.Wait();
  }

  orb::test::TempMachineRoot root;
  orb::test::TempDir tools, scratch;
  std::string previousPath;
};

TEST_F(RunProgramScript, ABuiltProgramStartsAtOnceFromTheNamedBuildFolder) {
  std::string direct;
  ASSERT_EQ(orb::test::RunProgram({ORB_NETWORK, "help"}, &direct), 0) << direct;
  orb::test::Program p;
  EXPECT_EQ(Run(p, ORB_BUILD_ROOT), 0) << p.Err();
  EXPECT_EQ(p.Out(), direct) << "standard output is the program's alone";
  EXPECT_EQ(Calls().find("-S "), std::string::npos) << "a configured build configured again:\n" << Calls();
  // Once built (or found up to date), the program runs without a build.
  orb::test::Program again;
  EXPECT_EQ(Run(again, ORB_BUILD_ROOT), 0) << again.Err();
  EXPECT_EQ(again.Out(), direct);
  const std::string before = Calls();
  orb::test::Program third;
  EXPECT_EQ(Run(third, ORB_BUILD_ROOT), 0) << third.Err();
  EXPECT_EQ(Calls(), before) << "the build tool asked again for a program found up to date";
  EXPECT_EQ(third.Err(), "");
}

TEST_F(RunProgramScript, TheBuildSpeaksOnStandardError) {
  // An empty build folder: the program is configured and built there first.
  orb::test::Program p;
  EXPECT_NE(Run(p, scratch.path()), 0) << "the test's cmake fails";
  EXPECT_EQ(p.Out(), "");
  EXPECT_NE(p.Err().find("run-program: configuring the build in " + scratch.path()), std::string::npos) << p.Err();
  EXPECT_NE(p.Err().find("cmake -S . -B " + scratch.path()), std::string::npos) << p.Err();
  EXPECT_NE(Calls().find("-S . -B " + scratch.path()), std::string::npos) << Calls();
}

// Two scripts started side by side that both find the program out of date
// build it one after the other: the build tool never runs twice at once in
// one folder (it fails then, regenerating its files under the other).
TEST_F(RunProgramScript, ScriptsStartedSideBySideBuildOneAtATime) {
  std::ofstream(tools.path() + "/slow");
  const timeval past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes(ORB_NETWORK, past), 0) << "the program older than every source";
  orb::test::Program first, second;
  setenv("ORB_BUILD_DIR", ORB_BUILD_ROOT, 1);
  ASSERT_TRUE(first.Start({"/bin/bash", ORB_RUN_PROGRAM, "network", "help"}));
  ASSERT_TRUE(second.Start({"/bin/bash", ORB_RUN_PROGRAM, "network", "help"}));
  EXPECT_EQ(first.Wait(), 0) << first.Err();
  EXPECT_EQ(second.Wait(), 0) << second.Err();
  std::ifstream in(Builds());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "start\nend\nstart\nend\n");
}

// The words of a text, one a line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST_F(RunProgramScript, EveryNameItKnowsStartsItsProgramWhichAnswersHelp) {
  setenv("ORB_BUILD_DIR", ORB_BUILD_ROOT, 1);
  unsetenv("DISPLAY");
  orb::test::Program list;
  ASSERT_TRUE(list.Start({"/bin/bash", ORB_RUN_PROGRAM, "--list"}));
  ASSERT_EQ(list.Wait(), 0) << list.Err();
  const std::vector<std::string> names = Lines(list.Out());
  // The README's short names and the programs it names by their own.
  for (const char* name : {"setup", "loop-tester", "network", "eventlog", "analyzer", "line-tester", "line-status",
                           "modem-monitor", "capture", "terminal", "wanlink", "devprops", "machine", "orb-machine",
                           "orb-imagetool", "spk0", "orb_decodehex", "orb-root-info", "orb-eventlog", "orb-control",
                           "orb-kernel-host", "CVNTRUNK", "GT4Scope", "orb-capture", "orb-network", "orb-wanlink"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " is not known:\n" << list.Out();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    orb::test::Program p;
    ASSERT_TRUE(p.Start({"/bin/bash", ORB_RUN_PROGRAM, name, "--help"}));
    EXPECT_EQ(p.Wait(), 0) << p.Out() << p.Err();
    EXPECT_EQ(p.Out().rfind("usage: ", 0), 0u) << "the program's usage, alone on standard output: " << p.Out();
  }
  orb::test::Program unknown;
  ASSERT_TRUE(unknown.Start({"/bin/bash", ORB_RUN_PROGRAM, "no-such-program"}));
  EXPECT_EQ(unknown.Wait(), 2);
  EXPECT_NE(unknown.Err().find("run-program: no program named 'no-such-program'"), std::string::npos) << unknown.Err();
}

TEST(RunMachineScript, PrintsItsUsageWithHelpAndRefusesWhatItDoesNotTake) {
  struct Case {
    const char* argument;
    int status;
    bool onOutput;
  } cases[] = {{"--help", 0, true}, {"--bogus", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    orb::test::Program p;
    ASSERT_TRUE(p.Start({"/bin/bash", ORB_RUN_MACHINE, c.argument}));
    EXPECT_EQ(p.Wait(), c.status) << p.Out() << p.Err();
    EXPECT_EQ((c.onOutput ? p.Out() : p.Err()).rfind("usage: scripts/run-machine [--no-build]\n", 0), 0u)
        << p.Out() << p.Err();
    EXPECT_EQ(c.onOutput ? p.Err() : p.Out(), "");
  }
}

}  // namespace
