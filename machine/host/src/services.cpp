// The host services: what runs inside the kernel host besides its drivers
// and the device server. A service that must live in the kernel's process
// adds its line here (and its library to the host's link).
#include "host_internal.h"
#include "network/peer.h"
#include "win32/scm_server.h"

namespace orb::host::detail {

const std::vector<HostService>& HostServices() {
  static const std::vector<HostService> services = {
      {"service control manager",
       [] { return orb::scm::StartServerForKernel({LoadServiceDriver, UnloadServiceDriver, LoadedServiceDrivers, "OrbCORE"}); },
       orb::scm::StopServer},
      {"network peer", orb::network::StartServer, orb::network::StopServer},
      {"WAN link device", CreateWanLinkDevice, DeleteWanLinkDevice},
      {"child device drivers", StartChildDrivers, StopChildDrivers},
  };
  return services;
}

}  // namespace orb::host::detail
