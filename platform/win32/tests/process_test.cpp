// Processes. The child is this test program started again with
// ORB_WIN32_CHILD naming its part; it plays it before the tests' main runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/machine_root.h"
#include "win32/machine_paths.h"
#include "win32/win32.h"

namespace {

constexpr const char* kChildVariable = "ORB_WIN32_CHILD";

int RunChild(const std::string& part, int argc, char** argv) {
  if (part == "report") {
    // Writes its arguments, its directory and EXTRA to report.txt in its
    // working directory, then ends with 37.
    std::ofstream out("report.txt");
    for (int i = 1; i < argc; ++i) out << "[" << argv[i] << "]\n";
    char cwd[PATH_MAX];
    out << "cwd=" << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
    const char* extra = std::getenv("EXTRA");
    out << "EXTRA=" << (extra ? extra : "(unset)") << "\n";
    return 37;
  }
  if (part == "startup") {
    // Writes what GetStartupInfoA gives to startup.txt, then ends with 38.
    STARTUPINFO si;
    std::memset(&si, 0xCC, sizeof si);
    GetStartupInfo(&si);
    std::ofstream out("startup.txt");
    out << si.cb << " " << si.dwFlags << " " << si.dwX << " " << si.dwY << " " << si.dwXSize << " " << si.dwYSize
        << " " << si.dwXCountChars << " " << si.dwYCountChars << " " << si.dwFillAttribute << " " << si.wShowWindow
        << " [" << (si.lpTitle ? si.lpTitle : "(null)") << "] " << (si.hStdInput ? "handle" : "null") << "\n";
    return 38;
  }
  if (part == "signals") {
    // Copies the signal mask it started with (SigBlk of its status) to signals.txt.
    std::ifstream status("/proc/self/status");
    std::ofstream out("signals.txt");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0) out << line << "\n";
    }
    return 39;
  }
  if (part == "hang") {
    for (;;) pause();
  }
  if (part == "abort") std::abort();
  return 99;
}

// Runs before main when started as a child (argv from /proc/self/cmdline).
const int g_child = [] {
  const char* part = std::getenv(kChildVariable);
  if (!part) return 0;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  _exit(RunChild(part, static_cast<int>(argv.size()), argv.data()));
}();

std::string SelfPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

