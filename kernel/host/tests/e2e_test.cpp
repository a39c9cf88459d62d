// The kernel host as its own process, and this process as its user.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "testsupport/machine_root.h"
#include "win32/device.h"
#include "win32/error.h"
#include "win32/handle.h"
#include "win32/machine.h"
#include "win32/sync.h"

namespace {

constexpr DWORD kClose = 0x80002000, kOpen = 0x80002004, kCheck = 0x8000200C, kDump = 0x80002010,
                kStatistics = 0x80002014, kRead = 0x80002018;

class KernelHost : public ::testing::Test {
 protected:
  void SetUp() override {
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(ORB_KERNEL_HOST, ORB_KERNEL_HOST, static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string socket = orb::machine::Root() + "/sockets/kernel";
    struct stat st;
    // The host process starts on its own; wait (bounded) for its socket.
    for (int i = 0; i < 1000 && stat(socket.c_str(), &st) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(stat(socket.c_str(), &st), 0) << "the kernel host did not start";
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

TEST_F(KernelHost, ControlDeviceAnswersOverTheSocket) {
  EXPECT_EQ(CreateFileA("\\\\.\\NOSUCHDEV", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  HANDLE h = CreateFileA("\\\\.\\MGRDRV", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);

  BYTE stats[400];
  std::memset(stats, 0xEE, sizeof stats);
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(h, kStatistics, nullptr, 0, stats, 400, &got, nullptr));
  EXPECT_EQ(got, 400u);
  EXPECT_EQ(stats[8], 2);
  EXPECT_EQ(stats[12], 6);
  EXPECT_EQ(stats[16 + 16], 64);  // first size class

  EXPECT_FALSE(DeviceIoControl(h, kStatistics, nullptr, 0, stats, 399, &got, nullptr));
  EXPECT_EQ(GetLastError(), 122u);

  // No board is present in this machine: the adapter is not ready, the open
  // finds no adapter device, and sizes are still checked first.
  BYTE req[10] = {0, 0, 0x60, 0, 0, 0};
  EXPECT_FALSE(DeviceIoControl(h, kCheck, req, 2, nullptr, 0, &got, nullptr));
  EXPECT_EQ(GetLastError(), 21u);
  EXPECT_FALSE(DeviceIoControl(h, kOpen, req, 2, nullptr, 0, &got, nullptr));
  EXPECT_EQ(GetLastError(), 20u);
  EXPECT_FALSE(DeviceIoControl(h, kOpen, req, 5, nullptr, 0, &got, nullptr));
  EXPECT_EQ(GetLastError(), 122u);
  BYTE reg[4];
  EXPECT_FALSE(DeviceIoControl(h, kRead, req, 6, reg, 4, &got, nullptr));
  EXPECT_EQ(GetLastError(), 21u);
  BYTE dump[16];
  EXPECT_FALSE(DeviceIoControl(h, kDump, req, 6, dump, 16, &got, nullptr));
  EXPECT_TRUE(DeviceIoControl(h, kClose, req, 2, nullptr, 0, &got, nullptr));
  req[0] = 8;
  EXPECT_FALSE(DeviceIoControl(h, kCheck, req, 2, nullptr, 0, &got, nullptr));
  EXPECT_EQ(GetLastError(), 87u);

  // Overlapped: the call returns pending and the event tells the end.
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = ev;
  std::memset(stats, 0, sizeof stats);
  BOOL ok = DeviceIoControl(h, kStatistics, nullptr, 0, stats, 400, nullptr, &ov);
  if (!ok) {
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  ASSERT_TRUE(GetOverlappedResult(h, &ov, &got, TRUE));
  EXPECT_EQ(got, 400u);
  EXPECT_EQ(stats[12], 6);
  EXPECT_TRUE(CancelIo(h));
  CloseHandle(ev);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(DeviceIoControl(h, kStatistics, nullptr, 0, stats, 400, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
