// A test fixture that installs CVNTRUNK as a demand-start service of the
// kernel host run in the test process, with its parameters as the setup
// writes them. The test's target names the program (ORB_CVNTRUNK_PROGRAM)
// and the folder of its MVIP library (ORB_CVNTDM_DIR).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include "host/host.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "win32/module.h"
#include "win32/scoped_key.h"
#include "win32/service.h"
#include "win32/win32.h"

namespace trunktest {

struct InstalledTrunkService : ::testing::Test {
  orb::test::TempMachineRoot root;
  SC_HANDLE scm = nullptr;
  SC_HANDLE service = nullptr;

  void SetUp() override {
    orb::win32::RegisterModuleFile("CVNTRUNK.EXE", ORB_CVNTRUNK_PROGRAM);
    setenv(orb::win32::kModulePathVariable, ORB_CVNTDM_DIR, 1);  // where the service finds cvntdm.dll
  }
  void TearDown() override {
    if (service) CloseServiceHandle(service);
    if (scm) CloseServiceHandle(scm);
    orb::host::Stop();
  }
  void Install() {
    orb::registry::ScopedKey key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\CvnTrunk\\Parameters", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr),
              ERROR_SUCCESS);
    DWORD level = 2;
    RegSetValueExA(key.get(), "LogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level);
    key.Reset();
    scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    service = CreateServiceA(scm, "CvnTrunk", "Call manager", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\WINNT\\system32\\CVNTRUNK.EXE",
                             nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
  }
  // The service's state once it is `state` (or the last one read).
  DWORD WaitFor(DWORD state) {
    SERVICE_STATUS s{};
    orb::test::Eventually([&] { return !QueryServiceStatus(service, &s) || s.dwCurrentState == state; });
    return s.dwCurrentState;
  }
};

}  // namespace trunktest
