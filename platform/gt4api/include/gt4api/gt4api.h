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

// The library is "GT4API.DLL" to LoadLibrary, its calls ordinals 1-10: the
// numbered calls, which are all a program needs. (The library's own calls
// beside them are in gt4api/extension.h.)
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

}  // extern "C"
