// A service program for the service manager's tests:
//   orbtestsvc <mode> <service name>
// modes:
//   normal     start pending, then running; stops on the stop control
//   slow       start pending (wait hint 3000) until the named event
//              "<name>.go" is set, then running
//   fail       reports stopped at once, exit code 1066, service-specific 42
//   failafter  start pending (wait hint 2000) until "<name>.go" is set, then
//              stopped with exit code 1066, service-specific 42
//   stopcode   as normal, but stop-pending with exit code 1066,
//              service-specific 7, until "<name>.go" is set, then stopped so
//   crash      as normal, but aborts on the stop control
//   hang       as normal, but its handler never returns from a stop
//   wrongname  its dispatcher table names another service
//   noconnect  never connects to the manager
//   exit       ends with code 3 before it connects
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "win32/service.h"
#include "win32/sync.h"

namespace {

std::string g_mode, g_name;
SERVICE_STATUS_HANDLE g_handle = nullptr;
SERVICE_STATUS g_status{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
std::mutex g_lock;
std::condition_variable g_cv;
bool g_stop = false;

void Report(DWORD state, DWORD accepted, DWORD exitCode = 0, DWORD specific = 0, DWORD hint = 0) {
  std::lock_guard<std::mutex> g(g_lock);
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted = accepted;
  g_status.dwWin32ExitCode = exitCode;
  g_status.dwServiceSpecificExitCode = specific;
  g_status.dwWaitHint = hint;
  g_status.dwCheckPoint = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? g_status.dwCheckPoint + 1 : 0;
  SetServiceStatus(g_handle, &g_status);
}

void Handler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    if (g_mode == "hang") pause();
    if (g_mode == "crash") std::abort();
    if (g_mode == "stopcode") {
      Report(SERVICE_STOP_PENDING, 0, ERROR_SERVICE_SPECIFIC_ERROR, 7, 1000);
    } else {
      Report(SERVICE_STOP_PENDING, 0, 0, 0, 1000);
    }
    std::lock_guard<std::mutex> g(g_lock);
    g_stop = true;
    g_cv.notify_all();
    return;
  }
  // Interrogate and anything else: the status again.
  std::lock_guard<std::mutex> g(g_lock);
  SetServiceStatus(g_handle, &g_status);
}

void WaitForGo() {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, (g_name + ".go").c_str());
  WaitForSingleObject(go, INFINITE);
  CloseHandle(go);
}

void ServiceMain(DWORD argc, LPSTR* argv) {
  if (argc < 1 || g_name != argv[0]) std::abort();
  g_handle = RegisterServiceCtrlHandlerA(argv[0], Handler);
  if (g_handle == nullptr) std::abort();
  if (g_mode == "fail") {
    Report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 42);
    return;
  }
  if (g_mode == "failafter") {
    Report(SERVICE_START_PENDING, 0, 0, 0, 2000);
    WaitForGo();
    Report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 42);
    return;
  }
  Report(SERVICE_START_PENDING, 0, 0, 0, g_mode == "slow" ? 3000 : 1000);
  if (g_mode == "slow") WaitForGo();
  Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | (g_mode == "hang" ? 0 : SERVICE_ACCEPT_SHUTDOWN));
  {
    std::unique_lock<std::mutex> g(g_lock);
    g_cv.wait(g, [] { return g_stop; });
  }
  if (g_mode == "stopcode") {
    WaitForGo();
    Report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 7);
  } else {
    Report(SERVICE_STOPPED, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  g_mode = argv[1];
  g_name = argv[2];
  if (g_mode == "noconnect") {
    for (;;) pause();
  }
  if (g_mode == "exit") return 3;
  std::string tableName = g_mode == "wrongname" ? "Another" : g_name;
  SERVICE_TABLE_ENTRYA table[] = {{tableName.data(), ServiceMain}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherA(table)) return 0;
  std::fprintf(stderr, "orbtestsvc: the dispatcher failed (%u)\n", static_cast<unsigned>(GetLastError()));
  return 1;
}
