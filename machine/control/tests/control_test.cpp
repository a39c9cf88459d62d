// The control panel host run as a program: the applet's answer to the
// double-click, and the refusals with the system's error texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "setuplib/inst.h"
#include "win32/usage.h"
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

// What the applet answers is told in words, and only when it did not end
// as it should: done and cancelled say nothing.
TEST_F(Control, AnAppletsAnswerIsToldInWordsWhenItFailed) {
  const std::string library = ANSWERS_MODULE;
  struct Case {
    const char* applet;
    int status;
    std::string output;
  } cases[] = {
      {"0", 0, ""},
      {"1", 0, ""},  // cancelled
      {"2", 1, "orb-control: " + library + ": applet 2 could not open: " + orb::win32::ErrorText(1114) + "\n"},
      {"3", 1, "orb-control: " + library + ": applet 3 failed: " + orb::win32::ErrorText(7) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.applet);
    const Result r = RunControl(library + " " + c.applet);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(r.output, c.output);
  }
  const Result r = RunControl(std::string(APPLET_MODULE) + " 1");  // answers 7 as well
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("applet 1 failed: " + orb::win32::ErrorText(7)), std::string::npos) << r.output;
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
// lock, so the double-click answers at once that it did not open, and the
// control panel says who has the setup open.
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
  std::string parent;
  {
    std::ifstream in("/proc/" + std::to_string(getppid()) + "/cmdline", std::ios::binary);
    std::getline(in, parent, '\0');
    parent = parent.substr(parent.find_last_of('/') + 1);
  }
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.output, "orb-control: ORBSET.CPL: the adapter setup is already open in " + parent + " (process " +
                          std::to_string(getppid()) + ")\n");
}

}  // namespace
