// The board object store of ORBGT4: per adapter, the profiles, profile stacks
// and port parameter profiles that every board needs after each start, kept
// under ORBCORE's Parameters key (Card0..Card7\Profiles, \Stacks,
// \SVRParameters, one subkey per object). User programs write, read, delete,
// list and load them with one request; PNPTASK loads them into each board
// that comes up before the adapter is announced configured.
#pragma once

#include "hostapi/orbgt4.h"

// The status words (GT4_*) are the host-API wire's (gt4api/wire.h).

namespace orb::gt4 {

// Request word.
inline constexpr ULONG kStoreWrite = 0;
inline constexpr ULONG kStoreRead = 1;
inline constexpr ULONG kStoreDelete = 2;
inline constexpr ULONG kStoreList = 3;
inline constexpr ULONG kStoreLoad = 4;
inline constexpr ULONG kKindProfiles = 1;
inline constexpr ULONG kKindStacks = 2;
inline constexpr ULONG kKindSvrParameters = 3;
inline constexpr ULONG kStoreExclusive = 0x10000;     // write: refuse an existing entry
inline constexpr ULONG kStoreInternal = 0x20000;      // value only, no record header
inline constexpr ULONG kStoreStopOnFail = 0x40000;    // load: stop at the first failing entry
inline constexpr ULONG kStoreBoardNames = 0x100000;   // delete the name on the board too (load first, delete also)
inline constexpr ULONG kStoreDisplayName = 0x200000;  // write or read the DisplayName
inline constexpr ULONG kStoreNoAutoLoad = 0x400000;   // not part of the automatic load
inline constexpr ULONG kStoreMarkLoad = 0x800000;     // an explicit load marks LoadStatus 0x40000000
inline constexpr ULONG kStoreFlagMask = 0xFFFF0000;

// LoadStatus words.
inline constexpr ULONG kLoadStored = 0x10000000;
inline constexpr ULONG kLoadLoaded = 0;
inline constexpr ULONG kLoadLoadedMarked = 0x40000000;
inline constexpr ULONG kLoadSessionClosed = 0x80000000;

inline constexpr ULONG kProfileHeader = 36;
inline constexpr ULONG kSvrParamHeader = 17;
inline constexpr ULONG kNameSlot = 16;

// How long a store exchange waits for the board's answer.
inline constexpr ULONG kStoreAnswerMs = 500;

// The store's root is the driver's StoreRoot() (gt4device.h), ORBCORE's
// Parameters key; before the driver entry noted it, the key under
// CurrentControlSet\Services.
inline constexpr const char* kDefaultStoreRoot =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\OrbCORE\\Parameters";

// The store request (IOCTL_GT4_REGISTRY): served in the caller's thread, no
// registered client needed. Writes the status into the record and returns it.
[[nodiscard]] ULONG StoreRequest(GT4_MGR_REQUEST& Rec);

// The automatic load of one adapter: SVR parameters, then profiles and stacks
// with name deletion, stopping at the first that answers GT4_ERR_BAD_ADAPTER
// or cannot run for want of a client record (GT4_ERR_TOO_MANY). Install it
// with SetAutoLoader(AutoLoadStore).
[[nodiscard]] ULONG AutoLoadStore(ULONG Adapter);

// Installs the store: StoreRequest as the device's store handler and
// AutoLoadStore as PNPTASK's automatic load. The driver entry calls it.
void InstallStore();

}  // namespace orb::gt4
