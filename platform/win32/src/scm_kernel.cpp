// The service manager's driver operations over the kernel host's loader.
#include <mutex>

#include "win32/machine_paths.h"
#include "win32/scm_server.h"
#include "win32/service.h"

namespace orb::scm {
namespace {

std::mutex g_lock;
KernelDrivers g_kernel{};

DWORD FromNt(LONG status, bool unloading) {
  switch (static_cast<DWORD>(status)) {
    case 0: return ERROR_SUCCESS;
    case 0xC000010E: return ERROR_SERVICE_ALREADY_RUNNING;  // STATUS_IMAGE_ALREADY_LOADED
    case 0xC0000034: return unloading ? ERROR_SERVICE_NOT_ACTIVE : ERROR_FILE_NOT_FOUND;  // no such name
    case 0xC0000135: return ERROR_MOD_NOT_FOUND;             // STATUS_DLL_NOT_FOUND
    case 0xC000007A: return ERROR_PROC_NOT_FOUND;            // STATUS_PROCEDURE_NOT_FOUND
    case 0xC00000A3: return ERROR_NOT_READY;                 // STATUS_DEVICE_NOT_READY
    case 0xC0000001: return unloading ? ERROR_INVALID_SERVICE_CONTROL : ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
  }
}

KernelDrivers Kernel() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_kernel;
}

bool IsCore(const KernelDrivers& k, const std::string& name) {
  return k.coreService != nullptr && orb::machine::NamesEqual(name, k.coreService);
}

DWORD Load(const std::string& name) {
  KernelDrivers k = Kernel();
  if (IsCore(k, name)) return ERROR_SERVICE_ALREADY_RUNNING;
  return FromNt(k.Load(name), false);
}

DWORD Unload(const std::string& name) {
  KernelDrivers k = Kernel();
  if (IsCore(k, name)) return ERROR_INVALID_SERVICE_CONTROL;
  return FromNt(k.Unload(name), true);
}

bool IsLoaded(const std::string& name) {
  KernelDrivers k = Kernel();
  if (IsCore(k, name)) return true;
  for (const std::string& loaded : k.Loaded())
    if (orb::machine::NamesEqual(loaded, name)) return true;
  return false;
}

const DriverOps kOps{Load, Unload, IsLoaded};

}  // namespace

bool StartServerForKernel(const KernelDrivers& kernel) {
  if (kernel.Load == nullptr || kernel.Unload == nullptr || kernel.Loaded == nullptr) return false;
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_kernel = kernel;
  }
  return StartServer(&kOps);
}

}  // namespace orb::scm
