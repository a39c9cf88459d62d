// Adapter bring-up, firmware loader, rings, interrupt and DMA, and the
// watchdog: ORBCORE's side of each of the eight adapter boards.
//
// The operations return a 32-bit word whose low 16 bits are 0 on success and
// 0xFFFF on failure.
#pragma once

#include <mutex>
#include <string>

#include "board/bridge.h"
#include "kernel/ntddk.h"
#include "runtime/runtime.h"

extern "C" {

ULONG MGRAdapterOpen(Buffer* Configuration, ULONG Adapter);
ULONG MGRAdapterClose(ULONG Adapter);
ULONG MGRAdapterReset(ULONG Adapter);
ULONG MGRAdapterCheck(ULONG Adapter);
// High 16 bits of a success: the length's.
ULONG MGRAdapterDump(ULONG Adapter, ULONG Offset, PVOID Destination, ULONG Length);
ULONG MGRAdapterIn(ULONG Adapter, ULONG Offset, PULONG Destination);
ULONG MGRAdapterOut(ULONG Adapter, ULONG Offset, ULONG Value);
// Places the primitive in the host-to-board ring; the ring owns it afterwards.
void MGRAdapterSend(Prim* P, ULONG Adapter, UCHAR BoardIndex);

}  // extern "C"

namespace orb::adp {

inline constexpr ULONG kAdapters = 8;
// What the host writes over the ready signature when it gives up on a board.
inline constexpr ULONG kWatchdogExpired = 0x80000102;
inline constexpr ULONG kQueueOverflow = 0x80000104;
inline constexpr USHORT kResetRequest = 0x8000;
inline constexpr USHORT kWatchdogTimer = 0x8001;
inline constexpr ULONG kWatchdogPeriodMs = 60000;

// Configuration buffer tags.
enum : UCHAR {
  kTagCardType = 0,
  kTagVector = 1,
  kTagBusType = 2,
  kTagBusNumber = 3,
  kTagPort = 4,
  kTagMemory = 5,
  kTagImagePath = 16,
  kTagDiagMode = 17,
  kTagDiagData = 18,
  kTagNoReset = 19,
};

struct AdapterRecord {
  USHORT Number;
  USHORT Open;
  USHORT DiagMode;
  ULONG DiagData;
  UCHAR NoResetOnError;
  PKSERVICE_ROUTINE InterruptEntry;
  PKINTERRUPT Interrupt;
  UCHAR BusType, BusNumber, Vector;
  USHORT IoPort;
  ULONG MemoryBase, MemoryLength;
  WCHAR ImagePath[160];  // 320 bytes
  USHORT Registers;      // translated port of the register window, 0 unmapped
  PUCHAR Memory;         // mapped board RAM, null unmapped
  PUCHAR ControlBlock;
  ULONG Information;
  USHORT Modules[orb::bridge::kModuleSlots];
  USHORT H2BWrite, H2BReclaim;
  Buffer* H2BData[orb::bridge::kRingSlots];
  USHORT B2HRead;
  Prim* Pending;
  // Open, close, reset and the watchdog's look at the adapter, one at a time.
  std::recursive_mutex Serial;
  bool Configured;  // settings kept from an open
};

AdapterRecord* Record(ULONG Adapter);

// Sets up the eight records, connects the module manager to them and starts
// the watchdog task with its timer. Needs the runtime started.
void Startup();
// Closes every adapter and stops the watchdog task.
void Shutdown();

// Plug and play's re-enumeration of an adapter's children (set by its code).
void SetReenumerate(void (*Routine)(ULONG Adapter));

// A configuration buffer as the driver entry builds it from the registry.
struct Settings {
  ULONG cardType = 0;
  UCHAR vector = 0;
  UCHAR busType = 5;
  UCHAR busNumber = 0;
  USHORT ioPort = 0;
  ULONG memoryBase = 0;
  ULONG memoryLength = 0;
  std::string imagePath;  // kernel object name
  bool diagnostic = false;
  USHORT diagMode = 0;
  ULONG diagData = 0;
  UCHAR noResetOnError = 0;
};
Buffer* BuildConfiguration(const Settings& s);

// The watchdog's queue (the send path posts reset requests to it).
PrimQueue* WatchdogQueue();

// What tests synchronise on: the watchdog rounds finished so far, and the
// threads now waiting for an adapter's serialisation of open, close, reset
// and the watchdog.
ULONG WatchdogRounds();
ULONG SerialWaiters(ULONG Adapter);

}  // namespace orb::adp
