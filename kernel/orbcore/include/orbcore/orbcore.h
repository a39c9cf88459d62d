// ORBCORE as the system loads it: its driver side (kernel/nt) connected to
// the adapter code (kernel/adapter), the module manager and the machine's
// PCI configuration space.
#pragma once

#include "nt/orbcore.h"

namespace orb::core {

// The adapter operations of the real adapter code.
const orb::nt::AdapterOps& AdapterCode();

// ORBCORE's driver entry with the real adapter code behind it.
NTSTATUS DriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING RegistryPath);

}  // namespace orb::core
