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

#include "win32/file.h"
#include "win32/types.h"

// ---- host-API status words ------------------------------------------------------
inline constexpr DWORD GT4_OK = 0;
inline constexpr DWORD GT4_PENDING = 0x20000001;
inline constexpr DWORD GT4_TIME_OUT = 0x20000002;
inline constexpr DWORD GT4_ERR_INVALID_MODULE = 0x20000010;
inline constexpr DWORD GT4_ERR_API_ALREADY_INITIALISED = 0x20000064;
inline constexpr DWORD GT4_ERR_API_NOT_INITIALISED = 0x20000065;
inline constexpr DWORD GT4_ERR_BAD_ENTRY = 0x200000C8;
inline constexpr DWORD GT4_ERR_API_NOT_FOUND = 0x200000C9;
inline constexpr DWORD GT4_ERR_UNKNOWN_SERVICE = 0x2000012C;
inline constexpr DWORD GT4_ERR_HARD_FAILURE = 0x20000192;
inline constexpr DWORD GT4_ERR_BAD_CLIENT = 0x200001F4;
inline constexpr DWORD GT4_ERR_MISSING_CLIENT = 0x200001F5;
inline constexpr DWORD GT4_ERR_TOO_MANY = 0x200001F6;
inline constexpr DWORD GT4_ERR_MISSING_PRIM = 0x200001F7;
inline constexpr DWORD GT4_ERR_INVALID_PARAM = 0x200001F8;
inline constexpr DWORD GT4_ERR_BUF_TOO_SHORT = 0x200001F9;
inline constexpr DWORD GT4_ERR_BAD_MGR_REF = 0x200001FA;
inline constexpr DWORD GT4_ERR_MISSING_REF = 0x200001FB;
inline constexpr DWORD GT4_ERR_BAD_MGR_CTRL_REF = 0x200001FC;
inline constexpr DWORD GT4_ERR_BAD_ADAPTER = 0x200001FD;
inline constexpr DWORD GT4_ERR_BAD_ANSWER = 0x200001FE;
inline constexpr DWORD GT4_ERR_QUEUE_FULL = 0x200001FF;
inline constexpr DWORD GT4_ERR_ALLOC = 0x20000259;
inline constexpr DWORD GT4_ERR_DATA_LIST_EMPTY = 0x200002BC;
inline constexpr DWORD GT4_ERR_DATA_NOT_FOUND = 0x200002BD;
inline constexpr DWORD GT4_ERR_DATA_CREATE_KEY = 0x200002BE;
inline constexpr DWORD GT4_ERR_DATA_BAD_NAME = 0x200002BF;
inline constexpr DWORD GT4_ERR_DATA_BAD_LENGTH = 0x200002C0;
inline constexpr DWORD GT4_ERR_DATA_ALREADY_EXIST = 0x200002C1;
inline constexpr DWORD GT4_ERR_DATA_CREATE_VALUE = 0x200002C2;
inline constexpr DWORD GT4_ERR_DATA_VALUE_NOT_FOUND = 0x200002C3;
inline constexpr DWORD GT4_ERR_DATA_READ_VALUE = 0x200002C4;
inline constexpr DWORD GT4_ERR_DATA_VALUE_TYPE = 0x200002C5;
inline constexpr DWORD GT4_ERR_DATA_LIST = 0x200002C6;
inline constexpr DWORD GT4_ERR_DATA_DELETE_KEY = 0x200002C7;
inline constexpr DWORD GT4_ERR_DATA_LOAD_MGR_ERR = 0x200002C8;
inline constexpr DWORD GT4_ERR_DATA_LOAD_BAD_SVRPARAM = 0x200002C9;
inline constexpr DWORD GT4_REQUEST_PENDING = 0x20000320;
inline constexpr DWORD GT4_ERR_REQUEST = 0x20000321;
inline constexpr DWORD GT4_ERR_SIGNAL_FAILURE = 0x20000322;
inline constexpr DWORD GT4_ERR_USER_INIT = 0x20000384;
inline constexpr DWORD GT4_ERR_SESSION_CLOSED = 0x20000385;

// Client modes.
inline constexpr DWORD GT4_MODE_POLL = 0x01000000;
inline constexpr DWORD GT4_MODE_WAIT = 0x02000000;
inline constexpr DWORD GT4_MODE_EVENT_QUEUE = 0x04000000;
inline constexpr DWORD GT4_MODE_PER_SESSION = 0x00100000;
inline constexpr DWORD GT4_MODE_ADAPTER_EVENTS = 0x00010000;
inline constexpr DWORD GT4_MODE_AUTO_ACK = 0x00000001;

// Receive flags.
inline constexpr BYTE GT4_FLAG_MORE_BUFFERS = 0x01;
inline constexpr BYTE GT4_FLAG_BUFFER_CONTINUES = 0x02;

inline constexpr WORD GT4_NO_SESSION = 0xFFFF;

extern "C" {

// The primitive descriptor (28 bytes between processes; here the data
// pointer is pointer sized). The calls take 28 or sizeof as its size.
struct GT4_PRIM_DESC {
  DWORD Reserved;
  DWORD Status;    // out
  WORD Code;
  WORD Session;    // the client's numbering; 0xFFFF adapter level, or any session on receive
  BYTE Param[8];   // board byte order
  WORD Length;     // send: bytes of this piece; receive: room in, bytes copied out
  BYTE Flags;      // send: bit 0 or 1 = more pieces follow; receive: GT4_FLAG_*
  BYTE Reserved2;
  BYTE* Data;
};

// A request to the board object store (32 bytes between processes; the
// calls take 32 or sizeof as its size).
struct GT4_MGR_REQUEST {
  DWORD Reserved;
  DWORD Status;    // out
  DWORD Adapter;   // 0-7
  DWORD Request;   // operation | kind << 8 | flags
  DWORD Answer;    // out
  DWORD Size;      // of the data area
  DWORD Returned;  // out
  BYTE* Data;
};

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
static_assert(sizeof(GT4_STATUS_REC) == 64);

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
