// Named pipes of the machine: "\\.\pipe\NAME".
//
// A pipe is a local stream socket in a folder of the machine's sockets that
// only the machine's owner may enter (<root>/sockets/pipe/, mode 0700), so
// that the machine's users alone reach it. The server holds a lock file
// beside the socket for as long as its pipe exists: that makes the pipe
// single-instance across processes, and lets a client tell a pipe that is
// busy with another client (ERROR_PIPE_BUSY) from one that is gone
// (ERROR_FILE_NOT_FOUND).
//
// Byte mode only: a read gives what has arrived, at least one byte, up to the
// count asked for; a write completes when every byte has been handed over.
// With an OVERLAPPED (on a handle made with FILE_FLAG_OVERLAPPED) ReadFile,
// WriteFile and ConnectNamedPipe reset its event when they start; a transfer
// that completes at once returns TRUE (the event is signalled as well),
// otherwise FALSE with ERROR_IO_PENDING and the event is signalled on
// completion (GetOverlappedResult gives the result). Closing a handle or
// disconnecting ends its pending transfers (ERROR_OPERATION_ABORTED, or
// ERROR_PIPE_NOT_CONNECTED on a disconnect).
//
// Errors: the peer gone gives ERROR_BROKEN_PIPE on a read and ERROR_NO_DATA
// on a write; a server handle without a client gives ERROR_PIPE_LISTENING
// (before its first client) or ERROR_PIPE_NOT_CONNECTED (after a
// disconnect); ConnectNamedPipe with a client already there gives
// ERROR_PIPE_CONNECTED.
#pragma once

#include "win32/file.h"
#include "win32/types.h"

#ifndef ERROR_PIPE_CONNECTED
#define ERROR_PIPE_CONNECTED 535u
#endif
#ifndef ERROR_PIPE_LISTENING
#define ERROR_PIPE_LISTENING 536u
#endif

#define PIPE_ACCESS_INBOUND 0x00000001u
#define PIPE_ACCESS_OUTBOUND 0x00000002u
#define PIPE_ACCESS_DUPLEX 0x00000003u

#define PIPE_TYPE_BYTE 0x00000000u
#define PIPE_TYPE_MESSAGE 0x00000004u
#define PIPE_READMODE_BYTE 0x00000000u
#define PIPE_READMODE_MESSAGE 0x00000002u
#define PIPE_WAIT 0x00000000u
#define PIPE_NOWAIT 0x00000001u
#define PIPE_UNLIMITED_INSTANCES 255u

extern "C" {
// Only byte-type, byte-read-mode, waiting pipes of a single instance are
// made (other modes: ERROR_INVALID_PARAMETER; a second instance of a name
// that exists: ERROR_PIPE_BUSY; a name that is not "\\.\pipe\NAME" with a
// NAME of letters, digits and "_-.$": ERROR_INVALID_NAME). The buffer sizes
// and the default time-out are accepted and not used.
HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES security);
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);
// Drops the client (its transfers end, its reads see the pipe broken) and
// lets the next client in.
BOOL DisconnectNamedPipe(HANDLE pipe);
}

#define CreateNamedPipe CreateNamedPipeA

namespace orb::win32 {

// True when the name has the "\\.\pipe\" prefix (either slash, any case).
bool IsPipeName(LPCSTR name);

// The client's side of CreateFileA for a pipe name: an existing pipe only
// (OPEN_EXISTING; another disposition gives ERROR_INVALID_PARAMETER).
HANDLE OpenPipeClient(LPCSTR name, DWORD desiredAccess, DWORD disposition, DWORD flagsAndAttributes);

}  // namespace orb::win32
