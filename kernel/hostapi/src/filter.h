// ORBGT4's adapter filter: the device it puts on each adapter board's stack
// under plug and play (see gt4device.h for what it does).
#pragma once

#include "kernel/io.h"

namespace orb::gt4::filter {

// Add device for a board's physical device.
NTSTATUS AddDevice(PDRIVER_OBJECT Driver, PDEVICE_OBJECT Physical);
// Whether the device is one of the filter devices (not the driver's own device).
bool IsFilter(PDEVICE_OBJECT Device);
// The request goes on, untouched, to the device below the filter.
NTSTATUS PassDown(PDEVICE_OBJECT Device, PIRP Irp);
NTSTATUS Pnp(PDEVICE_OBJECT Device, PIRP Irp);
NTSTATUS Power(PDEVICE_OBJECT Device, PIRP Irp);
// Unload: every filter device still on a stack is detached and deleted.
void DeleteAll();

}  // namespace orb::gt4::filter
