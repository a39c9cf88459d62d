#include "win32/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "win32/handle.h"
#include "win32/machine_paths.h"
#include "win32/module.h"
#include "win32/waitable.h"

extern char** environ;

namespace orb::win32 {
namespace {

class ProcessObject final : public Object, public Waitable {
 public:
  explicit ProcessObject(pid_t p) : Object(ObjectKind::Process), pid(p) {}

  Waitable* AsWaitable() override { return this; }
  WaitDomain& Domain() override { return LocalDomain(); }
  bool IsSignalledFor(DWORD) override { return finished; }
  Taken Take(DWORD) override { return {}; }

  const pid_t pid;
  // Guarded by the local domain's lock.
  bool finished = false;
  bool terminated = false;
  DWORD exitCode = STILL_ACTIVE;
};

DWORD ExitCodeOfSignal(int sig) {
  switch (sig) {
    case SIGSEGV:
    case SIGBUS:
      return 0xC0000005u;
    case SIGILL:
      return 0xC000001Du;
    case SIGFPE:
      return 0xC0000094u;
    case SIGABRT:
      return 3;
    default:
      return 0xC000013Au;
  }
}

// Waits for the child to end, then reaps it and signals its handle. It is
// reaped under the domain lock, so that TerminateProcess (under the same
// lock) never signals a pid that is no longer the child's.
void Reap(std::shared_ptr<ProcessObject> process) {
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  WaitDomain& d = LocalDomain();
  d.Lock();
  int status = 0;
  pid_t r;
  do {
    r = waitpid(process->pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (!process->terminated) {
    if (r == process->pid && WIFEXITED(status)) {
      process->exitCode = static_cast<DWORD>(WEXITSTATUS(status));
    } else if (r == process->pid && WIFSIGNALED(status)) {
      process->exitCode = ExitCodeOfSignal(WTERMSIG(status));
    } else {
      process->exitCode = 0xC000013Au;  // reaped elsewhere: the code is lost
    }
  }
  process->finished = true;
  d.ObjectChanged(process.get());
  d.Unlock();
}

constexpr const char kStartupVariable[] = "ORB_STARTUP_INFO";

bool IsStartupEntry(const std::string& entry) {
  const std::size_t n = sizeof kStartupVariable - 1;
  return entry.size() > n && entry.compare(0, n, kStartupVariable) == 0 && entry[n] == '=';
}

// "flags x y width height columns rows fill show" and, with a title, "|"
// and the title.
std::string StartupEntry(const STARTUPINFOA& si) {
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "=%lu %lu %lu %lu %lu %lu %lu %lu %u", static_cast<unsigned long>(si.dwFlags),
                static_cast<unsigned long>(si.dwX), static_cast<unsigned long>(si.dwY),
                static_cast<unsigned long>(si.dwXSize), static_cast<unsigned long>(si.dwYSize),
                static_cast<unsigned long>(si.dwXCountChars), static_cast<unsigned long>(si.dwYCountChars),
                static_cast<unsigned long>(si.dwFillAttribute), static_cast<unsigned>(si.wShowWindow));
  std::string entry = std::string(kStartupVariable) + numbers;
  if (si.lpTitle) entry += std::string("|") + si.lpTitle;
  return entry;
}

struct StartupRecord {
  STARTUPINFOA info{};
  std::string title;
};

// Read once, when the library is loaded: what this process was started with.
const StartupRecord& Startup() {
  static const StartupRecord record = [] {
    StartupRecord r;
    r.info.cb = sizeof r.info;
    const char* value = std::getenv(kStartupVariable);
    unsigned long v[8] = {};
    unsigned show = 0;
    int used = 0;
    if (!value ||
        std::sscanf(value, "%lu %lu %lu %lu %lu %lu %lu %lu %u%n", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                    &v[7], &show, &used) != 9)
      return r;
    r.info.dwFlags = static_cast<DWORD>(v[0]);
    r.info.dwX = static_cast<DWORD>(v[1]);
    r.info.dwY = static_cast<DWORD>(v[2]);
    r.info.dwXSize = static_cast<DWORD>(v[3]);
    r.info.dwYSize = static_cast<DWORD>(v[4]);
    r.info.dwXCountChars = static_cast<DWORD>(v[5]);
    r.info.dwYCountChars = static_cast<DWORD>(v[6]);
    r.info.dwFillAttribute = static_cast<DWORD>(v[7]);
    r.info.wShowWindow = static_cast<WORD>(show);
    if (value[used] == '|') r.title = value + used + 1;
    return r;
  }();
  return record;
}
[[maybe_unused]] const bool g_startupRead = (Startup(), true);

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> CommandLineToArgs(std::string_view s) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto blank = [&](std::size_t k) { return s[k] == ' ' || s[k] == '\t'; };
  while (i < n && blank(i)) ++i;
  if (i >= n) return args;
  // The program name: no backslash rules.
  std::string program;
  if (s[i] == '"') {
    ++i;
    while (i < n && s[i] != '"') program.push_back(s[i++]);
    if (i < n) ++i;
  } else {
    while (i < n && !blank(i)) program.push_back(s[i++]);
  }
  args.push_back(program);
  for (;;) {
    while (i < n && blank(i)) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = s[i];
      if (c == '\\') {
        std::size_t k = 0;
        while (i < n && s[i] == '\\') {
          ++k;
          ++i;
        }
        if (i < n && s[i] == '"') {
          arg.append(k / 2, '\\');
          if (k % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(k, '\\');
        }
      } else if (c == '"') {
        if (quoted && i + 1 < n && s[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if (!quoted && blank(i)) {
        break;
      } else {
        arg.push_back(c);
        ++i;
      }
    }
    args.push_back(arg);
  }
  return args;
}

const char* WinMainCommandLine(const char* commandLine) {
  const char* p = commandLine;
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

std::string ArgsToCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (std::size_t a = 0; a < args.size(); ++a) {
    const std::string& arg = args[a];
    if (a > 0) line.push_back(' ');
    if (a == 0) {
      // The program name cannot hold a quote; it is quoted when it holds a blank.
      const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
      if (quote) line.push_back('"');
      line += arg;
      if (quote) line.push_back('"');
      continue;
    }
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line.push_back('"');
    std::size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        line.append(2 * backslashes + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line.push_back(c);
    }
    line.append(2 * backslashes, '\\');
    line.push_back('"');
  }
  return line;
}

namespace {

// The host file of a program. A path of the machine (one holding a drive or
// a backslash) names the machine's file there when it can run; that file
// may be a link the installation made to a program of the system outside the
// root, which is run where it leads (the machine's file functions still
// refuse such links). Otherwise, and for a bare name, the program is found
// by its name as modules are.
std::string ProgramFile(const std::string& program) {
  if (!program.empty() && program[0] != '/' && program.find_first_of("\\:") != std::string::npos) {
    orb::machine::MappedPath mapped = orb::machine::MapPathEx(program, false);
    struct stat st;
    if (mapped && stat(mapped.host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(mapped.host.c_str(), X_OK) == 0)
      return mapped.host;
  }
  return LocateModuleFile(program, true);
}

// Starts the program with the environment given (null: this process's),
// where the startup record is only the one given for the child.
BOOL Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
           const std::vector<std::string>* given, const STARTUPINFOA* startup, PROCESS_INFORMATION* info) {
  std::vector<std::string> childEnvironment;
  if (given) {
    for (const std::string& e : *given)
      if (!IsStartupEntry(e)) childEnvironment.push_back(e);
  } else {
    for (char** e = environ; *e; ++e)
      if (!IsStartupEntry(*e)) childEnvironment.emplace_back(*e);
  }
  if (startup) childEnvironment.push_back(StartupEntry(*startup));
  const std::vector<std::string>* environment = &childEnvironment;
  if (!info || args.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = ProgramFile(program);
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::string hostDir;
  if (!workDir.empty()) {
    orb::machine::MappedPath mapped = orb::machine::MapPath(workDir);
    if (!mapped || !IsDirectory(mapped.host)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
    hostDir = mapped.host;
  }

  std::vector<char*> argv;
  std::vector<std::string> argStore(args);
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  std::vector<char*> envp;
  envStore = *environment;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!hostDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, hostDir.c_str());
  // The program starts with no signal blocked, whatever the starting thread
  // blocks (the kernel host blocks the signals its main thread takes).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int r = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) {
    SetLastError(r == ENOENT ? ERROR_FILE_NOT_FOUND
                 : r == EACCES ? ERROR_ACCESS_DENIED
                 : r == ENOEXEC ? ERROR_BAD_EXE_FORMAT
                               : ERROR_DIRECTORY);
    return FALSE;
  }
  auto process = std::make_shared<ProcessObject>(pid);
  std::thread(Reap, process).detach();
  info->hProcess = InsertHandle(process);
  info->hThread = InsertHandle(process);
  info->dwProcessId = static_cast<DWORD>(pid);
  info->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

}  // namespace

BOOL SpawnProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                  const std::vector<std::string>* environment, PROCESS_INFORMATION* info) {
  return Spawn(program, args, workDir, environment, nullptr, info);
}

}  // namespace orb::win32

using orb::win32::ProcessObject;
using orb::win32::Spawn;

namespace {

std::atomic<DWORD> g_priorityClass{NORMAL_PRIORITY_CLASS};

// The handle stands for this process; else false with the error set.
bool IsThisProcess(HANDLE h) {
  if (h == GetCurrentProcess()) return true;
  SetLastError(orb::win32::LookupHandleAs<ProcessObject>(h, orb::win32::ObjectKind::Process) ? ERROR_ACCESS_DENIED
                                                                                            : ERROR_INVALID_HANDLE);
  return false;
}

}  // namespace

extern "C" {

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
  std::vector<std::string> args = orb::win32::CommandLineToArgs(commandLine ? commandLine : "");
  std::string program = applicationName ? applicationName : "";
  if (program.empty()) {
    if (args.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    program = args[0];
  }
  if (args.empty()) args.push_back(program);
  std::vector<std::string> env;
  if (environment) {
    for (const char* p = static_cast<const char*>(environment); *p; p += std::strlen(p) + 1) env.emplace_back(p);
  }
  return Spawn(program, args, currentDirectory ? currentDirectory : "", environment ? &env : nullptr,
                           startupInfo, processInformation);
}

BOOL GetExitCodeProcess(HANDLE h, LPDWORD exitCode) {
  auto p = orb::win32::LookupHandleAs<ProcessObject>(h, orb::win32::ObjectKind::Process);
  if (!p || !exitCode) {
    SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto& d = orb::win32::LocalDomain();
  d.Lock();
  *exitCode = p->finished ? p->exitCode : STILL_ACTIVE;
  d.Unlock();
  return TRUE;
}

BOOL TerminateProcess(HANDLE h, UINT exitCode) {
  auto p = orb::win32::LookupHandleAs<ProcessObject>(h, orb::win32::ObjectKind::Process);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto& d = orb::win32::LocalDomain();
  d.Lock();
  if (p->finished) {
    d.Unlock();
    SetLastError(ERROR_ACCESS_DENIED);  // as Windows answers for a process that has ended
    return FALSE;
  }
  if (!p->terminated) {
    p->terminated = true;
    p->exitCode = exitCode;
  }
  // Killed under the lock: the reaper cannot have reaped it, so the pid is still ours.
  kill(p->pid, SIGKILL);
  d.Unlock();
  return TRUE;
}

void ExitProcess(UINT exitCode) { std::exit(static_cast<int>(exitCode)); }

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-1)); }

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
  if (!IsThisProcess(process)) return FALSE;
  switch (priorityClass) {
    case IDLE_PRIORITY_CLASS:
    case BELOW_NORMAL_PRIORITY_CLASS:
    case NORMAL_PRIORITY_CLASS:
    case ABOVE_NORMAL_PRIORITY_CLASS:
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS:
      g_priorityClass = priorityClass;
      return TRUE;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

DWORD GetPriorityClass(HANDLE process) { return IsThisProcess(process) ? g_priorityClass.load() : 0; }

void GetStartupInfoA(LPSTARTUPINFOA info) {
  if (!info) return;
  const orb::win32::StartupRecord& r = orb::win32::Startup();
  *info = r.info;
  info->lpTitle = r.title.empty() ? nullptr : const_cast<LPSTR>(r.title.c_str());
}

LPSTR GetCommandLineA() {
  static std::string* line = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
      std::size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      args.push_back(raw.substr(start, end - start));
      start = end + 1;
    }
    return new std::string(orb::win32::ArgsToCommandLine(args));
  }();
  return line->data();
}

}  // extern "C"
