// System routines: the machine's restart, library versions, the software
// key's access, the server name and the control-panel applet sequence.
#include "setuplib/sys.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testsupport/machine_root.h"
#include "win32/device.h"
#include "win32/win32.h"

namespace {

// Listens where the machine's kernel host does, so that the machine counts
// as running.
class FakeKernelHost {
 public:
  // False when the socket could not be made.
  bool Start() {
    const std::string path = orb::machine::SocketsDirectory() + "/kernel";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (fd_ < 0 || path.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
  }
  ~FakeKernelHost() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

int g_restarts = 0;
BOOL CountRestart() {
  ++g_restarts;
  return TRUE;
}

TEST(SystemRestart, CarriesOutPendingFileOperationsAndAsksTheKernelHost) {
  orb::test::TempMachineRoot root;
  HANDLE h = CreateFileA("C:\\new.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  ASSERT_TRUE(MoveFileExA("C:\\new.bin", "C:\\WINNT\\system32\\drivers\\CVNCARD0.BIN",
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT));
  // No kernel host: the machine's restart is the pending operations.
  ASSERT_FALSE(orb::win32::KernelHostRunning());
  EXPECT_TRUE(SYSRestartWindows());
  EXPECT_NE(GetFileAttributesA("C:\\WINNT\\system32\\drivers\\CVNCARD0.BIN"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA("C:\\new.bin"), INVALID_FILE_ATTRIBUTES);

  FakeKernelHost host;
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(orb::win32::KernelHostRunning());
  SetLastError(0);
  EXPECT_FALSE(SYSRestartWindows());  // a host that names no process cannot be asked
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  orb::setup::SetKernelRestartHook(CountRestart);
  g_restarts = 0;
  ASSERT_TRUE(MoveFileExA("C:\\WINNT\\system32\\drivers\\CVNCARD0.BIN", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_TRUE(SYSRestartWindows());
  EXPECT_EQ(g_restarts, 1);
  // A running host carries the operations out itself, between stopping its
  // drivers and starting them again.
  EXPECT_NE(GetFileAttributesA("C:\\WINNT\\system32\\drivers\\CVNCARD0.BIN"), INVALID_FILE_ATTRIBUTES);
  orb::setup::SetKernelRestartHook(nullptr);
}

TEST(SystemRoutines, DllVersion) {
  EXPECT_EQ(SYSGetDllVersion(ORB_SETUPLIB_VERSIONED_MODULE), 0x00040010u);
  EXPECT_EQ(SYSGetDllVersion(ORB_SETUPLIB_PLAIN_MODULE), 0u);  // no DllGetVersion
  EXPECT_EQ(SYSGetDllVersion("no-such-library.dll"), 0u);
  EXPECT_EQ(SYSGetDllVersion(nullptr), 0u);
}

TEST(SystemRoutines, CanWriteSoftware) {
  orb::test::TempMachineRoot root;
  HKEY key;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software", &key), 0);
  RegCloseKey(key);
  EXPECT_TRUE(SYSCanWriteSoftware());
  ASSERT_EQ(orb::registry::SetKeyDenied(HKEY_LOCAL_MACHINE, "Software", KEY_SET_VALUE), 0);
  EXPECT_FALSE(SYSCanWriteSoftware());
  ASSERT_EQ(orb::registry::SetKeyDenied(HKEY_LOCAL_MACHINE, "Software", 0), 0);
  EXPECT_TRUE(SYSCanWriteSoftware());
}

TEST(SystemRoutines, ServerName) {
  struct {
    const char* in;
    std::size_t size;
    BOOL ok;
    const char* out;
  } cases[] = {
      {"SERVER", 9, TRUE, "\\\\SERVER"},   {"\\SERVER", 9, TRUE, "\\\\SERVER"}, {"\\\\SERVER", 9, TRUE, "\\\\SERVER"},
      {"SERVER", 8, FALSE, "SERVER"},      {"", 3, TRUE, "\\\\"},
      {"FIFTEEN_CHARS_X", 18, TRUE, "\\\\FIFTEEN_CHARS_X"},  // the whole name moves, not its first 15 bytes
  };
  for (const auto& c : cases) {
    char buf[32] = {};
    std::strcpy(buf, c.in);
    EXPECT_EQ(SYSGetServerName(buf, c.size, FALSE), c.ok) << c.in;
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  const char* previous = std::getenv(orb::win32::kComputerNameVariable);
  const std::string saved = previous ? previous : "";
  setenv(orb::win32::kComputerNameVariable, "orbhost-machine1", 1);
  char buf[32] = {};
  EXPECT_TRUE(SYSGetServerName(buf, 18, TRUE));
  EXPECT_STREQ(buf, "\\\\ORBHOST-MACHINE");
  EXPECT_FALSE(SYSGetServerName(buf, 17, TRUE));  // the name and the backslashes do not fit
  if (previous) {
    setenv(orb::win32::kComputerNameVariable, saved.c_str(), 1);
  } else {
    unsetenv(orb::win32::kComputerNameVariable);
  }
}

TEST(SystemRoutines, RunAppletSendsTheControlPanelSequence) {
  HMODULE module = LoadLibraryA(ORB_SETUPLIB_VERSIONED_MODULE);  // kept loaded to read its log
  ASSERT_NE(module, nullptr);
  auto takeLog = reinterpret_cast<void (*)(char*, unsigned)>(GetProcAddress(module, "TakeAppletLog"));
  ASSERT_NE(takeLog, nullptr);
  char log[1024];
  takeLog(log, sizeof log);

  SetLastError(0);
  EXPECT_TRUE(SYSRunApplet(nullptr, ORB_SETUPLIB_VERSIONED_MODULE, 1));
  EXPECT_EQ(GetLastError(), 7u);  // the applet's answer to CPL_DBLCLK
  takeLog(log, sizeof log);
  const std::string expected = "1;2;3:0;3:1;8:1:" + std::to_string(sizeof(NEWCPLINFOW)) + ";4:1:201;5:1:201;6:0:100;6:1:201;7;";
  EXPECT_EQ(std::string(log), expected);

  EXPECT_FALSE(SYSRunApplet(nullptr, ORB_SETUPLIB_VERSIONED_MODULE, 2));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  takeLog(log, sizeof log);
  EXPECT_EQ(std::string(log), "1;2;7;");  // told to end, nothing selected
  EXPECT_FALSE(SYSRunApplet(nullptr, ORB_SETUPLIB_PLAIN_MODULE, 0));
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  FreeLibrary(module);
}

}  // namespace
