// Shared parts of the kernel host.
#pragma once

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

}  // namespace orb::host::detail
