// Devices of the machine's kernel: "\\.\NAME" opened by CreateFileA reaches
// the device the kernel host serves under the link NAME, over the local
// socket <root>/sockets/kernel ("COM1" to "COM9" by their bare names too).
// ReadFile, WriteFile and FlushFileBuffers on its handle are the device's
// read, write and flush requests, plain or overlapped; a read or write of
// more than devwire::kMaxPayload bytes is refused (ERROR_INVALID_PARAMETER).
#pragma once

#include <string>

#include "win32/devwire.h"
#include "win32/file.h"
#include "win32/types.h"

extern "C" {
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);
// Cancels every request of this process still pending on the handle.
BOOL CancelIo(HANDLE device);
}

namespace orb::win32 {

// Whether a CreateFile name is a device name ("\\.\NAME" without a drive).
bool IsDevicePath(const char* name);
// Opens the device; INVALID_HANDLE_VALUE with the last error set when the
// kernel host is not running (ERROR_FILE_NOT_FOUND) or has no such device.
// The handle reads only with read access in desiredAccess, writes and
// flushes only with write access (else ERROR_ACCESS_DENIED). A handle is
// good while the host that opened it runs: once that host went away, every
// call on it fails with ERROR_IO_DEVICE and reaches no device, even after
// the host came back; closing it is all that is left (a new open reaches
// the host come back).
HANDLE OpenDevice(const char* name, DWORD flags, DWORD desiredAccess);
// Whether the machine's kernel host is running (its socket takes a connection).
bool KernelHostRunning();

// The file in which a kernel host process names itself (its process id)
// while it runs, and the request to restart it in place: the host stops its
// drivers and boards, carries out the file operations left for the
// machine's next start and starts again. False when no host process is
// named there or it cannot be reached.
std::string KernelHostPidPath();
bool RequestKernelHostRestart();

// The kernel host process serving the machine now (the process its pid file
// names, while its socket takes a connection), 0 when none; and a watch on
// it: `ended` is called once, on a thread of the watch's own, when that
// process has ended (a restart in place is no end). A program of the
// machine tells its user and closes then instead of outliving its machine
// (a windowed program between two messages: ui/session.h). False when no
// host serves the machine or the watch cannot be set.
long KernelHostProcess();
bool WatchKernelHost(void (*ended)(long pid));

// A device request whose answer a routine takes in the process's reader
// thread before the caller learns of it (its return, or the overlapped
// record and event): the routine gets the output bytes that came back and
// the Win32 error the request ends with (which it may change), and returns
// the count reported as transferred. It is called exactly once for every
// call, also one that fails before the request is sent (with no output).
using DeviceAnswer = DWORD (*)(void* context, const BYTE* output, DWORD size, DWORD* error);
BOOL DeviceIoControlTo(HANDLE device, DWORD ioControlCode, const void* inBuffer, DWORD inBufferSize,
                       DWORD outBufferSize, DeviceAnswer answer, void* context, LPDWORD bytesReturned,
                       LPOVERLAPPED overlapped);


}  // namespace orb::win32
