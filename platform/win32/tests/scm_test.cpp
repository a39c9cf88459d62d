#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "win32/clock.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/scm_server.h"
#include "win32/service.h"
#include "win32/sync.h"

namespace {

std::mutex g_driversLock;
std::set<std::string> g_loaded;

DWORD FakeLoad(const std::string& name) {
  std::lock_guard<std::mutex> g(g_driversLock);
  if (name == "BadDrv") return ERROR_FILE_NOT_FOUND;
  g_loaded.insert(name);
  return ERROR_SUCCESS;
}
DWORD FakeUnload(const std::string& name) {
  std::lock_guard<std::mutex> g(g_driversLock);
  if (name == "Sticky") return ERROR_INVALID_SERVICE_CONTROL;
  g_loaded.erase(name);
  return ERROR_SUCCESS;
}
bool FakeIsLoaded(const std::string& name) {
  std::lock_guard<std::mutex> g(g_driversLock);
  return g_loaded.count(name) > 0;
}
const orb::scm::DriverOps kDrivers{FakeLoad, FakeUnload, FakeIsLoaded};

class ServiceManager : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::win32::RegisterModuleFile("orbtestsvc.exe", ORB_TEST_SERVICE);
    {
      std::lock_guard<std::mutex> g(g_driversLock);
      g_loaded.clear();
    }
    ASSERT_TRUE(orb::scm::StartServer(&kDrivers));
    scm_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm_, nullptr);
  }
  void TearDown() override {
    CloseServiceHandle(scm_);
    orb::scm::StopServer();
    orb::clk::UseReal();
  }

  SC_HANDLE Create(const std::string& name, const std::string& mode, DWORD start = SERVICE_DEMAND_START) {
    std::string image = "\"C:\\Program Files\\Corvane\\orbtestsvc.exe\" " + mode + " " + name;
    return CreateServiceA(scm_, name.c_str(), nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start,
                          SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Waits (in real time, for the other process) until the service reports `state`.
  static SERVICE_STATUS WaitFor(SC_HANDLE h, DWORD state) {
    SERVICE_STATUS s{};
    orb::test::Eventually([&] { return !QueryServiceStatus(h, &s) || s.dwCurrentState == state; });
    return s;
  }

  orb::test::TempMachineRoot root_;
  SC_HANDLE scm_ = nullptr;
};

DWORD ReadDword(const char* key, const char* value, DWORD* type = nullptr) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return 0xFFFFFFFF;
  DWORD t = 0, v = 0, size = sizeof v;
  LONG r = RegQueryValueExA(k, value, nullptr, &t, reinterpret_cast<BYTE*>(&v), &size);
  RegCloseKey(k);
  if (type) *type = t;
  return r == ERROR_SUCCESS ? v : 0xFFFFFFFF;
}

bool KeyExists(const char* key) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

