// Every program of the machine answers --help with its usage on standard
// output and status 0, and refuses an option it does not take with its
// usage on standard error and status 2; neither run writes anything into
// the machine root, lays it out or needs a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/machine_root.h"
#include "testsupport/program.h"

namespace {

std::vector<std::string> Programs() { return orb::test::ProgramList(ORB_USAGE_PROGRAMS); }

std::string NameOf(const std::string& path) { return orb::test::ProgramName(path); }

// What the root holds, one path a line.
std::string Held(const std::string& root) {
  std::string held;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec)) held += e.path().string() + "\n";
  return held;
}

class ProgramUsage : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { unsetenv("DISPLAY"); }
  orb::test::TempMachineRoot root;
};

TEST_P(ProgramUsage, HelpOnStandardOutputAndAnUnknownOptionRefused) {
  const std::string name = NameOf(GetParam());
  struct Case {
    const char* option;
    int status;
    bool usageOnOutput;
  } cases[] = {{"--help", 0, true}, {"--bogus", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(name + " " + c.option);
    orb::test::Program program;
    ASSERT_TRUE(program.Start({GetParam(), c.option}));
    // Its output is whole only once it has ended: a program still running
    // at the bound is reported with what it was doing, not by its output.
    const int status = program.Wait();
    ASSERT_NE(status, -1) << "not ended: " << program.State() << " output: " << program.Out() << program.Err();
    EXPECT_EQ(status, c.status) << program.Out() << program.Err();
    const std::string usage = c.usageOnOutput ? program.Out() : program.Err();
    EXPECT_NE(usage.find("usage: "), std::string::npos) << usage;
    EXPECT_NE(usage.find(name), std::string::npos) << "the usage names the program: " << usage;
    EXPECT_EQ(c.usageOnOutput ? program.Err() : program.Out(), "");
    EXPECT_EQ(Held(root.path()), "") << "written into the machine root";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, ProgramUsage, ::testing::ValuesIn(Programs()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = NameOf(info.param);
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
