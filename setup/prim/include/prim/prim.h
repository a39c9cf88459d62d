// The host-API primitive layer: builds primitive headers, opens a host-API
// client of its own, sends a primitive, waits briefly for an answer, opens
// and closes board users, reads one board variable and, on top of that, a
// board's serial number. Every number inside a primitive and its data is
// big-endian.
//
// Each receive is its own exchange: it has its own event, descriptor and
// buffer, and a receive that times out is cancelled and waited for before the
// call returns, so that an answer arriving late is dropped with it and never
// taken for the answer to a later request. A receive's data stays readable
// through the descriptor until the next receive of the thread.
#pragma once

#include "gt4api/gt4api.h"
#include "runtime/primcodes.h"
#include "win32/types.h"

// A refused SVR_GET_VAR.
inline constexpr USHORT SVR_GET_VAR_ERR = SVR_GET_VAR | ERR_BIT;

// The client mode of the layer's own clients.
#define PRIM_CLIENT_MODE 0x0200000Fu
// Bytes of a receive buffer offered to the driver, and how long a receive waits.
#define PRIM_RECEIVE_ROOM 1023u
#define PRIM_RECEIVE_MS 500u

// The caller's header from which a primitive descriptor is made (15 bytes).
#pragma pack(push, 1)
struct GT4_PRIM_HDR {
  WORD Code;
  WORD User;        // the session; the builders take it as a byte
  BYTE Address[8];  // object address
  WORD Length;      // of the data
  BYTE Flags;
};
#pragma pack(pop)
static_assert(sizeof(GT4_PRIM_HDR) == 15);

// Header builders. Each zeroes the address, length and flag first; those that
// copy a text into the caller's data buffer return the position behind its
// NUL, the others the header's address field.
BYTE* PRIMHdrInit(GT4_PRIM_HDR* h, WORD code, BYTE user);
BYTE* PRIMHdrCloseUser(GT4_PRIM_HDR* h, BYTE user);
BYTE* PRIMHdrOpenUser(GT4_PRIM_HDR* h, BYTE user);
BYTE* PRIMHdrCloseStack(GT4_PRIM_HDR* h, BYTE user);
BYTE* PRIMHdrOpenStack(GT4_PRIM_HDR* h, BYTE user, BYTE* data, const char* stackName);
BYTE* PRIMHdrUnlinkStack(GT4_PRIM_HDR* h, BYTE user);
BYTE* PRIMHdrLinkStack(GT4_PRIM_HDR* h, BYTE user, BYTE* data, WORD value);
BYTE* PRIMHdrLinkStackName(GT4_PRIM_HDR* h, BYTE user, BYTE* data, const char* name);
BYTE* PRIMHdrIdentAccept(GT4_PRIM_HDR* h, BYTE user, WORD length, BYTE flags);
BYTE* PRIMHdrAddProfileStack(GT4_PRIM_HDR* h, BYTE user, BYTE* data, const char* definition);
BYTE* PRIMHdrDeleteName(GT4_PRIM_HDR* h, BYTE user, BYTE* data, const char* name);
BYTE* PRIMHdrQueryNameList(GT4_PRIM_HDR* h, BYTE user);
BYTE* PRIMHdrQueryName(GT4_PRIM_HDR* h, BYTE user, BYTE* data, const char* name);
BYTE* PRIMHdrDataReq(GT4_PRIM_HDR* h, BYTE user, WORD length);
BYTE* PRIMHdrDataAck(GT4_PRIM_HDR* h, BYTE user);

// A client of the layer (mode PRIM_CLIENT_MODE); null when the host API
// cannot be used or the client is refused.
GT4_HANDLE PRIMOpenSession();
void PRIMCloseSession(GT4_HANDLE client);

// Results: 0, minus the low 16 bits of the last error when the library
// refuses a call, or a host-API status word.
LONG PRIMSend(GT4_HANDLE client, const GT4_PRIM_HDR* h, const BYTE* data);
// Receives the next primitive of any session into the descriptor (its data
// in a buffer of the calling thread); GT4_ERR_SIGNAL_FAILURE when none comes
// within PRIM_RECEIVE_MS.
LONG PRIMReceive(GT4_HANDLE client, GT4_PRIM_DESC* desc);
LONG PRIMSendOpenUser(GT4_HANDLE client, BYTE user, WORD port);
LONG PRIMSendCloseUser(GT4_HANDLE client, BYTE user);
// Reads a board variable on a user opened with MGR_OPEN_USER; at most
// `maximum` bytes go into the buffer. GT4_ERR_INVALID_PARAM when the board
// refuses the variable.
LONG PRIMGetVariable(GT4_HANDLE client, BYTE user, const BYTE address[8], DWORD maximum, BYTE* buffer);
// The serial number of the board of a card; FALSE when it cannot be read.
BOOL PRIMReadSerialNumber(DWORD card, DWORD* serial);
