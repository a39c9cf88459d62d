// Shared parts of the kernel host.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "host/host.h"

namespace orb::host::detail {

// Says a line (printf form, "kernel host: " in front) to the report, if any.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A service the host runs beside its drivers: started in table order after
// the drivers are loaded and the device server runs, stopped in reverse
// order before anything else stops. start() returns false when the service
// cannot run (the host then stops what it started and fails).
struct HostService {
  const char* name;
  bool (*start)();
  void (*stop)();
};
const std::vector<HostService>& HostServices();

// The driver object of a module driver loaded now (by service name), or null.
PDRIVER_OBJECT LoadedDriver(const std::string& serviceName);
// The card number and card type of the board whose physical device is pdo;
// false when no plugged board has it.
bool CardOfBoard(PDEVICE_OBJECT pdo, ULONG* card, ULONG* cardType);

// Held while boards are plugged, started or removed at a process's request;
// the child-device service holds it across each of its passes, so that no
// device it binds goes away under it.
std::recursive_mutex& PlugLock();

// The plug and play manager's device for the machine's processes
// (\\.\PlugPlay, win32/pnpwire.h), served while the host runs.
bool CreatePlugPlayDevice();
void DeletePlugPlayDevice();
// Its requests, by control code: the status, with the output bytes put in *out.
NTSTATUS PlugPlayRequest(ULONG code, const std::string& input, std::string* out);

// The drivers of the boards' child devices (children.cpp): the host service
// that installs each new child device once (the values its driver reads, as
// the setup's co-installers write them), loads its driver and starts it on
// the device; the WAN devices are initialised by a minimal protocol inside
// the host. Stopping sends the COM ports the system's shutdown and halts the
// WAN instances.
bool StartChildDrivers();
void StopChildDrivers();

}  // namespace orb::host::detail
