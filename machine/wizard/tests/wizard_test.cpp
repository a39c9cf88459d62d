// The hardware wizard as a user runs it on a running machine: orb-machine
// plug puts a K511 into PCI slot 3, the class installer installs it with
// ORBSET's co-installer and the board comes up as adapter 3 with its child
// devices; orb-machine unplug removes it and empties the slot.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <optional>
#include <string>

#include "host/host.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "win32/registry.h"

namespace {

struct Result {
  int status;
  std::string output;
};

Result Wizard(const std::string& args) {
  const std::string cmd = std::string("'") + WIZARD_PROGRAM + "' " + args + " 2>&1";
  Result r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p)) r.output += buffer;
  const int rc = pclose(p);
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

// A copy: the list is a temporary.
std::optional<orb::host::BoardInfo> InSlot(const std::vector<orb::host::BoardInfo>& boards, ULONG slot) {
  for (const auto& b : boards)
    if (b.slot == slot) return b;
  return std::nullopt;
}

DWORD CardType(int n) {
  HKEY k = nullptr;
  DWORD v = 0, type = 0, size = 4;
  const std::string path = "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters\\Card" + std::to_string(n);
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != 0) return 0;
  RegQueryValueExA(k, "CardType", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
  RegCloseKey(k);
  return v;
}

TEST(HardwareWizard, PlugsInstallsAndUnplugsABoardOnTheRunningMachine) {
  orb::test::TempMachineRoot root;
  Result r = Wizard("plug 3 0x9033");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("the machine does not run"), std::string::npos) << r.output;

  orb::host::Options o;
  o.defaultMachine = true;
  ASSERT_TRUE(orb::host::Start(o));
  struct Stopped {
    ~Stopped() { orb::host::Stop(); }  // also when a check below ends the test
  } stopped;
  ASSERT_TRUE(orb::test::Eventually([] { return orb::host::ChildDrivers().size() == 11; }));
  r = Wizard("plug 3 0x9033");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("installed"), std::string::npos) << r.output;
  EXPECT_EQ(CardType(3), 0x9033u);
  ASSERT_TRUE(orb::test::Eventually([] {
    const std::optional<orb::host::BoardInfo> b = InSlot(orb::host::Boards(), 3);
    return b.has_value() && b->card == 3 && b->open && b->childDevices == 9;
  }));
  r = Wizard("plug 3 0x9003");
  EXPECT_EQ(r.status, 1) << "the slot holds a board: " << r.output;
  r = Wizard("unplug 3");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(InSlot(orb::host::Boards(), 3).has_value());
  EXPECT_EQ(CardType(3), 0u) << "the slot is released";
  r = Wizard("unplug 3");
  EXPECT_EQ(r.status, 1) << r.output;
  // A board of a type the setup does not know is not installed, and can
  // still be pulled.
  r = Wizard("plug 4 0x1234");
  EXPECT_EQ(r.status, 1) << r.output;
  HKEY none = nullptr;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters\\Card3", 0,
                          KEY_READ, &none),
            0)
      << "no card key bound to it";
  r = Wizard("unplug 4");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("not removed"), std::string::npos) << r.output;
  EXPECT_FALSE(InSlot(orb::host::Boards(), 4).has_value());
  EXPECT_EQ(Wizard("plug 9 0x9033").status, 2);
}

}  // namespace
