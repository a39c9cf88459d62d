// CVNBEARER / CVNMODEM: the NDIS WAN miniport with TAPI that offers the B
// channels of a board's ISDN lines, or the digital modems of a modem board,
// as WAN links. The same code is built twice; which one a build is comes from
// its service name (module 0x46 for CVNBEARER, 0x47 otherwise).
#pragma once

#include "kernel/ndis.h"
#include "kernel/ntddk.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING RegistryPath);

namespace orb::wan {

inline constexpr ULONG kMaxInstances = 4;
inline constexpr ULONG kMaxLinks = 240;
inline constexpr ULONG kLinksPerInstance = 60;
inline constexpr ULONG kOfferTimeoutMs = 2000;
// A line's close the board has not answered within this time is sent again:
// the board may have lost it.
inline constexpr ULONG kCloseAnswerMs = 10000;

// The driver entry without the attachment to ORBCORE (WNTSysInit): the
// runtime is already up. The attachment is ended at the last halt only when
// the entry made it.
NTSTATUS Start(PDRIVER_OBJECT Driver, PUNICODE_STRING RegistryPath);

// Ends the driver (wrapper, module, task) when no instance is left, as the
// last halt does; for a driver that never got an instance.
void StopIfIdle();

// ---- inspection (tests) ------------------------------------------------------------
UCHAR ModuleId();
ULONG InstanceCount();
ULONG PowerState();
// The link's call state (0-7), or -1 when the link does not exist.
LONG LinkState(ULONG Index);
// First link index and link count of the instance in the slot (0xFFFF, 0 without links).
void InstanceLinks(ULONG Slot, USHORT* First, USHORT* Count);
// The flow settings of the instance: mode, window, threshold.
void FlowSettings(ULONG Slot, UCHAR* Mode, UCHAR* Window, UCHAR* Threshold);
// Numbers in the instance's calling filter.
ULONG FilterNumbers(ULONG Slot, ULONG* Buffers);
// Unconfirmed sends and frames to acknowledge of a link.
void LinkCounts(ULONG Index, USHORT* Unconfirmed, USHORT* ToAcknowledge);
// Whether the link still holds an offered call.
bool HasOffer(ULONG Index);
// Whether the user session of the slot was closed and the board has not
// confirmed it yet (the slot is not given to a new instance meanwhile).
bool CloseUnconfirmed(ULONG Slot);
// The supported-OID list as answered.
ULONG SupportedOids(const ULONG** List);

}  // namespace orb::wan
