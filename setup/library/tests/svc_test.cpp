#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "setuplib/svc.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "win32/clock.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/scm_server.h"
#include "win32/sync.h"

namespace {

std::mutex g_lock;
std::set<std::string> g_loaded;
DWORD Load(const std::string& n) {
  std::lock_guard<std::mutex> g(g_lock);
  g_loaded.insert(n);
  return ERROR_SUCCESS;
}
DWORD Unload(const std::string& n) {
  std::lock_guard<std::mutex> g(g_lock);
  g_loaded.erase(n);
  return ERROR_SUCCESS;
}
bool IsLoaded(const std::string& n) {
  std::lock_guard<std::mutex> g(g_lock);
  return g_loaded.count(n) > 0;
}
const orb::scm::DriverOps kDrivers{Load, Unload, IsLoaded};

// Moves the virtual clock whenever a thread of this process sleeps on it,
// the manager waits for no service program and `allow` (given the moves so
// far) says the service program, which runs on real time, is where the test
// wants it; counts the moves.
class Advancer {
 public:
  Advancer(std::uint64_t step, std::function<bool(int)> allow)
      : step_(step), allow_(std::move(allow)), thread_([this] { Run(); }) {}
  ~Advancer() {
    stop_ = true;
    thread_.join();
  }
  int moves() const { return moves_; }

 private:
  void Run() {
    while (!stop_) {
      if (orb::clk::TimedWaiters() > 0 && orb::scm::PeerWaits() == 0 && allow_(moves_)) {
        orb::clk::Advance(step_);
        ++moves_;
      }
      std::this_thread::yield();
    }
  }
  std::uint64_t step_;
  std::function<bool(int)> allow_;
  std::atomic<bool> stop_{false};
  std::atomic<int> moves_{0};
  std::thread thread_;
};

// The service's state as the manager has it now (0 when it cannot be read).
DWORD StateOf(const char* name) {
  SERVICE_STATUS s{};
  return SVCQueryStatus(name, &s) ? s.dwCurrentState : 0;
}

// Advancing only once the program has settled: running or stopped.
std::function<bool(int)> WhenSettled(const char* name) {
  return [name](int) {
    DWORD state = StateOf(name);
    return state == SERVICE_RUNNING || state == SERVICE_STOPPED;
  };
}

class SvcRoutines : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::win32::RegisterModuleFile("orbtestsvc.exe", ORB_TEST_SERVICE);
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_loaded.clear();
    }
    ASSERT_TRUE(orb::scm::StartServer(&kDrivers));
    orb::clk::UseVirtual();
  }
  void TearDown() override {
    orb::scm::StopServer();
    for (HANDLE h : events_) CloseHandle(h);
    orb::clk::UseReal();
  }
  static BOOL CreateTestService(const std::string& name, const std::string& mode) {
    std::string image = "C:\\Program Files\\Corvane\\orbtestsvc.exe " + mode + " " + name;
    return SVCCreate(name.c_str(), image.c_str(), nullptr, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START);
  }
  // Lets the service program on: the event stays while the test runs, so
  // that a program that has not opened it yet still finds it set.
  void Go(const std::string& name) {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, (name + ".go").c_str());
    SetEvent(go);
    std::lock_guard<std::mutex> g(g_lock);
    events_.push_back(go);
  }
  std::vector<HANDLE> events_;
  orb::test::TempMachineRoot root_;
};

// Waits in real time (the service program's) until the service reports `state`.
void WaitForState(const char* name, DWORD state) {
  SERVICE_STATUS s{};
  orb::test::Eventually([&] { return !SVCQueryStatus(name, &s) || s.dwCurrentState == state; });
}

std::string ReadText(const std::string& key, const char* value, DWORD* type = nullptr) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
  char buf[512] = {};
  DWORD t = 0, size = sizeof buf;
  LONG r = RegQueryValueExA(k, value, nullptr, &t, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  if (type) *type = t;
  if (r != ERROR_SUCCESS) return "<none>";
  return std::string(buf, size);
}

