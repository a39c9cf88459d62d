// The host services: what runs inside the kernel host besides its drivers
// and the device server. A service that must live in the kernel's process
// adds its line here (and its library to the host's link).
#include "host_internal.h"

namespace orb::host::detail {

const std::vector<HostService>& HostServices() {
  static const std::vector<HostService> services = {};
  return services;
}

}  // namespace orb::host::detail
