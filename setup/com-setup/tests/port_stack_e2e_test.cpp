// The COM-port driver on the stack CVNCOMINST wrote, end to end. The kernel
// host installs the default machine's K511 COM ports through the class
// installer, with CVNCOMINST.DLL as their co-installer. A former
// installation's stack name left on the card (UpgradeCVNSERIAL) goes to the
// first port installed, which gets no stack of its own: the driver opens
// that port's sessions on exactly that name, so the port does not open
// until a stack of that name is in the card's store.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/paced_clock.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "callsetup/stacks.h"
#include "comsetup/cvncominst.h"
#include "win32/comm.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/handle.h"
#include "win32/registry.h"
#include "win32/setupapi.h"

namespace {

constexpr const char* kFormerStack = "SDM___OLDI_0001";

class PortStack : public ::testing::Test {
 protected:
  void TearDown() override { orb::host::Stop(); }

  static std::string DriverText(HDEVINFO set, SP_DEVINFO_DATA* device, const char* name) {
    HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) return "<no key>";
    char text[64] = {};
    DWORD type = 0, size = sizeof text - 1;
    const LONG e = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return e == 0 ? text : "<none>";
  }
  // Each COM port's name and the stack name the co-installer wrote for it.
  static std::vector<std::pair<std::string, std::string>> PortStacks() {
    std::vector<std::pair<std::string, std::string>> out;
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, "CVN_BASE", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    SP_DEVINFO_DATA device{sizeof device, {}, 0, 0};
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
      char port[64] = {};
      if (CSDeviceText(set, &device, DIREG_DEV, "PortName", port, sizeof port) != 0) continue;
      out.emplace_back(port, DriverText(set, &device, "StackName"));
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
  }
  static HANDLE Open(const std::string& port) {
    return CreateFileA(("\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  orb::test::TempMachineRoot root;
  // The machine runs in this process alone: the driver's waits for a board
  // that never names the stack pass on the paced virtual clock.
  orb::test::PacedClock pacedClock;
};

TEST_F(PortStack, ThePortOpensOnTheStackItsCoInstallerWrote) {
  ASSERT_TRUE(orb::host::WriteDefaultMachine());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE,
                          "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters\\Card2\\UpgradeCVNSERIAL", &key),
            0);
  ASSERT_EQ(RegSetValueExA(key, "COM", 0, REG_SZ, reinterpret_cast<const BYTE*>(kFormerStack),
                           static_cast<DWORD>(std::strlen(kFormerStack) + 1)),
            0);
  RegCloseKey(key);
  orb::host::Options o;
  o.defaultMachine = true;
  ASSERT_TRUE(orb::host::Start(o));
  ASSERT_TRUE(orb::test::Eventually([] { return orb::host::ChildDrivers().size() == 11; }));

  // One port took the former name; the others have stacks of their own.
  std::string former, own;
  for (const auto& [port, stack] : PortStacks()) {
    if (stack == kFormerStack) {
      EXPECT_TRUE(former.empty()) << "the former name is used once";
      former = port;
    } else {
      EXPECT_EQ(stack.rfind("SDM___CFGC_S", 0), 0u) << port << " " << stack;
      own = port;
    }
  }
  ASSERT_FALSE(former.empty());
  ASSERT_FALSE(own.empty());
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters\\Card2\\UpgradeCVNSERIAL", 0,
                          KEY_READ, &key),
            0)
      << "the former installation's key is used up";

  // A port with its own stack opens; the one whose stack is missing does
  // not (the driver gives up asking the board for the name).
  HANDLE port = Open(own);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(port);
  port = Open(former);
  EXPECT_EQ(port, INVALID_HANDLE_VALUE) << "opened without a stack named " << kFormerStack;
  if (port != INVALID_HANDLE_VALUE) CloseHandle(port);

  // A stack of that name in the card's store (loaded into the board): the
  // port opens on it and its modem's signals come.
  CS_STACK stack;
  PortsBuildStack(1, &stack);
  std::snprintf(stack.Definition, sizeof stack.Definition, "%s=PDM___CFGC_S001", kFormerStack);
  ASSERT_TRUE(CSSaveStack(2, &stack)) << std::hex << GetLastError();
  port = Open(former);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD status = 0;
  EXPECT_TRUE(orb::test::Eventually([&] {
    return GetCommModemStatus(port, &status) && (status & (MS_CTS_ON | MS_DSR_ON)) == (MS_CTS_ON | MS_DSR_ON);
  }));
  CloseHandle(port);
}

}  // namespace
