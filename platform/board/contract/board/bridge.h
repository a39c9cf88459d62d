// The hardware contract between the host and an adapter board: the bridge's
// register window, the board memory map, the doorbell bits, the two rings in
// board memory with their slot layout and slot states, and the DMA channel's
// scatter entries. Constants only: the board's model (platform/board) and the
// host's adapter code (ORBCORE) both build on this one description.
//
// Board words in the memory map are big-endian; the words of a scatter entry
// are little-endian (the bridge reads them).
#pragma once

#include "win32/types.h"

namespace orb::bridge {

// ---- PCI function ----------------------------------------------------------------
inline constexpr ULONG kVendorId = 0x11F4;

// ---- bridge registers (offsets in the I/O register window) -----------------------
inline constexpr ULONG kRegisterWindow = 256;
inline constexpr ULONG kRegDoorbellToBoard = 0x60;    // write 1 to set; the board clears
inline constexpr ULONG kRegDoorbellFromBoard = 0x64;  // write 1 to clear
inline constexpr ULONG kRegInterruptControl = 0x68;   // enables (written) | status (read only)
inline constexpr ULONG kRegBridgeControl = 0x6C;
inline constexpr ULONG kRegMailbox = 0x78;
inline constexpr ULONG kRegDmaDescriptor = 0x90;  // board offset of the first scatter entry
inline constexpr ULONG kRegDmaCommand0 = 0xA8;    // byte register
inline constexpr ULONG kRegDmaCommand1 = 0xA9;    // byte register

// Doorbell to the board.
inline constexpr ULONG kBellBoot = 1;       // boot handshake; set again: start the image
inline constexpr ULONG kBellSlot = 2;       // a host-to-board slot was filled
inline constexpr ULONG kBellHeartbeat = 4;  // heartbeat request, cleared by a live firmware
// Doorbell from the board.
inline constexpr ULONG kBoardBellSlot = 1;  // a board-to-host slot was filled

// Interrupt control: enables written, status bits read.
inline constexpr ULONG kIntMasterEnable = 0x100;
inline constexpr ULONG kIntDoorbellEnable = 0x200;
inline constexpr ULONG kIntDmaDoneEnable = 0x40000;
inline constexpr ULONG kIntEnableMask = kIntMasterEnable | kIntDoorbellEnable | kIntDmaDoneEnable;
inline constexpr ULONG kIntDoorbell = 0x2000;   // the doorbell from the board is not zero
inline constexpr ULONG kIntDmaDone = 0x200000;  // a transfer completed

// Bridge control: the board's processor runs while all of kBridgeRun are set
// and is held in reset while any is clear; kBridgeKeep are the bits a reset
// leaves alone.
inline constexpr ULONG kBridgeKeep = 0xC0000;
inline constexpr ULONG kBridgeRun = 0xD767E;

// DMA command register 0.
inline constexpr UCHAR kDmaStop = 0;
inline constexpr UCHAR kDmaEnable = 1;
inline constexpr UCHAR kDmaStart = 3;      // run the chain at kRegDmaDescriptor
inline constexpr UCHAR kDmaClearDone = 8;  // clears the done status

// ---- board memory map --------------------------------------------------------------
// Board address 0 holds the branch to the image's entry point.
inline constexpr ULONG kBranchOpcode = 0x48000002;
inline constexpr ULONG kBranchOpcodeMask = 0xFC000003;
inline constexpr ULONG kBranchTargetMask = 0x03FFFFFC;

inline constexpr ULONG kControlBlock = 0x2100;
inline constexpr ULONG kInterfaceVersion = 0x2104;  // major version in the high 16 bits
inline constexpr ULONG kInterfaceMajor = 2;
inline constexpr ULONG kReadySignature = 0x2108;
inline constexpr ULONG kReady = 0x52445921;  // "RDY!"
inline constexpr ULONG kInformation = 0x233C;
inline constexpr ULONG kModuleList = 0x2340;  // 16 words, one module id each
inline constexpr ULONG kModuleSlots = 16;

// ---- the two rings -------------------------------------------------------------------
inline constexpr ULONG kHostToBoardRing = 0x2380;
inline constexpr ULONG kBoardToHostRing = 0xA380;
inline constexpr ULONG kRingSlots = 64;
inline constexpr ULONG kSlotSize = 512;
inline constexpr ULONG kRingsEnd = kBoardToHostRing + kRingSlots * kSlotSize;

// A slot: state byte, two reserved bytes, the board module's index, code and
// session (big-endian), eight parameter bytes, then the scatter entries.
inline constexpr ULONG kSlotState = 0;
inline constexpr ULONG kSlotIndex = 3;
inline constexpr ULONG kSlotCode = 4;
inline constexpr ULONG kSlotSession = 6;
inline constexpr ULONG kSlotParam = 8;
inline constexpr ULONG kSlotEntries = 16;

// Slot states. A host-to-board slot goes free -> filled (host) -> taken
// (board) -> free (host, when it has reclaimed the slot's data). A
// board-to-host slot goes free -> filled (board) -> in transfer (host, while
// the DMA channel copies its data) -> taken (host); the board makes a taken
// slot free again when it reuses it.
inline constexpr UCHAR kSlotFree = 0;
inline constexpr UCHAR kSlotFilled = 1;
inline constexpr UCHAR kSlotInTransfer = 2;
inline constexpr UCHAR kSlotTaken = 3;

// A scatter entry (16 bytes, little-endian words): host physical address,
// board address, length (0 ends the list), one reserved word.
inline constexpr ULONG kScatterEntries = 31;
inline constexpr ULONG kEntrySize = 16;
inline constexpr ULONG kEntryHost = 0;
inline constexpr ULONG kEntryBoard = 4;
inline constexpr ULONG kEntryLength = 8;

}  // namespace orb::bridge