TEST_F(SvcRoutines, CreateExistsDelete) {
  const std::string key = "System\\CurrentControlSet\\Services\\OrbGT4";
  ASSERT_TRUE(SVCCreate("OrbGT4", "c:\\winnt\\SYSTEM32\\drivers\\orbgt4.sys", "ORBGT4", SERVICE_KERNEL_DRIVER,
                        SERVICE_DEMAND_START));
  EXPECT_EQ(ReadText(key, "ImagePath"), std::string("System32\\drivers\\orbgt4.sys") + '\0');
  EXPECT_EQ(ReadText(key, "DisplayName"), std::string("ORBGT4") + '\0');
  // An existing service counts as created and keeps its values.
  EXPECT_TRUE(SVCCreate("ORBGT4", "C:\\other.sys", nullptr, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(ReadText(key, "ImagePath"), std::string("System32\\drivers\\orbgt4.sys") + '\0');
  // A path outside the system directory stays as given.
  ASSERT_TRUE(CreateTestService("CvnTrunk", "normal"));
  EXPECT_EQ(ReadText("System\\CurrentControlSet\\Services\\CvnTrunk", "ImagePath"),
            std::string("C:\\Program Files\\Corvane\\orbtestsvc.exe normal CvnTrunk") + '\0');

  // The image path as the drivers' loader reads it.
  char image[260];
  ASSERT_TRUE(SVCGetImagePath(image, "OrbGT4"));
  EXPECT_STREQ(image, "System32\\drivers\\orbgt4.sys");
  HKEY ik;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &ik), ERROR_SUCCESS);
  const char rooted[] = "\\SystemRoot\\System32\\drivers\\orbgt4.sys";
  ASSERT_EQ(RegSetValueExA(ik, "ImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(rooted), sizeof rooted),
            ERROR_SUCCESS);
  ASSERT_TRUE(SVCGetImagePath(image, "OrbGT4"));
  EXPECT_STREQ(image, "C:\\WINNT\\System32\\drivers\\orbgt4.sys");
  // Only an expandable text counts.
  ASSERT_EQ(RegSetValueExA(ik, "ImagePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(rooted), sizeof rooted),
            ERROR_SUCCESS);
  RegCloseKey(ik);
  EXPECT_FALSE(SVCGetImagePath(image, "OrbGT4"));
  EXPECT_FALSE(SVCGetImagePath(image, "Absent"));

  BOOL running = 7;
  EXPECT_TRUE(SVCExists("orbgt4", &running));
  EXPECT_EQ(running, FALSE);
  EXPECT_FALSE(SVCExists("Absent", &running));
  SERVICE_STATUS s{};
  EXPECT_FALSE(SVCQueryStatus("Absent", &s));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  // A key without a service behind it does not count.
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\KeyOnly", &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_FALSE(SVCExists("KeyOnly", nullptr));

  EXPECT_TRUE(SVCDelete("Absent"));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_TRUE(SVCDelete("OrbGT4"));
  EXPECT_FALSE(SVCExists("OrbGT4", nullptr));
  EXPECT_EQ(ReadText(key, "Type"), "<no key>");
}

TEST_F(SvcRoutines, StartAndStopAServiceProgram) {
  std::atomic<bool> held{false};
  Advancer clock(1000, [&](int moves) { return !held && WhenSettled("CvnTrunk")(moves); });
  ASSERT_TRUE(CreateTestService("CvnTrunk", "normal"));
  ASSERT_TRUE(SVCStart("CVNTRUNK")) << GetLastError();
  BOOL running = FALSE;
  EXPECT_TRUE(SVCExists("CvnTrunk", &running));
  EXPECT_TRUE(running);
  // A running service: at once, without waiting. With the clock held, a
  // start that slept would not come back.
  held = true;
  std::atomic<bool> done{false};
  std::atomic<BOOL> started{FALSE};
  std::thread again([&] {
    started = SVCStart("CvnTrunk");
    done = true;
  });
  EXPECT_TRUE(orb::test::Eventually([&] { return done.load(); })) << "it waited";
  held = false;
  again.join();
  EXPECT_TRUE(started.load());
  ASSERT_TRUE(SVCStop("CvnTrunk")) << GetLastError();
  SERVICE_STATUS s{};
  ASSERT_TRUE(SVCQueryStatus("CvnTrunk", &s));
  EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
  EXPECT_FALSE(SVCStop("CvnTrunk"));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  // Stopped, it starts again.
  ASSERT_TRUE(SVCStart("CvnTrunk")) << GetLastError();
  ASSERT_TRUE(SVCStop("CvnTrunk")) << GetLastError();
}

TEST_F(SvcRoutines, AServiceSlowToStartIsWaitedForThenGivenUp) {
  // The program stays start-pending until it is let on: the clock goes
  // freely until it is asked to stop.
  Advancer clock(3000, [](int) { return StateOf("Slow") != SERVICE_STOP_PENDING; });
  ASSERT_TRUE(CreateTestService("Slow", "slow"));
  std::uint64_t t0 = orb::clk::Now();
  EXPECT_FALSE(SVCStart("Slow"));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
  // Twenty-one sleeps of the service's wait hint.
  EXPECT_GE(orb::clk::Now() - t0, 21u * 3000u);
  BOOL running = FALSE;
  EXPECT_TRUE(SVCExists("Slow", &running));
  EXPECT_TRUE(running);  // start-pending counts as running
  // Still start-pending, it takes no stop.
  EXPECT_FALSE(SVCStop("Slow"));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  Go("Slow");
  WaitForState("Slow", SERVICE_RUNNING);
  EXPECT_TRUE(SVCStop("Slow")) << GetLastError();
}

TEST_F(SvcRoutines, AServiceThatGetsThereInTimeStarts) {
  ASSERT_TRUE(CreateTestService("Slow", "slow"));
  // After two of SVCStart's sleeps the service is let through; the clock
  // then waits for it.
  Advancer clock(3000, [](int moves) { return moves < 2 || StateOf("Slow") == SERVICE_RUNNING; });
  std::thread go([&] {
    while (clock.moves() < 2) std::this_thread::yield();
    Go("Slow");
  });
  EXPECT_TRUE(SVCStart("Slow")) << GetLastError();
  go.join();
  // It waited through the two sleeps while the service was start-pending
  // (whether a third began before the service got there is a race).
  EXPECT_GE(clock.moves(), 2);
  EXPECT_EQ(StateOf("Slow"), SERVICE_RUNNING);
}

TEST_F(SvcRoutines, ExitCodesEndTheWaits) {
  // A start that fails with a service-specific code gives the Win32 code.
  ASSERT_TRUE(CreateTestService("Failing", "failafter"));
  ASSERT_TRUE(CreateTestService("Coded", "stopcode"));
  Advancer clock(1000, [](int moves) {
    DWORD failing = StateOf("Failing"), coded = StateOf("Coded");
    return (moves < 1 || failing == SERVICE_STOPPED) && coded != SERVICE_START_PENDING;
  });
  std::thread go([&] {
    while (clock.moves() < 1) std::this_thread::yield();
    Go("Failing");
  });
  EXPECT_FALSE(SVCStart("Failing"));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_SPECIFIC_ERROR);
  go.join();
  SERVICE_STATUS s{};
  ASSERT_TRUE(SVCQueryStatus("Failing", &s));
  EXPECT_EQ(s.dwServiceSpecificExitCode, 42u);

  // A stop that reports a service-specific code while pending gives that code.
  ASSERT_TRUE(SVCStart("Coded"));
  EXPECT_FALSE(SVCStop("Coded"));
  EXPECT_EQ(GetLastError(), 7u);
  Go("Coded");
  // A program that does not exist: the manager's error.
  ASSERT_TRUE(SVCCreate("Ghost", "C:\\nowhere\\ghost.exe", nullptr, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START));
  EXPECT_FALSE(SVCStart("Ghost"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SvcRoutines, DriverServicesStartAndStop) {
  ASSERT_TRUE(SVCCreate("OrbCORE", "C:\\WINNT\\System32\\drivers\\orbcore.sys", nullptr, SERVICE_KERNEL_DRIVER,
                        SERVICE_DEMAND_START));
  ASSERT_TRUE(SVCStart("OrbCORE"));
  EXPECT_TRUE(IsLoaded("OrbCORE"));
  EXPECT_TRUE(SVCStart("OrbCORE"));
  ASSERT_TRUE(SVCStop("OrbCORE"));
  EXPECT_FALSE(IsLoaded("OrbCORE"));
}

TEST_F(SvcRoutines, EditDependency) {
  const std::string key = "System\\CurrentControlSet\\Services\\CvnTrunk";
  ASSERT_TRUE(CreateTestService("CvnTrunk", "normal"));
  DWORD type = 0;
  // Removing from a missing value: nothing to do.
  EXPECT_TRUE(SVCEditDependency("CvnTrunk", "OrbGT4", SVC_DEPEND_ON_SERVICE, FALSE));
  EXPECT_EQ(ReadText(key, "DependOnService"), "<none>");
  struct Step {
    const char* entry;
    DWORD kind;
    BOOL add;
    const char* after;  // the value's bytes afterwards
    size_t size;
  } steps[] = {
      {"OrbGT4", SVC_DEPEND_ON_SERVICE, TRUE, "OrbGT4\0", 8},
      {"OrbCORE", SVC_DEPEND_ON_SERVICE, TRUE, "OrbGT4\0OrbCORE\0", 16},
      {"orbgt4", SVC_DEPEND_ON_SERVICE, TRUE, "OrbGT4\0OrbCORE\0", 16},
      {"ORBGT4", SVC_DEPEND_ON_SERVICE, FALSE, "OrbCORE\0", 9},
      {"OrbCORE", SVC_DEPEND_ON_SERVICE, FALSE, "\0", 2},
      {"NDIS", SVC_DEPEND_ON_GROUP, TRUE, "NDIS\0", 6},
  };
  for (const Step& st : steps) {
    EXPECT_TRUE(SVCEditDependency("CvnTrunk", st.entry, st.kind, st.add)) << st.entry;
    const char* value = st.kind == SVC_DEPEND_ON_GROUP ? "DependOnGroup" : "DependOnService";
    EXPECT_EQ(ReadText(key, value, &type), std::string(st.after, st.size)) << st.entry;
    EXPECT_EQ(type, REG_MULTI_SZ);
  }
  // An entry already present writes nothing: the value keeps its type.
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, (key + "\\Linkage").c_str(), &k), ERROR_SUCCESS);
  const char raw[] = "Tcpip\0Other\0";
  ASSERT_EQ(RegSetValueExA(k, "OtherDependencies", 0, REG_BINARY, reinterpret_cast<const BYTE*>(raw), sizeof raw),
            ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_TRUE(SVCEditDependency("CvnTrunk", "other", SVC_OTHER_DEPENDENCIES, TRUE));
  EXPECT_EQ(ReadText(key + "\\Linkage", "OtherDependencies", &type), std::string(raw, sizeof raw));
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_TRUE(SVCEditDependency("CvnTrunk", "Tcpip", SVC_OTHER_DEPENDENCIES, FALSE));
  EXPECT_EQ(ReadText(key + "\\Linkage", "OtherDependencies", &type), std::string("Other\0", 7));
  EXPECT_EQ(type, REG_MULTI_SZ);
  // Missing keys and a bad kind fail.
  EXPECT_FALSE(SVCEditDependency("Absent", "X", SVC_DEPEND_ON_SERVICE, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(CreateTestService("NoLinkage", "normal"));
  EXPECT_FALSE(SVCEditDependency("NoLinkage", "X", SVC_OTHER_DEPENDENCIES, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(SVCEditDependency("CvnTrunk", "X", 3, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SvcRoutinesWithoutManager, FailWithTheManagersAbsence) {
  orb::test::TempMachineRoot root;
  SERVICE_STATUS s{};
  for (BOOL (*f)(const char*) : {SVCStart, SVCStop, SVCDelete}) {
    EXPECT_FALSE(f("CvnTrunk"));
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  }
  EXPECT_FALSE(SVCQueryStatus("CvnTrunk", &s));
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  EXPECT_FALSE(SVCCreate("CvnTrunk", "x.exe", nullptr, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START));
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
}

}  // namespace
