// The service control manager of the emulated machine. The kernel host runs
// it (a test may run it in its own process); it serves the manager calls and
// the service programs of win32/service.h on <root>/sockets/scm.
#pragma once

#include <string>
#include <vector>

#include "win32/types.h"

namespace orb::scm {

// How the manager loads kernel drivers: the kernel host gives these.
// Names are the services' key names as stored.
struct DriverOps {
  // Loads the driver of the service; ERROR_SUCCESS or the Win32 error.
  DWORD (*Load)(const std::string& serviceName);
  // Unloads it; ERROR_SUCCESS, or ERROR_INVALID_SERVICE_CONTROL when the
  // driver cannot be unloaded.
  DWORD (*Unload)(const std::string& serviceName);
  // Whether the driver is loaded now.
  bool (*IsLoaded)(const std::string& serviceName);
};

// The kernel host's loader, as it gives it: NT status results.
struct KernelDrivers {
  LONG (*Load)(const std::string& serviceName);    // STATUS_IMAGE_ALREADY_LOADED when loaded before
  LONG (*Unload)(const std::string& serviceName);  // STATUS_UNSUCCESSFUL when it cannot unload
  std::vector<std::string> (*Loaded)();            // the drivers loaded now
  const char* coreService;  // the driver the host loads itself ("OrbCORE"): running, never unloaded
};

// StartServer with driver operations over the kernel host's loader; its NT
// statuses become the Win32 errors StartService and ControlService give
// (already loaded 1056, no key or file 2, library not loadable 126, no
// entry 127, host not running 21, cannot unload 1052, other 31).
bool StartServerForKernel(const KernelDrivers& kernel);

// Starts serving the machine of ORB_MACHINE_ROOT. `drivers` may be null:
// driver services then fail to start with ERROR_NOT_SUPPORTED and read as
// stopped. False when the socket cannot be made (another manager serves it).
bool StartServer(const DriverOps* drivers);
// Stops serving: every service program still running is sent
// SERVICE_CONTROL_SHUTDOWN when it accepts it and is ended when it has not
// ended 20 s (orb::clk) later; connections are closed.
void StopServer();
bool ServerRunning();

// Number of requests now waiting, with a time-out, for a service program
// (its connection, its start or a control handler). Tests that move the
// virtual clock for their own waits check it so as not to time these out.
int PeerWaits();

}  // namespace orb::scm
