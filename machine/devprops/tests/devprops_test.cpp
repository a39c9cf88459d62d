// The device properties program's refusals, each with its reason: an
// unknown device, a device without a page provider, a machine without a
// display. And the adapters' pages taken from ORBSET.CPL, whose store the
// children's pages share.
#include <gtest/gtest.h>


#include <string>

#include "testsupport/exports.h"
#include "testsupport/machine_root.h"
#include "testsupport/program.h"
#include "win32/registry.h"

namespace {

struct Result {
  int status;
  std::string output;
};

Result RunDevProps(const std::string& args) {
  Result r{-1, ""};
  orb::test::ProgramOptions options = orb::test::kErrorsWithOutput;
  options.unset = {"DISPLAY"};
  r.status = orb::test::RunProgram(orb::test::CommandLine(DEVPROPS_PROGRAM, args), &r.output, options);
  return r;
}

void Put(const std::string& path, const char* name, const std::string& value) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k), 0);
  RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
}

TEST(DevProps, RefusalsSayWhy) {
  orb::test::TempMachineRoot root;
  const std::string net = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
  Put("System\\CurrentControlSet\\Enum\\PCI\\VEN_11F4&DEV_9033\\1", "Driver", net + "\\0001");
  Put("System\\CurrentControlSet\\Enum\\PCI\\VEN_11F4&DEV_9003\\2", "Driver", net + "\\0002");
  Put("System\\CurrentControlSet\\Control\\Class\\" + net + "\\0002", "EnumPropPages32", "ORBSET.CPL,WanSetupPropPage");
  struct Case {
    std::string args;
    int status;
    const char* text;
  } cases[] = {
      {"", 2, "usage: orb-devprops"},
      {"PCI\\VEN_11F4&DEV_9999\\7", 1, "no device PCI\\VEN_11F4&DEV_9999\\7 on this machine"},
      {"PCI\\VEN_11F4&DEV_9033\\1", 1, "has no property pages"},
      {"PCI\\VEN_11F4&DEV_9003\\2", 1, "no display"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = RunDevProps(c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
  }
}

// The adapter's pages are ORBSET.CPL's, loaded as the children's providers
// are: the program carries no copy of that library's configuration
// interface, whose store the children's co-installers take from ORBSET.CPL.
TEST(DevProps, CarriesNoCopyOfOrbset) {
  EXPECT_EQ(orb::test::ImportFaults(DEVPROPS_PROGRAM, {}, {ORB_ORBSET_EXPORTS}), "");
}

}  // namespace
