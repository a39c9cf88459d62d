// The service control manager of the emulated machine. The kernel host runs
// it (a test may run it in its own process); it serves the manager calls and
// the service programs of win32/service.h on <root>/sockets/scm.
#pragma once

#include <string>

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
