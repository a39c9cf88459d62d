// The device server: the kernel's devices for the machine's processes over
// the local socket <root>/sockets/kernel (the frames of win32/devwire.h).
// Each process is one connection; a process that ends (or dies) has its
// handles closed as the system would, its pending requests cancelled first.
#pragma once

#include <string>

namespace orb::kernel {

// Starts serving; the socket's path is put in *path. False when the socket
// cannot be made (*error then says why); nothing is started then.
bool StartDeviceServer(std::string* path, std::string* error);
// Stops serving: every process still connected is cut off and its handles
// close. Nothing happens when the server does not run.
void StopDeviceServer();

}  // namespace orb::kernel
