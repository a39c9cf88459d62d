// ORBGT4, the host-API driver: a module of ORBCORE through which user programs
// reach the boards. It keeps clients (one per registered handle) and sessions
// (one per board user a client opens), numbers every client's sessions on its
// own, queues what the boards send until the client reads it and completes
// waiting receives from its task.
//
// The request handlers below work on the caller's records as the device layer
// hands them over (mapped, exact size checked by that layer).
#pragma once

#include "gt4api/wire.h"
#include "kernel/ntddk.h"
#include "runtime/runtime.h"

extern "C" {

// ---- records of the device requests ---------------------------------------------------
// GT4_PRIM_DESC and GT4_MGR_REQUEST, the status words and the layouts on the
// wire are the host-API wire's (gt4api/wire.h), shared with the library. In
// memory the driver's own records keep their field order.

struct GT4_CLIENT_REC {
  ULONG Reserved;
  ULONG Status;  // out
  ULONG Mode;    // in
};

struct GT4_EVENT_REC {
  ULONG Reserved;
  ULONG Status;   // out
  USHORT Session; // out: client numbering, 0xFFFF adapter level
  USHORT Reserved2;
  ULONG Length;   // out: total data length of the primitive
};

}  // extern "C"

namespace orb::gt4 {

inline constexpr ULONG kDriverVersion = 0x00020022;
using gt4wire::kClientRecSize;
using gt4wire::kPrimDescSize;
using gt4wire::kStatusRecSize;
using gt4wire::kCancelRecSize;
using gt4wire::kEventRecSize;
using gt4wire::kMgrRequestSize;
inline constexpr USHORT kNoSession = GT4_NO_SESSION;

// Receive flags.
inline constexpr UCHAR kFlagMoreBuffers = GT4_FLAG_MORE_BUFFERS;
inline constexpr UCHAR kFlagBufferContinues = GT4_FLAG_BUFFER_CONTINUES;

// Client mode bits: the wire's, and the driver's own.
inline constexpr ULONG kModePoll = GT4_MODE_POLL;
inline constexpr ULONG kModeWait = GT4_MODE_WAIT;
inline constexpr ULONG kModeEventQueue = GT4_MODE_EVENT_QUEUE;
inline constexpr ULONG kModeSignal = 0x08000000;  // the store's internal clients only
inline constexpr ULONG kModeKindMask = 0x0F000000;
inline constexpr ULONG kModePerSession = GT4_MODE_PER_SESSION;
inline constexpr ULONG kModeAdapterEvents = GT4_MODE_ADAPTER_EVENTS;
inline constexpr ULONG kModeOptions = 0x0000000F;
inline constexpr ULONG kModeRegistered = 0x40000000;
inline constexpr ULONG kModeFree = 0x10000000;

// The status record, written by its offsets on the wire.
struct StatusRecord {
  UCHAR Bytes[kStatusRecSize];
};

// Session states.
enum SessionState : ULONG {
  kSessionFree = 0,
  kSessionHeld = 1,
  kSessionBoardClosed = 2,
  kSessionCloseSent = 3,
  kSessionOpenSent = 4,
  kSessionOpen = 5,
};

// How long the board may take to answer an open or a close. An answer not
// come by then is given up: it no longer counts against the adapter's
// share, and a number whose record was given back is closed on the board
// and given back by the manager, so that what the board sends for it later
// is dropped there and the number serves again.
inline constexpr ULONG kAnswerSupervisionMs = 10000;
// A number given up is handed out again only when no other is free, for so
// long after: a board that answers later still finds it unused.
inline constexpr ULONG kGivenUpRestMs = 600000;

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
[[nodiscard]] ULONG Start(const Params& Requested);
// Closes every client, deregisters the module, stops the tasks and gives the
// buffers back. From its start a registration is refused (GT4_ERR_TOO_MANY,
// as once it has ended), and a request on a client it has closed gets
// GT4_ERR_MISSING_CLIENT.
void Stop();

// A waiting receive: the device layer keeps it until Complete is called, once,
// from GT4TASK (a primitive arrived), from Cancel (STATUS_CANCELLED) or from
// closing the client.
struct Request {
  GT4_PRIM_DESC* Record;
  void (*Complete)(Request* R, NTSTATUS Status, ULONG Information);
  PVOID Context;
  GT4_EVENT_REC* Event = nullptr;  // set instead of Record for an event request
  bool Batch = false;  // a batch receive (the receive of an exchange)
};

// One open handle of the device.
struct Handle {
  USHORT Client = 0xFFFF;
  // The process that opened it (IoGetRequestorProcessId); 0 for the kernel
  // host's own, which the shares of the other processes do not bound.
  ULONG Process = 0;
};

// Each writes its status into the record and returns it.
ULONG RegisterClient(Handle& H, GT4_CLIENT_REC& Rec);
// A primitive, or a piece of one, from the client to the board (named apart
// from the runtime's SendPrim, which queues a primitive to a task).
[[nodiscard]] ULONG SendClientPrim(Handle& H, GT4_PRIM_DESC& Rec);
// GT4_PENDING: the request waits and is completed later.
[[nodiscard]] ULONG RecvPrim(Handle& H, Request& R);
// Event-queue clients: the session and length of the next primitive, which
// moves to the receive queue; GT4_PENDING: the request waits (R.Event set).
[[nodiscard]] ULONG GetEvent(Handle& H, Request& R);
ULONG Cancel(Handle& H, ULONG& StatusOut);
// Cancels one waiting request of the handle's client, if it still waits
// (completed with STATUS_CANCELLED); false when it no longer waits.
bool CancelRequest(Handle& H, Request& R);
ULONG GetStatus(Handle& H, StatusRecord& Rec);
// The handle is closed: its client, if any, is closed (sessions closed on the
// board, a waiting receive completed with GT4_ERR_USER_INIT).
void CloseHandle(Handle& H);

// The library's own request (IOCTL_GT4_EXCHANGE, gt4api/wire.h): sends, one
// after the other until one is refused, then what is queued for the client
// taken at once or a batch receive. The device layer hands over the record,
// the send area and the caller's answer areas; the status words of the sends
// and the pieces are written there, the answer's record into Rec.
struct ExchangeRequest {
  gt4wire::ExchangeRecord Rec;
  UCHAR* Sends = nullptr;     // the send area (Rec.SendArea bytes)
  UCHAR* Statuses = nullptr;  // a status word for each send
  UCHAR* Pieces = nullptr;    // the piece area (Rec.PieceArea bytes)
  // The batch receive, kept by the device layer while it waits: Receive's
  // Complete, Context and Record are the device layer's; once it completes,
  // Answered turns the receive's answer into the exchange's.
  Request Receive;
  GT4_PRIM_DESC Desc{};
  bool Receiving = false;  // the batch receive was made
};
// Writes the answer into X.Rec (and the sends' statuses and the pieces into
// their areas) and returns its status; GT4_PENDING: the batch receive waits
// and X.Receive is completed later.
[[nodiscard]] ULONG Exchange(Handle& H, ExchangeRequest& X);
// The answer of the exchange's batch receive into its record, once the
// receive has completed (nothing when the exchange made no receive).
void Answered(ExchangeRequest& X);

// Moments of the driver's work at which a test steps in, on the thread that
// reaches them, to widen a window or place a request there.
namespace seam {
enum class Moment {
  // A send's client and session are checked, its piece not yet built (under
  // the client's lock).
  kSendChecked,
  // A send's whole primitive is built and the client's lock given up, the
  // primitive not yet on its way.
  kSendBuilt,
  // The stop has deregistered the module from the manager; the driver does
  // not yet count as stopped.
  kStopDeregistered,
  // The stop has ended the tasks and drained their queues; the records are
  // still there.
  kStopDrained,
  // An open has been let through the adapter's share and the process's share
  // and has its record (under the client's lock); its piece is not built yet.
  kOpenAdmitted,
};
using Seam = void (*)(Moment);
// The one seam: null (the default) steps in nowhere.
void SetSeam(Seam S);
}  // namespace seam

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

// The records' layouts on the wire.
using gt4wire::PackPrimDesc;
using gt4wire::UnpackPrimDesc;
using gt4wire::PackMgrRequest;
using gt4wire::UnpackMgrRequest;

}  // namespace orb::gt4
