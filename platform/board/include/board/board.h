// The simulated adapter boards of the emulated machine: PCI functions on the
// machine's bus, each with a 256-byte window of bridge registers in I/O space,
// board RAM behind a memory window, a level-triggered shareable interrupt line
// and a chained DMA channel into host memory (the kernel pool's 32-bit
// pseudo-physical addresses). A firmware model plays ORBOS on each board.
//
// A plugged board puts itself on the kernel's bus (kernel/hal.h): drivers
// reach it through the HAL alone. The registers and memory map it decodes
// are the bridge contract of board/bridge.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/bridge.h"
#include "kernel/ntddk.h"

namespace orb::board {

inline constexpr ULONG kVendorId = orb::bridge::kVendorId;
inline constexpr ULONG kSlots = 8;  // board slots of bus 0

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
  ULONG t1Ports = 0;      // primary-rate ports (bit per port) that are T1 rather than E1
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
// Plugs a board into this slot of bus 0 (the machine's hardware wizard);
// kSlots when the slot is taken or out of range.
ULONG PlugAt(ULONG slot, const BoardConfig& config);
// Takes the board of this slot off the bus (its threads end); false when
// the slot is empty.
bool Unplug(ULONG slot);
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
// The board's direct view of its RAM (tests).
UCHAR* Ram(ULONG slot);
// A primitive the firmware sends by itself on the board-to-host ring.
void Inject(ULONG slot, UCHAR boardIndex, USHORT code, USHORT session, const UCHAR param[8],
            const std::vector<UCHAR>& data);
// Blocks until the board has nothing left to do (tests).
void Quiesce(ULONG slot);

}  // namespace orb::board
