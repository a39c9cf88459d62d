// Services of the emulated machine: the service control manager's client
// calls and the calls of service programs.
//
// The manager runs inside the machine's kernel host and serves the local
// socket <root>/sockets/scm (win32/scm_server.h). Without it every manager
// call fails with RPC_S_SERVER_UNAVAILABLE (1722), "The RPC server is
// unavailable.".
//
// Services are the keys under HKEY_LOCAL_MACHINE
// "System\CurrentControlSet\Services" that hold a "Type" value, as Windows
// keeps them: Type, Start, ErrorControl, ImagePath (REG_EXPAND_SZ),
// DisplayName, ObjectName, Group, DependOnService. Service names compare
// without regard to case.
//
// Kinds served:
//   SERVICE_WIN32_OWN_PROCESS: the manager starts the program named by
//     ImagePath as a process of the machine; the program connects back
//     through StartServiceCtrlDispatcher, which runs ServiceMain on a thread
//     of its own and the control handler on the dispatcher's thread.
//   SERVICE_KERNEL_DRIVER, SERVICE_FILE_SYSTEM_DRIVER: starting loads the
//     driver into the kernel host, stopping unloads it.
// Shared-process services are refused (ERROR_INVALID_PARAMETER).
//
// Time-outs of the manager (on orb::clk): 30 s for a started program to
// connect its dispatcher and take the start, 30 s for a control handler to
// return; either gives ERROR_SERVICE_REQUEST_TIMEOUT (1053), and a program
// that did not connect in time is ended.
#pragma once

#include "win32/error.h"
#include "win32/types.h"

// Access rights (accepted and not checked: the machine has one user).
#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_CREATE_SERVICE 0x0002u
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004u
#define SC_MANAGER_ALL_ACCESS 0x000F003Fu
#define SERVICE_QUERY_CONFIG 0x0001u
#define SERVICE_CHANGE_CONFIG 0x0002u
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_START 0x0010u
#define SERVICE_STOP 0x0020u
#define SERVICE_INTERROGATE 0x0080u
#define SERVICE_ALL_ACCESS 0x000F01FFu
#define DELETE_ACCESS 0x00010000u

// Service types.
#define SERVICE_KERNEL_DRIVER 0x00000001u
#define SERVICE_FILE_SYSTEM_DRIVER 0x00000002u
#define SERVICE_WIN32_OWN_PROCESS 0x00000010u
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020u
#define SERVICE_INTERACTIVE_PROCESS 0x00000100u

// Start types.
#define SERVICE_BOOT_START 0u
#define SERVICE_SYSTEM_START 1u
#define SERVICE_AUTO_START 2u
#define SERVICE_DEMAND_START 3u
#define SERVICE_DISABLED 4u

// Error control.
#define SERVICE_ERROR_IGNORE 0u
#define SERVICE_ERROR_NORMAL 1u
#define SERVICE_ERROR_SEVERE 2u
#define SERVICE_ERROR_CRITICAL 3u

// States.
#define SERVICE_STOPPED 1u
#define SERVICE_START_PENDING 2u
#define SERVICE_STOP_PENDING 3u
#define SERVICE_RUNNING 4u
#define SERVICE_CONTINUE_PENDING 5u
#define SERVICE_PAUSE_PENDING 6u
#define SERVICE_PAUSED 7u

// Controls.
#define SERVICE_CONTROL_STOP 1u
#define SERVICE_CONTROL_PAUSE 2u
#define SERVICE_CONTROL_CONTINUE 3u
#define SERVICE_CONTROL_INTERROGATE 4u
#define SERVICE_CONTROL_SHUTDOWN 5u

// Controls accepted.
#define SERVICE_ACCEPT_STOP 0x00000001u
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002u
#define SERVICE_ACCEPT_SHUTDOWN 0x00000004u

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;
static_assert(sizeof(SERVICE_STATUS) == 28, "SERVICE_STATUS is seven DWORDs");

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD argc, LPSTR* argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);

struct SERVICE_TABLE_ENTRYA {
  LPSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};
using SERVICE_TABLE_ENTRY = SERVICE_TABLE_ENTRYA;

extern "C" {

// The manager of the local machine (machine name null or empty; another
// machine fails with RPC_S_SERVER_UNAVAILABLE).
SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess);
// Writes the service's key. ERROR_SERVICE_EXISTS when a service of that name
// exists, ERROR_SERVICE_MARKED_FOR_DELETE when it waits to be deleted,
// ERROR_INVALID_NAME for an empty name or one with a slash or backslash,
// ERROR_INVALID_PARAMETER for a type, start type or error control not served
// or a missing binary path. The load order group, tag, dependencies
// (double-NUL list) and account are stored; the password is not used.
SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCSTR binaryPathName,
                         LPCSTR loadOrderGroup, LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName,
                         LPCSTR password);
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess);
// Starts the service; the arguments reach its ServiceMain after its name.
// ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_DISABLED,
// ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_FILE_NOT_FOUND (no program),
// ERROR_SERVICE_REQUEST_TIMEOUT, ERROR_PROCESS_ABORTED (the program ended
// before it took the start), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
// ERROR_SERVICE_NOT_IN_EXE, or a driver's load error.
BOOL StartServiceA(SC_HANDLE service, DWORD numServiceArgs, LPCSTR* serviceArgVectors);
// Stop, interrogate, pause, continue, shutdown or a user control (128-255).
// ERROR_SERVICE_NOT_ACTIVE when stopped, ERROR_SERVICE_CANNOT_ACCEPT_CTRL
// while start- or stop-pending (interrogate excepted),
// ERROR_INVALID_SERVICE_CONTROL for a control the service does not accept,
// ERROR_SERVICE_REQUEST_TIMEOUT when its handler does not return. The
// status (also on those failures) is copied to `status`.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
// Marks the service for deletion; its key goes when it has stopped and its
// last handle is closed. ERROR_SERVICE_MARKED_FOR_DELETE the second time.
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

// Service programs. The dispatcher returns when every service of the
// program that was started has reported SERVICE_STOPPED (TRUE), or at once
// with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the program was not
// started by the manager.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceTable);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR serviceName, LPHANDLER_FUNCTION handler);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(LPCSTR serviceName, LPHANDLER_FUNCTION_EX handler, LPVOID context);
// ERROR_INVALID_HANDLE for a null or unknown handle; ERROR_INVALID_DATA for
// a state outside 1-7.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);

}  // extern "C"

#define OpenSCManager OpenSCManagerA
#define CreateService CreateServiceA
#define OpenService OpenServiceA
#define StartService StartServiceA
#define StartServiceCtrlDispatcher StartServiceCtrlDispatcherA
#define RegisterServiceCtrlHandler RegisterServiceCtrlHandlerA
#define RegisterServiceCtrlHandlerEx RegisterServiceCtrlHandlerExA