struct Processes : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(orb::machine::EnsureLayout());
    orb::win32::RegisterModuleFile("WIN32CHILD.EXE", SelfPath());
    setenv(kChildVariable, "report", 1);
  }
  void TearDown() override { unsetenv(kChildVariable); }
  orb::test::TempMachineRoot root;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(Processes, CommandLineWorkingDirectoryAndExitCode) {
  char line[] = "\"C:\\Program Files\\Corvane\\win32child.exe\" one \"two words\" \"say \\\"hi\\\"\" C:\\dir\\ \"\"";
  STARTUPINFO si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcess(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, "C:\\WINNT\\Temp", &si, &pi))
      << GetLastError();
  EXPECT_NE(pi.dwProcessId, 0u);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 37u);
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);

  const std::string temp = orb::machine::MapPath("C:\\WINNT\\Temp").host;
  char real[PATH_MAX];
  ASSERT_NE(realpath(temp.c_str(), real), nullptr);
  EXPECT_EQ(ReadFile(temp + "/report.txt"), "[one]\n[two words]\n[say \"hi\"]\n[C:\\dir\\]\n[]\ncwd=" +
                                                std::string(real) + "\nEXTRA=(unset)\n");
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(Processes, ArgumentVectorAndEnvironmentBlock) {
  const std::vector<std::string> args = {"win32child", "a b", "tab\there", "back\\slash\\", "q\"uote"};
  const std::vector<std::string> env = {std::string(kChildVariable) + "=report", "EXTRA=from the block"};
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(orb::win32::SpawnProcess("win32child.exe", args, "C:\\", &env, &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  const std::string report = ReadFile(orb::machine::MapPath("C:\\report.txt").host);
  EXPECT_NE(report.find("[a b]\n[tab\there]\n[back\\slash\\]\n[q\"uote]\n"), std::string::npos) << report;
  EXPECT_NE(report.find("EXTRA=from the block"), std::string::npos) << report;
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

// A program starts with no signal blocked, whatever the starting thread
// blocks (the kernel host's threads block the signals its main thread takes).
TEST_F(Processes, AProgramStartsWithNoSignalBlocked) {
  sigset_t block, before;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &before), 0);
  const std::vector<std::string> args = {"win32child"};
  const std::vector<std::string> env = {std::string(kChildVariable) + "=signals"};
  PROCESS_INFORMATION pi{};
  const BOOL started = orb::win32::SpawnProcess("win32child.exe", args, "C:\\", &env, &pi);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(started) << GetLastError();
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(ReadFile(orb::machine::MapPath("C:\\signals.txt").host), "SigBlk:\t0000000000000000\n");
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

TEST_F(Processes, TerminateAbortAndErrors) {
  PROCESS_INFORMATION pi{};
  setenv(kChildVariable, "hang", 1);
  char hang[] = "win32child";
  ASSERT_TRUE(CreateProcess(nullptr, hang, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(TerminateProcess(pi.hProcess, 99));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 99u);
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1)) << "it has ended";
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);

  setenv(kChildVariable, "abort", 1);
  char abortLine[] = "win32child.exe";
  ASSERT_TRUE(CreateProcess(nullptr, abortLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  // Process handles wait beside other objects.
  HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE both[] = {never, pi.hProcess};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 60000), WAIT_OBJECT_0 + 1);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 3u) << "abort ends a program with 3";
  CloseHandle(never);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);

  char missing[] = "nosuchprogram.exe";
  SetLastError(0);
  EXPECT_FALSE(CreateProcess(nullptr, missing, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  char ok[] = "win32child.exe";
  SetLastError(0);
  EXPECT_FALSE(CreateProcess(nullptr, ok, nullptr, nullptr, FALSE, 0, nullptr, "C:\\No\\Such\\Dir", nullptr, &pi));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  SetLastError(0);
  EXPECT_FALSE(CreateProcess(nullptr, ok, nullptr, nullptr, FALSE, 0, nullptr, "C:\\..\\..\\..\\etc", nullptr, &pi))
      << "the working directory stays inside the machine";
}

// The calling process's priority class is kept; another process's cannot be
// set or read, and an unknown class is refused.
TEST_F(Processes, ThePriorityClassOfThisProcess) {
  HANDLE self = GetCurrentProcess();
  EXPECT_EQ(GetPriorityClass(self), NORMAL_PRIORITY_CLASS);
  ASSERT_TRUE(SetPriorityClass(self, HIGH_PRIORITY_CLASS));
  EXPECT_EQ(GetPriorityClass(self), HIGH_PRIORITY_CLASS);
  EXPECT_FALSE(SetPriorityClass(self, 0x10));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetPriorityClass(self), HIGH_PRIORITY_CLASS);
  PROCESS_INFORMATION pi{};
  setenv(kChildVariable, "hang", 1);
  char hang[] = "win32child";
  ASSERT_TRUE(CreateProcess(nullptr, hang, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_FALSE(SetPriorityClass(pi.hProcess, IDLE_PRIORITY_CLASS));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetPriorityClass(pi.hProcess), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, 60000);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  EXPECT_EQ(GetPriorityClass(nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  ASSERT_TRUE(SetPriorityClass(self, NORMAL_PRIORITY_CLASS));
}

// A process made by fork() has an id of its own, also once its parent has
// asked for its own; a mutex it takes and releases is its own.
TEST_F(Processes, AForkedChildHasAnIdOfItsOwn) {
  ASSERT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  HANDLE parents = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(parents, nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fault = GetCurrentProcessId() != static_cast<DWORD>(getpid()) ? 1 : 0;
    HANDLE own = CreateMutexA(nullptr, FALSE, nullptr);
    if (!own || WaitForSingleObject(own, 0) != WAIT_OBJECT_0 || !ReleaseMutex(own)) fault |= 2;
    _exit(fault);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the parent's id; 2: its own mutex refused";
  EXPECT_TRUE(ReleaseMutex(parents));
  CloseHandle(parents);
}

// A program named by a path of the machine is the machine's file there, also
// a link an installation made to a program outside the root; the same name
// elsewhere, or the link removed, is a program found by its name or none.
TEST_F(Processes, AProgramPathOfTheMachineRunsTheFileThere) {
  const std::string installed = orb::machine::MapPathEx("C:\\Program Files\\Corvane\\Linked.exe", false).host;
  ASSERT_FALSE(installed.empty());
  ASSERT_EQ(symlink(SelfPath().c_str(), installed.c_str()), 0);
  auto start = [](std::string line) {
    PROCESS_INFORMATION pi{};
    SetLastError(0);
    if (!CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, "C:\\", nullptr, &pi))
      return GetLastError();
    DWORD code = 0;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
  };
  EXPECT_EQ(start("\"C:\\Program Files\\Corvane\\linked.exe\" one"), 37u);
  EXPECT_NE(ReadFile(orb::machine::MapPath("C:\\report.txt").host).find("[one]\n"), std::string::npos);
  EXPECT_EQ(start("C:\\Other\\Linked.exe one"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "not installed there";
  EXPECT_EQ(start("Linked.exe one"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "no program of the system";
  ASSERT_EQ(unlink(installed.c_str()), 0);
  EXPECT_EQ(start("\"C:\\Program Files\\Corvane\\linked.exe\" one"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The child reads what its parent gave; a child started without a record,
// and this test program that no CreateProcess started, read the defaults.
TEST_F(Processes, TheChildReadsTheStartupInfoItWasStartedWith) {
  setenv(kChildVariable, "startup", 1);
  const std::string report = orb::machine::MapPath("C:\\startup.txt").host;
  auto run = [&](STARTUPINFO* si) {
    char line[] = "win32child.exe";
    PROCESS_INFORMATION pi{};
    std::remove(report.c_str());
    EXPECT_TRUE(CreateProcess(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, "C:\\", si, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 38u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return ReadFile(report);
  };
  const std::string size = std::to_string(sizeof(STARTUPINFO));
  STARTUPINFO si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USEPOSITION | STARTF_USESIZE | STARTF_USESHOWWINDOW;
  si.dwX = 120;
  si.dwY = 45;
  si.dwXSize = 300;
  si.dwYSize = 0xFFFFFFFFu;
  si.wShowWindow = 7;  // shown minimised, not activated
  char title[] = "Line tester | port 2";
  si.lpTitle = title;
  si.hStdInput = reinterpret_cast<HANDLE>(0x44);
  EXPECT_EQ(run(&si), size + " 7 120 45 300 4294967295 0 0 0 7 [Line tester | port 2] null\n");

  // A parent started with a record passes none of it on by itself.
  setenv("ORB_STARTUP_INFO", "7 1 2 3 4 0 0 0 1|inherited", 1);
  EXPECT_EQ(run(nullptr), size + " 0 0 0 0 0 0 0 0 0 [(null)] null\n");
  unsetenv("ORB_STARTUP_INFO");

  STARTUPINFO mine;
  std::memset(&mine, 0xCC, sizeof mine);
  GetStartupInfo(&mine);
  EXPECT_EQ(mine.cb, sizeof mine);
  EXPECT_EQ(mine.dwFlags, 0u);
  EXPECT_EQ(mine.dwX, 0u);
  EXPECT_EQ(mine.lpTitle, nullptr);
}

TEST(CommandLines, SplitAsTheCRuntimeDoes) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"prog", {"prog"}},
      {"  prog   a  b ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" /c:1", {"C:\\Program Files\\x.exe", "/c:1"}},
      {"C:\\dir\\prog.exe a", {"C:\\dir\\prog.exe", "a"}},
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},      // 3 backslashes and a quote: one backslash and a quote
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},     // 2 backslashes and a quote: one backslash, quote ends
      {"p a\\b\\\\c", {"p", "a\\b\\\\c"}},      // backslashes without a quote stay
      {"p \"\"", {"p", ""}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},          // "" inside quotes
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p\ta\tb", {"p", "a", "b"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orb::win32::CommandLineToArgs(c.line), c.args) << c.line;
    if (!c.args.empty() && c.args[0].find('"') == std::string::npos) {
      EXPECT_EQ(orb::win32::CommandLineToArgs(orb::win32::ArgsToCommandLine(c.args)), c.args)
          << "round trip of " << c.line;
    }
  }
  EXPECT_NE(std::string(GetCommandLine()).find("win32_tests"), std::string::npos);
}

// What a program's WinMain gets: the arguments, never a part of the name.
TEST(CommandLines, WinMainGetsWhatFollowsTheProgramName) {
  const struct {
    const char* line;
    const char* arguments;
  } cases[] = {
      {"C:\\x-u\\d5\\PortProbe.exe /c:1", "/c:1"},
      {"\"C:\\Program Files\\x -u 5\\PortProbe.exe\"  /c:1 -u", "/c:1 -u"},
      {"/home/d5/PortProbe\t 3", "3"},
      {"\"no closing quote", ""},
      {"prog", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(orb::win32::WinMainCommandLine(c.line), c.arguments) << c.line;
}

TEST(SystemInformation, Windows2000AndTheComputerName) {
  OSVERSIONINFO v{};
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionEx(&v));
  EXPECT_EQ(v.dwMajorVersion, 5u);
  EXPECT_EQ(v.dwMinorVersion, 0u);
  EXPECT_EQ(v.dwBuildNumber, 2195u);
  EXPECT_EQ(v.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  OSVERSIONINFOEX ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionEx(&ex));
  EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
  OSVERSIONINFO bad{};
  bad.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionEx(&bad));
  EXPECT_EQ(GetVersion(), 0x08930005u);

  setenv(orb::win32::kComputerNameVariable, "line-tester-host-42", 1);
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = 4;
  SetLastError(0);
  EXPECT_FALSE(GetComputerName(name, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 16u);
  EXPECT_TRUE(GetComputerName(name, &size));
  EXPECT_STREQ(name, "LINE-TESTER-HOS");
  EXPECT_EQ(size, 15u);
  unsetenv(orb::win32::kComputerNameVariable);
  size = sizeof name;
  EXPECT_TRUE(GetComputerName(name, &size));
  EXPECT_GT(size, 0u);
}

}  // namespace
