// scripts/run-program as a user runs it: a program already built in the
// build folder named by ORB_BUILD_DIR starts without configuring the build
// again, and its standard output carries only what the program writes; a
// build, when one is needed, speaks on standard error. A `cmake` of the
// test's own, first on PATH, notes each call; it hands a build to the real
// one and fails anything else.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testsupport/machine_root.h"
#include "testsupport/program.h"

namespace {

class RunProgramScript : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string cmake = tools.path() + "/cmake";
    std::ofstream(cmake) << "#!/bin/sh\necho \"$*\" >> '" << Called() << "'\n"
                         << "[ \"$1\" = --build ] && exec '" << CMAKE_COMMAND << "' \"$@\"\n"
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
  EXPECT_NE(p.Err().find("run-program: building orb-network in " + scratch.path()), std::string::npos) << p.Err();
  EXPECT_NE(p.Err().find("cmake -S . -B " + scratch.path()), std::string::npos) << p.Err();
  EXPECT_NE(Calls().find("-S . -B " + scratch.path()), std::string::npos) << Calls();
}

}  // namespace
