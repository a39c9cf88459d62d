// Processes: the project's programs started with an argument vector and a
// working directory, never through a shell.
//
// A program named by a path of the machine (the install directory's
// "C:\Program Files\Corvane\GT4Scope.exe") is the machine's file there when
// it can run, also when it is a link that an installation made to a program
// of the system outside the root (run where it leads; the machine's file
// functions still refuse such links). Otherwise, and for a bare name, the
// program is found as modules are (win32/module.h): a name registered with
// RegisterModuleFile, else the program's file in ORB_MODULE_PATH or in the
// directory of the running executable, matched without case and with or
// without its ".exe"; an absolute host path is used as it stands. The
// working directory is a Windows path of the machine (mapped into its root);
// the child starts in that host folder.
//
// A process handle is signalled when the process has ended. Exit codes: the
// code the program exited with; the code given to TerminateProcess; for a
// crash, the Windows status of the like exception (0xC0000005 for a
// segmentation fault or bus error, 0xC000001D for an illegal instruction,
// 0xC0000094 for a division fault, 3 for an abort, 0xC000013A for any other
// signal).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win32/sync.h"
#include "win32/types.h"

#define CREATE_NEW_CONSOLE 0x00000010u
#define CREATE_NO_WINDOW 0x08000000u
#define CREATE_DEFAULT_ERROR_MODE 0x04000000u
#define DETACHED_PROCESS 0x00000008u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define IDLE_PRIORITY_CLASS 0x00000040u
#define HIGH_PRIORITY_CLASS 0x00000080u
#define REALTIME_PRIORITY_CLASS 0x00000100u
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000u
#define ABOVE_NORMAL_PRIORITY_CLASS 0x00008000u
#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESIZE 0x00000002u
#define STARTF_USEPOSITION 0x00000004u
#define STARTF_USECOUNTCHARS 0x00000008u
#define STARTF_USEFILLATTRIBUTE 0x00000010u
#define STARTF_USESTDHANDLES 0x00000100u

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;
using STARTUPINFO = STARTUPINFOA;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;  // the process's main thread: waits and closes as the process handle
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

namespace orb::win32 {

// Splits a command line as the Windows C runtime does: the program name up
// to a blank or between quotes; then arguments split at blanks outside
// quotes, where 2n backslashes before a quote give n and the quote counts,
// 2n+1 give n and a literal quote, "" inside quotes gives a quote, and
// other backslashes stand as they are.
std::vector<std::string> CommandLineToArgs(std::string_view commandLine);

// The command line that CommandLineToArgs splits back into `args`.
std::string ArgsToCommandLine(const std::vector<std::string>& args);

// The part of `commandLine` after the program name, as the C runtime hands
// it to a program's WinMain: the name (between quotes, or up to the first
// blank) and the blanks after it are passed over. A pointer into
// `commandLine`.
const char* WinMainCommandLine(const char* commandLine);

// Starts `program` (found as described above) with `args` as its argument
// vector (args[0] included) in the Windows directory `workDir` (empty: the
// host directory of this process). Null `environment` inherits this
// process's environment. FALSE with the last error on failure
// (ERROR_FILE_NOT_FOUND, ERROR_DIRECTORY ...).
BOOL SpawnProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                  const std::vector<std::string>* environment, PROCESS_INFORMATION* info);

}  // namespace orb::win32

extern "C" {

// lpCommandLine is split with CommandLineToArgs; lpApplicationName, when
// given, names the program, else the first word of the command line does.
// lpEnvironment, when given, is a block of "NAME=value" strings ended by an
// empty one. Inherited handles are not used. The child's GetStartupInfoA
// gives the numbers, flags and title of lpStartupInfo (not its handles);
// they travel in the child's environment as ORB_STARTUP_INFO, which is
// never passed on from a parent's own environment.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation);
BOOL GetExitCodeProcess(HANDLE h, LPDWORD exitCode);
// Kills the process; its exit code becomes `exitCode`.
BOOL TerminateProcess(HANDLE h, UINT exitCode);
[[noreturn]] void ExitProcess(UINT exitCode);
// The pseudo-handle of this process ((HANDLE)-1, as on Windows): it stands
// for the calling process in the calls below; it is not in the handle table.
HANDLE GetCurrentProcess();
// The priority class of this process (NORMAL_PRIORITY_CLASS at its start)
// is kept for GetPriorityClass, as thread priorities are: the host
// scheduler is not asked to change anything (raising a Linux process needs
// privileges, and its nice value is per thread). Only the calling process's
// class is served: another process's handle gives ERROR_ACCESS_DENIED, any
// other handle ERROR_INVALID_HANDLE, an unknown class ERROR_INVALID_PARAMETER.
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
// The class, or 0 with the last error.
DWORD GetPriorityClass(HANDLE process);
// This process's command line, as ArgsToCommandLine writes its arguments.
LPSTR GetCommandLineA();
// The STARTUPINFO this process was started with: what the CreateProcessA
// that started it was given (its standard handles null); for a process
// started otherwise, the size and everything else 0.
void GetStartupInfoA(LPSTARTUPINFOA info);

}  // extern "C"

#define CreateProcess CreateProcessA
#define GetCommandLine GetCommandLineA
#define GetStartupInfo GetStartupInfoA
