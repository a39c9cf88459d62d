// The simulated adapter boards of the emulated machine: PCI functions on the
// machine's bus, each with a 256-byte window of bridge registers in I/O space,
// board RAM behind a memory window, a level-triggered shareable interrupt line
// and a chained DMA channel into host memory (the kernel pool's 32-bit
// pseudo-physical addresses). A firmware model plays ORBOS on each board.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/ntddk.h"

namespace orb::board {

inline constexpr ULONG kVendorId = 0x11F4;
inline constexpr ULONG kRegisterWindow = 256;
inline constexpr ULONG kSlots = 8;

// Bridge registers (offsets in the register window).
inline constexpr ULONG kDoorbellToBoard = 0x60;    // write 1 to set; the board clears
inline constexpr ULONG kDoorbellFromBoard = 0x64;  // write 1 to clear
inline constexpr ULONG kInterruptControl = 0x68;   // enables (written) | status (read only)
inline constexpr ULONG kBridgeControl = 0x6C;
inline constexpr ULONG kMailbox = 0x78;
inline constexpr ULONG kDmaDescriptor = 0x90;
inline constexpr ULONG kDmaCommand0 = 0xA8;  // byte register
inline constexpr ULONG kDmaCommand1 = 0xA9;  // byte register

inline constexpr ULONG kBellBoot = 1;
inline constexpr ULONG kBellSlot = 2;
inline constexpr ULONG kBellHeartbeat = 4;

// Interrupt control: 0x100 master enable, 0x200 doorbell interrupt enable,
// 0x40000 DMA-done interrupt enable; 0x2000 doorbell pending, 0x200000 DMA done.
inline constexpr ULONG kIntEnableMask = 0x40300;
inline constexpr ULONG kIntDoorbell = 0x2000;
inline constexpr ULONG kIntDmaDone = 0x200000;

// Bridge control: all of 0xD767E set = the board's processor runs; any of them
// clear = held in reset.
inline constexpr ULONG kBridgeKeep = 0xC0000;
inline constexpr ULONG kBridgeRun = 0xD767E;

// Board memory map.
inline constexpr ULONG kControlBlock = 0x2100;
inline constexpr ULONG kInterfaceVersion = 0x2104;
inline constexpr ULONG kReadySignature = 0x2108;
inline constexpr ULONG kInformation = 0x233C;
inline constexpr ULONG kModuleList = 0x2340;
inline constexpr ULONG kHostToBoardRing = 0x2380;
inline constexpr ULONG kBoardToHostRing = 0xA380;
inline constexpr ULONG kRingSlots = 64;
inline constexpr ULONG kSlotSize = 512;
inline constexpr ULONG kScatterEntries = 31;
inline constexpr ULONG kRingsEnd = kBoardToHostRing + kRingSlots * kSlotSize;
inline constexpr ULONG kReady = 0x52445921;  // "RDY!"

// Where the board keeps the data of its board-to-host slots.
inline constexpr ULONG kOutboundData = 0x300000;
inline constexpr ULONG kOutboundSlotData = 0x2000;
inline constexpr ULONG kOutboundChunk = 2048;

// Failure paths, switched on per board by tests.
struct Faults {
  bool resetStuck = false;        // the boot code never clears the handshake bit
  bool neverReady = false;        // the firmware never writes "RDY!"
  ULONG interfaceVersion = 0;     // non-zero: written instead of the image's
  bool ignoreHeartbeat = false;   // the heartbeat bit stays set
  bool ringStalled = false;       // host-to-board slots are never taken
  bool dmaStalled = false;        // a started transfer completes only when this is switched off
  ULONG answerDelayMs = 0;        // answers leave this late (machine clock)
  bool neverAnswer = false;       // requests are taken but never answered
  USHORT refuseCode = 0xFFFF;     // this request code is refused ...
  USHORT refuseError = 0;         // ... with this MGR_ERR_* value
  std::string refuseName;         // name operations on this name: unknown name
  ULONG outboundSkew = 0;         // board-to-host data starts this many bytes (0-3) into a word
};

struct BoardConfig {
  ULONG deviceId = 0x9002;
  ULONG ramBytes = 4u << 20;  // 4 or 8 MB
  UCHAR latencyTimer = 0x20;
  bool loopBack = false;  // STD_DATA_REQ also comes back as STD_DATA_IND
};

// Resources of a plugged board as plug and play reports them (raw and
// translated are the same on this machine).
struct Resources {
  ULONG bus;
  ULONG slot;
  ULONG ioPort;
  ULONG ioLength;
  ULONG memoryBase;
  ULONG memoryLength;
  ULONG vector;
  KIRQL irql;
};

// Plugs a board into the next free slot of bus 0; returns the slot.
ULONG Plug(const BoardConfig& config);
// Removes every board (their threads end).
void UnplugAll();
ULONG BoardCount();
Resources ResourcesOf(ULONG slot);

void SetFaults(ULONG slot, const Faults& faults);
Faults GetFaults(ULONG slot);
void SetLoopBack(ULONG slot, bool on);

// What the board has seen, for tests.
struct Counters {
  ULONG boots;         // images started
  ULONG resets;        // times held in reset
  ULONG taken;         // host-to-board slots taken
  ULONG sent;          // board-to-host slots written
  ULONG heartbeats;    // heartbeat requests answered
  ULONG badTransfers;  // scatter entries outside host memory
};
Counters CountersOf(ULONG slot);
// Port reads and writes that no board decoded (a window used after it was
// given up, for instance).
ULONG StrayAccesses();
// The board's direct view of its RAM (tests).
UCHAR* Ram(ULONG slot);
// A primitive the firmware sends by itself on the board-to-host ring.
void Inject(ULONG slot, UCHAR boardIndex, USHORT code, USHORT session, const UCHAR param[8],
            const std::vector<UCHAR>& data);
// Blocks until the board has nothing left to do (tests).
void Quiesce(ULONG slot);

}  // namespace orb::board

// ---- the HAL's bus, port and memory-window access -------------------------------
enum BUS_DATA_TYPE { Cmos = 0, PCIConfiguration = 4 };
enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1 };

// PCI configuration space of the function in the slot; 0 when none.
ULONG HalGetBusData(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer, ULONG Length);
ULONG HalSetBusData(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer, ULONG Length);

// Port addresses are the 16-bit I/O space addresses carried in the pointer.
UCHAR READ_PORT_UCHAR(PUCHAR Port);
USHORT READ_PORT_USHORT(USHORT* Port);
ULONG READ_PORT_ULONG(PULONG Port);
void WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value);
void WRITE_PORT_USHORT(USHORT* Port, USHORT Value);
void WRITE_PORT_ULONG(PULONG Port, ULONG Value);
void READ_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count);
void WRITE_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count);

// Maps a board's memory window; null when no board decodes the address.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, MEMORY_CACHING_TYPE CacheType);
void MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes);

// Board memory as the host sees it through the window: ordered single accesses.
inline UCHAR READ_REGISTER_UCHAR(volatile UCHAR* r) { return __atomic_load_n(r, __ATOMIC_SEQ_CST); }
inline void WRITE_REGISTER_UCHAR(volatile UCHAR* r, UCHAR v) { __atomic_store_n(r, v, __ATOMIC_SEQ_CST); }
