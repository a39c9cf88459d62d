// The hardware wizard's requests to the kernel host's \\.\PlugPlay, beside
// those of win32/pnpwire.h (buffered; u32 fields little-endian). Any
// process of the machine may send them; orb-machine does.
#pragma once

namespace orb::host {

// Input: u32 PCI slot, u32 PCI device id (the card type's). Output: the new
// device's instance id.
inline constexpr unsigned long kPlugBoardControl = (0x22u << 16) | (0x980u << 2);
// Input: u32 PCI slot.
inline constexpr unsigned long kUnplugBoardControl = (0x22u << 16) | (0x981u << 2);
// Input: u32 PCI slot. Output: the instance id of the board in it.
inline constexpr unsigned long kBoardInSlotControl = (0x22u << 16) | (0x982u << 2);
// No input. Answers once the machine's device installations have ended: the
// child devices the boards report now are found and installed (an installed
// board's children, before the board is removed); STATUS_IO_TIMEOUT after
// kInstallationsWaitMs.
inline constexpr unsigned long kInstallationsEndedControl = (0x22u << 16) | (0x983u << 2);
inline constexpr unsigned kInstallationsWaitMs = 60000;

}  // namespace orb::host
