// The kernel host: plays the emulated machine's Windows kernel in one process.
//
// Start() loads ORBCORE, plugs a simulated board for each card key
// (Services\OrbCORE\Parameters\Card0..Card7) onto the machine's PCI bus and
// starts it through plug and play (unless NoPNP is set) with the upper
// filters that its device or class key names (UpperFilters: their drivers
// are loaded then and attach before the start), loads the module
// drivers that the service keys name, writes the device map and starts the
// host services (the device server for user processes first; before the
// boards' child devices are installed, the installation of each running
// board whose instance key asks for it is finished). Stop() undoes all of it
// in reverse order. Tests may run the host in their own process.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/wizard.h"
#include "kernel/ntddk.h"

namespace orb::host {

struct Options {
  // Serve the kernel's devices to the machine's processes on
  // <root>/sockets/kernel (the "devices" host service).
  bool serveDevices = true;
  // Write the default three-board machine first when the root has no card
  // keys (DefaultMachine below).
  bool defaultMachine = false;
  // Where to say what was done; null: quiet.
  std::FILE* report = nullptr;
};

// False when ORBCORE did not load or a host service did not start; nothing stays started then,
// and why is said (to the report, or to standard error when quiet). Refused while the host runs.
bool Start(const Options& options = {});
void Stop();
bool Running();

// ---- module drivers ---------------------------------------------------------

// Loads the kernel driver of the service key Services\<serviceName>: its
// ImagePath names the driver file, found as a shared library by the module
// loader (win32/module.h), whose extern "C" DriverEntry(PDRIVER_OBJECT,
// PUNICODE_STRING) is called with the service's registry path. Callable while
// the host runs, from any thread (the service control manager calls it when a
// kernel-driver service is started).
//   STATUS_SUCCESS                 loaded now
//   STATUS_IMAGE_ALREADY_LOADED    it was loaded before
//   STATUS_OBJECT_NAME_NOT_FOUND   no such service key, or no ImagePath
//   STATUS_DLL_NOT_FOUND           the driver file is not found or not loadable
//   STATUS_PROCEDURE_NOT_FOUND     the library has no DriverEntry
//   STATUS_DEVICE_NOT_READY        the host does not run
//   otherwise                      the driver entry's failure status
NTSTATUS LoadServiceDriver(const std::string& serviceName);
// Calls the driver's unload routine and forgets it: STATUS_SUCCESS;
// STATUS_OBJECT_NAME_NOT_FOUND when not loaded; STATUS_UNSUCCESSFUL when the
// driver withdrew its unload routine (it stays loaded). An NDIS miniport has
// none: it is forgotten once its wrapper ended it (its last instance halted).
NTSTATUS UnloadServiceDriver(const std::string& serviceName);
// The module drivers loaded now, in load order (service names).
std::vector<std::string> LoadedServiceDrivers();

// ---- the machine ----------------------------------------------------------

// A board plugged but not installed yet has no adapter number.
inline constexpr ULONG kNoCard = 0xFFFFFFFFu;

// What the host has plugged, as it stands now.
struct BoardInfo {
  ULONG card = 0;  // adapter number (CardN), kNoCard before its installation
  ULONG slot = 0;  // slot on the PCI bus
  ULONG cardType = 0;
  std::string model;       // from the card-type table, "" when unknown
  std::string image;       // BinPathName
  std::string instancePath;  // its device instance id (its key under Enum)
  bool added = false;      // ORBCORE made an adapter device for it
  bool open = false;       // the adapter is up
  ULONG childDevices = 0;  // children started on its bus
  std::vector<std::string> children;  // their device ids, in the order found
  std::vector<std::string> filters;   // upper filters on its stack (service names), lowest first
};
std::vector<BoardInfo> Boards();
// The board's children as text: each device id, with "xN" for a run of N.
std::string ChildList(const BoardInfo& board);

// The boards' child devices (COM ports and WAN devices) whose installation
// through the class installer has ended (their driver running or not), in
// the order their installations ended.
struct ChildDriverInfo {
  ULONG card = 0;        // the adapter it belongs to
  std::string deviceId;  // "CVN_BASE\CVNSERIAL"
  std::string instancePath;  // its instance id
  std::string service;   // the driver's service name
  std::string portName;  // a COM port's name, "" for a WAN device
  bool running = false;  // the driver runs on it (COM port started, WAN instance initialised)
  ULONG links = 0;       // a WAN instance's links (its B channels or digital modems)
  NTSTATUS status = STATUS_SUCCESS;  // the failure when not running
  ULONG installError = 0;  // the class installer's error when its installation failed
};
std::vector<ChildDriverInfo> ChildDrivers();
// Whether the boards have child devices and every one's installation has
// ended (their co-installers no longer write into the cards' stores).
bool ChildInstallationsEnded();

// ---- the hardware wizard --------------------------------------------------
//
// A board plugged while the machine runs appears on the PCI bus as a new,
// not yet installed Net-class device: its instance key gets the machine's
// driver facts (function driver OrbCORE, the host-API driver as upper
// filter) and a free driver key of the Net class. Installing it is the
// class installer's work (DIF_INSTALLDEVICE, with the co-installers, in the
// process that asked), whose last step asks the host to start it
// (win32/pnpwire.h): the host then gives it to ORBCORE as the adapter its
// driver key names (MatchingCardId) with that card key's image.

// Plugs a board with this PCI device id (the card type's) into PCI slot
// `slot` (0-7); *instance gets its device instance id.
//   STATUS_SUCCESS, STATUS_DEVICE_NOT_READY (the host does not run),
//   STATUS_INVALID_PARAMETER (slot or id out of range),
//   STATUS_NOT_SUPPORTED (no card type of the machine has this id),
//   STATUS_OBJECT_NAME_COLLISION (the slot holds a board)
NTSTATUS PlugBoard(ULONG slot, ULONG deviceId, std::string* instance);
// Takes the board of PCI slot `slot` off the bus: a started adapter goes
// through surprise removal first (its child devices with it).
//   STATUS_SUCCESS, STATUS_DEVICE_NOT_READY, STATUS_NO_SUCH_DEVICE (empty slot)
NTSTATUS UnplugBoard(ULONG slot);

// The instance id of the board in PCI slot `slot`: STATUS_NO_SUCH_DEVICE
// when the slot is empty.
NTSTATUS BoardInSlot(ULONG slot, std::string* instance);

// Whether the machine has any card key.
bool HasCardKeys();
// Writes the default machine: three boards on the MVIP bus, K510-4P-BRI-ST
// (0x9003) as card 0, K510-2P-PRI (0x9013) as card 1 and K511-2P-PRI with
// digital modems (0x9033) as card 2; their card keys and device keys (the
// host-API driver as each board's upper filter), the
// service keys of ORBCORE and the host-API driver, and each card's firmware
// (the card type's default image as a firmware container in the drivers
// directory, expanded to the card's CVNCARDn.BIN). Each board's installation
// is left to finish at the machine's first start (CONFIGFLAG_FINISH_INSTALL
// in its instance key's ConfigFlags): the host then writes the card's port
// profiles into its board store, as the card's configuration by its
// co-installer does, and loads them. False when a file or key cannot be
// written.
bool WriteDefaultMachine(std::FILE* report = nullptr);
// The default machine's programs in its install directory, as an
// installation leaves them: the line analyzer and the line tools of this
// build (GT4Scope.exe, EchoBench.exe, PortProbe.exe, PortGaug.exe,
// ModemVw.exe), each a link to the program where the build puts it, also
// before it is built (starting it then finds no file). A file of that name
// that is no link stays as it is; a link to another build's program is
// renewed. Start() installs them on the default machine. False when a link
// cannot be made.
bool InstallPrograms();

// The instance path the host gives card n's board on the PCI bus (its key
// under Enum; the adapter's device key is its "Device Parameters"); a board
// plugged into PCI slot s is at place s. A modem board's revision is its
// number of digital modems (8).
std::string BoardInstancePath(ULONG card, ULONG deviceId, ULONG revision = 0);

}  // namespace orb::host
