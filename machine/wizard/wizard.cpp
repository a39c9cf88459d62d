// orb-machine: the machine's hardware wizard. It puts a simulated board on
// the running machine's PCI bus and installs it as the system would, or
// takes one away.
//
//   orb-machine plug SLOT CARDTYPE    (CARDTYPE as 0x9033 or 36915)
//   orb-machine unplug SLOT
//
// plug: the kernel host plugs the board (a new Net-class device); the class
// installer then installs it here (DIF_INSTALLDEVICE): the co-installers
// registered for it run around the machine's installer, which starts it.
// unplug: an installed board is removed first through the class installer
// (DIF_REMOVE, global), then taken off the bus; a board whose removal is
// refused (never installed, or the setup is being edited) is still pulled,
// and what its installation wrote stays. Exit status 0 on success, 1
// with the system's error text otherwise, 2 for a usage error or a card
// type the machine does not know (refused before anything is plugged).
//
// The adapter setup keeps its lock while it is open, and the co-installer
// refuses to install under it: as the system's installation of a new device
// does, plug then says which program holds the setup and waits until it is
// closed. Ctrl-C (or SIGTERM) gives up: the device is removed (its instance
// and driver keys, which plug and play wrote for it) and the board taken off
// the bus again, nothing of it installed, so that a later plug finds the
// slot empty.
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bytes/bytes.h"
#include "config/cards.h"
#include "host/setup_lock.h"
#include "host/wizard.h"
#include "win32/usage.h"
#include "win32/device.h"
#include "win32/error.h"
#include "win32/format.h"
#include "win32/handle.h"
#include "win32/module.h"
#include "win32/pnpwire.h"
#include "win32/scoped_key.h"
#include "win32/setupapi.h"

