// The kernel host as its own process with a simulated board, and this
// process as its user through "\\.\MGRDRV"; then a user process that dies
// while it holds the device open.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/image.h"
#include "host/host.h"
#include "kernel/iomgr.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/registry.h"
#include "testsupport/peer.h"
#include "testsupport/socket_ends.h"
#include "testsupport/program.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "setuplib/sys.h"
#include "win32/device.h"
#include "win32/error.h"
#include "win32/handle.h"
#include "win32/machine.h"
#include "win32/registry.h"
#include "win32/service.h"
#include "win32/sync.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORB_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORB_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

constexpr DWORD kClose = 0x80002000, kOpen = 0x80002004, kShutdown = 0x80002008, kCheck = 0x8000200C,
                kDump = 0x80002010, kStatistics = 0x80002014, kRead = 0x80002018;
constexpr const char* kPeerVariable = "ORB_KERNEL_HOST_PEER";

// The peer: opens the control device, says so and waits to be killed.
// "open-once" opens it and ends: 0 when served, 1 when refused for want of
// room (ERROR_NO_SYSTEM_RESOURCES), 2 on any other failure.
int RunPeer(const std::string& part) {
  if (part == "open-once") {
    HANDLE h = CreateFileA("\\\\.\\MGRDRV", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) return 0;
    return GetLastError() == 1450 ? 1 : 2;  // ERROR_NO_SYSTEM_RESOURCES
  }
  if (part != "hold-and-die") return 99;
  HANDLE h = CreateFileA("\\\\.\\MGRDRV", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, "HostPeerReady");
  if (h == INVALID_HANDLE_VALUE || ready == nullptr) return 10;
  SetEvent(ready);
  for (;;) pause();
}

const int g_peer = [] {
  if (const char* part = std::getenv(kPeerVariable)) _exit(RunPeer(part));
  return 0;
}();

void SetDword(const std::string& path, const char* name, DWORD v) {
  ASSERT_TRUE(orb::test::SetMachineDword(path, name, v));
}

// One K510-4P-BRI-ST board as card 0, its image made by the image tool.
void WriteOneBoard() {
  std::string key = "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters\\Card0";
  orb::board::ImageDescription image;
  image.cardType = 0x9002;
  ASSERT_TRUE(orb::board::WriteImage(orb::board::DefaultImagePath(0), image));
  SetDword(key, "CardType", 0x9002);
  SetDword(key, "PCIVendorId", 0x11F4);
  SetDword(key, "PCIDeviceId", 0x9002);
  ASSERT_TRUE(orb::test::SetMachineString(key, "BinPathName", "\\SystemRoot\\System32\\drivers\\CVNCARD0.BIN"));
}

class KernelHost : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteOneBoard();
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(ORB_KERNEL_HOST, ORB_KERNEL_HOST, static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string socket = orb::machine::Root() + "/sockets/kernel";
    struct stat st;
    // The host process starts on its own; wait (bounded) for its socket,
    // which it serves once its boards are up.
    ASSERT_TRUE(orb::test::Eventually([&] { return stat(socket.c_str(), &st) == 0; }))
        << "the kernel host did not start";
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  orb::test::TempMachineRoot root;
  pid_t pid = -1;
};

