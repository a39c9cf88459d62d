// The control panel host run as a program: the applet's answer to the
// double-click, and the refusals with the system's error texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "setuplib/inst.h"
#include "testsupport/machine_root.h"
#include "testsupport/program.h"

namespace {

struct Result {
  int status;
  std::string output;
};

Result RunControl(const std::string& args) {
  Result r{-1, ""};
  r.status = orb::test::RunProgram(orb::test::CommandLine(CONTROL_PROGRAM, args), &r.output, orb::test::kErrorsWithOutput);
  return r;
}

class Control : public ::testing::Test {
 protected:
  orb::test::TempMachineRoot root;
};

TEST_F(Control, RunsTheChosenAppletAndPrintsItsAnswer) {
  // The test module's applets answer the double-click with 7.
  const Result r = RunControl(std::string(APPLET_MODULE) + " 1");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("applet 1 answered 7"), std::string::npos) << r.output;
}

TEST_F(Control, RefusalsCarryTheSystemsErrorText) {
  struct Case {
    std::string args;
    int status;
    const char* text;
  } cases[] = {
      {std::string(APPLET_MODULE) + " 2", 1, "(0x57)"},  // the module has two applets
      {"NOSUCH.CPL", 1, "(0x7e)"},
      {"", 2, "usage: orb-control"},
      {"ORBSET.CPL x", 2, "usage: orb-control"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = RunControl(c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
  }
}

// The adapter setup's applet of the build is found by its Windows name. Its
// window is interactive; here another setup program holds the applet's
// lock, so the double-click answers at once that it did not open (1114).
TEST_F(Control, FindsTheAdapterSetupByItsName) {
  INST_HANDLE lock = INSTOpen("ORBSET");
  ASSERT_NE(lock, nullptr);
  // The parent of this test process stands for the other setup program.
  lock->table->slots[0].processId = static_cast<DWORD>(getppid());
  ++lock->table->used;
  const Result r = RunControl("ORBSET.CPL");
  lock->table->slots[0] = INST_SLOT{};
  --lock->table->used;
  INSTClose(lock);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("ORBSET.CPL: applet 0 answered 1114"), std::string::npos) << r.output;
}

}  // namespace