TEST(ServiceManagerAbsent, CallsFailWithAClearError) {
  orb::test::TempMachineRoot root;
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  // A program not started by the manager cannot run as a service.
  SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>("X"), [](DWORD, LPSTR*) {}}, {nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
  EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  EXPECT_EQ(RegisterServiceCtrlHandlerA("X", [](DWORD) {}), nullptr);
  SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
  EXPECT_FALSE(SetServiceStatus(nullptr, &s));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ServiceManager, CreateWritesTheKeyAndRefusesDuplicatesAndBadArguments) {
  SC_HANDLE h = Create("TestSvc", "normal");
  ASSERT_NE(h, nullptr);
  const char* key = "System\\CurrentControlSet\\Services\\TestSvc";
  DWORD type = 0;
  EXPECT_EQ(ReadDword(key, "Type", &type), SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(ReadDword(key, "Start"), SERVICE_DEMAND_START);
  EXPECT_EQ(ReadDword(key, "ErrorControl"), SERVICE_ERROR_NORMAL);
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k), ERROR_SUCCESS);
  char text[300] = {};
  DWORD size = sizeof text;
  ASSERT_EQ(RegQueryValueExA(k, "ImagePath", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_STREQ(text, "\"C:\\Program Files\\Corvane\\orbtestsvc.exe\" normal TestSvc");
  size = sizeof text;
  ASSERT_EQ(RegQueryValueExA(k, "DisplayName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, "TestSvc");
  size = sizeof text;
  ASSERT_EQ(RegQueryValueExA(k, "ObjectName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, "LocalSystem");
  RegCloseKey(k);

  SERVICE_STATUS s{};
  ASSERT_TRUE(QueryServiceStatus(h, &s));
  EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(s.dwServiceType, SERVICE_WIN32_OWN_PROCESS);

  struct Case {
    const char* name;
    DWORD type, start;
    const char* image;
    DWORD error;
  } cases[] = {
      {"TESTSVC", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "x.exe", ERROR_SERVICE_EXISTS},
      {"a\\b", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "x.exe", ERROR_INVALID_NAME},
      {"", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "x.exe", ERROR_INVALID_NAME},
      {"Shared", SERVICE_WIN32_SHARE_PROCESS, SERVICE_DEMAND_START, "x.exe", ERROR_INVALID_PARAMETER},
      {"BadStart", SERVICE_WIN32_OWN_PROCESS, 9, "x.exe", ERROR_INVALID_PARAMETER},
      {"BootWin32", SERVICE_WIN32_OWN_PROCESS, SERVICE_BOOT_START, "x.exe", ERROR_INVALID_PARAMETER},
      {"NoImage", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateServiceA(scm_, c.name, nullptr, SERVICE_ALL_ACCESS, c.type, c.start, SERVICE_ERROR_NORMAL,
                             c.image, nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr)
        << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  EXPECT_FALSE(KeyExists("System\\CurrentControlSet\\Services\\Shared"));

  // A key without a Type value is no service.
  HKEY p;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Bare\\Parameters", &p),
            ERROR_SUCCESS);
  RegCloseKey(p);
  EXPECT_EQ(OpenServiceA(scm_, "Bare", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(OpenServiceA(scm_, "Missing", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  // Handles of one kind are refused where the other is wanted.
  EXPECT_FALSE(QueryServiceStatus(reinterpret_cast<SC_HANDLE>(scm_), &s));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenServiceA(h, "TestSvc", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseServiceHandle(h));
  EXPECT_FALSE(CloseServiceHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ServiceManager, ADeletedServiceGoesWithItsLastHandle) {
  SC_HANDLE h = Create("Doomed", "normal");
  ASSERT_NE(h, nullptr);
  SC_HANDLE other = OpenServiceA(scm_, "doomed", SERVICE_ALL_ACCESS);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(DeleteService(h));
  EXPECT_FALSE(DeleteService(other));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_FALSE(StartServiceA(other, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(Create("Doomed", "normal"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_TRUE(KeyExists("System\\CurrentControlSet\\Services\\Doomed"));
  CloseServiceHandle(h);
  EXPECT_TRUE(KeyExists("System\\CurrentControlSet\\Services\\Doomed"));
  CloseServiceHandle(other);
  EXPECT_FALSE(KeyExists("System\\CurrentControlSet\\Services\\Doomed"));
  EXPECT_EQ(OpenServiceA(scm_, "Doomed", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  SC_HANDLE again = Create("Doomed", "normal");
  EXPECT_NE(again, nullptr);
  CloseServiceHandle(again);
}

TEST_F(ServiceManager, StartInterrogateStopAndRestart) {
  SC_HANDLE h = Create("TestSvc", "normal");
  ASSERT_NE(h, nullptr);
  SERVICE_STATUS s{};
  EXPECT_FALSE(ControlService(h, SERVICE_CONTROL_INTERROGATE, &s));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(StartServiceA(h, 0, nullptr)) << GetLastError();
    s = WaitFor(h, SERVICE_RUNNING);
    ASSERT_EQ(s.dwCurrentState, SERVICE_RUNNING);
    EXPECT_EQ(s.dwControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    EXPECT_FALSE(StartServiceA(h, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_INTERROGATE, &s));
    EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
    EXPECT_FALSE(ControlService(h, 77, &s));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &s));
    // The handler reported stop-pending before it returned.
    EXPECT_TRUE(s.dwCurrentState == SERVICE_STOP_PENDING || s.dwCurrentState == SERVICE_STOPPED);
    s = WaitFor(h, SERVICE_STOPPED);
    EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(s.dwWin32ExitCode, 0u);
    EXPECT_FALSE(ControlService(h, SERVICE_CONTROL_STOP, &s));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  }
  CloseServiceHandle(h);
}

TEST_F(ServiceManager, ExitCodesOfProgramsThatFail) {
  struct Case {
    const char* mode;
    BOOL started;
    DWORD startError;  // when not started
    DWORD exitCode, specific;
  } cases[] = {
      {"fail", TRUE, 0, ERROR_SERVICE_SPECIFIC_ERROR, 42},
      {"exit", FALSE, ERROR_PROCESS_ABORTED, ERROR_PROCESS_ABORTED, 0},
      {"wrongname", FALSE, ERROR_SERVICE_NOT_IN_EXE, ERROR_SERVICE_NOT_IN_EXE, 0},
  };
  for (const Case& c : cases) {
    std::string name = std::string("Svc_") + c.mode;
    SC_HANDLE h = Create(name, c.mode);
    ASSERT_NE(h, nullptr);
    BOOL started = StartServiceA(h, 0, nullptr);
    DWORD error = GetLastError();
    EXPECT_EQ(started, c.started) << c.mode;
    if (!c.started) {
      EXPECT_EQ(error, c.startError) << c.mode;
    }
    SERVICE_STATUS s = WaitFor(h, SERVICE_STOPPED);
    EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED) << c.mode;
    EXPECT_EQ(s.dwWin32ExitCode, c.exitCode) << c.mode;
    EXPECT_EQ(s.dwServiceSpecificExitCode, c.specific) << c.mode;
    CloseServiceHandle(h);
  }
  // A program that dies while its service runs leaves it stopped with 1067.
  SC_HANDLE dies = Create("Dies", "crash");
  ASSERT_TRUE(StartServiceA(dies, 0, nullptr));
  ASSERT_EQ(WaitFor(dies, SERVICE_RUNNING).dwCurrentState, SERVICE_RUNNING);
  SERVICE_STATUS ds{};
  EXPECT_FALSE(ControlService(dies, SERVICE_CONTROL_STOP, &ds));
  ds = WaitFor(dies, SERVICE_STOPPED);
  EXPECT_EQ(ds.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
  CloseServiceHandle(dies);

  // A service that stops with its own code keeps it in its status.
  SC_HANDLE h = Create("Coded", "stopcode");
  ASSERT_TRUE(StartServiceA(h, 0, nullptr));
  ASSERT_EQ(WaitFor(h, SERVICE_RUNNING).dwCurrentState, SERVICE_RUNNING);
  SERVICE_STATUS s{};
  ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &s));
  EXPECT_EQ(s.dwCurrentState, SERVICE_STOP_PENDING);
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "Coded.go");
  SetEvent(go);
  s = WaitFor(h, SERVICE_STOPPED);
  CloseHandle(go);
  EXPECT_EQ(s.dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
  EXPECT_EQ(s.dwServiceSpecificExitCode, 7u);
  CloseServiceHandle(h);
}

TEST_F(ServiceManager, StartRefusals) {
  SC_HANDLE off = Create("Off", "normal", SERVICE_DISABLED);
  EXPECT_FALSE(StartServiceA(off, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);
  SC_HANDLE none = CreateServiceA(scm_, "NoProgram", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                  SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\nowhere\\absent.exe", nullptr,
                                  nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(StartServiceA(none, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  SERVICE_STATUS s{};
  ASSERT_TRUE(QueryServiceStatus(none, &s));
  EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(s.dwWin32ExitCode, ERROR_FILE_NOT_FOUND);
  CloseServiceHandle(off);
  CloseServiceHandle(none);
}

TEST_F(ServiceManager, AProgramThatNeverConnectsTimesOutAndIsEnded) {
  orb::clk::UseVirtual();
  SC_HANDLE h = Create("Mute", "noconnect");
  auto start = std::async(std::launch::async, [h] {
    BOOL ok = StartServiceA(h, 0, nullptr);
    return ok ? 0u : GetLastError();
  });
  orb::clk::AwaitTimedWaiters(1);
  EXPECT_EQ(orb::scm::PeerWaits(), 1);
  orb::clk::Advance(29999);
  EXPECT_EQ(start.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  orb::clk::Advance(1);
  EXPECT_EQ(start.get(), ERROR_SERVICE_REQUEST_TIMEOUT);
  SERVICE_STATUS s{};
  ASSERT_TRUE(QueryServiceStatus(h, &s));
  EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(s.dwWin32ExitCode, ERROR_SERVICE_REQUEST_TIMEOUT);
  // The program was ended: the service can be deleted at once.
  ASSERT_TRUE(DeleteService(h));
  CloseServiceHandle(h);
  EXPECT_TRUE(orb::test::Eventually([] { return !KeyExists("System\\CurrentControlSet\\Services\\Mute"); }));
}

TEST_F(ServiceManager, AHandlerThatDoesNotReturnTimesOut) {
  orb::clk::UseVirtual();
  SC_HANDLE h = Create("Stuck", "hang");
  ASSERT_TRUE(StartServiceA(h, 0, nullptr));
  ASSERT_EQ(WaitFor(h, SERVICE_RUNNING).dwCurrentState, SERVICE_RUNNING);
  auto stop = std::async(std::launch::async, [h] {
    SERVICE_STATUS s{};
    BOOL ok = ControlService(h, SERVICE_CONTROL_STOP, &s);
    return ok ? 0u : GetLastError();
  });
  orb::clk::AwaitTimedWaiters(1);
  orb::clk::Advance(30000);
  EXPECT_EQ(stop.get(), ERROR_SERVICE_REQUEST_TIMEOUT);
  CloseServiceHandle(h);
  // The manager's stop ends the program.
}

TEST_F(ServiceManager, DriverServicesLoadIntoTheKernel) {
  SC_HANDLE d = CreateServiceA(scm_, "OrbGT4", "ORBGT4", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                               SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "System32\\drivers\\orbgt4.sys",
                               nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  SERVICE_STATUS s{};
  ASSERT_TRUE(QueryServiceStatus(d, &s));
  EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(s.dwServiceType, SERVICE_KERNEL_DRIVER);
  ASSERT_TRUE(StartServiceA(d, 0, nullptr));
  EXPECT_TRUE(FakeIsLoaded("OrbGT4"));
  ASSERT_TRUE(QueryServiceStatus(d, &s));
  EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
  EXPECT_FALSE(StartServiceA(d, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_TRUE(ControlService(d, SERVICE_CONTROL_INTERROGATE, &s));
  EXPECT_FALSE(ControlService(d, SERVICE_CONTROL_PAUSE, &s));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
  ASSERT_TRUE(ControlService(d, SERVICE_CONTROL_STOP, &s));
  EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
  EXPECT_FALSE(FakeIsLoaded("OrbGT4"));
  EXPECT_FALSE(ControlService(d, SERVICE_CONTROL_STOP, &s));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  // A driver the kernel host loaded by itself reads as running.
  {
    std::lock_guard<std::mutex> g(g_driversLock);
    g_loaded.insert("OrbCORE");
  }
  SC_HANDLE core = CreateServiceA(scm_, "OrbCORE", nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                  SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "System32\\drivers\\orbcore.sys",
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(StartServiceA(core, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  SC_HANDLE bad = CreateServiceA(scm_, "BadDrv", nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "System32\\drivers\\bad.sys", nullptr,
                                 nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(StartServiceA(bad, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  SC_HANDLE sticky = CreateServiceA(scm_, "Sticky", nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "System32\\drivers\\st.sys", nullptr,
                                    nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(StartServiceA(sticky, 0, nullptr));
  EXPECT_FALSE(ControlService(sticky, SERVICE_CONTROL_STOP, &s));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
  for (SC_HANDLE h : {d, core, bad, sticky}) CloseServiceHandle(h);
}

TEST(ServiceManagerWithoutDrivers, DriverServicesCannotStart) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(orb::scm::StartServer(nullptr));
  EXPECT_FALSE(orb::scm::StartServer(nullptr));  // one manager per machine
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE d = CreateServiceA(scm, "OrbGT4", nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                               SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "System32\\drivers\\orbgt4.sys",
                               nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(StartServiceA(d, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  CloseServiceHandle(d);
  CloseServiceHandle(scm);
  orb::scm::StopServer();
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
}

}  // namespace

namespace {

std::vector<std::string> g_ntLoaded;
LONG NtLoad(const std::string& name) {
  if (name == "NoFile") return static_cast<LONG>(0xC0000135);
  for (auto& n : g_ntLoaded)
    if (n == name) return static_cast<LONG>(0xC000010E);
  g_ntLoaded.push_back(name);
  return 0;
}
LONG NtUnload(const std::string& name) {
  if (name == "Pinned") return static_cast<LONG>(0xC0000001);
  for (auto it = g_ntLoaded.begin(); it != g_ntLoaded.end(); ++it)
    if (*it == name) {
      g_ntLoaded.erase(it);
      return 0;
    }
  return static_cast<LONG>(0xC0000034);
}
std::vector<std::string> NtLoaded() { return g_ntLoaded; }

TEST(ServiceManagerInTheKernelHost, DriversFollowTheHostsLoader) {
  orb::test::TempMachineRoot root;
  g_ntLoaded.clear();
  ASSERT_TRUE(orb::scm::StartServerForKernel({NtLoad, NtUnload, NtLoaded, "OrbCORE"}));
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  auto make = [&](const char* name) {
    return CreateServiceA(scm, name, nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                          SERVICE_ERROR_NORMAL, "System32\\drivers\\x.sys", nullptr, nullptr, nullptr, nullptr,
                          nullptr);
  };
  SC_HANDLE core = make("orbcore"), gt4 = make("OrbGT4"), nofile = make("NoFile"), pinned = make("Pinned");
  SERVICE_STATUS s{};
  // The core driver runs with the host and stays.
  ASSERT_TRUE(QueryServiceStatus(core, &s));
  EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
  EXPECT_FALSE(StartServiceA(core, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_FALSE(ControlService(core, SERVICE_CONTROL_STOP, &s));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
  // A module driver loads and unloads; the loader's statuses become Win32 errors.
  ASSERT_TRUE(StartServiceA(gt4, 0, nullptr));
  EXPECT_EQ(g_ntLoaded, std::vector<std::string>{"OrbGT4"});
  ASSERT_TRUE(ControlService(gt4, SERVICE_CONTROL_STOP, &s));
  EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
  EXPECT_FALSE(StartServiceA(nofile, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  ASSERT_TRUE(StartServiceA(pinned, 0, nullptr));
  EXPECT_FALSE(ControlService(pinned, SERVICE_CONTROL_STOP, &s));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
  for (SC_HANDLE h : {core, gt4, nofile, pinned, scm}) CloseServiceHandle(h);
  orb::scm::StopServer();
}

}  // namespace
