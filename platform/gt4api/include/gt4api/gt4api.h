// GT4API, the host-API library: the one way user programs reach the boards.
// A client opens the host-API device "\\.\OrbGT4", registers with a mode and
// then sends and receives primitives, asks for status and serves the board
// object store; the configuration calls read the adapters' registry keys.
//
// The calls are safe from several threads of one process. They answer a
// BOOL (or a handle, or a version) and leave the host-API status word as the
// thread's last error on failure (the system's own error when the device
// cannot be reached).
#pragma once

#include <cstddef>

#include "gt4api/wire.h"
#include "win32/file.h"
#include "win32/types.h"

extern "C" {

#pragma pack(push, 1)
struct GT4_STATUS_REC {
  DWORD Reserved;
  DWORD Status;
  DWORD Version;  // major << 16 | minor
  WORD ClientIndex;
  WORD ClientSessions;
  WORD MaxClients;
  WORD MaxSessions;
  WORD MaxBuffers;
  WORD MaxBufferLength;
  WORD ActiveClients;
  WORD SessionsInUse;
  WORD ClientUnread;
  DWORD Unread;  // all active clients
  BYTE Reserved2[30];
};
#pragma pack(pop)
static_assert(sizeof(GT4_STATUS_REC) == orb::gt4wire::kStatusRecSize);
static_assert(offsetof(GT4_STATUS_REC, Version) == orb::gt4wire::kStatusVersion);
static_assert(offsetof(GT4_STATUS_REC, ClientIndex) == orb::gt4wire::kStatusClientIndex);
static_assert(offsetof(GT4_STATUS_REC, SessionsInUse) == orb::gt4wire::kStatusSessionsInUse);
static_assert(offsetof(GT4_STATUS_REC, ClientUnread) == orb::gt4wire::kStatusClientUnread);
static_assert(offsetof(GT4_STATUS_REC, Unread) == orb::gt4wire::kStatusUnread);

// What a client handle points at: the open device first.
struct GT4_CLIENT {
  HANDLE Device;
  DWORD Mode;
};
using GT4_HANDLE = GT4_CLIENT*;

inline constexpr DWORD GT4_CONFIG_SIZE = 4848;
inline constexpr DWORD GT4_CARD_HRES_SIZE = 52;
inline constexpr DWORD GT4_CARD_DESC_SIZE = 108;

// The library is "GT4API.DLL" to LoadLibrary, its calls ordinals 1-10.
// 1: library version (major << 16 | minor), 0 when the host API cannot be used
// (no device to reach); it opens no handle when the process has a client.
DWORD GT4GetVersion();
// 2: null on failure.
GT4_HANDLE GT4OpenClient(DWORD Mode, DWORD Reserved1, DWORD Reserved2);
// 3
BOOL GT4CloseClient(GT4_HANDLE Client);
// 4-7 take a record's size on the wire (28, 64, 32) or, for the descriptor
// and the store request, its sizeof in this build.
// 4
BOOL GT4SendPrim(GT4_HANDLE Client, GT4_PRIM_DESC* Desc, DWORD Size);
// 5: FALSE with ERROR_IO_PENDING when an overlapped receive waits; the
// descriptor and its data area are filled before the event is set, and
// GetOverlappedResult on the device handle then gives 28 bytes (or fails
// with the host-API status of a receive that ended in error).
BOOL GT4GetPrim(GT4_HANDLE Client, GT4_PRIM_DESC* Desc, DWORD Size, LPOVERLAPPED Overlapped);
// 6
BOOL GT4GetStatus(GT4_HANDLE Client, void* Buffer, DWORD Size);
// 7
BOOL GT4MgrRequest(GT4_HANDLE Client, GT4_MGR_REQUEST* Request, DWORD Size);
// 8-10: the configuration records of the adapter setup.
BOOL GT4GetConfig(void* Buffer, DWORD Size);
BOOL GT4GetCardHRes(void* Buffer, DWORD Size, DWORD Card);
BOOL GT4GetCardDesc(void* Buffer, DWORD Size, DWORD Card);

// The library's own calls, beside the numbered ones (programs that link the
// library call them by name; they have no ordinal).
//
// Sends `Count` descriptors (an array of GT4_PRIM_DESC, `Size` as for
// GT4SendPrim) in order, each as GT4SendPrim would send it, until one is
// refused, in as few exchanges with the driver as their data allows. Each
// descriptor sent gets GT4_OK as its status, the one refused its refusal
// (as GT4SendPrim would have had it), those after it are not sent and keep
// their status. `*Sent` (when not null) is the number sent. TRUE when all
// were sent; else FALSE with the refusal as the last error (a call refused
// as a whole, such as on a bad client, sends nothing).
BOOL GT4SendPrims(GT4_HANDLE Client, GT4_PRIM_DESC* Descs, DWORD Count, DWORD Size, DWORD* Sent);
// The pieces the library holds for the client: what GT4GetPrim hands out
// without asking the driver (0 for a client that receives one piece per
// exchange, or no client of this process). A caller that holds its sends
// while pieces are held sends them before a receive that may wait.
DWORD GT4HeldPieces(GT4_HANDLE Client);
// Receives as GT4GetPrim does (not overlapped) when the library holds a
// piece for the client; never asks the driver: FALSE with ERROR_NO_DATA when
// nothing is held (a client that receives one piece per exchange holds
// nothing). One look-up of the client where GT4HeldPieces then GT4GetPrim
// take two.
BOOL GT4GetHeldPrim(GT4_HANDLE Client, GT4_PRIM_DESC* Desc, DWORD Size);
// Sends `Count` descriptors as GT4SendPrims does (in order until one is
// refused), then receives as GT4GetPrim does into `Desc`, in one exchange
// with the driver where it can (the library holds nothing, the client
// receives in batches, the descriptors fit one exchange): else the sends,
// then the receive. `Results` gets the status of each descriptor sent
// (GT4_OK) and of the one refused; those after it keep theirs. When one was
// refused nothing is received: FALSE with GT4_ERR_SENDS_REFUSED, at once.
// Otherwise the call is GT4GetPrim's for the receive, overlapped or not; an
// overlapped one left waiting fills the results, like the descriptor and its
// data area, before its event is set, so all three must stay valid until
// then. A receive cancelled (ERROR_OPERATION_ABORTED) had every send go: the
// driver waits only once all went, and the results say so. A request that
// failed as a whole otherwise (the system's error, the last error then; not
// GT4_ERR_SENDS_REFUSED) leaves the results as they were: whether the sends
// went is not known (where the sends went apart in several exchanges, those
// of the exchanges answered before have GT4_OK).
inline constexpr DWORD GT4_ERR_SENDS_REFUSED = orb::gt4wire::kSendsRefused;
BOOL GT4SendPrimsThenGet(GT4_HANDLE Client, GT4_PRIM_DESC* Descs, DWORD Count, DWORD Size, DWORD* Results,
                         GT4_PRIM_DESC* Desc, LPOVERLAPPED Overlapped);

}  // extern "C"