namespace {

constexpr const char* kUsage =
    "usage: orb-machine plug SLOT CARDTYPE   puts a board of CARDTYPE (0x9033 or 36915) in PCI slot SLOT (0-7)\n"
    "                                        and installs it\n"
    "       orb-machine unplug SLOT          removes the board in SLOT\n";

int Usage() { return orb::win32::RefuseUsage(kUsage); }

bool Number(const char* text, unsigned long max, DWORD* out) {
  char* end = nullptr;
  const unsigned long n = std::strtoul(text, &end, 0);
  if (end == text || *end != '\0' || n > max) return false;
  *out = static_cast<DWORD>(n);
  return true;
}

// Refuses a card type the machine has no card of, naming those it has.
int RefuseCardType(DWORD type) {
  std::string known;
  for (DWORD row = 1; const CFG_CARD_TYPE* t = CFGCardType(row); ++row) {  // row 0 is no card
    char id[16];
    std::snprintf(id, sizeof id, "%s0x%04X", known.empty() ? "" : ", ", static_cast<unsigned>(t->Desc.TypeId));
    known += id;
  }
  std::fprintf(stderr, "orb-machine: the machine knows no card type 0x%04X (it knows %s)\n", static_cast<unsigned>(type),
               known.c_str());
  return 2;
}

int Fail(const char* what, DWORD error) {
  std::fprintf(stderr, "orb-machine: %s: %s\n", what, orb::win32::ErrorText(error).c_str());
  return 1;
}

// One request to the kernel host's plug and play device.
bool Request(DWORD code, const DWORD* in, DWORD count, std::string* out) {
  HANDLE h = CreateFileA(orb::win32::pnpwire::kDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BYTE bytes[8];
  for (DWORD i = 0; i < count; ++i) orb::bytes::PutLe32(bytes + 4 * i, in[i]);
  char answer[512] = {};
  DWORD got = 0;
  const BOOL ok = DeviceIoControl(h, code, bytes, 4 * count, answer, sizeof answer, &got, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (ok && out != nullptr) out->assign(answer, got);
  SetLastError(error);
  return ok != FALSE;
}

// Runs an installation function on the device through the class installer.
bool Install(const std::string& instance, DI_FUNCTION function) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  SP_DEVINFO_DATA device{sizeof device};
  bool ok = SetupDiOpenDeviceInfoA(set, instance.c_str(), nullptr, 0, &device) != FALSE;
  if (ok && function == DIF_REMOVE) {
    SP_REMOVEDEVICE_PARAMS p{{sizeof(SP_CLASSINSTALL_HEADER), DIF_REMOVE}, DI_REMOVEDEVICE_GLOBAL, 0};
    ok = SetupDiSetClassInstallParamsA(set, &device, &p.ClassInstallHeader, sizeof p) != FALSE;
  }
  ok = ok && SetupDiCallClassInstaller(function, set, &device) != FALSE;
  const DWORD error = GetLastError();
  SetupDiDestroyDeviceInfoList(set);
  SetLastError(error);
  return ok;
}

struct ModuleFile {
  const char* name;
  const char* path;
};
const ModuleFile kModuleFiles[] = {
#include "wizard_modules.inc"
    {"", ""}};

// Removes a device that no installation took (its co-installers have
// nothing of it to release) as the machine removes a device: its instance
// key and driver key go.
bool RemoveUninstalled(const std::string& instance) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  SP_DEVINFO_DATA device{sizeof device};
  const bool ok = SetupDiOpenDeviceInfoA(set, instance.c_str(), nullptr, 0, &device) != FALSE &&
                  SetupDiRemoveDevice(set, &device) != FALSE;
  const DWORD error = GetLastError();
  SetupDiDestroyDeviceInfoList(set);
  SetLastError(error);
  return ok;
}

volatile sig_atomic_t g_giveUp = 0;

void GiveUp(int) { g_giveUp = 1; }

// Installs the plugged board, waiting while the adapter setup holds its
// lock (the co-installer refuses with ERROR_ALREADY_EXISTS then).
bool InstallWhenSetupFree(const std::string& instance) {
  struct sigaction giveUp {};
  giveUp.sa_handler = GiveUp;
  sigaction(SIGINT, &giveUp, nullptr);
  sigaction(SIGTERM, &giveUp, nullptr);
  bool ok = Install(instance, DIF_INSTALLDEVICE);
  std::string said;
  while (!ok && GetLastError() == ERROR_ALREADY_EXISTS && !g_giveUp) {
    const std::string holder = orb::host::SetupLockHolder();
    if (!holder.empty() && holder != said) {
      std::printf("orb-machine: the adapter setup is open in %s: the installation waits until it is closed (Ctrl-C "
                  "gives up)\n",
                  holder.c_str());
      std::fflush(stdout);
      said = holder;
    }
    // Looked at again a moment later; tried again once the lock is free.
    const timespec pause{0, 200 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    if (holder.empty() && !g_giveUp) {
      ok = Install(instance, DIF_INSTALLDEVICE);
    } else {
      SetLastError(ERROR_ALREADY_EXISTS);
    }
  }
  const DWORD error = GetLastError();
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  SetLastError(error);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage); status >= 0) return status;
  if (argc < 3) return Usage();
  DWORD slot = 0, type = 0;
  const bool plug = std::strcmp(argv[1], "plug") == 0;
  if (plug ? argc != 4 || !Number(argv[3], 0xFFFF, &type) || type == 0 : argc != 3 || std::strcmp(argv[1], "unplug") != 0)
    return Usage();
  if (!Number(argv[2], 7, &slot)) return Usage();
  // Refused before anything is plugged: no installation could take it.
  if (plug && CFGFindCardType(type) <= 0) return RefuseCardType(type);
  // The co-installers of this build, unless the module path names others:
  // the adapter setup's library (the adapters' co-installer), the Call
  // Setup's library it calls for the call manager, and those of the child
  // devices, which their removal with the adapter runs.
  for (const ModuleFile& m : kModuleFiles)
    if (m.name[0] != '\0' && orb::win32::LocateModuleFile(m.name).empty())
      orb::win32::RegisterModuleFile(m.name, m.path);
  if (!orb::win32::KernelHostRunning()) {
    std::fprintf(stderr, "orb-machine: the machine does not run (start it with scripts/run-machine)\n");
    return 1;
  }
  std::string instance;
  if (plug) {
    const DWORD in[2] = {slot, type};
    if (!Request(orb::host::kPlugBoardControl, in, 2, &instance)) return Fail("plug", GetLastError());
    std::printf("orb-machine: board 0x%04X plugged in PCI slot %u: %s\n", static_cast<unsigned>(type),
                static_cast<unsigned>(slot), instance.c_str());
    if (!InstallWhenSetupFree(instance)) {
      const DWORD error = GetLastError();
      if (error != ERROR_ALREADY_EXISTS) return Fail("installation", error);
      // Given up while the setup is open: nothing was installed; what plug
      // and play wrote of the new device goes, and the board leaves the bus
      // again.
      if (!RemoveUninstalled(instance)) return Fail("removal", GetLastError());
      if (!Request(orb::host::kUnplugBoardControl, &slot, 1, nullptr)) return Fail("unplug", GetLastError());
      std::printf("orb-machine: %s not installed: the adapter setup is still open; PCI slot %u is empty\n",
                  instance.c_str(), static_cast<unsigned>(slot));
      return 1;
    }
    // The board's child devices come up with it: installed once the
    // machine's installations have ended.
    if (!Request(orb::host::kInstallationsEndedControl, nullptr, 0, nullptr))
      return Fail("installing its child devices", GetLastError());
    std::printf("orb-machine: %s installed\n", instance.c_str());
    return 0;
  }
  if (!Request(orb::host::kBoardInSlotControl, &slot, 1, &instance)) return Fail("unplug", GetLastError());
  // An installed board is removed as the system removes a device first,
  // once no installation is under way (its child devices are removed with
  // it only once installed).
  if (orb::registry::ScopedKey().Open(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Enum\\" + instance) == 0) {
    if (!Request(orb::host::kInstallationsEndedControl, nullptr, 0, nullptr))
      return Fail("waiting for the installations under way", GetLastError());
    if (Install(instance, DIF_REMOVE))
      std::printf("orb-machine: %s removed\n", instance.c_str());
    else  // a board can always be pulled: what the installation wrote stays
      std::printf("orb-machine: %s not removed (%s): its configuration stays\n", instance.c_str(),
                  orb::win32::ErrorText(GetLastError()).c_str());
  }
  if (!Request(orb::host::kUnplugBoardControl, &slot, 1, nullptr)) return Fail("unplug", GetLastError());
  std::printf("orb-machine: PCI slot %u is empty\n", static_cast<unsigned>(slot));
  return 0;
}
