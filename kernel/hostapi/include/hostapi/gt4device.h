// ORBGT4 as a kernel driver: its entry and unload, the device "\Device\OrbGT4"
// (link "\DosDevices\OrbGT4") and the dispatch of create, cleanup, close and
// the device requests onto the request handlers of orbgt4.h.
//
// Every request is METHOD_NEITHER. The record travels in the caller's input
// buffer in its fixed layout and comes back, with its status and outputs, in
// the caller's output buffer; the data area that the record's pointer names
// travels beside it (its pointer slot holds 1 when there is one):
//
//   request          input                              output
//   register client  12-byte record                     12
//   send             28-byte record + Length data bytes 28
//   receive          28-byte record                     28 + Length (room); a
//                                                       completion returns
//                                                       28 + the bytes copied
//   cancel           12                                 12
//   status           64                                 64
//   event            16                                 16
//   store request    32-byte record + Size bytes        32 + Size
//   exchange         28-byte record + SendArea bytes    28 + 4 x Sends +
//                                                       PieceArea; its
//                                                       answer 28 + 4 x Sends
//                                                       + the part used
//                    (the library's own request beside the seven; its
//                    record and areas in gt4api/wire.h)
//
// Any other size is refused with STATUS_INFO_LENGTH_MISMATCH and the record is
// left alone.
#pragma once

#include <string>

#include "hostapi/orbgt4.h"
#include "kernel/ntddk.h"

namespace orb::gt4 {

// The control codes (IOCTL_GT4_*) are the host-API wire's (gt4api/wire.h).

inline constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
inline constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000F);

// Event-log messages of the driver.
inline constexpr ULONG MSG_GT4_DEVICE_CREATED = 0x68000001;
inline constexpr ULONG MSG_GT4_CREATE_DEVICE_FAILED = 0xE8000002;
inline constexpr ULONG MSG_GT4_CREATE_LINK_FAILED = 0xE8000003;
inline constexpr ULONG MSG_GT4_REGISTRY_UPDATE_FAILED = 0xE8000004;
inline constexpr ULONG MSG_GT4_INIT_FAILED = 0xE8000006;
inline constexpr ULONG MSG_GT4_SYSINIT_FAILED = 0xE8000008;

// Handlers that the board object store supplies: the store request (served
// in the caller's thread, the record's data area mapped) and the event
// request of event-queue clients. Without them the device answers
// GT4_ERR_INVALID_PARAM to store requests and GT4_ERR_MISSING_PRIM to event
// requests.
using StoreHandler = ULONG (*)(GT4_MGR_REQUEST& Rec);
using EventHandler = ULONG (*)(Handle& H, Request& R);
void SetStoreHandler(StoreHandler Handler);
void SetEventHandler(EventHandler Handler);

// The kernel path of the store's root, ORBCORE's "Parameters" key, noted by
// the driver entry ("\Registry\Machine\...\Services\OrbCORE\Parameters").
std::string StoreRoot();

// The driver parameters as read from "<service key>\Parameters" (absent
// values take their defaults; the checks of Start apply afterwards).
Params ReadParams(const std::string& ServiceKernelPath);

// Unless NoPNP (low byte) is set in the driver's parameters, the driver entry
// also installs add device, plug and play and power: the adapter filter. Add
// device puts a small device on the stack of each adapter board whose driver
// key holds MatchingCardId 0-7 (else kStatusBadAdapterNumber), above the
// adapter device. The filter passes every request on down: create, cleanup,
// close and device requests aimed at it reach ORBCORE's adapter device, and
// power requests go down with PoStartNextPowerIrp and PoCallDriver. It follows
// the plug-and-play state numbers of the adapter device (orb::nt::PnpState),
// moving when the devices below accept a request; on remove it detaches from
// the stack before passing the request down, then deletes itself. Unloading
// the driver detaches and deletes the filters still on a stack.
NTSTATUS DriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING RegistryPath);

inline constexpr NTSTATUS kStatusBadAdapterNumber = static_cast<NTSTATUS>(0xC0000182);

// The filter device on an adapter's stack (inspection); device null when
// there is none.
struct FilterView {
  PDEVICE_OBJECT device = nullptr;
  UCHAR state = 0;
  PDEVICE_OBJECT physical = nullptr;  // the board's physical device
  PDEVICE_OBJECT lower = nullptr;     // what the filter is attached to
};
FilterView ViewFilter(ULONG Adapter);

}  // namespace orb::gt4

// The entry the kernel host looks up when it loads the driver's library.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING RegistryPath);
