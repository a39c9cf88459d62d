// The device server: the kernel's devices for the machine's processes over
// the local socket <root>/sockets/kernel (the frames of win32/devwire.h).
// Each process is one connection; a process that ends (or dies) has its
// handles closed as the system would, its pending requests cancelled first.
#pragma once

#include <cstddef>
#include <string>

namespace orb::kernel {

// What one process may hold, so that no process stops or freezes the machine
// for the others. A connection past kMaxDeviceConnections, past its
// process's share (kMaxConnectionsPerProcess), or one that cannot be served
// for want of descriptors or threads is refused: it gets one answer with id
// 0 and STATUS_INSUFFICIENT_RESOURCES, then end of file. Every request
// carries its process (IoGetRequestorProcessId) for the drivers' own shares.
// An open past kMaxHandlesPerConnection fails with that status. Answers wait
// in a queue for a process that does not read them; a process that lets more
// than kMaxQueuedReplyBytes pile up is cut off (its handles close).
inline constexpr size_t kMaxDeviceConnections = 256;
// A process other than the kernel host's own has a quarter of the
// connections: past that its connections are refused, not the others'.
inline constexpr size_t kMaxConnectionsPerProcess = kMaxDeviceConnections / 4;
inline constexpr size_t kMaxHandlesPerConnection = 1024;
inline constexpr size_t kMaxQueuedReplyBytes = 8u << 20;

// Starts serving; the socket's path is put in *path. False when the socket
// cannot be made (*error then says why); nothing is started then.
bool StartDeviceServer(std::string* path, std::string* error);
// Stops serving: every process still connected is cut off and its handles
// close. Nothing happens when the server does not run.
void StopDeviceServer();

}  // namespace orb::kernel
