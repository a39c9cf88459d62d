// \\.\PlugPlay: the plug and play manager's device for the machine's
// processes (win32/pnpwire.h). Its requests run on the device server's
// thread of the asking process, one at a time across the machine.
#include <string>

#include "host_internal.h"
#include "kernel/iomgr.h"

namespace orb::host::detail {
namespace {

ControlDevice g_device;

NTSTATUS Request(ULONG code, const std::string& input, ULONG, std::string* out) {
  return PlugPlayRequest(code, input, out);
}

}  // namespace

bool CreatePlugPlayDevice() { return g_device.Create("PlugPlay", "PlugPlay", Request); }

void DeletePlugPlayDevice() { g_device.Delete(); }

}  // namespace orb::host::detail
