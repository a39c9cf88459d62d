// Shared parts of the kernel host.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "host/host.h"

namespace orb::ndis {
class WanProtocol;
struct Miniport;
}  // namespace orb::ndis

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

// A device of the host for the machine's processes: its buffered control
// requests go to one routine (code, input, the output's room; the output
// bytes in *out).
class ControlDevice {
 public:
  using Request = NTSTATUS (*)(ULONG code, const std::string& input, ULONG outRoom, std::string* out);
  // Creates \Device\<name> under the link \DosDevices\<link>.
  bool Create(const char* name, const char* link, Request request);
  void Delete();

 private:
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  std::string link_;
};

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

// The host's WAN protocol (wanlink.cpp) and its device \\.\WanLink
// (wanlink/wire.h). A WAN instance gets its protocol before it is
// initialised (the card, the service, the filter stacks of its ports), is
// reported when it came up with its line count (the provider is initialised
// then: false when it refuses), and is detached when it goes: the protocol
// halts the instance and forgets its lines.
orb::ndis::WanProtocol* AttachWan(ULONG card, const std::string& service, const std::vector<std::string>& stacks);
bool WanStarted(orb::ndis::WanProtocol* protocol, orb::ndis::Miniport* miniport, ULONG links);
void DetachWan(orb::ndis::WanProtocol* protocol);
NTSTATUS WanLinkRequest(ULONG code, const std::string& input, ULONG outRoom, std::string* out);
bool CreateWanLinkDevice();
void DeleteWanLinkDevice();

}  // namespace orb::host::detail
