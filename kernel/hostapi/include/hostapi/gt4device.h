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
//
// Any other size is refused with STATUS_INFO_LENGTH_MISMATCH and the record is
// left alone.
#pragma once

#include <string>

#include "hostapi/orbgt4.h"
#include "kernel/ntddk.h"

namespace orb::gt4 {

inline constexpr ULONG IOCTL_GT4_REGISTER_CLIENT = 0x80002017;
inline constexpr ULONG IOCTL_GT4_SEND_PRIM = 0x8000200F;
inline constexpr ULONG IOCTL_GT4_RECV_PRIM = 0x8000200B;
inline constexpr ULONG IOCTL_GT4_CANCEL = 0x80002007;
inline constexpr ULONG IOCTL_GT4_GET_STATUS = 0x8000201B;
inline constexpr ULONG IOCTL_GT4_GET_EVENT = 0x8000201F;
inline constexpr ULONG IOCTL_GT4_REGISTRY = 0x80002203;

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

NTSTATUS DriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING RegistryPath);

}  // namespace orb::gt4

// The entry the kernel host looks up when it loads the driver's library.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING RegistryPath);
