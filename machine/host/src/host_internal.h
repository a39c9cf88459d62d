// Shared parts of the kernel host.
#pragma once

#include <cstdint>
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
// Says why the machine does not start: to the report, or to standard error
// when the host is quiet (a caller told only "false" could not tell why).
void SayWhyNot(const char* format, ...) __attribute__((format(printf, 1, 2)));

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

// Finishes the installation of each running board whose instance key asks
// for it (CONFIGFLAG_FINISH_INSTALL, finish.cpp), saying what was done;
// the child-device service runs it before it installs the boards' children.
void FinishBoardInstallations();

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

// The boards' child devices (children.cpp): the host service that gives
// each new child what its driver package writes (its service and its
// co-installer), installs it through the class installer on a thread of its
// own (the co-installers write the values its driver reads), and stops the
// drivers when it stops: the COM ports get the system's shutdown and the
// WAN instances are halted. The WAN devices are initialised by a minimal
// protocol inside the host.
bool StartChildDrivers();
void StopChildDrivers();
// Waits until the device tree's changes so far have been looked at for new
// children and every child found has ended its installation (or the service
// stops): as a setup program waits for the machine's pending installations
// before it removes a device. False when that took longer than timeoutMs.
bool WaitForInstallations(std::uint32_t timeoutMs);
// The start the machine's installer asks for at the end of a child's
// installation: loads the child's driver (when not loaded yet) and starts it
// on the child. False when pdo is no child being installed (then nothing is
// done); else *status is the start's.
bool StartInstalledChild(PDEVICE_OBJECT pdo, NTSTATUS* status);
// A restart of an installed WAN device (a property change): its instance is
// halted and initialised again on the device's values. False when pdo is no
// such device.
bool RestartWanChild(PDEVICE_OBJECT pdo, NTSTATUS* status);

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
