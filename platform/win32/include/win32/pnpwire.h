// The kernel host's plug and play manager as the machine's processes reach
// it: the device "\\.\PlugPlay" and its control codes (buffered). The device
// installation services (win32/setupapi.h) use it; the kernel host serves it.
//
// Every request but kList carries a device instance id as input (its text,
// no NUL needed). Answers are NT statuses: STATUS_NO_SUCH_DEVICE (0xC000000E)
// when the id names no present device; a driver's refusal of a stop or a
// removal is its own status.
#pragma once

#include "win32/types.h"

namespace orb::win32::pnpwire {

inline constexpr const char* kDevice = "\\\\.\\PlugPlay";
inline constexpr const char* kLink = "PlugPlay";  // its link name in the kernel

constexpr DWORD Code(DWORD function) { return (0x22u << 16) | (function << 2); }  // unknown device, buffered, any access

// Output: the instance id of every present device (in the order found),
// each followed by a NUL, then one more NUL; STATUS_BUFFER_TOO_SMALL when
// they do not fit (the output's first four bytes then hold the size needed,
// when there is room for them).
inline constexpr DWORD kList = Code(0x900);
// Starts an installed device that is present but not started (its driver
// takes it first); a started device stays as it is.
inline constexpr DWORD kStart = Code(0x901);
// Stops a started device (query stop, then stop).
inline constexpr DWORD kStop = Code(0x902);
// Stops (when started) and starts the device again.
inline constexpr DWORD kRestart = Code(0x903);
// Takes the device out of the tree (query remove, then remove, children
// first); it stays out until it is plugged or found again.
inline constexpr DWORD kRemove = Code(0x904);

inline constexpr DWORD kMaxList = 64u * 1024u;

}  // namespace orb::win32::pnpwire
