// The hardware wizard as a user runs it on a running machine: orb-machine
// plug puts a K511 into PCI slot 3, the class installer installs it with
// ORBSET's co-installer and the board comes up as adapter 3 with its child
// devices; orb-machine unplug removes it and empties the slot.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/installed_machine.h"
#include "testsupport/program.h"
#include "testsupport/setup_window.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "win32/registry.h"

namespace {

struct Result {
  int status;
  std::string output;
};

Result Wizard(const std::string& args) {
  Result r{-1, ""};
  r.status = orb::test::RunProgram(orb::test::CommandLine(WIZARD_PROGRAM, args), &r.output, orb::test::kErrorsWithOutput);
  return r;
}

// A copy: the list is a temporary.
std::optional<orb::host::BoardInfo> InSlot(const std::vector<orb::host::BoardInfo>& boards, ULONG slot) {
  for (const auto& b : boards)
    if (b.slot == slot) return b;
  return std::nullopt;
}

// Every key and value of HKEY_LOCAL_MACHINE below `path`: "key" for a key,
// "key|name" for a value, with its type and bytes.
void ReadTree(HKEY parent, const std::string& path, std::map<std::string, std::string>* out) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &k) != 0) return;
  (*out)[path] = "";
  char name[512];
  std::string data(64 * 1024, '\0');
  for (DWORD i = 0;; ++i) {
    DWORD chars = sizeof name, type = 0, size = static_cast<DWORD>(data.size());
    if (RegEnumValueA(k, i, name, &chars, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != 0) break;
    (*out)[path + "|" + name] = std::to_string(type) + ":" + data.substr(0, size);
  }
  std::vector<std::string> subkeys;
  for (DWORD i = 0; RegEnumKeyA(k, i, name, sizeof name) == 0; ++i) subkeys.push_back(name);
  RegCloseKey(k);
  for (const std::string& s : subkeys) ReadTree(parent, path + "\\" + s, out);
}

// What the machine holds: its registry's SYSTEM and SOFTWARE trees and the
// files of its drives.
struct MachineState {
  std::map<std::string, std::string> registry;
  std::map<std::string, std::string> files;
};

MachineState ReadMachine(const std::string& root) {
  MachineState m;
  ReadTree(HKEY_LOCAL_MACHINE, "SYSTEM", &m.registry);
  ReadTree(HKEY_LOCAL_MACHINE, "SOFTWARE", &m.registry);
  for (const auto& e : std::filesystem::recursive_directory_iterator(root + "/drives"))
    if (e.is_regular_file()) m.files[e.path().string().substr(root.size())] = "";  // its contents may change (logs)
  return m;
}

