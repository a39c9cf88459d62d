// ORBGT4, the host-API driver: a module of ORBCORE through which user programs
// reach the boards. It keeps clients (one per registered handle) and sessions
// (one per board user a client opens), numbers every client's sessions on its
// own, queues what the boards send until the client reads it and completes
// waiting receives from its task.
//
// The request handlers below work on the caller's records as the device layer
// hands them over (mapped, exact size checked by that layer).
#pragma once

#include "kernel/ntddk.h"
#include "runtime/runtime.h"

extern "C" {

// ---- records of the device requests ---------------------------------------------------
// In memory the records keep their field order; the data pointer is pointer
// sized. Between processes they travel in their fixed layouts (Pack/Unpack).

struct GT4_CLIENT_REC {
  ULONG Reserved;
  ULONG Status;  // out
  ULONG Mode;    // in
};

struct GT4_PRIM_DESC {
  ULONG Reserved;
  ULONG Status;     // out
  USHORT Code;
  USHORT Session;   // client numbering; 0xFFFF adapter or manager level
  UCHAR Param[8];   // board byte order, passed unchanged
  USHORT Length;    // send: bytes in this piece; receive: room in, bytes copied out
  UCHAR Flags;      // send: bit 0 or 1 = more pieces follow; receive: see kFlag*
  UCHAR Reserved2;
  PUCHAR Data;      // data area in the caller's memory, or null
};

// 64 bytes read and written by explicit offsets (a u32 sits at offset 30).
struct GT4_STATUS_REC {
  UCHAR Bytes[64];
};

struct GT4_EVENT_REC {
  ULONG Reserved;
  ULONG Status;   // out
  USHORT Session; // out: client numbering, 0xFFFF adapter level
  USHORT Reserved2;
  ULONG Length;   // out: total data length of the primitive
};

// The store request.
struct GT4_MGR_REQUEST {
  ULONG Reserved;
  ULONG Status;    // out
  ULONG Adapter;
  ULONG Request;   // operation | kind << 8 | flags
  ULONG Answer;    // out
  ULONG Size;      // of the data area
  ULONG Returned;  // out
  PUCHAR Data;     // data area in the caller's memory, or null
};

}  // extern "C"

inline constexpr ULONG GT4_OK = 0;
inline constexpr ULONG GT4_PENDING = 0x20000001;
inline constexpr ULONG GT4_ERR_INVALID_MODULE = 0x20000010;
inline constexpr ULONG GT4_ERR_BAD_CLIENT = 0x200001F4;
inline constexpr ULONG GT4_ERR_MISSING_CLIENT = 0x200001F5;
inline constexpr ULONG GT4_ERR_TOO_MANY = 0x200001F6;
inline constexpr ULONG GT4_ERR_MISSING_PRIM = 0x200001F7;
inline constexpr ULONG GT4_ERR_INVALID_PARAM = 0x200001F8;
inline constexpr ULONG GT4_ERR_BAD_MGR_REF = 0x200001FA;
inline constexpr ULONG GT4_ERR_MISSING_REF = 0x200001FB;
inline constexpr ULONG GT4_ERR_BAD_MGR_CTRL_REF = 0x200001FC;
inline constexpr ULONG GT4_ERR_BAD_ADAPTER = 0x200001FD;
inline constexpr ULONG GT4_ERR_QUEUE_FULL = 0x200001FF;
inline constexpr ULONG GT4_ERR_ALLOC = 0x20000259;
inline constexpr ULONG GT4_ERR_REQUEST = 0x20000321;
inline constexpr ULONG GT4_ERR_USER_INIT = 0x20000384;
inline constexpr ULONG GT4_ERR_SESSION_CLOSED = 0x20000385;