TEST_F(KernelHost, ControlDeviceDrivesASimulatedBoard) {
  EXPECT_EQ(CreateFileA("\\\\.\\NOSUCHDEV", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  HANDLE h = CreateFileA("\\\\.\\MGRDRV", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD got = 0;
  BYTE req[10] = {0, 0};

  // The board came up through plug and play when the host started.
  EXPECT_TRUE(DeviceIoControl(h, kCheck, req, 2, nullptr, 0, &got, nullptr));
  req[0] = 1;  // no board as card 1
  EXPECT_FALSE(DeviceIoControl(h, kCheck, req, 2, nullptr, 0, &got, nullptr));
  EXPECT_EQ(GetLastError(), 21u);
  EXPECT_FALSE(DeviceIoControl(h, kOpen, req, 2, nullptr, 0, &got, nullptr));
  EXPECT_EQ(GetLastError(), 20u);
  req[0] = 8;
  EXPECT_FALSE(DeviceIoControl(h, kCheck, req, 2, nullptr, 0, &got, nullptr));
  EXPECT_EQ(GetLastError(), 87u);
  req[0] = 0;

  BYTE stats[400];
  std::memset(stats, 0xEE, sizeof stats);
  ASSERT_TRUE(DeviceIoControl(h, kStatistics, nullptr, 0, stats, 400, &got, nullptr));
  EXPECT_EQ(got, 400u);
  EXPECT_EQ(stats[8], 2);
  EXPECT_EQ(stats[12], 6);
  EXPECT_EQ(stats[16 + 16], 64);  // first size class
  EXPECT_FALSE(DeviceIoControl(h, kStatistics, nullptr, 0, stats, 399, &got, nullptr));
  EXPECT_EQ(GetLastError(), 122u);

  // Board memory: the branch to the image's entry at 0, "RDY!" at 0x2108.
  BYTE dump[4];
  BYTE at0[6] = {0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(DeviceIoControl(h, kDump, at0, 6, dump, 4, &got, nullptr));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dump), 4), std::string("\x48\x02\x00\x02", 4));
  BYTE atReady[6] = {0, 0, 0x08, 0x21, 0, 0};
  ASSERT_TRUE(DeviceIoControl(h, kDump, atReady, 6, dump, 4, &got, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dump), 4), "RDY!");
  BYTE pastEnd[6] = {0, 0, 0xFE, 0xFF, 0x3F, 0};  // 0x3FFFFE + 4 bytes runs past 4 MB
  EXPECT_FALSE(DeviceIoControl(h, kDump, pastEnd, 6, dump, 4, &got, nullptr));
  EXPECT_EQ(GetLastError(), 21u);

  // A bridge register: the interrupt enables set after the start.
  BYTE reg[4];
  BYTE at68[6] = {0, 0, 0x68, 0, 0, 0};
  ASSERT_TRUE(DeviceIoControl(h, kRead, at68, 6, reg, 4, &got, nullptr));
  EXPECT_EQ(got, 4u);
  ULONG enables = reg[0] | reg[1] << 8 | reg[2] << 16 | static_cast<ULONG>(reg[3]) << 24;
  EXPECT_EQ(enables & 0x40300, 0x40300u);

  // Overlapped: the call returns pending or done and the event tells the end.
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = ev;
  BOOL ok = DeviceIoControl(h, kCheck, req, 2, nullptr, 0, nullptr, &ov);
  if (!ok) {
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &got, TRUE));
  CloseHandle(ev);

  // The setup's restart: shut down, close, open (firmware loaded again), check.
  EXPECT_TRUE(DeviceIoControl(h, kShutdown, req, 2, nullptr, 0, &got, nullptr));
  EXPECT_TRUE(DeviceIoControl(h, kClose, req, 2, nullptr, 0, &got, nullptr));
  EXPECT_FALSE(DeviceIoControl(h, kCheck, req, 2, nullptr, 0, &got, nullptr));
  EXPECT_EQ(GetLastError(), 21u);
  EXPECT_FALSE(DeviceIoControl(h, kDump, atReady, 6, dump, 4, &got, nullptr));
  EXPECT_TRUE(DeviceIoControl(h, kOpen, req, 2, nullptr, 0, &got, nullptr));
  EXPECT_TRUE(DeviceIoControl(h, kCheck, req, 2, nullptr, 0, &got, nullptr));

  EXPECT_TRUE(CancelIo(h));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(DeviceIoControl(h, kCheck, req, 2, nullptr, 0, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The host runs here so that ORBCORE's hold by open handles can be seen.
TEST(KernelHostClients, AKilledProcessHasItsHandlesClosed) {
  orb::test::TempMachineRoot root;
  orb::host::Options o;
  ASSERT_TRUE(orb::host::Start(o));
  PDRIVER_OBJECT orbcore = orb::kernel::FindDevice("\\??\\MGRDRV")->DriverObject;
  ASSERT_NE(orbcore->DriverUnload, nullptr);
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "HostPeerReady");
  pid_t peer = orb::test::StartSelfAsPeer(kPeerVariable, "hold-and-die");
  ASSERT_GT(peer, 0);
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  // The peer's open handle holds ORBCORE.
  EXPECT_EQ(orbcore->DriverUnload, nullptr);
  kill(peer, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(peer, &status, 0), peer);
  EXPECT_TRUE(WIFSIGNALED(status));
  // The host notices the process is gone and closes its handle (bounded wait).
  EXPECT_TRUE(orb::test::Eventually([&] { return orbcore->DriverUnload != nullptr; }));
  CloseHandle(ready);
  orb::host::Stop();
}

TEST_F(KernelHost, RestartingWindowsRestartsTheMachineInPlace) {
  // The host names itself once it runs.
  std::string pidFile = orb::win32::KernelHostPidPath();
  ASSERT_TRUE(orb::test::Eventually([&] { return access(pidFile.c_str(), R_OK) == 0; }));

  // A driver file replaced at the next start, while the host holds the old one.
  HANDLE f = CreateFileA("C:\\new-image.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  ASSERT_TRUE(MoveFileExA("C:\\new-image.bin", "C:\\WINNT\\system32\\drivers\\NEW.BIN",
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(SYSRestartWindows());

  // The same process stops, carries the rename out and serves again.
  EXPECT_TRUE(orb::test::Eventually([] {
    return GetFileAttributesA("C:\\WINNT\\system32\\drivers\\NEW.BIN") != INVALID_FILE_ATTRIBUTES;
  }));
  EXPECT_EQ(kill(pid, 0), 0);
  EXPECT_TRUE(orb::test::Eventually([] {
    DWORD got = 0;
    BYTE req[2] = {0, 0};
    HANDLE h = CreateFileA("\\\\.\\MGRDRV", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    bool up = h != INVALID_HANDLE_VALUE && DeviceIoControl(h, kCheck, req, 2, nullptr, 0, &got, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return up;
  })) << "the board came up again";
}

TEST_F(KernelHost, ThePidFileNamesTheHostBeforeItServes) {
  // The socket is there (SetUp waited for it): so is the whole pid file.
  std::ifstream file(orb::win32::KernelHostPidPath());
  long named = 0;
  ASSERT_TRUE(file >> named) << "no process id in the pid file while the host serves";
  EXPECT_EQ(named, static_cast<long>(pid));
}

// The host's output and exit status, run on the machine as it stands; a
// host that does not end on its own within the bound is stopped (status -1).
std::string RunHost(const char* argument, int* status) {
  std::vector<std::string> args{ORB_KERNEL_HOST};
  if (argument != nullptr) args.push_back(argument);
  orb::test::ProgramOptions options;
  options.outputFile = orb::machine::Root() + "/host-output";
  std::string output;
  *status = orb::test::RunProgram(args, &output, options);
  return output;
}

TEST(KernelHostStart, AnUnreadableRegistryStopsTheHostWithAnError) {
  orb::test::TempMachineRoot root;
  std::string registry = orb::machine::Root() + "/registry.db";
  {
    std::ofstream damaged(registry, std::ios::binary | std::ios::trunc);
    for (unsigned i = 0; i < 8192; ++i) damaged.put(static_cast<char>((i * 2654435761u) >> 13));
  }
  for (const char* argument : {static_cast<const char*>(nullptr), "--default-machine"}) {
    SCOPED_TRACE(argument != nullptr ? argument : "no argument");
    int status = 0;
    std::string out = RunHost(argument, &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("the registry cannot be read"), std::string::npos) << out;
    EXPECT_EQ(out.find("no card key"), std::string::npos) << out;
  }
}

TEST(KernelHostStart, ADamagedRegistryThatStillOpensStopsTheHost) {
  using orb::test::RegistryDamage;
  for (RegistryDamage damage : {RegistryDamage::kGarbageMainFileIntactLog, RegistryDamage::kDroppedValuesTable}) {
    SCOPED_TRACE(static_cast<int>(damage));
    orb::test::TempMachineRoot root;
    ASSERT_TRUE(orb::test::DamageRegistry(damage));
    int status = 0;
    std::string out = RunHost("--default-machine", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("the registry cannot be read"), std::string::npos) << out;
    EXPECT_EQ(out.find("no card key"), std::string::npos) << out;
    EXPECT_EQ(out.find("default machine:"), std::string::npos) << out;
  }
}

// A second host on a root that a host serves stops before it touches
// anything: the first keeps its socket, its pid file and its clients.
TEST_F(KernelHost, ASecondHostOnALiveRootRefusesAndTheFirstServesOn) {
  const std::string pidFile = orb::win32::KernelHostPidPath();
  const std::string socket = orb::machine::Root() + "/sockets/kernel";
  ASSERT_TRUE(orb::test::Eventually([&] { return access(pidFile.c_str(), R_OK) == 0; }));
  struct stat before {};
  ASSERT_EQ(stat(socket.c_str(), &before), 0);

  int status = 0;
  std::string out = RunHost("--default-machine", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("the machine root is in use by the kernel host " + std::to_string(pid)), std::string::npos)
      << out;
  EXPECT_EQ(out.find("serving devices"), std::string::npos) << out;

  struct stat after {};
  ASSERT_EQ(stat(socket.c_str(), &after), 0) << "the first host's socket is gone";
  EXPECT_EQ(after.st_ino, before.st_ino) << "the socket was bound anew";
  std::ifstream file(pidFile);
  long named = 0;
  ASSERT_TRUE(file >> named) << "the first host's pid file is gone";
  EXPECT_EQ(named, static_cast<long>(pid));
  HANDLE h = CreateFileA("\\\\.\\MGRDRV", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "the first host serves no more";
  DWORD got = 0;
  BYTE req[2] = {0, 0};
  EXPECT_TRUE(DeviceIoControl(h, kCheck, req, 2, nullptr, 0, &got, nullptr));
  CloseHandle(h);
}

TEST(KernelHostStart, ARootWhoseFoldersLeadOutOfItIsNotUsed) {
  orb::test::TempMachineRoot root;
  orb::test::TempDir outside;
  std::string folder = outside.path() + "/elsewhere";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  std::string sockets = orb::machine::Root() + "/sockets";
  std::error_code ignored;
  std::filesystem::remove_all(sockets, ignored);
  ASSERT_EQ(::symlink(folder.c_str(), sockets.c_str()), 0);
  int status = 0;
  std::string out = RunHost("--default-machine", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("the machine root cannot be used"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the host wrote outside its root";
}

TEST(KernelHostStart, ARootWhoseFilesLinkOutOfItIsNotUsed) {
  for (const char* file : {"kernel-host.pid.new", "objects/table"}) {
    SCOPED_TRACE(file);
    orb::test::TempMachineRoot root;
    orb::test::TempDir outside;
    const std::string target = orb::test::PlantLinkOut(root, file, outside);
    ASSERT_FALSE(target.empty());
    const std::string link = root.path() + "/" + file;
    int status = 0;
    std::string out = RunHost("--default-machine", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("the machine root cannot be used: " + link + " is a symbolic link"), std::string::npos) << out;
    EXPECT_EQ(std::filesystem::file_size(target), orb::test::kLinkedOutSize) << "the host wrote through the link";
  }
}

// Connections to one of the machine's sockets, made without waiting on a
// full backlog (tried again); those the host refused end at once.
std::vector<int> Connect(const std::string& path, size_t count) {
  std::vector<int> fds;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  orb::test::Eventually([&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      fds.push_back(fd);
    else
      ::close(fd);
    return fds.size() == count;
  });
  return fds;
}

long VirtualSizeOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::atol(line.c_str() + 7) * 1024;
  return 0;
}

// How many of the connections the host has ended (a refused one reads its
// end, after the device server's refusal answer).
size_t Ended(const std::vector<int>& fds) {
  size_t ended = 0;
  for (int fd : fds) {
    char b[256];
    ssize_t n;
    while ((n = ::recv(fd, b, sizeof b, MSG_DONTWAIT)) > 0) {
    }
    if (n == 0) ++ended;
  }
  return ended;
}

// The host as its own process, to be put under a resource limit.
class KernelHostLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteOneBoard();
#ifdef ORB_ADDRESS_SANITIZER
    // Out of descriptors, the sanitizer's type check (-fsanitize=vptr) cannot
    // read a vtable it has not seen lately (it tests the memory through a
    // pipe) and reports a sound object as invalid, which ends the host. The
    // host under a limit runs with that one report suppressed; every other
    // check of the sanitizers stays on.
    std::string suppressions = orb::machine::Root() + "/ubsan-suppressions.txt";
    std::ofstream(suppressions) << "vptr:*\n";
    const char* given = std::getenv("UBSAN_OPTIONS");
    std::string ubsan = std::string(given && *given ? std::string(given) + ":" : "") + "suppressions=" + suppressions;
#endif
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // One malloc arena: the host's threads take no address space but their stacks.
      setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=1", 1);
#ifdef ORB_ADDRESS_SANITIZER
      setenv("UBSAN_OPTIONS", ubsan.c_str(), 1);
#endif
      // What it says goes to a file the test reads to know it has started.
      int said = ::open(saidPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (said >= 0) {
        dup2(said, 1);
        dup2(said, 2);
      }
      execl(ORB_KERNEL_HOST, ORB_KERNEL_HOST, static_cast<char*>(nullptr));
      _exit(127);
    }
    // Started once every host service runs (the limits must not meet a
    // host still starting its services).
    ASSERT_TRUE(orb::test::Eventually([&] { return !Alive() || Said().find("kernel host: running") != std::string::npos; }));
    ASSERT_TRUE(Alive()) << Said();
  }
  std::string Said() {
    std::ifstream in(saidPath);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void TearDown() override {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  bool Alive() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) != 0) pid = -1;
    return pid > 0;
  }
  // Leaves the host a few descriptors beside those it has open.
  void LeaveFewDescriptors() {
    int open = orb::test::OpenDescriptors(pid);
    ASSERT_GT(open, 0);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(open + 18);
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
  }
  // Floods the socket with connections until some are refused (or the host
  // ends), then lets them all go.
  void Flood(const char* socket, size_t count) {
    SCOPED_TRACE(socket);
    std::vector<int> fds = Connect(sockets + socket, count);
    EXPECT_TRUE(orb::test::Eventually([&] { return Ended(fds) > 0 || !Alive(); })) << "none refused";
    for (int fd : fds) ::close(fd);
    ASSERT_TRUE(Alive()) << "the host ended:\n" << Said();
  }
  void ExpectBothServe() {
    EXPECT_TRUE(orb::test::Eventually([] {
      // Opening the manager is a round trip to it.
      SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
      if (manager != nullptr) CloseServiceHandle(manager);
      return manager != nullptr;
    })) << "the service manager does not serve; the host said:\n" << Said();
    EXPECT_TRUE(orb::test::Eventually([] {
      DWORD got = 0;
      BYTE req[2] = {0, 0};
      HANDLE h = CreateFileA("\\\\.\\MGRDRV", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      bool up = h != INVALID_HANDLE_VALUE && DeviceIoControl(h, kCheck, req, 2, nullptr, 0, &got, nullptr);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      return up;
    })) << "the device server does not serve; the host said:\n" << Said();
  }
  orb::test::TempMachineRoot root;
  std::string sockets = orb::machine::Root() + "/sockets/";
  std::string saidPath = orb::machine::Root() + "/host-output.txt";
  pid_t pid = -1;
};

// The host at rest, its output read as above: its main thread sleeps until
// something happens, and still tells of an adapter going down and up.
class KernelHostAtRest : public KernelHostLimits {
 protected:
  // How often the host's thread `tid` has blocked (each block ends with a wake-up).
  long Blocks(long tid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::strtol(line.c_str() + 24, nullptr, 10);
    return -1;
  }
};

TEST_F(KernelHostAtRest, TheMainThreadSleepsAndTheAdaptersChangesAreStillTold) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long before = Blocks(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const long after = Blocks(pid);
  ASSERT_GE(before, 0);
  EXPECT_LE(after - before, 1) << "the main thread woke to look at the boards";

  HANDLE h = CreateFileA("\\\\.\\MGRDRV", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD got = 0;
  BYTE req[2] = {0, 0};
  EXPECT_TRUE(DeviceIoControl(h, kClose, req, 2, nullptr, 0, &got, nullptr));
  EXPECT_TRUE(orb::test::Eventually([&] { return Said().find("kernel host: adapter 0 is down\n") != std::string::npos; }))
      << Said();
  EXPECT_TRUE(DeviceIoControl(h, kOpen, req, 2, nullptr, 0, &got, nullptr));
  EXPECT_TRUE(orb::test::Eventually([&] { return Said().find("kernel host: adapter 0 is up\n") != std::string::npos; }))
      << Said();
  CloseHandle(h);
}

// With no room for more threads, both of the host's servers refuse what
// they cannot serve and go on; the host lives.
TEST_F(KernelHostLimits, OutOfThreadsTheHostServesOn) {
#ifdef ORB_ADDRESS_SANITIZER
  GTEST_SKIP() << "an address-space limit starves the sanitizer's own allocator";
#endif
  // Room for a few threads' stacks and no more.
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(VirtualSizeOf(pid) + (48l << 20));
  ASSERT_EQ(prlimit(pid, RLIMIT_AS, &limit, nullptr), 0);
  ASSERT_NO_FATAL_FAILURE(Flood("scm", 40));
  ASSERT_NO_FATAL_FAILURE(Flood("kernel", 40));
  ASSERT_NO_FATAL_FAILURE(Flood("network", 40));
  ExpectBothServe();
}

// 2,000 connections on the network peer's socket: it serves as many as the
// device server would and refuses the rest at once, so that the host keeps
// descriptors for its other servers, which answer while the flood holds.
TEST_F(KernelHostLimits, AFloodOfNetworkConnectionsLeavesTheDeviceServerAnswering) {
  constexpr size_t kFlood = 2000, kServed = 256;
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < kFlood + 200) GTEST_SKIP() << "this process may not open " << kFlood << " descriptors";
  own.rlim_cur = own.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  // The host gets room for the served connections and some to spare, not
  // for the flood.
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(orb::test::OpenDescriptors(pid) + kServed + 300);
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
  std::vector<int> fds = Connect(sockets + "network", kFlood);
  EXPECT_EQ(fds.size(), kFlood) << "connections wait in the backlog";
  EXPECT_TRUE(orb::test::Eventually([&] { return Ended(fds) >= fds.size() - kServed; }));
  ExpectBothServe();
  for (int fd : fds) ::close(fd);
  ASSERT_TRUE(Alive()) << Said();
}

// Out of descriptors, the device server refuses the excess; once the
// connections go, both servers (which share the process's descriptors)
// serve again.
TEST_F(KernelHostLimits, OutOfDescriptorsTheHostRecovers) {
  ASSERT_NO_FATAL_FAILURE(LeaveFewDescriptors());
  ASSERT_NO_FATAL_FAILURE(Flood("kernel", 60));
  ExpectBothServe();
}

// Out of descriptors, device clients that connect and send their first
// request at once, as programs do: each refused one reads the refusal answer
// (id 0, STATUS_INSUFFICIENT_RESOURCES) and then its end, never a reset.
TEST_F(KernelHostLimits, OutOfDescriptorsEveryRefusedDeviceClientReadsTheRefusalThenItsEnd) {
  ASSERT_NO_FATAL_FAILURE(LeaveFewDescriptors());
  std::vector<int> fds = Connect(sockets + "kernel", 60);
  const BYTE request[28] = {1, 0, 0, 0, 0, 0, 0, 0, 1};  // request 1: an open of a device with no name
  for (int fd : fds) ::send(fd, request, sizeof request, MSG_NOSIGNAL);
  const std::vector<orb::test::SocketEnd> seen = orb::test::ReadToEnds(fds, std::chrono::seconds(5));
  size_t refused = 0, reset = 0;
  for (const orb::test::SocketEnd& s : seen) {
    const bool refusal = s.got.size() == 28 && s.got[8] == 0 && static_cast<unsigned char>(s.got[12]) == 0x9A &&
                         static_cast<unsigned char>(s.got[15]) == 0xC0;
    refused += refusal && s.ended && s.error == 0;
    reset += s.error != 0;
  }
  // Programs that open a device on a connection of their own meanwhile:
  // served, or told there is no room, never a failed device.
  int served = 0, told = 0, failed = 0;
  for (int i = 0; i < 10; ++i) {
    pid_t peer = orb::test::StartSelfAsPeer(kPeerVariable, "open-once");
    ASSERT_GT(peer, 0);
    int status = 0;
    ASSERT_EQ(waitpid(peer, &status, 0), peer);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
    served += code == 0;
    told += code == 1;
    failed += code > 1;
  }
  for (int fd : fds) ::close(fd);
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(reset, 0u) << refused << " refused and ended";
  EXPECT_EQ(failed, 0) << served << " served, " << told << " told there is no room";
  ASSERT_TRUE(Alive()) << Said();
}

}  // namespace
