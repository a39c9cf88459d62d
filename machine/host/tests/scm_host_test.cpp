// The kernel host runs the machine's service control manager: kernel-driver
// services load into it and unload from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "testsupport/machine_root.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/service.h"

namespace {

TEST(HostServiceManager, DriverServicesLoadIntoTheRunningHost) {
  orb::test::TempMachineRoot root;
  orb::win32::RegisterModuleFile("HostTest.sys", ORB_HOST_TEST_DRIVER);
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  orb::host::Options o;
  o.serveDevices = false;
  ASSERT_TRUE(orb::host::Start(o));

  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  SC_HANDLE core = CreateServiceA(scm, "OrbCORE", nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                  SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "System32\\drivers\\orbcore.sys",
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(core, nullptr);
  SERVICE_STATUS s{};
  ASSERT_TRUE(QueryServiceStatus(core, &s));
  EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
  SC_HANDLE test = CreateServiceA(scm, "HostTest", nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                  SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "System32\\DRIVERS\\HostTest.sys",
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(test, nullptr);
  ASSERT_TRUE(StartServiceA(test, 0, nullptr)) << GetLastError();
  EXPECT_EQ(orb::host::LoadedServiceDrivers(), std::vector<std::string>{"HostTest"});
  ASSERT_TRUE(QueryServiceStatus(test, &s));
  EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
  ASSERT_TRUE(ControlService(test, SERVICE_CONTROL_STOP, &s)) << GetLastError();
  EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
  EXPECT_TRUE(orb::host::LoadedServiceDrivers().empty());
  CloseServiceHandle(test);
  CloseServiceHandle(core);
  CloseServiceHandle(scm);

  orb::host::Stop();
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
}

}  // namespace