// What `after` has that `before` has not, what it lost and what changed: a
// line each.
std::string Differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::string said;
  for (const auto& [name, v] : after) {
    auto it = before.find(name);
    if (it == before.end()) said += "added " + name + "\n";
    else if (it->second != v) said += "changed " + name + "\n";
  }
  for (const auto& [name, v] : before)
    if (after.find(name) == after.end()) said += "lost " + name + "\n";
  return said;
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
  // A card type the machine does not know is refused in words before any
  // board is plugged: nothing of it is on the bus or in the registry.
  const MachineState before = ReadMachine(root.path());
  r = Wizard("plug 4 0x1234");
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_EQ(r.output.rfind("orb-machine: the machine knows no card type 0x1234 (it knows 0x901F, 0x9002, ", 0), 0u)
      << r.output;
  EXPECT_NE(r.output.find(", 0x9033)\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("plugged"), std::string::npos) << r.output;
  EXPECT_FALSE(InSlot(orb::host::Boards(), 4).has_value());
  const MachineState after = ReadMachine(root.path());
  EXPECT_EQ(Differences(before.registry, after.registry), "");
  r = Wizard("unplug 4");
  EXPECT_EQ(r.status, 1) << "the slot is empty: " << r.output;
  EXPECT_EQ(Wizard("plug 9 0x9033").status, 2);
}

// The wizard on the default machine as the kernel host program installs it
// while the adapter setup is open (in this test's process, holding the
// setup's lock): plug says which program holds the setup and waits; given
// up, it takes the board off the bus again with nothing of it installed
// (the registry and the drives as they were); waiting on, it installs the
// board once the setup is closed, and unplug removes all of it but the
// card's firmware image. Every later plug and unplug works.
TEST(HardwareWizard, APlugWhileTheSetupIsOpenWaitsForItOrGivesUpCleanly) {
  orb::test::TempMachineRoot root;
  orb::test::InstalledMachine machine;
  ASSERT_TRUE(machine.Start(ORB_KERNEL_HOST, root.path() + "/host.out")) << machine.Said();
  std::string holder;
  {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::getline(in, holder, '\0');
    holder = holder.substr(holder.find_last_of('/') + 1) + " (process " + std::to_string(getpid()) + ")";
  }
  const std::string waits = "the adapter setup is open in " + holder + ": the installation waits";
  const std::string image = root.path() + "/drives/c/WINNT/system32/drivers/CVNCARD3.BIN";
  auto plugWhileOpen = [&](orb::test::Program& wizard, const std::string& output) {
    orb::test::ProgramOptions options;
    options.outputFile = output;
    ASSERT_TRUE(wizard.Start({WIZARD_PROGRAM, "plug", "3", "0x9033"}, options));
    ASSERT_TRUE(orb::test::Eventually([&] { return wizard.Out().find(waits) != std::string::npos || wizard.Ended(); }))
        << wizard.Out();
    ASSERT_NE(wizard.Out().find(waits), std::string::npos) << wizard.Out();
    EXPECT_FALSE(wizard.Ended()) << "it waits";
    EXPECT_EQ(CardType(3), 0u) << "nothing installed while the setup is open";
  };
  const MachineState before = ReadMachine(root.path());
  {
    orb::test::SetupWindow setup(ORB_ORBSET_MODULE, ORB_DIALPLAN_MODULE);
    ASSERT_TRUE(setup.Window());
    // Given up: the board leaves the bus, nothing of it stays.
    orb::test::Program wizard;
    ASSERT_NO_FATAL_FAILURE(plugWhileOpen(wizard, root.path() + "/wizard1.out"));
    wizard.Signal(SIGINT);
    int status = 0;
    ASSERT_TRUE(orb::test::Eventually([&] { return wizard.Ended(&status); }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << wizard.Out();
    EXPECT_NE(wizard.Out().find("not installed: the adapter setup is still open; PCI slot 3 is empty"),
              std::string::npos)
        << wizard.Out();
    EXPECT_EQ(CardType(3), 0u);
    EXPECT_NE(access(image.c_str(), F_OK), 0) << "no firmware image of card 3";
    const MachineState after = ReadMachine(root.path());
    EXPECT_EQ(Differences(before.registry, after.registry), "");
    EXPECT_EQ(Differences(before.files, after.files), "");
    Result r = Wizard("unplug 3");
    EXPECT_EQ(r.status, 1) << "the slot is empty: " << r.output;

    // Waited for: installed once the setup is closed.
    orb::test::Program waiting;
    ASSERT_NO_FATAL_FAILURE(plugWhileOpen(waiting, root.path() + "/wizard2.out"));
    ASSERT_TRUE(setup.Close());
    ASSERT_TRUE(orb::test::Eventually([&] { return waiting.Ended(&status); })) << waiting.Out();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << waiting.Out();
    EXPECT_NE(waiting.Out().find(" installed"), std::string::npos) << waiting.Out();
  }
  EXPECT_EQ(CardType(3), 0x9033u);
  Result r = Wizard("unplug 3");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("not removed"), std::string::npos) << r.output;
  EXPECT_EQ(CardType(3), 0u);
  // Removed as the system removes a device: its own keys and driver key,
  // its card key, its child devices with their keys and driver keys go; the
  // card's firmware image, a file its installation copied, stays.
  const MachineState unplugged = ReadMachine(root.path());
  EXPECT_EQ(Differences(before.registry, unplugged.registry), "");
  EXPECT_EQ(Differences(before.files, unplugged.files), "added /drives/c/WINNT/system32/drivers/CVNCARD3.BIN\n");
  r = Wizard("plug 3 0x9033");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(CardType(3), 0x9033u);
}

}  // namespace