namespace orb::gt4 {

inline constexpr ULONG kDriverVersion = 0x00020022;
inline constexpr ULONG kClientRecSize = 12;
inline constexpr ULONG kPrimDescWireSize = 28;
inline constexpr ULONG kStatusRecSize = 64;
inline constexpr ULONG kCancelRecSize = 12;
inline constexpr ULONG kEventRecSize = 16;
inline constexpr ULONG kMgrRequestWireSize = 32;
inline constexpr USHORT kNoSession = 0xFFFF;

// Receive flags.
inline constexpr UCHAR kFlagMoreBuffers = 0x01;
inline constexpr UCHAR kFlagBufferContinues = 0x02;

// Client mode bits.
inline constexpr ULONG kModePoll = 0x01000000;
inline constexpr ULONG kModeWait = 0x02000000;
inline constexpr ULONG kModeEventQueue = 0x04000000;
inline constexpr ULONG kModeSignal = 0x08000000;
inline constexpr ULONG kModeKindMask = 0x0F000000;
inline constexpr ULONG kModePerSession = 0x00100000;
inline constexpr ULONG kModeAdapterEvents = 0x00010000;
inline constexpr ULONG kModeOptions = 0x0000000F;
inline constexpr ULONG kModeRegistered = 0x40000000;
inline constexpr ULONG kModeFree = 0x10000000;

// Session states.
enum SessionState : ULONG {
  kSessionFree = 0,
  kSessionHeld = 1,
  kSessionBoardClosed = 2,
  kSessionCloseSent = 3,
  kSessionOpenSent = 4,
  kSessionOpen = 5,
};

struct Params {
  ULONG AutoLoad = 1;
  ULONG MaxClients = 32;
  ULONG MaxSessions = 256;
  ULONG MaxBuffers = 0;  // 0: twice MaxSessions
  ULONG MaxBufferLength = 512;
  ULONG NoPNP = 0;  // non-zero low byte: no adapter filter (gt4device.h)
};

// The driver's view of its parameters after checking and claiming buffers.
Params EffectiveParams();

// Claims the system buffers, makes "GT4TASK" and "PNPTASK" with their queues,
// builds the client and session records, registers module 0x40 and starts both
// tasks. GT4_OK, or GT4_ERR_ALLOC / GT4_ERR_INVALID_MODULE with nothing kept.
ULONG Start(const Params& Requested);
// Closes every client, deregisters the module, stops the tasks and gives the
// buffers back.
void Stop();

// A waiting receive: the device layer keeps it until Complete is called, once,
// from GT4TASK (a primitive arrived), from Cancel (STATUS_CANCELLED) or from
// closing the client.
struct Request {
  GT4_PRIM_DESC* Record;
  void (*Complete)(Request* R, NTSTATUS Status, ULONG Information);
  PVOID Context;
  GT4_EVENT_REC* Event = nullptr;  // set instead of Record for an event request
};

// One open handle of the device.
struct Handle {
  USHORT Client = 0xFFFF;
};

// Each writes its status into the record and returns it.
ULONG RegisterClient(Handle& H, GT4_CLIENT_REC& Rec);
ULONG SendPrim(Handle& H, GT4_PRIM_DESC& Rec);
// GT4_PENDING: the request waits and is completed later.
ULONG RecvPrim(Handle& H, Request& R);
// Event-queue clients: the session and length of the next primitive, which
// moves to the receive queue; GT4_PENDING: the request waits (R.Event set).
ULONG GetEvent(Handle& H, Request& R);
ULONG Cancel(Handle& H, ULONG& StatusOut);
// Cancels one waiting request of the handle's client, if it still waits
// (completed with STATUS_CANCELLED); false when it no longer waits.
bool CancelRequest(Handle& H, Request& R);
ULONG GetStatus(Handle& H, GT4_STATUS_REC& Rec);
// The handle is closed: its client, if any, is closed (sessions closed on the
// board, a waiting receive completed with GT4_ERR_USER_INIT).
void CloseHandle(Handle& H);

// 0 inactive, 1 active, 2 configured, as the adapter events went out to the
// clients (an automatic load may still run in state 1).
ULONG AdapterState(ULONG Adapter);
// Returns once the adapter events queued so far have been handled, their
// automatic loads included.
void WaitForAdapterEvents();

// The automatic load of the board object store on MGR_ADAPTER_ACTIVE: returns
// a host-API status. Without a loader nothing is loaded.
using AutoLoader = ULONG (*)(ULONG Adapter);
void SetAutoLoader(AutoLoader Loader);

// Fixed 28-byte layout between processes (little-endian); the data pointer's
// slot carries 1 when a data area is given, 0 otherwise.
void PackPrimDesc(const GT4_PRIM_DESC& Rec, UCHAR Out[kPrimDescWireSize]);
void UnpackPrimDesc(const UCHAR In[kPrimDescWireSize], GT4_PRIM_DESC& Rec, PUCHAR Data);
// The same for the 32-byte store request (pointer slot at offset 28).
void PackMgrRequest(const GT4_MGR_REQUEST& Rec, UCHAR Out[kMgrRequestWireSize]);
void UnpackMgrRequest(const UCHAR In[kMgrRequestWireSize], GT4_MGR_REQUEST& Rec, PUCHAR Data);

}  // namespace orb::gt4
