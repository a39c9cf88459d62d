// What the driver's own parts (the store) use of the client side.
#pragma once

#include "hostapi/orbgt4.h"

namespace orb::gt4::internal {

// Registers a client of the driver itself in signal mode: a receive never
// waits, and Signal is set each time a primitive is queued for the client.
// GT4_OK, or GT4_ERR_TOO_MANY when no client record is free.
[[nodiscard]] ULONG RegisterSignalClient(Handle& H, PKEVENT Signal);
// Closes such a client at once in the calling thread: its sessions still open
// on the board are closed there, and Signal is not touched any more.
void CloseSignalClient(Handle& H);

}  // namespace orb::gt4::internal
